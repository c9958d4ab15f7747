#pragma once
// Seeded marker scenes with known cameras: a ring of cameras around a cloud
// of 3-D points, each point seen by the cameras on its side, observations
// with Gaussian pixel noise and a share of gross outliers. Written and read as
// JSON; loaded into an engine as marker-located photographs with user
// intrinsics and a known image size.

#include <string>
#include <string_view>
#include <vector>

#include "cameras/CVGCameraModel.h"

class ZELPrivateData;

namespace markerscene {

struct Options {
  int seed = 1;
  int cameras = 12;
  int points = 50;
  int width = 1024;
  int height = 768;
  double focal = 1200.0;            // pixels
  double principalX = 0.5;          // fractions of width and height
  double principalY = 0.5;
  double ringRadius = 4.0;          // cameras around points within radius 1
  double noise = 0.3;               // standard deviation in pixels
  double outlierFraction = 0.05;    // observations moved 60 to 200 pixels
  double visibleDegrees = 100.0;    // a point is seen within this angle of its side
};

struct Observation {
  int image = 0;
  int marker = 0;
  double x = 0.0;
  double y = 0.0;
  bool outlier = false;
};

struct Scene {
  int seed = 0;
  int width = 0;
  int height = 0;
  CVGIntrinsicMatrix K;
  std::vector<CVGPerspectiveCameraModel> cameras;  // all with K
  std::vector<CVGPoint3D> points;                  // marker id = index
  std::vector<Observation> observations;           // by image, then marker id
};

// A small clean scene: eight cameras, 30 points, photographs of 640 x 480
// with a focal length of 600 pixels, no noise and no outliers.
Options SmallCleanOptions();

// Draws from the program's generator seeded with options.seed. Every point is
// seen by at least two cameras.
Scene Make(const Options& options);

// {"seed", "width", "height", "K": 9 row by row, "cameras": [{"R": 9 row by
// row, "t": 3}], "points": [[x, y, z]], "observations": [{"image", "marker",
// "x", "y", "outlier"}]}, numbers in shortest round-trip form.
std::string ToJson(const Scene& scene);
// Throws tooljson::JsonError for text that is no such scene (image or marker
// numbers out of range, a repeated marker in one image, sizes not positive).
Scene FromJson(std::string_view text);

// Replaces the engine's images by one marker-located photograph per camera
// (paths that name no file), with the observations as markers, the image
// size known and K as user intrinsics (LENS_MM = fx, CCD_MAX_MM = the larger
// side). Cameras keep their default pose.
void Load(ZELPrivateData& data, const Scene& scene);

// The reprojection RMS in pixels over the observations of the images in
// cluster 0 whose markers cluster 0 holds, counting those that bundle
// adjustment counts (squared error below 9 (0.01 image size)^2); 0 without
// such observations.
double ClusterRms(const ZELPrivateData& data);

}  // namespace markerscene
