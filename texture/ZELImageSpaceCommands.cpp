// The engine's image-space operations on the project: masks cleaned with the
// model's coverage, the colour image that texturing takes for a view, the
// camera figures of the views, the display's image-file reader and the
// re-ranking of the views for texturing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "engine/ZELSettings.h"
#include "imaging/CDIBSection.h"
#include "imaging/CVGImageIO.h"
#include "platform/gl/GLCanvas.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "texture/ZELImageFill.h"

namespace {

using RGBImage = ZELPrivateData::RGBImage;
using GreyImage = ZELPrivateData::MaskImage;

// An 8-bit image file's pixels as RGB; grey spread over the three channels.
RGBImage ToRGB(const CVGGenericImage2D& image) {
  // The pixel format is tested before the typed handle is built, and an image matching neither
  // format ends in the exception below, so callers get RGB or nothing.
  if (image.Precision() == 1 && image.StorageKind() == 0 && image.ColourClass() == 3) {
    RGBImage rgb(image);
    return rgb;
  }
  if (image.Precision() == 1 && image.StorageKind() == 0 && image.ColourClass() == 2) {
    const GreyImage grey(image);
    RGBImage rgb(grey.Width(), grey.Height());
    auto* out = rgb.begin();
    // The two images have one size, so both pointers advance in step; a grey value of 90 becomes
    // (90, 90, 90).
    for (const auto* p = grey.cbegin(); p != grey.cend(); ++p, ++out) *out = {p->value, p->value, p->value};
    return rgb;
  }
  throw CVGException("image is not an 8-bit image");
}

GreyImage Unpack(const ZELPrivateData::PackedMask& mask) { return mask.HasBody() ? mask.Unpack() : GreyImage(); }

// Puts the current image, mask and index back when it goes.
class CurrentImageKeeper {
public:
  // Must be built before the current image is replaced, since it saves the three fields as they
  // stand at that moment.
  explicit CurrentImageKeeper(ZELPrivateData& data)
      : data(data), image(data.currentImage), mask(data.currentMask), index(data.currentImageIndex) {}
  // A copy would write the same saved state back a second time, possibly over a later change.
  CurrentImageKeeper(const CurrentImageKeeper&) = delete;
  CurrentImageKeeper& operator=(const CurrentImageKeeper&) = delete;
  ~CurrentImageKeeper() {
    data.currentImage = image;
    data.currentMask = mask;
    data.currentImageIndex = index;
  }

private:
  // Held by reference, so the project data must outlive the keeper.
  ZELPrivateData& data;
  RGBImage image;
  GreyImage mask;
  int index;
};

}  // namespace

// The pixels handed out belong to the engine and last until the next call replaces them; a null
// name drops them. Each of the three output pointers may be null.
void ZEL::GetImageSize(const char* fileName, unsigned char** pixels, int* width, int* height) {
  ZELPrivateData& d = *data;
  if (fileName == nullptr) {
    d.fileImage = RGBImage();
    if (pixels != nullptr) *pixels = nullptr;
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    return;
  }
  // A load or conversion that throws leaves the earlier file image and the outputs as they were.
  d.fileImage = ToRGB(CVGImageIO::Load(fileName));
  const int w = d.fileImage.Width(), h = d.fileImage.Height();
  if (pixels != nullptr)
    *pixels = w > 0 && h > 0 ? reinterpret_cast<unsigned char*>(d.fileImage.begin()) : nullptr;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  // While the project has no images, the file just read sets its image size; later reads leave
  // that size alone.
  if (GetImageCount() == 0) {
    d.imageWidth = w;
    d.imageHeight = h;
  }
}

// The inverse pose takes camera coordinates to model coordinates, so its translation is the camera
// centre and columns 1 and 2 of its rotation are the camera's y and z axes seen from the model.
void ZEL::GetCameraGeometry(int i, float centre[3], float viewDirection[3], float yAxis[3], float& fx,
                            float& fy, float& px, float& py) const {
  // The views ask while the optimiser's worker writes its cameras back (under
  // the lock, into a fresh list): the camera is copied under the lock, and
  // read without detaching the shared list.
  CVGPerspectiveCameraModel camera;
  {
    ZELLockGuard guard(*data);
    camera = std::as_const(data->cameras)[Index(i)];
  }
  const CVGEuclideanTransformation3D toModel = camera.GetInversePose();
  const auto& R = toModel.Rotation();
  const auto& t = toModel.Translation();
  double y[3], z[3];
  for (int k = 0; k < 3; ++k) {
    y[k] = R(k, 1);
    z[k] = R(k, 2);
  }
  const double ny = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
  const double nz = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
  for (int k = 0; k < 3; ++k) {
    centre[k] = static_cast<float>(t[k]);
    // A column of zero length is passed on undivided, which avoids a division by zero.
    yAxis[k] = static_cast<float>(ny > 0.0 ? y[k] / ny : y[k]);
    viewDirection[k] = static_cast<float>(nz > 0.0 ? z[k] / nz : z[k]);
  }
  const CVGIntrinsicMatrix& K = camera.Intrinsics();
  fx = static_cast<float>(K.Fx());
  fy = static_cast<float>(K.Fy());
  px = static_cast<float>(K.PrincipalPoint().x);
  py = static_cast<float>(K.PrincipalPoint().y);
}

