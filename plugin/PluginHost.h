#pragma once
// The plug-in's view of the image editor that loads it: the open document
// (bounds, layers, channels with scaled reads), the abort test and progress,
// the waiting dialog, and running a script. A real editor's plug-in
// interface is adapted to these classes by a thin host layer; the test host
// implements them over files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavo::plugin {

// A rectangle of document pixels; right and bottom are exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// Where a scaled read puts its 8-bit samples: sample (x, y) of the
// destination goes to data[y * rowStep + x * columnStep].
struct SampleBuffer {
  std::uint8_t* data = nullptr;
  std::ptrdiff_t columnStep = 1;
  std::ptrdiff_t rowStep = 0;
};

// Channel types of the editor's interface.
enum ChannelType : int { kRedChannel = 1, kGreenChannel = 2, kBlueChannel = 3 };

// One channel of a layer (colour, transparency or layer mask).
class HostChannel {
public:
  virtual ~HostChannel() = default;
  virtual int Type() const = 0;
  // Bits per sample in the document; reads always deliver 8 bits.
  virtual int Depth() const { return 8; }
  // Whether the channel can be read at all.
  virtual bool Readable() const { return true; }
  // Reads the source rectangle of the document, scaled to width x height
  // samples, into out. False when the host reports an error.
  virtual bool ReadScaled(const Rect& source, int width, int height, const SampleBuffer& out) = 0;
};

struct HostLayer {
  std::string name;
  std::vector<HostChannel*> channels;  // the layer's composite channels
  HostChannel* transparency = nullptr;
  HostChannel* layerMask = nullptr;
};

// A plain RGB picture, three bytes a pixel (red, green, blue), rows top first.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

class Host {
public:
  virtual ~Host() = default;

  // The open document; a host without one reports no layers.
  virtual Rect DocumentBounds() const = 0;
  virtual std::vector<HostLayer> Layers() = 0;
  // The channels of the active layer, for the preview.
  virtual std::vector<HostChannel*> TargetChannels() = 0;

  // The editor's abort test (true: the user wants to stop) and its progress
  // bar.
  virtual bool AbortRequested() = 0;
  virtual void Progress(int done, int total) = 0;

  // The path of the program to start, from the host's configuration; empty
  // when none is configured.
  virtual std::filesystem::path ProgramPath() = 0;

  // The modal waiting dialog. OpenWaitDialog shows it with the preview (none
  // when it could not be made) and returns false when it cannot be shown.
  // WaitTick waits one timer period and returns false when the user pressed
  // Cancel meanwhile. ShowGotoButton relabels the default button "<Goto>" and
  // enables it. CloseWaitDialog ends the dialog.
  virtual Rect PreviewArea() { return {16, 0, 526, 320}; }
  virtual bool OpenWaitDialog(const RgbImage* preview) = 0;
  virtual bool WaitTick(std::chrono::milliseconds period) = 0;
  virtual void ShowGotoButton() = 0;
  virtual void CloseWaitDialog() = 0;

  // Has the editor run the script file (the script's path is one argument).
  // False when it cannot (for instance, no executable of the editor).
  virtual bool RunScript(const std::filesystem::path& script) = 0;

  // The about box, with its text.
  virtual void ShowAbout(const std::string& text) = 0;
};

// The file operations of a hand-over that tests observe.
class FileSystem {
public:
  virtual ~FileSystem() = default;
  virtual bool Exists(const std::filesystem::path& path) = 0;
  // Deletes a file; false when it could not be deleted.
  virtual bool Remove(const std::filesystem::path& path) = 0;
};

class RealFileSystem : public FileSystem {
public:
  bool Exists(const std::filesystem::path& path) override;
  bool Remove(const std::filesystem::path& path) override;
};

// Starts the program on the list file.
class ProgramStarter {
public:
  virtual ~ProgramStarter() = default;
  // Starts program with the arguments (each one argument, no shell); false
  // when the process was not created.
  virtual bool Start(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;
};

}  // namespace tavo::plugin
