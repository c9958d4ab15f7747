// The mask painting view over a real project document on a display: the
// look of the zoom view (centring, frame, outlines), polygon outlines and a
// fill, brush strokes as single undo steps, tools, keys and zoom clicks.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QContextMenuEvent>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "app/core/ZELApp.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "app/frame/MainStatusBar.h"
#include "app/frame/ZELAppFrame.h"
#include "imaging/CDIBSection.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "platform/CVGSettings.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TableTopScene.h"
#include "tests/support/TraceCapture.h"
#include "views/ImageDragData.h"
#include "views/PaintView.h"

namespace fs = std::filesystem;
using namespace paint;

namespace {

using Pixel = CVGPixelOf<CVGRGBCl, char>;

fs::path WritePhoto(const fs::path& folder, const char* name, int width, int height) {
  CVGMemoryArray2D<Pixel> image(width, height);
  Pixel* p = image.begin();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      *p++ = Pixel(static_cast<std::uint8_t>(40 + x * 3), static_cast<std::uint8_t>(60 + y * 2), 120);
  const fs::path path = folder / name;
  WriteJPEGFile(path, image, 95, false);
  return path;
}

class PaintViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    view = std::make_unique<CPaintView>(nullptr, &doc);
    view->resize(320, 240);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  void TearDown() override { view.reset(); }

  CZELProjectImage* Show(int width, int height) {
    EXPECT_TRUE(doc.AddImageFile(WritePhoto(scratch.path, "photo.jpg", width, height)));
    CZELProjectImage* item = doc.GetImageItems().back().get();
    doc.ShowImageInWorkspace(item, 40041);
    EXPECT_EQ(view->GetShownImage(), item);
    return item;
  }
  QWidget* Port() const { return view->viewport(); }
  void Mouse(QEvent::Type type, Point p, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(p.x, p.y), Port()->mapToGlobal(QPointF(p.x, p.y)), button, buttons, mods);
    QApplication::sendEvent(Port(), &event);
  }
  void Click(Point p) {
    Mouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
  }
  void Drag(const std::vector<Point>& path) {
    Mouse(QEvent::MouseButtonPress, path.front(), Qt::LeftButton);
    for (std::size_t i = 1; i < path.size(); ++i) Mouse(QEvent::MouseMove, path[i], Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, path.back(), Qt::NoButton);
  }
  void Key(int key, const QString& text = {}, bool press = true, bool repeat = false) {
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, text, repeat);
    QApplication::sendEvent(view.get(), &event);
  }
  void Send(QEvent::Type type) {
    QEvent event(type);
    QApplication::sendEvent(Port(), &event);
  }
  std::vector<std::uint8_t> Mask(CZELProjectImage* item) const {
    const std::uint8_t* m = item->GetMask();
    const std::size_t n = static_cast<std::size_t>(item->GetWidth()) * item->GetHeight();
    return m ? std::vector<std::uint8_t>(m, m + n) : std::vector<std::uint8_t>(n, 0);
  }
  Point Client(Point image) const { return view->ImageToClient(image); }

  ScratchFolder scratch{"tavo-paint-view"};
  CScriptedPrompter prompter;
  CZELDoc doc;
  std::unique_ptr<CPaintView> view;
};

}  // namespace

