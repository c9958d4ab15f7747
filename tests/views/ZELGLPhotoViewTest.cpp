// The marker page's photo view over a real project document, drawn in
// software mode: progressive loading against a whole upload of the cache's
// full decode, loading without a thread, aborts and restarts, engine changes
// and removals during loads, the layout commands and the look of the panes.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/StoredSettings.h"
#include "app/document/ZELDoc.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TraceCapture.h"
#include "views/GLTexture.h"
#include "views/ImageDragData.h"
#include "views/ZELGLPhotoView.h"

namespace fs = std::filesystem;

namespace {

using PhotoViewPixel = CVGPixelOf<CVGRGBCl, char>;

// Photographs shared by the tests, written once by the project's JPEG
// writer: a gradient with a grid drawn in (fine detail that shows any band
// out of place), and flat colours.
class PhotoViewFiles {
public:
  static const PhotoViewFiles& Get() {
    static const PhotoViewFiles files;
    return files;
  }
  fs::path large;   // 1600 x 1200, gradient and grid
  fs::path medium;  // 640 x 480, gradient and grid
  fs::path flat;    // 640 x 480, one colour
  fs::path other;   // 640 x 480, another colour

private:
  PhotoViewFiles() {
    large = Write("large.jpg", 1600, 1200, false);
    medium = Write("medium.jpg", 640, 480, false);
    flat = Write("flat.jpg", 640, 480, true, 200, 120, 60);
    other = Write("other.jpg", 640, 480, true, 40, 160, 220);
  }
  fs::path Write(const char* name, int width, int height, bool plain, int r = 0, int g = 0, int b = 0) const {
    CVGMemoryArray2D<PhotoViewPixel> image(width, height);
    PhotoViewPixel* p = image.begin();
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        if (plain) {
          *p++ = PhotoViewPixel(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
          continue;
        }
        const bool grid = x % 50 == 0 || y % 50 == 0;
        *p++ = grid ? PhotoViewPixel(255, 255, 255)
                    : PhotoViewPixel(static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                                     static_cast<std::uint8_t>((x + y) * 255 / (width + height)));
      }
    const fs::path path = folder.path / name;
    WriteJPEGFile(path, image, 90, false);
    return path;
  }
  ScratchFolder folder{"tavo-photo-view"};
};

// The bytes of every cell of a texture, read back in the current context.
std::vector<std::vector<std::uint8_t>> PhotoViewTextureBytes(const CGLTexture& texture) {
  std::vector<unsigned int> names = texture.GetCells();
  if (names.empty() && texture.GetName() != 0) names.push_back(texture.GetName());
  std::vector<std::vector<std::uint8_t>> cells;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (unsigned int name : names) {
    glBindTexture(GL_TEXTURE_2D, name);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, bytes.data());
    cells.push_back(std::move(bytes));
  }
  return cells;
}

class PhotoView : public ::testing::Test {
protected:
  static void SetUpTestSuite() { WriteGLRenderSoftware(true); }

  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    view = std::make_unique<CZELGLPhotoView>(nullptr, &doc);
    view->resize(640, 240);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_NE(view->GrabFrame().width(), 0);
  }
  void TearDown() override {
    view.reset();
    GLTextureTesting::SetMaxTextureSize(0);
  }

  CZELProjectImage* Add(const fs::path& file) {
    EXPECT_TRUE(doc.AddImageFile(file));
    return doc.GetImageItems().back().get();
  }
  // Takes posted chunks until no pane loads and pane's load is complete.
  bool WaitLoaded(int pane) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (view->IsAnyPaneLoading() || !view->IsPaneLoadComplete(pane)) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (view->TakePostedChunks() == 0) QTest::qWait(1);
    }
    view->TakePostedChunks();
    return true;
  }
  // The front texture of pane equals the whole photograph uploaded at once
  // from the cache's full decode, with the same limits.
  void ExpectFrontIsWholeUpload(int pane, const CZELProjectImage* item) {
    ZELImageCache::RGBImage decoded;
    ASSERT_TRUE(doc.GetEngine().Data().imageCache.GetImage(doc.GetEngine().GetCachedImagePath(item->GetImageIndex()),
                                                           decoded));
    ASSERT_TRUE(view->MakeCurrent());
    CGLTexture reference;
    CGLTexture::UploadParams params;
    params.rowLength = decoded.Width();
    params.height = decoded.Height();
    params.pixels = reinterpret_cast<const std::uint8_t*>(decoded.begin());
    params.maximumSize = CZELGLPhotoView::kMaxTextureSide;
    params.cellsAllowed = true;
    ASSERT_TRUE(reference.Upload(params));
    const CGLTexture& front = *view->GetFrontTexture(pane);
    EXPECT_EQ(front.GetAllocatedWidth(), decoded.Width());
    EXPECT_EQ(front.GetCellColumns(), reference.GetCellColumns());
    EXPECT_EQ(front.GetCellRows(), reference.GetCellRows());
    EXPECT_TRUE(PhotoViewTextureBytes(front) == PhotoViewTextureBytes(reference)) << "front texture differs";
    reference.Release();
    view->ReleaseCurrent();
  }
  // Drags item over the view to point and drops it there.
  void DropAt(CZELProjectImage* item, QPoint point, bool drop = true) {
    CImageDragData drag(doc, {item});
    std::unique_ptr<QMimeData> mime(drag.MakeMimeData());
    QDragEnterEvent enter(point, Qt::LinkAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    if (!drop) return;
    QDropEvent dropped(QPointF(point), Qt::LinkAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &dropped);
    EXPECT_TRUE(dropped.isAccepted());
  }

  ScratchFolder scratch;
  CScriptedPrompter prompter;
  CZELDoc doc;
  std::unique_ptr<CZELGLPhotoView> view;
};

