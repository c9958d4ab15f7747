// The lens-grid detector: dots linked to their four lattice neighbours, the
// lattice walked from node to node, the largest piece kept, centred, turned
// to run along its longer side, and its corners completed.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "cameras/ZELGridPatternDetector.h"
#include "core/CVGException.h"
#include "core/Trace.h"
#include "imaging/CVGSetPrecisionOp.h"
#include "geometry/ZELQuadTree.h"

namespace {

using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using Grey8 = CVGPixelOf<CVGItCl, char>;

// The photograph as 8-bit RGB: other precisions converted, grey spread over
// the three channels.
CVGGenericImage2D AsRGB8(const CVGGenericImage2D& image) {
  if (!image.HasBody()) throw CVGException("ZELGridPatternDetector: image without pixels");
  if (image.ColourClass() == 3 && image.Precision() == 1) return image;
  CVGSetPrecisionOp eightBit(1);
  const CVGGenericImage2D eight = image.Precision() == 1 ? image : eightBit.Convert(image);
  if (eight.ColourClass() == 3) return eight;
  const CVGArray2D<Grey8> grey(eight);
  CVGMemoryArray2D<RGB8> rgb(grey.Width(), grey.Height());
  for (int y = 0; y < grey.Height(); ++y) {
    RGB8* row = rgb.Row(y);
    for (int x = 0; x < grey.Width(); ++x) {
      const auto v = grey.GetPixel(x, y).value;
      row[x] = RGB8(v, v, v);
    }
  }
  return rgb;
}

CVGPoint2D Minus(const CVGPoint2D& a, const CVGPoint2D& b) { return CVGPoint2D(a.x - b.x, a.y - b.y); }
double Dot(const CVGPoint2D& a, const CVGPoint2D& b) { return a.x * b.x + a.y * b.y; }
double SquaredDistance(const CVGPoint2D& a, const CVGPoint2D& b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The first dot of the list with these indices, or null.
ConnectedBlob* FindIndexed(const ConnectedBlobList& list, int column, int row) {
  for (ConnectedBlob* dot : list)
    if (dot->column == column && dot->row == row) return dot;
  return nullptr;
}

// Completes the corner (column, row) of the cell whose other dots are the
// two edge neighbours e1, e2 of the corner and the inner dot across from it.
// Returns the corner's size ratio against the edge dots' mean size, or a
// negative value when the corner is not found.
double CompleteCorner(const ConnectedBlobList& list, std::vector<ConnectedBlob>& dots, int column,
                      int row, int towardsColumn, int towardsRow) {
  const ConnectedBlob* e1 = FindIndexed(list, column + towardsColumn, row);
  const ConnectedBlob* e2 = FindIndexed(list, column, row + towardsRow);
  const ConnectedBlob* inner = FindIndexed(list, column + towardsColumn, row + towardsRow);
  // Without all three the corner's size is measured against nothing.
  if (e1 == nullptr || e2 == nullptr || inner == nullptr) return -1;
  const int mean = (e1->pixelCount + e2->pixelCount) / 2;
  if (mean <= 0) return -1;

  ConnectedBlob* corner = FindIndexed(list, column, row);
  if (corner == nullptr) {
    const CVGPoint2D predicted(e1->centre.x + e2->centre.x - inner->centre.x,
                               e1->centre.y + e2->centre.y - inner->centre.y);
    const double limit = std::max(SquaredDistance(inner->centre, e1->centre),
                                  SquaredDistance(inner->centre, e2->centre));
    double best = 1000000;
    for (ConnectedBlob& dot : dots) {
      if (dot.marked || dot.pixelCount < mean / 2 || dot.pixelCount > 4 * mean) continue;
      const double d = SquaredDistance(dot.centre, predicted);
      if (d <= limit && d < best) {
        best = d;
        corner = &dot;
      }
    }
    if (corner == nullptr) return -1;
  }
  corner->marked = true;
  corner->column = column;
  corner->row = row;
  return static_cast<double>(corner->pixelCount) / (2.0 * mean);
}

// One dot of the walk whose neighbour slots are being gone through.
struct WalkFrame {
  ConnectedBlob* dot;
  CVGPoint2D rowAxis;
  CVGPoint2D columnAxis;
  int nextSlot;
};

}  // namespace

void ZELGridPatternDetector::Detect(const CVGGenericImage2D& image,
                                    hvector<CVGPoint2D>& imagePoints,
                                    hvector<CVGPoint3D>& gridPoints) {
  const CVGGenericImage2D rgb = AsRGB8(image);
  const int width = rgb.Width(), height = rgb.Height();

  Trace("thresholding");
  CVGMemoryArray2D<char> thresholded;
  ZELMatPatternDetector::ThresholdImage(rgb, thresholded, 0.0, 128.0);

  Trace("finding blobs");
  std::vector<MatBlob> blobs;
  ZELMatPatternDetector::FindBlobs(thresholded, blobs, 25);

  Trace("setting up connections");
  std::vector<ConnectedBlob> dots;
  SetUpConnections(blobs, std::max(width, height) / 4, dots);

  Trace("extracting grid");
  ExtractGrid(dots);
  Trace("done");

  int found = 0;
  for (const ConnectedBlob& dot : dots) {
    if (!dot.marked) continue;
    imagePoints.push_back(dot.centre);
    gridPoints.push_back(CVGPoint3D(0.1 * dot.row, 0.1 * dot.column, 0.0));
    ++found;
  }
  Trace("found %d points", found);
}

void ZELGridPatternDetector::SetUpConnections(const std::vector<MatBlob>& blobs, int largestWindow,
                                              std::vector<ConnectedBlob>& dots) {
  dots.assign(blobs.size(), ConnectedBlob{});
  ZELQuadTree tree;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    dots[i].centre = blobs[i].centre;
    dots[i].pixelCount = blobs[i].pixelCount;
    tree.itemBoxes.push_back(
        MakeSegmentBox2D(blobs[i].centre.x, blobs[i].centre.x, blobs[i].centre.y, blobs[i].centre.y));
    tree.InsertItem(tree.Root(), static_cast<int>(i), 0);
  }
  tree.Subdivide(tree.Root(), 2);
  Trace("there are %d blobs", static_cast<int>(blobs.size()));

