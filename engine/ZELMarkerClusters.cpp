// Merging of marker clusters: cameras placed into clusters by pose from the
// clusters' marker points, clusters joined through a shared camera, small
// clusters dissolved, the clusters renumbered and a single final cluster
// normalised; and the point cloud of one cluster.

#include "engine/ZELMarkerClusters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cameras/CVGPerspectiveCameraPositionSolve.h"
#include "cameras/ZELSolver.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "engine/ZELMarkerCameras.h"

namespace {

using Map = ZELPrivateData::MarkerPointMap;

// This bound serves twice in the merge scan: a map needs at least 5 points to be a target, and an
// image must share at least 5 of its markers with that map.
constexpr int kMinOverlap = 5;
constexpr int kMinPoseInliers = 5;
constexpr int kMinSharedMarkers = 3;
constexpr int kPoseIterations = 1000;
// Both error bounds are fractions of the target map's bounding box diagonal, so they do not depend
// on the arbitrary scale of a cluster's frame.
constexpr double kMaxMeanRelativeError = 0.01;
constexpr double kMaxRelativeError = 0.1;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

int ClusterImageSize(const ZELPrivateData& d) { return std::max(d.imageWidth, d.imageHeight); }

int ClusterCount(const ZELPrivateData& d) { return static_cast<int>(d.markerPointMaps.size()); }

// Image i's cluster, or -1 when its id names no marker point map (ids are
// saved with a project, the maps are not).
int ClusterOfMarkup(const ZELPrivateData& d, int i) {
  const int c = d.markup[At(i)].clusterId;
  return c >= 0 && c < ClusterCount(d) ? c : -1;
}

int CountCameras(const ZELPrivateData& d, int cluster) {
  int n = 0;
  for (int i = 0; i < d.GetImageCount(); ++i)
    if (ClusterOfMarkup(d, i) == cluster) ++n;
  return n;
}

// The number of image i's markers that the map holds.
int Overlap(const ZELPrivateData::ImageMarkup& m, const Map& map) {
  int n = 0;
  for (const int id : m.markerIds)
    if (map.count(id) != 0) ++n;
  return n;
}

CVGVector3 Transform(const CVGEuclideanTransformation3D& T, const CVGVector3& X) {
  return T.Rotation() * X + T.Translation();
}

// Doubles beyond the float range become the largest float of their sign.
float ToFloat(double v) {
  // Casting a double outside the float range is undefined, so it is clamped first. A NaN fails
  // both comparisons and stays a NaN.
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

ZELFloatVector3 ToFloat(const CVGVector3& v) { return {ToFloat(v.x), ToFloat(v.y), ToFloat(v.z)}; }

// Every image of the cluster leaves it and its map is emptied.
void RemoveCluster(ZELPrivateData& d, int cluster) {
  Trace("removing cluster %d", cluster);
  for (int i = 0; i < d.GetImageCount(); ++i)
    if (ClusterOfMarkup(d, i) == cluster) d.markup[At(i)].clusterId = -1;
  // The map is emptied but keeps its slot, because MergeCameraClusters goes on using the cluster
  // numbers it started with. RelabelClusters drops the empty slots at the end.
  d.markerPointMaps[At(cluster)]->clear();
}

// Camera s's pose in cluster k's frame from the cluster's points of its
// markers; false with fewer than kMinPoseInliers inliers.
bool SolvePoseInCluster(ZELPrivateData& d, int s, int k, CVGPerspectiveCameraModel& camera) {
  CVGIntrinsicMatrix K;
  // This stands outside the try block, so an exception over an unknown focal length leaves the
  // whole merge instead of counting as a failed pose.
  GetImageIntrinsics(d, s, K);
  const Map& map = *d.markerPointMaps[At(k)];
  const ZELPrivateData::ImageMarkup& m = std::as_const(d.markup)[At(s)];
  hvector<CVGPoint3D> points;
  hvector<CVGPoint2D> pixels;
  for (std::size_t n = 0; n < m.markerIds.size(); ++n) {
    const auto found = map.find(m.markerIds[n]);
    // Markers without a point in the cluster are left out of both lists, which keeps points[n] and
    // pixels[n] the same marker.
    if (found == map.end()) continue;
    points.push_back(CVGPoint3D(found->second));
    pixels.push_back(CVGPoint2D(m.markerPositions[n].x, m.markerPositions[n].y));
  }
  Trace("solving 3d to 2d %d", static_cast<int>(points.size()));

  CVGPerspectiveCameraPositionSolve3Point solver(K);
  // The scorer's bound grows with the image: a longer side of 2000 gives 0.002 * 2000 = 4.
  ZELPerspectiveCameraModelCountInlierPoints scorer(0.002 * ClusterImageSize(d));
  CVGPerspectiveCameraPositionSolveNPointRANSAC ransac(solver, scorer, kPoseIterations);
  camera = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), K);
  try {
    ransac.Solve(points, pixels, camera);
  } catch (const CVGException& e) {
    Trace("pose failed: %s", e.what());
    return false;
  }
  // By now camera may hold a rejected pose, so a caller must not use it after false.
  if (scorer.GetInlierCount() < kMinPoseInliers) return false;
  Trace("found %d inliers", scorer.GetInlierCount());
  camera.SetIntrinsics(K);
  return true;
}

