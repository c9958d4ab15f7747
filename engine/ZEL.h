#pragma once
// The modelling engine as the rest of the program sees it: the facade that the
// project document owns for its whole life. It owns the engine data and the
// lens calibration data and reaches every piece of project state through them.
//
// At the facade, rotations pass as nine doubles row by row and translations as
// three doubles; colours as (red, green, blue) in and red + 256 green + 65536
// blue out. Image numbers are not checked: callers pass numbers below the
// image count.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/CVGFileFailure.h"
#include "core/CVGString.h"
#include "engine/ZELEncryptedFStream.h"
#include "engine/ZELPhotographFiles.h"
#include "engine/ZELPrivateData.h"

class ZELReader;
class ZELTextureRenderModel;
class CDIBSection;

// One export of the model (ZEL::ExportModel).
struct ZELExportRequest {
  // The model file to write.
  std::filesystem::path OutputPath;
  // The texture file beside it (one map), or the name the per-map files are
  // made from (two or more maps); may be empty for an untextured model.
  std::filesystem::path TexturePath;
  // Low 16 bits: the export type (1 VRML 2.0, 3 3DS, 4 gzip-compressed VRML
  // 2.0, 9 COLLADA); bits 16 and 17: the COLLADA variant 0 to 3.
  std::uint32_t TypeWord = 0;
  // The viewer's eye, viewing direction and up vector (three floats each);
  // the VRML and COLLADA writers apply them when all three are given.
  const float* OrientationA = nullptr;
  const float* OrientationB = nullptr;
  const float* OrientationC = nullptr;
  // Every texture map in a file of its own (tex.0.jpg, tex.1.jpg, ...); a
  // model of two or more maps is always written so.
  bool PerMapTextures = false;
};

// How a stage that a stop may end ended.
enum class ZELStageEnd {
  Finished,  // it ran to its end
  Kept,      // a stop ended it, and the work done so far stands
  // a stop ended it before it made anything to keep: what it changed on its
  // way is for its caller to put back
  Cancelled,
};

// How a texture run ended: whether it made its texture, and for a run whose
// merging a stop ended (its map holds the photographs merged so far,
// filled), how many of its photographs it merged.
struct ZELTextureRun {
  // A run known only by whether it made its texture.
  ZELTextureRun(bool made = false) : made(made) {}  // NOLINT(google-explicit-constructor)
  bool made;
  bool stopped = false;
  int merged = 0;
  int photographs = 0;
  explicit operator bool() const { return made; }
};

class ZEL {
public:
  using RGBPixel = ZELPrivateData::RGBPixel;

  // An empty project with every setting at its default.
  ZEL();
  // Deletes the lens calibration data, then the engine data.
  ~ZEL();
  ZEL(const ZEL&) = delete;
  ZEL& operator=(const ZEL&) = delete;

  // Returns the engine data to an empty project as a fresh engine has it,
  // down to the version saves are stamped with, the photographs cached, the
  // lens calibration (a fresh one, reading the same camera database) and
  // the Allow Holes switch (on); the user's settings (qualities, thresholds,
  // sizes, colours), the working set and the merge and view transformations
  // stay.
  void ClearProject();

  ZELPrivateData& Data() noexcept { return *data; }
  const ZELPrivateData& Data() const noexcept { return *data; }

  // ---- settings
  // The folder the project's relative photograph paths start from, kept
  // absolute (a relative one is taken from the working folder now).
  void SetProjectFolder(const std::filesystem::path& folder);
  const std::filesystem::path& GetProjectFolder() const { return data->projectFolder; }
  void SetAllCamerasSolved(bool solved) { data->allCamerasSolved = solved; }
  void ResetLensDefaults(int ignored = 0);
  int GetDataSource() const { return data->dataSource; }
  float GetMatThickness() const { return data->matThickness; }
  void SetLensFocalLength(float mm) { data->lensMM = mm; }
  double GetLensFocalLength() const { return data->lensMM; }
  // Also marks the intrinsics as given by the user.
  void SetCcdSize(float mm);
  double GetCcdSize() const { return data->ccdMaxMM; }
  // The CCD size and focal length were entered by the user (SetCcdSize).
  bool GetUsingUserIntrinsics() const { return data->usingUserIntrinsics; }
  void SetMatUnits(double mm) { data->matUnitsMM = mm; }
  double GetMatUnits() const { return data->matUnitsMM; }
  void SetGridResolution(int n);
  void SetMaxVertices(int n) { data->maxVertices = n; }
  int GetRefineTriangleTarget() const { return 100000; }
  void SetTextureQuality(int q) { data->textQuality = q; }
  int GetTextureQuality() const { return data->textQuality; }
  void SetTextureBoosting(bool on) { data->textureBoosting = on; }
  bool GetTextureBoosting() const { return data->textureBoosting; }
  void SetBlendDivisor(int divisor) { data->blendDivisor = divisor; }
  int GetBlendDivisor() const { return data->blendDivisor; }
  void SetGeometryQuality(int q) { data->geomQuality = q; }
  int GetGeometryQuality() const { return data->geomQuality; }
  void SetPatternThreshold(float value) { data->patternThreshold = value; }
  void SetBackgroundThreshold(float value) { data->backgroundThreshold = value; }
  float GetBackgroundThreshold() const { return data->backgroundThreshold; }
  void SetDecimationThreshold(double value) { data->decimationThreshold = value; }
  double GetDecimationThreshold() const { return data->decimationThreshold; }
  void SetAutoMerge(bool on) { data->autoMerge = on; }
  bool GetAutoMerge() const { return data->autoMerge; }
  void SetToneCorrectTexture(bool on) { data->toneCorrectTexture = on; }
  bool GetToneCorrectTexture() const { return data->toneCorrectTexture; }
  void SetColourNormalisation(bool on) { data->useColourNormalisation = on; }
  bool GetColourNormalisation() const { return data->useColourNormalisation; }
  bool GetAutoMaskOption() const { return data->autoMaskOption; }
  void SetUseSubsampledImages(bool on) { data->useSubsampledImages = on; }
  bool GetUseSubsampledImages() const { return data->useSubsampledImages; }
  void SetAllowHoles(bool on) { data->allowHoles = on; }
  bool GetAllowHoles() const { return data->allowHoles; }
  void SetMaxTriangles(int n) { data->maxTriangles = n; }
  int GetMaxTriangles() const { return data->maxTriangles; }
  void SetMaxSurfaceError(float e) { data->maxError = e; }
  float GetMaxSurfaceError() const { return data->maxError; }
  void SetInitTriangles(int n) { data->initTriangles = n; }
  int GetInitTriangles() const { return data->initTriangles; }
  void SetTextureMapSize(int size) { data->textureMapSize = size; }
  int GetTextureMapSize() const { return data->textureMapSize; }
  void SetTextureChunkCount(int n) { data->textureChunkCount = n; }
  int GetTextureChunkCount() const { return data->textureChunkCount; }
  void SetBackgroundColour(int r, int g, int b) { data->backgroundColour = PackColour(r, g, b); }
  int GetBackgroundColour() const { return data->backgroundColour; }
  void SetClipPlaneColour(int r, int g, int b) { data->clipPlaneColour = PackColour(r, g, b); }
  int GetClipPlaneColour() const { return data->clipPlaneColour; }
  void SetLineColour(int r, int g, int b) { data->lineColour = PackColour(r, g, b); }
  int GetLineColour() const { return data->lineColour; }
  void SetSolidColour(int r, int g, int b) { data->solidColour = PackColour(r, g, b); }
  int GetSolidColour() const { return data->solidColour; }
  void SetMaskColour(int r, int g, int b) { data->maskColour = PackColour(r, g, b); }
  int GetMaskColour() const { return data->maskColour; }
  bool HasModel() const { return data->hasModel; }
  bool IsTextured() const { return data->textured; }
  bool GetCamerasRecalculated() const { return data->camerasRecalculated; }

