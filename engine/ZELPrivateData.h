#pragma once
// The whole state of one project inside the engine: settings, one entry per
// photograph in parallel lists, the working image set, the current photograph,
// the model and its variants, texture maps, undo history, markup, marker
// solve results, the point cloud and the lock.
//
// Every per-image list has one entry per photograph, indexed by image number;
// all have the length of `paths`. Engine operations read and write the
// members directly. Image numbers are not checked: callers pass numbers below
// the image count.
//
// The lock is recursive. It guards the model and texture data (vertex and
// triangle lists with their decimated, control and base variants, normals,
// texture lists, hasModel and textured) and the merge transformation; a worker
// changes them only while holding it, and a view holds it while it reads them.
// Per-image lists, settings and the working set are changed only by the thread
// running the one operation in progress.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "core/CVGLockHolds.h"
#include "core/CVGString.h"
#include "engine/ZELImageCache.h"
#include "engine/ZELPatchStore.h"
#include "engine/ZELPhotographLoading.h"
#include "engine/ZELStageObjects.h"
#include "engine/ZELUndoFileLocks.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/CVGSpatialObject.h"
#include "geometry/ZELFloatVector2.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "imaging/CVGGenericImage2D.h"
#include "imaging/CVGPackedArray2D.h"
#include "imaging/subsampler/ZELImageSubsampler.h"
#include "mesh/ZELMeshRepair.h"
#include "mesh/ZELTriangulation.h"

class ZELCalibrationData;
class ZEL;
class ZELTexturedLoad;
class ZELPaint3D;
class ZELTextureRenderModel;
class ZELSmoothMesh;
class ZELBackdropMasker;
class CVGRenderer;
struct DummyNodeData;
struct DummyNodeInterpolate;
template <class NodeData, class Interpolate>
class ZELRasterPolygon;

// One photograph handed to ZELPrivateData::AddImage.
struct ZELImageRecord {
  CVGString path;
  int flags = 0;
  CVGPerspectiveCameraModel camera;
  CVGPackedArray2D<char> mask;
};

// The relative motion of the cameras of photographs i < j found by the marker
// solve: applied after camera i's pose it gives camera j's pose.
struct ZELCameraLink {
  hvector<int> inlierMarkerIds;
  double weight = 0.0;
  CVGEuclideanTransformation3D relativeMotion;
};

class ZELPrivateData {
public:
  using RGBPixel = CVGPixelOf<CVGRGBCl, char>;
  using RGBImage = CVGMemoryArray2D<RGBPixel>;
  using MaskImage = CVGMemoryArray2D<char>;
  using PackedMask = CVGPackedArray2D<char>;
  using MarkerPointMap = std::map<int, CVGFixedSizeVector<3>>;
  using ImagePredicate = std::function<bool(const ZELPrivateData&, int)>;

  // Bits of the per-image flag word.
  enum ImageFlag : int {
    CameraSolved = 0x1,
    HasMask = 0x2,
    Rejected = 0x4,
    TopView = 0x8,
    Merged = 0x10,
    NotMatImage = 0x20,
    SyntheticView = 0x40,
  };

  // Markers, curves and camera cluster of one photograph. Copying shares the
  // seven lists.
  struct ImageMarkup {
    hvector<ZELFloatVector2> markerPositions;
    hvector<int> markerIds;
    hvector<unsigned char> markerFlags;
    int clusterId = -1;
    hvector<ZELFloatVector2> curvePoints;
    hvector<unsigned char> curvePointFlags;
    hvector<int> curveIndices;
    hvector<int> curveIds;
  };
  static constexpr unsigned char MarkerOutlier = 0x01;

  // Empty lists, 0 x 0 current image and mask, no stage objects. Settings are
  // given their values by the facade.
  ZELPrivateData();
  // Deletes the marker point maps, the undo files and the render models, then
  // the members in reverse order.
  ~ZELPrivateData();
  ZELPrivateData(const ZELPrivateData&) = delete;
  ZELPrivateData& operator=(const ZELPrivateData&) = delete;

  // ---- lock
  // Take and leave the lock only through these (or ZELLockGuard): they keep
  // the thread's hold count, which a paused progress report reads.
  void Lock() {
    lock.lock();
    CVGLockHolds::Taken();
  }
  void Unlock() {
    CVGLockHolds::Released();
    lock.unlock();
  }

