/*
 * Drives the panes of a photograph view from loading to drawing. ShowImageInPane wraps the
 * engine's progressive load in a chunk source and starts the pane's loader; loader threads post
 * chunks into one shared queue, which is drained on the GUI thread, and RenderGL then draws each
 * pane's front texture. A pane's index is at once its grid cell, its engine display slot and the
 * index of its bars, so a layout change stops the loads, reorders the panes and restarts what was
 * unfinished. Hiding and destruction also stop the loads before textures or panes go. Bars and
 * router commands appear only when the view is activated.
 */
#include "views/ZELGLPhotoView.h"

#include <GL/gl.h>

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "app/core/CommandRouter.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "app/frame/MainMenu.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "views/GLDropFeedback.h"
#include "views/MarkerArtwork.h"
#include "views/PaneNavigationBar.h"
#include "views/ZELGLPhotoViewPane.h"

namespace {

// Shared key: the constructor stores the popup under this id and contextMenuEvent looks it up
// again.
constexpr int kPhotoViewMenu = 864;
// How long a show waits for another pane that still loads the same
// photograph.
constexpr std::chrono::milliseconds kPhotoViewBusyBound{2000};

// The steps of a photograph's progressive display in the engine, by path
// and display slot, both taken on the GUI thread.
class PhotoViewEngineSource : public CPaneChunkSource {
public:
  // The path is held by value, so the source does not depend on the caller's string. The engine is
  // held by reference and must outlive the source.
  PhotoViewEngineSource(ZEL& zel, CVGString imagePath, int displaySlot)
      : engine(zel), path(std::move(imagePath)), slot(displaySlot) {}

  // One engine step. A step may bring no pixels: the chunk is then left empty while the result
  // still says whether more steps follow, so an empty chunk alone does not mean the end.
  bool Next(PaneChunk& chunk) override {
    ZEL::RGBPixel* pixels = nullptr;
    int width = 0, fullHeight = 0, levelWidth = 0, levelHeight = 0, rows = 0;
    const bool more =
        engine.StepProgressiveImageLoad(path, slot, width, fullHeight, pixels, levelWidth, levelHeight, rows);
    chunk = {};
    if (pixels != nullptr) {
      // The pixels are handed on as plain bytes, three to a pixel. Padding in RGBPixel would shift
      // the colours along the row, so the build fails instead.
      static_assert(sizeof(ZEL::RGBPixel) == 3);
      // The chunk points into the buffer the engine returned; nothing is copied here.
      chunk.pixels = reinterpret_cast<const std::uint8_t*>(pixels);
      chunk.rowLength = width;
      chunk.rows = rows;
      chunk.levelWidth = levelWidth;
      chunk.levelHeight = levelHeight;
    }
    return more;
  }
  // The abort is addressed by path alone, whereas Release gives back the one slot of this pane.
  void Abort() override { engine.AbortProgressiveImageLoad(path); }
  void Release() override { engine.ReleaseProgressiveSlot(path, slot); }

private:
  ZEL& engine;
  CVGString path;
  int slot;
};

}  // namespace

CZELGLPhotoView::CZELGLPhotoView(QWidget* parent, CZELDoc* document)
    : COpenGLView(parent), queue([this] {
        // Called on loader threads: the queued call runs on the GUI thread
        // and is dropped when the view has gone.
        QMetaObject::invokeMethod(this, [this] { queue.Drain(); }, Qt::QueuedConnection);
      }) {
  setAcceptDrops(true);
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  newMarkerCursor = MarkerCursor(kNewMarkerCursor);
  placeMarkerCursor = MarkerCursor(kPlaceMarkerCursor);
  // Two panes to match the initial grid of 2 columns and 1 row; the grid and the number of panes
  // must agree from the start.
  panes.push_back(std::make_unique<Pane>(*this));
  panes.push_back(std::make_unique<Pane>(*this));
  // Entries that only open a submenu carry id 0; the others carry the ids that RegisterCommands
  // binds while the view is active.
  SetMenuPopup(kPhotoViewMenu, 0,
               {"Mar&ker Tools",
                0,
                {{"&Arrange Window",
                  0,
                  {{"&One view", kSingleViewCommand, {}},
                   {"Split &horizontally", kSplitHorizontallyCommand, {}},
                   {"Split &vertically", kSplitVerticallyCommand, {}},
                   {"Split &both", kSplitBothCommand, {}}}},
                 {"&Markers",
                  0,
                  {{"&New Marker", kNewMarkerCommand, {}},
                   {"&Merge two markers", kMergeMarkersCommand, {}},
                   {"&Delete Marker", kDeleteMarkerCommand, {}}}},
                 {"&Select  mode", kSelectToolCommand, {}},
                 {"&Pan mode", kPanToolCommand, {}},
                 {"&Zoom mode", kZoomToolCommand, {}}}});
  if (document != nullptr) document->AddView(this);
}

