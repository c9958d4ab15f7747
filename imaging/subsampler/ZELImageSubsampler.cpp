/*
 * Decides the working size of a photograph, resamples the image to it by one of four methods, and
 * keeps two parallel lists of working-copy files and their photographs. Resample asks WorkingSize
 * first, then puts a new image in the caller's handle while a second handle holds the old pixels
 * for the chosen method to read. The lists are separate from this path: names enter through
 * RecordWorkingCopy, and Reset or the destructor removes the files.
 */
#include "imaging/subsampler/ZELImageSubsampler.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGPrivateTemp.h"
#include "core/CVGThreadPool.h"
#include "imaging/CVGChannelConvert.h"
#include "imaging/subsampler/CVGGaussianKernel.h"
#include "imaging/CVGImageDispatch.h"
#include "imaging/ZELBlurAndSubsampleOp.h"
#include "platform/gl/GLCanvas.h"

namespace {

constexpr const char* kName = "ZELImageSubsampler";

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using RGBImage = ZELImageSubsampler::RGBImage;

thread_local bool tFailNextGLScale = false;

// The ratio of the widths alone sets blur and spacing. A source 4000 wide and a target 1364 wide
// give r = 2.93 and s = 3, hence seven taps and a step of 3. Below r = 0.5, s is 0: the kernel
// picks its default half width and the step is held at 1.
bool Filtered(RGBImage source, RGBImage& target) {
  const double r = static_cast<double>(source.Width()) / target.Width();
  const int s = static_cast<int>(r + 0.5);
  const int step = s < 1 ? 1 : s;
  const CVGGaussianKernel kernel(r, s);
  ZELBlurAndSubsampleOp(s, s, step, kernel).ApplyRGB(source, target);
  return true;
}

// The source line of every target line: int(i x ratio + 0.5) in single
// precision.
std::vector<int> NearestLines(int count, float ratio) {
  std::vector<int> lines(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    lines[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<float>(i) * ratio + 0.5f);
  return lines;
}

bool Nearest(const RGBImage& source, RGBImage& target) {
  const int tw = target.Width();
  const int th = target.Height();
  const float rx = static_cast<float>(source.Width()) / static_cast<float>(tw);
  const float ry = static_cast<float>(source.Height()) / static_cast<float>(th);
  const std::vector<int> columns = NearestLines(tw, rx);
  const std::vector<int> rows = NearestLines(th, ry);
  for (int y = 0; y < th; ++y) {
    const RGB8* in = source.ConstRow(rows[static_cast<std::size_t>(y)]);
    RGB8* out = target.Row(y);
    for (int x = 0; x < tw; ++x) out[x] = in[columns[static_cast<std::size_t>(x)]];
  }
  return true;
}

// Reads the next column and the next row without a bounds check. Resample calls it for reductions
// by more than 1.5, where the last position, size - ratio, has an integer part of at most size -
// 2.
bool Bilinear(const RGBImage& source, RGBImage& target) {
  const int tw = target.Width();
  const int th = target.Height();
  const float rx = static_cast<float>(source.Width()) / static_cast<float>(tw);
  const float ry = static_cast<float>(source.Height()) / static_cast<float>(th);
  // a + t (b - a), truncated, all in single precision.
  auto lerp = [](float t, int a, int b) {
    return static_cast<int>(t * static_cast<float>(b - a) + static_cast<float>(a));
  };
  // The left source column (as a byte offset) and the weight of every
  // target column, the same on every row.
  std::vector<std::size_t> lefts(static_cast<std::size_t>(tw));
  std::vector<float> weights(static_cast<std::size_t>(tw));
  for (int x = 0; x < tw; ++x) {
    const float fx = static_cast<float>(x) * rx;
    const int x0 = static_cast<int>(fx);
    lefts[static_cast<std::size_t>(x)] = static_cast<std::size_t>(x0) * 3;
    weights[static_cast<std::size_t>(x)] = fx - static_cast<float>(x0);
  }
  // The bands write into target from several threads; Resample passes a newly made image, so no
  // other handle shares its body.
  CVGParallelRows(th, static_cast<std::size_t>(tw) * static_cast<std::size_t>(th), [&](int yBegin, int yEnd) {
    for (int y = yBegin; y < yEnd; ++y) {
      const float fy = static_cast<float>(y) * ry;
      const int y0 = static_cast<int>(fy);
      const float ty = fy - static_cast<float>(y0);
      const auto* top = reinterpret_cast<const std::uint8_t*>(source.ConstRow(y0));
      const auto* bottom = reinterpret_cast<const std::uint8_t*>(source.ConstRow(y0 + 1));
      auto* out = reinterpret_cast<std::uint8_t*>(target.Row(y));
      for (int x = 0; x < tw; ++x) {
        const std::size_t left = lefts[static_cast<std::size_t>(x)];
        const std::size_t right = left + 3;
        const float tx = weights[static_cast<std::size_t>(x)];
        for (int c = 0; c < 3; ++c) {
          // The rows are blended and truncated first, then the columns: halfway from 10 to 13 is
          // 11.5, kept as 11.
          const int a = lerp(ty, top[left + c], bottom[left + c]);
          const int b = lerp(ty, top[right + c], bottom[right + c]);
          out[static_cast<std::size_t>(x) * 3 + c] = CVGConvertChannel<std::uint8_t>(lerp(tx, a, b));
        }
      }
    }
  });
  return true;
}

}  // namespace

ZELImageSubsampler::ZELImageSubsampler() { Init(2.0); }

ZELImageSubsampler::ZELImageSubsampler(double factorIn) {
  // The negated comparison also refuses NaN.
  if (!(factorIn > 0.0) || !std::isfinite(factorIn))
    throw CVGException("illegal subsampling factor");
  Init(factorIn);
}

ZELImageSubsampler::~ZELImageSubsampler() { DeleteTempFiles(); }

void ZELImageSubsampler::Init(double factorIn) {
  tempFolder = CVGPrivateTempFolderPath();
  tempFiles = hvector<CVGString>();
  photographPaths = hvector<CVGString>();
  spareA = hvector<int>();
  spareB = hvector<int>();
  factor = factorIn;
}

void ZELImageSubsampler::Reset() {
  // The files go first, since Init drops the names needed to remove them.
  DeleteTempFiles();
  Init(factor);
}

// The names stay recorded, so a second call finds those files gone and returns false.
bool ZELImageSubsampler::DeleteTempFiles() {
  bool all = true;
  for (const CVGString& name : std::as_const(tempFiles)) {
    if (name.CStr() == nullptr || std::remove(name.CStr()) != 0) all = false;
  }
  return all;
}

// Both lists grow together, so an index from FindImage also fits PhotographPath.
void ZELImageSubsampler::RecordWorkingCopy(const CVGString& tempFile,
                                           const CVGString& photographPath) {
  tempFiles.push_back(tempFile);
  photographPaths.push_back(photographPath);
}

// A null name matches nothing, null entries are passed over, and among duplicates the first wins.
int ZELImageSubsampler::FindImage(const CVGString& name) const {
  if (name.CStr() == nullptr) return -1;
  for (std::size_t i = 0; i < tempFiles.size(); ++i) {
    const char* entry = tempFiles[i].CStr();
    if (entry != nullptr && std::strcmp(entry, name.CStr()) == 0) return static_cast<int>(i);
  }
  return -1;
}

const CVGString& ZELImageSubsampler::PhotographPath(int index) const {
  CVG_ASSERT(index >= 0 && static_cast<std::size_t>(index) < photographPaths.size(),
             "working copy index out of range");
  return photographPaths[static_cast<std::size_t>(index)];
}

// For 4000 x 3000 at factor 2, L is 1024 and m = 3000 exceeds 1536. The width is 3999 x 1024 /
// 3000 / 4 = 341.2, cut to 341 and times 4, so 1364; the height is 4 x 255 = 1020.
void ZELImageSubsampler::WorkingSize(int width, int height, int& workWidth,
                                     int& workHeight) const {
  const int m = std::min(width, height);
  const double L = 512.0 * factor;
  if (m <= 1.5 * L) {
    workWidth = width;
    workHeight = height;
    return;
  }
  workWidth = 4 * static_cast<int>((width - 1) * L / m / 4);
  workHeight = 4 * static_cast<int>((height - 1) * L / m / 4);
}

bool ZELImageSubsampler::Resample(RGBImage& image, int /*value*/, int method) {
  CVGRequirePixelType<RGB8>(image, kName, true);
  // Taken before image is replaced, this handle keeps the old pixels alive for the methods to
  // read.
  RGBImage source = image;
  int width = 0;
  int height = 0;
  WorkingSize(source.Width(), source.Height(), width, height);
  if (width == source.Width() && height == source.Height()) return false;

  image = RGBImage(width, height);
  switch (method) {
    case 0: return Filtered(source, image);
    case 1: return Nearest(source, image);
    case 3: return ResampleGL(source, image);
    default: return Bilinear(source, image);
  }
}

bool ZELImageSubsampler::ResampleGL(RGBImage source, RGBImage& target) {
  CVGRequirePixelType<RGB8>(source, kName, true);
  CVGRequirePixelType<RGB8>(target, kName, true);
  const auto* in = reinterpret_cast<const std::uint8_t*>(source.cbegin());
  auto* out = reinterpret_cast<std::uint8_t*>(target.begin());
  int status = GLCanvasScaleImage(3, source.Width(), source.Height(), in, target.Width(),
                                  target.Height(), out);
  // The flag is cleared before the throw, so a single call fails.
  if (tFailNextGLScale) {
    tFailNextGLScale = false;
    status = -1;
  }
  if (status != 0) throw CVGException("GL cannot resample image");
  return true;
}

namespace ZELImageSubsamplerTesting {

void FailNextGLScale() { tFailNextGLScale = true; }

}  // namespace ZELImageSubsamplerTesting
