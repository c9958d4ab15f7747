// Coverage of the model rendered in image space: through a render model, or
// through a photograph's camera on a canvas just large enough for the part
// of the image that the model covers.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "imaging/CDIBSection.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELGLCoverageRenderer.h"
#include "texture/ZELPerspTexModel.h"

namespace {

// Keeps the low byte, so -1 becomes 255 and 256 becomes 0.
int Grey(int value) { return value & 0xFF; }

// The canvas goes when the visibility image is done, also on failure.
struct CanvasRelease {
  CanvasRelease() = default;
  // A copy would release the canvas a second time.
  CanvasRelease(const CanvasRelease&) = delete;
  CanvasRelease& operator=(const CanvasRelease&) = delete;
  ~CanvasRelease() { ReleaseGLCanvas(); }
};

}  // namespace

// Draws the triangles in one flat grey over another and reads the result into out. The size out
// has on entry is the size wanted, so the caller must set it beforehand.
void RenderTriangleIds(ZELTextureRenderModel* model, const hvector<ZELFloatVector3>& vertices,
                       const hvector<ZELSimpleTriangle>& triangles, CVGMemoryArray2D<char>& out,
                       int background, int foreground) {
  if (model == nullptr) throw CVGException("RenderTriangleIds: no render model");
  const int w = out.Width();
  const int h = out.Height();
  const int vertexCount = static_cast<int>(vertices.size());
  auto corner = [&](int index) {
    if (index < 0 || index >= vertexCount)
      throw CVGException("RenderTriangleIds: vertex index out of range");
    const ZELFloatVector3& v = vertices[static_cast<std::size_t>(index)];
    return CVGPoint3D(v.x, v.y, v.z);
  };

  // The grey is repeated in all three colour bytes: 1 becomes 0x010101.
  const int bg = Grey(background);
  const int fg = Grey(foreground);
  model->ClearToColour(bg | bg << 8 | bg << 16);
  model->BeginSolidColour(fg | fg << 8 | fg << 16);
  model->BeginTriangles();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  model->SetColour(fg | fg << 8 | fg << 16);
  int k = 0;
  for (const ZELSimpleTriangle& t : triangles) {
    // A triangle whose first index is -1 is skipped and takes no number. With the second of three
    // skipped, the third is drawn as number 1, so k is not the position in the list.
    if (t[0] == -1) continue;
    model->DrawTriangleWithId(corner(t[0]), corner(t[1]), corner(t[2]), k);
    ++k;
  }
  model->EndTriangles();
  model->ReadIndexImage(out);

  // Reading back may have resized out to less than was asked for; it is then stretched to w x h. A
  // larger image is left as it is, which callers must allow for.
  if (w >= 1 && h >= 1 && (out.Width() < w || out.Height() < h)) {
    CVGMemoryArray2D<char> scaled(w, h);
    const int status = GLCanvasScaleImage(1, out.Width(), out.Height(),
                                          reinterpret_cast<const std::uint8_t*>(out.cbegin()), w, h,
                                          reinterpret_cast<std::uint8_t*>(scaled.begin()));
    if (status != 0) throw CVGException("GL cannot resample image");
    out = scaled;
  }
}

