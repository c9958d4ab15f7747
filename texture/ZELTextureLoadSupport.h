#pragma once
// What loading a textured project needs of the texture stage, as far as the
// stage builds it: the six orthographic models and the render model of a map
// addressed by triangle corners. Rebuilding from patches and converting old
// maps to patches are not available yet and throw CVGException "texture
// support not available".

#include "engine/ZELTexturedLoad.h"

class ZELTextureLoadSupport final : public ZELTexturedLoad {
public:
  void RebuildFromPatches(ZEL& engine) override;
  // ZELTexturer::SetupOrthoViews on the mesh, its errors included.
  std::vector<ZELOwned<ZELTextureRenderModel>> MakeOrthographicModels(
      const hvector<ZELFloatVector3>& vertices, const hvector<ZELSimpleTriangle>& triangles,
      const hvector<unsigned int>& widths, const hvector<unsigned int>& heights) override;
  ZELOwned<ZELTextureRenderModel> MakeMapModel(int width, int height,
                                               std::shared_ptr<const ZELTriangleCornerMap> corners) override;
  void ConvertToTexturePatches(ZELPrivateData& data) override;
};
