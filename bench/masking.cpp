// ZEL::MaskImage on rendered views of an object on the mat in front of a
// plain card: the current image at 1364 x 1020 (a working copy), and a
// 4000 x 3000 silhouette file read by the call itself. Median processor ms per
// image and the IoU of the object against the render's classes. With OpenCV
// (bench only) cv::grabCut, started from the true object box grown by 5 %
// (a supervised reference), on the same pixels beside it (median of 3 runs
// at the working-copy size, one run at 4000 x 3000). A timed run.
//
// Then the table-top ring as a user photographs it: 24 views from azimuths
// 15 degrees apart (alternately 35 and 60 degrees up) of a box or a ball on
// the mat on a light grey table with a blue card behind, shadows, noise sigma
// 1.5, JPEG quality 85, at 1500 x 1000: per view the ms of ZEL::MaskImage
// (median of 3), recall and IoU over every class (the table and the mat are
// background), whether the mat-guided mask stood in; with OpenCV, grabCut
// seeded with the box of the projected mat circle and of the column of mat
// radius and height above it.

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "masking/ZELAutoMasker.h"
#include "tests/support/MatFixture.h"
#include "tests/support/TableTopScene.h"
#include "tests/support/TraceCapture.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

namespace fs = std::filesystem;
using namespace matfixture;
using RGBImage = ZELPrivateData::RGBImage;

Scene View(int width, int height, int object, double azimuth, double elevation) {
  Scene scene;
  scene.width = width;
  scene.height = height;
  scene.supersampling = 3;
  const double focal = FocalPixelsFrom35mm(35, std::max(width, height));
  const double distance = DistanceForMatWidth(width, height, focal, azimuth, elevation, 0, 0.75);
  scene.camera = LookAtCamera(width, height, focal, azimuth, elevation, 0, distance);
  scene.card.present = true;
  scene.noiseSigma = 2;
  if (object == 0) {
    Box box;
    box.centre = {0, 0, 0.3};
    box.halfSize = {0.28, 0.22, 0.3};
    scene.boxes.push_back(box);
  } else {
    Sphere ball;
    ball.centre = {0, 0, 0.34};
    ball.radius = 0.34;
    ball.colour = {200, 60, 170};  // apart from the green card also after colour normalisation
    scene.spheres.push_back(ball);
  }
  return scene;
}

double Iou(const CVGMemoryArray2D<char>& classes, const CVGMemoryArray2D<char>& mask) {
  int block = 0, step = 0;
  ZELAutoMasker::CellSizes(mask.Width(), mask.Height(), block, step);
  return ScoreObjectMask(classes, mask, block).iou;
}

#ifdef TAVO_HAVE_OPENCV
// grabCut started from box; the mask as ours (0 object, 1 background) and
// the median ms.
CVGMemoryArray2D<char> GrabCutInBox(const RGBImage& image, const cv::Rect& box, int runs, double& ms) {
  const int w = image.Width(), h = image.Height();
  cv::Mat bgr(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto p = image.ConstRow(y)[x];
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p.b, p.g, p.r);
    }
  cv::Mat labels;
  ms = bench::MedianMs(runs, [&] {
    cv::Mat background, foreground;
    cv::grabCut(bgr, labels, box, background, foreground, 5, cv::GC_INIT_WITH_RECT);
  });
  CVGMemoryArray2D<char> mask(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int l = labels.at<unsigned char>(y, x);
      mask.Row(y)[x].value = (l == cv::GC_FGD || l == cv::GC_PR_FGD) ? 0 : 1;
    }
  return mask;
}

