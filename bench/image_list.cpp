// The image list with 200 project images whose 4000 x 3000 photographs were
// loaded once (their 80 x 80 thumbnails built from the working copies):
// the full refresh that builds every row (texts, both thumbnails), the
// redraw of every thumbnail (settings changed), and the recalculated
// cameras' hint with 10 groups changed (and with none).
//
//   image_list [FOLDER]   (default: a new folder under $TMPDIR, removed after)
//
// Times are wall-clock milliseconds, medians of the rounds; no anchor.

#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/document/ZELDoc.h"
#include "bench/BenchPhoto.h"
#include "bench/BenchTiming.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "views/ImagesView.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 200;
constexpr int kFiles = 8;
constexpr int kRounds = 7;

double MedianMsOf(int rounds, const std::function<void(int)>& run) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const auto a = Clock::now();
    run(round);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::AnswerHelp(argc, argv,
                        "usage: image_list [FOLDER]\nTimes the image list over 200 loaded 4000 x 3000 photographs "
                        "written to FOLDER (default: a new folder under $TMPDIR, removed after); prints wall-clock "
                        "milliseconds (medians).\n"))
    return 0;
  bool own = false;
  const fs::path folder = bench::InputFolder(argc, argv, "image-list", own);
  if (folder.empty()) return 1;
  // The program's settings of this run stay in the folder; no display.
  bench::KeepShellSettingsIn(folder);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);

  // A few files, each the photograph of many items.
  const std::vector<fs::path> files = BenchPhotoCopies(folder, kFiles, 4000, 3000);

  CZELDoc doc;
  doc.SetSkipImageDialog(true);
  doc.OnNewDocument();
  for (int i = 0; i < kItems; ++i) doc.AddImageFile(files[static_cast<std::size_t>(i % kFiles)]);
  std::vector<CZELProjectImage*> items;
  for (const auto& item : doc.GetImageItems()) items.push_back(item.get());
  // The list draws each image as it becomes current, when the item builds
  // its thumbnail from the working copy.
  CImagesView view(nullptr, &doc, nullptr);
  view.resize(1200, 120);
  const auto loadStart = Clock::now();
  doc.LoadThumbnails(items);
  const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - loadStart).count();
  int loaded = 0;
  for (const CZELProjectImage* item : items)
    if (!item->ImageThumbnail().isNull()) ++loaded;

  const double refresh = MedianMsOf(kRounds, [&](int) { doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintFullRefresh, nullptr); });
  const double redraw = MedianMsOf(kRounds, [&](int) { doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintSettingsChanged, nullptr); });
  ZELPrivateData& data = doc.GetEngine().Data();
  const int drawsBefore = view.GetThumbnailDrawCount();
  const double groups = MedianMsOf(kRounds, [&](int round) {
    for (int k = 0; k < 10; ++k) data.markup[static_cast<std::size_t>(k * 20)].clusterId = round % 2 == 0 ? k : -1;
    doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintCamerasRecalculated, nullptr);
  });
  const int groupDraws = view.GetThumbnailDrawCount() - drawsBefore;
  const double unchanged =
      MedianMsOf(kRounds, [&](int) { doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintCamerasRecalculated, nullptr); });

  std::printf("%d items over %d synthetic 4000x3000 JPEGs (%d thumbnails loaded in %.0f ms); %d rounds, medians\n",
              kItems, kFiles, loaded, loadMs, kRounds);
  std::printf("full refresh: %d rows, texts and both thumbnails   %8.2f ms  (%.3f ms a row)\n", kItems, refresh,
              refresh / kItems);
  std::printf("settings changed: every thumbnail redrawn          %8.2f ms  (%.3f ms a row)\n", redraw,
              redraw / kItems);
  std::printf("cameras recalculated, 10 groups changed            %8.2f ms  (%d thumbnails redrawn in %d rounds)\n",
              groups, groupDraws, kRounds);
  std::printf("cameras recalculated, no group changed             %8.2f ms\n", unchanged);
  if (own) fs::remove_all(folder);
  return 0;
}
