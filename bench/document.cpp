// Opening a project: a 24-photograph project of 12-megapixel JPEGs opened
// by the document (time to the open's return), then every thumbnail loaded
// under the progress window (the total with thumbnails), and the peak
// resident memory of those runs. Beside it, the floor: the same 24 JPEGs
// decoded by libjpeg alone.
//
//   document [folder]   (default: a new folder under $TMPDIR, removed after)
//
// Times are wall-clock milliseconds (medians of the rounds); memory in MB.

#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "app/document/ZELDoc.h"
#include "bench/BenchPhoto.h"
#include "bench/BenchTiming.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCount = 24;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kRounds = 5;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

using bench::PeakResidentMB;

// Starts the peak over from the present resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// libjpeg alone, into one buffer per file.
void PlainDecode(const fs::path& file, std::vector<std::uint8_t>& pixels) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return;
  jpeg_decompress_struct codec{};
  jpeg_error_mgr errors{};
  codec.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&codec);
  jpeg_stdio_src(&codec, f);
  jpeg_read_header(&codec, TRUE);
  codec.out_color_space = JCS_RGB;
  jpeg_start_decompress(&codec);
  pixels.resize(static_cast<std::size_t>(codec.output_width) * codec.output_height * 3);
  while (codec.output_scanline < codec.output_height) {
    JSAMPROW row = pixels.data() + static_cast<std::size_t>(codec.output_scanline) * codec.output_width * 3;
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  jpeg_destroy_decompress(&codec);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::AnswerHelp(argc, argv,
                        "usage: document [FOLDER]\nOpens a 24-photograph project of 12-megapixel JPEGs written to "
                        "FOLDER (default: a new folder under $TMPDIR, removed after); prints wall-clock "
                        "milliseconds (medians) and MB.\n"))
    return 0;
  bool own = false;
  const fs::path folder = bench::InputFolder(argc, argv, "document", own);
  if (folder.empty()) return 1;
  // The program's settings of this run stay in the folder; no display.
  bench::KeepShellSettingsIn(folder);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);

  const std::vector<fs::path> files = BenchPhotoCopies(folder, kCount, kWidth, kHeight);
  const fs::path project = folder / "bench.zel";
  {
    ZEL engine;
    for (const fs::path& file : files) engine.AddImage(file.c_str());
    engine.SaveProject(project);
  }
  double disk = 0;
  for (const fs::path& file : files) disk += static_cast<double>(fs::file_size(file));
  std::printf("%d synthetic %dx%d JPEGs, quality 90, %.1f MB on disk; %d rounds, medians\n", kCount, kWidth,
              kHeight, disk / 1048576.0, kRounds);

  // The floor: libjpeg alone, once to warm the page cache.
  std::vector<std::uint8_t> pixels;
  for (const fs::path& file : files) PlainDecode(file, pixels);
  std::vector<double> plain;
  for (int round = 0; round < kRounds; ++round) {
    const auto a = Clock::now();
    for (const fs::path& file : files) PlainDecode(file, pixels);
    plain.push_back(Ms(a, Clock::now()));
  }
  std::vector<std::uint8_t>().swap(pixels);

  ResetPeak();
  const double residentBefore = PeakResidentMB();
  std::vector<double> open, total;
  int loaded = 0;
  for (int round = 0; round < kRounds; ++round) {
    CZELDoc doc;
    const auto a = Clock::now();
    if (!doc.OnOpenDocument(project)) {
      std::fprintf(stderr, "the project did not open\n");
      return 1;
    }
    const auto b = Clock::now();
    std::vector<CZELProjectImage*> items;
    for (const auto& item : doc.GetImageItems()) items.push_back(item.get());
    doc.LoadThumbnails(items);
    const auto c = Clock::now();
    open.push_back(Ms(a, b));
    total.push_back(Ms(a, c));
    loaded = 0;
    for (const CZELProjectImage* item : items)
      if (item->GetWidth() * item->GetHeight() != 0) ++loaded;
  }
  const double peak = PeakResidentMB();

  std::printf("libjpeg decode of the %d (floor)        %10.1f ms  (%.1f ms a photograph)\n", kCount, Median(plain),
              Median(plain) / kCount);
  std::printf("open: to the open's return             %10.1f ms\n", Median(open));
  std::printf("open and load every thumbnail          %10.1f ms  (%.1f ms a photograph, %d of %d loaded)\n",
              Median(total), Median(total) / kCount, loaded, kCount);
  std::printf("  over the floor                       %10.2f x\n", Median(total) / Median(plain));
  std::printf("peak resident memory of the opens      %10.1f MB  (%.1f MB before)\n", peak, residentBefore);
  if (own) fs::remove_all(folder);
  return 0;
}
