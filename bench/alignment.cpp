// The alignment of added photographs: the turned-over scene of the tests
// with a model of about 100k triangles and 10 pending views of 1024 x 768.
// ZEL::CalculateInitialTransform in seconds; ZEL::MergeAll per level:
// seconds, Powell iterations, cost evaluations and evaluations per second.
// With OpenCV installed (bench only), cv::DownhillSolver minimises the same
// level cost (the same level mesh, silhouettes and base rotation, the camera
// subset drawn once from the generator seeded with 1) from the same start:
// its evaluations, seconds and final cost beside ours. Medians of the runs
// (argument 1, default 3); wall-clock seconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/BenchTiming.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELSubdivideMesh.h"
#include "mesh/processing/ZELMeshProcessingStage.h"
#include "silhouette/ZELAlignment.h"
#include "tests/support/AlignmentScenes.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/optim.hpp>
#endif

namespace {

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

#ifdef TAVO_HAVE_OPENCV
class LevelCost : public cv::MinProblemSolver::Function {
public:
  explicit LevelCost(ZELAlignmentCost& cost) : cost(cost) {}
  int getDims() const override { return 6; }
  double calc(const double* x) const override {
    CVGVector p(6);
    for (int i = 0; i < 6; ++i) p.SetElement(i, x[i]);
    ++evaluations;
    return cost.Function()(p);
  }
  mutable long long evaluations = 0;

private:
  ZELAlignmentCost& cost;
};
#endif

}  // namespace

