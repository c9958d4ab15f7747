// Throughput of the pixel arithmetic operators on texture-map-sized images
// (4096 x 4096), in megapixels per CPU second (the counter MP): the typed entries that texture
// generation calls, and the same work through Apply on images of storage
// kind 1, which take the general forms (a virtual call per pixel). When
// OpenCV was found at configure time, its nearest operations run on the same
// buffers beside ours, on one thread as ours.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "imaging/arithmetic/CVGImageDifferenceOp.h"
#include "imaging/arithmetic/CVGImageSumOp.h"
#include "imaging/arithmetic/CVGScaleInPlaceOp.h"
#include "imaging/arithmetic/CVGShiftPixelsOp.h"
#include "tests/support/TestImageBody.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

// Every buffer here is kSize on each side. One iteration covers 4096 x 4096 = 16,777,216 pixels,
// and the product is formed in double because Rate divides it as a real number.
constexpr int kSize = 4096;
constexpr double kPixels = double(kSize) * kSize;

using G8 = CVGPixelOf<CVGItCl, char>;
using R8 = CVGPixelOf<CVGRGBCl, char>;
using RI = CVGPixelOf<CVGRGBCl, int>;

// A linear congruential generator: the unsigned product and sum wrap modulo 2^32, which is well
// defined. The top byte is returned because the low bits of such a generator repeat after short
// periods. The caller owns the state, so a seed fixes the whole sequence.
std::uint8_t Noise(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<std::uint8_t>(state >> 24);
}

// Texture-like images with a fixed pseudo-random content.
template <class P>
CVGMemoryArray2D<P> Memory(std::uint32_t seed) {
  CVGMemoryArray2D<P> image(kSize, kSize);
  std::uint32_t state = seed;
  for (P& p : image) {
    if constexpr (CVGPixelTraits<P>::kChannels == 1)
      p = P(Noise(state));
    else
      p = P(Noise(state), Noise(state), Noise(state));
  }
  return image;
}

// RGB int differences around 0, as texture merging makes them.
CVGMemoryArray2D<RI> Deltas() {
  CVGMemoryArray2D<RI> image(kSize, kSize);
  std::uint32_t state = 7;
  // Noise returns an unsigned byte that is promoted to int before the subtraction, so a channel
  // runs from 0 - 128 = -128 to 255 - 128 = 127.
  for (RI& p : image) p = RI(Noise(state) - 128, Noise(state) - 128, Noise(state) - 128);
  return image;
}

// A copy of image in a kind-1 body.
template <class P>
CVGGenericImage2D KindOne(const CVGMemoryArray2D_Pixel<P>& image) {
  // The source is read through one pointer that advances pixel by pixel, so y must stay the outer
  // loop and x the inner one to match the row order of the memory image.
  CVGArray2D<P> copy(new TestImageBody<P>(kSize, kSize));
  const P* p = image.cbegin();
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) copy.SetPixel(x, y, *p++);
  return copy;
}

// Built on the first call and shared by the benchmarks from then on, so callers get a const
// reference and must not write through it. MapB uses another seed, otherwise the differences would
// all be zero.
const CVGMemoryArray2D<R8>& MapA() {
  static const CVGMemoryArray2D<R8> image = Memory<R8>(1);
  return image;
}
const CVGMemoryArray2D<R8>& MapB() {
  static const CVGMemoryArray2D<R8> image = Memory<R8>(2);
  return image;
}
const CVGMemoryArray2D<RI>& Delta() {
  static const CVGMemoryArray2D<RI> image = Deltas();
  return image;
}
const CVGMemoryArray2D<G8>& Grey() {
  static const CVGMemoryArray2D<G8> image = Memory<G8>(3);
  return image;
}

// Builds the shared images before the first timing.
void Warm() {
  // The accessors are also called inside timed loops, for example in DifferenceApplyRGB8. Without
  // these calls the first benchmark to need an image would have its construction counted in its
  // time.
  MapA();
  MapB();
  Delta();
  Grey();
}

