// Printed pages of the calibration mat and the lens grid rendered at 300 dpi
// on A4 and read back: dot centres and sizes against the pattern, the tiles
// of a mat over 2 x 2 pages, the lens grid in both layouts, the mat and grid
// detectors on the renders (straight on and photographed in perspective),
// and print jobs written to PDF files.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/printing/MatPrinting.h"
#include "app/printing/ZELMat.h"
#include "cameras/CMatPattern.h"
#include "cameras/ZELGridPatternDetector.h"
#include "cameras/ZELMatPatternDetector.h"
#include "cameras/ZELSolver.h"
#include "core/CVGRandom.h"
#include "tests/app/printing/MatImageChecks.h"
#include "tests/support/MatFixture.h"
#include "tests/support/SolverScenes.h"

namespace {

constexpr double kMatDpi = 300;

// Device pixels per hundredth of a millimetre.
constexpr double kPixelsPerUnit = kMatDpi / 2540;

// Device pixels per mat unit of a figure of the given diameter: half the
// whole millimetres.
double PixelsPerMatUnit(double diameterMM) { return std::floor(diameterMM) * 100 * 0.5 * kPixelsPerUnit; }

using RGB8 = CVGPixelOf<CVGRGBCl, char>;

CVGMemoryArray2D<RGB8> ToRGB(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_RGB888);
  CVGMemoryArray2D<RGB8> out(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    RGB8* to = out.Row(y);
    for (int x = 0; x < image.width(); ++x) to[x] = RGB8(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
  }
  return out;
}

// The region whose centroid is nearest (x, y), with its distance.
std::pair<const DarkRegion*, double> Nearest(const std::vector<DarkRegion>& regions, double x, double y) {
  const DarkRegion* best = nullptr;
  double distance = 1e300;
  for (const DarkRegion& r : regions) {
    const double d = std::hypot(r.x - x, r.y - y);
    if (d < distance) distance = d, best = &r;
  }
  return {best, distance};
}

// Mean grey of the 5 x 5 pixels about device point (x, y).
double MeanGrey(const QImage& image, double x, double y) {
  double sum = 0;
  for (int v = -2; v <= 2; ++v)
    for (int u = -2; u <= 2; ++u) sum += GreyAt(image, static_cast<int>(x) + u, static_cast<int>(y) + v);
  return sum / 25;
}

// The mat at 150 mm on A4 (the metric default), one page.
TEST(MatRender, OnePageDotsSitOnThePatternAtTheirSizes) {
  const CZELMat mat(false);
  ASSERT_EQ(mat.GetDiameterMM(), 150);
  ASSERT_EQ(mat.GetPageCount(), 1u);
  const QImage image = RenderFigurePage(mat, 0, kMatDpi);
  // A4 without margins: the printable area is the sheet.
  ASSERT_EQ(image.width(), 2480);
  ASSERT_EQ(image.height(), 3508);

  const double ppu = PixelsPerMatUnit(150);
  const double cx = 10500 * kPixelsPerUnit, cy = 14850 * kPixelsPerUnit;  // centre of the sheet
  const std::vector<DarkRegion> regions = DarkRegions(image, 128);
  const CMatPattern pattern;
  struct Dot {
    const DarkRegion* region;
    float x, y, size;
    int bit;
  };
  std::vector<Dot> dots;
  double meanX = 0, meanY = 0;
  for (int i = 0; i < pattern.GetCellCount(); ++i) {
    Dot d{};
    d.bit = pattern.GetCell(i, d.x, d.y, d.size);
    const auto [region, distance] = Nearest(regions, cx + d.x * ppu, cy - d.y * ppu);
    ASSERT_LT(distance, 3.0) << "cell " << i << " not printed near its place";
    d.region = region;
    meanX += region->x - d.x * ppu;
    meanY += region->y + d.y * ppu;
    dots.push_back(d);
  }
  // The figure is centred on the printable area; every dot lies at its
  // pattern position from that centre, scaled by the printed diameter.
  meanX /= static_cast<double>(dots.size());
  meanY /= static_cast<double>(dots.size());
  EXPECT_NEAR(meanX, cx, 1.0);
  EXPECT_NEAR(meanY, cy, 1.0);
  long long smallestLarge = 1LL << 40, largestSmall = 0;
  for (std::size_t i = 0; i < dots.size(); ++i) {
    const Dot& d = dots[i];
    SCOPED_TRACE(testing::Message() << "cell " << i);
    EXPECT_NEAR(d.region->x, meanX + d.x * ppu, 0.5);
    EXPECT_NEAR(d.region->y, meanY - d.y * ppu, 0.5);
    const double radius = (d.bit ? 1.0 : 0.66) * d.size / 2 * ppu;
    EXPECT_NEAR(static_cast<double>(d.region->area) / (std::numbers::pi * radius * radius), 1.0, 0.08);
    if (d.bit)
      smallestLarge = std::min(smallestLarge, d.region->area);
    else
      largestSmall = std::max(largestSmall, d.region->area);
  }
  // Large and small dots stand apart by their areas: (1 / 0.66)^2 = 2.3.
  EXPECT_GT(static_cast<double>(smallestLarge) / static_cast<double>(largestSmall), 1.9);

  // The scale bar under the figure is one mat unit long, from -0.8 to 0.2.
  const int barRow = static_cast<int>(std::lround(cy + 1.1 * ppu - 0.5));
  int barLeft = image.width(), barRight = -1;
  for (int y = barRow - 2; y <= barRow + 2; ++y)
    for (int x = static_cast<int>(cx - 1.2 * ppu); x < static_cast<int>(cx + 0.6 * ppu); ++x)
      if (GreyAt(image, x, y) < 128) barLeft = std::min(barLeft, x), barRight = std::max(barRight, x);
  EXPECT_NEAR(barLeft, cx - 0.8 * ppu, 3);
  EXPECT_NEAR(barRight + 1, cx + 0.2 * ppu, 3);
}

// 300 mm on A4 needs 2 x 2 pages; page 1 is the top-right one.
TEST(MatRender, TwoByTwoPagesShowTheirQuarterWithCutLinesAndPageMap) {
  CZELMat mat(false);
  mat.Setup().mode = CMatPageSetup::kDiameter;
  mat.Setup().diameter = 300;
  mat.Setup().Update();
  unsigned wide = 0, tall = 0;
  mat.GetPages(wide, tall);
  ASSERT_EQ(wide, 2u);
  ASSERT_EQ(tall, 2u);
  const QImage image = RenderFigurePage(mat, 1, kMatDpi);
  ASSERT_EQ(image.width(), 2480);

  // Overlap 10 mm; inner area [1000, 20000] x [1000, 28700] (hundredths of
  // a millimetre from the sheet's top-left corner). The second page of the
  // top row has the figure's centre on its inner area's bottom-left corner.
  const double v = 1000 * kPixelsPerUnit;
  const double innerRight = 20000 * kPixelsPerUnit, innerBottom = 28700 * kPixelsPerUnit;
  const double cx = v, cy = innerBottom;
  const double ppu = PixelsPerMatUnit(300);
  const std::vector<DarkRegion> regions = DarkRegions(image, 128);
  const CMatPattern pattern;
  int shown = 0;
  for (int i = 0; i < pattern.GetCellCount(); ++i) {
    float x = 0, y = 0, size = 0;
    pattern.GetCell(i, x, y, size);
    const double px = cx + x * ppu, py = cy - y * ppu, reach = size * ppu;
    SCOPED_TRACE(testing::Message() << "cell " << i);
    if (x * ppu > reach && y * ppu > reach) {
      // Top-right quarter: whole dots in place.
      const auto [region, distance] = Nearest(regions, px, py);
      EXPECT_LT(distance, 1.0);
      ++shown;
    } else if (px >= 0 && py >= 0 && px < image.width() && py < image.height() &&
               (x * ppu < -reach || y * ppu < -reach)) {
      // Other quarters are cut off at the inner area: nothing there.
      EXPECT_GT(MeanGrey(image, px, py), 250);
    }
  }
  // Four sectors of the quarter, less the inner dots of the one nearest the
  // edge.
  EXPECT_GE(shown, 12);

  // The page map in the bottom-right corner square: 2 x 2 cells of 4 mm,
  // 1 mm right of and below the inner area; this page's (top-right) grey.
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 2; ++column) {
      const double x = innerRight + 0.1 * v + (column + 0.5) * 400 * kPixelsPerUnit;
      const double y = innerBottom + 0.1 * v + (row + 0.5) * 400 * kPixelsPerUnit;
      SCOPED_TRACE(testing::Message() << "map cell " << column << ", " << row);
      if (row == 0 && column == 1) {
        EXPECT_LT(MeanGrey(image, x, y), 230);
        EXPECT_GT(MeanGrey(image, x, y), 40);
      } else {
        EXPECT_GT(MeanGrey(image, x, y), 250);
      }
    }

