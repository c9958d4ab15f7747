/*
 * Shows one project image at a time and lets the user mask it with brushes, flood fill, outlines
 * and automatic thresholds. Document hints choose the image. Mouse and key events are reduced to a
 * begin, continue and end of a drag, which act by the current tool, the paint mode and the zoom
 * preset. Mask and curve edits go to the image object. The view redraws its own DIB from that
 * image and then updates the viewport. Menu state and commands pass through the router while the
 * view is active. A held key can borrow another tool, and the saved one is put back on release.
 */
#include "views/PaintView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

#include "app/core/CommandRouter.h"
#include "app/core/QtText.h"
#include "app/core/StoredSettings.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "app/frame/MainMenu.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "imaging/CDIBSection.h"
#include "platform/CVGSettings.h"

using namespace paint;

namespace {

// The workspace page on which a dropped image is shown.
constexpr int kMaskPage = 40041;
// Images with more display pixels than this start with the solid mask instead of the transparent
// one. 2000 x 2000 is exactly the limit and still starts transparent.
constexpr long kLargeImagePixels = 4000000;

// The tool cursors: small black glyphs with a white halo, so that they show
// on any photograph.
QCursor Glyph(int id) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  // Runs the shape twice, wide white and then thin black. The black pass must come second, or the
  // white would cover it.
  auto draw = [&](const std::function<void(QPainter&)>& shape) {
    p.setPen(QPen(Qt::white, 3));
    shape(p);
    p.setPen(QPen(Qt::black, 1));
    shape(p);
  };
  // The hot spot is the centre unless a case below moves it to the point of the glyph that does
  // the work.
  QPoint hot(15, 15);
  switch (id) {
    case 700:  // zoom out
    case 701:  // zoom in
    case 704:  // zoom limit
      draw([&](QPainter& q) {
        q.drawEllipse(QRect(4, 4, 16, 16));
        q.drawLine(18, 18, 28, 28);
        q.drawLine(8, 12, 16, 12);
        // 700 keeps the bare minus, 701 adds the upright that makes it a plus, and 704 gets a
        // slash across the lens.
        if (id == 701) q.drawLine(12, 8, 12, 16);
        if (id == 704) q.drawLine(6, 6, 18, 18);
      });
      // The centre of the lens, not of the pixmap: the ellipse starts at 4 and is 16 wide, so its
      // middle is 12.
      hot = QPoint(12, 12);
      break;
    case 703:  // pan
      draw([](QPainter& q) {
        q.drawLine(15, 3, 15, 27);
        q.drawLine(3, 15, 27, 15);
        q.drawLine(15, 3, 11, 7);
        q.drawLine(15, 3, 19, 7);
        q.drawLine(15, 27, 11, 23);
        q.drawLine(15, 27, 19, 23);
        q.drawLine(3, 15, 7, 11);
        q.drawLine(3, 15, 7, 19);
        q.drawLine(27, 15, 23, 11);
        q.drawLine(27, 15, 23, 19);
      });
      break;
    case 705:  // region
      draw([](QPainter& q) {
        q.drawLine(15, 2, 15, 28);
        q.drawLine(2, 15, 28, 15);
        q.drawRect(QRect(20, 20, 8, 8));
      });
      break;
    case 706:  // fill
      draw([](QPainter& q) {
        q.drawPolygon(QPolygon({QPoint(4, 14), QPoint(14, 4), QPoint(24, 14), QPoint(14, 24)}));
        q.drawLine(24, 14, 24, 26);
      });
      hot = QPoint(24, 26);
      break;
    case 707:  // outline pen
      draw([](QPainter& q) {
        q.drawLine(2, 29, 26, 5);
        q.drawLine(26, 5, 29, 8);
        q.drawLine(29, 8, 5, 29);
      });
      hot = QPoint(2, 29);
      break;
    default:  // 702: the brush without its outline
      draw([](QPainter& q) {
        q.drawEllipse(QRect(11, 11, 8, 8));
        q.drawPoint(15, 15);
      });
      break;
  }
  // Painting is ended before the pixmap is handed to the cursor, because Qt does not want a pixmap
  // copied while a painter is active on it.
  p.end();
  return QCursor(pixmap, hot.x(), hot.y());
}

bool IsBrush(int tool) { return tool == kRoundBrush || tool == kSquareBrush; }
// Fill counts as a drawing tool but not as a brush: it follows the paint mode, yet has no size,
// stroke or cursor of its own shape.
bool IsDrawingTool(int tool) { return tool == kFillMask || IsBrush(tool); }
// These two edit curves rather than mask pixels, so undo and redo follow the curve history while
// one of them is current.
bool IsOutlineTool(int tool) { return tool == kFillPolygon || tool == kOutlineCurve; }

// Truncates toward zero, so 12.9 becomes 12.
Point ToPoint(QPointF p) { return {static_cast<int>(p.x()), static_cast<int>(p.y())}; }

}  // namespace

