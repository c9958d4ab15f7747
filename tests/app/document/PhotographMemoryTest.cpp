// The mask step and the wireframe's camera recalculation of the window's
// document when a photograph cannot be read for want of memory: every
// request as large as a photograph is refused by the replaced operator new
// (tests/support/AllocationRecorder.cpp), as under an address space too
// small for one. The step fails naming memory and the photograph, no
// photograph is rejected for it, and the user is not asked to locate one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "app/document/StepOutcome.h"
#include "core/CVGException.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/AllocationRecorder.h"
#include "tests/support/BoxViews.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

constexpr int kMemoryPhotos = 3, kPhotoWidth = 320, kPhotoHeight = 240;
// Less than a photograph's pixels (three bytes each), more than its mask's.
constexpr std::size_t kPhotographBytes = 3 * kPhotoWidth * kPhotoHeight * 9 / 10;

class PhotographMemory : public ::testing::Test {
protected:
  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    doc.AddView(&view);
    for (int i = 0; i < kMemoryPhotos; ++i)
      ASSERT_TRUE(doc.AddImageFile(
          doctest_support::WriteFlatPhoto(scratch.path / ("box" + std::to_string(i) + ".png"), kPhotoWidth, kPhotoHeight)));
    boxviews::SeeABoxOnTheMat(doc.GetEngine().Data(), kMemoryPhotos, kPhotoWidth, kPhotoHeight);
    posted.Take();
  }
  void TearDown() override {
    doc.RemoveView(&view);
    posted.Take();
  }
  std::vector<CZELProjectImage*> Items() const {
    std::vector<CZELProjectImage*> items;
    for (const auto& item : doc.GetImageItems()) items.push_back(item.get());
    return items;
  }
  // The mask step as the mask wizard runs it, on every photograph again.
  CStepOutcome MaskAll() {
    ZEL& engine = doc.GetEngine();
    return doc.AutoMaskImagesStep(Items(), engine.GetBackgroundThreshold(), engine.GetColourNormalisation(), true);
  }

  ScratchFolder scratch{"tavo-photo-memory"};
  doctest_support::PostedCommands posted{{40004, 40041, 40042, 40101, 40105, 40107}};
  CZELDoc doc;
  doctest_support::RecordingView view;
};

}  // namespace

TEST_F(PhotographMemory, AMaskStepThatCannotReadAPhotographForMemoryFailsAndRejectsNone) {
  CScriptedPrompter prompter;
  std::string failure;
  {
    const allocationrecorder::RefusingRequestsOfAtLeast refusing(kPhotographBytes);
    const CStepOutcome outcome = MaskAll();
    EXPECT_TRUE(outcome.IsFailed());
    failure = outcome.failure;
    EXPECT_GT(refusing.Refusals(), 0u);
  }
  EXPECT_NE(failure.find("not enough memory for"), std::string::npos) << failure;
  EXPECT_NE(failure.find(".png"), std::string::npos) << failure;
  for (int i = 0; i < kMemoryPhotos; ++i) {
    EXPECT_FALSE(doc.GetEngine().IsImageRejected(i)) << i;
    EXPECT_TRUE(doc.GetEngine().HasMask(i)) << i;
  }
  EXPECT_TRUE(prompter.asked.empty());

  // With the memory back the same step masks every photograph.
  EXPECT_TRUE(MaskAll().IsDone());
  for (int i = 0; i < kMemoryPhotos; ++i) EXPECT_FALSE(doc.GetEngine().IsImageRejected(i)) << i;
}

// The wireframe first gives the cameras one focal length, loading every
// photograph not yet read (here all of them, as after an open).
TEST_F(PhotographMemory, AWireframeThatCannotReadAPhotographForMemoryFailsAndRejectsNone) {
  ZEL& engine = doc.GetEngine();
  engine.Data().camerasRecalculated = false;
  doc.SetModifiedFlag(false);
  CScriptedPrompter prompter;
  prompter.Expect(35007);
  CStepOutcome outcome;
  {
    const allocationrecorder::RefusingRequestsOfAtLeast refusing(kPhotographBytes);
    outcome = doc.GenerateSurfaceStep(engine.GetDecimationThreshold(), engine.GetMaxTriangles(),
                                      engine.GetMaxSurfaceError());
    EXPECT_GT(refusing.Refusals(), 0u);
  }
  EXPECT_TRUE(outcome.IsFailed());
  ASSERT_EQ(prompter.asked.size(), 1u);
  const std::string cause = prompter.asked[0].cause;
  EXPECT_NE(cause.find("not enough memory for reading the photograph"), std::string::npos) << cause;
  EXPECT_NE(cause.find("box0.png"), std::string::npos) << cause;
  EXPECT_NE(outcome.failure.find(cause), std::string::npos) << outcome.failure;
  EXPECT_TRUE(prompter.fileRequests.empty());
  for (int i = 0; i < kMemoryPhotos; ++i) {
    EXPECT_FALSE(engine.IsImageRejected(i)) << i;
    EXPECT_TRUE(engine.IsCameraSolved(i)) << i;
  }
  EXPECT_FALSE(engine.HasModel());
  EXPECT_FALSE(engine.GetCamerasRecalculated());
  EXPECT_FALSE(doc.IsModified());
}