TEST_F(PhotoView, ProgressiveLoadEndsAsAWholeUploadAndIgnoresEngineChangesMeanwhile) {
  GLTextureTesting::SetMaxTextureSize(1024);
  CZELProjectImage* earlier = Add(PhotoViewFiles::Get().medium);
  CZELProjectImage* large = Add(PhotoViewFiles::Get().large);
  int swaps = 0;
  int partialSwaps = 0;
  view->SetSwapProbe([&](int, const CGLTexture& front) {
    ++swaps;
    if (front.GetRowsDone() != 0) ++partialSwaps;
  });
  // No budget: the GUI thread hands over after the first band.
  view->GetLoadQueue().SetBudget(0, 0);
  ASSERT_TRUE(view->ShowImageInPane(large, 0, false));
  EXPECT_EQ(swaps, 0);
  ASSERT_TRUE(view->IsAnyPaneLoading()) << "the loader waits for the GUI thread's uploads";

  // The engine's lists change under the load.
  doc.DeleteImages({earlier});
  Add(PhotoViewFiles::Get().flat);
  ASSERT_EQ(large->GetImageIndex(), 0);

  ASSERT_TRUE(WaitLoaded(0));
  EXPECT_EQ(partialSwaps, 0);
  const auto levels =
      doc.GetEngine().Data().imageCache.LevelSizes(doc.GetEngine().GetCachedImagePath(large->GetImageIndex()));
  EXPECT_EQ(swaps, static_cast<int>(levels.size())) << "one swap per level";
  EXPECT_EQ(view->GetFrontTexture(0)->GetCellColumns(), 2) << "cells hold the photograph above the limit";
  ExpectFrontIsWholeUpload(0, large);
}

TEST_F(PhotoView, ASmallPhotographLoadsWithoutAThreadAndIsNotLoadedTwice) {
  CZELProjectImage* item = Add(PhotoViewFiles::Get().medium);
  view->GetLoadQueue().SetBudget(1e9, 1e9);
  {
    TraceCapture trace;
    ASSERT_TRUE(view->ShowImageInPane(item, 1, false));
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "Finished loading without threading!"),
              trace.lines.end());
  }
  EXPECT_FALSE(view->IsAnyPaneLoading());
  ExpectFrontIsWholeUpload(1, item);
  const std::uint64_t generation = view->GetLoadGeneration(1);
  EXPECT_TRUE(view->ShowImageInPane(item, 1, false));
  EXPECT_EQ(view->GetLoadGeneration(1), generation) << "shown already: nothing loaded";
  EXPECT_FALSE(view->ShowImageInPane(item, -1, false)) << "no active pane";
  EXPECT_FALSE(view->ShowImageInPane(item, 2, false)) << "no such pane";
}