// The camera comes by value because its intrinsics are changed below to suit the crop.
void RenderVisibilityImage(CVGPerspectiveCameraModel camera, int width, int height,
                           const hvector<ZELFloatVector3>& vertices,
                           const hvector<ZELSimpleTriangle>& triangles, CVGMemoryArray2D<char>& out,
                           int background, int foreground) {
  // The vertices' box in the image; a vertex behind the camera throws.
  double minX = 1e6, minY = 1e6, maxX = -1e6, maxY = -1e6;
  // With no vertices the minima stay above the maxima, the crop comes out empty and out holds
  // background only.
  for (const ZELFloatVector3& v : vertices) {
    const CVGPoint2D p = camera.Project(CVGPoint3D(v.x, v.y, v.z));
    if (p.x < minX) minX = p.x;
    if (p.x > maxX) maxX = p.x;
    if (p.y < minY) minY = p.y;
    if (p.y > maxY) maxY = p.y;
  }

  out.Resize(std::max(width, 0), std::max(height, 0));
  const std::uint8_t bg = static_cast<std::uint8_t>(Grey(background));
  // The whole image is filled first, since only the crop is written later and an early return must
  // still leave a complete result.
  for (auto& p : out) p.value = static_cast<char>(bg);

  // Declared ahead of the early return and of the render model, so the canvas goes on every path
  // from here on and only after the model is gone.
  const CanvasRelease release;
  // The crop, clamped to the image (in doubles, so far-off boxes cannot
  // overflow an int).
  const double x0 = std::max(0.0, std::trunc(minX - 1.5));
  const double y0 = std::max(0.0, std::trunc(minY - 1.5));
  const double x1 = std::min(width - 1.0, std::trunc(maxX + 1.5));
  const double y1 = std::min(height - 1.0, std::trunc(maxY + 1.5));
  // A box wholly beside the image ends here: at width 100 a leftmost point of 150 gives x0 = 148
  // against x1 = 99.
  if (!(x1 >= x0) || !(y1 >= y0)) return;
  const int cx = static_cast<int>(x0), cy = static_cast<int>(y0);
  // Both ends are included: a box from 10.2 to 20.6 runs from column 8 to 22, which is 15 columns.
  const int cw = static_cast<int>(x1) - cx + 1;
  const int ch = static_cast<int>(y1) - cy + 1;

  // The crop's origin moves to (cx, cy); the canvas samples each crop pixel
  // at the camera's own pixel centre.
  const CVGIntrinsicMatrix& K = camera.Intrinsics();
  // Only the principal point shifts, so the scale is kept: with cx = 100, a point seen at x = 150
  // falls on crop column 50.
  camera.SetIntrinsics(CVGIntrinsicMatrix(K.Fx(), K.Fy(), K.PrincipalPoint().x - cx,
                                          K.PrincipalPoint().y - cy));
  CVGMemoryArray2D<char> crop(cw, ch);
  EnsureGLCanvas(cw, ch);
  {
    ZELPerspTexModel model(PixelCentredCamera(camera), cw, ch, 0.01, 100.0, 1.0);
    RenderTriangleIds(&model, vertices, triangles, crop, background, foreground);
  }
  // The image read back may differ from the crop in size, so only the part common to both is
  // copied; the clamped crop keeps the target inside out.
  const int rows = std::min(ch, crop.Height()), columns = std::min(cw, crop.Width());
  for (int i = 0; i < rows; ++i)
    std::copy(crop.ConstRow(i), crop.ConstRow(i) + columns, out.Row(cy + i) + cx);
}

void ZELGLCoverageRenderer::RenderCoverage(const CVGPerspectiveCameraModel& camera, int width,
                                           int height, const hvector<ZELFloatVector3>& vertices,
                                           const hvector<ZELSimpleTriangle>& triangles,
                                           CVGMemoryArray2D<char>& out, int background,
                                           int foreground) {
  RenderVisibilityImage(camera, width, height, vertices, triangles, out, background, foreground);
}

int CopyRGBImageToDIB(const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>& image, CDIBSection& dib) {
  const int w = image.Width();
  const int h = image.Height();
  // A bitmap of the right size is reused, but one over pixels it does not own is replaced instead
  // of being written into.
  if (dib.Width() != w || dib.Height() != h || !dib.OwnsPixels()) dib.Create(w, h, 24);
  // Read after Create, which may have changed both address and stride.
  std::uint8_t* bits = dib.Bits();
  const std::int64_t stride = dib.Stride();
  for (int i = 0; i < h; ++i) {
    const CVGPixelOf<CVGRGBCl, char>* in = image.ConstRow(i);
    // The bitmap is filled bottom up: image row 0 goes to row h - 1. The offset is computed in 64
    // bits so that large images cannot overflow it.
    std::uint8_t* row = bits + static_cast<std::int64_t>(h - 1 - i) * stride;
    for (int x = 0; x < w; ++x) {
      // 24-bit bitmaps store blue first, so red and blue change places.
      row[3 * x] = static_cast<std::uint8_t>(in[x].b);
      row[3 * x + 1] = static_cast<std::uint8_t>(in[x].g);
      row[3 * x + 2] = static_cast<std::uint8_t>(in[x].r);
    }
  }
  return h;
}