  static int PackColour(int r, int g, int b) { return r + 256 * g + 65536 * b; }

  // ---- images
  // A new photograph with flags 0, a default camera and an empty mask; its number.
  int AddImage(const CVGString& path);
  // Removes image i; the current image number follows its image (none when it
  // was i). Clears the curve edit history.
  void RemoveImage(int i);
  int GetImageCount() const { return data->GetImageCount(); }
  int GetWorkingImageCount() const { return data->GetWorkingImageCount(); }
  CVGString GetImagePath(int i) const { return Data().paths[Index(i)]; }
  CVGString GetSilhouettePath(int i) const { return Data().silhouettePaths[Index(i)]; }
  CVGString GetImageName(int i) const { return Data().names[Index(i)]; }
  void SetImagePath(int i, const CVGString& path) { data->paths[Index(i)] = path; }
  void SetSilhouettePath(int i, const CVGString& path) { data->silhouettePaths[Index(i)] = path; }
  void SetImageName(int i, const CVGString& name) { data->names[Index(i)] = name; }
  // The photograph a working copy named path was made from, else the file
  // that path names from the project folder (see ZELPhotographFiles.h).
  CVGString GetOriginalImagePath(const CVGString& path) const;
  // The path image i stores: its PATH, or SILHOUETTE when PATH is empty.
  CVGString GetStoredImagePath(int i) const { return data->StoredImagePath(i); }
  // The file of that path as the project folder resolves it: the first
  // file looked for that is there, else the first looked for.
  CVGString GetImageFile(int i) const { return data->ImageFile(i); }
  // Every file looked for image i, in order (none without a path).
  std::vector<std::filesystem::path> GetImageFileCandidates(int i) const;
  // The user picked file for image i: its PATH, and its SILHOUETTE where
  // that named the same photograph, become file.
  void SetImageFile(int i, const CVGString& file);
  // The user found image i's photograph at file: image i takes it
  // (SetImageFile), and so does every other image whose photograph is not
  // found but whose file name lies in file's folder. The number of images
  // given a file.
  int LocateImageFile(int i, const std::filesystem::path& file);
  // Read under the engine lock: the texture stage's worker makes each view
  // current in turn while the views ask.
  int GetCurrentImageIndex() const;
  // The current photograph's pixels (three bytes a pixel), made private first.
  void GetCurrentImageBuffer(std::uint8_t*& pixels, int& width, int& height);
  // The current mask's bytes, made private first.
  void GetCurrentMaskBuffer(std::uint8_t*& pixels, int& width, int& height);

  bool IsCameraSolved(int i) const { return data->HasCamera(i); }
  bool HasMask(int i) const { return data->IsImageMasked(i); }
  bool IsImageRejected(int i) const { return data->IsImageRejected(i); }
  bool IsTopView(int i) const { return data->IsTopView(i); }
  void SetImageRejected(int i, bool rejected) { SetFlag(i, ZELPrivateData::Rejected, rejected); }
  void SetTopView(int i, bool topView) { SetFlag(i, ZELPrivateData::TopView, topView); }
  // Acts on the current image; nothing when none is current.
  void SetCurrentImageHasMask(bool hasMask);
  bool IsMatImage(int i) const { return data->IsMatImage(i); }
  void SetMatImage(int i, bool matImage) { data->SetMatImage(i, matImage); }
  bool IsPendingTopView(int i) const { return data->IsPendingTopView(i); }
  int CountActiveTopViews() const;
  double GetImagePriority(int i) const { return Data().priorities[Index(i)]; }
  void SetImagePriority(int i, float priority) { data->priorities[Index(i)] = priority; }

  // ---- model lock
  void LockModel() { data->Lock(); }
  void UnlockModel() { data->Unlock(); }

