// binary-model-dump FILE: describes a binary model file as one JSON object:
// its sections with their sizes, the vertex count n, the coordinate and index
// bits b and k, the patch count, the model's triangle count as the engine
// reads it (a subdivision model subdivided to its stored level), or the
// error that refused it.

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "engine/ZELBinaryModel.h"
#include "engine/ZELPrivateData.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

std::string Describe(const char* path) {
  std::string line = "{\"file\":" + tooljson::String(path);
  try {
    toolfiles::RequireInput(path);
    std::ifstream in(path, std::ios::binary);
    ZELInputBitStream stream(in);
    stream.ReadHeader(kBinaryModelHeader);
    std::string sections;
    std::string fields;
    std::string name;
    while (stream.ReadSectionName(name)) {
      if (!sections.empty()) sections += ",";
      sections += "{\"name\":" + tooljson::String(name) + ",\"size\":" + std::to_string(stream.SectionSize()) + "}";
      if (name == "#vertices") {
        fields += ",\"n\":" + std::to_string(stream.ReadBits(32));
        for (int i = 0; i < 6; ++i) stream.ReadReal();
        fields += ",\"b\":" + std::to_string(stream.ReadBits(8));
        fields += ",\"k\":" + std::to_string(stream.ReadBits(8));
      } else if (name == "#subdivision") {
        stream.ReadString(256);
        fields += ",\"subdivisionLevels\":" + std::to_string(stream.ReadBits(8));
      } else if (name == "#patches") {
        for (int i = 0; i < 3; ++i) stream.ReadBits(8);
        for (int i = 0; i < 4; ++i) stream.ReadReal();
        fields += ",\"patches\":" + std::to_string(stream.ReadBits(32));
      }
      stream.SkipSection();
    }
    line += ",\"sections\":[" + sections + "]" + fields;

    // The whole read; a subdivided model is subdivided to its level.
    ZELPrivateData data;
    std::ifstream again(path, std::ios::binary);
    data.ReadBinaryModel(again);
    line += ",\"triangles\":" + std::to_string(data.triangles.size());
    line += std::string(",\"textured\":") + (data.textured ? "true" : "false");
  } catch (const std::exception& e) {
    line += ",\"error\":" + tooljson::String(e.what());
  }
  return line + "}\n";
}

}  // namespace

const char* const kUsage =
    "usage: binary-model-dump FILE\n"
    "Describes a binary model file as one JSON object: its sections with their sizes\n"
    "(bytes), the vertex count n, the coordinate and index bits b and k, the\n"
    "subdivision levels, the patch count, and the triangle count and textured flag of\n"
    "the model as the engine reads it (a subdivision model subdivided to its stored\n"
    "level); or \"error\" with the refusal (exit status 1).\n";

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage);
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 1) return toolargs::Refuse(kUsage);
  const std::string line = Describe(args.positional[0].c_str());
  std::fputs(line.c_str(), stdout);
  if (std::fflush(stdout) != 0) return 1;
  return line.find("\"error\":") == std::string::npos ? 0 : 1;
}