CPaintView::CPaintView(QWidget* parent, CZELDoc* document) : CZoomView(parent) {
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  // With tracking on, moves arrive without a button down. HandleMove needs those to take the focus
  // and to notice Ctrl and the space bar.
  viewport()->setMouseTracking(true);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // GetToolCursor looks these up with at(), which throws on a missing id, so the ids it asks for
  // have to be filled in here.
  for (int id = 700; id <= 707; ++id) cursors_[id] = Glyph(id);
  brushSize_ = 20;
  SetBrush(brushShape_, brushSize_);
  // The page's menu: its tools, in the order of the context menu.
  auto named = [](const char* caption, int id) { return MenuNode{caption, id, {}}; };
  // Nodes with id 0 are submenus and the leaves carry command ids. contextMenuEvent fetches this
  // menu again by the same key.
  SetMenuPopup(kMaskToolsMenu, 0,
               {"Mask &Tools",
                0,
                {{"Auto&mask",
                  0,
                  {named("&Auto Mask Image", kAutoMaskCommand), named("&Shrink Wrap Mask", kShrinkWrapCommand),
                   named("Select &Region", kSelectRegion), named("&Clean Mask", kCleanMaskCommand),
                   named("&Unmask Image", kUnmaskCommand), named("&Normalize Colors", 41116),
                   named("Allow &Holes", kAllowHolesCommand)}},
                 named("&Paint Mask", kPaintMask),
                 named("&Unpaint Mask", kUnpaintMask),
                 named("&Fill Mask", kFillMask),
                 named("Fill Pol&ygon", kFillPolygon),
                 named("P&an Image", kPanImage),
                 named("Zoom &In", kZoomIn),
                 named("Zoom &Out", kZoomOut),
                 {"&Zoom to...",
                  0,
                  {named("&Fit in Window", kFitInWindowCommand), named("12%", 41133), named("25%", 41137),
                   named("50%", 41139), named("100%", 41140), named("200%", 41141), named("400%", 41143),
                   named("800%", 41147)}},
                 {"&Display Mask",
                  0,
                  {named("&Hide Mask\tF9", kHideMaskCommand), named("&Solid Mask\tF10", kSolidMaskCommand),
                   named("&Transparent Mask\tF11", kTransparentMaskCommand)}},
                 {"Out&lines",
                  0,
                  {named("Select &previous", kPreviousOutlineCommand), named("Select &next", kNextOutlineCommand),
                   named("&Delete outline\tDel", kDeleteOutlineCommand)}}}});
  // Joining the document comes last, so a hint that arrives afterwards finds the cursors and the
  // brush ready.
  if (document != nullptr) document->AddView(this);
}

// The command handlers capture this view, so they are withdrawn first. The image is released and
// the document left before the members go.
CPaintView::~CPaintView() {
  RegisterCommands(false);
  ReleaseImage();
  if (CFrameworkDocument* document = GetDocument()) document->RemoveView(this);
  dropSupport_.Reset();
}

// Null when there is no document or when it is of another type, so callers have to test the
// result.
CZELDoc* CPaintView::GetZELDoc() const { return dynamic_cast<CZELDoc*>(GetDocument()); }

// A view without a document counts as idle.
bool CPaintView::IsBusy() const {
  const CZELDoc* doc = GetZELDoc();
  return doc != nullptr && doc->GetBusyState() != kBusyIdle;
}

// ---- the shown image

void CPaintView::ShowImage(CZELProjectImage* item) {
  if (item != image_) ReleaseImage();
  // The product is formed in 64 bits so that large sides cannot overflow. A null item has already
  // released the old image on the line above.
  if (item == nullptr || static_cast<long long>(item->GetWidth()) * item->GetHeight() == 0) return;
  const int w = item->GetDisplayWidth(), h = item->GetDisplayHeight();
  // The size has to be set before the DIB is drawn into, since the rendering fills a picture of
  // the display size.
  SetImageSize(w, h);
  displayMode_ = static_cast<long long>(w) * h > kLargeImagePixels ? kMaskSolid : kMaskTransparent;
  item->RenderToDIB(*GetDIB(), displayMode_, DisplayRect{});
  // Compared before image_ is assigned below; afterwards the two would be equal and a new image
  // would never be centred.
  const bool fresh = image_ != item;
  if (fresh) CentreOn({w / 2, h / 2});
  image_ = item;
  open_ = {};
  selectedId_ = -1;
  RebuildOutlines(false);
  viewport()->update();
}

// Works without an image too. A threshold of -1 means that none is known, which
// ApplyAutoMaskThreshold then ignores.
void CPaintView::ReleaseImage() {
  if (image_ != nullptr) image_->ClearCurveHistory();
  image_ = nullptr;
  threshold_ = -1;
  open_ = {};
  selectedId_ = -1;
  DiscardImage();
}

// Fits the unmasked part, not the whole picture. The zoom goes through FindPreset, so the result
// is one of the presets and not an exact fit. Centring comes after the zoom: bounds from 100 to
// 300 across and 50 to 250 down put (200, 150) in the middle.
void CPaintView::FitInWindow() {
  if (image_ == nullptr || !HasImage()) return;
  const DisplayRect b = image_->GetUnmaskedBounds();
  OnZoomPreset(FindPreset(GetFitZoom(b.right - b.left, b.bottom - b.top)));
  CentreOn({(b.left + b.right) / 2, (b.top + b.bottom) / 2});
}

// The selection limits both the masking and the redraw. A negative threshold is refused, so a
// caller may pass threshold_ on even when nothing has set it.
void CPaintView::ApplyAutoMaskThreshold(int threshold, bool commit) {
  if (image_ == nullptr || threshold < 0) return;
  const Rect s = GetSelection();
  image_->ApplyAutoMaskThreshold(threshold, DisplayRect{s.left, s.top, s.right, s.bottom}, commit,
                                 static_cast<CFrameworkView*>(this));
  threshold_ = threshold;
  RenderRect(s);
  // Unlike update(), repaint() paints before it returns, so the new mask is seen without waiting
  // for the event loop.
  viewport()->repaint();
}

// Refreshes the DIB alone; the caller still has to ask the viewport to paint. Callers pass an
// empty rectangle when the whole picture must be drawn anew.
void CPaintView::RenderRect(Rect rect) {
  if (image_ == nullptr || !HasImage()) return;
  image_->RenderToDIB(*GetDIB(), displayMode_, DisplayRect{rect.left, rect.top, rect.right, rect.bottom});
}

// ---- view hints and activation

