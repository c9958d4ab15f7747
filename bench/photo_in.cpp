// Photographs in: 20 synthetic 12-megapixel JPEGs loaded through the engine
// (decode, working copy, cache) and switched between with the progressive
// display; once with the real cache budget, once with a quarter of the
// pyramids (spilling). Beside it, the plain libjpeg decode of one photograph.
//
//   photo_in [folder]   (default: a new folder under $TMPDIR, removed after)

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/BenchTiming.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "imaging/subsampler/ZELImageSubsampler.h"

namespace {

namespace fs = std::filesystem;
using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using RGBImage = CVGMemoryArray2D<RGB8>;
using Clock = std::chrono::steady_clock;

// Run reads the first three files and main the first five, so this must stay at least 5. The
// printed headings and the usage text spell out 20, 12 megapixels and 4000x3000 themselves and
// must change along with these constants.
constexpr int kCount = 20;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

using bench::PeakResidentMB;

// Photo-like content: a smooth scene (sky gradient, shaded discs), edges,
// fine texture and sensor noise, different for every seed.
RGBImage MakePhoto(int seed) {
  RGBImage image(kWidth, kHeight);
  // Unsigned arithmetic wraps, so each seed gives a repeatable noise sequence; the added 7 keeps
  // seed 0 from starting at zero.
  std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 7;
  // The disc centre runs from 1200 to 2400 across and 1350 to 1710 down. With a radius of 900 the
  // disc always lies wholly inside the picture, and the 7 by 5 positions do not repeat within 20
  // seeds.
  const double cx = kWidth * (0.3 + 0.05 * (seed % 7));
  const double cy = kHeight * (0.45 + 0.03 * (seed % 5));
  const double radius = kHeight * 0.3;
  for (int y = 0; y < kHeight; ++y) {
    RGB8* row = image.Row(y);
    for (int x = 0; x < kWidth; ++x) {
      state = state * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so the noise runs from -7.5 to 7.5 around zero. The low
      // bits of such a generator repeat after short periods.
      const double noise = static_cast<double>(state >> 28) - 7.5;
      const double texture = 12.0 * std::sin(x * 0.21 + seed) * std::sin(y * 0.17);
      double r = 90 + 100.0 * y / kHeight, g = 120 + 60.0 * x / kWidth, b = 200 - 80.0 * y / kHeight;
      const double dx = x - cx, dy = y - cy;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d < radius) {
        // Brightness falls linearly from 1 at the centre to 0.5 at the rim, so red goes from 200
        // to 100 before texture and noise.
        const double shade = 0.5 + 0.5 * (1.0 - d / radius);
        r = 200 * shade + texture;
        g = 80 * shade + texture;
        b = 40 * shade;
      } else if ((x / 250 + y / 250 + seed) % 9 == 0) {
        // Integer division makes 250-pixel squares, and every ninth diagonal of them is dark. With
        // seed 0, pixel (250, 2000) gives 1 + 8 + 0 = 9 and falls in one.
        r = 60 + texture;
        g = 70 + texture;
        b = 50;
      }
      auto c = [noise](double v) { return static_cast<std::uint8_t>(std::clamp(v + noise, 0.0, 255.0)); };
      row[x] = {c(r), c(g), c(b)};
    }
  }
  return image;
}

// The plain libjpeg decode of one file into memory.
double PlainDecodeMs(const fs::path& file) {
  const auto start = Clock::now();
  std::FILE* f = std::fopen(file.c_str(), "rb");
  // A negative time marks a file that could not be opened.
  if (f == nullptr) return -1;
  jpeg_decompress_struct codec{};
  jpeg_error_mgr errors{};
  // The error handler must be in place before the codec is created, since creation can already
  // report through it. The standard handler ends the process on a fatal error, so no failure
  // returns to this function.
  codec.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&codec);
  jpeg_stdio_src(&codec, f);
  jpeg_read_header(&codec, TRUE);
  // Reading the header sets the default output colour space, so this has to come after it and
  // before decompression starts. The three bytes per pixel below rely on it.
  codec.out_color_space = JCS_RGB;
  jpeg_start_decompress(&codec);
  // The output size is only settled once decompression has started. A 4000 x 3000 photograph takes
  // 36,000,000 bytes.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(codec.output_width) * codec.output_height * 3);
  while (codec.output_scanline < codec.output_height) {
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
    // row: at width 4000, row 1 starts at byte 12000.
    JSAMPROW row = pixels.data() + static_cast<std::size_t>(codec.output_scanline) * codec.output_width * 3;
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  jpeg_destroy_decompress(&codec);
  std::fclose(f);
  return Ms(start, Clock::now());
}

