// The mat detector's own stages: thresholding, blobs, labelling and the
// pairing of dots with mat points, and the detection that runs them all.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cameras/CMatPattern.h"
#include "cameras/ZELMatPatternDetector.h"
#include "core/CVGException.h"
#include "core/Trace.h"

namespace {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using Grey8 = CVGPixelOf<CVGItCl, char>;

bool IsRGB8(const CVGGenericImage2D& image) {
  return image.HasBody() && image.ColourClass() == 3 && image.Precision() == 1;
}

}  // namespace

void ZELMatPatternDetector::Detect(const CVGGenericImage2D& image,
                                   hvector<CVGPoint2D>& imagePoints,
                                   hvector<CVGPoint3D>& matPoints) const {
  if (!IsRGB8(image)) throw CVGException("ZELMatPatternDetector: not an 8-bit RGB image");
  const MatDetectionSettings settings = MatDetectionSettings::ForImage(image.Width(), image.Height());
  // Without a vote cell no group can be ordered.
  if (settings.MatCellSize < 1) return;

  Trace("thresholding");
  CVGMemoryArray2D<char> thresholded;
  ThresholdImage(image, thresholded, 0.0, threshold);

  Trace("finding blobs");
  std::vector<MatBlob> blobs;
  FindBlobs(thresholded, blobs, settings.MatMinimumBlobSize);
  if (blobs.empty()) return;

  std::vector<MatCluster> clusters;
  Trace("clustering");
  FindClusters(image, blobs, clusters);
  Trace("ordering");
  OrderClusters(image, blobs, clusters);
  Trace("labelling clusters");
  LabelClusters(image, blobs, clusters);
  Trace("collating results");
  CollateResults(image, blobs, clusters, imagePoints, matPoints);
}

void ZELMatPatternDetector::ThresholdImage(const CVGGenericImage2D& image,
                                           CVGMemoryArray2D<char>& thresholded, double lo,
                                           double hi) {
  if (!IsRGB8(image)) throw CVGException("ZELMatPatternDetector: not an 8-bit RGB image");
  const int width = image.Width(), height = image.Height();
  CVGMemoryArray2D<char> out(width, height);
  auto mark = [lo, hi](const RGB8& p) -> std::uint8_t {
    const double grey = p.r / 3.0 + p.g / 3.0 + p.b / 3.0;
    return lo <= grey && grey <= hi ? 255 : 0;
  };
  const bool memory = image.StorageKind() == 0;
  const CVGMemoryArray2D<RGB8> rows(image);  // read only when the body is a memory body
  const CVGArray2D<RGB8> typed(image);
  for (int y = 0; y < height; ++y) {
    Grey8* row = out.Row(y);
    if (memory) {
      const RGB8* in = rows.ConstRow(y);
      for (int x = 0; x < width; ++x) row[x].value = mark(in[x]);
    } else {
      for (int x = 0; x < width; ++x) row[x].value = mark(typed.GetPixel(x, y));
    }
  }
  thresholded = out;
}

bool ZELMatPatternDetector::FloodFillBlob(std::vector<std::size_t>& stack, MatBlobSums& blob,
                                          CVGMemoryArray2D<char>& thresholded) {
  const std::size_t width = static_cast<std::size_t>(thresholded.Width());
  const std::size_t height = static_cast<std::size_t>(thresholded.Height());
  Grey8* pixels = thresholded.begin();
  const std::size_t total = width * height;
  bool inside = true;
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    if (at >= total || pixels[at].value != 255) continue;
    const std::size_t x = at % width, y = at / width;
    if (x == 0 || x == width - 1 || y == 0 || y == height - 1) inside = false;
    blob.sumX += static_cast<std::int64_t>(x);
    blob.sumY += static_cast<std::int64_t>(y);
    ++blob.count;
    pixels[at].value = 0;
    // Right, left, lower, upper; neighbours outside the image are not pushed.
    if (x + 1 < width) stack.push_back(at + 1);
    if (x > 0) stack.push_back(at - 1);
    if (y + 1 < height) stack.push_back(at + width);
    if (y > 0) stack.push_back(at - width);
  }
  return inside;
}

