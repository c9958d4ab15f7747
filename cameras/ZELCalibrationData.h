#pragma once
// Lens calibration data: the radial-distortion calibrations of one camera,
// one item per measured focal length, bound to the camera by an identity
// built from the make and model of the photographs' metadata. Items come from
// a calibration run, from a [CALIB_ITEM] block (a stand-alone calibration
// file or a project's calibration section), or from the camera database
// "cameras.txt".

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "core/CVGString.h"
#include "imaging/CVGGenericImage2D.h"

class ZELCalibrationData {
public:
  // One calibration item; the order of the fields is the order of the keys
  // in the block format.
  struct ZELFixedIntrinsics {
    double f = 0;        // focal length over the larger image side (or sensor width)
    double aspect = 1;   // factor on the vertical normalising radius
    double k1 = 0;       // radial coefficients in units of the focal length
    double k2 = 0;
    double x0 = 0.5;     // principal point as fractions of width and height
    double y0 = 0.5;
    double exifF = 0;    // metadata focal length in mm; the key items are chosen by
    double k1Norm = 0;   // radial coefficients for radii over half the smaller side
    double k2Norm = 0;
    double rescale = 1;  // zoom factor of the corrected image
  };
  using ItemList = hvector<ZELFixedIntrinsics>;

  ZELCalibrationData();
  // Deletes the corrected copies still recorded.
  ~ZELCalibrationData();
  ZELCalibrationData(const ZELCalibrationData&) = delete;
  ZELCalibrationData& operator=(const ZELCalibrationData&) = delete;

  // Appends a photograph of the calibration grid; null empties the list.
  void AddCalibrationImage(const char* path);
  // Makes the staged calibration the active one (nothing when none is staged).
  void ApplyCalibration();
  // The outcome of a calibration run, kept staged until applied.
  void StageCalibration(const CVGString& identity, int width, int height, const ItemList& items);

  // ---- radial-distortion calibration
  // Finds the grid in every photograph (fewer than 20 pairs: skipped), solves
  // a camera for each, groups them by metadata focal length and fits k1, k2
  // for each focal length from its first three cameras; the items are staged
  // in ascending focal length with one rescale. The solver's trials draw
  // from the calling thread's generator as it stands (the engine's lens
  // calibration seeds a sequence of its own with 1 first, so that a run
  // repeats exactly). Throws CVGException "calibration images from multiple
  // sources", "calibration image error", "failed to find grid" or "failed to
  // calibrate from photos"; a photograph that cannot be read passes the
  // image-file exception. When the progress manager's cancel flag is set the
  // run stops and returns false, the staged set keeping what was written to
  // it; true on success. Nothing active changes.
  bool CalibrateRadialDistortion(const hvector<CVGString>& photographs);
  // What the last run made of each photograph it tried, in order: the path
  // as given and, for one that gave no calibration, why ("grid not found",
  // "too few dots: ...", "the camera solve did not converge: ...", "the
  // distortion fit did not converge", "cannot be read: ...", ...); empty
  // for one that was used or not needed.
  struct PhotographOutcome {
    CVGString path;
    std::string failure;
  };
  const std::vector<PhotographOutcome>& LastRunOutcomes() const noexcept { return lastRunOutcomes; }
  // Fits k1, k2 and the poses of the views (lists in step, one entry per
  // view) at the first camera's focal length and principal point, on images
  // of the staged size. Fills every field of item but exif_f; false when the
  // fit failed (item then unusable).
  bool FitRadialDistortion(const hvector<hvector<CVGPoint3D>>& grids,
                           const hvector<hvector<CVGPoint2D>>& images,
                           const hvector<CVGPerspectiveCameraModel>& cameras,
                           ZELFixedIntrinsics& item) const;

  // Writes the staged set when there is one, else the active set.
  void WriteItems(std::ostream& out) const;
  // Reads a block into the staged set and applies it. Every item holds its
  // ten values, each a number in its range (focal length, aspect and rescale
  // above 0, metadata focal length not below 0, none larger than a million
  // in size); CALIB_WIDTH and CALIB_HEIGHT are given, whole and positive; a
  // line cut short by the end of the stream counts as damage. Throws
  // CVGException "failed to load data: <what is wrong>": the key and the
  // item of a damaged block, or why no item was read (an empty stream, one
  // of binary data, one without [CALIB_ITEM], a read that broke off); the
  // active calibration then stays as it was and the staged set is empty.
  void ReadItems(std::istream& in);

