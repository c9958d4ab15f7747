// Convolution on a photograph-sized image (4000 x 3000): a separable
// Gaussian (sigma 2, 9 taps) and a 5 x 5 two-dimensional kernel on RGB 8-bit,
// and masking's three-tap pass on intensity float. Prints milliseconds and
// megapixels per second (best of several runs). When OpenCV was found at
// configure time, its nearest operations run on the same buffers, on one
// thread as ours and at its default, with the time ratio ours / OpenCV and,
// as a sanity check, the largest difference on interior pixels (the border
// rules differ; OpenCV's Gaussian taps are point samples and its results
// round, ours are cell integrals and truncate).
//
// Each operation is then timed on one thread with every variant of the
// inner loops that the processor runs ("variant NAME: OpenCV 1 thread /
// ours R"), and as a plain scalar loop of the same operations, which gives
// the same bytes and which the baseline variant must not be slower than.

#include <time.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConvolveScalarLoops.h"
#include "core/CVGThreadPool.h"
#include "imaging/CVGKernelVariants.h"
#include "imaging/subsampler/CVGGaussianKernel.h"
#include "imaging/convolve/CVGRealConvolveOp.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kRuns = 5;
constexpr double kMegapixels = kWidth * double(kHeight) / 1e6;

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using GreyF = CVGPixelOf<CVGItCl, float>;
using Kernel = CVGHandle<CVGVecExt<double>>;

// Best time of kRuns calls, after one warm-up call, in milliseconds: the
// calling thread's processor time for work on one thread (the machine may be
// shared), wall time for work spread over threads.
double BestMs(const std::function<void()>& run, bool oneThread) {
  const auto now = [oneThread] {
    timespec t{};
    clock_gettime(oneThread ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC, &t);
    return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
  };
  run();
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const double start = now();
    run();
    best = std::min(best, now() - start);
  }
  return best;
}

// Our times on one thread and over the shared pool.
struct Ours {
  double one = 0, pooled = 0;
};

Ours TimeOurs(const char* what, const std::function<void()>& run) {
  Ours t;
  {
    CVGThreadPool single(1);
    const CVGThreadPool::Use use(single);
    t.one = BestMs(run, true);
  }
  t.pooled = BestMs(run, false);
  std::printf("%-44s %9.1f ms %8.1f MP/s\n", (std::string(what) + ", 1 thread").c_str(), t.one,
              kMegapixels / (t.one / 1000.0));
  std::printf("%-44s %9.1f ms %8.1f MP/s\n",
              (std::string(what) + ", " + std::to_string(CVGThreadPool::Shared().Threads()) + " threads").c_str(),
              t.pooled, kMegapixels / (t.pooled / 1000.0));
  return t;
}

// A photograph-like RGB image: smooth gradients with a little noise.
CVGMemoryArray2D<RGB8> Photo() {
  CVGMemoryArray2D<RGB8> image(kWidth, kHeight);
  std::uint32_t state = 1;
  RGB8* p = image.begin();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 28);
      *p++ = RGB8(static_cast<std::uint8_t>((x * 255 / kWidth + noise) & 255),
                  static_cast<std::uint8_t>((y * 255 / kHeight + noise) & 255),
                  static_cast<std::uint8_t>(((x + y) / 28 + noise) & 255));
    }
  return image;
}

CVGMemoryArray2D<GreyF> GreyOf(const CVGMemoryArray2D<RGB8>& photo) {
  CVGMemoryArray2D<GreyF> grey(kWidth, kHeight);
  const RGB8* s = photo.cbegin();
  for (GreyF* g = grey.begin(); g != grey.end(); ++g, ++s) g->value = (s->r + s->g + s->b) / 3.0f;
  return grey;
}

#ifdef TAVO_HAVE_OPENCV
// Largest channel difference between our image and OpenCV's, leaving out a
// frame of the given width.
template <class P>
double InteriorDifference(const CVGMemoryArray2D_Pixel<P>& ours, const cv::Mat& theirs, int frame) {
  constexpr int channels = CVGPixelTraits<P>::kChannels;
  using T = typename CVGPixelTraits<P>::Channel;
  double largest = 0;
  for (int y = frame; y < kHeight - frame; ++y) {
    const P* row = ours.ConstRow(y);
    const T* other = theirs.ptr<T>(y);
    for (int x = frame; x < kWidth - frame; ++x) {
      const auto a = std::bit_cast<std::array<T, channels>>(row[x]);
      for (int c = 0; c < channels; ++c)
        largest = std::max(largest, std::abs(double(a[static_cast<std::size_t>(c)]) - double(other[x * channels + c])));
    }
  }
  return largest;
}