  // ---- images
  int GetImageCount() const { return static_cast<int>(paths.size()); }
  int GetWorkingImageCount() const { return static_cast<int>(workingPaths.size()); }
  // Appends one photograph to every per-image list; its number.
  int AddImage(ZELImageRecord record);
  // Removes photograph i from every per-image list; empties the camera links
  // and the marker point maps (their image numbers no longer hold).
  void RemoveImage(int i);

  bool HasSilhouette(int i) const;
  bool HasImagePath(int i) const;
  // Some image has a PATH and a SILHOUETTE that differ, neither empty.
  // Answered from the last answer while neither list was written since.
  bool HasMixedPaths() const;
  bool IsMatImage(int i) const { return (flags[i] & NotMatImage) == 0; }
  void SetMatImage(int i, bool matImage);
  bool IsImageMasked(int i) const { return (flags[i] & HasMask) != 0; }
  bool IsTopView(int i) const { return (flags[i] & TopView) != 0; }
  bool HasCamera(int i) const { return (flags[i] & CameraSolved) != 0; }
  bool IsImageRejected(int i) const { return (flags[i] & Rejected) != 0; }
  bool IsPendingTopView(int i) const { return IsTopView(i) && !IsImageRejected(i); }
  bool IsSelectedTopView(int i, int selected) const {
    return IsPendingTopView(i) && (selected == -1 || selected == i);
  }

  // Rebuilds the working image set from the images having every bit of
  // requiredFlags, neither top view nor rejected, and passing the predicate
  // (when given). First stores the current mask with its image.
  void SelectWorkingImages(int requiredFlags, const ImagePredicate& predicate = nullptr);
  // Appends the number of every photograph that is not rejected.
  void GetAcceptedImages(hvector<int>& images) const;
  // Keeps the numbers whose camera is known and which have a photograph path
  // (needPath) or a silhouette.
  void FilterSolvedImages(hvector<int>& images, bool needPath) const;
  // Stable ascending order of the priorities taken as floats.
  void SortImagesByPriority(hvector<int>& images) const;

  // ---- model
  // The model as shown (the decimated lists when they are not empty), shared.
  hvector<ZELFloatVector3> GetVertices() const;
  hvector<ZELSimpleTriangle> GetTriangles() const;
  // Replaces the model (under the lock).
  void SetModelGeometry(hvector<ZELSimpleTriangle> newTriangles, hvector<ZELFloatVector3> newVertices);
  void ResetDecimation();
  void ClearModel();
  void ClearTextures();
  void ClearViewDependentTextures();
  // Deletes the files of the history entries and empties it.
  void ClearUndoHistory();
  void AddTextureRenderModel(ZELOwned<ZELTextureRenderModel> model);
  void AddTextureRenderModels(std::vector<ZELOwned<ZELTextureRenderModel>> models);
  // Deletes the render models, last first.
  void DeleteTextureRenderModels();
  // Takes the marker-solve state of other: flags, cameras, markup, links,
  // copies of the marker point maps and the point cloud.
  void CopySolveState(const ZELPrivateData& other);
  // Stores the merge transformation (rotation column by column) under the lock.
  void SetMergeTransformation(const double* R, const double* t);
  void SetMergeTransformation(const CVGEuclideanTransformation3D& transformation);

  // ---- top-view merge (silhouette subsystem)
  // Fits the top view's camera to the model: the merge transformation ends
  // at the motion found. True when the cost fell below 0.6 of its start;
  // false when it did not, when cancelled, or when the merge failed (the
  // text is traced).
  bool MergeTopView(int image);
  // The target silhouettes of the selected top views (an image, or -1 for
  // every active one) reduced by trunc(mergeScale), and their cameras scaled
  // to the reduced size.
  void BuildHullSilhouettes(hvector<ZELRasterPolygon<DummyNodeData, DummyNodeInterpolate>>& silhouettes,
                            int selection, hvector<CVGPerspectiveCameraModel>& cameras);
  // Appends the pattern points of the selected top views, solving the camera
  // of a view that has none (failures traced and ignored).
  void RecalculateCameras(int selection, hvector<hvector<CVGPoint3D>>& points3D,
                          hvector<hvector<CVGPoint2D>>& points2D);