  // ---- lens calibration
  ZELCalibrationData& Calibration() noexcept { return *calibration; }
  const ZELCalibrationData& Calibration() const noexcept { return *calibration; }
  // Adds a photograph of the calibration grid for the next calibration run;
  // a string without text empties the list.
  void AddCalibrationImage(const CVGString& path);
  // Runs the lens calibration over the grid photographs into the staged set
  // (see ZELCalibrationData::CalibrateRadialDistortion); false when cancelled.
  bool CalibrateLensDistortion();
  // Forgets the grid photographs, then makes the staged calibration active.
  void ApplyLensCalibration();
  // Replaces the file atomically; CVGException "failed to save: <path>:
  // <reason>" leaves the old file whole.
  void SaveLensCalibration(const std::filesystem::path& path);
  // CVGFileException "failed to load data: <path>: <cause>" (what is wrong
  // with the file's block, or why the file cannot be read) keeps the active
  // calibration and its file name.
  void LoadLensCalibration(const std::filesystem::path& path);
  bool IsLensRecognised(const std::filesystem::path& path, bool& hasCameraInfo) const;
  // The question asked when the first photograph goes into an empty project:
  // false when the lens of this file is not recognised (the user is then
  // offered the lens calibration). mode is the start mode of the lens
  // calibration: 1 when the file's metadata names its camera, else 0.
  bool NeedsLensCorrection(const std::filesystem::path& path, int& mode) const;
  bool HasLensCalibration() const;

  // ---- photographs in
  // Makes image i current (see ZELPrivateData::LoadImage).
  void LoadImage(int i) { data->LoadImage(i); }
  // Loads photographs ahead of their turn side by side, with locate also
  // finding their mat cameras (see ZELPrivateData::PreparePhotographs);
  // how many entries of indices it covered.
  std::size_t PreparePhotographs(const std::vector<int>& indices, bool locate) {
    return data->PreparePhotographs(indices, locate, false);
  }
  void DiscardPreparedPhotographs() { data->DiscardPreparedPhotographs(); }
  // The work done since the engine was made, on any thread: photograph
  // files read, mat searches and masks made.
  struct WorkCounts {
    int photographReads = 0;
    int matSearches = 0;
    int masks = 0;
  };
  WorkCounts GetWorkCounts() const;
  // Gives image i a mask from a mask file's alpha channel (PNG or TIFF). A
  // file without one holds no mask: CVGException "<file>: no alpha
  // channel", the image's mask as it was.
  void LoadMaskFromImageFile(int i, const CVGString& file) { data->LoadMaskFromImageFile(i, file, true); }
  // Fills width x height bytes (1 masked out, 0 kept) from a raw PGM mask,
  // scaled by nearest neighbour when its size differs. Throws CVGException
  // "Can't open PGM file: <path>", "need a raw PGM" ("need a raw PGM: <path>
  // is not greyscale" for a colour picture), "PGM mask too large: <why>"
  // (more pixels than the image readers take), "mask is of wrong size" or
  // "truncated PGM file", leaving the buffer untouched.
  void LoadPGMMask(const std::filesystem::path& path, std::uint8_t* buffer, int width, int height) const;
  // Writes the current mask (masked-out pixels black): as the alpha of the
  // current image for ".png" and ".tif", alone for ".pgm" (case ignored);
  // other names write nothing.
  void SaveCurrentMask(const std::filesystem::path& path) const;
  // Whether loading the file would reduce it to a working copy.
  bool WouldSubsampleImage(const CVGString& fileName) const;
  bool IsImageCached(int i) const;
  bool IsCachedImageInUse(int i);
  // One step of the progressive display of image i into display slot slot:
  // the first call starts the decode and returns true without pixels; later
  // calls decode a strip and return the slot's image; false when the finest
  // level is complete (the slot is then free) or the slot does not exist.
  bool StepProgressiveImageLoad(int i, int slot, int& width, int& fullHeight, RGBPixel*& pixels,
                                int& levelWidth, int& levelHeight, int& height);
  // The same by the photograph's path, which the caller took while the
  // image lists could not change: a loader thread steps with it and never
  // reads the lists that the GUI thread edits.
  bool StepProgressiveImageLoad(const CVGString& path, int slot, int& width, int& fullHeight, RGBPixel*& pixels,
                                int& levelWidth, int& levelHeight, int& height);
  // The path under which image i is cached.
  CVGString GetCachedImagePath(int i) const;
  // Ends the decode of path and frees display slot slot when it still holds
  // path; nothing for a free slot or another path's.
  void ReleaseProgressiveSlot(const CVGString& path, int slot);
  void EndProgressiveImageLoad(int i);
  void AbortProgressiveImageLoad(int i);
  void AbortProgressiveImageLoad(const CVGString& path);
  // A calibration photograph scaled into a preview box (height size) and
  // its correction by the staged calibration; its path.
  CVGString CorrectCalibrationImage(int& index, int size, ZELPrivateData::RGBImage& preview,
                                    ZELPrivateData::RGBImage& corrected);

  // ---- cameras from the calibration mat
  // See ZELPrivateData::CalculateCameraLocation and RecalculateAllCameras.
  void CalculateCameraLocation() { data->CalculateCameraLocation(); }
  void RecalculateCameras() { data->RecalculateAllCameras(); }

  // ---- cameras from markers
  // The marker solve (see UpdateCamerasFromMarkers in ZELMarkerCameras.h):
  // filter -1 all markers, -2 only when there are no camera links, else a
  // marker id placed in image. True when the clusters were merged.
  bool UpdateCamerasFromMarkers(int image, int filter);

  // ---- camera poses and view transforms
  // Carries (R, t), given in the frame of camera a, into the frame of camera b.
  void ComposeCameraTransforms(double R[9], double t[3], int a, int b) const;
  // Camera i's pose; a top view's pose after the merge transformation.
  void GetMergedCameraPose(int i, double R[9], double t[3]) const;
  void GetTransformI(int k, double R[9], double t[3]) const;
  // (R, t), or the identity when either is missing.
  void SetMergeTransformation(const double* R, const double* t);
  // (R, t) then camera i's camera-to-world transformation.
  void SetMergeTransformationFromCamera(int i, const double R[9], const double t[3]);

