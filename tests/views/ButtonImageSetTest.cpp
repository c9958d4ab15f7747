// The bars' image lists: every pixel of the normal and the disabled list of a
// small strip against the formulas, the count of images, and a bar whose
// pictures are missing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>

#include <cmath>

#include "views/bars/ButtonImageSet.h"
#include "views/bars/PaletteBar.h"
#include "views/bars/ProcessingBar.h"

namespace {

// The process's application comes from the shell test environment, which
// also ends it before the process does.
QApplication& App() { return *qApp; }

// A strip of two 5 x 3 cells and one column left over, with varied colours
// and opacities (the mask's red and green differ from its blue, which alone
// counts).
void MakeStrip(QImage& strip, QImage& mask) {
  strip = QImage(11, 3, QImage::Format_RGB32);
  mask = QImage(11, 3, QImage::Format_RGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x) {
      strip.setPixel(x, y, qRgb((x * 53 + y * 17) % 256, (x * 29 + y * 101) % 256, (255 - x * 23 - y * 40 + 512) % 256));
      mask.setPixel(x, y, qRgb(7, 200, (x * 37 + y * 91) % 256));
    }
  mask.setPixel(0, 0, qRgb(0, 0, 255));
  mask.setPixel(1, 0, qRgb(255, 255, 0));
  strip.setPixel(2, 0, qRgb(255, 255, 255));
  strip.setPixel(3, 0, qRgb(0, 0, 0));
}

// What a list holds, premultiplied as the display keeps it.
QRgb Shown(const QPixmap& pixmap, int x, int y) {
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(x, y);
}

TEST(ButtonImageSet, EveryPixelFollowsTheStripTheMaskAndTheGreyFormula) {
  App();
  QImage strip, mask;
  MakeStrip(strip, mask);
  CButtonImageSet set;
  ASSERT_TRUE(set.Create(5, 3, strip.width() / 5));
  ASSERT_TRUE(set.Build(strip, mask));
  ASSERT_EQ(set.GetList(false).size(), 2) << "11 pixels of 5-pixel cells";
  ASSERT_EQ(set.GetList(true).size(), 2);
  for (int image = 0; image < 2; ++image) {
    const QImage normal = set.GetList(false)[image].toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage disabled = set.GetList(true)[image].toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(normal.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const QRgb in = strip.pixel(image * 5 + x, y);
        const int alpha = qBlue(mask.pixel(image * 5 + x, y));
        const double r = qRed(in) / 255.0, g = qGreen(in) / 255.0, b = qBlue(in) / 255.0;
        const double greyValue = (0.299 * r + 0.587 * g + 0.114 * b) * 0.5 + 0.5;
        const int grey = std::min(255, std::max(0, static_cast<int>(std::floor(greyValue * 255.0))));
        EXPECT_EQ(normal.pixel(x, y), qPremultiply(qRgba(qRed(in), qGreen(in), qBlue(in), alpha)))
            << "image " << image << " at " << x << "," << y;
        EXPECT_EQ(disabled.pixel(x, y), qPremultiply(qRgba(grey, grey, grey, alpha)))
            << "image " << image << " at " << x << "," << y;
      }
  }
  // Fixed points: white gives 255 grey, black the middle 127.
  EXPECT_EQ(qRed(CButtonImageSet::DisabledCell(CButtonImageSet::NormalCell(strip, mask, 0, 5)).pixel(2, 0)), 255);
  EXPECT_EQ(qRed(CButtonImageSet::DisabledCell(CButtonImageSet::NormalCell(strip, mask, 0, 5)).pixel(3, 0)), 127);
  EXPECT_EQ(qAlpha(Shown(set.GetList(false)[0], 1, 0)), 0) << "only the mask's blue gives the opacity";
}

TEST(ButtonImageSet, StripAndMaskThatDoNotFitLeaveTheListsEmpty) {
  App();
  QImage strip, mask;
  MakeStrip(strip, mask);
  CButtonImageSet set;
  ASSERT_TRUE(set.Create(5, 3, 2));
  EXPECT_FALSE(set.Build(strip, mask.copy(0, 0, 10, 3)));
  EXPECT_TRUE(set.IsEmpty());
  EXPECT_FALSE(set.Build(QImage(), mask));
  EXPECT_FALSE(set.Create(0, 3, 2));
}

TEST(ButtonImageSet, ABarWithoutItsPicturesIsMadeWithBlankButtons) {
  App();
  CPaletteBar bar(900, Qt::Vertical);
  EXPECT_FALSE(bar.LoadButtonImages(":/bars/no-such-strip.png", ":/bars/no-such-mask.png", 21));
  CHoverImageButton* button = bar.AddHoverButton(41200, 0, bar.AddGroup("Group"));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(bar.GetImages().IsEmpty());
  button->resize(28, 23);
  const QImage blank = button->grab().toImage();
  EXPECT_FALSE(blank.isNull()) << "a blank button still draws its frame";
}

TEST(ButtonImageSet, TheBuiltInStripsGiveOneImagePerCell) {
  App();
  CProcessingBar processing;
  ASSERT_TRUE(processing.Create());
  EXPECT_EQ(processing.GetImageList().size(), 15);
  EXPECT_EQ(processing.GetImages().CellWidth(), 21);
  EXPECT_EQ(processing.GetImages().CellHeight(), 16);
  EXPECT_EQ(processing.Buttons().size(), 15u);
  const struct {
    int strip, mask, images;
  } strips[] = {{813, 814, 15}, {501, 512, 25}, {502, 809, 18}, {862, 883, 6}};
  for (const auto& s : strips) {
    const QImage strip(BarPicturePath(s.strip));
    const QImage mask(BarPicturePath(s.mask));
    ASSERT_FALSE(strip.isNull()) << s.strip;
    EXPECT_EQ(strip.height(), 16) << s.strip;
    EXPECT_EQ(strip.width() / 21, s.images) << s.strip;
    EXPECT_EQ(mask.size(), strip.size()) << s.mask;
  }
  for (const char* face : {"TO_PSU", "TO_PSD", "TO_PSF", "TO_PSX"}) EXPECT_FALSE(QImage(BarPicturePath(face)).isNull()) << face;
  EXPECT_FALSE(QImage(BarPicturePath(811)).isNull());
}

}  // namespace