  std::set<int> window;
  std::vector<std::pair<double, int>> candidates;
  for (std::size_t i = 0; i < dots.size(); ++i) {
    ConnectedBlob& p = dots[i];
    const int s = p.pixelCount;
    auto similar = [s](const ConnectedBlob& q) { return s / 2 <= q.pixelCount && q.pixelCount < 2 * s; };

    // Windows doubling in size until one holds a similar dot besides p; the
    // next one is searched.
    window.clear();
    for (int h = 2; h < largestWindow;) {
      int count = 0;
      for (int k : window) count += similar(dots[static_cast<std::size_t>(k)]) ? 1 : 0;
      h *= 2;
      window.clear();
      tree.Query(MakeSegmentBox2D(p.centre.x - h, p.centre.x + h, p.centre.y - h, p.centre.y + h),
                 window);
      if (count > 1) break;
    }

    candidates.clear();
    for (int k : window) {
      if (k == static_cast<int>(i)) continue;
      const ConnectedBlob& q = dots[static_cast<std::size_t>(k)];
      const double d = SquaredDistance(q.centre, p.centre);
      // A dot on p's own centre gives no direction.
      if (similar(q) && d > 0) candidates.emplace_back(d, k);
    }
    std::sort(candidates.begin(), candidates.end());

    CVGPoint2D directions[4];
    double distances[4];
    int accepted = 0;
    for (const auto& [d, k] : candidates) {
      if (accepted == 4) break;
      ConnectedBlob* q = &dots[static_cast<std::size_t>(k)];
      const double length = std::sqrt(d);
      const CVGPoint2D u((q->centre.x - p.centre.x) / length, (q->centre.y - p.centre.y) / length);
      bool apart = true;
      for (int j = 0; j < accepted && apart; ++j) apart = Dot(u, directions[j]) <= 0.65;
      if (!apart) continue;
      p.neighbour[accepted] = q;
      directions[accepted] = u;
      distances[accepted] = d;
      ++accepted;
    }

    p.marked = false;
    if (accepted == 4) {
      const double nearest = std::sqrt(distances[0]), farthest = std::sqrt(distances[3]);
      CVGPoint2D mean(0, 0);
      for (const ConnectedBlob* q : p.neighbour) {
        mean.x += q->centre.x / 4;
        mean.y += q->centre.y / 4;
      }
      p.marked = farthest <= 1.5 * nearest &&
                 std::sqrt(SquaredDistance(mean, p.centre)) < 0.4 * nearest;
    }
  }
}

