/*
 * Sets up and clears a project, keeps the photograph list and its files, passes lens calibration
 * calls on and answers queries about model, textures and markup. Project state sits in one
 * ZELPrivateData that the methods read and write directly; the calibration object is owned beside
 * it and reached from it through a plain pointer. Construction ends in ClearProject, which makes
 * that calibration object, so the calibration methods depend on it having run. Queries that hand
 * out pointers give access to the engine's own arrays, not to copies. The free functions at the
 * end split paths purely as text and never look at the disk.
 */
#include "engine/ZEL.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGRandom.h"
#include "engine/ZELPhotographFiles.h"
#include "engine/ZELReader.h"

// The reader is built over *data, so data has to be declared, and thereby initialised, before it.
// Settings given here and not again in ClearProject survive a change of project; a new value that
// belongs to a single project needs its reset in ClearProject as well.
ZEL::ZEL()
    : data(std::make_unique<ZELPrivateData>()), reader(std::make_unique<ZELReader>(*data, '\n')) {
  ZELPrivateData& d = *data;
  d.autoMerge = true;
  d.maxTriangles = 4000;
  d.maxError = 0.0f;
  d.textQuality = 90;
  d.geomQuality = 90;
  d.backgroundThreshold = 1.5f;
  d.renderContext = nullptr;
  d.paint.reset();
  d.texturePatches.reset();
  d.pasteOption = true;
  d.decimationThreshold = 2.0;
  d.toneCorrectTexture = true;
  d.useColourNormalisation = true;
  d.autoMaskOption = true;
  d.useSubsampledImages = true;
  d.textureOption = 1;
  d.textureMapSize = 768;
  d.textureBoosting = true;
  d.mergeScale = 9.0;
  d.negAreaWeighting = 100.0;
  d.projectFolder.clear();
  d.textureChunkCount = 4;
  d.exportTextureOption = 4;
  // Colours are packed as red + 256 green + 65536 blue, so the clip plane's (128, 128, 255) is
  // stored as 128 + 32768 + 16711680 = 16744576.
  SetBackgroundColour(0, 0, 0);
  SetClipPlaneColour(128, 128, 255);
  SetMaskColour(0, 0, 255);
  SetLineColour(255, 255, 255);
  SetSolidColour(224, 224, 224);
  d.matUnitsMM = 100.0;
  // The lens calibration is made by ClearProject.
  ClearProject();
}

ZEL::~ZEL() {
  // The engine data only borrows the calibration object, so its pointer is cleared before the
  // owner deletes that object; the engine data is then destroyed without a dangling pointer.
  data->calibration = nullptr;
  calibration.reset();
  data.reset();
  reader.reset();
}

