#pragma once
// Blob lists of a calibration mat seen through a pinhole camera: the mat's
// 15 radial groups of four equally spaced dots projected into the frame,
// with centre noise and distractor blobs. No pixels are drawn.

#include <array>
#include <cstdint>
#include <vector>

#include "cameras/ZELMatPatternDetector.h"

// Dot k of every group lies at radius outerRadius - k * spacing (k = 0
// outermost) on the ray at angle (group - 0.5) 2 pi / 15, group = 1 .. 15.
struct MatLayout {
  double outerRadius;
  double spacing;
};

// The printed mat: spacing (1 - 0.3888) / 5 and outer radius 1 - spacing,
// both as floats.
MatLayout PrintedMatLayout();

struct MatPose {
  double azimuth;    // radians, about the mat's z axis
  double elevation;  // radians above the mat's plane
  double roll;       // radians about the optical axis
  double fill;       // largest share of the frame's width or height the mat covers
  double focal;      // pixels
  double targetX, targetY;  // the mat point at the frame's centre, mat units
};

struct ProjectedMat {
  int width = 1536, height = 1024;
  std::vector<MatBlob> blobs;
  // Per blob: group * 4 + k for mat dots, -1 for distractors.
  std::vector<int> source;
  // The blob indices of every group whose four dots are all in the frame,
  // outermost first.
  std::vector<std::array<int, 4>> visibleGroups;
  CVGPoint2D centre;  // the image of the mat's centre
};

// Projects the mat for one pose. noise: largest centre displacement in
// pixels; distractors: blobs placed at random in the frame, outside the
// lens of every pair of one group's dots and off each group's line near the
// group. Blobs are numbered in row order, as a blob finder
// numbers them.
ProjectedMat ProjectMat(const MatLayout& layout, const MatPose& pose, double noise,
                        int distractors, std::uint64_t seed);

// Removes the given blobs (indices in any order), renumbering the rest.
void RemoveBlobs(ProjectedMat& mat, std::vector<int> indices);

// A random pose: any azimuth, elevation 20 to 85 degrees, the mat filling 40
// to 90 percent of the frame and its centre seen inside the frame, the
// target moved so that parts of the mat may fall outside.
MatPose RandomMatPose(std::uint64_t seed);