  // ---- model building (silhouette subsystem)
  // Builds the model from the silhouettes of every ordinary view (camera
  // solved, masked, neither top view nor rejected) and publishes it, with the
  // unrefined hull as the current polyhedron, in one hold of the lock. A
  // view whose traced outline has no contour or cannot be uncrossed is left
  // out. Throws CVGException "the project has no photographs" without
  // images, and one that says why when the hull has fewer than 4 vertices
  // (no view has a camera and a mask, every mask is empty, the threshold
  // simplified every outline away, no outline could be untangled, or the
  // outlines enclose no common volume); the hull builder's failures pass. A failure or a cancel leaves the
  // model, the current polyhedron and the textured faces as they were. The
  // argument is not used.
  void BuildModel(int ignored = 0);

  // The triangle count the model would have after decimation with the
  // tolerance maxError x the diagonal of its box; the model is not changed.
  // Throws CVGException when no decimator is installed.
  int DecimateModel(float maxError) const;
  // Gives every priority at most 0 the value -10000, then lets the view
  // selector rank the images of the list. Throws CVGException when no
  // selector is installed.
  void SelectTextureViews(hvector<int>& images);

  // ---- photographs
  // The file that a stored photograph path names, looked for from the
  // project folder (ZELResolvePhotograph); an empty path stays empty.
  CVGString PhotographFile(const CVGString& stored) const;
  // The path image index stores: its PATH, or SILHOUETTE when PATH is empty.
  const CVGString& StoredImagePath(int index) const;
  // The file that path names.
  CVGString ImageFile(int index) const;
  // Makes image index current: from the image cache, or read from its file
  // (found as ImageFile finds it; the stored path is not changed),
  // lens-corrected, reduced to the working size and cached under the file's
  // path; installs its mask as the current mask. Throws ZELFileException
  // (the first file tried, the image reader's cause) when no file can be
  // read, std::bad_alloc when memory ran out reading it; the previous image
  // then stays current.
  void LoadImage(int index);
  // Makes image index current as far as the mask goes and fills the current
  // mask from the alpha channel of file (or the ".pgm.gz" twin of a
  // ".ppm.gz" photograph). With requireMask, a PNG or TIFF file without an
  // alpha channel is refused (CVGException "<file>: no alpha channel")
  // before anything changes; without, it gives an empty mask.
  void LoadMaskFromImageFile(int index, const CVGString& file, bool requireMask = false);
  // The same with the file's colour and alpha images already read (alpha
  // without a body when the file has none).
  void LoadMaskFromImageFile(int index, const CVGString& file, const CVGGenericImage2D& colour,
                             const CVGGenericImage2D& alpha);

  // ---- photographs prepared on the thread pool
  // Loads the photographs of `indices` (entries below 0 are skipped) side by
  // side on the thread pool as LoadImage would load them now, with `locate`
  // finds their mat cameras as CalculateCameraLocation would, and runs
  // `task` on each loaded one. With useCurrent the current image stands for
  // its own index as it is when that comes first. The results wait in
  // preparedPhotographs, where LoadImage, CalculateCameraLocation and the
  // subsystems take each part only while the inputs it was made from still
  // hold; nothing of the project changes. Prepares the entries from the
  // front that fit a memory budget (at least one) and returns their count. A
  // cancel ends the tasks early; what they left undone is done in turn.
  std::size_t PreparePhotographs(const std::vector<int>& indices, bool locate, bool useCurrent,
                                 const ZELPreparedTask& task = nullptr);
  void DiscardPreparedPhotographs() { preparedPhotographs.clear(); }
  // Whether the current image is still the one p's image became (so that
  // p's mat search and mask are of it).
  bool IsCurrentImageOf(const ZELPreparedPhotograph& p) const {
    return p.currentAs != 0 && p.currentAs == currentImageSerial && p.index == currentImageIndex &&
           currentImage.HasBody() && currentImage.Body() == p.currentBody;
  }
  // Marks the current image as changed (loaded or drawn on).
  void CurrentImageChanged() { ++currentImageSerial; }
  // The photograph prepared for image index, or null.
  ZELPreparedPhotograph* PreparedPhotograph(int index);
  // What loading image index is decided from now (see ZELLoadInputs).
  ZELLoadInputs LoadInputsOf(int index) const;
  // The key of the mat location of image i now: the focal settings and the
  // metadata focal length it starts from.
  // photograph, when given, receives the photograph behind image i.
  std::vector<double> LocateKeyOf(int i, CVGString* photograph = nullptr) const;
  // Finds p's mat camera in its finished image as CalculateCameraLocation
  // does (any thread, reading nothing else of the engine): the camera and
  // rating, or the failure.
  void LocatePrepared(ZELPreparedPhotograph& p, const std::function<void(const RGBImage&, double,
                                                                                   hvector<CVGPoint2D>&,
                                                                                   hvector<CVGPoint3D>&)>& detect,
                             int correspondences);

