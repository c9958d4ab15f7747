// Seconds per 12-megapixel photograph of the mat (4000 x 3000 render, JPEG
// 90): loading through the engine then the camera location at working size,
// and detection with the solver at full size, plain and amid about 2000 dark
// specks; each with the reprojection RMS of the points used. A timed run.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cameras/ZELMatPatternDetector.h"
#include "cameras/ZELSolver.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "tools/render-fixture/MatFixture.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

double Rms(const CVGPerspectiveCameraModel& camera, const hvector<CVGPoint3D>& points,
           const hvector<CVGPoint2D>& pixels) {
  double sum = 0;
  for (std::size_t k = 0; k < points.size(); ++k) sum += camera.SquaredProjectionError(points[k], pixels[k]);
  return points.empty() ? 0.0 : std::sqrt(sum / points.size());
}

void FullSize(const char* what, const CVGGenericImage2D& image) {
  const auto start = std::chrono::steady_clock::now();
  hvector<CVGPoint2D> pixels;
  hvector<CVGPoint3D> points;
  for (const double threshold : {128.0, 80.0, 176.0}) {
    hvector<CVGPoint2D> p;
    hvector<CVGPoint3D> m;
    ZELMatPatternDetector(threshold).Detect(image, p, m);
    if (m.size() > points.size()) pixels = p, points = m;
    if (points.size() >= 32) break;
  }
  const double detect = Seconds(start);
  CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(),
                                   CVGIntrinsicMatrix(4000, 4000, (image.Width() - 1) / 2.0, (image.Height() - 1) / 2.0));
  CVGRandom::Seed(1);
  const auto solveStart = std::chrono::steady_clock::now();
  ZELSolver(std::max(image.Width(), image.Height()) / 1024.0, 10000, 16).Solve(points, pixels, camera);
  const double solve = Seconds(solveStart);
  std::printf("%-34s %6.3f s (detection %.3f s, solver %.3f s), %zu dots, RMS %.3f px\n", what, detect + solve,
              detect, solve, points.size(), Rms(camera, points, pixels));
}

}  // namespace

int main() {
  matfixture::Scene scene;
  scene.width = 4000;
  scene.height = 3000;
  const double focal = matfixture::FocalPixelsFrom35mm(35, 4000);
  scene.camera = matfixture::LookAtCamera(4000, 3000, focal, 30, 40, 3,
                                          matfixture::DistanceForMatWidth(4000, 3000, focal, 30, 40, 3, 0.8));
  scene.blurSigma = 1.0;
  scene.noiseSigma = 2.0;
  const matfixture::Render render = matfixture::RenderScene(scene);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tavo-mat-camera-" + std::to_string(::getpid()) + ".jpg");
  matfixture::WriteImage(render, scene, file, 90);
  std::printf("4000 x 3000 mat render, JPEG 90, elevation 40, 35-mm equivalent 35 mm, blur 1 px, noise 2\n");

  {
    ZEL engine;
    engine.AddImage(file.string().c_str());
    const auto start = std::chrono::steady_clock::now();
    engine.LoadImage(0);
    const double load = Seconds(start);
    CVGRandom::Seed(1);
    const auto locateStart = std::chrono::steady_clock::now();
    engine.CalculateCameraLocation();
    const double locate = Seconds(locateStart);
    const ZELPrivateData& d = engine.Data();
    std::printf("%-34s %6.3f s (load %.3f s, location %.3f s), %dx%d, %zu dots, RMS %.3f px\n",
                "LoadImage + CalculateCameraLocation", load + locate, load, locate, d.currentImage.Width(),
                d.currentImage.Height(), d.patternMatPoints[0].size(),
                Rms(d.cameras[0], d.patternMatPoints[0], d.patternImagePoints[0]));
  }

  CVGGenericImage2D image = CVGImageIO::Load(file.string());
  std::filesystem::remove(file);
  FullSize("detection + solver, full size", image);

  // About 2000 dark specks of 3 to 40 pixels scattered over the photograph.
  ZELPrivateData::RGBImage specked(image);
  CVGRandom::Seed(7);
  for (int s = 0; s < 2000; ++s) {
    const int cx = CVGRandom::Next() * 4000 / 32768, cy = CVGRandom::Next() * 3000 / 32768;
    const int r = 1 + CVGRandom::Next() % 3;
    for (int y = std::max(0, cy - r); y <= std::min(2999, cy + r); ++y)
      for (int x = std::max(0, cx - r); x <= std::min(3999, cx + r); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) specked.Row(y)[x] = {30, 30, 30};
  }
  FullSize("detection + solver amid specks", CVGGenericImage2D(specked));
  std::printf("OpenCV comparison: not built (libopencv-dev not used)\n");
  return 0;
}
