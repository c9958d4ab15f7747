// Cameras from markers: intrinsics of a photograph, camera links of image
// pairs, clusters of linked cameras with triangulated marker points, bundle
// adjustment of a cluster, and the marker solve that drives them.

#include "engine/ZELMarkerCameras.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Maths/CVGRotationMatrix33.h"
#include "cameras/CVGEssentialMatrixSolve.h"
#include "cameras/CVGPerspectiveSFMSolve.h"
#include "cameras/CVGPoint3DSolve.h"
#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELSolver.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELMarkerClusters.h"
#include "engine/ZELSettings.h"

namespace {

using ImageMarkup = ZELPrivateData::ImageMarkup;
using MarkerPointMap = ZELPrivateData::MarkerPointMap;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// The pixel tolerances below are fractions of this longer side, so they scale with the picture's
// resolution. It reads the one size held for the project, which GetImageIntrinsics fills in when
// it is unknown.
double ImageSize(const ZELPrivateData& d) { return std::max(d.imageWidth, d.imageHeight); }

const ImageMarkup& MarkupOf(const ZELPrivateData& d, int i) { return std::as_const(d.markup)[U(i)]; }

const CVGPerspectiveCameraModel& CameraOf(const ZELPrivateData& d, int i) {
  return std::as_const(d.cameras)[U(i)];
}

// A value of -1 means the image belongs to no cluster; other values index markerPointMaps.
int ClusterOf(const ZELPrivateData& d, int i) { return MarkupOf(d, i).clusterId; }

// Position of marker id in the markup's lists, or -1.
int MarkerIndex(const ImageMarkup& markup, int id) {
  const hvector<int>& ids = markup.markerIds;
  // The scan stops at the first match, so if an id were listed twice only its first position would
  // count.
  for (std::size_t k = 0; k < ids.size(); ++k)
    if (ids[k] == id) return static_cast<int>(k);
  return -1;
}

// Squared reprojection error in pixels; behind for a point not in front.
double SquaredError(const CVGPerspectiveCameraModel& camera, const CVGPoint3D& X, const CVGPoint2D& p,
                    double behind) {
  // The negated comparison also sends a NaN depth to the behind value, which callers choose large
  // enough to fail their threshold.
  if (!(camera.Depth(X) > 0.0)) return behind;
  try {
    return camera.SquaredProjectionError(X, p);
  } catch (const CVGPointBehindCameraException&) {
    return behind;
  }
}

// The point seen at pixels[k] by cameras[k]; false when the rays give no
// solution (parallel rays, too few cameras).
bool Triangulate(const hvector<CVGPerspectiveCameraModel>& cameras, const hvector<CVGPoint2D>& pixels,
                 CVGPoint3D& X) {
  // Solver exceptions become a plain false. X may already have been written by then, so callers
  // use it only after a true result.
  try {
    CVGPoint3DSolvePerspectiveCameraModel solve(cameras);
    solve.Solve(pixels, X);
  } catch (const CVGException& e) {
    Trace("triangulation failed: %s", e.what());
    return false;
  }
  // Nearly parallel rays can yield an infinite or NaN point without an exception; such a point
  // must not reach a marker map.
  return std::isfinite(X.x) && std::isfinite(X.y) && std::isfinite(X.z);
}

void SetSolved(ZELPrivateData& d, int i) { d.flags[U(i)] |= ZELPrivateData::CameraSolved; }

}  // namespace

// ---- intrinsics ------------------------------------------------------------

void GetImageIntrinsics(ZELPrivateData& d, int i, CVGIntrinsicMatrix& K) {
  // Focal length and sensor width come from the photograph's EXIF data, or else from the user's
  // lens values; with neither, the call throws. As a side effect it sets the project's image size
  // when that is unknown, and ImageSize depends on this.
  double f = 0.0, w = 0.0;
  if (!d.GetExifFocalLength(i, f, w)) {
    if (!d.usingUserIntrinsics) {
      // The principal point goes back to the centre before the throw, so this state changes even
      // though the call fails.
      d.principalPointX = 0.5;
      d.principalPointY = 0.5;
      throw CVGException("unknown focal length!");
    }
    // The user's lens values, each in its row's range, as the mat search
    // takes them.
    ZELCheckLens(d.lensMM, d.ccdMaxMM);
    f = d.lensMM;
    w = d.ccdMaxMM;
  }
  if (d.calibration != nullptr) {
    const ZELCalibrationData::ItemList& items = d.calibration->ActiveItems();
    // Only the first active calibration item counts. It stretches the sensor width, so a rescale
    // of 2 halves the focal length in pixels, while an empty list changes nothing.
    if (!items.empty()) w *= items[0].rescale;
  }
  if (!d.imageSizeKnown || d.imageWidth == 0 || d.imageHeight == 0) {
    // Measuring image i makes it the current image, so the one that was current is loaded again
    // afterwards; -1 means there was none to go back to. The size found here then serves for every
    // image.
    const int remembered = d.currentImageIndex;
    d.LoadImage(i);
    d.imageWidth = d.currentImage.Width();
    d.imageHeight = d.currentImage.Height();
    d.imageSizeKnown = true;
    if (remembered != -1) d.LoadImage(remembered);
  }
  const double width = d.imageWidth, height = d.imageHeight;
  // The sensor width is matched to the longer side, whichever way the picture is turned. With f =
  // 35, w = 36 and a picture of 6000 x 4000, this gives 6000 * 35 / 36 = 5833.3 pixels.
  const double focal = std::max(width, height) * f / w;
  double x0 = 0.5 * width, y0 = 0.5 * height;
  // The user's principal point is a fraction of each side, so 0.5 and 0.5 give the same centre as
  // the default.
  if (d.usingUserIntrinsics) {
    x0 = d.principalPointX * width;
    y0 = d.principalPointY * height;
  }
  K.Set(focal, focal, x0, y0);
  Trace("intrinsics %d fx %f fy %f x0 %f y0 %f", i, focal, focal, x0, y0);
}

