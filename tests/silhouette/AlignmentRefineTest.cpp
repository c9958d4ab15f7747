// The coarse-to-fine refinement of the merge transformation on rendered
// turned-over scenes: recovery of the turn, the level and convergence
// rules, cancelling, the failure of a camera inside the model, and a run on
// a worker while views read the engine.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "mesh/ZELSubdivideMesh.h"
#include "silhouette/ZELAlignment.h"
#include "silhouette/ZELTopViewMerge.h"
#include "tests/support/AlignmentScenes.h"
#include "tests/support/TraceCapture.h"

namespace {

using alignmentscenes::Turn;
using Matrix = CVGFixedSizeMatrix<3, 3>;

bool Finite(const CVGEuclideanTransformation3D& T) {
  for (int k = 0; k < 9; ++k)
    if (!std::isfinite(T.Rotation().Data()[k])) return false;
  return std::isfinite(T.Translation().x) && std::isfinite(T.Translation().y) && std::isfinite(T.Translation().z);
}

bool Same(const CVGEuclideanTransformation3D& a, const CVGEuclideanTransformation3D& b) {
  for (int k = 0; k < 9; ++k)
    if (a.Rotation().Data()[k] != b.Rotation().Data()[k]) return false;
  return a.Translation().x == b.Translation().x && a.Translation().y == b.Translation().y &&
         a.Translation().z == b.Translation().z;
}

using alignmentscenes::TurnedEngine;

// Six numbers after the prefix of a trace line.
std::vector<double> Numbers(const std::string& line, const std::string& prefix) {
  std::vector<double> out(6);
  std::sscanf(line.c_str() + prefix.size(), "%lf %lf %lf %lf %lf %lf", &out[0], &out[1], &out[2], &out[3], &out[4],
              &out[5]);
  return out;
}

// Sets the cancel flag when a line starting with the prefix arrives for the
// count-th time.
class CancelOnLine : public TraceCapture {
public:
  CancelOnLine(std::string prefix, int count) : prefix(std::move(prefix)), count(count) {}
  int Deliver(const char* text, std::uint32_t n) override {
    const int result = TraceCapture::Deliver(text, n);
    if (lines.back().rfind(prefix, 0) == 0 && --count == 0) CVGProgressManager::Instance().Cancel();
    return result;
  }
  int Count(const std::string& start) const {
    int c = 0;
    for (const std::string& line : lines) c += line.rfind(start, 0) == 0;
    return c;
  }
  std::string Last(const std::string& start) const {
    std::string found;
    for (const std::string& line : lines)
      if (line.rfind(start, 0) == 0) found = line;
    return found;
  }

private:
  std::string prefix;
  int count;
};

void ClearCancel() { CVGProgressManager::Instance().cancelFlag = false; }

// Four pending views at 320 x 240 (the views of 640 x 480 at half the
// resolution), for tests that check how the refinement runs rather than how
// near it comes.
alignmentscenes::Options AlignmentRefineSmallScene() {
  alignmentscenes::Options options;
  options.pendingViews = 4;
  options.width = 320;
  options.height = 240;
  options.focal = 450;
  return options;
}

// ---- recovery

// From the best candidate, the refinement finds the turn for five seeds of
// the camera subsets. Figures are printed for every run.
TEST(MergeAll, RecoversTheTurnFromTheBestCandidate) {
  for (Turn turn : {Turn::HalfTurn, Turn::ThirdTurn}) {
    TurnedEngine t(turn);
    CVGRandom::Seed(1);
    t.engine.CalculateInitialTransform();
    const CVGEuclideanTransformation3D start = t.d.viewTransforms[0];
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE(std::string(turn == Turn::HalfTurn ? "half turn" : "third turn") + " seed " + std::to_string(seed));
      t.d.SetMergeTransformation(start);
      CVGRandom::Seed(seed);
      std::vector<ZELAlignmentLevelReport> report;
      ZELMergeAll(t.engine, &report);
      const double angle = alignmentscenes::RotationDifferenceDegrees(t.d.mergeTransformation, t.scene.truth);
      const double shift = alignmentscenes::CentreDistance(t.scene.object, t.d.mergeTransformation, t.scene.truth);
      std::printf("%s seed %u: %.3f degrees, %.3f %% of the size; iterations", turn == Turn::HalfTurn ? "half" : "third",
                  seed, angle, 100 * shift / t.Size());
      for (const auto& level : report) std::printf(" %d", level.iterations);
      std::printf("\n");
      EXPECT_LT(angle, 1.0);
      EXPECT_LT(shift, 0.01 * t.Size());
      ASSERT_EQ(report.size(), 3u);
      EXPECT_EQ(report[0].scale, 9.0);
      EXPECT_EQ(report[1].scale, 3.0);
      EXPECT_EQ(report[2].scale, 1.0);
      EXPECT_EQ(t.d.mergeScale, 9.0);
    }
  }
}

