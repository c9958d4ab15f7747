/*
 * Works out what merging needs and assigns triangles to targets. ComputeCanvasSize projects the
 * surface through each view's camera and caches a region and a shifted camera per view.
 * BuildTextures takes the highest texel density from these, resets the blenders and fills the
 * targets' visible lists by drawing triangle ids and reading weights back. GetTexturedSurface
 * searches those lists for the best target of a triangle, and RenderViewTriangles walks them, so
 * they must stay in ascending triangle order. LoadROI serves the view at currentView, which
 * BuildTextures sets to the first.
 */
#include "texture/ZELTexturer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/CVGException.h"
#include "core/Trace.h"
#include "engine/ZELPhotographLoading.h"
#include "imaging/CVGSubImageExtractOp.h"
#include "imaging/convolve/CVGRealConvolveOp.h"
#include "masking/ZELGapFilling.h"
#include "mesh/ZELArrayTriangulation.h"
#include "mesh/ZELTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELImageFill.h"
#include "texture/ZELPerspTexModel.h"

namespace {

using RGBPixel = CVGPixelOf<CVGRGBCl, char>;
using GreyPixel = CVGPixelOf<CVGItCl, char>;

// The surface of the texturers built without one.
const ZELTriangulation* EmptySurface() {
  // One shared instance lives until the program ends, so texturers can keep its address without
  // owning it.
  static const ZELArrayTriangulation empty{hvector<ZELFloatVector3>(), hvector<ZELSimpleTriangle>()};
  return &empty;
}

CVGPoint3D Vertex(const ZELTriangulation& mesh, int v) { return CVGPoint3D(mesh.GetVertex(v)); }

// Projected extents are held to +-1e9 pixels before they become ints; a
// point that is not a number has no place in a region.
double ClampPixels(double v) {
  // std::clamp would hand a NaN straight back, and converting that to int is undefined, so it is
  // caught first. Infinities are just clamped to the limit, which still fits an int.
  if (std::isnan(v)) throw CVGException("camera projects no finite point");
  return std::clamp(v, -1e9, 1e9);
}

// A camera that can image anything at all: finite, non-zero focal lengths,
// a finite principal point and a finite pose.
bool UsableCamera(const CVGPerspectiveCameraModel& camera) {
  // Negative focal lengths pass; only zero and non-finite ones are turned down.
  const CVGIntrinsicMatrix& k = camera.Intrinsics();
  const double focal[2] = {k.Fx(), k.Fy()};
  for (const double f : focal)
    if (!std::isfinite(f) || f == 0.0) return false;
  if (!std::isfinite(k.PrincipalPoint()[0]) || !std::isfinite(k.PrincipalPoint()[1])) return false;
  const CVGEuclideanTransformation3D& pose = camera.Pose();
  for (int r = 0; r < 3; ++r) {
    if (!std::isfinite(pose.Translation()[r])) return false;
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(pose.Rotation()(r, c))) return false;
  }
  return true;
}

// A typed view of an image of pixel type P; throws when it is another.
template <class P>
CVGMemoryArray2D_Pixel<P> Typed(const CVGGenericImage2D& image, const char* what) {
  // The body's real type is tested before the typed view is made, since the view would otherwise
  // read pixels of another layout. An image without a body fails with the same message.
  if (!image.HasBody() || dynamic_cast<__CVGMemoryArray2D<P>*>(image.Body()) == nullptr)
    throw CVGException(what);
  return CVGMemoryArray2D_Pixel<P>(image);
}

}  // namespace

// A null viewBegin makes viewEnd null as well, so the loops over views see an empty range whatever
// end was passed. The surface is kept by pointer and has to outlive the texturer; a null one is
// replaced by the shared empty surface.
ZELTexturer::ZELTexturer(ZELTexturerImageInputAPI* imageInput, const int* viewBegin, const int* viewEnd,
                         const ZELTriangulation* surface, int textureMapSize, bool toneCorrect,
                         int blendDivisor, bool textureBoosting)
    : surface(surface != nullptr ? surface : EmptySurface()),
      imageInput(imageInput),
      textureBoosting(textureBoosting),
      toneCorrect(toneCorrect),
      blendDivisor(blendDivisor),
      textureMapSize(textureMapSize),
      extrapolationPasses(1),
      currentImage(viewBegin),
      viewBegin(viewBegin),
      viewEnd(viewBegin != nullptr ? viewEnd : viewBegin) {}

