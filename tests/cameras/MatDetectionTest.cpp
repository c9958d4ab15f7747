// Mat detection: thresholding, blobs on hand-made images, the labels read
// from dot sizes, and whole detections on mats drawn through a homography.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "cameras/ZELMatPatternDetector.h"
#include "core/CVGException.h"

namespace {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using Grey8 = CVGPixelOf<CVGItCl, char>;

// ---------------------------------------------------------------- drawing

// One printed dot: mat position, radius in mat units.
struct MatDot {
  int group;  // 1 .. 15
  int ring;   // 0 = outermost
  double x, y, radius;
};

// The printed figure written out from its description: rings 0.12224 apart
// inside radius 1 down to 0.3888, angles with pi as 3.14159, all in floats;
// large dots 0.65 ring spacings wide, small ones 0.66 of that.
std::vector<MatDot> PrintedDots(bool allLarge = false) {
  const float e = (1.0f - 0.3888f) / 5.0f;
  std::vector<MatDot> dots;
  for (int s = 1; s <= 15; ++s)
    for (int r = 0; r < 4; ++r) {
      const float rho = 1.0f - static_cast<float>(r + 1) * e;
      const float theta = (static_cast<float>(s) - 0.5f) * 2.0f * 3.14159f / 15.0f;
      const float x = rho * std::cos(theta), y = rho * std::sin(theta);
      const bool large = allLarge || ((s >> r) & 1);
      const double diameter = e * 0.65f;
      dots.push_back({s, r, x, y, (large ? 1.0 : 0.66) * diameter / 2});
    }
  return dots;
}

// Image point ~ H (X, Y, 1) of a mat point.
struct Homography {
  double h[9];

