#pragma once
// What loading a textured project needs of the texture stage: the textured
// model rebuilt from its patches, the six orthographic models, the render
// model of a map addressed by triangle corners, and old maps converted to
// patches.

#include "engine/ZELTexturedLoad.h"

class ZELTextureLoadSupport final : public ZELTexturedLoad {
public:
  // ZEL::LoadTexturedModel without a file (ZELLoadTexturedModel).
  void RebuildFromPatches(ZEL& engine) override;
  // ZELTexturer::SetupOrthoViews on the mesh, its errors included.
  std::vector<ZELOwned<ZELTextureRenderModel>> MakeOrthographicModels(
      const hvector<ZELFloatVector3>& vertices, const hvector<ZELSimpleTriangle>& triangles,
      const hvector<unsigned int>& widths, const hvector<unsigned int>& heights) override;
  ZELOwned<ZELTextureRenderModel> MakeMapModel(int width, int height,
                                               std::shared_ptr<const ZELTriangleCornerMap> corners) override;
  // ZELConvertToTexturePatches.
  void ConvertToTexturePatches(ZELPrivateData& data) override;
};