ZELTexturer::ZELTexturer() : surface(EmptySurface()) {}

ZELTexturer::ZELTexturer(const ZELTriangulation* surface)
    : surface(surface != nullptr ? surface : EmptySurface()) {}

ZELTexturer::~ZELTexturer() {
  // After ReleaseTextureModels the caller's handle names the same targets, so deleting them here
  // as well would free them twice.
  if (ownsTextureModels) DeleteTextureModels();
}

void ZELTexturer::DeleteTextureModels() {
  const int n = static_cast<int>(textureModels.size());
  for (int i = 0; i < n; ++i) {
    // Const access keeps the index operator from copying a list that another handle shares.
    delete std::as_const(textureModels)[static_cast<std::size_t>(i)];
    Trace("just deleted %d/%d texture model.", i + 1, n);
  }
}

void ZELTexturer::SetTextureModels(TargetList& models) {
  // The targets are taken over before anything below can throw, so if sizing fails the destructor
  // still deletes them.
  textureModels = models;
  models = TargetList();
  ComputeBoundingBox();
  int m = 0;
  for (ZELTextureRenderModel* target : std::as_const(textureModels))
    m = std::max({m, target->GetWidth(), target->GetHeight()});
  // Without views ComputeCanvasSize gives 0 and the targets alone decide: one target of 512 x 256
  // asks for a canvas of 512.
  SetCanvasSize(std::max(m, ComputeCanvasSize()));
}

ZELTexturer::TargetList ZELTexturer::ReleaseTextureModels() {
  ownsTextureModels = false;
  return textureModels;
}

void ZELTexturer::SetCanvasSize(int size) {
  Trace("setting canvas size %d", size);
  EnsureGLCanvas(size, size);
}

void ZELTexturer::ComputeBoundingBox() {
  // Six zeros stand for a box not yet computed. A surface whose box really is all zeros is just
  // measured again on each call.
  if (boxMin[0] != 0 || boxMin[1] != 0 || boxMin[2] != 0 || boxMax[0] != 0 || boxMax[1] != 0 ||
      boxMax[2] != 0)
    return;
  // The inverted start lets the first vertex set both ends. Without vertices it stays, with the
  // minimum above the maximum.
  boxMin = CVGPoint3D(1e12, 1e12, 1e12);
  boxMax = CVGPoint3D(-1e12, -1e12, -1e12);
  const int n = surface->GetVertexCount();
  for (int v = 0; v < n; ++v) {
    const CVGPoint3D p = Vertex(*surface, v);
    for (int k = 0; k < 3; ++k) {
      boxMin[k] = std::min(boxMin[k], p[k]);
      boxMax[k] = std::max(boxMax[k], p[k]);
    }
  }
}

void ZELTexturer::ComputeTriangleAreas() {
  const int n = surface->GetTriangleCount();
  // A table of matching length counts as current, so the areas are computed once for a surface.
  if (triangleAreas.size() == static_cast<std::size_t>(n)) return;
  totalArea = 0.0;
  triangleAreas.assign(static_cast<std::size_t>(n), 0.0f);
  for (int t = 0; t < n; ++t) {
    const CVGVector3 p0 = surface->GetCornerPoint(t, 0);
    const CVGVector3 e1 = surface->GetCornerPoint(t, 1) - p0;
    const CVGVector3 e2 = surface->GetCornerPoint(t, 2) - p0;
    // Half the length of the cross product: perpendicular edges of 3 and 4 give 0.5 * 12 = 6, and
    // a triangle collapsed to a line gives 0.
    const float area = static_cast<float>(0.5 * Cross(e1, e2).Length());
    triangleAreas[static_cast<std::size_t>(t)] = area;
    totalArea += area;
  }
}