// The model is the hull that the wireframe stage builds from twelve mat
// views of the object as first placed, its vertices spread evenly as the
// refinement leaves them; the turn is recovered from the best candidate.
TEST(MergeAll, RecoversTheTurnWithTheWireframeHullAsTheModel) {
  alignmentscenes::Options options;
  options.modelViews = 12;
  TurnedEngine t(Turn::HalfTurn, options);
  // The pending views are left out of the build; the hull replaces the
  // true object as the model. The views have masks but no photograph files,
  // and their cameras are final.
  for (std::size_t j = 0; j < t.d.paths.size(); ++j) t.d.paths[j] = CVGString();
  t.d.camerasRecalculated = true;
  t.d.allCamerasSolved = true;
  t.d.BuildModel(0);
  ASSERT_TRUE(t.d.hasModel);
  hvector<ZELFloatVector3> vertices = t.d.vertices;
  hvector<ZELSimpleTriangle> triangles = t.d.triangles;
  RefineMesh(vertices, triangles, 20000);
  t.d.SetModelGeometry(triangles, vertices);
  CVGRandom::Seed(1);
  t.engine.CalculateInitialTransform();
  const double start = alignmentscenes::RotationDifferenceDegrees(t.d.viewTransforms[0], t.scene.truth);
  t.d.SetMergeTransformation(t.d.viewTransforms[0]);
  CVGRandom::Seed(1);
  std::vector<ZELAlignmentLevelReport> report;
  ZELMergeAll(t.engine, &report);
  const double angle = alignmentscenes::RotationDifferenceDegrees(t.d.mergeTransformation, t.scene.truth);
  const double shift = alignmentscenes::CentreDistance(t.scene.object, t.d.mergeTransformation, t.scene.truth);
  std::printf("hull as model (%zu triangles): best candidate %.2f degrees; merged %.3f degrees, %.3f %% of the size\n",
              triangles.size(), start, angle, 100 * shift / t.Size());
  EXPECT_LT(start, 20.0);
  EXPECT_LT(angle, 1.0);
  EXPECT_LT(shift, 0.01 * t.Size());
}

// ---- rules

TEST(MergeAll, LevelTargetsAndProgressSteps) {
  const struct {
    int V;
    double scale;
    std::vector<int> targets;
    int steps;
  } rows[] = {{8100, 9.0, {100, 900, 8100}, 3}, {8105, 9.0, {100, 900, 8105}, 3}, {1000, 3.0, {111, 1000}, 2},
              {1000, 1.0, {1000}, 1},           {1000, 0.5, {}, 0},             {1000, 2.0, {250}, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scale);
    EXPECT_EQ(ZELAlignmentLevelTargets(row.V, row.scale), row.targets);
    if (row.scale >= 1) {
      EXPECT_EQ(ZELAlignmentProgressSteps(row.scale), row.steps);
    }
  }
}

TEST(MergeAll, ConvergenceRule) {
  const std::vector<double> big(30, 5.0);
  std::vector<double> big31 = big;
  big31.push_back(5.0);
  std::vector<double> lastSmall31 = big;
  lastSmall31.push_back(0.5);
  const struct {
    std::vector<double> history;
    bool ends;
    double progress;
  } rows[] = {
      {{}, false, 1},
      {{0.1, 0.1}, false, 1},             // two entries never end a level
      {{0.5, 0.5, 0.5}, true, 0.36},      // three below a pixel
      {{5, 0.5, 0.5}, false, 0.36},       // only two
      {{0.5, 5, 0.5}, false, 0.6},
      {{0.5, 0.5, 1.0}, false, 1},        // 1 pixel is not below 1
      {big, false, 1},                    // 30 iterations go on
      {big31, true, 1},                   // the 31st ends the level
      {lastSmall31, true, 0.6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.history.size());
    double progress = 1;
    EXPECT_EQ(ZELAlignmentLevelEnds(row.history, &progress), row.ends);
    EXPECT_DOUBLE_EQ(progress, row.progress);
  }
  EXPECT_TRUE(ZELAlignmentConverged({0.5, 0.5, 0.5}));
  EXPECT_FALSE(ZELAlignmentConverged(big31));
}

