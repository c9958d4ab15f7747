// The box-cell visual hull on analytic silhouettes of convex objects: a
// closed, outward surface containing the object and inside every cone, that
// shrinks as views are added; one view, an empty view, cancelling, progress,
// and cameras that share a silhouette vertex.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "silhouette/ZELProcessPolygons.h"
#include "tests/silhouette/AnalyticViews.h"
#include "tests/support/HullChecks.h"
#include "tests/support/TraceCapture.h"

namespace {

using analyticviews::Object;
using analyticviews::Point;
using analyticviews::Vec;

// Silhouette vertices are jittered by up to this many pixels (see
// ConvexSilhouette); a point of the object may then lie outside the hull by
// that much at its depth.
constexpr double kJitter = 0.01;
constexpr double kJitterTolerance = 2 * kJitter * 5.0 / 800;

struct Views {
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<ZELPolygonSet2D> silhouettes;
  void Add(const CVGPerspectiveCameraModel& camera, const Object& object, double jitter = kJitter) {
    cameras.push_back(camera);
    silhouettes.push_back(analyticviews::ConvexSilhouette(camera, object.points, jitter));
  }
};

// A ring of n views at the elevation, plus one steep view.
Views Ring(const Object& object, int n, double elevation, double start = 15) {
  Views views;
  for (int i = 0; i < n; ++i) views.Add(analyticviews::View(start + 360.0 * i / n, elevation, 3.5), object);
  views.Add(analyticviews::View(40, 78, 3), object);
  return views;
}

Object PointCloud(int n) {
  Object object;
  for (int i = 0; i < n; ++i) {
    auto u = [] { return 2.0 * CVGRandom::Next() / CVGRandom::Max - 1.0; };
    object.points.push_back(Vec(0.3 * u(), 0.25 * u(), 0.3 + 0.25 * u()));
  }
  return object;
}

// Builds the hull; a failure reports the generator's warning.
void Build(ZELProcessPolygons& hull, const Views& views) {
  TraceCapture trace;
  try {
    hull.CalculateGeometry(views.cameras, views.silhouettes, 20.0, 32);
  } catch (const ZELTriangulationException& e) {
    std::string lines;
    for (const std::string& line : trace.lines)
      if (line.find("Warning") != std::string::npos) lines += line + "\n";
    ADD_FAILURE() << e.what() << "\n" << lines;
  }
}

Vec At(const hvector<ZELFloatVector3>& v, std::size_t i) { return Vec(v[i].x, v[i].y, v[i].z); }

// Distance from p to the nearest edge of a closed loop.
double DistanceToLoop(const std::vector<Point>& loop, const Point& p) {
  double best = 1e300;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const Point a = loop[i], b = loop[(i + 1) % loop.size()];
    const Point d = b - a;
    const double t = std::clamp((p - a).Dot(d) / d.Dot(d), 0.0, 1.0);
    best = std::min(best, (a + t * d - p).Length());
  }
  return best;
}

// The checks every hull of a convex object must pass.
void ExpectHullOf(const ZELProcessPolygons& hull, const Views& views, const Object& object) {
  const hvector<ZELFloatVector3> vertices = hull.GetVertices();
  const hvector<ZELSimpleTriangle> triangles = hull.GetTriangles();
  ASSERT_GT(triangles.size(), 0u);
  const hullchecks::EdgeUse edges = hullchecks::CheckEdges(triangles);
  EXPECT_TRUE(edges.closed);
  EXPECT_TRUE(edges.oriented);
  EXPECT_EQ(static_cast<long>(edges.vertices) - static_cast<long>(edges.edges) +
                static_cast<long>(triangles.size()),
            2);
  const double volume = hullchecks::SignedVolume(triangles, vertices);
  EXPECT_GT(volume, 0.0);
  // Convex: the object lies behind every face plane.
  const auto normals = hull.GetPolygonNormals();
  const auto distances = hull.GetPolygonDistances();
  for (std::size_t f = 0; f < normals.size(); ++f)
    for (const Vec& x : object.points) EXPECT_LE(normals[f].Dot(x), distances[f] + kJitterTolerance);
  // Every hull vertex inside (or on) every silhouette.
  for (std::size_t c = 0; c < views.cameras.size(); ++c) {
    const std::vector<Point> loop = analyticviews::ConvexImage(views.cameras[c], object.points);
    for (std::size_t v = 0; v < vertices.size(); ++v) {
      const Point x = views.cameras[c].Project(CVGPoint3D(At(vertices, v))).Vector();
      if (views.silhouettes[c].IsOutside(x)) {
        EXPECT_LT(DistanceToLoop(loop, x), 2 * kJitter) << c << " " << v;
      }
    }
  }
}

