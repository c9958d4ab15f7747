// Making a photograph current: from the image cache or its file, corrected,
// reduced to the working size, with its mask; and masks from image files.

#include "engine/ZELPhotographLoading.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGThreadPool.h"
#include "core/CVGTimer.h"
#include "core/Trace.h"
#include "engine/ZELPhotographFiles.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "platform/LargePages.h"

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

// Whether LoadImage reduces a photograph read at width x height under
// `name`, and to what size.
struct LoadPlan {
  bool reduce = false;
  int targetWidth = 0;
  int targetHeight = 0;
};

LoadPlan PlanLoad(const ZELLoadInputs& in, const CVGString& name, int width, int height) {
  bool mayReduce = !in.mixedPaths;
  if (in.masked && in.maskWidth == width && in.maskHeight == height) mayReduce = false;
  LoadPlan plan;
  plan.targetWidth = width;
  plan.targetHeight = height;
  if (in.masked && in.maskWidth > 0 && in.maskHeight > 0) {
    plan.targetWidth = in.maskWidth;
    plan.targetHeight = in.maskHeight;
  }
  bool reduce = in.useSubsampled;
  if (in.sizeKnown) {
    if (width == in.width && height == in.height) reduce = false;
    if (width > in.width && height > in.height) reduce = true;
  }
  plan.reduce = reduce && mayReduce && !IsCompressedPNM(name);
  if (plan.reduce) ZELImageSubsampler(2.0).WorkingSize(width, height, plan.targetWidth, plan.targetHeight);
  return plan;
}

// The project's part of a load's reduction: the working size, its setting
// and whether some image has a PATH and a SILHOUETTE that differ.
void TakeWorkingSize(const ZELPrivateData& d, ZELLoadInputs& in) {
  in.mixedPaths = d.HasMixedPaths();
  in.useSubsampled = d.useSubsampledImages;
  in.sizeKnown = d.imageSizeKnown;
  in.width = d.imageWidth;
  in.height = d.imageHeight;
}

// Whether a photograph prepared from p.inputs loads as one would now: the
// same file read the same way, and, once finished, the same reduction of
// the size it was read at (the working size itself may have been found
// meanwhile).
bool LoadsAlike(const ZELPreparedPhotograph& p, const ZELLoadInputs& now) {
  const ZELLoadInputs& then = p.inputs;
  if (!(then.fileName == now.fileName && then.cached == now.cached && then.toLoad == now.toLoad &&
        then.correctedCopy == now.correctedCopy && then.folder == now.folder && then.synthetic == now.synthetic &&
        then.workingCopy == now.workingCopy && then.correctionIdle == now.correctionIdle &&
        then.textureMapSize == now.textureMapSize))
    return false;
  if (!p.finished) return true;
  // A reduction to the size read leaves the image as it is.
  const auto effect = [&](const ZELLoadInputs& in) {
    const LoadPlan plan = PlanLoad(in, in.fileName, p.readWidth, p.readHeight);
    int width = p.readWidth, height = p.readHeight;
    if (plan.reduce) ZELImageSubsampler(2.0).WorkingSize(p.readWidth, p.readHeight, width, height);
    return std::array<int, 4>{width, height, plan.targetWidth, plan.targetHeight};
  };
  return effect(then) == effect(now);
}

// Whether the loader reads a mask from the photograph's own file.
bool MaskFromFileName(const CVGString& name) {
  return Has(name, ".png") || Has(name, ".PNG") || Has(name, ".tif") || Has(name, ".TIF") || IsCompressedPNM(name);
}

}  // namespace

void ScaleMaskUp(const CVGMemoryArray2D<char>& source, std::uint8_t* target, int width, int height) {
  ScaleMask(source, target, width, height);
}

void ScaleMaskDown(const CVGMemoryArray2D<char>& source, std::uint8_t* target, int width, int height) {
  ScaleMask(source, target, width, height);
}

