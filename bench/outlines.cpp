// Outlines: on a 4000 x 3000 rendered object mask, the box filter (radius 6),
// tracing into raw loops and into a simplified polygon set (tolerance 1,
// loops of 10 pixels or more), with the loop points before and after;
// simplification of 2k-, 10k- and 50k-point loops; and the outline raster
// of a 20480-triangle mesh, the silhouette costs' inner loop. Medians of
// processor time. With OpenCV (bench only), cv::boxFilter, cv::findContours
// and cv::approxPolyDP on the same mask and loops beside them: other
// algorithms (a mean filter, a border follower, Douglas-Peucker), not the
// same results. A timed run.

#include <cmath>
#include <cstdio>
#include <list>
#include <numbers>
#include <vector>

#include "BenchTiming.h"
#include "cameras/CVGCameraModel.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELSilhouetteRasteriser.h"
#include "silhouette/ZELSimplifyPolygon.h"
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

// A box, a ball and a ring of small boxes on the mat, filling much of a
// 4000 x 3000 view.
Scene MaskScene() {
  Scene scene;
  scene.width = 4000;
  scene.height = 3000;
  scene.supersampling = 2;
  const double focal = FocalPixelsFrom35mm(35, 4000);
  scene.camera = LookAtCamera(4000, 3000, focal, 35, 40, 0,
                              DistanceForMatWidth(4000, 3000, focal, 35, 40, 0, 0.8));
  Box box;
  box.centre = {-0.3, 0.1, 0.3};
  box.halfSize = {0.25, 0.2, 0.3};
  scene.boxes.push_back(box);
  Sphere ball;
  ball.centre = {0.35, -0.2, 0.3};
  ball.radius = 0.3;
  scene.spheres.push_back(ball);
  for (int i = 0; i < 12; ++i) {
    Box small;
    const double a = 2 * std::numbers::pi * i / 12;
    small.centre = {0.85 * std::cos(a), 0.85 * std::sin(a), 0.04};
    small.halfSize = {0.04, 0.06, 0.04};
    scene.boxes.push_back(small);
  }
  return scene;
}

// A closed wobbly loop of n points about one pixel apart, jittered by up to
// half a pixel, as a traced outline of a round shape looks.
std::vector<Point> Loop(int n) {
  std::vector<Point> points;
  const double radius = n / (2 * std::numbers::pi);
  unsigned state = 12345u;
  auto jitter = [&] {
    state = state * 1103515245u + 12345u;
    return ((state >> 16) & 0x7fff) / 32767.0 - 0.5;
  };
  for (int k = 0; k < n; ++k) {
    const double a = 2 * std::numbers::pi * k / n;
    const double r = radius * (1 + 0.08 * std::sin(7 * a)) + jitter();
    points.push_back({radius + r * std::cos(a), radius + r * std::sin(a)});
  }
  return points;
}

}  // namespace

