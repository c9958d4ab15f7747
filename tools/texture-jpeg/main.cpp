// texture-jpeg IMAGE OUT.jpg [--chunks N] [--quality Q] [--first-chunk]:
// installs IMAGE (8-bit RGB) as the engine's texture map, writes it to OUT.jpg
// as a progressive JPEG and, when asked, cuts it into chunk files at scan
// boundaries. Prints one JSON object; every offset and size is in bytes from
// the start of the JPEG file.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ZEL.h"
#include "engine/ZELSettings.h"
#include "imaging/CVGImageIO.h"
#include "texture/ZELChunkedJPEG.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolFiles.h"

namespace {

// Writes an image as a progressive JPEG through the engine's chunked writer and reports the
// resulting layout as JSON. main reads the options, starts the JSON text, then loads, checks,
// installs and saves the image inside one try block. A failure in that block still yields a
// complete object on stdout, with an error member and status 1. A bad command line ends earlier,
// with the usage on stderr, status 2 and no JSON.
constexpr const char* kUsage =
    "usage: texture-jpeg IMAGE OUT.jpg [--chunks N] [--quality Q] [--first-chunk]\n"
    "  Installs IMAGE (8-bit RGB) as the engine's texture map and writes it to OUT.jpg as a\n"
    "  progressive JPEG of quality Q (in the range of the program's TEXT_QUALITY, default 75).\n"
    "  With --chunks N above 1 the file is cut at scan boundaries into at most N files\n"
    "  (OUT.jpg, OUT1.jpg, ...); with --chunks 1 --first-chunk the length of the first\n"
    "  chunk is measured and nothing is cut.\n"
    "  Prints JSON: totalSize, scanOffsets, cuts, firstChunkLength and the files written with\n"
    "  their sizes, all in bytes from the start of the JPEG file.\n";

// The whole text has to be an integer that fits: "4x", "" and a number too large for int all
// return false. No range is imposed here, so zero and negative numbers pass.
bool ParseInt(std::string_view text, int& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string Numbers(const std::vector<std::int64_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

// Returns the exit status so that main can report a problem and leave in one statement.
int Usage(const char* problem) {
  std::fprintf(stderr, "texture-jpeg: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  int chunks = 1, quality = 75;
  bool firstChunk = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--first-chunk") {
      firstChunk = true;
    } else if (arg == "--chunks" || arg == "--quality") {
      if (i + 1 >= argc) return Usage("missing value");
      const std::string_view value = argv[++i];
      if (arg == "--chunks") {
        if (!ParseInt(value, chunks)) return Usage("not a whole number");
        // Skips the quality handling below, which shares this branch only for fetching the value.
        continue;
      }
      // The quality is the engine's texture map quality, held to its row.
      std::string refusal;
      // An empty result means the setting's row refused the text; refusal then carries the reason
      // shown to the user.
      const std::optional<double> read = ZELReadSetting(ZELSettingId::TextureQuality, value, refusal);
      if (!read) return Usage(("--quality: " + refusal).c_str());
      // The setting is read as a double while the writer is given an int, so a fraction would be
      // cut off here.
      quality = static_cast<int>(*read);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option");
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.size() != 2) return Usage("IMAGE and OUT.jpg expected");

  // Built before the try block so that an error report also names the files and settings asked
  // for. chunksAsked is the request; the number of files written can be smaller.
  std::string out = "{\"image\":" + tooljson::String(files[0]) + ",\"out\":" + tooljson::String(files[1]) +
                    ",\"chunksAsked\":" + std::to_string(chunks) + ",\"quality\":" + std::to_string(quality) +
                    ",\"units\":\"bytes from the start of the JPEG file\"";
  int status = 0;
  try {
    toolfiles::RequireInput(files[0]);
    // Both paths are checked before the image is loaded, so an unusable output is reported without
    // decoding the input.
    toolfiles::RequireOutput(files[1]);
    const CVGGenericImage2D image = toolfiles::NamingFailures(files[0], [&] { return CVGImageIO::Load(files[0]); });
    if (image.ColourClass() != 3 || image.Precision() != 1)
      throw std::runtime_error(files[0] + ": image is not 8-bit RGB");
    ZEL engine;
    // The engine is new, so this image is expected at index 0, where the save below picks it up.
    engine.Data().textureMaps.push_back(ZELPrivateData::RGBImage(image));
    const auto& maps = static_cast<const ZELPrivateData&>(engine.Data()).textureMaps;
    const ZELJpegChunks result =
        toolfiles::NamingFailures(files[1], [&] { return ZELSaveChunkedJPEG(maps[0], files[1], chunks, quality, firstChunk); });
    out += ",\"totalSize\":" + std::to_string(result.totalSize);
    out += ",\"scanOffsets\":" + Numbers(result.scanOffsets);
    out += ",\"cuts\":" + Numbers(result.cuts);
    // A negative length stands for not measured and is printed as null.
    out += ",\"firstChunkLength\":" +
           (result.firstChunkLength >= 0 ? std::to_string(result.firstChunkLength) : std::string("null"));
    out += ",\"files\":[";
    // An empty list means nothing was cut, so the one output file is listed with the total size
    // and readers of the JSON find at least one entry either way.
    if (result.files.empty()) {
      out += "{\"file\":" + tooljson::String(files[1]) + ",\"size\":" + std::to_string(result.totalSize) + "}";
    } else {
      // files and sizes run in parallel: entry i of one belongs to entry i of the other.
      for (std::size_t i = 0; i < result.files.size(); ++i)
        out += std::string(i ? "," : "") + "{\"file\":" + tooljson::String(result.files[i].string()) +
               ",\"size\":" + std::to_string(result.sizes[i]) + "}";
    }
    out += "]";
  } catch (const std::exception& e) {
    // The result members are added only after the save has returned, so after a failed save this
    // follows directly on the opening members.
    out += ",\"error\":" + tooljson::String(e.what());
    status = 1;
  }
  out += "}\n";
  // Failing to deliver the JSON gives status 1 even when the JPEG was written.
  if (std::fputs(out.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 1;
  return status;
}
