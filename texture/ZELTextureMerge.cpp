// Merging photographs into the texture targets and completing the maps:
// MergeImages, InterpolateTextureMap and the orthographic extrapolation.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "imaging/ZELBlurAndSubsampleOp.h"
#include "imaging/subsampler/CVGGaussianKernel.h"
#include "masking/ZELGapFilling.h"
#include "mesh/ZELTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELCameraWeightMap.h"
#include "texture/ZELImageFill.h"
#include "texture/ZELOrthoTexModel.h"
#include "texture/ZELPerspTexModel.h"
#include "texture/ZELTexturer.h"

namespace {

using RGBPixel = CVGPixelOf<CVGRGBCl, char>;
using GreyPixel = CVGPixelOf<CVGItCl, char>;
using Clock = std::chrono::steady_clock;

// Returns the milliseconds since start and moves start to now, so calls in a row time one stage
// after the other without gaps.
double MsSince(Clock::time_point& start) {
  const Clock::time_point now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - start).count();
  start = now;
  return ms;
}

constexpr int kBoostLevels[6] = {35, 35, 25, 25, 25, 25};

std::uint8_t ClampByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Runs band(begin, end) over the pixel indices [0, width x height) of an
// image, in row bands shared out among the threads.
template <class Band>
void ParallelPixels(int width, int height, Band&& band) {
  const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
  CVGParallelRows(height, w * static_cast<std::size_t>(std::max(height, 0)), [&](int y0, int y1) {
    band(static_cast<std::size_t>(y0) * w, static_cast<std::size_t>(y1) * w);
  });
}

// full becomes (full - base) + 128 per channel, clamped; both of one size.
void Detail(ZELTexturer::RGBImage& full, const ZELTexturer::RGBImage& base) {
  if (full.Width() != base.Width() || full.Height() != base.Height())
    throw CVGException("projections of different sizes");
  RGBPixel* a = full.begin();
  const RGBPixel* b = base.cbegin();
  ParallelPixels(full.Width(), full.Height(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Leaves in full what the blurred base lacks, with 128 standing for no difference;
      // InterpolateTextureMap adds the two again. Full 200 over base 150 becomes 178, and 150 +
      // 178 - 128 gives 200 back. Differences outside -128 to 127 are cut: 255 over 50 is stored
      // as 255 and comes back as 177.
      a[i].r = ClampByte(a[i].r - b[i].r + 128);
      a[i].g = ClampByte(a[i].g - b[i].g + 128);
      a[i].b = ClampByte(a[i].b - b[i].b + 128);
    }
  });
}

