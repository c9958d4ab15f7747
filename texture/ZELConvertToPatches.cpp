/*
 * Turns a model textured by several maps into one with a single atlas. The engine's lists are
 * checked under a lock and taken into locals, and the old maps' texel area is summed to set the
 * size the patch generator aims for. The generator regroups the triangles into patches, so a table
 * from new to old triangle numbers lets the old render models still be asked where each triangle
 * lies. One resampler gathers the texels of the old maps in turn. Engine fields are written only
 * in the last block, under a second lock, so an earlier return or exception leaves them unchanged.
 */
#include "texture/ZELConvertToPatches.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "imaging/resampler/ZELBicubicResampler.h"
#include "masking/ZELGapFilling.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPatchGenerator.h"
#include "texture/ZELRenderModelLayout.h"
#include "texture/ZELTexturedRebuild.h"
#include "texture/ZELTexturer.h"

namespace {

// Texture points farther out than the resampler draws count for nothing.
constexpr double kLargestTexel = 1048576.0;

// True when all six coordinates are finite and within the limit, the limit itself included. The
// finiteness test is needed for NaN, which would pass the magnitude comparison.
bool Reachable(const CVGPoint2D q[3]) {
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 2; ++c)
      if (!std::isfinite(q[k][c]) || std::fabs(q[k][c]) > kLargestTexel) return false;
  return true;
}

// An old map's render model read in the regrouped triangle order: new
// triangle k is old triangle order[k].
class RenumberedLayout final : public ZELTextureLayout {
public:
  // Both arguments are held by reference and must outlive the layout.
  RenumberedLayout(ZELTextureRenderModel& m, const hvector<unsigned int>& o) : model(m), order(o) {}
  bool ProjectToTexture(int t, const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                        CVGPoint2D out[3]) override {
    // A number outside the table counts as a triangle without a place; the sign is tested before
    // the cast, which would turn a negative number into a huge index.
    if (t < 0 || static_cast<std::size_t>(t) >= order.size()) return false;
    return model.ProjectToTexture(static_cast<int>(order[static_cast<std::size_t>(t)]), p0, p1, p2, out);
  }
  int GetWidth() override { return model.GetWidth(); }
  int GetHeight() override { return model.GetHeight(); }

private:
  ZELTextureRenderModel& model;
  const hvector<unsigned int>& order;
};

}  // namespace

// Triangle numbers run over the whole mesh, not from 0 within each map, and the model is asked
// with the same number.
double SumProjectedArea(ZELTextureRenderModel& model, const ZELTriangulation& mesh, int first, int count) {
  if (count < 1) return 0.0;
  double sum = 0.0;
  ZELTriple<CVGPoint3D> p;
  for (int t = first; t < first + count; ++t) {
    if (!mesh.IsValidTriangle(t)) continue;
    mesh.GetTrianglePoints(t, p);
    CVGPoint2D q[3];
    if (!model.ProjectToTexture(t, p[0], p[1], p[2], q) || !Reachable(q)) continue;
    bool frontFacing = false;
    sum += model.GetProjectedArea(p[0], p[1], p[2], t, frontFacing, 1.0);
  }
  return sum;
}