  CVGPoint2D Map(double x, double y) const {
    const double w = h[6] * x + h[7] * y + h[8];
    return CVGPoint2D((h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w);
  }
  // The mat point seen at image point (u, v).
  CVGPoint2D Back(double u, double v) const {
    const double a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                 k = h[7], m = h[8];
    const double i0 = e * m - f * k, i1 = c * k - b * m, i2 = b * f - c * e;
    const double i3 = f * g - d * m, i4 = a * m - c * g, i5 = c * d - a * f;
    const double i6 = d * k - e * g, i7 = b * g - a * k, i8 = a * e - b * d;
    const double w = i6 * u + i7 * v + i8;
    return CVGPoint2D((i0 * u + i1 * v + i2) / w, (i3 * u + i4 * v + i5) / w);
  }
};

// The mat seen from straight above: radius pixels per mat unit, y upwards.
Homography TopDown(double cx, double cy, double radius) {
  return {{radius, 0, cx, 0, -radius, cy, 0, 0, 1}};
}

// A receding view: the far side (mat y > 0) shrinks and rises.
Homography Oblique(double cx, double cy, double radius) {
  return {{radius, 0, cx, 0, -0.55 * radius, cy, 0, 0.3, 1}};
}

CVGMemoryArray2D<RGB8> Blank(int width, int height, std::uint8_t grey = 200) {
  CVGMemoryArray2D<RGB8> image(width, height);
  image.Fill(RGB8(grey, grey, grey));
  return image;
}

// Paints every pixel whose centre's mat point lies in the disc dark; returns
// the mean of the painted pixels.
CVGPoint2D DrawDisc(CVGMemoryArray2D<RGB8>& image, const Homography& view, double x, double y,
              double radius, std::uint8_t ink = 30) {
  double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
  for (int corner = 0; corner < 4; ++corner) {
    const CVGPoint2D p =
        view.Map(x + (corner & 1 ? radius : -radius), y + (corner & 2 ? radius : -radius));
    u0 = std::min(u0, p.x), u1 = std::max(u1, p.x);
    v0 = std::min(v0, p.y), v1 = std::max(v1, p.y);
  }
  double sumU = 0, sumV = 0, count = 0;
  for (int v = std::max(0, static_cast<int>(v0) - 1);
       v <= std::min(image.Height() - 1, static_cast<int>(v1) + 1); ++v)
    for (int u = std::max(0, static_cast<int>(u0) - 1);
         u <= std::min(image.Width() - 1, static_cast<int>(u1) + 1); ++u) {
      const CVGPoint2D m = view.Back(u, v);
      if ((m.x - x) * (m.x - x) + (m.y - y) * (m.y - y) <= radius * radius) {
        image.Row(v)[u] = RGB8(ink, ink, ink);
        sumU += u, sumV += v, ++count;
      }
    }
  return CVGPoint2D(sumU / count, sumV / count);
}

// Draws the dots; returns each one's drawn centroid.
std::vector<CVGPoint2D> DrawMat(CVGMemoryArray2D<RGB8>& image, const Homography& view,
                                const std::vector<MatDot>& dots) {
  std::vector<CVGPoint2D> centroids;
  for (const MatDot& d : dots) centroids.push_back(DrawDisc(image, view, d.x, d.y, d.radius));
  return centroids;
}

struct Detection {
  hvector<CVGPoint2D> image;
  hvector<CVGPoint3D> mat;
};

Detection Detect(const CVGGenericImage2D& image, double threshold = 128) {
  Detection out;
  ZELMatPatternDetector(threshold).Detect(image, out.image, out.mat);
  return out;
}

// Every pair names a printed dot by its mat point and lies at that dot's
// drawn centroid; returns the number of distinct dots named.
int CheckPairs(const Detection& found, const std::vector<MatDot>& dots,
               const std::vector<CVGPoint2D>& drawn) {
  EXPECT_EQ(found.image.size(), found.mat.size());
  std::vector<int> seen(dots.size(), 0);
  for (std::size_t i = 0; i < found.mat.size(); ++i) {
    const CVGPoint3D& m = found.mat[i];
    EXPECT_EQ(m.z, 0.0);
    int match = -1;
    for (std::size_t k = 0; k < dots.size(); ++k)
      if (std::fabs(m.x - dots[k].x) < 1e-6 && std::fabs(m.y - dots[k].y) < 1e-6)
        match = static_cast<int>(k);
    if (match < 0) {
      ADD_FAILURE() << "pair " << i << ": mat point (" << m.x << ", " << m.y
                    << ") is no printed dot";
      continue;
    }
    ++seen[static_cast<std::size_t>(match)];
    const MatDot& d = dots[static_cast<std::size_t>(match)];
    const CVGPoint2D& want = drawn[static_cast<std::size_t>(match)];
    const CVGPoint2D& got = found.image[i];
    EXPECT_LT(std::hypot(got.x - want.x, got.y - want.y), 1e-9)
        << "group " << d.group << " ring " << d.ring << " found at (" << got.x << ", " << got.y
        << "), drawn at (" << want.x << ", " << want.y << ")";
  }
  int distinct = 0;
  for (int s : seen) {
    EXPECT_LE(s, 1);
    distinct += s > 0;
  }
  return distinct;
}

// ---------------------------------------------------------------- stages

TEST(MatDetection, ThresholdImage) {
  struct Case {
    std::uint8_t r, g, b;
    bool dark;
  };
  const Case cases[] = {{128, 128, 128, true},   {129, 128, 127, true}, {129, 129, 128, false},
                        {0, 0, 255, true},       {255, 255, 0, false},  {0, 0, 0, true},
                        {255, 255, 255, false}};
  CVGMemoryArray2D<RGB8> image(std::size(cases), 2);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    image.Row(0)[i] = RGB8(cases[i].r, cases[i].g, cases[i].b);
    image.Row(1)[i] = RGB8(cases[i].r, cases[i].g, cases[i].b);
  }
  CVGMemoryArray2D<char> thresholded;
  ZELMatPatternDetector::ThresholdImage(image, thresholded, 0.0, 128.0);
  ASSERT_EQ(thresholded.Width(), static_cast<int>(std::size(cases)));
  ASSERT_EQ(thresholded.Height(), 2);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    for (int y = 0; y < 2; ++y)
      EXPECT_EQ(thresholded.ConstRow(y)[i].value, cases[i].dark ? 255 : 0) << "case " << i;
  // The lower bound holds too: only 64 .. 128 here.
  ZELMatPatternDetector::ThresholdImage(image, thresholded, 64.0, 128.0);
  EXPECT_EQ(thresholded.ConstRow(0)[5].value, 0);
  EXPECT_EQ(thresholded.ConstRow(0)[3].value, 255);

