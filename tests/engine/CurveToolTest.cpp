// The outline-curve tools through the facade: polygon and curve clicks on
// rendered photographs, finishing, closing and re-opening runs, deletion,
// the curve edit history, image removal and two engines on two threads.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "tests/support/CurveFixtures.h"
#include "engine/ZEL.h"

namespace {

using namespace curvefixtures;

constexpr double kCurveDegree = std::numbers::pi / 180.0;

struct Point {
  double x, y;
};

struct Curves {
  std::vector<Point> points;
  std::vector<int> indices;
  std::vector<int> ids;

  bool operator==(const Curves& o) const {
    if (points.size() != o.points.size() || indices != o.indices || ids != o.ids) return false;
    for (std::size_t k = 0; k < points.size(); ++k)
      if (points[k].x != o.points[k].x || points[k].y != o.points[k].y) return false;
    return true;
  }
};

Curves Get(const ZEL& zel, int image) {
  const ZELFloatVector2* points = nullptr;
  const int* indices = nullptr;
  const int* ids = nullptr;
  int pointCount = 0, indexCount = 0, idCount = 0;
  zel.GetCurves(image, points, pointCount, indices, indexCount, ids, idCount);
  Curves c;
  for (int k = 0; k < pointCount; ++k) c.points.push_back({points[k].x, points[k].y});
  c.indices.assign(indices, indices + indexCount);
  c.ids.assign(ids, ids + idCount);
  return c;
}

std::vector<unsigned char> Flags(const ZEL& zel, int image) {
  const auto& flags = zel.Data().markup[static_cast<std::size_t>(image)].curvePointFlags;
  return {flags.begin(), flags.end()};
}

// An engine with `images` photographs; the first is current and shows image.
void Prepare(ZEL& zel, int images, const RGBImage& image = RGBImage()) {
  for (int k = 0; k < images; ++k) zel.AddImage(CVGString(("p" + std::to_string(k) + ".jpg").c_str()));
  zel.Data().currentImage = image;
  zel.Data().currentImageIndex = 0;
}

void ExpectAt(const Point& p, double x, double y, double tolerance = 0.0) {
  EXPECT_NEAR(p.x, x, tolerance);
  EXPECT_NEAR(p.y, y, tolerance);
}

RGBImage Square() { return Polygon(120, 120, {{20.3, 20.6}, {100.2, 20.6}, {100.2, 99.4}, {20.3, 99.4}}); }

TEST(PolygonTool, SegmentsAreStraightAndAnchorsStayWhereClicked) {
  ZEL zel;
  // A photograph with edges near the clicks: the polygon tool ignores them.
  Prepare(zel, 1, Square());
  EXPECT_EQ(zel.AddCurvePoint(0, 21.f, 21.f, -1, true), 0);
  Curves c = Get(zel, 0);
  EXPECT_EQ(c.indices, (std::vector<int>{0}));
  EXPECT_EQ(c.ids, (std::vector<int>{0}));
  EXPECT_EQ(zel.Data().nextCurveId, 1);

  const Point clicks[] = {{21, 21}, {99.5f, 22.25f}, {98.75f, 98.5f}, {23, 97}};
  for (int k = 1; k < 4; ++k) EXPECT_EQ(zel.AddCurvePoint(0, float(clicks[k].x), float(clicks[k].y), 0, true), 0);
  c = Get(zel, 0);
  ASSERT_EQ(c.indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Flags(zel, 0), (std::vector<unsigned char>{1, 2, 2, 1, 2, 2, 1, 2, 2, 1}));
  for (int k = 0; k < 4; ++k) ExpectAt(c.points[static_cast<std::size_t>(3 * k)], clicks[k].x, clicks[k].y);
  for (int k = 0; k < 3; ++k) {
    const Point a = clicks[k], b = clicks[k + 1];
    ExpectAt(c.points[static_cast<std::size_t>(3 * k + 1)], a.x + (b.x - a.x) / 3, a.y + (b.y - a.y) / 3, 1e-5);
    ExpectAt(c.points[static_cast<std::size_t>(3 * k + 2)], a.x + 2 * (b.x - a.x) / 3,
             a.y + 2 * (b.y - a.y) / 3, 1e-5);
  }
}

TEST(PolygonTool, ClosingFinishingAndReopening) {
  struct Case {
    const char* name;
    std::vector<Point> clicks;  // all with the curve's id after the first
    std::vector<int> indices;
    int points;
  };
  const Case cases[] = {
      // Within 0.01 pixel of the first anchor after two segments: closed on it.
      {"close", {{10, 10}, {40, 10}, {40, 40}, {10.006, 9.995}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, -1}, 9},
      // 0.011 pixel away: a new segment.
      {"near", {{10, 10}, {40, 10}, {40, 40}, {10.011, 10}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
      // The last anchor again: finished.
      {"finish", {{10, 10}, {40, 10}, {40, 40}, {40, 40}}, {0, 1, 2, 3, 4, 5, 6, -1}, 7},
      // A single anchor clicked again disappears; its point stays.
      {"single", {{10, 10}, {10.0005, 10}}, {}, 1},
      // Finished, then its last anchor again: re-opened unchanged.
      {"reopen last", {{10, 10}, {40, 10}, {40, 40}, {40, 40}, {40, 40}}, {0, 1, 2, 3, 4, 5, 6}, 7},
      // Finished, then its first anchor: re-opened reversed.
      {"reopen first", {{10, 10}, {40, 10}, {40, 40}, {40, 40}, {10, 10}}, {6, 5, 4, 3, 2, 1, 0}, 7},
      // Re-opened reversed, then extended from the old first anchor.
      {"extend", {{10, 10}, {40, 10}, {40, 40}, {40, 40}, {10, 10}, {10, 40}},
       {6, 5, 4, 3, 2, 1, 0, 7, 8, 9}, 10},
      // Finished, then another point with its id: extended from its last anchor.
      {"continue", {{10, 10}, {40, 10}, {40, 40}, {40, 40}, {70, 70}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
  };
  for (const Case& c : cases) {
    ZEL zel;
    Prepare(zel, 1);
    int id = -1;
    for (const Point& p : c.clicks) id = zel.AddCurvePoint(0, float(p.x), float(p.y), id, true);
    const Curves curves = Get(zel, 0);
    EXPECT_EQ(curves.indices, c.indices) << c.name;
    EXPECT_EQ(static_cast<int>(curves.points.size()), c.points) << c.name;
    EXPECT_EQ(curves.ids, c.indices.empty() ? std::vector<int>{} : std::vector<int>{0}) << c.name;
  }
}

TEST(PolygonTool, RunsOfOtherCurvesMoveBeforeTheOneBeingDrawn) {
  ZEL zel;
  Prepare(zel, 1);
  const int a = zel.AddCurvePoint(0, 10, 10, -1, true);
  zel.AddCurvePoint(0, 30, 10, a, true);
  // A new curve finishes the open run of the first.
  const int b = zel.AddCurvePoint(0, 50, 50, -1, true);
  zel.AddCurvePoint(0, 70, 50, b, true);
  EXPECT_NE(a, b);
  EXPECT_EQ(Get(zel, 0).indices, (std::vector<int>{0, 1, 2, 3, -1, 4, 5, 6, 7}));
  // Re-opening the first curve at its last anchor: the second is finished and
  // moves before it.
  EXPECT_EQ(zel.AddCurvePoint(0, 30, 10, a, true), a);
  Curves c = Get(zel, 0);
  EXPECT_EQ(c.indices, (std::vector<int>{4, 5, 6, 7, -1, 0, 1, 2, 3}));
  EXPECT_EQ(c.ids, (std::vector<int>{b, a}));
  // A single-anchor run of a third curve removed by a second click; the
  // others stay.
  const int third = zel.AddCurvePoint(0, 90, 90, -1, true);
  EXPECT_EQ(zel.AddCurvePoint(0, 90, 90, third, true), third);
  c = Get(zel, 0);
  EXPECT_EQ(c.indices, (std::vector<int>{4, 5, 6, 7, -1, 0, 1, 2, 3, -1}));
  EXPECT_EQ(c.ids, (std::vector<int>{b, a}));
  EXPECT_EQ(c.points.size(), 9u);
}

// Distance of p from the circle.
double OffCircle(const Point& p, double cx, double cy, double radius) {
  return std::abs(std::hypot(p.x - cx, p.y - cy) - radius);
}

Point Bezier(const Point& a, const Point& b, const Point& c, const Point& d, double t) {
  const double s = 1 - t;
  return {s * s * s * a.x + 3 * t * s * s * b.x + 3 * t * t * s * c.x + t * t * t * d.x,
          s * s * s * a.y + 3 * t * s * s * b.y + 3 * t * t * s * c.y + t * t * t * d.y};
}

// Sine of the angle between b - a and c - b.
double Bend(const Point& a, const Point& b, const Point& c) {
  const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
  return (ux * vy - uy * vx) / (std::hypot(ux, uy) * std::hypot(vx, vy));
}

TEST(CurveTool, ClicksNearADiscFollowItsEdge) {
  const double cx = 120.4, cy = 119.7, radius = 80.0;
  for (const int noise : {0, 8}) {
    ZEL zel;
    Prepare(zel, 1, Disc(240, 240, cx, cy, radius, Grey(30, 235, noise)));
    int id = -1;
    for (int k = 0; k < 8; ++k) {
      const double off = (k % 2 ? 1.0 : -1.0) * (k % 3 == 0 ? 2.0 : 1.0);
      const double angle = (k * 45.0 + 5.0) * kCurveDegree;
      id = zel.AddCurvePoint(0, float(cx + (radius + off) * std::cos(angle)),
                             float(cy + (radius + off) * std::sin(angle)), id, false);
    }
    // Close on the first anchor where it now lies.
    const Point first = Get(zel, 0).points[0];
    zel.AddCurvePoint(0, float(first.x), float(first.y), id, false);

    const Curves c = Get(zel, 0);
    ASSERT_EQ(c.indices.size(), 26u);
    EXPECT_EQ(c.indices[24], 0);
    EXPECT_EQ(c.indices[25], -1);
    auto at = [&](std::size_t k) { return c.points[static_cast<std::size_t>(c.indices[k])]; };
    for (std::size_t s = 0; s < 8; ++s) {
      const Point a = at(3 * s), b = at(3 * s + 1), cc = at(3 * s + 2), d = at(3 * s + 3);
      EXPECT_LT(OffCircle(a, cx, cy, radius), 1.0) << "anchor " << s << " noise " << noise;
      for (int k = 0; k <= 32; ++k)
        EXPECT_LT(OffCircle(Bezier(a, b, cc, d, k / 32.0), cx, cy, radius), 1.0)
            << "segment " << s << " t " << k / 32.0 << " noise " << noise;
      // Smooth junctions: incoming control point, anchor and outgoing control
      // point on one line (the closing junction by the start direction).
      const Point before = at(s == 0 ? 23 : 3 * s - 1);
      EXPECT_LT(std::abs(Bend(before, a, b)), 2e-3) << "junction " << s << " noise " << noise;
    }
  }
}

TEST(CurveTool, ClosingSmoothlyFollowsTheStartDirection) {
  // Three clicks on a disc and a fourth on the first anchor: the closing
  // segment's last control point lies on the line of the start direction.
  const double cx = 100.2, cy = 99.6, radius = 60.0;
  ZEL zel;
  Prepare(zel, 1, Disc(200, 200, cx, cy, radius));
  int id = -1;
  for (const double degrees : {10.0, 130.0, 250.0})
    id = zel.AddCurvePoint(0, float(cx + radius * std::cos(degrees * kCurveDegree)),
                           float(cy + radius * std::sin(degrees * kCurveDegree)), id, false);
  const Curves open = Get(zel, 0);
  const Point ps = open.points[0];
  const Point c1 = open.points[static_cast<std::size_t>(open.indices[1])];
  zel.AddCurvePoint(0, float(ps.x + 0.004), float(ps.y - 0.004), id, false);
  const Curves closed = Get(zel, 0);
  ASSERT_EQ(closed.indices.size(), 11u);
  EXPECT_EQ(closed.indices[9], 0);
  // The start anchor and the first control point did not move.
  ExpectAt(closed.points[0], ps.x, ps.y);
  ExpectAt(closed.points[static_cast<std::size_t>(closed.indices[1])], c1.x, c1.y);
  const Point c2 = closed.points[static_cast<std::size_t>(closed.indices[8])];
  EXPECT_LT(std::abs(Bend(c2, ps, c1)), 1e-4);
  // ... on the incoming side.
  EXPECT_LT((c2.x - ps.x) * (c1.x - ps.x) + (c2.y - ps.y) * (c1.y - ps.y), 0.0);
}

TEST(CurveTool, WithoutAUsableImageSegmentsStayStraight) {
  for (const int size : {0, 1}) {
    ZEL zel;
    Prepare(zel, 1, RGBImage(size, size));
    int id = zel.AddCurvePoint(0, 10, 10, -1, false);
    id = zel.AddCurvePoint(0, 40, 16, id, false);
    zel.AddCurvePoint(0, 70, 70, id, false);
    const Curves c = Get(zel, 0);
    ASSERT_EQ(c.points.size(), 7u);
    ExpectAt(c.points[0], 10, 10);
    ExpectAt(c.points[1], 20, 12, 1e-5);
    ExpectAt(c.points[2], 30, 14, 1e-5);
    ExpectAt(c.points[3], 40, 16);
    ExpectAt(c.points[4], 50, 34, 1e-5);
    ExpectAt(c.points[6], 70, 70);
  }
}

TEST(CurveHistory, UndoAndRedoAcrossTwoImages) {
  ZEL zel;
  Prepare(zel, 2);
  const int a = zel.AddCurvePoint(0, 10, 10, -1, true);
  zel.AddCurvePoint(0, 20, 10, a, true);
  const int b = zel.AddCurvePoint(1, 5, 5, -1, true);
  const Curves image0 = Get(zel, 0), image1 = Get(zel, 1);
  EXPECT_EQ(zel.Data().nextCurveId, 2);
  EXPECT_FALSE(zel.CanRedoCurveEdit());
  EXPECT_TRUE(zel.CanUndoCurveEdit());

  zel.UndoCurveEdit();
  EXPECT_TRUE(Get(zel, 1).indices.empty());
  EXPECT_EQ(zel.Data().nextCurveId, 1);
  EXPECT_EQ(Get(zel, 0), image0);
  zel.UndoCurveEdit();
  EXPECT_EQ(Get(zel, 0).indices, (std::vector<int>{0}));
  zel.UndoCurveEdit();
  EXPECT_TRUE(Get(zel, 0).indices.empty());
  EXPECT_EQ(zel.Data().nextCurveId, 0);
  EXPECT_FALSE(zel.CanUndoCurveEdit());
  zel.UndoCurveEdit();  // at the start: nothing
  EXPECT_EQ(zel.Data().curveHistoryPosition, 0);

  zel.RedoCurveEdit();
  zel.RedoCurveEdit();
  EXPECT_EQ(Get(zel, 0), image0);
  EXPECT_TRUE(zel.CanRedoCurveEdit());
  zel.RedoCurveEdit();
  EXPECT_EQ(Get(zel, 1), image1);
  EXPECT_EQ(zel.Data().nextCurveId, 2);
  EXPECT_FALSE(zel.CanRedoCurveEdit());
  zel.RedoCurveEdit();  // nothing left
  EXPECT_EQ(Get(zel, 1), image1);

  // A new edit drops the redo part.
  zel.UndoCurveEdit();
  zel.UndoCurveEdit();
  EXPECT_TRUE(zel.CanRedoCurveEdit());
  EXPECT_EQ(zel.AddCurvePoint(1, 7, 7, -1, true), b);
  EXPECT_FALSE(zel.CanRedoCurveEdit());

  zel.ClearCurveEditHistory();
  EXPECT_FALSE(zel.CanUndoCurveEdit());
  EXPECT_EQ(zel.Data().curveHistoryPosition, 0);
  EXPECT_TRUE(zel.Data().curveHistoryImages.empty());
  zel.UndoCurveEdit();
  EXPECT_EQ(Get(zel, 1).points.size(), 1u);
}

TEST(CurveHistory, DeleteCurveKeepsThePointsButNoLongerReferencesThem) {
  ZEL zel;
  Prepare(zel, 1);
  const int a = zel.AddCurvePoint(0, 10, 10, -1, true);
  zel.AddCurvePoint(0, 30, 10, a, true);
  const int b = zel.AddCurvePoint(0, 50, 50, -1, true);
  zel.AddCurvePoint(0, 70, 50, b, true);
  zel.AddCurvePoint(0, 70, 50, b, true);  // finished
  const int c = zel.AddCurvePoint(0, 5, 80, -1, true);
  zel.AddCurvePoint(0, 25, 80, c, true);  // open
  const Curves before = Get(zel, 0);

  zel.DeleteCurve(0, b);
  const Curves after = Get(zel, 0);
  EXPECT_EQ(after.points.size(), before.points.size());
  EXPECT_EQ(after.indices, (std::vector<int>{0, 1, 2, 3, -1, 8, 9, 10, 11}));
  EXPECT_EQ(after.ids, (std::vector<int>{a, c}));
  for (const int index : after.indices) EXPECT_TRUE(index < 4 || index > 7) << index;
  // The open run stays open and takes the next click.
  zel.AddCurvePoint(0, 45, 80, c, true);
  EXPECT_EQ(Get(zel, 0).indices.back(), 14);

  zel.UndoCurveEdit();
  zel.UndoCurveEdit();
  EXPECT_EQ(Get(zel, 0), before);
}

TEST(CurveHistory, AtMost999EntriesAndTheFirstUndoSpendsOneOnTheCurrentState) {
  ZEL zel;
  Prepare(zel, 1);
  for (int k = 0; k < 1000; ++k) zel.AddCurvePoint(0, float(k), float(k % 7), -1, true);
  EXPECT_EQ(zel.Data().curveHistoryImages.size(), 999u);
  EXPECT_EQ(zel.Data().curveHistoryPosition, 999);
  const Curves last = Get(zel, 0);

  int undone = 0;
  while (zel.Data().curveHistoryPosition > 0) {
    zel.UndoCurveEdit();
    ++undone;
  }
  EXPECT_EQ(undone, 998);
  // Back to the state after the second edit: two single-anchor runs.
  const Curves oldest = Get(zel, 0);
  EXPECT_EQ(oldest.indices, (std::vector<int>{0, -1, 1}));
  EXPECT_EQ(zel.Data().nextCurveId, 2);

  int redone = 0;
  while (zel.CanRedoCurveEdit()) {
    zel.RedoCurveEdit();
    ++redone;
  }
  EXPECT_EQ(redone, 998);
  EXPECT_EQ(Get(zel, 0), last);
}

TEST(CurveHistory, RemovingAnImageLeavesNoStaleUndo) {
  ZEL zel;
  Prepare(zel, 3);
  for (int i = 0; i < 3; ++i) {
    const int id = zel.AddCurvePoint(i, 10.f + i, 10, -1, true);
    zel.AddCurvePoint(i, 40.f + i, 10, id, true);
  }
  const Curves first = Get(zel, 0), last = Get(zel, 2);
  zel.RemoveImage(1);
  EXPECT_EQ(zel.Data().curveHistoryPosition, 0);
  zel.UndoCurveEdit();
  zel.RedoCurveEdit();
  EXPECT_EQ(Get(zel, 0), first);
  EXPECT_EQ(Get(zel, 1), last);

  // History left behind by removing through the engine data directly: entries
  // of images past the list are skipped, other images are not changed.
  const int id = zel.AddCurvePoint(1, 70, 70, -1, true);
  zel.AddCurvePoint(1, 80, 70, id, true);
  const Curves kept = Get(zel, 0);
  zel.Data().RemoveImage(1);
  for (int k = 0; k < 4; ++k) zel.UndoCurveEdit();
  for (int k = 0; k < 4; ++k) zel.RedoCurveEdit();
  EXPECT_EQ(zel.GetImageCount(), 1);
  EXPECT_EQ(Get(zel, 0), kept);
}

// The same clicks near a disc on any engine.
Curves DrawOutline(ZEL& zel, double phase) {
  const double cx = 100.3, cy = 99.8, radius = 55.0;
  int id = -1;
  for (int k = 0; k < 6; ++k) {
    const double angle = (phase + 60.0 * k) * kCurveDegree;
    const double off = k % 2 ? 1.5 : -1.0;
    id = zel.AddCurvePoint(0, float(cx + (radius + off) * std::cos(angle)),
                           float(cy + (radius + off) * std::sin(angle)), id, k == 3);
    // A drag step: the point taken back and added a little further on.
    zel.UndoCurveEdit();
    id = zel.AddCurvePoint(0, float(cx + (radius + off) * std::cos(angle + 0.01)),
                           float(cy + (radius + off) * std::sin(angle + 0.01)), id, k == 3);
  }
  return Get(zel, 0);
}

TEST(CurveTool, TwoEnginesOnTwoThreadsMatchTheSameCallsInTurn) {
  const RGBImage disc = Disc(200, 200, 100.3, 99.8, 55.0, Grey(40, 220, 6));
  Curves serial[2];
  for (int e = 0; e < 2; ++e) {
    ZEL zel;
    Prepare(zel, 1, disc);
    serial[e] = DrawOutline(zel, e * 20.0);
  }
  // Each thread draws on fresh engines a few times over, while the other does
  // the same.
  Curves threaded[2][3];
  std::vector<std::thread> threads;
  for (int e = 0; e < 2; ++e)
    threads.emplace_back([&, e] {
      for (int repeat = 0; repeat < 3; ++repeat) {
        ZEL zel;
        Prepare(zel, 1, disc);
        threaded[e][repeat] = DrawOutline(zel, e * 20.0);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(serial[0] == serial[1]);
  for (int e = 0; e < 2; ++e)
    for (int repeat = 0; repeat < 3; ++repeat) EXPECT_EQ(threaded[e][repeat], serial[e]) << e << " " << repeat;
}

}  // namespace
