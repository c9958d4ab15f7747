// Lens-grid detection on a 24-megapixel photograph (6000 x 4000 render) amid
// about 2000 dark specks, and a lens calibration from six photographs
// (3000 x 2000 renders, as JPEG with camera information and as PNG
// without): seconds, and k1, k2 against the rendered lens. With OpenCV
// (bench only) the same photographs also go through cv::findCirclesGrid
// (symmetric 12 x 9) and cv::calibrateCamera with the focal length and
// principal point fixed and only k1, k2 free (the same radial model in units
// of the focal length). A timed run.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELGridPatternDetector.h"
#include "core/CVGRandom.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/MatFixture.h"

#ifdef TAVO_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using RGBImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// The lens that GridScene puts into each render, and the truth that DisplacementError measures
// against. Both coefficients belong to powers of radius over focal length, not of radius in
// pixels.
constexpr double K1 = -0.18, K2 = 0.04;

// The distance is worked out from the same size, focal length and angles that LookAtCamera gets,
// so the two argument lists must change together. The lens coefficients are set afterwards,
// because neither call is given them.
matfixture::Scene GridScene(int width, int height, double focal, double azimuth, double elevation, double roll) {
  matfixture::Scene scene;
  scene.width = width;
  scene.height = height;
  scene.figure = matfixture::Figure::LensGrid;
  scene.landscapeGrid = true;
  scene.camera = matfixture::LookAtCamera(
      width, height, focal, azimuth, elevation, roll,
      matfixture::DistanceForMatWidth(width, height, focal, azimuth, elevation, roll, 0.45));
  scene.camera.k1 = K1;
  scene.camera.k2 = K2;
  scene.blurSigma = 1.0;
  scene.noiseSigma = 2.0;
  return scene;
}

// The largest radial displacement difference, in pixels, over the radii up
// to radius.
double DisplacementError(double k1, double k2, double focal, double radius) {
  double worst = 0;
  // Walks the radius in whole pixels and keeps the largest difference, because errors in k1 and k2
  // of opposite sign can cancel at one radius and not at another. A radius of 0 gives 0.
  for (double r = 0; r <= radius; r += 1) {
    // The squared radius in focal units. With a focal length of 3000 and r = 1500, s is 0.25, so a
    // k1 that is off by 0.001 moves the point by 1500 * 0.001 * 0.25 = 0.375 px.
    const double s = (r / focal) * (r / focal);
    worst = std::max(worst, std::abs(r * ((k1 - K1) * s + (k2 - K2) * s * s)));
  }
  return worst;
}

#ifdef TAVO_HAVE_OPENCV
cv::Mat ToMat(const RGBImage& image) {
  cv::Mat grey(image.Height(), image.Width(), CV_8UC1);
  for (int y = 0; y < image.Height(); ++y) {
    const auto* row = image.ConstRow(y);
    auto* out = grey.ptr<unsigned char>(y);
    // The channels are added as int and the division truncates: 10, 20 and 31 give 61 / 3 = 20.
    for (int x = 0; x < image.Width(); ++x) out[x] = static_cast<unsigned char>((row[x].r + row[x].g + row[x].b) / 3);
  }
  return grey;
}

// 0: not found; 1: found by the default search; 2: found only by the
// clustering search, tried when the default one fails.
int FindCircles(const cv::Mat& grey, std::vector<cv::Point2f>& centres) {
  cv::SimpleBlobDetector::Params params;
  // Area limits in pixels. A speck of radius 2 covers 13 pixels and so falls below the minimum.
  params.minArea = 25;
  params.maxArea = 1e6;
  const cv::Ptr<cv::FeatureDetector> blobs = cv::SimpleBlobDetector::create(params);
  // Points per row, then rows. The calibration in main builds its object points as 9 rows of 12 to
  // match, so both must change together.
  const cv::Size size(12, 9);
  // The return values also index the table of words in main, and 2 is what main counts as
  // clustering. A caller that times this function pays for both searches when the first one fails.
  if (cv::findCirclesGrid(grey, size, centres, cv::CALIB_CB_SYMMETRIC_GRID, blobs)) return 1;
  if (cv::findCirclesGrid(grey, size, centres, cv::CALIB_CB_SYMMETRIC_GRID | cv::CALIB_CB_CLUSTERING, blobs)) return 2;
  return 0;
}
#endif

}  // namespace

