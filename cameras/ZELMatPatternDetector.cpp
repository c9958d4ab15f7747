#include "cameras/ZELMatPatternDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "core/CVGException.h"
#include "core/CVGProgress.h"

using VotePixel = CVGPixelOf<CVGItCl, char>;

MatDetectionSettings MatDetectionSettings::ForImage(int width, int height) {
  const double s = std::min(width, height) * (1.0 / 1024.0);
  return MatDetectionSettings{2.0 * s, static_cast<int>(20.0 * s), static_cast<int>(25.0 * s)};
}

namespace {

// The blob centres bucketed in square cells, each cell's blobs in index
// order, so that a lens is searched among the blobs near it only.
class BlobGrid {
public:
  explicit BlobGrid(const std::vector<MatBlob>& blobs) {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    for (const MatBlob& b : blobs) {
      const CVGPoint2D& c = b.centre;
      if (!std::isfinite(c.x) || !std::isfinite(c.y)) continue;
      if (!any) {
        minX = maxX = c.x;
        minY = maxY = c.y;
        any = true;
      }
      minX = std::min(minX, c.x);
      maxX = std::max(maxX, c.x);
      minY = std::min(minY, c.y);
      maxY = std::max(maxY, c.y);
    }
    originX = minX;
    originY = minY;
    const double w = std::max(maxX - minX, 1.0), h = std::max(maxY - minY, 1.0);
    const double n = static_cast<double>(std::max<std::size_t>(blobs.size(), 1));
    // About one blob per cell, at most 1024 cells a side.
    size = std::max({std::sqrt(w * h / n), w / 1024.0, h / 1024.0});
    columns = static_cast<int>(w / size) + 1;
    rows = static_cast<int>(h / size) + 1;

    start.assign(static_cast<std::size_t>(columns) * rows + 1, 0);
    std::vector<int> cellOf(blobs.size(), -1);
    for (std::size_t k = 0; k < blobs.size(); ++k) {
      const CVGPoint2D& c = blobs[k].centre;
      if (!std::isfinite(c.x) || !std::isfinite(c.y)) continue;
      cellOf[k] = Column(c.x) + columns * Row(c.y);
      ++start[static_cast<std::size_t>(cellOf[k]) + 1];
    }
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    members.resize(static_cast<std::size_t>(start.back()));
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < blobs.size(); ++k)
      if (cellOf[k] >= 0)
        members[static_cast<std::size_t>(fill[static_cast<std::size_t>(cellOf[k])]++)] =
            static_cast<int>(k);
  }

  // Finite coordinates only; those outside the grid give its nearest cell.
  int Column(double x) const {
    return static_cast<int>(std::clamp(std::floor((x - originX) / size), 0.0, columns - 1.0));
  }
  int Row(double y) const {
    return static_cast<int>(std::clamp(std::floor((y - originY) / size), 0.0, rows - 1.0));
  }
  double CellCentreX(int c) const { return originX + (c + 0.5) * size; }
  double CellCentreY(int r) const { return originY + (r + 0.5) * size; }

  double originX, originY, size;
  int columns, rows;
  std::vector<int> start;    // cell c holds members[start[c] .. start[c + 1])
  std::vector<int> members;  // blob indices
};

struct Lens {
  CVGPoint2D a, d;   // the pair
  CVGLine2D line;    // through a and d
  CVGVector2 normal;
  double length;     // |d - a|
  CVGPoint2D c1, c2;
  double radius;
  double inner, outer;  // radius squared, shrunk and grown by far more than rounding
};

Lens MakeLens(const CVGPoint2D& a, const CVGPoint2D& d) {
  Lens lens;
  lens.a = a;
  lens.d = d;
  lens.line.SetThroughPoints(a, d);
  lens.normal = lens.line.Normal();
  lens.length = (d - a).Length();
  const CVGPoint2D m((a.x + d.x) / 2, (a.y + d.y) / 2);
  const double h = MatLensFactor * lens.length;
  lens.radius = 0.125 * lens.length + h;
  lens.c1 = m + h * lens.normal;
  lens.c2 = m - h * lens.normal;
  lens.inner = lens.radius * lens.radius * (1 - 1e-9);
  lens.outer = lens.radius * lens.radius * (1 + 1e-9);
  return lens;
}

// |p - c1| < R and |p - c2| < R. Squared distances decide all but the points
// within rounding of a circle, which the distances decide.
bool InCircle(const Lens& lens, const CVGPoint2D& c, const CVGPoint2D& p) {
  const CVGVector2 v = p - c;
  const double squared = v.SquaredLength();
  if (squared < lens.inner) return true;
  if (squared > lens.outer) return false;
  return std::sqrt(squared) < lens.radius;
}

bool InLens(const Lens& lens, const CVGPoint2D& p) {
  return InCircle(lens, lens.c1, p) && InCircle(lens, lens.c2, p);
}