  // Dashed grey cut lines along the inner area's left edge (down the whole
  // sheet) and top edge (across it): grey ink in runs, not black.
  auto cutLine = [&](bool vertical) {
    const int across = static_cast<int>(v);
    const int length = vertical ? image.height() : image.width();
    int inked = 0, runs = 0;
    bool inRun = false;
    for (int along = 0; along < length; ++along) {
      bool grey = false;
      for (int k = across - 1; k <= across + 1; ++k) {
        const int g = vertical ? GreyAt(image, k, along) : GreyAt(image, along, k);
        grey = grey || (g > 90 && g < 220);
      }
      inked += grey;
      if (grey && !inRun) ++runs;
      inRun = grey;
    }
    return std::pair{static_cast<double>(inked) / length, runs};
  };
  for (const bool vertical : {true, false}) {
    SCOPED_TRACE(vertical ? "left cut line" : "top cut line");
    const auto [share, runs] = cutLine(vertical);
    EXPECT_GT(share, 0.4);
    EXPECT_LT(share, 0.95);
    EXPECT_GT(runs, 20);
  }
}

// The means of the runs of sorted values that lie within gap of each other:
// the lines of a grid's dots.
std::vector<double> Lines(std::vector<double> values, double gap) {
  std::sort(values.begin(), values.end());
  std::vector<double> lines;
  double sum = 0;
  int count = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0 && values[k] - values[k - 1] > gap) {
      lines.push_back(sum / count);
      sum = 0, count = 0;
    }
    sum += values[k], ++count;
  }
  if (count > 0) lines.push_back(sum / count);
  return lines;
}

