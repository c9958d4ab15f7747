// The lens-grid detector on rendered photographs of the printed grid with
// known cameras: pairs, index ranges, labels against the printed dots,
// centres against the renderer's disc centroids, pieces, the border, tiny
// images, and grey twins of a render.

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cameras/ZELGridPatternDetector.h"
#include "core/CVGException.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/MatFixture.h"

namespace {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using Grey8 = CVGPixelOf<CVGItCl, char>;

struct Pose {
  int width = 1536, height = 1024;
  double focal35 = 35, azimuth = 0, elevation = 60, roll = 0, share = 0.6;
  bool landscape = false;
};

matfixture::Scene GridScene(const Pose& p) {
  matfixture::Scene scene;
  scene.figure = matfixture::Figure::LensGrid;
  scene.landscapeGrid = p.landscape;
  scene.width = p.width;
  scene.height = p.height;
  const double focal = matfixture::FocalPixelsFrom35mm(p.focal35, std::max(p.width, p.height));
  const double distance = matfixture::DistanceForMatWidth(p.width, p.height, focal, p.azimuth,
                                                          p.elevation, p.roll, p.share);
  scene.camera = matfixture::LookAtCamera(p.width, p.height, focal, p.azimuth, p.elevation, p.roll,
                                          distance);
  return scene;
}

struct Pairs {
  hvector<CVGPoint2D> image;
  hvector<CVGPoint3D> grid;
  int Column(std::size_t k) const { return static_cast<int>(std::lround(grid[k].y * 10)); }
  int Row(std::size_t k) const { return static_cast<int>(std::lround(grid[k].x * 10)); }
};

Pairs Detect(const CVGGenericImage2D& image) {
  Pairs pairs;
  ZELGridPatternDetector::Detect(image, pairs.image, pairs.grid);
  EXPECT_EQ(pairs.image.size(), pairs.grid.size());
  return pairs;
}

// Index ranges: column min, max, row min, max.
std::array<int, 4> Ranges(const Pairs& pairs) {
  std::array<int, 4> r{100, -100, 100, -100};
  for (std::size_t k = 0; k < pairs.image.size(); ++k) {
    r[0] = std::min(r[0], pairs.Column(k));
    r[1] = std::max(r[1], pairs.Column(k));
    r[2] = std::min(r[2], pairs.Row(k));
    r[3] = std::max(r[3], pairs.Row(k));
  }
  return r;
}

// Which printed index the found column follows: the printed row (along
// the long side), the printed column, or either (a piece of the grid).
enum class Along { PrintedRow, PrintedColumn, Either };

// Every pair lies within 0.3 px of a visible printed dot, no dot twice, and
// one symmetry of the grid maps the printed row (the long side) and column
// to the found column and row, for all pairs or, with share below 1, for at
// least that share of them. Returns the printed dots found.
std::vector<bool> CheckAgainstTruth(const Pairs& pairs, const matfixture::Truth& truth,
                                    Along along = Along::PrintedRow, double share = 1) {
  const std::vector<matfixture::DotTruth>& dots = truth.dots;
  std::vector<bool> found(dots.size(), false);
  std::vector<int> match(pairs.image.size(), -1);
  for (std::size_t k = 0; k < pairs.image.size(); ++k) {
    double best = 1e300;
    for (std::size_t i = 0; i < dots.size(); ++i) {
      if (!dots[i].visible) continue;
      const double d = std::hypot(pairs.image[k].x - dots[i].discCentroid[0],
                                  pairs.image[k].y - dots[i].discCentroid[1]);
      if (d < best) {
        best = d;
        match[k] = static_cast<int>(i);
      }
    }
    EXPECT_LT(best, 0.3) << "pair " << k << " is off its printed dot";
    if (match[k] < 0) continue;
    EXPECT_FALSE(found[static_cast<std::size_t>(match[k])]) << "printed dot found twice";
    found[static_cast<std::size_t>(match[k])] = true;
  }
  if (pairs.image.empty() || std::find(match.begin(), match.end(), -1) != match.end()) return found;

  // The symmetry that explains the most pairs, anchored at each pair in turn.
  std::size_t explained = 0, best = 0;
  for (bool columnsAlongPrinted : {false, true}) {
    if (along == (columnsAlongPrinted ? Along::PrintedRow : Along::PrintedColumn)) continue;
    for (int sc : {-1, 1})
      for (int sr : {-1, 1})
        for (std::size_t anchor = 0; anchor < pairs.image.size(); ++anchor) {
          const matfixture::DotTruth& a = dots[static_cast<std::size_t>(match[anchor])];
          std::size_t count = 0;
          for (std::size_t k = 0; k < pairs.image.size(); ++k) {
            const matfixture::DotTruth& b = dots[static_cast<std::size_t>(match[k])];
            const int dc = columnsAlongPrinted ? b.ring - a.ring : b.group - a.group;
            const int dr = columnsAlongPrinted ? b.group - a.group : b.ring - a.ring;
            count += pairs.Column(k) - pairs.Column(anchor) == sc * dc &&
                     pairs.Row(k) - pairs.Row(anchor) == sr * dr;
          }
          if (count == pairs.image.size()) ++explained;
          best = std::max(best, count);
          if (share >= 1 || count == pairs.image.size()) break;
        }
  }
  if (share >= 1) {
    EXPECT_EQ(explained, 1u) << "labels do not follow the printed grid";
  } else {
    EXPECT_GE(static_cast<double>(best), share * static_cast<double>(pairs.image.size()))
        << "labels do not follow the printed grid";
  }
  return found;
}

TEST(GridDetectionRendered, CleanGridGives106PairsOnPrintedDots) {
  const Pose poses[] = {
      {},
      {1536, 1024, 28, 200, 70, 4, 0.45, false},
      {2048, 1536, 50, 30, 70, -6, 0.42, false},
      {1536, 1024, 35, 0, 60, 90, 0.38, false},   // the photograph turned a quarter
      {1536, 1024, 35, 90, 65, 0, 0.45, false},   // the grid seen along its short side
      {1536, 1024, 35, 90, 60, 0, 0.6, true},     // the landscape printout
  };
  for (const Pose& p : poses) {
    SCOPED_TRACE(testing::Message() << p.width << "x" << p.height << " az " << p.azimuth << " el "
                                    << p.elevation << " roll " << p.roll
                                    << (p.landscape ? " landscape" : ""));
    const matfixture::Render render = matfixture::RenderScene(GridScene(p));
    for (const matfixture::DotTruth& dot : render.truth.dots) ASSERT_TRUE(dot.visible);
    const Pairs pairs = Detect(render.image);
    ASSERT_EQ(pairs.image.size(), 106u);
    EXPECT_EQ(Ranges(pairs), (std::array<int, 4>{-5, 6, -4, 4}));
    const std::vector<bool> found = CheckAgainstTruth(pairs, render.truth);
    // The two corners left out are diagonally opposite printed corners.
    std::vector<int> missing;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (!found[i]) missing.push_back(static_cast<int>(i));
    ASSERT_EQ(missing.size(), 2u);
    const matfixture::DotTruth& m0 = render.truth.dots[static_cast<std::size_t>(missing[0])];
    const matfixture::DotTruth& m1 = render.truth.dots[static_cast<std::size_t>(missing[1])];
    EXPECT_EQ(std::abs(m0.group - m1.group), 11);
    EXPECT_EQ(std::abs(m0.ring - m1.ring), 8);
  }
}

// Paints the printed dots white where keep says no, as if they were not
// printed.
void Erase(matfixture::Render& render, const std::vector<bool>& keep) {
  CVGMemoryArray2D<RGB8> pixels(render.image);
  for (std::size_t i = 0; i < keep.size(); ++i) {
    if (keep[i]) continue;
    const matfixture::DotTruth& dot = render.truth.dots[i];
    const double r = 2 * std::sqrt(dot.area / 3.14159) + 2;
    for (int y = std::max(0, static_cast<int>(dot.discCentroid[1] - r));
         y <= std::min(pixels.Height() - 1, static_cast<int>(dot.discCentroid[1] + r)); ++y)
      for (int x = std::max(0, static_cast<int>(dot.discCentroid[0] - r));
           x <= std::min(pixels.Width() - 1, static_cast<int>(dot.discCentroid[0] + r)); ++x)
        pixels.Row(y)[x] = RGB8(238, 236, 230);
  }
  render.image = pixels;
}

TEST(GridDetectionRendered, OfTwoPiecesTheLargerIsKept) {
  // Printed rows 4 and 5 left out: a piece of 4 rows and one of 6.
  for (double azimuth : {0.0, 180.0}) {
    SCOPED_TRACE(testing::Message() << "azimuth " << azimuth);
    Pose pose;
    pose.azimuth = azimuth;
    matfixture::Render render = matfixture::RenderScene(GridScene(pose));
    std::vector<bool> keep(render.truth.dots.size());
    for (std::size_t i = 0; i < keep.size(); ++i)
      keep[i] = render.truth.dots[i].group != 4 && render.truth.dots[i].group != 5;
    Erase(render, keep);
    const Pairs pairs = Detect(render.image);
    // 6 x 9: 28 through the walk that are not corners, two corners added.
    ASSERT_EQ(pairs.image.size(), 52u);
    const std::vector<bool> found = CheckAgainstTruth(pairs, render.truth, Along::PrintedColumn);
    for (std::size_t i = 0; i < found.size(); ++i)
      if (found[i]) {
        EXPECT_GE(render.truth.dots[i].group, 6) << "a dot of the smaller piece";
      }
    EXPECT_EQ(Ranges(pairs), (std::array<int, 4>{-4, 4, -2, 3}));
  }
}

TEST(GridDetectionRendered, DotsTouchingTheBorderAreNeverUsed) {
  // Close enough that the border cuts through the grid.
  const Pose poses[] = {{1536, 1024, 35, 0, 60, 0, 0.9, false},
                        {1536, 1024, 35, 20, 55, 8, 1.0, false},
                        {1536, 1024, 35, 90, 65, -3, 0.8, false}};
  for (const Pose& p : poses) {
    SCOPED_TRACE(testing::Message() << "share " << p.share << " az " << p.azimuth);
    const matfixture::Render render = matfixture::RenderScene(GridScene(p));
    int cut = 0;
    for (const matfixture::DotTruth& dot : render.truth.dots)
      cut += !dot.visible && dot.visibleFraction > 0 ? 1 : 0;
    ASSERT_GT(cut, 0) << "no dot is cut by the border";
    const Pairs pairs = Detect(render.image);
    EXPECT_GT(pairs.image.size(), 40u);
    // Every pair lies on a visible dot (CheckAgainstTruth matches visible
    // dots only). Where the border leaves an edge dot out, a lattice node
    // next to it may take a diagonal neighbour instead, so a few labels there
    // may be off.
    CheckAgainstTruth(pairs, render.truth, Along::Either, 0.9);
  }
}

TEST(GridDetectionRendered, TinyImagesGiveNoPairs) {
  CVGMemoryArray2D<RGB8> dark(1, 1);
  EXPECT_EQ(Detect(dark).image.size(), 0u);
  Pose pose;
  pose.width = 40;
  pose.height = 30;
  pose.share = 0.8;
  matfixture::Scene scene = GridScene(pose);
  scene.supersampling = 4;
  const Pairs pairs = Detect(matfixture::RenderScene(scene).image);
  EXPECT_EQ(pairs.image.size(), 0u);
}

// An 8-bit grey PNG of the image's grey values, written with libpng.
void WriteGreyPng(const std::filesystem::path& path, const CVGMemoryArray2D<RGB8>& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()), static_cast<png_uint_32>(image.Height()),
               8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(image.Width()));
  for (int y = 0; y < image.Height(); ++y) {
    const RGB8* in = image.ConstRow(y);
    for (int x = 0; x < image.Width(); ++x)
      row[static_cast<std::size_t>(x)] =
          static_cast<png_byte>(std::lround(in[x].r / 3.0 + in[x].g / 3.0 + in[x].b / 3.0));
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  ASSERT_EQ(std::fclose(file), 0);
}

