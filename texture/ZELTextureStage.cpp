/*
 * Plugs the texture stage into the engine data by storing shared objects and lambdas there,
 * through which the engine reaches this stage's code.
 */
#include "texture/ZELTextureStage.h"

#include <memory>

#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "mesh/processing/ZELMeshProcessingStage.h"
#include "texture/ZELGLCoverageRenderer.h"
#include "texture/ZELPatchGenerator.h"
#include "texture/ZELTextureLoadSupport.h"
#include "texture/ZELTexturedRebuild.h"
#include "texture/ZELViewSelector.h"

void ZELInstallTextureStage(ZELPrivateData& data) {
  ZELInstallMeshProcessing(data);
  data.viewSelectorFactory = std::make_shared<ZELViewSelectorFactory>();
  data.modelMasker = [](ZEL& engine, int image) { engine.MaskImageFromModel(image); };
  data.patchSetMaker = [] { return ZELMakeOwned<ZELPatchStore, ZELPatchGenerator>(); };
  data.texturedLoad = std::make_shared<ZELTextureLoadSupport>();
  // The hook's integer and flag are ignored; the loader works from the engine and the file alone.
  data.texturedModelLoader = [](ZEL& engine, const char* file, int, bool) { ZELLoadTexturedModel(engine, file); };
  data.coverageRenderer = std::make_shared<ZELGLCoverageRenderer>();
}