// ---- two-view links ----------------------------------------------------------

double MarkerPointStability(const hvector<CVGPoint3D>& points) {
  // Measures how far the points are from lying in a plane or on a line: the smallest variance
  // along a principal axis divided by the largest. Variances of 4, 1 and 0.2 give 0.05; a flat set
  // gives 0.
  const std::size_t n = points.size();
  if (n == 0) return 0.0;
  CVGVector3 m(0.0, 0.0, 0.0);
  double xx = 0, xy = 0, yy = 0, xz = 0, yz = 0, zz = 0;
  for (const CVGPoint3D& p : points) {
    m += p.Vector();
    xx += p.x * p.x;
    xy += p.x * p.y;
    yy += p.y * p.y;
    xz += p.x * p.z;
    yz += p.y * p.z;
    zz += p.z * p.z;
  }
  const double inv = 1.0 / static_cast<double>(n);
  m *= inv;
  // Each entry is the mean of a product minus the product of the means, that is, the covariance.
  // The order is the lower triangle row by row: xx, xy, yy, xz, yz, zz.
  double packed[6] = {xx * inv - m.x * m.x, xy * inv - m.x * m.y, yy * inv - m.y * m.y,
                      xz * inv - m.x * m.z, yz * inv - m.y * m.z, zz * inv - m.z * m.z};
  double values[3], vectors[9];
  EigenSymmetric3x3(packed, values, vectors);
  // This relies on EigenSymmetric3x3 returning the eigenvalues in descending order.
  const double largest = values[0], smallest = values[2];
  // Points that all coincide have no spread; returning 0 avoids dividing by zero and also covers a
  // NaN.
  if (!(largest > 0.0)) return 0.0;
  // Rounding can push the smallest eigenvalue of a flat set slightly below zero, hence the clamp.
  return std::clamp(smallest / largest, 0.0, 1.0);
}

