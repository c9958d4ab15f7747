#pragma once
// Fixtures of the plug-in tests: a host that plays the image editor over
// procedural channels, a private TMPDIR, and an independent reader of the
// written gzip PNM files.

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/PluginHost.h"

namespace plugin_test {

namespace fs = std::filesystem;
using namespace tavo::plugin;

// A channel whose sample at document pixel (x, y) is a function. Scaled
// reads pick the nearest source pixel: destination (dx, dy) of a w x h read
// of source rectangle s takes s.left + dx * s.Width() / w, likewise in y.
class FunctionChannel : public HostChannel {
public:
  FunctionChannel(int type, std::function<std::uint8_t(int, int)> sample) : type(type), sample(std::move(sample)) {}
  int Type() const override { return type; }
  int Depth() const override { return depth; }
  bool Readable() const override { return readable; }
  bool ReadScaled(const Rect& source, int width, int height, const SampleBuffer& out) override {
    ++reads;
    if (failAtRead > 0 && reads >= failAtRead) return false;
    if (throwAtRead > 0 && reads >= throwAtRead) throw std::runtime_error("host suite failure");
    for (int dy = 0; dy < height; ++dy)
      for (int dx = 0; dx < width; ++dx) {
        const int x = source.left + static_cast<int>(static_cast<long long>(dx) * source.Width() / width);
        const int y = source.top + static_cast<int>(static_cast<long long>(dy) * source.Height() / height);
        out.data[dy * out.rowStep + dx * out.columnStep] = sample(x, y);
      }
    return true;
  }

  int type;
  std::function<std::uint8_t(int, int)> sample;
  int depth = 8;
  bool readable = true;
  int reads = 0;
  int failAtRead = 0;
  int throwAtRead = 0;
};

inline std::uint8_t RedAt(int x, int y) { return static_cast<std::uint8_t>((x * 7 + y * 3) % 256); }
inline std::uint8_t GreenAt(int x, int y) { return static_cast<std::uint8_t>((x ^ y) % 256); }
inline std::uint8_t BlueAt(int x, int y) { return static_cast<std::uint8_t>((x * y + 11) % 256); }

struct FakeLayer {
  std::string name;
  std::vector<std::unique_ptr<FunctionChannel>> channels;
  std::unique_ptr<FunctionChannel> transparency;
  std::unique_ptr<FunctionChannel> layerMask;
};

// The editor, as far as the plug-in sees it. Every call is recorded.
class FakeHost : public Host {
public:
  Rect bounds{0, 0, 40, 30};
  std::vector<FakeLayer> layers;
  std::filesystem::path program = "/nonexistent/tavo3d";

  // The abort test answers true from its n-th call on (0: never).
  int abortAtCall = 0;
  int abortCalls = 0;
  std::vector<std::pair<int, int>> progress;

  // Waiting dialog: false from OpenWaitDialog means it cannot be shown;
  // onTick runs at every tick (its argument counts from 1) and may change the
  // folder; cancelAtTick makes that tick's wait report Cancel.
  bool dialogShows = true;
  std::function<void(int)> onTick;
  int cancelAtTick = 0;
  int ticks = 0;
  int maxTicks = 1000;
  bool gotoShown = false;
  bool dialogClosed = false;
  bool previewGiven = false;

  bool scriptRunnable = true;
  std::vector<std::filesystem::path> scriptsRun;
  std::vector<std::string> abouts;

  FakeLayer& AddLayer(const std::string& name, bool rgb = true) {
    FakeLayer layer;
    layer.name = name;
    if (rgb) {
      layer.channels.push_back(std::make_unique<FunctionChannel>(kRedChannel, RedAt));
      layer.channels.push_back(std::make_unique<FunctionChannel>(kGreenChannel, GreenAt));
      layer.channels.push_back(std::make_unique<FunctionChannel>(kBlueChannel, BlueAt));
    } else {
      layer.channels.push_back(std::make_unique<FunctionChannel>(4, RedAt));
    }
    layers.push_back(std::move(layer));
    return layers.back();
  }

