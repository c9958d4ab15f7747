// Loop uncrossing: small cases with known answers, seeded self-crossing
// polygons against winding numbers computed from the input, traced masks
// against their pixels, the failures of the link structure, and the clip to
// a rectangle against the region it must keep.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "geometry/CVGPlanarTests.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELLoopUncrosser.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "tests/support/TraceCapture.h"

namespace {

using Point = CVGFixedSizeVector<2>;
using Loops = hvector<ZELSimpleClosedContour>;
using Mask = CVGMemoryArray2D<char>;

ZELSimpleClosedContour Loop(const std::vector<Point>& points) {
  ZELSimpleClosedContour c;
  for (const Point& p : points) c.AppendPoint(p, -1);
  return c;
}

Loops List(std::initializer_list<std::vector<Point>> loops) {
  Loops list;
  for (const auto& l : loops) list.push_back(Loop(l));
  return list;
}

std::vector<Point> Reversed(std::vector<Point> p) {
  std::reverse(p.begin(), p.end());
  return p;
}

std::vector<Point> PointsOf(const ZELSimpleClosedContour& c) {
  return std::vector<Point>(c.Points().begin(), c.Points().end());
}

bool Same(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

// Uncrossed loops with their classes.
struct Classified {
  Loops loops;
  std::vector<int> classes;
};

Classified Uncross(const Loops& input) {
  ZELLoopUncrosser uncrosser;
  Classified result;
  uncrosser.UncrossLoops(input, result.loops);
  uncrosser.ClassifyLoops(result.loops, result.classes);
  return result;
}

// Standard winding number: loops of positive signed area count +1 inside.
int Winding(const Loops& loops, const Point& g) {
  int w = 0;
  for (const ZELSimpleClosedContour& c : loops) {
    const auto& p = c.Points();
    for (std::size_t k = 0; k < p.size(); ++k) {
      const Point& a = p[k];
      const Point& b = p[(k + 1) % p.size()];
      const double left = Cross(b - a, g - a);
      if (a.y <= g.y && g.y < b.y && left > 0) ++w;
      if (b.y <= g.y && g.y < a.y && left < 0) --w;
    }
  }
  return w;
}

double SegmentDistance(const Point& g, const Point& a, const Point& b) {
  const Point d = b - a;
  const double l2 = d.SquaredLength();
  const double t = l2 > 0 ? std::clamp((g - a).Dot(d) / l2, 0.0, 1.0) : 0.0;
  return (g - (a + d * t)).Length();
}

double DistanceToLoops(const Loops& loops, const Point& g) {
  double best = 1e300;
  for (const ZELSimpleClosedContour& c : loops) {
    const auto& p = c.Points();
    for (std::size_t k = 0; k < p.size(); ++k)
      best = std::min(best, SegmentDistance(g, p[k], p[(k + 1) % p.size()]));
  }
  return best;
}

// The first pair of segments of the loops that cross strictly, as text.
std::string FirstCrossing(const Loops& loops) {
  struct Segment {
    Point a, b;
    std::size_t loop, index;
  };
  std::vector<Segment> all;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const auto& p = loops[l].Points();
    for (std::size_t k = 0; k < p.size(); ++k) all.push_back({p[k], p[(k + 1) % p.size()], l, k});
  }
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j)
      if (SegmentsCross(all[i].a, all[i].b, all[j].a, all[j].b))
        return "loop " + std::to_string(all[i].loop) + " segment " + std::to_string(all[i].index) +
               " crosses loop " + std::to_string(all[j].loop) + " segment " +
               std::to_string(all[j].index);
  return "";
}

Loops ToLoops(const ZELPolygonSet2D& set) {
  Loops loops;
  int e = 0;
  Point p, q;
  for (unsigned int size : set.PolygonSizes()) {
    ZELSimpleClosedContour c;
    for (unsigned int k = 0; k < size; ++k, ++e) {
      set.GetEdge(e, p, q);
      c.AppendPoint(p, -1);
    }
    loops.push_back(c);
  }
  return loops;
}

