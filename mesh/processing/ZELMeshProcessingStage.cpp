/*
 * Plugs a control without state of its own into the engine data; both of its calls go straight
 * back to the engine's decimation and triangle-count methods.
 */
#include "mesh/processing/ZELMeshProcessingStage.h"

#include <memory>

#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"

namespace {

class MeshProcessingDetailLevels final : public ZELDetailLevelControl {
public:
  void Setup(ZEL& engine) override { engine.SetupDecimation(); }
  int SetTriangleCount(ZEL& engine, int detail) override { return engine.SetTriangleCount(detail); }
};

}  // namespace

void ZELInstallMeshProcessing(ZELPrivateData& data) {
  data.detailLevels = std::make_shared<MeshProcessingDetailLevels>();
}