void ZEL::ClearProject() {
  ZELPrivateData& d = *data;
  // A fresh engine's lens calibration: none active or staged, no grid
  // photographs. The corrected copies of the last project's photographs go
  // with the calibration it had; the camera database stays the one set.
  auto freshCalibration = std::make_unique<ZELCalibrationData>();
  // On the constructor's call there is no earlier calibration, so the new object keeps its own
  // default database path.
  if (calibration) freshCalibration->SetCameraDatabasePath(calibration->CameraDatabasePath());
  // The borrowed pointer is switched before the assignment below deletes the old calibration.
  // Moving the unique_ptr hands over the same object, so the address taken here stays valid.
  d.calibration = freshCalibration.get();
  calibration = std::move(freshCalibration);
  // These lists run parallel and are indexed by image number, so they are emptied together; one
  // left filled would pair old entries with the next project's photographs.
  d.paths = hvector<CVGString>();
  d.names = hvector<CVGString>();
  d.silhouettePaths = hvector<CVGString>();
  d.cameras = hvector<CVGPerspectiveCameraModel>();
  d.weights = hvector<double>();
  d.priorities = hvector<double>();
  d.masks = hvector<ZELPrivateData::PackedMask>();
  d.patternImagePoints = hvector<hvector<CVGPoint2D>>();
  d.patternMatPoints = hvector<hvector<CVGPoint3D>>();

  d.subsampler.Reset();

  d.currentPolyVertices = hvector<ZELFloatVector3>();
  d.currentPolygons = hvector<hvector<hvector<int>>>();
  d.currentNormals = hvector<CVGFixedSizeVector<3>>();
  d.currentDistToOrigins = hvector<double>();
  d.markup = hvector<ZELPrivateData::ImageMarkup>();
  d.nextMarkerId = 0;
  d.nextCurveId = 0;
  // -1 means that no image is current. RemoveImage and SetCurrentImageHasMask test for it before
  // they use the index.
  d.currentImageIndex = -1;
  d.flags = hvector<int>();
  // Links and marker point maps name image numbers of the old project.
  d.cameraLinks.clear();
  d.markerPointMaps.clear();
  d.backdropMasker.reset();
  d.preparedPhotographs.clear();
  // A cached photograph is a JPEG copy, not the file's own pixels: the next
  // project reads its photographs from their files, as a fresh start does
  // (and sees a file changed since).
  d.imageCache.Clear();

  d.hasModel = false;
  d.textured = false;
  d.camerasRecalculated = false;

  d.ClearModel();
  d.ClearTextures();
  d.ClearUndoHistory();
  d.curveHistoryImages = hvector<int>();
  d.curveHistoryPoints = hvector<hvector<ZELFloatVector2>>();
  d.curveHistoryIndices = hvector<hvector<int>>();
  d.curveHistoryIds = hvector<hvector<int>>();
  d.curveHistoryFlags = hvector<hvector<unsigned char>>();
  d.curveHistoryNextIds = hvector<int>();
  d.curveHistoryPosition = 0;
  d.curveHistoryRedo.clear();

  d.lowerBound = 0.0;
  d.decimationSequence = hvector<int>();

  // The values a project file brings with it, and those a run leaves (the
  // lens the cameras' solve found, the optimiser it may have left half
  // way), start again as in a fresh engine: the next project owes nothing
  // to this one. The settings the user keeps (qualities, thresholds, map
  // size, colours) stay.
  ResetLensDefaults(0);
  // Sets nx, ny and nz alike, giving a grid of 80 by 80 by 80.
  SetGridResolution(80);
  d.maxVertices = 1000;
  d.startHeight = 0.3;
  d.nTextures = 8;
  d.nCorrespondences = 8;
  d.patternThreshold = 0.5f;
  d.initTriangles = 0;
  d.useGLHardwareAcceleration = false;
  // The masking's Allow Holes switch is the project's, not a setting the
  // user keeps.
  d.allowHoles = true;
  // The optimiser and its stage number go together: stage -1 says that no optimisation is under
  // way, which must not be paired with an optimiser kept for resuming.
  d.optimiser.reset();
  d.optimisationState = -1;
  savedVersionMajor = kProjectVersionMajor;
  savedVersionMinor = kProjectVersionMinor;

  d.imageWidth = 1024;
  d.imageHeight = 1024;
  d.imageSizeKnown = false;
  // ResetLensDefaults restores the two lens numbers but leaves this mark alone, so it is cleared
  // separately here.
  d.usingUserIntrinsics = false;
  d.dataSource = 0;
  d.matThickness = 0.0f;
  d.matUnitsMM = 100.0;

  d.pointCloudPositions = hvector<ZELFloatVector3>();
  d.pointCloudNormals = hvector<ZELFloatVector3>();
  d.pointCloudColours = hvector<ZELPrivateData::RGBPixel>();
  d.pointCloudCameras = hvector<int>();

  d.ClearViewDependentTextures();

  d.projectFolder.clear();
  d.maskPixelsHeldByFile = 0;
  d.allCamerasSolved = false;
  d.imageLensCorrected = false;
  d.lensCorrectionEnabled = true;
  d.principalPointX = 0.5;
  d.principalPointY = 0.5;
}

// Only the ratio's two parts are restored, a focal length of 1.04 against a sensor size of 1.0.
// The mark for intrinsics entered by the user is not changed.
void ZEL::ResetLensDefaults(int) {
  data->lensMM = 1.04;
  data->ccdMaxMM = 1.0;
}