  // ---- model and texture queries
  int GetMaxDetail() const { return data->maxDetail; }
  int GetCurrentDetail() const;
  int DetailToTriangleCount(int detail) const;
  int TriangleCountToDetail(int triangleCount) const;
  // Under the engine lock, as GetCurrentImageIndex.
  void GetCurrentImageSize(int& width, int& height) const;
  bool HasViewDependentTexture() const;
  // Map i's pixels (made private) with its size; null, outputs untouched, for
  // i outside the maps.
  RGBPixel* GetViewDependentTextureImage(int i, int& width, int& height);
  // The texture arrays, owned by the engine data and valid until the model
  // changes.
  void GetTextureData(int& mapCount, const ZELFloatVector2*& texCoords, int& texCoordCount,
                      ZELSimpleTriangle* const*& mapFirstTriangles, unsigned int*& mapTriangleCounts,
                      RGBPixel* const*& mapPixels, const unsigned int*& widths,
                      const unsigned int*& heights);
  void GetCurves(int i, const ZELFloatVector2*& curvePoints, int& pointCount, const int*& curveIndices,
                 int& indexCount, const int*& curveIds, int& idCount) const;
  // With no points the three pointers are null.
  void GetPointCloud(int& count, ZELFloatVector3*& positions, ZELFloatVector3*& normals,
                     RGBPixel*& colours);

  // ---- model undo and the textured model
  // Saves the current model as a new history entry (at most ten are kept);
  // CVGException "failed to push model!" leaves the history unchanged.
  void PushModel();
  // Step back or forward in the history; false when nothing was loaded (the
  // model then stays as it was). An entry whose file is damaged or gone is
  // dropped from the history and the step goes on to the next one;
  // TakeModelHistoryDamage says which were passed over. A failure that
  // passes (no memory or descriptors to spare, a failed read) ends the step
  // with the entry kept, for a later step to read; TakeModelHistoryFailure
  // says what it was. An entry whose read fails again on its next try is
  // passed over as a damaged one is.
  bool UndoModelChange();
  bool RedoModelChange();
  // The entries the last step passed over, each as "file: cause"; emptied
  // by the call.
  std::vector<std::string> TakeModelHistoryDamage();
  // The failure that passes which ended the last step, as "file: cause", or
  // empty; emptied by the call.
  std::string TakeModelHistoryFailure();
  bool CanUndoModelChange() const;
  bool CanRedoModelChange() const;
  // Puts the newest leftover untextured model files of an earlier run back on
  // the history.
  void RecoverUndoFiles();
  // Forgets the history without deleting its files and lets go of their
  // locks, so that they stay behind for a later start to recover, as a
  // program that was killed leaves them.
  void LeaveUndoFilesForRecovery();
  // Reads the model file (when given) and rebuilds the textured model through
  // the installed loader; CVGException when none is installed.
  void LoadTexturedModel(const char* file, int kind, bool flag);
  // The largest width or height of the texture maps, after rebuilding their
  // pixel, width and height arrays.
  int BuildTextureArrays() { return data->BuildTextureArrays(); }

  // ---- markers (numbered points; one id on several images is one point)
  // Places marker id on image i at pixel (x, y), or moves it there when the
  // image has it (its flag byte stays); a negative id takes a new one. A
  // marker on the current image colours its pixel blue. Returns the id used;
  // an explicit id at or above the next free id raises that to id + 1.
  int SetMarker(int i, float x, float y, int id);
  // Removes marker id from image i (nothing when it lacks it). Deleting the
  // highest id issued frees every trailing id that no image uses. Returns the
  // next free id.
  int DeleteMarker(int i, int id);
  // Image i's marker positions and ids, valid until its markup changes; the
  // marker count.
  int GetMarkers(int i, const ZELFloatVector2*& positions, const int*& ids, int& count) const;
  // The image's marker cluster; -1 for none or an index outside the images.
  int GetImageClusterId(int i) const;

  // ---- outline curves (runs of cubic segments in each image's markup)
  // Adds a clicked point to curve curveId of image i (-1 starts a new curve)
  // and returns the id used. corner: the point is a polygon vertex; otherwise
  // the new segment follows the colour edges of the current image.
  int AddCurvePoint(int i, float x, float y, int curveId, bool corner);
  // Removes every run of the curve; its points stay in the point list.
  void DeleteCurve(int i, int curveId);
  // The curve edit history, over all images.
  void UndoCurveEdit();
  void RedoCurveEdit();
  // True when an edit can be taken back (the history position is above 0).
  bool CanUndoCurveEdit() const;
  bool CanRedoCurveEdit() const;
  void ClearCurveEditHistory();
  // Records image i's curves and the next curve id before an edit.
  void SaveCurveState(int i);

  // ---- detail levels (defined with the mesh-processing library; the
  // silhouette stage reaches them through ZELPrivateData::DetailLevels)
  // Computes once per geometry the complete collapse order of the model
  // (nothing without a model; a textured model without texture patches keeps
  // its one level). Works on copies and publishes the reordered model, the
  // full-detail lists, the map and the detail values in one hold of the
  // lock; a cancel publishes nothing. A subdivision model's details are its
  // base triangle count and 16 times that.
  void SetupDecimation();
  // Shows the model at a detail (a vertex count; triangles for a
  // subdivision model) between the current and the maximum detail, from the
  // stored collapse order; returns the detail reached (a subdivision model's
  // triangle count).
  int SetTriangleCount(int detail);
  // ---- end of detail levels

  // ---- surface generation (defined with the silhouette stage, tavo_surface)
  // Builds the model from the masks and cameras: marks the top views (with
  // AutoMerge), builds the model from the other views, merges and carves in
  // each top view, refines, decimates a model above 20000 triangles and sets
  // up the detail levels. Works on copies; every result is published under
  // the lock. Returns false when a stop ended it before its end: a
  // cancelled wireframe, whose steps done so far stay for the caller to put
  // back (ZELModelStep). Before
  // anything changes, a DECIMATION_THRESHOLD, MAX_ERROR or MAX_TRIANGLES
  // outside its row's range, or a photograph ZELCheckPhotograph refuses, is
  // refused (ZELSettings.h). A build that finds no volume names the
  // photograph without which the others enclose one, when one does.
  // Failures propagate after the top-view bit of every image is cleared.
  // Afterwards the unclipped lists share the model. The argument is not
  // used.
  bool GenerateSurface(int ignored = 0);
  // Rebuilds the working image set (solved and masked views); 0 when it holds
  // more than one camera, otherwise 2.
  int CheckEnoughViews();
  // The model's lists as raw arrays (x, y, z floats per vertex, three int
  // indices per triangle), not copied: valid while the caller holds the lock
  // and the model is unchanged.
  void GetModelArrays(const float*& vertices, int& vertexCount, const int*& triangles,
                      int& triangleCount) const;
  void SetNegAreaWeighting(float w) { data->negAreaWeighting = static_cast<double>(w); }
  // ---- end of surface generation