// Returns OpenCV's time on one thread.
double CompareWithOpenCV(const char* what, const Ours& ours, const std::function<void()>& theirs,
                         const std::function<double()> difference) {
  const int defaultThreads = cv::getNumThreads();
  cv::setNumThreads(1);
  const double one = BestMs(theirs, true);
  cv::setNumThreads(defaultThreads);
  const double all = BestMs(theirs, false);
  std::printf("  %-42s %9.1f ms %8.1f MP/s\n", (std::string(what) + ", 1 thread").c_str(), one,
              kMegapixels / (one / 1000.0));
  std::printf("  %-42s %9.1f ms %8.1f MP/s\n",
              (std::string(what) + ", " + std::to_string(defaultThreads) + " threads").c_str(), all,
              kMegapixels / (all / 1000.0));
  std::printf("  OpenCV 1 thread / ours 1 thread %.3f, OpenCV 1 thread / ours pooled %.3f, "
              "OpenCV default / ours pooled %.3f\n",
              one / ours.one, one / ours.pooled, all / ours.pooled);
  std::printf("  largest interior difference: %g\n", difference());
  return one;
}
#endif

// "<label>: OpenCV 1 thread / ours R (T ms)", or the time alone without
// OpenCV (openCvOne 0).
void PrintAgainstOpenCV(const std::string& label, double ms, double openCvOne) {
  if (openCvOne > 0)
    std::printf("  %s: OpenCV 1 thread / ours %.3f (%.1f ms)\n", label.c_str(), openCvOne / ms, ms);
  else
    std::printf("  %s: %.1f ms\n", label.c_str(), ms);
}

// One thread with every variant of the inner loops the processor runs, then
// the plain scalar loop, whose bytes must equal ours (sameAsOurs compares the
// scalar loop's output with the last run of ours).
void TimeVariants(const std::function<void()>& run, const std::function<void()>& scalar,
                  const std::function<bool()>& sameAsOurs, double openCvOne) {
  CVGThreadPool single(1);
  const CVGThreadPool::Use use(single);
  double base = 0;
  for (const CVGKernelVariant v : CVGKernelVariants::Available()) {
    const CVGKernelVariants::Use variant(v);
    const double ms = BestMs(run, true);
    if (v == CVGKernelVariant::Base) base = ms;
    PrintAgainstOpenCV(std::string("variant ") + CVGKernelVariants::Name(v), ms, openCvOne);
  }
  const double ms = BestMs(scalar, true);
  PrintAgainstOpenCV("plain scalar loop", ms, openCvOne);
  std::printf("  base variant / plain scalar loop time %.3f, same bytes: %s\n", base / ms,
              sameAsOurs() ? "yes" : "NO");
}

template <class P>
bool SameBytes(const CVGGenericImage2D& ours, const std::vector<typename CVGPixelTraits<P>::Channel>& scalar) {
  const CVGMemoryArray2D<P> image(ours);
  return std::memcmp(image.cbegin(), scalar.data(), scalar.size() * sizeof scalar[0]) == 0;
}

}  // namespace