void CPaintView::OnUpdate(CFrameworkView*, long hint, CFrameworkObject* object) {
  // Null when the hint carries no object or one that is not a project image; the cases below rely
  // on that.
  auto* item = dynamic_cast<CZELProjectImage*>(object);
  switch (hint) {
    case kHintImageRemoving:
      if (item != nullptr && item == image_) ReleaseImage();
      viewport()->update();
      break;
    case kHintCurrentImage:
      // A view that holds no image does not follow the current one. It takes its first image
      // through kHintShowForMasking.
      if (image_ == nullptr) break;
      if (item != nullptr) ShowImage(item);
      else ReleaseImage();
      viewport()->update();
      break;
    case kHintImageItemChanged:
      if (item != nullptr && item == image_) ShowImage(item);
      viewport()->update();
      break;
    case kHintShowForMasking:
      if (isVisible()) {
        // Noted before ShowImage sets image_. The fit is done just for the first image, so going
        // from one image to another keeps the zoom.
        const bool none = image_ == nullptr;
        ShowImage(item);
        if (image_ != nullptr && none) FitInWindow();
      } else {
        // A hidden view gives its image up instead of keeping the picture loaded.
        ReleaseImage();
      }
      viewport()->update();
      break;
    case kHintSettingsChanged: {
      if (image_ != nullptr) {
        ShowImage(image_);
        viewport()->update();
      }
      // The present value is the default, so a missing setting changes nothing. A stored value
      // other than 1 turns scrolling off.
      const int stored = GetProfileInt(kSettingsSection, "AutoScroll", autoScroll_ ? 1 : 0);
      autoScroll_ = stored == 1;
      break;
    }
    case kHintBusyStateChanged:
      // The mask must not be painted while the document is busy, so a drawing tool gives way to
      // the zoom.
      if (IsBusy() && IsDrawingTool(tool_)) SelectTool(kZoomIn);
      break;
    default: break;
  }
}

// The handlers sit at the level of the current view, so they are present only while this view is
// the active one.
void CPaintView::OnActivateView(bool activate) {
  RegisterCommands(activate);
  CZELApp::SetStatusText(activate ? tool_ : 0);
}

// Built once and used both to add and to remove handlers, which keeps the two in step. 41111 and
// 41116 are skipped by the ranges.
const std::vector<int>& CPaintView::Commands() {
  static const std::vector<int> ids = [] {
    std::vector<int> v;
    for (int id = 41100; id <= 41110; ++id) v.push_back(id);
    for (int id = 41112; id <= 41115; ++id) v.push_back(id);
    for (int id = 41117; id <= 41119; ++id) v.push_back(id);
    v.push_back(kFitInWindowCommand);
    for (int id = kFirstPreset; id <= kLastPreset; ++id) v.push_back(id);
    for (int id = 41150; id <= 41152; ++id) v.push_back(id);
    for (int id = 39029; id <= 39031; ++id) v.push_back(id);
    v.insert(v.end(), {kEditUndoCommand, kEditRedoCommand, kCopyCommand, kImagePane});
    return v;
  }();
  return ids;
}

void CPaintView::RegisterCommands(bool on) {
  CCommandRouter* router = CCommandRouter::Current();
  if (router == nullptr) return;
  if (!on) {
    // Remove is given no owner. Without this test, a view destroyed after losing activation could
    // take away the handlers of the view that is now active.
    if (registered_)
      for (int id : Commands()) router->Remove(CommandLevel::CurrentView, id);
    registered_ = false;
    return;
  }
  for (int id : Commands()) {
    // This id gets an update handler but no command, since it just shows text.
    if (id == kImagePane) {
      router->OnUpdate(CommandLevel::CurrentView, id, [this, id](CCmdUI& ui) { UpdateCommand(id, ui); }, this);
      continue;
    }
    router->On(CommandLevel::CurrentView, id, [this, id] { OnCommand(id); },
               [this, id](CCmdUI& ui) { UpdateCommand(id, ui); }, this);
  }
  registered_ = true;
}

// ---- commands

void CPaintView::UpdateCommand(int id, CCmdUI& ui) const {
  const bool shown = image_ != nullptr;
  const bool idle = !IsBusy();
  const CZELDoc* doc = GetZELDoc();
  // The engine is null when no image is shown. The cases below test shown first, and the short
  // circuit keeps the pointer from being used.
  const ZEL* engine = image_ != nullptr ? image_->GetEngine() : nullptr;
  const int index = image_ != nullptr ? image_->GetImageIndex() : -1;
  if (id >= kFirstPreset && id <= kLastPreset) {
    ui.Enable(shown);
    ui.SetCheck(preset_ == id);
    return;
  }
  switch (id) {
    case kPaintMask:
    case kUnpaintMask:
      ui.Enable(shown && idle);
      // Paint and unpaint are modes, not tools. The check mark therefore needs a drawing tool in
      // use as well as the matching mode.
      ui.SetCheck(IsDrawingTool(tool_) && paintMode_ == id);
      break;
    case kZoomIn:
      ui.Enable(shown && preset_ < kLastPreset);
      ui.SetCheck(tool_ == id);
      break;
    case kZoomOut:
      ui.Enable(shown && preset_ > kFirstPreset);
      ui.SetCheck(tool_ == id);
      break;
    case kSelectRegion:
    case kPanImage:
      ui.Enable(shown);
      ui.SetCheck(tool_ == id);
      break;
    case kFillPolygon:
    case kOutlineCurve:
      ui.Enable(shown && idle);
      ui.SetCheck(tool_ == id);
      break;
    case kFillMask:
    case kRoundBrush:
    case kSquareBrush:
      // True just while the last drawing tool is the current one, so these three cannot be picked
      // from, say, the pan tool; Paint or Unpaint leads back to them.
      ui.Enable(shown && idle && tool_ == lastDrawingTool_);
      ui.SetCheck(lastDrawingTool_ == id);
      break;
    case kUndoMaskCommand:
    case kEditUndoCommand:
      // Asks the same history that StepHistory will step, so the menu state and the action agree.
      ui.Enable(shown && idle &&
                (UndoGoesToCurves() ? image_->CanUndoCurveEdit() : image_->CanUndoMaskEdit()));
      break;
    case kRedoMaskCommand:
    case kEditRedoCommand:
      ui.Enable(shown && idle &&
                (UndoGoesToCurves() ? image_->CanRedoCurveEdit() : image_->CanRedoMaskEdit()));
      break;
    case kAutoMaskCommand: ui.Enable(shown && idle && engine->IsCameraSolved(index)); break;
    case kShrinkWrapCommand: ui.Enable(shown && idle); break;
    case kUnmaskCommand: ui.Enable(shown && idle && engine->HasMask(index)); break;
    case kCleanMaskCommand:
      ui.Enable(shown && idle && engine->IsCameraSolved(index) && doc != nullptr && doc->GetModel() != nullptr &&
                engine->HasModel());
      break;
    // The state of this item is left to a handler further along the route, although the command
    // itself is handled here.
    case kAllowHolesCommand: ui.ContinueRouting(); break;
    case kFitInWindowCommand: ui.Enable(shown); break;
    case kSolidMaskCommand: ui.SetCheck(displayMode_ == kMaskSolid); break;
    case kHideMaskCommand: ui.SetCheck(displayMode_ == kMaskHidden); break;
    case kTransparentMaskCommand: ui.SetCheck(displayMode_ == kMaskTransparent); break;
    case kPreviousOutlineCommand:
    case kNextOutlineCommand: ui.Enable(shown && CanStepOutlines()); break;
    // While an outline is still open, nothing may be deleted; it has to be closed first.
    case kDeleteOutlineCommand: ui.Enable(shown && selectedId_ != -1 && open_.id == -1); break;
    case kCopyCommand: ui.Enable(shown); break;
    case kImagePane:
      ui.Enable(shown);
      ui.SetText(shown ? image_->GetDisplayName() : "no image loaded");
      break;
    default: ui.ContinueRouting(); break;
  }
}

