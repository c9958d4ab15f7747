/*
 * Holds the state that the engine's operations share: the images, the mesh, its textures, the undo
 * files and the solved cameras. What belongs to an image lies in parallel arrays under its number,
 * so AddImage and RemoveImage must change them together. SetModelGeometry replaces the mesh and
 * drops what was derived from the old one, and the getters prefer the decimated copy while there
 * is one. Decimation, view selection and model writing are passed to installed objects, and a
 * missing one raises an exception.
 */
#include "engine/ZELPrivateData.h"

#include <cmath>
#include <system_error>
#include <utility>

#include "core/CVGException.h"
#include "core/Trace.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELFuseMesh.h"
#include "mesh/ZELSubdivisionConverter.h"

namespace {

// Null is tested first, since a text may have no characters to point to; both forms count as
// empty.
bool IsEmptyText(const CVGString& text) { return text.CStr() == nullptr || text.CStr()[0] == '\0'; }

}  // namespace

namespace {

// The edge-collapse decimator behind DecimateModel: the settings' weight is
// its curvature offset and a non-zero flag its length-only switch.
class ZELDecimatorModelDecimator final : public ZELModelDecimator {
public:
  explicit ZELDecimatorModelDecimator(const ZELDecimatorSettings& s)
      : decimator(s.targetVertexCount, s.costBound, s.weight, s.flag != 0) {}
  void Decimate(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles) override {
    decimator.Decimate(vertices, triangles);
  }

private:
  ZELDecimator decimator;
};

class ZELDecimatorFactory final : public ZELModelDecimatorFactory {
public:
  // Each request gets a new decimator, because the settings are fixed when it is built.
  std::unique_ptr<ZELModelDecimator> MakeDecimator(const ZELDecimatorSettings& settings) override {
    return std::make_unique<ZELDecimatorModelDecimator>(settings);
  }
};

}  // namespace

// The mesh repair is the fuse and the model decimator the edge-collapse
// decimator by default; tests may replace or remove them.
ZELPrivateData::ZELPrivateData()
    : decimatorFactory(std::make_shared<ZELDecimatorFactory>()),
      meshRepair(std::make_shared<ZELFuseRepair>()),
      subdivider(ZELSubdivideBaseMesh) {}

// The undo files lie on disk and would outlive the object if the members were merely destroyed,
// hence the explicit clearing.
ZELPrivateData::~ZELPrivateData() {
  markerPointMaps.clear();
  imageCache.Clear();
  ClearUndoHistory();
  DeleteTextureRenderModels();
}

// Returns the new image's number, taken before anything is appended. A new per-image array must
// get its element here and lose it in RemoveImage, or the numbers no longer agree.
int ZELPrivateData::AddImage(ZELImageRecord record) {
  const int n = GetImageCount();
  flags.push_back(record.flags);
  paths.push_back(record.path);
  cameras.push_back(record.camera);
  masks.push_back(record.mask);
  patternMatPoints.push_back(hvector<CVGPoint3D>());
  patternImagePoints.push_back(hvector<CVGPoint2D>());
  weights.push_back(0.0);
  // The first image gets -1, the third -3. As SortImagesByPriority sorts upwards, images still
  // holding these values come out with the latest added first.
  const double priority = -(static_cast<double>(n) + 1.0);
  Trace("setting priority to %f", priority);
  priorities.push_back(priority);
  names.push_back(CVGString(""));
  // Both paths start out equal, so a newly added image does not make HasMixedPaths true.
  silhouettePaths.push_back(record.path);
  markup.push_back(ImageMarkup());
  return n;
}

// i must be a valid number. The images after it move down by one, so a number kept from before the
// call may now mean a different image.
void ZELPrivateData::RemoveImage(int i) {
  const auto at = static_cast<std::size_t>(i);
  // Prepared photographs are filed by image number.
  preparedPhotographs.clear();
  flags.erase(at);
  paths.erase(at);
  cameras.erase(at);
  masks.erase(at);
  patternMatPoints.erase(at);
  patternImagePoints.erase(at);
  weights.erase(at);
  priorities.erase(at);
  names.erase(at);
  silhouettePaths.erase(at);
  cameraLinks.clear();
  markerPointMaps.clear();
  markup.erase(at);
}

