#pragma once
// The part of the texture-patch set that the binary model stores, as a plain
// record, and the interface through which the engine reads and writes it. The
// texture stage's patch generator implements the interface; the engine's own
// ZELPatchRecordSet holds a record when no generator made the set.

#include <utility>

#include "core/CVGException.h"
#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELBoundingBox.h"
#include "geometry/ZELSimpleTriangle.h"
#include "mesh/ZELArrayTriangulation.h"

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
  // Per vertex of the mesh: 1 when triangles of more than one patch use it,
  // else 0. Only the texture stage's patches know their borders; a plain
  // record throws CVGException "texture support not available".
  virtual hvector<unsigned char> MarkPatchBoundaryVertices(const ZELArrayTriangulation& mesh) const {
    (void)mesh;
    throw CVGException("texture support not available");
  }
};

class ZELPatchRecordSet final : public ZELPatchStore {
public:
  ZELPatchRecord GetPatchRecord() const override { return record; }
  void SetPatchRecord(const ZELPatchRecord& r) override { record = r; }

private:
  ZELPatchRecord record;
};
