// The mask generation wizard on a project of small flat photographs: the
// choice of images as the page opens, automatic runs from the command queue,
// the threshold's range and storage, and the busy states around masking.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>

#include <string>
#include <vector>

#include "app/core/DataExchange.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/MaskWizard.h"
#include "tests/app/wizards/StageWizardTestSupport.h"
#include "tests/app/wizards/WizardTestSupport.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

// Runs the mask wizard over a three-image project, once through the document's own command and
// otherwise by creating the wizard directly on the document's items. The view's hint callback
// records the busy states passed through and the images changed during masking, and the tests
// compare those records with the exact sequences they expect. MaskFirst sets the starting point by
// masking some images through the document and then emptying the records, so it has to come before
// the wizard is opened. Wizard work goes on while events are processed, so the tests spin until a
// state is reached before checking results.
class MaskWizardTest : public stage_wizard_test::StageWizardTest {
protected:
  MaskWizardTest() : StageWizardTest(WizardKind::Mask, RegisterMaskWizardOpener) {}
  void SetUp() override {
    OpenProject("mask-photo", 3, 64, 48);
    // Installed after the project is opened, so hints sent during opening are not recorded. The
    // busy state is read from the document at the moment of the hint. Repeated hints for the same
    // image in a row count once, but an image that comes up again after another one is recorded
    // again.
    view.onHint = [this](long hint, CFrameworkObject* object) {
      if (hint == kHintBusyStateChanged) busyStates.push_back(doc.GetBusyState());
      // An image changed while masking is one the step masked.
      if (hint == kHintImageItemChanged && doc.GetBusyState() == kBusyMasking &&
          (maskedInRun.empty() || maskedInRun.back() != object))
        maskedInRun.push_back(object);
    };
  }
  std::vector<CZELProjectImage*> Items() const {
    std::vector<CZELProjectImage*> items;
    for (const auto& item : doc.GetImageItems()) items.push_back(item.get());
    return items;
  }
  // Takes a position in the document's list and translates it to the image index that the engine's
  // masks are looked up by.
  bool Masked(int i) { return doc.GetEngine().HasMask(doc.GetImageItem(i)->GetImageIndex()); }
  // The count must not exceed the number of items, since it is added to the begin iterator
  // unchecked. A failed assertion returns from this helper only, leaving the records uncleared and
  // the calling test running.
  void MaskFirst(int count) {
    const std::vector<CZELProjectImage*> all = Items();
    ASSERT_TRUE(doc.ProcessMasks({all.begin(), all.begin() + count}, true, false));
    posted.Take();
    busyStates.clear();
    maskedInRun.clear();
  }
  std::vector<CFrameworkObject*> ItemObjects(std::vector<int> indices) const {
    std::vector<CFrameworkObject*> objects;
    for (int i : indices) objects.push_back(doc.GetImageItem(i));
    return objects;
  }

  std::vector<int> busyStates;
  std::vector<CFrameworkObject*> maskedInRun;
};

TEST_F(MaskWizardTest, AutomaticRunMasksTheUnmaskedImagesAndGoesOnWithTheQueue) {
  MaskFirst(1);
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  // The posted command is only recorded here, so the test calls the handler itself.
  doc.OnMaskAllImages();
  ASSERT_TRUE(doc.HasCurrentWizard());
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Masked(i)) << i;
  // Only the two that lacked a mask are masked; then the wireframe step
  // follows.
  EXPECT_EQ(maskedInRun, ItemObjects({1, 2}));
  EXPECT_EQ(posted.Take(), (std::vector<int>{40041, 40104}));
  EXPECT_EQ(busyStates, (std::vector<int>{kBusyWizard, kBusyMasking, kBusyWizard, kBusyIdle}));
  // The queue has already moved past the step whose command was just posted.
  EXPECT_EQ(doc.GetCommandQueue().size(), 2u) << "40104 taken, 40106 and 40005 left";
}