  Rect DocumentBounds() const override { return bounds; }
  std::vector<HostLayer> Layers() override {
    std::vector<HostLayer> out;
    for (FakeLayer& layer : layers) {
      HostLayer h;
      h.name = layer.name;
      for (auto& channel : layer.channels) h.channels.push_back(channel.get());
      h.transparency = layer.transparency.get();
      h.layerMask = layer.layerMask.get();
      out.push_back(h);
    }
    return out;
  }
  std::vector<HostChannel*> TargetChannels() override {
    std::vector<HostChannel*> out;
    if (!layers.empty())
      for (auto& channel : layers.front().channels) out.push_back(channel.get());
    return out;
  }
  bool AbortRequested() override { return abortAtCall > 0 && ++abortCalls >= abortAtCall; }
  void Progress(int done, int total) override { progress.emplace_back(done, total); }
  std::filesystem::path ProgramPath() override { return program; }
  bool OpenWaitDialog(const RgbImage* preview) override {
    previewGiven = preview != nullptr;
    return dialogShows;
  }
  bool WaitTick(std::chrono::milliseconds) override {
    ++ticks;
    if (onTick) onTick(ticks);
    if (ticks >= maxTicks) throw std::runtime_error("the wait never ended");
    return ticks != cancelAtTick;
  }
  void ShowGotoButton() override { gotoShown = true; }
  void CloseWaitDialog() override { dialogClosed = true; }
  bool RunScript(const std::filesystem::path& script) override {
    scriptsRun.push_back(script);
    return scriptRunnable;
  }
  void ShowAbout(const std::string& text) override { abouts.push_back(text); }
};

// Points TMPDIR at a new folder for the test's lifetime.
class ScopedTmpDir {
public:
  explicit ScopedTmpDir(const std::string& prefix = "tavo-plugin-") {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    if (const char* old = std::getenv("TMPDIR")) previous = old, hadPrevious = true;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (hadPrevious)
      ::setenv("TMPDIR", previous.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

  fs::path path;

private:
  std::string previous;
  bool hadPrevious = false;
};

inline std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The whole decompressed content of a gzip file, through zlib's reader.
inline std::string ReadGzip(const fs::path& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path.string());
  std::string out;
  char buffer[65536];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  const bool ok = n == 0 && gzclose(file) == Z_OK;
  if (!ok) throw std::runtime_error("damaged gzip " + path.string());
  return out;
}

// A binary PNM parsed by hand: magic, an optional "# " comment line, width,
// height, maximum, then the samples.
struct Pnm {
  std::string magic;
  bool hasComment = false;
  std::string comment;
  int width = 0, height = 0, maximum = 0;
  std::string samples;
};

inline Pnm ParsePnm(const std::string& bytes) {
  Pnm pnm;
  std::size_t at = 0;
  auto line = [&] {
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) throw std::runtime_error("short PNM header");
    std::string text = bytes.substr(at, end - at);
    at = end + 1;
    return text;
  };
  pnm.magic = line();
  std::string next = line();
  if (!next.empty() && next[0] == '#') {
    pnm.hasComment = true;
    pnm.comment = next.substr(2);
    next = line();
  }
  std::istringstream size(next);
  size >> pnm.width >> pnm.height;
  pnm.maximum = std::stoi(line());
  pnm.samples = bytes.substr(at);
  const std::size_t channels = pnm.magic == "P6" ? 3 : 1;
  if (pnm.samples.size() != channels * pnm.width * pnm.height) throw std::runtime_error("PNM sample count");
  return pnm;
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Deletes through the real file system and records the order.
class RecordingFiles : public RealFileSystem {
public:
  bool Remove(const fs::path& path) override {
    removed.push_back(path);
    return RealFileSystem::Remove(path);
  }
  std::vector<fs::path> removed;
};

}  // namespace plugin_test