bool TryLoadImageFile(const CVGString& path, const std::filesystem::path& folder, CVGGenericImage2D& image,
                      CVGString& loadedPath, CVGGenericImage2D* alpha, std::string* failure) {
  Trace("trying to load %s\n", TextOf(path));
  CVGGenericImage2D unused;
  CVGGenericImage2D& alphaOut = alpha != nullptr ? *alpha : unused;
  const std::vector<std::filesystem::path> candidates = ZELPhotographCandidates(TextOf(path), folder);
  std::vector<std::string> refusals;
  for (const std::filesystem::path& file : candidates) {
    try {
      image = CVGImageIO::Load(file, alphaOut);
      loadedPath = file.c_str();
      return true;
    } catch (const std::bad_alloc&) {
      // A want of memory is no fault of the file, nor of the next one.
      throw;
    } catch (const std::exception& e) {
      Trace("Error %s\n", e.what());
      if (refusals.empty()) Trace("Failed to load image in the first try.\n");
      refusals.emplace_back(e.what());
    }
  }
  if (failure != nullptr) {
    if (refusals.empty()) {
      *failure = "no file is named";
    } else {
      // The file the user meant: the first tried when it is there, else the
      // one found beside the project.
      *failure = refusals.front();
      std::error_code error;
      const bool first = std::filesystem::exists(std::filesystem::symlink_status(candidates.front(), error));
      for (std::size_t k = 1; k < candidates.size() && !first; ++k) {
        if (std::filesystem::exists(std::filesystem::symlink_status(candidates[k], error))) {
          *failure = candidates[k].string() + ": " + refusals[k];
          break;
        }
      }
    }
  }
  return false;
}

std::string ZELFirstTriedPhotograph(const CVGString& path, const std::filesystem::path& folder) {
  const std::vector<std::filesystem::path> candidates = ZELPhotographCandidates(TextOf(path), folder);
  return candidates.empty() ? std::string(TextOf(path)) : candidates.front().string();
}

std::string ZELMaskBeyondPhotograph(int index, int maskWidth, int maskHeight, const std::string& photograph,
                                    int width, int height) {
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(maskWidth, 0));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(maskHeight, 0));
  const std::uint64_t longer = static_cast<std::uint64_t>(std::max({width, height, 0}));
  const bool wide = w > 2 * longer, high = h > 2 * longer;
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0));
  if (!wide && !high && w * h <= 4 * pixels) return {};
  return std::string(high && !wide ? "** Height value error: " : "** Width value error: ") + "the mask of image " +
         std::to_string(index) + " is " + std::to_string(w) + " x " + std::to_string(h) +
         " pixels, far beyond its photograph " + photograph + " of " + std::to_string(width) + " x " +
         std::to_string(height);
}

bool PhotographSize(const CVGString& path, const std::filesystem::path& folder, int& width, int& height) {
  for (const std::filesystem::path& file : ZELPhotographCandidates(TextOf(path), folder)) {
    try {
      int size[2] = {0, 0};
      CVGImageIO::GetImageSize(file, size);
      width = size[0];
      height = size[1];
      return true;
    } catch (const std::exception& e) {
      Trace("no size of %s: %s", file.c_str(), e.what());
    }
  }
  return false;
}

CVGString ZELPrivateData::PhotographFile(const CVGString& stored) const {
  if (IsEmpty(stored)) return stored;
  return CVGString(ZELResolvePhotograph(TextOf(stored), projectFolder).c_str());
}

const CVGString& ZELPrivateData::StoredImagePath(int index) const {
  const auto at = static_cast<std::size_t>(index);
  const CVGString& path = std::as_const(paths)[at];
  return IsEmpty(path) ? std::as_const(silhouettePaths)[at] : path;
}

CVGString ZELPrivateData::ImageFile(int index) const { return PhotographFile(StoredImagePath(index)); }

