// Making a photograph current: from the image cache or its file, corrected,
// reduced to the working size, with its mask; and masks from image files.

#include "engine/ZELPhotographLoading.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGTimer.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"

namespace {

using RGBImage = ZELPrivateData::RGBImage;
using MaskImage = ZELPrivateData::MaskImage;
using PackedMask = ZELPrivateData::PackedMask;

bool IsEmpty(const CVGString& s) { return *TextOf(s) == '\0'; }
bool Has(const CVGString& s, const char* part) { return std::strstr(TextOf(s), part) != nullptr; }
bool IsCompressedPNM(const CVGString& s) { return Has(s, ".ppm.gz") || Has(s, ".PPM.GZ"); }

MaskImage Unpack(const PackedMask& mask) { return mask.HasBody() ? mask.Unpack() : MaskImage(); }

// An 8-bit photograph as RGB; grey images are spread over the three channels.
RGBImage ToRGB8(const CVGGenericImage2D& image) {
  if (image.Precision() == 1 && image.StorageKind() == 0 && image.ColourClass() == 3) return RGBImage(image);
  if (image.Precision() == 1 && image.StorageKind() == 0 && image.ColourClass() == 2) {
    const CVGMemoryArray2D<char> grey(image);
    RGBImage rgb(grey.Width(), grey.Height());
    auto* out = rgb.begin();
    for (const auto* p = grey.cbegin(); p != grey.cend(); ++p, ++out) *out = {p->value, p->value, p->value};
    return rgb;
  }
  throw CVGException("photograph is not an 8-bit image");
}

// Source index of every target index along one axis.
std::vector<int> MaskAxis(int source, int target) {
  std::vector<int> index(static_cast<std::size_t>(std::max(target, 0)));
  if (source < 1) return index;
  for (int i = 0; i < target; ++i) {
    int k;
    if (target > source) {
      const float s = static_cast<float>(static_cast<double>(target) / source);
      k = static_cast<int>(static_cast<float>(i) / s);
    } else {
      const float s = static_cast<float>(static_cast<double>(source) / target);
      k = static_cast<int>(static_cast<double>(s * static_cast<float>(i)) + 0.5);
    }
    index[static_cast<std::size_t>(i)] = std::clamp(k, 0, source - 1);
  }
  return index;
}

void ScaleMask(const CVGMemoryArray2D<char>& source, std::uint8_t* target, int width, int height) {
  Trace("   input image = %d X %d", source.Width(), source.Height());
  Trace("   output image = %d X %d", width, height);
  if (source.Width() < 1 || source.Height() < 1 || width < 1 || height < 1) return;
  const std::vector<int> columns = MaskAxis(source.Width(), width);
  const std::vector<int> rows = MaskAxis(source.Height(), height);
  for (int y = 0; y < height; ++y) {
    const auto* in = source.ConstRow(rows[static_cast<std::size_t>(y)]);
    std::uint8_t* out = target + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) out[x] = in[columns[static_cast<std::size_t>(x)]].value != 0 ? 1 : 0;
  }
}

// The file name of a stored path: after the last '\' or '/', or after a
// drive prefix "X:".
std::string FileNameOf(const char* path) {
  std::string text = path;
  const std::size_t slash = text.find_last_of("/\\");
  if (slash != std::string::npos) return text.substr(slash + 1);
  if (text.size() >= 2 && text[1] == ':') return text.substr(2);
  return text;
}

}  // namespace

void ScaleMaskUp(const CVGMemoryArray2D<char>& source, std::uint8_t* target, int width, int height) {
  ScaleMask(source, target, width, height);
}

void ScaleMaskDown(const CVGMemoryArray2D<char>& source, std::uint8_t* target, int width, int height) {
  ScaleMask(source, target, width, height);
}

