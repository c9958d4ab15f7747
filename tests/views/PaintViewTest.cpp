// The mask painting view over a real project document on a display: the
// look of the zoom view (centring, frame, outlines), polygon outlines and a
// fill, brush strokes as single undo steps, tools, keys and zoom clicks.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "imaging/CDIBSection.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "platform/CVGSettings.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TableTopScene.h"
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
  void Key(int key, const QString& text = {}, bool press = true) {
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(view.get(), &event);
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