TEST_F(PhotoView, DropsAbortAndRestartLoadsHidingJoinsAndASharedPhotographWaits) {
  CZELProjectImage* large = Add(PhotoViewFiles::Get().large);
  prompter.Expect(35003);  // another size than the first photograph
  CZELProjectImage* medium = Add(PhotoViewFiles::Get().medium);
  view->GetLoadQueue().SetBudget(0, 0);
  std::vector<std::uint64_t> uploads;
  view->SetUploadProbe([&](int pane, std::uint64_t generation) {
    if (pane == 0) uploads.push_back(generation);
  });

  // A drop onto the loading pane: the old load stops, none of its chunks
  // lands afterwards, the new photograph loads.
  ASSERT_TRUE(view->ShowImageInPane(large, 0, false));
  ASSERT_TRUE(view->IsAnyPaneLoading());
  const std::uint64_t first = view->GetLoadGeneration(0);
  DropAt(medium, {100, 120});
  EXPECT_EQ(view->GetActiveIndex(), 0);
  EXPECT_EQ(view->GetPane(0)->image, medium);
  const std::uint64_t second = view->GetLoadGeneration(0);
  EXPECT_EQ(second, first + 1);
  const std::size_t before = uploads.size();
  ASSERT_TRUE(WaitLoaded(0));
  ASSERT_GT(uploads.size(), before);
  EXPECT_TRUE(std::all_of(uploads.begin() + static_cast<std::ptrdiff_t>(before), uploads.end(),
                          [&](std::uint64_t g) { return g == second; }));
  ExpectFrontIsWholeUpload(0, medium);

  // The same photograph on a second pane while the first still loads it.
  ASSERT_TRUE(view->ShowImageInPane(large, 0, false));
  ASSERT_TRUE(view->IsAnyPaneLoading());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(view->ShowImageInPane(large, 1, false));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(WaitLoaded(1));
  ExpectFrontIsWholeUpload(1, large);

  // Hiding during a load joins the loaders and releases every texture.
  ASSERT_TRUE(view->ShowImageInPane(medium, 1, true));
  ASSERT_TRUE(view->IsAnyPaneLoading());
  view->hide();
  EXPECT_FALSE(view->IsAnyPaneLoading());
  for (int pane = 0; pane < 2; ++pane)
    for (const CGLTexture& texture : view->GetPane(pane)->textures) EXPECT_TRUE(texture.IsEmpty()) << pane;
}

TEST_F(PhotoView, ARemovedPhotographLeavesItsPanesEvenWhileHidden) {
  CZELProjectImage* item = Add(PhotoViewFiles::Get().medium);
  Add(PhotoViewFiles::Get().flat);
  view->OnActivateView(true);
  view->GetLoadQueue().SetBudget(0, 0);
  ASSERT_TRUE(view->ShowImageInPane(item, 0, false));
  ASSERT_NE(view->GetTitleBar(0), nullptr);
  EXPECT_FALSE(view->GetTitleBar(0)->text().isEmpty());
  view->hide();
  // Shown while hidden: nothing happens.
  doc.CFrameworkDocument::UpdateAllViews(nullptr, kHintShowForMasking, doc.GetImageItem(1));
  EXPECT_EQ(view->GetPane(1)->image, nullptr);
  doc.DeleteImages({item});
  EXPECT_EQ(view->GetPane(0)->image, nullptr);
  EXPECT_TRUE(view->GetTitleBar(0)->text().isEmpty());
  EXPECT_FALSE(view->IsAnyPaneLoading());
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  EXPECT_FALSE(view->GrabFrame().isNull());
}

// The panes of each layout by their place before the command (-1: a new
// pane), and where the active pane ends up.
struct PhotoViewLayoutCase {
  const char* name;
  int start;  // 1, 2 (side by side), -2 (stacked), 4
  int active;
  int command;
  std::vector<int> panes;  // empty: the command is disabled
  int newActive;
};

class PhotoViewLayouts : public PhotoView {
protected:
  // From whatever layout: one pane, then the start layout.
  void Arrange(int start) {
    view->SetActiveIndex(0);
    view->OnLayoutCommand(CZELGLPhotoView::kSingleViewCommand);
    if (start == 2) view->OnLayoutCommand(CZELGLPhotoView::kSplitVerticallyCommand);
    if (start == -2) view->OnLayoutCommand(CZELGLPhotoView::kSplitHorizontallyCommand);
    if (start == 4) view->OnLayoutCommand(CZELGLPhotoView::kSplitBothCommand);
  }
};