int main() {
  std::printf("{\n  \"units\": \"median processor ms (us where named) per call\",\n");
  const Render render = RenderScene(MaskScene());
  const Mask& mask = render.mask;
  long long objectPixels = 0;
  for (const auto* p = mask.cbegin(); p != mask.cend(); ++p) objectPixels += p->value == 0;
  std::printf("  \"mask\": {\"width\": %d, \"height\": %d, \"object_pixels\": %lld},\n", mask.Width(),
              mask.Height(), objectPixels);

  Mask filtered(mask.Width(), mask.Height());
  const double filterMs = bench::MedianMs(5, [&] { BoxFractionFilter(mask, filtered, 6, 1, 0.5); });

  ZELBoundaryTracer rawTracer(1, 0, 0.0, 10);
  hvector<hvector<Point>> loops;
  const double loopsMs = bench::MedianMs(5, [&] {
    loops = hvector<hvector<Point>>();
    rawTracer.TraceToLoops(mask, loops);
  });
  long long rawPoints = 0;
  for (const hvector<Point>& loop : loops) rawPoints += static_cast<long long>(loop.size());

  ZELBoundaryTracer tracer(1, 0, 1.0, 10);
  ZELPolygonSet2D set;
  const double traceMs = bench::MedianMs(5, [&] {
    set = ZELPolygonSet2D();
    tracer.TraceToPolygonSet(mask, set);
  });
  std::printf("  \"box_filter_r6_ms\": %.1f,\n", filterMs);
  std::printf("  \"trace_to_loops_ms\": %.1f, \"loops\": %d, \"loop_points\": %lld,\n", loopsMs,
              static_cast<int>(loops.size()), rawPoints);
  std::printf("  \"trace_and_simplify_ms\": %.1f, \"contours\": %d, \"contour_points\": %d,\n", traceMs,
              set.ContourCount(), set.EdgeCount());

  std::printf("  \"simplify\": [");
  const int sizes[] = {2000, 10000, 50000};
  std::vector<std::vector<Point>> testLoops;
  for (int n : sizes) testLoops.push_back(Loop(n));
  for (std::size_t i = 0; i < testLoops.size(); ++i) {
    const std::vector<Point>& points = testLoops[i];
    std::list<int> kept;
    const double ms = bench::MedianMs(i == 2 ? 3 : 7, [&] {
      SimplifyClosedPolygon(points.data(), points.data() + points.size(), kept, 1.0);
    });
    std::printf("%s\n    {\"points\": %d, \"ms\": %.2f, \"kept\": %d", i ? "," : "", static_cast<int>(points.size()), ms,
                static_cast<int>(kept.size()));
#ifdef TAVO_HAVE_OPENCV
    std::vector<cv::Point2f> cvPoints;
    for (const Point& p : points) cvPoints.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    std::vector<cv::Point2f> approx;
    const double cvMs = bench::MedianMs(7, [&] { cv::approxPolyDP(cvPoints, approx, 1.0, true); });
    std::printf(", \"opencv_approxPolyDP_ms\": %.2f, \"opencv_kept\": %d", cvMs, static_cast<int>(approx.size()));
#endif
    std::printf("}");
  }
  std::printf("\n  ],\n");

  // The outline raster of an icosphere of 20480 triangles filling a third of
  // a 1364 x 1020 view.
  const TestMesh sphere = Icosphere(5);
  ZELSilhouetteRasteriser rasteriser(1.0);
  rasteriser.SetMesh(sphere.vertices, sphere.triangles);
  const Camera view = LookAtCamera(1364, 1020, 1200, 20, 30, 0, 6.0);
  const CVGPerspectiveCameraModel camera = CameraModelOf(view);
  ZELSimpleRasterPolygon raster(0, true);
  ZELSilhouetteRasteriser::EdgeList edges;
  rasteriser.FindSilhouetteEdges(&camera, edges);
  const double rasterMs = bench::MedianMs(201, [&] { rasteriser.RasteriseSilhouette(&camera, raster); });
  std::printf("  \"rasterise_silhouette\": {\"triangles\": %d, \"silhouette_edges\": %d, \"rows\": %d, \"us\": %.1f},\n",
              sphere.triangles.size() > 0 ? static_cast<int>(sphere.triangles.size()) : 0,
              static_cast<int>(edges.size()), raster.RowCount(), 1e3 * rasterMs);

#ifdef TAVO_HAVE_OPENCV
  cv::Mat object(mask.Height(), mask.Width(), CV_8U);
  for (int y = 0; y < mask.Height(); ++y)
    for (int x = 0; x < mask.Width(); ++x) object.at<std::uint8_t>(y, x) = mask.ConstRow(y)[x].value == 0 ? 255 : 0;
  cv::Mat boxed(mask.Height(), mask.Width(), CV_32F);
  const double cvFilterMs = bench::MedianMs(5, [&] {
    cv::boxFilter(object, boxed, CV_32F, cv::Size(13, 13), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
  });
  std::vector<std::vector<cv::Point>> contours;
  const double cvContoursMs = bench::MedianMs(5, [&] {
    cv::findContours(object, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  });
  long long cvPoints = 0;
  for (const auto& c : contours) cvPoints += static_cast<long long>(c.size());
  std::printf("  \"opencv\": {\"boxFilter_13x13_ms\": %.1f, \"findContours_ms\": %.1f, \"contours\": %d, "
              "\"contour_points\": %lld}\n",
              cvFilterMs, cvContoursMs, static_cast<int>(contours.size()), cvPoints);
#else
  std::printf("  \"opencv\": \"skipped (not installed)\"\n");
#endif
  std::printf("}\n");
  return 0;
}