// Columns 10 to 100 and rows 20 to 50 with a margin of 3 give x0 = 7, y0 = 17 and y1 = 54. The 97
// columns needed become 128, so x1 = 134, and the height is 38.
ZELTexturer::ROI ZELTexturer::MakeRegion(double minX, double maxX, double minY, double maxY, int margin) {
  ROI r;
  const double left = ClampPixels(minX - margin);
  const double top = ClampPixels(minY - margin);
  r.x0 = left > 0 ? static_cast<int>(left) : 0;
  r.y0 = top > 0 ? static_cast<int>(top) : 0;
  r.y1 = static_cast<int>(ClampPixels(maxY + margin)) + 1;
  const long long w = static_cast<long long>(ClampPixels(maxX + margin)) - r.x0 + 1;
  // Adding 31 after rounding down gives a full extra block even when w is already a multiple of
  // 32: 96 becomes 128. An extent that ends at column -100, margin included, has w = -99 and x1 =
  // -65, left of x0, which LoadROI treats as a miss.
  r.x1 = static_cast<int>((w / 32) * 32 + r.x0 + 31);
  r.width = r.x1 - r.x0 + 1;
  r.height = r.y1 - r.y0 + 1;
  return r;
}

// Projects the corners of a cube at the box's centre, its half side 1 % of the largest extent, and
// returns half the shorter side of their image. For an extent of 2 the cube is 0.04 wide; at depth
// 4 with a focal length of 1000 it spans about 10 pixels, so the result is about 5.
double ZELTexturer::DetailPixels(const CVGPoint3D& boxMax, const CVGPoint3D& boxMin,
                                 const CVGPerspectiveCameraModel& camera) {
  const CVGVector3 c = (boxMin + boxMax) * 0.5;
  const CVGVector3 e = boxMax - boxMin;
  const double s = 0.01 * std::max({e[0], e[1], e[2]});
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  bool first = true;
  for (int i = -1; i <= 1; i += 2)
    for (int j = -1; j <= 1; j += 2)
      for (int k = -1; k <= 1; k += 2) {
        const CVGPoint2D p = camera.Project(CVGPoint3D(c[0] + s * i, c[1] + s * j, c[2] + s * k));
        if (first) {
          minX = maxX = p[0];
          minY = maxY = p[1];
          first = false;
        } else {
          minX = std::min(minX, p[0]);
          maxX = std::max(maxX, p[0]);
          minY = std::min(minY, p[1]);
          maxY = std::max(maxY, p[1]);
        }
      }
  return 0.5 * std::min(maxX - minX, maxY - minY);
}

