// The plug-in's layer export: one layer of 3600 x 5000 pixels written at
// full size, and one of 6000 x 4000 pixels reduced by 3, in megabytes per
// second of the document's RGB read and of the image bytes written; beside
// it zlib's gzwrite of the same image bytes at the default level. The peak
// heap (our allocations) and the peak resident size of each export show
// that memory does not grow with the document. Medians of processor time.

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "plugin/ExportLayers.h"
#include "plugin/HandOverFiles.h"

namespace {

std::atomic<std::size_t> liveBytes{0}, peakBytes{0};

void Count(std::size_t n) {
  const std::size_t now = liveBytes.fetch_add(n) + n;
  std::size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Counting allocator: a size header in front of every block.
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (p == nullptr) throw std::bad_alloc();
  *p = n;
  Count(n);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  liveBytes.fetch_sub(*base);
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
using namespace tavo::plugin;

// Photograph-like content: gradients with a little texture.
std::uint8_t Sample(int type, int x, int y) {
  const int v = (x / 7 + y / 5) * (type + 1) + ((x * 13 + y * 7 + type * 31) & 15);
  return static_cast<std::uint8_t>(v & 255);
}

// The host's side kept cheap: 256 precomputed rows per channel, a row read
// at full width copied, a reduced one picked by nearest column.
class SyntheticChannel : public HostChannel {
public:
  SyntheticChannel(int type, int w) : type(type), w(w), tile(static_cast<std::size_t>(w) * 256) {
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < w; ++x) tile[static_cast<std::size_t>(y) * w + x] = Sample(type, x, y);
  }
  int Type() const override { return type; }
  bool ReadScaled(const Rect& s, int width, int height, const SampleBuffer& out) override {
    for (int dy = 0; dy < height; ++dy) {
      const int y = s.top + static_cast<int>(static_cast<long long>(dy) * s.Height() / height);
      const std::uint8_t* row = tile.data() + static_cast<std::size_t>(y % 256) * w;
      std::uint8_t* to = out.data + dy * out.rowStep;
      if (width == s.Width() && out.columnStep == 1) {
        std::copy(row + s.left, row + s.right, to);
        continue;
      }
      for (int dx = 0; dx < width; ++dx)
        to[dx * out.columnStep] = row[s.left + static_cast<int>(static_cast<long long>(dx) * s.Width() / width)];
    }
    return true;
  }

private:
  int type;
  int w;
  std::vector<std::uint8_t> tile;
};

class BenchHost : public Host {
public:
  BenchHost(int w, int h) : bounds{0, 0, w, h}, red(kRedChannel, w), green(kGreenChannel, w), blue(kBlueChannel, w) {}
  Rect DocumentBounds() const override { return bounds; }
  std::vector<HostLayer> Layers() override { return {HostLayer{"Layer", {&red, &green, &blue}, nullptr, nullptr}}; }
  std::vector<HostChannel*> TargetChannels() override { return {}; }
  bool AbortRequested() override { return false; }
  void Progress(int, int) override {}
  fs::path ProgramPath() override { return {}; }
  bool OpenWaitDialog(const RgbImage*) override { return false; }
  bool WaitTick(std::chrono::milliseconds) override { return false; }
  void ShowGotoButton() override {}
  void CloseWaitDialog() override {}
  bool RunScript(const fs::path&) override { return false; }
  void ShowAbout(const std::string&) override {}

  Rect bounds;
  SyntheticChannel red, green, blue;
};

// Resident peak since the last reset (kB); -1 where the kernel cannot reset it.
long PeakResidentKb(bool reset) {
  if (reset) {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    if (!clear) return -1;
    return 0;
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void Run(const char* label, int w, int h, const fs::path& folder) {
  BenchHost host(w, h);
  RealFileSystem files;
  const fs::path list = folder / kListFileName;
  const OutputSize size = ComputeOutputSize(w, h);

  std::size_t heapPeak = 0;
  long residentPeak = -1;
  const double exportMs = bench::MedianMs(3, [&] {
    TempFileList temp;
    const bool resettable = PeakResidentKb(true) == 0;
    const std::size_t before = liveBytes.load();
    peakBytes.store(before);
    ExportLayers(host, folder, list, temp, files);
    heapPeak = peakBytes.load() - before;
    residentPeak = resettable ? PeakResidentKb(false) : -1;
  });

  // The very bytes the export wrote, then gzwrite alone on them.
  std::string bytes;
  {
    gzFile in = gzopen((folder / "Layer.ppm.gz").c_str(), "rb");
    char buffer[1 << 16];
    int n;
    while ((n = gzread(in, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    gzclose(in);
  }
  const std::size_t row = static_cast<std::size_t>(size.width) * 3;
  const fs::path plain = folder / "plain.gz";
  const double gzMs = bench::MedianMs(3, [&] {
    gzFile out = gzopen(plain.c_str(), "wb");
    for (std::size_t at = 0; at < bytes.size(); at += row)
      gzwrite(out, bytes.data() + at, static_cast<unsigned>(std::min(row, bytes.size() - at)));
    gzclose(out);
  });

  const double documentMb = 3.0 * w * h / 1e6;
  const double writtenMb = static_cast<double>(bytes.size()) / 1e6;
  std::printf(
      "{\"case\": \"%s\", \"document\": [%d, %d], \"factor\": %d, \"written\": [%d, %d], "
      "\"exportMsMedian\": %.1f, \"documentMBps\": %.1f, \"writtenMBps\": %.1f, "
      "\"gzwriteMsMedian\": %.1f, \"gzwriteMBps\": %.1f, \"heapPeakKB\": %.1f, \"residentPeakKB\": %ld}\n",
      label, w, h, size.factor, size.width, size.height, exportMs, documentMb / (exportMs / 1e3),
      writtenMb / (exportMs / 1e3), gzMs, writtenMb / (gzMs / 1e3), static_cast<double>(heapPeak) / 1024.0,
      residentPeak);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "tavo-handover-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path folder = fs::path(pattern) / "";
  std::printf("# MB are 10^6 bytes; times are processor milliseconds, medians of 3 runs\n");
  Run("full size", 3600, 5000, folder);
  Run("reduced", 6000, 4000, folder);
  Run("small", 1200, 900, folder);
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return 0;
}
