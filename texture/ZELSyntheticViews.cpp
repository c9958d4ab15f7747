// Views of the model through cameras that no photograph was taken with: a
// new project image whose mask is the model seen from a chosen viewpoint,
// and the textured model rendered from a look-at view into an image file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELPaint3D.h"
#include "texture/ZELPerspTexModel.h"

namespace {

struct Vec {
  double x, y, z;
};
Vec Of(const float v[3]) { return {v[0], v[1], v[2]}; }
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Scale(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Scales to length 1. The negated test rejects a zero length and a NaN alike, so an eye equal to
// the centre, or a zero up vector, ends here in an exception.
Vec Unit(Vec a) {
  const double n = std::sqrt(Dot(a, a));
  if (!(n > 0.0)) throw CVGException("degenerate view vectors");
  return Scale(a, 1.0 / n);
}

// Whether the text after the path's last dot is "tmp", whatever its case.
bool HasTmpExtension(const char* path) {
  const char* dot = std::strrchr(path, '.');
  return dot != nullptr && strcasecmp(dot, ".tmp") == 0;
}

}  // namespace

// Encloses the mesh's bounding box in a sphere about its centre, widened by a tenth, and takes the
// nearest and farthest distance from the eye to it. Box sides 2, 4 and 4 have the diagonal 6, so r
// is 3.3, and an eye 10 from the centre gets 6.7 to 13.3. The range does not depend on the viewing
// direction. An eye inside the sphere gets the near depth 0.001, as a perspective projection needs
// a positive one.
void ViewDepthRange(const hvector<ZELFloatVector3>& vertices, const double eye[3], const double[3],
                    double& nearDepth, double& farDepth) {
  double lo[3], hi[3];
  GetVertexBounds(vertices, lo, hi);
  double d2 = 0.0, diagonal2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double c = 0.5 * (lo[k] + hi[k]);
    d2 += (eye[k] - c) * (eye[k] - c);
    diagonal2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  }
  const double d = std::sqrt(d2), r = 0.5 * std::sqrt(diagonal2) * 1.1;
  nearDepth = std::max(d - r, 0.001);
  farDepth = d + r;
}

// Builds a camera from the look-at vectors, draws the model's mask through it and files both as a
// new, already solved image. The mask has the project's own image size, so fx, fy, px and py must
// be given in pixels of that size.
void ZEL::RenderVirtualImage(const char* name, const float eye[3], const float centre[3], const float up[3],
                             float fx, float fy, float px, float py, int, int) {
  ZELPrivateData& d = *data;
  const Vec E = Of(eye);
  const Vec D = Unit(Sub(Of(centre), E));
  const Vec u = Unit(Of(up));
  // Removing the part of up along D leaves U at right angles to the line of sight; if nothing is
  // left, Unit throws. X needs no scaling, being the product of two perpendicular unit vectors: D
  // = (0, 0, 1) with U = (0, 1, 0) gives X = (1, 0, 0).
  const Vec U = Unit(Sub(u, Scale(D, Dot(u, D))));
  const Vec X = Cross(U, D);
  // Axes and eye are in world coordinates, so together they form the camera-to-world
  // transformation, which goes in as the inverse pose.
  const double columns[9] = {X.x, X.y, X.z, U.x, U.y, U.z, D.x, D.y, D.z};
  const double t[3] = {E.x, E.y, E.z};
  CVGPerspectiveCameraModel camera;
  camera.SetIntrinsics(CVGIntrinsicMatrix(fx, fy, px, py));
  camera.SetInversePose(CVGEuclideanTransformation3D(columns, t));
  {
    // A view on a photograph's camera is moved off it by the same amount
    // whatever the calling thread drew before.
    const CVGRandomRun run(1);
    SeparateCoincidentCamera(camera, d.cameras);
  }

  ZELPrivateData::MaskImage mask(std::max(d.imageWidth, 0), std::max(d.imageHeight, 0));
  RenderVisibilityImage(camera, mask.Width(), mask.Height(), d.GetVertices(), d.GetTriangles(), mask, 1, 0);

  ZELImageRecord record;
  record.path = CVGString(name != nullptr ? name : "");
  record.flags = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask | ZELPrivateData::Merged;
  record.camera = camera;
  record.mask = ZELPrivateData::PackedMask(mask);
  d.AddImage(std::move(record));
}

