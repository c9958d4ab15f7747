#pragma once
// Helpers of the export tests: files as bytes, folder listings, a sink into a
// string, and exports with a seeded node-name generator.

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "export/ZELModelExport.h"
#include "tests/support/FileText.h"

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every entry of the folder (hidden ones too) with its bytes.
inline std::map<std::string, std::string> Listing(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    entries[entry.path().filename().string()] = entry.is_regular_file() ? ReadFileText(entry.path()) : "<folder>";
  return entries;
}

class StringSink final : public ZELByteSink {
public:
  bool Write(const char* bytes, std::size_t count) override {
    text.append(bytes, count);
    return true;
  }
  std::string text;
};

// Installs format writers whose node names come from a generator of seed.
inline void InstallSeededWriters(ZEL& engine, std::uint32_t seed) {
  engine.Data().modelWriters =
      std::make_shared<ZELFormatWriters>(std::make_shared<ZELNameSuffixGenerator>(seed));
}

// The VRML text of the engine's model (CR LF lines) with a seeded generator.
inline std::string VRMLText(const ZEL& engine, std::uint32_t seed, const hvector<CVGString>& textures,
                            const float* a = nullptr, const float* b = nullptr, const float* c = nullptr,
                            const char* lineEnd = "\r\n") {
  ZELFormatWriters writers(std::make_shared<ZELNameSuffixGenerator>(seed));
  const std::array<double, 3> bounds = GetVertexBoundsCentre(engine.Data().vertices);
  const double centre[3] = {bounds[0], bounds[1], bounds[2]};
  const float* const orientation[3] = {a, b, c};
  StringSink sink;
  writers.WriteVRML2(engine.Data(), sink, centre, textures, orientation, lineEnd);
  return sink.text;
}

inline hvector<CVGString> Names(std::initializer_list<const char*> names) {
  hvector<CVGString> list;
  for (const char* name : names) list.push_back(CVGString(name));
  return list;
}

// An export's target that is a symbolic link into another folder: link
// "a/x<extension>" names "../b/own<extension>". The export asks for the map
// beside the link ("a/x.jpg", as the export command names it); the model and
// its maps must end up together in b.
struct LinkedExportTarget {
  LinkedExportTarget(const std::filesystem::path& root, const std::string& extension)
      : linkFolder(root / "a"), fileFolder(root / "b"), link(linkFolder / ("x" + extension)),
        file(fileFolder / ("own" + extension)), texture(linkFolder / "x.jpg") {
    std::filesystem::create_directories(linkFolder);
    std::filesystem::create_directories(fileFolder);
    std::filesystem::create_symlink(std::filesystem::path("..") / "b" / file.filename(), link);
  }
  // The names in the link's folder: the link alone.
  std::vector<std::string> LinkFolderNames() const { return NamesIn(linkFolder); }
  // The names in the model's folder.
  std::vector<std::string> FileFolderNames() const { return NamesIn(fileFolder); }

  static std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Listing(folder)) names.push_back(name);
    return names;
  }

  std::filesystem::path linkFolder, fileFolder, link, file, texture;
};
