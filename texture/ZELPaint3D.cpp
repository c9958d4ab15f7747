/*
 * Draws a textured mesh through a perspective view and carries changes made to that picture back
 * into the texture maps. A view must be kept before painting, because Splat works from it. Splat
 * marks the changed pixels, cuts out the rectangle around them, and sets a window model on that
 * rectangle so that projection, visibility and weights are worked out for it alone. For each map
 * it then projects the cut-out onto the triangles, blends by weight, and fills texels that no
 * triangle covers.
 */
#include "texture/ZELPaint3D.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "masking/ZELGapFilling.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELCameraWeightMap.h"
#include "texture/ZELTexturer.h"

namespace {

CVGPoint3D Point(const CVGFixedSizeVector<3>& v) { return CVGPoint3D(v[0], v[1], v[2]); }

using RGBImage = ZELPaint3D::RGBImage;
using GreyImage = CVGMemoryArray2D<char>;
using RGBPixel = CVGPixelOf<CVGRGBCl, char>;

// The w x h rectangle of image from column x0 and row y0; pixels past the
// image's right or bottom edge take pad.
template <class Image, class Pixel>
Image CutOut(const Image& image, int x0, int y0, int w, int h, Pixel pad) {
  Image out(w, h);
  for (int y = 0; y < h; ++y) {
    Pixel* o = out.Row(y);
    const int sy = y0 + y;
    // Only the right and bottom edges are tested, so x0 and y0 must not be negative; Splat clamps
    // both to at least 0.
    const auto* in = sy < image.Height() ? image.ConstRow(sy) : nullptr;
    for (int x = 0; x < w; ++x) {
      const int sx = x0 + x;
      o[x] = in != nullptr && sx < image.Width() ? in[sx] : pad;
    }
  }
  return out;
}

std::uint8_t ByteOf(double v) { return static_cast<std::uint8_t>(v < 0.0 ? 0 : v > 255.0 ? 255 : static_cast<int>(v)); }

}  // namespace

ZELWindowedGLLinearTexModel::ZELWindowedGLLinearTexModel(ZELGLLinearTexModel& wrapped, int width, int height,
                                                         double nearDepth, double farDepth)
    : ZELGLLinearTexModel(width, height, 1.0, nearDepth, farDepth), wrappedModel(&wrapped) {}

void ZELWindowedGLLinearTexModel::SetWindow(int x0, int y0) {
  // For a view 1000 pixels wide and a 100-pixel window at x0 = 200, translateX is 0.5 and scaleX
  // is 10. Pixel edge 200 is at -0.6 in the wrapped view, moves to -0.1 and scales to -1; edge 300
  // goes from -0.4 to 0.1 to 1.
  const double Vw = wrappedModel->GetZoomedWidth();
  const double Vh = wrappedModel->GetZoomedHeight();
  // Normalised x of the wrapped view's pixel edge p is 2 p / Vw - 1; the
  // window's edge q must land on p = x0 + q, so its left edge (q = 0) on
  // x0 and its right edge (q = m_width) on x0 + m_width.
  translateX = static_cast<float>(1.0 - (2.0 * x0 + m_width) / Vw);
  translateY = static_cast<float>(1.0 - (2.0 * y0 + m_height) / Vh);
  scaleX = static_cast<float>(Vw / m_width);
  scaleY = static_cast<float>(Vh / m_height);
  UpdateProjections();
}

void ZELWindowedGLLinearTexModel::SetProjection(double depthShift) {
  glMatrixMode(GL_PROJECTION);
  // OpenGL applies the last matrix multiplied to a point first, so points go through the wrapped
  // projection, then the translation, then the scale. The wrapped SetProjection must therefore
  // multiply onto this matrix and not reset it.
  glScalef(scaleX, scaleY, 1.0f);
  glTranslatef(translateX, translateY, 0.0f);
  wrappedModel->SetProjection(depthShift);
}