int ZELTexturer::ComputeCanvasSize() {
  // Regions are made once and then reused, so a camera or surface changed after the first call is
  // not noticed. Without views the list stays empty and the result is 0 each time.
  if (!rois.empty()) return canvasSize;
  cameras.clear();
  ComputeBoundingBox();
  canvasSize = 0;
  const int vertexCount = surface->GetVertexCount();
  if (viewBegin != viewEnd) {
    // Regions are the extents of the projected vertices: without vertices,
    // or with one that is no point, there is nothing to bound.
    if (vertexCount == 0) throw CVGException("surface to texture has no vertices");
    for (int v = 0; v < vertexCount; ++v) {
      const CVGPoint3D X = Vertex(*surface, v);
      if (!std::isfinite(X.x) || !std::isfinite(X.y) || !std::isfinite(X.z))
        throw CVGException("surface to texture has a vertex that is not a finite point");
    }
  }
  for (const int* image = viewBegin; image != viewEnd; ++image) {
    CVGPerspectiveCameraModel camera = imageInput->GetCamera(*image);
    if (!UsableCamera(camera))
      throw CVGException("camera has a zero or non-finite focal length, or a non-finite principal point or pose");
    double minX = 1e6, maxX = -1e6, minY = 1e6, maxY = -1e6;
    double nearDepth = 1e6, farDepth = -1e6;
    for (int v = 0; v < vertexCount; ++v) {
      const CVGPoint3D X = Vertex(*surface, v);
      const CVGPoint2D p = camera.Project(X);  // throws for a point at or behind the camera
      const double x = ClampPixels(p[0]);
      const double y = ClampPixels(p[1]);
      const double depth = std::abs(camera.Depth(X));
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
      nearDepth = std::min(nearDepth, depth);
      farDepth = std::max(farDepth, depth);
    }
    // Truncating and adding one keeps the margin at 1 or more: a detail size of 5.3 gives 6, one
    // of 0.2 gives 1.
    const int margin = static_cast<int>(ClampPixels(DetailPixels(boxMax, boxMin, camera))) + 1;
    ROI r = MakeRegion(minX, maxX, minY, maxY, margin);
    r.nearDepth = nearDepth;
    r.farDepth = farDepth;

    CVGIntrinsicMatrix k = camera.Intrinsics();
    Trace("input intrinsics %f %f %f %f", k.Fx(), k.Fy(), k.PrincipalPoint()[0], k.PrincipalPoint()[1]);
    // Moves the camera's image origin to the region's corner. With x0 = 100 a principal point at
    // column 640 becomes 540, and a vertex seen at column 700 of the photograph lands at 600 of
    // the cut.
    k.Set(k.Fx(), k.Fy(), k.PrincipalPoint()[0] - r.x0, k.PrincipalPoint()[1] - r.y0);
    camera.SetIntrinsics(k);

    // Regions and cameras are appended together, so the same index in both belongs to the same
    // view; BuildTextures relies on this.
    rois.push_back(r);
    cameras.push_back(camera);
    canvasSize = std::max({canvasSize, r.width, r.height});
  }
  return canvasSize;
}

void ZELTexturer::LoadROI(RGBImage& colour, GreyImage& mask) {
  // A null position, a finished run and regions not yet computed all end here, before the image
  // number is read.
  if (currentImage == nullptr || currentImage == viewEnd ||
      static_cast<std::size_t>(currentView) >= rois.size())
    throw CVGException("no view left to load");
  const int image = *currentImage;
  const RGBImage photo = Typed<RGBPixel>(imageInput->GetColourImage(image), "view has no colour photograph");
  const int W = photo.Width();
  const int H = photo.Height();

  // Held by reference, so the clipped bounds and size below replace those ComputeCanvasSize stored
  // for this view.
  ROI& r = rois[static_cast<std::size_t>(currentView)];
  // Only the far edges need clipping, as MakeRegion already keeps x0 and y0 at 0 or more. The
  // unmoved corner also keeps the shifted camera in step with the cut.
  r.x1 = std::min(r.x1, W - 1);
  r.y1 = std::min(r.y1, H - 1);
  Trace("load ROI: %d %d %d %d (%d %d)", r.x0, r.x1, r.y0, r.y1, r.width, r.height);
  if (r.x1 < r.x0 || r.y1 < r.y0) {
    // The surface projects wholly outside the photograph.
    r.width = 0;
    r.height = 0;
    colour = RGBImage();
    mask = GreyImage();
    Trace("view %d misses its photograph", currentView);
    return;
  }

  RGBImage cut;
  CVGSubImageExtractOp::Extract<RGBPixel>(photo, r.x0, r.x1, r.y0, r.y1, cut);

  GreyImage cutMask;
  const CVGGenericImage2D storedMask = imageInput->GetMask(image);
  if (!storedMask.HasBody() || storedMask.Width() < 1 || storedMask.Height() < 1) {
    cutMask = GreyImage(cut.Width(), cut.Height());  // no mask: all object
  } else {
    GreyImage stored = Typed<GreyPixel>(storedMask, "mask is not an 8-bit image");
    if (stored.Width() != W || stored.Height() != H) {
      // A mask kept at another size than its photograph: nearest neighbour
      // per axis, as photograph loading scales masks.
      GreyImage scaled(W, H);
      auto* target = reinterpret_cast<std::uint8_t*>(scaled.begin());
      // Pixel counts decide the direction, so a mask of equal area but other sides is scaled up.
      // They are formed as long long because sides of 50000 already give 2.5e9, more than an int
      // holds.
      if (static_cast<long long>(W) * H >= static_cast<long long>(stored.Width()) * stored.Height())
        ScaleMaskUp(stored, target, W, H);
      else
        ScaleMaskDown(stored, target, W, H);
      stored = scaled;
    }
    CVGSubImageExtractOp::Extract<GreyPixel>(stored, r.x0, r.x1, r.y0, r.y1, cutMask);
  }
  // Signed bytes above 0 are background; 0 and 128..255 are the object.
  for (GreyPixel& p : cutMask) p.value = static_cast<std::int8_t>(p.value) > 0 ? 255 : 0;

  // The size now follows the clipped bounds, so the width need not be a multiple of 32 any more.
  r.width = r.x1 - r.x0 + 1;
  r.height = r.y1 - r.y0 + 1;

  // The object map, eroded by the smoothing: the fill takes colours only
  // from pixels well inside the object.
  GreyImage objectMap(cutMask.Width(), cutMask.Height());
  {
    const GreyPixel* m = cutMask.cbegin();
    GreyPixel* o = objectMap.begin();
    const std::size_t n = static_cast<std::size_t>(cutMask.Width()) * static_cast<std::size_t>(cutMask.Height());
    for (std::size_t i = 0; i < n; ++i) o[i].value = m[i].value == 0 ? 1 : 0;
  }
  // The three taps sum to 1.01 rather than 1, so three object pixels in a row do not fall below 1
  // through rounding. Two out of three give about 0.67, which has to come out as 0 in the byte
  // image for the erosion to work.
  CVGHandle<CVGVecExt<double>> taps(new CVGVecExt<double>(3, 0.33666666666666667));
  CVGRealConvolveOp smooth(taps);
  CVGGenericImage2D smoothed = objectMap;
  smooth.Apply(objectMap, smoothed);
  objectMap = GreyImage(smoothed);

  try {
    fillBigGaps(cut, objectMap);
  } catch (const CVGException&) {
    // No object pixel to fill from: the cut stays as it is. A want of
    // memory passes on: it is the texture step's failure.
  }
  colour = cut;
  mask = cutMask;
}