// The library multiplies an iteration-invariant rate by the iteration count and divides it by the
// time. Ten iterations in 0.5 s give 10 * 16.78 / 0.5, about 336 MP per second.
void Rate(benchmark::State& state) {
  state.counters["MP"] =
      benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void DifferenceApplyRGB8(benchmark::State& state) {
  CVGImageDifferenceOp op;
  // The output has int channels because the difference of two bytes runs from -255 to 255. It is
  // allocated ahead of the loop to keep that cost out of the timing.
  CVGGenericImage2D out = CVGMemoryArray2D<RI>(kSize, kSize);
  for (auto _ : state) {
    op.ApplyRGB8(MapA(), MapB(), out);
    benchmark::DoNotOptimize(out.Body());
  }
  Rate(state);
}

// Both inputs and the output have kind-1 bodies, and the conversions finish before the loop
// starts, so only Apply is measured.
void DifferenceGeneralForm(benchmark::State& state) {
  const CVGGenericImage2D a = KindOne(MapA()), b = KindOne(MapB());
  CVGGenericImage2D out(new TestImageBody<RI>(kSize, kSize));
  CVGImageDifferenceOp op;
  for (auto _ : state) {
    op.Apply(a, b, out);
    benchmark::DoNotOptimize(out.Body());
  }
  Rate(state);
}

// A map byte of 0 to 255 plus a delta of -128 to 127 gives sums from -128 to 382, so the input
// reaches past both ends of the 8-bit output range.
void SumApplyRGB8IntToRGB8(benchmark::State& state) {
  CVGImageSumOp op;
  CVGGenericImage2D out = CVGMemoryArray2D<R8>(kSize, kSize);
  for (auto _ : state) {
    op.ApplyRGB8IntToRGB8(MapA(), Delta(), out);
    benchmark::DoNotOptimize(out.Body());
  }
  Rate(state);
}

// The map is given at int precision already (a promotion would copy it).
void SumGeneralForm(benchmark::State& state) {
  // The widening to int happens once, ahead of the loop, and m steps through MapA in the same
  // pixel order as the range loop steps through mapInt.
  CVGMemoryArray2D<RI> mapInt(kSize, kSize);
  const R8* m = MapA().cbegin();
  for (RI& p : mapInt) {
    p = RI(m->r, m->g, m->b);
    ++m;
  }
  const CVGGenericImage2D a = KindOne(mapInt), b = KindOne(Delta());
  CVGGenericImage2D out(new TestImageBody<R8>(kSize, kSize));
  CVGImageSumOp op;
  for (auto _ : state) {
    op.Apply(a, b, out);
    benchmark::DoNotOptimize(out.Body());
  }
  Rate(state);
}

void ShiftApplyRGBIntToRGB8(benchmark::State& state) {
  // 128 is the offset that Deltas subtracted; added to channels of -128 to 127 it gives 0 to 255,
  // which just fits the 8-bit output.
  CVGShiftPixelsOp op(R8(128, 128, 128));
  CVGGenericImage2D out = CVGMemoryArray2D<R8>(kSize, kSize);
  for (auto _ : state) {
    op.ApplyRGBIntToRGB8(Delta(), out);
    benchmark::DoNotOptimize(out.Body());
  }
  Rate(state);
}

void ShiftRGBIntToRGB8GeneralForm(benchmark::State& state) {
  const CVGGenericImage2D in = KindOne(Delta());
  CVGGenericImage2D out(new TestImageBody<R8>(kSize, kSize));
  CVGShiftPixelsOp op(R8(128, 128, 128));
  for (auto _ : state) {
    op.Apply(in, out);
    benchmark::DoNotOptimize(out.Body());
  }
  Rate(state);
}

// In place, as the weight maps do it: the image is its own output.
void ShiftApplyGrey8(benchmark::State& state) {
  CVGGenericImage2D image = Grey();
  // The image starts from the shared Grey map and the loop writes to it, so it is detached first,
  // outside the timing. Each iteration then works on the result of the one before, not on fresh
  // noise.
  image.Detach();
  CVGShiftPixelsOp op(CVGPixelOf<CVGItCl, int>(-2));
  for (auto _ : state) {
    op.ApplyGrey8(CVGMemoryArray2D<G8>(image), image);
    benchmark::DoNotOptimize(image.Body());
  }
  Rate(state);
}

void ShiftGrey8GeneralForm(benchmark::State& state) {
  // KindOne has already made a separate copy, so writing in place here leaves the shared Grey map
  // alone and needs no Detach.
  CVGGenericImage2D image = KindOne(Grey());
  CVGShiftPixelsOp op(CVGPixelOf<CVGItCl, int>(-2));
  for (auto _ : state) {
    op.Apply(image, image);
    benchmark::DoNotOptimize(image.Body());
  }
  Rate(state);
}

// The factor is applied in place again and again, so the pixel values depend on how many
// iterations have run; only the time per pass is of interest.
void ScaleGrey8ByTwo(benchmark::State& state) {
  CVGGenericImage2D image = Grey();
  image.Detach();
  CVGScaleInPlaceOp op(2);
  for (auto _ : state) {
    op.Dispatch(image);
    benchmark::DoNotOptimize(image.Body());
  }
  Rate(state);
}

void ScaleGrey8ByTwoGeneralForm(benchmark::State& state) {
  CVGGenericImage2D image = KindOne(Grey());
  CVGScaleInPlaceOp op(2);
  for (auto _ : state) {
    op.Apply(image);
    benchmark::DoNotOptimize(image.Body());
  }
  Rate(state);
}

// The unit changes only how the times are printed; the MP counter is computed from seconds
// whatever unit is chosen here.
BENCHMARK(DifferenceApplyRGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(DifferenceGeneralForm)->Unit(benchmark::kMillisecond);
BENCHMARK(SumApplyRGB8IntToRGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(SumGeneralForm)->Unit(benchmark::kMillisecond);
BENCHMARK(ShiftApplyRGBIntToRGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(ShiftRGBIntToRGB8GeneralForm)->Unit(benchmark::kMillisecond);
BENCHMARK(ShiftApplyGrey8)->Unit(benchmark::kMillisecond);
BENCHMARK(ShiftGrey8GeneralForm)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleGrey8ByTwo)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleGrey8ByTwoGeneralForm)->Unit(benchmark::kMillisecond);

#ifdef TAVO_HAVE_OPENCV
// One thread, as ours run; the matrices wrap our buffers.
template <class P>
cv::Mat Wrap(const CVGMemoryArray2D_Pixel<P>& image, int type) {
  // The thread count is a global OpenCV setting, made here because each OpenCV benchmark wraps its
  // inputs before its loop. The matrix neither copies nor owns the pixels, so the image must
  // outlive it, as the static images do. The const_cast is needed by the constructor, and the
  // result may serve only as an input. No row step is passed, so rows must lie back to back.
  cv::setNumThreads(1);
  return cv::Mat(kSize, kSize, type, const_cast<P*>(image.cbegin()));
}

void OpenCVSubtractTo32S(benchmark::State& state) {
  const cv::Mat a = Wrap(MapA(), CV_8UC3), b = Wrap(MapB(), CV_8UC3);
  cv::Mat out(kSize, kSize, CV_32SC3);
  for (auto _ : state) {
    // The explicit 32-bit depth keeps negative results: 10 - 200 stays -190, where an 8-bit output
    // would saturate to 0.
    cv::subtract(a, b, out, cv::noArray(), CV_32S);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state);
}

void OpenCVAddSaturated(benchmark::State& state) {
  const cv::Mat a = Wrap(MapA(), CV_8UC3), d = Wrap(Delta(), CV_32SC3);
  cv::Mat out(kSize, kSize, CV_8UC3);
  for (auto _ : state) {
    // The inputs differ in depth, so OpenCV requires the output depth to be named. Results
    // saturate to 8 bits: 250 + 100 becomes 255 and 20 - 128 becomes 0.
    cv::add(a, d, out, cv::noArray(), CV_8U);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state);
}

void OpenCVScaleByTwo(benchmark::State& state) {
  const cv::Mat in = Wrap(Grey(), CV_8UC1);
  cv::Mat out(kSize, kSize, CV_8UC1);
  for (auto _ : state) {
    // A type of -1 keeps the depth of the input, and 200 * 2 saturates to 255. The output is a
    // separate matrix, so each iteration reads the same input, unlike the in-place
    // ScaleGrey8ByTwo.
    in.convertTo(out, -1, 2.0);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state);
}

BENCHMARK(OpenCVSubtractTo32S)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCVAddSaturated)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCVScaleByTwo)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  // A main of its own is needed so that Warm runs before the benchmarks. Initialize removes the
  // flags it knows from argv, so whatever is left is unrecognised and ends the program with status
  // 1.
  Warm();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
