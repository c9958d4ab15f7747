#pragma once
// A host that plays the image editor for the plug-in's core: procedural
// channels, layers, the waiting dialog's ticks and the script run, every
// call recorded. Shared by the plug-in's tests and the program's side of
// the hand-over.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "plugin/PluginHost.h"

namespace plugin_test {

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

}  // namespace plugin_test
