// The optimisation driver on masks rendered by the fixture renderer with
// known cameras: its stages, the working image selection through the view
// selector, the flags it leaves, the initial mesh, the sizes of the stored
// meshes, the end of an optimisation, a cancel at any step with the call
// that resumes it, a view thread reading the model throughout a run, the
// end of runs whose surface vanishes or that cannot match the silhouettes,
// and the surface a run starts from when the model is shown coarse.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "engine/ZEL.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "mesh/processing/ZEL_Snake.h"
#include "tests/support/HullChecks.h"
#include "tests/support/HullViews.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/OptimiserScene.h"
#include "tests/support/TraceCapture.h"

namespace {

using optimiserscene::Cancel;
using optimiserscene::Project;
using optimiserscene::SphereViews;
using optimiserscene::View;
using optimiserscene::Watch;

TEST(OptimiseMesh, WalksTheStagesAndEndsWithTheStoredModel) {
  // A model and six views: stage 1 initialises, 2 resamples, 3 loops, 4 is
  // done; each named step runs at its stage. The flags are left as they
  // were, the refined cameras reach the project, standard output stays
  // empty, and the end stores the model and drops the optimiser.
  Project project(SphereViews(6));
  project.PlantModel();
  ZEL& engine = project.engine;
  const ZELPrivateData& d = engine.Data();
  const std::vector<int> flags = project.Flags();
  std::vector<std::pair<std::string, int>> seen;
  {
    Watch watch([&](const std::string& name) {
      if (!name.empty() && (seen.empty() || seen.back().first != name))
        seen.push_back({name, engine.GetOptimisationProgress()});
    });
    EXPECT_EQ(engine.GetOptimisationProgress(), -1);
    testing::internal::CaptureStdout();
    engine.OptimiseMesh(0, 32, false, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  EXPECT_EQ(engine.GetOptimisationProgress(), 4);
  const std::pair<const char*, int> expected[] = {
      {"intialising snake", 1}, {"initial resample", 2}, {"mesh smoothed", 3}};
  for (const auto& [name, stage] : expected) {
    const auto at = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == name; });
    ASSERT_NE(at, seen.end()) << name;
    EXPECT_EQ(at->second, stage) << name;
  }
  EXPECT_EQ(project.Flags(), flags);
  ASSERT_TRUE(d.optimiser);
  EXPECT_GE(d.optimiser->IterationCount(), 1);
  for (int i = 0; i < d.GetWorkingImageCount(); ++i) {
    CVGPerspectiveCameraModel refined;
    d.optimiser->GetCamera(i, refined);
    const int image = d.workingImageIndices[static_cast<std::size_t>(i)];
    const CVGPoint3D probe(0.1, -0.05, 0.4);
    const CVGPoint2D a = refined.Project(probe), b = d.cameras[static_cast<std::size_t>(image)].Project(probe);
    EXPECT_NEAR(a[0], b[0], 1e-9);
    EXPECT_NEAR(a[1], b[1], 1e-9);
  }
  EXPECT_TRUE(hullchecks::CheckEdges(d.triangles).closed);

  engine.UpdateModelFromOptimiser();
  EXPECT_EQ(engine.GetOptimisationProgress(), -1);
  EXPECT_FALSE(d.optimiser);
  EXPECT_TRUE(d.controlVertices.SharesBodyWith(d.vertices));
  EXPECT_TRUE(d.controlTriangles.SharesBodyWith(d.triangles));
  EXPECT_TRUE(hullchecks::CheckEdges(d.triangles).closed);
}

TEST(OptimiseMesh, WorksOnTheFirstImagesOfTheViewSelection) {
  // 36 views, at most 32: the optimiser gets the selector's first 32 (the
  // highest numbers); the rejections are temporary. A cancel at the initial
  // resample leaves stage 2. A later call with another maximum replaces the
  // optimiser and starts again at initialisation.
  Project project(SphereViews(36));
  project.PlantModel();
  ZEL& engine = project.engine;
  const ZELPrivateData& d = engine.Data();
  const std::vector<int> flags = project.Flags();
  {
    Watch watch([](const std::string& name) {
      if (name == "initial resample") Cancel();
    });
    engine.OptimiseMesh(1, 32, false, false);
  }
  EXPECT_GE(project.factory->calls, 1);
  EXPECT_EQ(engine.GetOptimisationProgress(), 2);
  ASSERT_TRUE(d.optimiser);
  EXPECT_EQ(d.optimiser->GetCameraCount(), 32);
  std::set<int> working(d.workingImageIndices.begin(), d.workingImageIndices.end());
  std::set<int> expected;
  for (int i = 4; i < 36; ++i) expected.insert(i);
  EXPECT_EQ(working, expected);
  EXPECT_EQ(project.Flags(), flags);

  ASSERT_EQ(d.optimiser->MapCount(), 32);
  std::vector<int> stages;
  {
    Watch watch([&](const std::string& name) {
      if (name == "intialising snake") {
        stages.push_back(engine.GetOptimisationProgress());
        Cancel();
      }
    });
    engine.OptimiseMesh(1, 20, false, false);
  }
  ASSERT_TRUE(d.optimiser);
  // A new optimiser (the allocator may give it the old one's address),
  // stopped while building its maps.
  EXPECT_LT(d.optimiser->MapCount(), 20);
  EXPECT_EQ(d.optimiser->GetCameraCount(), 20);
  EXPECT_EQ(stages, std::vector<int>{1});
  EXPECT_EQ(engine.GetOptimisationProgress(), 1);
  EXPECT_EQ(project.Flags(), flags);
}

TEST(OptimiseMesh, ACancelInTheLoopEndsItWithTheLastStoredMesh) {
  // Cancelled as the second iteration starts: the loop ends at stage 4,
  // the model is the mesh stored after the first iteration.
  Project project(SphereViews(6));
  project.PlantModel();
  ZEL& engine = project.engine;
  const ZELPrivateData& d = engine.Data();
  const hvector<ZELFloatVector3> planted = d.vertices;
  int iterations = 0;
  hvector<ZELFloatVector3> stored;
  {
    Watch watch([&](const std::string& name) {
      if (name == "mesh smoothed" && iterations++ == 0) return;
      if (name == "mesh smoothed" && iterations == 2) {
        stored = d.vertices;
        Cancel();
      }
    });
    engine.OptimiseMesh(1, 32, false, false);
  }
  EXPECT_EQ(engine.GetOptimisationProgress(), 4);
  ASSERT_GE(iterations, 2);
  EXPECT_FALSE(d.vertices.SharesBodyWith(planted));
  EXPECT_TRUE(d.vertices.SharesBodyWith(stored));
  EXPECT_TRUE(hullchecks::CheckEdges(d.triangles).closed);
}

// Where a report falls: the named reporter that made it, the optimiser
// iteration it belongs to (-1 before the loop) and whether the iteration's
// solve is done (the repair pass follows it every fifth iteration).
struct Report {
  std::string name;
  int percent = 0;
  int iteration = -1;
  bool solved = false;
};

// Hears every named reporter of the run (levels 0 to 2) and numbers the
// reports from 0; act sees each with its number. Resets the cancel flag
// when done.
class Counter : public CVGProgressObserver {
public:
  Counter(const ZELPrivateData& d, std::function<void(int, const Report&)> act) : d(d), act(std::move(act)) {
    for (int level = 0; level <= 2; ++level) CVGProgressManager::Instance().AddObserver(this, level);
  }
  ~Counter() override {
    CVGProgressManager::Instance().RemoveObserver(this);
    CVGProgressManager::Instance().cancelFlag = false;
  }
  void Update(CVGProgressState* source) override {
    Report r;
    r.name = source->GetName();
    r.percent = source->GetPercent();
    if (r.name == "mesh smoothed") {
      // Each iteration's reporter starts again from 0.
      if (r.percent < lastSmoothed) ++iteration;
      lastSmoothed = r.percent;
    }
    r.iteration = iteration;
    r.solved = d.optimiser && d.optimiser->IterationCount() > iteration;
    act(count++, r);
  }

private:
  const ZELPrivateData& d;
  std::function<void(int, const Report&)> act;
  int count = 0, iteration = -1, lastSmoothed = 101;
};

// V - E + F over the used vertices: 2 for a closed surface of the sphere's
// kind (an edge or vertex shared by two sheets would change it).
long EulerCharacteristic(const hvector<ZELSimpleTriangle>& triangles) {
  const hullchecks::EdgeUse use = hullchecks::CheckEdges(triangles);
  return static_cast<long>(use.vertices) - static_cast<long>(use.edges) + static_cast<long>(triangles.size());
}

TEST(OptimiseMesh, ACancelAnywhereKeepsTheStoredMeshAndTheNextCallResumes) {
  // Eight views, at most six (so the flags change for a while on every
  // call). A run without cancel gives the reports' places and the final
  // model. Then, for a report in the middle of each step, a fresh project
  // is cancelled there: the model is the mesh stored last before the
  // cancel (never a half-processed working copy), whole and closed; the
  // flags are as before; the stage is the step's. A second call resumes at
  // that stage and ends at 4, and where the loop had not started yet it
  // ends with the model of the uninterrupted run.
  const std::vector<View>& views = SphereViews(8);
  constexpr int kMax = 6;
  std::vector<Report> reports;
  hvector<ZELFloatVector3> finalVertices;
  {
    Project project(views);
    project.PlantModel();
    Counter counter(project.engine.Data(), [&](int, const Report& r) { reports.push_back(r); });
    project.engine.OptimiseMesh(1, kMax, false, false);
    ASSERT_EQ(project.engine.GetOptimisationProgress(), 4);
    finalVertices = project.engine.Data().vertices;
  }

  struct Case {
    const char* step;
    std::function<bool(const Report&)> in;
    int stage;
    std::vector<std::string> resumedSteps;  // named steps the second call runs
  };
  const Case cases[] = {
      {"snake initialisation", [](const Report& r) { return r.name == "intialising snake"; }, 1,
       {"intialising snake", "initial resample", "mesh smoothed"}},
      {"initial resample", [](const Report& r) { return r.name == "initial resample"; }, 2,
       {"initial resample", "mesh smoothed"}},
      {"iteration 1",
       [](const Report& r) { return r.name == "mesh smoothed" && r.iteration == 1 && !r.solved; }, 4, {}},
      {"repair pass",
       [](const Report& r) { return r.name == "mesh smoothed" && r.iteration == 4 && r.solved && r.percent < 90; },
       4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::vector<int> at;
    for (std::size_t k = 0; k < reports.size(); ++k)
      if (c.in(reports[k])) at.push_back(static_cast<int>(k));
    ASSERT_GE(at.size(), 3u) << "too few reports to cancel inside the step";
    const int k = at[at.size() / 2];

    Project project(views);
    project.PlantModel();
    ZEL& engine = project.engine;
    const ZELPrivateData& d = engine.Data();
    const std::vector<int> flags = project.Flags();
    hvector<ZELFloatVector3> storedVertices;
    hvector<ZELSimpleTriangle> storedTriangles;
    {
      Counter counter(d, [&](int n, const Report&) {
        if (n != k) return;
        storedVertices = d.vertices;
        storedTriangles = d.triangles;
        Cancel();
      });
      engine.OptimiseMesh(1, kMax, false, false);
    }
    ASSERT_FALSE(storedVertices.empty()) << "report " << k << " never came";
    EXPECT_EQ(engine.GetOptimisationProgress(), c.stage);
    EXPECT_TRUE(d.vertices.SharesBodyWith(storedVertices));
    EXPECT_TRUE(d.triangles.SharesBodyWith(storedTriangles));
    const hullchecks::EdgeUse use = hullchecks::CheckEdges(d.triangles);
    EXPECT_TRUE(use.closed);
    EXPECT_TRUE(use.oriented);
    EXPECT_EQ(EulerCharacteristic(d.triangles), 2);
    EXPECT_EQ(project.Flags(), flags);

    std::vector<std::string> resumed;
    {
      Watch watch([&](const std::string& name) {
        const bool step = name == "intialising snake" || name == "initial resample" || name == "mesh smoothed";
        if (step && std::find(resumed.begin(), resumed.end(), name) == resumed.end()) resumed.push_back(name);
      });
      engine.OptimiseMesh(1, kMax, false, false);
    }
    EXPECT_EQ(resumed, c.resumedSteps);
    EXPECT_EQ(engine.GetOptimisationProgress(), 4);
    EXPECT_EQ(project.Flags(), flags);
    EXPECT_TRUE(hullchecks::CheckEdges(d.triangles).closed);
    if (c.stage < 3) {
      ASSERT_EQ(d.vertices.size(), finalVertices.size());
      for (std::size_t i = 0; i < finalVertices.size(); ++i) {
        ASSERT_EQ(d.vertices[i].x, finalVertices[i].x) << i;
        ASSERT_EQ(d.vertices[i].y, finalVertices[i].y) << i;
        ASSERT_EQ(d.vertices[i].z, finalVertices[i].z) << i;
      }
    } else {
      EXPECT_TRUE(d.vertices.SharesBodyWith(storedVertices)) << "a finished loop runs no further iteration";
    }
  }
}

TEST(OptimiseMesh, AReaderUnderTheLockSeesWholeListsThroughoutARun) {
  // A view thread reads the model, its normals and the cameras under the
  // engine lock while a whole run (eight views, at most six) writes them on
  // this thread: every read sees lists that fit together. Also run under
  // ThreadSanitizer.
  Project project(SphereViews(8));
  project.PlantModel();
  ZEL& engine = project.engine;
  const ZELPrivateData& d = engine.Data();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    const CVGPoint3D probe(0.05, -0.1, 0.35);
    while (!done.load()) {
      engine.LockModel();
      const ZELFloatVector3* normals = nullptr;
      const ZELSimpleTriangle* triangles = nullptr;
      int count = 0;
      engine.GetVertexNormals(normals, count, triangles);
      const std::size_t vertexCount = d.vertices.size();
      if (count != static_cast<int>(vertexCount) || d.triangles.empty() || triangles != d.triangles.data()) ++bad;
      for (std::size_t t = 0; t < d.triangles.size(); ++t)
        for (int c = 0; c < 3; ++c)
          if (triangles[t][c] < 0 || triangles[t][c] >= count) ++bad;
      for (int v = 0; v < count; ++v) {
        const ZELFloatVector3& n = normals[v];
        const double length = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
        if (!(length < 1.0001) || (length != 0.0 && length < 0.9999)) ++bad;
      }
      if (d.workingCameras.size() != d.workingImageIndices.size()) ++bad;
      for (const hvector<CVGPerspectiveCameraModel>* list : {&d.cameras, &d.workingCameras})
        for (const CVGPerspectiveCameraModel& camera : *list) {
          const CVGPoint2D p = camera.Project(probe);
          if (!std::isfinite(p[0]) || !std::isfinite(p[1])) ++bad;
        }
      engine.UnlockModel();
      ++reads;
      std::this_thread::yield();
    }
  });
  try {
    engine.OptimiseMesh(1, 6, false, false);
    engine.UpdateModelFromOptimiser();
  } catch (...) {
    done = true;
    reader.join();
    throw;
  }
  done = true;
  reader.join();
  EXPECT_EQ(engine.GetOptimisationProgress(), -1);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

TEST(OptimiseMesh, WithoutASelectorTheRunsThatNeedOneAreRefused) {
  struct Case {
    const char* what;
    bool model;
    int maxImages;
  };
  const Case cases[] = {{"no model yet", false, 32}, {"more images than the maximum", true, 4}};
  for (const Case& c : cases) {
    Project project(SphereViews(6), false);
    if (c.model) project.PlantModel();
    const std::vector<int> flags = project.Flags();
    try {
      project.engine.OptimiseMesh(1, c.maxImages, false, false);
      ADD_FAILURE() << c.what;
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "no texture view selector installed") << c.what;
    }
    EXPECT_EQ(project.Flags(), flags) << c.what;
  }
}