TEST(LoopUncrossing, SmallCases) {
  const std::vector<Point> square{{0, 0}, {2, 0}, {2, 2}, {0, 2}};  // positive area

  // One simple loop comes back unchanged; its class follows its sign.
  for (bool reversed : {false, true}) {
    const std::vector<Point> loop = reversed ? Reversed(square) : square;
    const Classified r = Uncross(List({loop}));
    ASSERT_EQ(r.loops.size(), 1u);
    EXPECT_EQ(r.classes[0], reversed ? 1 : 0);
    const std::vector<Point> out = PointsOf(r.loops[0]);
    ASSERT_EQ(out.size(), loop.size());
    for (std::size_t k = 0; k < out.size(); ++k) EXPECT_TRUE(Same(out[k], loop[k]));
  }

  // A figure-eight: two loops, one on each side, each ending at the crossing.
  {
    const Classified r = Uncross(List({{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}));
    ASSERT_EQ(r.loops.size(), 2u);
    double areas = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_TRUE(Same(r.loops[k].Points().back(), Point{1, 1}));
      EXPECT_EQ(r.loops[k].Size(), 3);
      ZELSimpleClosedContour c = r.loops[k];
      areas += c.GetArea();
    }
    EXPECT_DOUBLE_EQ(areas, 0.0);  // one lobe each way
  }

  // Overlapping squares of one orientation: union class 0, intersection -1;
  // reversed, union class 1 and intersection 2.
  for (bool reversed : {false, true}) {
    std::vector<Point> a{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    std::vector<Point> b{{1.25, 0.75}, {3.25, 0.75}, {3.25, 2.75}, {1.25, 2.75}};
    if (reversed) {
      a = Reversed(a);
      b = Reversed(b);
    }
    Classified r = Uncross(List({a, b}));
    ASSERT_EQ(r.loops.size(), 2u);
    std::vector<std::pair<double, int>> found;
    for (std::size_t k = 0; k < 2; ++k) found.push_back({std::abs(r.loops[k].GetArea()), r.classes[k]});
    std::sort(found.begin(), found.end());
    EXPECT_DOUBLE_EQ(found[0].first, 0.75 * 1.25);
    EXPECT_DOUBLE_EQ(found[1].first, 8 - 0.75 * 1.25);
    EXPECT_EQ(found[0].second, reversed ? 2 : -1);
    EXPECT_EQ(found[1].second, reversed ? 1 : 0);
  }

  // Squares sharing an edge in opposite directions merge without it.
  {
    const Classified r = Uncross(List({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {2, 0}, {2, 1}, {1, 1}}}));
    ASSERT_EQ(r.loops.size(), 1u);
    ZELSimpleClosedContour merged = r.loops[0];
    EXPECT_DOUBLE_EQ(merged.GetArea(), 2.0);
    EXPECT_EQ(r.classes[0], 0);
    const auto& p = merged.Points();
    for (std::size_t k = 0; k < p.size(); ++k) {
      const Point& a = p[k];
      const Point& b = p[(k + 1) % p.size()];
      EXPECT_FALSE(a.x == 1 && b.x == 1) << "the shared edge is kept";
    }
  }

  // A loop and its reversed copy vanish.
  {
    const Classified r = Uncross(List({square, Reversed(square)}));
    EXPECT_EQ(r.loops.size(), 0u);
    EXPECT_TRUE(r.classes.empty());
  }

  // Loops of absolute area below 0.1 drop even when their class matches.
  {
    ZELLoopUncrosser uncrosser;
    const Loops kept = UncrossContours(
        uncrosser, List({{{0, 0}, {0.3, 0}, {0.3, 0.3}, {0, 0.3}}, {{5, 5}, {5.4, 5}, {5.4, 5.4}, {5, 5.4}}}), 0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Points()[0].x, 5.0);
  }
}

// A crossing so near the end of a loop's last segment that its position
// rounds to the loop's size is stored at position 0 and traced.
TEST(LoopUncrossing, PositionOverflowIsTraced) {
  const double d = std::ldexp(1.0, -53);
  TraceCapture trace;
  const Loops input = List({{{1, 0}, {1, 2}, {0, 2}, {0, 0}}, {{1 - d, -1}, {1 - d, 1}, {3, 0}}});
  ZELLoopUncrosser uncrosser;
  Loops out;
  try {
    uncrosser.UncrossLoops(input, out);
  } catch (const CVGException&) {
    // Where the re-tracing goes from there is not pinned.
  }
  EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "overflow 4.000000 4"), trace.lines.end());
}