bool TryLoadImageFile(const CVGString& path, const std::filesystem::path& folder, CVGGenericImage2D& image,
                      CVGString& loadedPath, CVGGenericImage2D* alpha) {
  Trace("trying to load %s\n", TextOf(path));
  CVGGenericImage2D unused;
  CVGGenericImage2D& alphaOut = alpha != nullptr ? *alpha : unused;
  try {
    image = CVGImageIO::Load(TextOf(path), alphaOut);
    loadedPath = path;
    return true;
  } catch (const std::exception& e) {
    Trace("Error %s\n", e.what());
    Trace("Failed to load image in the first try.\n");
  }
  try {
    const std::string second = (folder / FileNameOf(TextOf(path))).string();
    image = CVGImageIO::Load(second, alphaOut);
    loadedPath = second.c_str();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ZELPrivateData::LoadImage(int index) {
  const auto at = static_cast<std::size_t>(index);
  CVGIntervalProgressReporter progress("Loading image");
  progress.NextInterval(useSubsampledImages ? 30 : 50);
  CVGTimer timer;
  timer.Start();

  CVGString fileName = std::as_const(paths)[at];
  if (IsEmpty(fileName)) fileName = std::as_const(silhouettePaths)[at];
  Trace("index = %d", currentImageIndex);
  if (currentImageIndex >= 0) masks[static_cast<std::size_t>(currentImageIndex)] = PackedMask(currentMask);

  // The working size from the lowest-numbered masked image with a valid mask.
  if (!imageSizeKnown) {
    for (int j = GetImageCount() - 1; j >= 0; --j) {
      if (!IsImageMasked(j)) continue;
      const PackedMask& mask = std::as_const(masks)[static_cast<std::size_t>(j)];
      if (!mask.HasBody() || mask.Body()->Width() < 1 || mask.Body()->Height() < 1) {
        flags[static_cast<std::size_t>(j)] &= ~HasMask;
      } else {
        imageWidth = mask.Body()->Width();
        imageHeight = mask.Body()->Height();
        imageSizeKnown = true;
      }
    }
  }

  if (index == 0 && HasCamera(0) && !camerasRecalculated) {
    lensMM = std::as_const(cameras)[0].Intrinsics().Fx();
    ccdMaxMM = static_cast<double>(std::max(imageWidth, imageHeight));
  }

  bool readyMade = false;
  // The file just read, with its alpha: the mask is taken from them rather
  // than from a second reading of the same file.
  CVGGenericImage2D fileColour, fileAlpha;
  CVGString fileRead;
  if (imageCache.HasImage(fileName)) {
    Trace("load from image cache!");
    RGBImage cached;
    imageCache.GetImage(fileName, cached);
    currentImage = cached;
    Trace("done!");
    readyMade = true;
  } else if (!IsEmpty(fileName)) {
    bool found = false;
    const CVGString toLoad = calibration != nullptr ? calibration->GetCorrectedImagePath(fileName, found) : fileName;
    if (found) {
      imageLensCorrected = true;
      readyMade = true;
    }
    CVGGenericImage2D loaded;
    CVGString loadedPath;
    if (!TryLoadImageFile(toLoad, projectFolder, loaded, loadedPath, &fileAlpha))
      throw CVGException("3D Z.E.L. File Exception");
    currentImage = ToRGB8(loaded);
    fileColour = loaded;
    fileRead = loadedPath;
    if (!readyMade) {
      if (std::as_const(paths)[at] == fileName) paths[at] = loadedPath;
      if (std::as_const(silhouettePaths)[at] == fileName) silhouettePaths[at] = loadedPath;
      fileName = loadedPath;
    }
  } else {
    RGBImage blank(imageWidth, imageHeight);
    blank.Fill({80, 20, 70});
    currentImage = blank;
  }
  Trace("The image %s has %d X %d pixels.", TextOf(fileName), currentImage.Width(), currentImage.Height());

  const bool masked = IsImageMasked(index);
  MaskImage storedMask;
  bool mayReduce = true;
  if (masked) {
    storedMask = Unpack(std::as_const(masks)[at]);
    currentMask = storedMask;
    currentImageIndex = index;
    if (storedMask.Width() == currentImage.Width() && storedMask.Height() == currentImage.Height())
      mayReduce = false;
  }
  for (int j = 0; j < GetImageCount(); ++j) {
    const CVGString& p = std::as_const(paths)[static_cast<std::size_t>(j)];
    const CVGString& s = std::as_const(silhouettePaths)[static_cast<std::size_t>(j)];
    if (!IsEmpty(p) && !IsEmpty(s) && p != s) mayReduce = false;
  }

  int targetWidth = currentImage.Width();
  int targetHeight = currentImage.Height();
  if (masked && storedMask.Width() > 0 && storedMask.Height() > 0) {
    targetWidth = storedMask.Width();
    targetHeight = storedMask.Height();
  }

  bool reduce = useSubsampledImages;
  if (imageSizeKnown) {
    if (currentImage.Width() == imageWidth && currentImage.Height() == imageHeight) reduce = false;
    if (currentImage.Width() > imageWidth && currentImage.Height() > imageHeight) reduce = true;
  }
  reduce = reduce && mayReduce && !IsCompressedPNM(fileName);

  ZELImageSubsampler reducer(2.0);
  if (reduce) reducer.WorkingSize(currentImage.Width(), currentImage.Height(), targetWidth, targetHeight);

  lensCorrectionEnabled = true;
  if ((std::as_const(flags)[at] & SyntheticView) == 0 && subsampler.FindImage(fileName) == -1 && !readyMade &&
      calibration != nullptr) {
    progress.NextInterval(useSubsampledImages ? 60 : 100);
    CVGGenericImage2D image = currentImage;
    if (calibration->CorrectImage(image, fileName, targetWidth, targetHeight, false)) currentImage = RGBImage(image);
    bool found = false;
    calibration->GetCorrectedImagePath(fileName, found);
    if (found) imageLensCorrected = true;
  }

  if (reduce) {
    progress.NextInterval(100);
    reducer.Resample(currentImage, textureMapSize, 1);
  }

  if (HasCamera(index)) {
    imageWidth = currentImage.Width();
    imageHeight = currentImage.Height();
    imageSizeKnown = true;
  }
  currentImageIndex = index;
  currentMask = masked ? storedMask : MaskImage();
  Trace("Loading+Subsampling time = %f.", timer.ElapsedSeconds());

  if (!IsEmpty(fileName) && !imageCache.HasImage(fileName)) {
    Trace("caching...");
    imageCache.AddImage(fileName, currentImage);
  }

  if (HasCamera(index)) {
    Trace("--->camera %d", index);
    const double relative = std::as_const(cameras)[at].Intrinsics().Fx() /
                            std::max(currentImage.Width(), currentImage.Height());
    Trace("rel focal length %f 35 mm equiv %f", relative, 35.0 * relative);
    Trace("----->");
  }

  if (!IsImageMasked(index) && (Has(fileName, ".png") || Has(fileName, ".PNG") || Has(fileName, ".tif") ||
                                Has(fileName, ".TIF") || IsCompressedPNM(fileName))) {
    if (!IsEmpty(fileRead) && fileRead == fileName && !IsCompressedPNM(fileName))
      LoadMaskFromImageFile(index, fileName, fileColour, fileAlpha);
    else
      LoadMaskFromImageFile(index, fileName);
    masks[static_cast<std::size_t>(currentImageIndex)] = PackedMask(currentMask);
  }
}

void ZELPrivateData::LoadMaskFromImageFile(int index, const CVGString& file) {
  CVGGenericImage2D colour;
  CVGGenericImage2D alpha;
  const std::string name = TextOf(file);
  if (!IsCompressedPNM(file)) {
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".png") == 0)
      CVGImageIO::LoadPNG(name, colour, alpha);
    else
      CVGImageIO::LoadTIFF(name, colour, alpha);
  }
  LoadMaskFromImageFile(index, file, colour, alpha);
}

