// The bicubic texture resampler on fake layouts of small planar meshes:
// kernel values, exact reproduction of a linear ramp through an affine layout
// change, untouched texels, seam strips only where the target layout is cut,
// the three ways of selecting triangles, and triangles no layout can place.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "core/CVGProgress.h"
#include "imaging/resampler/ZELBicubicResampler.h"
#include "mesh/ZELArrayTriangulation.h"

namespace {

using Pixel = CVGPixelOf<CVGRGBCl, char>;
using ColourImage = ZELBicubicResampler::ColourImage;

// A layout given by a function of the triangle and its corner points; a
// triangle the function leaves unplaced is not placed.
class FakeLayout final : public ZELTextureLayout {
public:
  using Place = std::function<bool(int t, const CVGPoint3D* p, CVGPoint2D out[3])>;
  FakeLayout(int w, int h, Place f) : width(w), height(h), place(std::move(f)) {}
  bool ProjectToTexture(int t, const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                        CVGPoint2D out[3]) override {
    const CVGPoint3D p[3] = {p0, p1, p2};
    return place(t, p, out);
  }
  int GetWidth() override { return width; }
  int GetHeight() override { return height; }

private:
  int width;
  int height;
  Place place;
};

// Every corner through one affine map of the plane (x, y) -> (u, v).
FakeLayout::Place Affine(double a, double b, double c, double d, double e, double f) {
  return [=](int, const CVGPoint3D* p, CVGPoint2D out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = CVGPoint2D(a * p[k][0] + b * p[k][1] + c, d * p[k][0] + e * p[k][1] + f);
    return true;
  };
}

// An n x n grid of squares of side s in the plane z = 0, each cut along its
// rising diagonal into two counter-clockwise triangles.
std::unique_ptr<ZELArrayTriangulation> Grid(int n, double s) {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      vertices.push_back({static_cast<float>(i * s), static_cast<float>(j * s), 0.0f});
  const auto at = [n](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return std::make_unique<ZELArrayTriangulation>(vertices, triangles);
}

// Pixel (column, row) = (column + row, 2 column, 200 - 2 row).
ColourImage Ramp(int w, int h) {
  ColourImage image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.SetPixel(x, y, Pixel(static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(2 * x),
                                 static_cast<std::uint8_t>(200 - 2 * y)));
  return image;
}

bool Covered(const ZELBicubicResampler& r, int x, int y) {
  return r.CoverageImage().GetPixel(x, y).value != 0;
}

// Texel lattice point (x, y) in texture coordinates (y upward) against the
// closed convex polygon poly (counter-clockwise): 1 inside, 0 outside, -1
// within 1e-6 of its boundary.
int Side(const std::vector<CVGPoint2D>& poly, double x, double y) {
  bool boundary = false;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const CVGPoint2D& a = poly[i];
    const CVGPoint2D& b = poly[(i + 1) % poly.size()];
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double d = (dx * (y - a[1]) - dy * (x - a[0])) / std::hypot(dx, dy);
    if (d < -1e-6) return 0;
    if (d < 1e-6) boundary = true;
  }
  return boundary ? -1 : 1;
}

// The polygon of a triangle and of the strip of width 1 to the right of
// each listed edge.
std::vector<std::vector<CVGPoint2D>> Footprint(const CVGPoint2D T[3], std::vector<int> seamEdges) {
  std::vector<std::vector<CVGPoint2D>> polys{{T[0], T[1], T[2]}};
  for (int e : seamEdges) {
    const CVGPoint2D& a = T[e];
    const CVGPoint2D& b = T[(e + 1) % 3];
    const double l = std::hypot(b[0] - a[0], b[1] - a[1]);
    const double ox = (b[1] - a[1]) / l;
    const double oy = -(b[0] - a[0]) / l;
    polys.push_back({a, CVGPoint2D(a[0] + ox, a[1] + oy), CVGPoint2D(b[0] + ox, b[1] + oy), b});
  }
  return polys;
}

// Compares the coverage with the union of the polygons, texel by texel,
// leaving out texels on a polygon's boundary; returns the texels compared.
int ExpectCoverage(const ZELBicubicResampler& r, const std::vector<std::vector<CVGPoint2D>>& polys) {
  const ColourImage result = r.ResultImage();
  const int w = result.Width();
  const int h = result.Height();
  int compared = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double ty = h - 1 - y;
      bool inside = false;
      bool unsure = false;
      for (const auto& p : polys) {
        const int s = Side(p, x, ty);
        inside = inside || s == 1;
        unsure = unsure || s == -1;
      }
      if (unsure && !inside) continue;
      ++compared;
      EXPECT_EQ(Covered(r, x, y), inside) << "texel " << x << ", " << ty;
      if (!inside) {
        EXPECT_EQ(result.GetPixel(x, y), Pixel(128, 0, 0)) << "texel " << x << ", " << ty;
      }
    }
  return compared;
}