TEST(OptimiseMesh, WithoutAModelTheSurfaceIsGeneratedFromSixImages) {
  // No model, twelve views, at most eight: the surface is generated from
  // the first six of the selection; a cancel right after the generation
  // leaves stage 0 with the optimiser made from the selection's first
  // eight, the working set back on those eight (camera i of the optimiser
  // is working camera i) and the flags as they were.
  Project project(SphereViews(12));
  ZEL& engine = project.engine;
  const ZELPrivateData& d = engine.Data();
  const std::vector<int> before = project.Flags();
  TraceCapture trace;
  {
    Watch watch([&](const std::string&) {
      if (d.hasModel) Cancel();
    });
    engine.OptimiseMesh(1, 8, false, false);
  }
  EXPECT_EQ(engine.GetOptimisationProgress(), 0);
  ASSERT_TRUE(d.optimiser);
  ASSERT_EQ(d.optimiser->GetCameraCount(), 8);
  ASSERT_TRUE(engine.HasModel());
  EXPECT_EQ(project.Flags(), before);
  EXPECT_TRUE(std::any_of(trace.Lines().begin(), trace.Lines().end(), [](const std::string& line) {
    return line.find("about to build model using 6 cameras") != std::string::npos;
  }));
  EXPECT_EQ(std::vector<int>(d.workingImageIndices.begin(), d.workingImageIndices.end()),
            (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11}));
  const CVGPoint3D probe(0.05, 0.1, 0.3);
  for (int i = 0; i < 8; ++i) {
    const CVGPoint2D a = d.optimiser->Cameras()[static_cast<std::size_t>(i)].Project(probe);
    const CVGPoint2D b = d.workingCameras[static_cast<std::size_t>(i)].Project(probe);
    EXPECT_EQ(a[0], b[0]) << i;
    EXPECT_EQ(a[1], b[1]) << i;
  }
}