int main() {
  const CVGMemoryArray2D<RGB8> photo = Photo();
  const CVGMemoryArray2D<GreyF> grey = GreyOf(photo);
  std::printf("convolution, %d x %d (%.0f MP), best of %d runs\n", kWidth, kHeight, kMegapixels, kRuns);

  // Separable Gaussian, RGB 8-bit to RGB 8-bit.
  const CVGGaussianKernel gaussian(2.0);
  const Kernel gaussianTaps(new CVGVecExt<double>(gaussian.data(), gaussian.data() + gaussian.size()));
  CVGRealConvolveOp separable(gaussianTaps);
  CVGGenericImage2D blurred = CVGMemoryArray2D<RGB8>(kWidth, kHeight);
  double gaussianOpenCv = 0, twoDOpenCv = 0, threeTapOpenCv = 0;
  [[maybe_unused]] const Ours gaussianMs = TimeOurs("separable Gaussian sigma 2, 9 taps, RGB 8-bit", [&] { separable.Apply(photo, blurred); });
#ifdef TAVO_HAVE_OPENCV
  const cv::Mat photoMat(kHeight, kWidth, CV_8UC3, const_cast<RGB8*>(photo.cbegin()));
  cv::Mat gaussianMat;
  gaussianOpenCv = CompareWithOpenCV(
      "cv::GaussianBlur 9 x 9", gaussianMs,
      [&] { cv::GaussianBlur(photoMat, gaussianMat, cv::Size(9, 9), 2.0, 2.0); },
      [&] { return InteriorDifference(CVGMemoryArray2D<RGB8>(blurred), gaussianMat, 4); });
#endif
  const auto* photoBytes = reinterpret_cast<const std::uint8_t*>(photo.cbegin());
  std::vector<std::uint8_t> scalarRGB(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::vector<double> scratch;
  const std::vector<double> gaussianVector(gaussian.data(), gaussian.data() + gaussian.size());
  TimeVariants([&] { separable.Apply(photo, blurred); },
               [&] {
                 convolve_scalar::SeparableRGB8(photoBytes, scalarRGB.data(), kWidth, kHeight, gaussianVector,
                                                scratch);
               },
               [&] { return SameBytes<RGB8>(blurred, scalarRGB); }, gaussianOpenCv);

  // 5 x 5 two-dimensional kernel, RGB 8-bit to RGB 8-bit.
  const double taps5[5] = {0.05, 0.25, 0.4, 0.25, 0.05};
  const double skew[5] = {0.1, 0.2, 0.4, 0.2, 0.1};
  CVGMemoryArray2D<double> kernel2D(5, 5);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) kernel2D.SetPixel(i, j, CVGPixelOf<CVGItCl, double>(taps5[i] * skew[j] + 0.002 * (i - j)));
  CVGRealConvolveOp twoD(kernel2D);
  CVGGenericImage2D filtered = CVGMemoryArray2D<RGB8>(kWidth, kHeight);
  [[maybe_unused]] const Ours twoDMs = TimeOurs("2-D 5 x 5 kernel, RGB 8-bit", [&] { twoD.Apply(photo, filtered); });
#ifdef TAVO_HAVE_OPENCV
  cv::Mat kernelMat(5, 5, CV_64F);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) kernelMat.at<double>(j, i) = kernel2D.GetPixel(i, j).value;
  cv::Mat filteredMat;
  twoDOpenCv = CompareWithOpenCV(
      "cv::filter2D 5 x 5", twoDMs, [&] { cv::filter2D(photoMat, filteredMat, -1, kernelMat); },
      [&] { return InteriorDifference(CVGMemoryArray2D<RGB8>(filtered), filteredMat, 2); });
#endif
  std::vector<double> kernelValues(25);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i) kernelValues[static_cast<std::size_t>(j * 5 + i)] = kernel2D.GetPixel(i, j).value;
  TimeVariants([&] { twoD.Apply(photo, filtered); },
               [&] { convolve_scalar::TwoDRGB8(photoBytes, scalarRGB.data(), kWidth, kHeight, kernelValues, 5, 5); },
               [&] { return SameBytes<RGB8>(filtered, scalarRGB); }, twoDOpenCv);

  // Masking's pass: (0.33, 0.33, 0.33) along x and y, intensity float.
  CVGRealConvolveOp threeTap(Kernel(new CVGVecExt<double>(3, 0.33)));
  CVGGenericImage2D smoothed = CVGMemoryArray2D<GreyF>(kWidth, kHeight);
  [[maybe_unused]] const Ours threeTapMs =
      TimeOurs("three taps 0.33, intensity float", [&] { threeTap.ApplyTyped<GreyF, GreyF>(grey, smoothed); });
#ifdef TAVO_HAVE_OPENCV
  const cv::Mat greyMat(kHeight, kWidth, CV_32F, const_cast<GreyF*>(grey.cbegin()));
  const cv::Mat taps3 = (cv::Mat_<double>(1, 3) << 0.33, 0.33, 0.33);
  cv::Mat smoothedMat;
  threeTapOpenCv = CompareWithOpenCV(
      "cv::sepFilter2D 3 taps", threeTapMs, [&] { cv::sepFilter2D(greyMat, smoothedMat, CV_32F, taps3, taps3); },
      [&] { return InteriorDifference(CVGMemoryArray2D<GreyF>(smoothed), smoothedMat, 1); });
#endif
  std::vector<float> scalarGrey(static_cast<std::size_t>(kWidth) * kHeight);
  const double taps3Values[3] = {0.33, 0.33, 0.33};
  TimeVariants([&] { threeTap.ApplyTyped<GreyF, GreyF>(grey, smoothed); },
               [&] {
                 convolve_scalar::ThreeTapFloat(reinterpret_cast<const float*>(grey.cbegin()), scalarGrey.data(),
                                                kWidth, kHeight, taps3Values, scratch);
               },
               [&] { return SameBytes<GreyF>(smoothed, scalarGrey); }, threeTapOpenCv);
#ifndef TAVO_HAVE_OPENCV
  std::printf("OpenCV not found at configure time: no comparison\n");
#endif
  return 0;
}