// 255 where the coverage is 0, blurred by (1/3, 1/3, 1/3) along rows and
// then columns; the border pixels repeat outward.
ZELTexturer::GreyImage HoleImage(const ZELTexturer::GreyImage& coverage) {
  const int w = coverage.Width(), h = coverage.Height();
  std::vector<double> a(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  std::vector<double> b(a.size());
  const GreyPixel* c = coverage.cbegin();
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = c[i].value == 0 ? 255.0 : 0.0;
  auto at = [w](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b[at(x, y)] = (a[at(std::max(x - 1, 0), y)] + a[at(x, y)] + a[at(std::min(x + 1, w - 1), y)]) / 3.0;
  ZELTexturer::GreyImage out(w, h);
  GreyPixel* o = out.begin();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = (b[at(x, std::max(y - 1, 0))] + b[at(x, y)] + b[at(x, std::min(y + 1, h - 1))]) / 3.0;
      // A single uncovered pixel away from the border becomes 255 / 9 = 28.3 on itself and its
      // eight neighbours, stored as 28. The cast cuts off fractions; the 1e-9 saves a whole number
      // that rounding has left just below itself.
      o[at(x, y)].value = static_cast<std::uint8_t>(std::clamp(v + 1e-9, 0.0, 255.0));
    }
  return out;
}

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// ---- merging ----------------------------------------------------------------------

bool ZELTexturer::BuildBoostTable(int boost, int table[256]) {
  // The factor is 1 / 2550, so at entry 255 the exponent is a tenth of the boost. The curve starts
  // at 0 with slope 1 and climbs ever faster: boost 35 takes 255 to 2340, boost 25 takes it to
  // 1141, while low entries hardly change. Boost 0 gets the identity, as the formula would divide
  // by zero.
  const double k = boost * 0.000392156862745098;
  for (int i = 0; i < 256; ++i)
    table[i] = k == 0.0 ? i : static_cast<int>((std::exp(k * i) - 1.0) / k + 0.5);
  Trace("0 -> %d, 255 -> %d", table[0], table[255]);
  return true;
}

// Scales the weights to sum 1, so that blurring an even area keeps its brightness; the sum must
// not be zero.
hvector<double> ZELTexturer::NormaliseKernel(hvector<double> kernel) {
  double sum = 0.0;
  for (double v : std::as_const(kernel)) sum += v;
  for (double& v : kernel) v /= sum;
  return kernel;
}

// Gives a boost to one of the first six views only if its axis lies at least 60 degrees from every
// direction boosted so far; a dot product of unit vectors above 0.5 means closer. The direction is
// then remembered, so the outcome depends on the order of the views, and asking again for the same
// view returns 0.
int ZELTexturer::ChooseBoost(int view, const double v[3]) {
  if (!textureBoosting || view < 0 || view >= 6) return 0;
  for (const CVGVector3& b : boostedDirections)
    if (v[0] * b[0] + v[1] * b[1] + v[2] * b[2] > 0.5) return 0;
  boostedDirections.push_back(CVGVector3(v[0], v[1], v[2]));
  return kBoostLevels[view];
}

// Merges the current view into every target. The photograph is split into a blurred, subsampled
// base and the remaining detail; both are drawn onto each target and added with the same weights,
// the base to blenders and the detail to nonLinearBlenders. Returns whether a view is left.
bool ZELTexturer::MergeImages() {
  if (currentImage == nullptr || currentImage == viewEnd || static_cast<std::size_t>(currentView) >= cameras.size())
    throw CVGException("no view left to merge");
  Clock::time_point start = Clock::now();
  const Clock::time_point begin = start;
  MergeRecord record;
  record.view = currentView;
  const std::size_t k = static_cast<std::size_t>(currentView);
  const CVGPerspectiveCameraModel& C = cameras[k];

  // Boosting: the optical axis (third row of the world-to-camera rotation).
  const std::vector<CVGVector3> directionsBefore = boostedDirections;
  // ChooseBoost may record a direction long before the view is done, which is why the list was
  // copied first and is put back on a throw.
  int boost = 0;
  if (textureBoosting && currentView < 6) {
    const auto& R = C.Pose().Rotation();
    const double v[3] = {R(2, 0), R(2, 1), R(2, 2)};
    boost = ChooseBoost(currentView, v);
  }
  record.boost = boost;

  try {
    RGBImage photo;
    GreyImage objectMask;
    LoadROI(photo, objectMask);
    record.loadMs = MsSince(start);
    const ROI& R = rois[k];
    Trace("image %d ROI %d by %d\n", currentView, R.width, R.height);
    Trace("min depth %f, max depth %f \n", R.nearDepth, R.farDepth);

    if (R.width > 0 && R.height > 0 && photo.Width() > 0 && photo.Height() > 0) {
      const double d = DetailPixels(boxMax, boxMin, C);
      const int P = static_cast<int>(d + 0.5);
      record.halfWidth = P;

      long long T = 0;
      for (ZELTextureRenderModel* target : std::as_const(textureModels))
        T += static_cast<long long>(target->GetWidth()) * target->GetHeight();
      // Twice the ratio of side lengths between the region and a target of mean size, the division
      // assuming six targets. A region of 2000 x 2000 pixels against targets of 500 x 500 gives 2
      // * sqrt(16) = 8.
      const double now = 2.0 * std::sqrt(static_cast<double>(R.width) * R.height / static_cast<double>(T / 6));
      Trace("subsampling was %d now %f", std::max(1, P / 2), now);
      int S = 1;
      // Fewer than six texels in all make T / 6 zero and the quotient infinite; S then stays 1.
      // The upper bound keeps the cast to int defined.
      if (std::isfinite(now) && now + 0.5 < 2147483647.0) S = std::max(1, static_cast<int>(now + 0.5));
      record.subsampling = S;

      CVGPerspectiveCameraModel Cs = C;
      const CVGIntrinsicMatrix& K = C.Intrinsics();
      // Pixel coordinates shrink by S with the image while the pose stays, so that base and
      // photograph line up on the target: with S = 8 a focal length of 4000 becomes 500 and a
      // principal point at 1000 moves to 125.
      Cs.SetIntrinsics(CVGIntrinsicMatrix(K.Fx() / S, K.Fy() / S, K.PrincipalPoint().x / S, K.PrincipalPoint().y / S));

      // A tenth of slack on both depths keeps the nearest and farthest surface from being clipped.
      ZELPerspTexModel M(C, R.width, R.height, 0.9 * R.nearDepth, 1.1 * R.farDepth, 1.0);
      const double r = M.GetTexelDensity();
      // Works out as the geometric mean of this view's texel density and maxViewScale: r = 4 with
      // maxViewScale = 16 gives 4 * 2 = 8.
      ZELCameraWeightMap W(r * std::sqrt(maxViewScale / r), 0.05, S, 0);
      W.backgroundMask = objectMask;
      W.Setup(M, d, 1.5, *surface, triangleAreas);
      record.weightMapMs = MsSince(start);

      // Equalising needs the weight map's mask and must come before the blur, or base and detail
      // would come from differently toned pictures.
      if (toneCorrect) HistogramEqualize(photo, W.GetHasWeightMask());
      record.equaliseMs = MsSince(start);

      const hvector<double> kernel = NormaliseKernel(CVGGaussianKernel(d, P));
      const ZELBlurAndSubsampleOp blur(0, 0, S, kernel);
      RGBImage subsampled;
      blur.ApplyRGBMasked(photo, W.GetFinalWeights(), subsampled);
      record.blurMs = MsSince(start);

      const hvector<int> seen = W.GetVisibleTriangles();
      int table[256];
      const bool boosted = textureBoosting && boost != 0;
      for (std::size_t i = 0; i < textureModels.size(); ++i) {
        ZELTextureRenderModel* target = std::as_const(textureModels)[i];
        RenderViewTriangles(photo, C, target, visibleTriangles[i], seen, scratchFull);
        RenderViewTriangles(subsampled, Cs, target, visibleTriangles[i], seen, scratchBase);
        Detail(scratchFull, scratchBase);
        record.renderMs += MsSince(start);
        W.ProjectWeights(*target, *surface, scratchWeights);
        record.projectMs += MsSince(start);
        if (boosted) {
          Trace("boosting by %d", boost);
          BuildBoostTable(boost, table);
        }
        blenders[i].Add(scratchBase, scratchWeights, boosted ? table : nullptr);
        nonLinearBlenders[i].Add(scratchFull, scratchWeights, boosted ? table : nullptr);
        record.addMs += MsSince(start);
      }
    } else {
      // An empty region is no error: the view counts as merged and the counters move on.
      record.empty = true;
      Trace("view %d has an empty region and adds nothing", currentView);
    }
  } catch (...) {
    // The view stays the current one; it may be merged again.
    boostedDirections = directionsBefore;
    throw;
  }

  ++currentView;
  ++currentImage;
  record.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  lastMerge = record;
  return currentImage != viewEnd;
}

// ---- completing the maps -------------------------------------------------------------

void ZELTexturer::InterpolateTextureMap(bool final) {
  // Sum and count run on over the targets, so a map's fill colour is the mean of the covered
  // texels of that map and of those before it, and black while there are none.
  colourSum[0] = colourSum[1] = colourSum[2] = 0.0f;
  colourCount = 0;
  const std::size_t targets = textureModels.size();
  if (textureImages.size() != targets) textureImages.assign(targets, RGBImage());
  // A target no view reached yet still gets a map of its size.
  for (std::size_t i = 0; i < targets && i < blenders.size(); ++i) {
    ZELTextureRenderModel* target = std::as_const(textureModels)[i];
    // Width 0 marks a blender that was never set up; the loop below needs both blenders of a
    // target at equal size.
    if (blenders[i].BlendedColour().Width() == 0) blenders[i].Init(target->GetWidth(), target->GetHeight());
    if (nonLinearBlenders[i].Width() == 0) nonLinearBlenders[i].Init(target->GetWidth(), target->GetHeight());
  }
  if (final) {
    const Clock::time_point start = Clock::now();
    // Must precede the loop below, which reads the base blenders that this call adds to.
    ExtrapolateFromViews();
    lastViewsMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  // Whether a final fill left a map without colour: no texel of it or of
  // the targets before it was covered.
  bool uncoloured = false;
  for (std::size_t i = 0; i < targets; ++i) {
    const ZELNonLinearImageBlender& detailBlender = nonLinearBlenders.at(i);
    const ZELImageBlender& baseBlender = blenders.at(i);
    const int w = baseBlender.BlendedColour().Width(), h = baseBlender.BlendedColour().Height();
    if (detailBlender.Width() != w || detailBlender.Height() != h) throw CVGException("blenders of different sizes");
    // base + (detail - 128), clamped; each band is its blender's colour
    // where it is covered and its background elsewhere, and the mask is the
    // base blender's coverage. Maps handed out before keep their pixels: the
    // image of the last call is written over only when nothing else holds
    // it (the engine keeps maps of its own), else the map is a new image.
    RGBImage image;
    if (textureImages[i].UseCount() == 1 && textureImages[i].Width() == w && textureImages[i].Height() == h) {
      image = textureImages[i];
      // The list's entry is emptied so that image is the single holder again before its pixels are
      // written.
      textureImages[i] = RGBImage();
    } else {
      image = RGBImage(w, h);
    }
    GreyImage mask(w, h);
    {
      const RGBPixel* baseColour = baseBlender.BlendedColour().cbegin();
      const auto* sums = baseBlender.WeightSum().cbegin();
      const int threshold = baseBlender.GetThreshold();
      const RGBPixel baseBackground = baseBlender.Background();
      const RGBPixel* detailColour = detailBlender.BlendedColour().cbegin();
      const auto* best = detailBlender.BestWeight().cbegin();
      const RGBPixel detailBackground = detailBlender.Background();
      RGBPixel* o = image.begin();
      GreyPixel* m = mask.begin();
      ParallelPixels(w, h, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
          const bool covered = threshold < sums[j].value;
          const RGBPixel b = covered ? baseColour[j] : baseBackground;
          const RGBPixel t = best[j].value > 0 ? detailColour[j] : detailBackground;
          o[j].r = ClampByte(b.r + t.r - 128);
          o[j].g = ClampByte(b.g + t.g - 128);
          o[j].b = ClampByte(b.b + t.b - 128);
          m[j].value = covered ? 1 : 0;
        }
      });
    }
    // Summed before the filling below, so that only blended texels enter the mean, not filled
    // ones.
    AccumulateMaskedColour(colourSum, colourCount, image, mask);
    RGBPixel fill(0, 0, 0);
    if (colourCount > 0) {
      const float scale = 1.0f / static_cast<float>(colourCount);
      auto channel = [&](int c) {
        const float v = colourSum[c] * scale;
        return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v));
      };
      fill = RGBPixel(channel(0), channel(1), channel(2));
    }
    try {
      ExtrapolateImage(image, mask, extrapolationPasses, fill);
      if (final) {
        try {
          fillBigGaps(image, mask);
        } catch (const CVGException&) {
          // Having no colour at all fails the call, but only after the loop, so that every target
          // has its map by then; with some colour in this or an earlier map a failed fill is just
          // reported.
          if (colourCount == 0)
            uncoloured = true;
          else
            std::fputs("warning (exception) - couldn't interpolate texture map\n", stderr);
        }
      }
    } catch (...) {
      // Out of memory: the target keeps a map of its size.
      textureImages[i] = image;
      throw;
    }
    textureImages[i] = image;
  }
  Trace("cleaning up\n");
  if (uncoloured) throw CVGException("couldn't interpolate texture map: no photograph coloured any texel of it");
}

