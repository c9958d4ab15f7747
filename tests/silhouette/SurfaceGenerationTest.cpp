// Surface generation and its vertex-list helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "silhouette/ZELProcessPolygons.h"
#include "engine/ZEL.h"
#include "mesh/processing/ZELMeshProcessingStage.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELLoopUncrosser.h"
#include "silhouette/ZELSurfaceGeneration.h"
#include "tests/support/HullChecks.h"
#include "tests/support/HullViews.h"
#include "tests/support/TraceCapture.h"
#include "AnalyticViews.h"

namespace {

hvector<ZELFloatVector3> Vertices(std::initializer_list<ZELFloatVector3> list) {
  hvector<ZELFloatVector3> out;
  for (const ZELFloatVector3& v : list) out.push_back(v);
  return out;
}

TEST(VertexHelpers, BoundsCentreIsTheMidpointOfTheExtremes) {
  // The extremes sit on different vertices, the first vertex on none of them.
  const hvector<ZELFloatVector3> vertices =
      Vertices({{0.5f, 0.5f, 0.5f}, {-2.0f, 3.0f, 1.0f}, {4.0f, -1.0f, 0.0f}, {1.0f, 0.0f, 7.0f}});
  const std::array<double, 3> centre = GetVertexBoundsCentre(vertices);
  EXPECT_DOUBLE_EQ(centre[0], 1.0);
  EXPECT_DOUBLE_EQ(centre[1], 1.0);
  EXPECT_DOUBLE_EQ(centre[2], 3.5);
  const std::array<double, 3> single = GetVertexBoundsCentre(Vertices({{1.0f, -2.0f, 3.0f}}));
  EXPECT_EQ(single, (std::array<double, 3>{1.0, -2.0, 3.0}));
}

TEST(VertexHelpers, ScaleVerticesLeavesSharingCopiesAlone) {
  hvector<ZELFloatVector3> vertices = Vertices({{1.0f, -2.0f, 0.25f}, {0.0f, 3.0f, -4.0f}});
  const hvector<ZELFloatVector3> shared = vertices;
  ScaleVertices(vertices, 2.5);
  EXPECT_FALSE(vertices.SharesBodyWith(shared));
  const float expected[2][3] = {{2.5f, -5.0f, 0.625f}, {0.0f, 7.5f, -10.0f}};
  for (std::size_t i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(std::as_const(vertices)[i][k], expected[i][k]);
  EXPECT_FLOAT_EQ(shared[0][1], -2.0f);
  EXPECT_FLOAT_EQ(shared[1][2], -4.0f);
}

TEST(VertexHelpers, PositiveDeterminant) {
  struct Case {
    const char* what;
    std::array<double, 9> m;
    bool positive;
  };
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, true},
      {"rotation about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}, true},
      {"mirror", {1, 0, 0, 0, -1, 0, 0, 0, 1}, false},
      {"point reflection", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, false},
      {"singular", {1, 2, 3, 2, 4, 6, 0, 0, 1}, false},
      // det = 1*(5*10-6*8) - 2*(4*10-6*7) + 3*(4*8-5*7) = 2 + 4 - 9 = -3
      {"full, negative", {1, 2, 3, 4, 5, 6, 7, 8, 10}, false},
      // rows swapped once more: det = +3
      {"full, positive", {4, 5, 6, 1, 2, 3, 7, 8, 10}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasPositiveDeterminant(c.m.data()), c.positive) << c.what;
}

// ---- model building and surface generation on rendered masks of a box

constexpr int Width = 320;
constexpr int Height = 240;

struct RenderedView {
  CVGPerspectiveCameraModel camera;
  CVGMemoryArray2D<char> mask;
};

RenderedView RenderBoxView(double azimuth, double elevation, double distance = 3.0) {
  static const matfixture::Mesh box = hullviews::BoxMesh({-0.3, -0.2, 0}, {0.25, 0.3, 0.45});
  const matfixture::Camera camera = matfixture::LookAtCamera(Width, Height, 300, azimuth, elevation, 0, distance);
  return {matfixture::CameraModelOf(camera), matfixture::MeshMask(box, camera, Width, Height)};
}

// A ring of views of the box at one elevation (memoised: rendering is the
// slow part).
const std::vector<RenderedView>& Ring(int count, double elevation) {
  static std::vector<std::pair<std::pair<int, double>, std::vector<RenderedView>>> cache;
  for (const auto& [key, views] : cache)
    if (key.first == count && key.second == elevation) return views;
  std::vector<RenderedView> views;
  for (int i = 0; i < count; ++i) views.push_back(RenderBoxView(10 + 360.0 * i / count, elevation));
  cache.push_back({{count, elevation}, views});
  return cache.back().second;
}

CVGMemoryArray2D<char> AllBackground() {
  CVGMemoryArray2D<char> mask(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) mask.Row(y)[x].value = 1;
  return mask;
}

// An engine whose images are the views, solved and masked; the cameras count
// as already recalculated. Mesh processing sets up the detail levels.
class Project {
public:
  explicit Project(const std::vector<RenderedView>& views) {
    ZELPrivateData& d = engine.Data();
    ZELInstallMeshProcessing(d);
    d.lensMM = 35.0;
    d.camerasRecalculated = true;
    d.allCamerasSolved = true;
    for (const RenderedView& v : views) Add(v);
  }
  int Add(const RenderedView& v, int flags = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask) {
    ZELImageRecord record;
    record.flags = flags;
    record.camera = v.camera;
    record.mask = CVGPackedArray2D<char>(v.mask);
    return engine.Data().AddImage(record);
  }
  ZEL engine;
};

// A model, current polyhedron and textured faces that a build must replace
// or keep whole.
void PlantModel(ZELPrivateData& d) {
  hvector<ZELFloatVector3> vertices;
  for (int i = 0; i < 4; ++i) vertices.push_back({static_cast<float>(i & 1), static_cast<float>(i >> 1), 0.5f});
  hvector<ZELSimpleTriangle> triangles;
  triangles.push_back({0, 1, 2});
  triangles.push_back({0, 2, 3});
  triangles.push_back({0, 3, 1});
  triangles.push_back({1, 3, 2});
  d.SetModelGeometry(triangles, vertices);
  d.currentPolyVertices = vertices;
  d.currentPolygons.push_back(hvector<hvector<int>>());
  d.faces.push_back(ZELFace());
}

struct Kept {
  hvector<ZELFloatVector3> vertices, polyVertices, control;
  hvector<ZELSimpleTriangle> triangles;
  std::size_t faces = 0, polygons = 0;
  explicit Kept(const ZELPrivateData& d)
      : vertices(d.vertices), polyVertices(d.currentPolyVertices), control(d.controlVertices),
        triangles(d.triangles), faces(d.faces.size()), polygons(d.currentPolygons.size()) {}
  void ExpectSame(const ZELPrivateData& d) const {
    EXPECT_TRUE(d.vertices.SharesBodyWith(vertices));
    EXPECT_TRUE(d.triangles.SharesBodyWith(triangles));
    EXPECT_TRUE(d.currentPolyVertices.SharesBodyWith(polyVertices));
    EXPECT_TRUE(d.controlVertices.SharesBodyWith(control));
    EXPECT_EQ(d.faces.size(), faces);
    EXPECT_EQ(d.currentPolygons.size(), polygons);
  }
};

bool Traced(const TraceCapture& trace, const std::string& text) {
  return std::any_of(trace.Lines().begin(), trace.Lines().end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Cancels at the n-th progress notification (counted from 1).
class CancelAt : public CVGProgressObserver {
public:
  explicit CancelAt(int n) : n(n) { CVGProgressManager::Instance().AddObserver(this, 0); }
  ~CancelAt() override {
    CVGProgressManager::Instance().RemoveObserver(this);
    CVGProgressManager::Instance().cancelFlag = false;
  }
  void Update(CVGProgressState*) override {
    if (++seen == n) CVGProgressManager::Instance().cancelFlag = true;
  }
  int seen = 0;

private:
  int n;
};

TEST(BuildModel, TracesEachMaskAtTheSilhouetteScale) {
  // The mask filter's radius and fraction and the tracer's tolerance follow
  // s = decimation threshold + 1: each threshold's model is the hull of the
  // silhouettes traced with the expected settings.
  struct Case {
    double threshold;
    int radius;
    double fraction;
    double tolerance;
  };
  // (A threshold below 0 is refused before any tracing.)
  const Case cases[] = {{0.0, 1, 0.5, 1.0}, {1.0, 4, 0.25, 2.0}};
  const std::vector<RenderedView>& views = Ring(6, 30);
  for (const Case& c : cases) {
    hvector<CVGPerspectiveCameraModel> cameras;
    hvector<ZELPolygonSet2D> silhouettes;
    CVGRandom::Seed(7);
    for (const RenderedView& v : views) {
      CVGMemoryArray2D<char> mask = v.mask;
      BoxFractionFilter(mask, mask, c.radius, 1, c.fraction);
      ZELBoundaryTracer tracer(1, 0, c.tolerance, 10);
      ZELPolygonSet2D traced, set;
      tracer.TraceToPolygonSet(mask, traced);
      UncrossPolygonSet(traced, set);
      set.BuildQuadTree();
      silhouettes.push_back(set);
      cameras.push_back(v.camera);
    }
    ZELProcessPolygons expected;
    expected.CalculateGeometry(cameras, silhouettes, 20.0, 32);

    Project project(views);
    project.engine.SetDecimationThreshold(c.threshold);
    CVGRandom::Seed(7);
    project.engine.Data().BuildModel(0);
    const ZELPrivateData& d = project.engine.Data();
    ASSERT_EQ(d.currentPolyVertices.size(), expected.GetVertices().size()) << c.threshold;
    for (std::size_t i = 0; i < d.currentPolyVertices.size(); ++i)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(d.currentPolyVertices[i][k], expected.GetVertices()[i][k]) << c.threshold << " vertex " << i;
    EXPECT_EQ(d.currentPolygons.size(), expected.GetPolygons().size());
    // The model is the refined hull: closed and outward.
    EXPECT_GE(d.vertices.size(), d.currentPolyVertices.size());
    EXPECT_TRUE(hullchecks::CheckEdges(d.triangles).closed);
    EXPECT_GT(hullchecks::SignedVolume(d.triangles, d.vertices), 0.0);
  }
}

// A build that makes no model says why, in words the user can act on, and
// keeps the previous model whole.
TEST(BuildModel, FailuresSayWhyAndKeepThePreviousModel) {
  const std::vector<RenderedView>& ring = Ring(6, 30);
  struct Case {
    const char* name;
    std::function<void(Project&)> setUp;
    std::string cause;
    const char* traced;
  };
  const Case cases[] = {
      {"no photographs", [](Project&) {}, "the project has no photographs", nullptr},
      {"no view has a camera",
       [&](Project& p) {
         for (const RenderedView& v : ring) p.Add(v, ZELPrivateData::HasMask);
       },
       "no photograph has both a camera and a mask", nullptr},
      {"every mask is empty",
       [&](Project& p) {
         for (int i = 0; i < 3; ++i) p.Add({ring[static_cast<std::size_t>(i)].camera, AllBackground()});
       },
       "the masks of all 3 photographs are empty", "dropping image 2: no silhouette"},
      // Masking by brightness decides every pixel by the threshold: it is
      // named.
      {"every mask is empty at the brightness threshold",
       [&](Project& p) {
         for (int i = 0; i < 3; ++i) p.Add({ring[static_cast<std::size_t>(i)].camera, AllBackground()});
         p.engine.Data().dataSource = 1;
         p.engine.SetBackgroundThreshold(10.0f);
       },
       "the masks of all 3 photographs are empty: the project masks by brightness (DATA_SOURCE 1) at the background "
       "detection threshold (BACKGROUND_THRESHOLD) 10; a lower threshold keeps more of the subject",
       "dropping image 2: no silhouette"},
      // The box is some 55 pixels across: the filter of threshold 100 (a
      // window of 405 pixels) leaves nothing of it, one of 20 keeps it.
      {"the threshold simplifies every outline away",
       [&](Project& p) {
         for (const RenderedView& v : ring) p.Add(v);
         p.engine.SetDecimationThreshold(100.0);
       },
       "no mask kept an outline at the silhouette decimation threshold 100: the outlines of 6 of the 6 "
       "photographs were simplified away (the subject is too small in them for that threshold; a lower threshold "
       "keeps them)",
       "dropping image 5: no outline left at the silhouette scale"},
      {"no outline can be untangled",
       [&](Project& p) {
         for (const RenderedView& v : ring) p.Add(v);
       },
       "no mask gave an outline that could be used (6 could not be untangled: links error)",
       "dropping image 0: links error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project({});
    c.setUp(project);
    ZELPrivateData& d = project.engine.Data();
    PlantModel(d);
    const Kept kept(d);
    std::optional<ZELUncrossOverride> failing;
    if (c.cause.find("untangled") != std::string::npos)
      failing.emplace([](const ZELPolygonSet2D&, ZELPolygonSet2D&) { throw CVGException("links error"); });
    TraceCapture trace;
    std::string what;
    try {
      d.BuildModel(0);
    } catch (const CVGException& e) {
      what = e.what();
    }
    EXPECT_EQ(what, c.cause);
    kept.ExpectSame(d);
    if (c.traced != nullptr) {
      EXPECT_TRUE(Traced(trace, c.traced));
    }
  }
  // The same views at a threshold of 20 build their model.
  Project project(ring);
  project.engine.SetDecimationThreshold(20.0);
  project.engine.Data().BuildModel(0);
  EXPECT_TRUE(project.engine.HasModel());
  EXPECT_GT(project.engine.Data().triangles.size(), 4u);
}

TEST(BuildModel, ACancelKeepsThePreviousModel) {
  // A cancel while the masks are traced.
  Project project(Ring(6, 30));
  ZELPrivateData& d = project.engine.Data();
  PlantModel(d);
  const Kept kept(d);
  {
    CancelAt cancel(1);
    d.BuildModel(0);
  }
  kept.ExpectSame(d);
}

TEST(BuildModel, ViewsWithoutAnOutlineAreLeftOut) {
  // A view whose mask has no subject, or whose outline cannot be uncrossed,
  // changes nothing: the hull is the one of the other views, vertex for
  // vertex.
  const std::vector<RenderedView>& views = Ring(6, 30);
  Project plain(views);
  CVGRandom::Seed(3);
  plain.engine.Data().BuildModel(0);

  // The third uncrossing (image 2's) fails as the uncrosser does on links it
  // cannot follow; the others run as usual.
  auto failThird = [](int& calls) {
    return [&calls](const ZELPolygonSet2D& traced, ZELPolygonSet2D& out) {
      if (calls++ == 2) throw CVGException("links error");
      ZELLoopUncrosser uncrosser;
      UncrossPolygonSet(uncrosser, traced, out);
    };
  };
  const struct {
    const char* name;
    bool failUncrossing;
    const char* reason;
  } rows[] = {{"all background", false, "no silhouette"}, {"uncrossing fails", true, "links error"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Project project({});
    for (std::size_t i = 0; i < views.size(); ++i) {
      if (i == 2) project.Add({views[4].camera, row.failUncrossing ? views[4].mask : AllBackground()});
      project.Add(views[i]);
    }
    int calls = 0;
    std::optional<ZELUncrossOverride> failing;
    if (row.failUncrossing) failing.emplace(failThird(calls));
    TraceCapture trace;
    CVGRandom::Seed(3);
    project.engine.Data().BuildModel(0);
    EXPECT_TRUE(Traced(trace, std::string("dropping image 2: ") + row.reason));
    EXPECT_TRUE(Traced(trace, "about to build model using 6 cameras"));
    const ZELPrivateData& a = plain.engine.Data();
    const ZELPrivateData& b = project.engine.Data();
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (std::size_t i = 0; i < a.vertices.size(); ++i)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(a.vertices[i][k], b.vertices[i][k]);
    ASSERT_EQ(a.triangles.size(), b.triangles.size());
  }
}

TEST(BuildModel, TheSameModelOnOneTwoAndEightThreads) {
  // The views are traced and uncrossed side by side: the hull, the refined
  // model, the generator's draws and the views left out are those of one
  // thread, with a view without an outline inside a batch and at the end.
  const std::vector<RenderedView>& views = Ring(6, 30);
  auto makeProject = [&] {
    auto project = std::make_unique<Project>(std::vector<RenderedView>{});
    for (std::size_t i = 0; i < views.size(); ++i) {
      if (i == 2) project->Add({views[4].camera, AllBackground()});
      project->Add(views[i]);
    }
    project->Add({views[1].camera, AllBackground()});
    return project;
  };
  struct Result {
    std::vector<float> hull, model;
    std::vector<int> triangles;
    std::uint32_t state = 0;
  };
  std::vector<Result> results;
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    CVGThreadPool pool(threads, 1);
    const CVGThreadPool::Use use(pool);
    auto project = makeProject();
    TraceCapture trace;
    CVGRandom::Seed(3);
    project->engine.Data().BuildModel(0);
    EXPECT_TRUE(Traced(trace, "dropping image 2: no silhouette"));
    EXPECT_TRUE(Traced(trace, "dropping image 7: no silhouette"));
    EXPECT_TRUE(Traced(trace, "about to build model using 6 cameras"));
    const ZELPrivateData& d = project->engine.Data();
    Result r;
    for (const ZELFloatVector3& v : d.currentPolyVertices) r.hull.insert(r.hull.end(), {v[0], v[1], v[2]});
    for (const ZELFloatVector3& v : d.vertices) r.model.insert(r.model.end(), {v[0], v[1], v[2]});
    for (const ZELSimpleTriangle& t : d.triangles) r.triangles.insert(r.triangles.end(), {t[0], t[1], t[2]});
    r.state = CVGRandom::State();
    results.push_back(r);

    // A cancel at any progress step of a build on these threads returns
    // with the planted model whole or with a whole new one.
    if (threads == 1) continue;
    int notifications = 0;
    {
      auto counted = makeProject();
      CancelAt counter(1 << 30);
      counted->engine.Data().BuildModel(0);
      notifications = counter.seen;
    }
    for (int k = 1; k <= notifications; ++k) {
      auto cancelled = makeProject();
      ZELPrivateData& c = cancelled->engine.Data();
      PlantModel(c);
      const Kept kept(c);
      {
        CancelAt cancel(k);
        EXPECT_NO_THROW(c.BuildModel(0)) << k;
      }
      if (c.vertices.SharesBodyWith(kept.vertices))
        kept.ExpectSame(c);
      else
        EXPECT_EQ(c.currentPolyVertices.size() * 3, r.hull.size()) << k;
    }
  }
  ASSERT_FALSE(results[0].hull.empty());
  for (std::size_t k = 1; k < results.size(); ++k) {
    EXPECT_EQ(results[k].hull, results[0].hull) << k;
    EXPECT_EQ(results[k].model, results[0].model) << k;
    EXPECT_EQ(results[k].triangles, results[0].triangles) << k;
    EXPECT_EQ(results[k].state, results[0].state) << k;
  }
}

TEST(BuildModel, IdenticalCamerasAreSeparated) {
  const std::vector<RenderedView>& views = Ring(6, 30);
  Project project(views);
  project.Add(views[1]);
  TraceCapture trace;
  project.engine.Data().BuildModel(0);
  EXPECT_TRUE(Traced(trace, "adding noise to camera"));
  EXPECT_TRUE(project.engine.HasModel());
  EXPECT_TRUE(Traced(trace, "about to build model using 7 cameras"));
}

TEST(SurfaceGeneration, TopViewMarks) {
  // The angle is measured from the vertical at the mat's centre: cameras
  // low over the mat (elevation below 20 degrees) are top views, beside at
  // least 16 ordinary views.
  struct Case {
    const char* what;
    int ordinary;
    double elevation;
    int extraFlags;
    bool marked;
  };
  const Case cases[] = {
      {"elevation 15 (angle 75)", 16, 15, 0, true},
      {"elevation 15 beside 15 views", 15, 15, 0, false},
      {"elevation 19", 16, 19, 0, true},
      {"elevation 21", 16, 21, 0, false},
      {"elevation 85", 16, 85, 0, false},
      {"already merged", 16, 15, ZELPrivateData::Merged, false},
      {"located from markers", 16, 15, ZELPrivateData::NotMatImage, false},
      {"rejected", 16, 15, ZELPrivateData::Rejected, false},
  };
  for (const Case& c : cases) {
    Project project({});
    for (int i = 0; i < c.ordinary; ++i)
      project.Add({analyticviews::View(360.0 * i / c.ordinary, 40, 3), AllBackground()});
    const int extra = project.Add({analyticviews::View(30, c.elevation, 3), AllBackground()},
                                  ZELPrivateData::CameraSolved | ZELPrivateData::HasMask | c.extraFlags);
    ZELPrivateData& d = project.engine.Data();
    MarkTopViews(d);
    EXPECT_EQ(d.IsTopView(extra), c.marked) << c.what;
    for (int i = 0; i < c.ordinary; ++i) EXPECT_FALSE(d.IsTopView(i)) << c.what;
  }
  // The boundary: 70 degrees counts as ordinary.
  EXPECT_NEAR(CameraAngleFromVertical(analyticviews::View(0, 20, 3)), 70.0, 1e-9);
  EXPECT_NEAR(CameraAngleFromVertical(analyticviews::View(0, 19, 3)), 71.0, 1e-9);
}


TEST(SurfaceGeneration, DecimationTarget) {
  EXPECT_EQ(SurfaceDecimationTarget(10000, 20010), 9995);
  EXPECT_EQ(SurfaceDecimationTarget(10000, 20011), 9995);
  EXPECT_EQ(SurfaceDecimationTarget(10000, 20000), 0);
  EXPECT_EQ(SurfaceDecimationTarget(3, 4), 0);
}

TEST(SurfaceGeneration, CheckEnoughViews) {
  const std::vector<RenderedView>& views = Ring(6, 30);
  Project project({});
  project.Add(views[0]);
  project.Add(views[1], ZELPrivateData::CameraSolved);  // no mask
  project.Add(views[2], ZELPrivateData::HasMask);       // no camera
  EXPECT_EQ(project.engine.CheckEnoughViews(), 2);
  project.Add(views[3]);
  EXPECT_EQ(project.engine.CheckEnoughViews(), 0);
}

TEST(SurfaceGeneration, BuildsDetailLevelsAndSharesTheUnclippedLists) {
  // AutoMerge off: a low camera stays an ordinary view and the marks set by
  // hand stay; MAX_ERROR 0 leaves INIT_TRIANGLES alone, above 0 sets it.
  const std::vector<RenderedView>& views = Ring(6, 30);
  for (float maxError : {0.0f, 0.01f}) {
    Project project(views);
    project.Add(RenderBoxView(100, 15));
    const int marked = project.Add(RenderBoxView(200, 60));
    ZEL& engine = project.engine;
    engine.SetAutoMerge(false);
    engine.SetTopView(marked, true);
    engine.SetInitTriangles(1234);
    engine.SetMaxSurfaceError(maxError);
    TraceCapture trace;
    engine.GenerateSurface(0);
    const ZELPrivateData& d = engine.Data();
    EXPECT_FALSE(Traced(trace, "top view 6"));
    EXPECT_TRUE(d.IsTopView(marked));
    EXPECT_TRUE(Traced(trace, "about to build model using 7 cameras"));
    ASSERT_TRUE(engine.HasModel());
    EXPECT_EQ(engine.GetMaxDetail(), static_cast<int>(d.vertices.size()));
    EXPECT_GT(d.decimationSequence.size(), 0u);
    EXPECT_TRUE(d.controlVertices.SharesBodyWith(d.vertices));
    EXPECT_TRUE(d.controlTriangles.SharesBodyWith(d.triangles));
    if (maxError == 0.0f) {
      EXPECT_EQ(engine.GetInitTriangles(), 1234);
    } else {
      EXPECT_NE(engine.GetInitTriangles(), 1234);
      EXPECT_GT(engine.GetInitTriangles(), 0);
      EXPECT_LE(engine.GetInitTriangles(), static_cast<int>(d.triangles.size()));
    }
    // The raw arrays are the model's lists.
    const float* v = nullptr;
    const int* t = nullptr;
    int vertexCount = 0, triangleCount = 0;
    engine.LockModel();
    engine.GetModelArrays(v, vertexCount, t, triangleCount);
    EXPECT_EQ(v, &d.vertices[0].x);
    EXPECT_EQ(vertexCount, static_cast<int>(d.vertices.size()));
    EXPECT_EQ(t, &d.triangles[0].v[0]);
    EXPECT_EQ(triangleCount, static_cast<int>(d.triangles.size()));
    engine.UnlockModel();
  }
}

TEST(SurfaceGeneration, ATopViewIsLeftOutOfTheBuildThenCarvedIn) {
  // Sixteen ordinary views and one low over the mat (angle 75 from the
  // vertical): it is marked, left out of the build, merged or not, carved;
  // afterwards its mark is clear, mergeScale is 9 and the unclipped lists
  // share the final model.
  Project project(Ring(16, 35));
  const int low = project.Add(RenderBoxView(30, 15));
  ZEL& engine = project.engine;
  engine.SetAutoMerge(true);
  TraceCapture trace;
  engine.GenerateSurface(0);
  const ZELPrivateData& d = engine.Data();
  EXPECT_TRUE(Traced(trace, "top view 16"));
  EXPECT_TRUE(Traced(trace, "about to build model using 16 cameras"));
  EXPECT_TRUE(Traced(trace, "about to merge 16 camera as a top view"));
  EXPECT_TRUE(Traced(trace, "just before incremental build for image 16"));
  EXPECT_FALSE(engine.IsTopView(low));
  EXPECT_EQ(d.mergeScale, 9.0);
  ASSERT_TRUE(engine.HasModel());
  EXPECT_TRUE(hullchecks::CheckEdges(d.triangles).closed);
  EXPECT_TRUE(d.controlVertices.SharesBodyWith(d.vertices));
  EXPECT_TRUE(d.controlTriangles.SharesBodyWith(d.triangles));
}

TEST(SurfaceGeneration, AFailureClearsTheTopViewMarks) {
  // Sixteen ordinary views that mask nothing and one low view: it is marked,
  // the build fails, and the mark is gone.
  Project project({});
  for (int i = 0; i < 16; ++i) project.Add({analyticviews::View(360.0 * i / 16, 40, 3), AllBackground()});
  const int low = project.Add(RenderBoxView(30, 15));
  ZEL& engine = project.engine;
  engine.SetAutoMerge(true);
  TraceCapture trace;
  EXPECT_THROW(engine.GenerateSurface(0), CVGException);
  EXPECT_TRUE(Traced(trace, "top view 16"));
  EXPECT_FALSE(engine.IsTopView(low));
  EXPECT_FALSE(engine.HasModel());
}

TEST(SurfaceGeneration, CancelAtEveryProgressStep) {
  // The flag set at the k-th progress notification, for every k up to a run
  // that completes: no exception, indices in range, the unclipped lists and
  // detail values consistent, no top-view mark left; a cancel inside the
  // build leaves the planted model whole.
  const std::vector<RenderedView>& views = Ring(6, 30);
  int notifications = 0;
  {
    Project project(views);
    CancelAt counter(1 << 30);
    project.engine.GenerateSurface(0);
    notifications = counter.seen;
  }
  ASSERT_GT(notifications, 3);
  for (int k = 1; k <= notifications; ++k) {
    Project project(views);
    ZELPrivateData& d = project.engine.Data();
    PlantModel(d);
    const Kept kept(d);
    {
      CancelAt cancel(k);
      EXPECT_NO_THROW(project.engine.GenerateSurface(0)) << k;
    }
    ZELLockGuard guard(d);
    for (const ZELSimpleTriangle& t : std::as_const(d.triangles))
      for (int c = 0; c < 3; ++c) ASSERT_TRUE(t[c] >= 0 && t[c] < static_cast<int>(d.vertices.size())) << k;
    for (std::size_t i = 0; i < d.flags.size(); ++i) EXPECT_FALSE(d.IsTopView(static_cast<int>(i))) << k;
    if (d.vertices.SharesBodyWith(kept.vertices)) {
      kept.ExpectSame(d);  // cancelled before the build published
      continue;
    }
    EXPECT_TRUE(d.controlVertices.SharesBodyWith(d.vertices)) << k;
    EXPECT_TRUE(d.controlTriangles.SharesBodyWith(d.triangles)) << k;
    EXPECT_EQ(d.maxDetail, static_cast<int>(d.vertices.size())) << k;
    EXPECT_LE(d.currentDetail, d.maxDetail) << k;
    EXPECT_EQ(d.faces.size(), 0u) << k;
  }
}

TEST(SurfaceGeneration, ReadersUnderTheLockSeeWholeModels) {
  // A worker generates while this thread reads the raw arrays under the
  // lock; every read is a closed mesh with indices in range (also a
  // ThreadSanitizer target).
  Project project(Ring(6, 30));
  ZEL& engine = project.engine;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    engine.GenerateSurface(0);
    done = true;
  });
  int reads = 0;
  while (!done || reads == 0) {
    engine.LockModel();
    const float* v = nullptr;
    const int* t = nullptr;
    int vertexCount = 0, triangleCount = 0;
    engine.GetModelArrays(v, vertexCount, t, triangleCount);
    for (int i = 0; i < 3 * triangleCount; ++i) ASSERT_TRUE(t[i] >= 0 && t[i] < vertexCount);
    double sum = 0;
    for (int i = 0; i < 3 * vertexCount; ++i) sum += v[i];
    EXPECT_TRUE(std::isfinite(sum));
    const bool modelled = engine.HasModel();
    const int maxDetail = engine.GetMaxDetail();
    engine.UnlockModel();
    if (modelled) {
      EXPECT_GT(maxDetail, 0);
    }
    ++reads;
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_TRUE(engine.HasModel());
}

}  // namespace