// Matches the shared markers, fits an essential matrix by RANSAC, turns it into a motion and then
// checks that motion by triangulating the markers. The link is filled along the way, so after
// false its motion and ids may be partial; its weight is then 0. Missing intrinsics are not caught
// here and throw through to the caller.
bool SolveTwoViewMotion(ZELPrivateData& d, int i, int j, ZELCameraLink& link) {
  link.weight = 0.0;
  link.inlierMarkerIds.clear();

  const ImageMarkup& first = MarkupOf(d, i);
  const ImageMarkup& second = MarkupOf(d, j);
  hvector<CVGPoint2D> pixels1, pixels2, work1, work2;
  for (std::size_t k = 0; k < first.markerIds.size(); ++k) {
    const int id = first.markerIds[k];
    const int other = MarkerIndex(second, id);
    if (other < 0) continue;
    const CVGPoint2D p1(first.markerPositions[k].ToDouble());
    const CVGPoint2D p2(second.markerPositions[U(other)].ToDouble());
    pixels1.push_back(p1);
    pixels2.push_back(p2);
    // The work lists are converted to camera coordinates below, while the pixel lists stay as
    // measured for the reprojection check. All of them and the id list share the index k.
    work1.push_back(p1);
    work2.push_back(p2);
    link.inlierMarkerIds.push_back(id);
  }
  const int shared = static_cast<int>(pixels1.size());
  if (shared < 10) return false;

  Trace("linking %d %d (%d)", i, j, shared);
  CVGIntrinsicMatrix K1, K2;
  GetImageIntrinsics(d, i, K1);
  GetImageIntrinsics(d, j, K2);
  for (std::size_t k = 0; k < U(shared); ++k) {
    work1[k] = K1.UndistortPoint(work1[k]);
    work2[k] = K2.UndistortPoint(work2[k]);
  }

  // The size must be read after the two GetImageIntrinsics calls, since they set it when it is not
  // yet known.
  const double size = ImageSize(d);
  // The tolerance is 0.002 of the longer side, divided by the mean focal length to match the
  // undistorted points. For a size of 4000 and a focal length of 4000 it is 8 pixels / 4000 =
  // 0.002.
  const double tolerance = 0.002 * size / ((K1.Fx() + K1.Fy() + K2.Fx() + K2.Fy()) / 4.0);
  CVGEssentialMatrixSolve7PointLinear seven;
  ZELEssentialMatrixCountInlierPoints scorer(tolerance);
  if (shared < 100) scorer.EnforceConstraint();
  // At least 80 percent of the shared markers must agree, and never fewer than ten: 50 shared
  // markers need 40 inliers, while 12 need 10 rather than 9.
  const int minimum = std::max(10, static_cast<int>(0.8 * shared));
  Trace("solving...");

  CVGEssentialMatrix E;
  hvector<CVGPoint2D> kept1, kept2, keptPixels1, keptPixels2;
  hvector<int> keptIds;
  try {
    {
      CVGIterativeProgressReporter progress(1, "");
      // A cancel here looks like a missing link to the caller, which tests for cancellation itself
      // before it uses the results.
      if (!progress.NextIteration()) return false;
      CVGEssentialMatrixSolveNPointRANSAC ransac(seven, scorer, 1000);
      ransac.Solve(work1, work2, E);
    }
    const int inliers = scorer.GetInlierCount();
    if (inliers < minimum) {
      Trace("only found %d inliers", inliers);
      return false;
    }
    Trace("%d inliers", inliers);

    // Inliers are picked out with the final E, and all five kept lists grow together so that one
    // index still names one marker.
    for (std::size_t k = 0; k < U(shared); ++k) {
      if (!scorer.IsInlier(CVGPoint2DBilinearPair::FromPoints(work1[k], work2[k]), E)) continue;
      kept1.push_back(work1[k]);
      kept2.push_back(work2[k]);
      keptPixels1.push_back(pixels1[k]);
      keptPixels2.push_back(pixels2[k]);
      keptIds.push_back(std::as_const(link.inlierMarkerIds)[k]);
    }
    Trace("found %d inliers", static_cast<int>(kept1.size()));
    if (kept1.size() < 10) return false;

    Trace("decomposing...");
    // An essential matrix fixes the translation only up to scale, so the length of this motion
    // carries no real distance. AddLinkToCluster finds the scale when it joins the link to placed
    // cameras.
    E.Decompose(kept1, kept2, link.relativeMotion);
    Trace("done!");
  } catch (const CVGException& e) {
    // A degenerate configuration the decompositions cannot handle: no link.
    Trace("two-view solve failed: %s", e.what());
    return false;
  }
  const double motionZ = link.relativeMotion.Translation().z;
  Trace("motionZ: %f", motionZ);
  // For a translation of unit length, this rejects movement within about 8 degrees of the viewing
  // axis, where the rays to a marker are almost parallel and depth is poorly determined.
  if (std::fabs(motionZ) > 0.99) return false;

  hvector<CVGPerspectiveCameraModel> pair;
  // The first camera sits at the identity pose and the second is placed from the relative motion,
  // so the points below are in the first camera's frame.
  pair.push_back(CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), K1));
  CVGPerspectiveCameraModel camera1(CVGEuclideanTransformation3D(), K2);
  ComposeCameraPose(link.relativeMotion, pair[0], camera1);
  pair.push_back(camera1);

  // The limit is three times the 0.002 tolerance, squared because it is compared with squared
  // errors. A size of 4000 gives 8 pixels, times 3 is 24, squared is 576.
  const double threshold = 9.0 * (0.002 * size) * (0.002 * size);
  hvector<int> checkedIds;
  hvector<CVGPoint3D> points;
  for (std::size_t k = 0; k < kept1.size(); ++k) {
    if (!scorer.IsInlier(CVGPoint2DBilinearPair::FromPoints(kept1[k], kept2[k]), E)) continue;
    hvector<CVGPoint2D> pixels;
    pixels.push_back(keptPixels1[k]);
    pixels.push_back(keptPixels2[k]);
    CVGPoint3D X;
    // The huge starting error makes a marker that cannot be triangulated fail the test below.
    // Otherwise the worse of the two views decides.
    double error = 1e10;
    if (Triangulate(pair, pixels, X))
      error = std::max(SquaredError(pair[0], X, keptPixels1[k], 1e10), SquaredError(pair[1], X, keptPixels2[k], 1e10));
    if (error < threshold) {
      points.push_back(X);
      checkedIds.push_back(keptIds[k]);
    }
  }
  // From here on the link lists only markers that passed the reprojection check; scoring and
  // placement work from this list.
  link.inlierMarkerIds = checkedIds;
  Trace("found %d CHECKED inliers", static_cast<int>(checkedIds.size()));
  if (checkedIds.size() < 10) return false;

  const double stability = MarkerPointStability(points);
  Trace("stability %f", stability);
  // A nearly flat set of markers, with its smallest variance under 2 percent of its largest, gives
  // no link.
  if (stability < 0.02) return false;
  // The square root turns the ratio of variances into a ratio of standard deviations: a stability
  // of 0.04 gives a weight of 0.2.
  link.weight = std::sqrt(stability);
  return true;
}