  // A stand-alone calibration file. Saving replaces the file atomically and
  // throws CVGException "failed to save: <path>: <the system's reason>" (the
  // old file stays whole; "Cannot save <path>: <reason>" for a read-only
  // target); loading throws CVGFileException "failed to load data: <path>:
  // <cause>", the cause being what ReadItems says of the block or why the
  // file cannot be read. Both set FileName on success.
  void SaveCalibrationFile(const std::filesystem::path& path);
  void LoadCalibrationFile(const std::filesystem::path& path);

  // Makes the camera database's record for this camera the active items and
  // identity; true when it did or when this camera's calibration is active.
  bool ReadCameraDatabase(CVGString make, CVGString model);
  // Whether photographs of this file's camera need no lens calibration from
  // the user; hasCameraInfo tells whether the file's metadata names a camera.
  bool IsLensRecognised(const std::filesystem::path& path, bool& hasCameraInfo) const;

  // Whether two identities name the same camera; either may be null.
  static bool SameIdentity(const char* a, const char* b);

  // Deletes the temporary corrected copies and empties the active calibration.
  void DeleteCorrectedImages();

  // ---- distortion correction
  using RGBImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;
  // Replaces an 8-bit memory image (RGB or grey) by its lens-corrected copy
  // of width x height, with the item chosen for path's focal length; with
  // save, an RGB result is also written as a temporary copy. False, image
  // unchanged, when nothing applies.
  bool CorrectImage(CVGGenericImage2D& image, const CVGString& path, int width, int height, bool save);
  // True when CorrectImage of path's photograph would now return false and
  // leave this object as it is (reads the file's metadata and the camera
  // database, changes nothing).
  bool LeavesUncorrected(const CVGString& path) const;
  // Writes image into the user's private temporary folder (mode 0600, the
  // path's extension kept) and records it as path's corrected copy; a failed
  // write leaves no file and no record.
  void SaveCorrectedImage(const CVGGenericImage2D& image, const CVGString& path);
  // The readable corrected copy of path (found), else path itself.
  CVGString GetCorrectedImagePath(const CVGString& path, bool& found) const;
  // Calibration photograph index (brought into range cyclically), scaled
  // into preview inside a box of height size and width 4 size / 3, and its
  // correction by the staged calibration into corrected; the active
  // calibration stays as it was. Returns the photograph's path. Throws
  // CVGException "no calibration images" when there are none. Defined in
  // the library tavo_calibrationpreview, which scales on the offscreen canvas.
  CVGString GetCorrectedCalibrationImage(int& index, int size, RGBImage& preview, RGBImage& corrected);

  // The camera database read by this object (GetCameraDatabasePath unless set).
  void SetCameraDatabasePath(const std::filesystem::path& path) { databasePath = path; }
  const std::filesystem::path& CameraDatabasePath() const noexcept { return databasePath; }

  const CVGString& FileName() const noexcept { return fileName; }
  bool IsCalibrated() const noexcept { return isCalibrated; }
  const ItemList& ActiveItems() const noexcept { return activeItems; }
  int ActiveWidth() const noexcept { return activeWidth; }
  int ActiveHeight() const noexcept { return activeHeight; }
  const CVGString& ActiveIdentity() const noexcept { return activeIdentity; }
  const ItemList& StagedItems() const noexcept { return stagedItems; }
  int StagedWidth() const noexcept { return stagedWidth; }
  int StagedHeight() const noexcept { return stagedHeight; }
  const CVGString& StagedIdentity() const noexcept { return stagedIdentity; }
  const hvector<CVGString>& CalibrationImages() const noexcept { return calibrationImages; }

private:
  friend struct ZELCalibrationDataTestAccess;

  // ReadItems without the exception: what is wrong with the block, or
  // nothing once it is applied.
  std::optional<std::string> ReadLensBlock(std::istream& in);