// Seeded self-crossing polygons (random walks on the grid and stars, several
// loops, some reversed). At grid points away from the input, even-odd over
// the class-0 loops is winding >= 1, over the class-1 loops winding <= -1;
// no two output segments cross.
TEST(LoopUncrossing, RegionsFollowTheWindingNumber) {
  std::mt19937 rng(11);
  CVGRandom::Seed(1);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Loops input;
    const int loops = uniform(1, 4);
    for (int l = 0; l < loops; ++l) {
      std::vector<Point> p;
      if (uniform(0, 1) == 0) {
        int x = uniform(20, 80), y = uniform(20, 80);
        const int steps = uniform(4, 30);
        for (int s = 0; s < steps; ++s) {
          p.push_back({double(x), double(y)});
          x = std::clamp(x + uniform(-12, 12), 0, 100);
          y = std::clamp(y + uniform(-12, 12), 0, 100);
        }
      } else {
        const int m = uniform(5, 11), step = uniform(2, (m - 1) / 2);
        const double cx = uniform(30, 70), cy = uniform(30, 70), radius = uniform(10, 30);
        for (int k = 0; k < m; ++k) {
          const double a = 2 * std::numbers::pi * k * step / m;
          p.push_back({std::round(cx + radius * std::cos(a)), std::round(cy + radius * std::sin(a))});
        }
      }
      if (uniform(0, 2) == 0) p = Reversed(p);
      input.push_back(Loop(p));
    }

    // Class 0 through the polygon set, which jitters the points itself.
    ZELPolygonSet2D traced, out;
    for (const ZELSimpleClosedContour& c : input) {
      const auto& p = c.Points();
      traced.BeginContour(p[0]);
      for (std::size_t k = 1; k < p.size(); ++k) traced.AddPoint(p[k]);
      traced.CloseContour();
    }
    UncrossPolygonSet(traced, out);
    const Loops outer = ToLoops(out);

    // Class 1 from the contours, jittered here.
    Loops jittered;
    for (const ZELSimpleClosedContour& c : input) {
      ZELSimpleClosedContour j;
      for (Point p : c.Points()) {
        p.y += (CVGRandom::Next() / 32767.0 - 0.5) * 0.02;
        p.x += (CVGRandom::Next() / 32767.0 - 0.5) * 0.02;
        j.AppendPoint(p, -1);
      }
      jittered.push_back(j);
    }
    ZELLoopUncrosser uncrosser;
    const Loops inner = UncrossContours(uncrosser, jittered, 1);

    EXPECT_EQ(FirstCrossing(outer), "");
    EXPECT_EQ(FirstCrossing(inner), "");
    int checked = 0;
    for (double gy = 0.13; gy < 100; gy += 0.77)
      for (double gx = 0.29; gx < 100; gx += 0.77) {
        const Point g{gx, gy};
        if (DistanceToLoops(input, g) <= 0.5) continue;
        const int w = Winding(input, g);
        ASSERT_EQ(PointInContourSet(g, outer), w >= 1) << gx << " " << gy << " winding " << w;
        ASSERT_EQ(PointInContourSet(g, inner), w <= -1) << gx << " " << gy << " winding " << w;
        ++checked;
      }
    EXPECT_GT(checked, 10000);
  }
}

// Random masks of 4 x 4 pixel cells (so that every region and gap is wide
// enough to be traced), with diagonal pinches, holes and islands: the
// class-0 loops hold every subject pixel centre and no background centre
// away from the subject, and do not cross.
TEST(LoopUncrossing, TracedSilhouettesHoldTheirPixels) {
  std::mt19937 rng(5);
  CVGRandom::Seed(1);
  const int cells = 4, cw = 22, ch = 16, w = cw * cells, h = ch * cells;
  int pinched = 0;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::bernoulli_distribution on(0.3 + 0.03 * trial);
    std::vector<std::uint8_t> subject(static_cast<std::size_t>(w * h), 0);
    for (int j = 1; j < ch - 1; ++j)
      for (int i = 1; i < cw - 1; ++i) {
        if (!on(rng)) continue;
        for (int y = j * cells; y < (j + 1) * cells; ++y)
          for (int x = i * cells; x < (i + 1) * cells; ++x) subject[static_cast<std::size_t>(y * w + x)] = 1;
      }
    Mask mask(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mask.Row(y)[x].value = subject[static_cast<std::size_t>(y * w + x)] ? 0 : 1;

    ZELBoundaryTracer tracer(1, 0, 0.1, 10);
    ZELPolygonSet2D traced, out;
    tracer.TraceToPolygonSet(mask, traced);
    UncrossPolygonSet(traced, out);
    const Loops loops = ToLoops(out);
    {
      // Pinches: traced loops that pass one pixel twice.
      std::vector<std::pair<double, double>> seen;
      for (const ZELSimpleClosedContour& c : ToLoops(traced))
        for (const Point& p : c.Points()) seen.push_back({p.x, p.y});
      std::sort(seen.begin(), seen.end());
      pinched += std::adjacent_find(seen.begin(), seen.end()) != seen.end() ? 1 : 0;
    }
    EXPECT_EQ(FirstCrossing(loops), "");
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = PointInContourSet({double(x), double(y)}, loops);
        bool near = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            near = near || (nx >= 0 && ny >= 0 && nx < w && ny < h && subject[static_cast<std::size_t>(ny * w + nx)]);
          }
        if (subject[static_cast<std::size_t>(y * w + x)]) {
          ASSERT_TRUE(in) << "subject pixel " << x << " " << y;
        } else if (!near) {
          ASSERT_FALSE(in) << "background pixel " << x << " " << y;
        }
      }
  }
  EXPECT_GE(pinched, 6);
}

