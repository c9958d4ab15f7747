/*
 * Rebuilds a textured model's coordinates, triangle groups and render model from its patch set and
 * swaps them into the engine data. ZELLoadTexturedModel picks the source: the engine's own model,
 * handled under one hold of the lock, or a file read into a local ZELPrivateData before the lock
 * is taken. Either way ZELDeriveTexturedModel builds separate lists first, so an exception from it
 * leaves the current model in place, and ZELInstallTexturedModel then puts those lists in.
 */
#include "texture/ZELTexturedRebuild.h"

#include <cmath>
#include <utility>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPatchGenerator.h"
#include "texture/ZELTexturer.h"

namespace {

constexpr const char* kPatchMismatch = "texture patches do not match the model";

// An empty map passes; one NaN or infinite coordinate in any corner rejects the whole map.
bool FiniteCorners(const ZELTriangleCornerMap& corners) {
  for (const auto& entry : corners)
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(entry.second[k][0]) || !std::isfinite(entry.second[k][1])) return false;
  return true;
}

// The model's state as a binary model file gives it, read into a scratch
// engine data with the hooks of data.
void ReadAside(ZELPrivateData& scratch, const ZELPrivateData& data, const char* file) {
  // The hooks and the map size go in before the read, since ReadBinaryModelFile runs on scratch
  // and would otherwise find only scratch's own defaults.
  scratch.subdivider = data.subdivider;
  scratch.patchSetMaker = data.patchSetMaker;
  scratch.textureMapSize = data.textureMapSize;
  scratch.ReadBinaryModelFile(file);
}

// What ZELPrivateData::ReadBinaryModel changes, taken from scratch.
void TakeModel(ZELPrivateData& d, ZELPrivateData& scratch) {
  d.ClearModel();
  d.texturePatches = std::move(scratch.texturePatches);
  d.vertices = scratch.vertices;
  d.triangles = scratch.triangles;
  d.hasModel = scratch.hasModel;
  d.maxDetail = scratch.maxDetail;
  d.currentDetail = scratch.currentDetail;
  d.decimationSequence = scratch.decimationSequence;
  d.decimatedVertices = scratch.decimatedVertices;
  d.decimatedTriangles = scratch.decimatedTriangles;
  d.baseVertices = scratch.baseVertices;
  d.baseTriangles = scratch.baseTriangles;
  d.baseControlPoints = scratch.baseControlPoints;
  if (scratch.textured) {
    d.textured = true;
    d.texCoords = hvector<ZELFloatVector2>();
    d.texCoordTriangles = hvector<ZELSimpleTriangle>();
    d.mapTriangles = hvector<ZELSimpleTriangle*>();
    d.mapTriangleCounts = hvector<unsigned int>();
    if (!scratch.textureMaps.empty()) {
      // The maps move over whole, so that their pixels stay where the
      // pixel pointers will point.
      d.textureMaps = scratch.textureMaps;
      // Scratch gives up its handle so that d no longer shares the list with it; a write through a
      // shared handle would copy the maps and move their pixels.
      scratch.textureMaps = hvector<ZELPrivateData::RGBImage>();
      d.textureMapSize = d.BuildTextureArrays();
    }
  }
}

}  // namespace

