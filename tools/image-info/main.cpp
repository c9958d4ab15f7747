// image-info FILE...: reads each file as the program does and prints one JSON
// object per line: its size, colour class, precision and whether it has an
// alpha image, or the exception that refused it. Exits with 1 when any file
// was refused.

#include <cstdio>
#include <exception>
#include <string>

#include "core/CVGString.h"
#include "imaging/CVGImageIO.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

// The line of one file; refused is set when the file was refused.
std::string Describe(const char* path, bool& refused) {
  std::string line = "{\"file\":" + tooljson::String(path);
  refused = true;
  // Only regular files: the PNG and TIFF readers would wait on a pipe.
  if (const std::string problem = toolfiles::InputProblem(path); !problem.empty())
    return line + ",\"exception\":\"CVGImageIOBadFileException\",\"message\":" + tooljson::String(problem) +
           ",\"fileName\":" + tooljson::String(path) + "}\n";
  try {
    CVGGenericImage2D colour, alpha;
    switch (CVGImageIO::LoadFormatOf(path)) {
      case CVGImageFileFormat::PNG: CVGImageIO::LoadPNG(path, colour, alpha); break;
      case CVGImageFileFormat::TIFF: CVGImageIO::LoadTIFF(path, colour, alpha); break;
      default: colour = CVGImageIO::Load(path); break;
    }
    line += ",\"width\":" + std::to_string(colour.Width());
    line += ",\"height\":" + std::to_string(colour.Height());
    line += ",\"colourClass\":" + std::to_string(colour.ColourClass());
    line += ",\"precision\":" + std::to_string(colour.Precision());
    line += std::string(",\"alpha\":") + (alpha.HasBody() ? "true" : "false");
    refused = false;
  } catch (const CVGImageIOBadFileException& e) {
    line += ",\"exception\":\"CVGImageIOBadFileException\",\"message\":" + tooljson::String(e.what());
    line += ",\"fileName\":" + tooljson::String(TextOf(e.FileName()));
  } catch (const CVGImageIOException& e) {
    line += ",\"exception\":\"CVGImageIOException\",\"message\":" + tooljson::String(e.what());
  } catch (const std::exception& e) {
    line += ",\"exception\":\"std::exception\",\"message\":" + tooljson::String(e.what());
  }
  return line + "}\n";
}

}  // namespace

const char* const kUsage =
    "usage: image-info FILE...\n"
    "Reads each image file as the program does and prints one JSON object per\n"
    "line: its width and height (pixels), colour class, precision (bytes per\n"
    "channel) and whether it has an alpha image, or the exception that refused it.\n"
    "Exits with 1 when any file was refused.\n";

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage);
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.empty()) return toolargs::Refuse(kUsage);
  bool anyRefused = false;
  for (const std::string& file : args.positional) {
    bool refused = false;
    std::fputs(Describe(file.c_str(), refused).c_str(), stdout);
    anyRefused = anyRefused || refused;
  }
  return std::fflush(stdout) == 0 && !anyRefused ? 0 : 1;
}