// Corrupts the link sets at one stage.
class CorruptingUncrosser : public ZELLoopUncrosser {
public:
  CorruptingUncrosser(LinkStage stage, void (*corrupt)(std::vector<LinkSet>&))
      : stage(stage), corrupt(corrupt) {}
  static constexpr LinkStage kFound = LinkStage::Found;
  static constexpr LinkStage kResolved = LinkStage::Resolved;

protected:
  void InspectLinks(LinkStage at, std::vector<LinkSet>& sets) override {
    if (at == stage) corrupt(sets);
  }

private:
  LinkStage stage;
  void (*corrupt)(std::vector<LinkSet>&);
};

// Each failure throws its reason after the trace line, and the out list and
// the out set stay as they were.
TEST(LoopUncrossing, FailuresLeaveTheOutputAlone) {
  const Loops before = List({{{10, 10}, {11, 10}, {11, 11}}});
  auto expectFailure = [&](ZELLoopUncrosser& uncrosser, const Loops& input, const std::string& reason) {
    TraceCapture trace;
    Loops out = before;
    try {
      uncrosser.UncrossLoops(input, out);
      ADD_FAILURE() << "no exception for " << reason;
    } catch (const CVGException& e) {
      EXPECT_EQ(std::string(e.what()), reason);
    }
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "ERROR - " + reason), trace.lines.end());
    EXPECT_TRUE(out.SharesBodyWith(before));
    EXPECT_EQ(out.size(), 1u);
  };

  // Two squares sharing an edge in one direction.
  const Loops sameWay = List({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 0}, {1, 0}, {1, -1}, {0, -1}}});
  {
    ZELLoopUncrosser uncrosser;
    expectFailure(uncrosser, sameWay, "degenerate");
  }

  const Loops squares = List({{{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{1.25, 0.75}, {3.25, 0.75}, {3.25, 2.75}, {1.25, 2.75}}});
  {
    // A second crossing link at a passage, to a point no link comes back from.
    CorruptingUncrosser uncrosser(CorruptingUncrosser::kFound, [](std::vector<ZELLoopUncrosser::LinkSet>& sets) {
      ZELCrossLink extra = *sets[0].begin();
      extra.otherPosition += 0.5;
      extra.firstFlag = !extra.firstFlag;
      extra.secondFlag = !extra.secondFlag;
      sets[0].insert(extra);
      ZELCrossLink third = extra;
      third.otherPosition += 0.25;
      sets[0].insert(third);
    });
    expectFailure(uncrosser, squares, "links error");
  }
  {
    // Links into a loop whose set is empty.
    CorruptingUncrosser uncrosser(CorruptingUncrosser::kResolved,
                                  [](std::vector<ZELLoopUncrosser::LinkSet>& sets) { sets[1].clear(); });
    expectFailure(uncrosser, squares, "bogus links");
  }

  // The polygon set is written only after success: a jittered same-way pair
  // uncrosses, and a failing uncrosser leaves the set as it was.
  ZELPolygonSet2D traced, out;
  for (const ZELSimpleClosedContour& c : squares) {
    traced.BeginContour(c.Points()[0]);
    for (std::size_t k = 1; k < c.Points().size(); ++k) traced.AddPoint(c.Points()[k]);
    traced.CloseContour();
  }
  out.BeginContour({50, 50});
  out.AddPoint({51, 50});
  out.CloseContour();
  CorruptingUncrosser failing(CorruptingUncrosser::kResolved,
                              [](std::vector<ZELLoopUncrosser::LinkSet>& sets) { sets[0].clear(); });
  EXPECT_THROW(UncrossPolygonSet(failing, traced, out), CVGException);
  EXPECT_EQ(out.EdgeCount(), 2);
  EXPECT_EQ(out.ContourCount(), 1);
  UncrossPolygonSet(traced, out);
  EXPECT_EQ(out.ContourCount(), 2);  // the union added
}