// The order matters. The loader threads end first, then the document forgets the view, then the
// panes go. Members are destroyed in reverse order of declaration, so panes left to the implicit
// destruction would outlive the queue their loaders work with.
CZELGLPhotoView::~CZELGLPhotoView() {
  StopAllPaneLoads();
  if (CFrameworkDocument* document = GetDocument()) document->RemoveView(this);
  DeletePanes(std::move(panes));
  dropSupport.Reset();
}

// Null when the view has no document or one of another type, so callers test the result.
CZELDoc* CZELGLPhotoView::GetZELDoc() const { return dynamic_cast<CZELDoc*>(GetDocument()); }

// Null for an index outside the current panes. LayoutPanes relies on this to find the grid cells
// and bars that have no pane.
CGLPane* CZELGLPhotoView::GetPane(int index) const {
  if (index < 0 || index >= GetPaneCount()) return nullptr;
  return &panes[static_cast<std::size_t>(index)]->pane;
}

const CGLTexture* CZELGLPhotoView::GetFrontTexture(int index) const {
  if (index < 0 || index >= GetPaneCount()) return nullptr;
  const Pane& p = *panes[static_cast<std::size_t>(index)];
  return &p.pane.textures[p.loader->FrontTexture()];
}

// Bounded by kMaxPanes rather than the pane count, because bars exist for all four places and
// those without a pane are merely hidden. Null until CreateBars has run.
QLabel* CZELGLPhotoView::GetTitleBar(int index) const {
  return index >= 0 && index < kMaxPanes ? titleBars[static_cast<std::size_t>(index)] : nullptr;
}

std::uint64_t CZELGLPhotoView::GetLoadGeneration(int index) const {
  if (index < 0 || index >= GetPaneCount()) return 0;
  return panes[static_cast<std::size_t>(index)]->loader->Generation();
}

bool CZELGLPhotoView::IsPaneLoadComplete(int index) const {
  if (index < 0 || index >= GetPaneCount()) return false;
  return panes[static_cast<std::size_t>(index)]->loader->IsComplete();
}

CGLPane* CZELGLPhotoView::GetActivePane() {
  if (activeIndex < 0) activeIndex = 0;
  return GetPane(activeIndex);
}

// -1 is accepted and leaves no pane active; an index past the last pane is ignored. The redraw
// moves the red border.
void CZELGLPhotoView::SetActiveIndex(int index) {
  if (index == activeIndex || index < -1 || index >= GetPaneCount()) return;
  activeIndex = index;
  update();
}

bool CZELGLPhotoView::IsAnyPaneLoading() const {
  return std::any_of(panes.begin(), panes.end(), [](const auto& p) { return p->loader->IsLoading(); });
}

void CZELGLPhotoView::AbortAllPaneLoads() {
  for (auto& p : panes) p->loader->Abort();
}

void CZELGLPhotoView::StopAllPaneLoads() {
  // Every load is told first, so that the waits run side by side.
  AbortAllPaneLoads();
  for (auto& p : panes) p->loader->Stop();
  // After the threads have ended, this takes the chunks they had already posted, so none is left
  // waiting for panes that the caller may be about to move or delete.
  queue.Drain();
}

void CZELGLPhotoView::ReloadUnfinishedPanes() {
  for (int i = 0; i < GetPaneCount(); ++i) {
    Pane& p = *panes[static_cast<std::size_t>(i)];
    if (p.pane.image != nullptr && (!p.loader->IsComplete() || p.loader->NeedsReload())) {
      // Cleared before the show, so that a mark set during the new load survives for the next
      // call. The show is forced because the pane already names this image and would otherwise
      // return at once.
      p.loader->ClearNeedsReload();
      ShowImageInPane(p.pane.image, i, true);
    }
  }
}

// ---- showing a photograph

