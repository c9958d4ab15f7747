#include "engine/ZELModelStep.h"

#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ZEL.h"
#include "engine/ZELModelUndo.h"
#include "engine/ZELPrivateData.h"

namespace {

// Values of the engine data kept by copying them (a list's copy shares its
// body), each named once.
template <auto... Members>
struct KeptValues {
  template <auto Member>
  using Type = std::remove_cvref_t<decltype(std::declval<ZELPrivateData&>().*Member)>;
  static_assert((std::is_nothrow_move_assignable_v<Type<Members>> && ...), "putting back must not fail");

  void Take(const ZELPrivateData& d) { values = std::make_tuple(d.*Members...); }
  void Put(ZELPrivateData& d) noexcept {
    std::apply([&d](auto&... kept) { ((d.*Members = std::move(kept)), ...); }, values);
  }

  std::tuple<Type<Members>...> values;
};

using D = ZELPrivateData;
using KeptProject = KeptValues<
    // The model.
    &D::vertices, &D::triangles, &D::vertexNormals, &D::decimatedTriangles, &D::decimatedVertices,
    &D::controlTriangles, &D::controlVertices, &D::baseTriangles, &D::baseVertices, &D::baseControlPoints,
    &D::maxDetail, &D::currentDetail, &D::decimationSequence, &D::faces, &D::hasModel, &D::clipHeight,
    &D::initTriangles,
    // Its texture.
    &D::textured, &D::texCoords, &D::texCoordTriangles, &D::decimationTexCoordTriangles, &D::mapTriangles,
    &D::mapTriangleCounts, &D::textureMaps, &D::pasteMaps, &D::texturePixels, &D::textureWidths,
    &D::textureHeights, &D::viewDependentImage, &D::viewDependentMaps,
    // The surface builder's current polyhedron.
    &D::currentPolyVertices, &D::currentPolygons, &D::currentNormals, &D::currentDistToOrigins,
    // The photographs as the stages use them.
    &D::cameras, &D::weights, &D::priorities, &D::flags, &D::patternImagePoints, &D::patternMatPoints, &D::markup,
    &D::workingCameras, &D::workingMasks, &D::workingPaths, &D::workingImageIndices, &D::camerasRecalculated,
    &D::allCamerasSolved, &D::pointCloudPositions, &D::pointCloudNormals, &D::pointCloudColours,
    &D::pointCloudCameras, &D::mergeTransformation, &D::viewTransforms,
    // The current photograph (its change count goes on: see RollBack).
    &D::currentImage, &D::currentMask, &D::currentImageIndex>;

// The engine data holds the kept object lent for the step.
template <class T>
void Lend(ZELOwned<T>& live, ZELOwned<T>& kept) noexcept {
  kept = std::move(live);
  live = ZELOwned<T>::Lent(kept.get());
}

// An object the step left where it was is the engine data's own again.
template <class T>
void GiveBack(ZELOwned<T>& live, ZELOwned<T>& kept) noexcept {
  if (live.get() != nullptr && live.get() == kept.get() && !live.Owns()) live = std::move(kept);
}

}  // namespace

struct ZELModelStep::Kept {
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  // The render models the step replaced go last first, as the engine data
  // deletes them.
  ~Kept() {
    while (!renderModels.empty()) renderModels.pop_back();
  }

  KeptProject project;
  std::vector<std::unique_ptr<ZELPrivateData::MarkerPointMap>> markerPointMaps;
  ZELOwned<ZELPatchStore> texturePatches;
  ZELOwned<ZELPaint3D> paint;
  std::vector<ZELOwned<ZELTextureRenderModel>> renderModels;
  // The optimiser is only compared: its class is not known here.
  const void* optimiser = nullptr;
  int optimisationState = -1;
  std::uint64_t currentImageSerial = 0;
  ZELUndoEntryFiles entry;
};

ZELModelStep::ZELModelStep(ZEL& engine, bool historyEntry) : engine_(engine), kept_(std::make_unique<Kept>()) {
  ZELPrivateData& d = engine.Data();
  if (historyEntry) kept_->entry = WriteUndoEntry(d);
  try {
    ZELLockGuard guard(d);
    kept_->project.Take(d);
    for (const std::unique_ptr<ZELPrivateData::MarkerPointMap>& map : d.markerPointMaps)
      kept_->markerPointMaps.push_back(map ? std::make_unique<ZELPrivateData::MarkerPointMap>(*map) : nullptr);
    std::vector<ZELOwned<ZELTextureRenderModel>> lent;
    lent.reserve(d.renderModels.size());
    for (const ZELOwned<ZELTextureRenderModel>& model : d.renderModels)
      lent.push_back(ZELOwned<ZELTextureRenderModel>::Lent(model.get()));
    // Nothing fails from here on.
    kept_->renderModels = std::move(d.renderModels);
    d.renderModels = std::move(lent);
    Lend(d.texturePatches, kept_->texturePatches);
    Lend(d.paint, kept_->paint);
    kept_->optimiser = d.optimiser.get();
    kept_->optimisationState = d.optimisationState;
    kept_->currentImageSerial = d.currentImageSerial;
  } catch (...) {
    DiscardUndoEntry(kept_->entry);
    throw;
  }
}

ZELModelStep::~ZELModelStep() { RollBack(); }

void ZELModelStep::Commit() {
  if (!kept_) return;
  ZELPrivateData& d = engine_.Data();
  if (!kept_->entry.model.empty()) AddUndoEntry(d, std::move(kept_->entry));
  {
    ZELLockGuard guard(d);
    GiveBack(d.texturePatches, kept_->texturePatches);
    GiveBack(d.paint, kept_->paint);
    for (ZELOwned<ZELTextureRenderModel>& live : d.renderModels)
      for (ZELOwned<ZELTextureRenderModel>& kept : kept_->renderModels)
        if (kept.get() != nullptr) GiveBack(live, kept);
  }
  // What the step replaced goes with what was kept.
  kept_.reset();
}

void ZELModelStep::RollBack() noexcept {
  if (!kept_) return;
  ZELPrivateData& d = engine_.Data();
  {
    ZELLockGuard guard(d);
    kept_->project.Put(d);
    d.markerPointMaps = std::move(kept_->markerPointMaps);
    // The step's own stage objects go (its render models last first); the
    // kept ones are the engine data's again.
    d.texturePatches = std::move(kept_->texturePatches);
    d.paint = std::move(kept_->paint);
    while (!d.renderModels.empty()) d.renderModels.pop_back();
    d.renderModels = std::move(kept_->renderModels);
    if (d.optimiser.get() != kept_->optimiser || d.optimisationState != kept_->optimisationState) {
      d.optimiser.reset();
      d.optimisationState = -1;
    }
    // The photograph made current again is a change of its own.
    if (d.currentImageSerial != kept_->currentImageSerial) d.CurrentImageChanged();
  }
  DiscardUndoEntry(kept_->entry);
  kept_.reset();
}
