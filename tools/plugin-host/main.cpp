// plugin-host [options] DESCRIPTION.json: plays the image editor for the
// plug-in. It reads a document from a JSON description (layers as PNG
// files), runs one hand-over through the plug-in's entry (Prepare, Start,
// Continue, Finish), and prints the hand-over as JSON: the folder, the
// outcome, the timeline of the wait in ticks of 100 ms, the listed files,
// the script it was asked to run (recorded, not run) and the files left in
// the folder.

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugin/PluginConfig.h"
#include "plugin/PluginMain.h"
#include "plugin/Session.h"
#include "tests/support/JsonReader.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolFiles.h"

namespace fs = std::filesystem;
using namespace tavo::plugin;

namespace {

// Goes to standard output for --help and to standard error, with exit status 2, for a bad command
// line. The default of 600 ticks named here is the initial value of FileHost::cancelAfter, so the
// two have to change together.
const char* const kUsage =
    "usage: plugin-host [--fake-program | --program PATH] [--cancel-after TICKS] DESCRIPTION.json\n"
    "\n"
    "Hands the document described in DESCRIPTION.json to a program through the plug-in and\n"
    "prints the hand-over as JSON. The description:\n"
    "  {\"layers\": [{\"name\": \"Cup ( fLen: 35)\", \"image\": \"cup.png\", \"mask\": \"cup-mask.png\"}, ...]}\n"
    "PNG paths are relative to the description; an image's alpha is the layer's transparency,\n"
    "\"mask\" (optional, grey) its layer mask. Every image has the document's size.\n"
    "\n"
    "  --program PATH       the program to start (default: $TAVO_PROGRAM, else the \"InstallPath\"\n"
    "                       line of the plug-in's configuration file)\n"
    "  --fake-program       start the stand-in program built beside this tool\n"
    "  --cancel-after TICKS press Cancel after TICKS ticks of 100 ms (default 600)\n"
    "\n"
    "Output: folder and paths as text; \"tick\" counts 100 ms timer periods since the waiting\n"
    "dialog opened; \"preview\" is in pixels of the preview area.\n";

// 8-bit RGBA rows of a PNG of any colour type.
struct Picture {
  int width = 0, height = 0;
  // Tells whether the PNG itself carried transparency. The pixels have an alpha byte either way,
  // 255 throughout for a file without it, so only this flag tells the two apart.
  bool hasAlpha = false;
  // Rows from top to bottom without padding, four bytes a pixel: pixel (x, y) starts at (y * width
  // + x) * 4.
  std::vector<std::uint8_t> rgba;
};

// Has libpng convert the file to 8-bit RGBA, so that callers index a single layout. The libpng
// structures are destroyed before an exception leaves, and the unique_ptr closes the file.
Picture ReadPng(const fs::path& path) {
  toolfiles::RequireInput(path);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::runtime_error("libpng");
  }
  Picture picture;
  std::vector<png_bytep> rows;
  // setjmp first returns 0. An error in one of the libpng calls below comes back here with a
  // non-zero value and becomes an exception that names the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("not a readable PNG: " + path.string());
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  const png_byte type = png_get_color_type(png, info);
  // Asked before the conversions, while the type is still the file's own. A palette or grey PNG
  // can have transparency through a tRNS chunk without the alpha bit in its colour type.
  picture.hasAlpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
  // Expansion brings palette and low-depth grey pixels to 8-bit samples and a tRNS chunk to an
  // alpha channel. With 16-bit samples cut to 8 and grey spread over three channels, RGB or RGBA
  // is left.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Adds a byte of 255 after pixels without alpha; pixels that already have alpha stay as they
  // are.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  picture.width = static_cast<int>(png_get_image_width(png, info));
  picture.height = static_cast<int>(png_get_image_height(png, info));
  // The row pointers below assume exactly four bytes a pixel. The limit of 2^28 pixels still
  // admits 16384 x 16384, which takes 1 GiB; the product is formed in long long because it can
  // exceed an int.
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(picture.width) * 4 ||
      static_cast<long long>(picture.width) * picture.height > (1LL << 28)) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("unsupported PNG: " + path.string());
  }
  picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
  // The pointers lead straight into rgba, so the buffer must have its full size first: a later
  // resize could move it.
  for (int y = 0; y < picture.height; ++y) rows.push_back(picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return picture;
}

