/*
 * Builds synthetic scenes of cameras ringed around a ball of points, with the pixel at which each
 * camera sees each marker, and carries them into and out of the program under test. A scene comes
 * either from options, by seeded random draws, or from JSON text that is checked as it is read.
 * Loading hands over image size, intrinsics and marker positions, but neither the true poses and
 * points nor the outlier flags. Once the program has filled in its own cameras and marker points,
 * the error measure reprojects those against the loaded positions.
 */
#include "tests/support/MarkerScene.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/CVGRandom.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/JsonReader.h"
#include "tools/common/JsonText.h"

namespace markerscene {

namespace {

constexpr double kPi = std::numbers::pi;

// Uniform in (0, 1) from two 15-bit draws.
double Uniform() {
  // The first draw supplies the high 15 bits and the second the low 15. The added half keeps the
  // result off both ends, from 0.5/2^30 to 1 - 0.5/2^30, so the logarithm in Gaussian stays
  // finite.
  const double a = CVGRandom::Next(), b = CVGRandom::Next();
  return (a * 32768.0 + b + 0.5) / 1073741824.0;
}

// Box-Muller transform: two uniforms give one standard normal value, and the sine partner is
// dropped, so each call uses four raw draws.
double Gaussian() {
  const double u = Uniform(), v = Uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
}

// Angle between two azimuths, 0 to pi.
double AngleBetween(double a, double b) {
  // Folds the difference the short way round: 350 and 10 degrees differ by 340, which becomes 20.
  double d = std::fmod(std::fabs(a - b), 2.0 * kPi);
  return d > kPi ? 2.0 * kPi - d : d;
}

// World-to-camera pose whose rotation rows are the camera's axes in world coordinates, z towards
// the target. The x axis is perpendicular to world Z, so the view has no roll, and y leans towards
// world +Z. C must differ from target and the view must not be vertical, or a zero vector would be
// normalised.
CVGPerspectiveCameraModel LookAt(const CVGVector3& C, const CVGVector3& target, const CVGIntrinsicMatrix& K) {
  CVGVector3 z = target - C;
  z /= z.Length();
  CVGVector3 x = Cross(CVGVector3(0, 0, 1), z);
  x /= x.Length();
  const CVGVector3 y = Cross(z, x);
  const CVGFixedSizeMatrix<3, 3> R(x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z);
  // The translation -(R C) sends the camera centre C to the origin of the camera frame.
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, -(R * C)), K);
}

std::string Numbers(const double* values, int n) {
  std::string out = "[";
  for (int k = 0; k < n; ++k) out += (k ? "," : "") + tooljson::Number(values[k]);
  return out + "]";
}

}  // namespace

