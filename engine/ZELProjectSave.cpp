// Saving the project file.

#include <filesystem>
#include <system_error>

#include "core/CVGException.h"
#include "core/CVGSaveTarget.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELWriter.h"

void ZEL::SaveProject(const std::filesystem::path& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (exists) Trace("File %s exists", path.c_str());
  if (!CVGTargetIsWritable(path)) {
    Trace("FAILED TO ACCESS FILE %s", path.c_str());
    CVGRefuseReadOnlyTarget(path);
  }
  if (exists) Trace("File %s has write permission", path.c_str());
  // Edits to the open mask live in currentMask, so it is packed back into its slot before the
  // writer takes the data. A negative index means there is no current image and nothing to pack.
  if (data->currentImageIndex >= 0)
    data->masks[Index(data->currentImageIndex)] = ZELPrivateData::PackedMask(data->currentMask);

  ZELWriter writer(*data);
  writer.Open(path);
  try {
    writer.WriteZELFile(savedVersionMajor, savedVersionMinor, projectFilePassword);
    writer.Commit();
  } catch (const std::exception&) {
    Trace("Error in ZEL File Writer");
    // The writer is closed before the same exception goes on to the caller. An exception not
    // derived from std::exception passes by without this step.
    writer.Close();
    throw;
  }
  Trace("vertices = %d", static_cast<int>(data->vertices.size()));
}
