// build-model's cameras and masks stages in this process, under the replaced
// operator new of the allocation recorder (tests/support/AllocationRecorder.cpp):
// a photograph that cannot be read for want of memory fails the stage, which
// names memory and the photograph and leaves every photograph as it was (the
// tool then exits 1 without saving); a damaged photograph is still rejected
// by the masks stage.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/AllocationRecorder.h"
#include "tests/support/BoxViews.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/PhotographStages.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 3, kWidth = 320, kHeight = 240;
// Less than a photograph's pixels (three bytes each), more than its mask's.
constexpr std::size_t kPhotographBytes = 3 * kWidth * kHeight * 9 / 10;

// An engine of three photographs p0.png, p1.png, p2.png; with solved, their
// cameras see a box on the mat.
class StageProject {
public:
  explicit StageProject(bool solved) {
    engine.SetProjectFolder(folder.path);
    for (int i = 0; i < kPhotos; ++i) {
      const fs::path file = folder.path / ("p" + std::to_string(i) + ".png");
      CVGImageIO::Save(photo_test::SmoothPhoto(kWidth, kHeight, i), file, 90);
      engine.AddImage(file.c_str());
    }
    if (solved) {
      boxviews::SeeABoxOnTheMat(engine.Data(), kPhotos, kWidth, kHeight);
      for (int i = 0; i < kPhotos; ++i) engine.Data().flags[static_cast<std::size_t>(i)] &= ~ZELPrivateData::HasMask;
    }
  }
  ScratchFolder folder{"tavo-stage-memory"};
  ZEL engine;
};

struct MemoryCase {
  const char* stage;
  bool solved;  // the cameras are solved before it
  std::function<std::string(ZEL&)> run;
  const char* failure;
};

const MemoryCase kMemoryCases[] = {
    {"masks", true, [](ZEL& e) { return buildmodel::MasksStage(e, {}); },
     "masks stage: not enough memory for reading the photograph p0.png"},
    {"cameras", false, [](ZEL& e) { return buildmodel::CamerasStage(e); },
     "cameras stage: not enough memory for reading the photograph p0.png"},
};

}  // namespace

TEST(BuildModelStages, APhotographUnreadForWantOfMemoryFailsTheStageAndChangesNoPhotograph) {
  for (const MemoryCase& c : kMemoryCases) {
    SCOPED_TRACE(c.stage);
    StageProject project(c.solved);
    std::string failure;
    {
      const allocationrecorder::RefusingRequestsOfAtLeast refusing(kPhotographBytes);
      try {
        c.run(project.engine);
      } catch (const std::runtime_error& e) {
        failure = e.what();
      }
      EXPECT_GT(refusing.Refusals(), 0u);
    }
    EXPECT_EQ(failure, c.failure);
    for (int i = 0; i < kPhotos; ++i) {
      EXPECT_FALSE(project.engine.IsImageRejected(i)) << i;
      EXPECT_FALSE(project.engine.HasMask(i)) << i;
      EXPECT_TRUE(project.engine.IsMatImage(i)) << i;
      EXPECT_EQ(project.engine.IsCameraSolved(i), c.solved) << i;
    }
  }
}

TEST(BuildModelStages, TheMasksStageStillRejectsADamagedPhotograph) {
  StageProject project(true);
  std::ofstream(project.folder.path / "p1.png", std::ios::binary | std::ios::trunc) << "\x89PNG\r\n\x1a\n damaged";
  const std::string record = buildmodel::MasksStage(project.engine, {});
  EXPECT_NE(record.find("\"rejected\": 1"), std::string::npos) << record;
  EXPECT_FALSE(project.engine.IsImageRejected(0));
  EXPECT_TRUE(project.engine.IsImageRejected(1));
  EXPECT_FALSE(project.engine.IsImageRejected(2));
}