// Every random value comes from the one generator seeded here, so adding, removing or moving a
// draw changes all that follows it for the same seed.
Scene Make(const Options& o) {
  CVGRandom::Seed(static_cast<std::uint32_t>(o.seed));
  Scene scene;
  scene.seed = o.seed;
  scene.width = o.width;
  scene.height = o.height;
  scene.K = CVGIntrinsicMatrix(o.focal, o.focal, o.principalX * o.width, o.principalY * o.height);

  std::vector<double> azimuths;
  const double spacing = 2.0 * kPi / o.cameras;
  for (int c = 0; c < o.cameras; ++c) {
    // Jitter is at most a tenth of the spacing either way, so neighbours keep at least 0.8 of it:
    // eight cameras stand 45 degrees apart, give or take 4.5 each, and never closer than 36.
    const double azimuth = c * spacing + (Uniform() - 0.5) * 0.2 * spacing;
    // Between 12 and 28 degrees, well away from the vertical view LookAt cannot handle.
    const double elevation = (20.0 + (Uniform() - 0.5) * 16.0) * kPi / 180.0;
    const double radius = o.ringRadius * (1.0 + (Uniform() - 0.5) * 0.15);
    const CVGVector3 C(radius * std::cos(elevation) * std::cos(azimuth),
                       radius * std::cos(elevation) * std::sin(azimuth), radius * std::sin(elevation));
    const CVGVector3 target((Uniform() - 0.5) * 0.2, (Uniform() - 0.5) * 0.2, (Uniform() - 0.5) * 0.2);
    scene.cameras.push_back(LookAt(C, target, scene.K));
    azimuths.push_back(azimuth);
  }

  std::vector<std::vector<int>> seenBy;
  const double visible = o.visibleDegrees * kPi / 180.0;
  for (int p = 0; p < o.points; ++p) {
    CVGVector3 X;
    // Rejection sampling: points of the cube outside the unit ball are redrawn, which leaves a
    // uniform spread in the ball but a varying number of draws.
    do X = CVGVector3(2 * Uniform() - 1, 2 * Uniform() - 1, 2 * Uniform() - 1);
    while (X.SquaredLength() > 1.0);
    scene.points.push_back(CVGPoint3D(X));
    // The azimuth the marker faces is drawn independently of its position; cameras within the
    // visible angle of it see the marker.
    const double side = 2.0 * kPi * Uniform();
    std::vector<int> cameras;
    for (int c = 0; c < o.cameras; ++c)
      if (AngleBetween(side, azimuths[static_cast<std::size_t>(c)]) <= visible) cameras.push_back(c);
    if (cameras.size() < 2) {  // the two cameras nearest the point's side
      std::vector<int> order(static_cast<std::size_t>(o.cameras));
      for (int c = 0; c < o.cameras; ++c) order[static_cast<std::size_t>(c)] = c;
      std::sort(order.begin(), order.end(), [&](int a, int b) {
        return AngleBetween(side, azimuths[static_cast<std::size_t>(a)]) <
               AngleBetween(side, azimuths[static_cast<std::size_t>(b)]);
      });
      // The minimum covers a scene of one camera, where only one can be taken.
      cameras.assign(order.begin(), order.begin() + std::min(2, o.cameras));
      std::sort(cameras.begin(), cameras.end());
    }
    seenBy.push_back(cameras);
  }

  // Cameras form the outer loop, so observations come out grouped by image, with markers ascending
  // within each.
  for (int c = 0; c < o.cameras; ++c)
    for (int p = 0; p < o.points; ++p) {
      const std::vector<int>& cameras = seenBy[static_cast<std::size_t>(p)];
      if (std::find(cameras.begin(), cameras.end(), c) == cameras.end()) continue;
      const CVGPoint2D pixel = scene.cameras[static_cast<std::size_t>(c)].Project(scene.points[static_cast<std::size_t>(p)]);
      // The noise draws are made even when the noise is 0, so changing its level leaves the rest
      // of the scene as it was.
      Observation obs{c, p, pixel.x + o.noise * Gaussian(), pixel.y + o.noise * Gaussian(), false};
      if (Uniform() < o.outlierFraction) {
        // An outlier is moved 60 to 200 pixels in a random direction, on top of its noise.
        const double length = 60.0 + 140.0 * Uniform(), angle = 2.0 * kPi * Uniform();
        obs.x += length * std::cos(angle);
        obs.y += length * std::sin(angle);
        obs.outlier = true;
      }
      scene.observations.push_back(obs);
    }
  return scene;
}