// ---- clusters ------------------------------------------------------------------

ZELCameraLinkMap::iterator FindBestCameraLink(ZELCameraLinkMap& links,
                                              const hvector<ZELPrivateData::ImageMarkup>& markup,
                                              int cluster) {
  // With cluster -1 the candidates are links with at least one unclustered image, which can start
  // a cluster. With a cluster number they are links that touch that cluster, and links lying
  // wholly inside it are erased during the scan.
  const int count = static_cast<int>(markup.size());
  auto best = links.end();
  double bestScore = -1e32;
  for (auto it = links.begin(); it != links.end();) {
    const auto [i, j] = it->first;
    if (i < 0 || j < 0 || i >= count || j >= count) {  // a link of images no longer there
      ++it;
      continue;
    }
    const int ci = markup[U(i)].clusterId, cj = markup[U(j)].clusterId;
    if (ci != cluster && cj != cluster) {
      ++it;
      continue;
    }
    // The test for -1 is essential: two unclustered images also have equal ids, and theirs are the
    // very links wanted when starting a cluster. Erased links are never scored, so best cannot
    // point at one.
    if (cluster != -1 && ci == cluster && cj == cluster) {
      // Erasing changes no other link's score, so the scan goes on.
      it = links.erase(it);
      continue;
    }
    // This element is the cosine of the angle between the two viewing axes, so the score favours
    // many markers and well-separated directions. 20 markers at 60 degrees score 20 * (1 + 0.707)
    // = 34.1 and beat 30 markers seen by parallel cameras, which score 30.
    const double r33 = it->second.relativeMotion.Rotation()(2, 2);
    const double score = static_cast<double>(it->second.inlierMarkerIds.size()) *
                         (1.0 + std::sqrt(std::max(0.0, 1.0 - std::fabs(r33))));
    // The strict comparison keeps the earlier link on a tie, so the choice follows map order.
    if (score > bestScore) {
      bestScore = score;
      best = it;
    }
    ++it;
  }
  return best;
}