void ZEL::SetCcdSize(float mm) {
  data->ccdMaxMM = mm;
  data->usingUserIntrinsics = true;
}

void ZEL::SetGridResolution(int n) {
  data->nx = n;
  data->ny = n;
  data->nz = n;
}

// ---- images

int ZEL::AddImage(const CVGString& path) {
  ZELImageRecord record;
  record.path = path;
  record.flags = 0;
  record.mask = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(0, 0));
  return data->AddImage(std::move(record));
}

void ZEL::RemoveImage(int i) {
  data->RemoveImage(i);
  // The curve history names images by number.
  ClearCurveEditHistory();
  int& current = data->currentImageIndex;
  // Image numbers above i have moved down by one, so the current number has to follow its
  // photograph. With image 5 current, removing 2 makes it 4, removing 5 makes it -1 and removing 7
  // leaves it at 5.
  if (current == -1) return;
  if (current == i)
    current = -1;
  else if (current > i)
    --current;
}

CVGString ZEL::GetOriginalImagePath(const CVGString& path) const {
  // A negative result means that path is not a known working copy; it is then resolved as a
  // photograph's own path.
  const int found = data->subsampler.FindImage(path);
  if (found < 0) return data->PhotographFile(path);
  return data->subsampler.PhotographPath(found);
}

void ZEL::SetProjectFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // An empty folder stays empty instead of turning into the working folder. The error_code form
  // does not throw when the working folder cannot be read; the folder is then stored just as it
  // was given.
  std::filesystem::path absolute = folder.empty() ? folder : std::filesystem::absolute(folder, error);
  data->projectFolder = error ? folder : absolute.lexically_normal();
}

std::vector<std::filesystem::path> ZEL::GetImageFileCandidates(int i) const {
  const ZELPrivateData& d = *data;
  return ZELPhotographCandidates(TextOf(d.StoredImagePath(i)), d.projectFolder);
}

int ZEL::LocateImageFile(int i, const std::filesystem::path& file) {
  ZELPrivateData& d = *data;
  // Taken from the absolute path, so that a bare file name still yields a folder to search for the
  // other photographs.
  const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
  SetImageFile(i, CVGString(std::filesystem::absolute(file).lexically_normal().c_str()));
  // Starts at 1 because image i itself counts as located. If images 1, 2 and 3 are missing and the
  // user finds 1 in a folder that also holds 2's file name, the result is 2 and image 3 keeps its
  // path.
  int located = 1;
  for (int j = 0; j < GetImageCount(); ++j) {
    if (j == i) continue;
    std::error_code error;
    const CVGString current = d.ImageFile(j);
    // Images without a path and images whose file is present are left alone, so a file of the same
    // name in this folder never replaces a photograph that can be found. With the error_code form,
    // a location that cannot be examined counts as missing instead of throwing.
    if (*TextOf(current) == '\0' || std::filesystem::exists(TextOf(current), error)) continue;
    const std::filesystem::path there = folder / ZELPhotographFileName(TextOf(current));
    // A folder that happens to bear the photograph's name is not accepted.
    if (!std::filesystem::is_regular_file(there, error)) continue;
    SetImageFile(j, CVGString(there.lexically_normal().c_str()));
    ++located;
  }
  return located;
}

void ZEL::SetImageFile(int i, const CVGString& file) {
  ZELPrivateData& d = *data;
  const auto at = Index(i);
  // Both old values are copied before anything is written, because the silhouette is compared with
  // the path as it was. Equal paths both become file; a separate silhouette is kept and only the
  // path changes; with an empty path only the silhouette changes, since that is then the stored
  // path.
  const CVGString path = std::as_const(d.paths)[at];
  const CVGString silhouette = std::as_const(d.silhouettePaths)[at];
  const bool hasPath = *TextOf(path) != '\0';
  if (hasPath) d.paths[at] = file;
  if (!hasPath || silhouette == path) d.silhouettePaths[at] = file;
}