  // ---- cameras from the calibration mat
  // Solves the current photograph's camera from the mat and stores it with
  // its rating and pattern points; nothing when it is already solved.
  // Throws CVGException "pattern not detected", "not enough
  // correspondences" or the solver's failures, leaving the initial camera;
  // lens settings (ZELCheckLens) or a MAT_THICKNESS outside their ranges
  // are refused before any change.
  void CalculateCameraLocation();
  // The pixel tolerance of that solve for a photograph of width x height:
  // the longer side / 1024, at least 1 (inliers lie within three tolerances).
  static double MatSolveTolerance(int width, int height);
  // The focal length and sensor width in mm from photograph i's metadata (a
  // 35 mm equivalent pairs with 35.0); true when both are known.
  bool GetExifFocalLength(int i, double& focalMM, double& sensorMM) const;
  // Half the largest weight of a solved image (at least 1e-6 before halving).
  double GetMaxImageWeight() const;
  // fy / fx of a square-pixel camera seen through the working copy of image i
  // whose size is width x height (1 when the photograph keeps its size).
  double WorkingPixelAspect(int i, int width, int height) const;
  // Locates the mat cameras again when their pattern points are lost, then
  // gives all one focal length; once per project state.
  void RecalculateAllCameras();

  // ---- subdivision base mesh and binary model
  bool HasBaseMesh() const { return !baseTriangles.empty(); }
  // Empties the base triangles, base vertices and control points.
  void ClearBaseMesh();
  // The smallest n >= 0 with base triangles x 4^n >= model triangles.
  int GetSubdivisionLevels() const;
  // Regenerates the model from the base mesh through the installed
  // subdivider (Loop subdivision by default), filling the control points
  // when they are empty; the results are stored under the engine lock.
  // CVGException without a base mesh or a subdivider; the model is then
  // unchanged.
  void SubdivideBaseMesh(int levels);
  // Writes the model in the binary model format. Values too wide for their
  // fields, patch runs that do not cover the triangles and more than one
  // texture name throw CVGException before anything is written.
  void WriteBinaryModel(std::ostream& out, const hvector<CVGString>& textureNames, int quality,
                        bool fullModel) const;
  // Replaces the model with the one read; on any failure (a failing
  // subdivider included) the model stays as it was. A texture map is read
  // only from allowedTextureMap; without it a stored name is ignored.
  void ReadBinaryModel(std::istream& in, const std::filesystem::path* allowedTextureMap = nullptr);
  // Reads a model file; its texture map may only be the ".jpg" beside it.
  void ReadBinaryModelFile(const std::filesystem::path& file);
  // Rebuilds the pixel, width and height arrays of the texture maps; the
  // largest width or height (0 without maps).
  int BuildTextureArrays();
  // The model writers of the export stage, through the installed hook (see
  // ZELModelWriters); CVGException "no model writers installed" without one.
  void WriteVRML2(ZELByteSink& out, const double centre[3], const hvector<CVGString>& textures,
                  const float* const orientation[3], const char* lineEnd) const;
  void Write3DS(const std::filesystem::path& path, const double centre[3],
                const hvector<CVGString>& textureReferences) const;
  void WriteCOLLADA(ZELByteSink& out, const std::filesystem::path& outputPath, const double centre[3],
                    const hvector<CVGString>& textures, int variant, const float* const orientation[3]) const;

  // ---- members, in the order of the data model
  std::recursive_mutex lock;