namespace {

// Moves the cluster's frame by o: cameras t <- t + R o, points X <- X - o.
void ShiftCluster(ZELPrivateData& d, const std::vector<int>& members, MarkerPointMap& map, const CVGVector3& o) {
  for (const int i : members) {
    CVGPerspectiveCameraModel& camera = d.cameras[U(i)];
    const CVGEuclideanTransformation3D& pose = camera.Pose();
    // A camera maps X to R X + t. Since R (X - o) + (t + R o) is the same value, moving cameras
    // and points together leaves every projection unchanged.
    camera.SetPose(CVGEuclideanTransformation3D(pose.Rotation(), pose.Translation() + pose.Rotation() * o));
  }
  for (auto& [id, X] : map) X -= o;
}

// Places the cameras of one link into cluster c (see ClusterCameras).
void AddLinkToCluster(ZELPrivateData& d, int c, const std::pair<int, int>& key, const ZELCameraLink& link,
                      std::vector<int>& members) {
  int V = key.first, W = key.second;
  CVGEuclideanTransformation3D D = link.relativeMotion;
  // V must be the camera already in the cluster and W the one to add. For a link (2, 5) with 5
  // already placed, the two are swapped and the motion inverted, so D still leads from V to W.
  const bool reversed = std::find(members.begin(), members.end(), W) != members.end();
  if (reversed) {
    std::swap(V, W);
    D = D.Inverse();
    Trace("REVERSED!");
  }
  CVGIntrinsicMatrix KV, KW;
  GetImageIntrinsics(d, V, KV);
  GetImageIntrinsics(d, W, KW);
  MarkerPointMap& map = *d.markerPointMaps[U(c)];

  // An empty map means there is no scale to match yet, so the link's own scale becomes the
  // cluster's.
  if (map.empty()) {
    CVGPerspectiveCameraModel& cameraV = d.cameras[U(V)];
    cameraV.SetIntrinsics(KV);
    // Taken row by row, this turns the first camera to look along world +Y with world +Z upwards
    // in the picture.
    const CVGFixedSizeMatrix<3, 3> R(1, 0, 0, 0, 0, -1, 0, 1, 0);
    cameraV.SetPose(CVGEuclideanTransformation3D(R, cameraV.Pose().Translation()));
    CVGPerspectiveCameraModel cameraW = CameraOf(d, W);
    cameraW.SetIntrinsics(KW);
    ComposeCameraPose(D, cameraV, cameraW);
    d.cameras[U(W)] = cameraW;
    Trace("CAM %d FX %f CAM %d FX %f", V, KV.Fx(), W, KW.Fx());
    SetSolved(d, V);
    SetSolved(d, W);
    d.camerasRecalculated = true;
  } else {
    const CVGPerspectiveCameraModel cameraV = CameraOf(d, V);
    // The trial camera has the right direction but an arbitrary distance. Markers triangulated
    // with it are compared with the same markers in the map to find the missing scale.
    CVGPerspectiveCameraModel trial(CVGEuclideanTransformation3D(), KW);
    ComposeCameraPose(D, cameraV, trial);
    hvector<CVGPerspectiveCameraModel> pair;
    pair.push_back(cameraV);
    pair.push_back(trial);
    // Distances are measured from V's centre because that point is the same under either scale.
    const CVGPoint3D C = cameraV.CameraCentre();
    double sum1 = 0, sum2 = 0, sumR = 0, sumR2 = 0;
    int count = 0;
    for (const int id : link.inlierMarkerIds) {
      const auto found = map.find(id);
      if (found == map.end()) continue;
      hvector<CVGPoint2D> pixels(2, CVGPoint2D());
      if (!FindMarkerPosition(MarkupOf(d, V), id, pixels[0]) || !FindMarkerPosition(MarkupOf(d, W), id, pixels[1]))
        continue;
      CVGPoint3D X;
      if (!Triangulate(pair, pixels, X)) continue;
      const double d1 = (CVGPoint3D(found->second) - C).Length();
      const double d2 = (X - C).Length();
      if (!(d2 > 0.0)) continue;
      const double r = d1 / d2;
      sum1 += d1;
      sum2 += d2;
      sumR += r;
      sumR2 += r * r;
      ++count;
    }
    bool placed = false;
    if (count >= 2) {
      // Known distances of 4 and 6 against trial distances of 2 and 3 give s = 10 / 5 = 2. Using
      // sums rather than the mean ratio gives distant markers more weight.
      const double s = sum1 / sum2;
      const double mean = sumR / count;
      const double variance = sumR2 / count - mean * mean;
      Trace("rel dist %e std dev %f", s, std::sqrt(std::max(0.0, variance)));
      // The ratios must agree, with a standard deviation below 0.2. Ratios of 1.9 and 2.1 have
      // variance 0.01 and pass; 1.5 and 2.5 have 0.25 and fail. A single marker would always show
      // zero variance, which is why two are required.
      if (variance < 0.04) {
        // Only the translation has a scale; the rotation is kept as it is.
        D = CVGEuclideanTransformation3D(D.Rotation(), D.Translation() * s);
        CVGPerspectiveCameraModel cameraW = CameraOf(d, W);
        cameraW.SetIntrinsics(KW);
        ComposeCameraPose(D, cameraV, cameraW);
        d.cameras[U(W)] = cameraW;
        SetSolved(d, W);
        placed = true;
      }
    }
    // A rejected link leaves cameras, cluster ids and points as they were. ClusterCameras has
    // already removed it from its list, so it is not tried again, though W may still join through
    // another link.
    if (!placed) return;
  }

  // The cluster ids must be set before the markers are triangulated, because TriangulateMarker
  // picks its cameras by cluster id.
  for (const int i : {V, W}) {
    Trace("setting camera %d to cluster %d", i, c);
    d.markup[U(i)].clusterId = c;
    if (std::find(members.begin(), members.end(), i) == members.end()) members.push_back(i);
  }
  for (const int id : link.inlierMarkerIds) TriangulateMarker(d, id, c);
  if (map.size() > 2) {
    CVGVector3 mean(0, 0, 0);
    double minZ = 1e300;
    for (const auto& [id, X] : map) {
      mean += X;
      minZ = std::min(minZ, X.z);
    }
    mean /= static_cast<double>(map.size());
    Trace("%d 3d points mean %f %f %f", static_cast<int>(map.size()), mean.x, mean.y, mean.z);
    // The shift centres the points on x = y = 0 and puts the lowest at z = 0.5. With minZ = -2 the
    // offset is -2.5, and -2 + 2.5 = 0.5.
    ShiftCluster(d, members, map, CVGVector3(mean.x, mean.y, minZ - 0.5));
  }
  // Adjusting after each link means the next one is scaled against refined points. A failed
  // adjustment leaves the poses and points as they stand.
  BundleAdjust(d, c);
}

}  // namespace

