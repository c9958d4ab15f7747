// The document's model and photographs for the model renderer.

#include "views/ZELRenderedModel.h"

#include "app/document/ZELProjectImage.h"

namespace {

// The model keeps its colours in double precision and the renderer takes floats, so the colour
// getters below convert through here.
void RenderedColour(const double rgb[3], float colour[3]) {
  for (int c = 0; c < 3; ++c) colour[c] = static_cast<float>(rgb[c]);
}

}  // namespace

// Asks the engine through IsTextured() which query to use, then narrows the doubles to the floats
// of Corner. Both queries supply positions and normals; only the textured one supplies texture
// coordinates.
void CZELRenderedModel::GetTriangle(int i, Corner corners[3]) const {
  double p[3][3];
  double n[3][3];
  // The untextured query leaves t alone, so these zeros are what its corners get as texCoord.
  double t[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  if (IsTextured())
    model->GetTexturedTriangle(i, p[0], p[1], p[2], t[0], t[1], t[2], n[0], n[1], n[2]);
  else
    model->GetTriangleWithNormals(i, p[0], p[1], p[2], n[0], n[1], n[2]);
  for (int k = 0; k < 3; ++k) {
    for (int a = 0; a < 3; ++a) {
      corners[k].position[a] = static_cast<float>(p[k][a]);
      corners[k].normal[a] = static_cast<float>(n[k][a]);
    }
    corners[k].texCoord[0] = static_cast<float>(t[k][0]);
    corners[k].texCoord[1] = static_cast<float>(t[k][1]);
  }
}

const std::uint8_t* CZELRenderedModel::GetTexture(int number, int& width, int& height) {
  // The pixels are handed on in place as plain bytes, so a padded RGBPixel would shift the colours
  // of every pixel after the first.
  static_assert(sizeof(ZEL::RGBPixel) == 3, "RGB pixels are three bytes");
  return reinterpret_cast<const std::uint8_t*>(model->GetTexture(number, width, height));
}

int CZELRenderedModel::FindViewDependentTexture(const CVGVector3& eye, const CVGVector3& forward,
                                                const CVGVector3& up) const {
  const double e[3] = {eye.x, eye.y, eye.z};
  const double f[3] = {forward.x, forward.y, forward.z};
  const double u[3] = {up.x, up.y, up.z};
  return model->FindViewDependentTexture(e, f, u);
}

void CZELRenderedModel::GetBoundingBox(CVGVector3& minimum, CVGVector3& maximum) const {
  double lo[3];
  double hi[3];
  model->GetBoundingBox(lo, hi);
  minimum = CVGVector3(lo[0], lo[1], lo[2]);
  maximum = CVGVector3(hi[0], hi[1], hi[2]);
}

void CZELRenderedModel::GetLineColour(float colour[3]) const {
  double rgb[3];
  model->GetLineColour(rgb);
  RenderedColour(rgb, colour);
}

void CZELRenderedModel::GetSolidColour(float colour[3]) const {
  double rgb[3];
  model->GetSolidColour(rgb);
  RenderedColour(rgb, colour);
}

void CZELRenderedModel::GetClipPlaneColour(float colour[3]) const {
  double rgb[3];
  model->GetClipPlaneColour(rgb);
  RenderedColour(rgb, colour);
}

CameraGlyph CameraGlyphOf(const CZELProjectImage& image) {
  CameraGlyph glyph;
  double p[3], d[3], u[3];
  // p, d and u start uninitialised and may be read only when GetCamera reports a camera.
  glyph.hasCamera = image.GetCamera(p, d, u);
  if (glyph.hasCamera) {
    glyph.position = CVGVector3(p[0], p[1], p[2]);
    glyph.direction = CVGVector3(d[0], d[1], d[2]);
    glyph.up = CVGVector3(u[0], u[1], u[2]);
  }
  glyph.width = image.GetWidth();
  glyph.height = image.GetHeight();
  const ZEL* engine = image.GetEngine();
  const int index = image.GetImageIndex();
  // An image without an engine, or with an index outside the engine's list, keeps the glyph's
  // default for rejected. With 12 images, index 11 is asked about and 12 is not.
  if (engine && index >= 0 && index < engine->GetImageCount()) glyph.rejected = engine->IsImageRejected(index);
  return glyph;
}
