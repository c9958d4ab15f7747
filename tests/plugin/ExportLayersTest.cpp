#include <gtest/gtest.h>

#include "plugin/ExportLayers.h"
#include "plugin/HandOverFiles.h"
#include "tests/plugin/PluginFixtures.h"

namespace {

using namespace plugin_test;

struct Export {
  Export() : folder(tmp.path / "handover" / "") { fs::create_directories(folder); }
  ExportReport Run() { return ExportLayers(host, folder, folder / kListFileName, temp, files); }

  ScopedTmpDir tmp;
  fs::path folder;
  FakeHost host;
  TempFileList temp;
  RecordingFiles files;
};

// The reduced image as an independent loop computes it: the host's nearest
// column of each output pixel, f rows summed and divided.
std::string ReferencePixels(const Rect& b, int f, int W, int H) {
  std::string out;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      const int x = b.left + static_cast<int>(static_cast<long long>(X) * b.Width() / W);
      for (auto sample : {RedAt, GreenAt, BlueAt}) {
        unsigned sum = 0;
        for (int k = 0; k < f; ++k) sum += sample(x, b.top + Y * f + k);
        out += static_cast<char>(sum / static_cast<unsigned>(f));
      }
    }
  return out;
}

TEST(ExportLayers, WritesImagesMasksAndTheList) {
  Export e;
  e.host.bounds = {10, 20, 47, 41};  // 37 x 21, not at the origin
  FakeLayer& cup = e.host.AddLayer("Cup ( fLen: 35 ccd: 35 id:\"Make\" \"Model\")");
  cup.transparency = std::make_unique<FunctionChannel>(0, [](int x, int) { return static_cast<std::uint8_t>(x * 4); });
  FakeLayer& both = e.host.AddLayer("Both");
  both.transparency = std::make_unique<FunctionChannel>(0, [](int, int) { return std::uint8_t{0}; });
  both.layerMask = std::make_unique<FunctionChannel>(0, [](int, int) { return std::uint8_t{200}; });
  e.host.AddLayer("Background");
  e.host.AddLayer("Cup");

  const ExportReport report = e.Run();
  ASSERT_EQ(report.status, ExportStatus::Completed);
  const std::string folderText = e.folder.string();
  EXPECT_EQ(ReadFileText(e.folder / kListFileName),
            folderText + "\r\nCup.ppm.gz\r\nBoth.ppm.gz\r\nBackground.ppm.gz\r\nCup_2.ppm.gz");

  const Pnm image = ParsePnm(ReadGzip(e.folder / "Cup.ppm.gz"));
  EXPECT_EQ(image.magic, "P6");
  EXPECT_TRUE(image.hasComment);
  EXPECT_EQ(image.comment, "( fLen: 35 ccd: 35 id:\"Make\" \"Model\")");
  EXPECT_EQ(image.width, 37);
  EXPECT_EQ(image.height, 21);
  EXPECT_EQ(image.maximum, 255);
  EXPECT_EQ(image.samples, ReferencePixels(e.host.bounds, 1, 37, 21));

  // At full size a mask byte is 255 exactly where the source is 128 or more.
  const Pnm mask = ParsePnm(ReadGzip(e.folder / "Cup.pgm.gz"));
  EXPECT_EQ(mask.magic, "P5");
  EXPECT_FALSE(mask.hasComment);
  ASSERT_EQ(mask.width, 37);
  for (int x = 0; x < 37; ++x)
    EXPECT_EQ(static_cast<std::uint8_t>(mask.samples[static_cast<std::size_t>(x)]), (10 + x) * 4 % 256 >= 128 ? 255 : 0)
        << x;

  // The layer mask wins over transparency; no mask source, no mask file.
  EXPECT_EQ(ParsePnm(ReadGzip(e.folder / "Both.pgm.gz")).samples, std::string(37 * 21, '\xff'));
  EXPECT_FALSE(ParsePnm(ReadGzip(e.folder / "Background.ppm.gz")).hasComment);
  EXPECT_FALSE(fs::exists(e.folder / "Background.pgm.gz"));

  // Every image path then its mask path, the mask listed even when unwritten.
  std::vector<fs::path> expected;
  for (const char* base : {"Cup", "Both", "Background", "Cup_2"}) {
    expected.push_back(e.folder / (std::string(base) + kImageSuffix));
    expected.push_back(e.folder / (std::string(base) + kMaskSuffix));
  }
  EXPECT_EQ(e.temp.Paths(), expected);
}

