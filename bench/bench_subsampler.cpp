// Working copies of a 4000 x 3000 RGB photograph by the nearest (1),
// bilinear (2), filtered (0) and OpenGL (3) methods, and the masked RGB
// blur-and-subsample at step 2 with sigma 2, in milliseconds. When OpenCV was
// found at configure time, cv::resize to the same 1364 x 1020 runs beside
// them with nearest, linear and area interpolation, on one thread and with
// OpenCV's default thread count (for speed only: its filters differ).

#include <benchmark/benchmark.h>

#include <optional>

#include <cstdint>

#include "BenchPhoto.h"
#include "imaging/subsampler/CVGGaussianKernel.h"
#include "imaging/ZELBlurAndSubsampleOp.h"
#include "core/CVGThreadPool.h"
#include "imaging/subsampler/ZELImageSubsampler.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using RGBImage = ZELImageSubsampler::RGBImage;
using GreyImage = ZELBlurAndSubsampleOp::GreyImage;

const RGBImage& Photo() {
  static const RGBImage photo = MakeBenchPhoto(kWidth, kHeight);
  return photo;
}

void WorkingCopy(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  // Second argument 1: on the calling thread alone, else over the pool.
  CVGThreadPool single(1);
  std::optional<CVGThreadPool::Use> use;
  if (state.range(1) == 1) use.emplace(single);
  ZELImageSubsampler subsampler;
  Photo();
  for (auto _ : state) {
    RGBImage image = Photo();
    benchmark::DoNotOptimize(subsampler.Resample(image, 0, method));
    benchmark::DoNotOptimize(image.Body());
  }
}
BENCHMARK(WorkingCopy)
    ->ArgNames({"method", "one"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({0, 0})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The region: an ellipse on the step-2 grid touching the image's sides.
void MaskedRGBStep2Sigma2(benchmark::State& state) {
  const int gw = kWidth / 2, gh = kHeight / 2;
  GreyImage mask(gw, gh);
  auto* m = mask.begin();
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      const double u = (x + 0.5 - gw / 2.0) / (gw / 2.0), v = (y + 0.5 - gh / 2.0) / (gh / 2.0);
      (m++)->value = u * u + v * v <= 1.0 ? 255 : 0;
    }
  const ZELBlurAndSubsampleOp op(0, 0, 2, CVGGaussianKernel(2.0));
  RGBImage out;
  for (auto _ : state) {
    op.ApplyRGBMasked(Photo(), mask, out);
    benchmark::DoNotOptimize(out.Body());
  }
}
BENCHMARK(MaskedRGBStep2Sigma2)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef TAVO_HAVE_OPENCV
void OpenCVResize(benchmark::State& state) {
  const int interpolation = static_cast<int>(state.range(0));
  const bool oneThread = state.range(1) == 1;
  static const int defaultThreads = cv::getNumThreads();
  cv::setNumThreads(oneThread ? 1 : defaultThreads);
  const cv::Mat in(kHeight, kWidth, CV_8UC3, const_cast<RGB8*>(Photo().cbegin()));
  cv::Mat out;
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(1364, 1020), 0, 0, interpolation);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(defaultThreads);
  state.SetLabel(oneThread ? "1 thread" : "default threads");
}
BENCHMARK(OpenCVResize)
    ->ArgNames({"interp", "one"})
    ->Args({cv::INTER_NEAREST, 1})
    ->Args({cv::INTER_LINEAR, 1})
    ->Args({cv::INTER_AREA, 1})
    ->Args({cv::INTER_NEAREST, 0})
    ->Args({cv::INTER_LINEAR, 0})
    ->Args({cv::INTER_AREA, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
