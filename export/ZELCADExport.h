#pragma once
// The model for the outside CAD program: VRML 2.0 with its JPEG texture in
// a fresh private folder.

#include <filesystem>
#include <vector>

class ZEL;

struct ZELCADExport {
  // The model file, "output.wrl" in the new folder.
  std::filesystem::path model;
  // Every file the export wrote: the model first, then the texture files
  // ("texture.jpg", or "texture.0.jpg", "texture.1.jpg", ... for a model on
  // several maps; none for an untextured one).
  std::vector<std::filesystem::path> files;
};

// Makes a new folder "tavo3d" + six characters (mode 0700) under $TMPDIR, or
// /tmp when that is not set, and exports the model there as type 1 with
// per-map textures. The folder is never removed; a failed export leaves it
// empty. Throws CVGException when the folder cannot be made, and whatever
// ZEL::ExportModel throws.
ZELCADExport ExportModelForCAD(ZEL& engine);
