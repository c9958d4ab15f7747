#pragma once
// The marker page's view: one, two or four photographs of the project side
// by side, each in a pane of its own with its own zoom and pan. A pane loads
// its photograph progressively (see PaneLoader.h): the first chunks on the
// GUI thread, the rest decoded on the pane's loader thread and uploaded here.

#include <QPoint>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/document/Framework.h"
#include "views/ImageDragData.h"
#include "views/ModelRenderer.h"
#include "views/OpenGLView.h"
#include "views/PaneLoader.h"
#include "views/ViewCamera.h"

class CZELDoc;
class CZELProjectImage;
class QLabel;

class CZELGLPhotoView : public COpenGLView, public CFrameworkView {
public:
  static constexpr int kSingleViewCommand = 39009;
  static constexpr int kSplitHorizontallyCommand = 39010;  // one above the other
  static constexpr int kSplitVerticallyCommand = 39011;    // side by side
  static constexpr int kSplitBothCommand = 39012;
  static constexpr int kMaxPanes = 4;
  // The largest side of a pane texture.
  static constexpr int kMaxTextureSide = 2048;
  // Title bars: inset from the pane's upper-left corner.
  static constexpr int kBarInset = 5;

  // Joins document when one is given.
  explicit CZELGLPhotoView(QWidget* parent = nullptr, CZELDoc* document = nullptr);
  ~CZELGLPhotoView() override;

  CZELDoc* GetZELDoc() const;
  void OnUpdate(CFrameworkView* sender, long hint, CFrameworkObject* object) override;
  void OnActivateView(bool activate) override;

  // Shows item in pane index (-1: the active pane). Without force, a pane
  // already showing item is left as it is. False when there is no such
  // pane, the photograph cannot be loaded, or another pane keeps it busy.
  bool ShowImageInPane(CZELProjectImage* item, int index = -1, bool force = false);
  bool IsAnyPaneLoading() const;
  // Asks every loading pane to stop, without waiting.
  void AbortAllPaneLoads();
  // Stops every pane's load (aborted first, each wait bounded) and joins
  // the loader threads; panes whose load was cut short are marked for a
  // reload.
  void StopAllPaneLoads();
  // The active pane; an active index below 0 becomes 0 first.
  CGLPane* GetActivePane();
  int GetActiveIndex() const { return activeIndex; }
  void SetActiveIndex(int index);
  int GetPaneCount() const { return static_cast<int>(panes.size()); }
  CGLPane* GetPane(int index) const;
  int GetColumns() const { return columns; }
  int GetRows() const { return rows; }
  // Places the panes on a columns x rows grid (row 0 at the bottom) and the
  // bars in their corners.
  void LayoutPanes(int width, int height, int gridColumns, int gridRows);
  // Marks the pane changed (unless it loads) and redraws the view.
  void InvalidatePane(CGLPane* pane);
  // 39009 to 39012.
  void OnLayoutCommand(int id);
  bool IsLayoutCommandEnabled(int id) const;
  // The texture on show in pane index (the one other than the back one).
  const CGLTexture* GetFrontTexture(int index) const;
  // The title bar of pane index; none before the first activation.
  QLabel* GetTitleBar(int index) const;
  // Takes the chunks the loader threads posted; their count.
  int TakePostedChunks() { return queue.Drain(); }
  CPaneLoadQueue& GetLoadQueue() { return queue; }
  // The pane's load generation: one more for every load begun in it.
  std::uint64_t GetLoadGeneration(int index) const;
  // The pane's load stepped to its end and all its chunks are on show.
  bool IsPaneLoadComplete(int index) const;

  // Called after every upload into a pane (pane index, load generation) and
  // at every swap (pane index, the new front texture), for measurements
  // and checks.
  void SetUploadProbe(std::function<void(int, std::uint64_t)> probe) { uploadProbe = std::move(probe); }
  void SetSwapProbe(std::function<void(int, const CGLTexture&)> probe) { swapProbe = std::move(probe); }

protected:
  void InitGL() override;
  void ResizeGL(int width, int height) override;
  void RenderGL() override;
  // What a pane carries over its photograph (markers); the pane's viewport
  // and extent transforms are set. Nothing here.
  virtual void DrawPaneOverlay(int index, float extentWidth, float extentHeight);

  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

private:
  struct Pane;
  friend struct Pane;

  void RegisterCommands();
  void CreateBars();
  void DrawPane(int index);
  void DrawDropFeedback();
  // The pane containing a widget point, -1 none.
  int PaneAt(QPoint point) const;
  // Deletes panes with the context current.
  void DeletePanes(std::vector<std::unique_ptr<Pane>> dropped);
  void ReleaseAllTextures();
  // Reloads the panes whose load was cut short or failed.
  void ReloadUnfinishedPanes();
  void NoteItemRemoved(CZELProjectImage* item);

  std::vector<std::unique_ptr<Pane>> panes;
  std::array<QLabel*, kMaxPanes> titleBars{};
  int activeIndex = -1;
  int columns = 2;
  int rows = 1;
  int clientWidth = 0;
  int clientHeight = 0;
  QPoint mousePosition{-1, -1};
  CModelRenderer renderer;
  CImageDropSupport dropSupport;
  CPaneLoadQueue queue;
  std::function<void(int, std::uint64_t)> uploadProbe;
  std::function<void(int, const CGLTexture&)> swapProbe;
};

// The program's wiring: makes the view for the workspace's marker page over
// the active document.
void RegisterPhotoViewSlot();
