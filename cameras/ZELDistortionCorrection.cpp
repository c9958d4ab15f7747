// Distortion correction of photographs: the choice of the calibration item
// for a photograph, the block-interpolated remap and the temporary corrected
// copies. The preview of the calibration photographs, which scales on the
// offscreen canvas, is in ZELCalibrationPreview.cpp.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "core/CVGPrivateTemp.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "imaging/CVGImageIO.h"
#include "imaging/ImageCameraInfo.h"

namespace {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using Grey8 = CVGPixelOf<CVGItCl, char>;

// Photograph position of the corrected position (x, y) in 1/256 pixel,
// truncated toward zero (kept far inside the 64-bit range).
void GridEntry(const ZELDistortionModel& m, double x, double y, std::int64_t& X, std::int64_t& Y) {
  // The factor g scales the offset both in the radius and in the result. With g = 1, k1 = 0.1, k2
  // = 0, dx = ax and dy = 0, r2 is 1 and d is 1.1, so the photograph is read at cx + 1.1 ax.
  const double dx = x - m.cx;
  const double dy = y - m.cy;
  const double u = m.g * dx / m.ax;
  const double v = m.g * dy / m.ay;
  const double r2 = u * u + v * v;
  const double d = 1.0 + m.k1 * r2 + m.k2 * r2 * r2;
  auto fixed = [](double p) {
    const double limit = 1e15;
    // NaN fails this test and becomes 0; std::clamp would let it through, and casting it to an
    // integer is undefined. The limit leaves headroom for Remap, which multiplies entries by
    // weights adding up to 8.
    if (!(p == p)) return std::int64_t{0};
    return static_cast<std::int64_t>(std::clamp(p * 256.0, -limit, limit));
  };
  X = fixed(m.cx + m.g * d * dx);
  Y = fixed(m.cy + m.g * d * dy);
}

// Column (or row) pair and weight of a position in 1/256 pixel.
struct Tap {
  int p0, p1, f;
};

// Positions outside the photograph repeat its border pixel. q = 700 gives p0 = 2, p1 = 3 and
// weight f = 188 of 256 for p1. q = -100 puts both taps on pixel 0, so its f of 156 has no effect.
// size must be at least 1.
Tap MakeTap(std::int64_t q, int size) {
  Tap t{};
  const std::int64_t whole = q >> 8;  // floor
  const std::int64_t last = size - 1;
  t.p0 = static_cast<int>(q < 0 ? 0 : std::min(whole, last));
  // The bound is -256 and not 0 because whole + 1 is still 0 for q from -256 to -1 and turns
  // negative below that.
  t.p1 = static_cast<int>(q < -256 ? 0 : std::min(whole + 1, last));
  t.f = static_cast<int>(q & 255);
  return t;
}

// Works backwards, looking up a photograph position for each target pixel, so the target gets no
// holes. The model is evaluated at the corners of 8 by 8 blocks and interpolated between them in
// integers. Channels must equal the bytes per pixel of P, since pixels are handled as raw bytes.
// With an empty source or target the target stays untouched.
template <class P, int Channels>
void Remap(const CVGMemoryArray2D_Pixel<P>& source, CVGMemoryArray2D_Pixel<P>& target,
           const ZELDistortionModel& model) {
  const int wi = source.Width();
  const int hi = source.Height();
  const int wo = target.Width();
  const int ho = target.Height();
  if (wi < 1 || hi < 1 || wo < 1 || ho < 1) return;
  // The model is in photograph pixels, so target positions are scaled up first. A source 4000 wide
  // and a target 1000 wide give sx = 4, and the corner at target column 24 is evaluated at 96.
  const double sx = static_cast<double>(wi) / wo;
  const double sy = static_cast<double>(hi) / ho;
  // One grid point per block corner; partial blocks get their own corners.
  const int blocksX = (wo + 7) >> 3;
  const int blocksY = (ho + 7) >> 3;
  // A row has one more corner than it has blocks: wo = 20 gives 3 blocks with corners at columns
  // 0, 8, 16 and 24, the last one beyond the target.
  const std::size_t gw = static_cast<std::size_t>(blocksX) + 1;
  std::vector<std::int64_t> gridX(gw * (static_cast<std::size_t>(blocksY) + 1));
  std::vector<std::int64_t> gridY(gridX.size());
  for (int i = 0; i <= blocksY; ++i)
    for (int j = 0; j <= blocksX; ++j) {
      const std::size_t k = static_cast<std::size_t>(i) * gw + static_cast<std::size_t>(j);
      GridEntry(model, 8.0 * j * sx, 8.0 * i * sy, gridX[k], gridY[k]);
    }

  CVGIterativeProgressReporter progress(blocksY, "");
  // Read as unsigned, since samples above 127 would be negative where char is signed. The stride
  // assumes that the source rows follow each other without padding.
  const auto* in = reinterpret_cast<const std::uint8_t*>(source.cbegin());
  const std::size_t stride = static_cast<std::size_t>(wi) * Channels;
  for (int bi = 0; bi < blocksY; ++bi) {
    progress.NextIteration();
    for (int bj = 0; bj < blocksX; ++bj) {
      const std::size_t k00 = static_cast<std::size_t>(bi) * gw + static_cast<std::size_t>(bj);
      const std::size_t k01 = k00 + gw;
      const std::size_t k10 = k00 + 1;
      const std::size_t k11 = k01 + 1;
      for (int by = 0; by < 8; ++by) {
        const int y = 8 * bi + by;
        if (y >= ho) break;
        auto* out = reinterpret_cast<std::uint8_t*>(target.Row(y));
        // Positions on the block's left and right edges at this row. The weights add up to 8,
        // which the shift divides out: corners 1000 and 1080 at by = 3 give (5000 + 3240) >> 3 =
        // 1030.
        const std::int64_t lx = (gridX[k00] * (8 - by) + gridX[k01] * by) >> 3;
        const std::int64_t ly = (gridY[k00] * (8 - by) + gridY[k01] * by) >> 3;
        const std::int64_t rx = (gridX[k10] * (8 - by) + gridX[k11] * by) >> 3;
        const std::int64_t ry = (gridY[k10] * (8 - by) + gridY[k11] * by) >> 3;
        for (int bx = 0; bx < 8; ++bx) {
          const int x = 8 * bj + bx;
          if (x >= wo) break;
          const Tap tx = MakeTap((lx * (8 - bx) + rx * bx) >> 3, wi);
          const Tap ty = MakeTap((ly * (8 - bx) + ry * bx) >> 3, hi);
          const std::uint8_t* r0 = in + static_cast<std::size_t>(ty.p0) * stride;
          const std::uint8_t* r1 = in + static_cast<std::size_t>(ty.p1) * stride;
          const std::size_t c0 = static_cast<std::size_t>(tx.p0) * Channels;
          const std::size_t c1 = static_cast<std::size_t>(tx.p1) * Channels;
          for (int c = 0; c < Channels; ++c) {
            // The four weights add up to 256 * 256, removed by the shift of 16. With ty.f = 0 and
            // tx.f = 64, samples 100 and 200 give 125.
            const std::int64_t value = (static_cast<std::int64_t>(r1[c1 + c]) * tx.f * ty.f +
                                        static_cast<std::int64_t>(r1[c0 + c]) * (256 - tx.f) * ty.f +
                                        static_cast<std::int64_t>(r0[c1 + c]) * tx.f * (256 - ty.f) +
                                        static_cast<std::int64_t>(r0[c0 + c]) * (256 - tx.f) * (256 - ty.f)) >>
                                       16;
            out[static_cast<std::size_t>(x) * Channels + c] =
                static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
          }
        }
      }
    }
  }
}

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// The file name of a stored path, split on both separators.
std::string FileNameOf(const char* path) {
  std::string text = path != nullptr ? path : "";
  // Looking for the backslash as well keeps the folder part of a Windows path out of the name.
  const std::size_t slash = text.find_last_of("/\\");
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

// Turns size-independent values into pixels of a w by h photograph. With x0 = 0.5 and w = 4000, cx
// is 1999.5, midway between columns 0 and 3999. Half the shorter side is the unit radius, so the
// same k1 and k2 serve any resolution and both orientations.
ZELDistortionModel DistortionModelOf(const ZELCalibrationData::ZELFixedIntrinsics& item, int w, int h) {
  ZELDistortionModel model;
  model.k1 = item.k1Norm;
  model.k2 = item.k2Norm;
  model.cx = w * item.x0 - 0.5;
  model.cy = h * item.y0 - 0.5;
  model.ax = std::min(w, h) / 2.0;
  model.ay = model.ax * item.aspect;
  model.g = item.rescale;
  return model;
}

// The caller sets the output scale through the size of target; the model must be built for the
// size of source.
void UndistortImage(const CVGMemoryArray2D<char>& source, CVGMemoryArray2D<char>& target,
                    const ZELDistortionModel& model) {
  Remap<Grey8, 1>(source, target, model);
}

void UndistortImage(const ZELCalibrationData::RGBImage& source, ZELCalibrationData::RGBImage& target,
                    const ZELDistortionModel& model) {
  Remap<RGB8, 3>(source, target, model);
}

// Picks one calibration item, by focal length where there is metadata, and replaces image by its
// corrected version of width by height pixels. When it returns false, image is unchanged.
bool ZELCalibrationData::CorrectImage(CVGGenericImage2D& image, const CVGString& path, int width,
                                      int height, bool save) {
  if (!image.HasBody() || image.Precision() != 1 || image.StorageKind() != 0) return false;
  const ItemList rememberedItems = activeItems;
  const CVGString rememberedIdentity = activeIdentity;

  ImageCameraInfo info{};
  const bool hasInfo = ReadImageCameraInfo(TextOf(path), info);
  if (Contains(info.CommentText.data(), "Tarsuvian") || Contains(info.CommentText.data(), "No lens distortion")) {
    Trace("NO LENS CORRECTION REQUIRED!");
    return false;
  }
  if (!isCalibrated) {
    if (!hasInfo) return false;
    // Items read here stay active for later photographs, unlike those read below for a differing
    // camera, because fromDatabase remains false.
    if (!ReadCameraDatabase(info.MakeText.data(), info.ModelText.data())) return false;
  }
  if (activeItems.empty()) return false;
  isCalibrated = true;

  bool fromDatabase = false;
  // Has an effect only once the database has replaced the active items for this photograph; the
  // exits below that point call it.
  auto restore = [&] {
    if (!fromDatabase) return;
    activeItems = rememberedItems;
    activeIdentity = rememberedIdentity;
  };
  ZELFixedIntrinsics item = activeItems[0];
  const std::size_t n0 = activeItems.size();
  if (!hasInfo) {
    // Without metadata the middle item is the guess, the lower one for an even count: index 1 of
    // 4, index 2 of 5.
    if (n0 > 1) item = activeItems[(n0 - 1) / 2];
  } else {
    const CVGString identity = BuildCalibrationIdentity(info.MakeText.data(), info.ModelText.data());
    // For another camera the database is tried first. If that fails, the active items are still
    // used when they carry no identity, and refused when they carry one.
    if (!SameIdentity(activeIdentity.CStr(), identity.CStr())) {
      if (ReadCameraDatabase(info.MakeText.data(), info.ModelText.data())) {
        fromDatabase = true;  // for this photograph only
      } else if (activeIdentity.CStr() != nullptr && *activeIdentity.CStr() != '\0') {
        return false;  // never another camera's calibration
      }
    }
    if (activeItems.empty()) {
      restore();
      return false;
    }
    const std::size_t n = activeItems.size();
    // Chosen anew, since the database may have replaced the list. The search below needs the items
    // in ascending exifF.
    item = activeItems[0];
    // Compared in float, because a double 5.8 and a float 5.8 differ and an exact match would be
    // missed.
    const float f = info.FocalLengthMm;
    std::size_t i = 0;
    while (i < n && static_cast<float>(activeItems[i].exifF) < f) ++i;
    if (i == n) {
      // No extrapolation: beyond either end of the list the end item is used as it is.
      item = activeItems[n - 1];
    } else if (i == 0) {
      item = activeItems[0];
    } else if (f == static_cast<float>(activeItems[i].exifF)) {
      item = activeItems[i];
    } else if (i == 1 && activeItems[0].exifF == 0.0) {
      // exifF = 0 marks a calibration from photographs without a focal length, so it is no point
      // to interpolate from.
      item = activeItems[1];
    } else {
      const ZELFixedIntrinsics& a = activeItems[i - 1];
      const ZELFixedIntrinsics& b = activeItems[i];
      Trace("interpolating %f between %f and %f", static_cast<double>(f), a.exifF, b.exifF);
      // Here a.exifF < f < b.exifF, so the divisor is positive. f = 7.5 between 6 and 12 gives t =
      // 0.25, three quarters of a and one quarter of b.
      const double t = (f - a.exifF) / (b.exifF - a.exifF);
      auto mix = [t](double p, double q) { return (1.0 - t) * p + t * q; };
      item.aspect = mix(a.aspect, b.aspect);
      item.x0 = mix(a.x0, b.x0);
      item.y0 = mix(a.y0, b.y0);
      item.k1Norm = mix(a.k1Norm, b.k1Norm);
      item.k2Norm = mix(a.k2Norm, b.k2Norm);
      // Taken from the longer focal length, not mixed.
      item.rescale = b.rescale;
    }
  }

  Trace("correcting image");
  const int w = image.Width();
  const int h = image.Height();
  // Built for the size of the photograph, not for width and height; Remap bridges the two.
  const ZELDistortionModel model = DistortionModelOf(item, w, h);
  Trace("rescaling %f", item.rescale);
  if (image.ColourClass() == 3) {
    RGBImage corrected(width, height);
    UndistortImage(RGBImage(image), corrected, model);
    image = corrected;
    // image already holds the result, so a failed save loses just the copy on disk.
    if (save) SaveCorrectedImage(image, path);
  } else if (image.ColourClass() == 2) {
    CVGMemoryArray2D<char> corrected(width, height);
    UndistortImage(CVGMemoryArray2D<char>(image), corrected, model);
    image = corrected;
  }
  Trace("done correction");
  restore();
  return true;
}

void ZELCalibrationData::SaveCorrectedImage(const CVGGenericImage2D& image, const CVGString& path) {
  const std::string name = FileNameOf(path.CStr());
  std::string base = name;
  std::string extension;
  std::string lowered = name;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t dot = std::string::npos;
  // The double extension is kept whole: "scan.PPM.GZ" splits into "scan" and ".PPM.GZ". The length
  // test demands at least one character before it.
  if (lowered.size() > 7 && (lowered.ends_with(".ppm.gz") || lowered.ends_with(".pgm.gz")))
    dot = name.size() - 7;
  else
    dot = name.find_last_of('.');
  if (dot != std::string::npos) {
    base = name.substr(0, dot);
    extension = name.substr(dot);
  }
  if (base.size() > 64) base.resize(64);
  // Declared outside the try block so that the handler can delete a partly written file.
  std::filesystem::path copy;
  try {
    const std::filesystem::path folder = CVGEnsurePrivateTempFolder();
    // This reserves the name; the descriptor is closed at once because the image is written
    // through the path.
    const int fd = CVGCreatePrivateFile(folder, base, extension, copy);
    if (fd < 0) return;
    ::close(fd);
    CVGImageIO::Save(image, copy, 100);
    // The writer replaced the file; keep it private.
    if (::chmod(copy.c_str(), 0600) != 0) throw CVGException("cannot protect corrected copy");
  } catch (const std::exception& e) {
    Trace("cannot save corrected copy: %s", e.what());
    if (!copy.empty()) {
      // The error_code overload keeps the clean-up from throwing out of the handler.
      std::error_code ignored;
      std::filesystem::remove(copy, ignored);
    }
    return;
  }
  const std::filesystem::path key(TextOf(path));
  auto old = correctedCopies.find(key);
  // A photograph corrected again drops its previous copy. The comparison protects the new file
  // should both have the same name.
  if (old != correctedCopies.end() && old->second != copy) {
    std::error_code ignored;
    std::filesystem::remove(old->second, ignored);
  }
  correctedCopies[key] = copy;
}

CVGString ZELCalibrationData::GetCorrectedImagePath(const CVGString& path, bool& found) const {
  found = false;
  if (path.CStr() == nullptr) return path;
  auto it = correctedCopies.find(std::filesystem::path(path.CStr()));
  if (it == correctedCopies.end()) return path;
  // The temporary file may have gone since it was saved, so it is opened before its path is handed
  // out. Otherwise the caller gets the original path back and found stays false.
  std::ifstream probe(it->second, std::ios::binary);
  if (!probe) return path;
  found = true;
  return CVGString(it->second.c_str());
}