TEST_F(PaintViewTest, LookCentredImageWithFrameAndOutlines) {
  // Without an image: nothing but the grey text, on white.
  const QImage empty = Port()->grab().toImage();
  EXPECT_EQ(empty.pixelColor(2, 2), QColor(Qt::white));

  Show(40, 30);
  view->OnZoomPreset(41141);  // 2x
  ASSERT_FLOAT_EQ(view->GetZoom(), 2.0f);
  const int cw = Port()->width(), ch = Port()->height();
  // Centred: the origin is -(client - scaled) / 2 on both axes.
  const Point origin = view->GetOrigin();
  EXPECT_EQ(origin, (Point{-(cw - 80) / 2, -(ch - 60) / 2}));
  // A green outline and an open current outline, in 1/16 pixel.
  view->Outlines() = {{{16 * 5, 16 * 5}, {16 * 30, 16 * 5}}};
  view->CurrentOutline() = {{16 * 5, 16 * 20}, {16 * 30, 16 * 20}};
  view->SetCurrentOutlineOpen(true);
  Port()->repaint();
  const QImage frame = Port()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int left = -origin.x, top = -origin.y;
  // The black frame one pixel outside the image on every side.
  for (const QPoint p : {QPoint(left - 1, top + 10), QPoint(left + 80, top + 10), QPoint(left + 10, top - 1),
                         QPoint(left + 10, top + 60)})
    EXPECT_EQ(frame.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();
  EXPECT_EQ(frame.pixelColor(left - 3, top + 10), QColor(Qt::white));
  // Image pixels are the bitmap's, two screen pixels each.
  CDIBSection* dib = view->GetDIB();
  for (const QPoint ip : {QPoint(0, 0), QPoint(39, 29), QPoint(12, 25)}) {
    std::uint8_t r = 0, g = 0, b = 0;
    ASSERT_TRUE(dib->GetPixel(ip.x(), ip.y(), r, g, b));
    if (ip.y() >= 18 && ip.y() <= 22) continue;  // under the current outline
    EXPECT_EQ(frame.pixelColor(left + 2 * ip.x() + 1, top + 2 * ip.y() + 1), QColor(r, g, b)) << ip.x() << "," << ip.y();
  }
  // The green outline where SubpixelToClient puts it.
  const Point g0 = view->SubpixelToClient({16 * 15, 16 * 5});
  EXPECT_EQ(frame.pixelColor(g0.x, g0.y), QColor(0, 255, 0));
  // The current outline inverts the bitmap's pixels under it.
  const Point c0 = view->SubpixelToClient({16 * 15, 16 * 20});
  std::uint8_t r = 0, g = 0, b = 0;
  ASSERT_TRUE(dib->GetPixel(15, 20, r, g, b));
  EXPECT_EQ(frame.pixelColor(c0.x, c0.y), QColor(255 - r, 255 - g, 255 - b));
}

TEST_F(PaintViewTest, PolygonThenFillMasksExactlyTheInsideAndUndoes) {
  CZELProjectImage* item = Show(64, 64);
  view->OnZoomPreset(41141);
  const std::vector<std::uint8_t> before = Mask(item);
  view->OnCommand(kFillPolygon);
  for (const Point p : {Point{10, 10}, Point{50, 10}, Point{50, 50}, Point{10, 50}}) Click(Client(p));
  EXPECT_NE(view->GetOpenOutlineId(), -1);
  Click(Client({10, 10}));  // snaps onto the start and closes
  EXPECT_EQ(view->GetOpenOutlineId(), -1);
  ASSERT_EQ(view->GetOutlines().size(), 1u);

  view->OnCommand(kPaintMask);
  EXPECT_EQ(view->GetTool(), kFillMask) << "after the polygon tool, Paint returns to the fill";
  view->OnCommand(CPaintView::kTransparentMaskCommand);
  Click(Client({30, 30}));
  const std::vector<std::uint8_t> after = Mask(item);
  // The inside, and nothing else, is masked; the outline pixels keep 0.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t v = after[static_cast<std::size_t>(y) * 64 + x];
      const bool inside = x > 10 && x < 50 && y > 10 && y < 50;
      EXPECT_EQ(v, inside ? 1 : before[static_cast<std::size_t>(y) * 64 + x]) << x << "," << y;
    }
  EXPECT_EQ(view->GetDisplayMode(), kMaskTransparent) << "hint 5 showed the image again";
  view->OnCommand(CPaintView::kUndoMaskCommand);
  EXPECT_EQ(Mask(item), before);

  // With the polygon tool, undo takes back curve edits.
  view->OnCommand(kFillPolygon);
  Click(Client({20, 20}));
  Click(Client({40, 20}));
  ASSERT_NE(view->GetOpenOutlineId(), -1);
  const std::size_t open = view->GetCurrentOutline().size();
  view->OnCommand(CPaintView::kEditUndoCommand);
  EXPECT_LT(view->GetCurrentOutline().size(), open);
  EXPECT_EQ(Mask(item), before);
  // A double-click closes the open outline.
  Click(Client({40, 40}));
  Mouse(QEvent::MouseButtonDblClick, Client({40, 40}), Qt::LeftButton);
  EXPECT_EQ(view->GetOpenOutlineId(), -1);
  EXPECT_EQ(view->GetOutlines().size(), 2u);
  // Delete removes the selected outline, never images.
  view->OnCommand(CPaintView::kNextOutlineCommand);
  ASSERT_NE(view->GetSelectedOutlineId(), -1);
  Key(Qt::Key_Delete);
  EXPECT_EQ(view->GetSelectedOutlineId(), -1);
  EXPECT_EQ(view->GetOutlines().size(), 1u);
  EXPECT_TRUE(view->GetCurrentOutline().empty());
  EXPECT_EQ(doc.GetImageItems().size(), 1u);
}