ZELLoadInputs ZELPrivateData::LoadInputsOf(int index) const {
  const auto at = static_cast<std::size_t>(index);
  ZELLoadInputs in;
  const CVGString& stored = StoredImagePath(index);
  in.fileName = PhotographFile(stored);
  in.cached = imageCache.HasImage(in.fileName);
  in.toLoad = stored;
  in.folder = projectFolder;
  if (!in.cached && !IsEmpty(in.fileName) && calibration != nullptr) {
    const CVGString corrected = calibration->GetCorrectedImagePath(in.fileName, in.correctedCopy);
    if (in.correctedCopy) {
      in.toLoad = corrected;
      in.folder.clear();
    }
  }
  in.masked = IsImageMasked(index);
  if (in.masked) {
    const PackedMask& mask = std::as_const(masks)[at];
    if (mask.HasBody()) {
      in.maskWidth = mask.Body()->Width();
      in.maskHeight = mask.Body()->Height();
    }
  }
  TakeWorkingSize(*this, in);
  in.textureMapSize = textureMapSize;
  in.synthetic = (std::as_const(flags)[at] & SyntheticView) != 0;
  in.workingCopy = subsampler.FindImage(in.fileName) != -1;
  in.correctionIdle = calibration == nullptr || IsEmpty(in.fileName) || calibration->LeavesUncorrected(in.fileName);
  return in;
}

ZELPreparedPhotograph* ZELPrivateData::PreparedPhotograph(int index) {
  const auto it = preparedPhotographs.find(index);
  return it != preparedPhotographs.end() ? it->second.get() : nullptr;
}

