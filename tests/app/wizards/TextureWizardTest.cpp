// The texture generation wizard on a project with a model, its engine step a
// stand-in that reports sub-steps: the views' notices as the maps are made,
// the settings shown and stored, ghosting, and a failing step.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/StoredSettings.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/TextureWizard.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "engine/ZELPrivateData.h"
#include "platform/CVGSettings.h"
#include "tests/app/wizards/StageWizardTestSupport.h"
#include "tests/app/wizards/WizardTestSupport.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

// A texturing step of three sub-steps, each a named nested reporter run to
// its end; a cancel stops it with no texture made.
bool TextureWizardTestSteps(ZEL&) {
  CVGIterativeProgressReporter whole(3, "stand-in texture");
  for (int i = 0; i < 3; ++i) {
    if (!whole.NextIteration()) return false;
    CVGIterativeProgressReporter part(2, "stand-in map");
    for (int k = 0; k < 2; ++k) part.NextIteration();
  }
  return true;
}

class TextureWizardTest : public stage_wizard_test::StageWizardTest {
protected:
  TextureWizardTest() : StageWizardTest(WizardKind::Texture, RegisterTextureWizardOpener) {}
  void SetUp() override {
    OpenProject("texture-photo", 2, 32, 24);
    const TestMesh mesh = Icosphere(1);
    doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
    doc.GetModel()->RefreshModel();
    doc.EngineSteps().generateTexture = TextureWizardTestSteps;
  }
  CZELTextureWizard* Open() {
    doc.OnGenerateTexture();
    posted.Take();
    return dynamic_cast<CZELTextureWizard*>(doc.GetCurrentWizard());
  }
  std::vector<long> ModelHints() const {
    std::vector<long> hints;
    for (const auto& h : view.hints)
      if (h.hint == kHintModelReframe || h.hint == kHintTextureChanged) {
        hints.push_back(h.hint);
        EXPECT_EQ(h.object, doc.GetModel());
      }
    return hints;
  }
};

TEST_F(TextureWizardTest, SubStepsReframeOnceThenRedrawTheTexture) {
  doc.SetImageUse({doc.GetImageItem(1)}, true, false);
  doc.GetEngine().SetTextureMapSize(1000);
  doc.SetModifiedFlag(false);
  CZELTextureWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  EXPECT_EQ(doc.GetBusyState(), kBusyWizard);
  EXPECT_FALSE(doc.GetImageItem(0)->IsGhosted());
  EXPECT_TRUE(doc.GetImageItem(1)->IsGhosted()) << "not used for texture";
  CZELTextureGeneratePage& page = wizard->Page();
  QLineEdit* size = page.findChild<QLineEdit*>("4613");
  EXPECT_EQ(size->text(), "1000");
  stage_wizard_test::PictureOf(*wizard, "texture-wizard-settings.png");
  size->setText("1200");

  view.hints.clear();
  wizard->PressButton(CWizard::kNext);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return page.IsFinished(); }));
  stage_wizard_test::PictureOf(*wizard, "texture-wizard-processing.png");
  // The first sub-step re-frames, each later one and the end redraw.
  EXPECT_EQ(ModelHints(), (std::vector<long>{kHintModelReframe, kHintTextureChanged, kHintTextureChanged,
                                             kHintTextureChanged}));
  EXPECT_EQ(posted.Take(), std::vector<int>{40042});
  EXPECT_EQ(doc.GetEngine().GetTextureMapSize(), 1200);
  EXPECT_TRUE(doc.IsModified());

  wizard->PressButton(CWizard::kFinish);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
  for (const auto& item : doc.GetImageItems()) EXPECT_FALSE(item->IsGhosted());
}

// A map size the program holds beyond the page's field (a project's up to
// 8192, which the store keeps and reads back) is made as it is and stays
// stored: the page held it to 1600, made a map of 1600 and stored that.
// 2048 runs the real texture step on the smallest project that textures,
// the model seen by two photographs of 32 x 24; 8192 (a map of 200 MB made
// in some 20 s) the stand-in, which notes the size it is asked for.
TEST_F(TextureWizardTest, AHeldMapSizeIsMadeAndStaysStored) {
  ZEL& engine = doc.GetEngine();
  ZELPrivateData& data = engine.Data();
  for (std::size_t i = 0; i < 2; ++i) {
    const matfixture::Camera camera = matfixture::LookAtCamera(32, 24, 30, 90.0 * static_cast<double>(i), 30, 0, 4);
    data.cameras[i] = matfixture::CameraModelOf(camera);
    data.flags[i] |= ZELPrivateData::CameraSolved;
  }
  data.allCamerasSolved = true;
  for (const bool real : {true, false}) {
    const int size = real ? 2048 : 8192;
    SCOPED_TRACE(size);
    WriteProfileInt("Settings", "TextureMapSize", size);
    LoadEngineSettings(engine);
    ASSERT_EQ(engine.GetTextureMapSize(), size);
    int asked = 0;
    doc.EngineSteps().generateTexture = [&](ZEL& e) {
      asked = e.GetTextureMapSize();
      return !real || e.GenerateTexture();
    };
    CZELTextureWizard* wizard = Open();
    ASSERT_NE(wizard, nullptr);
    CZELTextureGeneratePage& page = wizard->Page();
    EXPECT_EQ(page.findChild<QLineEdit*>("4613")->text().toStdString(), std::to_string(size));
    wizard->PressButton(CWizard::kNext);
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return page.IsFinished(); }, 60000));
    EXPECT_EQ(asked, size);
    EXPECT_EQ(engine.GetTextureMapSize(), size);
    if (real) {
      ZELLockGuard guard(data);
      ASSERT_FALSE(std::as_const(data.textureMaps).empty());
      for (const ZELPrivateData::RGBImage& map : std::as_const(data.textureMaps)) {
        EXPECT_EQ(map.Width(), size);
        EXPECT_EQ(map.Height(), size);
      }
    }
    EXPECT_FALSE(StoreEngineSettings(engine));
    EXPECT_EQ(GetProfileText("Settings", "TextureMapSize"), std::to_string(size));
    wizard->PressButton(CWizard::kFinish);
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
    posted.Take();
  }
}