// The lens grid at its default width on A4, portrait and landscape paper:
// 9 x 12 and 12 x 9 dots 2/9 of the half width apart, at the shared
// positions.
TEST(MatRender, LensGridHasItsRowsAndColumnsInBothLayouts) {
  for (const bool landscape : {false, true}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    CZELLensGridMat grid(false);
    if (landscape) grid.Setup().SetPaper(29700, 21000, 0, 0, 0, 0);
    grid.Setup().Update();
    ASSERT_EQ(grid.Setup().IsLandscapeLayout(), landscape);
    ASSERT_EQ(grid.GetPageCount(), 1u);
    const QImage image = RenderFigurePage(grid, 0, kMatDpi);
    const double ppu = PixelsPerMatUnit(grid.GetDiameterMM());
    const double cx = image.width() / 2.0, cy = image.height() / 2.0;

    const std::vector<DarkRegion> regions = DarkRegions(image, 128);
    ASSERT_EQ(regions.size(), 108u);
    std::vector<double> xs, ys;
    for (const DarkRegion& r : regions) xs.push_back(r.x), ys.push_back(r.y);
    const double spacing = 2.0 / 9 * ppu;
    const std::vector<double> columns = Lines(xs, spacing / 2), rows = Lines(ys, spacing / 2);
    ASSERT_EQ(columns.size(), landscape ? 12u : 9u);
    ASSERT_EQ(rows.size(), landscape ? 9u : 12u);
    for (std::size_t k = 1; k < columns.size(); ++k) EXPECT_NEAR(columns[k] - columns[k - 1], spacing, 0.5);
    for (std::size_t k = 1; k < rows.size(); ++k) EXPECT_NEAR(rows[k] - rows[k - 1], spacing, 0.5);
    for (int row = 0; row < kLensGridRows; ++row)
      for (int column = 0; column < kLensGridColumns; ++column) {
        double x = 0, y = 0;
        GetLensGridDot(row, column, landscape, x, y);
        const auto [region, distance] = Nearest(regions, cx + x * ppu, cy - y * ppu);
        EXPECT_LT(distance, 1.0) << "row " << row << " column " << column;
        const double r = kLensGridDotRadius * ppu;
        EXPECT_NEAR(static_cast<double>(region->area) / (std::numbers::pi * r * r), 1.0, 0.08);
      }
  }
}