void CPaintView::OnCommand(int id) {
  if (id >= 41100 && id <= 41110) return SelectTool(id);
  if (id >= kFirstPreset && id <= kLastPreset) return OnZoomPreset(id);
  switch (id) {
    case kUndoMaskCommand:
    case kEditUndoCommand: Undo(); break;
    case kRedoMaskCommand:
    case kEditRedoCommand: Redo(); break;
    case kAutoMaskCommand: {
      if (image_ == nullptr) break;
      CWaitCursor wait;
      // The threshold found is kept, so it can be applied again when Allow Holes changes. A
      // negative result is dropped by the call below.
      threshold_ = image_->AutoMask();
      ApplyAutoMaskThreshold(threshold_, true);
      break;
    }
    case kShrinkWrapCommand: {
      if (image_ == nullptr) break;
      CWaitCursor wait;
      const int t = image_->SetupShrinkWrap();
      // Zero or less leaves both the mask and the earlier threshold as they were.
      if (t > 0) {
        threshold_ = t;
        ApplyAutoMaskThreshold(t, true);
      }
      break;
    }
    case kUnmaskCommand: {
      if (image_ == nullptr) break;
      CWaitCursor wait;
      image_->ResetMask(true, false);
      threshold_ = -1;
      break;
    }
    case kCleanMaskCommand: {
      if (image_ == nullptr) break;
      CWaitCursor wait;
      image_->CleanMaskWithModel();
      break;
    }
    case kAllowHolesCommand:
      if (CZELDoc* doc = GetZELDoc()) doc->ToggleAllowHoles();
      // Applies the last threshold again so that the mask follows the new setting; with a
      // threshold of -1 this does nothing.
      ApplyAutoMaskThreshold(threshold_, true);
      break;
    case kFitInWindowCommand: FitInWindow(); break;
    case kSolidMaskCommand: SetDisplayMode(kMaskSolid); break;
    case kHideMaskCommand: SetDisplayMode(kMaskHidden); break;
    case kTransparentMaskCommand: SetDisplayMode(kMaskTransparent); break;
    case kPreviousOutlineCommand: SelectOutline(-1); break;
    case kNextOutlineCommand: SelectOutline(1); break;
    case kDeleteOutlineCommand: DeleteOutline(); break;
    case kCopyCommand: CopyImage(); break;
    default: break;
  }
}

void CPaintView::SetDisplayMode(int mode) {
  displayMode_ = mode;
  if (image_ == nullptr) return;
  RenderRect({});
  viewport()->update();
}

// The one place that decides between the two histories, for the menu state as well as for undo and
// redo.
bool CPaintView::UndoGoesToCurves() const { return IsOutlineTool(tool_); }

void CPaintView::Undo() { StepHistory(true); }

void CPaintView::Redo() { StepHistory(false); }

// The checks are made here again, so a call that does not go through an enabled menu item is
// harmless.
void CPaintView::StepHistory(bool back) {
  if (image_ == nullptr || IsBusy()) return;
  if (UndoGoesToCurves()) {
    if (!(back ? image_->CanUndoCurveEdit() : image_->CanRedoCurveEdit())) return;
    if (back) image_->UndoCurveEdit();
    else image_->RedoCurveEdit();
    // A curve step can add or take away points of the open outline, so its id and start are read
    // back from the image. The selection follows it and becomes -1 when none is open.
    ClearCurrentOutline();
    ReadOutlineStart();
    selectedId_ = open_.id;
    RebuildOutlines(false);
  } else {
    if (!(back ? image_->CanUndoMaskEdit() : image_->CanRedoMaskEdit())) return;
    if (back) image_->UndoMaskEdit();
    else image_->RedoMaskEdit();
    RenderRect({});
  }
  viewport()->update();
}

// ---- tools

void CPaintView::SelectTool(int id) {
  tool_ = id;
  switch (id) {
    case kPaintMask:
    case kUnpaintMask:
      paintMode_ = id;
      Trace("setting action to %d", lastDrawingTool_);
      // Paint and Unpaint set the mode and resume the last drawing tool. If that was the round
      // brush, choosing Unpaint gives the round brush with paintMode_ at kUnpaintMask.
      tool_ = lastDrawingTool_;
      if (IsBrush(tool_)) {
        ClearCurrentOutline();
        ClearSelection();
        SetBrush(tool_, brushSize_);
      }
      break;
    case kSelectRegion:
      ClearCurrentOutline();
      ClearSelection();
      break;
    case kFillPolygon:
    case kOutlineCurve:
      // After an outline, the next Paint or Unpaint starts the fill, which can then fill the area
      // just outlined.
      lastDrawingTool_ = kFillMask;
      ClearCurrentOutline();
      ClearSelection();
      break;
    case kFillMask: lastDrawingTool_ = kFillMask; break;
    case kRoundBrush:
    case kSquareBrush:
      ClearCurrentOutline();
      ClearSelection();
      SetBrush(id, brushSize_);
      lastDrawingTool_ = id;
      break;
    default: break;
  }
  CZELApp::SetStatusText(tool_);
  RebuildOutlines(false);
  SetToolCursor(tool_);
  viewport()->update();
  setFocus();
}

