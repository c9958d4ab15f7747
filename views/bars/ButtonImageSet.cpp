/*
 * Cuts a strip and its mask into one normal and one grey pixmap per button. Create sets the cell
 * size and count and empties the lists; Build checks the pictures against them and then appends
 * the cells. Each Build therefore needs a Create before it.
 */
#include "views/bars/ButtonImageSet.h"

#include <algorithm>

namespace {

// A channel value from 0 to 1 as a byte: truncated, below 0 gives 0, above
// 1 gives 255.
int ToByte(double value) {
  const double scaled = value * 255.0;
  if (scaled <= 0.0) return 0;
  if (scaled >= 255.0) return 255;
  return static_cast<int>(scaled);
}

}  // namespace

bool CButtonImageSet::Create(int cellWidth, int cellHeight, int imageCount) {
  normal_.clear();
  disabled_.clear();
  cellWidth_ = -1;
  cellHeight_ = -1;
  count_ = 0;
  // The width is still -1 on this return, which makes a later Build fail too.
  if (cellWidth <= 0 || cellHeight <= 0 || imageCount <= 0) return false;
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
  count_ = imageCount;
  normal_.reserve(imageCount);
  disabled_.reserve(imageCount);
  return true;
}

// The caller keeps x0 + width inside both pictures. Converting to RGB32 first makes every pixel
// one QRgb, whatever format the files had.
QImage CButtonImageSet::NormalCell(const QImage& strip, const QImage& mask, int x0, int width) {
  const QImage colours = strip.convertToFormat(QImage::Format_RGB32);
  const QImage opacity = mask.convertToFormat(QImage::Format_RGB32);
  QImage cell(width, colours.height(), QImage::Format_ARGB32);
  for (int y = 0; y < cell.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(colours.constScanLine(y)) + x0;
    const auto* alpha = reinterpret_cast<const QRgb*>(opacity.constScanLine(y)) + x0;
    auto* out = reinterpret_cast<QRgb*>(cell.scanLine(y));
    for (int x = 0; x < width; ++x) out[x] = qRgba(qRed(in[x]), qGreen(in[x]), qBlue(in[x]), qBlue(alpha[x]));
  }
  return cell;
}

QImage CButtonImageSet::DisabledCell(const QImage& normal) {
  QImage cell = normal.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < cell.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(cell.scanLine(y));
    for (int x = 0; x < cell.width(); ++x) {
      const double luminance =
          0.299 * (qRed(row[x]) / 255.0) + 0.587 * (qGreen(row[x]) / 255.0) + 0.114 * (qBlue(row[x]) / 255.0);
      // Halving and lifting puts each grey in the lighter half: black gives 127, pure red 0.6495 *
      // 255, cut to 165.
      const int grey = ToByte(luminance * 0.5 + 0.5);
      row[x] = qRgba(grey, grey, grey, qAlpha(row[x]));
    }
  }
  return cell;
}

bool CButtonImageSet::Build(const QImage& strip, const QImage& mask) {
  if (cellWidth_ <= 0 || strip.isNull() || mask.size() != strip.size() || strip.height() != cellHeight_) {
    normal_.clear();
    disabled_.clear();
    return false;
  }
  // A partial cell at the end is dropped: a strip 100 wide with cells of 21 gives at most 4.
  const int cells = std::min(count_, strip.width() / cellWidth_);
  for (int i = 0; i < cells; ++i) {
    const QImage normal = NormalCell(strip, mask, i * cellWidth_, cellWidth_);
    normal_.push_back(QPixmap::fromImage(normal));
    disabled_.push_back(QPixmap::fromImage(DisabledCell(normal)));
  }
  return !normal_.isEmpty();
}

bool CButtonImageSet::Build(const QString& stripFile, const QString& maskFile) {
  // A file that cannot be read gives a null image, which the size checks refuse.
  return Build(QImage(stripFile), QImage(maskFile));
}
