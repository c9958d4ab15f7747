// Loading a project file through the facade: the reader, then the model
// structures that the file does not store.

#include "core/CVGException.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELReader.h"
#include "engine/ZELTexturedLoad.h"
#include "geometry/CVGSpatialObject.h"

namespace {

// Map pixels of the corners of every texture triangle from first on.
std::shared_ptr<ZELTriangleCornerMap> CornerMap(const ZELPrivateData& d, std::size_t first, double w,
                                                double h) {
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  for (std::size_t i = first; i < d.texCoordTriangles.size(); ++i) {
    const ZELSimpleTriangle& t = d.texCoordTriangles[i];
    ZELTriple<CVGPoint2D> points;
    for (int k = 0; k < 3; ++k) {
      const ZELFloatVector2& uv = d.texCoords[static_cast<std::size_t>(t[k])];
      points[k] = CVGPoint2D(uv.x * w, uv.y * h);
    }
    (*corners)[static_cast<int>(i)] = points;
  }
  return corners;
}

}  // namespace

void ZEL::LoadProject(const std::filesystem::path& path) {
  ZELPrivateData& d = *data;
  reader->SetPassword(projectFilePassword);
  // Saves carry the version of the last file read.
  const auto keepVersion = [this] {
    savedVersionMajor = reader->VersionMajor();
    savedVersionMinor = reader->VersionMinor();
  };
  try {
    reader->Open(path);
    // A file that cannot be opened leaves the project, the image being
    // edited included, as it was.
    d.currentImageIndex = -1;
    ClearProject();
    SetProjectFolder(path.parent_path());
    Trace("Before ParseZELFile()");
    reader->ParseZELFile();
    Trace("After ParseZELFile(), before UpdateGlobalValues()");
    reader->UpdateGlobalValues();
    Trace("After UpdateGlobalValues(), before CloseFile()");
    reader->CloseFile();
  } catch (const ZELReaderException& e) {
    reader->CloseFile();
    keepVersion();
    throw CVGException(e.GetMessage());
  } catch (...) {
    reader->CloseFile();
    keepVersion();
    throw;
  }
  keepVersion();

  const int initTriangles = d.initTriangles;
  Trace("ZEL initTriangles = %d", initTriangles);

  {
    ZELLockGuard guard(d);
    if (d.HasBaseMesh()) {
      d.maxDetail = 16 * static_cast<int>(d.baseTriangles.size());
      d.controlTriangles = d.baseTriangles;
      d.controlVertices = d.baseVertices;
    } else {
      d.maxDetail = static_cast<int>(d.vertices.size());
      d.controlVertices = d.vertices;
      d.controlTriangles = d.triangles;
    }
  }

  if (d.textured) {
    d.textureMapSize = BuildTextureArrays();
    d.faces = hvector<ZELFace>();
    d.DeleteTextureRenderModels();
    const std::shared_ptr<ZELTexturedLoad> support = d.texturedLoad;
    if (!support) {
      SetInitTriangles(initTriangles);
      throw CVGException("texture support not available");
    }
    if (d.texCoords.empty()) {
      support->RebuildFromPatches(*this);
    } else {
      std::size_t maps = d.textureMaps.size();
      std::size_t firstMap = 0;
      std::size_t firstTriangle = 0;
      if (maps >= 6) {
        d.AddTextureRenderModels(
            support->MakeOrthographicModels(d.vertices, d.triangles, d.textureWidths, d.textureHeights));
        for (std::size_t k = 0; k < 6 && k < d.mapTriangleCounts.size(); ++k)
          firstTriangle += d.mapTriangleCounts[k];
        maps -= 6;
        firstMap = 6;
      }
      if (maps == 1) {
        const int w = static_cast<int>(d.textureWidths[firstMap]);
        const int h = static_cast<int>(d.textureHeights[firstMap]);
        d.AddTextureRenderModel(support->MakeMapModel(w, h, CornerMap(d, firstTriangle, w, h)));
      }
      support->ConvertToTexturePatches(d);
    }
  }

  Trace("ZEL initTriangles = %d", d.initTriangles);
  SetInitTriangles(initTriangles);
  if (reader->IsNewerVersion()) throw CVGException("newer file");
}
