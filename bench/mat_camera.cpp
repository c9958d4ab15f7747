// Seconds per 12-megapixel photograph of the mat (4000 x 3000 render, JPEG
// 90): loading through the engine then the camera location at working size,
// and detection with the solver at full size, plain and amid about 2000 dark
// specks; each with the reprojection RMS of the points used. A timed run.
// With OpenCV at hand, beside it: a different pattern, a 4 x 11 asymmetric
// circles grid seen by the same camera with the same blur and noise, through
// findCirclesGrid and solvePnP given the true intrinsics.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "cameras/ZELMatPatternDetector.h"
#include "cameras/ZELSolver.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/MatFixture.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#endif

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

#ifdef TAVO_HAVE_OPENCV
// OpenCV's asymmetric circles grid: circle (row i, column j) at
// ((2j + i mod 2) s, i s), 11 rows of 4, here of spacing s = 0.15 mat units
// and radius 0.35 s, centred on the mat's origin and turned by an angle
// about it.
constexpr int kGridRows = 11, kGridColumns = 4;
constexpr double kGridSpacing = 0.15, kGridRadius = 0.35 * kGridSpacing;

std::array<double, 2> GridCircle(int i, int j) {
  return {(2 * j + i % 2 - 3.5) * kGridSpacing, (i - 5.0) * kGridSpacing};
}

// The grid, turned by turnDeg, in black on the white sheet over the grey
// table, seen by camera (3 x 3 samples a pixel), then blurred and with
// Gaussian noise.
ZELPrivateData::RGBImage RenderCirclesGrid(const matfixture::Camera& c, int width, int height, double turnDeg,
                                           double blurSigma, double noiseSigma) {
  const double cosTurn = std::cos(turnDeg * std::numbers::pi / 180), sinTurn = std::sin(turnDeg * std::numbers::pi / 180);
  const std::array<double, 3> centre = {-(c.R[0] * c.t[0] + c.R[3] * c.t[1] + c.R[6] * c.t[2]),
                                        -(c.R[1] * c.t[0] + c.R[4] * c.t[1] + c.R[7] * c.t[2]),
                                        -(c.R[2] * c.t[0] + c.R[5] * c.t[1] + c.R[8] * c.t[2])};
  auto shade = [&](double u, double v) {
    const double dx = (c.x0 - u) / c.fx, dy = (c.y0 - v) / c.fy;
    const double wx = c.R[0] * dx + c.R[3] * dy + c.R[6], wy = c.R[1] * dx + c.R[4] * dy + c.R[7],
                 wz = c.R[2] * dx + c.R[5] * dy + c.R[8];
    if (!(wz < 0)) return 205.0;  // the wall beyond the horizon
    const double s = -centre[2] / wz, mx = centre[0] + s * wx, my = centre[1] + s * wy;
    if (std::fabs(mx) > 1.25 || std::fabs(my) > 1.25) return 150.0;
    const double x = cosTurn * mx + sinTurn * my, y = -sinTurn * mx + cosTurn * my;
    const int row = static_cast<int>(std::lround(y / kGridSpacing + 5));
    for (int i = std::max(0, row - 1); i <= std::min(kGridRows - 1, row + 1); ++i) {
      const int j = static_cast<int>(std::lround((x / kGridSpacing + 3.5 - i % 2) / 2));
      for (int k = std::max(0, j - 1); k <= std::min(kGridColumns - 1, j + 1); ++k) {
        const std::array<double, 2> p = GridCircle(i, k);
        if (std::hypot(x - p[0], y - p[1]) <= kGridRadius) return 25.0;
      }
    }
    return 238.0;
  };
  std::vector<double> grey(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b) sum += shade(x + b / 3.0, y + a / 3.0);
      grey[static_cast<std::size_t>(y) * width + x] = sum / 9;
    }
  // Separable Gaussian blur, borders clamped.
  const int radius = static_cast<int>(std::ceil(3 * blurSigma));
  std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
  double total = 0;
  for (int k = -radius; k <= radius; ++k)
    total += kernel[static_cast<std::size_t>(k + radius)] = std::exp(-0.5 * k * k / (blurSigma * blurSigma));
  for (double& k : kernel) k /= total;
  std::vector<double> pass(grey.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (int k = -radius; k <= radius; ++k)
        sum += kernel[static_cast<std::size_t>(k + radius)] *
               grey[static_cast<std::size_t>(y) * width + std::clamp(x + k, 0, width - 1)];
      pass[static_cast<std::size_t>(y) * width + x] = sum;
    }
  ZELPrivateData::RGBImage image(width, height);
  CVGRandom::Seed(3);
  auto gaussian = [] {
    const double u1 = (CVGRandom::Next() + 1.0) / 32769.0, u2 = CVGRandom::Next() / 32768.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (int k = -radius; k <= radius; ++k)
        sum += kernel[static_cast<std::size_t>(k + radius)] *
               pass[static_cast<std::size_t>(std::clamp(y + k, 0, height - 1)) * width + x];
      const auto value = static_cast<unsigned char>(std::clamp(std::lround(sum + noiseSigma * gaussian()), 0L, 255L));
      image.Row(y)[x] = {value, value, value};
    }
  return image;
}