ZELTexturedModelLists ZELDeriveTexturedModel(const hvector<ZELFloatVector3>& vertices,
                                             const hvector<ZELSimpleTriangle>& triangles,
                                             const ZELPatchStore* patches, int mapSize) {
  if (patches == nullptr) throw CVGException(kPatchMismatch);
  // A set the engine made without the texture stage holds the record only.
  ZELPatchGenerator converted;
  const auto* generator = dynamic_cast<const ZELPatchGenerator*>(patches);
  if (generator == nullptr) {
    // Only the record is carried over. The converted generator is a local declared outside this
    // block, so the pointer to it stays valid until the function returns.
    converted.SetPatchRecord(patches->GetPatchRecord());
    generator = &converted;
  }

  Trace("building array");
  ZELArrayTriangulation surface(vertices, triangles);
  Trace("assigning tex coords");
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  generator->AssignTextureCoordinates(surface, *corners);
  if (!FiniteCorners(*corners)) throw CVGException(kPatchMismatch);
  // Checked before the target is built, because SetTextureModels sizes the canvas from the
  // target's sides.
  if (mapSize < 1 || mapSize > GetGLCanvasSizeCap()) throw CVGException("illegal texture map size");

  ZELTexturer::TargetList models;
  // The raw pointer changes owner twice: SetTextureModels hands it to the texturer, whose
  // destructor deletes it if a later step throws, and ReleaseTextureModels passes it on to
  // lists.renderModels.
  models.push_back(new ZELSTLMapTexModel(mapSize, mapSize, std::move(corners)));
  ZELTexturer texturer;
  texturer.SetTextureModels(models);
  Trace("get textured surface");
  // With a single target every triangle gets texture 0 and no visibility list is searched, so this
  // texturer needs neither views nor a call of BuildTextures.
  texturer.GetTexturedSurface(surface);

  ZELTexturedModelLists lists;
  lists.triangles = surface.GetTriangleList();
  lists.texCoords = surface.GetTexCoords();
  lists.texCoordTriangles = surface.GetTexCoordTriangles();
  lists.mapTriangleCounts = surface.GetTextureTriangleCounts();
  for (ZELTextureRenderModel* model : texturer.ReleaseTextureModels()) lists.renderModels.emplace_back(model);
  return lists;
}

void ZELInstallTexturedModel(ZELPrivateData& d, ZELTexturedModelLists lists) {
  // ZELLoadTexturedModel calls this with the lock already held, so the guard must allow the same
  // thread to take it again.
  ZELLockGuard guard(d);
  d.triangles = lists.triangles;
  d.texCoords = lists.texCoords;
  d.texCoordTriangles = lists.texCoordTriangles;
  d.decimationTexCoordTriangles = d.texCoordTriangles;
  d.mapTriangleCounts = lists.mapTriangleCounts;
  // Each group starts where the counts before it end, in the installed list.
  auto* first = const_cast<ZELSimpleTriangle*>(std::as_const(d.texCoordTriangles).data());
  hvector<ZELSimpleTriangle*> groups;
  std::size_t start = 0;
  for (unsigned int count : std::as_const(d.mapTriangleCounts)) {
    // Counts of 3, 0 and 2 give groups starting at elements 0, 3 and 3; an empty group has the
    // same start as the one after it.
    groups.push_back(first + start);
    start += count;
  }
  d.mapTriangles = groups;
  d.paint.reset();
  Trace("resetting texture model");
  d.DeleteTextureRenderModels();
  d.AddTextureRenderModels(std::move(lists.renderModels));
}

void ZELLoadTexturedModel(ZEL& engine, const char* file) {
  ZELPrivateData& d = engine.Data();
  CVGIntervalProgressReporter progress("");
  // A cancelled run stops here, before cameras, model or texture data change.
  if (CVGProgressManager::Instance().IsCancelled()) return;
  if (!engine.GetCamerasRecalculated()) d.RecalculateAllCameras();

  if (file == nullptr) {
    // The engine's own model: derived and installed in one hold of the lock,
    // which also keeps the patch set alive meanwhile.
    ZELLockGuard guard(d);
    ZELTexturedModelLists lists;
    // Derived before the assignments below, so that an exception leaves the model and its control
    // copies unchanged.
    if (d.textured) lists = ZELDeriveTexturedModel(d.vertices, d.triangles, d.texturePatches.get(), d.textureMapSize);
    d.controlVertices = d.vertices;
    // Copied before ZELInstallTexturedModel replaces d.triangles with the list taken from the
    // texturing surface.
    d.controlTriangles = d.triangles;
    if (d.textured) ZELInstallTexturedModel(d, std::move(lists));
    return;
  }

  // A model file: read into a scratch engine data and derived there.
  ZELPrivateData scratch;
  ReadAside(scratch, d, file);
  ZELTexturedModelLists lists;
  if (scratch.textured)
    lists = ZELDeriveTexturedModel(scratch.vertices, scratch.triangles, scratch.texturePatches.get(),
                                   scratch.textureMapSize);
  // The new vertices and the new texture lists go in under this one hold, so other code that takes
  // the lock cannot meet one without the other.
  ZELLockGuard guard(d);
  TakeModel(d, scratch);
  d.controlVertices = d.vertices;
  d.controlTriangles = d.triangles;
  if (d.textured) ZELInstallTexturedModel(d, std::move(lists));
}