// For a drawing tool the answer is the opposite paint mode rather than a tool, and
// SetTemporaryTool tells the two apart. A tool without a counterpart comes back unchanged.
int CPaintView::GetAlternateTool(int tool) const {
  if (IsDrawingTool(tool)) return paintMode_ == kPaintMask ? kUnpaintMask : kPaintMask;
  if (tool == kZoomIn) return kZoomOut;
  if (tool == kZoomOut) return kZoomIn;
  if (tool == kOutlineCurve) return kFillPolygon;
  return tool;
}

void CPaintView::SetTemporaryTool(bool enter, int tool) {
  if (enter) {
    // savedTool_ is 0 while nothing is borrowed. A second request is ignored, otherwise the
    // borrowed tool would overwrite the one to give back.
    if (savedTool_ != 0) return;
    if (tool == kPaintMask || tool == kUnpaintMask) {
      // The same field holds either a mode or a tool. Its value shows which one to restore: with
      // the brush painting, Ctrl saves kPaintMask, and the release puts just the mode back.
      savedTool_ = paintMode_;
      paintMode_ = tool;
    } else {
      savedTool_ = tool_;
      tool_ = tool;
      SetToolCursor(tool_);
    }
    return;
  }
  if (savedTool_ == 0) return;
  if (savedTool_ == kPaintMask || savedTool_ == kUnpaintMask) {
    paintMode_ = savedTool_;
  } else {
    tool_ = savedTool_;
    SetToolCursor(tool_);
  }
  savedTool_ = 0;
}

QCursor CPaintView::GetToolCursor(int tool) const {
  auto at = [this](int id) { return cursors_.at(id); };
  switch (tool) {
    // At either end of the preset range the limit glyph shows that a click will zoom no further.
    case kZoomIn: return at(preset_ == kLastPreset ? 704 : 701);
    case kZoomOut: return at(preset_ == kFirstPreset ? 704 : 700);
    case kSelectRegion: return at(705);
    case kFillPolygon:
    case kOutlineCurve: return at(707);
    case kPanImage: return at(703);
    case kFillMask: return at(706);
    case kRoundBrush:
    case kSquareBrush: return brushCursor_ ? *brushCursor_ : at(kBrushFallbackCursor);
    default: return viewport()->cursor();
  }
}

void CPaintView::SetToolCursor(int tool) {
  if (image_ == nullptr) {
    viewport()->unsetCursor();
    return;
  }
  viewport()->setCursor(GetToolCursor(tool));
}

// ---- brush

void CPaintView::SetBrush(int shape, int size) {
  brushShape_ = shape;
  brushSize_ = ClampBrushSize(size);
  brushSpans_ = BrushSpans(shape, brushSize_);
  BuildBrushCursor(static_cast<int>(static_cast<float>(brushSize_) * GetZoom()));
  SetToolCursor(tool_);
}

void CPaintView::SetBrushSize(int size) {
  SetBrush(brushShape_, size);
  // A size change while another tool is in use also switches to the brush of the last shape.
  if (image_ != nullptr && !IsBrush(tool_)) SelectTool(brushShape_);
}

// n is the radius in screen pixels. With a side of 0 no cursor is built, and GetToolCursor uses
// the fallback glyph.
void CPaintView::BuildBrushCursor(int n) {
  brushCursor_.reset();
  brushCursorSide_ = BrushCursorSide(n);
  if (brushCursorSide_ == 0) return;
  QPixmap pixmap(brushCursorSide_, brushCursorSide_);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  auto shape = [&](int inset) {
    const QRect r(inset, inset, 2 * n - 2 * inset, 2 * n - 2 * inset);
    if (brushShape_ == kSquareBrush) p.drawRect(r);
    else p.drawEllipse(r);
  };
  // The outline in black with a white halo: seen on any background.
  p.setPen(QPen(Qt::white, 1));
  // The white outlines at insets 0 and 2 enclose the black one at inset 1. For n = 10 they are 20
  // and 16 wide, with the black at 18 between them.
  shape(0);
  shape(2);
  p.setPen(QPen(Qt::black, 1));
  shape(1);
  p.end();
  brushCursor_ = QCursor(pixmap, n, n);
}

// Covers the whole way between two mouse positions, so a fast move leaves no gaps. Undo and commit
// belong to BeginDrag and EndDrag, not to this method.
void CPaintView::PaintStroke(Point p0, Point p1, bool unpaint) {
  if (image_ == nullptr || !HasImage()) return;
  const Point q0 = ClientToImage(p0), q1 = ClientToImage(p1);
  const StrokeSpans swept =
      SweepBrush(q0, q1, brushSpans_, image_->GetDisplayWidth(), image_->GetDisplayHeight());
  if (!swept.spans.empty()) {
    image_->SetMaskSpans(swept.spans, unpaint ? 0 : 1);
    RenderRect(swept.bounds);
  }
  // The area to repaint is the stroke's box, widened by the brush radius plus one image pixel in
  // screen units. Size 20 at a zoom of 0.5 gives 10 on each side.
  const int grow = static_cast<int>(GetZoom() * static_cast<float>(brushSize_ + 1));
  const Rect r = Rect{p0.x, p0.y, p1.x, p1.y}.Normalized();
  viewport()->update(QRect(r.left - grow, r.top - grow, r.Width() + 2 * grow + 1, r.Height() + 2 * grow + 1));
}

void CPaintView::AutoScroll(int margin) {
  if (!autoScroll_ || !HasImage()) return;
  EnsureVisible(ClientToImage(dragLast_), margin);
}

// ---- zoom