// One component of a picture, read with nearest-neighbour scaling.
class PictureChannel : public HostChannel {
public:
  // Keeps a reference, so the picture must outlive the channel and stay at its address.
  PictureChannel(const Picture& picture, int type, int component) : picture(picture), type(type), component(component) {}
  int Type() const override { return type; }
  // Each output sample takes the source pixel at the start of its share of the rectangle, rounded
  // down: 1000 columns read into 4 give columns 0, 250, 500 and 750 from s.left. Enlarging repeats
  // pixels. A sample outside the picture ends the read with false, and the samples written before
  // it stay in the buffer.
  bool ReadScaled(const Rect& s, int width, int height, const SampleBuffer& out) override {
    if (width <= 0 || height <= 0 || s.Width() <= 0 || s.Height() <= 0) return false;
    for (int dy = 0; dy < height; ++dy) {
      // Multiplies before dividing: Height() / height alone would be 0 whenever the output is
      // taller than the rectangle.
      const long long y = s.top + static_cast<long long>(dy) * s.Height() / height;
      for (int dx = 0; dx < width; ++dx) {
        const long long x = s.left + static_cast<long long>(dx) * s.Width() / width;
        if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return false;
        // The steps come from the caller, so the same loop fills a separate plane (column step 1)
        // or one component of interleaved RGB (column step 3).
        out.data[dy * out.rowStep + dx * out.columnStep] =
            picture.rgba[static_cast<std::size_t>((y * picture.width + x) * 4 + component)];
      }
    }
    return true;
  }

private:
  const Picture& picture;
  int type;
  int component;
};

// Owns the pictures together with the channels that refer to them. The host holds layers by
// unique_ptr, so moving that pointer leaves the pictures in place; a vector of Layer values would
// move them as it grew and break the references.
struct Layer {
  std::string name;
  Picture image, mask;
  bool hasMask = false;
  std::vector<std::unique_ptr<PictureChannel>> channels;
  // Null when the image has no transparency or the description gives no mask; FileHost::Layers
  // passes the null on.
  std::unique_ptr<PictureChannel> transparency, layerMask;
};

// Answers the plug-in from memory and records what it asks for, so that main can print it after
// the last call.
class FileHost : public Host {
public:
  std::vector<std::unique_ptr<Layer>> layers;
  Rect bounds;
  fs::path program;
  int cancelAfter = 600;
  int ticks = 0;
  bool gotoShown = false;
  std::vector<fs::path> scripts;
  RgbImage preview;
  bool hasPreview = false;
  int progressDone = 0, progressTotal = 0;