  // ---- mesh optimisation (defined with the mesh-processing library)
  // Refines the model against the masks of the solved photographs on the
  // calling thread (the page's worker): builds a model first when there is
  // none or regenerate is set, keeps the optimiser between calls so that an
  // interrupted run resumes at its stage, stores the mesh after every
  // iteration and writes the refined cameras back. Only the temporary
  // rejections (bit 0x4) of the flag words are restored afterwards. The
  // optimisation starts from the model as shown, or from the model at full
  // detail when the shown level is too coarse for the first resampling. A
  // run ends Finished, or on a stop Kept when it stored a mesh of its own
  // (the model keeps the last one stored) and Cancelled when it stored none
  // (what it changed on its way is for the caller to put back, ZELModelStep);
  // a failure throws an exception that says why
  // (one of the optimiser's, or "the surface vanished in ..." for a step
  // that left fewer than 4 triangles) and leaves the model as last stored.
  // A photograph it may work on that ZELCheckPhotograph refuses is refused
  // before anything changes.
  ZELStageEnd OptimiseMesh(int qualityLevel, int maxImages, bool regenerate, bool constrainInside);
  // Ends an optimisation: stores the final mesh (at most about 20000
  // triangles) and discards the optimiser; the stage becomes -1.
  void UpdateModelFromOptimiser();
  // The stage of the optimisation: -1 none, 0 initial mesh, 1 initialise,
  // 2 initial resample, 3 loop, 4 done.
  int GetOptimisationProgress() const { return data->optimisationState; }
  // ---- end of mesh optimisation

  // ---- clip and display normals (defined with the mesh-processing library)
  // Stores the clip height; below -10 that is all (no clipping). Otherwise
  // cuts the unclipped model (a subdivision model: its base mesh subdivided
  // at the current level, which then stops being one) at the plane z =
  // height, removes what lies below, closes the cut through the installed
  // mesh repair, refines the cut's edges and sets up fresh detail levels of
  // the result, published in one hold of the lock. The unclipped model is
  // kept, so a later clip starts from it again. A clip that leaves fewer
  // than 4 vertices clears the has-model flag. A cancel changes nothing.
  // Throws CVGException "mesh repair not available" without a repair and
  // "could not close the cut" when the repair gives up, changing nothing
  // (the clip height included).
  void ClipMesh(float height);
  // Per-vertex unit normals of the model as shown (area-weighted means of
  // its triangles' normals; zero for a vertex of no triangle), rebuilt when
  // the cache does not match the vertices. The pointers stay valid until
  // the model changes; call under LockModel while workers may change it.
  void GetVertexNormals(const ZELFloatVector3*& normals, int& vertexCount,
                        const ZELSimpleTriangle*& triangles);
  // Empties the view-dependent texture image and maps.
  void ClearViewDependentTextures();
  // Does nothing; false.
  bool GenerateViewDependentTexture(int ignored, void* ignoredToo);
  // The index of the view-dependent map whose direction best matches a view
  // along viewVector (the map's direction nearest to -viewVector, ties to
  // the earlier map); -1 when there is none, or for a zero or non-finite
  // view vector.
  int FindNearestIBRTexmap(const float viewVector[3]) const;
  // ---- end of clip and display normals

  // ---- carving and alignment (defined with the silhouette stage,
  // tavo_surface)
  // Cuts the model with the silhouette cone of one image (its mask cleaned
  // and traced as model building does, its current camera): the part that
  // projects outside the silhouette goes. Works on copies of the current
  // polyhedron and publishes the carved model and polyhedron in one hold of
  // the lock. A carving that fails, or leaves fewer than 4 vertices, keeps
  // both and traces "ignoring failure in IncrementSurface". Either way the
  // detail levels are reset, the textured faces emptied and the has-model
  // flag set. Never throws for a carving failure; a DECIMATION_THRESHOLD
  // or a photograph the checks of ZELSettings.h refuse is refused first.
  void IncrementSurface(int image);
  // Moves the camera of the selected pending top view (-1: of every one) by
  // the merge transformation, clears its top-view bit and sets its camera
  // solved and merged bits; then marks the cameras recalculated, resets the
  // view transforms to the identity and mergeScale to 9.0. Under the lock.
  void ApplyAlignmentTransform(int image);
  // Candidate motions of the model into the frame of the pending top views,
  // the best first, in the view transforms: the pending views' visual hull
  // and the model are matched by principal axes, and the four ways to match
  // them are scored by the silhouette cost. With a hull of 3 vertices or
  // fewer (fewer than two pending views) they are the identity, the half
  // turn and the two quarter turns about z, and the merge transformation
  // becomes the identity. When every photograph is pending and the mat unit
  // is 100 mm, the model is first scaled to the hull's size. mergeScale is
  // 9.0 afterwards. Always 4. The settings and pending photographs it takes
  // are checked first (ZELSettings.h).
  int CalculateInitialTransform();
  // Refines the merge transformation coarse to fine on the pending views'
  // silhouettes, from mergeScale down to full size. Cancelled, it keeps the
  // last iteration's transformation; a box corner behind a moved camera
  // throws CVGPointBehindCameraException with the transformation before
  // that iteration kept. mergeScale is restored on every exit. A pending
  // photograph ZELCheckPhotograph refuses is refused first.
  void MergeAll();
  // ---- end of carving and alignment