TEST(MergeAll, MergeScaleOneRunsOneFullSizeLevel) {
  TurnedEngine t(Turn::HalfTurn, AlignmentRefineSmallScene());
  t.d.SetMergeTransformation(t.scene.truth);
  t.d.mergeScale = 1.0;
  CVGRandom::Seed(1);
  std::vector<ZELAlignmentLevelReport> report;
  ZELMergeAll(t.engine, &report);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].scale, 1.0);
  EXPECT_EQ(report[0].targetVertices, static_cast<int>(t.d.vertices.size()));
  // Started at the turn, the full-size fit of these 320 x 240 views settles
  // 1.07 degrees from it (the targets are traced through the background
  // pixels beside the subject, half a pixel outside it).
  EXPECT_LT(alignmentscenes::RotationDifferenceDegrees(t.d.mergeTransformation, t.scene.truth), 1.5);
  EXPECT_EQ(t.d.mergeScale, 1.0);
}

// Started at the turn itself, the coarsest level drifts off it; a finer
// level, where the start costs less, starts from the start again. (Four
// levels: with reductions by 9, 3 and 1 the coarsest drifts too little for
// that since the cameras of the rendered views and their masks share one
// pixel frame; reduced by 27 it does, and the level reduced by 9 restarts.)
TEST(MergeAll, AFinerLevelThatPrefersTheStartStartsFromIt) {
  TurnedEngine t(Turn::HalfTurn, AlignmentRefineSmallScene());
  const CVGEuclideanTransformation3D T0 = t.scene.truth;
  t.d.SetMergeTransformation(T0);
  t.d.mergeScale = 27.0;
  CVGRandom::Seed(1);
  TraceCapture trace;
  std::vector<ZELAlignmentLevelReport> report;
  ZELMergeAll(t.engine, &report);
  ASSERT_EQ(report.size(), 4u);
  int restarts = 0;
  // Each level's start is traced as its six parameters about T0's rotation:
  // those of T0 are zero rotation and T0's translation.
  std::vector<std::vector<double>> starts;
  for (std::size_t i = 0; i + 1 < trace.lines.size(); ++i)
    if (trace.lines[i] == "initial values") starts.push_back(Numbers(trace.lines[i + 1], ""));
  ASSERT_EQ(starts.size(), 4u);
  for (std::size_t k = 1; k < 4; ++k) {
    if (!report[k].restarted) continue;
    ++restarts;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(starts[k][i], 0.0) << k;
    EXPECT_NEAR(starts[k][3], T0.Translation().x, 1e-6);
    EXPECT_NEAR(starts[k][5], T0.Translation().z, 1e-6);
  }
  EXPECT_GE(restarts, 1);
}

// ---- cancel and failure