  CVGMemoryArray2D<char> grey(4, 4);
  EXPECT_THROW(ZELMatPatternDetector::ThresholdImage(grey, thresholded, 0, 128), CVGException);
}

// Marked pixels as text: '#' is 255.
CVGMemoryArray2D<char> Marks(const std::vector<std::string>& rows) {
  CVGMemoryArray2D<char> image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y)
    for (std::size_t x = 0; x < rows[y].size(); ++x)
      image.Row(static_cast<int>(y))[x] = Grey8(rows[y][x] == '#' ? 255 : 0);
  return image;
}

std::string Describe(const std::vector<MatBlob>& blobs) {
  std::string s;
  for (const MatBlob& b : blobs) {
    char text[64];
    std::snprintf(text, sizeof text, "[(%g, %g) %d]", b.centre.x, b.centre.y, b.pixelCount);
    s += text;
  }
  return s;
}

TEST(MatDetection, FindBlobsTable) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    int minimum;
    std::string expected;
  };
  const Case cases[] = {
      {"touching the left border",
       {"......", "##....", "##....", "......"}, 1, ""},
      {"touching the right border",
       {"......", "....##", "....##", "......"}, 1, ""},
      {"touching the top border, mostly inside",
       {"..#...", ".###..", ".###..", "......"}, 1, ""},
      {"touching the bottom border",
       {"......", "..#...", "..#...", "..#..."}, 1, ""},
      {"one pixel from every border",
       {"......", ".##...", ".##...", "......"}, 1, "[(1.5, 1.5) 4]"},
      {"diagonal neighbours are apart",
       {"......", ".#....", "..#...", "...#..", "......"}, 1, "[(1, 1) 1][(2, 2) 1][(3, 3) 1]"},
      {"an L is one region",
       {"......", ".#....", ".#....", ".###..", "......"}, 1, "[(1.6, 2.4) 5]"},
      {"numbered by first pixel in row order",
       {"........", "......#.", "..#...#.", "......#.", "........"}, 1,
       "[(6, 2) 3][(2, 2) 1]"},
      {"smaller than the minimum",
       {"......", ".##.#.", ".##...", "......"}, 2, "[(1.5, 1.5) 4]"},
  };
  for (const Case& c : cases) {
    CVGMemoryArray2D<char> image = Marks(c.rows);
    std::vector<MatBlob> blobs;
    ZELMatPatternDetector::FindBlobs(image, blobs, c.minimum);
    EXPECT_EQ(Describe(blobs), c.expected) << c.name;
    // Every region visited is erased, kept or not.
    for (const Grey8* p = image.cbegin(); p != image.cend(); ++p)
      EXPECT_EQ(p->value, 0) << c.name;
  }
}

TEST(MatDetection, FindBlobsMinimumAt2048x1536) {
  const int minimum = MatDetectionSettings::ForImage(2048, 1536).MatMinimumBlobSize;
  ASSERT_EQ(minimum, 37);
  CVGMemoryArray2D<char> image(2048, 1536);
  auto rectangle = [&](int x0, int y0, int w, int h, int extra) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) image.Row(y)[x] = Grey8(255);
    for (int x = 0; x < extra; ++x) image.Row(y0 + h)[x0 + x] = Grey8(255);
  };
  rectangle(100, 100, 6, 6, 0);    // 36 pixels
  rectangle(300, 100, 6, 6, 1);    // 37 pixels
  rectangle(500, 100, 6, 6, 2);    // 38 pixels
  std::vector<MatBlob> blobs;
  ZELMatPatternDetector::FindBlobs(image, blobs, minimum);
  ASSERT_EQ(blobs.size(), 2u) << Describe(blobs);
  EXPECT_EQ(blobs[0].pixelCount, 37);
  EXPECT_EQ(blobs[1].pixelCount, 38);
}

TEST(MatDetection, FindBlobsLargeRegionSums) {
  // One region of 3998 x 2998 pixels: its column sum is about 2.4e10.
  CVGMemoryArray2D<char> image(4000, 3000);
  for (int y = 1; y < 2999; ++y)
    for (int x = 1; x < 3999; ++x) image.Row(y)[x] = Grey8(255);
  std::vector<MatBlob> blobs;
  ZELMatPatternDetector::FindBlobs(image, blobs, 1);
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_EQ(blobs[0].pixelCount, 3998 * 2998);
  EXPECT_DOUBLE_EQ(blobs[0].centre.x, 1999.5);
  EXPECT_DOUBLE_EQ(blobs[0].centre.y, 1499.5);
}