  // Settings.
  double lensMM = 0.0;
  double ccdMaxMM = 0.0;
  int imageWidth = 0;
  int imageHeight = 0;
  bool imageSizeKnown = false;
  int dataSource = 0;
  float matThickness = 0.0f;
  double matUnitsMM = 0.0;
  bool usingUserIntrinsics = false;
  double principalPointX = 0.0;
  double principalPointY = 0.0;
  ZELCalibrationData* calibration = nullptr;  // owned by the facade
  bool imageLensCorrected = false;
  bool lensCorrectionEnabled = false;
  // The mask pixels the project file read may ask for (its reader's memory
  // budget); a mask larger than that is made an image only beside a
  // photograph that holds it (ZELMaskBeyondPhotograph).
  std::uint64_t maskPixelsHeldByFile = 0;
  // The folder of the project file, absolute; empty before a project is
  // opened or saved. Stored photograph paths are relative to it.
  std::filesystem::path projectFolder;
  int nx = 0;
  int ny = 0;
  int nz = 0;
  int maxVertices = 0;
  double startHeight = 0.0;
  double lowerBound = 0.0;
  int nTextures = 0;
  int textQuality = 0;
  int exportTextureOption = 0;
  int textureChunkCount = 0;
  int geomQuality = 0;
  int nCorrespondences = 0;
  int maxTriangles = 0;
  int initTriangles = 0;
  float patternThreshold = 0.0f;
  float backgroundThreshold = 0.0f;
  double decimationThreshold = 0.0;
  // Height of the last clip; below -10 the model is not clipped.
  double clipHeight = -1e6;
  float maxError = 0.0f;
  bool toneCorrectTexture = false;
  bool allCamerasSolved = false;
  bool useColourNormalisation = false;
  bool autoMaskOption = false;
  bool useSubsampledImages = false;
  bool allowHoles = false;
  int textureOption = 0;
  int textureMapSize = 0;
  bool textureBoosting = false;
  // Divisor of the texture's detail blending when boosting is off; kept
  // with the project's run only, not saved.
  int blendDivisor = 1;

  // The current photograph: RGB bytes, and its mask (1 where masked out).
  RGBImage currentImage;
  MaskImage currentMask;
  int currentImageIndex = -1;
  // The image file last read by ZEL::GetImageSize for the display.
  RGBImage fileImage;

  // Per-image lists.
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<double> weights;
  hvector<PackedMask> masks;
  hvector<CVGString> paths;
  hvector<CVGString> names;
  hvector<CVGString> silhouettePaths;
  hvector<double> priorities;
  // HasMixedPaths's last answer with the lists it was given for: sharing
  // them, so that a write to either list leaves it for a copy of its own.
  struct MixedPathsAnswer {
    std::mutex lock;
    bool known = false;
    bool mixed = false;
    hvector<CVGString> paths;
    hvector<CVGString> silhouettePaths;
  };
  mutable MixedPathsAnswer mixedPathsAnswer;

  ZELImageSubsampler subsampler;

  hvector<hvector<CVGPoint2D>> patternImagePoints;
  hvector<hvector<CVGPoint3D>> patternMatPoints;

  // The working image set.
  hvector<CVGPerspectiveCameraModel> workingCameras;
  hvector<PackedMask> workingMasks;
  hvector<CVGString> workingPaths;
  hvector<int> workingImageIndices;

  // The model.
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  hvector<ZELFloatVector3> vertexNormals;
  hvector<ZELSimpleTriangle> decimatedTriangles;
  hvector<ZELFloatVector3> decimatedVertices;
  hvector<ZELSimpleTriangle> controlTriangles;
  hvector<ZELFloatVector3> controlVertices;
  hvector<ZELSimpleTriangle> baseTriangles;
  hvector<ZELFloatVector3> baseVertices;
  hvector<ZELFloatVector3> baseControlPoints;
  ZELOwned<ZELPatchStore> texturePatches;
  int maxDetail = 0;
  int currentDetail = 0;
  hvector<int> decimationSequence;
  hvector<ZELFloatVector2> texCoords;
  hvector<ZELSimpleTriangle> texCoordTriangles;
  hvector<ZELSimpleTriangle> decimationTexCoordTriangles;
  hvector<ZELSimpleTriangle*> mapTriangles;
  hvector<unsigned int> mapTriangleCounts;