class CancelGuard {
public:
  ~CancelGuard() { CVGProgressManager::Instance().cancelFlag = false; }
};

}  // namespace

TEST(BicubicResampler, KernelTableFollowsTheCubicAndItsWeightsSumToOne) {
  FakeLayout target(4, 4, Affine(1, 0, 0, 0, 1, 0));
  const ZELBicubicResampler r(target, 0.0, 1.0, 1.0);
  const hvector<float>& k = r.KernelTable();
  ASSERT_EQ(k.size(), 513u);
  EXPECT_EQ(k[0], 1.0f);
  EXPECT_EQ(k[128], 0.625f);
  EXPECT_EQ(k[256], 0.0f);
  EXPECT_EQ(k[384], -0.125f);
  EXPECT_EQ(k[512], 0.0f);
  for (int f = 0; f < 256; ++f) {
    const double sum = double(k[256 + f]) + k[f] + k[256 - f] + k[512 - f];
    EXPECT_NEAR(sum, 1.0, 1e-6) << "fraction " << f;
  }
  // Another member of the family: B = C = 1/3 gives (6 - 2B) / 6 at 0 and
  // B / 6 at 1.
  const ZELBicubicResampler m(target, 1.0 / 3, 1.0 / 3, 1.0);
  EXPECT_FLOAT_EQ(m.KernelTable()[0], static_cast<float>((6 - 2.0 / 3) / 6));
  EXPECT_FLOAT_EQ(m.KernelTable()[256], static_cast<float>(1.0 / 18));
  EXPECT_FLOAT_EQ(m.KernelTable()[511], static_cast<float>(((-1.0 / 3 - 2) * std::pow(511 / 256.0, 3) +
                                                           (2 + 10) * std::pow(511 / 256.0, 2) +
                                                           (-4 - 16) * (511 / 256.0) + (8.0 / 3 + 8)) /
                                                          6));
}

TEST(BicubicResampler, RampComesBackExactlyThroughAQuarterTurnAtTwiceTheScale) {
  // Mesh 64 x 64 (4 x 4 squares); source (x + 8, y + 8) in a 96 x 96 ramp;
  // target a quarter turn at scale 2: (2y + 3, 2(64 - x) + 3) in 140 x 140.
  // Every target texel then samples the source at whole or half pixels,
  // where the kernel is exact on a linear ramp.
  const auto mesh = Grid(4, 16.0);
  FakeLayout source(96, 96, Affine(1, 0, 8, 0, 1, 8));
  FakeLayout target(140, 140, Affine(0, 2, 3, -2, 0, 131));
  const ColourImage ramp = Ramp(96, 96);
  ZELBicubicResampler r(target, 0.0, 1.0, 1.0);
  r.Resample(*mesh, source, ramp, true, 0, 0);
  const ColourImage result = r.ResultImage();

  int checked = 0;
  for (int y = 0; y < 140; ++y)
    for (int x = 0; x < 140; ++x) {
      const int ty = 139 - y;
      const bool inDomain = x >= 3 && x <= 131 && ty >= 3 && ty <= 131;
      const bool inStrip = x >= 2 && x <= 132 && ty >= 2 && ty <= 132 &&
                           !((x == 2 || x == 132) && (ty == 2 || ty == 132));
      EXPECT_EQ(Covered(r, x, y), inStrip) << x << ", " << ty;
      if (!inStrip) {
        EXPECT_EQ(result.GetPixel(x, y), Pixel(128, 0, 0)) << x << ", " << ty;
        continue;
      }
      if (!inDomain) continue;
      // The mesh point of the texel, then its source pixel (column, row).
      const double px = 64.0 - (ty - 3) / 2.0;
      const double py = (x - 3) / 2.0;
      const double col = px + 8;
      const double row = 95 - (py + 8);
      const Pixel expected(static_cast<std::uint8_t>(std::floor(col + row)),
                           static_cast<std::uint8_t>(std::floor(2 * col)),
                           static_cast<std::uint8_t>(std::floor(200 - 2 * row)));
      EXPECT_EQ(result.GetPixel(x, y), expected) << x << ", " << ty;
      ++checked;
    }
  EXPECT_EQ(checked, 129 * 129);
}