// Blobs drawn by pixel centres: a region is a whole dot only when it is a
// whole ellipse.
TEST(MatDetection, WholeDotsAreWholeEllipses) {
  using Inside = std::function<bool(double, double)>;  // offsets from (100, 100)
  auto ellipse = [](double a, double b, double degrees) -> Inside {
    const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
    return [=](double x, double y) {
      const double u = c * x + s * y, v = -s * x + c * y;
      return (u * u) / (a * a) + (v * v) / (b * b) <= 1;
    };
  };
  auto disc = [](double cx, double cy, double r) -> Inside {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
  };
  // A disc of radius r with the part beyond the line at distance h from its
  // centre (direction degrees) cut off.
  auto cut = [&](double r, double h, double degrees) -> Inside {
    const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
    const Inside whole = disc(0, 0, r);
    return [=](double x, double y) { return whole(x, y) && c * x + s * y <= h; };
  };
  struct Case {
    std::string name;
    Inside inside;
    bool whole;
  };
  std::vector<Case> cases;
  for (const double ratio : {1.0, 2.0, 4.0, 6.0})
    for (const double degrees : {0.0, 30.0, 45.0, 77.0, 90.0})
      for (const double b : {4.5, 10.0})
        cases.push_back({"ellipse " + std::to_string(b) + " by " + std::to_string(ratio * b) + " at " +
                             std::to_string(degrees),
                         ellipse(ratio * b, b, degrees), true});
  cases.push_back({"small disc", disc(0, 0, 4.5), true});
  for (const double r : {12.0, 25.0}) {
    const std::string size = std::to_string(r);
    cases.push_back({"half disc " + size, cut(r, 0, 20), false});
    cases.push_back({"disc " + size + " with a fifth cut off", cut(r, 0.49 * r, 65), false});
    cases.push_back({"disc " + size + " with four fifths cut off", cut(r, -0.49 * r, 65), false});
    const Inside outer = disc(0, 0, r), hole = disc(0.45 * r, 0, 0.9 * r);
    cases.push_back({"crescent " + size, [=](double x, double y) { return outer(x, y) && !hole(x, y); }, false});
  }
  // A quarter of a ring of radius 60, 4 and 8 pixels wide.
  for (const double width : {4.0, 8.0})
    cases.push_back({"quarter ring " + std::to_string(width),
                     [=](double x, double y) {
                       const double r = std::hypot(x + 30, y + 30);
                       return x + 30 >= 0 && y + 30 >= 0 && r <= 60 && r >= 60 - width;
                     },
                     false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVGMemoryArray2D<char> image(200, 200);
    image.Fill(Grey8(0));
    int drawn = 0;
    for (int y = 1; y < 199; ++y)
      for (int x = 1; x < 199; ++x)
        if (c.inside(x - 100.0, y - 100.0)) {
          image.Row(y)[x] = Grey8(255);
          ++drawn;
        }
    std::vector<MatBlob> blobs;
    std::vector<MatBlobShape> shapes;
    CVGMemoryArray2D<char> copy = image;
    ZELMatPatternDetector::MeasureBlobs(copy, blobs, shapes, 1);
    ASSERT_EQ(blobs.size(), 1u);
    ASSERT_EQ(blobs[0].pixelCount, drawn);
    EXPECT_EQ(ZELMatPatternDetector::IsWholeDot(shapes[0]), c.whole)
        << "fill " << shapes[0].fill << " outline " << shapes[0].outline << " radius " << shapes[0].radius;
    // FindDots keeps exactly the whole dots, at FindBlobs' centroids.
    std::vector<MatBlob> dots, all;
    CVGMemoryArray2D<char> again = image;
    ZELMatPatternDetector::FindDots(again, dots, 1);
    ZELMatPatternDetector::FindBlobs(image, all, 1);
    EXPECT_EQ(dots.size(), c.whole ? 1u : 0u);
    if (c.whole && dots.size() == 1) {
      EXPECT_EQ(dots[0].centre.x, all[0].centre.x);
      EXPECT_EQ(dots[0].centre.y, all[0].centre.y);
    }
    for (const Grey8* p = again.cbegin(); p != again.cend(); ++p) ASSERT_EQ(p->value, 0);
  }
}

TEST(MatDetection, LabelFromPixelCounts) {
  struct Case {
    std::array<int, 4> counts;
    int label;
  };
  const Case cases[] = {
      {{10, 10, 10, 10}, 15},  // all alike: all large
      {{23, 23, 23, 10}, 7},   // alike up to a small last dot
      {{10, 10, 10, 23}, 8},   // alike up to a large last dot
      {{15, 15, 15, 10}, 15},  // a last ratio of exactly 1.5 is no change
      {{15, 10, 10, 10}, 15},  // nor a first one
      {{10, 20, 15, 10}, 6},   // after a large dot 2 a ratio of exactly 1.5 is small
      {{23, 10, 15, 10}, 1},   // dot 2 takes dot 1's class unless above 1.5
      {{23, 10, 16, 10}, 5},
      {{10, 23, 15, 15}, 2},   // dot 2 small against dot 1; dot 3 alike
      {{10, 10, 23, 10}, 4},
      {{23, 23, 10, 23}, 11},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZELMatPatternDetector::LabelFromPixelCounts(c.counts.data()), c.label)
        << c.counts[0] << " " << c.counts[1] << " " << c.counts[2] << " " << c.counts[3];
  // Every group of the printed mat, large dots 2.3 times the small ones.
  for (int b = 1; b <= 15; ++b) {
    int counts[4];
    for (int k = 0; k < 4; ++k) counts[k] = (b >> k) & 1 ? 230 : 100;
    EXPECT_EQ(ZELMatPatternDetector::LabelFromPixelCounts(counts), b);
  }
}

// ---------------------------------------------------------------- detections

TEST(MatDetection, TopDownMat) {
  const std::vector<MatDot> dots = PrintedDots();
  const Homography view = TopDown(511.5, 383.5, 350);
  CVGMemoryArray2D<RGB8> image = Blank(1024, 768);
  const std::vector<CVGPoint2D> drawn = DrawMat(image, view, dots);
  const Detection found = Detect(image);
  ASSERT_EQ(found.image.size(), 60u);
  EXPECT_EQ(CheckPairs(found, dots, drawn), 60);
  // Each group outermost first.
  for (std::size_t i = 0; i < 60; i += 4)
    for (int k = 0; k < 3; ++k)
      EXPECT_GT(std::hypot(found.mat[i + k].x, found.mat[i + k].y),
                std::hypot(found.mat[i + k + 1].x, found.mat[i + k + 1].y));
}

TEST(MatDetection, ObliqueMat) {
  const std::vector<MatDot> dots = PrintedDots();
  const Homography view = Oblique(767.5, 430, 600);
  CVGMemoryArray2D<RGB8> image = Blank(1536, 1024);
  const std::vector<CVGPoint2D> drawn = DrawMat(image, view, dots);
  const Detection found = Detect(image);
  EXPECT_EQ(found.image.size(), 60u);
  EXPECT_EQ(CheckPairs(found, dots, drawn), 60);
}

TEST(MatDetection, EqualDotsReadAsGroupFifteen) {
  const std::vector<MatDot> drawn = PrintedDots(true);
  CVGMemoryArray2D<RGB8> image = Blank(1024, 768);
  DrawMat(image, TopDown(511.5, 383.5, 350), drawn);
  const Detection found = Detect(image);
  ASSERT_EQ(found.mat.size(), 60u);
  const std::vector<MatDot> printed = PrintedDots();
  for (std::size_t i = 0; i < found.mat.size(); ++i) {
    const MatDot& want = printed[56 + i % 4];  // group 15, ring i % 4
    EXPECT_NEAR(found.mat[i].x, want.x, 1e-6);
    EXPECT_NEAR(found.mat[i].y, want.y, 1e-6);
  }
}

TEST(MatDetection, PartlyVisibleMatAppendsToTheLists) {
  // The mat's left part lies outside the frame; dots cut by the border go.
  const std::vector<MatDot> dots = PrintedDots();
  const Homography view = TopDown(160, 383.5, 350);
  CVGMemoryArray2D<RGB8> image = Blank(1024, 768);
  const std::vector<CVGPoint2D> drawn = DrawMat(image, view, dots);
  Detection found;
  found.image.push_back(CVGPoint2D(-1, -1));
  found.mat.push_back(CVGPoint3D(9, 9, 9));
  ZELMatPatternDetector(128).Detect(image, found.image, found.mat);
  ASSERT_GT(found.image.size(), 9u);
  EXPECT_EQ(found.image[0].x, -1);
  EXPECT_EQ(found.mat[0].z, 9);
  found.image.erase(0);
  found.mat.erase(0);
  EXPECT_EQ(found.image.size() % 4, 0u);
  const int named = CheckPairs(found, dots, drawn);
  EXPECT_EQ(named, static_cast<int>(found.image.size()));
  EXPECT_GE(named, 24);
  EXPECT_LT(named, 60);
}

TEST(MatDetection, StrayMarksAndNoMat) {
  const std::vector<MatDot> dots = PrintedDots();
  const Homography view = TopDown(511.5, 383.5, 300);
  // Two rows of four equally spaced marks, pointing away from the mat's centre.
  auto strays = [](CVGMemoryArray2D<RGB8>& image) {
    const Homography pixels = TopDown(0, 0, 1);
    for (int k = 0; k < 4; ++k) DrawDisc(image, pixels, 40 + 30 * k, -720, 9);
    for (int k = 0; k < 4; ++k) DrawDisc(image, pixels, 980, -40 - 30 * k, 9);
  };
  {
    CVGMemoryArray2D<RGB8> image = Blank(1024, 768);
    const std::vector<CVGPoint2D> drawn = DrawMat(image, view, dots);
    strays(image);
    const Detection found = Detect(image);
    EXPECT_EQ(found.image.size(), 60u);
    EXPECT_EQ(CheckPairs(found, dots, drawn), 60);
  }
  {
    // No mat: scattered marks of both sizes.
    CVGMemoryArray2D<RGB8> image = Blank(1024, 768);
    const Homography pixels = TopDown(0, 0, 1);
    std::uint32_t state = 12345;
    auto next = [&state](int range) {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(range));
    };
    for (int k = 0; k < 40; ++k) {
      const int x = 20 + next(984);
      const int y = 20 + next(728);
      DrawDisc(image, pixels, x, -y, k % 2 ? 9 : 6);
    }
    EXPECT_EQ(Detect(image).image.size(), 0u);
  }
  {
    CVGMemoryArray2D<RGB8> image = Blank(1024, 768);
    EXPECT_EQ(Detect(image).image.size(), 0u);
    // All dark: one region touching the border.
    EXPECT_EQ(Detect(Blank(1024, 768, 10)).image.size(), 0u);
  }
}