// grabCut from the true object box grown by 5 % of its size on each side.
CVGMemoryArray2D<char> GrabCut(const RGBImage& image, const CVGMemoryArray2D<char>& classes, int runs, double& ms) {
  const int w = image.Width(), h = image.Height();
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (classes.ConstRow(y)[x].value == static_cast<std::uint8_t>(PixelClass::Object)) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  const int gx = (x1 - x0 + 1) / 20, gy = (y1 - y0 + 1) / 20;
  const cv::Rect box(std::max(0, x0 - gx), std::max(0, y0 - gy), std::min(w, x1 + gx + 1) - std::max(0, x0 - gx),
                     std::min(h, y1 + gy + 1) - std::max(0, y0 - gy));
  return GrabCutInBox(image, box, runs, ms);
}

// grabCut from the box of the projected mat circle (radius 1) and of the
// column of that radius and height above it, cut to the picture.
CVGMemoryArray2D<char> GrabCutFromMat(const RGBImage& image, const Camera& camera, double& ms) {
  const int w = image.Width(), h = image.Height();
  double x0 = w, y0 = h, x1 = 0, y1 = 0;
  for (int k = 0; k < 72; ++k)
    for (double z : {0.0, 1.0}) {
      const double a = k * 3.14159265358979 / 36;
      std::array<double, 2> uv{};
      if (!ProjectPoint(camera, {std::cos(a), std::sin(a), z}, uv)) continue;
      x0 = std::min(x0, uv[0]), x1 = std::max(x1, uv[0]), y0 = std::min(y0, uv[1]), y1 = std::max(y1, uv[1]);
    }
  const int left = std::clamp(static_cast<int>(x0), 0, w - 2), top = std::clamp(static_cast<int>(y0), 0, h - 2);
  const int right = std::clamp(static_cast<int>(x1), left + 1, w - 1);
  const int bottom = std::clamp(static_cast<int>(y1), top + 1, h - 1);
  return GrabCutInBox(image, cv::Rect(left, top, right - left + 1, bottom - top + 1), 1, ms);
}
#endif

// The table-top ring: one JSON record per view.
void TableTopRing(const fs::path& folder) {
  using namespace tabletop;
  std::printf("  \"tabletop_ring\": {\"size\": \"1500x1000\", \"units\": \"median processor ms per view; recall and IoU of "
              "the object over every class\", \"views\": [\n");
  std::vector<double> ious;
  for (int k = 0; k < 24; ++k) {
    const TableTopObject object = (k / 2) % 2 == 0 ? TableTopObject::Box : TableTopObject::Ball;
    const double azimuth = 15.0 * k, elevation = k % 2 == 0 ? 35 : 60;
    const Scene scene = TableTopScene(object, azimuth, elevation, 1500, 1000);
    Render render = RenderScene(scene);
    const fs::path file = folder / "tabletop.jpg";
    WriteImage(render, scene, file, 85);
    const RGBImage photograph(CVGImageIO::Load(file));
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    engine.AddImage("photograph.jpg");
    d.currentImage = photograph;
    d.currentImageIndex = 0;
    d.cameras[0] = CameraModelOf(scene.camera);
    d.flags[0] = ZELPrivateData::CameraSolved;
    TraceCapture trace;
    const double ms = bench::MedianMs(3, [&] {
      engine.SetCurrentImageHasMask(false);
      engine.MaskImage();
    });
    const bool standIn = std::any_of(trace.Lines().begin(), trace.Lines().end(), [](const std::string& line) {
      return line.rfind("mat-guided mask in place", 0) == 0;
    });
    int block = 0, step = 0;
    ZELAutoMasker::CellSizes(d.currentMask.Width(), d.currentMask.Height(), block, step);
    const MaskScore score = ScoreObjectMask(render.classes, d.currentMask, block, true);
    ious.push_back(score.iou);
    std::printf("%s    {\"view\": %d, \"object\": \"%s\", \"azimuth\": %g, \"elevation\": %g, \"ms\": %.1f, "
                "\"recall\": %.4f, \"iou\": %.4f, \"object_share\": %.4f, \"mat_guided\": %s",
                k ? ",\n" : "", k, object == TableTopObject::Box ? "box" : "ball", azimuth, elevation, ms, score.recall,
                score.iou, static_cast<double>(score.object) / static_cast<double>(score.scored),
                standIn ? "true" : "false");
#ifdef TAVO_HAVE_OPENCV
    double grabMs = 0;
    const CVGMemoryArray2D<char> grab = GrabCutFromMat(photograph, scene.camera, grabMs);
    const MaskScore grabScore = ScoreObjectMask(render.classes, grab, block, true);
    std::printf(", \"grabcut_ms\": %.1f, \"grabcut_recall\": %.4f, \"grabcut_iou\": %.4f", grabMs, grabScore.recall,
                grabScore.iou);
#else
    std::printf(", \"grabcut\": \"skipped (no OpenCV)\"");
#endif
    std::printf("}");
    std::fflush(stdout);
  }
  std::sort(ious.begin(), ious.end());
  std::printf("\n  ], \"median_iou\": %.4f, \"least_iou\": %.4f}\n", (ious[11] + ious[12]) / 2, ious.front());
}