double MeshLargestExtent(const ZELTriangulation& mesh) {
  // With no valid vertex these start values survive and the result is -2e12.
  double lo[3] = {1e12, 1e12, 1e12}, hi[3] = {-1e12, -1e12, -1e12};
  for (int v = mesh.FirstVertex(), end = mesh.EndVertex(); v < end; mesh.NextVertex(v)) {
    if (!mesh.IsValidVertex(v)) continue;
    const CVGFixedSizeVector<3> p = mesh.GetVertex(v);
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  Trace("xrange %f yrange %f zrange %f", hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

double MeshImageBounds(const ZELTriangulation& mesh, const double P[12], int& xMin, int& xMax, int& yMin,
                       int& yMax) {
  double u0 = 1e12, u1 = -1e12, v0 = 1e12, v1 = -1e12;
  for (int v = mesh.FirstVertex(), end = mesh.EndVertex(); v < end; mesh.NextVertex(v)) {
    if (!mesh.IsValidVertex(v)) continue;
    const CVGFixedSizeVector<3> p = mesh.GetVertex(v);
    // P[0], P[3], P[6] and P[9] form the first row of the 3x4 matrix; x / w is the image column
    // and y / w the image row.
    const double x = P[0] * p[0] + P[3] * p[1] + P[6] * p[2] + P[9];
    const double y = P[1] * p[0] + P[4] * p[1] + P[7] * p[2] + P[10];
    const double w = P[2] * p[0] + P[5] * p[1] + P[8] * p[2] + P[11];
    u0 = std::min(u0, x / w);
    u1 = std::max(u1, x / w);
    v0 = std::min(v0, y / w);
    v1 = std::max(v1, y / w);
  }
  // The clamp keeps far-off projections within int and leaves room for the 2-pixel margin Splat
  // adds. With no valid vertex the bounds come out inverted, 2e9 to -2e9, which Splat treats as a
  // miss.
  auto whole = [](double t) { return static_cast<int>(std::clamp(std::trunc(t), -2e9, 2e9)); };
  xMin = whole(u0);
  xMax = whole(u1 + 1.0);
  yMin = whole(v0);
  yMax = whole(v1 + 1.0);
  return std::max(u1 - u0, v1 - v0);
}

ZELPaint3D::ZELPaint3D(std::unique_ptr<ZELArrayTriangulation> mesh, hvector<ZELTextureRenderModel*> textureModels,
                       hvector<unsigned int> trianglesPerMap, hvector<RGBImage> textureMaps, double maxWeight)
    : mesh(std::move(mesh)),
      textureModels(std::move(textureModels)),
      textureMaps(std::move(textureMaps)),
      trianglesPerMap(std::move(trianglesPerMap)),
      maxWeight(maxWeight) {
  // The parameter of the same name has been moved from by now, so only this->mesh tells whether a
  // mesh was given.
  if (!this->mesh) throw CVGException("ZELPaint3D: no mesh");
}

ZELPaint3D::~ZELPaint3D() = default;

void ZELPaint3D::SetView(ZELPerspTexModel& view) {
  const std::size_t maps = textureModels.size();
  // t carries on from map to map: with counts 2 and 3, map 0 draws the first two triangles and map
  // 1 the next three. Triangles left over after the last map are not drawn.
  int t = mesh->FirstTriangle();
  const int end = mesh->EndTriangle();
  for (std::size_t i = 0; i < maps; ++i) {
    ZELTextureRenderModel* model = std::as_const(textureModels)[i];
    view.SetSourceColourImage(std::as_const(textureMaps)[i]);
    // Cleared for the first map only, so that later maps add to the picture already drawn.
    if (i == 0) view.Clear();
    view.BeginTriangles();
    const unsigned int count = i < trianglesPerMap.size() ? std::as_const(trianglesPerMap)[i] : 0u;
    for (unsigned int k = 0; k < count && t < end; ++k, mesh->NextTriangle(t)) {
      const CVGPoint3D p0 = Point(mesh->GetCornerPoint(t, 0));
      const CVGPoint3D p1 = Point(mesh->GetCornerPoint(t, 1));
      const CVGPoint3D p2 = Point(mesh->GetCornerPoint(t, 2));
      CVGPoint2D uv[3];
      model->ProjectToImage(t, p0, p1, p2, uv);
      view.DrawTexturedTriangle(p0, p1, p2, uv[0], uv[1], uv[2], t);
    }
    view.EndTriangles();
  }
  if (maps == 0) view.Clear();
  viewModel = std::make_unique<ZELPerspTexModel>(view);
}

CVGGenericImage2D ZELPaint3D::RenderView(ZELPerspTexModel& view) {
  SetView(view);
  RGBImage image;
  view.ReadColourImage(image);
  viewModel = std::make_unique<ZELPerspTexModel>(view);
  return image;
}

void ZELPaint3D::ApplyEditsFromDifference(CVGGenericImage2D rendered, CVGGenericImage2D edited) {
  const RGBImage first(rendered);
  const RGBImage changed(edited);
  Splat(first, &changed, nullptr);
}

void ZELPaint3D::ApplyMaskedView(CVGGenericImage2D image, CVGGenericImage2D mask) {
  const RGBImage first(image);
  const GreyImage feather(mask);
  Splat(first, nullptr, &feather);
}

void ZELPaint3D::Splat(const RGBImage& first, const RGBImage* edited, const GreyImage* mask) {
  if (!viewModel) throw CVGException("no view to paint into");
  const bool feathering = mask != nullptr;
  const int W = first.Width(), H = first.Height();
  if (feathering) {
    if (mask->Width() != W || mask->Height() != H) throw CVGException("illegal image sizes");
  } else if (edited == nullptr || edited->Width() != W || edited->Height() != H) {
    throw CVGException("illegal resize operation");
  }
  const RGBImage& colour = feathering ? first : *edited;
  const std::size_t maps = textureModels.size();
  // The maps are checked before anything is drawn or changed, so a mismatch leaves the state as it
  // was.
  for (std::size_t i = 0; i < maps; ++i) {
    ZELTextureRenderModel* model = std::as_const(textureModels)[i];
    if (i >= textureMaps.size() || model == nullptr) throw CVGException("a texture map has no render model");
    const RGBImage& map = std::as_const(textureMaps)[i];
    if (map.Width() != model->GetWidth() || map.Height() != model->GetHeight())
      throw CVGException("texture map and render model differ in size");
  }

  Trace("splatting edits ...");
  const double E = MeshLargestExtent(*mesh);
  double P[12];
  viewModel->GetWindowProjection(P);
  int pxMin = 0, pxMax = 0, pyMin = 0, pyMax = 0;
  const double L = MeshImageBounds(*mesh, P, pxMin, pxMax, pyMin, pyMax);
  Trace("image length is %f pixels", L);

  GreyImage changed(W, H);
  int minX = 1000000, maxX = -1000000, minY = 1000000, maxY = -1000000;
  for (int y = 0; y < H; ++y) {
    auto* c = changed.Row(y);
    const RGBPixel* a = first.ConstRow(y);
    const RGBPixel* b = feathering ? nullptr : edited->ConstRow(y);
    const auto* m = feathering ? mask->ConstRow(y) : nullptr;
    for (int x = 0; x < W; ++x) {
      const bool on = feathering ? m[x].value == 0 : (a[x].r != b[x].r || a[x].g != b[x].g || a[x].b != b[x].b);
      c[x].value = on ? 255 : 0;
      if (on) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  if (maxX < 0) return;
  Trace("changed %d %d %d %d", minX, maxX, minY, maxY);
  if (feathering) Trace("FEATHERING");
  minX = std::max(minX, pxMin);
  maxX = std::min(maxX, pxMax);
  minY = std::max(minY, pyMin);
  maxY = std::min(maxY, pyMax);
  // Widened by 2 pixels and kept inside the picture. Changed columns 100 to 140 on a mesh spanning
  // 120 to 400 narrow to 120 to 140 and give x0 = 118, x1 = 142, a window 25 columns wide.
  const int x0 = std::max(0, minX - 2), x1 = std::min(W - 1, maxX + 2);
  const int y0 = std::max(0, minY - 2), y1 = std::min(H - 1, maxY + 2);
  if (x1 < x0 || y1 < y0) {
    Trace("the changed pixels miss the model");
    return;
  }
  Trace("zoom factor = %f", 1.0);
  Trace("using box %d %d %d %d", x0, x1, y0, y1);

  ZELWindowedGLLinearTexModel window(*viewModel, x1 - x0 + 1, y1 - y0 + 1, viewModel->GetNearDepth(),
                                     viewModel->GetFarDepth());
  window.SetWindow(x0, y0);
  const int w = window.GetWidth(), h = window.GetHeight();
  const int zw = window.GetZoomedWidth(), zh = window.GetZoomedHeight();
  Trace("window size %d %d", zw, zh);

  // Past the picture's edge nothing changed (and, feathering, it is
  // background).
  RGBImage colourCut = CutOut(colour, x0, y0, w, h, RGBPixel(0, 0, 0));
  GreyImage changedCut = CutOut(changed, x0, y0, w, h, CVGPixelOf<CVGItCl, char>(0));
  GreyImage maskCut;
  if (feathering) maskCut = CutOut(*mask, x0, y0, w, h, CVGPixelOf<CVGItCl, char>(255));
  // The cuts are in the kept view's scale, while the window's target may have been fitted to the
  // canvas at another size; they must match the target pixel for pixel.
  if (zw != w || zh != h) {
    Trace("resizing to fit %d %d", zw, zh);
    colourCut = ZELScaledImage(colourCut, zw, zh);
    changedCut = ZELScaledImage(changedCut, zw, zh);
    if (feathering) maskCut = ZELScaledImage(maskCut, zw, zh);
  }

  // maxWeight becomes twice the square of the pixels per model unit: L = 1000 and E = 2 give a
  // ratio of about 707 and a maximum of 500000. This overwrites the value given to the
  // constructor.
  const double ratio = std::sqrt(2.0) * L / E;
  maxWeight = ratio * ratio;
  Trace("recalculated max weight is %f", maxWeight);
  double offset = blendFlag ? 0.1 : 0.0;
  double weightMax = maxWeight;
  if (feathering) {
    // Feathering ignores blendFlag and lowers the maximum to an eighth, 62500 for 500000. The
    // offset 0.05 / 0.125 = 0.4 times that is 25000, still 0.05 of the full maximum.
    weightMax = maxWeight * 0.125;
    offset = 0.05 / 0.125;
  }
  Trace("setting up weight map\n");
  ZELCameraWeightMap weights(weightMax, offset, 1, 0);
  if (feathering) {
    weights.backgroundMask = maskCut;
    weights.SetupForMesh(window, 0.01 * L, 1.5, *mesh);
  } else {
    weights.SetupForChangedPixels(window, *mesh, changedCut);
  }
  const hvector<int> visible = weights.GetVisibleTriangles();
  double windowP[12];
  // The cut-out is in window pixels, so its colours must be projected with the window's matrix,
  // not the kept view's.
  window.GetWindowProjection(windowP);

  hvector<RGBImage> painted;
  for (std::size_t i = 0; i < maps; ++i) {
    ZELTextureRenderModel* model = std::as_const(textureModels)[i];
    Trace("setup texture render model\n");
    model->SetProjectedSourceColourImage(colourCut, windowP);
    model->Clear();
    model->BeginTriangles();
    Trace("rendering visible triangles\n");
    ZELTriple<CVGPoint3D> p;
    // The whole visible list goes to the model of each map; a ZELMapTexModel leaves out triangles
    // that have no position in its map.
    for (int t : visible) {
      mesh->GetTrianglePoints(t, p);
      model->DrawTriangleWithId(p[0], p[1], p[2], t);
    }
    model->EndTriangles();
    RGBImage edit;
    model->ReadColourImage(edit);

    Trace("projecting weight function\n");
    GreyImage texelWeights;
    weights.ProjectWeights(*model, *mesh, texelWeights);

    Trace("blending\n");
    RGBImage map = std::as_const(textureMaps)[i];
    // Detaching gives this copy its own pixels; without it the blend would write into maps shared
    // with callers of GetTextureMaps.
    map.Detach();
    const int mw = map.Width(), mh = map.Height();
    if (edit.Width() != mw || edit.Height() != mh || texelWeights.Width() != mw || texelWeights.Height() != mh)
      throw CVGException("texture map and render model differ in size");
    // The map's copy is private (detached above): its rows are shared out.
    CVGParallelRows(mh, static_cast<std::size_t>(mw) * static_cast<std::size_t>(mh), [&](int r0, int r1) {
      for (int y = r0; y < r1; ++y) {
        RGBPixel* o = map.MemoryBody()->Row(y);
        const RGBPixel* e = edit.ConstRow(y);
        const auto* v = texelWeights.ConstRow(y);
        for (int x = 0; x < mw; ++x) {
          // char may be signed, so a weight of 200 could read as -56 without the cast.
          const int weight = static_cast<std::uint8_t>(v[x].value);
          if (weight == 0) continue;
          const double a = weight / 255.0;
          // A weight of 51 gives a = 0.2, so an edit of 200 over an old 101 makes 120.8, stored as
          // 120. At 255 the edit replaces the texel outright.
          o[x].r = ByteOf(a * static_cast<std::uint8_t>(e[x].r) + (1.0 - a) * static_cast<std::uint8_t>(o[x].r));
          o[x].g = ByteOf(a * static_cast<std::uint8_t>(e[x].g) + (1.0 - a) * static_cast<std::uint8_t>(o[x].g));
          o[x].b = ByteOf(a * static_cast<std::uint8_t>(e[x].b) + (1.0 - a) * static_cast<std::uint8_t>(o[x].b));
        }
      }
    });

    Trace("creating mask\n");
    // Draws the whole mesh again in one flat colour to learn which texels belong to a triangle.
    // Using only the visible list here would mark the texels of hidden triangles as gaps to be
    // filled.
    model->BeginSolidColour(0xFFFFFF);
    model->Clear();
    model->BeginTriangles();
    for (int t = mesh->FirstTriangle(), end = mesh->EndTriangle(); t < end; mesh->NextTriangle(t)) {
      mesh->GetTrianglePoints(t, p);
      model->DrawTriangleWithId(p[0], p[1], p[2], t);
    }
    model->EndTriangles();
    GreyImage coverage;
    model->ReadIndexImage(coverage);

    Trace("done, now extrapolating texmap... ");
    bool covered = false;
    for (const auto* c = coverage.cbegin(), *end = c + static_cast<std::size_t>(mw) * mh; c != end && !covered; ++c)
      covered = c->value != 0;
    ZELTexturer::ExtrapolateImage(map, coverage, 4, RGBPixel(128, 128, 128));
    // Without a covered texel there is nothing to fill the gaps from.
    if (covered) fillBigGaps(map, coverage);
    Trace("done");
    painted.push_back(map);
  }
  // Assigned only after the last map is finished, so an exception on the way leaves the old maps
  // in place.
  textureMaps = painted;
}

namespace {

template <class Image>
Image ScaledBy(const Image& image, int channels, int w, int h) {
  Image out(w, h);
  // Pixels are passed as plain bytes, so channels must equal the number of bytes in one pixel of
  // Image; a nonzero result means failure.
  if (GLCanvasScaleImage(channels, image.Width(), image.Height(),
                         reinterpret_cast<const std::uint8_t*>(image.cbegin()), w, h,
                         reinterpret_cast<std::uint8_t*>(out.begin())) != 0)
    throw CVGException("GL cannot resample image");
  return out;
}

}  // namespace

CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> ZELScaledImage(const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>& image,
                                                            int w, int h) {
  return ScaledBy(image, 3, w, h);
}

CVGMemoryArray2D<char> ZELScaledImage(const CVGMemoryArray2D<char>& image, int w, int h) {
  return ScaledBy(image, 1, w, h);
}
