// Sharpness maps and key points: construction of the map of rendered object
// masks of 1364 x 1020 and 4000 x 3000, queries per second of each query on
// points near the outline, and key-point detection per camera on tori of
// 50k and 200k triangles. Floors beside them: a plain mask lookup for the
// inside query and, with OpenCV (bench only), cv::findContours keeping every
// point on the same mask for the tracing. Medians of processor time; a
// timed run.

#include <cmath>
#include <cstdio>
#include <vector>

#include "BenchTiming.h"
#include "cameras/CVGCameraModel.h"
#include "silhouette/ZELKeyPointDetector.h"
#include "silhouette/ZELSharpnessMap.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace matfixture;
using Point = CVGFixedSizeVector<2>;
using Mask = CVGMemoryArray2D<char>;

// A box and a ball on the mat, filling much of the view.
Scene MaskScene(int width, int height) {
  Scene scene;
  scene.width = width;
  scene.height = height;
  scene.supersampling = 2;
  const double focal = FocalPixelsFrom35mm(35, width);
  scene.camera = LookAtCamera(width, height, focal, 35, 40, 0,
                              DistanceForMatWidth(width, height, focal, 35, 40, 0, 0.8));
  Box box;
  box.centre = {-0.3, 0.1, 0.3};
  box.halfSize = {0.25, 0.2, 0.3};
  scene.boxes.push_back(box);
  Sphere ball;
  ball.centre = {0.35, -0.2, 0.3};
  ball.radius = 0.3;
  scene.spheres.push_back(ball);
  return scene;
}

// Points within a few pixels of the outline: the object pixels with a
// background pixel two columns away, moved by a fraction of a pixel.
std::vector<Point> NearOutline(const Mask& mask, std::size_t count) {
  std::vector<Point> all;
  for (int y = 2; y + 2 < mask.Height(); ++y)
    for (int x = 2; x + 2 < mask.Width(); ++x)
      if (mask.ConstRow(y)[x].value == 0 &&
          (mask.ConstRow(y)[x - 2].value != 0 || mask.ConstRow(y)[x + 2].value != 0))
        all.push_back({x + 0.3, y + 0.7});
  std::vector<Point> picked;
  const std::size_t step = std::max<std::size_t>(1, all.size() / count);
  for (std::size_t k = 0; k < all.size() && picked.size() < count; k += step) picked.push_back(all[k]);
  return picked;
}

void MapFigures(int width, int height, bool last) {
  const Render render = RenderScene(MaskScene(width, height));
  const Mask& mask = render.mask;
  std::printf("    {\"width\": %d, \"height\": %d,\n", width, height);
  const double buildMs = bench::MedianMs(5, [&] { const ZELSharpnessMap map(mask); });
  const ZELSharpnessMap map(mask);
  std::printf("     \"construct_ms\": %.1f, \"loops\": %d,\n", buildMs, map.LoopCount());

  const std::vector<Point> points = NearOutline(mask, 20000);
  const Point directions[4] = {{1, 0.2}, {0.1, -1}, {0.7, 0.7}, {-0.7, 0.7}};
  const double n = static_cast<double>(points.size());
  double sink = 0;
  const double locateMs = bench::MedianMs(7, [&] {
    bool found;
    Point target;
    double distance, sharpness;
    for (std::size_t k = 0; k < points.size(); ++k) {
      const Point t = map.LocateSilhouetteEdge(points[k], directions[k % 4], 10, 1.5 + (k % 7), found, target,
                                               distance, sharpness);
      sink += t.x + distance;
    }
  });
  const double insideMs = bench::MedianMs(7, [&] {
    for (const Point& p : points) sink += map.IsInsideSilhouette(p) ? 1 : 0;
  });
  const double spanMs = bench::MedianMs(7, [&] {
    double width, gap;
    for (std::size_t k = 0; k < points.size(); ++k)
      sink += map.MeasureSilhouetteSpan(points[k], directions[k % 4], 1.5 + (k % 7), width, gap) ? width : gap;
  });
  const double lookupMs = bench::MedianMs(7, [&] {
    for (const Point& p : points)
      sink += mask.ConstRow(static_cast<int>(p.y))[static_cast<int>(p.x)].value == 0 ? 1 : 0;
  });
  std::printf("     \"queries\": %d, \"per_second\": {\"locate_edge\": %.3g, \"inside\": %.3g, \"measure_span\": %.3g, "
              "\"floor_mask_lookup\": %.3g},\n",
              static_cast<int>(points.size()), n / (locateMs * 1e-3), n / (insideMs * 1e-3), n / (spanMs * 1e-3),
              n / (lookupMs * 1e-3));
#ifdef TAVO_HAVE_OPENCV
  cv::Mat object(mask.Height(), mask.Width(), CV_8U);
  for (int y = 0; y < mask.Height(); ++y)
    for (int x = 0; x < mask.Width(); ++x) object.at<std::uint8_t>(y, x) = mask.ConstRow(y)[x].value == 0 ? 255 : 0;
  std::vector<std::vector<cv::Point>> contours;
  const double cvMs = bench::MedianMs(5, [&] {
    cv::findContours(object, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  });
  std::printf("     \"floor_opencv_findContours_ms\": %.1f, \"sink\": %.3g}%s\n", cvMs, sink, last ? "" : ",");
#else
  std::printf("     \"floor_opencv_findContours_ms\": \"skipped (not installed)\", \"sink\": %.3g}%s\n", sink,
              last ? "" : ",");
#endif
}

void DetectorFigures(int nu, int nv, bool last) {
  const TestMesh torus = Placed(TorusMesh(0.5, 0.2, nu, nv), 1, 0, 0, 0.3);
  ZELKeyPointDetector detector;
  detector.SetMesh(torus.vertices, torus.triangles);
  const Camera view = LookAtCamera(1364, 1020, 1200, 20, 30, 0, 3.0);
  const CVGPerspectiveCameraModel camera = CameraModelOf(view);
  std::vector<ZELEdgeKeyPoints> records;
  ZELSilhouetteRasteriser::EdgeList edges;
  detector.FindSilhouetteEdges(&camera, edges);
  const double ms = bench::MedianMs(11, [&] {
    records.clear();
    detector.FindKeyPoints(&camera, records);
  });
  std::printf("    {\"triangles\": %d, \"contour_edges\": %d, \"records\": %d, \"ms_per_camera\": %.2f}%s\n",
              nu * nv * 2, static_cast<int>(edges.size()), static_cast<int>(records.size()), ms, last ? "" : ",");
}

}  // namespace

int main() {
  std::printf("{\n  \"units\": \"median processor ms per call; queries per second of processor time\",\n");
  std::printf("  \"maps\": [\n");
  MapFigures(1364, 1020, false);
  MapFigures(4000, 3000, true);
  std::printf("  ],\n  \"key_points\": [\n");
  DetectorFigures(250, 100, false);
  DetectorFigures(500, 200, true);
  std::printf("  ]\n}\n");
  return 0;
}
