#pragma once
// Texture patches: the model's triangles cut into connected, non-folding,
// compact patches, each projected orthographically onto one of a fixed set of
// planes and given one tile of a square texture map; the texture coordinates
// of every triangle inside its patch's texel box; and the vertices on patch
// borders, which decimation keeps in place.
//
// The generator is the engine's texture-patch set: the engine data keeps the
// generator of the last run, and the binary model stores its persisted
// members through the ZELPatchStore interface.

#include <utility>

#include "core/CVGHandle.h"
#include "engine/ZELPatchStore.h"
#include "engine/ZELTexturedLoad.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELBoundingBox.h"
#include "geometry/ZELSimpleTriangle.h"
#include "mesh/ZELTriangulation.h"

// A patch's two boxes: of its projected points, and of the same points turned
// by 45 degrees, (x, y) -> ((x - y) / sqrt 2, (x + y) / sqrt 2).
struct ZELOrientedBBox {
  ZELBoundingBox box[2];

  // The second box unless the first is strictly smaller.
  bool Rotated() const;
  const ZELBoundingBox& Better() const { return box[Rotated() ? 1 : 0]; }
  // The smaller of the two areas.
  double SmallerArea() const;
};

class ZELPatchGenerator : public ZELPatchStore {
public:
  ZELPatchGenerator() = default;

  // Cuts mesh into patches, measured on the same mesh.
  bool Generate(const ZELTriangulation& mesh);
  // Gathers the triangles of coarse into patches; normals and areas come
  // from fine, where coarse triangle t owns fine triangles t NSUB to
  // t NSUB + NSUB - 1 (NSUB the ratio of their triangle counts). Returns
  // false, with every list as it was, when cancelled through the progress
  // manager. Throws CVGException "no surface to texture" for a mesh without
  // area and "texture patches do not fit the map" when the tiles cannot be
  // packed, both before any list changes. Each texel box lies pad texels
  // inside its tile (pad + 1 at the upper ends). A tile scaled too thin for
  // texels inside that gutter is grown to the least side that has some
  // where the map has room for it; a map too small to hold the tiles with
  // that gutter, where some patch would get no texels, is laid out with
  // gutters a texel narrower at a time, down to none, when that gives every
  // patch texels of its own (the insets tell the gutter used).
  bool GeneratePatches(const ZELTriangulation& coarse, const ZELTriangulation& fine);

  // Texture coordinates in texels for every triangle of mesh, whose
  // triangles follow the patches in order (each patch triangle standing for
  // NSUB consecutive mesh triangles); entries present are overwritten.
  void AssignTextureCoordinates(const ZELTriangulation& mesh, ZELTriangleCornerMap& coordinates) const;
  // One byte per mesh vertex: 1 where triangles of two or more patches meet.
  hvector<unsigned char> MarkPatchBoundaryVertices(const ZELArrayTriangulation& mesh) const override;

  ZELPatchRecord GetPatchRecord() const override;
  void SetPatchRecord(const ZELPatchRecord& record) override;

  // Settings, made by the creator.
  int seedMode = 5;
  double targetArea = 0.0;
  double pad = 1.5;
  int blockSize = 1;
  int mapSize = 768;

  // Per patch: its members in the order they joined, keep flag and boxes.
  hvector<hvector<int>> patches;
  hvector<char> keepFlags;
  hvector<ZELOrientedBBox> orientedBoxes;
  // Offsets from a tile rectangle to its texel box.
  double leftInset = 0.0;
  double rightInset = 0.0;
  double bottomInset = 0.0;
  double topInset = 0.0;
  // The patch triangles' vertices and mesh indices, patch after patch.
  hvector<ZELSimpleTriangle> triangles;
  hvector<unsigned int> triangleIds;
  hvector<int> patchSizes;
  hvector<CVGFixedSizeVector<3>> directions;
  // Per patch: indices into directions of its u and v axes.
  hvector<std::pair<int, int>> bases;
  hvector<ZELBoundingBox> texelBoxes;
  hvector<ZELRect> tileRects;
  // Per patch: its triangle count in the decimated mesh (decimation fills it).
  hvector<int> decimatedPatchSizes;

  // Figures of the last run, for diagnostics and tools.
  int isolatedCount = 0;
  double cumulativeCompactness = 0.0;
  // Per patch: 1 when its tile ended transposed (its basis quarter-turned).
  hvector<char> flippedTiles;

private:
  // Throws CVGException "texture patches do not match the model" unless the
  // lists describe consecutive runs covering mesh; returns NSUB.
  int CheckAgainst(const ZELTriangulation& mesh) const;
};