  Rect DocumentBounds() const override { return bounds; }
  // The entries point into layers without owning anything, so they are valid only while the host
  // keeps its list unchanged. LoadDescription fills it before the first plug-in call.
  std::vector<HostLayer> Layers() override {
    std::vector<HostLayer> out;
    for (auto& layer : layers) {
      HostLayer h{layer->name, {}, layer->transparency.get(), layer->layerMask.get()};
      for (auto& channel : layer->channels) h.channels.push_back(channel.get());
      out.push_back(h);
    }
    return out;
  }
  // The colour channels of the description's first layer serve as the target; without layers the
  // list is empty.
  std::vector<HostChannel*> TargetChannels() override {
    std::vector<HostChannel*> out;
    if (!layers.empty())
      for (auto& channel : layers.front()->channels) out.push_back(channel.get());
    return out;
  }
  bool AbortRequested() override { return false; }
  void Progress(int done, int total) override {
    progressDone = done;
    progressTotal = total;
  }
  fs::path ProgramPath() override { return program; }
  bool OpenWaitDialog(const RgbImage* image) override {
    // Without an image hasPreview stays false and the output says null. The image is copied
    // because main reads its size only after the run.
    if (image != nullptr) preview = *image, hasPreview = true;
    return true;
  }
  // Sleeps, then counts, and returns false from call number cancelAfter on: with 3, the calls give
  // true, true, false. That false stands for the press of Cancel.
  bool WaitTick(std::chrono::milliseconds period) override {
    std::this_thread::sleep_for(period);
    return ++ticks < cancelAfter;
  }
  // main prints this flag as "lockSeen".
  void ShowGotoButton() override { gotoShown = true; }
  void CloseWaitDialog() override {}
  bool RunScript(const fs::path& script) override {
    scripts.push_back(script);
    return true;
  }
  void ShowAbout(const std::string&) override {}
};

// The result refers into value, so it lives no longer than the parsed description. Other kinds of
// value raise JsonError.
const std::string& TextOf(const tooljson::Value& value) {
  if (value.kind != tooljson::Value::Kind::String) throw tooljson::JsonError("text expected");
  return value.text;
}

