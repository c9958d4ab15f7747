// Carving a box-shaped polyhedron with one more silhouette cone: analytic
// silhouettes against the exact geometry of the cut, and the engine's
// carving step on masks, whose failures keep the model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/ZEL.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELPolygonGenerator.h"
#include "silhouette/ZELProcessPolygonsIncremental.h"
#include "tests/silhouette/AnalyticViews.h"
#include "tests/support/HullChecks.h"
#include "tests/support/TraceCapture.h"

namespace {

using analyticviews::Point;
using analyticviews::Vec;

const Vec kLow(-0.3, -0.2, 0.0), kHigh(0.25, 0.3, 0.5);

Vec Corner(int i) {
  return Vec((i & 1) ? kHigh.x : kLow.x, (i & 2) ? kHigh.y : kLow.y, (i & 4) ? kHigh.z : kLow.z);
}

// The box as the hull builder leaves a polyhedron: outward face planes and
// the generator's loops, vertices and triangles.
struct Polyhedron {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  hvector<ZELPolygonLoops> faces;
  hvector<Vec> normals;
  hvector<double> distances;
};

Polyhedron Box() {
  ZELGLTriangulator triangulator;
  ZELPolygonGenerator generator(&triangulator);
  const double planes[6][4] = {{-1, 0, 0, -kLow.x}, {1, 0, 0, kHigh.x}, {0, -1, 0, -kLow.y},
                               {0, 1, 0, kHigh.y},  {0, 0, -1, -kLow.z}, {0, 0, 1, kHigh.z}};
  for (int i = 0; i < 6; ++i) generator.AddPlane(i, planes[i], planes[i][3]);
  for (int i = 0; i < 8; ++i) generator.AddVertex(i & 1, 2 + ((i >> 1) & 1), 4 + ((i >> 2) & 1));
  generator.generate();
  return {generator.GetVertices(), generator.GetTriangles(), generator.GetPolygons(), generator.GetPolygonNormals(),
          generator.GetPolygonDistances()};
}

Vec At(const hvector<ZELFloatVector3>& v, std::size_t i) { return Vec(v[i].x, v[i].y, v[i].z); }

// The index of the vertex nearest to x, and its distance.
std::pair<std::size_t, double> Nearest(const hvector<ZELFloatVector3>& vertices, const Vec& x) {
  std::pair<std::size_t, double> best{0, 1e300};
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const double d = (At(vertices, i) - x).Length();
    if (d < best.second) best = {i, d};
  }
  return best;
}

const CVGPerspectiveCameraModel kCamera = analyticviews::View(30, 35, 3.0);

// The projected box and a direction u in the image: the corner that reaches
// furthest along u, and the level halfway between it and the next corner.
struct Cut {
  int corner = 0;
  double level = 0;
  Point u;
};

Cut CornerCut(const Point& direction) {
  Cut cut;
  cut.u = direction / direction.Length();
  std::vector<std::pair<double, int>> reach;
  for (int i = 0; i < 8; ++i)
    reach.push_back({kCamera.Project(CVGPoint3D(Corner(i))).Vector().Dot(cut.u), i});
  std::sort(reach.rbegin(), reach.rend());
  cut.corner = reach[0].second;
  cut.level = (reach[0].first + reach[1].first) / 2;
  return cut;
}

// A large rectangle, far round the projected box, whose side facing u lies on
// the line p . u = level; running as the tracer's outlines do.
std::vector<Point> CutRectangle(const Cut& cut) {
  const Point w(-cut.u.y, cut.u.x);
  const Point base = cut.u * cut.level;
  const double L = 5000;
  std::vector<Point> p{base + w * L, base - w * L, base - cut.u * L - w * L, base - cut.u * L + w * L};
  if (analyticviews::SignedArea(p) < 0) std::reverse(p.begin(), p.end());
  return p;
}

double TetrahedronVolume(const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
  return std::abs((b - a).Dot(Cross(c - a, d - a))) / 6;
}