  // ---- masking (defined with the masking library)
  // Masks the current image for "Mask All" unless it has a mask: from its
  // silhouette file (when that is not the photograph itself; the path it was
  // found under replaces the stored one), with the brightness threshold when
  // the data source is 1, else the automatic masker; a masker failure gives
  // an all-zero mask. Then sets the has-mask bit. An empty silhouette path
  // gives an all-zero mask. Throws ZELFileException ("3D Z.E.L. File
  // Exception: <path>: <cause>") when the silhouette file cannot be read,
  // CVGException "no current image" without one, and the refusals of a
  // BACKGROUND_THRESHOLD or DATA_SOURCE outside its row's range or of the
  // photograph's camera (ZELSettings.h); mask and flags are then unchanged.
  void MaskImage();
  // Loads and masks the photographs of indices (entries below 0 skipped)
  // side by side ahead of their turn, as MaskImage would mask each once it
  // is current (see ZELPrivateData::PreparePhotographs); MaskImage takes a
  // mask while its image and inputs still hold. How many entries of indices
  // it covered.
  std::size_t PrepareMasks(const std::vector<int>& indices);
  // The current mask becomes all zero, sized to the current image; the
  // has-mask bit is left alone.
  void ClearMask();
  // "Auto Mask Image": prepares the backdrop masker's threshold levels for
  // the current image and returns the slider percentage (0 to 100) of the
  // background threshold; 0, doing nothing else, when the image has no
  // silhouette path. The current mask is not written (only sized).
  int AutoMaskImage();
  // "Shrink Wrap Mask": learns the backdrop's colours from the pixels that
  // the current mask marks, eroded by radius; without a mask from the model
  // (when there is one and the camera is solved; CVGException "no model
  // masking installed" without the hook), else from a border frame, which
  // becomes the image's mask. Throws CVGException "no backdrop samples in
  // the mask" when the erosion leaves nothing, the mask then unchanged.
  void SetupShrinkWrapDetection(int radius);
  // One shrink-wrap step: writes the current mask inside the rectangle (its
  // corners in either order; all -1 for the whole photograph) at the slider
  // percentage, stores the threshold back unless shrink-wrap set-up prepared
  // the levels, and sets the has-mask bit. The processor clock at its end.
  // Throws CVGException "shrink wrap not prepared for this image" unless the
  // levels were prepared for the current image, the mask then unchanged.
  long ShrinkWrapRegion(int percent, int x1, int x2, int y1, int y2);
  // ---- end of masking

  // ---- project files
  // The password of enciphered project files (the application hands in the
  // setting "ProjectFilePassword").
  void SetProjectFilePassword(std::string_view password) { projectFilePassword = password; }
  const std::string& GetProjectFilePassword() const { return projectFilePassword; }
  // Writes the project enciphered, atomically: a failure leaves the previous
  // file whole. CVGException "Cannot save <path>" when the file exists and is
  // not writable, or when the project could not be read back; the writer's
  // and the cipher's failures pass through.
  void SaveProject(const std::filesystem::path& path);
  // Replaces the project by the one in the file (plain or enciphered) and
  // rebuilds what the file does not store. Throws CVGException (the cipher's
  // standard exceptions pass unchanged); a file that cannot be opened or is
  // not a project fails before the project is cleared, a later failure
  // leaves what was read. A file of a newer version is loaded completely,
  // then CVGException "newer file" is thrown. A mask with more pixels than
  // the file may ask for (ZELReader::MemoryBudget) is refused ("** Width
  // value error" or "** Height value error" and why) unless its photograph
  // is found and the mask is at most twice its longer side either way and
  // four times its pixels.
  void LoadProject(const std::filesystem::path& path);
  // The reader, with the version of the last file read.
  const ZELReader& Reader() const noexcept { return *reader; }

  // ---- image-space rendering of the project (defined in texture/, tavo_texture)
  // With a name: reads the image file into the engine's file image (grey
  // files spread over three channels) and hands out its RGB pixels, width and
  // height; when the project has no images yet, that size becomes the
  // project's image size. The pixels stay valid until the next call. With a
  // null name the file image is emptied (0 x 0; pixels handed out before are
  // no longer valid) and the outputs given are set to null and 0. The
  // reader's exceptions pass, leaving the file image as it was.
  void GetImageSize(const char* fileName, unsigned char** pixels, int* width, int* height);
  // Camera i as centre (model coordinates), unit viewing direction (its z
  // axis), unit y axis, focal lengths and principal point in pixels.
  void GetCameraGeometry(int i, float centre[3], float viewDirection[3], float yAxis[3], float& fx,
                         float& fy, float& px, float& py) const;
  // Cleans image i's mask with the model: without a model nothing happens;
  // the current mask is stored with its image first; an image without a
  // solved camera keeps its mask. Otherwise pixels farther from the model's
  // coverage than r = trunc(DECIMATION_THRESHOLD + 0.5) pixels become
  // background, then (r >= 1) a pixel whose (r + 1) window is at most half
  // object becomes background too. An image without a mask starts from an
  // all-object mask of the project's image size and gets the has-mask bit.
  // The current mask is reloaded from the list. Throws
  // CVGPointBehindCameraException when a model vertex lies behind the camera;
  // a DECIMATION_THRESHOLD or a camera the checks of ZELSettings.h refuse is
  // refused before any change.
  void MaskImageFromModel(int i);
  // The colour image that texturing uses for image i (see
  // RenderModelSilhouette) copied into a 24-bit bitmap, scaled down (aspect
  // kept) when it does not fit the shared canvas. Leaves the canvas made.
  void DrawModelSilhouette(int i, CDIBSection& dib);
  // Ranks the views for texturing again: every image not rejected; without
  // a model only those with a solved camera and a silhouette, with a
  // textured model only those with a solved camera and a photograph path.
  void ReselectTextureViews();
  // A slot for the display's render context while a silhouette is made from
  // the model view; nothing reads it. Settings are left alone.
  void SetRenderContext(CVGRenderer* context) { data->renderContext = context; }
  // Adds an image seen from eye towards centre (up as given) with focal
  // lengths (fx, fy) and principal point (px, py) in pixels: path name (empty
  // for none), flags camera solved, has mask and merged, a camera nudged by
  // at most 1e-6 when it coincides with one of the project's, and as its
  // mask the model as shown seen through that camera (0 object, 1
  // background) at the project's image size. The last two arguments are not
  // used.
  void RenderVirtualImage(const char* name, const float eye[3], const float centre[3], const float up[3],
                          float fx, float fy, float px, float py, int unused = 0, int unusedToo = 0);
  // SetSyntheticViewImage with no image shift.
  void SetSyntheticView(float fieldOfView, float aspect, float unused, float unusedToo, const float eye[3],
                        const float centre[3], const float up[3], int width, int height, const char* path,
                        const char* secondPath = nullptr);
  // Renders the textured model as shown through a look-at view (vertical
  // field of view in degrees, aspect, eye, centre, up, an image shift in
  // normalised device units), near and far fitted to the model
  // (ViewDepthRange), at width x height clamped to the shared canvas, through
  // a new paint-back state that the engine keeps (replacing any earlier
  // one). Saves the picture at path: as BMP when its extension is ".tmp"
  // (any case), else by its extension, JPEG at quality 100; and as BMP at
  // secondPath when given. When path is the last image's silhouette path,
  // that image is marked a synthetic view. The image writers' exceptions
  // pass (the new paint-back state stays).
  void SetSyntheticViewImage(float fieldOfView, float aspect, float unused, float unusedToo, const float eye[3],
                             const float centre[3], const float up[3], float shiftX, float shiftY, int width,
                             int height, const char* path, const char* secondPath = nullptr);
  // ---- end of image-space rendering of the project