TEST(StoreOptimisedMesh, DecimatesLargeMeshesToTheLimit) {
  // 81920 triangles: V - (T - 40000)/2 vertices while optimising, V - (T -
  // 20000)/2 at the end; at most 20000 triangles are stored as they are. A
  // stop asked for meanwhile drops an optimising store, but the final one
  // (the optimisation's result, taken over after a stop) still reaches the
  // limit instead of keeping the optimising size.
  const TestMesh large = Icosphere(6);
  const TestMesh small = Icosphere(5);  // 20480 triangles
  struct Case {
    const TestMesh* mesh;
    bool final;
    bool cancelled;
    std::size_t limit;
  };
  const Case cases[] = {{&large, false, false, 40000},
                        {&large, true, false, 20000},
                        {&small, false, false, 40000},
                        {&large, true, true, 20000},
                        {&large, false, true, 40000}};
  for (const Case& c : cases) {
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    hvector<ZELSimpleTriangle> triangles = c.mesh->triangles;
    hvector<ZELFloatVector3> vertices = c.mesh->vertices;
    const std::size_t T = triangles.size(), V = vertices.size();
    {
      // Inside the optimisation's own reporter, as the driver stores.
      CVGIntervalProgressReporter optimising("optimise");
      if (c.cancelled) Cancel();
      StoreOptimisedMesh(d, triangles, vertices, c.final);
      CVGProgressManager::Instance().cancelFlag = false;
    }
    if (c.cancelled && !c.final) {
      EXPECT_FALSE(d.hasModel) << "a stopped optimising store keeps the model as it was";
      continue;
    }
    const std::size_t expected = T > c.limit ? V - ((T - c.limit) >> 1) : V;
    EXPECT_EQ(d.vertices.size(), expected) << T << " " << c.final << " " << c.cancelled;
    EXPECT_LE(d.triangles.size(), c.limit + 2) << T << " " << c.final << " " << c.cancelled;
    EXPECT_TRUE(hullchecks::CheckEdges(d.triangles).closed);
    EXPECT_TRUE(d.hasModel);
  }
}

}  // namespace

