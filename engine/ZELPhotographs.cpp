// The facade's photograph operations: mask files, the progressive display
// of cached photographs and the preview of the lens calibration.

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "core/CVGFileFailure.h"
#include "core/CVGInputFile.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPhotographLoading.h"
#include "imaging/CVGImageIO.h"
#include "imaging/ImageCameraInfo.h"
#include "imaging/subsampler/ZELImageSubsampler.h"

namespace {

// The file image i is cached under.
CVGString PathOf(const ZELPrivateData& d, int i) { return d.ImageFile(i); }


}  // namespace

// The checks run from the cheapest to the one that needs the whole file measured, and buffer is
// written only after the last has passed, so a refused mask leaves the caller's w x h bytes
// untouched.
void ZEL::LoadPGMMask(const std::filesystem::path& path, std::uint8_t* buffer, int w, int h) const {
  // Only a regular file: a pipe would be waited on.
  if (const std::string problem = CVGInputFileProblem(path); !problem.empty())
    throw CVGFileException(path, "Can't open PGM file:", problem);
  // Binary mode matters because the pixels are raw bytes, which a text stream may translate on
  // some platforms.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CVGFileException(path, "Can't open PGM file:", CVGSystemCause(errno));
  std::string magic;
  if (!(in >> magic) || magic != "P5") {
    // A colour picture holds no mask of its own.
    if (magic == "P6" || magic == "P3") throw CVGException("need a raw PGM: " + path.string() + " is not greyscale");
    throw CVGException("need a raw PGM");
  }
  long long fileWidth = 0;
  long long fileHeight = 0;
  SkipPGMComments(in);
  if (!(in >> fileWidth >> fileHeight)) throw CVGException("need a raw PGM");
  if (fileWidth <= 0 || fileHeight <= 0) throw CVGException("truncated PGM file");
  // The image readers' pixel limit, before anything is read or made for the
  // size the header declares.
  if (const std::string refusal = CVGImageIO::SizeRefusal(fileWidth, fileHeight); !refusal.empty())
    throw CVGException("PGM mask too large: " + refusal);
  // A file may be smaller or larger than the photograph, but not smaller one way and larger the
  // other. For a 100 x 100 buffer, 50 x 50 and 100 x 50 pass, while 200 x 50 is refused.
  if ((fileWidth < w && fileHeight > h) || (fileWidth > w && fileHeight < h))
    throw CVGException("mask is of wrong size");
  long long maximum = 0;
  SkipPGMComments(in);
  if (!(in >> maximum) || maximum < 1 || maximum > 255) throw CVGException("need a raw PGM");
  // Exactly one byte is taken. Skipping all white space here would also swallow leading pixels
  // whose values happen to be blanks, and shift the picture.
  in.get();  // the single blank after the maximum
  const std::streamoff position = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Dividing instead of multiplying keeps the test free of overflow. With 4999 bytes left for 100
  // x 50 pixels, 4999 / 100 = 49 is less than 50 and the file is refused. The width was checked
  // above to be positive, so the division is defined.
  if (position < 0 || size < position || (size - position) / fileWidth < fileHeight)
    throw CVGException("truncated PGM file");
  in.seekg(position);
  const auto fw = static_cast<int>(fileWidth);
  const auto fh = static_cast<int>(fileHeight);
  CVGMemoryArray2D<char> pixels(fw, fh);
  if (!in.read(reinterpret_cast<char*>(pixels.begin()), static_cast<std::streamsize>(fileWidth * fileHeight)))
    throw CVGException("truncated PGM file");
  // Dark becomes 1 and light 0: 127 gives 1, 128 gives 0. SaveCurrentMask writes the opposite way
  // round, so a saved PGM reads back as the same mask.
  for (auto& p : pixels) p.value = p.value < 128 ? 1 : 0;
  // The equal size needs no resampling. Otherwise the height alone picks the name called, which
  // does not change the result, as both scalers follow one rule.
  if (fw == w && fh == h)
    std::copy(reinterpret_cast<const std::uint8_t*>(pixels.cbegin()),
              reinterpret_cast<const std::uint8_t*>(pixels.cend()), buffer);
  else if (fh < h && w != 0)
    ScaleMaskUp(pixels, buffer, w, h);
  else
    ScaleMaskDown(pixels, buffer, w, h);
}

// Writes the mask of the current image, with the photograph's colours beside it for PNG and TIFF
// and alone for PGM. The ending of the file name, in either case, picks the format.
void ZEL::SaveCurrentMask(const std::filesystem::path& path) const {
  const ZELPrivateData::RGBImage colour = data->currentImage;
  ZELPrivateData::MaskImage mask = data->currentMask;
  // The local mask gets its own pixels before the loop inverts them; otherwise the change could
  // reach currentMask, which it was copied from.
  mask.Detach();
  for (auto& p : mask) p.value = p.value == 0 ? 255 : 0;
  const std::string name = path.filename().string();
  const std::size_t dot = name.find_last_of('.');
  // A name without a dot writes nothing and raises nothing, and so does an ending that matches
  // none of the three below.
  if (dot == std::string::npos) return;
  const char* extension = name.c_str() + dot;
  if (strcasecmp(extension, ".png") == 0)
    CVGImageIO::SavePNG(path, colour, mask, true);
  else if (strcasecmp(extension, ".tif") == 0)
    CVGImageIO::SaveTIFF(path, colour, mask, true);
  else if (strcasecmp(extension, ".pgm") == 0)
    CVGImageIO::Save(mask, path, 100);
}

