// Painting pictures of the model back into its texture maps: a calibrated
// photograph pasted onto the textured model, and a rendered view that the
// user edited in an image editor and pasted back.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/CVGException.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "imaging/CDIBSection.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELPaint3D.h"
#include "texture/ZELPerspTexModel.h"

namespace {

using RGBImage = ZELPrivateData::RGBImage;
using GreyImage = ZELPrivateData::MaskImage;

// No context stays bound to this thread on any way out.
struct ContextRelease {
  ContextRelease() = default;
  ContextRelease(const ContextRelease&) = delete;
  ContextRelease& operator=(const ContextRelease&) = delete;
  ~ContextRelease() {
    // An exception leaving a destructor during unwinding would end the program, so a failed unbind
    // is swallowed here.
    try {
      UnbindGLCanvas();
    } catch (...) {
    }
  }
};

// A new paint-back state over the model as displayed, the engine's map
// render models (one group of all the triangles) and its maps.
std::unique_ptr<ZELPaint3D> NewPaintState(ZELPrivateData& d) {
  const hvector<ZELFloatVector3> vertices = d.GetVertices();
  const hvector<ZELSimpleTriangle> triangles = d.GetTriangles();
  hvector<ZELTextureRenderModel*> models;
  // The list only borrows these pointers; d.renderModels goes on owning the models.
  for (const ZELOwned<ZELTextureRenderModel>& m : d.renderModels) models.push_back(m.get());
  hvector<unsigned int> counts;
  counts.push_back(static_cast<unsigned int>(triangles.size()));
  return std::make_unique<ZELPaint3D>(std::make_unique<ZELArrayTriangulation>(vertices, triangles), models, counts,
                                      d.textureMaps, 0.0);
}

// A pasted bitmap must be 24-bit uncompressed rows of exactly the rendered
// view's size, all inside its buffer, before a single row is read.
void CheckPastedBitmap(const CDIBSection& dib, int width, int height) {
  // The tests run left to right, so StrideFor sees only a positive width. The product is taken in
  // 64 bits: a stride of 60000 over 40000 rows is 2.4e9 bytes, more than an int holds.
  const bool fits = dib.Bits() != nullptr && dib.BitCount() == 24 && dib.Compression() == 0 &&
                    dib.Width() == width && dib.Height() == height && width > 0 && height > 0 &&
                    dib.Stride() >= CDIBSection::StrideFor(width) &&
                    static_cast<std::uint64_t>(dib.BufferSize()) >=
                        static_cast<std::uint64_t>(dib.Stride()) * static_cast<std::uint64_t>(height);
  if (!fits) throw CVGException("illegal resize operation");
}

// Top row first, red, green, blue.
RGBImage FromBitmap(const CDIBSection& dib) {
  const int w = dib.Width(), h = dib.Height();
  RGBImage image(w, h);
  for (int i = 0; i < h; ++i) {
    // Bitmap rows are stored bottom up: with h = 480, image row 0 reads from 479 strides into the
    // buffer. The widening comes before the multiplication so that a large offset cannot overflow.
    const std::uint8_t* row = dib.Bits() + static_cast<std::int64_t>(h - 1 - i) * dib.Stride();
    auto* out = image.Row(i);
    for (int x = 0; x < w; ++x) out[x] = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
  }
  return image;
}

}  // namespace

