#pragma once
// The last stage of the marker solve: cameras placed into marker clusters by
// pose from the clusters' 3-D marker points, clusters joined through a shared
// camera with a change of scale, small clusters dissolved, the clusters
// renumbered, and a single final cluster refined and normalised to unit size.
// Also the engine's point cloud from the marker points of one cluster.
//
// Runs on the thread of its caller; the mesh optimiser calls
// BuildMarkerPointCloud under the engine lock. No state outside the engine
// data.

#include "engine/ZELPrivateData.h"

// The diagonal of the bounding box of the map's points; 1.0 when that is not
// positive (an empty map or a single point).
double MarkerPointMapDiameter(const ZELPrivateData::MarkerPointMap& map);

// Places cameras into clusters, merges and dissolves clusters, renumbers them
// and, when every image ends in cluster 0, adjusts, normalises it and sets
// DECIMATION_THRESHOLD from its reprojection error; then rebuilds the point
// cloud of cluster 0. Cancellation ends the scan early; the caller restores
// its saved state.
void MergeCameraClusters(ZELPrivateData& data);

// Replaces the point cloud by the marker points of cluster, in id order, each
// with the direction of the observing camera nearest the mean direction as
// its normal and a random colour. Nothing for a cluster number outside the
// marker point maps.
void BuildMarkerPointCloud(ZELPrivateData& data, int cluster);