bool CZELGLPhotoView::ShowImageInPane(CZELProjectImage* item, int index, bool force) {
  // The active index may itself be -1, in which case the range test below makes the call fail.
  if (index == -1) index = activeIndex;
  if (index < 0 || index >= GetPaneCount() || item == nullptr) return false;
  Pane& p = *panes[static_cast<std::size_t>(index)];
  // Success here means only that the pane already names this item; its load may still be running
  // or have been cut short. Callers that want a fresh load pass force.
  if (!force && p.pane.image == item) return true;
  if (item->GetWidth() * item->GetHeight() == 0) {
    if (CZELDoc* doc = GetZELDoc()) doc->MakeImageCurrent(item);
  }
  // Tested before the old load is stopped, so a refusal leaves the pane's present photograph and
  // load undisturbed.
  if (!item->PrepareLoad()) return false;

  // The old load ends first: it must not hold the cache of the photograph
  // this pane is about to load.
  p.loader->Stop();

  // Another pane may still load this photograph: its chunks are taken
  // meanwhile, so that its loader can go on.
  const auto waitEnd = std::chrono::steady_clock::now() + kPhotoViewBusyBound;
  // This loop blocks the event loop, so the queued drain calls cannot run. Draining here lets the
  // other pane's loader move on; the thread sleeps 1 ms only when nothing was waiting. After 2
  // seconds the show gives up, and the pane still names its former image.
  while (item->IsLoadBusy()) {
    if (std::chrono::steady_clock::now() > waitEnd) {
      Trace("failed to wait for image thread");
      return false;
    }
    if (queue.Drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Set before the load starts and kept even if it fails, so that a later ReloadUnfinishedPanes
  // can try the same photograph again.
  p.pane.image = item;
  if (QLabel* title = GetTitleBar(index)) {
    title->setText(QString::fromStdString(item->GetDisplayName()));
    title->adjustSize();
    title->show();
  }
  ZEL* engine = item->GetEngine();
  // The pane index doubles as the engine's display slot, so panes showing the same photograph use
  // different slots.
  auto source = std::make_unique<PhotoViewEngineSource>(*engine, engine->GetCachedImagePath(item->GetImageIndex()),
                                                        index);
  const CPaneLoader::Outcome outcome = p.loader->Start(std::move(source), force);
  update();
  return outcome != CPaneLoader::Outcome::Failed;
}

// ---- layout

void CZELGLPhotoView::LayoutPanes(int width, int height, int gridColumns, int gridRows) {
  // Cells are numbered from the bottom row up. In a 2 x 2 grid, row 1 and column 0 give 1 * 2 + 0
  // = 2, the upper left pane.
  for (int r = 0; r < gridRows; ++r)
    for (int c = 0; c < gridColumns; ++c)
      if (CGLPane* pane = GetPane(r * gridColumns + c)) pane->SetTile(width, height, c, r, gridColumns, gridRows);
  // Runs over all four places, not just the current panes, so that bars left over from a larger
  // layout are hidden. For a pane with bottom 0 in a view 600 high, a bar 20 high goes to y = 600
  // - 0 - 20 - 5 = 575.
  for (int i = 0; i < kMaxPanes; ++i) {
    CPaneNavigationBar* bar = navigationBars[static_cast<std::size_t>(i)];
    if (bar == nullptr) continue;
    const CGLPane* pane = GetPane(i);
    if (pane == nullptr) {
      bar->hide();
      continue;
    }
    // The pane's lower-left corner, in widget pixels (y downwards).
    bar->move(pane->left + kBarInset, clientHeight - pane->bottom - bar->height() - kBarInset);
    bar->show();
    bar->raise();
  }
  // CreateBars makes all the title bars in one go, so a null first entry means there are none yet.
  // A resize can come here before the first activation.
  if (titleBars[0] == nullptr) return;
  for (int i = 0; i < kMaxPanes; ++i) {
    QLabel* title = titleBars[static_cast<std::size_t>(i)];
    const CGLPane* pane = GetPane(i);
    if (pane == nullptr || pane->image == nullptr) {
      title->hide();
      continue;
    }
    // Set again on each layout, because a pane's photograph may now sit under another index and so
    // another bar. For a pane with bottom 300 and height 300 in a view 600 high, the bar's y is
    // 600 - 300 - 300 + 5 = 5.
    title->setText(QString::fromStdString(pane->image->GetDisplayName()));
    title->adjustSize();
    // The pane's upper-left corner, in widget pixels (y downwards).
    title->move(pane->left + kBarInset, clientHeight - pane->bottom - pane->height + kBarInset);
    title->show();
    title->raise();
  }
}

// The command for the layout already in force is disabled. OnLayoutCommand depends on this: its
// branches do not handle a change to the same layout.
bool CZELGLPhotoView::IsLayoutCommandEnabled(int id) const {
  switch (id) {
    case kSingleViewCommand:
      return GetPaneCount() > 1;
    case kSplitHorizontallyCommand:
      return !(columns == 1 && rows == 2);
    case kSplitVerticallyCommand:
      return !(columns == 2 && rows == 1);
    case kSplitBothCommand:
      return GetPaneCount() != 4;
    default:
      return false;
  }
}

// Rebuilds the pane list by moving kept panes out of the old one in their new order and filling
// gaps with fresh panes. Whatever remains in the old list is deleted. The loads are stopped first,
// since their panes change index or disappear.
void CZELGLPhotoView::OnLayoutCommand(int id) {
  if (!IsLayoutCommandEnabled(id)) return;
  StopAllPaneLoads();
  if (activeIndex < 0) activeIndex = 0;
  const int count = GetPaneCount();
  std::vector<std::unique_ptr<Pane>> old = std::move(panes);
  // Remembered by address, since the index loses its meaning once the panes are reordered.
  Pane* active = old[static_cast<std::size_t>(activeIndex)].get();
  const auto take = [&old](int i) { return std::move(old[static_cast<std::size_t>(i)]); };
  const auto fresh = [this] { return std::make_unique<Pane>(*this); };
  std::vector<std::unique_ptr<Pane>> next;
  int newColumns = 1, newRows = 1;
  // Tells the two layouts with two panes apart. It is taken before columns and rows change.
  const bool sideBySide = count == 2 && columns == 2;
  switch (id) {
    case kSingleViewCommand:
      next.push_back(take(activeIndex));
      break;
    // A single pane moves to the top. Of two side by side, the left one goes to the top. Of four,
    // the active pane's column stays: with pane 3 active, c is 1 and panes 1 and 3 become bottom
    // and top.
    case kSplitHorizontallyCommand:  // 1 column x 2 rows, index 0 at the bottom
      newRows = 2;
      if (count == 1) {
        next.push_back(fresh());
        next.push_back(take(0));
      } else if (sideBySide) {
        next.push_back(take(1));
        next.push_back(take(0));
      } else {
        const int c = activeIndex % 2;
        next.push_back(take(c));
        next.push_back(take(c + 2));
      }
      break;
    // Two panes here are stacked, since side by side is disabled: the top one, index 1, goes to
    // the left. Of four, the active pane's row stays: with pane 3 active, first is 2 and panes 2
    // and 3 remain.
    case kSplitVerticallyCommand:  // 2 columns x 1 row
      newColumns = 2;
      if (count == 1) {
        next.push_back(take(0));
        next.push_back(fresh());
      } else if (count == 2) {
        next.push_back(take(1));
        next.push_back(take(0));
      } else {
        const int first = activeIndex < 2 ? 0 : 2;
        next.push_back(take(first));
        next.push_back(take(first + 1));
      }
      break;
    // A single pane goes to index 2, the upper left. Two side by side become the top row, and two
    // stacked ones become the left column, at indices 0 and 2; fresh panes fill the rest.
    case kSplitBothCommand:  // 2 x 2, indices 0 and 1 the bottom row
      newColumns = newRows = 2;
      if (count == 1) {
        next.push_back(fresh());
        next.push_back(fresh());
        next.push_back(take(0));
        next.push_back(fresh());
      } else if (sideBySide) {
        next.push_back(fresh());
        next.push_back(fresh());
        next.push_back(take(0));
        next.push_back(take(1));
      } else {
        next.push_back(take(0));
        next.push_back(fresh());
        next.push_back(take(1));
        next.push_back(fresh());
      }
      break;
    default:
      return;
  }
  panes = std::move(next);
  activeIndex = 0;
  // Each branch above keeps the active pane, so this finds its new index. The views are reset
  // because zoom and pan were chosen for tiles of another shape.
  for (int i = 0; i < GetPaneCount(); ++i) {
    panes[static_cast<std::size_t>(i)]->pane.ResetView();
    if (panes[static_cast<std::size_t>(i)].get() == active) activeIndex = i;
  }
  columns = newColumns;
  rows = newRows;
  // Moving a pane out leaves a null pointer behind, and DeletePanes dereferences each entry, so
  // the nulls must go first.
  old.erase(std::remove(old.begin(), old.end(), nullptr), old.end());
  DeletePanes(std::move(old));
  LayoutPanes(clientWidth, clientHeight, columns, rows);
  // A pane keeps its display slot by its index: loads cut short by the
  // change start again in their pane's new place.
  ReloadUnfinishedPanes();
  update();
}

// Takes the panes by value, so the caller's list no longer holds them while they are torn down.
// The loads are stopped before the context is made current and before anything they use is
// destroyed.
void CZELGLPhotoView::DeletePanes(std::vector<std::unique_ptr<Pane>> dropped) {
  if (dropped.empty()) return;
  for (auto& p : dropped) p->loader->Stop();
  const bool current = HasContext() && MakeCurrent();
  for (auto& p : dropped) {
    p->loader.reset();
    if (!current) {
      // No context: the names went with it.
      p->pane.textures[0] = CGLTexture();
      p->pane.textures[1] = CGLTexture();
    }
  }
  // Destroys the panes before ReleaseCurrent, so that any GL names they free are freed in this
  // view's context.
  dropped.clear();
  if (current) ReleaseCurrent();
}

// The panes keep their image pointers when their textures are released. An empty front texture
// next to an image is what tells OnActivateView to load again.
void CZELGLPhotoView::ReleaseAllTextures() {
  if (!HasContext() || !MakeCurrent()) {
    // No context: the sprites' names went with it.
    for (CGLTexture& sprite : markerSprites) sprite = CGLTexture();
    return;
  }
  for (auto& p : panes)
    for (CGLTexture& texture : p->pane.textures)
      if (!texture.IsEmpty()) texture.Release();
  for (CGLTexture& sprite : markerSprites)
    if (!sprite.IsEmpty()) sprite.Release();
  ReleaseCurrent();
}

// ---- hints, activation and life cycle

void CZELGLPhotoView::NoteItemRemoved(CZELProjectImage* item) {
  // The search goes on after a match, since several panes may show the same photograph. Each load
  // is stopped before the pointer is cleared, so no loader still works for the item once the hint
  // returns. DrawPane skips the old texture because it also asks for an image.
  if (item == nullptr) return;
  for (int i = 0; i < GetPaneCount(); ++i) {
    Pane& p = *panes[static_cast<std::size_t>(i)];
    if (p.pane.image != item) continue;
    p.loader->Stop();
    p.pane.image = nullptr;
    if (QLabel* title = GetTitleBar(i)) title->setText(QString());
    InvalidatePane(&p.pane);
  }
}

void CZELGLPhotoView::OnUpdate(CFrameworkView*, long hint, CFrameworkObject* object) {
  // Even while hidden, no pane may keep an item that is going away.
  if (hint == kHintImageRemoving) NoteItemRemoved(dynamic_cast<CZELProjectImage*>(object));
  if (!isVisible()) return;
  if (hint == kHintShowForMasking) {
    // ShowImageInPane reads -1 as the active pane and fails if there is none, so one is chosen
    // first.
    if (activeIndex == -1) activeIndex = 0;
    if (auto* item = dynamic_cast<CZELProjectImage*>(object)) ShowImageInPane(item, -1, false);
  }
  update();
}

// Does its work once; later activations return at the first test. The view is the Qt parent of the
// bars and deletes them, so the arrays hold plain pointers. The bars stay hidden until LayoutPanes
// places them.
void CZELGLPhotoView::CreateBars() {
  if (titleBars[0] != nullptr) return;
  for (int i = 0; i < kMaxPanes; ++i) {
    auto* bar = new CPaneNavigationBar(this, i, [this](int steps, int pane) { StepImage(steps, pane); });
    bar->setObjectName(QStringLiteral("858"));
    bar->hide();
    navigationBars[static_cast<std::size_t>(i)] = bar;
  }
  for (QLabel*& title : titleBars) {
    title = new QLabel(this);
    title->setObjectName(QStringLiteral("5077"));
    title->setAutoFillBackground(true);
    title->hide();
  }
}

namespace {

// Used both to register and to remove the commands. Keeping one list ensures that a command added
// here is also taken off the router on deactivation.
constexpr int kPhotoViewMarkerCommands[] = {
    CZELGLPhotoView::kNewMarkerCommand,    CZELGLPhotoView::kSelectToolCommand,   CZELGLPhotoView::kPanToolCommand,
    CZELGLPhotoView::kZoomToolCommand,     CZELGLPhotoView::kMergeMarkersCommand, CZELGLPhotoView::kUndoMarkerCommand,
    CZELGLPhotoView::kRedoMarkerCommand,   CZELGLPhotoView::kDeleteMarkerCommand, CZELGLPhotoView::kEditUndoCommand,
    CZELGLPhotoView::kEditRedoCommand};

}  // namespace

// The handlers capture this view, so they must not stay on the router after it is gone.
// OnActivateView(false) removes the same ids.
void CZELGLPhotoView::RegisterCommands() {
  CCommandRouter* router = CCommandRouter::Current();
  if (router == nullptr) return;
  for (int id : {kSingleViewCommand, kSplitHorizontallyCommand, kSplitVerticallyCommand, kSplitBothCommand}) {
    router->On(
        CommandLevel::CurrentView, id, [this, id] { OnLayoutCommand(id); },
        [this, id](CCmdUI& ui) { ui.Enable(IsLayoutCommandEnabled(id)); }, this);
  }
  for (int id : kPhotoViewMarkerCommands) {
    router->On(
        CommandLevel::CurrentView, id, [this, id] { OnMarkerCommand(id); },
        [this, id](CCmdUI& ui) {
          bool checked = false;
          ui.Enable(IsMarkerCommandEnabled(id, &checked));
          // The range 39021 to 39024 covers the three tools and the merge command, which show a
          // check mark. The other ids fall outside it and are only enabled or disabled.
          if (id >= kSelectToolCommand && id <= kMergeMarkersCommand) ui.SetCheck(checked);
        },
        this);
  }
}

void CZELGLPhotoView::OnActivateView(bool activate) {
  COpenGLView::OnActivateView(activate);
  if (!activate) {
    if (CCommandRouter* router = CCommandRouter::Current()) {
      for (int id : {kSingleViewCommand, kSplitHorizontallyCommand, kSplitVerticallyCommand, kSplitBothCommand})
        router->Remove(CommandLevel::CurrentView, id);
      for (int id : kPhotoViewMarkerCommands) router->Remove(CommandLevel::CurrentView, id);
    }
    return;
  }
  // The bars must exist before LayoutPanes can place them, and both come before the reload so that
  // ShowImageInPane finds its title bars.
  RegisterCommands();
  CreateBars();
  LayoutPanes(clientWidth, clientHeight, columns, rows);
  update();
  for (int i = 0; i < GetPaneCount(); ++i) {
    const Pane& p = *panes[static_cast<std::size_t>(i)];
    // Only panes with a photograph but no texture are loaded again, as after hideEvent has
    // released the textures. Panes that still have their picture are left alone.
    if (p.pane.image != nullptr && p.pane.textures[p.loader->FrontTexture()].IsEmpty())
      ShowImageInPane(p.pane.image, i, true);
  }
}

void CZELGLPhotoView::showEvent(QShowEvent* event) {
  COpenGLView::showEvent(event);
  update();
}

void CZELGLPhotoView::hideEvent(QHideEvent* event) {
  // The stop also drains the queue, so no late chunk is uploaded into a texture that the next call
  // has released.
  StopAllPaneLoads();
  ReleaseAllTextures();
  COpenGLView::hideEvent(event);
}

// A pointer that matches no pane, or a pane that is loading, sets no mark. The update still leads
// to paintEvent, which marks all idle panes if no mark is set at all.
void CZELGLPhotoView::InvalidatePane(CGLPane* pane) {
  for (auto& p : panes)
    if (&p->pane == pane && !p->loader->IsLoading()) p->loader->needsRedraw.store(true);
  update();
}

// ---- drawing

void CZELGLPhotoView::InitGL() {
  COpenGLView::InitGL();
  glDisable(GL_DEPTH_TEST);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glDisable(GL_CULL_FACE);
  // Every frame clears first; the widget's framebuffer does not exist yet
  // here.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  LoadMarkerSprites();
}

void CZELGLPhotoView::ResizeGL(int width, int height) {
  // A resize to 0 x 0 is not recorded, so the panes and bars keep their last usable layout. A
  // single zero side is recorded, and DrawPane then skips panes without area.
  if (width != 0 || height != 0) {
    clientWidth = width;
    clientHeight = height;
    LayoutPanes(width, height, columns, rows);
  }
  COpenGLView::ResizeGL(width, height);
}

void CZELGLPhotoView::paintEvent(QPaintEvent* event) {
  // A frame shows every pane when none asked for it.
  const bool anyAsked =
      std::any_of(panes.begin(), panes.end(), [](const auto& p) { return p->loader->needsRedraw.load(); });
  if (!anyAsked)
    for (auto& p : panes)
      if (!p->loader->IsLoading()) p->loader->needsRedraw.store(true);
  COpenGLView::paintEvent(event);
}

void CZELGLPhotoView::RenderGL() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const int mouseX = mousePosition.x();
  // Widget y runs downwards and pane y upwards: in a view 600 high, a mouse at y 100 is at 500
  // here.
  const int mouseY = clientHeight - mousePosition.y();
  // The pane under the mouse is drawn first and the others follow by index. With the mouse over
  // pane 2 of four, the order is 2, 0, 1, 3.
  std::vector<int> order;
  for (int i = 0; i < GetPaneCount(); ++i)
    if (GetPane(i)->Contains(mouseX, mouseY)) order.push_back(i);
  for (int i = 0; i < GetPaneCount(); ++i)
    if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
  // All panes are drawn, whether marked or not, because the clear above wiped the whole frame. The
  // marks are therefore all reset here.
  for (int i : order) {
    DrawPane(i);
    panes[static_cast<std::size_t>(i)]->loader->needsRedraw.store(false);
  }
  DrawDropFeedback();
  glFinish();
}

void CZELGLPhotoView::DrawPane(int index) {
  Pane& p = *panes[static_cast<std::size_t>(index)];
  const CGLPane& pane = p.pane;
  // Also keeps the aspect ratios and border sums below from dividing by zero.
  if (pane.width < 1 || pane.height < 1) return;
  glViewport(pane.left, pane.bottom, pane.width, pane.height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glDisable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  glColor3f(0.0f, 0.0f, 0.0f);
  // With both matrices at identity this covers the whole viewport, whatever the pane's zoom.
  // glColor3f implies an alpha of 1, unlike the clear colour's 0.
  glRectf(-1.0f, -1.0f, 1.0f, 1.0f);

  // Square pixels: the visible extent is 2t x 2 for a wide pane (t its
  // aspect), 2 x 2/t otherwise.
  const float t = static_cast<float>(pane.width) / static_cast<float>(pane.height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // GL applies the last matrix call to the vertices first: the aspect scale below comes first and
  // the pane's own view after it, so that view works on normalised units.
  pane.Apply();
  if (t > 1.0f)
    glScalef(1.0f / t, 1.0f, 1.0f);
  else
    glScalef(1.0f, t, 1.0f);
  glMatrixMode(GL_MODELVIEW);
  // A pane of 800 x 400 has t = 2 and an extent of 4 x 2; the scale of 1/2 in x maps -2..2 back to
  // -1..1.
  const float extentWidth = t > 1.0f ? 2.0f * t : 2.0f;
  const float extentHeight = t > 1.0f ? 2.0f : 2.0f / t;

  CZELProjectImage* image = pane.image;
  CGLTexture& front = p.pane.textures[p.loader->FrontTexture()];
  if (image != nullptr && !front.IsEmpty() && image->GetDisplayHeight() > 0) {
    // Fits the whole photograph into the extent. With a = 1.5 in a pane of t = 2, the height of 2
    // is the limit and w = 2 * 1.5 = 3; when a is at least t, the width is filled instead.
    const float a = static_cast<float>(image->GetDisplayWidth()) / static_cast<float>(image->GetDisplayHeight());
    float w = extentWidth;
    float h = extentHeight;
    if (a >= t)
      h = w / a;
    else
      w = h * a;
    // Counts quarter turns. The w and h above describe the picture as displayed, so for odd turns
    // they are swapped before the rotation: a 1 x 2 display is drawn as a 2 x 1 plane turned by 90
    // degrees.
    const int orientation = image->GetOrientation();
    const bool turned = orientation % 2 != 0;
    renderer.DrawImagePlane(front, turned ? h : w, turned ? w : h, 1.0f, 0.0f, 0.0f,
                            static_cast<float>(orientation) * 90.0f);
    DrawPaneOverlay(index, w, h);
  }

  // The border, 2 pixels wide along the pane's edges.
  glViewport(pane.left, pane.bottom, pane.width, pane.height);
  // Back to plain normalised coordinates, so the border ignores the pane's zoom and pan.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_TEXTURE_2D);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glLineWidth(2.0f);
  if (index == activeIndex)
    glColor3f(1.0f, 0.0f, 0.0f);
  else
    glColor3f(0.6f, 0.6f, 0.6f);
  // Sets the line's centre 0.75 pixel inside each edge, so most of its width stays within the
  // viewport. For a width of 300, bx is 298.5 / 300 = 0.995.
  const float bx = (static_cast<float>(pane.width) - 1.5f) / static_cast<float>(pane.width);
  const float by = (static_cast<float>(pane.height) - 1.5f) / static_cast<float>(pane.height);
  glBegin(GL_QUADS);
  glVertex2f(-bx, -by);
  glVertex2f(bx, -by);
  glVertex2f(bx, by);
  glVertex2f(-bx, by);
  glEnd();
  // Polygon mode and line width are global GL state and would otherwise carry over into the next
  // pane or the drop feedback.
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glLineWidth(1.0f);
}

void CZELGLPhotoView::DrawDropFeedback() { DrawImageDropFeedback(dropSupport, clientWidth, clientHeight); }

// ---- mouse, drops and the context menu

int CZELGLPhotoView::PaneAt(QPoint point) const {
  const int y = clientHeight - point.y();
  for (int i = 0; i < GetPaneCount(); ++i)
    if (GetPane(i)->Contains(point.x(), y)) return i;
  return -1;
}

void CZELGLPhotoView::dragEnterEvent(QDragEnterEvent* event) {
  if (dropSupport.DragEnter(this, event->mimeData(), event->position().toPoint(), GetZELDoc())) {
    // The action follows the modifier keys held at this moment, so it is worked out again on each
    // move and at the drop.
    event->setDropAction(CImageDropSupport::DropActionFor(event->modifiers()));
    event->accept();
  } else {
    event->ignore();
  }
}

void CZELGLPhotoView::dragMoveEvent(QDragMoveEvent* event) {
  if (dropSupport.DragOver(event->position().toPoint())) {
    event->setDropAction(CImageDropSupport::DropActionFor(event->modifiers()));
    event->accept();
  } else {
    event->ignore();
  }
}

void CZELGLPhotoView::dragLeaveEvent(QDragLeaveEvent*) { dropSupport.DragLeave(); }

void CZELGLPhotoView::dropEvent(QDropEvent* event) {
  const QPoint point = event->position().toPoint();
  const int pane = PaneAt(point);
  // Comes before the show below, which goes to the active pane. A drop outside all panes leaves
  // the active index as it was, and the photograph goes to that pane.
  if (pane >= 0) SetActiveIndex(pane);
  std::unique_ptr<CImageDragData> data = dropSupport.Drop(point);
  CZELDoc* doc = GetZELDoc();
  if (!data || doc == nullptr) {
    event->ignore();
    return;
  }
  const std::vector<CZELProjectImage*> items = data->GetImages(*doc);
  // Of several dropped photographs only the first is shown. Without force, dropping the one
  // already in the pane does not load it again.
  if (!items.empty()) ShowImageInPane(items.front(), -1, false);
  setFocus();
  event->setDropAction(CImageDropSupport::DropActionFor(event->modifiers()));
  event->accept();
}

void CZELGLPhotoView::contextMenuEvent(QContextMenuEvent* event) {
  CCommandRouter* router = CCommandRouter::Current();
  const std::vector<MenuNode>& menu = MenuResource(kPhotoViewMenu);
  if (router == nullptr || menu.empty()) return;
  QMenu* popup = BuildPopupMenu(menu.front(), *router, this);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  // popup returns at once instead of waiting for a choice, so the menu must outlive this function;
  // WA_DeleteOnClose disposes of it when it closes.
  popup->popup(event->globalPos());
}

// Only stores a factory; the view is made when the slot is filled. It then belongs to the given
// parent widget and joins the given document in its constructor.
void RegisterPhotoViewSlot() {
  RegisterFrameSlot(FrameSlot::MarkerView, [](const FrameSlotPlace& place) -> QWidget* {
    return new CZELGLPhotoView(place.parent, place.document);
  });
}