void LoadDescription(const fs::path& path, FileHost& host) {
  toolfiles::RequireInput(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  const tooljson::Value description = toolfiles::NamingFailures(path, [&] { return tooljson::Parse(text.str()); });
  // A relative image name is taken beside the description; an absolute one replaces base, as
  // operator/ of fs::path does.
  const fs::path base = path.parent_path();
  const tooljson::Value& layers = description["layers"];
  for (std::size_t k = 0; k < layers.Size(); ++k) {
    auto layer = std::make_unique<Layer>();
    layer->name = TextOf(layers[k]["name"]);
    layer->image = ReadPng(base / TextOf(layers[k]["image"]));
    if (layers[k].Has("mask")) {
      layer->mask = ReadPng(base / TextOf(layers[k]["mask"]));
      layer->hasMask = true;
    }
    // The first image sets the document's size. Later images, and the masks including the first
    // layer's, must match it.
    if (k == 0) host.bounds = {0, 0, layer->image.width, layer->image.height};
    const Rect size{0, 0, layer->image.width, layer->image.height};
    if (!(size == host.bounds) ||
        (layer->hasMask && !(Rect{0, 0, layer->mask.width, layer->mask.height} == host.bounds)))
      throw std::runtime_error("layer \"" + layer->name + "\" is not of the document's size");
    // Relies on the three colour types being consecutive numbers: c = 2 gives type kRedChannel + 2
    // and component 2, the blue byte.
    for (int c = 0; c < 3; ++c)
      layer->channels.push_back(std::make_unique<PictureChannel>(layer->image, kRedChannel + c, c));
    if (layer->image.hasAlpha) layer->transparency = std::make_unique<PictureChannel>(layer->image, 0, 3);
    // Component 0 is enough, since ReadPng spreads grey equally over red, green and blue. Of a
    // coloured mask only the red would count.
    if (layer->hasMask) layer->layerMask = std::make_unique<PictureChannel>(layer->mask, 0, 0);
    host.layers.push_back(std::move(layer));
  }
}

std::string PathList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t k = 0; k < names.size(); ++k) out += (k ? "," : "") + tooljson::String(names[k]);
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  FileHost host;
  fs::path description;
  bool programGiven = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--fake-program") {
      host.program = TAVO_FAKE_PROGRAM;
      programGiven = true;
    } else if (arg == "--program" && k + 1 < argc) {
      // The options with a value match only when another argument follows; as the last argument
      // they reach the unknown-option branch.
      host.program = argv[++k];
      programGiven = true;
    } else if (arg == "--cancel-after" && k + 1 < argc) {
      char* end = nullptr;
      const long ticks = std::strtol(argv[++k], &end, 10);
      // The test of *end refuses "12x". An empty text gives 0 and an overflowing one LONG_MAX or
      // LONG_MIN, which the range refuses, so the cast below fits an int.
      if (*end != '\0' || ticks < 1 || ticks > 1000000) {
        std::cerr << "plugin-host: --cancel-after must be a whole number from 1 to 1000000 (ticks of 100 ms)\n" << kUsage;
        return 2;
      }
      host.cancelAfter = static_cast<int>(ticks);
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "plugin-host: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else if (description.empty()) {
      description = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (description.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // An option on the command line wins over TAVO_PROGRAM, and that over the configuration file,
  // which is read only when neither is given.
  if (!programGiven) {
    if (const char* configured = std::getenv("TAVO_PROGRAM"))
      host.program = configured;
    else
      host.program = ReadInstallPath(PluginConfigFile());
  }

  try {
    LoadDescription(description, host);
  } catch (const std::exception& e) {
    std::cerr << "plugin-host: " << e.what() << "\n";
    return 1;
  }

  // The editor's calls for one filter run.
  ParameterBlock block;
  block.host = &host;
  BigDocumentData big;
  block.bigDocument = &big;
  // data and result are shared by all four calls, so a value stored in data by one selector is
  // there for the next. The result printed is what stands after Finish.
  std::intptr_t data = 0;
  std::int16_t result = 0;
  for (std::int16_t selector : {kSelectorPrepare, kSelectorStart, kSelectorContinue, kSelectorFinish})
    PluginMain(selector, &block, &data, &result);

  const SessionReport& report = LoadedPlugin().LastSession();
  std::vector<std::string> left;
  // Skipped for an empty path, which directory_iterator would refuse with an exception.
  if (!report.folder.empty())
    for (const auto& entry : fs::directory_iterator(report.folder)) left.push_back(entry.path().filename().string());
  // A directory is listed in no particular order; sorting keeps the output the same from run to
  // run.
  std::sort(left.begin(), left.end());
  std::vector<std::string> scripts;
  for (const fs::path& script : host.scripts) scripts.push_back(script.string());

  std::string out = "{\n";
  out += "  \"folder\": " + tooljson::String(report.folder.string()) + ",\n";
  out += "  \"result\": " + std::to_string(result) + ",\n";
  out += "  \"outcome\": " + tooljson::String(OutcomeName(report.outcome)) + ",\n";
  out += "  \"waitResult\": " + std::to_string(report.waitResult) + ",\n";
  out += "  \"tickMs\": 100,\n";
  out += "  \"timeline\": [";
  for (std::size_t k = 0; k < report.events.size(); ++k)
    out += std::string(k ? ", " : "") + "{\"tick\": " + std::to_string(report.events[k].tick) +
           ", \"event\": " + tooljson::String(report.events[k].what) + "}";
  out += "],\n";
  out += "  \"lockSeen\": " + std::string(host.gotoShown ? "true" : "false") + ",\n";
  out += "  \"listed\": " + PathList(report.exported.listed) + ",\n";
  out += "  \"skippedLayers\": " + std::to_string(report.exported.skippedLayers) + ",\n";
  out += "  \"failedLayers\": " + PathList(report.exported.failedLayers) + ",\n";
  out += "  \"progress\": [" + std::to_string(host.progressDone) + ", " + std::to_string(host.progressTotal) + "],\n";
  out += "  \"preview\": " +
         (host.hasPreview ? "{\"width\": " + std::to_string(host.preview.width) +
                                ", \"height\": " + std::to_string(host.preview.height) + "}"
                          : std::string("null")) +
         ",\n";
  out += "  \"scriptsRecorded\": " + PathList(scripts) + ",\n";
  out += "  \"filesLeft\": " + PathList(left) + "\n";
  out += "}\n";
  std::cout << out;
  // Status 0 says that the run was made and printed. How the hand-over went is told by "result"
  // and "outcome" in the JSON.
  return 0;
}