double ZELTexturer::CountVisibleTriangles(ZELTextureRenderModel* target, IndexWeightList& list) {
  list = IndexWeightList();
  // Makes sure the areas exist, so this method can also be called before BuildTextures.
  ComputeTriangleAreas();
  const int n = surface->GetTriangleCount();
  ZELTriple<CVGPoint3D> p;
  target->BeginDepthOnly();
  target->Clear();
  target->BeginTriangles();
  for (int t = 0; t < n; ++t) {
    surface->GetTrianglePoints(t, p);
    target->DrawTriangleWithId(p[0], p[1], p[2], t);
  }
  target->EndTriangles();
  // Weights are asked for only after the whole surface is drawn, since a triangle can be hidden by
  // one that is drawn later.
  target->BeginVisibilityPass();
  double largest = -1.0;
  for (int t = 0; t < n; ++t) {
    surface->GetTrianglePoints(t, p);
    const double w = target->GetTriangleWeight(p[0], p[1], p[2], t, triangleAreas[static_cast<std::size_t>(t)]);
    if (w != 0.0) {
      // Appended in rising order of t, which both FindIndexWeight and RenderViewTriangles depend
      // on.
      list.push_back({t, w});
      largest = std::max(largest, w);
    }
  }
  Trace("There are %d triangles visible\n", static_cast<int>(list.size()));
  return largest;
}