namespace {

// The image's pixel block made private; its first byte, width and height.
template <class Image>
void PrivateBuffer(Image& image, std::uint8_t*& pixels, int& width, int& height) {
  auto* body = image.WritableMemoryBody();
  // An image without pixels gives a null pointer, while width and height are still filled in.
  // Callers should test the pointer before they read from it.
  pixels = body->PixelCount() == 0 ? nullptr : reinterpret_cast<std::uint8_t*>(body->Data());
  width = body->Width();
  height = body->Height();
}

}  // namespace

ZEL::WorkCounts ZEL::GetWorkCounts() const {
  // The three counters are loaded one after another, so a result taken while workers run may mix
  // slightly different moments.
  return {data->photographReads.load(), data->matSearches.load(), data->masksMade.load()};
}

void ZEL::GetCurrentImageBuffer(std::uint8_t*& pixels, int& width, int& height) {
  PrivateBuffer(data->currentImage, pixels, width, height);
}

void ZEL::GetCurrentMaskBuffer(std::uint8_t*& pixels, int& width, int& height) {
  PrivateBuffer(data->currentMask, pixels, width, height);
}

void ZEL::SetFlag(int i, int bit, bool on) {
  // bit is a mask value, not a bit position, and the other bits stay as they are: a word of 5 with
  // bit 4 switched off becomes 1, and switching it on again gives 5.
  int& word = data->flags[Index(i)];
  if (on)
    word |= bit;
  else
    word &= ~bit;
}

void ZEL::SetCurrentImageHasMask(bool hasMask) {
  if (data->currentImageIndex == -1) return;
  SetFlag(data->currentImageIndex, ZELPrivateData::HasMask, hasMask);
}

int ZEL::CountActiveTopViews() const {
  int count = 0;
  for (int i = 0; i < GetImageCount(); ++i)
    if (IsPendingTopView(i)) ++count;
  return count;
}

// ---- lens calibration

void ZEL::AddCalibrationImage(const CVGString& path) {
  // A string without text (made empty or by the default constructor) restarts the list.
  const char* text = TextOf(path);
  calibration->AddCalibrationImage(*text == '\0' ? nullptr : text);
}

bool ZEL::CalibrateLensDistortion() {
  // The solver's trials draw from a sequence of their own, so a calibration
  // repeats exactly on any thread.
  const CVGRandomRun run(1);
  const hvector<CVGString> photographs = calibration->CalibrationImages();
  return calibration->CalibrateRadialDistortion(photographs);
}

void ZEL::ApplyLensCalibration() {
  calibration->AddCalibrationImage(nullptr);
  calibration->ApplyCalibration();
}

void ZEL::SaveLensCalibration(const std::filesystem::path& path) {
  calibration->SaveCalibrationFile(path);
}

void ZEL::LoadLensCalibration(const std::filesystem::path& path) {
  calibration->LoadCalibrationFile(path);
}

bool ZEL::IsLensRecognised(const std::filesystem::path& path, bool& hasCameraInfo) const {
  return calibration->IsLensRecognised(path, hasCameraInfo);
}

bool ZEL::NeedsLensCorrection(const std::filesystem::path& path, int& mode) const {
  // Starts false so that mode comes out as 0 unless the lookup reports camera information.
  bool hasCameraInfo = false;
  const bool recognised = calibration->IsLensRecognised(path, hasCameraInfo);
  mode = hasCameraInfo ? 1 : 0;
  return recognised;
}

bool ZEL::HasLensCalibration() const {
  // With correction switched off the answer is false even when a calibration is active. With it
  // on, either an active calibration or an image marked as lens-corrected is enough.
  return data->lensCorrectionEnabled && (calibration->IsCalibrated() || data->imageLensCorrected);
}

// ---- model and texture queries

int ZEL::ShownVertexCount() const {
  const ZELPrivateData& d = Data();
  // A non-empty decimated list is the model on show; otherwise the full list is counted.
  // ShownTriangleCount chooses in the same way, and the detail conversions need both counts to
  // come from the same level.
  return static_cast<int>(d.decimatedVertices.empty() ? d.vertices.size() : d.decimatedVertices.size());
}