TEST_F(PaintViewTest, BrushStrokesAreOneUndoStepEach) {
  CZELProjectImage* item = Show(64, 48);
  view->OnZoomPreset(41141);
  view->SetBrushSize(3);
  const std::vector<std::uint8_t> before = Mask(item);
  const int mode = view->GetDisplayMode();
  view->SetDisplayMode(kMaskSolid);
  Drag({Client({10, 10}), Client({20, 12}), Client({30, 30})});
  const std::vector<std::uint8_t> painted = Mask(item);
  EXPECT_NE(painted, before);
  EXPECT_EQ(painted[static_cast<std::size_t>(12) * 64 + 20], 1);
  EXPECT_EQ(view->GetDisplayMode(), kMaskSolid) << "a stroke does not show the image again";
  view->OnCommand(CPaintView::kUndoMaskCommand);
  EXPECT_EQ(Mask(item), before);
  view->SetDisplayMode(mode);

  // Space during a drag commits the stroke and pans; its release returns.
  Mouse(QEvent::MouseButtonPress, Client({10, 30}), Qt::LeftButton);
  Mouse(QEvent::MouseMove, Client({20, 30}), Qt::LeftButton);
  Key(Qt::Key_Space, " ");
  EXPECT_EQ(view->GetTool(), kPanImage);
  EXPECT_TRUE(item->CanUndoMaskEdit());
  Key(Qt::Key_Space, " ", false);
  EXPECT_EQ(view->GetTool(), kRoundBrush);
  Mouse(QEvent::MouseButtonRelease, Client({20, 30}), Qt::NoButton);
  view->OnCommand(CPaintView::kUndoMaskCommand);
  EXPECT_EQ(Mask(item), before);
}

