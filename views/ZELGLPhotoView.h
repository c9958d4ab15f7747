#pragma once
// The marker page's view: one, two or four photographs of the project side
// by side, each in a pane of its own with its own zoom and pan. A pane loads
// its photograph progressively (see PaneLoader.h): the first chunks on the
// GUI thread, the rest decoded on the pane's loader thread and uploaded here.

#include <QCursor>
#include <QPoint>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/document/Framework.h"
#include "imaging/CDIBSection.h"
#include "views/ImageDragData.h"
#include "views/ModelRenderer.h"
#include "views/OpenGLView.h"
#include "views/PaneLoader.h"
#include "views/ViewCamera.h"

class CMarkerHistory;
class CPaneNavigationBar;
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
  // Marker commands.
  static constexpr int kNewMarkerCommand = 39020;
  static constexpr int kSelectToolCommand = 39021;
  static constexpr int kPanToolCommand = 39022;
  static constexpr int kZoomToolCommand = 39023;
  static constexpr int kMergeMarkersCommand = 39024;
  static constexpr int kUndoMarkerCommand = 39025;
  static constexpr int kRedoMarkerCommand = 39026;
  static constexpr int kDeleteMarkerCommand = 5069;
  static constexpr int kEditUndoCommand = 57643;
  static constexpr int kEditRedoCommand = 57644;
  // Cursor ids of the hover table; 0 is the arrow.
  static constexpr int kNewMarkerCursor = 865;
  static constexpr int kPlaceMarkerCursor = 866;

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

  // ---- markers
  int GetSelectedMarker() const { return selectedMarker; }
  // Selects n, stepping over numbers that no image uses; -1 deselects.
  void SelectMarker(int n);
  // 39020: nothing selected, the select tool.
  void OnNewMarker();
  // 5069: the active pane's image loses the selected marker.
  void OnDeleteMarker();
  // Shows the photograph steps further along the document's list in pane
  // (stopping at the ends); the pane becomes the active one.
  void StepImage(int steps, int pane);
  // The status text and cursor for a widget point.
  void UpdateHoverStatus(QPoint point);
  // The tool command (39021 to 39023).
  int GetTool() const { return tool; }
  bool IsMergePending() const { return mergePending; }
  bool IsCameraUpdatePending() const { return cameraUpdatePending; }
  bool IsMagnifying() const { return spaceZoom; }
  // The last status text id and hover cursor id (0 the arrow).
  int GetHoverStatus() const { return hoverStatus; }
  int GetHoverCursor() const { return hoverCursor; }
  // The commands of the marker tools, as the router runs them.
  bool IsMarkerCommandEnabled(int id, bool* checked = nullptr) const;
  void OnMarkerCommand(int id);
  // The navigation bar of pane index; none before the first activation.
  CPaneNavigationBar* GetNavigationBar(int index) const;
  // Called with the marker number before each camera recalculation.
  void SetRecalculateProbe(std::function<void(int)> probe) { recalculateProbe = std::move(probe); }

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
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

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

  // Marker work (ZELGLPhotoViewMarkers.cpp).
  struct MarkerPaneGeometry;
  // The image extent and sprite size of pane index, false without an image.
  bool PaneGeometry(int index, MarkerPaneGeometry& geometry) const;
  // A widget point in the pane's normalised units, and in its extent units.
  void WindowToNormalised(const CGLPane& pane, QPoint point, float& x, float& y) const;
  void WindowToExtent(const CGLPane& pane, QPoint point, float& x, float& y) const;
  void LoadMarkerSprites();
  void DrawMarkerSprite(int sprite, float x, float y, float width, float height, float opacity);
  void MarkerClick(float x, float y);
  void MarkerDrag(QPoint previous, QPoint point);
  void AutoScroll(QPoint point);
  void RecalculateCameras(CZELProjectImage* image);
  // Invalidates the panes whose images have either marker.
  void InvalidateMarkerPanes(int a, int b);
  CMarkerHistory* History() const;
  void StepActivePane(int steps);
  bool AnyPaneHasImage() const;
  CZELProjectImage* ActiveImage() const;

  std::vector<std::unique_ptr<Pane>> panes;
  std::array<QLabel*, kMaxPanes> titleBars{};
  int activeIndex = -1;
  int columns = 2;
  int rows = 1;
  int clientWidth = 0;
  int clientHeight = 0;
  QPoint mousePosition{-1, -1};
  QPoint dragStart{-1, -1};
  Qt::KeyboardModifiers dragFlags;
  bool leftDown = false;
  int tool = kSelectToolCommand;
  bool mergePending = false;
  bool spaceZoom = false;
  CGLPane savedView{0, 0};
  // Marker sprites: normal, selected, nearest.
  std::array<CGLTexture, 3> markerSprites;
  CDIBSection hitMask;
  int selectedMarker = -1;
  int pendingSelection = -2;
  float dragOffsetX = 0.0f;
  float dragOffsetY = 0.0f;
  // Squared display distances from the mouse to the markers of the pane
  // under it, rebuilt whenever that pane is drawn.
  std::multimap<float, int> distanceTable;
  bool cameraUpdatePending = true;
  QCursor newMarkerCursor;
  QCursor placeMarkerCursor;
  int hoverCursor = 0;
  int hoverStatus = 0;
  std::array<CPaneNavigationBar*, kMaxPanes> navigationBars{};
  std::function<void(int)> recalculateProbe;
  CModelRenderer renderer;
  CImageDropSupport dropSupport;
  CPaneLoadQueue queue;
  std::function<void(int, std::uint64_t)> uploadProbe;
  std::function<void(int, const CGLTexture&)> swapProbe;
};

// The program's wiring: makes the view for the workspace's marker page over
// the active document.
void RegisterPhotoViewSlot();
