#pragma once
// Raster polygons: for every raster row, the x positions where the row enters
// and leaves a region. Row r samples the line y = r + 0.5.
//
// Scan converters append raw crossings (entering kind 0, leaving kind 1) to
// rows; ResolveSpans then sorts each row and keeps the boundaries of the
// intervals of winding count one or more, so that every resolved row
// alternates entering and leaving nodes. Copies share the rows until one of
// them writes.

#include <algorithm>
#include <vector>

#include "core/CVGHandle.h"

struct DummyNodeData {};
struct DummyNodeInterpolate {};

template <class NodeData, class Interpolate>
class ZELRasterPolygon {
public:
  struct Node {
    int kind = 0;  // 0 entering, 1 leaving
    double x = 0.0;
    [[no_unique_address]] NodeData data{};
  };
  using Row = std::vector<Node>;

  // polarity: when set, edges running towards larger y enter.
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
    rows[i].push_back(Node{kind, x, data});
  }

  void ResolveSpans() {
    xMinimum = 1e6;
    xMaximum = -1e6;
    Detach();
    for (Row& row : rows) {
      std::stable_sort(row.begin(), row.end(),
                       [](const Node& a, const Node& b) { return a.x < b.x; });
      Row kept;
      int winding = 0;
      for (const Node& n : row) {
        if ((winding == 0 && n.kind == 0) || (winding == 1 && n.kind == 1)) kept.push_back(n);
        winding += n.kind == 0 ? 1 : -1;
      }
      row.swap(kept);
      if (row.size() >= 2) {
        xMinimum = std::min(xMinimum, row.front().x);
        xMaximum = std::max(xMaximum, row.back().x);
      }
    }
  }

private:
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