  // Texture maps.
  hvector<RGBImage> textureMaps;
  hvector<RGBImage> pasteMaps;
  hvector<RGBPixel*> texturePixels;
  hvector<unsigned int> textureWidths;
  hvector<unsigned int> textureHeights;
  RGBImage viewDependentImage;
  // Shared, so that a model step can keep the maps it replaces.
  std::vector<std::shared_ptr<ZELViewDependentTexmap>> viewDependentMaps;

  // The incremental surface builder's current polyhedron.
  hvector<ZELFloatVector3> currentPolyVertices;
  hvector<hvector<hvector<int>>> currentPolygons;  // per face its loops, the outer first
  hvector<CVGFixedSizeVector<3>> currentNormals;
  hvector<double> currentDistToOrigins;

  std::vector<ZELOwned<ZELTextureRenderModel>> renderModels;
  hvector<ZELFace> faces;

  hvector<int> flags;

  // Model state.
  bool hasModel = false;
  bool textured = false;
  bool camerasRecalculated = false;
  CVGRenderer* renderContext = nullptr;  // not owned
  bool useGLHardwareAcceleration = false;

  // Display colours, packed red + 256 green + 65536 blue.
  int backgroundColour = 0;
  int clipPlaneColour = 0;
  int lineColour = 0;
  int solidColour = 0;
  int maskColour = 0;

  ZELOwned<ZELPaint3D> paint;
  bool pasteOption = false;
  bool autoMerge = false;

  // Alignment.
  double mergeScale = 0.0;
  std::array<CVGEuclideanTransformation3D, 4> viewTransforms;
  CVGEuclideanTransformation3D mergeTransformation;
  double negAreaWeighting = 0.0;
  double pointWeighting = 0.0;

  // The backdrop masker of "Auto Mask Image" and "Shrink Wrap Mask", made on
  // first use; it keeps the levels of the image last prepared.
  ZELOwned<ZELBackdropMasker> backdropMasker;

  // Mesh optimisation.
  ZELOwned<ZELSmoothMesh> optimiser;
  int optimisationState = -1;

  // Model undo.
  hvector<CVGString> undoModelFiles;
  hvector<CVGString> undoTextureFiles;
  hvector<int> undoTriangleCounts;
  int undoPosition = 0;
  // The entries the last undo or redo could not read and passed over, each
  // as "file: cause".
  std::vector<std::string> undoDamage;
  // The failure that passes (memory, descriptors, a failed read) that ended
  // the last undo or redo with its entry kept, as "file: cause"; else empty.
  std::string undoFailure;
  // The entries whose last read failed for a passing reason: one that fails
  // again is passed over as damaged.
  std::set<std::string> undoFailedOnce;

  // Marker and curve ids and the curve edit history.
  int nextMarkerId = 0;
  int nextCurveId = 0;
  int curveHistoryPosition = 0;
  hvector<int> curveHistoryImages;
  hvector<hvector<ZELFloatVector2>> curveHistoryPoints;
  hvector<hvector<int>> curveHistoryIndices;
  hvector<hvector<int>> curveHistoryIds;
  hvector<hvector<unsigned char>> curveHistoryFlags;
  hvector<int> curveHistoryNextIds;
  // Parallel to the history: the curves of each entry's image after its edit,
  // recorded when the edit is undone, so that redo also gives back edits of
  // an image other than the next entry's.
  struct CurveLists {
    hvector<ZELFloatVector2> points;
    hvector<unsigned char> flags;
    hvector<int> indices;
    hvector<int> ids;
  };
  std::vector<std::optional<CurveLists>> curveHistoryRedo;

  hvector<ImageMarkup> markup;
  std::map<std::pair<int, int>, ZELCameraLink> cameraLinks;
  std::vector<std::unique_ptr<MarkerPointMap>> markerPointMaps;

  // The point cloud of the marker solve.
  hvector<ZELFloatVector3> pointCloudPositions;
  hvector<ZELFloatVector3> pointCloudNormals;
  hvector<RGBPixel> pointCloudColours;
  hvector<int> pointCloudCameras;