void ZELTexturer::RenderViewTriangles(const RGBImage& image, const CVGPerspectiveCameraModel& camera,
                                      ZELTextureRenderModel* target, const IndexWeightList& visible,
                                      hvector<int> indices, RGBImage& out) {
  target->SetCameraSourceImage(image, camera);
  target->Clear();
  target->BeginTriangles();
  const std::size_t nv = visible.size();
  const std::size_t ni = indices.size();
  std::size_t j = 0;
  ZELTriple<CVGPoint3D> p;
  // Walks both ascending lists side by side and draws what they share: visible 2, 5, 9 with
  // indices 3, 5, 9, 12 draws 5 and 9. A number repeated in indices is drawn once, because the
  // walk moves on to the next visible entry after a match.
  for (std::size_t i = 0; i < nv && j < ni; ++i) {
    const int t = visible[i].index;
    while (j < ni && std::as_const(indices)[j] < t) ++j;
    if (j == ni) break;
    if (std::as_const(indices)[j] == t) {
      surface->GetTrianglePoints(t, p);
      target->DrawTriangleWithId(p[0], p[1], p[2], t);
    }
  }
  target->EndTriangles();
  // Read back even when the lists share no triangle; out then shows the target as it was cleared.
  target->ReadColourImage(out);
}

// The entry, if present, lies from low up to but not including high, and the loop ends when the
// two are neighbours. Searching 1, 4, 7, 9 for 7 starts with middle = 2, moves low to 2 and finds
// it there. A list of one skips the loop and is settled by the last test; an empty one gives null.
// The pointer refers into the list, so it must not outlive a change to it.
const ZELTexturer::IndexWeight* ZELTexturer::FindIndexWeight(const IndexWeightList& list, int index) {
  const int count = static_cast<int>(list.size());
  int low = 0;
  int high = count;
  int middle = count / 2;
  while (low < middle) {
    if (list[static_cast<std::size_t>(low)].index == index) return &list[static_cast<std::size_t>(low)];
    if (index >= list[static_cast<std::size_t>(middle)].index) {
      low = middle;
      middle = (middle + high) / 2;
    } else {
      high = middle;
      middle = (low + middle) / 2;
    }
  }
  if (low < count && list[static_cast<std::size_t>(low)].index == index) return &list[static_cast<std::size_t>(low)];
  return nullptr;
}

void ZELTexturer::GetTexturedSurface(ZELTexturedTriangulation& S) {
  const int n = static_cast<int>(textureModels.size());
  if (n == 0) throw CVGException("no texture target");
  S.SetTextureCount(n);
  std::vector<std::vector<int>> vertexCoords(static_cast<std::size_t>(std::max(0, S.GetVertexCount())));
  // The visible lists may not have been set up yet; the count is then 0 and every triangle goes to
  // target 0.
  const int lists = std::min(n, static_cast<int>(visibleTriangles.size()));
  const int triangles = S.GetTriangleCount();
  ZELTriple<CVGPoint3D> p;
  for (int t = 0; t < triangles; ++t) {
    int best = 0;
    // A single target takes every triangle without a search, seen or not. With several, only a
    // larger weight replaces the best so far, so the lower target wins a tie, and a triangle in no
    // list falls to target 0.
    if (n > 1) {
      const IndexWeight* bestEntry = nullptr;
      for (int i = 0; i < lists; ++i) {
        const IndexWeight* e = FindIndexWeight(visibleTriangles[static_cast<std::size_t>(i)], t);
        if (e != nullptr && (bestEntry == nullptr || e->weight > bestEntry->weight)) {
          bestEntry = e;
          best = i;
        }
      }
    }
    S.GetTrianglePoints(t, p);
    CVGPoint2D uv[3];
    std::as_const(textureModels)[static_cast<std::size_t>(best)]->ProjectToImage(t, p[0], p[1], p[2], uv);
    int corners[3];
    S.GetTriangle(t, corners);
    int c[3];
    for (int k = 0; k < 3; ++k) {
      // Holds the coordinates already added for this vertex. Triangles that meet at it with equal
      // positions share one index, while a vertex on a seam gets one for each distinct position. A
      // corner number outside the vertex count makes at() throw.
      std::vector<int>& known = vertexCoords.at(static_cast<std::size_t>(corners[k]));
      c[k] = -1;
      for (int j : known)
        if (S.TexCoordEquals(j, uv[k])) {
          c[k] = j;
          break;
        }
      if (c[k] < 0) {
        c[k] = S.AddTexCoord(uv[k]);
        known.push_back(c[k]);
      }
    }
    S.SetFace(t, c[0], c[1], c[2], best);
  }
  S.BuildTextureGroups();
  // Targets are numbered by position, so the ids should come back as 0, 1, 2 and so on; a mismatch
  // is traced and does not stop the call.
  const hvector<unsigned int> ids = S.GetTextureIds();
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] != i) Trace("error permutation %d is %d", static_cast<int>(i), static_cast<int>(ids[i]));
}

