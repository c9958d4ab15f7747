// The CAD hand-over's export into a fresh private folder.

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/CVGException.h"
#include "core/CVGFileFailure.h"
#include "export/ZELCADExport.h"
#include "export/ZELModelExport.h"

namespace {

// mkdtemp makes the name and the folder in one step (mode 0700).
std::filesystem::path MakeCADHandOverFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp");
  // An empty base was replaced above, so back() has a character to read; "/tmp" becomes
  // "/tmp/tavo3dXXXXXX", while a base ending in a slash gains no second one.
  if (pattern.back() != '/') pattern += '/';
  pattern += "tavo3dXXXXXX";
  // mkdtemp overwrites the six X in place, so pattern must be writable and afterwards holds the
  // real folder name.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw CVGFileException(std::filesystem::path(pattern).parent_path(), "failed to make the hand-over folder:",
                           CVGSystemCause(errno));
  return pattern;
}

}  // namespace

ZELCADExport ExportModelForCAD(ZEL& engine) {
  const std::filesystem::path folder = MakeCADHandOverFolder();
  ZELExportRequest request;
  request.OutputPath = folder / "output.wrl";
  request.TexturePath = folder / "texture.jpg";
  request.TypeWord = 1;
  request.PerMapTextures = true;
  engine.ExportModel(request);

  ZELCADExport result;
  result.model = request.OutputPath;
  result.files.push_back(request.OutputPath);
  // The names are derived again here, not returned by the export, so the texture path and map
  // count must be the ones it used.
  for (const std::filesystem::path& name : ZELExportTextureNames(
           request.TexturePath, static_cast<int>(engine.Data().textureMaps.size()), engine.IsTextured()))
    result.files.push_back(name);
  return result;
}