TEST(Carving, ConeCutsTheBoxAnalytically) {
  const double boxVolume = (kHigh.x - kLow.x) * (kHigh.y - kLow.y) * (kHigh.z - kLow.z);
  // Rows: a cut beyond every corner (the whole box inside the cone), and
  // straight cuts off the corner that reaches furthest in a direction.
  const struct {
    Point direction;
    bool cutsCorner;
  } rows[] = {{Point(1, 0), false}, {Point(1, 0.3), true}, {Point(-0.2, -1), true}, {Point(-1, 0.5), true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.direction.x << " " << row.direction.y);
    Cut cut = CornerCut(row.direction);
    if (!row.cutsCorner) cut.level += 1000;
    Polyhedron box = Box();
    ZELProcessPolygonsIncremental carving;
    carving.CalculateGeometry(box.vertices, box.faces, box.normals, box.distances,
                              analyticviews::Polygon(CutRectangle(cut)), kCamera);
    const hvector<ZELFloatVector3> vertices = carving.GetVertices();
    const hvector<ZELSimpleTriangle> triangles = carving.GetTriangles();
    // The polyhedron lists are replaced by the carved one's.
    EXPECT_EQ(box.vertices.size(), vertices.size());
    EXPECT_EQ(box.faces.size(), box.normals.size());
    EXPECT_EQ(box.faces.size(), box.distances.size());
    const hullchecks::EdgeUse edges = hullchecks::CheckEdges(triangles);
    EXPECT_TRUE(edges.closed);
    EXPECT_TRUE(edges.oriented);
    const double volume = hullchecks::SignedVolume(triangles, vertices);

    // Every corner but the cut one stays where it was.
    for (int i = 0; i < 8; ++i) {
      const double distance = Nearest(vertices, Corner(i)).second;
      if (row.cutsCorner && i == cut.corner)
        EXPECT_GT(distance, 1e-3);
      else
        EXPECT_LT(distance, 1e-5) << i;
    }
    if (!row.cutsCorner) {
      EXPECT_EQ(vertices.size(), 8u);
      EXPECT_EQ(box.faces.size(), 6u);
      EXPECT_NEAR(volume, boxVolume, 1e-6);
      continue;
    }
    // The cut corner gives way to three points, one on each of its edges,
    // each on the cut line in the image; the cut face is the seventh.
    ASSERT_EQ(vertices.size(), 10u);
    EXPECT_EQ(box.faces.size(), 7u);
    const Vec v = Corner(cut.corner);
    std::vector<Vec> cutPoints;
    for (int axis = 0; axis < 3; ++axis) {
      const Vec n = Corner(cut.corner ^ (1 << axis));
      // The new vertex on edge v-n: not a corner, nearest to the segment.
      double best = 1e300;
      Vec found;
      for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Vec x = At(vertices, i);
        const double t = (x - v).Dot(n - v) / (n - v).Dot(n - v);
        const double off = (x - (v + (n - v) * std::clamp(t, 0.0, 1.0))).Length();
        if (t > 1e-6 && t < 1 - 1e-6 && off < best) {
          best = off;
          found = x;
        }
      }
      EXPECT_LT(best, 1e-5) << axis;
      EXPECT_NEAR(kCamera.Project(CVGPoint3D(found)).Vector().Dot(cut.u), cut.level, 1e-3) << axis;
      cutPoints.push_back(found);
    }
    EXPECT_NEAR(volume, boxVolume - TetrahedronVolume(v, cutPoints[0], cutPoints[1], cutPoints[2]), 1e-6);
  }
}

// An engine holding the box as model and polyhedron, and one view of it
// whose mask is given.
struct CarvingScene {
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  Polyhedron box = Box();

  explicit CarvingScene(const CVGMemoryArray2D<char>& mask) {
    ZELImageRecord record;
    record.flags = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
    record.camera = kCamera;
    record.mask = CVGPackedArray2D<char>(mask);
    d.AddImage(record);
    d.decimationThreshold = 0.0;
    d.vertices = box.vertices;
    d.triangles = box.triangles;
    d.currentPolyVertices = box.vertices;
    d.currentPolygons = box.faces;
    d.currentNormals = box.normals;
    d.currentDistToOrigins = box.distances;
    d.faces.push_back(ZELFace());
    d.hasModel = true;
    d.currentDetail = 5;
  }
  bool Unchanged() const {
    return d.vertices.size() == 8 && d.triangles.size() == box.triangles.size() && d.currentPolyVertices.size() == 8 &&
           d.currentPolygons.size() == 6 && d.currentNormals.size() == 6 && d.currentDistToOrigins.size() == 6;
  }
};

// A 640 x 480 engine mask (0 subject, 1 background) of the pixels whose
// centres the polygon holds.
CVGMemoryArray2D<char> MaskOf(const std::vector<Point>& polygon) {
  CVGMemoryArray2D<char> mask(640, 480);
  const ZELPolygonSet2D set = analyticviews::Polygon(polygon);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) mask.Row(y)[x].value = set.IsOutside(Point(x, y)) ? 1 : 0;
  return mask;
}

