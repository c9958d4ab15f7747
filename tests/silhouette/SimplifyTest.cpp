// Closed-polygon simplification: the chord bound, a plain transcription of the
// removal rule, and the small cases.

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <random>
#include <vector>

#include "silhouette/ZELSimplifyPolygon.h"

namespace {

using Point = CVGFixedSizeVector<2>;

double Dist2(const Point& p, const Point& a, const Point& b) {
  const double t = ((a.x - p.x) * (a.x - b.x) + (a.y - p.y) * (a.y - b.y)) /
                   ((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
  double dx, dy;
  if (t < 0) {
    dx = p.x - a.x, dy = p.y - a.y;
  } else if (t > 1) {
    dx = b.x - p.x, dy = b.y - p.y;
  } else {
    dx = p.x - (a.x - t * (a.x - b.x)), dy = p.y - (a.y - t * (a.y - b.y));
  }
  return dx * dx + dy * dy;
}

// The removal rule as written: a list scanned from the front for the
// smallest cost, the two neighbours' costs recomputed over what their new
// chords stand for.
std::list<int> Reference(const std::vector<Point>& v, double tolerance) {
  std::list<int> kept;
  const int n = static_cast<int>(v.size());
  std::vector<double> cost;
  for (int i = 0; i < n; ++i) {
    kept.push_back(i);
    cost.push_back(Dist2(v[i], v[(i + n - 1) % n], v[(i + 1) % n]));
  }
  auto ring = [&](std::list<int>::iterator it, int step) {
    if (step > 0) {
      ++it;
      return it == kept.end() ? kept.begin() : it;
    }
    if (it == kept.begin()) it = kept.end();
    return --it;
  };
  auto span = [&](int a, int b) {
    double worst = 0;
    for (int i = (a + 1) % n; i != b; i = (i + 1) % n) worst = std::max(worst, Dist2(v[i], v[a], v[b]));
    return worst;
  };
  while (kept.size() >= 4) {
    auto best = kept.begin();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (cost[*it] < cost[*best]) best = it;
    }
    if (cost[*best] > tolerance * tolerance) break;
    auto pred = ring(best, -1), next = ring(best, +1);
    kept.erase(best);
    auto prevprev = ring(pred, -1), nextnext = ring(next, +1);
    cost[*pred] = span(*prevprev, *next);
    cost[*next] = span(*pred, *nextnext);
  }
  return kept;
}

std::list<int> Simplify(const std::vector<Point>& v, double tolerance) {
  std::list<int> kept{42};
  SimplifyClosedPolygon(v.data(), v.data() + v.size(), kept, tolerance);
  return kept;
}

// Noisy closed curves: a wobbly ellipse sampled densely.
std::vector<Point> NoisyLoop(std::mt19937& rng, int n) {
  std::normal_distribution<double> noise(0.0, 0.4);
  std::vector<Point> v;
  for (int i = 0; i < n; ++i) {
    const double a = 6.283185307179586 * i / n;
    v.emplace_back(40 * std::cos(a) + 6 * std::cos(5 * a) + noise(rng),
                   25 * std::sin(a) + noise(rng));
  }
  return v;
}

TEST(Simplify, MatchesTheRuleAndStaysWithinTolerance) {
  std::mt19937 rng(5);
  for (int round = 0; round < 12; ++round) {
    const std::vector<Point> v = NoisyLoop(rng, 40 + 30 * round);
    for (double tolerance : {0.0, 0.3, 1.0, 4.0}) {
      const std::list<int> kept = Simplify(v, tolerance);
      ASSERT_EQ(kept, Reference(v, tolerance)) << round << " " << tolerance;
      ASSERT_GE(kept.size(), 3u);
      // Every removed vertex lies within tolerance of the chord that replaced it.
      std::vector<int> k(kept.begin(), kept.end());
      const int n = static_cast<int>(v.size());
      for (std::size_t j = 0; j < k.size(); ++j) {
        const int a = k[j], b = k[(j + 1) % k.size()];
        for (int i = (a + 1) % n; i != b; i = (i + 1) % n) {
          ASSERT_LE(SquaredDistanceToSegment(v[i], v[a], v[b]), tolerance * tolerance + 1e-12);
        }
      }
    }
  }
}

TEST(Simplify, SmallCases) {
  EXPECT_TRUE(Simplify({}, 1.0).empty());
  EXPECT_EQ(Simplify({{0, 0}, {1, 0}, {0, 1}}, 100.0), (std::list<int>{0, 1, 2}));
  // Four collinear points at tolerance 0: zero costs go, three stay.
  EXPECT_EQ(Simplify({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0.0).size(), 3u);
  // Points on a chord go at tolerance 0; corners stay.
  std::vector<Point> square;
  for (int x = 0; x < 5; ++x) square.emplace_back(x, 0);
  for (int y = 1; y < 5; ++y) square.emplace_back(4, y);
  for (int x = 3; x >= 0; --x) square.emplace_back(x, 4);
  for (int y = 3; y > 0; --y) square.emplace_back(0, y);
  EXPECT_EQ(Simplify(square, 0.0), (std::list<int>{0, 4, 8, 12}));
  EXPECT_EQ(Simplify(square, 0.5), (std::list<int>{0, 4, 8, 12}));
  // Exact ties on lattice rings: removal order decides what stays, so the
  // output must equal the front-first rule's.
  const std::vector<Point> ring = {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {2, 4}, {0, 4}, {0, 2}};
  EXPECT_EQ(Simplify(ring, 0.0), (std::list<int>{0, 2, 4, 6}));
  const std::vector<Point> stairs = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3},
                                     {2, 3}, {1, 3}, {0, 3}, {0, 2}, {0, 1}};
  for (double tolerance : {0.0, 0.71, 1.0, 1.5, 3.0}) {
    EXPECT_EQ(Simplify(ring, tolerance), Reference(ring, tolerance)) << tolerance;
    EXPECT_EQ(Simplify(stairs, tolerance), Reference(stairs, tolerance)) << tolerance;
  }
}

TEST(Simplify, RepeatedPointsGiveFiniteCosts) {
  // A traced pinch visits a pixel twice, so a chord can have zero length.
  const std::vector<Point> v = {{0, 0}, {1, 0}, {2, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 1}, {1, 0}};
  EXPECT_EQ(SquaredDistanceToSegment({3, 4}, {0, 0}, {0, 0}), 25.0);
  const std::list<int> kept = Simplify(v, 0.1);
  EXPECT_GE(kept.size(), 3u);
  EXPECT_LE(kept.size(), v.size());
}

}  // namespace