// The render read by the mat detector as it is: every dot labelled with its
// own cell, at its printed place.
TEST(MatRenderDetection, StraightOnEveryDotLabelledRight) {
  const CZELMat mat(false);
  const QImage image = RenderFigurePage(mat, 0, kMatDpi);
  const double ppu = PixelsPerMatUnit(150);
  const double cx = 10500 * kPixelsPerUnit, cy = 14850 * kPixelsPerUnit;
  hvector<CVGPoint2D> pixels;
  hvector<CVGPoint3D> points;
  ZELMatPatternDetector(128).Detect(ToRGB(image), pixels, points);
  ASSERT_EQ(points.size(), 60u);
  const CMatPattern pattern;
  std::set<int> cells;
  for (std::size_t k = 0; k < points.size(); ++k) {
    int cell = -1;
    for (int i = 0; i < pattern.GetCellCount(); ++i) {
      float x = 0, y = 0, size = 0;
      pattern.GetCell(i, x, y, size);
      if (std::fabs(points[k].x - x) < 1e-6 && std::fabs(points[k].y - y) < 1e-6) cell = i;
    }
    ASSERT_GE(cell, 0) << "pair " << k << " names no printed dot";
    cells.insert(cell);
    // The detector's pixel centres are whole numbers: device minus 0.5.
    EXPECT_NEAR(pixels[k].x + 0.5, cx + points[k].x * ppu, 1.0) << "cell " << cell;
    EXPECT_NEAR(pixels[k].y + 0.5, cy - points[k].y * ppu, 1.0) << "cell " << cell;
  }
  EXPECT_EQ(cells.size(), 60u);
}

// A photograph of the printed sheet lying on a grey table, taken by a known
// camera (the world is the mat's frame, in mat units): each pixel's 3 x 3
// samples traced back through the plane's homography to the render.
CVGMemoryArray2D<RGB8> Photograph(const QImage& page, double pixelsPerMatUnit, double cx, double cy,
                                  const matfixture::Camera& c, int width, int height) {
  // Pixel of a plane point (x, y, 0): u = x0 - fx Xc.x / Xc.z, v = y0 - fy
  // Xc.y / Xc.z with Xc = x R e1 + y R e2 + t, so H = K' [R e1, R e2, t].
  const double K[9] = {-c.fx, 0, c.x0, 0, -c.fy, c.y0, 0, 0, 1};
  const double M[9] = {c.R[0], c.R[1], c.t[0], c.R[3], c.R[4], c.t[1], c.R[6], c.R[7], c.t[2]};
  double H[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) H[3 * i + j] = K[3 * i] * M[j] + K[3 * i + 1] * M[3 + j] + K[3 * i + 2] * M[6 + j];
  const double det = H[0] * (H[4] * H[8] - H[5] * H[7]) - H[1] * (H[3] * H[8] - H[5] * H[6]) +
                     H[2] * (H[3] * H[7] - H[4] * H[6]);
  const double G[9] = {(H[4] * H[8] - H[5] * H[7]) / det, (H[2] * H[7] - H[1] * H[8]) / det,
                       (H[1] * H[5] - H[2] * H[4]) / det, (H[5] * H[6] - H[3] * H[8]) / det,
                       (H[0] * H[8] - H[2] * H[6]) / det, (H[2] * H[3] - H[0] * H[5]) / det,
                       (H[3] * H[7] - H[4] * H[6]) / det, (H[1] * H[6] - H[0] * H[7]) / det,
                       (H[0] * H[4] - H[1] * H[3]) / det};
  const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
  CVGMemoryArray2D<RGB8> photo(width, height);
  for (int v = 0; v < height; ++v) {
    RGB8* row = photo.Row(v);
    for (int u = 0; u < width; ++u) {
      double sum = 0;
      for (int sv = -1; sv <= 1; ++sv)
        for (int su = -1; su <= 1; ++su) {
          const double pu = u + su / 3.0, pv = v + sv / 3.0;
          const double w = G[6] * pu + G[7] * pv + G[8];
          const double x = (G[0] * pu + G[1] * pv + G[2]) / w, y = (G[3] * pu + G[4] * pv + G[5]) / w;
          const int i = static_cast<int>(std::floor(cx + x * pixelsPerMatUnit));
          const int j = static_cast<int>(std::floor(cy - y * pixelsPerMatUnit));
          // Paper at 235, ink at 25; the table around the sheet at 150.
          if (i >= 0 && j >= 0 && i < grey.width() && j < grey.height())
            sum += 25 + grey.constScanLine(j)[i] * (210.0 / 255);
          else
            sum += 150;
        }
      const auto level = static_cast<std::uint8_t>(std::lround(sum / 9));
      row[u] = RGB8(level, level, level);
    }
  }
  return photo;
}

