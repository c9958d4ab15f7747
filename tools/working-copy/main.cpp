// working-copy IN OUT [--method N]: reads a photograph, makes its working
// copy as the engine does (method 1, nearest neighbour, unless given), writes
// it to OUT and prints one JSON object: the input size, the working copy's
// size, the method, whether the photograph was resampled and the time the
// resampling took. A photograph that keeps its size is written unchanged.

#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "imaging/CVGImageIO.h"
#include "imaging/subsampler/ZELImageSubsampler.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolFiles.h"

namespace {

int Usage() {
  std::fputs("usage: working-copy IN OUT [--method N]\n", stderr);
  return 2;
}

std::string Fixed(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  return std::string(text, result.ptr);
}

}  // namespace

int main(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  int method = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--method") == 0) {
      if (++i >= argc) return Usage();
      const char* text = argv[i];
      const char* end = text + std::strlen(text);
      const auto parsed = std::from_chars(text, end, method);
      if (parsed.ec != std::errc() || parsed.ptr != end) return Usage();
    } else if (!in) {
      in = argv[i];
    } else if (!out) {
      out = argv[i];
    } else {
      return Usage();
    }
  }
  if (!in || !out) return Usage();

  try {
    toolfiles::RequireInput(in);
    const CVGGenericImage2D loaded = CVGImageIO::Load(in);
    if (loaded.ColourClass() != 3 || loaded.Precision() != 1) {
      std::fprintf(stderr, "working-copy: %s is not an 8-bit RGB image\n", in);
      return 1;
    }
    ZELImageSubsampler::RGBImage image(loaded);
    const int width = image.Width();
    const int height = image.Height();

    const auto start = std::chrono::steady_clock::now();
    const bool resampled = ZELImageSubsampler().Resample(image, 0, method);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;

    CVGImageIO::Save(image, out, 95);
    std::printf("{\"input\":%s,\"output\":%s,\"inputWidth\":%d,\"inputHeight\":%d,"
                "\"workingWidth\":%d,\"workingHeight\":%d,\"method\":%d,\"resampled\":%s,"
                "\"ms\":%s}\n",
                tooljson::String(in).c_str(), tooljson::String(out).c_str(), width, height,
                image.Width(), image.Height(), method, resampled ? "true" : "false",
                Fixed(elapsed.count()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "working-copy: %s\n", e.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
