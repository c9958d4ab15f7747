// Shrink-wrap masking on a rendered view of an object on the mat in front of
// a plain card: the set-up (colour model of 256 colours from a border frame)
// on pictures of 1.4 and 12 megapixels, one slider step at 1364 x 1020 over
// the whole picture and in a 100 x 100 rectangle (with the rectangle's
// 20-step probe), and ZEL::AutoMaskImage at 1364 x 1020. Median processor
// time. The IoU of the object from the frame (best of percents 0, 5, .. 100
// over the whole picture, scored one cell from the edges; after automatic
// masking above the seed row) and, with OpenCV
// (bench only), cv::grabCut seeded from the same frame (frame background,
// the rest probably foreground), one iteration, beside it. A timed run.

#include <algorithm>
#include <cstdio>
#include <string>

#include "BenchTiming.h"
#include "engine/ZEL.h"
#include "masking/ZELAutoMasker.h"
#include "masking/ZELBackdropMasker.h"
#include "masking/ZEL_Masking.h"
#include "tests/support/MatFixture.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace matfixture;
using RGBImage = ZELPrivateData::RGBImage;
using ByteImage = CVGMemoryArray2D<char>;

Scene View(int width, int height) {
  Scene scene;
  scene.width = width;
  scene.height = height;
  scene.supersampling = width > 2000 ? 1 : 2;
  const double focal = FocalPixelsFrom35mm(35, std::max(width, height));
  const double distance = DistanceForMatWidth(width, height, focal, 30, 25, 0, 0.75);
  scene.camera = LookAtCamera(width, height, focal, 30, 25, 0, distance);
  scene.card.present = true;
  scene.noiseSigma = 2;
  Box box;
  box.centre = {0, 0, 0.3};
  box.halfSize = {0.28, 0.22, 0.3};
  scene.boxes.push_back(box);
  return scene;
}

struct Engine {
  Engine(const Scene& scene, const Render& render) {
    engine.AddImage("photograph.png");
    d.currentImage = RGBImage(render.image);
    d.currentImageIndex = 0;
    d.cameras[0] = CameraModelOf(scene.camera);
    d.flags[0] = ZELPrivateData::CameraSolved;
    Clear();
  }
  void Clear() {
    ByteImage empty(d.currentImage.Width(), d.currentImage.Height());
    empty.Fill(CVGPixelOf<CVGItCl, char>(0));
    d.currentMask = empty;
  }
  ZEL engine;
  ZELPrivateData& d = engine.Data();
};

double Iou(const ByteImage& classes, const ByteImage& mask) {
  int block = 0, step = 0;
  ZELAutoMasker::CellSizes(mask.Width(), mask.Height(), block, step);
  return ScoreObjectMask(classes, mask, block).iou;
}

}  // namespace

int main() {
  std::printf("{\n  \"units\": \"median processor seconds (s) or milliseconds (ms); IoU of the object over scored "
              "pixels\",\n");
  // Set-up on 12 megapixels: one run.
  {
    const Scene scene = View(4000, 3000);
    const Render render = RenderScene(scene);
    Engine e(scene, render);
    const double ms = bench::MedianMs(1, [&] {
      e.Clear();
      e.engine.SetupShrinkWrapDetection(1);
    });
    std::printf("  \"setup_4000x3000_s\": %.2f,\n", ms / 1000.0);
    std::fflush(stdout);
  }
  const Scene scene = View(1364, 1020);
  const Render render = RenderScene(scene);
  Engine e(scene, render);
  const double setupMs = bench::MedianMs(3, [&] {
    e.Clear();
    e.engine.SetupShrinkWrapDetection(1);
  });
  std::printf("  \"setup_1364x1020_s\": %.2f,\n", setupMs / 1000.0);
  const ByteImage frame = e.d.currentMask;

  // Ours from the frame: the best percentage over the whole picture.
  double best = 0;
  int bestPercent = 0;
  for (int p = 0; p <= 100; p += 5) {
    e.d.currentMask = frame;
    e.d.currentMask.Detach();
    e.engine.ShrinkWrapRegion(p, -1, -1, -1, -1);
    const double iou = Iou(render.classes, e.d.currentMask);
    if (iou > best) best = iou, bestPercent = p;
  }
  const double stepMs = bench::MedianMs(11, [&] { e.engine.ShrinkWrapRegion(bestPercent, -1, -1, -1, -1); });
  int flip = 0;
  const double rectMs = bench::MedianMs(11, [&] {
    // A new rectangle each time, so that its probe runs.
    const int x0 = 600 + (flip++ % 2);
    e.engine.ShrinkWrapRegion(50, x0, x0 + 99, 400, 499);
  });
  std::printf("  \"step_1364x1020_full_ms\": %.2f,\n  \"step_100x100_with_probe_ms\": %.2f,\n", stepMs, rectMs);
  std::printf("  \"frame_best_percent\": %d,\n  \"frame_iou\": %.4f,\n", bestPercent, best);

  const double autoMs = bench::MedianMs(3, [&] { e.engine.AutoMaskImage(); });
  const int autoPercent = e.engine.AutoMaskImage();
  const double autoStepMs = bench::MedianMs(11, [&] { e.engine.ShrinkWrapRegion(autoPercent, -1, -1, -1, -1); });
  std::printf("  \"automaskimage_1364x1020_s\": %.3f,\n  \"automask_levels\": %zu,\n", autoMs / 1000.0,
              e.d.backdropMasker->Levels().size());
  // Scored above the seed row less one cell: the levels cover that part.
  const ZELMaskingGeometry g = FindMaskingGeometry(scene.width, scene.height, CameraModelOf(scene.camera), true, {});
  int block = 0, step = 0;
  ZELAutoMasker::CellSizes(scene.width, scene.height, block, step);
  ByteImage farSide = render.classes;
  farSide.Detach();
  for (int y = static_cast<int>(g.base.y) - block + 1; y < scene.height; ++y)
    for (int x = 0; x < scene.width; ++x) farSide.Row(y)[x].value = static_cast<std::uint8_t>(PixelClass::Wall);
  std::printf("  \"step_1364x1020_full_on_automask_levels_ms\": %.2f,\n  \"automask_iou_far_side\": %.4f,\n",
              autoStepMs, Iou(farSide, e.d.currentMask));

#ifdef TAVO_HAVE_OPENCV
  {
    const int w = scene.width, h = scene.height;
    const RGBImage image(render.image);
    cv::Mat bgr(h, w, CV_8UC3), seeds(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto p = image.ConstRow(y)[x];
        bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p.b, p.g, p.r);
        seeds.at<unsigned char>(y, x) = frame.ConstRow(y)[x].value != 0 ? cv::GC_BGD : cv::GC_PR_FGD;
      }
    cv::Mat labels;
    const double grabMs = bench::MedianMs(3, [&] {
      labels = seeds.clone();
      cv::Mat background, foreground;
      cv::grabCut(bgr, labels, cv::Rect(), background, foreground, 1, cv::GC_INIT_WITH_MASK);
    });
    ByteImage mask(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int l = labels.at<unsigned char>(y, x);
        mask.Row(y)[x].value = (l == cv::GC_FGD || l == cv::GC_PR_FGD) ? 0 : 1;
      }
    std::printf("  \"grabcut_1364x1020_ms\": %.1f,\n  \"grabcut_iou\": %.4f\n", grabMs, Iou(render.classes, mask));
  }
#else
  std::printf("  \"grabcut\": \"skipped (no OpenCV)\"\n");
#endif
  std::printf("}\n");
  return 0;
}