// Image s, in no cluster, joins cluster k with the given camera.
void JoinCluster(ZELPrivateData& d, int s, int k, const CVGPerspectiveCameraModel& camera) {
  d.cameras[At(s)] = camera;
  // The camera and the cluster id have to be in place before the triangulation below, which draws
  // on the images that belong to cluster k.
  d.markup[At(s)].clusterId = k;
  d.flags[At(s)] |= ZELPrivateData::CameraSolved;
  Trace("MERGED camera %d into cluster %d", s, k);
  // The ids are copied because TriangulateMarker takes the engine data for writing and may touch
  // this image's markup during the loop.
  const hvector<int> ids = std::as_const(d.markup)[At(s)].markerIds;
  for (const int id : ids) TriangulateMarker(d, id, k);
  BundleAdjust(d, k);
}

// Cluster q joins cluster k through camera s, whose pose in k is camera.
// False when the clusters share too few markers or their points disagree.
bool MergeClusters(ZELPrivateData& d, int s, int q, int k, const CVGPerspectiveCameraModel& camera) {
  Trace("attempting merge cluster %d to cluster %d", q, k);
  Map& mapQ = *d.markerPointMaps[At(q)];
  Map& mapK = *d.markerPointMaps[At(k)];
  const CVGPerspectiveCameraModel before = std::as_const(d.cameras)[At(s)];
  const CVGVector3 oldCentre = before.CameraCentre();
  const CVGVector3 newCentre = camera.CameraCentre();
  std::vector<int> shared;
  double sumQ = 0.0;
  double sumK = 0.0;
  for (const auto& [id, Xq] : mapQ) {
    const auto found = mapK.find(id);
    if (found == mapK.end()) continue;
    // Camera s is one physical camera seen in two frames, so its distances to the same marker
    // differ only by the ratio of the frames' scales, whatever their rotation and origin.
    const double d1 = (Xq - oldCentre).Length();
    const double d2 = (found->second - newCentre).Length();
    Trace("d1 %f d2 %f (%f)", d1, d2, d2 / d1);
    sumQ += d1;
    sumK += d2;
    shared.push_back(id);
  }
  Trace("found %d shared across clusters", static_cast<int>(shared.size()));
  if (static_cast<int>(shared.size()) < kMinSharedMarkers) return false;
  // Summing before dividing lets the longer distances weigh more than a mean of ratios would. With
  // sumQ = 6 and sumK = 12, q's frame has to grow by 2.
  const double scale = sumK / sumQ;
  // Written as a negation so that NaN from 0 / 0 is refused too; the second test catches the
  // infinity from a zero sumQ.
  if (!(scale > 0.0) || !std::isfinite(scale)) return false;

  // From q, scaled, to k: camera s is (Rq, scale tq) there and (Rk, tk) here.
  const CVGEuclideanTransformation3D& poseQ = before.Pose();
  const CVGEuclideanTransformation3D& poseK = camera.Pose();
  const CVGFixedSizeMatrix<3, 3> RkT = poseK.Rotation().Transpose();
  // A shared point has the same coordinates as seen from camera s in both frames: Rq (scale Xq) +
  // scale tq = Rk Xk + tk. Solving for Xk gives this rotation and translation.
  const CVGEuclideanTransformation3D M(RkT * poseQ.Rotation(),
                                       RkT * (poseQ.Translation() * scale - poseK.Translation()));

  // The diameter falls back to 1.0 when the points have no extent, so the division below never has
  // a zero divisor.
  const double diameter = MarkerPointMapDiameter(mapK);
  double sum = 0.0;
  double largest = 0.0;
  for (const int id : shared) {
    const double error = (Transform(M, mapQ.at(id) * scale) - mapK.at(id)).Length() / diameter;
    Trace("3D ERROR %d %e", id, error);
    sum += error;
    largest = std::max(largest, error);
  }
  const double mean = sum / static_cast<double>(shared.size());
  // The negated comparison also refuses a NaN mean. Up to here nothing in the engine data has
  // changed, so returning false leaves both clusters as they were.
  if (!(mean <= kMaxMeanRelativeError)) {
    Trace("rejecting mean rel err %e", mean);
    return false;
  }
  // This catches a single bad marker hidden by many good ones. A mean of at most 0.01 over n
  // markers allows a sum of 0.01 n, so one error can pass 0.1 only with more than ten shared
  // markers.
  if (!(largest <= kMaxRelativeError)) {
    Trace("rejecting largest rel err %e", largest);
    return false;
  }

  Trace("*****rescaling %f (%f / %f) shared %d", scale, sumK, sumQ, static_cast<int>(shared.size()));
  // Counted before the loop below, which gives q's images the id k and would inflate the number.
  const int already = CountCameras(d, k);
  int moved = 0;
  const CVGEuclideanTransformation3D inverse = M.Inverse();
  for (int i = 0; i < d.GetImageCount(); ++i) {
    if (ClusterOfMarkup(d, i) != q) continue;
    CVGPerspectiveCameraModel& c = d.cameras[At(i)];
    // M starts from q's frame after scaling, so the translation is scaled before the change of
    // frame. Points and translations growing by the same factor leave the projections unchanged.
    c.SetPose(CVGEuclideanTransformation3D(c.Pose().Rotation(), c.Pose().Translation() * scale));
    inverse.ApplyToCamera(c, c);
    d.markup[At(i)].clusterId = k;
    d.flags[At(i)] |= ZELPrivateData::CameraSolved;
    ++moved;
  }
  // The weight of k's own estimate is its share of the cameras: 6 already there and 2 moved give w
  // = 0.75, so a mapped point from q counts 0.25. Camera s itself is among the moved, so the
  // divisor is at least 1.
  const double w = static_cast<double>(already) / static_cast<double>(moved + already);
  for (const auto& [id, Xq] : mapQ) {
    const CVGVector3 mapped = Transform(M, Xq * scale);
    const auto found = mapK.find(id);
    if (found == mapK.end()) {
      mapK.emplace(id, mapped);
    } else {
      // The blend comes first because TriangulateMarker judges each observation against the
      // marker's current estimate, and that estimate should reflect both clusters.
      found->second = found->second * w + mapped * (1.0 - w);
      TriangulateMarker(d, id, k);
    }
  }
  BundleAdjust(d, k);
  // Emptying the map keeps q from being picked as a target again, while its slot holds the
  // numbering steady until RelabelClusters.
  mapQ.clear();
  return true;
}