  // ---- paint-back (defined in texture/, tavo_texture)
  // Paints image i's photograph (tone-corrected when TONE_CORRECT_TEXTURE
  // is on), where its mask is object, into the texture maps through its
  // camera, scaled down when it does not fit the shared canvas. Builds a new
  // paint-back state that the engine keeps. Does nothing unless the camera
  // is solved and the model is textured; a mask of another size than the
  // photograph counts as all object.
  void MergeViewIntoTexture(int i);
  // Renders the textured model as shown through a look-at view (as for
  // SetSyntheticViewImage, at width x height, at most the shared canvas)
  // into target, re-created at that size with 24 bits when it differs, and
  // keeps a new paint-back state holding that view for ApplyEditedView.
  // Without a target the state keeps the view and nothing is drawn.
  void RenderViewForEditing(float fieldOfView, float aspect, const float eye[3], const float centre[3],
                            const float up[3], float shiftX, float shiftY, int width, int height,
                            CDIBSection* target);
  // Paints the pixels where edited differs from rendered (both the view's
  // size) back into the texture maps through the view that the last
  // RenderViewForEditing kept, then releases both bitmaps. Throws
  // CVGException "the copied view is no longer current" when that state was
  // replaced or deleted since, and "illegal resize operation" for a bitmap
  // that is not 24-bit uncompressed at the view's size with all its rows;
  // the maps are unchanged then.
  void ApplyEditedView(CDIBSection& rendered, CDIBSection& edited);
  // ---- end of paint-back

  // ---- texture output (defined in texture/, tavo_texture)
  // Writes the first texture map as a progressive JPEG of quality 1 to 100
  // at path and returns its size in bytes. With *chunkCount above 1 the file
  // is cut at scan boundaries into chunk files (path, then the name followed
  // by 1, 2, ...) and *chunkCount receives the number written; with
  // *chunkCount 1 and firstChunkLength given, that receives the length of the
  // first chunk and nothing is cut (see ZELSaveChunkedJPEG). A null chunkCount
  // counts as 1. The map is taken under the lock and encoded outside it.
  // Throws CVGException "no texture map", and the image-file exceptions of
  // writing and cutting (a failed cut leaves the full JPEG at path).
  int SaveProgressiveJPEG(const std::filesystem::path& path, int* chunkCount, int quality,
                          int* firstChunkLength = nullptr);
  // ---- end of texture output

  // ---- texture generation (defined in texture/, tavo_texture)
  // Gives the model a new texture map blended from the calibrated
  // photographs (solved, with a photograph, not rejected), merged in the
  // order of their priorities after the view selector ranked them. The map
  // is TEXTURE_MAP_SIZE square; it is published to the engine after every
  // merged photograph. A cancel between photographs keeps those merged and
  // still fills the map; a cancel-and-mark leaves the map last published. A
  // cancel before the textured model is installed, or any throw before it,
  // leaves the model, its texture and the textured flag as they were.
  // Returns whether the run made its texture: made when it ended or a cancel
  // stopped its merging (the photographs merged so far, filled; the run
  // says it stopped, and how many of its photographs it merged); not when
  // a cancel came before the textured model was installed or a
  // cancel-and-mark abandoned the merging. The working set, the priorities
  // and the view-dependent maps it changed on its way stay changed: a caller
  // that keeps nothing of a run that returned false puts them back
  // (ZELModelStep).
  // Throws CVGException "illegal texture map size" for a TEXTURE_MAP_SIZE
  // outside the range its row holds (ZELSettings.h) or above
  // GetGLCanvasSizeCap(), with a line that says which, a refusal of
  // ZELCheckPhotograph for a photograph it would merge, "unable to generate
  // texture: no usable photograph", and "texture patches do not fit the map
  // (N by N texels)" when no patch got texels of the map (with a line naming
  // TEXTURE_MAP_SIZE), all with nothing changed;
  // the patch generator's and texture builder's exceptions pass. A final
  // fill that finds no texel coloured by any photograph throws the texture
  // builder's "couldn't interpolate texture map: ..." with the textured
  // model installed and its map as last published. Releases the offscreen
  // canvas on every way out.
  ZELTextureRun GenerateTexture();

  // ---- model export (defined in export/, tavo_export)
  // Writes the model file of the request's type with its texture maps as
  // JPEG files of the texture quality beside it, each file written under a
  // temporary name in its folder and synced; they are renamed over their
  // targets only when everything was written, the model last: a failed
  // export leaves every earlier file whole and no new one. Throws
  // CVGException "unknown export type", "too many faces for 3DS format", "no
  // geometry to save", "texture maps missing", "no texture path"; file
  // failures (CVGFileFailure, naming the file): "Cannot save <path>: <why>"
  // for a read-only target, "failed to write <path>: <why>", the image
  // writer's failures of a texture map ("error writing JPG file: <path>:
  // <why>"); the format writers' failures, which get the path and the
  // system's reason when the system caused them ("failed to write COLLADA:
  // <path>: No space left on device"). A MAT_UNITS_MM (or, for a textured
  // model, a TEXT_QUALITY) outside its row's range is refused before any
  // file (ZELSettings.h). Reads the model without the lock (GUI thread, no
  // worker running).
  void ExportModel(const ZELExportRequest& request);
  // ---- end of model export

private:
  static std::size_t Index(int i) { return static_cast<std::size_t>(i); }
  void SetFlag(int i, int bit, bool on);
  int ShownVertexCount() const;
  int ShownTriangleCount() const;
  bool RecordUndoEntryState();
  // How loading one history entry went: loaded, its file damaged or gone,
  // or a failure that passes.
  enum class UndoLoad { Loaded, Damaged, Passing };
  UndoLoad LoadUndoEntry(int entry, const char* what);