bool FailingTextureStep(ZEL& engine) {
  TextureWizardTestSteps(engine);
  throw CVGException("stand-in texture failed");
}

TEST_F(TextureWizardTest, FailingStepShowsItsMessageAndLeavesBackOpen) {
  doc.EngineSteps().generateTexture = FailingTextureStep;
  CZELTextureWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  CZELTextureGeneratePage& page = wizard->Page();
  prompter.Expect(35009);
  wizard->PressButton(CWizard::kNext);
  // The step starts from the event loop; it has ended once its message was
  // shown and the worker is done.
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !prompter.asked.empty() && !page.IsProcessing(); }));
  // The engine's words follow the message as its cause.
  EXPECT_EQ(prompter.asked.back().cause, "stand-in texture failed");
  EXPECT_NE(prompter.asked.back().text.find("stand-in texture failed"), std::string::npos) << prompter.asked.back().text;
  EXPECT_FALSE(page.IsFinished());
  // The views last hear that the model was replaced (by the model as it
  // was), not that a texture was made: a model view would show the
  // untextured model in its textured mode, as a blank silhouette.
  ASSERT_FALSE(view.hints.empty());
  EXPECT_EQ(view.hints.back().hint, kHintModelReplaced);
  EXPECT_EQ(posted.Take(), std::vector<int>{40042}) << "the model palette after a failure too";
  const int flags = wizard->GetButtonFlags();
  EXPECT_TRUE(flags & CWizard::kFlagBack);
  EXPECT_FALSE(flags & CWizard::kFlagFinish);
  wizard->PressButton(CWizard::kBack);
  EXPECT_TRUE(page.IsSettingsMode());
  wizard->PressButton(CWizard::kCancel);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
}

// Back while the step runs abandons it: the step ends cancelled and is put
// back, so the project is not modified and has no history entry of it; the
// page shows no failure and is back in settings mode.
TEST_F(TextureWizardTest, BackWhileTheStepRunsCancelsItAndLeavesTheProjectUnchanged) {
  std::atomic<bool> entered{false};
  doc.EngineSteps().generateTexture = [&entered](ZEL&) {
    CVGIterativeProgressReporter whole(1, "stand-in texture");
    entered = true;
    // Until the press cancels the run (a minute at most).
    for (int i = 0; i < 6000 && !CVGCancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !CVGCancelled();
  };
  ZELPrivateData& data = doc.GetEngine().Data();
  doc.SetModifiedFlag(false);
  const std::size_t history = data.undoModelFiles.size();
  CZELTextureWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  CZELTextureGeneratePage& page = wizard->Page();
  wizard->PressButton(CWizard::kNext);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return entered.load(); }));
  view.hints.clear();
  wizard->PressButton(CWizard::kBack);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return page.IsSettingsMode() && !page.IsProcessing(); }));
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_FALSE(page.HasFailed()) << page.FailureText();
  EXPECT_FALSE(doc.IsModified());
  EXPECT_EQ(data.undoModelFiles.size(), history);
  ASSERT_FALSE(view.hints.empty());
  EXPECT_EQ(view.hints.back().hint, kHintModelReplaced) << "the model as it was";
  posted.Take();
  wizard->PressButton(CWizard::kCancel);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
}

// In Make All the failed step ends the run: the steps queued after it (the
// export) are dropped and the wizard leaves automatic mode, waiting for
// the user; an unattended run takes that as its end.
TEST_F(TextureWizardTest, FailingStepOfAnAutomaticRunDropsTheQueueAndLeavesAutomaticMode) {
  // Make All queues its steps on a project without a model.
  doc.GetEngine().Data().hasModel = false;
  doc.OnMakeAll();
  doc.GetEngine().Data().hasModel = true;
  ASSERT_EQ(doc.GetCommandQueue(), (std::deque<int>{40104, 40106, 40005}));
  posted.Take();
  doc.EngineSteps().generateTexture = FailingTextureStep;
  prompter.Expect(35009);
  CZELTextureWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  CZELTextureGeneratePage& page = wizard->Page();
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !prompter.asked.empty() && !page.IsProcessing(); }));
  EXPECT_EQ(prompter.asked.back().cause, "stand-in texture failed");
  EXPECT_TRUE(doc.GetCommandQueue().empty());
  EXPECT_FALSE(wizard->IsAutomatic());
  EXPECT_FALSE(page.IsFinished());
  EXPECT_TRUE(doc.HasCurrentWizard()) << "the wizard waits for the user";
  wizard->PressButton(CWizard::kCancel);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
}

}  // namespace