// Deletes empty maps and renumbers the others in order; cluster ids follow.
void RelabelClusters(ZELPrivateData& d) {
  Trace("relabelling clusters");
  // Empty maps keep -1 here. Maps of 7, 0 and 9 points get the numbers 0, -1 and 1, so an image of
  // cluster 2 moves to 1.
  std::vector<int> newNumber(d.markerPointMaps.size(), -1);
  std::vector<std::unique_ptr<Map>> kept;
  for (std::size_t c = 0; c < d.markerPointMaps.size(); ++c) {
    if (d.markerPointMaps[c]->empty()) continue;
    newNumber[c] = static_cast<int>(kept.size());
    kept.push_back(std::move(d.markerPointMaps[c]));
  }
  // The ids are changed while the old list is still in place, since ClusterOfMarkup checks them
  // against its length. Some of its pointers have been moved from by now, so only the length may
  // be used.
  for (int i = 0; i < d.GetImageCount(); ++i) {
    const int c = ClusterOfMarkup(d, i);
    const int relabelled = c < 0 ? -1 : newNumber[At(c)];
    if (std::as_const(d.markup)[At(i)].clusterId != relabelled) d.markup[At(i)].clusterId = relabelled;
  }
  d.markerPointMaps = std::move(kept);
}

// Adjusts the single cluster 0, scales it to unit extent with its lowest
// point 0.5 above z = 0 and centred in x and y, and derives the decimation
// threshold from its error.
void NormaliseFinalCluster(ZELPrivateData& d) {
  const double e = BundleAdjust(d, 0);
  Map& map = *d.markerPointMaps[0];
  Trace("there are %d points in total", static_cast<int>(map.size()));
  // With two points or fewer the frame is left alone, but the decimation threshold is still set
  // below.
  if (map.size() > 2) {
    CVGVector3 lo(1e30, 1e30, 1e30);
    CVGVector3 hi(-1e30, -1e30, -1e30);
    CVGVector3 mean(0.0, 0.0, 0.0);
    for (const auto& [id, X] : map) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], X[a]);
        hi[a] = std::max(hi[a], X[a]);
      }
      mean += X;
    }
    mean /= static_cast<double>(map.size());
    const double extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    // Points that all coincide keep their scale.
    const double g = extent > 0.0 ? 1.0 / extent : 1.0;
    if (extent > 0.0) {
      // Cameras and points must take the same factor: R (g X) + g t = g (R X + t), which projects
      // to the same pixel. All cameras are moved, which relies on the caller having found every
      // image in cluster 0.
      for (int i = 0; i < d.GetImageCount(); ++i) {
        CVGPerspectiveCameraModel& c = d.cameras[At(i)];
        c.SetPose(CVGEuclideanTransformation3D(c.Pose().Rotation(), c.Pose().Translation() * g));
      }
      for (auto& entry : map) entry.second *= g;
    }
    Trace("%d 3d points mean %f %f %f", static_cast<int>(map.size()), g * mean.x, g * mean.y, g * mean.z);
    // Subtracting this puts the mean at x = y = 0 and the lowest point at z = 0.5. If the scaled
    // lowest z is 2, the offset is 1.5 and 2 - 1.5 = 0.5.
    const CVGVector3 offset(g * mean.x, g * mean.y, g * lo.z - 0.5);
    for (int i = 0; i < d.GetImageCount(); ++i) {
      CVGPerspectiveCameraModel& c = d.cameras[At(i)];
      const CVGEuclideanTransformation3D& pose = c.Pose();
      // The points lose offset, so the translation gains R offset: R (X - offset) + t + R offset =
      // R X + t, and the projections stay as they were.
      c.SetPose(CVGEuclideanTransformation3D(pose.Rotation(), pose.Translation() + pose.Rotation() * offset));
    }
    for (auto& entry : map) entry.second -= offset;
  }
  // An error of 0.6 gives trunc(1.75) = 1 and an error of 1.0 gives trunc(2.25) = 2. When the
  // adjustment fails, its return value of 10.0 leads to 13.
  d.decimationThreshold = std::trunc(1.25 * e + 1.0);
}

}  // namespace