// findCirclesGrid (asymmetric, by clustering, which copes with perspective)
// then solvePnP with the true intrinsics and no distortion, from the RGB
// photograph on; the RMS of the grid's reprojection.
void OpenCvCirclesGrid(const char* what, const CVGGenericImage2D& photograph, const matfixture::Camera& camera) {
  const ZELPrivateData::RGBImage rgb(photograph);
  cv::Mat colour(rgb.Height(), rgb.Width(), CV_8UC3);
  for (int y = 0; y < rgb.Height(); ++y)
    std::memcpy(colour.ptr(y), rgb.ConstRow(y), static_cast<std::size_t>(rgb.Width()) * 3);
  std::vector<cv::Point3f> grid;
  for (int i = 0; i < kGridRows; ++i)
    for (int j = 0; j < kGridColumns; ++j)
      grid.emplace_back(static_cast<float>((2 * j + i % 2) * kGridSpacing), static_cast<float>(i * kGridSpacing),
                        0.0f);
  const cv::Matx33d K(camera.fx, 0, camera.x0, 0, camera.fy, camera.y0, 0, 0, 1);
  // The circles are far larger than the blob detector's default limit.
  cv::SimpleBlobDetector::Params params;
  params.minArea = 25;
  params.maxArea = 1e7;
  const cv::Ptr<cv::FeatureDetector> blobs = cv::SimpleBlobDetector::create(params);

  const auto start = std::chrono::steady_clock::now();
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_RGB2GRAY);
  std::vector<cv::Point2f> centres;
  const bool found = cv::findCirclesGrid(grey, cv::Size(kGridColumns, kGridRows), centres,
                                         cv::CALIB_CB_ASYMMETRIC_GRID | cv::CALIB_CB_CLUSTERING, blobs);
  const double detect = Seconds(start);
  if (!found) {
    std::printf("%-34s grid not found (%.3f s)\n", what, detect);
    return;
  }
  const auto solveStart = std::chrono::steady_clock::now();
  cv::Vec3d rvec, tvec;
  cv::solvePnP(grid, centres, K, cv::noArray(), rvec, tvec);
  const double solve = Seconds(solveStart);
  std::vector<cv::Point2f> projected;
  cv::projectPoints(grid, rvec, tvec, K, cv::noArray(), projected);
  double sum = 0;
  for (std::size_t k = 0; k < centres.size(); ++k) {
    const cv::Point2f d = projected[k] - centres[k];
    sum += d.x * d.x + d.y * d.y;
  }
  std::printf("%-34s %6.3f s (findCirclesGrid %.3f s, solvePnP %.3f s), %zu circles, RMS %.3f px\n", what,
              detect + solve, detect, solve, centres.size(),
              std::sqrt(sum / centres.size()));
}
#endif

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

#ifdef TAVO_HAVE_OPENCV
  // A different pattern: OpenCV finds a 4 x 11 asymmetric circles grid and
  // solves the pose given the true intrinsics (ours also solves the focal
  // length). The same camera, blur, noise and JPEG quality; the grid lies as
  // the mat does, and turned by -60 degrees, which its finder copes with.
  std::printf("\nA different pattern, 4 x 11 asymmetric circles grid (spacing 0.15, radius 0.0525 mat units), same camera,"
              " blur, noise, JPEG 90; OpenCV %s given the true K:\n", CV_VERSION);
  {
    std::vector<cv::Point2f> none;
    cv::findCirclesGrid(cv::Mat(64, 64, CV_8UC1, cv::Scalar(255)), cv::Size(kGridColumns, kGridRows), none,
                        cv::CALIB_CB_ASYMMETRIC_GRID | cv::CALIB_CB_CLUSTERING);  // library start-up, untimed
  }
  for (const auto& [turn, what] : {std::pair{0.0, "OpenCV circles grid, as the mat"},
                                   std::pair{-60.0, "OpenCV circles grid, turned -60"}}) {
    const ZELPrivateData::RGBImage grid =
        RenderCirclesGrid(scene.camera, 4000, 3000, turn, scene.blurSigma, scene.noiseSigma);
    CVGImageIO::Save(CVGGenericImage2D(grid), file, 90);
    const CVGGenericImage2D gridPhotograph = CVGImageIO::Load(file.string());
    std::filesystem::remove(file);
    OpenCvCirclesGrid(what, gridPhotograph, scene.camera);
  }
#else
  std::printf("OpenCV comparison skipped: built without OpenCV (libopencv-dev)\n");
#endif
  return 0;
}