// An image without a path of its own counts as having a silhouette, even when its silhouette path
// is empty too.
bool ZELPrivateData::HasSilhouette(int i) const {
  if (!HasImagePath(i)) return true;
  return !IsEmptyText(silhouettePaths[static_cast<std::size_t>(i)]);
}

bool ZELPrivateData::HasImagePath(int i) const {
  return !IsEmptyText(paths[static_cast<std::size_t>(i)]);
}

bool ZELPrivateData::HasMixedPaths() const {
  // Asked at every photograph's load: a project of thousands would be
  // read through at each of them.
  MixedPathsAnswer& answer = mixedPathsAnswer;
  // The answer is written from a const method, which several threads may call at once, so both the
  // test and the update happen under the lock.
  const std::lock_guard<std::mutex> hold(answer.lock);
  // The answer holds as long as both arrays still share their storage with the copies kept beside
  // it, which spares comparing any text.
  if (answer.known && paths.SharesBodyWith(answer.paths) && silhouettePaths.SharesBodyWith(answer.silhouettePaths))
    return answer.mixed;
  bool mixed = false;
  for (int j = 0; j < GetImageCount() && !mixed; ++j) {
    const CVGString& p = paths[static_cast<std::size_t>(j)];
    const CVGString& s = silhouettePaths[static_cast<std::size_t>(j)];
    // Both paths must be set and differ. "a.jpg" with an empty silhouette is not mixed, "a.jpg"
    // with "b.png" is, and the first such image ends the search.
    mixed = !IsEmptyText(p) && !IsEmptyText(s) && p != s;
  }
  // Keeping copies rather than addresses holds the old storage alive, so a later array cannot turn
  // up in the same place and pass for the old one.
  answer.paths = paths;
  answer.silhouettePaths = silhouettePaths;
  answer.known = true;
  answer.mixed = mixed;
  return mixed;
}

// The bit is stored the other way round: a cleared NotMatImage means a mat image, so a flags word
// of 0 is one.
void ZELPrivateData::SetMatImage(int i, bool matImage) {
  int& word = flags[static_cast<std::size_t>(i)];
  if (matImage)
    word &= ~NotMatImage;
  else
    word |= NotMatImage;
}

// Rebuilds the four working lists, which run in parallel: entry k of each belongs to the image
// numbered workingImageIndices[k]. They are copies, so later changes to the images show only after
// another call.
void ZELPrivateData::SelectWorkingImages(int requiredFlags, const ImagePredicate& predicate) {
  // The current image's mask is held unpacked. It is packed back first, so that the lists below
  // receive its latest state; -1 means that no image is current.
  if (currentImageIndex != -1)
    masks[static_cast<std::size_t>(currentImageIndex)] = PackedMask(currentMask);
  workingPaths = hvector<CVGString>();
  workingCameras = hvector<CVGPerspectiveCameraModel>();
  workingMasks = hvector<PackedMask>();
  workingImageIndices = hvector<int>();
  const int count = GetImageCount();
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const int word = std::as_const(flags)[at];
    // Every required bit must be set: for required bits 6, a word of 2 fails and 7 passes. With 0
    // required, every word passes.
    if ((word & requiredFlags) != requiredFlags) continue;
    // This test overrides the required bits, so asking for TopView or Rejected selects nothing.
    if ((word & (TopView | Rejected)) != 0) continue;
    // The predicate runs last and sees only images whose flags passed; an empty one accepts them
    // all.
    if (predicate && !predicate(*this, i)) continue;
    workingPaths.push_back(std::as_const(paths)[at]);
    workingCameras.push_back(std::as_const(cameras)[at]);
    workingMasks.push_back(std::as_const(masks)[at]);
    workingImageIndices.push_back(i);
  }
}

// Appends to images without clearing it, so the caller passes an empty list to get the accepted
// images alone.
void ZELPrivateData::GetAcceptedImages(hvector<int>& images) const {
  const int count = GetImageCount();
  for (int i = 0; i < count; ++i)
    if (!IsImageRejected(i)) images.push_back(i);
}

