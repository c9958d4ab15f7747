#pragma once
// Raster polygons: for every raster row, the x positions where the row enters
// and leaves a region. Row r samples the line y = r.
//
// Pixel frame: pixel centres at integers, as the cameras, the tracer and the
// masks have them (pixel (x, y) covers x - 0.5 .. x + 0.5 and y - 0.5 ..
// y + 0.5), so row r runs through the centres of pixel row r. A point on a
// row line belongs to the rows below an edge's upper end and up to its lower
// end (upper.y < r <= lower.y).
//
// Scan converters append raw crossings (entering kind 0, leaving kind 1) to
// rows; ResolveSpans then sorts each row and keeps the boundaries of the
// intervals of winding count one or more, so that every resolved row
// alternates entering and leaving nodes. Copies share the rows until one of
// them writes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"

// No data on the nodes.
struct DummyNodeData {};
struct DummyNodeInterpolate {
  DummyNodeInterpolate(const DummyNodeData&, const DummyNodeData&) {}
  DummyNodeData operator()(double) const { return {}; }
};

// The data of one outline point, or of one crossing interpolated between two.
struct CurvNodeData {
  float position = 0.0f;    // index along the loop (fractional between points)
  float loopLength = 0.0f;  // points of the loop: the period of position
  double sharpness = 0.0;      // signed, short window
  double wideSharpness = 0.0;  // signed, double window
  CVGFixedSizeVector<2> tangent{0.0, 0.0};      // unit, or zero
  CVGFixedSizeVector<2> wideTangent{0.0, 0.0};  // unit, or zero
};

// p (1 - f) + q f when p and q have the same sign (both >= 0 or both < 0);
// otherwise the nearer end: q when f >= 0.5, else p.
double BlendSharpness(double f, double p, double q);

// Interpolation of curvature data along an edge, from the data of its lower
// and upper end. Positions are unwrapped the short way round the loop and not
// reduced again; tangents are blended and made unit length (a zero blend
// stays zero).
class CurvNodeInterpolate {
public:
  CurvNodeInterpolate(const CurvNodeData& lower, const CurvNodeData& upper);
  // t is the weight of the lower end.
  CurvNodeData operator()(double t) const;

private:
  CurvNodeData lower;
  CurvNodeData upper;
  double a, b;
};

template <class NodeData, class Interpolate>
class ZELRasterPolygon {
public:
  struct Node {
    int kind = 0;  // 0 entering, 1 leaving
    double x = 0.0;
    [[no_unique_address]] NodeData data{};
  };
  using Row = std::vector<Node>;

  // polarity: when set, edges running towards larger y (v) enter.
  explicit ZELRasterPolygon(int firstRow = 0, bool polarity = true)
      : firstRow(firstRow), polarity(polarity) {}

  int FirstRow() const noexcept { return firstRow; }
  int RowCount() const noexcept { return static_cast<int>(rows.size()); }
  int LastRow() const noexcept { return firstRow + RowCount() - 1; }
  bool Polarity() const noexcept { return polarity; }
  // Row number r (FirstRow() .. LastRow()).
  const Row& GetRow(int r) const { return rows[static_cast<std::size_t>(r - firstRow)]; }
  bool HasNodes(int r) const {
    return r >= firstRow && r <= LastRow() && !GetRow(r).empty();
  }
  // The x extent of the resolved rows of two or more nodes; 1e6 and -1e6
  // when there are none.
  double XMinimum() const noexcept { return xMinimum; }
  double XMaximum() const noexcept { return xMaximum; }
  bool SharesRowsWith(const ZELRasterPolygon& other) const noexcept {
    return rows.SharesBodyWith(other.rows);
  }

  // Takes a private copy of shared rows.
  void Detach() { rows.Write(); }