TEST(VisualHull, ConvexObjectsFromRingsOfViews) {
  CVGRandom::Seed(3);
  const Object objects[] = {analyticviews::Box(Vec(-0.3, -0.2, 0), Vec(0.25, 0.3, 0.5)), PointCloud(14),
                            PointCloud(30)};
  for (const Object& object : objects) {
    for (const int n : {4, 8}) {
      const Views views = Ring(object, n, 30);
      ZELProcessPolygons hull;
      SCOPED_TRACE(n);
      Build(hull, views);
      ExpectHullOf(hull, views, object);
      EXPECT_GT(hull.Statistics().candidates, 0);
    }
  }
}

TEST(VisualHull, AddingAViewNeverGrowsTheHull) {
  CVGRandom::Seed(11);
  const Object object = PointCloud(20);
  Views views;
  views.Add(analyticviews::View(0, 35, 3.5), object);
  views.Add(analyticviews::View(95, 25, 3.5), object);
  const double azimuths[] = {200, 290, 45, 150, 250, 330};
  double previousVolume = 1e300;
  std::vector<std::pair<Vec, double>> previousFaces;
  for (const double azimuth : azimuths) {
    views.Add(analyticviews::View(azimuth, 20 + azimuth / 20, 3.5), object);
    ZELProcessPolygons hull;
    Build(hull, views);
    const double volume = hullchecks::SignedVolume(hull.GetTriangles(), hull.GetVertices());
    EXPECT_LE(volume, previousVolume * (1 + 1e-6)) << azimuth;
    const hvector<ZELFloatVector3> vertices = hull.GetVertices();
    for (std::size_t v = 0; v < vertices.size(); ++v)
      for (const auto& [n, d] : previousFaces) EXPECT_LE(n.Dot(At(vertices, v)), d + 1e-6);
    previousVolume = volume;
    previousFaces.clear();
    for (std::size_t f = 0; f < hull.GetPolygonNormals().size(); ++f)
      previousFaces.push_back({hull.GetPolygonNormals()[f], hull.GetPolygonDistances()[f]});
  }
}

TEST(VisualHull, OneViewOrAnEmptyViewGivesNoVertex) {
  const Object box = analyticviews::Box(Vec(-0.2, -0.2, 0), Vec(0.2, 0.2, 0.4));
  Views one;
  one.Add(analyticviews::View(30, 30, 3.5), box);
  // With no other camera to reject them, the cells along the camera's focal
  // plane split down to the smallest size: a smaller cube keeps this quick.
  ZELProcessPolygons hull;
  hull.CalculateGeometry(one.cameras, one.silhouettes, 4.0, 32);
  EXPECT_EQ(hull.GetVertices().size(), 0u);
  EXPECT_EQ(hull.GetTriangles().size(), 0u);

  Views withEmpty = Ring(box, 4, 30);
  withEmpty.silhouettes[2] = ZELPolygonSet2D();
  hull.CalculateGeometry(withEmpty.cameras, withEmpty.silhouettes, 20.0, 32);
  EXPECT_EQ(hull.GetVertices().size(), 0u);
  EXPECT_EQ(hull.Statistics().candidates, 0);
}

TEST(VisualHull, CamerasSharingABoxCornerAsSilhouetteVertexStillFinish) {
  // Every view of the ring sees the top corners of the box as silhouette
  // vertices: their rays meet there (exactly, but for rounding), so the
  // counting test (forced by a small edge limit) keeps asking for splits
  // until the cells reach the size floor.
  const Object box = analyticviews::Box(Vec(-0.2, -0.2, 0), Vec(0.2, 0.2, 0.4));
  Views views;
  for (const double azimuth : {45.0, 135.0, 225.0, 315.0}) views.Add(analyticviews::View(azimuth, 35, 3.5), box, 0.0);
  ZELProcessPolygons hull;
  TraceCapture trace;
  try {
    hull.CalculateGeometry(views.cameras, views.silhouettes, 20.0, 6);
  } catch (const ZELTriangulationException& e) {
    // More than three planes meet in those corners: the generator may
    // refuse the surface, but the search has ended.
    EXPECT_STREQ(e.what(), "Rethrow an exception from ZELProcessPolygons::CalculateGeometry");
  }
  EXPECT_GT(hull.Statistics().floorCells, 0);
  EXPECT_NE(std::find_if(trace.lines.begin(), trace.lines.end(),
                         [](const std::string& l) { return l.rfind("cell at size floor: ", 0) == 0; }),
            trace.lines.end());
}

// Each percentage heard, with whether the vertex search had ended then
// (the driver traces before it runs the generator).
struct Percentages : CVGProgressObserver {
  TraceCapture trace;
  std::vector<int> seen;
  std::vector<bool> searchEnded;
  void Update(CVGProgressState* source) override {
    seen.push_back(source->GetPercent());
    searchEnded.push_back(std::find(trace.lines.begin(), trace.lines.end(),
                                    "Before polygonGenerator.generate()") != trace.lines.end());
  }
};

