#include "engine/ZELModelStep.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ZEL.h"
#include "engine/ZELModelUndo.h"
#include "engine/ZELPrivateData.h"

namespace {

// A member of the engine data with its name: ZEL_MEMBER(vertices) names
// ZELPrivateData::vertices (and fails to compile for a name that is no
// member).
template <std::size_t N>
struct MemberName {
  constexpr MemberName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view View() const { return {chars, N - 1}; }
  char chars[N]{};
};

template <auto Pointer, MemberName Name>
struct Member {
  static constexpr auto pointer = Pointer;
  static constexpr std::string_view name = Name.View();
};

#define ZEL_MEMBER(member) Member<&ZELPrivateData::member, #member>

template <class... Members>
std::vector<std::string_view> NamesOf() {
  return {Members::name...};
}

// Values of the engine data kept by copying them (a list's copy shares its
// body), each named once.
template <class... Members>
struct KeptValues {
  template <class M>
  using Type = std::remove_cvref_t<decltype(std::declval<ZELPrivateData&>().*M::pointer)>;
  static_assert((std::is_nothrow_move_assignable_v<Type<Members>> && ...), "putting back must not fail");

  static std::vector<std::string_view> Names() { return NamesOf<Members...>(); }
  void Take(const ZELPrivateData& d) { values = std::make_tuple(d.*Members::pointer...); }
  void Put(ZELPrivateData& d) noexcept {
    std::apply([&d](auto&... kept) { ((d.*Members::pointer = std::move(kept)), ...); }, values);
  }

