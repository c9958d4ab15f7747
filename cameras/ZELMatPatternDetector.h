#pragma once
// The calibration-mat detector: dark dots found in a photograph, grouped into
// radial lines of four, put in order from the outside in, labelled with
// their group number and paired with their positions on the mat.
//
// The mat carries groups of four equally spaced dots, each group on a line
// through the mat's centre. In a photograph the four dots of a group stay
// collinear with cross ratio 4/3, and the lines of all groups meet in the
// image of the centre. FindClusters groups the blobs found in a photograph
// into such lines of four; OrderClusters votes for the common point, drops
// the clusters whose line misses it and orders the rest outermost first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/CVGHandle.h"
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

// Running sums of one region of the flood fill: 64-bit, so that a region of
// a large photograph cannot overflow them.
struct MatBlobSums {
  std::int64_t sumX = 0;  // columns
  std::int64_t sumY = 0;  // rows
  std::int64_t count = 0;
};

// How a blob's outline compares with the ellipse of its second moments (the
// pixels taken as unit squares): the ellipse whose area is 4 pi sqrt(det C)
// for the covariance C. A whole dot seen in perspective is an ellipse and
// matches it; arcs, crescents and dots cut by an edge do not.
struct MatBlobShape {
  double fill = 0;     // pixel count over the ellipse's area
  double outline = 0;  // largest distance (pixels, first order) of the outline from the ellipse
  double radius = 0;   // sqrt(a b) of the ellipse's semi-axes a, b (pixels)
};

class ZELMatPatternDetector {
public:
  // Pixels whose grey value is at most threshold (0 to 255) are dot pixels.
  explicit ZELMatPatternDetector(double threshold) : threshold(threshold) {}
  double GetThreshold() const noexcept { return threshold; }

  // Finds the mat in an 8-bit RGB photograph and appends, in step, one image
  // point (pixel centre of the dot) and one mat point (mat units, z = 0) for
  // every dot of every labelled group, each group outermost dot first. Only
  // whole dots (FindDots) take part: a blob that is no whole ellipse (an arc
  // of a printed circle, a shadow, a dot cut by an object's edge) would
  // store wrong points. Nothing is cleared first. A photograph without the mat, a cancel during
  // clustering, or a shorter side under 52 pixels (no vote cell) append
  // nothing. Every parameter is derived from the photograph's size for this
  // call (MatDetectionSettings). Throws CVGException for any other image.
  void Detect(const CVGGenericImage2D& image, hvector<CVGPoint2D>& imagePoints,
              hvector<CVGPoint3D>& matPoints) const;

  // thresholded becomes a new 8-bit grey image of the photograph's size:
  // 255 where lo <= R/3 + G/3 + B/3 <= hi (in doubles), 0 elsewhere.
  static void ThresholdImage(const CVGGenericImage2D& image, CVGMemoryArray2D<char>& thresholded,
                             double lo, double hi);

  // Appends a blob for every 4-connected region of 255 pixels that touches no
  // image border and has at least minimumSize pixels, numbered in the row
  // order of their first pixels. Every region visited is set to 0.
  static void FindBlobs(CVGMemoryArray2D<char>& thresholded, std::vector<MatBlob>& blobs,
                        int minimumSize);

  // FindBlobs, with the shape of every blob appended in step to shapes.
  static void MeasureBlobs(CVGMemoryArray2D<char>& thresholded, std::vector<MatBlob>& blobs,
                           std::vector<MatBlobShape>& shapes, int minimumSize);

  // A whole dot: fill at least MinimumDotFill and the outline within
  // MaximumDotOutline + MaximumDotOutlineShare * radius of the ellipse.
  // Measured on rendered mats (blur, noise, JPEG; three thresholds), whole
  // dots fill 0.976 to 1.0 of their ellipse with outlines within 0.9 px;
  // drawn ellipses up to 1:6 fill 0.95 (a disc of radius 3) to 1.0 within
  // 0.65 px. Fragments of the printed circles fill 0.2 to 0.5 (arcs) or,
  // when straight, 3/pi with outlines of 2 px and more; a half disc fills
  // 0.946, a crescent about 0.5; a disc cut by a straight edge is 0.17 of
  // its radius off its ellipse at the cut's ends (2 px at radius 12).
  static bool IsWholeDot(const MatBlobShape& shape);
  static constexpr double MinimumDotFill = 0.93;
  static constexpr double MaximumDotOutline = 1.25;
  static constexpr double MaximumDotOutlineShare = 0.02;

  // The blobs of FindBlobs that are whole dots: the detection's candidates.
  static void FindDots(CVGMemoryArray2D<char>& thresholded, std::vector<MatBlob>& dots,
                       int minimumSize);

  // Fills the region of the pixels on the stack (pixel offsets, row by row),
  // adding each 255 pixel to blob and setting it to 0, until the stack is
  // empty. True when no pixel of the region lies on the image border.
  static bool FloodFillBlob(std::vector<std::size_t>& stack, MatBlobSums& blob,
                            CVGMemoryArray2D<char>& thresholded);

  // The group number 1 .. 15 read from the pixel counts of a group's dots,
  // outermost first: each dot large or small against its neighbours (a
  // ratio above 1.5), large dots giving the bits. Four alike dots give 15.
  static int LabelFromPixelCounts(const int counts[4]);

  // Stores LabelFromPixelCounts of every cluster in its label.
  static void LabelClusters(const CVGGenericImage2D& image, const std::vector<MatBlob>& blobs,
                            std::vector<MatCluster>& clusters);

  // For every cluster labelled 0 or more (b), appends dot k's centre and the
  // printed mat's cell (b - 1) * 4 + k, k = 0 .. 3.
  static void CollateResults(const CVGGenericImage2D& image, const std::vector<MatBlob>& blobs,
                             const std::vector<MatCluster>& clusters,
                             hvector<CVGPoint2D>& imagePoints, hvector<CVGPoint3D>& matPoints);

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

private:
  double threshold;
};

// Adds one vote (saturating at 255) to one pixel per column, or per row where
// the line is steeper, along the whole line through p and q in the image's
// pixel coordinates, rounding halves away from zero; pixels outside are
// skipped. Coinciding p and q add nothing.
void AccumulateLine(CVGMemoryArray2D<char>& votes, const CVGPoint2D& p, const CVGPoint2D& q);

// The first pixel in row order holding the largest value, as (column, row);
// nothing when no pixel is above 0.
std::optional<CVGPoint2D> FindBrightestPixel(const CVGMemoryArray2D<char>& votes);
