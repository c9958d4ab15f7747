/*
 * Connects project loading to the texture stage: each method hands its work to a function or class
 * there and keeps no state of its own, and the two that make render models pass their ownership to
 * the caller.
 */
#include "texture/ZELTextureLoadSupport.h"

#include <utility>

#include "mesh/ZELArrayTriangulation.h"
#include "texture/ZELConvertToPatches.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELTexturedRebuild.h"
#include "texture/ZELTexturer.h"

void ZELTextureLoadSupport::RebuildFromPatches(ZEL& engine) { ZELLoadTexturedModel(engine, nullptr); }

std::vector<ZELOwned<ZELTextureRenderModel>> ZELTextureLoadSupport::MakeOrthographicModels(
    const hvector<ZELFloatVector3>& vertices, const hvector<ZELSimpleTriangle>& triangles,
    const hvector<unsigned int>& widths, const hvector<unsigned int>& heights) {
  // Declared before the texturer, which only points to it, and so destroyed after it.
  const ZELArrayTriangulation surface(vertices, triangles);
  ZELTexturer texturer(&surface);
  texturer.SetupOrthoViews(widths, heights, false);
  const ZELTexturer::TargetList targets = texturer.ReleaseTextureModels();
  std::vector<ZELOwned<ZELTextureRenderModel>> models;
  // The released pointers have no owner yet; reserving first means that no reallocation can fail
  // halfway through taking them over.
  models.reserve(targets.size());
  for (ZELTextureRenderModel* target : targets) models.emplace_back(target);
  return models;
}

ZELOwned<ZELTextureRenderModel> ZELTextureLoadSupport::MakeMapModel(
    int width, int height, std::shared_ptr<const ZELTriangleCornerMap> corners) {
  return ZELMakeOwned<ZELTextureRenderModel, ZELSTLMapTexModel>(width, height, std::move(corners));
}

void ZELTextureLoadSupport::ConvertToTexturePatches(ZELPrivateData& data) { ZELConvertToTexturePatches(data); }
