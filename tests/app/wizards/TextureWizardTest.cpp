// The texture generation wizard on a project with a model, its engine step a
// stand-in that reports sub-steps: the views' notices as the maps are made,
// the settings shown and stored, ghosting, and a failing step.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>

#include <deque>
#include <string>
#include <vector>

#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/TextureWizard.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "tests/app/wizards/StageWizardTestSupport.h"
#include "tests/app/wizards/WizardTestSupport.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

// A texturing step of three sub-steps, each a named nested reporter run to
// its end.
void TextureWizardTestSteps(ZEL&) {
  CVGIterativeProgressReporter whole(3, "stand-in texture");
  for (int i = 0; i < 3; ++i) {
    if (!whole.NextIteration()) return;
    CVGIterativeProgressReporter part(2, "stand-in map");
    for (int k = 0; k < 2; ++k) part.NextIteration();
  }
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
  doc.GetEngine().SetTextureMapSize(1800);
  doc.SetModifiedFlag(false);
  CZELTextureWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  EXPECT_EQ(doc.GetBusyState(), kBusyWizard);
  EXPECT_FALSE(doc.GetImageItem(0)->IsGhosted());
  EXPECT_TRUE(doc.GetImageItem(1)->IsGhosted()) << "not used for texture";
  CZELTextureGeneratePage& page = wizard->Page();
  EXPECT_EQ(page.findChild<QLineEdit*>("4613")->text(), "1600");
  stage_wizard_test::PictureOf(*wizard, "texture-wizard-settings.png");

  view.hints.clear();
  wizard->PressButton(CWizard::kNext);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return page.IsFinished(); }));
  stage_wizard_test::PictureOf(*wizard, "texture-wizard-processing.png");
  // The first sub-step re-frames, each later one and the end redraw.
  EXPECT_EQ(ModelHints(), (std::vector<long>{kHintModelReframe, kHintTextureChanged, kHintTextureChanged,
                                             kHintTextureChanged}));
  EXPECT_EQ(posted.Take(), std::vector<int>{40042});
  EXPECT_EQ(doc.GetEngine().GetTextureMapSize(), 1600);
  EXPECT_TRUE(doc.IsModified());

  wizard->PressButton(CWizard::kFinish);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
  for (const auto& item : doc.GetImageItems()) EXPECT_FALSE(item->IsGhosted());
}

void FailingTextureStep(ZEL& engine) {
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