  // Adds the crossings of the directed edge p0 -> p1 (u along the rows, v
  // across them) with every row line v = r where lower.v < r <= upper.v: an edge running towards larger v enters when polarity is set and
  // leaves otherwise. A crossing's data is interpolated from the ends' data.
  // Rows are added at the end as needed. CVGException "raster row out of
  // range" for a crossed row below the first row or a v that is not a
  // finite row number, before anything is added.
  void AddEdge(const CVGFixedSizeVector<2>& p0, const CVGFixedSizeVector<2>& p1,
               const NodeData& data0 = NodeData(), const NodeData& data1 = NodeData()) {
    const bool towardsLarger = p1.y >= p0.y;
    const int kind = towardsLarger == polarity ? 0 : 1;
    const CVGFixedSizeVector<2>& lower = towardsLarger ? p0 : p1;
    const CVGFixedSizeVector<2>& upper = towardsLarger ? p1 : p0;
    const double loV = lower.y, hiV = upper.y;
    constexpr double kLimit = static_cast<double>(std::numeric_limits<int>::max()) / 2;
    if (!(std::abs(loV) < kLimit && std::abs(hiV) < kLimit))
      throw CVGException("raster row out of range");
    const int r0 = static_cast<int>(std::floor(loV)) + 1;
    const int r1 = static_cast<int>(std::floor(hiV));
    if (r0 > r1) return;
    if (r0 < firstRow) throw CVGException("raster row out of range");
    const Interpolate interpolate(towardsLarger ? data0 : data1, towardsLarger ? data1 : data0);
    auto& list = rows.Write();
    const std::size_t needed = static_cast<std::size_t>(r1 - firstRow) + 1;
    if (list.size() < needed) list.resize(needed);
    for (int r = r0; r <= r1; ++r) {
      const double t = (hiV - r) / (hiV - loV);
      Row& row = list[static_cast<std::size_t>(r - firstRow)];
      if (row.capacity() == 0) row.reserve(kRowReserve);
      row.push_back(Node{kind, upper.x * (1.0 - t) + lower.x * t, interpolate(t)});
    }
  }

  // Appends a node to row r, adding empty rows until it exists; rows before
  // the first row are added at the front, moving the first row.
  void AppendNode(int r, int kind, double x, const NodeData& data = NodeData()) {
    Detach();
    if (r < firstRow) {
      rows.insert(0, static_cast<std::size_t>(firstRow - r), Row());
      firstRow = r;
    }
    const std::size_t i = static_cast<std::size_t>(r - firstRow);
    if (rows.size() <= i) rows.resize(i + 1);
    Row& row = rows[i];
    if (row.capacity() == 0) row.reserve(kRowReserve);
    row.push_back(Node{kind, x, data});
  }

  // Sorts every row by x (nodes of equal x keep the order they were added
  // in) and keeps the nodes that bound the intervals of winding one or more.
  void ResolveSpans() {
    xMinimum = 1e6;
    xMaximum = -1e6;
    Detach();
    for (Row& row : rows) {
      SortRowByX(row);
      // The kept nodes keep their order, so they are gathered in place.
      std::size_t kept = 0;
      int winding = 0;
      for (const Node& n : row) {
        if ((winding == 0 && n.kind == 0) || (winding == 1 && n.kind == 1)) row[kept++] = n;
        winding += n.kind == 0 ? 1 : -1;
      }
      row.resize(kept);
      if (row.size() >= 2) {
        xMinimum = std::min(xMinimum, row.front().x);
        xMaximum = std::max(xMaximum, row.back().x);
      }
    }
  }

private:
  // Most rows of an outline are crossed two or four times: one allocation.
  static constexpr std::size_t kRowReserve = 4;

  // A stable sort by x. Rows are short (a few crossings), and an insertion
  // sort needs no buffer; long rows go to std::stable_sort. Both give the
  // same order: by x, equal x in the order added.
  static void SortRowByX(Row& row) {
    const auto byX = [](const Node& a, const Node& b) { return a.x < b.x; };
    if (row.size() > 32) {
      std::stable_sort(row.begin(), row.end(), byX);
      return;
    }
    for (std::size_t i = 1; i < row.size(); ++i) {
      if (!byX(row[i], row[i - 1])) continue;
      Node n = row[i];
      std::size_t j = i;
      do {
        row[j] = row[j - 1];
        --j;
      } while (j > 0 && byX(n, row[j - 1]));
      row[j] = n;
    }
  }

  hvector<Row> rows;
  int firstRow;
  double xMinimum = 1e6;
  double xMaximum = -1e6;
  bool polarity;
};

using ZELSimpleRasterPolygon = ZELRasterPolygon<DummyNodeData, DummyNodeInterpolate>;

// The total length of the inside spans: for every node of kind 0 but a row's
// last, the distance to the next node.
double RasterPolygonArea(const ZELSimpleRasterPolygon& polygon);

// (a-only area + w * b-only area) / max(1, w), row by row.
double CompareRasterPolygons(const ZELSimpleRasterPolygon& a, const ZELSimpleRasterPolygon& b,
                             double w);
