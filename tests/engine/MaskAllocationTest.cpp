// Projects that declare masks far larger than their files, plain and
// enciphered: refused (or loaded) without any single request above the
// file's budget, and with the runs of every mask together within it. The
// program's operator new is replaced (tests/support/AllocationRecorder.cpp)
// to see the requests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ZEL.h"
#include "engine/ZELEncryptedFStream.h"
#include "engine/ZELPhotographLoading.h"
#include "engine/ZELReader.h"
#include "imaging/CVGImageIO.h"
#include "tests/engine/ProjectTextFixtures.h"
#include "tests/support/AllocationRecorder.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

// The photograph beside the projects.
constexpr int kPhotoWidth = 320, kPhotoHeight = 240;

struct MaskedImage {
  std::string path;  // the photograph: "photo.jpg" is there, others are not
  int width, height;
  std::string runs;  // the mask's run numbers
};

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// A project of masked images; padding pattern points in the first image
// make the file larger without giving its masks any more pixels.
std::string ProjectText(const std::vector<MaskedImage>& images, int padding = 0) {
  std::string text = projecttext::kHead;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const MaskedImage& m = images[i];
    text += "[IMAGE]\nPATH: \"" + m.path + "\"\nSTATUS: 2\n";
    for (int k = 0; i == 0 && k < padding; ++k)
      text += "PATTERN_POINT: " + std::to_string(k % 50) + " " + std::to_string(k / 50) + " 0 100.5 50.25\n";
    text += "WIDTH: " + std::to_string(m.width) + " HEIGHT: " + std::to_string(m.height) + "\n\nDATA: \n" + m.runs + "\n\n";
  }
  return text;
}