  CVGString fileName;
  bool isCalibrated = false;
  ItemList activeItems;
  int activeWidth = 0;
  int activeHeight = 0;
  CVGString activeIdentity;
  ItemList stagedItems;
  int stagedWidth = 0;
  int stagedHeight = 0;
  CVGString stagedIdentity;
  hvector<CVGString> calibrationImages;
  std::vector<PhotographOutcome> lastRunOutcomes;
  // Photograph path as the caller gave it -> temporary file of its corrected copy.
  std::map<std::filesystem::path, std::filesystem::path> correctedCopies;
  std::filesystem::path databasePath;
};

// "MODEL (MAKE)" in upper case.
CVGString BuildCalibrationIdentity(const char* make, const char* model);
// The make and model of an identity; an identity without parentheses is all model.
void SplitCalibrationIdentity(const char* identity, CVGString& make, CVGString& model);
// The shorter text is a case-insensitive prefix (MakeMatches) or suffix
// (ModelMatches) of the longer; two empty texts match. Null reads as empty.
bool MakeMatches(const char* a, const char* b);
bool ModelMatches(const char* a, const char* b);

// "cameras.txt" in the folder of the program's executable.
std::filesystem::path GetCameraDatabasePath();
// Searches the database stream for the record of this camera: an "exif_make:"
// line matching make directly followed by an "exif_model:" line matching
// model. On success make and model become the database's texts and the
// stream stands after the model line.
bool FindCameraRecord(CVGString& make, CVGString& model, std::istream& in);
// Reads one key-value line and returns its key (empty at the end of the
// stream or when it fails). A key beginning with "[" has no value and leaves
// the rest of its line unread. Key and value keep at most 1023 characters;
// the rest of an overlong word or line is skipped.
CVGString ReadKeyValue(std::istream& in, CVGString& value);

// A photograph of the printed grid as an 8-bit RGB image: grey pixels are
// spread over the three channels, other precisions converted. Passes the
// image-file exceptions.
ZELCalibrationData::RGBImage LoadCalibrationPhotograph(const char* path);
// Loads a photograph of the printed grid (LoadCalibrationPhotograph) and
// appends its grid pairs; gives its size.
void FindCalibrationGrid(const char* path, hvector<CVGPoint2D>& imagePoints,
                         hvector<CVGPoint3D>& gridPoints, int& width, int& height);

// The focal length a calibration run solves its cameras again with when some
// photograph lacks a metadata focal length: the score-weighted mean
// focalSum / weightSum, cut to 10 longerSide. resolve tells whether the
// cameras are solved again: always when the flag is set and there are
// several cameras; for a single camera only when the mean was cut.
double CalibrationRunFocalLength(double focalSum, double weightSum, int cameras, int longerSide,
                                 bool missingFocalLength, bool& resolve);

// Sets every item's rescale to the largest of the list.
void UnifyRescaleFactors(ZELCalibrationData::ItemList& items);
// The fixed point g of g = 1 / (1 + k1 g^2 + k2 g^4), iterated from 1.
double ComputeRescaleFactor(double k1, double k2);

// The radial model of one correction: a corrected position (x, y), in source
// pixels, lies in the photograph at (cx + g D (x - cx), cy + g D (y - cy)),
// D = 1 + k1 r^2 + k2 r^4, r^2 = (g (x - cx) / ax)^2 + (g (y - cy) / ay)^2.
struct ZELDistortionModel {
  double k1 = 0, k2 = 0, ax = 1, ay = 1, cx = 0, cy = 0, g = 1;
};
// The model of a calibration item for a photograph of w x h pixels: centre
// (w x0 - 1/2, h y0 - 1/2), radius unit min(w, h) / 2 across and that times
// the item's aspect down, the item's coefficients and rescale factor.
ZELDistortionModel DistortionModelOf(const ZELCalibrationData::ZELFixedIntrinsics& item, int w, int h);
// Fill target (at its own size) from source: positions are evaluated on a
// grid of one point per 8 x 8 block, in 1/256 pixel, interpolated inside
// each block and sampled bilinearly. Partial blocks at the right and bottom
// are filled too.
void UndistortImage(const CVGMemoryArray2D<char>& source, CVGMemoryArray2D<char>& target,
                    const ZELDistortionModel& model);
void UndistortImage(const ZELCalibrationData::RGBImage& source, ZELCalibrationData::RGBImage& target,
                    const ZELDistortionModel& model);
