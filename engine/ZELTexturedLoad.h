#pragma once
// What loading a textured project needs of the texture stage. The texture
// stage implements it and installs it in the engine data
// (ZELPrivateData::texturedLoad); without it a textured project is read
// completely and the load then fails with "texture support not available".

#include <map>
#include <memory>
#include <vector>

#include "core/CVGHandle.h"
#include "engine/ZELStageObjects.h"
#include "geometry/CVGSpatialObject.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "mesh/ZELTriangulation.h"

class ZEL;
class ZELPrivateData;
class ZELTextureRenderModel;

// Triangle number -> its three corners in map pixels.
using ZELTriangleCornerMap = std::map<int, ZELTriple<CVGPoint2D>>;

class ZELTexturedLoad {
public:
  virtual ~ZELTexturedLoad() = default;
  // Rebuilds the textured model from the model and texture patches held in
  // the engine (ZEL::LoadTexturedModel with no file, kind 6, flag 1).
  virtual void RebuildFromPatches(ZEL& engine) = 0;
  // The six orthographic texture models around the mesh, sized by the first
  // six map sizes.
  virtual std::vector<ZELOwned<ZELTextureRenderModel>> MakeOrthographicModels(
      const hvector<ZELFloatVector3>& vertices, const hvector<ZELSimpleTriangle>& triangles,
      const hvector<unsigned int>& widths, const hvector<unsigned int>& heights) = 0;
  // The render model of one width x height map addressed by triangle corners.
  virtual ZELOwned<ZELTextureRenderModel> MakeMapModel(
      int width, int height, std::shared_ptr<const ZELTriangleCornerMap> corners) = 0;
  // Turns the texture maps just read into texture patches of the engine data.
  virtual void ConvertToTexturePatches(ZELPrivateData& data) = 0;
};