TEST_F(PaintViewTest, KeysToolsZoomAndHints) {
  Show(64, 48);
  struct KeyCase {
    const char* key;
    int from, to;
  };
  for (const KeyCase c : {KeyCase{",", 1, 1}, KeyCase{".", 128, 128}, KeyCase{"<", 20, 12}, KeyCase{">", 20, 31},
                          KeyCase{">", 128, 128}}) {
    view->SetBrushSize(c.from);
    Key(0, c.key);
    EXPECT_EQ(view->GetBrushSize(), c.to) << c.key << " at " << c.from;
  }
  view->SetBrushSize(20);
  view->OnZoomPreset(41140);
  EXPECT_EQ(view->GetBrushCursorSide(), 48);
  const QCursor brush = view->GetToolCursor(kRoundBrush);
  EXPECT_EQ(brush.pixmap().size(), QSize(48, 48));
  EXPECT_EQ(brush.hotSpot(), QPoint(20, 20));
  // At 800 % a radius of 160 still has its outline; 256 falls back.
  view->OnZoomPreset(41147);
  EXPECT_EQ(view->GetBrushCursorSide(), 320);
  view->SetBrushSize(32);
  EXPECT_EQ(view->GetBrushCursorSide(), 0);
  view->SetBrushSize(20);

  // Zoom-in clicks: one preset about the point, nothing at 800 %.
  view->OnCommand(kZoomIn);
  view->OnZoomPreset(41147);
  const Point scroll = view->GetScrollPosition();
  Click({100, 100});
  EXPECT_EQ(view->GetZoomPreset(), 41147);
  EXPECT_EQ(view->GetScrollPosition(), scroll);
  // Zoomed far enough in to scroll: the clicked image pixel stays under the
  // mouse, and so does a wheel notch's, made of smaller deltas.
  view->OnZoomPreset(41145);
  const Point under = view->ClientToImage({150, 120});
  Click({150, 120});
  EXPECT_EQ(view->GetZoomPreset(), 41146);
  EXPECT_EQ(view->ClientToImage({150, 120}), under);
  view->WheelAt(60, {150, 120});
  EXPECT_EQ(view->GetZoomPreset(), 41146);
  view->WheelAt(60, {150, 120});
  EXPECT_EQ(view->GetZoomPreset(), 41147);
  EXPECT_EQ(view->ClientToImage({150, 120}), under);
  // Zoom out centres the clicked point.
  view->OnCommand(kZoomOut);
  Click({150, 120});
  EXPECT_EQ(view->GetZoomPreset(), 41146);
  EXPECT_EQ(view->ImageToClient(under).x / 7, (Port()->width() / 2) / 7);
  // Fit in window on an unmasked image fits the whole image.
  view->FitInWindow();
  EXPECT_EQ(view->GetZoomPreset(), FindPreset(view->GetFitZoom(64, 48)));
  // A region drag ending at its start leaves no selection.
  view->OnCommand(kSelectRegion);
  view->SetSelection({1, 1, 5, 5});
  Click({100, 100});
  EXPECT_TRUE(view->GetSelection().IsEmpty());
  // A busy document moves a drawing tool to zoom in.
  view->OnCommand(kRoundBrush);
  doc.SetBusyState(kBusyWizard);
  EXPECT_EQ(view->GetTool(), kZoomIn);
  doc.SetBusyState(kBusyIdle);
}