int ZEL::ShownTriangleCount() const {
  const ZELPrivateData& d = Data();
  return static_cast<int>(d.decimatedTriangles.empty() ? d.triangles.size()
                                                       : d.decimatedTriangles.size());
}

int ZEL::GetCurrentDetail() const {
  const ZELPrivateData& d = Data();
  // A base mesh marks a subdivision model, whose detail is a triangle count. For other models the
  // detail is a vertex count, and 0 when no decimated level exists.
  if (!d.baseTriangles.empty()) return static_cast<int>(d.baseTriangles.size());
  return d.decimatedTriangles.empty() ? 0 : d.currentDetail;
}

namespace {

// A count worked out in 64 bits, taken to the nearer end of int: a
// setting's top value (MAX_TRIANGLES 2147483647) asks for more than any
// model has, never for a count that wraps around.
int ToIntCount(long long value) {
  return static_cast<int>(
      std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

int ZEL::DetailToTriangleCount(int detail) const {
  if (!Data().baseTriangles.empty()) return detail;
  // Each vertex more or less is taken to change the triangle count by two, as an edge collapse on
  // a closed surface does. Showing 1000 vertices and 1996 triangles, detail 600 gives 2 * (600 -
  // 1000) + 1996 = 1196. The cast comes before the subtraction and doubling, so that neither can
  // overflow int.
  return ToIntCount(2 * (static_cast<long long>(detail) - ShownVertexCount()) + ShownTriangleCount());
}

int ZEL::TriangleCountToDetail(int triangleCount) const {
  if (!Data().baseTriangles.empty()) return triangleCount;
  // The inverse of DetailToTriangleCount: with 1000 vertices and 1996 triangles shown, 1196
  // triangles give (2000 + 1196 - 1996) / 2 = 600. The division drops a remainder, so 1197 gives
  // 600 too.
  return ToIntCount((2 * static_cast<long long>(ShownVertexCount()) + triangleCount - ShownTriangleCount()) / 2);
}

int ZEL::GetCurrentImageIndex() const {
  ZELLockGuard guard(*data);
  return data->currentImageIndex;
}

void ZEL::GetCurrentImageSize(int& width, int& height) const {
  // One hold of the lock covers both reads, so a worker that changes the size under the same lock
  // cannot leave the caller with a mixed width and height.
  ZELLockGuard guard(*data);
  width = data->imageWidth;
  height = data->imageHeight;
}

bool ZEL::HasViewDependentTexture() const {
  return data->textured && !data->viewDependentMaps.empty();
}

ZEL::RGBPixel* ZEL::GetViewDependentTextureImage(int i, int& width, int& height) {
  // The sign is tested before Index casts to an unsigned type, in which a negative number would
  // become a huge one.
  if (i < 0 || Index(i) >= data->viewDependentMaps.size()) return nullptr;
  ZELPrivateData::RGBImage& image = data->viewDependentMaps[Index(i)]->Image();
  auto* body = image.WritableMemoryBody();
  width = body->Width();
  height = body->Height();
  return body->Data();
}

void ZEL::GetTextureData(int& mapCount, const ZELFloatVector2*& texCoords, int& texCoordCount,
                         ZELSimpleTriangle* const*& mapFirstTriangles,
                         unsigned int*& mapTriangleCounts, RGBPixel* const*& mapPixels,
                         const unsigned int*& widths, const unsigned int*& heights) {
  ZELPrivateData& d = *data;
  // The count comes from textureMaps, while pixels, widths and heights come from separate arrays
  // that BuildTextureArrays rebuilds. A caller that runs over mapCount entries needs those arrays
  // to have been built for the same maps.
  mapCount = static_cast<int>(d.textureMaps.size());
  texCoords = std::as_const(d.texCoords).data();
  texCoordCount = static_cast<int>(d.texCoords.size());
  mapFirstTriangles = std::as_const(d.mapTriangles).data();
  // This array is handed out writable, unlike its neighbours, so it goes through the non-const
  // data().
  mapTriangleCounts = d.mapTriangleCounts.data();
  mapPixels = std::as_const(d.texturePixels).data();
  widths = std::as_const(d.textureWidths).data();
  heights = std::as_const(d.textureHeights).data();
}

void ZEL::GetCurves(int i, const ZELFloatVector2*& curvePoints, int& pointCount,
                    const int*& curveIndices, int& indexCount, const int*& curveIds,
                    int& idCount) const {
  const ZELPrivateData::ImageMarkup& record = Data().markup[Index(i)];
  // The pointers lead straight into the image's markup, so an edit of its curves can make them
  // invalid.
  curvePoints = record.curvePoints.data();
  pointCount = static_cast<int>(record.curvePoints.size());
  curveIndices = record.curveIndices.data();
  indexCount = static_cast<int>(record.curveIndices.size());
  curveIds = record.curveIds.data();
  idCount = static_cast<int>(record.curveIds.size());
}

void ZEL::GetPointCloud(int& count, ZELFloatVector3*& positions, ZELFloatVector3*& normals,
                        RGBPixel*& colours) {
  ZELPrivateData& d = *data;
  count = static_cast<int>(d.pointCloudPositions.size());
  // One count serves all three arrays, so positions, normals and colours must have the same
  // length.
  if (count < 1) {
    positions = nullptr;
    normals = nullptr;
    colours = nullptr;
    return;
  }
  positions = d.pointCloudPositions.data();
  normals = d.pointCloudNormals.data();
  colours = d.pointCloudColours.data();
}

// ---- utility functions

namespace {

// The three parts joined in order give back the original text, which the functions below rely on
// when they put paths together again.
struct SplitPath {
  std::string directory;  // drive and folder, with the closing separator
  std::string title;      // file name without its extension
  std::string extension;  // from the last '.' of the file name, or empty
};

SplitPath Split(const CVGString& path) {
  const std::string text = TextOf(path);
  // nameStart is where the file name begins. "C:photo.jpg" has no separator, so the drive check
  // puts it at 2 and the directory is "C:"; in "C:\pics\a.b.jpg" the last separator moves it on
  // and the directory becomes "C:\pics\".
  std::size_t nameStart = 0;
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    nameStart = 2;
  const std::size_t separator = text.find_last_of("\\/");
  if (separator != std::string::npos && separator + 1 > nameStart) nameStart = separator + 1;
  SplitPath parts;
  parts.directory = text.substr(0, nameStart);
  const std::string name = text.substr(nameStart);
  // The dot is sought in the file name alone, so "shots.v2/img" has no extension. Only the last
  // dot counts: "a.b.jpg" splits into "a.b" and ".jpg", while ".cfg" has an empty title and the
  // extension ".cfg".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    parts.title = name;
  } else {
    parts.title = name.substr(0, dot);
    parts.extension = name.substr(dot);
  }
  return parts;
}

}  // namespace

CVGString GetPathWithoutExtension(const CVGString& path) {
  const SplitPath parts = Split(path);
  return CVGString((parts.directory + parts.title).c_str());
}

CVGString GetPathDirectory(const CVGString& path) {
  return CVGString(Split(path).directory.c_str());
}

CVGString GetPathFileTitle(const CVGString& path) {
  const SplitPath parts = Split(path);
  return CVGString((parts.title + parts.extension).c_str());
}

std::pair<CVGString, CVGString> StripExtension(const CVGString& fileName) {
  const std::string text = TextOf(fileName);
  // The last dot of the whole text is used, without the folder handling of Split, so the argument
  // should be a bare file name. "a.b.jpg" gives "a.b" and "a.b.jpg"; a name without a dot comes
  // back twice.
  const std::size_t dot = text.rfind('.');
  const std::string stem = dot == std::string::npos ? text : text.substr(0, dot);
  return {CVGString(stem.c_str()), CVGString(text.c_str())};
}