  std::tuple<Type<Members>...> values;
};

using KeptProject = KeptValues<
    // The model.
    ZEL_MEMBER(vertices), ZEL_MEMBER(triangles), ZEL_MEMBER(vertexNormals), ZEL_MEMBER(decimatedTriangles),
    ZEL_MEMBER(decimatedVertices), ZEL_MEMBER(controlTriangles), ZEL_MEMBER(controlVertices),
    ZEL_MEMBER(baseTriangles), ZEL_MEMBER(baseVertices), ZEL_MEMBER(baseControlPoints), ZEL_MEMBER(maxDetail),
    ZEL_MEMBER(currentDetail), ZEL_MEMBER(decimationSequence), ZEL_MEMBER(faces), ZEL_MEMBER(hasModel),
    ZEL_MEMBER(clipHeight), ZEL_MEMBER(initTriangles),
    // Its texture.
    ZEL_MEMBER(textured), ZEL_MEMBER(texCoords), ZEL_MEMBER(texCoordTriangles),
    ZEL_MEMBER(decimationTexCoordTriangles), ZEL_MEMBER(mapTriangles), ZEL_MEMBER(mapTriangleCounts),
    ZEL_MEMBER(textureMaps), ZEL_MEMBER(pasteMaps), ZEL_MEMBER(texturePixels), ZEL_MEMBER(textureWidths),
    ZEL_MEMBER(textureHeights), ZEL_MEMBER(viewDependentImage), ZEL_MEMBER(viewDependentMaps),
    // The surface builder's current polyhedron.
    ZEL_MEMBER(currentPolyVertices), ZEL_MEMBER(currentPolygons), ZEL_MEMBER(currentNormals),
    ZEL_MEMBER(currentDistToOrigins),
    // The photographs as the stages use them.
    ZEL_MEMBER(cameras), ZEL_MEMBER(weights), ZEL_MEMBER(priorities), ZEL_MEMBER(flags), ZEL_MEMBER(masks),
    ZEL_MEMBER(patternImagePoints), ZEL_MEMBER(patternMatPoints), ZEL_MEMBER(markup), ZEL_MEMBER(workingCameras),
    ZEL_MEMBER(workingMasks), ZEL_MEMBER(workingPaths), ZEL_MEMBER(workingImageIndices),
    ZEL_MEMBER(camerasRecalculated), ZEL_MEMBER(allCamerasSolved), ZEL_MEMBER(pointCloudPositions),
    ZEL_MEMBER(pointCloudNormals), ZEL_MEMBER(pointCloudColours), ZEL_MEMBER(pointCloudCameras),
    ZEL_MEMBER(mergeTransformation), ZEL_MEMBER(viewTransforms), ZEL_MEMBER(mergeScale),
    ZEL_MEMBER(pointWeighting),
    // The lens values and working size that the camera recalculation and
    // the loading of photographs set.
    ZEL_MEMBER(lensMM), ZEL_MEMBER(ccdMaxMM), ZEL_MEMBER(imageWidth), ZEL_MEMBER(imageHeight),
    ZEL_MEMBER(imageSizeKnown), ZEL_MEMBER(imageLensCorrected), ZEL_MEMBER(lensCorrectionEnabled),
    // The current photograph (its change count goes on: see RollBack).
    ZEL_MEMBER(currentImage), ZEL_MEMBER(currentMask), ZEL_MEMBER(currentImageIndex)>;

// Kept by the step's own hand (ZELModelStep::Kept): the marker point maps
// are copied, the stage objects lent, the optimiser compared, the current
// photograph's change count compared.
using KeptByHand = std::tuple<ZEL_MEMBER(markerPointMaps), ZEL_MEMBER(texturePatches), ZEL_MEMBER(paint),
                              ZEL_MEMBER(renderModels), ZEL_MEMBER(optimiser), ZEL_MEMBER(optimisationState),
                              ZEL_MEMBER(currentImageSerial)>;

// What a step leaves as it is, and why. A member that a stage may change
// on a step's way belongs in one of the lists above instead.
using NotKept = std::tuple<
    // The lock the step takes.
    ZEL_MEMBER(lock),
    // Settings the user or the project file gives, which no model step
    // writes.
    ZEL_MEMBER(dataSource), ZEL_MEMBER(matThickness), ZEL_MEMBER(matUnitsMM), ZEL_MEMBER(usingUserIntrinsics),
    ZEL_MEMBER(principalPointX), ZEL_MEMBER(principalPointY), ZEL_MEMBER(calibration),
    ZEL_MEMBER(maskPixelsHeldByFile), ZEL_MEMBER(projectFolder), ZEL_MEMBER(nx), ZEL_MEMBER(ny), ZEL_MEMBER(nz),
    ZEL_MEMBER(maxVertices), ZEL_MEMBER(startHeight), ZEL_MEMBER(lowerBound), ZEL_MEMBER(nTextures),
    ZEL_MEMBER(textQuality), ZEL_MEMBER(exportTextureOption), ZEL_MEMBER(textureChunkCount),
    ZEL_MEMBER(geomQuality), ZEL_MEMBER(nCorrespondences), ZEL_MEMBER(maxTriangles),
    ZEL_MEMBER(patternThreshold), ZEL_MEMBER(backgroundThreshold), ZEL_MEMBER(decimationThreshold),
    ZEL_MEMBER(maxError), ZEL_MEMBER(toneCorrectTexture), ZEL_MEMBER(useColourNormalisation),
    ZEL_MEMBER(autoMaskOption), ZEL_MEMBER(useSubsampledImages), ZEL_MEMBER(allowHoles),
    ZEL_MEMBER(textureOption), ZEL_MEMBER(textureMapSize), ZEL_MEMBER(textureBoosting),
    ZEL_MEMBER(blendDivisor), ZEL_MEMBER(useGLHardwareAcceleration), ZEL_MEMBER(backgroundColour),
    ZEL_MEMBER(clipPlaneColour), ZEL_MEMBER(lineColour), ZEL_MEMBER(solidColour), ZEL_MEMBER(maskColour),
    ZEL_MEMBER(pasteOption), ZEL_MEMBER(autoMerge), ZEL_MEMBER(negAreaWeighting),
    // The photographs' own lists, which only adding and removing
    // photographs change.
    ZEL_MEMBER(paths), ZEL_MEMBER(names), ZEL_MEMBER(silhouettePaths),
    // Caches, each checked against what it was made from when it is used.
    ZEL_MEMBER(mixedPathsAnswer), ZEL_MEMBER(subsampler), ZEL_MEMBER(fileImage), ZEL_MEMBER(imageCache),
    ZEL_MEMBER(preparedPhotographs), ZEL_MEMBER(backdropMasker),
    // The display's rendering context, lent by the caller.
    ZEL_MEMBER(renderContext),
    // The model history: the step's entry joins it only when the step is
    // committed.
    ZEL_MEMBER(undoModelFiles), ZEL_MEMBER(undoTextureFiles), ZEL_MEMBER(undoTriangleCounts),
    ZEL_MEMBER(undoPosition), ZEL_MEMBER(undoDamage), ZEL_MEMBER(undoFailure), ZEL_MEMBER(undoFailedOnce),
    ZEL_MEMBER(undoLocks),
    // The markers' and curves' edits with their history, and the marker
    // solve's links: only the photograph commands change them.
    ZEL_MEMBER(nextMarkerId), ZEL_MEMBER(nextCurveId), ZEL_MEMBER(curveHistoryPosition),
    ZEL_MEMBER(curveHistoryImages), ZEL_MEMBER(curveHistoryPoints), ZEL_MEMBER(curveHistoryIndices),
    ZEL_MEMBER(curveHistoryIds), ZEL_MEMBER(curveHistoryFlags), ZEL_MEMBER(curveHistoryNextIds),
    ZEL_MEMBER(curveHistoryRedo), ZEL_MEMBER(cameraLinks),
    // Counts of the work done, which go on whatever becomes of it.
    ZEL_MEMBER(photographReads), ZEL_MEMBER(matSearches), ZEL_MEMBER(masksMade),
    // The later stages' hooks, installed with them.
    ZEL_MEMBER(decimatorFactory), ZEL_MEMBER(meshRepair), ZEL_MEMBER(viewSelectorFactory),
    ZEL_MEMBER(coverageRenderer), ZEL_MEMBER(detailLevels), ZEL_MEMBER(subdivider),
    ZEL_MEMBER(texturedModelLoader), ZEL_MEMBER(modelMasker), ZEL_MEMBER(patchSetMaker), ZEL_MEMBER(texturedLoad),
    ZEL_MEMBER(patternDetector), ZEL_MEMBER(modelWriters)>;

#undef ZEL_MEMBER

template <class... Members>
std::vector<std::string_view> NamesOfList(const std::tuple<Members...>*) {
  return NamesOf<Members...>();
}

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

std::vector<std::string_view> ZELModelStep::KeptMembers() {
  std::vector<std::string_view> names = KeptProject::Names();
  const std::vector<std::string_view> byHand = NamesOfList(static_cast<const KeptByHand*>(nullptr));
  names.insert(names.end(), byHand.begin(), byHand.end());
  return names;
}

std::vector<std::string_view> ZELModelStep::UnkeptMembers() {
  return NamesOfList(static_cast<const NotKept*>(nullptr));
}