bool ZELTexturer::BuildTextures() {
  Trace("started to build textures");
  ComputeBoundingBox();
  ComputeCanvasSize();
  ComputeTriangleAreas();

  maxViewScale = -1.0;
  for (std::size_t i = 0; i < rois.size(); ++i) {
    const ROI& r = rois[i];
    // The density depends on the focal lengths and the near depth only; a
    // surface at one depth (a flat patch facing the camera) gets a far depth
    // past it so that the view has a depth range at all.
    const double farDepth = r.farDepth > r.nearDepth ? r.farDepth : r.nearDepth * 1.1;
    ZELPerspTexModel view(cameras[i], r.width, r.height, r.nearDepth, farDepth, 1.0);
    maxViewScale = std::max(maxViewScale, view.GetTexelDensity());
  }
  // Still -1 when there are no regions. The canvas is then released, and blenders and merge
  // position are left untouched.
  if (maxViewScale < 0) {
    ReleaseGLCanvas();
    return false;
  }

  colourSum[0] = colourSum[1] = colourSum[2] = 0.0f;
  colourCount = 0;

  const std::size_t targets = textureModels.size();
  const ZELImageBlender blender(0, 128);
  const ZELNonLinearImageBlender nonLinear(RGBPixel(128, 128, 128), 25);
  blenders.assign(targets, blender);
  nonLinearBlenders.assign(targets, nonLinear);
  // Lists already made for this number of targets are kept, so a repeated call measures only those
  // that are empty.
  if (visibleTriangles.size() != targets) visibleTriangles.assign(targets, IndexWeightList());
  for (std::size_t i = 0; i < targets; ++i) {
    // With boosting on, the caller's blendDivisor gives way to 20.
    nonLinearBlenders[i].SetDivisor(textureBoosting ? 20 : blendDivisor);
    if (visibleTriangles[i].empty())
      CountVisibleTriangles(std::as_const(textureModels)[i], visibleTriangles[i]);
  }

  // currentView indexes the regions and cameras while currentImage walks the caller's image
  // numbers, so the two must always advance together.
  currentView = 0;
  currentImage = viewBegin;
  boostedDirections.clear();
  return true;
}

void ZELTexturer::AccumulateMaskedColour(float sum[3], int& count, const RGBImage& image,
                                         const GreyImage& mask) {
  const std::size_t n = static_cast<std::size_t>(image.Width()) * static_cast<std::size_t>(image.Height());
  const std::size_t m = static_cast<std::size_t>(mask.Width()) * static_cast<std::size_t>(mask.Height());
  // Both images are read as one run of pixels, so their rows line up only when the widths are
  // equal. Surplus mask pixels are not read.
  if (m < n) throw CVGException("mask smaller than image");
  const RGBPixel* p = image.cbegin();
  const GreyPixel* q = mask.cbegin();
  for (std::size_t i = 0; i < n; ++i) {
    // Here a non-zero byte selects a pixel, whereas LoadROI's masks have 0 on the object; passing
    // one of those unchanged would sum the background. Sum and count are added to and not reset,
    // so several images can be gathered in turn.
    if (q[i].value == 0) continue;
    sum[0] += p[i].r;
    sum[1] += p[i].g;
    sum[2] += p[i].b;
    ++count;
  }
}

void ZELTexturer::ExtrapolateImage(RGBImage& image, GreyImage& mask, int passes, RGBPixel fill) {
  // Image and mask go on by reference, so what the free function changes in them reaches the
  // caller.
  ZELExtrapolateImage(image, mask, passes, fill);
}