// Matrices are written row by row, in the order FromJson reads them.
std::string ToJson(const Scene& s) {
  const double K[9] = {s.K.Fx(), 0, s.K.PrincipalPoint().x, 0, s.K.Fy(), s.K.PrincipalPoint().y, 0, 0, 1};
  std::string out = "{\"seed\":" + std::to_string(s.seed) + ",\"width\":" + std::to_string(s.width) +
                    ",\"height\":" + std::to_string(s.height) + ",\"K\":" + Numbers(K, 9) + ",\n\"cameras\":[";
  for (std::size_t c = 0; c < s.cameras.size(); ++c) {
    const CVGFixedSizeMatrix<3, 3>& R = s.cameras[c].Pose().Rotation();
    const CVGVector3& t = s.cameras[c].Pose().Translation();
    double rows[9];
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) rows[3 * r + k] = R(r, k);
    const double tv[3] = {t.x, t.y, t.z};
    out += std::string(c ? ",\n" : "\n") + "{\"R\":" + Numbers(rows, 9) + ",\"t\":" + Numbers(tv, 3) + "}";
  }
  out += "],\n\"points\":[";
  for (std::size_t p = 0; p < s.points.size(); ++p) {
    const double v[3] = {s.points[p].x, s.points[p].y, s.points[p].z};
    out += std::string(p ? "," : "") + Numbers(v, 3);
  }
  out += "],\n\"observations\":[";
  for (std::size_t k = 0; k < s.observations.size(); ++k) {
    const Observation& o = s.observations[k];
    out += std::string(k ? ",\n" : "\n") + "{\"image\":" + std::to_string(o.image) + ",\"marker\":" +
           std::to_string(o.marker) + ",\"x\":" + tooljson::Number(o.x) + ",\"y\":" + tooljson::Number(o.y) +
           ",\"outlier\":" + (o.outlier ? "true" : "false") + "}";
  }
  return out + "]}\n";
}

// Throws JsonError on malformed text, a missing required member or a value out of range; only seed
// and outlier may be absent, and then count as 0 and false.
Scene FromJson(std::string_view text) {
  using tooljson::JsonError;
  const tooljson::Value root = tooljson::Parse(text);
  Scene s;
  s.seed = root.Has("seed") ? root["seed"].Int() : 0;
  s.width = root["width"].Int();
  s.height = root["height"].Int();
  if (s.width < 1 || s.height < 1) throw JsonError("image size not positive");
  const std::vector<double> K = root["K"].Numbers(9);
  if (!(K[0] > 0) || !(K[4] > 0)) throw JsonError("focal length not positive");
  // Only the focal lengths and the principal point are taken from the nine entries; the rest are
  // ignored.
  s.K = CVGIntrinsicMatrix(K[0], K[4], K[2], K[5]);
  const tooljson::Value& cameras = root["cameras"];
  for (std::size_t c = 0; c < cameras.Size(); ++c) {
    const std::vector<double> R = cameras[c]["R"].Numbers(9), t = cameras[c]["t"].Numbers(3);
    const CVGFixedSizeMatrix<3, 3> rotation(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]);
    s.cameras.push_back(CVGPerspectiveCameraModel(
        CVGEuclideanTransformation3D(rotation, CVGVector3(t[0], t[1], t[2])), s.K));
  }
  const tooljson::Value& points = root["points"];
  for (std::size_t p = 0; p < points.Size(); ++p) {
    const std::vector<double> v = points[p].Numbers(3);
    s.points.push_back(CVGPoint3D(v[0], v[1], v[2]));
  }
  const tooljson::Value& observations = root["observations"];
  // Marker numbers met so far in each image, to refuse duplicates; sized by the cameras, which
  // must therefore be read first.
  std::vector<std::vector<int>> seen(s.cameras.size());
  for (std::size_t k = 0; k < observations.Size(); ++k) {
    const tooljson::Value& item = observations[k];
    Observation o{item["image"].Int(), item["marker"].Int(), item["x"].Number(), item["y"].Number(),
                  item.Has("outlier") && item["outlier"].Bool()};
    // Must come before the image number is used as an index into seen below.
    if (o.image < 0 || static_cast<std::size_t>(o.image) >= s.cameras.size())
      throw JsonError("observation of an image that is not in the scene");
    if (o.marker < 0) throw JsonError("negative marker number");
    // The reader's number parser accepts words such as inf, so a parsed number need not be finite.
    if (!std::isfinite(o.x) || !std::isfinite(o.y)) throw JsonError("observation not finite");
    std::vector<int>& ids = seen[static_cast<std::size_t>(o.image)];
    if (std::find(ids.begin(), ids.end(), o.marker) != ids.end())
      throw JsonError("marker " + std::to_string(o.marker) + " twice in image " + std::to_string(o.image));
    ids.push_back(o.marker);
    s.observations.push_back(o);
  }
  return s;
}