// ---- orthographic extrapolation ---------------------------------------------------

CVGVector3 ZELTexturer::RandomVector() {
  // The factor is 1 / 32767: a draw of 0 gives -1 and one of 32767 gives 1. Separate statements
  // fix the order of the draws at z, y, x; as constructor arguments their order could vary, and
  // the same random run could yield other vectors.
  const double z = (CVGRandom::Next() * 3.051850947599719e-05 - 0.5) * 2.0;
  const double y = (CVGRandom::Next() * 3.051850947599719e-05 - 0.5) * 2.0;
  const double x = (CVGRandom::Next() * 3.051850947599719e-05 - 0.5) * 2.0;
  return CVGVector3(x, y, z);
}

CVGVector3 ZELTexturer::RandomUnitVector() {
  CVGVector3 v = RandomVector();
  while (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] <= 1e-10) v = RandomVector();
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return CVGVector3(v[0] / l, v[1] / l, v[2] / l);
}

// Sets up a view along direction, which must not be zero: d is the unit direction, u a random unit
// vector across it, and v completes the frame. The vertices are measured along the three axes to
// get the box they fill and, from it, a size in pixels. Callers must check valid, as width and
// height are not worked out without it.
ZELTexturer::OrthoFrame ZELTexturer::MakeOrthoFrame(const ZELTriangulation& surface, const double direction[3], int n) {
  OrthoFrame f;
  const double dl = std::sqrt(Dot(direction, direction));
  for (int i = 0; i < 3; ++i) f.d[i] = direction[i] / dl;
  double u[3];
  // A draw within about 2.6 degrees of the line of d is thrown away: taking out its part along d
  // would leave too little to normalise well.
  do {
    const CVGVector3 r = RandomUnitVector();
    u[0] = r[0];
    u[1] = r[1];
    u[2] = r[2];
  } while (std::fabs(Dot(u, f.d)) >= 0.999);
  const double ud = Dot(u, f.d);
  for (int i = 0; i < 3; ++i) u[i] -= ud * f.d[i];
  const double ul = std::sqrt(Dot(u, u));
  for (int i = 0; i < 3; ++i) f.u[i] = u[i] / ul;
  f.v[0] = f.d[1] * f.u[2] - f.d[2] * f.u[1];
  f.v[1] = f.d[2] * f.u[0] - f.d[0] * f.u[2];
  f.v[2] = f.d[0] * f.u[1] - f.d[1] * f.u[0];

  const int vertices = surface.GetVertexCount();
  for (int i = 0; i < vertices; ++i) {
    const CVGFixedSizeVector<3> p = surface.GetVertex(i);
    const double q[3] = {p[0], p[1], p[2]};
    const double along[3] = {Dot(q, f.u), Dot(q, f.v), Dot(q, f.d)};
    for (int a = 0; a < 3; ++a) {
      f.minimum[a] = std::min(f.minimum[a], along[a]);
      f.maximum[a] = std::max(f.maximum[a], along[a]);
    }
  }
  for (int a = 0; a < 3; ++a) f.extent[a] = std::max(0.0, f.maximum[a] - f.minimum[a]);
  const double Eu = f.extent[0], Ev = f.extent[1], Ed = f.extent[2];
  const double L = std::max({Eu, Ev, Ed});
  // Pixels per unit of length, chosen so that the whole surface of the box would cover n x n
  // pixels. Extents 2, 2 and 7 have the surface 64, so n = 128 gives 128 / 8 = 16, and both height
  // and width below come to 32.
  f.pixelScale = n / std::sqrt(2.0 * (Ev * (Eu + Ed) + Eu * Ed));
  // A point or a segment has no area to spread the pixels over.
  f.valid = vertices > 0 && std::isfinite(f.pixelScale) && L > 0 && L * f.pixelScale < 1e7;
  if (!f.valid) return f;
  f.height = std::max(1, static_cast<int>((L * f.pixelScale + 0.5) * (Eu / L) + 0.5));
  const int w = static_cast<int>((L * f.pixelScale + 0.5) * (Ev / L) + 0.5);
  // Rounded up to a multiple of 8: 32 stays, 33 becomes 40, and 0 becomes 8 because -1 / 8 is 0 in
  // integers.
  f.width = (w - 1) / 8 * 8 + 8;
  return f;
}

