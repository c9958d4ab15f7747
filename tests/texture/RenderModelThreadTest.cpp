// Threads and ownership: a drawing sequence on a worker thread, and real
// models freed by the engine's list.

#include <memory>
#include <thread>

#include "RenderModelFixture.h"
#include "engine/ZELPrivateData.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPerspTexModel.h"

namespace {

using RenderModelThreads = RenderModelTest;

// A GL context can be current on one thread at a time, so the model is built with the canvas bound
// here, the main thread lets go, and the worker draws and reads back before letting go in turn.
TEST_F(RenderModelThreads, ASequenceRunsOnAWorkerAfterTheMainThreadUnbinds) {
  EnsureGLCanvas(64, 64);
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  ZELTriple<CVGPoint2D> t;
  t[0] = CVGPoint2D(0, 0), t[1] = CVGPoint2D(64, 0), t[2] = CVGPoint2D(0, 64);
  (*corners)[0] = t;
  ZELSTLMapTexModel model(64, 64, corners);
  UnbindGLCanvas();

  // Stays -1 if the worker throws before the image has been read, so a failed run can't pass for
  // an empty picture.
  int lit = -1;
  std::string failure;
  std::thread worker([&] {
    // An exception leaving a thread's function would end the whole process, so its message is
    // carried out in a string instead.
    try {
      const CVGPoint3D p(0, 0, 0);
      model.BeginSolidColour(0xFFFFFF);
      model.Clear();
      model.BeginTriangles();
      // The three points coincide and span no area: the triangle's place in the map comes from the
      // corners stored under id 0.
      model.DrawTriangleWithId(p, p, p, 0);
      model.EndTriangles();
      ZELGreyImage image;
      model.ReadIndexImage(image);
      lit = 0;
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) lit += image.GetPixel(x, y).value == 255;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Outside the try block, so the canvas is released after a caught exception too.
    UnbindGLCanvas();
  });
  worker.join();
  EXPECT_EQ(failure, "");
  // Row y holds 63 - y pixels whose centres lie strictly inside the triangle, 63 + 62 + ... + 1 =
  // 2016; the 64 centres on the diagonal aren't counted.
  EXPECT_EQ(lit, 64 * 63 / 2);
  // The main thread takes the canvas back.
  EXPECT_EQ(ThrownMessage([&] { model.BeginSolidColour(0); }), "");
}

TEST_F(RenderModelThreads, TheEngineListFreesRealModels) {
  EnsureGLCanvas(64, 64);
  ZELPrivateData data;
  auto corners = std::make_shared<const ZELTriangleCornerMap>();
  data.AddTextureRenderModel(ZELMakeOwned<ZELTextureRenderModel, ZELSTLMapTexModel>(32, 32, corners));
  std::vector<ZELOwned<ZELTextureRenderModel>> more;
  more.push_back(ZELMakeOwned<ZELTextureRenderModel, ZELPerspTexModel>(
      LookAtCamera(CVGPoint3D(0, 0, -3), CVGPoint3D(0, 0, 0), CVGVector3(0, 1, 0), 50, 50, 32, 32),
      64, 64, 1.0, 5.0, 1.0));
  more.push_back(ZELMakeOwned<ZELTextureRenderModel, ZELSTLMapTexModel>(16, 16, corners));
  data.AddTextureRenderModels(std::move(more));
  // The local pointer and the two map models share the corners; the perspective model takes none.
  EXPECT_EQ(corners.use_count(), 3);
  data.DeleteTextureRenderModels();
  EXPECT_EQ(corners.use_count(), 1);
  data.AddTextureRenderModel(ZELMakeOwned<ZELTextureRenderModel, ZELSTLMapTexModel>(8, 8, corners));
  // The rest goes with the engine data.
}

}  // namespace
