// Make All on the real engine: eight rendered photographs of a box standing
// on the mat in front of a backdrop card, with the true cameras placed in the
// project. The mask, wireframe and texture wizards run one after another in
// automatic mode from the command queue; the export step is the last one
// taken from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/MaskWizard.h"
#include "app/wizards/SurfaceWizard.h"
#include "app/wizards/TextureWizard.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "tests/app/wizards/StageWizardTestSupport.h"
#include "tests/app/wizards/WizardTestSupport.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/HullChecks.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TableTopScene.h"

namespace {

constexpr int kViews = 8;

// Which wizard a document shows: 'M'ask, 'S'urface, 'T'exture, or 0.
char WizardLetter(const CDocumentWizard* wizard) {
  if (dynamic_cast<const CZELMaskWizard*>(wizard)) return 'M';
  if (dynamic_cast<const CZELSurfaceWizard*>(wizard)) return 'S';
  if (dynamic_cast<const CZELTextureWizard*>(wizard)) return 'T';
  return 0;
}

TEST(StageWizardsRun, MakeAllMasksBuildsAndTexturesARenderedBox) {
  ScratchFolder scratch;
  CScriptedPrompter prompter;
  stage_wizard_test::Frame frame;
  // The frame's palette switches and the export step are recorded; the
  // document runs the stages.
  doctest_support::PostedCommands posted{{40041, 40042, 40107, 40105, 41221}, {40005}};
  posted.router.SetMainWindow(&frame);
  RegisterMaskWizardOpener();
  RegisterSurfaceWizardOpener();
  RegisterTextureWizardOpener();
  CZELDoc doc;
  frame.doc = &doc;
  doc.SetSkipImageDialog(true);
  ASSERT_TRUE(doc.OnNewDocument());

  // A ring of views: low ones along the box's sides, which bound its top and
  // bottom, and higher ones across its corners. A 50 mm lens from farther
  // away, the mat spanning the same share of the picture, so that the
  // silhouettes' cones part less past the box's faces.
  std::vector<matfixture::Camera> cameras;
  matfixture::Box box;
  for (int k = 0; k < kViews; ++k) {
    const double azimuth = 45.0 * k, elevation = k % 2 == 0 ? 8 : 35;
    matfixture::Scene scene = tabletop::TableTopScene(tabletop::TableTopObject::Box, azimuth, elevation, 640, 480);
    const double focal = matfixture::FocalPixelsFrom35mm(50, 640);
    scene.camera = matfixture::LookAtCamera(
        640, 480, focal, azimuth, elevation, 0,
        matfixture::DistanceForMatWidth(640, 480, focal, azimuth, elevation, 0, 0.7));
    scene.boxes.front().halfSize = {0.16, 0.12, 0.25};
    scene.boxes.front().centre = {0, 0, 0.25};
    box = scene.boxes.front();
    const auto file = scratch.path / ("box" + std::to_string(k) + ".jpg");
    matfixture::WriteImage(matfixture::RenderScene(scene), scene, file, 90);
    ASSERT_TRUE(doc.AddImageFile(file));
    cameras.push_back(scene.camera);
  }
  ZEL& engine = doc.GetEngine();
  ZELPrivateData& data = engine.Data();
  for (int i = 0; i < kViews; ++i) {
    data.cameras[static_cast<std::size_t>(i)] = matfixture::CameraModelOf(cameras[static_cast<std::size_t>(i)]);
    data.flags[static_cast<std::size_t>(i)] |= ZELPrivateData::CameraSolved;
  }
  data.allCamerasSolved = true;
  data.camerasRecalculated = true;
  engine.SetTextureMapSize(512);
  posted.Take();

  // The views' notices while the optimiser and the texturing run: each
  // comes from a finished sub-step of the real engine (and the texture's
  // last one from the end of its run).
  doctest_support::RecordingView view;
  doc.AddView(&view);
  int optimisationRedraws = 0;
  std::vector<long> textureHints;
  view.onHint = [&](long hint, CFrameworkObject*) {
    CDocumentWizard* wizard = doc.GetCurrentWizard();
    if (auto* surface = dynamic_cast<CZELSurfaceWizard*>(wizard);
        surface && surface->GetActivePage() == &surface->OptimisationPage() && hint == kHintModelGeometry)
      ++optimisationRedraws;
    if (dynamic_cast<CZELTextureWizard*>(wizard) && (hint == kHintModelReframe || hint == kHintTextureChanged))
      textureHints.push_back(hint);
  };

  const auto start = std::chrono::steady_clock::now();
  doc.OnMakeAll();
  std::string wizards;
  const bool ended = wizard_test::SpinUntil(
      [&] {
        const char letter = WizardLetter(doc.GetCurrentWizard());
        if (letter != 0 && (wizards.empty() || wizards.back() != letter)) wizards.push_back(letter);
        return !doc.HasCurrentWizard() && doc.GetCommandQueue().empty() && doc.GetBusyState() == kBusyIdle &&
               std::find(posted.ids.begin(), posted.ids.end(), 40005) != posted.ids.end();
      },
      900000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(ended) << "wizards seen: " << wizards;
  const std::vector<int> ids = posted.Take();
  EXPECT_EQ(wizards, "MST");
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), 40005) << "the export step is the last one taken";

