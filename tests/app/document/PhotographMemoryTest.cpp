// The mask step of the window's document when a photograph cannot be read
// for want of memory: every request as large as a photograph is refused by
// the replaced operator new (tests/support/AllocationRecorder.cpp), as under
// an address space too small for one. The step fails naming memory and the
// photograph, and no photograph is rejected for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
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
  bool MaskAll() {
    ZEL& engine = doc.GetEngine();
    return doc.AutoMaskImages(Items(), engine.GetBackgroundThreshold(), engine.GetColourNormalisation(), true);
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
    try {
      MaskAll();
    } catch (const CVGException& e) {
      failure = e.what();
    }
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
  EXPECT_TRUE(MaskAll());
  for (int i = 0; i < kMemoryPhotos; ++i) EXPECT_FALSE(doc.GetEngine().IsImageRejected(i)) << i;
}