void CPaintView::OnZoomPreset(int preset) {
  const QRect client = viewport()->rect();
  Trace("paint view client rect %d %d %d %d", client.left(), client.top(), client.width(), client.height());
  ZoomToPreset(preset, {viewport()->width() / 2, viewport()->height() / 2}, false);
}

void CPaintView::ZoomToPreset(int preset, Point client, bool centre) {
  if (!HasImage()) return;
  // Set before SetBrush runs, because the cursor chosen there depends on whether the preset is the
  // first or the last.
  preset_ = preset;
  // The image point has to be worked out under the old zoom, before either call below changes it.
  const Point image = ClientToImage(client);
  if (centre) SetZoomCentred(PresetZoom(preset), image);
  else SetZoomAtPoint(PresetZoom(preset), image);
  SetBrush(brushShape_, brushSize_);
}

void CPaintView::ZoomToRect(Rect rect) {
  if (preset_ == kLastPreset || !HasImage()) return;
  const Rect r = rect.Normalized();
  // Just the extent of the band matters here, so it is measured from the client origin. At a zoom
  // of 2, a band of 200 x 100 covers 100 x 50 image pixels.
  const Point a = ClientToImage({0, 0}), b = ClientToImage({r.Width(), r.Height()});
  const int preset = FindPreset(GetFitZoom(b.x - a.x, b.y - a.y));
  ZoomToPreset(preset, {(r.left + r.right) / 2, (r.top + r.bottom) / 2}, true);
}

// Goes one preset per notch and stops at the ends of the range. The sign of the delta gives the
// direction.
void CPaintView::WheelAt(int delta, Point client) {
  const int notches = wheel_.Add(delta);
  for (int i = 0; i < std::abs(notches); ++i) {
    if (notches < 0 && preset_ > kFirstPreset) ZoomToPreset(preset_ - 1, client, false);
    if (notches > 0 && preset_ < kLastPreset) ZoomToPreset(preset_ + 1, client, false);
  }
}

// ---- outlines

void CPaintView::ReadOutlineStart() {
  if (image_ == nullptr) return;
  CurveLists curves;
  image_->GetCurvePolylines(curves.points, curves.indices, curves.ids);
  open_ = paint::ReadOutlineStart(curves, image_->GetDisplayHeight());
}

// Draws from the image's curves, which are the master copy. The short form serves the dragging of
// a point, when the other outlines do not change.
void CPaintView::RebuildOutlines(bool onlyOpenAndSelected) {
  if (image_ == nullptr) {
    CurrentOutline().clear();
    Outlines().clear();
    return;
  }
  CurveLists curves;
  image_->GetCurvePolylines(curves.points, curves.indices, curves.ids);
  BuildOutlinePolylines(curves, image_->GetDisplayHeight(), open_.id, selectedId_, onlyOpenAndSelected,
                        CurrentOutline(), Outlines());
  SetCurrentOutlineOpen(open_.id != -1);
  viewport()->update();
}

// phase is 0 on press, 1 on each drag step and 2 on release. The point is in the curve from the
// press on and is replaced until the release settles it.
void CPaintView::OutlinePoint(Point client, int phase) {
  if (!CanDraw()) return;
  const float h = static_cast<float>(image_->GetDisplayHeight());
  bool snapped = false;
  const PointF p = SnapToOutlineStart(ClientToImageF(client), open_, GetZoom(), snapped);
  const std::uint8_t polygon = tool_ == kFillPolygon ? 1 : 0;
  // Taking back the last point before adding the new one leaves a single point, and a single undo
  // step, however long the drag.
  if (phase != 0) image_->UndoCurveEdit();  // the provisional point
  // Curves count y from the bottom and the view from the top. With a height of 1000, a point at y
  // 300 is stored as 700.
  const int id = image_->AddCurvePoint(p.x, h - p.y, open_.id, polygon);
  // A curve just begun takes the selection from another one, so the full set is rebuilt to redraw
  // that one as unselected.
  const bool isNew = id != open_.id && id != selectedId_;
  selectedId_ = id;
  if (phase == 0) {
    RebuildOutlines(!isNew);
  } else if (phase == 1) {
    RebuildOutlines(true);
    AutoScroll(10);
  } else {
    // Only on release does the outline become the open one that later points join. A point snapped
    // to the start closes it, and then nothing is open or selected.
    open_.id = id;
    ReadOutlineStart();
    RebuildOutlines(true);
    if (snapped) {
      open_ = {};
      selectedId_ = -1;
      RebuildOutlines(false);
    }
  }
  viewport()->update();
}

void CPaintView::CloseOpenOutline() {
  if (!CanDraw() || !IsOutlineTool(tool_) || open_.id == -1) return;
  const float h = static_cast<float>(image_->GetDisplayHeight());
  // Adds the start point once more, which closes the outline just as a snapped point does.
  image_->AddCurvePoint(open_.start.x, h - open_.start.y, open_.id, tool_ == kFillPolygon ? 1 : 0);
  open_ = {};
  selectedId_ = -1;
  RebuildOutlines(false);
  viewport()->update();
}

bool CPaintView::CanStepOutlines() const { return !GetOutlines().empty() && open_.id == -1; }