void ZELPrivateData::LoadImage(int index) {
  const auto at = static_cast<std::size_t>(index);
  CVGIntervalProgressReporter progress("Loading image");
  progress.NextInterval(useSubsampledImages ? 30 : 50);
  CVGTimer timer;
  timer.Start();

  // The path the project stores, and the file it names (the key of the
  // image cache and of the corrected copies). The stored path stays as it
  // is: the file is found from it at every load.
  CVGString stored = StoredImagePath(index);
  CVGString fileName = PhotographFile(stored);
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

  // The photograph read ahead on another thread, while what it was read
  // from still holds.
  ZELPreparedPhotograph* ready = PreparedPhotograph(index);
  if (ready != nullptr && (ready->current || !(ready->read || ready->fromCache) || !LoadsAlike(*ready, LoadInputsOf(index))))
    ready = nullptr;
  bool finished = false;

  bool readyMade = false;
  // The file just read, with its alpha: the mask is taken from them rather
  // than from a second reading of the same file.
  CVGGenericImage2D fileColour, fileAlpha;
  CVGString fileRead;
  if (imageCache.HasImage(fileName)) {
    Trace("load from image cache!");
    if (ready != nullptr && ready->fromCache && ready->finished) {
      currentImage = ready->image;
      ready->image = RGBImage();
      finished = true;
    } else {
      RGBImage cached;
      imageCache.GetImage(fileName, cached);
      currentImage = cached;
    }
    Trace("done!");
    readyMade = true;
  } else if (!IsEmpty(fileName)) {
    bool found = false;
    const CVGString corrected = calibration != nullptr ? calibration->GetCorrectedImagePath(fileName, found) : fileName;
    if (found) {
      imageLensCorrected = true;
      readyMade = true;
    }
    // A corrected copy is that file only; the photograph is looked for as
    // the project names it.
    const CVGString toLoad = found ? corrected : stored;
    const std::filesystem::path folder = found ? std::filesystem::path() : projectFolder;
    CVGGenericImage2D loaded;
    CVGString loadedPath;
    if (ready != nullptr && ready->read) {
      loaded = ready->colour;
      fileAlpha = ready->alpha;
      loadedPath = ready->loadedPath;
    } else {
      ++photographReads;
      std::string failure;
      if (!TryLoadImageFile(toLoad, folder, loaded, loadedPath, &fileAlpha, &failure))
        throw ZELFileException(ZELFirstTriedPhotograph(toLoad, folder), failure);
    }
    // A mask larger than its project file held is made an image only beside
    // a photograph that holds it.
    const PackedMask& mask = std::as_const(masks)[at];
    if (IsImageMasked(index) && mask.HasBody()) {
      const bool prepared = ready != nullptr && ready->read;
      const int width = prepared ? ready->readWidth : loaded.Width();
      const int height = prepared ? ready->readHeight : loaded.Height();
      const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(mask.Body()->Width(), 0)) *
                                   static_cast<std::uint64_t>(std::max(mask.Body()->Height(), 0));
      if (pixels > maskPixelsHeldByFile) {
        const std::string beyond = ZELMaskBeyondPhotograph(index, mask.Body()->Width(), mask.Body()->Height(),
                                                           TextOf(loadedPath), width, height);
        if (!beyond.empty()) throw CVGException(beyond);
      }
    }
    if (ready != nullptr && ready->read && ready->finished) {
      currentImage = ready->image;
      ready->image = RGBImage();
      finished = true;
    } else {
      currentImage = ToRGB8(loaded);
    }
    fileColour = loaded;
    fileRead = loadedPath;
    if (!readyMade) fileName = loadedPath;
  } else {
    RGBImage blank(imageWidth, imageHeight);
    blank.Fill({80, 20, 70});
    currentImage = blank;
  }
  // The size as read, before correction and reduction.
  const int readWidth = finished ? ready->readWidth : currentImage.Width();
  const int readHeight = finished ? ready->readHeight : currentImage.Height();
  Trace("The image %s has %d X %d pixels.", TextOf(fileName), readWidth, readHeight);

  const bool masked = IsImageMasked(index);
  MaskImage storedMask;
  if (masked) {
    storedMask = Unpack(std::as_const(masks)[at]);
    currentMask = storedMask;
    currentImageIndex = index;
  }
  ZELLoadInputs plain;
  plain.masked = masked;
  plain.maskWidth = storedMask.Width();
  plain.maskHeight = storedMask.Height();
  TakeWorkingSize(*this, plain);
  const LoadPlan plan = PlanLoad(plain, fileName, readWidth, readHeight);

  lensCorrectionEnabled = true;
  if (!finished && (std::as_const(flags)[at] & SyntheticView) == 0 && subsampler.FindImage(fileName) == -1 &&
      !readyMade && calibration != nullptr) {
    progress.NextInterval(useSubsampledImages ? 60 : 100);
    CVGGenericImage2D image = currentImage;
    if (calibration->CorrectImage(image, fileName, plan.targetWidth, plan.targetHeight, false))
      currentImage = RGBImage(image);
    bool found = false;
    calibration->GetCorrectedImagePath(fileName, found);
    if (found) imageLensCorrected = true;
  }

  if (plan.reduce && !finished) {
    progress.NextInterval(100);
    ZELImageSubsampler(2.0).Resample(currentImage, textureMapSize, 1);
  }

  if (HasCamera(index)) {
    imageWidth = currentImage.Width();
    imageHeight = currentImage.Height();
    imageSizeKnown = true;
  }
  currentImageIndex = index;
  CurrentImageChanged();
  if (finished) {
    ready->currentAs = currentImageSerial;
    ready->currentBody = currentImage.Body();
  }
  currentMask = masked ? storedMask : MaskImage();
  Trace("Loading+Subsampling time = %f.", timer.ElapsedSeconds());

  if (!IsEmpty(fileName) && !imageCache.HasImage(fileName)) {
    Trace("caching...");
    if (finished && ready->entry) {
      imageCache.AddCompressed(fileName, std::move(ready->entry));
      ready->entry = nullptr;
    } else {
      imageCache.AddImage(fileName, currentImage);
    }
  }

  if (HasCamera(index)) {
    Trace("--->camera %d", index);
    const double relative = std::as_const(cameras)[at].Intrinsics().Fx() /
                            std::max(currentImage.Width(), currentImage.Height());
    Trace("rel focal length %f 35 mm equiv %f", relative, 35.0 * relative);
    Trace("----->");
  }

  if (!IsImageMasked(index) && MaskFromFileName(fileName)) {
    if (!IsEmpty(fileRead) && fileRead == fileName && !IsCompressedPNM(fileName))
      LoadMaskFromImageFile(index, fileName, fileColour, fileAlpha);
    else
      LoadMaskFromImageFile(index, fileName);
    masks[static_cast<std::size_t>(currentImageIndex)] = PackedMask(currentMask);
  }
}