double MarkerPointMapDiameter(const ZELPrivateData::MarkerPointMap& map) {
  // The bounds start inverted; with no point they would span 2e30.
  if (map.empty()) return 1.0;
  CVGVector3 lo(1e30, 1e30, 1e30);
  CVGVector3 hi(-1e30, -1e30, -1e30);
  for (const auto& [id, X] : map)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], X[a]);
      hi[a] = std::max(hi[a], X[a]);
    }
  const double diagonal = (hi - lo).Length();
  return diagonal > 0.0 ? diagonal : 1.0;
}

// Repeatedly takes the image and cluster pair with the largest marker overlap, solves the image's
// pose there, and then joins a free image or merges its old cluster. Success restarts the scan
// from the beginning. Once a scan runs dry, a second pass begins in which a failed merge may
// dissolve a small cluster. The loop ends because merges and removals empty a map that is not
// picked again, and joins use up free images.
void MergeCameraClusters(ZELPrivateData& d) {
  Trace("Merging clusters");
  if (d.markerPointMaps.empty()) return;
  CVGUnboundedProgressReporter progress(60.0f, 10.0f, "");
  const CVGProgressManager& manager = CVGProgressManager::Instance();
  // Fixed for the whole loop, because the positions encode pairs with it. Maps may be emptied
  // meanwhile, but none is added or erased before RelabelClusters.
  const int clusters = ClusterCount(d);
  const int positions = d.GetImageCount() * clusters;
  int start = 0;
  bool secondPass = false;
  while (true) {
    progress.NextStep();
    if (manager.IsCancelled()) break;
    int best = -1;
    int bestOverlap = kMinOverlap - 1;
    for (int p = start; p < positions; ++p) {
      // A position is image * clusters + cluster: with 4 clusters, position 11 is image 2 and
      // cluster 3.
      const int s = p / clusters;
      const int k = p % clusters;
      const Map& map = *d.markerPointMaps[At(k)];
      if (map.size() < kMinOverlap || ClusterOfMarkup(d, s) == k) continue;
      const int overlap = Overlap(std::as_const(d.markup)[At(s)], map);
      // The strict comparison gives ties to the lowest position, which keeps the order of merges
      // repeatable.
      if (overlap > bestOverlap) {
        best = p;
        bestOverlap = overlap;
        Trace("cluster %d camera %d overlap %d", k, s, overlap);
      }
    }
    if (best < 0) {
      if (secondPass) break;
      secondPass = true;
      start = 0;
      continue;
    }

    const int s = best / clusters;
    const int k = best % clusters;
    // Moving past the chosen pair prevents a failed one from being picked again at once. Pairs
    // before it are also passed over until something succeeds or the second pass starts.
    start = best + 1;
    Trace("BEST cluster %d camera %d overlap %d", k, s, bestOverlap);
    CVGPerspectiveCameraModel camera;
    if (!SolvePoseInCluster(d, s, k, camera)) continue;
    const int q = ClusterOfMarkup(d, s);
    if (q < 0) {
      JoinCluster(d, s, k, camera);
      start = 0;
    } else if (MergeClusters(d, s, q, k, camera)) {
      start = 0;
    } else if (secondPass) {
      // Two clusters that overlap but cannot be joined contradict each other, so the one with
      // fewer cameras goes if it has at most 3. With 2 against 6 the smaller is dissolved and its
      // images may join others by pose; with 3 against 3 both stay.
      const int a = CountCameras(d, q);
      const int b = CountCameras(d, k);
      if (a <= 3 && a < b) {
        RemoveCluster(d, q);
        start = 0;
      } else if (b <= 3 && b < a) {
        RemoveCluster(d, k);
        start = 0;
      }
    }
  }

  RelabelClusters(d);
  bool single = !d.markerPointMaps.empty();
  for (int i = 0; i < d.GetImageCount() && single; ++i)
    single = std::as_const(d.markup)[At(i)].clusterId == 0;
  if (single) NormaliseFinalCluster(d);
  // Runs after the normalisation so that the cloud has the final coordinates. It returns without
  // effect when no map is left.
  BuildMarkerPointCloud(d, 0);
  Trace("done!");
}