TEST_F(PaintViewTest, MaskingCommandsOnARenderedCardScene) {
  // A box in front of a backdrop card, with the camera the render used.
  const matfixture::Scene scene = tabletop::TableTopScene(tabletop::TableTopObject::Box, 30, 25, 640, 480);
  const fs::path file = scratch.path / "card.jpg";
  matfixture::WriteImage(matfixture::RenderScene(scene), scene, file, 90);
  ASSERT_TRUE(doc.AddImageFile(file));
  ZELPrivateData& data = doc.GetEngine().Data();
  data.cameras[0] = matfixture::CameraModelOf(scene.camera);
  data.flags[0] |= ZELPrivateData::CameraSolved;
  CZELProjectImage* item = doc.GetImageItems().back().get();
  doc.ShowImageInWorkspace(item, 40041);
  ASSERT_EQ(view->GetShownImage(), item);
  const int w = item->GetDisplayWidth();
  const std::vector<std::uint8_t> before = Mask(item);

  // With a selection, only its rectangle changes: its right column and
  // bottom row are outside, as on the screen.
  view->SetSelection({100, 80, 400, 300});
  view->OnCommand(CPaintView::kAutoMaskCommand);
  const int threshold = view->GetAutoMaskThreshold();
  std::vector<std::uint8_t> masked = Mask(item);
  ASSERT_NE(masked, before);
  for (std::size_t i = 0; i < masked.size(); ++i) {
    const int x = static_cast<int>(i) % w, y = static_cast<int>(i) / w;
    if (x < 100 || x >= 400 || y < 80 || y >= 300) {
      ASSERT_EQ(masked[i], before[i]) << x << "," << y;
    }
  }
  view->OnCommand(CPaintView::kUndoMaskCommand);
  EXPECT_EQ(Mask(item), before);

  // The whole image: one undo step, the threshold remembered.
  view->ClearSelection();
  view->OnCommand(CPaintView::kAutoMaskCommand);
  EXPECT_EQ(view->GetAutoMaskThreshold(), threshold);
  masked = Mask(item);
  ASSERT_NE(masked, before);
  EXPECT_TRUE(doc.GetEngine().HasMask(0));

  // Allow Holes goes to the document, and the remembered threshold is
  // applied again under it; switched back, the first result returns.
  const bool holes = doc.GetEngine().GetAllowHoles();
  doc.SetModifiedFlag(false);
  view->OnCommand(CPaintView::kAllowHolesCommand);
  EXPECT_NE(doc.GetEngine().GetAllowHoles(), holes);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(view->GetAutoMaskThreshold(), threshold);
  view->OnCommand(CPaintView::kAllowHolesCommand);
  EXPECT_EQ(doc.GetEngine().GetAllowHoles(), holes);
  EXPECT_EQ(Mask(item), masked);

  // A shrink wrap that fails (its full-size photograph is gone) is neither
  // remembered nor applied.
  {
    ZELPrivateData& d = doc.GetEngine().Data();
    const CVGString kept = d.silhouettePaths[0];
    d.silhouettePaths[0] = (scratch.path / "gone.jpg").string().c_str();
    TraceCapture trace;
    view->OnCommand(CPaintView::kShrinkWrapCommand);
    d.silhouettePaths[0] = kept;
    EXPECT_TRUE(std::any_of(trace.lines.begin(), trace.lines.end(), [](const std::string& line) {
      return line.rfind("ZEL::SetupShrinkWrapDetection threw exception", 0) == 0;
    }));
  }
  EXPECT_EQ(view->GetAutoMaskThreshold(), threshold);
  EXPECT_EQ(Mask(item), masked);

  // Unmask: threshold -1, no mask flag; one undo brings mask and flag back.
  view->OnCommand(CPaintView::kUnmaskCommand);
  EXPECT_EQ(view->GetAutoMaskThreshold(), -1);
  EXPECT_FALSE(doc.GetEngine().HasMask(0));
  view->OnCommand(CPaintView::kUndoMaskCommand);
  EXPECT_EQ(Mask(item), masked);
  EXPECT_TRUE(doc.GetEngine().HasMask(0));
  view->OnCommand(CPaintView::kUndoMaskCommand);
  EXPECT_EQ(Mask(item), before);
}

TEST_F(PaintViewTest, FirstImageFitsLaterOnesKeepTheZoomAndFitTakesTheUnmaskedBounds) {
  CZELProjectImage* first = Show(64, 48);
  EXPECT_EQ(view->GetZoomPreset(), FindPreset(view->GetFitZoom(64, 48))) << "the first image fits the window";
  view->OnZoomPreset(41140);
  ASSERT_TRUE(doc.AddImageFile(WritePhoto(scratch.path, "second.jpg", 64, 48)));
  CZELProjectImage* second = doc.GetImageItems().back().get();
  doc.ShowImageInWorkspace(second, 40041);
  ASSERT_EQ(view->GetShownImage(), second);
  EXPECT_EQ(view->GetZoomPreset(), 41140) << "a later image keeps the zoom";
  EXPECT_EQ(view->GetDisplayMode(), kMaskTransparent);
  (void)first;

  // Mask all but a 20 x 10 window: Fit in Window fits that window.
  std::vector<MaskSpan> spans;
  for (int y = 0; y < 48; ++y) spans.push_back({y, 0, 64});
  second->SetMaskSpans(spans, 1);
  spans.clear();
  for (int y = 20; y < 30; ++y) spans.push_back({y, 30, 50});
  second->SetMaskSpans(spans, 0);
  const DisplayRect b = second->GetUnmaskedBounds();
  ASSERT_LE(b.right - b.left, 20);
  ASSERT_GE(b.right - b.left, 19);
  view->FitInWindow();
  EXPECT_EQ(view->GetZoomPreset(), FindPreset(view->GetFitZoom(b.right - b.left, b.bottom - b.top)));
  EXPECT_GT(view->GetZoomPreset(), FindPreset(view->GetFitZoom(64, 48)));
}