struct Stats {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  double Mean() const {
    double s = 0;
    for (double v : values) s += v;
    return values.empty() ? 0 : s / static_cast<double>(values.size());
  }
  double Max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// A budget of 0 keeps the cache's own budget and fills pyramidBytes; any other value replaces the
// budget and leaves pyramidBytes untouched.
void Run(const char* title, const std::vector<fs::path>& files, std::uint64_t budget, std::uint64_t& pyramidBytes) {
  ZEL zel;
  zel.SetUseSubsampledImages(true);
  if (budget != 0) zel.Data().imageCache.SetBudget(budget);
  const std::uint64_t usedBudget = zel.Data().imageCache.Budget();
  for (const fs::path& file : files) zel.AddImage(file.c_str());

  Stats load, decode, subsample, compress;
  for (int i = 0; i < kCount; ++i) {
    const auto a = Clock::now();
    zel.LoadImage(i);
    load.Add(Ms(a, Clock::now()));
  }
  // The three stages of a load, timed apart on the same inputs.
  for (int i = 0; i < 3; ++i) {
    auto a = Clock::now();
    RGBImage image(CVGImageIO::Load(files[static_cast<std::size_t>(i)]));
    decode.Add(Ms(a, Clock::now()));
    ZELImageSubsampler subsampler;
    a = Clock::now();
    subsampler.Resample(image, 0, 1);
    subsample.Add(Ms(a, Clock::now()));
    // A new cache for each picture, with a budget of 2^40 bytes, keeps the timing apart from the
    // engine's cache and its limit.
    ZELImageCache scratch(1, std::uint64_t{1} << 40);
    a = Clock::now();
    scratch.AddImage("x", image);
    compress.Add(Ms(a, Clock::now()));
  }
  // Taken before any switching, so that it reflects the loads alone.
  const std::uint64_t cachedAfterLoad = zel.Data().imageCache.BytesInMemory();
  if (budget == 0) {
    pyramidBytes = 0;
    for (const fs::path& file : files) pyramidBytes += zel.Data().imageCache.EntryBytesInMemory(file.c_str());
  }

  Stats firstLevel, finest;
  int width = 0, fullHeight = 0, levelWidth = 0, levelHeight = 0, height = 0;
  ZEL::RGBPixel* pixels = nullptr;
  for (int round = 0; round < 3 * kCount; ++round) {
    // 7 and 20 share no factor, so the order 0, 7, 14, 1, 8 and so on visits each picture once in
    // 20 rounds, three times in all, and never the same one twice running.
    const int i = (round * 7) % kCount;
    const auto a = Clock::now();
    // This step counts in both times, but its result is not used: the first level's width is taken
    // from the step after it.
    zel.StepProgressiveImageLoad(i, 0, width, fullHeight, pixels, levelWidth, levelHeight, height);
    int firstWidth = -1;
    bool firstDone = false;
    bool more = true;
    while (more) {
      more = zel.StepProgressiveImageLoad(i, 0, width, fullHeight, pixels, levelWidth, levelHeight, height);
      if (firstWidth < 0) firstWidth = levelWidth;
      // The first level is complete once a step reports the next level or ends.
      if (!firstDone && (levelWidth != firstWidth || !more)) {
        // If the loop's steps report widths 300, 300, 600, the clock stops after the third, so the
        // time includes the step that revealed the change. A picture with a single level is
        // recorded when the steps end, giving one sample per switch.
        firstLevel.Add(Ms(a, Clock::now()));
        firstDone = true;
      }
    }
    finest.Add(Ms(a, Clock::now()));
  }
  const std::uint64_t cachedAfterSwitch = zel.Data().imageCache.BytesInMemory();

  std::printf("== %s\n", title);
  std::printf("budget                         %10.1f MB\n", usedBudget / 1048576.0);
  std::printf("load (decode+subsample+cache)  %10.1f ms mean  %8.1f ms max  (%d loads)\n", load.Mean(), load.Max(),
              kCount);
  std::printf("  decode 4000x3000 (CVGImageIO)%10.1f ms mean\n", decode.Mean());
  std::printf("  subsample to 1364x1020       %10.1f ms mean\n", subsample.Mean());
  std::printf("  compress pyramid (cache add) %10.1f ms mean\n", compress.Mean());
  std::printf("switch: first coarse level     %10.2f ms mean  %8.2f ms max  (%zu switches)\n", firstLevel.Mean(),
              firstLevel.Max(), firstLevel.values.size());
  std::printf("switch: finished finest level  %10.2f ms mean  %8.2f ms max\n", finest.Mean(), finest.Max());
  std::printf("cached bytes after loads       %10.2f MB (%.1f %% of budget)\n", cachedAfterLoad / 1048576.0,
              100.0 * static_cast<double>(cachedAfterLoad) / static_cast<double>(usedBudget));
  std::printf("cached bytes after switches    %10.2f MB (%.1f %% of budget)\n", cachedAfterSwitch / 1048576.0,
              100.0 * static_cast<double>(cachedAfterSwitch) / static_cast<double>(usedBudget));
  std::printf("peak resident memory           %10.1f MB\n", PeakResidentMB());
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::AnswerHelp(argc, argv,
                        "usage: photo_in [FOLDER]\nLoads and switches 20 synthetic 12-megapixel JPEGs written to "
                        "FOLDER (default: a new folder under $TMPDIR, removed after); prints milliseconds and MB.\n"))
    return 0;
  bool own = false;
  const fs::path folder = bench::InputFolder(argc, argv, "photo_in", own);
  if (folder.empty()) return 1;
  std::vector<fs::path> files;
  for (int i = 0; i < kCount; ++i) {
    const fs::path file = folder / ("photo" + std::to_string(i) + ".jpg");
    // Photographs already in a given folder are reused, so after a change to MakePhoto or the size
    // the folder must be emptied.
    if (!fs::exists(file)) WriteJPEGFile(file, MakePhoto(i), 90, false);
    files.push_back(file);
  }
  std::printf("20 synthetic %dx%d JPEGs, quality 90, %.1f MB on disk\n", kWidth, kHeight, [&] {
    double bytes = 0;
    for (const auto& f : files) bytes += static_cast<double>(fs::file_size(f));
    return bytes / 1048576.0;
  }());
  Stats plain;
  for (int i = 0; i < 5; ++i) PlainDecodeMs(files[static_cast<std::size_t>(i)]);  // warm the page cache
  for (int i = 0; i < 5; ++i) plain.Add(PlainDecodeMs(files[static_cast<std::size_t>(i)]));
  std::printf("plain libjpeg decode (floor)   %10.1f ms mean\n", plain.Mean());

  std::uint64_t pyramidBytes = 0;
  // This run must come first, as it measures the pyramid bytes that set the next run's budget.
  Run("real budget (a tenth of MemAvailable)", files, 0, pyramidBytes);
  std::printf("pyramids of all 20             %10.2f MB\n", pyramidBytes / 1048576.0);
  std::uint64_t unused = 0;
  // The quarter must not come out as 0, which would select the default budget instead.
  Run("budget = a quarter of the pyramids (spilling)", files, pyramidBytes / 4, unused);
  // A folder named by the caller is kept, along with the photographs written to it.
  if (own) fs::remove_all(folder);
  return 0;
}
