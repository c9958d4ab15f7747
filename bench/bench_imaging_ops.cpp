// Throughput of the conversion operators and of mask packing on
// photograph-sized images, in megapixels per CPU second (the counter MP);
// the grey conversion over the thread pool and on one thread.
// When OpenCV was found at configure time, its nearest operations run on the
// same buffers beside ours, on one thread as ours (for speed only: its grey
// weights differ).

#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchPhoto.h"
#include "core/CVGThreadPool.h"
#include "imaging/CVGPackedArray2D.h"
#include "imaging/CVGSetPrecisionOp.h"
#include "imaging/CVGSubImageExtractOp.h"
#include "imaging/CVGToGreyscaleOp.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Measures greyscale conversion, precision change, cropping and mask packing on a 4000 x 3000
// image, with OpenCV counterparts for the first three. Photo() and EllipseMask() each build their
// image once and hand out const references, so the benchmarks share the same input. Most outputs
// are allocated before the loop, leaving the operation itself to be timed, and Rate() turns the
// pixel count into the MP counter.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kCropWidth = 2000;
constexpr int kCropHeight = 1500;
constexpr int kCropX = 1000;
constexpr int kCropY = 750;

using R8 = cvgpx::R8;

const CVGMemoryArray2D<R8>& Photo() {
  static const CVGMemoryArray2D<R8> photo = MakeBenchPhoto(kWidth, kHeight);
  return photo;
}

// A mask of a filled ellipse touching the image's sides.
const CVGMemoryArray2D<char>& EllipseMask() {
  static const CVGMemoryArray2D<char> mask = [] {
    CVGMemoryArray2D<char> image(kWidth, kHeight);
    // The half sizes serve both as the centre and as the semi-axes, which is why the ellipse
    // reaches all four sides.
    const double a = kWidth / 2.0, b = kHeight / 2.0;
    auto* p = image.begin();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Adding 0.5 samples at pixel centres. At x = 0, u is -0.99975, and on row 1499 the sum of
        // squares is about 0.9995, so the leftmost pixel is inside.
        const double u = (x + 0.5 - a) / a, v = (y + 0.5 - b) / b;
        (p++)->value = u * u + v * v <= 1.0 ? 255 : 0;
      }
    return image;
  }();
  return mask;
}

