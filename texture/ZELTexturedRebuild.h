#pragma once
// The textured model rebuilt from its texture patches: the per-triangle
// texture coordinates, the grouping of the triangles by texture and the one
// map render model are derived again from the model and the engine's
// texture-patch set. Project loading, undo and redo, and a change of the
// subdivision level call it through ZEL::LoadTexturedModel.

#include <memory>
#include <vector>

#include "core/CVGHandle.h"
#include "engine/ZELStageObjects.h"
#include "geometry/ZELFloatVector2.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"

class ZEL;
class ZELPatchStore;
class ZELPrivateData;
class ZELTextureRenderModel;

// What the rebuild installs in the engine data for a textured model.
struct ZELTexturedModelLists {
  hvector<ZELSimpleTriangle> triangles;
  hvector<ZELFloatVector2> texCoords;
  hvector<ZELSimpleTriangle> texCoordTriangles;
  hvector<unsigned int> mapTriangleCounts;
  std::vector<ZELOwned<ZELTextureRenderModel>> renderModels;
};

// The texture-coordinate map of the model laid out by patches on a
// mapSize x mapSize map, the model's triangles grouped by texture, and the
// map render model. Throws CVGException "texture patches do not match the
// model" when there is no patch set, when its triangle counts do not cover
// the model or when it places a corner at a point that is not finite, and
// "illegal texture map size" for a mapSize outside 1 to the canvas's largest
// side; the canvas's own failures pass.
ZELTexturedModelLists ZELDeriveTexturedModel(const hvector<ZELFloatVector3>& vertices,
                                             const hvector<ZELSimpleTriangle>& triangles,
                                             const ZELPatchStore* patches, int mapSize);

// Puts the derived lists in place under the engine lock: the model's
// triangles, texture coordinates and their triangles (also as the
// decimation's copy), the per-map groups, no paint-back state, and the
// render models in place of the engine's.
void ZELInstallTexturedModel(ZELPrivateData& data, ZELTexturedModelLists lists);

// ZEL::LoadTexturedModel's body: with a file, the model is read from that
// binary model file (its texture map from the ".jpg" beside it). Everything
// is read and derived aside and installed in one hold of the engine lock; a
// failure leaves the engine's model and texture data as they were.
void ZELLoadTexturedModel(ZEL& engine, const char* file);