// The blobs other than i and j inside the lens, in index order, counting up to
// three: the first three of the index-order scan when there are more.
// Only whether exactly two lie inside, and which, matters to the caller, so
// only the cells meeting a hexagon around the lens are searched, rows from the
// middle of the lens outwards, and the search stops at the third.
int LensBlobs(const BlobGrid& grid, const std::vector<MatBlob>& blobs, const Lens& lens, int i,
              int j, int found[3]) {
  // The lens is bounded by its tangents at the two ends, which leave the line
  // at slope (d / 2) / (MatLensFactor d) = 8 / 15, and by the parallels to the
  // line at its half thickness 0.125 d. The margin covers rounding.
  const double d = lens.length;
  const double slack = 1e-6 * (d + std::fabs(lens.a.x) + std::fabs(lens.a.y)) + 1e-9;
  const double tip = d / 2 + slack, shoulder = (0.5 - 0.125 * 15 / 8) * d + slack;
  const double across = 0.125 * d + slack;
  const CVGVector2 dir = lens.line.Direction();
  const CVGVector2 mid((lens.a.x + lens.d.x) / 2, (lens.a.y + lens.d.y) / 2);
  const CVGVector2 corners[6] = {
      mid - tip * dir,
      mid - shoulder * dir + across * lens.normal,
      mid + shoulder * dir + across * lens.normal,
      mid + tip * dir,
      mid + shoulder * dir - across * lens.normal,
      mid - shoulder * dir - across * lens.normal};
  double top = corners[0].y, bottom = corners[0].y;
  for (const CVGVector2& c : corners) {
    top = std::min(top, c.y);
    bottom = std::max(bottom, c.y);
  }
  const int r0 = grid.Row(top), r1 = grid.Row(bottom), middle = grid.Row(mid.y);
  int count = 0;
  for (int step = 0; step <= 2 * (r1 - r0); ++step) {
    const int r = step % 2 == 0 ? middle + step / 2 : middle - (step + 1) / 2;
    if (r < r0 || r > r1) continue;
    // The hexagon's x extent within the row's strip.
    const double y0 = grid.originY + r * grid.size, y1 = y0 + grid.size;
    double left = 1e300, right = -1e300;
    for (int e = 0; e < 6; ++e) {
      const CVGVector2& p = corners[e];
      const CVGVector2& q = corners[(e + 1) % 6];
      if (p.y >= y0 && p.y <= y1) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
      }
      for (double y : {y0, y1})
        if ((p.y - y) * (q.y - y) < 0) {
          const double x = p.x + (y - p.y) / (q.y - p.y) * (q.x - p.x);
          left = std::min(left, x);
          right = std::max(right, x);
        }
    }
    if (left > right) continue;
    const int c0 = grid.Column(left), c1 = grid.Column(right);
    for (int c = c0; c <= c1; ++c) {
      const std::size_t cell = static_cast<std::size_t>(c + grid.columns * r);
      for (int m = grid.start[cell]; m < grid.start[cell + 1]; ++m) {
        const int k = grid.members[static_cast<std::size_t>(m)];
        if (k == i || k == j || !InLens(lens, blobs[static_cast<std::size_t>(k)].centre)) continue;
        found[count++] = k;
        if (count == 3) return 3;
      }
    }
  }
  if (count == 2 && found[1] < found[0]) std::swap(found[0], found[1]);
  return count;
}

bool SharesBlob(const MatCluster& cluster, const int dots[4]) {
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      if (cluster.dots[a] == dots[b]) return true;
  return false;
}

}  // namespace

void ZELMatPatternDetector::FindClusters(const CVGGenericImage2D& image,
                                         const std::vector<MatBlob>& blobs,
                                         std::vector<MatCluster>& clusters) {
  CVG_ASSERT(image.HasBody(), "no photograph");
  const double tolerance = MatDetectionSettings::ForImage(image.Width(), image.Height())
                               .MatLineTolerance;
  const int n = static_cast<int>(blobs.size());
  CVGIterativeProgressReporter reporter(n, "clustering");
  const BlobGrid grid(blobs);
  auto centre = [&](int k) -> const CVGPoint2D& {
    return blobs[static_cast<std::size_t>(k)].centre;
  };

  for (int i = 0; i < n; ++i) {
    if (!reporter.NextIteration()) {
      clusters.clear();
      return;
    }
    for (int j = i + 1; j < n; ++j) {
      const CVGPoint2D& a = centre(i);
      const CVGPoint2D& d = centre(j);
      // Coinciding centres define no line; non-finite ones no lens.
      if ((a.x == d.x && a.y == d.y) || !std::isfinite((d - a).Length())) continue;
      const Lens lens = MakeLens(a, d);

      int inside[3];
      if (LensBlobs(grid, blobs, lens, i, j, inside) != 2) continue;
      if (!(lens.line.DistanceTo(centre(inside[0])) < tolerance) ||
          !(lens.line.DistanceTo(centre(inside[1])) < tolerance))
        continue;

      // B is the one nearer to A; on equal distances the one met first.
      int b = inside[0], c = inside[1];
      if ((centre(c) - a).Length() < (centre(b) - a).Length()) std::swap(b, c);
      const CVGPoint2D& pb = centre(b);
      const CVGPoint2D& pc = centre(c);
      const double ratio =
          ((d - pb).Length() * (pc - a).Length()) / ((pc - pb).Length() * (d - a).Length());
      const double error = std::fabs(ratio - 4.0 / 3.0);
      if (!(error < 0.1)) continue;

      const MatCluster cluster{-1, {i, b, c, j}, error};
      bool wanted = true;
      for (std::size_t k = 0; k < clusters.size();) {
        if (!SharesBlob(clusters[k], cluster.dots)) {
          ++k;
        } else if (clusters[k].error > error) {
          clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
          wanted = false;
          break;
        }
      }
      if (wanted) clusters.push_back(cluster);
    }
  }
}

