/*
 * Each marker picture is computed afresh on every call, and no state is kept between calls. The
 * sprites come from one geometric shape, a needle running into a round head, tested at every pixel
 * centre and turned into opacity and colour. The hit mask is derived from a finished sprite rather
 * than from the geometry, so a change to the shape reaches both. The cursors and arrows are
 * painted with QPainter, whose rows run from the top down, unlike the sprites'.
 */
#include "views/MarkerArtwork.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>

#include <cmath>
#include <cstring>

#include "imaging/CDIBSection.h"

namespace {

constexpr int kSize = kMarkerSpriteSize;

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  // Projects the point onto the segment's line; t is 0 at a and 1 at b. The two ends must differ,
  // or this divides by zero. The clamp below makes points beyond an end measure to that end, which
  // rounds the needle's tip.
  float t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = std::fmax(0.0f, std::fmin(1.0f, t));
  const float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// The pin: a needle from the tip to a round head. headRadius 9 for mask
// 856, 10 for the larger mask 860. Pixel centres are at (c + 0.5, r + 0.5).
bool InPin(int c, int r, float headRadius) {
  const float x = static_cast<float>(c) + 0.5f, y = static_cast<float>(r) + 0.5f;
  const float hx = 19.0f, hy = 19.0f;
  const float head = std::hypot(x - hx, y - hy);
  // The needle stops at (14, 14), about 7.1 from the head's centre, so it ends inside either head
  // radius and leaves no gap.
  return head <= headRadius || SegmentDistance(x, y, 3.5f, 2.5f, 14.0f, 14.0f) <= 2.6f;
}

// A ring 1.5 wide: with radius 9 it takes distances above 7.5 up to 9. Needle pixels inside that
// ring count as rim too.
bool InHeadRim(int c, int r, float headRadius) {
  const float x = static_cast<float>(c) + 0.5f, y = static_cast<float>(r) + 0.5f;
  const float head = std::hypot(x - 19.0f, y - 19.0f);
  return head <= headRadius && head > headRadius - 1.5f;
}

}  // namespace

std::array<std::uint8_t, 3> MarkerSpriteColour(int bitmapId) {
  switch (bitmapId) {
    case 855:
      return {255, 230, 0};
    case 857:
      return {255, 0, 0};
    case 859:
      return {0, 230, 255};
    default:
      return {0, 0, 0};
  }
}

MarkerSpriteBitmap MarkerSprite(int bitmapId) {
  MarkerSpriteBitmap sprite;
  if (bitmapId != 855 && bitmapId != 857 && bitmapId != 859) return sprite;
  const float radius = bitmapId == 859 ? 10.0f : 9.0f;
  const std::array<std::uint8_t, 3> colour = MarkerSpriteColour(bitmapId);
  for (int r = 0; r < kSize; ++r)
    for (int c = 0; c < kSize; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * kSize + c);
      // Skipped pixels keep the zeros they were initialised with, so they stay black and fully
      // transparent.
      if (!InPin(c, r, radius)) continue;
      sprite.alpha[i] = 255;
      // A dark rim sets the head off from the photograph.
      const bool rim = InHeadRim(c, r, radius);
      for (int k = 0; k < 3; ++k) sprite.colour[3 * i + static_cast<std::size_t>(k)] = rim ? 40 : colour[static_cast<std::size_t>(k)];
    }
  return sprite;
}

void LoadMarkerHitMask(CDIBSection& dib) {
  dib.Create(kSize, kSize, 24);
  // 855 and 857 share radius 9, so this one mask has the outline of both; 859 is drawn larger.
  const MarkerSpriteBitmap sprite = MarkerSprite(855);
  for (int r = 0; r < kSize; ++r) {
    // Steps by the bitmap's own stride, as its rows may be longer than the 96 bytes written here.
    std::uint8_t* row = dib.Bits() + static_cast<std::ptrdiff_t>(r) * dib.Stride();
    for (int c = 0; c < kSize; ++c)
      std::memset(row + 3 * c, sprite.alpha[static_cast<std::size_t>(r * kSize + c)] ? 255 : 0, 3);
  }
}

QCursor MarkerCursor(int cursorId) {
  if (cursorId != 865 && cursorId != 866) return QCursor(Qt::ArrowCursor);
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // A cross hair with its hot spot at the centre; 866 carries a small pin,
  // 865 a plus sign for the new number.
  painter.setPen(QPen(Qt::white, 3));
  // A wide white cross goes under a thin black one, so that the cursor shows on dark and light
  // photographs alike.
  painter.drawLine(16, 2, 16, 30);
  painter.drawLine(2, 16, 30, 16);
  painter.setPen(QPen(Qt::black, 1));
  painter.drawLine(16, 2, 16, 30);
  painter.drawLine(2, 16, 30, 16);
  if (cursorId == 865) {
    painter.drawLine(22, 6, 30, 6);
    painter.drawLine(26, 2, 26, 10);
  } else {
    painter.setBrush(QColor(255, 0, 0));
    painter.drawEllipse(QPoint(26, 6), 4, 4);
    painter.drawLine(23, 9, 19, 13);
  }
  painter.end();
  return QCursor(pixmap, 16, 16);
}

QIcon NavigationIcon(int iconId) {
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  const bool forward = iconId == 888 || iconId == 889;
  const bool toEnd = iconId == 887 || iconId == 889;
  // Any id other than 888 and 889 points backward; the bar for the end ids touches the arrow's
  // tip, at x = 9 or x = 3.
  QPolygon arrow = forward ? QPolygon({QPoint(3, 1), QPoint(9, 6), QPoint(3, 11)})
                           : QPolygon({QPoint(9, 1), QPoint(3, 6), QPoint(9, 11)});
  painter.drawPolygon(arrow);
  if (toEnd) painter.drawRect(forward ? QRect(9, 1, 2, 10) : QRect(1, 1, 2, 10));
  painter.end();
  return QIcon(pixmap);
}