std::unique_ptr<ZELOrthoTexModel> ZELTexturer::MakeOrthoView(const ZELTriangulation& surface, const double direction[3],
                                                             int n, double& pixelScale) {
  const OrthoFrame f = MakeOrthoFrame(surface, direction, n);
  pixelScale = f.pixelScale;
  if (!f.valid) return nullptr;
  double margin[3];
  // One per cent of slack on each side keeps vertices on the edge of the box inside the view.
  for (int a = 0; a < 3; ++a) margin[a] = 0.01 * f.extent[a];
  return std::make_unique<ZELOrthoTexModel>(
      f.minimum[1] - margin[1], f.maximum[1] + margin[1], f.minimum[0] - margin[0], f.maximum[0] + margin[0],
      f.minimum[2] - margin[2], f.maximum[2] + margin[2], CVGPoint3D(0, 0, 0), CVGPoint3D(f.d[0], f.d[1], f.d[2]), f.u,
      f.width, f.height, 1.0);
}

// Picks the target whose list gives the triangle the largest weight. Equal weights go to the lower
// index and a triangle in no list goes to target 0, so each triangle has exactly one owner.
int ZELTexturer::OwnerOf(int t) const {
  const int n = static_cast<int>(std::min(textureModels.size(), visibleTriangles.size()));
  if (n <= 1) return 0;
  int best = 0;
  const IndexWeight* bestEntry = nullptr;
  for (int i = 0; i < n; ++i) {
    const IndexWeight* e = FindIndexWeight(visibleTriangles[static_cast<std::size_t>(i)], t);
    if (e != nullptr && (bestEntry == nullptr || e->weight > bestEntry->weight)) {
      bestEntry = e;
      best = i;
    }
  }
  return best;
}

