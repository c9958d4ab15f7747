// Saving the project file.

#include <filesystem>
#include <system_error>

#include "core/CVGException.h"
#include "core/CVGSaveTarget.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELPhotographFiles.h"
#include "engine/ZELWriter.h"

namespace {

// The project's photograph paths as a file saved in folder names them: by
// name when they lie beside it, else by their full paths (see
// ZELStoredPhotographPath). Kept, with folder as the project folder, only
// when the save succeeds; otherwise everything goes back as it was.
class SavedPhotographPaths {
public:
  SavedPhotographPaths(ZELPrivateData& data, const std::filesystem::path& folder)
      : d(data), folder(folder), paths(data.paths), silhouettes(data.silhouettePaths) {
    d.paths = Rebased(paths);
    d.silhouettePaths = Rebased(silhouettes);
  }
  ~SavedPhotographPaths() {
    if (kept) return;
    d.paths = paths;
    d.silhouettePaths = silhouettes;
  }
  SavedPhotographPaths(const SavedPhotographPaths&) = delete;
  SavedPhotographPaths& operator=(const SavedPhotographPaths&) = delete;

  void Keep() {
    kept = true;
    d.projectFolder = folder;
  }

private:
  hvector<CVGString> Rebased(const hvector<CVGString>& list) const {
    hvector<CVGString> rebased;
    for (const CVGString& stored : list) {
      const char* text = stored.CStr() != nullptr ? stored.CStr() : "";
      rebased.push_back(CVGString(ZELStoredPhotographPath(text, d.projectFolder, folder).c_str()));
    }
    return rebased;
  }

  ZELPrivateData& d;
  std::filesystem::path folder;
  hvector<CVGString> paths;
  hvector<CVGString> silhouettes;
  bool kept = false;
};

}  // namespace

void ZEL::SaveProject(const std::filesystem::path& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (exists) Trace("File %s exists", path.c_str());
  if (!CVGTargetIsWritable(path)) {
    Trace("FAILED TO ACCESS FILE %s", path.c_str());
    CVGRefuseReadOnlyTarget(path);
  }
  if (exists) Trace("File %s has write permission", path.c_str());
  if (data->currentImageIndex >= 0)
    data->masks[Index(data->currentImageIndex)] = ZELPrivateData::PackedMask(data->currentMask);

  SavedPhotographPaths photographs(*data, std::filesystem::absolute(path, error).parent_path().lexically_normal());
  ZELWriter writer(*data);
  writer.Open(path);
  try {
    writer.WriteZELFile(savedVersionMajor, savedVersionMinor, projectFilePassword);
    writer.Commit();
  } catch (const std::exception&) {
    Trace("Error in ZEL File Writer");
    writer.Close();
    throw;
  }
  photographs.Keep();
  Trace("vertices = %d", static_cast<int>(data->vertices.size()));
}
