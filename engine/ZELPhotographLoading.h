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

// Reads path into image; when that fails, reads the path's file name
// (split on both '\' and '/', a drive prefix dropped) inside folder. The
// path read goes to loadedPath. False when both fail; failure, when given,
// then says why: the image reader's refusal of path, or of the file found in
// folder ("<that file>: <refusal>") when path itself does not exist. With
// alpha, a PNG's or TIFF's alpha image goes there (CVGImageIO::Load).
bool TryLoadImageFile(const CVGString& path, const std::filesystem::path& folder, CVGGenericImage2D& image,
                      CVGString& loadedPath, CVGGenericImage2D* alpha = nullptr, std::string* failure = nullptr);

// The size of the photograph that path names, found as TryLoadImageFile
// finds it (the path, then its file name inside folder), from the file's
// header where its format has one. False when neither can be read.
bool PhotographSize(const CVGString& path, const std::filesystem::path& folder, int& width, int& height);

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
// the engine stands: two loads with the same inputs make the same current
// image.
struct ZELLoadInputs {
  CVGString fileName;       // PATH, or SILHOUETTE when PATH is empty
  bool cached = false;      // the image cache holds fileName
  CVGString toLoad;         // the file to read: a corrected copy, or fileName
  bool correctedCopy = false;
  std::filesystem::path folder;  // tried second
  bool masked = false;
  int maskWidth = 0;
  int maskHeight = 0;
  bool mixedPaths = false;  // some image has a PATH and another SILHOUETTE
  bool useSubsampled = false;
  bool sizeKnown = false;
  int width = 0;            // the working size
  int height = 0;
  int textureMapSize = 0;
  bool synthetic = false;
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
