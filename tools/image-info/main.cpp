// image-info FILE...: reads each file as the program does and prints one JSON
// object per line: its size, colour class, precision and whether it has an
// alpha image, or the exception that refused it.

#include <cstdio>
#include <exception>
#include <string>

#include "core/CVGString.h"
#include "imaging/CVGImageIO.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"

namespace {

std::string Describe(const char* path) {
  std::string line = "{\"file\":" + tooljson::String(path);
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
    "channel) and whether it has an alpha image, or the exception that refused it.\n";

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage);
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.empty()) return toolargs::Refuse(kUsage);
  for (const std::string& file : args.positional) std::fputs(Describe(file.c_str()).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
