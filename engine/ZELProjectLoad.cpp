// Loading a project file through the facade: the reader, then the model
// structures that the file does not store.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/CVGException.h"
#include "core/CVGShownText.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPhotographLoading.h"
#include "engine/ZELReader.h"
#include "engine/ZELTexturedLoad.h"
#include "geometry/CVGSpatialObject.h"
#include "imaging/CVGImageIO.h"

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

// A mask becomes an image of its declared size whenever a step works on it
// (opening the project makes the first one current). Each must be held by
// the file, its pixels within what the file may ask for, or by its
// photograph: at most twice the photograph's longer side either way and
// four times its pixels (a mask of another size than its photograph is
// scaled to it). The photograph is read only for a mask larger than the
// file holds. A photograph that cannot be found does not make the project
// unreadable: its mask stays in its runs until the photograph is loaded and
// holds it (ZELPrivateData::LoadImage checks again), and meanwhile is no
// larger than an image the readers would read. A mask of an image that
// names no photograph at all has nothing else to hold it.
void CheckMaskSizes(const ZELPrivateData& d, std::uint64_t fileSize, std::uint64_t budget) {
  for (int i = 0; i < d.GetImageCount(); ++i) {
    const ZELPrivateData::PackedMask& mask = std::as_const(d.masks)[static_cast<std::size_t>(i)];
    if (!d.IsImageMasked(i) || !mask.HasBody()) continue;
    const int mw = std::max(mask.Body()->Width(), 0), mh = std::max(mask.Body()->Height(), 0);
    const std::uint64_t w = static_cast<std::uint64_t>(mw), h = static_cast<std::uint64_t>(mh);
    if (w * h <= budget) continue;
    const CVGString& name = d.StoredImagePath(i);
    const std::string what = "the mask of image " + std::to_string(i) + " is " + std::to_string(w) + " x " +
                             std::to_string(h) + " pixels, more than a file of " + std::to_string(fileSize) +
                             " bytes holds";
    if (*TextOf(name) == '\0')
      throw CVGException("** Width value error: " + what + ", and its photograph is not named");
    int pw = 0, ph = 0;
    if (!PhotographSize(name, d.projectFolder, pw, ph)) {
      if (w * h <= static_cast<std::uint64_t>(CVGImageIO::MaxPixels)) continue;
      throw CVGException("** Width value error: " + what + " or an image may have (" +
                         std::to_string(CVGImageIO::MaxPixels) + " pixels), and its photograph " +
                         CVGShownFilePath(ZELFirstTriedPhotograph(name, d.projectFolder)) + " cannot be read");
    }
    const std::string photograph = TextOf(d.PhotographFile(name));
    if (const std::string beyond = ZELMaskBeyondPhotograph(i, mw, mh, photograph, pw, ph); !beyond.empty())
      throw CVGException(beyond);
  }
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
    SetProjectFolder(std::filesystem::absolute(path).parent_path());
    Trace("Before ParseZELFile()");
    reader->ParseZELFile();
    Trace("After ParseZELFile(), before UpdateGlobalValues()");
    reader->UpdateGlobalValues();
    Trace("After UpdateGlobalValues(), before CloseFile()");
    reader->CloseFile();
    CheckMaskSizes(d, reader->FileSize(), reader->MemoryBudget());
    d.maskPixelsHeldByFile = reader->MemoryBudget();
  } catch (const ZELReaderFileException& e) {
    reader->CloseFile();
    keepVersion();
    throw CVGFileException(e);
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