// Grows clusters greedily: the best link among unclustered images starts one, then the best link
// touching it is added until none is left. A cluster's number is its index in markerPointMaps, so
// ids and maps are reset together.
void ClusterCameras(ZELPrivateData& d) {
  Trace("clustering camers");
  const int count = d.GetImageCount();
  for (int i = 0; i < count; ++i)
    if (ClusterOf(d, i) != -1) d.markup[U(i)].clusterId = -1;
  // The work is done on a copy because links are used up here, while d.cameraLinks must keep them
  // for later solves.
  ZELCameraLinkMap links;
  for (const auto& [key, link] : d.cameraLinks)
    if (key.first >= 0 && key.second >= 0 && key.first < count && key.second < count) links.emplace(key, link);
  d.markerPointMaps.clear();

  CVGIntervalProgressReporter progress("");
  const int initial = static_cast<int>(links.size());
  int c = 0;
  while (!links.empty()) {
    progress.SetPercent(static_cast<float>((initial - static_cast<int>(links.size())) * 100 / (initial + 1)));
    // Stopping here leaves the clusters half built; UpdateCamerasFromMarkers restores the earlier
    // state when it sees the cancel.
    if (CVGCancelled()) return;
    auto current = FindBestCameraLink(links, d.markup, -1);
    if (current == links.end()) break;
    d.markerPointMaps.push_back(std::make_unique<MarkerPointMap>());
    std::vector<int> members;
    while (current != links.end()) {
      if (CVGCancelled()) return;
      // Key and link are copied because the erase destroys the element. Erasing before use also
      // guarantees that the loop ends, even when a link is rejected.
      const std::pair<int, int> key = current->first;
      const ZELCameraLink link = current->second;
      links.erase(current);
      AddLinkToCluster(d, c, key, link, members);
      current = FindBestCameraLink(links, d.markup, c);
    }
    ++c;
  }
}

// ---- triangulation and bundle adjustment -----------------------------------------

bool FindMarkerPosition(const ImageMarkup& markup, int markerId, CVGPoint2D& position) {
  const int k = MarkerIndex(markup, markerId);
  if (k < 0) return false;
  position = CVGPoint2D(markup.markerPositions[U(k)].ToDouble());
  return true;
}

bool FindMarkerPosition(ImageMarkup& markup, int markerId, CVGPoint2D& position, unsigned char*& flag) {
  const int k = MarkerIndex(markup, markerId);
  if (k < 0) return false;
  position = CVGPoint2D(std::as_const(markup.markerPositions)[U(k)].ToDouble());
  // The pointer leads into the markup's own flag list, so writing through it changes the marker;
  // it holds only while that list is not resized or replaced.
  flag = &markup.markerFlags[U(k)];
  return true;
}

// Computes a marker's position from all cameras of the cluster that see it. An existing estimate
// serves to filter out views that disagree with it; a new point must instead satisfy every view.
bool TriangulateMarker(ZELPrivateData& d, int markerId, int cluster) {
  if (cluster < 0 || U(cluster) >= d.markerPointMaps.size()) return false;
  MarkerPointMap& map = *d.markerPointMaps[U(cluster)];
  const double size = ImageSize(d);
  // The limit is 3 * 0.005 of the longer side, squared: for a size of 4000 that is 60 pixels, or
  // 3600.
  const double threshold = 9.0 * (0.005 * size) * (0.005 * size);
  const auto found = map.find(markerId);
  const bool hasEstimate = found != map.end();
  const CVGPoint3D estimate = hasEstimate ? CVGPoint3D(found->second) : CVGPoint3D();

  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<CVGPoint2D> pixels;
  for (int i = 0; i < d.GetImageCount(); ++i) {
    if (ClusterOf(d, i) != cluster || MarkerIndex(MarkupOf(d, i), markerId) < 0) continue;
    // The outlier flag is cleared before the test, so a view rejected earlier gets a new chance
    // against the current estimate.
    CVGPoint2D p;
    unsigned char* flag = nullptr;
    FindMarkerPosition(d.markup[U(i)], markerId, p, flag);
    *flag &= static_cast<unsigned char>(~ZELPrivateData::MarkerOutlier);
    const CVGPerspectiveCameraModel& camera = CameraOf(d, i);
    if (hasEstimate) {
      const double e = SquaredError(camera, estimate, p, 1e10);
      if (e >= threshold) {
        *flag |= ZELPrivateData::MarkerOutlier;
        Trace("cam %d pnt %d proj error %f (%f)", i, markerId, e, std::sqrt(threshold));
        continue;
      }
    }
    cameras.push_back(camera);
    pixels.push_back(p);
  }

  if (cameras.size() < 2) {
    // An estimate with fewer than two agreeing views is no longer supported and leaves the map.
    if (hasEstimate) map.erase(markerId);
    return false;
  }
  CVGPoint3D X;
  // If the solver fails, an earlier estimate stays in the map unchanged.
  if (!Triangulate(cameras, pixels, X)) return false;
  // A point with an earlier estimate is not tested again, as its views were already filtered
  // above. For a new one a single bad view is enough to reject it.
  if (!hasEstimate) {
    bool within = true;
    for (std::size_t k = 0; k < cameras.size(); ++k) {
      const double e = SquaredError(cameras[k], X, pixels[k], 1e10);
      if (e >= threshold) {
        Trace("proj err %f", e);
        within = false;
      }
    }
    if (!within) return false;
  }
  map[markerId] = X.Vector();
  return true;
}

