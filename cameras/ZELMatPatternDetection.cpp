// The mat detector's own stages: thresholding, blobs, labelling and the
// pairing of dots with mat points, and the detection that runs them all.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "cameras/CMatPattern.h"
#include "cameras/ZELMatPatternDetector.h"
#include "core/CVGException.h"
#include "core/Trace.h"
#include "platform/LargePages.h"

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
  FindDots(thresholded, blobs, settings.MatMinimumBlobSize);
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

namespace {

// The flood fill: every 255 pixel reached from the stack is added to blob,
// set to mark and, when region is given, its offset appended to it. True
// when no pixel of the region lies on the image border.
bool Fill(std::vector<std::size_t>& stack, MatBlobSums& blob, CVGMemoryArray2D<char>& thresholded,
          std::uint8_t mark, std::vector<std::size_t>* region) {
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
    pixels[at].value = mark;
    if (region) region->push_back(at);
    // Right, left, lower, upper; neighbours outside the image are not pushed.
    if (x + 1 < width) stack.push_back(at + 1);
    if (x > 0) stack.push_back(at - 1);
    if (y + 1 < height) stack.push_back(at + width);
    if (y > 0) stack.push_back(at - width);
  }
  return inside;
}

MatBlob BlobOf(const MatBlobSums& sums) {
  const double n = static_cast<double>(sums.count);
  return MatBlob{CVGPoint2D(static_cast<double>(sums.sumX) / n, static_cast<double>(sums.sumY) / n),
                 static_cast<int>(sums.count)};
}

// The shape of a region of marked pixels (none on the image border) with
// the given centroid.
MatBlobShape ShapeOf(const std::vector<std::size_t>& region, const CVGMemoryArray2D<char>& marked,
                     std::uint8_t mark, const CVGPoint2D& centre) {
  const std::size_t width = static_cast<std::size_t>(marked.Width());
  const Grey8* pixels = marked.cbegin();
  // Second moments about the centroid, each pixel a unit square (1/12 more
  // on each axis than its centre).
  double xx = 0, xy = 0, yy = 0;
  for (const std::size_t at : region) {
    const double dx = static_cast<double>(at % width) - centre.x;
    const double dy = static_cast<double>(at / width) - centre.y;
    xx += dx * dx;
    xy += dx * dy;
    yy += dy * dy;
  }
  const double n = static_cast<double>(region.size());
  const double cxx = xx / n + 1.0 / 12, cxy = xy / n, cyy = yy / n + 1.0 / 12;
  const double det = cxx * cyy - cxy * cxy;
  MatBlobShape shape;
  if (!(det > 0)) return shape;
  shape.fill = n / (4 * std::numbers::pi * std::sqrt(det));
  shape.radius = 2 * std::sqrt(std::sqrt(det));
  // The ellipse q' M q = 1 with M = C^-1 / 4; the distance of an outline
  // point from it to first order is (q' M q - 1) / (2 |M q|). The outline
  // points are the middles of the pixel sides facing out of the region.
  const double mxx = cyy / (4 * det), mxy = -cxy / (4 * det), myy = cxx / (4 * det);
  double outline = 0;
  auto side = [&](double qx, double qy) {
    const double gx = mxx * qx + mxy * qy, gy = mxy * qx + myy * qy;
    const double f = qx * gx + qy * gy - 1;
    const double g = std::hypot(gx, gy);
    const double d = g > 0 ? std::fabs(f) / (2 * g) : std::numeric_limits<double>::infinity();
    outline = std::max(outline, d);
  };
  for (const std::size_t at : region) {
    const double dx = static_cast<double>(at % width) - centre.x;
    const double dy = static_cast<double>(at / width) - centre.y;
    if (pixels[at + 1].value != mark) side(dx + 0.5, dy);
    if (pixels[at - 1].value != mark) side(dx - 0.5, dy);
    if (pixels[at + width].value != mark) side(dx, dy + 0.5);
    if (pixels[at - width].value != mark) side(dx, dy - 0.5);
  }
  shape.outline = outline;
  return shape;
}

}  // namespace

bool ZELMatPatternDetector::FloodFillBlob(std::vector<std::size_t>& stack, MatBlobSums& blob,
                                          CVGMemoryArray2D<char>& thresholded) {
  return Fill(stack, blob, thresholded, 0, nullptr);
}

void ZELMatPatternDetector::MeasureBlobs(CVGMemoryArray2D<char>& thresholded,
                                         std::vector<MatBlob>& blobs,
                                         std::vector<MatBlobShape>& shapes, int minimumSize) {
  // A region is marked 1 while it is measured, so that its outline can be
  // told from the pixels around it, then cleared.
  constexpr std::uint8_t kMeasuring = 1;
  const int width = thresholded.Width(), height = thresholded.Height();
  // A region may cover much of the photograph. Both lists get room for every
  // pixel at once, in large pages, instead of growing step by step into fresh
  // pages that fault one by one (slow on threads side by side); room never
  // touched costs nothing.
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::size_t> stack, region;
  tavo::platform::ReserveLarge(stack, total);
  tavo::platform::ReserveLarge(region, total);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (thresholded.ConstRow(y)[x].value != 255) continue;
      stack.push_back(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x));
      MatBlobSums sums;
      region.clear();
      const bool inside = Fill(stack, sums, thresholded, kMeasuring, &region);
      if (inside && sums.count >= minimumSize) {
        blobs.push_back(BlobOf(sums));
        shapes.push_back(ShapeOf(region, thresholded, kMeasuring, blobs.back().centre));
      }
      Grey8* pixels = thresholded.begin();
      for (const std::size_t at : region) pixels[at].value = 0;
    }
}

bool ZELMatPatternDetector::IsWholeDot(const MatBlobShape& shape) {
  return shape.fill >= MinimumDotFill &&
         shape.outline <= MaximumDotOutline + MaximumDotOutlineShare * shape.radius;
}

void ZELMatPatternDetector::FindDots(CVGMemoryArray2D<char>& thresholded,
                                     std::vector<MatBlob>& dots, int minimumSize) {
  std::vector<MatBlob> blobs;
  std::vector<MatBlobShape> shapes;
  MeasureBlobs(thresholded, blobs, shapes, minimumSize);
  for (std::size_t k = 0; k < blobs.size(); ++k)
    if (IsWholeDot(shapes[k])) dots.push_back(blobs[k]);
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
      if (FloodFillBlob(stack, sums, thresholded) && sums.count >= minimumSize)
        blobs.push_back(BlobOf(sums));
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
