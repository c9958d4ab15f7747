// The wireframe road's figures: evaluations per second of the silhouette
// cost of a rigid motion, a 20480-triangle sphere seen by 1, 8 and 30
// cameras of 1600 x 1200. With OpenCV installed (bench only), the same
// silhouette difference by filling every projected triangle with
// cv::fillPoly and counting the pixels that differ from the target mask: a
// brute-force floor, with the difference between the two costs. Before
// them, build-model's wireframe stages on a 24-view set rendered at that
// size, milliseconds per stage.

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "cameras/CVGTransformation.h"
#include "silhouette/ZELSilhouetteDifferenceFunction.h"
#include "silhouette/ZELSilhouetteRasteriser.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1600, kHeight = 1200;

CVGPerspectiveCameraModel Camera(int i) {
  return matfixture::CameraModelOf(
      matfixture::LookAtCamera(kWidth, kHeight, 1500, 12.0 * i + 5, i % 2 ? 25 : 45, 0, 4.0));
}

CVGVector Motion(double a, double tx) {
  CVGVector x(6, 0.0);
  x.SetElement(0, a);
  x.SetElement(3, tx);
  return x;
}

#if defined(TAVO_BUILD_MODEL) && defined(TAVO_RENDER_FIXTURE)
// build-model's stages on the 24-view set (two rings of twelve at 25 and 45
// degrees) at 1600 x 1200, the medians of three runs from the saved project;
// wall-clock milliseconds as the tool reports them.
void PrintStageTimings() {
  char pattern[] = "/tmp/tavo-wireframe-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  const std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "photos");
  std::string commands;
  for (int elevation : {25, 45})
    for (int k = 0; k < 12; ++k) {
      char name[64];
      const int azimuth = 30 * k + elevation / 5;
      std::snprintf(name, sizeof name, "e%02d-a%03d.png", elevation, azimuth);
      // Each photograph from its own pose: 24 renders from one pose give 24
      // nearly coincident cones, whose hull search does not end.
      commands += std::string(TAVO_RENDER_FIXTURE) + " '" + (root / "photos" / name).string() +
                  "' --size 1600x1200 --azimuth " + std::to_string(azimuth) + " --elevation " +
                  std::to_string(elevation) +
                  " --sphere 0,0,0.3,0.3 --box 0.25,0,0.12,0.1,0.1,0.12 --alpha-mask"
                  " --supersample 2 --noise 2 --blur 0.8 > /dev/null\n";
    }
  std::ofstream(root / "render.sh") << commands;
  const std::string project = (root / "set.zel").string();
  std::map<std::string, std::vector<double>> stages;
  bool ok = std::system(("xargs -P 4 -I{} sh -c '{}' < '" + (root / "render.sh").string() + "'").c_str()) == 0 &&
            std::system((std::string(TAVO_BUILD_MODEL) + " --stages cameras --save '" + project + "' '" +
                         (root / "photos").string() + "' > /dev/null 2>&1").c_str()) == 0;
  for (int run = 0; ok && run < 3; ++run) {
    const std::string out = (root / "run.json").string();
    ok = std::system((std::string(TAVO_BUILD_MODEL) + " --stages wireframe '" + project + "' > '" + out +
                      "' 2>/dev/null").c_str()) == 0;
    if (!ok) break;
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const tooljson::Value json = tooljson::Parse(text);
    const tooljson::Value& w = json["stages"]["wireframe"];
    for (const char* s : {"trace_and_uncross", "hull", "refine", "merge", "carve", "decimate", "setup"})
      stages[s].push_back(w["stage_ms"][s].Number());
    stages["total"].push_back(w["ms"].Number());
  }
  std::filesystem::remove_all(root);
  if (!ok) {
    std::printf("  \"stages\": {\"error\": \"build-model failed\"},\n");
    return;
  }
  std::printf("  \"stages\": {\"units\": \"ms (wall clock), medians of 3\", \"views\": 24, \"image\": [1600, 1200]");
  for (auto& [name, values] : stages) {
    std::sort(values.begin(), values.end());
    std::printf(", \"%s\": %.1f", name.c_str(), values[values.size() / 2]);
  }
  std::printf("},\n");
}
#endif