// Keeps the order of the images that remain. Without needPath, HasSilhouette also lets through a
// solved image that has no path at all.
void ZELPrivateData::FilterSolvedImages(hvector<int>& images, bool needPath) const {
  hvector<int> kept;
  for (int i : std::as_const(images)) {
    if (!HasCamera(i)) continue;
    if (needPath ? HasImagePath(i) : HasSilhouette(i)) kept.push_back(i);
  }
  images = kept;
}

// Lowest priority first, and equal ones keep their incoming order, since a multimap inserts behind
// equal keys. Priorities -1, -2, -3 for images 0, 1, 2 give 2, 1, 0. Values that differ only
// beyond single precision count as equal.
void ZELPrivateData::SortImagesByPriority(hvector<int>& images) const {
  std::multimap<float, int> ordered;
  for (int i : std::as_const(images))
    ordered.emplace(static_cast<float>(priorities[static_cast<std::size_t>(i)]), i);
  hvector<int> sorted;
  for (const auto& entry : ordered) sorted.push_back(entry.second);
  images = sorted;
}

// An empty decimated array stands for "not decimated". GetTriangles decides on its own array, so
// the two decimated arrays must be filled and emptied together, or triangles would refer to the
// wrong vertices.
hvector<ZELFloatVector3> ZELPrivateData::GetVertices() const {
  return decimatedVertices.empty() ? vertices : decimatedVertices;
}

hvector<ZELSimpleTriangle> ZELPrivateData::GetTriangles() const {
  return decimatedTriangles.empty() ? triangles : decimatedTriangles;
}

void ZELPrivateData::SetModelGeometry(hvector<ZELSimpleTriangle> newTriangles,
                                      hvector<ZELFloatVector3> newVertices) {
  // Held until the end, so that others who take this lock see either the old model or the new one
  // complete.
  ZELLockGuard guard(*this);
  vertices = std::move(newVertices);
  triangles = std::move(newTriangles);
  // If these stayed, GetVertices and GetTriangles would go on returning the previous mesh.
  decimatedTriangles = hvector<ZELSimpleTriangle>();
  decimatedVertices = hvector<ZELFloatVector3>();
  decimationSequence = hvector<int>();
  // A base mesh becomes the control mesh and detail counts its triangles: 500 of them give a
  // current detail of 500 and a maximum of 8000. It must be in place before this call. Without
  // one, the mesh controls itself and the maximum counts vertices.
  if (!baseTriangles.empty()) {
    currentDetail = static_cast<int>(baseTriangles.size());
    maxDetail = 16 * currentDetail;
    controlVertices = baseVertices;
    controlTriangles = baseTriangles;
  } else {
    maxDetail = static_cast<int>(vertices.size());
    currentDetail = 0;
    controlVertices = vertices;
    controlTriangles = triangles;
  }
  vertexNormals = hvector<ZELFloatVector3>();
  hasModel = true;
  // Only the mark is cleared; the texture data stays until ClearTextures.
  textured = false;
}

// Brings the full mesh back to the getters. Detail is then counted in vertices from 0, as
// SetModelGeometry does without a base mesh.
void ZELPrivateData::ResetDecimation() {
  decimatedVertices = hvector<ZELFloatVector3>();
  decimatedTriangles = hvector<ZELSimpleTriangle>();
  decimationSequence = hvector<int>();
  maxDetail = static_cast<int>(vertices.size());
  currentDetail = 0;
}

void ZELPrivateData::ClearModel() {
  hasModel = false;
  textured = false;
  ResetDecimation();
  vertices = hvector<ZELFloatVector3>();
  triangles = hvector<ZELSimpleTriangle>();
  vertexNormals = hvector<ZELFloatVector3>();
  controlVertices = hvector<ZELFloatVector3>();
  controlTriangles = hvector<ZELSimpleTriangle>();
  baseTriangles = hvector<ZELSimpleTriangle>();
  baseVertices = hvector<ZELFloatVector3>();
  baseControlPoints = hvector<ZELFloatVector3>();
}