namespace {

TEST(OptimiseMesh, ARegeneratingRunKeepsWhatTheGenerationMadeOfATopView) {
  // Eight views (not of the mat, so that none is marked automatically) and
  // a ninth marked as a top view, first in the selection: the regenerating
  // run generates the surface from six images including it, and the
  // generation merges it in (or tries to) and clears its mark. Only the
  // rejections are put back afterwards, so the mark stays clear; putting
  // the whole flag list back would mark it again (and drop a merge).
  Project project({});
  for (const View& v : SphereViews(8))
    project.Add(v, ZELPrivateData::CameraSolved | ZELPrivateData::HasMask | ZELPrivateData::NotMatImage);
  const View top = optimiserscene::Render(optimiserscene::ToFixture(optimiserscene::TrueSphere()), 30.0, 60.0);
  const int t = project.Add(top, ZELPrivateData::CameraSolved | ZELPrivateData::HasMask | ZELPrivateData::TopView);
  project.PlantModel(0.02);
  ZEL& engine = project.engine;
  engine.SetAutoMerge(true);
  const std::vector<int> before = project.Flags();
  TraceCapture trace;
  {
    Watch watch([&](const std::string& name) {
      if (name == "intialising snake") Cancel();
    });
    engine.OptimiseMesh(1, 32, true, false);
  }
  EXPECT_TRUE(std::any_of(trace.Lines().begin(), trace.Lines().end(), [&](const std::string& line) {
    return line.find("about to merge " + std::to_string(t) + " camera as a top view") != std::string::npos;
  }));
  const std::vector<int> after = project.Flags();
  for (int i = 0; i < t; ++i) EXPECT_EQ(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]) << i;
  const int word = after[static_cast<std::size_t>(t)];
  EXPECT_EQ(word & ZELPrivateData::Rejected, 0);
  EXPECT_EQ(word & ZELPrivateData::TopView, 0);
}

}  // namespace

