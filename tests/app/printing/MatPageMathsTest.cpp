// The printed figures without a toolkit: page maths, the size line, and
// what the figures and the tiled pages draw, recorded from the drawing
// surface.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "app/printing/ZELMat.h"
#include "cameras/CMatPattern.h"

namespace {

// Records every shape with the mapping it was drawn under.
class RecordingDrawing : public CMatDrawing {
public:
  struct Shape {
    char kind;  // 'L'ine, 'E'llipse, 'R'ectangle, 'T'ext
    double x0, y0, x1, y1;
    MatPen pen;
    MatBrush brush;
    MatMapping mapping;
    std::vector<double> clip;  // logical corners, empty without a clip
    // Device position of a logical point under this shape's mapping.
    double DeviceX(double x) const { return mapping.originX + mapping.scaleX * x; }
    double DeviceY(double y) const { return mapping.originY + mapping.scaleY * y; }
  };
  explicit RecordingDrawing(MatMapping start = {}) : mapping_(start) {}
  void Save() override { stack_.push_back({mapping_, clip_}); }
  void Restore() override {
    mapping_ = stack_.back().first;
    clip_ = stack_.back().second;
    stack_.pop_back();
  }
  MatMapping GetMapping() const override { return mapping_; }
  void SetMapping(const MatMapping& mapping) override { mapping_ = mapping; }
  void ClipRect(double x0, double y0, double x1, double y1) override { clip_ = {x0, y0, x1, y1}; }
  void Line(double x0, double y0, double x1, double y1, const MatPen& pen) override {
    shapes.push_back({'L', x0, y0, x1, y1, pen, {}, mapping_, clip_});
  }
  void Ellipse(double x0, double y0, double x1, double y1, const MatPen& pen, const MatBrush& brush) override {
    shapes.push_back({'E', x0, y0, x1, y1, pen, brush, mapping_, clip_});
  }
  void Rectangle(double x0, double y0, double x1, double y1, const MatPen& pen, const MatBrush& brush) override {
    shapes.push_back({'R', x0, y0, x1, y1, pen, brush, mapping_, clip_});
  }
  void SetTextHeight(double) override {}
  void Text(double x, double y, const std::string&) override {
    shapes.push_back({'T', x, y, x, y, {}, {}, mapping_, clip_});
  }
  double TextWidth(const std::string& text) const override { return 10.0 * static_cast<double>(text.size()); }