namespace {

template <class Image>
void SetSource(ZELTextureRenderModel& view, const Image& image);
template <>
void SetSource(ZELTextureRenderModel& view, const ZELTexturer::RGBImage& image) {
  view.SetSourceColourImage(image);
}
template <>
void SetSource(ZELTextureRenderModel& view, const ZELTexturer::GreyImage& image) {
  view.SetSourceGreyImage(image);
}

}  // namespace

// The canvas samples every source texture with linear filters. setSource(i)
// sets the image of target i as the view's source.
template <class SetSource>
static void DrawTextured(ZELTexturer& texturer, ZELTextureRenderModel& view, std::size_t textures,
                         SetSource&& setSource) {
  const ZELTriangulation& surface = texturer.Surface();
  const ZELTexturer::TargetList& targets = texturer.TextureModels();
  const std::size_t n = std::min(targets.size(), textures);
  const int triangles = surface.GetTriangleCount();
  std::vector<int> owner(static_cast<std::size_t>(std::max(0, triangles)));
  // Owners are looked up once, not once per target; having one owner, a triangle is never drawn
  // from two maps.
  for (int t = 0; t < triangles; ++t) owner[static_cast<std::size_t>(t)] = texturer.OwnerOf(t);
  ZELTriple<CVGPoint3D> p;
  for (std::size_t i = 0; i < n; ++i) {
    setSource(i);
    // Only the first pass clears; the later ones add their triangles to the same picture.
    if (i == 0) view.Clear();
    view.BeginTriangles();
    for (int t = 0; t < triangles; ++t) {
      if (owner[static_cast<std::size_t>(t)] != static_cast<int>(i)) continue;
      surface.GetTrianglePoints(t, p);
      CVGPoint2D uv[3];
      targets[i]->ProjectToImage(t, p[0], p[1], p[2], uv);
      view.DrawTexturedTriangle(p[0], p[1], p[2], uv[0], uv[1], uv[2], t);
    }
    view.EndTriangles();
  }
}