namespace {

// The model's vertices and triangles as plain lists, for comparing runs.
struct Surface {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<int, 3>> triangles;
  bool operator==(const Surface&) const = default;
};

Surface SurfaceOf(const ZELPrivateData& d) {
  Surface s;
  for (const ZELFloatVector3& p : d.vertices) s.vertices.push_back({p.x, p.y, p.z});
  for (const ZELSimpleTriangle& t : d.triangles) s.triangles.push_back({t[0], t[1], t[2]});
  return s;
}

TEST(OptimiseMesh, ARunWhoseSurfaceVanishesEndsWithTheCause) {
  // Models too coarse for the optimiser, with nothing finer to start from:
  // a box that the first resampling removes, and an icosahedron that lives
  // through it but that the silhouettes and the resampling then empty. The
  // run ends with the cause; the model is the last surface stored, never an
  // empty one; an emptied loop is over (stage 4), an emptied first
  // resampling leaves its stage to try again.
  struct Case {
    const char* name;
    TestMesh model;
    std::string cause;  // the start of the failure's text
    int stage;
  };
  const Case cases[] = {
      {"box", BoxTestMesh({-0.35f, -0.35f, 0.0f}, {0.35f, 0.35f, 0.7f}),
       "the surface vanished in the first resampling (0 triangles left)", 2},
      {"icosahedron", Placed(Icosphere(0), 0.33, 0.0, 0.0, 0.35), "the surface vanished in optimisation iteration ", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project(SphereViews(6));
    ZEL& engine = project.engine;
    const ZELPrivateData& d = engine.Data();
    engine.Data().SetModelGeometry(c.model.triangles, c.model.vertices);
    const hvector<ZELSimpleTriangle> planted = d.triangles;
    std::string failure;
    try {
      engine.OptimiseMesh(1, 32, false, false);
    } catch (const CVGException& e) {
      failure = e.what();
    }
    ASSERT_EQ(failure.substr(0, c.cause.size()), c.cause) << failure;
    EXPECT_EQ(engine.GetOptimisationProgress(), c.stage);
    ASSERT_TRUE(d.optimiser);
    if (c.stage == 4) {
      // The iteration named is the one that emptied the surface: the last.
      EXPECT_EQ(failure, c.cause + std::to_string(d.optimiser->IterationCount() - 1) + " (0 triangles left)");
      EXPECT_FALSE(d.triangles.SharesBodyWith(planted)) << "the loop stored surfaces before";
    } else {
      EXPECT_TRUE(d.triangles.SharesBodyWith(planted));
    }
    EXPECT_TRUE(engine.HasModel());
    EXPECT_GE(d.triangles.size(), 4u);
    EXPECT_TRUE(hullchecks::CheckEdges(d.triangles).closed);
    // The end takes over the last surface stored.
    engine.UpdateModelFromOptimiser();
    EXPECT_GE(d.triangles.size(), 4u);
  }
}

TEST(OptimiseMesh, ARunThatCannotMatchTheSilhouettesEnds) {
  // No surface fits these silhouettes: every other view sees a smaller
  // sphere set aside. The optimisation still ends, converged or stopped at
  // its limit, with a closed surface.
  std::vector<View> views;
  const matfixture::Mesh sphere = optimiserscene::ToFixture(Placed(Icosphere(3), 0.3, 0.0, 0.0, 0.35));
  const matfixture::Mesh aside = optimiserscene::ToFixture(Placed(Icosphere(3), 0.2, 0.2, 0.0, 0.35));
  for (int k = 0; k < 6; ++k)
    views.push_back(optimiserscene::Render(k % 2 ? aside : sphere, 7.0 + 60.0 * k, k % 2 ? 40.0 : 20.0));
  Project project(views);
  project.PlantModel();
  ZEL& engine = project.engine;
  const ZELPrivateData& d = engine.Data();
  engine.OptimiseMesh(1, 32, false, false);
  EXPECT_EQ(engine.GetOptimisationProgress(), 4);
  ASSERT_TRUE(d.optimiser);
  EXPECT_LE(d.optimiser->IterationCount(), ZELSmoothMesh::kIterationLimit + 1);
  EXPECT_TRUE(hullchecks::CheckEdges(d.triangles).closed);
  EXPECT_GT(d.triangles.size(), 100u);
}

TEST(OptimiseMesh, AShownLevelTooCoarseForTheResamplingGivesWayToTheFullDetail) {
  // The planted hull with its detail levels, shown at a level: one that the
  // first resampling thins starts the optimisation again from the hull at
  // full detail (the model of a run shown at full detail), one that it
  // refines is optimised as shown (the model of a run on that level alone).
  const auto run = [](int shownTriangles, bool levels, std::vector<std::string>* traced) {
    Project project(SphereViews(6));
    project.PlantModel();
    ZEL& engine = project.engine;
    ZELPrivateData& d = engine.Data();
    engine.SetupDecimation();
    engine.SetTriangleCount(engine.TriangleCountToDetail(shownTriangles));
    if (!levels) {
      // The level alone, as a plain model without detail levels.
      const hvector<ZELSimpleTriangle> triangles = d.triangles;
      const hvector<ZELFloatVector3> vertices = d.vertices;
      d.SetModelGeometry(triangles, vertices);
    }
    TraceCapture trace;
    engine.OptimiseMesh(1, 32, false, false);
    EXPECT_EQ(engine.GetOptimisationProgress(), 4);
    if (traced) *traced = trace.Lines();
    return SurfaceOf(d);
  };
  const Surface full = run(1280, true, nullptr);
  ASSERT_GT(full.triangles.size(), 1280u);
  const auto thinned = [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.find("starting from all 1280") != std::string::npos; });
  };
  for (int shown : {4, 100}) {
    SCOPED_TRACE(shown);
    std::vector<std::string> lines;
    EXPECT_TRUE(run(shown, true, &lines) == full);
    EXPECT_TRUE(thinned(lines));
  }
  std::vector<std::string> lines;
  const Surface kept = run(600, true, &lines);
  EXPECT_FALSE(thinned(lines));
  EXPECT_TRUE(kept == run(600, false, nullptr));
  EXPECT_FALSE(kept == full);
}

}  // namespace