// Refines the cluster's cameras and points together and returns the RMS error in pixels. The value
// 10.0 stands for failure, either an unknown cluster or a solver exception.
double BundleAdjust(ZELPrivateData& d, int cluster) {
  if (cluster < 0 || U(cluster) >= d.markerPointMaps.size()) return 10.0;
  Trace("bundle adjustment %d!", cluster);
  MarkerPointMap& map = *d.markerPointMaps[U(cluster)];
  const double size = ImageSize(d);
  const double threshold = 9.0 * (0.01 * size) * (0.01 * size);

  // Marker ids may have gaps, but the solver wants points numbered from 0; this map translates in
  // both directions.
  std::map<int, int> pointOf;  // marker id to point number
  hvector<CVGPoint3D> points;
  for (const auto& [id, X] : map) {
    pointOf.emplace(id, static_cast<int>(points.size()));
    points.push_back(CVGPoint3D(X));
  }
  std::vector<int> images;
  hvector<CVGPerspectiveCameraModel> cameras;
  for (int i = 0; i < d.GetImageCount(); ++i)
    if (ClusterOf(d, i) == cluster) {
      // The solver's camera number k stands for image images[k], which is how the results find
      // their way back.
      images.push_back(i);
      cameras.push_back(CameraOf(d, i));
    }

  struct Measurement {
    int camera;
    int point;
    CVGPoint2D pixel;
  };
  std::vector<Measurement> measurements;
  CVGSFMObservations observations(static_cast<int>(points.size()), std::map<int, CVGPoint2D>());
  double before = 0.0;
  for (std::size_t k = 0; k < images.size(); ++k) {
    const ImageMarkup& markup = MarkupOf(d, images[k]);
    for (std::size_t m = 0; m < markup.markerIds.size(); ++m) {
      const auto at = pointOf.find(markup.markerIds[m]);
      if (at == pointOf.end()) continue;
      const CVGPoint2D p(markup.markerPositions[m].ToDouble());
      const CVGPoint3D& X = std::as_const(points)[U(at->second)];
      // Ten times the threshold guarantees that a point behind the camera fails the test and is
      // left out of the observations.
      double e = 10.0 * threshold;
      if (cameras[k].Depth(X) > 0.0)
        e = SquaredError(cameras[k], X, p, 10.0 * threshold);
      else
        Trace("point behind camera!");
      if (e < threshold) {
        observations[U(at->second)][static_cast<int>(k)] = p;
        measurements.push_back({static_cast<int>(k), at->second, p});
        before += e;
      }
    }
  }
  double totalCameras = 0.0;
  for (std::size_t q = 0; q < observations.size(); ++q) {
    const int seen = static_cast<int>(std::as_const(observations)[q].size());
    totalCameras += seen;
    if (seen < 2) Trace("point %d has only %d cameras", static_cast<int>(q), seen);
  }
  const double meanCameras = points.empty() ? 0.0 : totalCameras / static_cast<double>(points.size());
  Trace("SFM LM %d points %d cameras", static_cast<int>(points.size()), static_cast<int>(cameras.size()));

  try {
    // The solver changes only the local points and cameras, so an exception leaves the cluster as
    // it was.
    CVGPerspectiveSFMSolveNPointLevenbergMarquardt solver;
    solver.Solve(observations, points, cameras);
  } catch (const CVGException& e) {
    Trace("caught an exception! %s", e.what());
    return 10.0;
  }

  for (std::size_t k = 0; k < images.size(); ++k) d.cameras[U(images[k])] = std::as_const(cameras)[k];
  double after = 0.0;
  // The same measurements are summed before and after, which makes the two errors comparable. A
  // point that ended up behind its camera counts with ten times the threshold.
  for (const Measurement& m : measurements)
    after += SquaredError(std::as_const(cameras)[U(m.camera)], std::as_const(points)[U(m.point)], m.pixel,
                          10.0 * threshold);
  // At least 1 is used as divisor, so a cluster without measurements reports 0 instead of NaN.
  const double count = static_cast<double>(std::max<std::size_t>(measurements.size(), 1));
  const double rmsBefore = std::sqrt(before / count), rmsAfter = std::sqrt(after / count);
  Trace("RMS error before %f after %f mean trajectory %f", rmsBefore, rmsAfter, meanCameras);
  Trace("DONE SFM LM");
  for (const auto& [id, q] : pointOf) map[id] = std::as_const(points)[U(q)].Vector();
  Trace("done!");
  return rmsAfter;
}