// True when the working size differs from the photograph's own size and subsampling is switched
// on. The switch is looked at last, so the size is read and traced even when it is off.
bool ZEL::WouldSubsampleImage(const CVGString& path) const {
  const CVGString fileName = data->PhotographFile(path);
  ImageCameraInfo info{};
  int size[2] = {0, 0};
  // The frame size in the camera information is taken only when both sides are positive; failing
  // that, the image itself is asked.
  if (ReadImageCameraInfo(TextOf(fileName), info) && info.FrameWidth > 0 && info.FrameHeight > 0) {
    size[0] = info.FrameWidth;
    size[1] = info.FrameHeight;
  } else {
    CVGImageIO::GetImageSize(TextOf(fileName), size);
  }
  ZELImageSubsampler subsampler;
  int workWidth = 0;
  int workHeight = 0;
  subsampler.WorkingSize(size[0], size[1], workWidth, workHeight);
  Trace("Testing subsampling %d %d (%d %d)", size[0], size[1], workWidth, workHeight);
  return data->useSubsampledImages && (workWidth != size[0] || workHeight != size[1]);
}

bool ZEL::IsImageCached(int i) const { return data->imageCache.HasImage(PathOf(*data, i)); }

bool ZEL::IsCachedImageInUse(int i) { return data->imageCache.IsInUse(PathOf(*data, i)); }

// The path is looked up afresh at each step. If the image's file changes between two steps, the
// slot's name no longer matches and decoding begins again.
bool ZEL::StepProgressiveImageLoad(int i, int slot, int& width, int& fullHeight, RGBPixel*& pixels,
                                   int& levelWidth, int& levelHeight, int& height) {
  return StepProgressiveImageLoad(PathOf(*data, i), slot, width, fullHeight, pixels, levelWidth, levelHeight,
                                  height);
}

CVGString ZEL::GetCachedImagePath(int i) const { return PathOf(*data, i); }

void ZEL::ReleaseProgressiveSlot(const CVGString& path, int slot) {
  std::vector<ZELImageCacheSlot>& slots = data->imageCache.Slots();
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots.size()) return;
  ZELImageCacheSlot& s = slots[static_cast<std::size_t>(slot)];
  // A slot that has meanwhile passed to another photograph is left alone, so a late release cannot
  // end that one's decoding.
  if (s.name != path) return;
  data->imageCache.EndDecode(path);
  s.decoding = false;
  s.flag = false;
  s.name = "";
}

// The first call for a path claims the slot and decodes nothing; each later call with the same
// path and slot decodes one step. True means call again, false that the last step is done or the
// slot number is out of range.
bool ZEL::StepProgressiveImageLoad(const CVGString& path, int slot, int& width, int& fullHeight,
                                   RGBPixel*& pixels, int& levelWidth, int& levelHeight, int& height) {
  ZELImageCache& cache = data->imageCache;
  std::vector<ZELImageCacheSlot>& slots = cache.Slots();
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots.size()) {
    Trace("OUT OF SLOTS!");
    return false;
  }
  ZELImageCacheSlot& s = slots[static_cast<std::size_t>(slot)];
  // Null pixels with a true result mean that there is nothing to show yet: the claiming call
  // returns before it sets any size.
  pixels = nullptr;
  if (s.name != path) {
    s.decoding = true;
    cache.BeginDecode(path);
    s.name = path;
    return true;
  }
  bool more = false;
  // A failed step gives the slot up before the exception goes on, so the next call for this path
  // starts from the beginning instead of resuming a broken decode.
  try {
    more = cache.DecodeStep(path, s.displayImage, fullHeight, levelWidth, levelHeight, true);
  } catch (...) {
    s.decoding = false;
    s.name = "";
    cache.EndDecode(path);
    throw;
  }
  if (!more) {
    s.decoding = false;
    cache.EndDecode(path);
    s.name = "";
  }
  width = s.displayImage.Width();
  height = s.displayImage.Height();
  // The pointer leads into the slot's own image, which the slot keeps after the last step. The
  // caller must not free it, nor use it once the slot decodes something else.
  pixels = s.displayImage.begin();
  return more;
}

void ZEL::EndProgressiveImageLoad(int i) {
  const CVGString path = PathOf(*data, i);
  data->imageCache.EndDecode(path);
  // The whole list is searched because one photograph may have been claimed in several slots.
  for (ZELImageCacheSlot& s : data->imageCache.Slots()) {
    if (s.name == path) {
      s.decoding = false;
      s.flag = false;
      s.name = "";
    }
  }
}

void ZEL::AbortProgressiveImageLoad(int i) { AbortProgressiveImageLoad(PathOf(*data, i)); }

// Only the cache is told. The slots keep their names and flags, unlike in EndProgressiveImageLoad.
void ZEL::AbortProgressiveImageLoad(const CVGString& path) {
  Trace("Aborting %s", TextOf(path));
  data->imageCache.AbortDecode(path);
}

CVGString ZEL::CorrectCalibrationImage(int& index, int size, ZELPrivateData::RGBImage& preview,
                                       ZELPrivateData::RGBImage& corrected) {
  ZELPrivateData::RGBImage p;
  ZELPrivateData::RGBImage c;
  // The results go to locals first, so preview and corrected keep their old images if the
  // correction throws. index is handed on by reference and may come back changed.
  const CVGString path = calibration->GetCorrectedCalibrationImage(index, size, p, c);
  preview = p;
  corrected = c;
  return path;
}