TEST_F(PaintViewTest, DropsCopySettingsAndThePane) {
  // Foreign data is refused; a dragged project image opens here.
  QMimeData text;
  text.setText("not an image");
  QDragEnterEvent foreign(QPoint(50, 50), Qt::LinkAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Port(), &foreign);
  EXPECT_FALSE(foreign.isAccepted());
  ASSERT_TRUE(doc.AddImageFile(WritePhoto(scratch.path, "dropped.jpg", 40, 30)));
  CZELProjectImage* item = doc.GetImageItems().back().get();
  CImageDragData drag(doc, {item});
  std::unique_ptr<QMimeData> mime(drag.MakeMimeData());
  QDragEnterEvent enter(QPoint(50, 50), Qt::LinkAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Port(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::LinkAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Port(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_EQ(view->GetShownImage(), item);

  // The pane names the image.
  CCmdUI pane(CPaintView::kImagePane);
  view->UpdateCommand(CPaintView::kImagePane, pane);
  EXPECT_EQ(pane.text.value_or(""), item->GetDisplayName());

  // Copy puts the bitmap on the clipboard at its own size, whatever the zoom.
  view->OnZoomPreset(41143);
  view->OnCommand(CZoomView::kCopyCommand);
  EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(40, 30));

  // Hint 15 re-reads the auto-scroll setting: 1 on, anything else off.
  ASSERT_TRUE(view->GetAutoScroll());
  WriteProfileInt(kSettingsSection, "AutoScroll", 2);
  doc.UpdateAllViews(nullptr, kHintSettingsChanged);
  EXPECT_FALSE(view->GetAutoScroll());
  WriteProfileInt(kSettingsSection, "AutoScroll", 1);
  doc.UpdateAllViews(nullptr, kHintSettingsChanged);
  EXPECT_TRUE(view->GetAutoScroll());
}

TEST_F(PaintViewTest, TemporaryToolsFromCtrlPAndSpaceAndTheTraces) {
  Show(64, 48);
  ASSERT_EQ(view->GetTool(), kRoundBrush);
  ASSERT_EQ(view->GetPaintMode(), kPaintMask);
  // Ctrl and P switch a drawing tool's paint mode while held; tools with an
  // alternate switch to it; the release gives the old one back.
  struct Case {
    int tool, key;
    int tool_held, mode_held;
  };
  for (const Case c : {Case{kRoundBrush, Qt::Key_Control, kRoundBrush, kUnpaintMask},
                       Case{kRoundBrush, Qt::Key_P, kRoundBrush, kUnpaintMask},
                       Case{kFillMask, Qt::Key_Control, kFillMask, kUnpaintMask},
                       Case{kZoomIn, Qt::Key_Control, kZoomOut, kPaintMask},
                       Case{kZoomOut, Qt::Key_P, kZoomIn, kPaintMask},
                       Case{kOutlineCurve, Qt::Key_Control, kFillPolygon, kPaintMask},
                       Case{kSelectRegion, Qt::Key_Control, kSelectRegion, kPaintMask}}) {
    view->OnCommand(c.tool == kFillMask ? kFillMask : c.tool);
    const int tool = view->GetTool();
    Key(c.key, c.key == Qt::Key_P ? "p" : "");
    EXPECT_EQ(view->GetTool(), c.tool_held) << c.tool;
    EXPECT_EQ(view->GetPaintMode(), c.mode_held) << c.tool;
    Key(c.key, {}, true, true);  // the key repeating changes nothing
    Key(c.key, {}, false);
    EXPECT_EQ(view->GetTool(), tool) << c.tool;
    EXPECT_EQ(view->GetPaintMode(), kPaintMask) << c.tool;
  }
  // Ctrl held on a mouse move enters the alternate; leaving the window
  // leaves it.
  view->OnCommand(kZoomIn);
  Mouse(QEvent::MouseMove, {30, 30}, Qt::NoButton, Qt::ControlModifier);
  EXPECT_EQ(view->GetTool(), kZoomOut);
  Send(QEvent::Leave);
  EXPECT_EQ(view->GetTool(), kZoomIn);

  // Space held: the pan, left with the window and taken up again by the
  // next move without a key event; a Space release heard elsewhere (the view
  // lost the focus) ends it at the next move.
  view->OnCommand(kRoundBrush);
  Key(Qt::Key_Space, " ");
  EXPECT_EQ(view->GetTool(), kPanImage);
  Send(QEvent::Leave);
  EXPECT_EQ(view->GetTool(), kRoundBrush);
  Mouse(QEvent::MouseMove, {40, 30}, Qt::NoButton);
  EXPECT_EQ(view->GetTool(), kPanImage);
  Key(Qt::Key_Space, " ", true, true);
  EXPECT_EQ(view->GetTool(), kPanImage);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(view.get(), &out);
  Mouse(QEvent::MouseMove, {41, 30}, Qt::NoButton);
  EXPECT_EQ(view->GetTool(), kRoundBrush);
  EXPECT_EQ(view->GetTemporarySavedTool(), 0);

  // Ctrl with the pan tool keeps the drag panning.
  view->OnZoomPreset(41147);
  view->OnCommand(kPanImage);
  const Point scroll = view->GetScrollPosition();
  Mouse(QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton, Qt::ControlModifier);
  Mouse(QEvent::MouseMove, {190, 140}, Qt::LeftButton, Qt::ControlModifier);
  Mouse(QEvent::MouseMove, {180, 130}, Qt::LeftButton, Qt::ControlModifier);
  Mouse(QEvent::MouseButtonRelease, {180, 130}, Qt::NoButton, Qt::ControlModifier);
  EXPECT_EQ(view->GetScrollPosition(), (Point{scroll.x + 20, scroll.y + 20}));
  Send(QEvent::Leave);

  // The traces of a zoom preset and of Paint and Unpaint.
  TraceCapture trace;
  view->OnZoomPreset(41140);
  view->OnCommand(kRoundBrush);
  view->OnCommand(kUnpaintMask);
  const std::string rect = "paint view client rect 0 0 " + std::to_string(Port()->width()) + " " +
                           std::to_string(Port()->height());
  EXPECT_EQ(trace.lines, (std::vector<std::string>{rect, "setting action to 41109"}));
}

TEST_F(PaintViewTest, CleanMaskAllowHolesAndTheContextMenu) {
  // A photograph with the camera of a box scene, not rendered: the box's
  // mesh as the model.
  const matfixture::Scene scene = tabletop::TableTopScene(tabletop::TableTopObject::Box, 30, 25, 160, 120);
  CZELProjectImage* item = Show(160, 120);
  ZELPrivateData& data = doc.GetEngine().Data();
  data.cameras[0] = matfixture::CameraModelOf(scene.camera);
  data.flags[0] |= ZELPrivateData::CameraSolved;
  data.imageWidth = 160;  // as a solved camera leaves them
  data.imageHeight = 120;
  data.imageSizeKnown = true;
  CCmdUI clean(CPaintView::kCleanMaskCommand);
  view->UpdateCommand(CPaintView::kCleanMaskCommand, clean);
  EXPECT_FALSE(clean.enabled) << "no model yet";

  const auto& box = scene.boxes.front();
  const TestMesh mesh = BoxTestMesh(
      {static_cast<float>(box.centre[0] - box.halfSize[0]), static_cast<float>(box.centre[1] - box.halfSize[1]),
       static_cast<float>(box.centre[2] - box.halfSize[2])},
      {static_cast<float>(box.centre[0] + box.halfSize[0]), static_cast<float>(box.centre[1] + box.halfSize[1]),
       static_cast<float>(box.centre[2] + box.halfSize[2])});
  data.SetModelGeometry(mesh.triangles, mesh.vertices);
  doc.GetModel()->RefreshModel();
  clean = CCmdUI(CPaintView::kCleanMaskCommand);
  view->UpdateCommand(CPaintView::kCleanMaskCommand, clean);
  ASSERT_TRUE(clean.enabled);
  doc.SetBusyState(kBusyWizard);
  clean = CCmdUI(CPaintView::kCleanMaskCommand);
  view->UpdateCommand(CPaintView::kCleanMaskCommand, clean);
  EXPECT_FALSE(clean.enabled) << "busy";
  doc.SetBusyState(kBusyIdle);
  view->OnCommand(kRoundBrush);  // the busy state moved the brush to zoom in

  // Cleaning masks everything off the model and keeps the box's middle: one
  // undo step.
  const std::vector<std::uint8_t> before = Mask(item);
  view->OnCommand(CPaintView::kCleanMaskCommand);
  const std::vector<std::uint8_t> cleaned = Mask(item);
  std::array<double, 2> uv{};
  ASSERT_TRUE(matfixture::ProjectPoint(scene.camera, box.centre, uv));
  EXPECT_EQ(cleaned[static_cast<std::size_t>(uv[1]) * 160 + static_cast<std::size_t>(uv[0])], 0);
  EXPECT_EQ(cleaned[2 * 160 + 2], 1);
  EXPECT_EQ(cleaned[117 * 160 + 157], 1);
  view->OnCommand(CPaintView::kUndoMaskCommand);
  EXPECT_EQ(Mask(item), before);

  // Allow Holes without a remembered threshold only goes to the document.
  const bool holes = doc.GetEngine().GetAllowHoles();
  view->OnCommand(CPaintView::kAllowHolesCommand);
  EXPECT_NE(doc.GetEngine().GetAllowHoles(), holes);
  EXPECT_TRUE(item->CanRedoMaskEdit()) << "no mask step was made";

  // The context menu: the Mask Tools popup, shown between the push of the
  // empty status text (id 0) and its removal.
  CCommandRouter router;
  CZELAppFrame frame;
  frame.SetMainStatusBar(new CMainStatusBar);
  CZELApp::SetMainWindow(&frame);
  view->OnActivateView(true);
  EXPECT_EQ(frame.CurrentStatusText(), "Paint with a round brush");
  const std::size_t depth = frame.GetMainStatusBar()->Stack().size();
  std::vector<std::string> titles;
  std::vector<std::string> autoMask;
  std::string status;
  std::size_t shownDepth = 0;
  bool unmaskEnabled = true, paintEnabled = false;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    status = frame.CurrentStatusText();
    shownDepth = frame.GetMainStatusBar()->Stack().size();
    for (QAction* action : menu->actions()) {
      titles.push_back(action->text().toStdString());
      if (action->menu() != nullptr && titles.size() == 1)
        for (QAction* inner : action->menu()->actions()) autoMask.push_back(inner->text().toStdString());
      if (action->text() == "&Paint Mask") paintEnabled = action->isEnabled();
    }
    unmaskEnabled = router.Action(CPaintView::kUnmaskCommand)->isEnabled();
    menu->close();
  });
  QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(50, 50), Port()->mapToGlobal(QPoint(50, 50)));
  QApplication::sendEvent(Port(), &context);
  EXPECT_EQ(titles, (std::vector<std::string>{"Auto&mask", "&Paint Mask", "&Unpaint Mask", "&Fill Mask",
                                              "Fill Pol&ygon", "P&an Image", "Zoom &In", "Zoom &Out",
                                              "&Zoom to...", "&Display Mask", "Out&lines"}));
  EXPECT_EQ(autoMask, (std::vector<std::string>{"&Auto Mask Image", "&Shrink Wrap Mask", "Select &Region",
                                                "&Clean Mask", "&Unmask Image", "&Normalize Colors",
                                                "Allow &Holes"}));
  EXPECT_EQ(shownDepth, depth + 1);
  EXPECT_EQ(status, CMainStatusBar::LoadStatusText(0));
  EXPECT_TRUE(paintEnabled);
  EXPECT_FALSE(unmaskEnabled) << "the image has no mask";
  EXPECT_EQ(frame.GetMainStatusBar()->Stack().size(), depth);
  EXPECT_EQ(frame.CurrentStatusText(), "Paint with a round brush");
  view->OnActivateView(false);
  CZELApp::SetMainWindow(nullptr);
}