void BuildMarkerPointCloud(ZELPrivateData& d, int cluster) {
  if (cluster < 0 || cluster >= ClusterCount(d)) return;
  hvector<ZELFloatVector3> positions;
  hvector<ZELFloatVector3> normals;
  hvector<ZELPrivateData::RGBPixel> colours;
  // The centres of the cluster's cameras; the others live in other frames.
  std::vector<std::pair<int, CVGVector3>> centres;
  for (int i = 0; i < d.GetImageCount(); ++i)
    if (ClusterOfMarkup(d, i) == cluster) centres.emplace_back(i, std::as_const(d.cameras)[At(i)].CameraCentre());

  std::vector<CVGVector3> directions;
  for (const auto& [id, X] : *d.markerPointMaps[At(cluster)]) {
    positions.push_back(ToFloat(X));
    directions.clear();
    CVGVector3 sum(0.0, 0.0, 0.0);
    for (const auto& [i, centre] : centres) {
      const hvector<int>& ids = std::as_const(d.markup)[At(i)].markerIds;
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
      CVGVector3 u = centre - X;
      if (const double length = u.Length(); length > 0.0) u /= length;
      directions.push_back(u);
      sum += u;
    }
    // If the directions cancel out, the sum stays zero, every dot product is 0 and the first
    // direction wins.
    if (const double length = sum.Length(); length > 0.0) sum /= length;
    // Remains zero when no camera of the cluster holds the marker.
    CVGVector3 normal(0.0, 0.0, 0.0);
    double bestDot = -1.0;
    for (const CVGVector3& u : directions)
      if (const double dot = u.Dot(sum); dot > bestDot) {
        bestDot = dot;
        normal = u;
      }
    normals.push_back(ToFloat(normal));
    // The remainder gives 0 to 254. Separate statements fix the order of the three draws, which
    // the order of evaluating function arguments would not.
    const auto r = static_cast<std::uint8_t>(CVGRandom::Next() % 255);
    const auto g = static_cast<std::uint8_t>(CVGRandom::Next() % 255);
    const auto b = static_cast<std::uint8_t>(CVGRandom::Next() % 255);
    colours.push_back(ZELPrivateData::RGBPixel(r, g, b));
  }
  // The three lists are parallel and replace the old cloud only once complete, so an exception
  // while building them leaves it untouched.
  d.pointCloudPositions = positions;
  d.pointCloudNormals = normals;
  d.pointCloudColours = colours;
}