void ZEL::SetSyntheticView(float fieldOfView, float aspect, float unused, float unusedToo, const float eye[3],
                           const float centre[3], const float up[3], int width, int height, const char* path,
                           const char* secondPath) {
  SetSyntheticViewImage(fieldOfView, aspect, unused, unusedToo, eye, centre, up, 0.0f, 0.0f, width, height, path,
                        secondPath);
}

// Draws the model through a fresh painter, which stays in d.paint afterwards, and saves the
// picture under path and, if given, as BMP under secondPath.
void ZEL::SetSyntheticViewImage(float fieldOfView, float aspect, float, float, const float eye[3],
                                const float centre[3], const float up[3], float shiftX, float shiftY, int width,
                                int height, const char* path, const char* secondPath) {
  if (path == nullptr) throw CVGException("no path for the synthetic view");
  ZELPrivateData& d = *data;
  const hvector<ZELFloatVector3> vertices = d.GetVertices();
  const hvector<ZELSimpleTriangle> triangles = d.GetTriangles();
  const double e[3] = {eye[0], eye[1], eye[2]}, c[3] = {centre[0], centre[1], centre[2]};
  const double u[3] = {up[0], up[1], up[2]}, shift[2] = {shiftX, shiftY};
  double nearDepth = 0.0, farDepth = 0.0;
  ViewDepthRange(vertices, e, c, nearDepth, farDepth);

  d.paint.reset();
  EnsureGLCanvas(width, height);
  MakeGLCanvasCurrent();
  int cw = 0, ch = 0;
  GetGLCanvasSize(cw, ch);
  // The canvas may come out smaller than asked; the view, and so the saved image, shrinks to it.
  width = std::min(width, cw);
  height = std::min(height, ch);

  ZELPerspTexModel view(fieldOfView, aspect, nearDepth, farDepth, e, c, u, shift, width, height, 1.0);
  hvector<ZELTextureRenderModel*> models;
  for (const ZELOwned<ZELTextureRenderModel>& m : d.renderModels) models.push_back(m.get());
  hvector<unsigned int> counts;
  counts.push_back(static_cast<unsigned int>(triangles.size()));
  d.paint = ZELOwned<ZELPaint3D>(new ZELPaint3D(std::make_unique<ZELArrayTriangulation>(vertices, triangles), models,
                                                counts, d.textureMaps, 0.0));

  ZELPaint3D::RGBImage image(d.paint->RenderView(view));
  // Whatever size the painter returns, the file gets width x height.
  if (image.Width() != width || image.Height() != height) {
    ZELPaint3D::RGBImage scaled(width, height);
    if (GLCanvasScaleImage(3, image.Width(), image.Height(), reinterpret_cast<const std::uint8_t*>(image.cbegin()),
                           width, height, reinterpret_cast<std::uint8_t*>(scaled.begin())) != 0)
      throw CVGException("GL cannot resample image");
    image = scaled;
  }

  if (HasTmpExtension(path))
    CVGImageIO::SaveBMP(image, path);
  else
    CVGImageIO::Save(image, path, 100);
  if (secondPath != nullptr) CVGImageIO::SaveBMP(image, secondPath);

  const int count = GetImageCount();
  // The paths are compared as text, so only the newest image, and only under the very same
  // spelling, is marked.
  if (count >= 1 && std::string(TextOf(std::as_const(d.silhouettePaths)[Index(count - 1)])) == path) {
    d.flags[Index(count - 1)] |= ZELPrivateData::SyntheticView;
    Trace("setting %d to be a synthetic view", count - 1);
  }
}
