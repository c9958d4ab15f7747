// Reading and writing a 4000 x 3000 photograph (8-bit RGB) and its mask in
// every format, in MB/s of pixel data. With OpenCV found at configure time,
// cv::imread / cv::imwrite of the same files run beside ours.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/CVGRandom.h"
#include "imaging/CVGImageIO.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

// Times our image codecs on one synthetic photograph and mask, and OpenCV's beside them when it is
// built in. Data() builds the images and a temporary folder on first use, and the benchmarks share
// them until exit removes the folder. A Format value, passed as the benchmark argument, selects
// the file name, the image, the writer and the byte count. The read benchmarks write their own
// input file first, so they can run alone or in any order.
constexpr int kWidth = 4000, kHeight = 3000;
using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using Grey8 = CVGPixelOf<CVGItCl, char>;

class Files {
public:
  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavo-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the folder name is taken from pattern after the call;
    // on failure folder stays empty.
    if (mkdtemp(pattern.data()) != nullptr) folder = pattern;
    CVGRandom::Seed(1);
    CVGMemoryArray2D<RGB8> image(kWidth, kHeight);
    CVGMemoryArray2D<Grey8> alpha(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      RGB8* row = image.Row(y);
      Grey8* m = alpha.Row(y);
      for (int x = 0; x < kWidth; ++x) {
        // Smooth shading with a little sensor noise, like a photograph.
        const double s = 0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.003);
        const int noise = CVGRandom::Next() % 9 - 4;
        // One noise value shifts all three channels of a pixel, so the noise changes brightness
        // more than hue. The cast drops the fraction.
        auto channel = [&](double v) { return static_cast<std::uint8_t>(std::clamp(v + noise, 0.0, 255.0)); };
        row[x] = RGB8(channel(60 + 150 * s), channel(40 + 120 * s * s), channel(200 - 120 * s));
        const double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
        // A centred disc of radius 1200. On the middle row x = 3199 gives 1199 squared, which is
        // inside and 255; x = 3200 gives exactly 1200 squared and is 0.
        m[x] = Grey8(dx * dx + dy * dy < 1200.0 * 1200.0 ? 255 : 0);
      }
    }
    colour = image;
    mask = alpha;
  }
  ~Files() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  std::string Path(const char* name) const { return (folder / name).string(); }

  std::filesystem::path folder;
  CVGGenericImage2D colour, mask;
};

Files& Data() {
  static Files files;
  return files;
}

// Widening the first factor makes the whole product 64-bit. It comes to 36,000,000 bytes for the
// photograph and 12,000,000 for the mask.
constexpr std::int64_t kColourBytes = std::int64_t{kWidth} * kHeight * 3;
constexpr std::int64_t kMaskBytes = std::int64_t{kWidth} * kHeight;

// Formats() counts from 0 to ProgressiveJPEG, so the values must stay contiguous and that one
// last.
enum class Format { PPM, P5, PNG, TIFF, JPEG, ProgressiveJPEG };

const char* Name(Format f) {
  switch (f) {
    case Format::PPM: return "photo.ppm";
    case Format::P5: return "mask.pgm";
    case Format::PNG: return "photo.png";
    case Format::TIFF: return "photo.tif";
    case Format::JPEG: return "photo.jpg";
    case Format::ProgressiveJPEG: return "progressive.jpg";
  }
  return "";
}

std::int64_t Bytes(Format f) { return f == Format::P5 ? kMaskBytes : kColourBytes; }

void Write(Format f) {
  Files& d = Data();
  const std::string path = d.Path(Name(f));
  switch (f) {
    case Format::P5: CVGImageIO::Save(d.mask, path, 95); break;
    case Format::ProgressiveJPEG: CVGImageIO::SaveProgressiveJPEG(d.colour, path, 95); break;
    default: CVGImageIO::Save(d.colour, path, 95); break;
  }
}

void BM_Write(benchmark::State& state) {
  const auto f = static_cast<Format>(state.range(0));
  state.SetLabel(Name(f));
  for (auto _ : state) Write(f);
  // The rate counts uncompressed pixel bytes, not file size, so formats that compress differently
  // remain comparable.
  state.SetBytesProcessed(state.iterations() * Bytes(f));
}

void BM_Read(benchmark::State& state) {
  const auto f = static_cast<Format>(state.range(0));
  state.SetLabel(Name(f));
  Write(f);
  const std::string path = Data().Path(Name(f));
  for (auto _ : state) benchmark::DoNotOptimize(CVGImageIO::Load(path));
  state.SetBytesProcessed(state.iterations() * Bytes(f));
}

#ifdef TAVO_HAVE_OPENCV
cv::Mat AsMat(const CVGGenericImage2D& image, bool colour) {
  cv::Mat mat(kHeight, kWidth, colour ? CV_8UC3 : CV_8UC1);
  if (colour) {
    CVGMemoryArray2D<RGB8> rgb(image);
    for (int y = 0; y < kHeight; ++y) {
      const RGB8* from = rgb.ConstRow(y);
      auto* to = mat.ptr<std::uint8_t>(y);
      for (int x = 0; x < kWidth; ++x) {
        // OpenCV keeps colour as blue, green, red, so the channels are reordered here, before any
        // timing starts.
        to[3 * x] = from[x].b;
        to[3 * x + 1] = from[x].g;
        to[3 * x + 2] = from[x].r;
      }
    }
  } else {
    CVGMemoryArray2D<Grey8> grey(image);
    for (int y = 0; y < kHeight; ++y) std::memcpy(mat.ptr(y), grey.ConstRow(y), kWidth);
  }
  return mat;
}

void BM_OpenCVWrite(benchmark::State& state) {
  const auto f = static_cast<Format>(state.range(0));
  state.SetLabel(Name(f));
  const bool colour = f != Format::P5;
  const cv::Mat mat = AsMat(colour ? Data().colour : Data().mask, colour);
  std::vector<int> params;
  if (f == Format::JPEG || f == Format::ProgressiveJPEG) params = {cv::IMWRITE_JPEG_QUALITY, 95};
  if (f == Format::ProgressiveJPEG) params.insert(params.end(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  // The prefix keeps OpenCV's output, such as cv-photo.png, from overwriting the file our writer
  // made.
  const std::string path = Data().Path((std::string("cv-") + Name(f)).c_str());
  for (auto _ : state) cv::imwrite(path, mat, params);
  state.SetBytesProcessed(state.iterations() * Bytes(f));
}

void BM_OpenCVRead(benchmark::State& state) {
  const auto f = static_cast<Format>(state.range(0));
  state.SetLabel(Name(f));
  // The input comes from our writer, so both readers decode a file produced the same way.
  Write(f);
  const std::string path = Data().Path(Name(f));
  const int mode = f == Format::P5 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
  for (auto _ : state) benchmark::DoNotOptimize(cv::imread(path, mode));
  state.SetBytesProcessed(state.iterations() * Bytes(f));
}
#endif

void Formats(benchmark::internal::Benchmark* b) {
  for (int f = 0; f <= static_cast<int>(Format::ProgressiveJPEG); ++f) b->Arg(f);
  // Wall time includes waiting for the disk and work on other threads, which the main thread's CPU
  // time would leave out.
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Write)->Apply(Formats);
BENCHMARK(BM_Read)->Apply(Formats);
#ifdef TAVO_HAVE_OPENCV
BENCHMARK(BM_OpenCVWrite)->Apply(Formats);
BENCHMARK(BM_OpenCVRead)->Apply(Formats);
#endif

BENCHMARK_MAIN();