// Renders where the model is not, widens that by the decimation threshold, adds it to the view's
// mask and stores the result packed. Without a model nothing happens.
void ZEL::MaskImageFromModel(int i) {
  ZELPrivateData& d = *data;
  if (!HasModel()) return;
  // The threshold and the photograph the cleaning takes, before any change.
  ZELCheckSetting(*this, ZELSettingId::DecimationThreshold);
  if (d.HasCamera(i)) ZELCheckPhotograph(d, i);
  const int current = d.currentImageIndex;
  // The current mask is a working copy. It is stored first because i may be the current view,
  // whose mask is read from the packed list below; this happens even when i has no camera.
  if (current >= 0) d.masks[Index(current)] = ZELPrivateData::PackedMask(d.currentMask);
  if (!d.HasCamera(i)) return;

  GreyImage M;
  if (d.IsImageMasked(i)) {
    M = Unpack(std::as_const(d.masks)[Index(i)]);
  } else {
    int w = 0, h = 0;
    GetCurrentImageSize(w, h);
    M = GreyImage(std::max(w, 0), std::max(h, 0));
    for (auto& p : M) p.value = 0;
  }

  GreyImage R;
  // Background 1 and foreground 0: R is 1 beside the model and 0 on it, the reverse of the
  // selection made in RenderModelSilhouette.
  RenderVisibilityImage(std::as_const(d.cameras)[Index(i)], M.Width(), M.Height(), d.vertices, d.triangles, R,
                        1, 0);
  // Rounds to the nearest whole radius: 2.4 gives 2 and 2.5 gives 3. Below 0.5 the radius is 0 and
  // both filters are skipped.
  const int r = static_cast<int>(std::trunc(GetDecimationThreshold() + 0.5));
  GreyImage E = R;
  if (r >= 1) {
    // The filter gets an image of its own to write, so R stays intact while it is read.
    E = GreyImage(R.Width(), R.Height());
    BoxFractionFilter(R, E, r, 1, 0.0001);
  }
  {
    auto* m = M.begin();
    // R was rendered at M's size, so the walk stays in step; OR keeps what the mask already
    // marked.
    for (const auto* e = E.cbegin(); e != E.cend(); ++e, ++m) m->value = static_cast<char>(m->value | e->value);
  }
  if (r >= 1) BoxFractionFilter(M, M, r + 1, 1, 0.5);

  d.flags[Index(i)] |= ZELPrivateData::HasMask;
  d.masks[Index(i)] = ZELPrivateData::PackedMask(M);
  // Reloads the working copy, which picks up the new mask when i is the current view.
  if (current >= 0) d.currentMask = Unpack(std::as_const(d.masks)[Index(current)]);
}

// With tone correction the view's image is loaded and equalised over the model's area; otherwise
// its file is read, from the corrected path if there is calibration data.
void RenderModelSilhouette(ZELPrivateData& data, int image, ZELPrivateData::RGBImage& out) {
  const auto at = static_cast<std::size_t>(image);
  if (data.toneCorrectTexture) {
    // The guard is declared before the keeper, so the current image is put back before the lock is
    // released, also after an exception.
    const ZELLockGuard guard(data);
    const CurrentImageKeeper keeper(data);
    data.LoadImage(image);
    GreyImage S(data.currentImage.Width(), data.currentImage.Height());
    if (data.hasModel) {
      RenderVisibilityImage(std::as_const(data.cameras)[at], S.Width(), S.Height(), data.vertices,
                            data.triangles, S, 0, 1);
    } else {
      // Without a model every pixel counts in the histogram.
      for (auto& p : S) p.value = 1;
    }
    HistogramEqualize(data.currentImage, S);
    out = data.currentImage;
    return;
  }
  const CVGString path = data.ImageFile(image);
  bool found = false;
  const CVGString corrected = data.calibration != nullptr ? data.calibration->GetCorrectedImagePath(path, found) : path;
  out = ToRGB(CVGImageIO::Load(TextOf(corrected)));
}

// Shows the view's texturing image, not an outline, shrunk to the canvas when that is smaller.
void ZEL::DrawModelSilhouette(int i, CDIBSection& dib) {
  RGBImage image;
  RenderModelSilhouette(*data, i, image);
  const int w = image.Width(), h = image.Height();
  EnsureGLCanvas(w, h);
  int cw = 0, ch = 0;
  GetGLCanvasSize(cw, ch);
  if (cw < w || ch < h) {
    const float sx = static_cast<float>(cw) / static_cast<float>(w);
    const float sy = static_cast<float>(ch) / static_cast<float>(h);
    // The smaller ratio keeps the proportions: 4000 x 3000 on a 2048 x 2048 canvas gives 0.512,
    // hence 2048 x 1536.
    const double s = std::min(sx, sy);
    const int nw = static_cast<int>(w * s + 0.5), nh = static_cast<int>(h * s + 0.5);
    RGBImage scaled(nw, nh);
    const int status =
        GLCanvasScaleImage(3, w, h, reinterpret_cast<const std::uint8_t*>(image.cbegin()), nw, nh,
                           reinterpret_cast<std::uint8_t*>(scaled.begin()));
    if (status != 0) throw CVGException("GL cannot resample image");
    image = scaled;
  }
  CopyRGBImageToDIB(image, dib);
}

// Without a model the accepted views are filtered with false, with a textured model with true; an
// untextured model leaves the list unfiltered.
void ZEL::ReselectTextureViews() {
  ZELPrivateData& d = *data;
  hvector<int> images;
  d.GetAcceptedImages(images);
  if (!d.hasModel)
    d.FilterSolvedImages(images, false);
  else if (d.textured)
    d.FilterSolvedImages(images, true);
  d.SelectTextureViews(images);
}