#ifdef TAVO_HAVE_OPENCV
// Every triangle of the mesh seen by the camera moved by x, filled.
void FillMesh(const TestMesh& mesh, const CVGPerspectiveCameraModel& camera, const CVGVector& x, cv::Mat& out) {
  CVGPerspectiveCameraModel moved = camera;
  CVGEuclideanTransformation3D(ZELMotionRotation(x.GetElement(0), x.GetElement(1), x.GetElement(2)),
                               CVGVector3(x.GetElement(3), x.GetElement(4), x.GetElement(5)))
      .ApplyToCamera(camera, moved);
  std::vector<cv::Point> projected(mesh.vertices.size());
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    const ZELFloatVector3& p = mesh.vertices[v];
    const CVGPoint2D q = moved.Project(CVGPoint3D(p.x, p.y, p.z));
    // Eight fractional bits, pixel centres at half-integers.
    projected[v] = cv::Point(static_cast<int>(std::lround((q.x - 0.5) * 256)),
                             static_cast<int>(std::lround((q.y - 0.5) * 256)));
  }
  out.setTo(0);
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    const ZELSimpleTriangle& tri = mesh.triangles[t];
    const cv::Point corners[3] = {projected[static_cast<std::size_t>(tri[0])],
                                  projected[static_cast<std::size_t>(tri[1])],
                                  projected[static_cast<std::size_t>(tri[2])]};
    cv::fillConvexPoly(out, corners, 3, cv::Scalar(255), cv::LINE_8, 8);
  }
}
#endif

}  // namespace

int main() {
  const TestMesh sphere = Placed(Icosphere(5), 0.5, 0, 0, 0.5);
  ZELSilhouetteRasteriser rasteriser(1.0);
  rasteriser.SetMesh(sphere.vertices, sphere.triangles);
  hvector<CVGPerspectiveCameraModel> cameras;
  for (int i = 0; i < 30; ++i) cameras.push_back(Camera(i));
  // Targets: the sphere's outlines at a nearby pose.
  const CVGVector target = Motion(0.01, 0.02);
  hvector<ZELSimpleRasterPolygon> targets;
  {
    hvector<unsigned int> all;
    for (unsigned int i = 0; i < 30; ++i) all.push_back(i);
    for (std::size_t j = 0; j < cameras.size(); ++j) {
      CVGPerspectiveCameraModel moved = cameras[j];
      CVGEuclideanTransformation3D(ZELMotionRotation(0.01, 0, 0), CVGVector3(0.02, 0, 0))
          .ApplyToCamera(cameras[j], moved);
      ZELSimpleRasterPolygon p(0, true);
      rasteriser.RasteriseSilhouette(&moved, p);
      targets.push_back(p);
    }
  }
  std::printf("{\n  \"units\": \"evaluations per second (processor time); costs as fractions of the target area\",\n");
#if defined(TAVO_BUILD_MODEL) && defined(TAVO_RENDER_FIXTURE)
  PrintStageTimings();
#endif
  std::printf("  \"triangles\": %d, \"image\": [%d, %d],\n  \"cost_evaluations\": [", static_cast<int>(sphere.triangles.size()),
              kWidth, kHeight);
  const int counts[] = {1, 8, 30};
  for (int c = 0; c < 3; ++c) {
    hvector<unsigned int> subset;
    for (int i = 0; i < counts[c]; ++i) subset.push_back(static_cast<unsigned int>(i));
    ZELSilhouetteDifferenceFunction f(cameras, targets, &rasteriser, subset, 1.0);
    int k = 0;
    double cost = 0;
    const double ms = bench::MedianMs(counts[c] == 30 ? 21 : 101, [&] { cost = f(Motion(1e-6 * (++k), 0)); });
    std::printf("%s\n    {\"cameras\": %d, \"per_second\": %.1f, \"cost\": %.6f", c ? "," : "", counts[c], 1e3 / ms, cost);
#ifdef TAVO_HAVE_OPENCV
    cv::Mat model(kHeight, kWidth, CV_8U), differ(kHeight, kWidth, CV_8U);
    std::vector<cv::Mat> targetMasks;
    for (int i = 0; i < counts[c]; ++i) {
      cv::Mat m(kHeight, kWidth, CV_8U);
      FillMesh(sphere, cameras[static_cast<std::size_t>(i)], target, m);
      targetMasks.push_back(m);
    }
    double cvCost = 0;
    int kk = 0;
    const double cvMs = bench::MedianMs(counts[c] == 30 ? 5 : 21, [&] {
      const CVGVector x = Motion(1e-6 * (++kk), 0);
      cvCost = 0;
      for (int i = 0; i < counts[c]; ++i) {
        FillMesh(sphere, cameras[static_cast<std::size_t>(i)], x, model);
        cv::bitwise_xor(model, targetMasks[static_cast<std::size_t>(i)], differ);
        cvCost += cv::countNonZero(differ) / static_cast<double>(cv::countNonZero(targetMasks[static_cast<std::size_t>(i)])) /
                  counts[c];
      }
    });
    std::printf(", \"opencv_fillpoly\": {\"per_second\": %.2f, \"cost\": %.6f, \"cost_difference\": %.6f}", 1e3 / cvMs,
                cvCost, cost - cvCost);
#endif
    std::printf("}");
  }
  std::printf("\n  ]\n}\n");
  return 0;
}