void CPaintView::SelectOutline(int step) {
  if (image_ == nullptr || !CanStepOutlines()) return;
  CurveLists curves;
  image_->GetCurvePolylines(curves.points, curves.indices, curves.ids);
  if (curves.ids.empty()) return;
  const int n = static_cast<int>(curves.ids.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (curves.ids[static_cast<std::size_t>(i)] == selectedId_) at = i;
  // With nothing selected, a forward step takes the first outline and a backward step the last.
  // Adding n before the second remainder keeps the index positive: with n = 3, one step back from
  // 0 gives 2.
  at = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
  selectedId_ = curves.ids[static_cast<std::size_t>(at)];
  open_ = {};
  RebuildOutlines(false);
}

void CPaintView::DeleteOutline() {
  if (image_ == nullptr || selectedId_ == -1 || open_.id != -1) return;
  image_->DeleteSelectedCurve(selectedId_);
  selectedId_ = -1;
  open_ = {};
  RebuildOutlines(false);
}

void CPaintView::Fill(Point client) {
  if (!CanDraw()) return;
  const Point p = ClientToImage(client);
  if (p.x < 0 || p.y < 0 || p.x >= image_->GetDisplayWidth() || p.y >= image_->GetDisplayHeight()) return;
  // The undo state is saved before the outlines are drawn into the mask, so undo goes back to the
  // mask without them.
  image_->PushMaskUndo();
  // Copies, so that the passes before and after the fill draw exactly the same polylines.
  const std::vector<SubPixelPoint> current = CurrentOutline();
  const std::vector<std::vector<SubPixelPoint>> others = Outlines();
  // The outlines go into the mask first to act as borders for the flood fill. The second pass with
  // true must come after it, and the commit after both.
  image_->DrawMaskOutline(current, false);
  for (const auto& polyline : others) image_->DrawMaskOutline(polyline, false);
  image_->FloodFillMask(p.x, p.y, paintMode_ == kPaintMask ? 1 : 0);
  image_->DrawMaskOutline(current, true);
  for (const auto& polyline : others) image_->DrawMaskOutline(polyline, true);
  image_->CommitMaskEdit(nullptr);
}

// ---- press, drag and release

void CPaintView::BeginDrag(Point point) {
  if (image_ == nullptr) return;
  switch (tool_) {
    case kZoomIn: SetRubberBand(Rect{point.x, point.y, point.x, point.y}); break;
    case kSelectRegion:
      ClearSelection();
      SetRubberBand(Rect{point.x, point.y, point.x, point.y});
      break;
    case kFillPolygon:
    case kOutlineCurve: OutlinePoint(point, 0); break;
    case kRoundBrush:
    case kSquareBrush:
      if (IsBusy()) break;
      // Saved once at the press, so a whole stroke is undone in one step. strokeOpen_ tells the
      // later phases that this was done.
      image_->PushMaskUndo();
      strokeOpen_ = true;
      break;
    default: break;
  }
}

void CPaintView::ContinueDrag(Point start, Point last, Point point) {
  if (image_ == nullptr) return;
  switch (tool_) {
    case kZoomIn:
    case kSelectRegion: SetRubberBand(Rect{start.x, start.y, point.x, point.y}); break;
    case kFillPolygon:
    case kOutlineCurve: OutlinePoint(point, 1); break;
    // The view scrolls against the mouse: a move of 10 to the right scrolls by -10, so the picture
    // follows the hand.
    case kPanImage: ScrollBy(last.x - point.x, last.y - point.y); break;
    case kRoundBrush:
    case kSquareBrush:
      // A stroke whose press was refused because the document was busy stays refused, even if the
      // document becomes idle during the drag.
      if (!strokeOpen_ || IsBusy()) break;
      PaintStroke(last, point, paintMode_ == kUnpaintMask);
      AutoScroll(brushSize_);
      break;
    default: break;
  }
}

void CPaintView::EndDrag(Point start, Point point) {
  if (image_ == nullptr) return;
  const Rect band = Rect{start.x, start.y, point.x, point.y}.Normalized();
  switch (tool_) {
    case kZoomIn:
      SetRubberBand(std::nullopt);
      // A small area counts as a click: 3 x 3 is 9 and steps in by one preset, while 4 x 3 is 12
      // and zooms to the band. A band with no height is a click too.
      if (band.Width() * band.Height() < 11) {
        if (preset_ < kLastPreset) ZoomToPreset(preset_ + 1, point, false);
      } else {
        ZoomToRect(band);
      }
      SetToolCursor(tool_);
      break;
    case kZoomOut:
      if (preset_ > kFirstPreset) ZoomToPreset(preset_ - 1, point, true);
      SetToolCursor(tool_);
      break;
    case kSelectRegion:
      SetRubberBand(std::nullopt);
      // A click without a move leaves no selection, as BeginDrag has already cleared the old one.
      if (point != start) {
        const Point a = ClientToImage(start), b = ClientToImage(point);
        // Stored in image coordinates, so it stays on the same part of the picture when the view
        // scrolls or zooms.
        SetSelection(Rect{a.x, a.y, b.x, b.y});
      }
      break;
    case kFillPolygon:
    case kOutlineCurve: OutlinePoint(point, 2); break;
    case kFillMask: Fill(point); break;
    case kRoundBrush:
    case kSquareBrush:
      if (!strokeOpen_) break;
      strokeOpen_ = false;
      if (!IsBusy()) image_->CommitMaskEdit(static_cast<CFrameworkView*>(this));
      break;
    default: break;
  }
}

void CPaintView::SpaceDown() {
  // The drag is ended under the tool that began it, before the pan takes over. If the button is
  // still down, the next move starts a new drag with the pan.
  if (dragging_) EndDrag(dragStart_, dragLast_);
  dragging_ = false;
  SetTemporaryTool(true, kPanImage);
}

void CPaintView::SpaceUp() {
  if (dragging_) EndDrag(dragStart_, dragLast_);
  dragging_ = false;
  SetTemporaryTool(false, 0);
}

// Takes presses as well as moves. A drag begins with the first event that has the left button
// down, so there is no separate path for a press.
void CPaintView::HandleMove(Point point, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  if (!hasFocus()) setFocus();
  // Space held while the pan was left (the mouse went out and came back)
  // takes the pan up again.
  if (spaceHeld_ && savedTool_ == 0 && tool_ != kPanImage) SpaceDown();
  // Catches Ctrl when the key press itself went to another window; repeated calls are ignored
  // while a tool is borrowed.
  if (modifiers & Qt::ControlModifier) SetTemporaryTool(true, GetAlternateTool(tool_));
  if (buttons & Qt::LeftButton) {
    if (dragging_) {
      ContinueDrag(dragStart_, dragLast_, point);
      // Moved on after the step, so that ContinueDrag sees the stretch from the previous position
      // to this one.
      dragLast_ = point;
    } else {
      dragStart_ = dragLast_ = point;
      dragging_ = true;
      BeginDrag(point);
      // One step of zero length, so a plain click with a brush already leaves a dab.
      if (dragging_) ContinueDrag(dragStart_, point, point);
    }
  }
  // Space let go where the view did not hear it ends the pan. A pan taken
  // over the pan tool itself (Ctrl with the pan tool) has nothing to give
  // back and keeps its drag.
  if (!spaceHeld_ && savedTool_ != 0 && savedTool_ != kPanImage && tool_ == kPanImage) SpaceUp();
}

bool CPaintView::viewportEvent(QEvent* event) {
  // The release of a held key may not reach the view once the mouse has left, so the borrowed tool
  // is given back here.
  if (event->type() == QEvent::Leave) SetTemporaryTool(false, 0);
  return CZoomView::viewportEvent(event);
}

void CPaintView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return CZoomView::mousePressEvent(event);
  HandleMove(ToPoint(event->position()), event->buttons(), event->modifiers());
}