std::string Enciphered(const std::string& text) {
  ZELEncryptedFStream layer;
  layer.SetUpEncryption(ZELDefaultProjectFilePassword);
  std::ostringstream out, line;
  std::istringstream lines(text);
  for (std::string piece; std::getline(lines, piece);) {
    line << piece << '\n';
    layer.WriteLine(out, line);
  }
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint64_t Budget(std::uint64_t fileSize) { return ZELReader::BytesPerFileByte * fileSize + ZELReader::FloorBytes; }

struct Outcome {
  std::string error;
  allocationrecorder::Figures figures;
  std::uint64_t fileSize = 0;
  std::uint64_t runBytes = 0;  // of every mask the engine holds afterwards
};

Outcome Load(const fs::path& file, const std::string& bytes) {
  WriteFile(file, bytes);
  Outcome outcome;
  outcome.fileSize = bytes.size();
  ZEL engine;
  outcome.figures = allocationrecorder::Record([&] {
    try {
      engine.LoadProject(file);
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
  });
  for (std::size_t i = 0; i < engine.Data().masks.size(); ++i)
    if (engine.Data().masks[i].HasBody()) outcome.runBytes += engine.Data().masks[i].Body()->Runs().size() * sizeof(CVGPackedRun);
  return outcome;
}

class MaskBudget : public ::testing::Test {
protected:
  void SetUp() override {
    CVGImageIO::Save(photo_test::SmoothPhoto(kPhotoWidth, kPhotoHeight), folder.path / "photo.jpg", 90);
  }

  // Loads text, plain and enciphered: the error must start with refusal
  // (empty: it loads), and neither a single request nor what the load holds
  // at once may pass the file's budget.
  void Expect(const std::string& what, const std::string& text, const std::string& refusal) {
    for (const bool enciphered : {false, true}) {
      const std::string form = what + (enciphered ? ", enciphered" : ", plain");
      const Outcome o = Load(folder.path / "p.zel", enciphered ? Enciphered(text) : text);
      if (refusal.empty())
        EXPECT_EQ(o.error, "") << form;
      else
        EXPECT_EQ(o.error.substr(0, refusal.size()), refusal) << form << ": " << o.error;
      const std::uint64_t budget = Budget(o.fileSize);
      EXPECT_LE(o.figures.largest, budget) << form;
      EXPECT_LE(o.figures.peakHeld, budget) << form;
      EXPECT_LE(o.runBytes, budget) << form;
    }
  }

  ScratchFolder folder;
};

TEST_F(MaskBudget, HugeDeclaredMasksAreRefusedWithinTheFilesBudget) {
  const std::string whole = "0\tfffe0000";  // 65535 x 65535 pixels of 0 in one run
  const std::string beyond = "** Error at start of mask data: a mask of 65535 x 65535 pixels is beyond what a file of ";
  // One such mask in a valid project of 11 KB, its photograph beside it.
  const std::string eleven = ProjectText({{"photo.jpg", 65535, 65535, whole}}, 330);
  ASSERT_GT(eleven.size(), 11000u);
  ASSERT_LT(eleven.size(), 12000u);
  Expect("one 65535 x 65535 mask", eleven, beyond);
  // Sixty of them: the first is refused before anything is made for it.
  Expect("sixty 65535 x 65535 masks", ProjectText(std::vector<MaskedImage>(60, {"photo.jpg", 65535, 65535, whole})),
         beyond);
  // Runs given one by one: as many tokens as pixels, which the file holds.
  std::string ones = "1";
  for (int k = 1; k < 65535; ++k) ones += k % 8 == 0 ? "\n0" : "\t0";  // eight a line, as written
  Expect("65535 runs of one pixel", ProjectText({{"photo.jpg", 65535, 1, ones}}), "");
}

// Masks whose runs together take exactly the budget, and one run more
// (the reader's own tokens come on top of the runs there). The
// run numbers have the same width in both, so both files have the same
// size: "0 <n>" is no run of ones then n + 1 pixels of 0, "1 <n - 1>" one
// pixel of 1 and n of 0, one run more. Every mask is 1020 pixels wide, a
// whole number of runs of 255 a row.
TEST_F(MaskBudget, RunsAtTheEdgeOfTheBudget) {
  constexpr int kMasks = 3;
  for (const bool enciphered : {false, true}) {
    // The file's size with placeholder masks of the same text widths.
    const auto masks = [&](std::uint64_t runs, bool oneMore) {
      std::vector<MaskedImage> images;
      std::uint64_t left = runs;
      for (int k = 0; k < kMasks; ++k) {
        const std::uint64_t these = k + 1 < kMasks ? runs / kMasks / 4 * 4 : left;
        left -= these;
        const std::uint64_t pixels = these * 255;
        const bool last = k + 1 == kMasks;
        images.push_back({"missing.jpg", 1020, static_cast<int>(pixels / 1020),
                          last && oneMore ? "1\t" + Hex(pixels - 2) : "0\t" + Hex(pixels - 1)});
      }
      const std::string text = ProjectText(images, 150);
      return enciphered ? Enciphered(text) : text;
    };
    const std::uint64_t size = masks(3 * 4 * 40000, false).size();
    const std::uint64_t runs = Budget(size) / sizeof(CVGPackedRun);
    ASSERT_EQ(runs % 4, 0u);
    const std::string edge = masks(runs, false), oneMore = masks(runs, true);
    ASSERT_EQ(edge.size(), size);
    ASSERT_EQ(oneMore.size(), size);

    const std::string form = enciphered ? "enciphered" : "plain";
    // Within the budget the masks are read; each is far larger than the
    // file holds as pixels, and its photograph is missing: they stay in
    // their runs.
    const Outcome atEdge = Load(folder.path / "edge.zel", edge);
    EXPECT_EQ(atEdge.error, "") << form;
    EXPECT_EQ(atEdge.runBytes, runs * sizeof(CVGPackedRun)) << form;
    const Outcome beyond = Load(folder.path / "over.zel", oneMore);
    const std::string over = "** Error at read mask data: a mask of 1020 x ";
    EXPECT_EQ(beyond.error.substr(0, over.size()), over) << form << ": " << beyond.error;
    for (const Outcome* o : {&atEdge, &beyond}) {
      EXPECT_LE(o->figures.largest, Budget(size)) << form;
      EXPECT_LE(o->runBytes, Budget(size)) << form;
    }
  }
}

// A mask of another size than its photograph (320 x 240) is read when the
// file holds its pixels (128 a byte above the floor, here about 90,000),
// or when the photograph does: up to twice its longer side either way and
// four times its pixels. Beyond that it is refused; without its photograph
// it is read and kept in its runs.
TEST_F(MaskBudget, MasksOfAnotherSizeThanTheirPhotograph) {
  const auto uniform = [](int w, int h) { return "0\t" + Hex(static_cast<std::uint64_t>(w) * h - 1); };
  struct Case {
    const char* what;
    MaskedImage image;
    std::string refusal;
  };
  const std::string far = "** Width value error: the mask of image 0 is ";
  const Case cases[] = {
      {"twice each side", {"photo.jpg", 640, 480, uniform(640, 480)}, ""},
      {"tall, within the longer side", {"photo.jpg", 300, 640, uniform(300, 640)}, ""},
      {"half each side", {"photo.jpg", 160, 120, uniform(160, 120)}, ""},
      {"a column beyond", {"photo.jpg", 641, 480, uniform(641, 480)}, far + "641 x 480 pixels, far beyond its photograph"},
      {"a row beyond", {"photo.jpg", 200, 641, uniform(200, 641)},
       "** Height value error: the mask of image 0 is 200 x 641 pixels, far beyond its photograph"},
      {"more than four times its pixels", {"photo.jpg", 600, 600, uniform(600, 600)}, far + "600 x 600 pixels, far beyond"},
      {"65535 x 4", {"photo.jpg", 65535, 4, uniform(65535, 4)}, far + "65535 x 4 pixels, far beyond"},
      {"no photograph, more than the file holds", {"missing.jpg", 640, 480, uniform(640, 480)}, ""},
      {"no photograph named, more than the file holds", {"", 640, 480, uniform(640, 480)},
       far + "640 x 480 pixels, more than a file of "},
      {"no photograph, within the file", {"missing.jpg", 250, 250, uniform(250, 250)}, ""},
  };
  for (const Case& c : cases) Expect(c.what, ProjectText({c.image}), c.refusal);

  // A project that loads keeps its mask as the file gave it.
  ZEL engine;
  WriteFile(folder.path / "k.zel", ProjectText({{"photo.jpg", 640, 480, "3\t" + Hex(640 * 480 - 4)}}));
  engine.LoadProject(folder.path / "k.zel");
  const auto mask = engine.Data().masks[0].Unpack();
  ASSERT_EQ(mask.Width(), 640);
  ASSERT_EQ(mask.Height(), 480);
  EXPECT_EQ(mask.ConstRow(0)[2].value, 1);
  EXPECT_EQ(mask.ConstRow(0)[3].value, 0);
}

// The run numbers of a w x h mask as the writer gives them: an ellipse of
// 0 (the object) on 1, eight numbers a line.
std::string SilhouetteRuns(int w, int h) {
  std::vector<std::uint64_t> runs;  // lengths, alternately 1 and 0, from 1
  std::uint64_t ones = 0;
  for (int y = 0; y < h; ++y) {
    const double dy = (y + 0.5 - h / 2.0) / (0.4 * h);
    const int half = dy * dy < 1.0 ? static_cast<int>(0.3 * w * std::sqrt(1.0 - dy * dy)) : 0;
    if (half == 0) {
      ones += static_cast<std::uint64_t>(w);
      continue;
    }
    runs.push_back(ones + static_cast<std::uint64_t>(w / 2 - half));
    runs.push_back(static_cast<std::uint64_t>(2 * half));
    ones = static_cast<std::uint64_t>(w - w / 2 - half);
  }
  runs.push_back(ones);
  std::string text;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    // The first number is the first run itself; each after it, its length
    // less one.
    text += Hex(k == 0 ? runs[k] : runs[k] - 1);
    text += k + 1 == runs.size() ? "" : (k % 8 == 7 ? "\n" : "\t");
  }
  return text;
}

// Projects moved without their photographs load, their masks kept in their
// runs: a photograph of 3000 x 2000 with its working-size mask, as a save
// of the program keeps it, and three with full-size masks of 6000 x 4000.
// Each mask as an image would be more than the file's budget.
TEST_F(MaskBudget, ProjectsWhosePhotographsAreMissingLoadWithinTheFilesBudget) {
  const std::vector<MaskedImage> working = {{"bunny_000.png", 1532, 1020, SilhouetteRuns(1532, 1020)}};
  const std::vector<MaskedImage> full = [] {
    std::vector<MaskedImage> images;
    for (int i = 0; i < 3; ++i)
      images.push_back({"IMG_000" + std::to_string(i) + ".JPG", 6000, 4000, SilhouetteRuns(6000, 4000)});
    return images;
  }();
  for (const auto* images : {&working, &full}) {
    const std::string text = ProjectText(*images);
    for (const MaskedImage& m : *images)
      ASSERT_GT(static_cast<std::uint64_t>(m.width) * m.height, Budget(text.size()));
    Expect(images->front().path, text, "");
  }
#ifdef TAVO_PROJECT_DUMP
  // The tool describes them.
  for (const auto* images : {&working, &full}) {
    for (const bool enciphered : {false, true}) {
      const std::string text = ProjectText(*images);
      WriteFile(folder.path / "moved.zel", enciphered ? Enciphered(text) : text);
      const ToolRun run = RunTool(std::string(TAVO_PROJECT_DUMP) + " '" + (folder.path / "moved.zel").string() + "'");
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_NE(run.out.find("\"mask\":[" + std::to_string(images->front().width) + "," +
                             std::to_string(images->front().height) + "]"),
                std::string::npos)
          << run.out;
    }
  }
#endif

  // Made current while the photograph is missing: refused with the full
  // path looked for, and nothing of the mask's size is made.
  WriteFile(folder.path / "m.zel", ProjectText(working));
  ZEL engine;
  engine.LoadProject(folder.path / "m.zel");
  std::string refusal;
  const allocationrecorder::Figures figures = allocationrecorder::Record([&] {
    try {
      engine.LoadImage(0);
    } catch (const ZELFileException& e) {
      refusal = e.what();
    }
  });
  EXPECT_NE(refusal.find((folder.path / "bunny_000.png").string()), std::string::npos) << refusal;
  EXPECT_LT(figures.largest, 1532u * 1020u);
}

// A mask without its photograph may be as large as an image the readers
// read, no larger; once a photograph is found, it must hold the mask before
// the mask is made an image.
TEST_F(MaskBudget, AMaskWithoutItsPhotographIsHeldToTheReadersLimit) {
  const auto uniform = [](std::uint64_t w, std::uint64_t h) { return "0\t" + Hex(w * h - 1); };
  // 16384 x 16384 is the readers' limit; 65535 x 4097 is past it. The
  // padding gives the file the budget for the runs of each.
  const std::string within = ProjectText({{"gone.png", 16384, 16384, uniform(16384, 16384)}}, 600);
  const std::string beyond = ProjectText({{"gone.png", 65535, 4097, uniform(65535, 4097)}}, 600);
  Expect("at the readers' limit", within, "");
  Expect("past the readers' limit", beyond,
         "** Width value error: the mask of image 0 is 65535 x 4097 pixels, more than a file of ");

  // The photograph turns up, 320 x 240: it does not hold a mask of
  // 16384 x 16384, which is refused without being made.
  WriteFile(folder.path / "w.zel", within);
  ZEL engine;
  engine.LoadProject(folder.path / "w.zel");
  CVGImageIO::Save(photo_test::SmoothPhoto(kPhotoWidth, kPhotoHeight), folder.path / "gone.png", 90);
  std::string refusal;
  const allocationrecorder::Figures figures = allocationrecorder::Record([&] {
    try {
      engine.LoadImage(0);
    } catch (const std::exception& e) {
      refusal = e.what();
    }
  });
  EXPECT_EQ(refusal, "** Width value error: the mask of image 0 is 16384 x 16384 pixels, far beyond its photograph " +
                         (folder.path / "gone.png").string() + " of 320 x 240");
  EXPECT_LT(figures.largest, 16u << 20);
  EXPECT_EQ(engine.GetCurrentImageIndex(), -1);
}

}  // namespace