// The one-page render photographed from two known poses: the mat detector
// labels every dot right, and the engine's mat solver, started from a wrong
// focal length, gives back the camera the photograph was taken with.
TEST(MatRenderDetection, PhotographedPrintGivesBackTheCamera) {
  const CZELMat mat(false);
  const QImage page = RenderFigurePage(mat, 0, kMatDpi);
  const double ppu = PixelsPerMatUnit(150);
  const double cx = 10500 * kPixelsPerUnit, cy = 14850 * kPixelsPerUnit;
  struct Pose {
    double azimuth, elevation, roll, share;
  };
  const Pose poses[] = {{30, 50, 0, 0.75}, {200, 35, 6, 0.85}};
  const int width = 1600, height = 1200;
  for (const Pose& p : poses) {
    SCOPED_TRACE(testing::Message() << "azimuth " << p.azimuth << " elevation " << p.elevation);
    const double focal = matfixture::FocalPixelsFrom35mm(40, width);
    const matfixture::Camera camera = matfixture::LookAtCamera(
        width, height, focal, p.azimuth, p.elevation, p.roll,
        matfixture::DistanceForMatWidth(width, height, focal, p.azimuth, p.elevation, p.roll, p.share));
    const CVGMemoryArray2D<RGB8> photo = Photograph(page, ppu, cx, cy, camera, width, height);

    hvector<CVGPoint2D> pixels;
    hvector<CVGPoint3D> points;
    ZELMatPatternDetector(128).Detect(photo, pixels, points);
    ASSERT_EQ(points.size(), 60u);
    std::set<std::pair<long, long>> seen;
    for (std::size_t k = 0; k < points.size(); ++k) {
      std::array<double, 2> uv{};
      ASSERT_TRUE(matfixture::ProjectPoint(camera, {points[k].x, points[k].y, 0}, uv));
      // A wrong label lies a dot spacing (tens of pixels) away.
      EXPECT_LT(std::hypot(pixels[k].x - uv[0], pixels[k].y - uv[1]), 1.0)
          << "dot at mat (" << points[k].x << ", " << points[k].y << ") wrongly labelled";
      seen.insert({std::lround(points[k].x * 1e5), std::lround(points[k].y * 1e5)});
    }
    EXPECT_EQ(seen.size(), 60u);

    const CVGPerspectiveCameraModel truth = matfixture::CameraModelOf(camera);
    CVGRandom::Seed(1);
    CVGPerspectiveCameraModel solved(CVGEuclideanTransformation3D(),
                                     CVGIntrinsicMatrix(1.3 * focal, 1.3 * focal, (width - 1) / 2.0, (height - 1) / 2.0));
    ZELSolver(std::max(width, height) / 1024.0, 10000, 16).Solve(points, pixels, solved);
    EXPECT_NEAR(solved.Intrinsics().Fx() / focal, 1.0, 0.01);
    EXPECT_LT(AngleBetweenDegrees(solved.Pose().Rotation(), truth.Pose().Rotation()), 0.3);
    const CVGPoint3D a = solved.CameraCentre(), b = truth.CameraCentre();
    const double distance = std::hypot(b.x, b.y, b.z);
    EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y, a.z - b.z) / distance, 0.01);
  }
}

