#pragma once
// Cameras of photographs without the calibration mat, from the user's
// numbered markers: the relative motion of every pair of marker-located
// photographs that share enough markers (camera links), clusters of cameras
// joined by links, each with its own frame and triangulated marker points,
// and bundle adjustment of a cluster.
//
// The image size throughout is max(imageWidth, imageHeight). Everything runs
// on the caller's thread; all work storage is per call. Every RANSAC run
// seeds the calling thread's generator with 1, so a solve repeats exactly.

#include <map>
#include <utility>

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "engine/ZELPrivateData.h"

using ZELCameraLinkMap = std::map<std::pair<int, int>, ZELCameraLink>;

// Intrinsics of image i: the focal length and sensor width from its
// photograph's metadata, else LENS_MM and CCD_MAX_MM when the user gave the
// intrinsics (refused as ZELCheckLens refuses them, before anything
// changes, when either lies outside its range or their ratio does not fit
// a photograph); the sensor width scaled by the first lens calibration item's
// rescale value; fx = fy = max(width, height) f / w; the principal point at
// the image centre, or the user's fractions. Loads image i once when the
// image size is not known yet. Throws CVGException "unknown focal length!"
// (after setting the principal point fractions to 0.5) when nothing gives a
// focal length.
void GetImageIntrinsics(ZELPrivateData& data, int i, CVGIntrinsicMatrix& K);

// The relative motion of the cameras of images i and j from their shared
// markers, into link (ids of the checked markers, weight, unit-length
// motion). False, with link partly written, when the pair yields no good link.
bool SolveTwoViewMotion(ZELPrivateData& data, int i, int j, ZELCameraLink& link);

// Smallest over largest eigenvalue of the points' covariance, in [0, 1]; 0
// when the largest is not positive (or for no points).
double MarkerPointStability(const hvector<CVGPoint3D>& points);

// The best link of which at least one image has cluster id cluster (-1: the
// images in no cluster), by inlier count weighted towards sideways motion;
// links with both images already in cluster (not -1) are erased on the way.
// Links naming an image not below the markup count are never chosen. The
// end of the map when none is eligible.
ZELCameraLinkMap::iterator FindBestCameraLink(ZELCameraLinkMap& links,
                                              const hvector<ZELPrivateData::ImageMarkup>& markup,
                                              int cluster);

// Rebuilds every cluster, marker point map and cluster id from cameraLinks,
// placing, triangulating and bundle-adjusting each cluster. Cancellation ends
// it early.
void ClusterCameras(ZELPrivateData& data);

// Triangulates marker id again from the images of cluster that hold it,
// flagging and leaving out observations that reproject too far from the
// current estimate. True when the marker's point was stored; false (nothing
// indexed) for a cluster number that is not below the number of maps.
bool TriangulateMarker(ZELPrivateData& data, int markerId, int cluster);

// Levenberg-Marquardt refinement of the cluster's cameras and points; the
// root-mean-square reprojection error afterwards, or 10.0 when the solver
// failed or the cluster number is not below the number of maps (nothing is
// changed then).
double BundleAdjust(ZELPrivateData& data, int cluster);

// The position of marker id in one image's markup, as doubles; false when the
// image has no such marker.
bool FindMarkerPosition(const ZELPrivateData::ImageMarkup& markup, int markerId, CVGPoint2D& position);
// The same, also giving the marker's flag byte (the markup's lists are made
// private first).
bool FindMarkerPosition(ZELPrivateData::ImageMarkup& markup, int markerId, CVGPoint2D& position,
                        unsigned char*& flag);

// The marker solve: filter -1 all markers, -2 only when there are no links
// (true at once otherwise), else a marker id placed in image. Links the pairs,
// clusters the cameras when links changed and merges the clusters when due.
// True when the merge was due; false when cancelled. On cancellation, and on
// any exception (which is then rethrown), the flags, cameras, markup, links,
// marker point maps and point cloud are restored as they were before.
bool UpdateCamerasFromMarkers(ZELPrivateData& data, int image, int filter);