TEST(ExportLayers, ReducedDocumentsAverageWholeGroupsOfRows) {
  struct Case {
    Rect bounds;
    int f, W, H;
  };
  // 3601 x 3601: the last source row is dropped; 5001 wide: 1667 rounded up.
  for (const Case& c : {Case{{0, 0, 3601, 3601}, 3, 1200, 1200}, Case{{5, 7, 5006, 4007}, 3, 1672, 1333}}) {
    Export e;
    e.host.bounds = c.bounds;
    FakeLayer& layer = e.host.AddLayer("Big");
    // Three rows of a group hold 127, 129, 128 in column 0: a sum of exactly
    // 128 f is masked in; one less is not.
    layer.transparency = std::make_unique<FunctionChannel>(0, [&](int x, int y) {
      const int row = (y - c.bounds.top) % 3;
      const int base = x == c.bounds.left ? 128 : 40;
      const int bump = (x == c.bounds.left && ((y - c.bounds.top) / 3) % 2 == 1) ? -1 : 0;
      return static_cast<std::uint8_t>(base + (row == 0 ? -1 + bump : row == 1 ? 1 : 0));
    });
    ASSERT_EQ(e.Run().status, ExportStatus::Completed);
    const Pnm image = ParsePnm(ReadGzip(e.folder / "Big.ppm.gz"));
    ASSERT_EQ(image.width, c.W);
    ASSERT_EQ(image.height, c.H);
    EXPECT_TRUE(image.samples == ReferencePixels(c.bounds, c.f, c.W, c.H)) << c.W;
    const Pnm mask = ParsePnm(ReadGzip(e.folder / "Big.pgm.gz"));
    ASSERT_EQ(mask.width, c.W);
    EXPECT_EQ(static_cast<std::uint8_t>(mask.samples[0]), 255);                          // 127 + 129 + 128
    EXPECT_EQ(static_cast<std::uint8_t>(mask.samples[static_cast<std::size_t>(c.W)]), 0);  // one less
    EXPECT_EQ(static_cast<std::uint8_t>(mask.samples[1]), 0);
  }
}

TEST(ExportLayers, ProgressCountsEveryLayerAndAbortStopsAtRowChecks) {
  {
    Export e;
    e.host.bounds = {0, 0, 8, 250};
    e.host.AddLayer("A");
    e.host.AddLayer("Adjustment", false);
    e.host.AddLayer("C");
    const ExportReport report = e.Run();
    EXPECT_EQ(report.skippedLayers, 1);
    // Per layer at its start, then at rows 0, 100 and 200; none inside the
    // skipped layer; the last report is T of T + 1.
    const std::vector<std::pair<int, int>> expected{{0, 31},  {0, 31},  {4, 31},  {8, 31},  {10, 31},
                                                    {20, 31}, {20, 31}, {24, 31}, {28, 31}, {31, 32}};
    EXPECT_EQ(e.host.progress, expected);
    EXPECT_EQ(report.listed, (std::vector<std::string>{"A.ppm.gz", "C.ppm.gz"}));
  }
  {
    // Abort asked at layer A's start, its rows 0, 100 and 200, layer B's
    // start, B's row 0, then at B's row 100.
    Export e;
    e.host.bounds = {0, 0, 8, 250};
    FakeLayer& a = e.host.AddLayer("A");
    a.transparency = std::make_unique<FunctionChannel>(0, RedAt);
    e.host.AddLayer("B");
    e.host.abortAtCall = 7;
    const ExportReport report = e.Run();
    EXPECT_EQ(report.status, ExportStatus::Aborted);
    EXPECT_EQ(e.host.layers[1].channels[0]->reads, 100);  // B's rows 0 to 99
    // The files are closed: what they hold is a whole gzip stream.
    EXPECT_NO_THROW(ReadGzip(e.folder / "B.ppm.gz"));
    const std::vector<fs::path> expected{e.folder / "A.ppm.gz", e.folder / "A.pgm.gz", e.folder / "B.ppm.gz",
                                         e.folder / "B.pgm.gz"};
    EXPECT_EQ(e.temp.Paths(), expected);
    e.temp.DeleteAll(e.files);
    EXPECT_EQ(e.files.removed, std::vector<fs::path>(expected.rbegin(), expected.rend()));
    EXPECT_EQ(FolderNames(e.folder), std::vector<std::string>{kListFileName});
  }
}

TEST(ExportLayers, UnwritableOrUnreadableLayersAreLeftOutAndReported) {
  Export e;
  e.host.AddLayer("First");
  e.host.AddLayer(std::string(300, 'n'));  // longer than a file name may be
  FakeLayer& broken = e.host.AddLayer("Broken");
  broken.transparency = std::make_unique<FunctionChannel>(0, RedAt);
  broken.channels[1]->failAtRead = 5;
  e.host.AddLayer("Last");
  const ExportReport report = e.Run();
  EXPECT_EQ(report.status, ExportStatus::Completed);
  EXPECT_EQ(report.failedLayers, (std::vector<std::string>{std::string(300, 'n'), "Broken"}));
  EXPECT_EQ(ReadFileText(e.folder / kListFileName), e.folder.string() + "\r\nFirst.ppm.gz\r\nLast.ppm.gz");
  const std::vector<fs::path> expected{e.folder / "First.ppm.gz", e.folder / "First.pgm.gz", e.folder / "Last.ppm.gz",
                                       e.folder / "Last.pgm.gz"};
  EXPECT_EQ(e.temp.Paths(), expected);
  EXPECT_EQ(FolderNames(e.folder), (std::vector<std::string>{"First.ppm.gz", "Last.ppm.gz", kListFileName}));
}

TEST(ExportLayers, AListFileThatCannotBeWrittenFailsTheExport) {
  Export e;
  e.host.AddLayer("A");
  const ExportReport report =
      ExportLayers(e.host, e.folder / "missing" / "", e.folder / "missing" / kListFileName, e.temp, e.files);
  EXPECT_EQ(report.status, ExportStatus::ListFailed);
  EXPECT_TRUE(e.temp.Paths().empty());
}

}  // namespace
