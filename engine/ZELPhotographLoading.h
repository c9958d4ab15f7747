#pragma once
// Helpers of photograph loading that the masking operations also use.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGException.h"
#include "core/CVGHandle.h"
#include "core/CVGString.h"
#include "geometry/CVGSpatialObject.h"
#include "imaging/CVGGenericImage2D.h"

// Reads the photograph that path names from the project folder `folder`
// into image, trying the files of ZELPhotographCandidates in turn (the path
// alone when folder is empty). The file read goes to loadedPath. False when
// none can be read; failure, when given, then says why: the image reader's
// refusal of the first file tried, or of the file found in folder ("<that
// file>: <refusal>") when the first does not exist. With alpha, a PNG's or
// TIFF's alpha image goes there (CVGImageIO::Load). A want of memory is no
// refusal: std::bad_alloc passes.
bool TryLoadImageFile(const CVGString& path, const std::filesystem::path& folder, CVGGenericImage2D& image,
                      CVGString& loadedPath, CVGGenericImage2D* alpha = nullptr, std::string* failure = nullptr);

// The size of the photograph that path names, found as TryLoadImageFile
// finds it, from the file's
// header where its format has one. False when neither can be read.
bool PhotographSize(const CVGString& path, const std::filesystem::path& folder, int& width, int& height);

// Why a mask of maskWidth x maskHeight pixels cannot belong to image index
// beside its photograph of width x height: "** Width value error: the mask
// of image <index> is <w> x <h> pixels, far beyond its photograph <path> of
// <width> x <height>" (Height when only the height is beyond), or empty when
// the photograph holds it: at most twice its longer side either way and four
// times its pixels.
std::string ZELMaskBeyondPhotograph(int index, int maskWidth, int maskHeight, const std::string& photograph,
                                    int width, int height);

// The first file TryLoadImageFile tries for path (the path itself when it is
// empty): the one a failure speaks of.
std::string ZELFirstTriedPhotograph(const CVGString& path, const std::filesystem::path& folder);

// Fill the width x height bytes of target, row after row, with 1 where the
// nearest source byte is not 0, else 0. Per axis: where the target is
// larger, source index = trunc(i / s) with s = target / source; where it is
// not, trunc(s i + 0.5) with s = source / target (s in single precision).
// The two names keep their traces; both follow the same rule.
void ScaleMaskUp(const CVGMemoryArray2D<char>& source, std::uint8_t* target, int width, int height);
void ScaleMaskDown(const CVGMemoryArray2D<char>& source, std::uint8_t* target, int width, int height);

// ---- photographs prepared ahead of their turn

class ZELImageCacheEntry;

// Everything ZELPrivateData::LoadImage decides a photograph's pixels from, as
// the engine stands (ZELPrivateData::LoadInputsOf): two loads with the same
// inputs make the same current image.
struct ZELLoadInputs {
  // The file the image's stored path names from the project folder
  // (ZELPrivateData::ImageFile): the key of the image cache and of the
  // corrected copies.
  CVGString fileName;
  bool cached = false;  // the image cache holds fileName
  // What is read: the corrected copy of fileName when there is one, else
  // the stored path itself (PATH, or SILHOUETTE when PATH is empty), looked
  // for from folder as ZELPhotographCandidates says.
  CVGString toLoad;
  bool correctedCopy = false;    // toLoad is the corrected copy
  std::filesystem::path folder;  // the project folder; empty for a corrected copy (read as named)
  // The image has a mask, of maskWidth x maskHeight (0 x 0 without runs).
  bool masked = false;
  int maskWidth = 0;
  int maskHeight = 0;
  bool mixedPaths = false;     // some image has a PATH and a SILHOUETTE that differ: nothing is reduced
  bool useSubsampled = false;  // USE_SUBSAMPLED_IMAGES
  bool sizeKnown = false;      // the working size, width x height, is known
  int width = 0;
  int height = 0;
  int textureMapSize = 0;
  bool synthetic = false;        // a view rendered from the model: never lens-corrected
  bool workingCopy = false;      // fileName is one of the subsampler's copies
  bool correctionIdle = true;    // lens correction would leave fileName as it is
};

// One photograph loaded (and located, and masked) on a thread of the pool
// before the engine makes it current; the engine takes each part only while
// the inputs it was made from still hold, and otherwise does the work itself.
struct ZELPreparedPhotograph {
  using RGBImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;
  using MaskImage = CVGMemoryArray2D<char>;

  int index = -1;
  ZELLoadInputs inputs;
  // The current image itself, taken as it is (nothing was loaded).
  bool current = false;
  // The file was read (its colour and alpha images kept where the loader
  // still needs them), or the cached pyramid decoded.
  bool read = false;
  bool fromCache = false;
  CVGGenericImage2D colour;
  CVGGenericImage2D alpha;
  CVGString loadedPath;
  int readWidth = 0;
  int readHeight = 0;
  // The image as LoadImage makes it current (corrected and reduced), with
  // its compressed cache entry when it is not cached yet. LoadImage hands
  // the image over to the current image rather than sharing it, so that
  // writing access to the current image does not copy it.
  bool finished = false;
  RGBImage image;
  std::shared_ptr<ZELImageCacheEntry> entry;
  // The current image's serial and pixels when image became the current
  // image (0 when it has not): the mat search and the mask made here are
  // of the current image while both still hold.
  std::uint64_t currentAs = 0;
  const void* currentBody = nullptr;
  // The mat camera found in image: what it was found from, and the camera
  // and rating or the failure.
  bool located = false;
  std::vector<double> locateKey;
  CVGString photograph;
  std::exception_ptr failure;
  CVGPerspectiveCameraModel camera;
  double score = 0.0;
  hvector<CVGPoint2D> imagePoints;
  hvector<CVGPoint3D> matPoints;
  // The mask made of image by the masking subsystem, and what it was made
  // from.
  bool maskReady = false;
  bool maskFound = false;  // the masker succeeded (else the mask is cleared)
  std::vector<double> maskKey;
  MaskImage mask;
};

// Work a subsystem adds to each prepared photograph on its thread, with the
// photograph's position in the list prepared.
using ZELPreparedTask = std::function<void(ZELPreparedPhotograph& photograph, std::size_t position)>;