TEST(MergeAll, CancelKeepsTheLastIterationAndRestoresTheScale) {
  TurnedEngine t(Turn::HalfTurn, AlignmentRefineSmallScene());
  CVGRandom::Seed(1);
  t.engine.CalculateInitialTransform();
  const CVGEuclideanTransformation3D T0 = t.d.viewTransforms[0];
  const std::size_t V = t.d.vertices.size();
  const struct {
    const char* where;
    const char* prefix;
    int count;
    int levels;  // levels reached
  } rows[] = {{"first level", "done ==", 2, 1},
              {"between levels", "mergeScale = 3", 1, 2},
              {"second level", "max displacement", 1000, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    t.d.SetMergeTransformation(T0);
    t.d.mergeScale = 9.0;
    CVGRandom::Seed(1);
    int count = row.count;
    if (count == 1000) {
      // The second iteration of the second level: count the first level's.
      std::vector<ZELAlignmentLevelReport> report;
      ZELMergeAll(t.engine, &report);
      count = report[0].iterations + 2;
      t.d.SetMergeTransformation(T0);
      CVGRandom::Seed(1);
    }
    std::vector<ZELAlignmentLevelReport> report;
    {
      CancelOnLine cancel(row.prefix, count);
      ZELMergeAll(t.engine, &report);
      ClearCancel();
      EXPECT_EQ(static_cast<int>(report.size()), row.levels - 1);
      EXPECT_EQ(cancel.Count("mergeScale = 1"), 0);
      // The stored transformation is the last iteration's, traced as its
      // parameters about T0's rotation.
      const std::vector<double> traced = Numbers(cancel.Last("iteration results "), "iteration results ");
      const CVGVector p = ZELMotionParameters(CVGEuclideanTransformation3D(
          t.d.mergeTransformation.Rotation() * T0.Rotation().Transpose(), t.d.mergeTransformation.Translation()));
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(p.GetElement(i), traced[static_cast<std::size_t>(i)], 2e-6) << i;
      EXPECT_FALSE(Same(t.d.mergeTransformation, T0));
    }
    EXPECT_EQ(t.d.mergeScale, 9.0);
    EXPECT_EQ(t.d.vertices.size(), V);
  }
}

// A single pending camera inside the model's box: the first iteration puts
// box corners behind it. The exception leaves the transformation from
// before that iteration, bit for bit, and the scale restored.
TEST(MergeAll, ACornerBehindAMovedCameraThrowsAndKeepsThePreviousTransformation) {
  alignmentscenes::Options options;
  options.pendingViews = 1;
  TurnedEngine t(Turn::HalfTurn, options);
  const int last = static_cast<int>(t.d.cameras.size()) - 1;
  CVGPerspectiveCameraModel inside = t.d.cameras[static_cast<std::size_t>(last)];
  matfixture::Camera c = matfixture::LookAtCamera(options.width, options.height, options.focal, 30, 30, 0, 0.05, 0, 0);
  const CVGPerspectiveCameraModel model = matfixture::CameraModelOf(c);
  inside.SetPose(model.Pose());
  t.d.cameras[static_cast<std::size_t>(last)] = inside;
  const CVGEuclideanTransformation3D T0 = t.scene.truth;
  t.d.SetMergeTransformation(T0);
  t.d.mergeScale = 3.0;
  CVGRandom::Seed(1);
  EXPECT_THROW(t.engine.MergeAll(), CVGPointBehindCameraException);
  EXPECT_TRUE(Same(t.d.mergeTransformation, T0));
  EXPECT_EQ(t.d.mergeScale, 3.0);
}

// Started from the half turn about z that a single view's candidates offer,
// every parameter stays finite.
TEST(MergeAll, StartsCleanlyFromAnExactHalfTurn) {
  TurnedEngine t(Turn::HalfTurn, AlignmentRefineSmallScene());
  const CVGEuclideanTransformation3D halfTurn(Matrix(-1, 0, 0, 0, -1, 0, 0, 0, 1), CVGVector3(0, 0, 0));
  t.d.SetMergeTransformation(halfTurn);
  t.d.mergeScale = 3.0;
  CVGRandom::Seed(1);
  TraceCapture trace;
  t.engine.MergeAll();
  EXPECT_TRUE(Finite(t.d.mergeTransformation));
  for (const std::string& line : trace.lines) EXPECT_EQ(line.find("nan"), std::string::npos) << line;
}

// The refinement on a worker while a view reads the cameras and the model
// under the lock (run under ThreadSanitizer too).
TEST(MergeAll, RunsOnAWorkerWhileViewsReadTheEngine) {
  TurnedEngine t(Turn::HalfTurn, AlignmentRefineSmallScene());
  t.d.SetMergeTransformation(t.scene.truth);
  t.d.mergeScale = 3.0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    CVGRandom::Seed(1);
    t.engine.MergeAll();
    done = true;
  });
  long long reads = 0;
  double sum = 0;
  while (!done) {
    ZELLockGuard guard(t.d);
    sum += t.d.cameras[0].Pose().Translation().x + t.d.vertices[0].x + t.d.mergeTransformation.Translation().x +
           t.d.mergeScale;
    ++reads;
  }
  worker.join();
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(std::isfinite(sum));
  EXPECT_TRUE(Finite(t.d.mergeTransformation));
  EXPECT_EQ(t.d.mergeScale, 3.0);
}

}  // namespace
