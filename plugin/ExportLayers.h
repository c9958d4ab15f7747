#pragma once
// Writing the document's RGB layers, their masks and the list file into the
// hand-over folder.

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/PluginHost.h"
#include "plugin/TempFiles.h"

namespace tavo::plugin {

enum class ExportStatus {
  Completed,   // every layer was handled
  Aborted,     // the user stopped it through the editor's abort test
  ListFailed,  // the list file could not be written
};

struct ExportReport {
  ExportStatus status = ExportStatus::Completed;
  std::vector<std::string> listed;              // the list's file names, in order
  std::vector<std::filesystem::path> written;   // image and mask paths added to the temporary files
  std::vector<std::string> failedLayers;        // layers whose files could not be written
  int skippedLayers = 0;                        // layers without red, green and blue
};

// Writes one ".ppm.gz" image per layer with red, green and blue channels,
// a ".pgm.gz" mask beside it when the layer has a layer mask or
// transparency, and the list file at listPath naming the images. folder is
// the hand-over folder. Every image and mask path goes into temp before its
// file is opened; a layer whose files cannot be written is left out of the
// list and of temp, its partial files deleted, and named in the report.
ExportReport ExportLayers(Host& host, const std::filesystem::path& folder, const std::filesystem::path& listPath,
                          TempFileList& temp, FileSystem& files);

}  // namespace tavo::plugin