bool Traced(const TraceCapture& trace, const std::string& text) {
  return std::find(trace.lines.begin(), trace.lines.end(), text) != trace.lines.end();
}

TEST(Carving, IncrementSurfaceCarvesTheModel) {
  const Cut cut = CornerCut(Point(1, 0.3));
  CVGMemoryArray2D<char> mask = MaskOf(CutRectangle(cut));
  // A 3 x 3 hole in the subject, clear of the box: filtered at the finest
  // scale it leaves a border of fewer than 10 pixels, which model building
  // drops and the carving keeps as the second loop of the silhouette.
  ASSERT_EQ(mask.Row(20)[20].value, 0);
  for (int y = 19; y < 22; ++y)
    for (int x = 19; x < 22; ++x) mask.Row(y)[x].value = 1;
  {
    CVGMemoryArray2D<char> filtered = mask;
    BoxFractionFilter(filtered, filtered, 1, 1, 0.5);
    ZELPolygonSet2D building;
    ZELBoundaryTracer(1, 0, 1.0, 10).TraceToPolygonSet(filtered, building);
    EXPECT_EQ(building.ContourCount(), 1);
  }
  CarvingScene scene(mask);
  TraceCapture trace;
  scene.engine.IncrementSurface(0);
  const ZELPrivateData& d = scene.d;
  EXPECT_TRUE(Traced(trace, "polygonSet dimensions=2"));
  EXPECT_FALSE(Traced(trace, "ignoring failure in IncrementSurface"));
  EXPECT_GE(d.vertices.size(), 10u);
  EXPECT_GT(Nearest(d.vertices, Corner(cut.corner)).second, 1e-3);
  // Model and polyhedron are the carved one; the detail levels and the
  // textured faces are reset.
  EXPECT_EQ(d.currentPolyVertices.size(), d.vertices.size());
  EXPECT_GE(d.currentPolygons.size(), 7u);
  EXPECT_TRUE(hullchecks::CheckEdges(d.triangles).closed);
  EXPECT_EQ(d.currentDetail, 0);
  EXPECT_EQ(d.maxDetail, static_cast<int>(d.vertices.size()));
  EXPECT_TRUE(d.faces.empty());
  EXPECT_TRUE(d.hasModel);
  EXPECT_TRUE(Traced(trace, "vertices dimensions=" + std::to_string(d.vertices.size())));
}

TEST(Carving, FailedCarvingsKeepTheModel) {
  // A mask of nothing but background, a subject beside the box, and a whole
  // image of subject over a polyhedron whose planes the generator cannot
  // solve (two faces on one plane).
  const std::vector<Point> beside{Point(5, 5), Point(40, 5), Point(40, 40), Point(5, 40)};
  const std::vector<Point> everything{Point(-10, -10), Point(700, -10), Point(700, 500), Point(-10, 500)};
  const struct {
    const char* name;
    std::vector<Point> subject;
    bool breakPlanes;
  } rows[] = {{"empty", {}, false}, {"beside", beside, false}, {"generator", everything, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CVGMemoryArray2D<char> mask(640, 480);
    if (row.subject.empty()) {
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) mask.Row(y)[x].value = 1;
    } else {
      mask = MaskOf(row.subject);
    }
    CarvingScene scene(mask);
    if (row.breakPlanes) {
      scene.d.currentNormals[1] = scene.box.normals[0];
      scene.d.currentDistToOrigins[1] = scene.box.distances[0];
    }
    TraceCapture trace;
    EXPECT_NO_THROW(scene.engine.IncrementSurface(0));
    EXPECT_TRUE(scene.Unchanged());
    EXPECT_TRUE(Traced(trace, "ignoring failure in IncrementSurface"));
    EXPECT_TRUE(Traced(trace, "vertices dimensions=0"));
    EXPECT_EQ(scene.d.currentDetail, 0);
    EXPECT_TRUE(scene.d.faces.empty());
    EXPECT_TRUE(scene.d.hasModel);
  }
}

TEST(Carving, AnEnclosingMaskKeepsEveryVertex) {
  CarvingScene scene(MaskOf({Point(-10, -10), Point(700, -10), Point(700, 500), Point(-10, 500)}));
  TraceCapture trace;
  scene.engine.IncrementSurface(0);
  EXPECT_FALSE(Traced(trace, "ignoring failure in IncrementSurface"));
  ASSERT_EQ(scene.d.vertices.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_LT(Nearest(scene.d.vertices, Corner(i)).second, 1e-5);
}

}  // namespace