void Rate(benchmark::State& state, double pixels) {
  // The library multiplies this counter by the iteration count and divides by the time. A full
  // image adds 12 per iteration, so 10 iterations in 0.05 s give 2400.
  state.counters["MP"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void GreyscaleApply(benchmark::State& state) {
  // Apply receives generic images, whose pixel types are not in the call; GreyscaleTyped names
  // them as template arguments, so the two together show what that difference costs.
  const CVGGenericImage2D in = Photo();
  CVGGenericImage2D out = CVGMemoryArray2D<char>(kWidth, kHeight);
  CVGToGreyscaleOp op;
  for (auto _ : state) {
    op.Apply(in, out);
    benchmark::DoNotOptimize(out.Body());
  }
  Rate(state, double(kWidth) * kHeight);
}

// The same on the calling thread alone.
void GreyscaleOneThread(benchmark::State& state) {
  CVGThreadPool single(1);
  // Declared after the pool, so it is destroyed first and the pool outlives its use.
  const CVGThreadPool::Use use(single);
  GreyscaleApply(state);
}

void GreyscaleTyped(benchmark::State& state) {
  CVGGenericImage2D out = CVGMemoryArray2D<char>(kWidth, kHeight);
  CVGToGreyscaleOp op;
  for (auto _ : state) {
    op.ApplyTyped<R8, cvgpx::G8>(Photo(), out);
    benchmark::DoNotOptimize(out.Body());
  }
  Rate(state, double(kWidth) * kHeight);
}

void PrecisionToFloat(benchmark::State& state) {
  const CVGGenericImage2D in = Photo();
  CVGGenericImage2D out = CVGMemoryArray2D<cvgpx::RF>(kWidth, kHeight);
  CVGSetPrecisionOp op(3);
  for (auto _ : state) {
    op.Apply(in, out);
    benchmark::DoNotOptimize(out.Body());
  }
  Rate(state, double(kWidth) * kHeight);
}

void Crop(benchmark::State& state) {
  const CVGGenericImage2D in = Photo();
  CVGGenericImage2D out = CVGMemoryArray2D<R8>(kCropWidth, kCropHeight);
  // The bounds are first and last pixel, both included: 1000 to 2999 and 750 to 2249, which is
  // exactly the 2000 x 1500 of out.
  CVGSubImageExtractOp op(kCropX, kCropX + kCropWidth - 1, kCropY, kCropY + kCropHeight - 1);
  for (auto _ : state) {
    op.Apply(in, out);
    benchmark::DoNotOptimize(out.Body());
  }
  Rate(state, double(kCropWidth) * kCropHeight);
}

void PackMask(benchmark::State& state) {
  for (auto _ : state) {
    // Constructed inside the loop, so the time covers allocating and freeing the packed image as
    // well as packing.
    CVGPackedArray2D<char> packed(EllipseMask());
    benchmark::DoNotOptimize(packed.Body());
  }
  Rate(state, double(kWidth) * kHeight);
}

void UnpackMask(benchmark::State& state) {
  const CVGPackedArray2D<char> packed(EllipseMask());
  for (auto _ : state) {
    // Packing is done once outside; each iteration then pays for a new unpacked image.
    CVGMemoryArray2D<char> image = packed.Unpack();
    benchmark::DoNotOptimize(image.cbegin());
  }
  Rate(state, double(kWidth) * kHeight);
}

BENCHMARK(GreyscaleApply)->Unit(benchmark::kMillisecond);
BENCHMARK(GreyscaleOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(GreyscaleTyped)->Unit(benchmark::kMillisecond);
BENCHMARK(PrecisionToFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(Crop)->Unit(benchmark::kMillisecond);
BENCHMARK(PackMask)->Unit(benchmark::kMillisecond);
BENCHMARK(UnpackMask)->Unit(benchmark::kMillisecond);

#ifdef TAVO_HAVE_OPENCV
// One thread, as ours run.
cv::Mat PhotoMat() {
  cv::setNumThreads(1);
  // The Mat wraps the photo's buffer without copying or owning it. Callers may only read through
  // it, since the const_cast removes the protection and the other benchmarks share these pixels.
  // With no step given, rows must follow each other without padding.
  return cv::Mat(kHeight, kWidth, CV_8UC3, const_cast<R8*>(Photo().cbegin()));
}

void OpenCVGrey(benchmark::State& state) {
  const cv::Mat in = PhotoMat();
  cv::Mat out(kHeight, kWidth, CV_8UC1);
  for (auto _ : state) {
    // out already has the right size and type, so OpenCV reuses its buffer instead of allocating
    // in the loop.
    cv::cvtColor(in, out, cv::COLOR_RGB2GRAY);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state, double(kWidth) * kHeight);
}

void OpenCVToFloat(benchmark::State& state) {
  const cv::Mat in = PhotoMat();
  cv::Mat out(kHeight, kWidth, CV_32FC3);
  for (auto _ : state) {
    // convertTo keeps the source's channel count, so the depth CV_32F yields the CV_32FC3 that out
    // was allocated with.
    in.convertTo(out, CV_32F);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state, double(kWidth) * kHeight);
}

void OpenCVCrop(benchmark::State& state) {
  const cv::Mat in = PhotoMat();
  cv::Mat out(kCropHeight, kCropWidth, CV_8UC3);
  for (auto _ : state) {
    // Rect takes a corner and a size, unlike the inclusive bounds in Crop. Taking the region only
    // makes a header; copyTo moves the pixels.
    in(cv::Rect(kCropX, kCropY, kCropWidth, kCropHeight)).copyTo(out);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state, double(kCropWidth) * kCropHeight);
}

BENCHMARK(OpenCVGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCVToFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCVCrop)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
