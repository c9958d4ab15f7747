// export-model PROJECT.zel OUT: loads a project and exports its model through
// ZEL::ExportModel, the type chosen by OUT's name (".wrl" VRML 2.0,
// ".wrl.gz" compressed VRML 2.0, ".3ds", ".dae"), the texture maps as JPEG
// files beside the file the model is written to. Prints the files written with their sizes and the time
// the export took as one JSON object.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "export/ZELModelExport.h"
#include "texture/ZELTextureStage.h"
#include "tools/common/JsonStream.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

const char* const kUsage =
    "usage: export-model [--texture TEXTURE.jpg] [--per-map] PROJECT.zel OUT\n"
    "Loads the project and exports its model to OUT, the format chosen by the name:\n"
    "\".wrl\" VRML 2.0, \".wrl.gz\" gzip-compressed VRML 2.0, \".3ds\" 3DS, \".dae\"\n"
    "COLLADA 1.4.1 (variant 1). A textured model's maps are written as JPEG files of the project's\n"
    "texture quality: named as --texture (default: OUT with the extension \".jpg\") for\n"
    "one map, else as TEXTURE without its extension followed by \".<i>.jpg\" per map,\n"
    "in the folder of the file the model is written to (OUT, or the file its link names).\n"
    "--per-map sets the request's per-map flag as the program's export does; the\n"
    "maps are written so with or without it.\n"
    "Prints one JSON object: \"files\" (each \"path\" with its \"bytes\"), \"bytes\"\n"
    "(their total) and \"ms\" (wall-clock milliseconds of the export alone); on\n"
    "failure \"error\" with the message (exit status 1).\n";

// The export type by the output name; 0 for none.
std::uint32_t TypeOf(std::string_view name) {
  auto ends = [&](std::string_view tail) { return name.size() > tail.size() && name.ends_with(tail); };
  if (ends(".wrl.gz")) return 4;
  if (ends(".wrl")) return 1;
  if (ends(".3ds")) return 3;
  if (ends(".dae")) return 9;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage, {"--per-map"}, {"--texture"});
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 2) return toolargs::Refuse(kUsage);
  std::FILE* json = tooljson::TakeJsonStream("export-model");
  if (json == nullptr) return 1;

  const std::filesystem::path project = args.positional[0];
  const std::filesystem::path output = args.positional[1];
  const std::uint32_t type = TypeOf(output.string());
  std::string error;
  std::string files = "[";
  long long total = 0;
  double ms = 0.0;
  if (type == 0) {
    error = "OUT must end in .wrl, .wrl.gz, .3ds or .dae";
  } else {
    try {
      toolfiles::RequireOutput(output);
      ZEL engine;
      ZELInstallTextureStage(engine.Data());
      toolfiles::NamingFailures(project, [&] { engine.LoadProject(project); });
      ZELExportRequest request;
      request.OutputPath = output;
      std::filesystem::path texture = output;
      if (type == 4) texture.replace_extension();
      texture.replace_extension(".jpg");
      request.TexturePath = args.values.count("--texture") ? std::filesystem::path(args.values.at("--texture")) : texture;
      // COLLADA goes out as the program's export command sends it: variant 1
      // (texture-mapped diffuse) in the upper half of the type word.
      request.TypeWord = type == 9 ? (9u | (1u << 16)) : type;
      request.PerMapTextures = args.flags.count("--per-map") != 0;
      const auto start = std::chrono::steady_clock::now();
      try {
        engine.ExportModel(request);
      } catch (const std::exception& e) {
        // A failure names the model file unless it names a file it wrote.
        throw std::runtime_error(toolfiles::Naming(output, e));
      }
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const ZELPrivateData& d = engine.Data();
      std::vector<std::filesystem::path> written = ZELExportTextureFiles(
          output, request.TexturePath, static_cast<int>(d.textureMaps.size()), engine.IsTextured());
      written.insert(written.begin(), output);
      for (std::size_t i = 0; i < written.size(); ++i) {
        const auto bytes = static_cast<long long>(std::filesystem::file_size(written[i]));
        total += bytes;
        files += std::string(i ? "," : "") + "{\"path\":" + tooljson::String(written[i].string()) +
                 ",\"bytes\":" + std::to_string(bytes) + "}";
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (!error.empty()) {
    std::fprintf(json, "{\"error\":%s}\n", tooljson::String(error).c_str());
    std::fclose(json);
    return 1;
  }
  std::fprintf(json, "{\"files\":%s],\"bytes\":%lld,\"ms\":%s}\n", files.c_str(), total,
               tooljson::Number(ms).c_str());
  return std::fclose(json) == 0 ? 0 : 1;
}
