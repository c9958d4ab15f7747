#pragma once
// The part of the texture-patch set that the binary model stores, as a plain
// record, and the interface through which the engine reads and writes it. The
// texture stage's patch generator implements the interface; the engine's own
// ZELPatchRecordSet holds a record when no generator made the set.

#include <utility>

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELSimpleTriangle.h"

// A 2-D box: maximum x, maximum y, minimum x, minimum y.
struct ZELBoundingBox {
  double maxX = 0.0;
  double maxY = 0.0;
  double minX = 0.0;
  double minY = 0.0;
};

// The box whose x range spans x0..x1 and whose y range spans y0..y1, each
// from the smaller to the larger value.
inline ZELBoundingBox MakeSegmentBox2D(double x0, double x1, double y0, double y1) {
  return {x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1, x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1};
}

// A tile rectangle in texels: lower x, upper x, upper y, lower y.
struct ZELRect {
  int v[4] = {0, 0, 0, 0};
  int& operator[](int i) { return v[i]; }
  int operator[](int i) const { return v[i]; }
};

struct ZELPatchRecord {
  // Projection axis vectors.
  hvector<CVGFixedSizeVector<3>> directions;
  // Per patch: indices into directions of its u and v axes.
  hvector<std::pair<int, int>> bases;
  // Per patch: its tile in the map.
  hvector<ZELRect> tileRects;
  // Per patch: its number of triangles, in the full and in the decimated mesh.
  hvector<int> patchSizes;
  hvector<int> decimatedPatchSizes;
  // Side of the map and granularity of tiles, in texels.
  int mapSize = 0;
  int blockSize = 1;
  // Offsets from a tile rectangle to its texel box.
  double leftInset = 0.0;
  double rightInset = 0.0;
  double bottomInset = 0.0;
  double topInset = 0.0;
  // Per patch: the box its triangles are mapped onto, in texels.
  hvector<ZELBoundingBox> texelBoxes;
  // The mesh triangles of the patches, patch after patch.
  hvector<ZELSimpleTriangle> triangles;
};

class ZELPatchStore {
public:
  virtual ~ZELPatchStore() = default;
  virtual ZELPatchRecord GetPatchRecord() const = 0;
  virtual void SetPatchRecord(const ZELPatchRecord& record) = 0;
};

class ZELPatchRecordSet final : public ZELPatchStore {
public:
  ZELPatchRecord GetPatchRecord() const override { return record; }
  void SetPatchRecord(const ZELPatchRecord& r) override { record = r; }

private:
  ZELPatchRecord record;
};