void ZEL::MergeViewIntoTexture(int i) {
  ZELPrivateData& d = *data;
  if (i < 0 || i >= GetImageCount()) throw CVGException("no such image");
  // Without a camera or a textured model the call returns quietly and leaves maps and paint state
  // as they were.
  if (!d.HasCamera(i) || !d.textured) return;

  // The current image's mask is taken from currentMask, the others from their packed form. An
  // image without one yields an empty mask, which the size test below replaces.
  GreyImage mask =
      i == d.currentImageIndex ? d.currentMask : GreyImage(std::as_const(d.masks)[Index(i)].HasBody()
                                                               ? std::as_const(d.masks)[Index(i)].Unpack()
                                                               : GreyImage());
  RGBImage colour;
  RenderModelSilhouette(d, i, colour);
  const int w = colour.Width(), h = colour.Height();
  if (w < 1 || h < 1) throw CVGException("the photograph is empty");
  // A mask that does not fit the photograph counts as all object.
  if (mask.Width() != w || mask.Height() != h) {
    mask = GreyImage(w, h);
    for (auto& p : mask) p.value = 0;
  }

  // The square canvas must hold the photograph and the first map: a 3000 x 2000 photograph with a
  // 4096 map asks for 4096.
  int S = std::max(w, h);
  if (!d.textureMaps.empty()) {
    const RGBImage& first = std::as_const(d.textureMaps)[0];
    S = std::max({S, first.Width(), first.Height()});
  }
  // Declared before the canvas is requested, so that a throw from any later step still unbinds the
  // context.
  const ContextRelease release;
  EnsureGLCanvas(S, S);
  int cw = 0, ch = 0;
  GetGLCanvasSize(cw, ch);
  double scale = 1.0;
  // The canvas may come out smaller than requested. A 4000 x 3000 photograph on a 2048 x 2048
  // canvas gets min(0.512, 0.683) = 0.512, one factor for both sides, which keeps its proportions.
  if (w > cw || h > ch) scale = std::min(static_cast<double>(cw) / w, static_cast<double>(ch) / h);

  const ZELPerspTexModel view(std::as_const(d.cameras)[Index(i)], w, h, static_cast<double>(0.01f), 10.0, scale);
  // The old state goes before the new one is built; if building throws, d.paint stays empty.
  d.paint.reset();
  std::unique_ptr<ZELPaint3D> state = NewPaintState(d);
  state->SetViewModel(std::make_unique<ZELPerspTexModel>(view));
  // Ownership passes to d.paint on the next line; this pointer is good only until d.paint is reset
  // or replaced.
  ZELPaint3D* paint = state.get();
  d.paint = ZELOwned<ZELPaint3D>(state.release());

  // The painting works at the size the kept view draws at.
  const int vw = paint->GetViewModel()->GetZoomedWidth(), vh = paint->GetViewModel()->GetZoomedHeight();
  // Photograph and mask are resampled together, since each mask pixel must keep lying over its
  // colour pixel.
  if (vw != w || vh != h) {
    colour = ZELScaledImage(colour, vw, vh);
    mask = ZELScaledImage(mask, vw, vh);
  }
  paint->ApplyMaskedView(colour, mask);

  // Painting is finished by now; the lock covers only installing the maps and rebuilding the
  // arrays made from them.
  const ZELLockGuard guard(d);
  d.textureMaps = paint->GetTextureMaps();
  d.BuildTextureArrays();
}

void ZEL::RenderViewForEditing(float fieldOfView, float aspect, const float eye[3], const float centre[3],
                               const float up[3], float shiftX, float shiftY, int width, int height,
                               CDIBSection* target) {
  ZELPrivateData& d = *data;
  if (width < 1 || height < 1) throw CVGException("illegal image sizes");
  const double e[3] = {eye[0], eye[1], eye[2]}, c[3] = {centre[0], centre[1], centre[2]};
  const double u[3] = {up[0], up[1], up[2]}, shift[2] = {shiftX, shiftY};
  double nearDepth = 0.0, farDepth = 0.0;
  // Worked out before the old state is dropped, so a throw here leaves an earlier edit view
  // usable.
  ViewDepthRange(d.GetVertices(), e, c, nearDepth, farDepth);

  d.paint.reset();
  const ContextRelease release;
  EnsureGLCanvas(width, height);
  int cw = 0, ch = 0;
  GetGLCanvasSize(cw, ch);
  // Each side is clamped by itself: 3000 x 1000 on a 2048 x 2048 canvas becomes 2048 x 1000.
  width = std::min(width, cw);
  height = std::min(height, ch);

  ZELPerspTexModel view(fieldOfView, aspect, nearDepth, farDepth, e, c, u, shift, width, height, 1.0);
  std::unique_ptr<ZELPaint3D> state = NewPaintState(d);
  if (target != nullptr)
    CopyRGBImageToDIB(RGBImage(state->RenderView(view)), *target);
  else
    state->SetViewModel(std::make_unique<ZELPerspTexModel>(view));
  // ApplyEditedView refuses a state without this flag. The state is installed only after rendering
  // succeeded, so a failed render leaves nothing to paste into.
  state->SetEditView(true);
  d.paint = ZELOwned<ZELPaint3D>(state.release());
}

void ZEL::ApplyEditedView(CDIBSection& rendered, CDIBSection& edited) {
  ZELPrivateData& d = *data;
  ZELPaint3D* paint = d.paint.get();
  if (paint == nullptr || !paint->IsEditView() || paint->GetViewModel() == nullptr)
    throw CVGException("the copied view is no longer current");
  const int vw = paint->GetViewModel()->GetZoomedWidth(), vh = paint->GetViewModel()->GetZoomedHeight();
  // Both bitmaps are checked before either is read or destroyed; a mismatch throws and leaves them
  // intact for the caller.
  CheckPastedBitmap(rendered, vw, vh);
  CheckPastedBitmap(edited, vw, vh);
  const RGBImage before = FromBitmap(rendered);
  const RGBImage after = FromBitmap(edited);
  // The pixels are copied by now, so the bitmaps are freed before painting. The caller loses them
  // even if a later step throws.
  rendered.Destroy();
  edited.Destroy();

  const ContextRelease release;
  const int side = std::max(d.textureMapSize, 1);
  EnsureGLCanvas(side, side);
  // The option is read at paste time, so a change made since the view was rendered still counts.
  paint->SetBlendFlag(d.pasteOption);
  paint->ApplyEditsFromDifference(before, after);

  const ZELLockGuard guard(d);
  d.textureMaps = paint->GetTextureMaps();
  d.BuildTextureArrays();
}
