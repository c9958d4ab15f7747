// Opening a project through the document, as the program opens one named
// on its command line or chosen by the user: the project is read, and its
// first masked or solved photograph made current with its mask. A project
// of a few kilobytes declaring a mask of 65535 x 65535 pixels (4.3 GB as an
// image) must open or be refused within a bound, and a mask of another size
// than its photograph must still open. The program's operator new is
// replaced (tests/support/AllocationRecorder.cpp) to measure what the open
// holds; the images of the engine are all taken through it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "tests/support/AllocationRecorder.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

namespace fs = std::filesystem;

// What an open may hold at once, whatever the project declares: the
// engine's and the document's own state with a 320 x 240 photograph, its
// cached copy and a mask of up to four times its pixels, with room to spare.
constexpr std::size_t kOpenBound = 16u << 20;

// A project of one photograph with a w x h mask given as one run of 0,
// made larger by padding pattern points to about padTo bytes.
void WriteProject(const fs::path& file, int w, int h, std::size_t padTo, const std::string& photo = "photo.png") {
  std::string text =
      "[VERSION]\nZEL: 3.1\n\n[LENS]\nLENS_MM: 35\nCCD_MAX_MM: 35\n"
      "[IMAGE]\nPATH: \"" + photo + "\"\nSTATUS: 2\n";
  for (int k = 0; text.size() < padTo; ++k) text += "PATTERN_POINT: " + std::to_string(k) + " 1 0 100.5 50.25\n";
  char run[32];
  std::snprintf(run, sizeof run, "%llx", static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h) - 1);
  text += "WIDTH: " + std::to_string(w) + " HEIGHT: " + std::to_string(h) + "\n\nDATA: \n0\t" + run + "\n\n";
  std::ofstream(file, std::ios::binary) << text;
}

class OpenMemory : public ::testing::Test {
protected:
  void SetUp() override { doctest_support::WriteFlatPhoto(scratch.path / "photo.png", 320, 240); }

  allocationrecorder::Figures Open(const fs::path& file, bool& opened) {
    return allocationrecorder::Record([&] { opened = doc.OnOpenDocument(file); });
  }

  ScratchFolder scratch;
  doctest_support::PostedCommands posted;
  CZELDoc doc;
};

TEST_F(OpenMemory, ElevenKilobytesDeclaringAHugeMaskAreRefusedWithinTheBound) {
  const fs::path file = scratch.path / "huge.zel";
  WriteProject(file, 65535, 65535, 11 * 1024);
  ASSERT_GT(fs::file_size(file), 11000u);
  CScriptedPrompter prompter;
  prompter.Expect(35022);
  bool opened = true;
  const allocationrecorder::Figures figures = Open(file, opened);
  EXPECT_FALSE(opened);
  EXPECT_EQ(doc.GetEngine().GetImageCount(), 0);
  EXPECT_LE(figures.peakHeld, kOpenBound);
  EXPECT_LE(figures.largest, kOpenBound);
}

TEST_F(OpenMemory, AMaskOfAnotherSizeThanItsPhotographOpensWithinTheBound) {
  // Twice the photograph's sides: the photograph holds it, the file alone
  // would not.
  const fs::path file = scratch.path / "twice.zel";
  WriteProject(file, 640, 480, 0);
  CScriptedPrompter prompter;
  bool opened = false;
  const allocationrecorder::Figures figures = Open(file, opened);
  ASSERT_TRUE(opened);
  ASSERT_NE(doc.GetCurrentImageItem(), nullptr);
  std::uint8_t* pixels = nullptr;
  int w = 0, h = 0;
  doc.GetEngine().GetCurrentMaskBuffer(pixels, w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_LE(figures.peakHeld, kOpenBound);
  EXPECT_LE(figures.largest, kOpenBound);
  posted.Take();
}

// A project whose photograph is missing opens and asks for it (the full
// path looked for); its mask of 6000 x 4000 (24 MB as an image, more than
// the bound) is never made an image.
TEST_F(OpenMemory, AProjectWhosePhotographIsMissingOpensAndAsksForIt) {
  const fs::path file = scratch.path / "moved.zel";
  WriteProject(file, 6000, 4000, 2048, "IMG_0001.JPG");
  CScriptedPrompter prompter;
  prompter.Expect(35005, MessageAnswer::No);
  bool opened = false;
  const allocationrecorder::Figures figures = Open(file, opened);
  EXPECT_TRUE(opened);
  EXPECT_EQ(doc.GetEngine().GetImageCount(), 1);
  ASSERT_FALSE(prompter.asked.empty());
  EXPECT_EQ(prompter.asked.front().textId, 35005);
  EXPECT_EQ(prompter.asked.front().args, std::vector<std::string>{(scratch.path / "IMG_0001.JPG").string()});
  EXPECT_LE(figures.peakHeld, kOpenBound);
  EXPECT_LE(figures.largest, kOpenBound);
  posted.Take();
}

}  // namespace