void ZELConvertToTexturePatches(ZELPrivateData& d) {
  Trace("converting to texture patches");
  // Everything is checked, and read, before the first change.
  const std::size_t mapCount = d.renderModels.size();
  {
    ZELLockGuard guard(d);
    // Summed in 64 bits, so that large 32-bit counts cannot wrap round to the right total.
    std::uint64_t total = 0;
    bool countsFit = d.mapTriangleCounts.size() == mapCount && d.textureMaps.size() == mapCount;
    for (unsigned int count : std::as_const(d.mapTriangleCounts)) {
      // Counts are cast to int further down, so each must fit one.
      if (count > static_cast<unsigned int>(INT32_MAX)) countsFit = false;
      total += count;
    }
    if (!countsFit || total != d.triangles.size()) throw CVGException("inconsistent zel data");
    if (d.textureMapSize < 1 || d.textureMapSize > GetGLCanvasSizeCap())
      throw CVGException("illegal texture map size");
  }
  const hvector<ZELFloatVector3> vertices = d.vertices;
  const hvector<ZELSimpleTriangle> triangles = d.triangles;
  const hvector<unsigned int> counts = d.mapTriangleCounts;
  const hvector<ZELPrivateData::RGBImage> maps = d.textureMaps;
  std::vector<ZELTextureRenderModel*> oldModels;
  // Borrowed pointers: the engine keeps ownership, so they serve only until the new models are
  // installed.
  for (const auto& model : d.renderModels) oldModels.push_back(model.get());
  const int M = static_cast<int>(mapCount);

  const ZELArrayTriangulation source(vertices, triangles);
  Trace("input %d maps with texmap size %d", M, d.textureMapSize);
  double totalArea = 0.0;
  int offset = 0;
  for (int i = 0; i < M; ++i) {
    const int count = static_cast<int>(counts[static_cast<std::size_t>(i)]);
    totalArea += SumProjectedArea(*oldModels[static_cast<std::size_t>(i)], source, offset, count);
    const double side = std::sqrt(totalArea);
    Trace("target area %f (%f x %f)", totalArea, side, side);
    Trace("texmap size %d by %d", maps[static_cast<std::size_t>(i)].Width(), maps[static_cast<std::size_t>(i)].Height());
    // With counts 5 and 3, map 0 covers triangles 0 to 4 and map 1 covers 5 to 7.
    offset += count;
  }

  CVGIntervalProgressReporter progress("");
  if (!progress.NextInterval(60)) return;
  Trace("constructing patches");
  auto generator = std::make_unique<ZELPatchGenerator>();
  generator->mapSize = d.textureMapSize;
  generator->pad = 1.0;
  generator->seedMode = 5;
  generator->blockSize = 1;
  // Without any measurable area the generator keeps its own target.
  if (totalArea > 0.0) generator->targetArea = totalArea;
  generator->Generate(source);
  if (CVGCancelled()) return;

  // The side is read back from the generator, not from the engine, and checked again because the
  // canvas must hold V by V pixels.
  const int V = generator->mapSize;
  if (V < 1 || V > GetGLCanvasSizeCap()) throw CVGException("illegal texture map size");
  EnsureGLCanvas(V, V);

  // The old maps' triangles under their new numbers, map by map.
  const hvector<unsigned int> order = generator->triangleIds;
  std::vector<std::vector<int>> perMap(mapCount);
  for (std::size_t k = 0; k < order.size(); ++k) {
    // Finds the map by subtracting counts: with counts 5 and 3, old triangle 6 is not below 5,
    // becomes 1, and 1 is below 3, so k goes to map 1. A map with count 0 is passed over.
    std::int64_t old = order[k];
    for (std::size_t i = 0; i < mapCount; ++i) {
      if (old < static_cast<std::int64_t>(counts[i])) {
        perMap[i].push_back(static_cast<int>(k));
        break;
      }
      old -= counts[i];
    }
  }

  ZELArrayTriangulation target(vertices, generator->triangles);
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  generator->AssignTextureCoordinates(target, *corners);
  auto newModel = std::make_unique<ZELSTLMapTexModel>(V, V, corners);

  Trace("forward mapping");
  if (!progress.NextInterval(100)) return;
  ZELRenderModelLayout targetLayout(*newModel);
  ZELBicubicResampler resampler(targetLayout, 0.0, 1.0, 1.0);
  {
    CVGIterativeProgressReporter each(M, "");
    for (int i = 0; i < M; ++i) {
      if (!each.NextIteration()) return;
      RenumberedLayout layout(*oldModels[static_cast<std::size_t>(i)], order);
      // The list holds new triangle numbers, matching target; the layout translates them for the
      // old model.
      resampler.Resample(target, layout, maps[static_cast<std::size_t>(i)], perMap[static_cast<std::size_t>(i)]);
    }
  }
  if (CVGCancelled()) return;

  ZELPrivateData::RGBImage colour = resampler.ResultImage();
  ZELPrivateData::MaskImage mask = resampler.CoverageImage();
  try {
    // Only a CVGException is absorbed here; any other exception ends the conversion.
    fillBigGaps(colour, mask);
  } catch (const CVGException&) {
    Trace("could not extrapolate texture data!");
  }

  ZELTexturer texturer;
  ZELTexturer::TargetList models;
  // The model passes to the texturer as a raw pointer, leaving newModel null, and is owned again
  // once ReleaseTextureModels hands it to lists.
  models.push_back(newModel.release());
  texturer.SetTextureModels(models);
  texturer.GetTexturedSurface(target);
  ZELTexturedModelLists lists;
  lists.triangles = target.GetTriangleList();
  lists.texCoords = target.GetTexCoords();
  lists.texCoordTriangles = target.GetTexCoordTriangles();
  lists.mapTriangleCounts = target.GetTextureTriangleCounts();
  for (ZELTextureRenderModel* model : texturer.ReleaseTextureModels()) lists.renderModels.emplace_back(model);

  ZELLockGuard guard(d);
  // The generator itself becomes the engine's patch store, so it must not be used through the
  // local pointer afterwards.
  d.texturePatches = ZELOwned<ZELPatchStore>(generator.release());
  d.ResetDecimation();
  d.textureMaps = hvector<ZELPrivateData::RGBImage>();
  d.textureMaps.push_back(colour);
  colour = ZELPrivateData::RGBImage();
  ZELInstallTexturedModel(d, std::move(lists));
  // The model's second lists follow the new triangle order, as a rebuild
  // from the patches would leave them.
  d.controlVertices = d.vertices;
  // Copied after the install, so that these are the regrouped triangles and not the old ones.
  d.controlTriangles = d.triangles;
  // Called once the atlas is the only stored map; its result replaces the requested size.
  d.textureMapSize = d.BuildTextureArrays();
  d.textured = true;
  d.faces = hvector<ZELFace>();
}