namespace {

// Loads one photograph as LoadImage would with p's inputs: reads only the
// files and the image cache, so it runs on any thread. Stops early (leaving
// the rest undone) on a cancel or a failure, which LoadImage then meets in
// turn.
void LoadPrepared(ZELPreparedPhotograph& p, ZELImageCache& cache, std::atomic<int>& reads) {
  const ZELLoadInputs& in = p.inputs;
  if (IsEmpty(in.fileName)) return;
  RGBImage image;
  CVGString name = in.fileName;
  bool readyMade = true;
  if (in.cached) {
    if (!cache.GetImage(in.fileName, image)) return;
    p.fromCache = true;
  } else {
    CVGGenericImage2D loaded, alpha;
    CVGString loadedPath;
    ++reads;
    if (!TryLoadImageFile(in.toLoad, in.folder, loaded, loadedPath, &alpha)) return;
    image = ToRGB8(loaded);
    p.colour = loaded;
    p.alpha = alpha;
    p.loadedPath = loadedPath;
    p.read = true;
    readyMade = in.correctedCopy;
    if (!readyMade) name = loadedPath;
  }
  p.readWidth = image.Width();
  p.readHeight = image.Height();
  if (CVGCancelled()) return;
  // A photograph found under another name, or one the lens correction may
  // change, is finished in turn.
  if (!readyMade && !(name == in.fileName && (in.synthetic || in.workingCopy || in.correctionIdle))) return;
  const LoadPlan plan = PlanLoad(in, name, image.Width(), image.Height());
  if (plan.reduce) ZELImageSubsampler(2.0).Resample(image, in.textureMapSize, 1);
  p.image = image;
  p.finished = true;
  // The loader needs the file's own images only for a mask it may hold.
  if (!MaskFromFileName(name)) {
    p.colour = CVGGenericImage2D();
    p.alpha = CVGGenericImage2D();
  }
  if (!in.cached && !CVGCancelled()) p.entry = ZELImageCache::Compress(image);
}

// The bytes a prepared photograph of width x height holds at most: its
// image, a mask and a compressed copy.
std::uint64_t PreparedBytes(int width, int height) {
  return static_cast<std::uint64_t>(std::max(width, 1)) * static_cast<std::uint64_t>(std::max(height, 1)) * 5;
}

}  // namespace