TEST(MatDetection, ShortSideUnder52Pixels) {
  // Two groups on one line through the strip's middle: found at 52 rows.
  auto strip = [](int height) {
    CVGMemoryArray2D<RGB8> image = Blank(400, height);
    const Homography pixels = TopDown(0, 0, 1);
    for (double x : {80, 100, 120, 140, 260, 280, 300, 320}) DrawDisc(image, pixels, x, -25, 3);
    return image;
  };
  EXPECT_EQ(Detect(strip(52)).image.size(), 8u);
  EXPECT_EQ(Detect(strip(51)).image.size(), 0u);
}

TEST(MatDetection, RefusesOtherImages) {
  hvector<CVGPoint2D> image;
  hvector<CVGPoint3D> mat;
  ZELMatPatternDetector detector(128);
  EXPECT_EQ(detector.GetThreshold(), 128);
  EXPECT_THROW(detector.Detect(CVGMemoryArray2D<char>(100, 100), image, mat), CVGException);
  EXPECT_THROW(detector.Detect(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, float>>(100, 100), image, mat),
               CVGException);
  EXPECT_THROW(detector.Detect(CVGGenericImage2D(), image, mat), CVGException);
  EXPECT_TRUE(image.empty());
  EXPECT_TRUE(mat.empty());
}

}  // namespace