// Sets uncrossed side by side on 1, 2 and 8 threads give, set for set, the
// loops, the failures and the generator's final state of plain calls made
// one after another: traced random masks of different sizes, an empty set
// and a set whose far point the uncrosser refuses.
TEST(LoopUncrossing, SetsSideBySideMatchOneAfterAnother) {
  std::mt19937 rng(3);
  std::vector<ZELPolygonSet2D> traced;
  for (int trial = 0; trial < 9; ++trial) {
    const int w = 24 + 8 * trial, h = 20 + 4 * trial;
    std::bernoulli_distribution on(0.45);
    Mask mask(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mask.Row(y)[x].value = 1;
    for (int y = 4; y + 4 < h; y += 4)
      for (int x = 4; x + 4 < w; x += 4)
        if (on(rng))
          for (int dy = 0; dy < 4; ++dy)
            for (int dx = 0; dx < 4; ++dx) mask.Row(y + dy)[x + dx].value = 0;
    ZELBoundaryTracer tracer(1, 0, 0.1, 10);
    ZELPolygonSet2D set;
    tracer.TraceToPolygonSet(mask, set);
    traced.push_back(set);
    if (trial == 3) traced.emplace_back();
    if (trial == 5) {
      ZELPolygonSet2D far;
      far.BeginContour({0, 0});
      far.AddPoint({1e12, 0});
      far.AddPoint({1, 1});
      far.CloseContour();
      traced.push_back(far);
    }
  }
  std::vector<const ZELPolygonSet2D*> sets;
  for (const ZELPolygonSet2D& t : traced) sets.push_back(&t);

  CVGRandom::Seed(9);
  std::vector<Loops> expected;
  std::vector<std::string> expectedFailures;
  for (const ZELPolygonSet2D& t : traced) {
    ZELPolygonSet2D out;
    std::string failure;
    try {
      UncrossPolygonSet(t, out);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    expected.push_back(ToLoops(out));
    expectedFailures.push_back(failure);
  }
  const std::uint32_t expectedState = CVGRandom::State();
  ASSERT_EQ(std::count(expectedFailures.begin(), expectedFailures.end(), ""), 10);

  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    CVGThreadPool pool(threads, 1);
    const CVGThreadPool::Use use(pool);
    CVGRandom::Seed(9);
    std::vector<ZELPolygonSet2D> out;
    std::vector<std::string> failures;
    UncrossPolygonSets(sets, out, failures);
    EXPECT_EQ(CVGRandom::State(), expectedState);
    ASSERT_EQ(out.size(), traced.size());
    EXPECT_EQ(failures, expectedFailures);
    for (std::size_t k = 0; k < out.size(); ++k) {
      const Loops loops = ToLoops(out[k]);
      ASSERT_EQ(loops.size(), expected[k].size()) << "set " << k;
      for (std::size_t l = 0; l < loops.size(); ++l) {
        const std::vector<Point> a = PointsOf(loops[l]), b = PointsOf(expected[k][l]);
        ASSERT_EQ(a.size(), b.size()) << "set " << k << " loop " << l;
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(Same(a[i], b[i])) << "set " << k << " loop " << l;
      }
    }
  }
}

TEST(LoopUncrossing, BadCoordinatesAreRefused) {
  for (double bad : {std::nan(""), 1e12}) {
    ZELLoopUncrosser uncrosser;
    Loops out;
    EXPECT_THROW(uncrosser.UncrossLoops(List({{{0, 0}, {bad, 0}, {1, 1}}}), out), CVGException);
    EXPECT_EQ(out.size(), 0u);
  }
}

ZELBoundingBox Box(double minX, double minY, double maxX, double maxY) {
  return {maxX, maxY, minX, minY};
}

TEST(ClipToRectangle, TheRectangleCases) {
  // Outer loops wind as the rectangle does (negative area here).
  const Loops contours = List({Reversed({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
                               Reversed({{20, 20}, {24, 20}, {22, 23}})});
  {
    // Around everything: unchanged and in order.
    ZELLoopUncrosser uncrosser;
    uncrosser.SetClipRectangle(Box(-1, -1, 30, 30));
    const Loops out = uncrosser.ClipToRectangle(contours);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].Points().SharesBodyWith(contours[0].Points()));
    EXPECT_TRUE(out[1].Points().SharesBodyWith(contours[1].Points()));
  }
  {
    // Inside the first loop, meeting no edge: the rectangle alone; the
    // triangle, whose box misses it, is dropped.
    ZELLoopUncrosser uncrosser;
    uncrosser.SetClipRectangle(Box(2, 3, 5, 7));
    const Loops out = uncrosser.ClipToRectangle(contours);
    ASSERT_EQ(out.size(), 1u);
    const std::vector<Point> p = PointsOf(out[0]);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_TRUE(Same(p[0], {2, 3}));
    EXPECT_TRUE(Same(p[1], {2, 7}));
    EXPECT_TRUE(Same(p[2], {5, 7}));
    EXPECT_TRUE(Same(p[3], {5, 3}));
  }
  {
    // Outside every loop and meeting none: nothing.
    ZELLoopUncrosser uncrosser;
    uncrosser.SetClipRectangle(Box(12, 12, 15, 15));
    EXPECT_EQ(uncrosser.ClipToRectangle(contours).size(), 0u);
  }
}

// Random rectangles over uncrossed outlines: the clipped region is the
// outline region cut by the rectangle.
TEST(ClipToRectangle, KeepsTheRegionInside) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(0, 1);
  CVGRandom::Seed(1);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Loops input;
    for (int l = 0; l < 3; ++l) {
      std::vector<Point> p;
      const double cx = 20 + 60 * u(rng), cy = 20 + 60 * u(rng);
      const int m = 5 + static_cast<int>(20 * u(rng));
      for (int k = 0; k < m; ++k) {
        const double a = 2 * std::numbers::pi * (k + 0.8 * u(rng)) / m * (l == 2 ? 2 : 1);
        const double r = 5 + 25 * u(rng);
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
      }
      if (l == 1) p = Reversed(p);
      input.push_back(Loop(p));
    }
    ZELLoopUncrosser uncrosser;
    const Loops region = UncrossContours(uncrosser, input, 1);
    const ZELBoundingBox box = Box(10 + 40 * u(rng), 10 + 40 * u(rng), 50 + 40 * u(rng), 50 + 40 * u(rng));
    ZELLoopUncrosser clipper;
    clipper.SetClipRectangle(box);
    const Loops clipped = clipper.ClipToRectangle(region);
    for (double gy = 0.31; gy < 100; gy += 0.9)
      for (double gx = 0.17; gx < 100; gx += 0.9) {
        const Point g{gx, gy};
        const bool expected = PointInContourSet(g, region) && gx > box.minX && gx < box.maxX && gy > box.minY &&
                              gy < box.maxY;
        ASSERT_EQ(PointInContourSet(g, clipped), expected) << gx << " " << gy;
      }
  }
}

}  // namespace