void LinkGridNodes(ConnectedBlobList& list, ConnectedBlob* n, const CVGPoint2D& rowAxis,
                   const CVGPoint2D& columnAxis) {
  // The depth-first walk with its call stack made explicit: one frame per
  // expanded node, holding the slot it goes on with when the walk returns
  // to it, so that deep lattices need no deep native stack.
  if (n->visitCount != 0) return;
  list.push_back(n);
  ++n->visitCount;
  if (!n->marked) return;

  std::vector<WalkFrame> stack;
  stack.push_back({n, rowAxis, columnAxis, 0});
  while (!stack.empty()) {
    WalkFrame& frame = stack.back();
    if (frame.nextSlot == 4) {
      stack.pop_back();
      continue;
    }
    ConnectedBlob* const from = frame.dot;
    ConnectedBlob* const m = from->neighbour[frame.nextSlot++];
    if (m == nullptr || m->visitCount != 0) continue;

    CVGPoint2D a = frame.rowAxis, b = frame.columnAxis;
    const CVGPoint2D d = Minus(m->centre, from->centre);
    const CVGPoint2D minusD(-d.x, -d.y);
    m->column = from->column;
    m->row = from->row;
    if (std::fabs(Dot(d, b)) >= std::fabs(Dot(d, a))) {
      if (Dot(d, b) > 0) {
        m->column = from->column - 1;
        b = d;
      } else {
        m->column = from->column + 1;
        b = minusD;
      }
    } else if (Dot(d, a) > 0) {
      m->row = from->row + 1;
      a = d;
    } else {
      m->row = from->row - 1;
      a = minusD;
    }

    list.push_back(m);
    ++m->visitCount;
    if (m->marked) stack.push_back({m, a, b, 0});  // frame is not used after this
  }
}

void ZELGridPatternDetector::ExtractGrid(std::vector<ConnectedBlob>& dots) {
  ConnectedBlobList best, current;
  for (std::size_t start = 0;; ++start) {
    // Dots once visited stay visited, so the search goes on from the last start.
    while (start < dots.size() && !(dots[start].marked && dots[start].visitCount == 0)) ++start;
    if (start == dots.size()) break;
    ConnectedBlob& p = dots[start];
    const CVGPoint2D a = Minus(p.neighbour[0]->centre, p.centre);
    CVGPoint2D b = Minus(p.neighbour[1]->centre, p.centre);
    double largest = -1000000;
    for (int k = 1; k < 4; ++k) {
      const CVGPoint2D d = Minus(p.neighbour[k]->centre, p.centre);
      const double cross = a.x * d.y - a.y * d.x;
      if (cross > largest) {
        largest = cross;
        b = d;
      }
    }
    p.column = 0;
    p.row = 0;
    current = ConnectedBlobList();
    LinkGridNodes(current, &p, a, b);
    if (current.size() > best.size()) best = current;
  }

  for (ConnectedBlob& dot : dots) dot.marked = false;
  // No lattice node: no grid.
  if (best.empty()) return;
  for (ConnectedBlob* dot : std::as_const(best)) dot->marked = true;

  auto ranges = [&best](int& c0, int& c1, int& r0, int& r1) {
    c0 = r0 = 0x7fffffff;
    c1 = r1 = -0x7fffffff;
    for (const ConnectedBlob* dot : std::as_const(best)) {
      c0 = std::min(c0, dot->column);
      c1 = std::max(c1, dot->column);
      r0 = std::min(r0, dot->row);
      r1 = std::max(r1, dot->row);
    }
  };
  int c0, c1, r0, r1;
  ranges(c0, c1, r0, r1);
  const int nc = c1 - c0 + 1, nr = r1 - r0 + 1;
  const bool flip = nc < nr;
  Trace("flip = %d", flip ? 1 : 0);

  // Centred on the middle dot, rounded down; then the longer side along the
  // column index.
  const int cc = static_cast<int>(std::floor((c0 + c1) / 2.0));
  const int rc = static_cast<int>(std::floor((r0 + r1) / 2.0));
  for (ConnectedBlob* dot : std::as_const(best)) {
    dot->column -= cc;
    dot->row -= rc;
    if (flip) {
      std::swap(dot->column, dot->row);
      dot->row = -dot->row + (nc % 2 == 0 ? 1 : 0);
    }
  }
  ranges(c0, c1, r0, r1);
  NeedsReverse(best, dots, c0, c1, r0, r1);
}

bool ZELGridPatternDetector::NeedsReverse(ConnectedBlobList& list, std::vector<ConnectedBlob>& dots,
                                          int a, int b, int c, int d) {
  const double o = CompleteCorner(list, dots, a, c, 1, 1);
  const double m = CompleteCorner(list, dots, b, d, -1, -1);
  const bool first = o >= 0, last = m >= 0;
  const bool reverse = first && last ? m > o : first ? o < 1 : last ? m > 1 : false;
  Trace("need reverse = %d", reverse ? 1 : 0);
  if (reverse) {
    for (ConnectedBlob& dot : dots) {
      if (!dot.marked) continue;
      dot.column = (b - a) % 2 - dot.column;
      dot.row = (d - c) % 2 - dot.row;
    }
  }
  return reverse;
}
