#pragma once
// The calibration-mat detector: its dots grouped into radial lines of four
// and put in order from the outside in.
//
// The mat carries groups of four equally spaced dots, each group on a line
// through the mat's centre. In a photograph the four dots of a group stay
// collinear with cross ratio 4/3, and the lines of all groups meet in the
// image of the centre. FindClusters groups the blobs found in a photograph
// into such lines of four; OrderClusters votes for the common point, drops
// the clusters whose line misses it and orders the rest outermost first.

#include <optional>
#include <vector>

#include "geometry/CVGSpatialObject.h"
#include "imaging/CVGGenericImage2D.h"

// One dot found in the photograph: centre (x = column, y = row, in pixels of
// the full photograph) and pixel count.
struct MatBlob {
  CVGPoint2D centre;
  int pixelCount;
};

// Four dots on one line, as indices into the blob list in their order along
// the line; error = |cross ratio - 4/3|. FindClusters sets label to -1.
struct MatCluster {
  int label;
  int dots[4];
  double error;
};

// The lens of a pair A, D at distance d: the inside of both circles of radius
// (0.125 + MatLensFactor) d about the midpoint moved MatLensFactor d to either
// side. Both circles pass through A and D; the lens is 0.125 d thick on
// either side of the line at its middle.
inline constexpr double MatLensFactor = (0.25 - 0.125 * 0.125) / (2 * 0.125);

// What the detection uses for a photograph whose smaller side is m pixels,
// s = m / 1024: MatLineTolerance 2s, MatCellSize 20s and the smallest blob
// 25s pixels, both truncated.
struct MatDetectionSettings {
  double MatLineTolerance;  // an inner dot lies closer than this to its line
  int MatCellSize;          // side of a vote cell; the common point's tolerance
  int MatMinimumBlobSize;

  static MatDetectionSettings ForImage(int width, int height);
};

class ZELMatPatternDetector {
public:
  // Appends to clusters every line of four blobs with the mat's cross ratio
  // (the image only gives the settings). A new cluster removes the clusters
  // sharing a blob with it that have a larger error, and is dropped when one
  // of them has an error not larger than its own. Reports progress as
  // "clustering"; a cancel empties the cluster list.
  static void FindClusters(const CVGGenericImage2D& image, const std::vector<MatBlob>& blobs,
                           std::vector<MatCluster>& clusters);

  // Votes for the common point of the clusters' lines on a grid of
  // MatCellSize cells, removes the clusters whose line passes more than
  // MatCellSize from it, and reverses the others as needed so that dot 0 is
  // the end dot farther from it. With no vote cell (a photograph smaller than
  // 52 pixels) or no vote, every cluster is removed.
  static void OrderClusters(const CVGGenericImage2D& image, const std::vector<MatBlob>& blobs,
                            std::vector<MatCluster>& clusters);
};

// Adds one vote (saturating at 255) to one pixel per column, or per row where
// the line is steeper, along the whole line through p and q in the image's
// pixel coordinates, rounding halves away from zero; pixels outside are
// skipped. Coinciding p and q add nothing.
void AccumulateLine(CVGMemoryArray2D<char>& votes, const CVGPoint2D& p, const CVGPoint2D& q);

// The first pixel in row order holding the largest value, as (column, row);
// nothing when no pixel is above 0.
std::optional<CVGPoint2D> FindBrightestPixel(const CVGMemoryArray2D<char>& votes);