  std::vector<Shape> Of(char kind) const {
    std::vector<Shape> out;
    for (const Shape& s : shapes)
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  std::vector<Shape> shapes;
  int Depth() const { return static_cast<int>(stack_.size()); }

private:
  MatMapping mapping_;
  std::vector<double> clip_;
  std::vector<std::pair<MatMapping, std::vector<double>>> stack_;
};

// Paper with equal margins, in the set-up's page units (hundredths of a
// millimetre or thousandths of an inch).
void Paper(CZELMat& figure, int width, int height, int margin) {
  figure.Setup().SetPaper(width, height, margin, margin, margin, margin);
}
constexpr int kA4W = 21000, kA4H = 29700, kLetterW = 8500, kLetterH = 11000;

// Printer pages: 0.01 mm, y upwards, origin at the printable corner; one
// device unit per logical unit keeps the arithmetic visible.
const MatMapping kPrinter{1.0, -1.0, 0.0, 0.0};

TEST(MatPageSetup, LocaleDecidesUnitsAndTheDefaultSize) {
  const CZELMat us(true), metric(false);
  EXPECT_TRUE(us.Setup().IsInches());
  EXPECT_FLOAT_EQ(us.Setup().diameter, 6.0f);
  EXPECT_EQ(us.Setup().UnitsText(), "inches");
  EXPECT_EQ(us.Setup().PaperWidth(), 8500);  // Letter until a printer says otherwise
  EXPECT_FALSE(metric.Setup().IsInches());
  EXPECT_FLOAT_EQ(metric.Setup().diameter, 150.0f);
  EXPECT_EQ(metric.Setup().UnitsText(), "millimeters");
  EXPECT_EQ(metric.Setup().PaperHeight(), 29700);  // A4
  EXPECT_EQ(metric.Setup().mode, CMatPageSetup::kDiameter);
  EXPECT_EQ(metric.GetSizeText(), "Diameter 150 mm over 1 page");
}

TEST(MatPageSetup, PagesLayoutAndSizeLinesByPaper) {
  struct Case {
    const char* name;
    bool us;
    bool grid;
    int paperW, paperH, margin;  // page units
    float diameter;                 // in the set-up's units
    unsigned wide, tall;
    bool landscape;
    const char* sizeLine;
  };
  const std::vector<Case> cases = {
    {"A4, fits", false, false, kA4W, kA4H, 1000, 150, 1, 1, false, "Diameter 150 mm over 1 page"},
    {"A4, 300 mm", false, false, kA4W, kA4H, 1000, 300, 2, 2, false, "Diameter 300 mm over 4 pages"},
    {"A4 landscape, 250 mm", false, false, kA4H, kA4W, 1000, 250, 1, 2, false, "Diameter 250 mm over 2 pages"},
    {"A4 landscape, 400 mm", false, false, kA4H, kA4W, 1000, 400, 2, 3, true, "Diameter 400 mm over 6 pages"},
    {"Letter, 6 in", true, false, kLetterW, kLetterH, 250, 6, 1, 1, false, "Diameter 6.00 inches over 1 page"},
    {"5 in square, 6 in", true, false, 5000, 5000, 250, 6, 2, 2, false, "Diameter 6.00 inches over 4 pages"},
    {"grid on A4", false, true, kA4W, kA4H, 500, 200, 2, 1, true, "Width 200 mm over 2 pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CZELMat> figure =
        c.grid ? std::unique_ptr<CZELMat>(new CZELLensGridMat(c.us)) : std::make_unique<CZELMat>(c.us);
    Paper(*figure, c.paperW, c.paperH, c.margin);
    figure->Setup().diameter = c.diameter;
    EXPECT_EQ(figure->GetSizeText(), c.sizeLine);
    unsigned wide = 0, tall = 0;
    figure->GetPages(wide, tall);
    EXPECT_EQ(wide, c.wide);
    EXPECT_EQ(tall, c.tall);
    figure->Setup().mode = CMatPageSetup::kDiameter;
    figure->Setup().Update();
    EXPECT_EQ(figure->Setup().pagesWide, c.wide);
    EXPECT_EQ(figure->Setup().pagesTall, c.tall);
    EXPECT_EQ(figure->Setup().IsLandscapeLayout(), c.landscape);
  }
}

TEST(MatPageSetup, FitModeFillsThePagesLessOneMillimetre) {
  CZELMat mat(false);
  Paper(mat, kA4W, kA4H, 1000);  // printable 190 x 277 mm
  CMatPageSetup& s = mat.Setup();
  s.mode = CMatPageSetup::kFitToPages;
  EXPECT_EQ(s.DiameterFromPages(), 189);
  EXPECT_FLOAT_EQ(s.diameter, 189.0f);
  // Two pages tall: the inner heights (277 - 2 x 10) x 2 against the width.
  s.pagesWide = 2;
  s.pagesTall = 2;
  s.Update();
  EXPECT_FLOAT_EQ(s.diameter, 339.0f);  // min(2 x 170, 2 x 257) - 1
  // Inches: thousandths, and the spin position in them.
  CZELMat us(true);
  Paper(us, kLetterW, kLetterH, 250);  // Letter, quarter-inch margins: 8 in wide
  EXPECT_EQ(us.Setup().DiameterFromPages(), 8000 - 39);
  EXPECT_NEAR(us.Setup().diameter, 7.961, 0.0005);
}

TEST(MatPageSetup, NoPrinterFallsBackToTheDefaultPaper) {
  for (bool us : {false, true}) {
    CZELMat mat(us);
    CMatPageSetup& s = mat.Setup();
    s.SetPaper(0, 0, 0, 0, 0, 0);
    int width = 0, height = 0;
    CMatPageSetup::DefaultPaper(us, width, height);
    EXPECT_EQ(s.PaperWidth(), width);
    EXPECT_EQ(s.Printable().Height(), height);
    // Margins that eat the paper are no better.
    s.SetPaper(21000, 29700, 15000, 0, 15000, 0);
    EXPECT_EQ(s.Printable().Width(), width);
    s.mode = CMatPageSetup::kFitToPages;
    s.Update();
    EXPECT_GT(s.diameter, 0.0f);
    EXPECT_EQ(mat.GetPageCount(), 1u);
  }
}

TEST(MatPageSetup, LimitsOfTheDiameterAndItsSpin) {
  CZELMat metric(false), us(true);
  EXPECT_TRUE(metric.Setup().DiameterValid(2000.0f));
  EXPECT_FALSE(metric.Setup().DiameterValid(2000.5f));
  EXPECT_FALSE(metric.Setup().DiameterValid(0.5f));
  EXPECT_TRUE(us.Setup().DiameterValid(78.74f));
  EXPECT_FALSE(us.Setup().DiameterValid(79.0f));
  EXPECT_FALSE(metric.Setup().SetDiameterFromSpin(2001));
  EXPECT_TRUE(metric.Setup().SetDiameterFromSpin(250));
  EXPECT_FLOAT_EQ(metric.Setup().diameter, 250.0f);
  EXPECT_EQ(metric.Setup().mode, CMatPageSetup::kDiameter);
  EXPECT_FALSE(us.Setup().SetDiameterFromSpin(38));
  EXPECT_TRUE(us.Setup().SetDiameterFromSpin(6500));
  EXPECT_FLOAT_EQ(us.Setup().diameter, 6.5f);
  EXPECT_EQ(us.Setup().DiameterSpinPosition(), 6500);
  EXPECT_FALSE(CMatPageSetup::PagesValid(17));
  EXPECT_FALSE(CMatPageSetup::PagesValid(0));
}

TEST(MatFigure, DotsComeFromThePatternAndTheGridHasItsRowsAndColumns) {
  CZELMat mat(false);
  RecordingDrawing dc;
  mat.Draw(dc, 10000);
  const CMatPattern pattern;
  const auto ellipses = dc.Of('E');
  ASSERT_EQ(ellipses.size(), 2u + 60u);
  // The outer and the inner circle, then one disc per cell.
  EXPECT_DOUBLE_EQ(ellipses[0].x1, 10000);
  EXPECT_DOUBLE_EQ(ellipses[1].x1, std::trunc(0.3888f * 10000.0));
  for (int i = 0; i < 60; ++i) {
    float x = 0, y = 0, size = 0;
    const int bit = pattern.GetCell(i, x, y, size);
    const auto& e = ellipses[2 + i];
    EXPECT_NEAR((e.x0 + e.x1) / 2, x * 10000, 1.0) << i;
    EXPECT_NEAR((e.y0 + e.y1) / 2, y * 10000, 1.0) << i;
    EXPECT_NEAR(e.x1 - e.x0, (bit ? 1.0 : 0.66) * size * 10000, 1.0) << i;
  }

  for (bool landscape : {false, true}) {
    CZELLensGridMat grid(false);
    Paper(grid, landscape ? kA4H : kA4W, landscape ? kA4W : kA4H, 1000);
    ASSERT_EQ(grid.Setup().IsLandscapeLayout(), landscape);
    EXPECT_FLOAT_EQ(grid.GetAspect(), landscape ? 0.75f : 1.3333334f);
    RecordingDrawing g;
    grid.Draw(g, 9000);
    const auto dots = g.Of('E');
    ASSERT_EQ(dots.size(), 108u);
    std::set<double> xs, ys;
    for (const auto& d : dots) {
      xs.insert(d.x0);
      ys.insert(d.y0);
      EXPECT_NEAR(d.x1 - d.x0, 9000.0 / 9, 1.0);
    }
    EXPECT_EQ(xs.size(), landscape ? 12u : 9u);
    EXPECT_EQ(ys.size(), landscape ? 9u : 12u);
    EXPECT_NEAR(*std::next(xs.begin()) - *xs.begin(), 9000 * 2.0 / 9, 1.0);
  }
}

TEST(MatPrinting, OnePageIsCentredOnThePrintableAreaAtWholeMillimetres) {
  CZELMat mat(true);
  Paper(mat, kLetterW, kLetterH, 250);
  RecordingDrawing dc(kPrinter);
  mat.PrintPage(dc, 0);
  EXPECT_EQ(dc.Depth(), 0);
  const auto ellipses = dc.Of('E');
  ASSERT_FALSE(ellipses.empty());
  // The outer circle: 6 inches print as 152 mm, one mat unit its half.
  const auto& outer = ellipses[0];
  EXPECT_DOUBLE_EQ(outer.x1, 7600);
  double left = 0, top = 0, right = 0, bottom = 0;
  mat.GetMarginsMM(left, top, right, bottom);
  // The device's origin is the printable area's corner.
  EXPECT_NEAR(outer.DeviceX(0), (right - left) / 2 * 100, 1.0);
  EXPECT_NEAR(outer.DeviceY(0), (bottom - top) / 2 * 100, 1.0);
  EXPECT_TRUE(dc.Of('R').empty());  // no page marks on a single page
  // A page beyond the figure's prints nothing.
  RecordingDrawing blank(kPrinter);
  mat.PrintPage(blank, 1);
  EXPECT_TRUE(blank.shapes.empty());
}

TEST(MatPrinting, TiledPagesShowTheirQuarterWithCutLinesAndPageMap) {
  CZELMat mat(false);
  Paper(mat, kA4W, kA4H, 1000);
  mat.Setup().diameter = 300;
  ASSERT_EQ(mat.GetPageCount(), 4u);
  RecordingDrawing dc(kPrinter);
  mat.PrintPage(dc, 1);  // the second page: top right
  // The page map: one grey cell, top right of four.
  const auto cells = dc.Of('R');
  ASSERT_EQ(cells.size(), 4u);
  int grey = -1;
  for (int i = 0; i < 4; ++i)
    if (!(cells[i].brush.colour == kMatWhite)) grey = i;
  EXPECT_EQ(grey, 1);
  EXPECT_GT(cells[1].x0, cells[0].x0);
  EXPECT_DOUBLE_EQ(cells[1].y0, cells[0].y0);
  // Dashed cut lines along the inner left and top edges.
  int dashed = 0;
  for (const auto& line : dc.Of('L'))
    if (line.pen.style == MatLine::Dash) ++dashed;
  EXPECT_EQ(dashed, 2);
  // The figure's centre sits half an inner width left of the inner area's
  // centre and half an inner height below it, clipped to the inner area.
  const auto outer = dc.Of('E')[0];
  ASSERT_EQ(outer.clip.size(), 4u);
  // From the printable corner: 190 x 277 mm less the 10 mm overlap strips.
  const double innerLeft = 1000, innerRight = 19000 - 1000, innerTop = 1000, innerBottom = 27700 - 1000;
  EXPECT_NEAR(outer.DeviceX(0), (innerLeft + innerRight) / 2 - (innerRight - innerLeft) / 2, 1.0);
  EXPECT_NEAR(outer.DeviceY(0), (innerTop + innerBottom) / 2 + (innerBottom - innerTop) / 2, 1.0);
  EXPECT_DOUBLE_EQ(outer.x1, 15000);
  // Every page mark (drawn before the clip) lies inside the printable area.
  for (const auto& shape : dc.shapes) {
    if (!shape.clip.empty()) continue;
    for (double x : {shape.DeviceX(shape.x0), shape.DeviceX(shape.x1)}) {
      EXPECT_GE(x, 0.0);
      EXPECT_LE(x, 19000.0);
    }
    for (double y : {shape.DeviceY(shape.y0), shape.DeviceY(shape.y1)}) {
      EXPECT_GE(y, 0.0);
      EXPECT_LE(y, 27700.0);
    }
  }
}

}  // namespace