struct Case {
  const char* name;
  int object;
  double azimuth, elevation;
};

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "tavo-bench-masking-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path folder = pattern;
  const Case cases[] = {{"box az 0 el 20", 0, 0, 20}, {"box az 30 el 30", 0, 30, 30},
                        {"sphere az 120 el 25", 1, 120, 25}, {"box az 250 el 38", 0, 250, 38}};
  std::printf("{\n  \"units\": \"median processor ms per image; IoU of the object over scored pixels\",\n");
  std::printf("  \"runs\": [\n");
  bool firstLine = true;
  for (const Case& c : cases) {
    const Scene small = View(1364, 1020, c.object, c.azimuth, c.elevation);
    const Render smallRender = RenderScene(small);
    const Scene large = View(4000, 3000, c.object, c.azimuth, c.elevation);
    const Render largeRender = RenderScene(large);
    const fs::path file = folder / "silhouette.png";
    CVGImageIO::Save(largeRender.image, file, 0);

    for (int size = 0; size < 2; ++size) {
      ZEL engine;
      ZELPrivateData& d = engine.Data();
      engine.AddImage("photograph.png");
      if (size == 1) engine.SetSilhouettePath(0, file.string().c_str());
      d.currentImage = RGBImage(smallRender.image);
      d.currentImageIndex = 0;
      d.cameras[0] = CameraModelOf(small.camera);
      d.flags[0] = ZELPrivateData::CameraSolved;
      engine.SetBackgroundThreshold(1.5f);
      const double ms = bench::MedianMs(5, [&] {
        engine.SetCurrentImageHasMask(false);
        engine.MaskImage();
      });
      const auto& classes = size == 0 ? smallRender.classes : largeRender.classes;
      const double iou = d.currentMask.Width() == classes.Width() ? Iou(classes, d.currentMask) : -1.0;
      std::printf("%s    {\"view\": \"%s\", \"size\": \"%s\", \"ms\": %.1f, \"iou\": %.4f", firstLine ? "" : ",\n",
                  c.name, size == 0 ? "1364x1020 current image" : "4000x3000 silhouette file", ms, iou);
      firstLine = false;
#ifdef TAVO_HAVE_OPENCV
      double grabMs = 0;
      const RGBImage grabImage = size == 0 ? RGBImage(smallRender.image) : RGBImage(largeRender.image);
      const CVGMemoryArray2D<char> grab = GrabCut(grabImage, classes, size == 0 ? 3 : 1, grabMs);
      std::printf(", \"grabcut_ms\": %.1f, \"grabcut_iou\": %.4f", grabMs, Iou(classes, grab));
#else
      std::printf(", \"grabcut\": \"skipped (no OpenCV)\"");
#endif
      std::printf("}");
      std::fflush(stdout);
    }
  }
  std::printf("\n  ],\n");
  TableTopRing(folder);
  std::printf("}\n");
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