void ExpectSamePairs(const Pairs& a, const Pairs& b) {
  ASSERT_EQ(a.image.size(), b.image.size());
  for (std::size_t k = 0; k < a.image.size(); ++k) {
    EXPECT_EQ(a.Column(k), b.Column(k));
    EXPECT_EQ(a.Row(k), b.Row(k));
    EXPECT_NEAR(a.image[k].x, b.image[k].x, 0.05);
    EXPECT_NEAR(a.image[k].y, b.image[k].y, 0.05);
  }
}

TEST(GridDetectionRendered, GreyTwinsGiveTheSamePairs) {
  Pose pose;
  pose.roll = 7;
  const matfixture::Render render = matfixture::RenderScene(GridScene(pose));
  const Pairs colour = Detect(render.image);
  ASSERT_EQ(colour.image.size(), 106u);

  std::string pattern = (std::filesystem::temp_directory_path() / "grid-detection-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::filesystem::path png = folder / "grid.png";
  WriteGreyPng(png, CVGMemoryArray2D<RGB8>(render.image));
  ExpectSamePairs(colour, Detect(CVGImageIO::Load(png)));

  // Grey and other precisions handed to the detector directly.
  const CVGMemoryArray2D<RGB8> rgb(render.image);
  CVGMemoryArray2D<Grey8> grey(rgb.Width(), rgb.Height());
  CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, float>> real(rgb.Width(), rgb.Height());
  for (int y = 0; y < rgb.Height(); ++y)
    for (int x = 0; x < rgb.Width(); ++x) {
      const RGB8 p = rgb.ConstRow(y)[x];
      grey.Row(y)[x] = Grey8(static_cast<std::uint8_t>(std::lround(p.r / 3.0 + p.g / 3.0 + p.b / 3.0)));
      real.Row(y)[x] = {static_cast<float>(p.r), static_cast<float>(p.g), static_cast<float>(p.b)};
    }
  ExpectSamePairs(colour, Detect(grey));
  ExpectSamePairs(colour, Detect(real));
  CVGImageIO::Save(grey, folder / "grid.pgm", 90);
  ExpectSamePairs(colour, Detect(CVGImageIO::Load(folder / "grid.pgm")));
  std::filesystem::remove_all(folder);

  EXPECT_THROW(Detect(CVGGenericImage2D()), CVGException);
}

}  // namespace
