#pragma once
// The mask page's view: one project photograph with its mask, painted with
// a round or square brush, filled inside outline polygons and curves,
// auto-masked or shrink-wrapped, zoomed and scrolled. Every mask and curve
// change goes through the shown project image item; the view keeps no mask
// of its own. While it is the workspace's current view its commands are on
// the router's current-view level.

#include <QCursor>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/document/Framework.h"
#include "app/frame/FrameSlots.h"
#include "views/ImageDragData.h"
#include "views/ZoomView.h"

class CCmdUI;
class CCommandRouter;
class CZELDoc;
class CZELProjectImage;

class CPaintView : public CZoomView, public CFrameworkView, public CWorkspacePage {
public:
  static constexpr int kMaskToolsMenu = 201;
  static constexpr int kUndoMaskCommand = 41113;
  static constexpr int kRedoMaskCommand = 41112;
  static constexpr int kAutoMaskCommand = 41114;
  static constexpr int kUnmaskCommand = 41115;
  static constexpr int kAllowHolesCommand = 41117;
  static constexpr int kShrinkWrapCommand = 41118;
  static constexpr int kCleanMaskCommand = 41119;
  static constexpr int kFitInWindowCommand = 41130;
  static constexpr int kSolidMaskCommand = 41150;
  static constexpr int kHideMaskCommand = 41151;
  static constexpr int kTransparentMaskCommand = 41152;
  static constexpr int kNextOutlineCommand = 39029;
  static constexpr int kPreviousOutlineCommand = 39030;
  static constexpr int kDeleteOutlineCommand = 39031;
  static constexpr int kEditUndoCommand = 57643;
  static constexpr int kEditRedoCommand = 57644;
  static constexpr int kImagePane = 40013;
  static constexpr int kBrushFallbackCursor = 702;

  // Joins document when one is given.
  explicit CPaintView(QWidget* parent = nullptr, CZELDoc* document = nullptr);
  ~CPaintView() override;

  CZELDoc* GetZELDoc() const;
  void OnUpdate(CFrameworkView* sender, long hint, CFrameworkObject* object) override;
  void OnActivateView(bool activate) override;

  // ---- the shown image
  void ShowImage(CZELProjectImage* item);
  void ReleaseImage();
  CZELProjectImage* GetShownImage() const { return image_; }
  void FitInWindow();
  void ApplyAutoMaskThreshold(int threshold, bool commit);

  // ---- state read by the mask palette and the tests
  int GetTool() const { return tool_; }
  int GetPaintMode() const { return paintMode_; }
  int GetLastDrawingTool() const { return lastDrawingTool_; }
  int GetZoomPreset() const { return preset_; }
  int GetBrushSize() const { return brushSize_; }
  int GetBrushShape() const { return brushShape_; }
  int GetAutoMaskThreshold() const { return threshold_; }
  int GetDisplayMode() const { return displayMode_; }
  bool GetAutoScroll() const { return autoScroll_; }
  int GetOpenOutlineId() const { return open_.id; }
  int GetSelectedOutlineId() const { return selectedId_; }
  int GetTemporarySavedTool() const { return savedTool_; }
  const std::vector<std::int32_t>& GetBrushSpans() const { return brushSpans_; }
  // The side of the brush outline cursor, 0 when the fallback serves.
  int GetBrushCursorSide() const { return brushCursorSide_; }
  QCursor GetToolCursor(int tool) const;

  // ---- operations
  void SelectTool(int id);
  void SetBrush(int shape, int size);
  void SetBrushSize(int size);
  void OnZoomPreset(int preset);
  void ZoomToPreset(int preset, paint::Point client, bool centre);
  void ZoomToRect(paint::Rect rect);
  // Wheel delta at a client point; deltas add up to notches of 120.
  void WheelAt(int delta, paint::Point client);
  void SetDisplayMode(int mode);
  void OnCommand(int id);
  // The state of a command as the router shows it.
  void UpdateCommand(int id, CCmdUI& ui) const;
  int GetAlternateTool(int tool) const;
  void SetTemporaryTool(bool enter, int tool);

  // Builds the outline cursor for on-screen radius n (none outside 1 < n <= 255).
  void BuildBrushCursor(int n);
  // The swept brush from p0 to p1 (client points) into the mask.
  void PaintStroke(paint::Point p0, paint::Point p1, bool unpaint);
  // All commands the view answers while current.
  static const std::vector<int>& Commands();

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool viewportEvent(QEvent* event) override;

private:
  bool IsBusy() const;
  bool CanDraw() const { return image_ != nullptr && !IsBusy(); }
  void HandleMove(paint::Point point, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
  void BeginDrag(paint::Point point);
  void ContinueDrag(paint::Point start, paint::Point last, paint::Point point);
  void EndDrag(paint::Point start, paint::Point point);
  void SpaceDown();
  void SpaceUp();
  void OutlinePoint(paint::Point client, int phase);
  void Fill(paint::Point client);
  void ReadOutlineStart();
  void RebuildOutlines(bool onlyOpenAndSelected);
  void CloseOpenOutline();
  void SelectOutline(int step);
  void DeleteOutline();
  bool CanStepOutlines() const;
  void Undo();
  void Redo();
  void StepHistory(bool back);
  bool UndoGoesToCurves() const;
  void AutoScroll(int margin);
  void RenderRect(paint::Rect rect);
  void SetToolCursor(int tool);
  void RegisterCommands(bool on);

  CZELProjectImage* image_ = nullptr;
  int tool_ = 41109;
  int savedTool_ = 0;
  int paintMode_ = 41100;
  int lastDrawingTool_ = 41109;
  int preset_ = 41140;
  bool autoScroll_ = true;
  paint::Point dragStart_;
  paint::Point dragLast_;
  int displayMode_ = 2;
  int brushShape_ = 41109;
  int brushSize_ = 20;
  std::vector<std::int32_t> brushSpans_;
  int threshold_ = -1;
  bool dragging_ = false;
  // Space is down, as last heard from key events while the view had the
  // focus; mouse moves read it, since they do not carry that key's state.
  bool spaceHeld_ = false;
  bool strokeOpen_ = false;
  paint::OpenOutline open_;
  int selectedId_ = -1;
  std::optional<QCursor> brushCursor_;
  int brushCursorSide_ = 0;
  std::map<int, QCursor> cursors_;
  paint::WheelNotches wheel_;
  CImageDropSupport dropSupport_;
  bool registered_ = false;
};

// Puts the mask painting view into the mask page of the workspace.
void RegisterPaintViewSlot();