  std::unique_ptr<ZELPrivateData> data;
  std::unique_ptr<ZELReader> reader;
  std::unique_ptr<ZELCalibrationData> calibration;
  std::string projectFilePassword{ZELDefaultProjectFilePassword};
  // The version saved files are stamped with: that of the project's file
  // when it was read from one, else the program's own.
  static constexpr unsigned kProjectVersionMajor = 3;
  static constexpr unsigned kProjectVersionMinor = 1;
  unsigned savedVersionMajor = kProjectVersionMajor;
  unsigned savedVersionMinor = kProjectVersionMinor;
};

// ---- utility functions

// The largest texture map size a user may type (ZELSettings.h).
int GetMaxTextureMapSize();
// Paths split on both '\' and '/'; a drive prefix "X:" stays with the folder.
// Drive, folder and file name without its extension.
CVGString GetPathWithoutExtension(const CVGString& path);
// Drive and folder (with its closing separator).
CVGString GetPathDirectory(const CVGString& path);
// File name with its extension.
CVGString GetPathFileTitle(const CVGString& path);
// (text before the last '.', or the whole text; the whole text).
std::pair<CVGString, CVGString> StripExtension(const CVGString& fileName);

// ---- view vectors and rotations

// eye = -R^T t, forward = minus the third row of R, up = its second row.
// R is given row by row.
void RigidTransformToViewVectors(float eye[3], float forward[3], float up[3], const double R[9],
                                 const double t[3]);
// The pose of a camera at eye whose third axis points at target and whose
// second axis is up made perpendicular to it; R row by row.
void LookAtToRigidTransform(const float eye[3], const float target[3], const float up[3], double R[9],
                            double t[3]);
// Moves each camera that coincides with an earlier one of the list slightly.
void MakeUniqueCameraSet(hvector<CVGPerspectiveCameraModel>& cameras);
// Moves camera's translation by at most 1e-6 per axis (drawn from the
// program's generator) when it coincides with a camera of the list.
void SeparateCoincidentCamera(CVGPerspectiveCameraModel& camera,
                              const hvector<CVGPerspectiveCameraModel>& cameras);
// The export rotation: rows (0, 1, 0), (0, 0, 1), (1, 0, 0) and v = 0 without
// vectors; with them, rows q x r, q, r for q = up and r = -forward.
void BuildRotationMatrix(double R[3][3], double v[3], bool present, const float* forward,
                         const float* up);

// ---- image-space rendering (defined in texture/, tavo_texture)

// Renders the coverage of the mesh through the render model: out, which
// arrives with the wanted size, becomes foreground where a triangle covers
// the pixel and background elsewhere (grey values 0 to 255). A triangle
// whose first index is -1 is deleted and skipped; the others are handed to
// the model with their running index counted over the drawn triangles. When
// the model's read-back is smaller than the wanted size (the canvas could
// not hold the target at zoom 1), it is scaled up to that size, so pixels
// near the outline may hold values in between. Throws CVGException for a
// vertex index outside the vertex list.
void RenderTriangleIds(ZELTextureRenderModel* model, const hvector<ZELFloatVector3>& vertices,
                       const hvector<ZELSimpleTriangle>& triangles, CVGMemoryArray2D<char>& out,
                       int background, int foreground);

// The coverage of the mesh as the camera sees it, in a width x height image
// (out is resized to it): rendered on the shared canvas over the mesh's
// bounding box in the image (widened by 1.5 pixels and clamped to the
// image), background elsewhere. Pixel (c, r) samples the image point
// (c, r), its centre in the camera's frame. The canvas is released
// afterwards. Depths beyond 100 (less the render model's depth offset) are
// not drawn. Throws
// CVGPointBehindCameraException "CVGProjectiveImagingCalibratedCameraModel::Project"
// when any vertex of the list lies behind the camera; canvas failures pass
// through.
void RenderVisibilityImage(CVGPerspectiveCameraModel camera, int width, int height,
                           const hvector<ZELFloatVector3>& vertices,
                           const hvector<ZELSimpleTriangle>& triangles, CVGMemoryArray2D<char>& out,
                           int background, int foreground);

// Copies an RGB image into a 24-bit bitmap and returns the number of rows:
// image row i becomes the bitmap's row i from the top (memory row
// height - 1 - i), each pixel's red, green and blue stored as blue, green,
// red. The bitmap is created anew (24 bits) unless it already owns pixels of
// the image's width and height.
int CopyRGBImageToDIB(const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>& image, CDIBSection& dib);
// ---- end of image-space rendering

// Near and far distances for a view of the model from eye: d the distance
// from eye to the centre of the vertices' box, r 1.1 x half its diagonal;
// near = d - r (at least 0.001), far = d + r. The look-at point is not used.
void ViewDepthRange(const hvector<ZELFloatVector3>& vertices, const double eye[3], const double centre[3],
                    double& nearDepth, double& farDepth);

// The colour image of image i as texturing uses it. With tone correction on,
// image i is loaded as the current image under the engine lock and
// histogram-equalised over the model's coverage (over the whole image
// without a model); the current image, mask and index are given back
// afterwards, also on failure. Otherwise it is read from the lens-corrected
// copy of its photograph (its silhouette file when it has no photograph).
// Throws the image readers' exceptions and CVGException for an image that is
// not 8-bit.
void RenderModelSilhouette(ZELPrivateData& data, int image, ZELPrivateData::RGBImage& out);