void ZELPrivateData::ClearTextures() {
  texturePatches.reset();
  paint.reset();
  textureMaps = hvector<RGBImage>();
  // These are raw pointers, so they go together with the texture maps instead of being left for
  // someone to follow.
  texturePixels = hvector<RGBPixel*>();
  textureWidths = hvector<unsigned int>();
  textureHeights = hvector<unsigned int>();
  DeleteTextureRenderModels();
}

void ZELPrivateData::ClearViewDependentTextures() {
  viewDependentImage.Resize(0, 0);
  viewDependentMaps.clear();
}

void ZELPrivateData::ClearUndoHistory() {
  // An empty name stands for a step without a file and is merely dropped. Names are taken from the
  // end, and popped only after use, because path refers to the element itself.
  const auto removeFiles = [](hvector<CVGString>& files) {
    while (!files.empty()) {
      const CVGString& path = std::as_const(files).back();
      if (!IsEmptyText(path)) {
        std::error_code ignored;
        // The form with an error code does not throw when a file is missing or in use, so the rest
        // are still removed; this also runs from the destructor, where an exception would end the
        // program.
        std::filesystem::remove(std::filesystem::path(path.CStr()), ignored);
      }
      files.pop_back();
    }
  };
  removeFiles(undoModelFiles);
  removeFiles(undoTextureFiles);
  undoLocks.ReleaseAll();
  undoTriangleCounts = hvector<int>();
  undoFailedOnce.clear();
  undoPosition = 0;
}

void ZELPrivateData::AddTextureRenderModel(ZELOwned<ZELTextureRenderModel> model) {
  renderModels.push_back(std::move(model));
}

void ZELPrivateData::AddTextureRenderModels(std::vector<ZELOwned<ZELTextureRenderModel>> models) {
  for (auto& model : models) renderModels.push_back(std::move(model));
}

// Deletes the newest model first. Each is taken off the list before it is destroyed, so the list
// does not hold a half-destroyed model.
void ZELPrivateData::DeleteTextureRenderModels() {
  while (!renderModels.empty()) {
    ZELOwned<ZELTextureRenderModel> last = std::move(renderModels.back());
    renderModels.pop_back();
    last.reset();
  }
}

void ZELPrivateData::CopySolveState(const ZELPrivateData& other) {
  // Without this test, copying onto itself would clear markerPointMaps before the loop reads them.
  if (&other == this) return;
  // Flags and cameras go by image number while the paths are not copied, so both objects should
  // hold the same images in the same order.
  flags = other.flags;
  cameras = other.cameras;
  markup = other.markup;
  cameraLinks = other.cameraLinks;
  markerPointMaps.clear();
  // Each map is duplicated, so the two objects can change or delete theirs independently.
  for (const auto& map : other.markerPointMaps)
    markerPointMaps.push_back(std::make_unique<MarkerPointMap>(*map));
  pointCloudPositions = other.pointCloudPositions;
  pointCloudNormals = other.pointCloudNormals;
  pointCloudColours = other.pointCloudColours;
  pointCloudCameras = other.pointCloudCameras;
}

void ZELPrivateData::SetMergeTransformation(const double* R, const double* t) {
  ZELLockGuard guard(*this);
  mergeTransformation.Set(R, t);
}

void ZELPrivateData::SetMergeTransformation(const CVGEuclideanTransformation3D& transformation) {
  ZELLockGuard guard(*this);
  mergeTransformation = transformation;
}

// The control stays owned by this object; callers only borrow the reference.
ZELDetailLevelControl& ZELPrivateData::DetailLevels() const {
  if (!detailLevels) throw CVGException("no detail levels installed");
  return *detailLevels;
}