// Without noise or outliers, each observation is the exact projection of its point.
Options SmallCleanOptions() {
  Options options;
  options.cameras = 8;
  options.points = 30;
  options.width = 640;
  options.height = 480;
  options.focal = 600;
  options.noise = 0;
  options.outlierFraction = 0;
  return options;
}

// Replaces all images in d. They are removed first so that the new ones are numbered from 0,
// matching the image numbers in the observations.
void Load(ZELPrivateData& d, const Scene& s) {
  while (d.GetImageCount() > 0) d.RemoveImage(d.GetImageCount() - 1);
  d.imageWidth = s.width;
  d.imageHeight = s.height;
  d.imageSizeKnown = true;
  d.usingUserIntrinsics = true;
  // Both lengths are given in pixels, since only their ratio matters: 600 over 640, times 640
  // pixels, is a focal length of 600 again. Fy is not passed on.
  d.lensMM = s.K.Fx();
  d.ccdMaxMM = std::max(s.width, s.height);
  d.principalPointX = s.K.PrincipalPoint().x / s.width;
  d.principalPointY = s.K.PrincipalPoint().y / s.height;
  for (std::size_t c = 0; c < s.cameras.size(); ++c) {
    ZELImageRecord record;
    const std::string path = "marker-scene-" + std::to_string(c) + ".ppm.gz";
    record.path = CVGString(path.c_str());
    record.flags = ZELPrivateData::NotMatImage;
    d.AddImage(record);
  }
  int next = d.nextMarkerId;
  for (const Observation& o : s.observations) {
    ZELPrivateData::ImageMarkup& markup = d.markup[static_cast<std::size_t>(o.image)];
    // Narrowing to float rounds a coordinate between 512 and 1024 by up to about 0.00003 pixel, so
    // even a clean scene does not reproject with exactly zero error.
    markup.markerPositions.push_back(ZELFloatVector2{static_cast<float>(o.x), static_cast<float>(o.y)});
    markup.markerIds.push_back(o.marker);
    markup.markerFlags.push_back(0);
    // Keeps the next free number above every loaded marker and never lowers the one d already had.
    next = std::max(next, o.marker + 1);
  }
  d.nextMarkerId = next;
}

// Root mean square reprojection error in pixels, per marker rather than per coordinate, over the
// images of cluster 0. A result of 0 can also mean that nothing was measured.
double ClusterRms(const ZELPrivateData& d) {
  if (d.markerPointMaps.empty()) return 0.0;
  const ZELPrivateData::MarkerPointMap& map = *d.markerPointMaps[0];
  const double size = std::max(d.imageWidth, d.imageHeight);
  // Squared cut-off of three times one percent of the longer side: for 640 pixels, 9 * 6.4 * 6.4 =
  // 368.64, or 19.2 pixels. Larger errors are left out, so outliers do not swamp the mean and the
  // result stays below the cut-off.
  const double threshold = 9.0 * (0.01 * size) * (0.01 * size);
  double sum = 0.0;
  int count = 0;
  for (int i = 0; i < d.GetImageCount(); ++i) {
    const ZELPrivateData::ImageMarkup& markup = std::as_const(d.markup)[static_cast<std::size_t>(i)];
    if (markup.clusterId != 0) continue;
    const CVGPerspectiveCameraModel& camera = std::as_const(d.cameras)[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < markup.markerIds.size(); ++k) {
      const auto found = map.find(markup.markerIds[k]);
      if (found == map.end()) continue;
      const CVGPoint3D X(found->second);
      // Written as a negation so that a NaN depth is skipped too, along with points behind the
      // camera.
      if (!(camera.Depth(X) > 0.0)) continue;
      const double e = camera.SquaredProjectionError(X, CVGPoint2D(markup.markerPositions[k].ToDouble()));
      if (e < threshold) {
        sum += e;
        ++count;
      }
    }
  }
  return count > 0 ? std::sqrt(sum / count) : 0.0;
}

}  // namespace markerscene
