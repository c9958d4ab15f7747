#include "texture/ZELTextureStage.h"

#include <memory>

#include "engine/ZELPrivateData.h"
#include "texture/ZELPatchGenerator.h"
#include "texture/ZELViewSelector.h"

void ZELInstallTextureStage(ZELPrivateData& data) {
  data.viewSelectorFactory = std::make_shared<ZELViewSelectorFactory>();
  data.patchSetMaker = [] { return ZELMakeOwned<ZELPatchStore, ZELPatchGenerator>(); };
}