// The lens grid's render read by the grid detector: the whole grid, its
// indices over the full 12 x 9 range, every pair on its printed dot. The
// detector's lattice walk leaves out the corners and completes two of them,
// so a clean printout gives 106 pairs: two diagonally opposite corners stay
// unpaired.
TEST(MatRenderDetection, LensGridFoundWhole) {
  const CZELLensGridMat grid(false);
  const QImage image = RenderFigurePage(grid, 0, kMatDpi);
  const double ppu = PixelsPerMatUnit(grid.GetDiameterMM());
  const double cx = image.width() / 2.0, cy = image.height() / 2.0;
  hvector<CVGPoint2D> pixels;
  hvector<CVGPoint3D> points;
  ZELGridPatternDetector::Detect(ToRGB(image), pixels, points);
  ASSERT_EQ(points.size(), 106u);

  std::vector<std::array<double, 2>> printed;
  for (int row = 0; row < kLensGridRows; ++row)
    for (int column = 0; column < kLensGridColumns; ++column) {
      double x = 0, y = 0;
      GetLensGridDot(row, column, false, x, y);
      printed.push_back({cx + x * ppu, cy - y * ppu});
    }
  std::set<std::pair<long, long>> indices;
  std::map<std::pair<long, long>, CVGPoint2D> at;
  for (std::size_t k = 0; k < points.size(); ++k) {
    double nearest = 1e300;
    for (const auto& p : printed)
      nearest = std::min(nearest, std::hypot(pixels[k].x + 0.5 - p[0], pixels[k].y + 0.5 - p[1]));
    EXPECT_LT(nearest, 1.0);
    // Grid point (0.1 row, 0.1 column).
    const std::pair<long, long> index{std::lround(points[k].y * 10), std::lround(points[k].x * 10)};
    indices.insert(index);
    at[index] = pixels[k];
  }
  ASSERT_EQ(indices.size(), 106u);
  // Columns along the longer side (-5 .. 6), rows along the shorter (-4 .. 4);
  // of the corners two opposite ones are missing; index neighbours are one
  // printed spacing apart.
  std::set<long> columns, rows;
  for (const auto& [column, row] : indices) columns.insert(column), rows.insert(row);
  EXPECT_EQ(*columns.begin(), -5);
  EXPECT_EQ(*columns.rbegin(), 6);
  EXPECT_EQ(*rows.begin(), -4);
  EXPECT_EQ(*rows.rbegin(), 4);
  const int corners = indices.count({-5, -4}) + indices.count({6, 4}) + indices.count({-5, 4}) + indices.count({6, -4});
  EXPECT_EQ(corners, 2);
  EXPECT_EQ(indices.count({-5, -4}), indices.count({6, 4}));
  const double spacing = 2.0 / 9 * ppu;
  for (const auto& [index, p] : at) {
    const auto right = at.find({index.first + 1, index.second});
    if (right != at.end()) {
      EXPECT_NEAR(std::hypot(right->second.x - p.x, right->second.y - p.y), spacing, 1.0);
    }
    const auto down = at.find({index.first, index.second + 1});
    if (down != at.end()) {
      EXPECT_NEAR(std::hypot(down->second.x - p.x, down->second.y - p.y), spacing, 1.0);
    }
  }
}