int main() {
  // The process id in the name keeps two runs at the same time out of each other's files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tavo-lens-grid-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);

  // Detection at 6000 x 4000 amid specks.
  {
    const matfixture::Scene scene = GridScene(6000, 4000, 5000, 30, 55, 8);
    RGBImage image(matfixture::RenderScene(scene).image);
    // A fixed seed puts the same specks in the same places on each run, so timings can be
    // compared.
    CVGRandom::Seed(7);
    for (int s = 0; s < 2000; ++s) {
      // Scales a draw from 0 to 32767 onto the image: 16384 gives column 3000, and 32767 gives
      // column 5999.
      const int cx = CVGRandom::Next() * 6000 / 32768, cy = CVGRandom::Next() * 4000 / 32768;
      const int r = 1 + CVGRandom::Next() % 6;
      // The bounds are clamped to the image, so a speck centred near an edge is cut off there
      // instead of writing outside the rows.
      for (int y = std::max(0, cy - r); y <= std::min(3999, cy + r); ++y)
        for (int x = std::max(0, cx - r); x <= std::min(5999, cx + r); ++x)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) image.Row(y)[x] = {30, 30, 30};
    }
    std::printf("6000 x 4000 grid render, blur 1 px, noise 2, 2000 dark specks of radius 1 to 6 px\n");
    double best = 1e9;
    std::size_t pairs = 0;
    for (int run = 0; run < 3; ++run) {
      // New vectors for each run, so no detection starts with the pairs of the one before.
      hvector<CVGPoint2D> imagePoints;
      hvector<CVGPoint3D> gridPoints;
      const auto start = std::chrono::steady_clock::now();
      ZELGridPatternDetector::Detect(image, imagePoints, gridPoints);
      // Keeps the fastest run, the one least disturbed by other work on the machine, while the
      // pair count is that of the last run.
      best = std::min(best, Seconds(start));
      pairs = imagePoints.size();
    }
    std::printf("%-36s %7.3f s (best of 3), %zu pairs\n", "ZELGridPatternDetector::Detect", best, pairs);
#ifdef TAVO_HAVE_OPENCV
    const cv::Mat grey = ToMat(image);
    std::vector<cv::Point2f> centres;
    double cvBest = 1e9;
    int found = 0;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      found = FindCircles(grey, centres);
      cvBest = std::min(cvBest, Seconds(start));
    }
    // The order follows the return values 0, 1 and 2 of FindCircles.
    const char* how[] = {"not found", "found", "found by the clustering search"};
    std::printf("%-36s %7.3f s (best of 3), %s, %zu centres (grey conversion not timed)\n", "cv::findCirclesGrid",
                cvBest, how[found], centres.size());
#endif
  }

  // Six photographs of one lens at one focal length (35-mm equivalent 35 mm).
  const int width = 3000, height = 2000;
  const double focal = 3000;
  // Each row holds azimuth, elevation and roll, in the order GridScene takes them.
  const double poses[6][3] = {{20, 55, 10}, {140, 65, -25}, {260, 60, 40}, {80, 70, 170}, {200, 58, -100}, {320, 62, 60}};
  std::vector<std::string> paths, plainPaths;
  std::vector<RGBImage> images;
  double radius = 0;
  for (int i = 0; i < 6; ++i) {
    matfixture::Scene scene = GridScene(width, height, focal, poses[i][0], poses[i][1], poses[i][2]);
    scene.exif.write = true;
    scene.exif.focalMm = 35;
    scene.exif.focal35mm = 35;
    // Seeds 1 to 6 give each photograph its own seed while keeping the whole set repeatable.
    scene.seed = static_cast<std::uint32_t>(i + 1);
    const matfixture::Render render = matfixture::RenderScene(scene);
    const std::string path = (folder / ("grid" + std::to_string(i) + ".jpg")).string();
    matfixture::WriteImage(render, scene, path, 90);
    paths.push_back(path);
    // Read back from the JPEG, so the PNG copy and the OpenCV run get the pixels after
    // compression, the same ones the first calibration reads.
    images.emplace_back(CVGImageIO::Load(path));
    const std::string plain = (folder / ("grid" + std::to_string(i) + ".png")).string();
    CVGImageIO::Save(images.back(), plain, 90);
    plainPaths.push_back(plain);
    // The radius for the error figure comes from the first three views only, as the printed line
    // says.
    if (i < 3) {
      matfixture::Camera pinhole = scene.camera;
      // DisplacementError takes undistorted radii, so the dots are projected without the lens.
      // Dots that are not visible or do not project are left out.
      pinhole.k1 = pinhole.k2 = 0;
      for (const matfixture::DotTruth& dot : render.truth.dots) {
        std::array<double, 2> uv{};
        if (dot.visible && matfixture::ProjectPoint(pinhole, {dot.matX, dot.matY, 0}, uv))
          radius = std::max(radius, std::hypot(uv[0] - pinhole.x0, uv[1] - pinhole.y0));
      }
    }
  }
  // Converts from units of the focal length to units of half the shorter side. Here q = 2000 /
  // 6000 = 1/3, so k1 becomes -0.18 / 9 = -0.02 and k2 becomes 0.04 / 81, about 0.000494.
  const double q = std::min(width, height) / (2 * focal);
  std::printf("\nsix 3000 x 2000 grid renders, JPEG 90, focal %.0f px, k1 %.3f k2 %.3f (k1_norm %.5f k2_norm %.6f)\n",
              focal, K1, K2, q * q * K1, q * q * q * q * K2);
  // With camera information the focal length is known; without it (the
  // same pixels as PNG) each camera is calibrated from the grid first and all
  // are solved again at the weighted mean focal length.
  for (const auto& [what, files] : {std::pair{"CalibrateRadialDistortion (6 JPEG)", &paths},
                                    std::pair{"CalibrateRadialDistortion (6 PNG)", &plainPaths}}) {
    ZELCalibrationData data;
    hvector<CVGString> list;
    for (const std::string& p : *files) list.push_back(CVGString(p.c_str()));
    // Seeded again for each list, so the PNG run does not depend on how many random numbers the
    // JPEG run used.
    CVGRandom::Seed(1);
    const auto start = std::chrono::steady_clock::now();
    data.CalibrateRadialDistortion(list);
    const double seconds = Seconds(start);
    const auto& item = data.StagedItems()[0];
    // The focal length is held as a fraction of the image width, so 1.0 prints as 3000 px.
    std::printf("%-36s %7.3f s, f %.1f px, k1 %.5f k2 %.5f, worst radial difference %.3f px (first three views)\n",
                what, seconds, item.f * width, item.k1, item.k2, DisplacementError(item.k1, item.k2, focal, radius));
  }