TEST(VisualHull, ProgressReachesAHundredOnlyAtTheEndAndCancellingKeepsTheHull) {
  const Object box = analyticviews::Box(Vec(-0.2, -0.2, 0), Vec(0.2, 0.25, 0.4));
  const Views views = Ring(box, 5, 30);
  ZELProcessPolygons hull;
  Percentages progress;
  CVGProgressManager::Instance().AddObserver(&progress, 0);
  hull.CalculateGeometry(views.cameras, views.silhouettes, 20.0, 32);
  CVGProgressManager::Instance().RemoveObserver(&progress);
  ASSERT_GE(progress.seen.size(), 3u);
  EXPECT_EQ(progress.seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.seen.begin(), progress.seen.end()));
  for (std::size_t i = 0; i < progress.seen.size(); ++i)
    EXPECT_EQ(progress.seen[i] == 100, progress.searchEnded[i]) << testing::PrintToString(progress.seen);

  const hvector<ZELFloatVector3> vertices = hull.GetVertices();
  const hvector<ZELSimpleTriangle> triangles = hull.GetTriangles();
  const Views other = Ring(box, 7, 40);
  {
    CVGIntervalProgressReporter outer("outer");
    CVGProgressManager::Instance().Cancel();
    EXPECT_NO_THROW(hull.CalculateGeometry(other.cameras, other.silhouettes, 20.0, 32));
  }
  EXPECT_TRUE(hull.GetVertices().SharesBodyWith(vertices));
  EXPECT_TRUE(hull.GetTriangles().SharesBodyWith(triangles));
}

// The vertex search shares the cells out over the threads: the same hull,
// vertex for vertex and in the same order, and the same cell counts on one,
// two and eight threads.
TEST(VisualHull, SameHullOnAnyNumberOfThreads) {
  CVGRandom::Seed(3);
  const Views views = Ring(PointCloud(60), 8, 30);
  struct Result {
    std::vector<float> vertices;
    std::vector<int> triangles;
    ZELHullStatistics statistics;
  };
  std::vector<Result> results;
  for (const int threads : {1, 2, 8}) {
    CVGThreadPool pool(threads);
    const CVGThreadPool::Use use(pool);
    CVGRandom::Seed(7);
    ZELProcessPolygons hull;
    Build(hull, views);
    Result r;
    const hvector<ZELFloatVector3> vertices = hull.GetVertices();
    const hvector<ZELSimpleTriangle> triangles = hull.GetTriangles();
    for (const ZELFloatVector3& v : vertices) r.vertices.insert(r.vertices.end(), {v.x, v.y, v.z});
    for (const ZELSimpleTriangle& t : triangles) r.triangles.insert(r.triangles.end(), {t.v[0], t.v[1], t.v[2]});
    r.statistics = hull.Statistics();
    results.push_back(r);
  }
  ASSERT_FALSE(results[0].triangles.empty());
  // Enough cells for every thread to search some at each level.
  EXPECT_GT(results[0].statistics.stageTwoCells, 100);
  for (std::size_t k = 1; k < results.size(); ++k) {
    SCOPED_TRACE(k == 1 ? "two threads" : "eight threads");
    EXPECT_EQ(results[k].vertices, results[0].vertices);
    EXPECT_EQ(results[k].triangles, results[0].triangles);
    EXPECT_EQ(results[k].statistics.stageTwoCells, results[0].statistics.stageTwoCells);
    EXPECT_EQ(results[k].statistics.exactSearches, results[0].statistics.exactSearches);
    EXPECT_EQ(results[k].statistics.records, results[0].statistics.records);
  }
}

// Cancelled while the threads search, the hull returns without a new hull.
class CancelAtFirstStep : public CVGProgressObserver {
public:
  void Update(CVGProgressState* source) override {
    if (source->GetPercent() > 0 && source->GetPercent() < 100) CVGProgressManager::Instance().Cancel();
  }
};

TEST(VisualHull, CancelDuringTheThreadedSearchKeepsTheHull) {
  const Object box = analyticviews::Box(Vec(-0.2, -0.2, 0), Vec(0.2, 0.25, 0.4));
  // Two threads: batches of four candidates, so that the search reports
  // between batches.
  CVGThreadPool pool(2);
  const CVGThreadPool::Use use(pool);
  ZELProcessPolygons hull;
  Build(hull, Ring(box, 5, 30));
  const Views other = Ring(box, 7, 40);
  const hvector<ZELFloatVector3> vertices = hull.GetVertices();
  const hvector<ZELSimpleTriangle> triangles = hull.GetTriangles();
  CancelAtFirstStep cancel;
  {
    CVGIntervalProgressReporter outer("outer");
    CVGProgressManager::Instance().AddObserver(&cancel, 1);
    EXPECT_NO_THROW(hull.CalculateGeometry(other.cameras, other.silhouettes, 20.0, 32));
    CVGProgressManager::Instance().RemoveObserver(&cancel);
    EXPECT_TRUE(CVGProgressManager::Instance().IsCancelled());
  }
  EXPECT_TRUE(hull.GetVertices().SharesBodyWith(vertices));
  EXPECT_TRUE(hull.GetTriangles().SharesBodyWith(triangles));
}

}  // namespace