std::size_t ZELPrivateData::PreparePhotographs(const std::vector<int>& indices, bool locate, bool useCurrent,
                                               const ZELPreparedTask& task) {
  preparedPhotographs.clear();
  if (indices.empty()) return 0;
  // Held at once: one photograph a thread of the pool (more would only wait
  // in memory for their turn), and no more than fits an eighth of the free
  // memory, from 128 MB to 1 GB; always one photograph at least.
  const std::size_t most = static_cast<std::size_t>(std::max(CVGThreadPool::Current().Threads(), 1));
  const std::uint64_t budget = std::clamp<std::uint64_t>(
      static_cast<std::uint64_t>(GetAvailablePhysicalMemory() / 8.0), std::uint64_t(128) << 20,
      std::uint64_t(1) << 30);
  int guessWidth = 0, guessHeight = 0;
  std::uint64_t held = 0;
  std::size_t covered = 0;
  std::vector<std::shared_ptr<ZELPreparedPhotograph>> batch;
  std::vector<std::size_t> positions;
  for (; covered < indices.size(); ++covered) {
    const int i = indices[covered];
    if (i < 0 || i >= GetImageCount()) continue;
    auto p = std::make_shared<ZELPreparedPhotograph>();
    p->index = i;
    p->inputs = LoadInputsOf(i);
    int w = p->inputs.width, h = p->inputs.height;
    // The current image stands for itself only when its turn comes first,
    // while it is still current.
    if (useCurrent && batch.empty() && i == currentImageIndex && currentImage.HasBody() && currentImage.Width() > 0) {
      p->current = p->finished = true;
      p->image = currentImage;
      p->currentAs = currentImageSerial;
      p->currentBody = currentImage.Body();
      p->readWidth = w = currentImage.Width();
      p->readHeight = h = currentImage.Height();
    } else if (!p->inputs.sizeKnown) {
      // The first photograph's own size stands for the others.
      if (guessWidth == 0) {
        int size[2] = {0, 0};
        try {
          CVGImageIO::GetImageSize(TextOf(p->inputs.correctedCopy ? p->inputs.toLoad : p->inputs.fileName), size);
        } catch (const std::exception&) {
        }
        guessWidth = std::max(size[0], 1);
        guessHeight = std::max(size[1], 1);
      }
      w = guessWidth;
      h = guessHeight;
    }
    const std::uint64_t bytes = PreparedBytes(w, h);
    if (!batch.empty() && (held + bytes > budget || batch.size() >= most)) break;
    held += bytes;
    if (locate) p->locateKey = LocateKeyOf(i, &p->photograph);
    batch.push_back(std::move(p));
    positions.push_back(covered);
  }

  // Only this thread reports; the tasks' own reporters are quiet.
  CVGIterativeProgressReporter progress(1, "Loading images");
  progress.NextIteration();
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> done{0};
  const int count = static_cast<int>(batch.size());
  const auto tick = [&] {
    if (std::this_thread::get_id() == caller) progress.SetPercent(100.0f * static_cast<float>(done.load()) / count);
  };
  const PatternDetector detect = patternDetector;
  const int correspondences = nCorrespondences;
  ZELImageCache& cache = imageCache;
  CVGThreadPool::Current().Run(count, [&](int k) {
    if (CVGCancelled()) return;
    ZELPreparedPhotograph& p = *batch[static_cast<std::size_t>(k)];
    {
      const CVGQuietProgress quiet;
      try {
        if (!p.current) LoadPrepared(p, cache, photographReads);
        tick();
        if (locate && p.finished && !CVGCancelled()) LocatePrepared(p, detect, correspondences);
        tick();
        if (task && p.finished && !CVGCancelled()) task(p, positions[static_cast<std::size_t>(k)]);
      } catch (const std::exception& e) {
        // Met again, and reported, when the photograph's turn comes.
        Trace("preparing image %d: %s", p.index, e.what());
      } catch (...) {
        Trace("preparing image %d failed", p.index);
      }
    }
    ++done;
    tick();
  });
  // The tasks' decoding buffers, freed on the pool's threads, go back to the
  // system rather than stay with each thread (one thread works alone and
  // reuses its own).
  if (CVGThreadPool::Current().Threads() > 1) tavo::platform::ReleaseFreeMemory();
  for (auto& p : batch) {
    // The current image is no longer shared, so that writing access to it
    // keeps its pixels where they are.
    if (p->current) p->image = RGBImage();
    preparedPhotographs[p->index] = std::move(p);
  }
  return covered;
}

void ZELPrivateData::LoadMaskFromImageFile(int index, const CVGString& file, bool requireMask) {
  CVGGenericImage2D colour;
  CVGGenericImage2D alpha;
  const std::string name = TextOf(file);
  if (!IsCompressedPNM(file)) {
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".png") == 0)
      CVGImageIO::LoadPNG(name, colour, alpha);
    else
      CVGImageIO::LoadTIFF(name, colour, alpha);
    if (requireMask && !(alpha.HasBody() && alpha.Width() > 0)) throw CVGException(name + ": no alpha channel");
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
    } catch (const std::bad_alloc&) {
      // A want of memory is no missing twin: the photograph would lose its
      // mask for it.
      throw;
    } catch (const std::exception& e) {
      Trace("no mask twin: %s", e.what());
    }
  }

  lensCorrectionEnabled = true;
  const bool hasAlpha = alpha.HasBody() && alpha.Width() > 0;
  if (hasAlpha && calibration != nullptr) {
    CVGString photograph = ImageFile(index);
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