#ifdef TAVO_HAVE_OPENCV
  {
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> centres;
    double detect = 0;
    int clustering = 0;
    for (const RGBImage& image : images) {
      const cv::Mat grey = ToMat(image);
      std::vector<cv::Point2f> found;
      const auto start = std::chrono::steady_clock::now();
      const int how = FindCircles(grey, found);
      detect += Seconds(start);
      // A photograph without a grid adds its search time but no points. The two lists below grow
      // together, so entry n of both belongs to the same photograph.
      if (how == 0) continue;
      if (how == 2) ++clustering;
      std::vector<cv::Point3f> object;
      // Row by row with 12 columns, the order in which findCirclesGrid returns the centres. Unit
      // spacing is enough: the scale of a flat grid changes only the translations, not k1 or k2.
      for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 12; ++c) object.emplace_back(static_cast<float>(c), static_cast<float>(r), 0.0f);
      objects.push_back(object);
      centres.push_back(found);
    }
    // The principal point is the image centre with pixel centres at whole numbers: (1499.5,
    // 999.5). The flags below keep it and the focal length fixed.
    cv::Mat K = (cv::Mat_<double>(3, 3) << focal, 0, (width - 1) / 2.0, 0, focal, (height - 1) / 2.0, 0, 0, 1);
    // The order is k1, k2, p1, p2, k3. The flags hold the last three at zero, so the fit moves
    // only the first two.
    cv::Mat distortion = cv::Mat::zeros(5, 1, CV_64F);
    std::vector<cv::Mat> rotations, translations;
    const auto start = std::chrono::steady_clock::now();
    double rms = 0;
    // calibrateCamera throws on empty lists. When no grid was found, the coefficients stay zero
    // and the printed difference is that of assuming no distortion at all.
    if (!objects.empty())
      rms = cv::calibrateCamera(objects, centres, cv::Size(width, height), K, distortion, rotations, translations,
                                cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_FOCAL_LENGTH |
                                    cv::CALIB_FIX_PRINCIPAL_POINT | cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3);
    const double fit = Seconds(start);
    const double k1 = distortion.at<double>(0), k2 = distortion.at<double>(1);
    std::printf("%-36s %7.3f s (grids %.3f s, fit %.3f s), %zu of 6 grids (%d by clustering), k1 %.5f k2 %.5f, "
                "worst radial difference %.3f px, RMS %.3f px\n",
                "findCirclesGrid + calibrateCamera", detect + fit, detect, fit, objects.size(), clustering, k1, k2,
                DisplacementError(k1, k2, focal, radius), rms);
  }
#else
  std::printf("OpenCV comparison: skipped (OpenCV not found)\n");
#endif
  std::filesystem::remove_all(folder);
  return 0;
}
