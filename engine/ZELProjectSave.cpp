// Saving the project file.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/CVGException.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELWriter.h"

void ZEL::SaveProject(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    Trace("File %s exists", path.c_str());
    // A file without any write permission is read-only even to a user whom
    // the system would let write it.
    struct stat status {};
    const bool readOnly = ::stat(path.c_str(), &status) == 0 && (status.st_mode & 0222) == 0;
    if (readOnly || ::access(path.c_str(), W_OK) != 0) {
      Trace("FAILED TO ACCESS FILE %s", path.c_str());
      throw CVGException("Cannot save " + path.string());
    }
    Trace("File %s has write permission", path.c_str());
  }
  if (data->currentImageIndex >= 0)
    data->masks[Index(data->currentImageIndex)] = ZELPrivateData::PackedMask(data->currentMask);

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
  Trace("vertices = %d", static_cast<int>(data->vertices.size()));
}