void CPaintView::mouseMoveEvent(QMouseEvent* event) {
  HandleMove(ToPoint(event->position()), event->buttons(), event->modifiers());
}

void CPaintView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (dragging_) EndDrag(dragStart_, ToPoint(event->position()));
  dragging_ = false;
}

void CPaintView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends this in place of the second press, so the first click has already set its point and
  // the outline only needs closing.
  if (event->button() != Qt::LeftButton) return;
  CloseOpenOutline();
}

void CPaintView::wheelEvent(QWheelEvent* event) {
  WheelAt(event->angleDelta().y(), ToPoint(event->position()));
  event->accept();
}

void CPaintView::leaveEvent(QEvent* event) {
  SetTemporaryTool(false, 0);
  CZoomView::leaveEvent(event);
}

void CPaintView::keyPressEvent(QKeyEvent* event) {
  const bool canStep = image_ != nullptr && CanStepOutlines();
  switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      if (image_ != nullptr && selectedId_ != -1 && open_.id == -1) DeleteOutline();
      event->accept();
      return;
    case Qt::Key_Left:
      if (canStep) SelectOutline(-1);
      event->accept();
      return;
    case Qt::Key_Right:
      if (canStep) SelectOutline(1);
      event->accept();
      return;
    case Qt::Key_Control:
    case Qt::Key_P:
      if (!event->isAutoRepeat()) SetTemporaryTool(true, GetAlternateTool(tool_));
      event->accept();
      return;
    case Qt::Key_Space:
      // Kept apart from savedTool_, so HandleMove can take the pan up again after the mouse has
      // left and returned.
      spaceHeld_ = true;
      if (!event->isAutoRepeat()) SpaceDown();
      event->accept();
      return;
    default: break;
  }
  const QString text = event->text();
  if (text.size() == 1) {
    // A character outside Latin-1 becomes 0 here and is not taken for a size key.
    const char c = text.at(0).toLatin1();
    const int size = BrushSizeAfterKey(c, brushSize_);
    if (std::string_view(",.<[{>]}").find(c) != std::string_view::npos && c != 0) {
      SetBrushSize(size);
      event->accept();
      return;
    }
  }
  CZoomView::keyPressEvent(event);
}

void CPaintView::keyReleaseEvent(QKeyEvent* event) {
  // A held key makes Qt send release and press pairs. Without this test the borrowed tool would be
  // dropped again and again.
  if (event->isAutoRepeat()) return;
  switch (event->key()) {
    case Qt::Key_Control:
    case Qt::Key_P: SetTemporaryTool(false, 0); break;
    case Qt::Key_Space:
      spaceHeld_ = false;
      SpaceUp();
      break;
    default: CZoomView::keyReleaseEvent(event); return;
  }
  event->accept();
}

// Clears just the flag; the next mouse move sees it and ends the pan in HandleMove.
void CPaintView::focusOutEvent(QFocusEvent* event) {
  // The release of a key held now goes to another window.
  spaceHeld_ = false;
  CZoomView::focusOutEvent(event);
}

void CPaintView::contextMenuEvent(QContextMenuEvent* event) {
  CCommandRouter* router = CCommandRouter::Current();
  const std::vector<MenuNode>& menu = MenuResource(kMaskToolsMenu);
  if (router == nullptr || menu.empty()) return;
  CZELApp::PushStatusText(0);
  QMenu* popup = BuildPopupMenu(menu.front(), *router, this);
  // Blocks until the menu closes, so the status text pushed above stays in force meanwhile and is
  // popped afterwards.
  popup->exec(event->globalPos());
  delete popup;
  CZELApp::PopStatusText();
}

// ---- drops

void CPaintView::dragEnterEvent(QDragEnterEvent* event) {
  if (dropSupport_.DragEnter(viewport(), event->mimeData(), event->position().toPoint(), GetZELDoc())) {
    // The link action tells the source that its data is neither moved nor copied. It has to be set
    // before accept(), which would otherwise confirm the proposed action.
    event->setDropAction(Qt::LinkAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void CPaintView::dragMoveEvent(QDragMoveEvent* event) {
  if (dropSupport_.DragOver(event->position().toPoint())) {
    event->setDropAction(Qt::LinkAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void CPaintView::dragLeaveEvent(QDragLeaveEvent*) { dropSupport_.DragLeave(); }

void CPaintView::dropEvent(QDropEvent* event) {
  std::unique_ptr<CImageDragData> data = dropSupport_.Drop(event->position().toPoint());
  CZELDoc* doc = GetZELDoc();
  if (!data || doc == nullptr) {
    event->ignore();
    return;
  }
  const std::vector<CZELProjectImage*> items = data->GetImages(*doc);
  // Several images may be dropped together, but the first one is the one shown.
  if (!items.empty()) doc->ShowImageInWorkspace(items.front(), kMaskPage);
  event->setDropAction(Qt::LinkAction);
  event->accept();
}

void RegisterPaintViewSlot() {
  RegisterFrameSlot(FrameSlot::MaskView, [](const FrameSlotPlace& place) -> QWidget* {
    // The place's parent becomes the Qt parent of the view and so owns and deletes it.
    return new CPaintView(place.parent, place.document);
  });
}
