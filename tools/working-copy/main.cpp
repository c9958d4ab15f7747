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
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

// Turns one photograph into its working copy and reports on the result. main parses the arguments,
// loads the image and checks its format, lets the subsampler resize it in place, saves it and only
// then prints the JSON line. Exceptions thrown on the way reach one handler that writes the
// message to stderr and ends with status 1.
const char* const kUsage =
    "usage: working-copy IN OUT [--method N]\n"
    "Reads the photograph IN (8-bit RGB), makes its working copy as the engine does\n"
    "and writes it to OUT, its format chosen by OUT's name (JPEG at quality 95). A\n"
    "photograph whose shorter side is at most 1536 pixels keeps its size and is\n"
    "written unchanged. --method: 0 filtered (blur and subsample), 1 nearest\n"
    "neighbour (the default), 3 OpenGL (GLU scaling), any other bilinear.\n"
    "Prints one JSON object: input and output (the paths), inputWidth and\n"
    "inputHeight, workingWidth and workingHeight (pixels), method, resampled and ms\n"
    "(wall-clock milliseconds of the resampling). A failure ends it with status 1.\n";

std::string Fixed(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  return std::string(text, result.ptr);
}

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage, {}, {"--method"});
  // A negative status means the run goes on; zero or more is returned at once as the exit status.
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 2) return toolargs::Refuse(kUsage);
  int method = 1;
  if (const auto given = args.values.find("--method"); given != args.values.end()) {
    const std::string& text = given->second;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), method);
    // from_chars stops at the first character that does not fit, so the end pointer is compared
    // too: "3x" parses as 3 but is refused. Empty text and numbers too large for an int set ec.
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
      std::fprintf(stderr, "working-copy: --method must be a whole number\n");
      return 2;
    }
  }
  const std::string in = args.positional[0];
  const std::string out = args.positional[1];

  try {
    // Runs before the load, so that a failure here costs no decoding.
    toolfiles::RequireOutput(out);
    const CVGGenericImage2D loaded = toolfiles::NamingFailures(in, [&] {
      toolfiles::RequireInput(in);
      return CVGImageIO::Load(in);
    });
    if (loaded.ColourClass() != 3 || loaded.Precision() != 1) {
      std::fprintf(stderr, "working-copy: %s is not an 8-bit RGB image\n", in.c_str());
      return 1;
    }
    ZELImageSubsampler::RGBImage image(loaded);
    // Taken before Resample, which changes image itself; afterwards Width and Height give the
    // working size.
    const int width = image.Width();
    const int height = image.Height();

    const auto start = std::chrono::steady_clock::now();
    // The clock readings enclose this call alone, so loading and saving do not count in ms.
    const bool resampled = ZELImageSubsampler().Resample(image, 0, method);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;

    toolfiles::NamingFailures(out, [&] { CVGImageIO::Save(image, out, 95); });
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
  // printf may only have filled a buffer; a failed write of the report shows here and becomes
  // status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