// ---- the marker solve ----------------------------------------------------------------

namespace {

// The solve proper; false when it found the cancel flag set.
bool RunMarkerSolve(ZELPrivateData& d, int image, int filter, bool& due) {
  // Without links there is nothing to update in part, so the filter is dropped and every pair is
  // tried.
  if (d.cameraLinks.empty()) filter = -1;
  const int count = d.GetImageCount();
  auto takesPart = [&](int i) { return !d.IsMatImage(i) && !MarkupOf(d, i).markerIds.empty(); };
  auto holds = [&](int i) { return filter == -1 || MarkerIndex(MarkupOf(d, i), filter) >= 0; };

  std::vector<std::pair<int, int>> pairs;
  std::set<int> clusterIds;
  for (int i = 0; i < count; ++i) {
    if (!takesPart(i) || !holds(i)) continue;
    // Ids are gathered before the links change, and -1 counts as one of them. One clustered and
    // one unclustered image with five markers each therefore make two ids and cause a merge.
    if (MarkupOf(d, i).markerIds.size() >= 5) clusterIds.insert(ClusterOf(d, i));
    for (int j = i + 1; j < count; ++j) {
      if (!takesPart(j) || !holds(j)) continue;
      // With a filter, only pairs that include the given image are solved again; both images must
      // also hold the filter marker.
      if (filter != -1 && i != image && j != image) continue;
      pairs.emplace_back(i, j);
    }
  }

  CVGIntervalProgressReporter progress("");
  progress.NextInterval(50);
  bool linksChanged = false;
  {
    CVGIterativeProgressReporter pairProgress(static_cast<int>(pairs.size()), "");
    for (const auto& [i, j] : pairs) {
      if (!pairProgress.NextIteration()) return false;
      ZELCameraLink link;
      if (SolveTwoViewMotion(d, i, j, link)) {
        // A pair that fails leaves any earlier link between the two images in place.
        d.cameraLinks[{i, j}] = link;
        linksChanged = true;
      }
    }
  }

  progress.NextInterval(75);
  if (linksChanged) ClusterCameras(d);
  if (CVGCancelled()) return false;

  Trace("there are %d sets of markers", static_cast<int>(d.markerPointMaps.size()));
  // A full run always merges. A filtered one does so only if a link changed or its images began in
  // different clusters.
  due = filter == -1 || linksChanged || clusterIds.size() > 1;
  Trace("merge due %d", due ? 1 : 0);
  progress.NextInterval(100);
  if (due) {
    MergeCameraClusters(d);
    if (CVGCancelled()) return false;
    Trace("there are %d sets of markers after merging", static_cast<int>(d.markerPointMaps.size()));
  }
  return true;
}

}  // namespace

bool UpdateCamerasFromMarkers(ZELPrivateData& d, int image, int filter) {
  // A filter of -2 asks for a solve only when no links exist yet. With links it returns true at
  // once; without them RunMarkerSolve turns it into a full run.
  if (filter == -2 && !d.cameraLinks.empty()) return true;
  // The solves' samples and the point cloud's colours, which the project
  // keeps, draw from a sequence of their own: the same markers give the
  // same cameras and cloud whatever the calling thread drew before.
  const CVGRandomRun run(1);
  // The solve writes directly into d, so this snapshot is what makes it all or nothing: a cancel
  // or an exception puts the earlier state back.
  ZELPrivateData saved;
  saved.CopySolveState(d);
  bool due = false;
  try {
    if (!RunMarkerSolve(d, image, filter, due)) {
      d.CopySolveState(saved);
      return false;
    }
  } catch (...) {
    d.CopySolveState(saved);
    throw;
  }
  // The result says whether a merge was run, not whether cameras were found; false also stands for
  // a cancelled solve.
  return due;
}

// The leading :: is needed, since the plain name would find this member function instead of the
// free one.
bool ZEL::UpdateCamerasFromMarkers(int image, int filter) { return ::UpdateCamerasFromMarkers(*data, image, filter); }