// The number of pages of a PDF file: its "/Type /Page" objects (the page
// tree's "/Type /Pages" not counted).
int PdfPageCount(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QString text = QString::fromLatin1(file.readAll());
  return static_cast<int>(text.count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"))));
}

void PdfPrinter(QPrinter& printer, const QString& path, QPageLayout::Orientation orientation) {
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), orientation, QMarginsF(0, 0, 0, 0)));
}

// A mat that needs 1 x 2 pages (250 mm on landscape A4) printed into a PDF
// file: two pages; a job of three pages adds a blank one; a file that cannot
// be written fails the job.
TEST(MatPrint, PdfJobHasThePagesOfTheFigureAndTheRange) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  CZELMat mat(false);
  {
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, folder.filePath("two.pdf"), QPageLayout::Landscape);
    SetPaperFromLayout(mat.Setup(), printer.pageLayout());
    EXPECT_EQ(mat.Setup().PaperWidth(), 29700);
    EXPECT_EQ(mat.Setup().PaperHeight(), 21000);
    mat.Setup().mode = CMatPageSetup::kDiameter;
    mat.Setup().diameter = 250;
    mat.Setup().Update();
    unsigned wide = 0, tall = 0;
    mat.GetPages(wide, tall);
    ASSERT_EQ(wide, 1u);
    ASSERT_EQ(tall, 2u);
    unsigned first = 0, last = 0;
    PrintRange(mat, printer, first, last);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 2u);
    ASSERT_TRUE(PrintFigure(mat, printer));
  }
  EXPECT_EQ(PdfPageCount(folder.filePath("two.pdf")), 2);
  {
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, folder.filePath("three.pdf"), QPageLayout::Landscape);
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(1, 3);
    ASSERT_TRUE(PrintFigure(mat, printer));
  }
  EXPECT_EQ(PdfPageCount(folder.filePath("three.pdf")), 3);
  // The page beyond the figure's two is blank.
  const QImage beyond = RenderFigurePage(mat, 2, 50);
  EXPECT_EQ(DarkRegions(beyond, 250).size(), 0u);
  {
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, folder.filePath("no-such-folder/x.pdf"), QPageLayout::Landscape);
    EXPECT_FALSE(PrintFigure(mat, printer));
  }
}

// Margins of a layout reach the set-up in its page units.
TEST(MatPrint, PaperFromLayoutInBothUnits) {
  const QPageLayout letter(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(6.35, 5, 6.35, 10),
                           QPageLayout::Millimeter);
  CZELMat inches(true), metric(false);
  SetPaperFromLayout(inches.Setup(), letter);
  SetPaperFromLayout(metric.Setup(), letter);
  EXPECT_EQ(inches.Setup().PaperWidth(), 8500);
  EXPECT_EQ(inches.Setup().PaperHeight(), 11000);
  EXPECT_EQ(metric.Setup().PaperWidth(), 21590);
  EXPECT_EQ(metric.Setup().PaperHeight(), 27940);
  const MatPageRect a = inches.Setup().Printable(), b = metric.Setup().Printable();
  EXPECT_EQ(a.left, 250);
  EXPECT_EQ(a.right, 8250);
  EXPECT_EQ(b.top, 500);
  EXPECT_EQ(b.bottom, 27940 - 1000);
}

// For review: the one-page 150 mm mat as a 300 dpi PNG and as a PDF, in the
// test's folder.
TEST(MatPrint, OnePageMatArtefacts) {
  const QString folder = QStringLiteral(TAVO_TEST_OUTPUT_DIR);
  CZELMat mat(false);
  const QImage image = RenderFigurePage(mat, 0, kMatDpi);
  ASSERT_TRUE(image.save(folder + "/mat-150mm.png"));
  const QImage back(folder + "/mat-150mm.png");
  EXPECT_EQ(back.size(), image.size());
  {
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, folder + "/mat-150mm.pdf", QPageLayout::Portrait);
    SetPaperFromLayout(mat.Setup(), printer.pageLayout());
    ASSERT_EQ(mat.GetPageCount(), 1u);
    ASSERT_TRUE(PrintFigure(mat, printer));
  }
  EXPECT_EQ(PdfPageCount(folder + "/mat-150mm.pdf"), 1);
}

}  // namespace