// Tells how many triangles would be left after decimating the full mesh, working on copies so that
// the model itself stays as it is.
int ZELPrivateData::DecimateModel(float maxErrorFraction) const {
  if (!decimatorFactory) throw CVGException("no decimator installed");
  double low[3];
  double high[3];
  GetVertexBounds(vertices, low, high);
  const double diagonal = std::sqrt((high[0] - low[0]) * (high[0] - low[0]) +
                                    (high[1] - low[1]) * (high[1] - low[1]) +
                                    (high[2] - low[2]) * (high[2] - low[2]));
  hvector<ZELFloatVector3> vertexCopy;
  hvector<ZELSimpleTriangle> triangleCopy;
  vertexCopy.reserve(vertices.size());
  triangleCopy.reserve(triangles.size());
  for (const ZELFloatVector3& v : vertices) vertexCopy.push_back(v);
  for (const ZELSimpleTriangle& t : triangles) triangleCopy.push_back(t);

  ZELDecimatorSettings settings;
  settings.targetVertexCount = 0;
  // The error allowed is relative to the model's size: a box of 3 x 4 x 12 has a diagonal of 13,
  // so a fraction of 0.01 gives a bound of about 0.13. An empty mesh gives 0.
  settings.costBound = diagonal * static_cast<double>(maxErrorFraction);
  // The single-precision 0.1 is slightly more than the double 0.1, so writing 0.1 here would
  // change the curvature offset passed on.
  settings.weight = static_cast<double>(0.1f);
  settings.flag = 0;
  std::unique_ptr<ZELModelDecimator> decimator = decimatorFactory->MakeDecimator(settings);
  if (!decimator) throw CVGException("no decimator installed");
  decimator->Decimate(vertexCopy, triangleCopy);
  return static_cast<int>(triangleCopy.size());
}

void ZELPrivateData::SelectTextureViews(hvector<int>& images) {
  if (!viewSelectorFactory) throw CVGException("no texture view selector installed");
  // With a model, the selector is built from the full mesh, not the decimated one; without, from
  // the given images and the cameras alone.
  std::unique_ptr<ZELTextureViewSelector> selector =
      hasModel ? viewSelectorFactory->MakeSelector(cameras, triangles, vertices)
               : viewSelectorFactory->MakeSelector(images, cameras);
  if (!selector) throw CVGException("no texture view selector installed");
  // Priorities of 0 or less are levelled before the selection: -1 and -3 both become -10000, while
  // 2.5 stays. The order of adding, which AddImage wrote into them, is lost for good.
  for (std::size_t i = 0; i < priorities.size(); ++i)
    if (std::as_const(priorities)[i] <= 0.0) priorities[i] = -10000.0;
  selector->SelectViews(images, priorities);
}

// The three Write methods pass this object along, and the writer takes the model from it; the
// other arguments go through unchanged.
void ZELPrivateData::WriteVRML2(ZELByteSink& out, const double centre[3], const hvector<CVGString>& textures,
                                const float* const orientation[3], const char* lineEnd) const {
  if (!modelWriters) throw CVGException("no model writers installed");
  modelWriters->WriteVRML2(*this, out, centre, textures, orientation, lineEnd);
}

void ZELPrivateData::Write3DS(const std::filesystem::path& path, const double centre[3],
                              const hvector<CVGString>& textureReferences) const {
  if (!modelWriters) throw CVGException("no model writers installed");
  modelWriters->Write3DS(*this, path, centre, textureReferences);
}

void ZELPrivateData::WriteCOLLADA(ZELByteSink& out, const std::filesystem::path& outputPath, const double centre[3],
                                  const hvector<CVGString>& textures, int variant,
                                  const float* const orientation[3]) const {
  if (!modelWriters) throw CVGException("no model writers installed");
  modelWriters->WriteCOLLADA(*this, out, outputPath, centre, textures, variant, orientation);
}

void GetVertexBounds(const hvector<ZELFloatVector3>& vertices, double minimum[3], double maximum[3]) {
  // An empty mesh ends with all bounds at 0, so callers get defined numbers and a box without
  // extent.
  for (int k = 0; k < 3; ++k) minimum[k] = maximum[k] = 0.0;
  if (vertices.empty()) return;
  // The search starts from a real vertex. Starting from 0 would stretch the box to the origin: x
  // values of 5 and 7 must give 5 to 7, not 0 to 7.
  for (int k = 0; k < 3; ++k) minimum[k] = maximum[k] = vertices[0][k];
  for (const ZELFloatVector3& v : vertices) {
    for (int k = 0; k < 3; ++k) {
      if (v[k] < minimum[k]) minimum[k] = v[k];
      if (v[k] > maximum[k]) maximum[k] = v[k];
    }
  }
}