void ZELPrivateData::LoadMaskFromImageFile(int index, const CVGString& file, const CVGGenericImage2D& fileColour,
                                           const CVGGenericImage2D& fileAlpha) {
  const auto at = static_cast<std::size_t>(index);
  if (currentImageIndex >= 0) masks[static_cast<std::size_t>(currentImageIndex)] = PackedMask(currentMask);
  currentImageIndex = index;
  const int requiredWidth = currentImage.Width();
  const int requiredHeight = currentImage.Height();
  Trace("Required image size (before LoadPNG)=%d X %d", requiredWidth, requiredHeight);

  CVGGenericImage2D colour = fileColour;
  CVGGenericImage2D alpha = fileAlpha;
  const std::string name = TextOf(file);
  if (IsCompressedPNM(file)) {
    std::string twin = name;
    std::size_t at2 = twin.find(".ppm.gz");
    if (at2 == std::string::npos) at2 = twin.find(".PPM.GZ");
    twin[at2 + 2] = twin[at2 + 2] == 'P' ? 'G' : 'g';
    try {
      CVGGenericImage2D grey = CVGImageIO::Load(twin);
      if (grey.ColourClass() == 2 && grey.Precision() == 1 && grey.StorageKind() == 0) {
        const CVGMemoryArray2D<char> bytes(grey);
        const bool anyZero =
            std::any_of(bytes.cbegin(), bytes.cend(), [](const auto& p) { return p.value == 0; });
        if (anyZero) alpha = grey;
      }
    } catch (const std::exception& e) {
      Trace("no mask twin: %s", e.what());
    }
  }

  lensCorrectionEnabled = true;
  const bool hasAlpha = alpha.HasBody() && alpha.Width() > 0;
  if (hasAlpha && calibration != nullptr) {
    CVGString photograph = std::as_const(paths)[at];
    if (IsEmpty(photograph)) photograph = std::as_const(silhouettePaths)[at];
    const int k = subsampler.FindImage(photograph);
    if (k >= 0) photograph = subsampler.PhotographPath(k);
    if (strcasecmp(TextOf(file), TextOf(photograph)) == 0)
      calibration->CorrectImage(alpha, photograph, requiredWidth, requiredHeight, false);
  }

  const int colourWidth = colour.HasBody() ? colour.Width() : 0;
  const int colourHeight = colour.HasBody() ? colour.Height() : 0;
  Trace("PNG image size (after LoadPNG)=%d X %d", colourWidth, colourHeight);
  if ((colourWidth < requiredWidth && colourHeight > requiredHeight) ||
      (colourWidth > requiredWidth && colourHeight < requiredHeight))
    throw CVGException("Image mask has a wrong size");

  if (hasAlpha) {
    CVGMemoryArray2D<char> bytes(alpha);
    for (auto& p : bytes) p.value = p.value < 128 ? 1 : 0;
    if (colourWidth == requiredWidth && colourHeight == requiredHeight &&
        bytes.Width() == requiredWidth && bytes.Height() == requiredHeight) {
      currentMask = bytes;
    } else {
      MaskImage mask(requiredWidth, requiredHeight);
      auto* out = reinterpret_cast<std::uint8_t*>(mask.begin());
      if (bytes.Width() < requiredWidth && bytes.Height() < requiredHeight)
        ScaleMaskUp(bytes, out, requiredWidth, requiredHeight);
      else
        ScaleMaskDown(bytes, out, requiredWidth, requiredHeight);
      currentMask = mask;
    }
    flags[at] |= HasMask;
  } else {
    Trace("PNG Alpha channel is NULL");
    currentMask = MaskImage(requiredWidth, requiredHeight);
  }
}