namespace {

// Classification as first built, kept as the reference: every other loop's
// box is tried against the loop's box, and point queries walk whole loops.
std::vector<int> ClassifyReference(Loops& loops) {
  std::vector<int> classes;
  auto inside = [](ZELSimpleClosedContour& r, ZELSimpleClosedContour& a, bool& coincident) {
    coincident = false;
    bool onBoundary = false;
    for (const Point& p : r.Points()) {
      const bool in = a.ContainsPoint(p, onBoundary);
      if (!onBoundary) return in;
    }
    const hvector<Point>& rp = r.Points();
    for (std::size_t k = 0; k < rp.size(); ++k) {
      const bool in = a.ContainsPoint((rp[k] + rp[(k + 1) % rp.size()]) * 0.5, onBoundary);
      if (!onBoundary) return in;
    }
    for (const Point& p : a.Points()) {
      const bool in = r.ContainsPoint(p, onBoundary);
      if (!onBoundary) return !in;
    }
    coincident = true;
    return false;
  };
  std::size_t r = 0;
  while (r < loops.size()) {
    ZELSimpleClosedContour& loop = loops[r];
    const ZELBoundingBox rb = loop.GetBoundingBox();
    int w = 0;
    bool removed = false;
    for (std::size_t a = 0; a < loops.size(); ++a) {
      if (a == r) continue;
      ZELSimpleClosedContour& other = loops[a];
      const ZELBoundingBox ab = other.GetBoundingBox();
      if (!(ab.minX <= rb.minX && ab.minY <= rb.minY && ab.maxX >= rb.maxX && ab.maxY >= rb.maxY)) continue;
      bool coincident = false;
      bool in = inside(loop, other, coincident);
      if (coincident) {
        if ((loop.GetArea() > 0.0) != (other.GetArea() > 0.0)) {
          loops.erase(std::max(a, r));
          loops.erase(std::min(a, r));
          if (a < r) {
            classes.erase(classes.begin() + static_cast<std::ptrdiff_t>(a));
            --r;
          }
          removed = true;
          break;
        }
        in = r < a;
      }
      if (in) w += other.GetArea() > 0.0 ? -1 : 1;
    }
    if (removed) continue;
    classes.push_back(loop.GetArea() > 0.0 ? w : w + 1);
    ++r;
  }
  return classes;
}

std::vector<Point> UncrossingSquare(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

}  // namespace

// The grid of boxes and the banded point queries give the reference's
// classes and removals: on the loops of ragged traced masks (long outlines,
// many islands) and on nested and coincident squares, long and short.
TEST(LoopUncrossing, ClassesAsTheReferenceGivesThem) {
  std::vector<Loops> inputs;
  std::mt19937 rng(23);
  std::bernoulli_distribution flip(0.35);
  for (int trial = 0; trial < 3; ++trial) {
    const int w = 160, h = 120;
    const double radius = 40 + 5 * trial;
    Mask mask(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mask.Row(y)[x].value = std::hypot(x - 80.0, y - 60.0) < radius ? 0 : 1;
    for (int y = 2; y + 2 < h - 2; y += 2)
      for (int x = 2; x + 2 < w - 2; x += 2)
        if (std::abs(std::hypot(x - 80.0, y - 60.0) - radius) < 8 && flip(rng))
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) mask.Row(y + dy)[x + dx].value ^= 1;
    ZELBoundaryTracer tracer(1, 0, 0.1, 10);
    ZELPolygonSet2D traced;
    tracer.TraceToPolygonSet(mask, traced);
    Loops loops;
    ZELLoopUncrosser uncrosser;
    uncrosser.UncrossLoops(ToLoops(traced), loops);
    inputs.push_back(loops);
  }
  {
    // A long ring (many points per side) around squares, coincident pairs
    // of both orientations before and after their partners, one pair of
    // the same orientation.
    std::vector<Point> ring;
    for (int k = 0; k < 100; ++k) ring.push_back({0.0, k * 1.0});
    for (int k = 0; k < 100; ++k) ring.push_back({k * 1.0, 100.0});
    for (int k = 0; k < 100; ++k) ring.push_back({100.0, 100.0 - k});
    for (int k = 0; k < 100; ++k) ring.push_back({100.0 - k, 0.0});
    const std::vector<Point> a = UncrossingSquare(10, 10, 20, 20), b = UncrossingSquare(30, 30, 60, 60);
    inputs.push_back(List({a, ring, Reversed(a), b, UncrossingSquare(40, 40, 50, 50), Reversed(ring), ring, b,
                           Reversed(UncrossingSquare(70, 70, 80, 80)), UncrossingSquare(200, 0, 210, 10)}));
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    Loops expectedLoops = inputs[i], loops = inputs[i];
    const std::vector<int> expected = ClassifyReference(expectedLoops);
    std::vector<int> classes;
    ZELLoopUncrosser().ClassifyLoops(loops, classes);
    EXPECT_EQ(classes, expected);
    ASSERT_EQ(loops.size(), expectedLoops.size());
    for (std::size_t k = 0; k < loops.size(); ++k) {
      const std::vector<Point> got = PointsOf(loops[k]), want = PointsOf(expectedLoops[k]);
      ASSERT_EQ(got.size(), want.size()) << "loop " << k;
      for (std::size_t j = 0; j < got.size(); ++j) ASSERT_TRUE(Same(got[j], want[j])) << "loop " << k;
    }
    if (i < 3) {
      EXPECT_GT(loops.size(), 20u);
    }
  }
}
