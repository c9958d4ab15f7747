// The document's model object read by the renderer: the same frames as the
// engine's own arrays give, in every mode.

#include <gtest/gtest.h>

#include "app/document/ZELModel.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/ExportFixtures.h"
#include "tests/views/EngineRenderedModel.h"
#include "tests/views/ViewRenderSupport.h"
#include "views/ModelRenderer.h"
#include "views/ViewCamera.h"
#include "views/ZELRenderedModel.h"

namespace {

using ZELRenderedModelTest = ViewRenderTest;

std::vector<std::uint8_t> ZELModelFrame(CModelRenderer& renderer, int mode) {
  CViewCamera camera;
  camera.SetTarget(CVGVector3(5, 5, 1), 18.0f, 0.1f, -1.0f);
  camera.LookFrom(CVGVector3(15, -5, 10), CVGVector3(-10, 10, -9), CVGVector3(0, 0, 1));
  renderer.SetBounds(CVGVector3(0, 0, 0.5), CVGVector3(10, 10, 1.5));
  BeginModelFrame(renderer, camera);
  renderer.SetMode(mode, true);
  renderer.Draw(camera);
  return ReadViewFrame();
}

TEST_F(ZELRenderedModelTest, DrawsWhatTheEngineHolds) {
  ZEL engine;
  // One map, with the arrays the engine derives from its maps when it
  // reads a project.
  exportfixtures::OneMapGrid(engine);
  ZELPrivateData& d = engine.Data();
  d.BuildTextureArrays();
  d.mapTriangles = decltype(d.mapTriangles)(1, d.texCoordTriangles.data());
  engine.SetSolidColour(200, 100, 50);
  CZELModel model(nullptr, &engine);
  CZELRenderedModel rendered(&model, &engine);
  EngineRenderedModel reference(engine);
  CModelRenderer viaDocument(&rendered);
  CModelRenderer viaEngine(&reference);
  std::vector<std::vector<std::uint8_t>> frames;
  for (int mode = 0; mode <= 4; ++mode) {
    const auto frame = ZELModelFrame(viaDocument, mode);
    frames.push_back(frame);
    EXPECT_EQ(frame, ZELModelFrame(viaEngine, mode)) << "mode " << mode;
    EXPECT_EQ(CZELModelLock::Depth(), 0);
    EXPECT_EQ(model.GetVertexArray(), nullptr);
  }
  // The textured modes show the map, not the shaded model.
  EXPECT_NE(frames[3], frames[2]);
  viaDocument.SetModel(nullptr);
  viaEngine.SetModel(nullptr);
}

}  // namespace