TEST(BicubicResampler, SeamStripsOnlyOnBorderAndSplitEdges) {
  // One square of two triangles; triangle 0 = (0, 0), (1, 0), (1, 1) and
  // triangle 1 = (0, 0), (1, 1), (0, 1), sharing the diagonal (edge 2 of 0).
  const auto mesh = Grid(1, 1.0);
  const ColourImage source = Ramp(16, 16);
  FakeLayout sourceLayout(16, 16, Affine(10, 0, 3, 0, 10, 3));
  const auto joined = Affine(20.3, 0, 10.25, 0, 20.3, 10.15);
  // Split: triangle 1 moved 13 texels to the left and 3 up.
  FakeLayout split(64, 64, [joined](int t, const CVGPoint3D* p, CVGPoint2D out[3]) {
    joined(t, p, out);
    if (t == 1)
      for (int k = 0; k < 3; ++k) out[k] = CVGPoint2D(out[k][0] - 13.0, out[k][1] + 3.0);
    return true;
  });
  FakeLayout together(64, 64, joined);

  CVGPoint2D T0[3];
  CVGPoint2D T1[3];
  ZELTriple<CVGPoint3D> corners;
  for (int t = 0; t < 2; ++t) {
    mesh->GetTrianglePoints(t, corners);
    split.ProjectToTexture(t, corners[0], corners[1], corners[2], t == 0 ? T0 : T1);
  }
  CVGPoint2D J0[3];
  mesh->GetTrianglePoints(0, corners);
  together.ProjectToTexture(0, corners[0], corners[1], corners[2], J0);

  {
    // Triangle 0 alone, its neighbour joined in the target: strips on its
    // two border edges, none on the diagonal.
    ZELBicubicResampler r(together, 0.0, 1.0, 1.0);
    r.Resample(*mesh, sourceLayout, source, false, 0, 1);
    EXPECT_GT(ExpectCoverage(r, Footprint(J0, {0, 1})), 4000);
  }
  {
    // Triangle 0 alone, its neighbour elsewhere: a strip on every edge.
    ZELBicubicResampler r(split, 0.0, 1.0, 1.0);
    r.Resample(*mesh, sourceLayout, source, false, 0, 1);
    EXPECT_GT(ExpectCoverage(r, Footprint(T0, {0, 1, 2})), 4000);
  }
  {
    // Both, split: every edge of both triangles has its strip.
    ZELBicubicResampler r(split, 0.0, 1.0, 1.0);
    r.Resample(*mesh, sourceLayout, source, true, 0, 0);
    auto polys = Footprint(T0, {0, 1, 2});
    for (auto& p : Footprint(T1, {0, 1, 2})) polys.push_back(p);
    EXPECT_GT(ExpectCoverage(r, polys), 4000);
  }
}

