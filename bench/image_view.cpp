// The marker page's photo view loading a 24-megapixel photograph (6000 x
// 4000 JPEG) into one pane: the time to the first visible chunk, to full
// resolution, and the longest single stretch of loading work on the GUI
// thread (the first pass, and each turn taking posted chunks); beside it, a
// plain full decode of the same file by the project's JPEG reader.
//
//   image_view [FOLDER]   (default: a new folder under $TMPDIR, removed after)
//
// Needs a display (run under xvfb-run without one); draws in software mode.
// Times are wall-clock milliseconds, medians of the rounds.

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/core/StoredSettings.h"
#include "app/document/ZELDoc.h"
#include "bench/BenchPhoto.h"
#include "bench/BenchTiming.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "views/ZELGLPhotoView.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::AnswerHelp(argc, argv,
                        "usage: image_view [FOLDER]\nTimes the photo view loading a 6000 x 4000 JPEG written to "
                        "FOLDER (default: a new folder under $TMPDIR, removed after) into one pane; needs a display; "
                        "prints wall-clock milliseconds (medians).\n"))
    return 0;
  bool own = false;
  const fs::path folder = bench::InputFolder(argc, argv, "image-view", own);
  if (folder.empty()) return 1;
  fs::create_directories(folder / "config");
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  WriteGLRenderSoftware(true);

  const fs::path file = BenchPhotoCopies(folder, 1, 6000, 4000).front();
  CZELDoc doc;
  doc.SetSkipImageDialog(true);
  doc.OnNewDocument();
  if (!doc.AddImageFile(file)) {
    std::fprintf(stderr, "image_view: cannot add %s\n", file.c_str());
    return 1;
  }
  CZELProjectImage* item = doc.GetImageItems().back().get();

  std::vector<double> firstChunk, fullResolution, longestStretch, firstPass, decode;
  for (int round = 0; round < kRounds; ++round) {
    CZELGLPhotoView view(nullptr, &doc);
    view.resize(1200, 800);
    view.OnLayoutCommand(CZELGLPhotoView::kSingleViewCommand);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
      std::fprintf(stderr, "image_view: no display\n");
      return 1;
    }
    view.GrabFrame();
    Clock::time_point start;
    Clock::time_point firstSwap{};
    view.SetSwapProbe([&](int, const CGLTexture&) {
      if (firstSwap == Clock::time_point{}) firstSwap = Clock::now();
    });
    start = Clock::now();
    view.ShowImageInPane(item, 0, false);
    double longest = Ms(Clock::now() - start);
    firstPass.push_back(longest);
    while (view.IsAnyPaneLoading() || !view.IsPaneLoadComplete(0)) {
      const auto turn = Clock::now();
      if (view.TakePostedChunks() > 0)
        longest = std::max(longest, Ms(Clock::now() - turn));
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    fullResolution.push_back(Ms(Clock::now() - start));
    firstChunk.push_back(Ms(firstSwap - start));
    longestStretch.push_back(longest);

    const auto d = Clock::now();
    const CVGGenericImage2D image = CVGImageIO::Load(file);
    decode.push_back(Ms(Clock::now() - d));
    if (image.Width() != 6000) std::fprintf(stderr, "image_view: the reader gave %d wide\n", image.Width());
  }

  std::printf("6000 x 4000 JPEG (24 MP) in one 1200 x 800 pane, software drawing; %d rounds, medians\n", kRounds);
  std::printf("levels of the cached photograph:");
  for (const auto& [w, h] : doc.GetEngine().Data().imageCache.LevelSizes(doc.GetEngine().GetCachedImagePath(0)))
    std::printf(" %d x %d", w, h);
  std::printf("\n");
  std::printf("first visible chunk                          %8.2f ms\n", Median(firstChunk));
  std::printf("full resolution                              %8.2f ms\n", Median(fullResolution));
  std::printf("longest GUI-thread loading stretch           %8.2f ms  (first pass %.2f ms; budget 40 ms)\n",
              Median(longestStretch), Median(firstPass));
  std::printf("plain full decode by the JPEG reader         %8.2f ms\n", Median(decode));
  if (own) fs::remove_all(folder);
  return 0;
}
