// The edge search of the outline-curve tools on rendered step edges: the
// strongest edge along a line, the edge direction through a point, the cubic
// basis tables and the least-squares segment fit.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/support/CurveFixtures.h"
#include "tests/support/TestImageBody.h"
#include "core/CVGException.h"
#include "engine/ZELCurveEdges.h"

namespace {

using namespace curvefixtures;
using Vec = ZELCurveVector;
using R8 = CVGPixelOf<CVGRGBCl, char>;

constexpr double kDegree = std::numbers::pi / 180.0;
// A colour step of equal brightness on both sides, with a little noise: the
// strongest gradient is where the colour changes.
const Shade kColourEdge{{200, 60, 40}, {40, 90, 170}, 3};

Vec Unit(double degrees) { return {std::cos(degrees * kDegree), std::sin(degrees * kDegree)}; }

// An axis-aligned image with columns below `split` at value `left` and the
// others at `right`: sharp, pixel-exact columns.
RGBImage Columns(int width, int height, int split, int left, int right) {
  return Render(width, height, [=](double x, double) { return x < split - 0.5; },
                Grey(left, right));
}

TEST(CurveBasis, RowsEqualTheClosedForms) {
  const CVGMatrix b = BernsteinMatrix(17);
  const CVGMatrix d = BernsteinDerivativeMatrix(17);
  ASSERT_EQ(b.NumRows(), 17);
  ASSERT_EQ(b.NumCols(), 4);
  for (int k = 0; k < 17; ++k) {
    const double t = k / 16.0;
    const double s = 1.0 - t;
    const double basis[4] = {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
    const double derivative[4] = {-3 * s * s, 3 * s * s - 6 * t * s, 6 * t * s - 3 * t * t, 3 * t * t};
    double sum = 0.0;
    double derivativeSum = 0.0;
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(b.GetElement(k, j), basis[j], 1e-15) << k << " " << j;
      EXPECT_NEAR(d.GetElement(k, j), derivative[j], 1e-14) << k << " " << j;
      sum += b.GetElement(k, j);
      derivativeSum += d.GetElement(k, j);
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
    EXPECT_NEAR(derivativeSum, 0.0, 1e-14);
  }
  EXPECT_EQ(BernsteinMatrix(2).GetElement(1, 3), 1.0);
  EXPECT_THROW(BernsteinMatrix(1), CVGException);
  EXPECT_THROW(BernsteinDerivativeMatrix(0), CVGException);
}

TEST(CurveBasis, LeastSquaresFitOfAnExactCubicReturnsItsControlPoints) {
  const ZELCurveFitTables& t = CurveFitTables();
  const Vec control[4] = {{3, -2}, {17.5, 40}, {-8, 31}, {55, 4.25}};
  Vec samples[17];
  for (int k = 0; k < 17; ++k) {
    samples[k] = Vec(0, 0);
    for (int j = 0; j < 4; ++j) samples[k] += t.basis[k][j] * control[j];
  }
  for (int j = 0; j < 4; ++j) {
    Vec fitted(0, 0);
    for (int k = 0; k < 17; ++k) fitted += t.solve[j][k] * samples[k];
    EXPECT_NEAR(fitted.x, control[j].x, 1e-9);
    EXPECT_NEAR(fitted.y, control[j].y, 1e-9);
  }
  // Residuals made by moving only the last two points give back those moves.
  const Vec move2(1.5, -0.25), move3(-2, 3);
  for (int j = 0; j < 2; ++j) {
    Vec fitted(0, 0);
    for (int k = 0; k < 17; ++k) fitted += t.solveEnd[j][k] * (t.basis[k][2] * move2 + t.basis[k][3] * move3);
    const Vec expected = j == 0 ? move2 : move3;
    EXPECT_NEAR(fitted.x, expected.x, 1e-9);
    EXPECT_NEAR(fitted.y, expected.y, 1e-9);
  }
}

TEST(CurveEdgePoint, SampleCountsFollowTheHalfLength) {
  struct Case {
    double h;
    int samples;
  };
  const Case cases[] = {{40, 17}, {34, 17}, {8, 17}, {7.5, 15}, {6, 13}, {3.2, 7}, {1, 5}, {0.5, 5}, {0, 5}};
  for (const Case& c : cases) {
    auto* body = new TestImageBody<R8>(40, 40);
    body->Fill(R8(90, 120, 200));
    const ZELRGBImage image(body);
    const Vec p(20.25, 19.5);
    const ZELEdgePoint found = FindCurveEdgePoint(p, Vec(0.6, 0.8), c.h, image);
    // Three bilinear samples of four pixels for each sample of the line.
    EXPECT_EQ(body->reads, 12L * c.samples) << "h " << c.h;
    // No edge: the middle sample, strength 0.
    EXPECT_NEAR(found.point.x, p.x, 1e-12) << "h " << c.h;
    EXPECT_NEAR(found.point.y, p.y, 1e-12) << "h " << c.h;
    EXPECT_EQ(found.strength, 0.0);
  }
}

TEST(CurveEdgePoint, LongSearchesSpanTwiceThirtyFourPixels) {
  // Samples at 84, 79.75, 75.5, ...: the edge at 81.5 lies between the first
  // two, so the second sample is the only one with a gradient.
  const RGBImage image = Render(120, 40, [](double x, double) { return x > 81.5; });
  const ZELEdgePoint found = FindCurveEdgePoint(Vec(50, 20), Vec(1, 0), 40.0, image);
  EXPECT_NEAR(found.point.x, 79.75, 1e-12);
  EXPECT_NEAR(found.point.y, 20.0, 1e-12);
  EXPECT_GT(found.strength, 0.0);
}

TEST(CurveEdgePoint, StepEdgesFoundWithinHalfASample) {
  // Edges at various angles and offsets from the searched point.
  for (const double angle : {0.0, 17.0, 45.0, 90.0, 133.0, 200.0, 311.0}) {
    for (const double offset : {-3.3, -1.0, 0.0, 0.45, 2.6}) {
      const Vec centre(40.2, 39.7);
      const Vec along = Unit(angle);
      const Vec normal(-along.y, along.x);
      const RGBImage image = StepEdge(80, 80, centre.x, centre.y, angle * kDegree, kColourEdge);
      for (const double h : {4.0, 6.0, 9.0}) {
        const Vec p = centre + offset * normal;
        const ZELEdgePoint found = FindCurveEdgePoint(p, normal, h, image);
        const int count = h == 4.0 ? 9 : h == 6.0 ? 13 : 17;
        const double step = 2.0 * h / (count - 1);
        const double distance = (found.point - centre).Dot(normal);
        EXPECT_LE(std::abs(distance), 0.5 * step + 1e-9)
            << "angle " << angle << " offset " << offset << " h " << h;
        EXPECT_GT(found.strength, 0.0);
      }
    }
  }
}

TEST(CurveEdgePoint, DarkEdgesOutweighWhiteOnesAndTiesTakeTheFirst) {
  // Sharp columns with samples on whole pixels (h = 8: 17 samples 1 apart).
  const Vec p(20, 10);
  const Vec n(1, 0);
  const double g = 100.0 * std::sqrt(3.0);
  struct Case {
    int left, right;
    double winnerX;  // the darker of the two samples beside the step
    double strength;
  };
  const Case cases[] = {
      {0, 100, 20, g * (0.3 * (1 - 0 / 256.0) + 0.7)},
      {155, 255, 20, g * (0.3 * (1 - 155 / 256.0) + 0.7)},
      {100, 0, 21, g * (0.3 * (1 - 0 / 256.0) + 0.7)},
      {255, 155, 21, g * (0.3 * (1 - 155 / 256.0) + 0.7)},
  };
  for (const Case& c : cases) {
    const ZELEdgePoint found = FindCurveEdgePoint(p, n, 8.0, Columns(40, 20, 21, c.left, c.right));
    EXPECT_DOUBLE_EQ(found.point.x, c.winnerX) << c.left << " " << c.right;
    EXPECT_DOUBLE_EQ(found.strength, c.strength) << c.left << " " << c.right;
  }
  // The same step, dark against white, weighs 1 / (0.3 (1 - 155/256) + 0.7).
  EXPECT_NEAR(cases[0].strength / cases[1].strength, 1.0 / (0.3 * (101.0 / 256.0) + 0.7), 1e-12);

  // A dark band over columns 18 .. 21: its two inner samples tie; the one
  // met first from p + h n wins.
  const RGBImage band = Render(40, 20, [](double x, double) { return x > 17.5 && x < 21.5; });
  EXPECT_DOUBLE_EQ(FindCurveEdgePoint(p, Vec(1, 0), 8.0, band).point.x, 21.0);
  EXPECT_DOUBLE_EQ(FindCurveEdgePoint(p, Vec(-1, 0), 8.0, band).point.x, 18.0);
}

TEST(CurveEdgePoint, TinyImagesHoldNoEdges) {
  for (const int size : {0, 1}) {
    const RGBImage image(size, size);
    const ZELEdgePoint found = FindCurveEdgePoint(Vec(0.3, 0.2), Vec(1, 0), 5.0, image);
    EXPECT_EQ(found.strength, 0.0);
    EXPECT_EQ(found.point.x, 0.3);
    const Vec none = FindEdgeDirection(Vec(0, 0), 10.0, image, Vec(1, 0));
    EXPECT_EQ(none.x, 0.0);
    EXPECT_EQ(none.y, 0.0);
    const auto c = FitCurveSegmentToEdges(Vec(0, 0), Vec(1, 0), Vec(2, 0), Vec(3, 0), image, false);
    for (const Vec& v : c) EXPECT_EQ(v.SquaredLength(), 0.0);
  }
}

TEST(EdgeDirection, StraightEdgesFoundAndSignedByThePreferredDirection) {
  // Along a ray of length d the search reaches d / 6 to either side, so every
  // direction within asin(1/6) of the edge sees it all along: those directions
  // score alike and the 4-degree table cannot do better than that on a single
  // edge. On average the found direction lies within 4 degrees.
  const double plateau = std::asin(1.0 / 6.0);
  const Vec centre(80.3, 79.6);
  double errorSum = 0.0;
  int found = 0;
  for (int step = 0; step * 7 < 180; ++step) {
    const double angle = step * 7.0;
    for (const bool colour : {false, true}) {
      const RGBImage image =
          StepEdge(160, 160, centre.x, centre.y, angle * kDegree, colour ? kColourEdge : Shade{});
      const Vec along = Unit(angle);
      for (const double sign : {1.0, -1.0}) {
        // The preferred direction off the edge, on either side of it.
        struct Tilt {
          double radius, degrees;
        };
        for (const Tilt tilt : {Tilt{8, 0}, Tilt{15, 20}, Tilt{15, -20}, Tilt{30, 35}, Tilt{30, -35}}) {
          const Vec preferred = sign * Unit(angle + tilt.degrees) * 12.0;
          const Vec direction = FindEdgeDirection(centre, tilt.radius, image, preferred);
          ASSERT_NEAR(direction.Length(), 1.0, 1e-12) << "angle " << angle;
          const double cosine = std::min(1.0, direction.Dot(sign * along));
          EXPECT_GE(cosine, std::cos(plateau)) << "angle " << angle << " sign " << sign << " tilt "
                                               << tilt.degrees << " colour " << colour;
          errorSum += std::acos(cosine);
          ++found;
        }
      }
      // Without a preferred direction: either way along the edge.
      const Vec direction = FindEdgeDirection(centre, 15.0, image, Vec(0, 0));
      EXPECT_GE(std::abs(direction.Dot(along)), std::cos(plateau)) << "angle " << angle;
    }
  }
  EXPECT_LT(errorSum / found, 4.0 * kDegree);
}

TEST(EdgeDirection, AcceptedOnlyWhenStrongAndStandingOut) {
  struct Case {
    double best, mean;
    bool accepted;
  };
  const Case cases[] = {
      {20.0, 20.0 / 2.2, true},  {20.0, 0.0, true},        {19.999999, 0.0, false},
      {44.0, 20.0, true},        {44.0, 20.0000001, false}, {0.0, 0.0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsEdgeDirectionAccepted(c.best, c.mean), c.accepted) << c.best << " " << c.mean;

  const Vec p(40, 40);
  auto none = [&](const RGBImage& image) {
    const Vec found = FindEdgeDirection(p, 8.0, image, Vec(1, 0.2));
    return found.x == 0.0 && found.y == 0.0;
  };
  // Uniform: nothing.
  EXPECT_TRUE(none(Render(80, 80, [](double, double) { return false; })));
  // A step of 2 grey levels is below the gradient threshold.
  EXPECT_TRUE(none(StepEdge(80, 80, 40, 40, 10 * kDegree, Grey(200, 202))));
  // A weak edge whose best score stays under 20.
  EXPECT_TRUE(none(StepEdge(80, 80, 40, 40, 10 * kDegree, Grey(190, 202))));
  EXPECT_FALSE(none(StepEdge(80, 80, 40, 40, 10 * kDegree, Grey(150, 202))));
  // A fine checkerboard: strong gradients in every direction, none stands out.
  EXPECT_TRUE(none(Render(80, 80, [](double x, double y) {
    return (static_cast<int>(std::floor(x / 2.0)) + static_cast<int>(std::floor(y / 2.0))) % 2 == 0;
  })));
}

TEST(SegmentFit, MovesASegmentOffAStraightEdgeOntoIt) {
  for (const double angle : {0.0, 30.0, 118.0}) {
    const Vec centre(70, 70);
    const Vec along = Unit(angle);
    const Vec normal(-along.y, along.x);
    const RGBImage image = StepEdge(140, 140, centre.x, centre.y, angle * kDegree, kColourEdge);
    auto distance = [&](const Vec& v) { return (v - centre).Dot(normal); };
    for (const bool constrained : {false, true}) {
      Vec points[4];
      for (int j = 0; j < 4; ++j) points[j] = centre + (-45.0 + 30.0 * j) * along + 2.0 * normal;
      const Vec start0 = points[0], start1 = points[1];
      for (int iteration = 0; iteration < 15; ++iteration) {
        const auto c = FitCurveSegmentToEdges(points[0], points[1], points[2], points[3], image, constrained);
        if (constrained) {
          EXPECT_EQ(c[0].SquaredLength(), 0.0);
          EXPECT_EQ(c[1].SquaredLength(), 0.0);
        }
        for (int j = 0; j < 4; ++j) points[j] += 0.6 * c[j];
      }
      if (constrained) {
        // The held points stay; the free end is pulled most of the way.
        EXPECT_EQ(points[0].x, start0.x);
        EXPECT_EQ(points[0].y, start0.y);
        EXPECT_EQ(points[1].x, start1.x);
        EXPECT_EQ(points[1].y, start1.y);
        EXPECT_LT(std::abs(distance(points[3])), 1.0) << "angle " << angle;
      } else {
        for (int j = 0; j < 4; ++j)
          EXPECT_LT(std::abs(distance(points[j])), 0.6) << "angle " << angle << " point " << j;
      }
    }
  }
}

}  // namespace