void ZELMatPatternDetector::FindBlobs(CVGMemoryArray2D<char>& thresholded,
                                      std::vector<MatBlob>& blobs, int minimumSize) {
  const int width = thresholded.Width(), height = thresholded.Height();
  std::vector<std::size_t> stack;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (thresholded.ConstRow(y)[x].value != 255) continue;
      stack.push_back(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x));
      MatBlobSums sums;
      if (FloodFillBlob(stack, sums, thresholded) && sums.count >= minimumSize) {
        const double n = static_cast<double>(sums.count);
        blobs.push_back(MatBlob{CVGPoint2D(static_cast<double>(sums.sumX) / n,
                                           static_cast<double>(sums.sumY) / n),
                                static_cast<int>(sums.count)});
      }
    }
}

int ZELMatPatternDetector::LabelFromPixelCounts(const int counts[4]) {
  const double s[4] = {static_cast<double>(counts[0]), static_cast<double>(counts[1]),
                       static_cast<double>(counts[2]), static_cast<double>(counts[3])};
  auto over = [&](int a, int b) { return s[a] / s[b] > 1.5; };
  int large[4] = {-1, -1, -1, -1};  // -1: not decided yet
  auto set = [&large](int first, int last, int value) {
    for (int k = first; k <= last; ++k) large[k] = value;
  };

  // Dots 0 and 1; when alike, from the first change that follows.
  if (over(0, 1)) {
    set(0, 0, 1);
    set(1, 1, 0);
  } else if (over(1, 0)) {
    set(0, 0, 0);
    set(1, 1, 1);
  } else if (over(2, 1)) {
    set(0, 1, 0);
    set(2, 2, 1);
  } else if (over(1, 2)) {
    set(0, 1, 1);
    set(2, 2, 0);
  } else if (over(3, 2)) {
    set(0, 2, 0);
    set(3, 3, 1);
  } else if (over(2, 3)) {
    set(0, 2, 1);
    set(3, 3, 0);
  } else {
    set(0, 3, 1);
  }
  if (large[2] < 0) large[2] = large[1] ? (over(1, 2) ? 0 : 1) : (over(2, 1) ? 1 : 0);
  if (large[3] < 0) large[3] = large[2] ? (s[2] / s[3] >= 1.5 ? 0 : 1) : (over(3, 2) ? 1 : 0);
  return large[0] + 2 * large[1] + 4 * large[2] + 8 * large[3];
}

void ZELMatPatternDetector::LabelClusters(const CVGGenericImage2D&,
                                          const std::vector<MatBlob>& blobs,
                                          std::vector<MatCluster>& clusters) {
  for (MatCluster& cluster : clusters) {
    int counts[4];
    for (int k = 0; k < 4; ++k)
      counts[k] = blobs[static_cast<std::size_t>(cluster.dots[k])].pixelCount;
    cluster.label = LabelFromPixelCounts(counts);
  }
}

void ZELMatPatternDetector::CollateResults(const CVGGenericImage2D&,
                                           const std::vector<MatBlob>& blobs,
                                           const std::vector<MatCluster>& clusters,
                                           hvector<CVGPoint2D>& imagePoints,
                                           hvector<CVGPoint3D>& matPoints) {
  const CMatPattern pattern;
  for (const MatCluster& cluster : clusters) {
    // Labels outside 1 .. 15 name no printed group.
    if (cluster.label < 1 || cluster.label > 15) continue;
    for (int k = 0; k < 4; ++k) {
      float x = 0, y = 0, size = 0;
      pattern.GetCell((cluster.label - 1) * 4 + k, x, y, size);
      imagePoints.push_back(blobs[static_cast<std::size_t>(cluster.dots[k])].centre);
      matPoints.push_back(CVGPoint3D(x, y, 0.0));
    }
  }
}