TEST_F(MaskWizardTest, ChoiceOfImagesFollowsTheMasksAndTheAutomaticMode) {
  MaskFirst(3);
  {
    // Every listed image masked: replace is chosen, unmasked-only disabled.
    CZELMaskWizard wizard(doc, doc.GetEngine());
    ASSERT_TRUE(wizard.Create(Items()));
    CZELMaskGeneratePage& page = wizard.Page();
    EXPECT_EQ(page.whichImages, 1);
    EXPECT_FALSE(page.findChild<QAbstractButton*>("4700")->isEnabled());
    EXPECT_TRUE(page.findChild<QAbstractButton*>("4701")->isChecked());
    stage_wizard_test::PictureOf(wizard, "mask-wizard-settings.png");
    wizard.PressButton(CWizard::kCancel);
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return !wizard.isVisible(); }));
    EXPECT_TRUE(wizard.IsCancelled());
  }
  {
    // Automatic: unmasked only, whatever was chosen; with nothing left to
    // mask the step runs on an empty list and the wizard finishes.
    CZELMaskWizard wizard(doc, doc.GetEngine());
    // Set before Create, so the check for 0 below proves that opening the page in automatic mode
    // overrides an earlier choice.
    wizard.Page().whichImages = 1;
    wizard.SetAutomatic(true);
    ASSERT_TRUE(wizard.Create(Items()));
    EXPECT_EQ(wizard.Page().whichImages, 0);
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return !wizard.isVisible(); }));
    EXPECT_FALSE(wizard.IsCancelled());
    EXPECT_TRUE(maskedInRun.empty()) << "no image was masked again";
  }
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
}

TEST_F(MaskWizardTest, ThresholdIsCheckedThenStoredAndTheImagesMasked) {
  MaskFirst(1);
  // Cleared after the preparatory masking, so a modified flag seen later comes from the wizard.
  doc.SetModifiedFlag(false);
  CZELMaskWizard wizard(doc, doc.GetEngine());
  ASSERT_TRUE(wizard.Create(Items()));
  CZELMaskGeneratePage& page = wizard.Page();
  EXPECT_EQ(page.whichImages, 0) << "some images lack a mask";
  EXPECT_TRUE(page.findChild<QAbstractButton*>("4700")->isEnabled());
  auto* edit = page.findChild<QLineEdit*>("1500");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text().toFloat(), doc.GetEngine().GetBackgroundThreshold());

  // The refusal is scripted before Next is pressed. With 10.5 entered the page must stay in its
  // settings and the document unmodified.
  prompter.Expect(kParseRealRange);
  edit->setText("10.5");
  wizard.PressButton(CWizard::kNext);
  EXPECT_TRUE(page.IsSettingsMode());
  EXPECT_FALSE(doc.IsModified());

  // Picks a value that differs from the stored one: 2.5 normally, 3.5 if 2.5 is already set. Both
  // are exact in binary, so the float survives the trip through the edit's text and can be
  // compared for equality.
  const float threshold = doc.GetEngine().GetBackgroundThreshold() == 2.5f ? 3.5f : 2.5f;
  edit->setText(QString::number(threshold));
  page.findChild<QAbstractButton*>("4701")->setChecked(true);
  wizard.PressButton(CWizard::kNext);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return page.IsFinished(); }));
  EXPECT_FALSE(page.IsSettingsMode());
  stage_wizard_test::PictureOf(wizard, "mask-wizard-processing.png");
  EXPECT_EQ(doc.GetEngine().GetBackgroundThreshold(), threshold);
  EXPECT_TRUE(doc.IsModified());
  // Replace: every image masked again, the first one too.
  EXPECT_EQ(maskedInRun, ItemObjects({0, 1, 2}));
  EXPECT_EQ(wizard.GetButtonFlags() & CWizard::kFlagFinish, CWizard::kFlagFinish);
  wizard.PressButton(CWizard::kFinish);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !wizard.isVisible(); }));
  EXPECT_FALSE(wizard.IsCancelled());
  // A single masking state in the whole sequence shows that the refused threshold started no run.
  EXPECT_EQ(busyStates, (std::vector<int>{kBusyWizard, kBusyMasking, kBusyWizard, kBusyIdle}));
}

}  // namespace