  for (int i = 0; i < kViews; ++i) EXPECT_TRUE(engine.HasMask(i)) << "photograph " << i;
  EXPECT_TRUE(engine.HasModel());
  EXPECT_TRUE(engine.IsTextured());

  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  {
    ZELLockGuard guard(data);
    vertices = data.vertices;
    triangles = data.triangles;
  }
  ASSERT_FALSE(triangles.empty());
  EXPECT_TRUE(hullchecks::CheckEdges(triangles).closed);
  std::array<double, 3> low{1e9, 1e9, 1e9}, high{-1e9, -1e9, -1e9};
  for (const ZELSimpleTriangle& t : triangles)
    for (int c = 0; c < 3; ++c) {
      const ZELFloatVector3& v = vertices[static_cast<std::size_t>(t[c])];
      const double p[3] = {v.x, v.y, v.z};
      for (int k = 0; k < 3; ++k) {
        low[k] = std::min(low[k], p[k]);
        high[k] = std::max(high[k], p[k]);
      }
    }
  // Each side of the model's bounds against the box's, as a share of the
  // box's size along that axis: within 6 %. A surface built from silhouettes
  // holds the box; it stands out past the box's faces where the cones of the
  // views along them part (about 2 % here), below the bottom and above the
  // top by the low views' slope (3 %), and by the pixel or two by which
  // cleaning widens each mask before it is traced. The outlines' jitter
  // moves the worst side by a point or so: over twelve seeds of the surface
  // generation's sequence it lay between 4.4 % and 5.7 %.
  double worst = 0;
  for (int k = 0; k < 3; ++k) {
    const double size = 2 * box.halfSize[k];
    const double boxLow = box.centre[k] - box.halfSize[k], boxHigh = box.centre[k] + box.halfSize[k];
    EXPECT_LE(low[k], boxLow + 0.02 * size) << "axis " << k;
    EXPECT_GE(high[k], boxHigh - 0.02 * size) << "axis " << k;
    worst = std::max({worst, std::abs(low[k] - boxLow) / size, std::abs(high[k] - boxHigh) / size});
    std::printf("axis %d: model %.4f .. %.4f, box %.4f .. %.4f (mat units)\n", k, low[k], high[k], boxLow, boxHigh);
  }
  std::printf("Make All: %zu triangles, worst bounds error %.2f %% of the box's size, %.1f s\n", triangles.size(),
              100 * worst, seconds);
  EXPECT_LE(worst, 0.06);

  std::printf("optimisation redraws %d, texture notices %zu\n", optimisationRedraws, textureHints.size());
  EXPECT_GE(optimisationRedraws, 1);
  ASSERT_GE(textureHints.size(), 2u);
  EXPECT_EQ(textureHints.front(), kHintModelReframe);
  EXPECT_TRUE(std::all_of(textureHints.begin() + 1, textureHints.end(),
                          [](long hint) { return hint == kHintTextureChanged; }));
}

}  // namespace