TEST_F(PhotoViewLayouts, EachCommandFromEachLayout) {
  const PhotoViewLayoutCase cases[] = {
      {"one: single", 1, 0, 39009, {}, 0},
      {"one: stacked", 1, 0, 39010, {-1, 0}, 1},
      {"one: side by side", 1, 0, 39011, {0, -1}, 0},
      {"one: four", 1, 0, 39012, {-1, -1, 0, -1}, 2},
      {"side by side: single", 2, 1, 39009, {1}, 0},
      {"side by side: stacked", 2, 1, 39010, {1, 0}, 0},
      {"side by side: side by side", 2, 1, 39011, {}, 0},
      {"side by side: four", 2, 1, 39012, {-1, -1, 0, 1}, 3},
      {"stacked: single", -2, 0, 39009, {0}, 0},
      {"stacked: stacked", -2, 0, 39010, {}, 0},
      {"stacked: side by side", -2, 0, 39011, {1, 0}, 1},
      {"stacked: four", -2, 0, 39012, {0, -1, 1, -1}, 0},
      {"four: single", 4, 3, 39009, {3}, 0},
      {"four: stacked", 4, 3, 39010, {1, 3}, 1},
      {"four: stacked from the first", 4, 0, 39010, {0, 2}, 0},
      {"four: side by side", 4, 3, 39011, {2, 3}, 1},
      {"four: side by side from the first", 4, 1, 39011, {0, 1}, 1},
      {"four: four", 4, 3, 39012, {}, 0},
  };
  for (const PhotoViewLayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Arrange(c.start);
    view->SetActiveIndex(c.active);
    std::vector<const CGLPane*> before;
    for (int i = 0; i < view->GetPaneCount(); ++i) {
      before.push_back(view->GetPane(i));
      view->GetPane(i)->ZoomAbout(2.0f, 0.1f, 0.1f);
    }
    const bool enabled = view->IsLayoutCommandEnabled(c.command);
    ASSERT_EQ(enabled, !c.panes.empty());
    if (!enabled) continue;
    view->OnLayoutCommand(c.command);
    ASSERT_EQ(view->GetPaneCount(), static_cast<int>(c.panes.size()));
    for (int i = 0; i < view->GetPaneCount(); ++i) {
      const CGLPane* pane = view->GetPane(i);
      if (c.panes[static_cast<std::size_t>(i)] >= 0)
        EXPECT_EQ(pane, before[static_cast<std::size_t>(c.panes[static_cast<std::size_t>(i)])]) << i;
      else
        EXPECT_EQ(std::find(before.begin(), before.end(), pane), before.end()) << i << " is new";
      EXPECT_EQ(pane->zoom, 1.0f);
      EXPECT_EQ(pane->panX, 0.0f);
      EXPECT_EQ(pane->panY, 0.0f);
    }
    EXPECT_EQ(view->GetActiveIndex(), c.newActive);
    // The grid tiles the client.
    const int columns = view->GetColumns();
    const CGLPane* last = view->GetPane(view->GetPaneCount() - 1);
    EXPECT_EQ(last->left + last->width, 640);
    EXPECT_EQ(last->bottom + last->height, 240);
    EXPECT_EQ(view->GetPane(0)->width, 640 / columns);
  }
}

TEST_F(PhotoView, BordersFittedImageAndDropOutline) {
  CZELProjectImage* flat = Add(PhotoViewFiles::Get().flat);
  view->GetLoadQueue().SetBudget(1e9, 1e9);
  view->SetActiveIndex(0);
  // Two panes of 320 x 240: the 4:3 photograph fills pane 0.
  ASSERT_TRUE(view->ShowImageInPane(flat, 0, false));
  QImage frame = view->GrabFrame();
  ASSERT_EQ(frame.width(), 640);
  const auto rgb = [&frame](int x, int y) { return frame.pixel(x, y) & 0xffffff; };
  for (int x : {0, 1, 318, 319}) EXPECT_EQ(rgb(x, 120), 0xff0000u) << "active border at " << x;
  for (int x : {320, 321, 638, 639}) EXPECT_EQ(rgb(x, 120), 0x999999u) << "grey border at " << x;
  for (int y : {0, 1, 238, 239}) EXPECT_EQ(rgb(160, y), 0xff0000u) << y;
  const QColor inside(rgb(160, 120));
  EXPECT_NEAR(inside.red(), 200, 3);
  EXPECT_NEAR(inside.green(), 120, 3);
  EXPECT_NEAR(inside.blue(), 60, 3);
  EXPECT_EQ(rgb(480, 120), 0u) << "an empty pane is black";

  // Stacked panes of 640 x 120: the photograph spans 160 pixels in the
  // middle, black either side.
  view->OnLayoutCommand(CZELGLPhotoView::kSplitHorizontallyCommand);
  ASSERT_EQ(view->GetPane(1)->image, flat);
  ASSERT_TRUE(WaitLoaded(1));
  frame = view->GrabFrame();
  const int y = 60;  // the top pane
  EXPECT_EQ(rgb(237, y), 0u);
  EXPECT_NE(rgb(243, y), 0u);
  EXPECT_NE(rgb(397, y), 0u);
  EXPECT_EQ(rgb(403, y), 0u);

  // A drag over the view: black outlines with white ones inside.
  DropAt(flat, {320, 60}, false);
  frame = view->GrabFrame();
  const QRect r = CImageDragData(doc, {flat}).FeedbackRects({320, 60}).front();
  EXPECT_EQ(rgb(r.left(), 60), 0u);
  EXPECT_EQ(rgb(r.left() + 1, 60), 0xffffffu);
  EXPECT_EQ(rgb(320, r.top()), 0u);
  EXPECT_EQ(rgb(320, r.top() + 1), 0xffffffu);
  QDragLeaveEvent leave;
  QApplication::sendEvent(view.get(), &leave);
}

}  // namespace
