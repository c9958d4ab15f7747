// The mesh optimiser's coverage drawn on the offscreen canvas: an engine
// with the texture stage installed builds its constrained masks through the
// canvas, and they are those of the processor fill; the run leaves the
// canvas free for other threads.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "RenderModelFixture.h"
#include "engine/ZEL.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/OptimiserScene.h"
#include "texture/ZELTextureStage.h"

namespace {

using namespace optimiserscene;

class OptimiseCoverage : public RenderModelTest {};

struct Constrained {
  std::vector<CVGMemoryArray2D<char>> masks;
  int canvases = 0;  // canvases made during the run
  int stage = -1;
};

// Optimises with "constrain inside" up to the initial resample, on a model
// shifted off the sphere, so that part of every mask lies more than two
// pixels outside the model's outline and is cut away.
Constrained OptimiseToTheResample(bool textureStage) {
  Project project(SphereViews(6), !textureStage);
  if (textureStage) ZELInstallTextureStage(project.engine.Data());
  project.PlantModel(0.12);
  const int before = GLCanvasTesting::CreationCount();
  {
    Watch watch([](const std::string& name) {
      if (name == "initial resample") Cancel();
    });
    project.engine.OptimiseMesh(1, 32, false, true);
  }
  Constrained out;
  out.canvases = GLCanvasTesting::CreationCount() - before;
  out.stage = project.engine.GetOptimisationProgress();
  const ZELPrivateData& d = project.engine.Data();
  if (d.optimiser)
    for (const CVGPackedArray2D<char>& mask : d.optimiser->ConstrainedMasks()) out.masks.push_back(mask.Unpack());
  return out;
}

TEST_F(OptimiseCoverage, TheTextureStageDrawsTheConstrainedMasksOnTheCanvas) {
  const Constrained gl = OptimiseToTheResample(true);
  const Constrained cpu = OptimiseToTheResample(false);
  EXPECT_EQ(gl.stage, 2);
  EXPECT_EQ(cpu.stage, 2);
  EXPECT_GE(gl.canvases, 6) << "one coverage per image on the canvas";
  EXPECT_EQ(cpu.canvases, 0);

  // The raw masks, to show that the constraint cut something.
  const std::vector<View>& views = SphereViews(6);
  ASSERT_EQ(gl.masks.size(), views.size());
  ASSERT_EQ(cpu.masks.size(), views.size());
  long cut = 0, differing = 0;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const CVGMemoryArray2D<char>& raw = views[i].mask;
    ASSERT_EQ(gl.masks[i].Width(), raw.Width());
    ASSERT_EQ(gl.masks[i].Height(), raw.Height());
    for (int y = 0; y < raw.Height(); ++y)
      for (int x = 0; x < raw.Width(); ++x) {
        const char c = cpu.masks[i].ConstRow(y)[x].value, g = gl.masks[i].ConstRow(y)[x].value;
        cut += raw.ConstRow(y)[x].value == 0 && c != 0;
        differing += c != g;
      }
  }
  EXPECT_GT(cut, 300);
  // The canvas samples pixel centres as the processor fill does; they may
  // part only where a centre grazes an edge.
  EXPECT_LE(differing, cut / 100) << "cut " << cut;

  // The run unbound the canvas from this thread: another one can take it.
  std::string error;
  std::thread other([&] {
    try {
      EnsureGLCanvas(16, 16);
      MakeGLCanvasCurrent();
      ReleaseGLCanvas();
      UnbindGLCanvas();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  other.join();
  EXPECT_EQ(error, "");
}

}  // namespace