  // The project's photographs loaded so far, as JPEG pyramids; ClearProject
  // empties it.
  ZELImageCache imageCache{10};
  // Photographs loaded ahead of their turn, by image number (see
  // PreparePhotographs).
  std::map<int, std::shared_ptr<ZELPreparedPhotograph>> preparedPhotographs;
  // Counts each change of the current image (see CurrentImageChanged).
  std::uint64_t currentImageSerial = 1;
  // The work done so far, on any thread: photograph files read, mat
  // searches and masks made (ZEL::WorkCounts).
  std::atomic<int> photographReads{0};
  std::atomic<int> matSearches{0};
  std::atomic<int> masksMade{0};

  // The later stages' decimator and view selector, when installed.
  std::shared_ptr<ZELModelDecimatorFactory> decimatorFactory;
  // The repair that closes the cut of a clip, when installed.
  std::shared_ptr<const ZELMeshRepair> meshRepair;
  std::shared_ptr<ZELTextureViewSelectorFactory> viewSelectorFactory;
  // The mesh optimiser's coverage renders, when installed (the texture
  // stage's ZELGLCoverageRenderer draws them on the offscreen canvas).
  std::shared_ptr<ZELCoverageRenderer> coverageRenderer;
  // The model's detail levels, when mesh processing is installed
  // (ZELInstallMeshProcessing); DetailLevels() gives them or throws.
  std::shared_ptr<ZELDetailLevelControl> detailLevels;
  ZELDetailLevelControl& DetailLevels() const;

  // Later stages' hooks for the binary model and model undo, when installed.
  // The subdivider makes the model from the base mesh, filling the control
  // points when they are empty; the engine installs Loop subdivision
  // (ZELSubdivideBaseMesh).
  using Subdivider = std::function<void(
      const hvector<ZELFloatVector3>& baseVertices, const hvector<ZELSimpleTriangle>& baseTriangles,
      hvector<ZELFloatVector3>& controlPoints, int levels, hvector<ZELFloatVector3>& vertices,
      hvector<ZELSimpleTriangle>& triangles)>;
  // ZEL::LoadTexturedModel (engine, model file or null, source kind, flag).
  using TexturedModelLoader = std::function<void(ZEL& engine, const char* file, int kind, bool flag)>;
  // Makes an empty texture-patch set (the engine's record set when absent).
  using PatchSetMaker = std::function<ZELOwned<ZELPatchStore>()>;
  // ZEL::MaskImageFromModel (engine, image number): joins the model's
  // projection through the image's camera into its mask.
  using ModelMasker = std::function<void(ZEL& engine, int image)>;
  Subdivider subdivider;
  TexturedModelLoader texturedModelLoader;
  ModelMasker modelMasker;
  PatchSetMaker patchSetMaker;
  // Rebuilds the texture models after a textured project is read.
  std::shared_ptr<ZELTexturedLoad> texturedLoad;
  // Locks held on the live undo files of this engine.
  ZELUndoFileLocks undoLocks;
  // Finds the mat in a photograph with one grey threshold, appending image
  // points and mat points in step; empty: the mat pattern detector.
  using PatternDetector = std::function<void(const RGBImage& image, double threshold,
                                             hvector<CVGPoint2D>& imagePoints, hvector<CVGPoint3D>& matPoints)>;
  PatternDetector patternDetector;
  // The export stage's format writers; ZEL::ExportModel installs its own
  // when none is.
  std::shared_ptr<ZELModelWriters> modelWriters;
};

// Holds the engine lock for its scope.
class ZELLockGuard {
public:
  explicit ZELLockGuard(ZELPrivateData& data) : data(data) { data.Lock(); }
  ~ZELLockGuard() { data.Unlock(); }
  ZELLockGuard(const ZELLockGuard&) = delete;
  ZELLockGuard& operator=(const ZELLockGuard&) = delete;

private:
  ZELPrivateData& data;
};

// The axis-aligned bounds of a vertex list as two corners, both started at the
// first vertex; an empty list gives two zero corners.
void GetVertexBounds(const hvector<ZELFloatVector3>& vertices, double minimum[3], double maximum[3]);
// The midpoint of the two corners of GetVertexBounds.
std::array<double, 3> GetVertexBoundsCentre(const hvector<ZELFloatVector3>& vertices);
// Multiplies every coordinate by factor, in place (the list is made private
// first).
void ScaleVertices(hvector<ZELFloatVector3>& vertices, double factor);
// True when the determinant of the 3 x 3 matrix m (nine values, row by row)
// is greater than 0.
bool HasPositiveDeterminant(const double m[9]);
