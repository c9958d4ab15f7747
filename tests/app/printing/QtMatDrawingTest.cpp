// The painter surface of the printed figures: mapping, pens, fills, text,
// clip and the kept states, read back from images.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>

#include "app/printing/QtMatDrawing.h"
#include "tests/app/printing/MatImageChecks.h"

namespace {

// 254 dots per inch: one device pixel is ten hundredths of a millimetre.
constexpr double kDpi = 254;

QImage White(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

const MatBrush kBlackFill{false, kMatBlack};

TEST(QtMatDrawing, PrintableMappingIsHundredthsOfAMillimetreUpwardsFromTheCorner) {
  const MatMapping m = PrintableMapping(300, 600);
  EXPECT_DOUBLE_EQ(m.scaleX, 300 / 2540.0);
  EXPECT_DOUBLE_EQ(m.scaleY, -600 / 2540.0);
  EXPECT_EQ(m.originX, 0);
  EXPECT_EQ(m.originY, 0);

  QImage image = White(10, 10);
  image.setDotsPerMeterX(11811);  // 300 dpi
  image.setDotsPerMeterY(11811);
  EXPECT_NEAR(PrintableMapping(image).scaleX, 300 / 2540.0, 1e-12);
}

TEST(QtMatDrawing, DiscsLandWhereTheMappingPutsThem) {
  // y upwards from the top-left corner: logical (1000, -1000) is device
  // (100, 100); a second disc with the origin moved and y downwards.
  QImage image = White(400, 300);
  QPainter painter(&image);
  // Smoothed, as the page renders are: no half-pixel rounding of the edges.
  painter.setRenderHint(QPainter::Antialiasing);
  CQtMatDrawing dc(painter);
  dc.SetMapping(PrintableMapping(kDpi, kDpi));
  dc.Ellipse(500, -500, 1500, -1500, MatPen{MatLine::None}, kBlackFill);
  dc.SetMapping(MatMapping{2, 2, 250, 150});
  dc.Ellipse(-20, -10, 20, 10, MatPen{}, kBlackFill);
  painter.end();

  const std::vector<DarkRegion> regions = DarkRegions(image, 128);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_NEAR(regions[0].x, 100, 0.1);
  EXPECT_NEAR(regions[0].y, 100, 0.1);
  EXPECT_NEAR(regions[0].area / (std::numbers::pi * 50 * 50), 1, 0.03);
  // 80 by 40 device pixels about (250, 150).
  EXPECT_NEAR(regions[1].x, 250, 0.1);
  EXPECT_NEAR(regions[1].y, 150, 0.1);
  EXPECT_NEAR(regions[1].right - regions[1].left + 1, 81, 1.5);
  EXPECT_NEAR(regions[1].bottom - regions[1].top + 1, 41, 1.5);
}

TEST(QtMatDrawing, PensOfWidthZeroAreOnePixelAndStylesBreakTheLine) {
  QImage image = White(600, 200);
  QPainter painter(&image);
  CQtMatDrawing dc(painter);
  dc.SetMapping(MatMapping{1, 1, 0, 0});
  const MatColour grey{127, 127, 127};
  dc.Line(50, 20.5, 550, 20.5, MatPen{MatLine::Solid, 0, kMatBlack});
  dc.Line(50, 60.5, 550, 60.5, MatPen{MatLine::Dash, 0, grey});
  dc.Line(50, 100.5, 550, 100.5, MatPen{MatLine::Dot, 0, kMatBlack});
  dc.Line(50, 140.5, 550, 140.5, MatPen{MatLine::Solid, 8, kMatBlack});
  dc.Line(50, 180.5, 550, 180.5, MatPen{MatLine::None, 0, kMatBlack});
  painter.end();

  // Per line: rows touched, inked pixels along it, and runs of ink.
  struct Seen {
    int rows = 0, inked = 0, runs = 0;
  };
  auto look = [&](int centre) {
    Seen seen;
    for (int y = centre - 10; y <= centre + 10; ++y) {
      bool any = false, inRun = false;
      for (int x = 0; x < image.width(); ++x) {
        const bool ink = GreyAt(image, x, y) < 200;
        any = any || ink;
        if (y == centre && ink) ++seen.inked;
        if (y == centre && ink && !inRun) ++seen.runs;
        inRun = ink;
      }
      seen.rows += any;
    }
    return seen;
  };
  const Seen solid = look(20), dashed = look(60), dotted = look(100), wide = look(140), none = look(180);
  EXPECT_EQ(solid.rows, 1);
  EXPECT_EQ(solid.runs, 1);
  EXPECT_NEAR(solid.inked, 500, 2);
  EXPECT_TRUE(GreyAt(image, 300, 60) == 127 || GreyAt(image, 310, 60) == 127);
  EXPECT_EQ(dashed.rows, 1);
  EXPECT_GE(dashed.runs, 15);
  EXPECT_NEAR(dashed.inked / 500.0, 0.75, 0.05);
  EXPECT_EQ(dotted.rows, 1);
  EXPECT_GE(dotted.runs, 60);
  EXPECT_NEAR(dotted.inked / 500.0, 0.5, 0.05);
  EXPECT_NEAR(wide.rows, 8, 1);
  EXPECT_EQ(none.rows, 0);
}

TEST(QtMatDrawing, TextHasItsLogicalHeightAndMeasuredWidth) {
  for (const double scale : {0.5, 2.0}) {
    SCOPED_TRACE(scale);
    QImage image = White(800, 300);
    QPainter painter(&image);
    CQtMatDrawing dc(painter);
    dc.SetMapping(MatMapping{scale, -scale, 50, 250});
    const double height = 60 / scale;  // 60 device pixels
    dc.SetTextHeight(height);
    const std::string text = "1 Mat Unit";
    const double width = dc.TextWidth(text);
    dc.Text(0, 150 / scale, text);  // top-left at device (50, 100)
    painter.end();

    int left = 10000, right = -1, top = 10000, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (GreyAt(image, x, y) < 128) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, 0);
    // Ink within the box from the top-left corner, one text height tall and
    // the measured width wide; capitals and digits fill most of the height.
    EXPECT_GE(left, 50);
    EXPECT_GE(top, 100);
    EXPECT_LE(bottom, 160);
    EXPECT_GE(bottom - top + 1, 0.6 * 60);
    EXPECT_LE(right + 1, 50 + width * scale + 1);
    EXPECT_GE(right - left + 1, 0.85 * width * scale);
  }
}

TEST(QtMatDrawing, ClipAndMappingComeBackOnRestore) {
  QImage image = White(200, 200);
  QPainter painter(&image);
  {
    CQtMatDrawing dc(painter);
    dc.SetMapping(MatMapping{1, 1, 0, 0});
    dc.Save();
    dc.SetMapping(MatMapping{1, -1, 100, 100});
    dc.ClipRect(-50, 50, 0, 0);  // device (50, 50) to (100, 100)
    dc.Save();
    dc.ClipRect(-25, 100, 100, 25);  // narrows to (75, 50) .. (100, 75)
    EXPECT_EQ(dc.GetMapping().originX, 100);
    dc.Rectangle(-100, 100, 100, -100, MatPen{MatLine::None}, kBlackFill);
    dc.Restore();
    // Left of the inner clip, inside the outer one.
    dc.Rectangle(-100, 100, -30, -100, MatPen{MatLine::None}, MatBrush{false, MatColour{127, 127, 127}});
    dc.Restore();
    EXPECT_EQ(dc.GetMapping().originX, 0);
    EXPECT_EQ(dc.GetMapping().scaleY, 1);
    dc.Rectangle(150, 150, 200, 200, MatPen{MatLine::None}, kBlackFill);
    // Left unrestored: the surface undoes it when it goes.
    dc.Save();
    dc.ClipRect(0, 0, 1, 1);
  }
  EXPECT_FALSE(painter.hasClipping());
  painter.end();

  EXPECT_EQ(GreyAt(image, 80, 60), 0);     // both clips
  EXPECT_EQ(GreyAt(image, 90, 90), 255);   // outer clip, not the inner one
  EXPECT_EQ(GreyAt(image, 60, 90), 127);   // the outer clip only
  EXPECT_EQ(GreyAt(image, 40, 40), 255);   // outside both
  EXPECT_EQ(GreyAt(image, 120, 120), 255);
  EXPECT_EQ(GreyAt(image, 175, 175), 0);   // after both restores: no clip
}

}  // namespace