template <class Image>
static void DrawTextured(ZELTexturer& texturer, ZELTextureRenderModel& view, const std::vector<Image>& textures) {
  DrawTextured(texturer, view, textures.size(), [&](std::size_t i) { SetSource(view, textures[i]); });
}

// DrawTextured from images kept in textures of their own.
static void DrawKept(ZELTexturer& texturer, ZELGLTextureRenderModel& view, const std::vector<ZELGLKeptSource>& kept) {
  DrawTextured(texturer, view, kept.size(), [&](std::size_t i) { view.SetKeptSource(kept[i]); });
}

void ZELTexturer::RenderTexturedView(ZELTextureRenderModel& view, const std::vector<RGBImage>& textures,
                                     RGBImage& out) {
  DrawTextured(*this, view, textures);
  view.ReadColourImage(out);
}

void ZELTexturer::RenderTexturedView(ZELTextureRenderModel& view, const std::vector<GreyImage>& textures,
                                     GreyImage& out) {
  DrawTextured(*this, view, textures);
  view.ReadIndexImage(out);
}

// Gives colour to texels that no photograph reached: the surface is drawn with the maps so far
// from six directions, the gaps in each picture are filled, and the result is projected back onto
// the targets, weighted by where the picture had holes. Only the base blenders receive it; the
// detail blenders are left alone.
void ZELTexturer::ExtrapolateFromViews() {
  Trace("extrapolating");
  std::vector<RGBImage> current;
  std::vector<GreyImage> coverage;
  for (std::size_t i = 0; i < blenders.size(); ++i) {
    // The threshold stays in force after this method, so InterpolateTextureMap then also counts a
    // texel as covered only when its weight sum exceeds 32.
    blenders[i].SetThreshold(32);
    RGBImage colour;
    GreyImage mask;
    blenders[i].GetImage(colour, mask);
    // The growing works on a copy, since mask must keep the measured coverage for the hole search
    // below.
    GreyImage grown = mask;
    ExtrapolateImage(colour, grown, 2, RGBPixel(0, 0, 0));
    current.push_back(colour);
    // Doubled and capped: 100 becomes 200, 200 becomes 255. Zero stays zero, which is what
    // HoleImage looks for in the drawn view.
    for (GreyPixel& m : mask) m.value = static_cast<std::uint8_t>(std::min(255, m.value * 2));
    coverage.push_back(mask);
  }

  // The angle is just under 30 degrees. Three directions fall in z and three rise, the x and y
  // parts of the second three being the opposites of the first; their lengths differ, which
  // MakeOrthoFrame evens out.
  const double c = std::cos(0.5233333333333333), s = std::sin(0.5233333333333333);
  const double directions[6][3] = {{-1, 0, -1.5}, {c, -s, -1.5}, {c, s, -1.5},
                                   {1, 0, 0.5},   {-c, -s, 0.5}, {-c, s, 0.5}};
  // A map size of 3000 gives n = 500 and a blur of 5; up to 768, n stays at 128.
  const int n = std::max(128, textureMapSize / 6);
  const double blurSize = n * 0.01;

  // The maps stay as they are while the six views draw from them: large
  // ones are kept in textures of their own and uploaded once, not twice per
  // view. Either every map is kept or none is.
  const std::size_t sources = std::min(textureModels.size(), current.size());
  std::vector<ZELGLKeptSource> keptColour(sources);
  std::vector<ZELGLKeptSource> keptCoverage(sources);
  bool kept = sources > 0 && HasGLCanvas();
  if (kept) MakeGLCanvasCurrent();
  for (std::size_t i = 0; kept && i < sources; ++i)
    kept = keptColour[i].Keep(current[i]) && keptCoverage[i].Keep(coverage[i]);
  if (!kept) {
    keptColour.clear();
    keptCoverage.clear();
  }

  CVGIterativeProgressReporter progress(6, "");
  for (int j = 0; j < 6; ++j) {
    // Announces j * 100 / 6 and answers whether a cancel was asked for.
    if (!progress.NextIteration()) break;
    double pixelScale = 0;
    std::unique_ptr<ZELOrthoTexModel> view = MakeOrthoView(*surface, directions[j], n, pixelScale);
    if (!view) {
      Trace("view %d: the surface has no area", j);
      continue;
    }
    RGBImage colourView;
    GreyImage coverageView;
    // The colour of the view below is drawn from the shared texture, whose
    // texels just beyond the view's corner were those of the last coverage
    // map set as a source; a view that reaches beyond that map draws from
    // uploaded maps.
    const ZELGLKeptSource* last = kept ? &keptCoverage.back() : nullptr;
    if (last != nullptr && view->GetWidth() < last->Width() && view->GetHeight() < last->Height()) {
      DrawKept(*this, *view, keptColour);
      // Read back before the coverage is drawn, which clears the same view.
      view->ReadColourImage(colourView);
      DrawKept(*this, *view, keptCoverage);
      view->ReadIndexImage(coverageView);
      last->LeaveCornerInSharedTexture(colourView.Width() + 1, colourView.Height() + 1);
    } else {
      RenderTexturedView(*view, current, colourView);
      RenderTexturedView(*view, coverage, coverageView);
    }
    // Taken before the fill below, which may change the coverage, because the weights need the
    // gaps as they were.
    const GreyImage hole = HoleImage(coverageView);
    try {
      fillBigGaps(colourView, coverageView);
    } catch (const CVGException&) {
      Trace("view %d: nothing covered", j);
      continue;
    }
    double P[12];
    // The projection and the weights are all that the targets need of the view, so both are taken
    // before it is destroyed.
    view->GetWindowProjection(P);
    ZELCameraWeightMap W(pixelScale * pixelScale, 0.05, 1, 0);
    W.Setup(*view, blurSize, 1.5, *surface, triangleAreas);
    // The hole image is 255 deep inside a gap and 0 where all nine pixels around were covered,
    // which ties the view's influence to the gaps and their rims.
    W.ModulateWeights(hole);
    view.reset();
    for (std::size_t i = 0; i < textureModels.size() && i < blenders.size(); ++i) {
      ZELTextureRenderModel* target = std::as_const(textureModels)[i];
      target->SetProjectedSourceColourImage(colourView, P);
      target->Clear();
      target->BeginTriangles();
      ZELTriple<CVGPoint3D> p;
      for (const IndexWeight& e : std::as_const(visibleTriangles[i])) {
        surface->GetTrianglePoints(e.index, p);
        target->DrawTriangleWithId(p[0], p[1], p[2], e.index);
      }
      target->EndTriangles();
      target->ReadColourImage(scratchFull);
      W.ProjectWeights(*target, *surface, scratchWeights);
      blenders[i].Add(scratchFull, scratchWeights, nullptr);
    }
  }
}