TEST(BicubicResampler, ListRangeAndAllDrawTheSame) {
  // Triangles of the left half moved apart from the right half in the
  // target, and a source layout running over the source's border so that
  // samples clamp at its edges.
  const auto mesh = Grid(6, 10.0);
  const ColourImage source = Ramp(50, 50);
  FakeLayout sourceLayout(50, 50, Affine(0.9, 0.1, -4, -0.1, 0.85, -2));
  FakeLayout target(150, 90, [](int t, const CVGPoint3D* p, CVGPoint2D out[3]) {
    const double shift = (t % 12) < 6 ? 0.0 : 17.5;
    for (int k = 0; k < 3; ++k) out[k] = CVGPoint2D(1.3 * p[k][0] + 2.2 + shift * (t / 12), 1.2 * p[k][1] + 3.1);
    return true;
  });
  const int n = mesh->GetTriangleCount();

  ZELBicubicResampler all(target, 0.0, 1.0, 1.0);
  all.Resample(*mesh, sourceLayout, source, true, 0, 0);
  ZELBicubicResampler range(target, 0.0, 1.0, 1.0);
  range.Resample(*mesh, sourceLayout, source, false, 0, n);
  std::vector<int> every;
  for (int t = 0; t < n; ++t) every.push_back(t);
  ZELBicubicResampler list(target, 0.0, 1.0, 1.0);
  list.Resample(*mesh, sourceLayout, source, every);

  const auto same = [](const ZELBicubicResampler& a, const ZELBicubicResampler& b) {
    const ColourImage ra = a.ResultImage();
    const ColourImage rb = b.ResultImage();
    return std::equal(ra.cbegin(), ra.cend(), rb.cbegin()) &&
           std::equal(a.CoverageImage().cbegin(), a.CoverageImage().cend(), b.CoverageImage().cbegin());
  };
  EXPECT_TRUE(same(all, range));
  EXPECT_TRUE(same(all, list));

  ZELBicubicResampler part(target, 0.0, 1.0, 1.0);
  part.Resample(*mesh, sourceLayout, source, false, 20, 50);
  ZELBicubicResampler partList(target, 0.0, 1.0, 1.0);
  std::vector<int> middle(every.begin() + 20, every.begin() + 50);
  partList.Resample(*mesh, sourceLayout, source, middle);
  EXPECT_TRUE(same(part, partList));
  EXPECT_FALSE(same(part, all));
  // Indices outside the mesh select nothing.
  ZELBicubicResampler none(target, 0.0, 1.0, 1.0);
  none.Resample(*mesh, sourceLayout, source, {-1, n, n + 5});
  none.Resample(*mesh, sourceLayout, source, false, n, n + 10);
  for (const auto* c = none.CoverageImage().cbegin(); c != none.CoverageImage().cend(); ++c) ASSERT_EQ(c->value, 0);
}

TEST(BicubicResampler, SkipsTrianglesNoLayoutCanPlaceAndStopsOnCancel) {
  const auto mesh = Grid(2, 10.0);
  const ColourImage source = Ramp(40, 40);
  FakeLayout sourceLayout(40, 40, [](int t, const CVGPoint3D* p, CVGPoint2D out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = CVGPoint2D(p[k][0] + 5, p[k][1] + 5);
    if (t == 1) out[1] = CVGPoint2D(std::numeric_limits<double>::quiet_NaN(), 3.0);
    if (t == 2) out[2] = CVGPoint2D(1e30, 3.0);
    return t != 3;
  });
  FakeLayout target(64, 64, [](int t, const CVGPoint3D* p, CVGPoint2D out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = CVGPoint2D(2 * p[k][0] + 4, 2 * p[k][1] + 4);
    if (t == 4) out[0] = CVGPoint2D(-2097152.0, 10.0);
    if (t == 5) out[2] = CVGPoint2D(10.0, std::numeric_limits<double>::infinity());
    return t != 6;
  });
  ZELBicubicResampler r(target, 0.0, 1.0, 1.0);
  r.Resample(*mesh, sourceLayout, source, true, 0, 0);
  // Only triangles 0 and 7 are drawn; a texel inside each of the others
  // stays untouched.
  const auto texel = [&](int t) {
    ZELTriple<CVGPoint3D> c;
    mesh->GetTrianglePoints(t, c);
    const double x = 2 * (c[0][0] + c[1][0] + c[2][0]) / 3 + 4;
    const double y = 2 * (c[0][1] + c[1][1] + c[2][1]) / 3 + 4;
    return std::pair<int, int>(static_cast<int>(std::lround(x)), 63 - static_cast<int>(std::lround(y)));
  };
  for (int t = 0; t < 8; ++t) {
    const auto [x, y] = texel(t);
    EXPECT_EQ(Covered(r, x, y), t == 0 || t == 7) << "triangle " << t;
  }

  // A cancel of the enclosing operation before the call draws nothing.
  {
    CancelGuard guard;
    CVGIntervalProgressReporter operation;
    ZELBicubicResampler cancelled(target, 0.0, 1.0, 1.0);
    CVGProgressManager::Instance().cancelFlag = true;
    cancelled.Resample(*mesh, sourceLayout, source, true, 0, 0);
    for (const auto* c = cancelled.CoverageImage().cbegin(); c != cancelled.CoverageImage().cend(); ++c)
      ASSERT_EQ(c->value, 0);
  }

  // An empty source draws nothing either.
  ZELBicubicResampler empty(target, 0.0, 1.0, 1.0);
  empty.Resample(*mesh, sourceLayout, ColourImage(0, 0), true, 0, 0);
  for (const auto* c = empty.CoverageImage().cbegin(); c != empty.CoverageImage().cend(); ++c) ASSERT_EQ(c->value, 0);
}