int main(int argc, char** argv) {
  if (bench::AnswerHelp(argc, argv,
                        "usage: alignment [RUNS]\nMedians of RUNS runs (default 3) of the alignment of 10 added "
                        "photographs; wall-clock seconds.\n"))
    return 0;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  alignmentscenes::Options options;
  options.width = 1024;
  options.height = 768;
  options.focal = 1300;
  options.pendingViews = 10;
  options.supersampling = 2;
  const alignmentscenes::Scene scene = alignmentscenes::RenderTurnedScene(alignmentscenes::Turn::HalfTurn, options);
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  ZELInstallMeshProcessing(d);
  alignmentscenes::LoadScene(d, scene, options);
  // The start: the best candidate for the evenly refined model of the
  // tests (candidates match vertex scatter, which the split blob's crowded
  // vertices would skew).
  CVGRandom::Seed(1);
  engine.CalculateInitialTransform();
  const CVGEuclideanTransformation3D start = d.viewTransforms[0];
  // The object with its blob split six times (about 82k triangles), its
  // long edges then split up to about 100k triangles.
  alignmentscenes::SetModel(d, alignmentscenes::ObjectMesh(6));
  {
    hvector<ZELFloatVector3> vertices = d.vertices;
    hvector<ZELSimpleTriangle> triangles = d.triangles;
    for (double limit = 0.05; triangles.size() < 100000 && limit > 1e-4; limit *= 0.9)
      ZELSubdivideMesh(limit, -1e9, 1e9, 0.0).Subdivide(vertices, triangles);
    d.SetModelGeometry(triangles, vertices);
  }
  std::printf("alignment: model %zu vertices, %zu triangles; %d pending views of %d x %d; %d runs\n",
              d.vertices.size(), d.triangles.size(), options.pendingViews, options.width, options.height, runs);

  std::vector<double> initialSeconds;
  for (int r = 0; r < runs; ++r) {
    CVGRandom::Seed(1);
    const auto t0 = std::chrono::steady_clock::now();
    engine.CalculateInitialTransform();
    initialSeconds.push_back(Seconds(t0));
  }
  std::printf("CalculateInitialTransform: %.3f s (median)\n", Median(initialSeconds));

  std::vector<std::vector<ZELAlignmentLevelReport>> reports;
  std::vector<double> totals;
  for (int r = 0; r < runs; ++r) {
    d.SetMergeTransformation(start);
    CVGRandom::Seed(1);
    std::vector<ZELAlignmentLevelReport> report;
    const auto t0 = std::chrono::steady_clock::now();
    ZELMergeAll(engine, &report);
    totals.push_back(Seconds(t0));
    reports.push_back(report);
  }
  const std::vector<ZELAlignmentLevelReport>& last = reports.back();
  std::printf("MergeAll: rotation %.3f degrees, centre %.4f of the size from the turn\n",
              alignmentscenes::RotationDifferenceDegrees(d.mergeTransformation, scene.truth),
              alignmentscenes::CentreDistance(scene.object, d.mergeTransformation, scene.truth) /
                  alignmentscenes::ObjectSize(scene.object));
  for (std::size_t k = 0; k < last.size(); ++k) {
    std::vector<double> seconds, iterations, evaluations, rates;
    for (const auto& report : reports) {
      if (k >= report.size()) continue;
      seconds.push_back(report[k].seconds);
      iterations.push_back(report[k].iterations);
      evaluations.push_back(static_cast<double>(report[k].evaluations));
      rates.push_back(static_cast<double>(report[k].evaluations) / report[k].seconds);
    }
    std::printf("  level %zu scale %g (%d vertices): %.3f s, %g iterations, %g evaluations, %.1f evaluations/s, "
                "cost %.5f\n",
                k, last[k].scale, last[k].targetVertices, Median(seconds), Median(iterations), Median(evaluations),
                Median(rates), last[k].cost);
  }

#ifdef TAVO_HAVE_OPENCV
  // The same level costs minimised by the downhill simplex.
  hvector<ZELFloatVector3> vertices = d.vertices;
  hvector<ZELSimpleTriangle> triangles = d.triangles;
  std::vector<hvector<ZELFloatVector3>> levelVertices(last.size());
  std::vector<hvector<ZELSimpleTriangle>> levelTriangles(last.size());
  for (std::size_t k = last.size(); k-- > 0;) {
    if (last[k].targetVertices < static_cast<int>(vertices.size())) {
      ZELDecimator decimator(last[k].targetVertices, 1000000.0, 0.1f, false);
      decimator.Decimate(vertices, triangles);
    }
    levelVertices[k] = vertices;
    levelTriangles[k] = triangles;
  }
  const double size = alignmentscenes::ObjectSize(scene.object);
  for (std::size_t k = 0; k < last.size(); ++k) {
    std::vector<double> seconds, evaluations, costs;
    for (int r = 0; r < runs; ++r) {
      d.mergeScale = last[k].scale;
      hvector<ZELSimpleRasterPolygon> targets;
      hvector<CVGPerspectiveCameraModel> cameras;
      d.BuildHullSilhouettes(targets, -1, cameras);
      ZELAlignmentCost cost(cameras, targets, levelVertices[k], levelTriangles[k], 30, d.negAreaWeighting,
                            start.Rotation());
      CVGRandom::Seed(1);
      cost.Function().ChooseCameras();
      cv::Ptr<LevelCost> function(new LevelCost(cost));
      const cv::Mat step = (cv::Mat_<double>(1, 6) << 0.02, 0.02, 0.02, 0.02 * size, 0.02 * size, 0.02 * size);
      cv::Ptr<cv::DownhillSolver> solver = cv::DownhillSolver::create(
          function, step, cv::TermCriteria(cv::TermCriteria::MAX_ITER + cv::TermCriteria::EPS, 5000, 1e-5));
      const CVGVector p0 = cost.Parameters(last[k].start);
      cv::Mat x(1, 6, CV_64F);
      for (int i = 0; i < 6; ++i) x.at<double>(0, i) = p0.GetElement(i);
      const auto t0 = std::chrono::steady_clock::now();
      const double value = solver->minimize(x);
      seconds.push_back(Seconds(t0));
      evaluations.push_back(static_cast<double>(function->evaluations));
      costs.push_back(value);
    }
    std::printf("  level %zu cv::DownhillSolver: %.3f s, %g evaluations, %.1f evaluations/s, cost %.5f\n", k,
                Median(seconds), Median(evaluations), Median(evaluations) / Median(seconds), Median(costs));
  }
  d.mergeScale = 9.0;
#else
  std::printf("  cv::DownhillSolver: skipped (OpenCV not installed)\n");
#endif
  std::printf("MergeAll total: %.3f s (median)\n", Median(totals));
  return 0;
}