void ZELMatPatternDetector::OrderClusters(const CVGGenericImage2D& image,
                                          const std::vector<MatBlob>& blobs,
                                          std::vector<MatCluster>& clusters) {
  CVG_ASSERT(image.HasBody(), "no photograph");
  const int f = MatDetectionSettings::ForImage(image.Width(), image.Height()).MatCellSize;
  // Without a vote cell no common point can be found, and clusters left in
  // their found order would get the radii mirrored.
  if (f < 1) {
    clusters.clear();
    return;
  }
  auto centre = [&](int k) -> const CVGPoint2D& {
    return blobs[static_cast<std::size_t>(k)].centre;
  };

  CVGMemoryArray2D<char> votes(image.Width() / f, image.Height() / f);
  votes.Fill(VotePixel(0));
  for (const MatCluster& cluster : clusters) {
    const CVGPoint2D& p = centre(cluster.dots[0]);
    const CVGPoint2D& q = centre(cluster.dots[1]);
    AccumulateLine(votes, CVGPoint2D(p.x / f, p.y / f), CVGPoint2D(q.x / f, q.y / f));
  }
  const std::optional<CVGPoint2D> brightest = FindBrightestPixel(votes);
  if (!brightest) {
    clusters.clear();
    return;
  }
  const CVGPoint2D z(brightest->x * f, brightest->y * f);

  for (std::size_t k = 0; k < clusters.size();) {
    MatCluster& cluster = clusters[k];
    const CVGPoint2D& e0 = centre(cluster.dots[0]);
    const CVGPoint2D& e3 = centre(cluster.dots[3]);
    if (CVGLine2D(e0, e3).DistanceTo(z) > static_cast<double>(f)) {
      clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    if ((e0 - z).Length() < (e3 - z).Length()) {
      std::swap(cluster.dots[0], cluster.dots[3]);
      std::swap(cluster.dots[1], cluster.dots[2]);
    }
    ++k;
  }
}

namespace {

// Nearest integer, halves away from zero.
double RoundHalfAway(double v) { return v > 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5); }

}  // namespace

void AccumulateLine(CVGMemoryArray2D<char>& votes, const CVGPoint2D& p, const CVGPoint2D& q) {
  if (p.x == q.x && p.y == q.y) return;
  const int width = votes.Width(), height = votes.Height();
  auto vote = [&](int x, int y) {
    VotePixel* row = votes.Row(y);  // copies a shared body first
    if (row[x].value < 255) ++row[x].value;
  };
  if (std::fabs(q.y - p.y) < std::fabs(q.x - p.x)) {
    for (int x = 0; x < width; ++x) {
      const double y = RoundHalfAway(q.y - (q.x - x) * (q.y - p.y) / (q.x - p.x));
      if (y >= 0 && y < height) vote(x, static_cast<int>(y));
    }
  } else {
    for (int y = 0; y < height; ++y) {
      const double x = RoundHalfAway(q.x - (q.y - y) * (q.x - p.x) / (q.y - p.y));
      if (x >= 0 && x < width) vote(static_cast<int>(x), y);
    }
  }
}

std::optional<CVGPoint2D> FindBrightestPixel(const CVGMemoryArray2D<char>& votes) {
  const VotePixel* begin = votes.cbegin();
  const VotePixel* end = votes.cend();
  const VotePixel* best = nullptr;
  int bestValue = 0;
  for (const VotePixel* p = begin; p != end; ++p)
    if (p->value > bestValue) {
      bestValue = p->value;
      best = p;
    }
  if (!best) return std::nullopt;
  const std::ptrdiff_t position = best - begin;
  const int width = votes.Width();
  return CVGPoint2D(static_cast<double>(position % width), static_cast<double>(position / width));
}
