// The image view's marker work over a real project document on a display,
// drawn in software mode: clicks on stacked markers, placing, merging,
// deleting, zooming by wheel and space bar, auto-scrolling, hover texts and
// cursors, the panes' navigation bars, and the drawn sprites against the
// pane mapping computed here.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "app/document/MarkerHistory.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/frame/MainMenu.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/MarkerScene.h"
#include "tests/support/MarkerSceneChecks.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "views/MarkerArtwork.h"
#include "views/PaneNavigationBar.h"
#include "views/bars/AutoRepeatButton.h"
#include "views/ZELGLPhotoView.h"

namespace fs = std::filesystem;

namespace {

using MarkerViewPixel = CVGPixelOf<CVGRGBCl, char>;

// Flat grey photographs of 640 x 480, each written when first asked for.
class MarkerViewFiles {
public:
  // The one static instance keeps the same folder for every call, so a photograph is encoded by
  // the first test that asks for it and read from disk by the later ones. The number goes only
  // into the file name: the pictures themselves are all the same grey.
  static fs::path Photo(int i) {
    static MarkerViewFiles files;
    const fs::path path = files.folder.path / ("grey" + std::to_string(i) + ".jpg");
    if (!fs::exists(path)) {
      CVGMemoryArray2D<MarkerViewPixel> image(640, 480);
      for (MarkerViewPixel* p = image.begin(); p != image.end(); ++p) *p = MarkerViewPixel(60, 60, 60);
      WriteJPEGFile(path, image, 95, false);
    }
    return path;
  }

private:
  ScratchFolder folder{"tavo-marker-view"};
};

// The view's panes are 320 x 240 side by side (the view 640 x 240), each
// showing a 640 x 480 photograph across its whole pane at zoom 1: display
// (x, y) of pane p lies at window (320 p + x / 2, 240 - y / 2).
constexpr int kPaneWidth = 320;
constexpr int kViewHeight = 240;
// Display y counts up from the bottom of the photograph and window y down from the top of the
// view, hence the subtraction. Pane 1, display (300, 250) gives (320 + 150, 240 - 125) = (470,
// 115). One window pixel covers two display pixels, so a test that expects a clicked position to
// within 1e-3 has to use even coordinates; odd ones are rounded away.
QPoint WindowOf(int pane, float x, float y) {
  return {static_cast<int>(std::lround(kPaneWidth * pane + x / 2)), static_cast<int>(std::lround(kViewHeight - y / 2))};
}
// A point on the pin's head (sprite pixel 19, 19 above the tip) of a marker
// at display (x, y), at zoom 1.
QPoint HeadOf(int pane, float x, float y) { return WindowOf(pane, x, y) + QPoint(19, -19); }

// A view that records the hints the document sends.
class MarkerViewHintLog : public CFrameworkView {
public:
  // Keeps the hints in the order they arrive and ignores the sender and the object, so a test can
  // count how often one hint was sent.
  void OnUpdate(CFrameworkView*, long hint, CFrameworkObject*) override { hints.push_back(hint); }
  std::vector<long> hints;
};

// Each test starts with four photographs in the document, items[0] in pane 0 and items[1] in pane
// 1; items[2] and items[3] are in no pane. No marker is set, the select tool is active and the
// recalculation count is zero.
class MarkerView : public ::testing::Test {
protected:
  // Runs once before the first view is made, so every view of these tests is created with the
  // software setting already written.
  static void SetUpTestSuite() { WriteGLRenderSoftware(true); }

  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    // Cameras can be solved from markers without the photographs' lens data.
    doc.GetEngine().SetCcdSize(36);
    doc.GetEngine().SetLensFocalLength(50);
    for (int i = 0; i < 4; ++i) AddPhoto(i);
    view = std::make_unique<CZELGLPhotoView>(nullptr, &doc);
    view->resize(640, 240);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->OnActivateView(true);
    view->GetLoadQueue().SetBudget(1e9, 1e9);
    ASSERT_TRUE(view->ShowImageInPane(items[0], 0, false));
    ASSERT_TRUE(view->ShowImageInPane(items[1], 1, false));
    view->SetRecalculateProbe([this](int) { ++recalculations; });
    // The first release after the view is made ends the pending update.
    view->OnMarkerCommand(CZELGLPhotoView::kPanToolCommand);
    // The pan tool is chosen first because the select tool would place a marker on empty space.
    // The point lies in pane 1, near its top.
    Click({600, 10});
    view->OnMarkerCommand(CZELGLPhotoView::kSelectToolCommand);
    ASSERT_FALSE(view->IsCameraUpdatePending());
    // The click above may already have reached the probe, so counting starts only here.
    recalculations = 0;
  }
  // The view holds a pointer to the document, and its probe writes to this fixture, so it is
  // destroyed while both still exist.
  void TearDown() override { view.reset(); }

  // A failed ASSERT leaves only this helper, not its caller. The pointers are borrowed from the
  // document, and an item's index in the list equals its image number in the engine, which the
  // scene test relies on.
  void AddPhoto(int i) {
    ASSERT_TRUE(doc.AddImageFile(MarkerViewFiles::Photo(i)));
    items.push_back(doc.GetImageItems().back().get());
  }

  // As Qt has it, the buttons argument is the state after the event: left for a press, none for a
  // release. A move names no button of its own and shows a drag only through that state. sendEvent
  // returns after the view has handled the event, so a test can check the result on the next line.
  void Mouse(QEvent::Type type, QPoint point, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {}) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(point), view->mapToGlobal(QPointF(point)), button, buttons, modifiers);
    QApplication::sendEvent(view.get(), &event);
  }
  void Press(QPoint point, Qt::KeyboardModifiers modifiers = {}) {
    Mouse(QEvent::MouseButtonPress, point, Qt::LeftButton, modifiers);
  }
  void Release(QPoint point) { Mouse(QEvent::MouseButtonRelease, point, Qt::NoButton); }
  void Move(QPoint point, bool held = false) { Mouse(QEvent::MouseMove, point, held ? Qt::LeftButton : Qt::NoButton); }
  void Click(QPoint point) {
    Press(point);
    Release(point);
  }
  // The event goes straight to the view, so these tests do not depend on which window has the
  // keyboard focus.
  void Key(QEvent::Type type, int key, const QString& text = {}) {
    QKeyEvent event(type, key, Qt::NoModifier, text);
    QApplication::sendEvent(view.get(), &event);
  }
  // Marker n's display position in item, or none.
  static bool At(const CZELProjectImage* item, int n, float& x, float& y) { return item->FindMarker(n, x, y); }

  ScratchFolder scratch;
  CScriptedPrompter prompter;
  CZELDoc doc;
  std::vector<CZELProjectImage*> items;
  std::unique_ptr<CZELGLPhotoView> view;
  int recalculations = 0;
};

}  // namespace

TEST_F(MarkerView, ThreeClicksOnStackedMarkersCycleUpperLowerNone) {
  ASSERT_EQ(items[0]->SetMarker(200, 200, 1), 1);
  ASSERT_EQ(items[0]->SetMarker(200, 200, 2), 2);  // drawn last: the upper one
  view->SelectMarker(2);
  ASSERT_EQ(view->GetSelectedMarker(), 2);
  const QPoint head = HeadOf(0, 200, 200);
  struct Step {
    int afterPress, afterRelease;
  };
  // With 2 selected, the press keeps it and the release steps down to 1. With 1 selected, the
  // press keeps it and the release finds nothing lower, so none is left. With none selected, the
  // press itself takes the upper marker, and the release must not step on from a marker that was
  // only just picked.
  const Step steps[] = {{2, 1}, {1, -1}, {2, 2}};
  for (const Step& step : steps) {
    Press(head);
    EXPECT_EQ(view->GetSelectedMarker(), step.afterPress);
    Release(head);
    EXPECT_EQ(view->GetSelectedMarker(), step.afterRelease);
  }
  EXPECT_EQ(recalculations, 0) << "selecting moves nothing";
  float x = 0, y = 0;
  ASSERT_TRUE(At(items[0], 2, x, y));
  EXPECT_NEAR(x, 200, 1e-3);
  EXPECT_NEAR(y, 200, 1e-3);
}

TEST_F(MarkerView, EmptySpacePlacesTheSelectedNumberWhereItIsMissingElseANewOne) {
  ASSERT_EQ(items[0]->SetMarker(100, 100, 5), 5);
  view->SelectMarker(5);
  // Pane 1's image lacks 5: placed there, and the cameras follow on release.
  Click(WindowOf(1, 300, 250));
  float x = 0, y = 0;
  ASSERT_TRUE(At(items[1], 5, x, y));
  EXPECT_NEAR(x, 300, 1e-3);
  EXPECT_NEAR(y, 250, 1e-3);
  EXPECT_EQ(view->GetSelectedMarker(), 5);
  EXPECT_EQ(recalculations, 1);
  // Pane 0's image has it: a new number, no recalculation.
  Click(WindowOf(0, 500, 400));
  // The largest number in use is 5, so the new marker becomes 6. It is seen in one photograph
  // only, and the count below stays at 1.
  EXPECT_EQ(view->GetSelectedMarker(), 6);
  ASSERT_TRUE(At(items[0], 6, x, y));
  EXPECT_NEAR(x, 500, 1e-3);
  EXPECT_EQ(recalculations, 1);
  // Both clicks undo one by one.
  ASSERT_TRUE(view->IsMarkerCommandEnabled(CZELGLPhotoView::kEditUndoCommand));
  view->OnMarkerCommand(CZELGLPhotoView::kEditUndoCommand);
  EXPECT_FALSE(items[0]->HasMarker(6));
  // Marker 6 was in no other image, so undoing it leaves nothing to keep selected.
  EXPECT_EQ(view->GetSelectedMarker(), -1);
  // The other undo command takes back the older step after the first command took the newer one:
  // both work on the same history.
  view->OnMarkerCommand(CZELGLPhotoView::kUndoMarkerCommand);
  EXPECT_FALSE(items[1]->HasMarker(5));
  EXPECT_TRUE(items[0]->HasMarker(5));
}

TEST_F(MarkerView, ADragMovesTheMarkerAndRecalculatesOnceAndUndoesInOneStep) {
  ASSERT_EQ(items[1]->SetMarker(300, 200, 4), 4);
  view->SelectMarker(4);
  const QPoint head = HeadOf(1, 300, 200);
  Press(head);
  // Ten steps of (2, -1) window pixels make (20, -10), which is (40, 20) on the display, so the
  // marker goes from (300, 200) to (340, 220). It moves by the length of the drag and does not
  // jump to the mouse, which holds it by the head, 19 pixels from the tip.
  for (int k = 1; k <= 10; ++k) Move(head + QPoint(2 * k, -k), true);
  Release(head + QPoint(20, -10));
  float x = 0, y = 0;
  ASSERT_TRUE(At(items[1], 4, x, y));
  EXPECT_NEAR(x, 340, 1e-3);
  EXPECT_NEAR(y, 220, 1e-3);
  // The ten moves cause no recalculation of their own; the one counted belongs to the whole drag.
  EXPECT_EQ(recalculations, 1);
  view->OnMarkerCommand(CZELGLPhotoView::kEditUndoCommand);
  ASSERT_TRUE(At(items[1], 4, x, y));
  EXPECT_NEAR(x, 300, 1e-3);
  EXPECT_NEAR(y, 200, 1e-3);
  EXPECT_EQ(view->GetSelectedMarker(), 4);
}

TEST_F(MarkerView, MergingSevenAndThreeKeepsThreeAndUndoesInOneStep) {
  ASSERT_EQ(items[0]->SetMarker(100, 100, 7), 7);
  ASSERT_EQ(items[1]->SetMarker(400, 300, 3), 3);
  Click(HeadOf(0, 100, 100));
  ASSERT_EQ(view->GetSelectedMarker(), 7);
  // Marker 7 is selected at this point, so it is the first of the pair and the next marker clicked
  // is the second.
  view->OnMarkerCommand(CZELGLPhotoView::kMergeMarkersCommand);
  ASSERT_TRUE(view->IsMergePending());
  // A click on empty space places nothing while a merge waits.
  Click(WindowOf(0, 500, 50));
  EXPECT_EQ(items[0]->GetMarkerCount(), 1);
  // The question comes up inside the click below, so its answer has to be lined up before that
  // click.
  prompter.Expect(33020, MessageAnswer::Yes);
  Click(HeadOf(1, 400, 300));
  EXPECT_EQ(view->GetSelectedMarker(), 3);
  EXPECT_FALSE(view->IsMergePending());
  // The smaller number is kept although 7 was picked first: the marker in image 0 is renumbered
  // from 7 to 3.
  EXPECT_TRUE(items[0]->HasMarker(3));
  EXPECT_FALSE(items[0]->HasMarker(7));
  view->OnMarkerCommand(CZELGLPhotoView::kEditUndoCommand);
  EXPECT_TRUE(items[0]->HasMarker(7));
  EXPECT_FALSE(items[0]->HasMarker(3));
  // The undo gives image 0 its 7 back and leaves image 1's own 3 alone.
  EXPECT_TRUE(items[1]->HasMarker(3));
}

TEST_F(MarkerView, TheFirstMarkerOfAMergeIsOnlySelected) {
  ASSERT_EQ(items[0]->SetMarker(100, 100, 7), 7);
  // Nothing is selected when the merge starts, so the click below only supplies the first marker.
  // No question is expected, and the merge goes on waiting for a second one.
  view->OnMarkerCommand(CZELGLPhotoView::kMergeMarkersCommand);
  Click(HeadOf(0, 100, 100));
  EXPECT_EQ(view->GetSelectedMarker(), 7);
  EXPECT_TRUE(view->IsMergePending());
}

TEST_F(MarkerView, SelectMarkerTable) {
  // Image 2 is in no pane: it learns its size from the engine.
  ASSERT_TRUE(doc.MakeImageCurrent(items[2]));
  items[0]->SetMarker(10, 10, 2);
  items[1]->SetMarker(10, 10, 5);
  items[2]->SetMarker(10, 10, 9);
  struct Case {
    const char* name;
    int from, to, expected;
  };
  // The numbers in use are 2, 5 and 9, each in a different image, one of them in no pane. An
  // unused number moves on in the direction of travel: from 2, asking for 3 goes up to 5; from 9,
  // asking for 8 goes down to 5. Past the largest the selection stays as it was. Below the
  // smallest, it wraps to 9 if none was selected and clears otherwise.
  const Case cases[] = {
      {"used number", -1, 5, 5},
      {"up over a gap", 2, 3, 5},
      {"down over a gap", 9, 8, 5},
      {"above the largest", 5, 12, 5},
      {"below the smallest with none selected", -1, -2, 9},
      {"below the smallest with one selected", 2, 1, -1},
      {"minus one", 5, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left behind. A case that starts from none needs no second
    // call.
    view->SelectMarker(-1);
    if (c.from != -1) view->SelectMarker(c.from);
    ASSERT_EQ(view->GetSelectedMarker(), c.from);
    view->SelectMarker(c.to);
    EXPECT_EQ(view->GetSelectedMarker(), c.expected);
  }
  // No markers anywhere: nothing changes.
  for (CZELProjectImage* item : items)
    for (int n : {2, 5, 9}) item->DeleteMarker(n);
  view->SelectMarker(-1);
  view->SelectMarker(4);
  EXPECT_EQ(view->GetSelectedMarker(), -1);
}

TEST_F(MarkerView, DeleteKeyRemovesTheMarkerAndNoImage) {
  items[0]->SetMarker(100, 100, 3);
  items[1]->SetMarker(100, 100, 3);
  Click(HeadOf(0, 100, 100));
  ASSERT_EQ(view->GetSelectedMarker(), 3);
  // The mouse rests on photograph 0, away from the marker. The count of four below shows that the
  // key took the marker and not the photograph under the mouse.
  Move(WindowOf(0, 300, 300));
  Key(QEvent::KeyPress, Qt::Key_Delete);
  Key(QEvent::KeyRelease, Qt::Key_Delete);
  EXPECT_FALSE(items[0]->HasMarker(3));
  EXPECT_EQ(doc.GetImageItems().size(), 4u);
  // Image 1 still has it: it stays selected and its pane becomes active.
  EXPECT_EQ(view->GetSelectedMarker(), 3);
  EXPECT_EQ(view->GetActiveIndex(), 1);
}

TEST_F(MarkerView, WheelAndSpaceBarZoomAboutTheMouse) {
  const QPoint point = WindowOf(0, 200, 300);
  Move(point);
  const auto wheel = [&](int delta) {
    // The turn is given as an angle only, with an empty pixel delta; 120 is one notch of an
    // ordinary wheel.
    QWheelEvent event(QPointF(point), view->mapToGlobal(QPointF(point)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &event);
  };
  const CGLPane& pane = *view->GetPane(0);
  // The pane point under the mouse, in normalised units.
  const auto under = [&] {
    // Window y is turned over first because the pane mapping counts upwards. WindowToGL then
    // changes x and y in place.
    float x = static_cast<float>(point.x()), y = static_cast<float>(kViewHeight - point.y());
    pane.WindowToGL(x, y);
    return std::pair{x, y};
  };
  const auto before = under();
  wheel(120);
  // One notch forward multiplies the zoom by 1.3, and one notch back divides by it, which gives 1
  // again below.
  EXPECT_NEAR(pane.zoom, 1.3f, 1e-5);
  EXPECT_NEAR(under().first, before.first, 1e-5);
  EXPECT_NEAR(under().second, before.second, 1e-5);
  wheel(-120);
  EXPECT_NEAR(pane.zoom, 1.0f, 1e-5);

  Key(QEvent::KeyPress, Qt::Key_Space, " ");
  EXPECT_TRUE(view->IsMagnifying());
  EXPECT_NEAR(pane.zoom, 4.0f, 1e-5);
  EXPECT_NEAR(under().first, before.first, 1e-5);
  EXPECT_NEAR(under().second, before.second, 1e-5);
  Key(QEvent::KeyRelease, Qt::Key_Space, " ");
  EXPECT_FALSE(view->IsMagnifying());
  EXPECT_NEAR(pane.zoom, 1.0f, 1e-5);
  // Zooming about a point off the pane's centre also shifts the pan, so the release has to restore
  // the pan as well as the zoom.
  EXPECT_NEAR(pane.panX, 0.0f, 1e-6);
  EXPECT_NEAR(pane.panY, 0.0f, 1e-6);

  // A zoom drag never zooms by more than 1.95 per step.
  view->OnMarkerCommand(CZELGLPhotoView::kZoomToolCommand);
  Press(point);
  // 200 pixels up are 200 x 2 / 240 = 1.67 normalised units, far more than the 0.1 that gives a
  // zoom of 1.2 in the Ctrl drag test. The move comes as a single step from zoom 1, so it ends
  // exactly at the limit.
  Move(point + QPoint(0, -200), true);
  Release(point + QPoint(0, -200));
  EXPECT_NEAR(pane.zoom, 1.95f, 1e-5);
}

TEST_F(MarkerView, AutoScrollInATinyPaneStaysFinite) {
  view->resize(12, 6);
  // The resize has to be handled and a frame drawn before the pane sizes are read.
  QTest::qWait(20);
  view->GrabFrame();
  ASSERT_EQ(view->GetPane(0)->width, 6);
  items[0]->SetMarker(320, 240, 1);
  view->SelectMarker(1);
  Press(QPoint(3, 3));
  Move(QPoint(5, 1), true);
  // This point lies outside the whole 12 x 6 view, to the right and above, as when a held mouse
  // leaves the window.
  Move(QPoint(40, -30), true);
  Release(QPoint(40, -30));
  const CGLPane& pane = *view->GetPane(0);
  // The finite checks are needed beside the last one: a NaN also differs from zero and would pass
  // there.
  EXPECT_TRUE(std::isfinite(pane.panX));
  EXPECT_TRUE(std::isfinite(pane.panY));
  EXPECT_NE(pane.panX, 0.0f) << "past the right line the pane scrolls";
}

TEST_F(MarkerView, HoverTextAndCursorTable) {
  items[0]->SetMarker(100, 100, 5);
  view->OnLayoutCommand(CZELGLPhotoView::kSplitBothCommand);  // four panes; two stay empty
  view->resize(640, 480);
  QTest::qWait(20);
  view->GrabFrame();
  // The panes are found by what they show, so the test does not depend on how the split numbers
  // them.
  int emptyPane = -1, paneWith5 = -1, paneWithout5 = -1;
  for (int i = 0; i < view->GetPaneCount(); ++i) {
    const CZELProjectImage* image = view->GetPane(i)->image;
    if (image == nullptr)
      emptyPane = i;
    else if (image->HasMarker(5))
      paneWith5 = i;
    else
      paneWithout5 = i;
  }
  ASSERT_GE(emptyPane, 0);
  ASSERT_GE(paneWith5, 0);
  ASSERT_GE(paneWithout5, 0);
  const auto centre = [&](int i) {
    const CGLPane& p = *view->GetPane(i);
    // A pane's bottom is measured upwards from the lower edge of the view, while Qt counts down
    // from the top. For a pane with bottom 240 and height 240 in a view 480 high, the centre is at
    // 480 - 240 - 120 = 120.
    return QPoint(p.left + p.width / 2, view->height() - p.bottom - p.height / 2);
  };
  struct Case {
    const char* name;
    int tool;
    bool merge;
    int selected;
    int pane;
    int status;
    int cursor;
  };
  const int select = CZELGLPhotoView::kSelectToolCommand;
  // A cursor of 0 stands for the plain arrow; any other number must show up as a bitmap cursor.
  // While a merge waits, the texts change and the cursor is the arrow, whether or not the image
  // has the marker.
  const Case cases[] = {
      {"empty pane", select, false, -1, emptyPane, 30032, 0},
      {"zoom tool", CZELGLPhotoView::kZoomToolCommand, false, -1, paneWith5, 30030, 0},
      {"pan tool", CZELGLPhotoView::kPanToolCommand, false, -1, paneWith5, 30031, 0},
      {"nothing selected", select, false, -1, paneWithout5, 30028, 865},
      {"the image has it", select, false, 5, paneWith5, 30028, 865},
      {"the image lacks it", select, false, 5, paneWithout5, 30029, 866},
      {"merge, the image has it", select, true, 5, paneWith5, 30034, 0},
      {"merge, the image lacks it", select, true, 5, paneWithout5, 30035, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->OnMarkerCommand(c.tool);
    view->SelectMarker(c.selected);
    // Sent only when the state differs from the wanted one, so it does not matter whether the
    // commands above ended the merge of the previous case. The selection comes first, so that the
    // merge starts with marker 5.
    if (view->IsMergePending() != c.merge) view->OnMarkerCommand(CZELGLPhotoView::kMergeMarkersCommand);
    Move(centre(c.pane));
    EXPECT_EQ(view->GetHoverStatus(), c.status);
    EXPECT_EQ(view->GetHoverCursor(), c.cursor);
    EXPECT_EQ(view->cursor().shape(), c.cursor == 0 ? Qt::ArrowCursor : Qt::BitmapCursor);
  }
}

TEST_F(MarkerView, NavigationBarsStepOnePhotographPerClickAndStopAtTheEnds) {
  CPaneNavigationBar* bar = view->GetNavigationBar(0);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  QPushButton* previous = bar->Button(CPaneNavigationBar::kPreviousButton);
  QPushButton* next = bar->Button(CPaneNavigationBar::kNextButton);
  const CGLPane& pane = *view->GetPane(0);
  // At the first image "<" changes nothing.
  QTest::mouseClick(previous, Qt::LeftButton);
  EXPECT_EQ(pane.image, items[0]);
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(pane.image, items[1]);
  QTest::mouseClick(bar->Button(CPaneNavigationBar::kLastButton), Qt::LeftButton);
  EXPECT_EQ(pane.image, items[3]);
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(pane.image, items[3]);
  QTest::mouseClick(bar->Button(CPaneNavigationBar::kFirstButton), Qt::LeftButton);
  EXPECT_EQ(pane.image, items[0]);

  // Short clicks send their step without counting as repeats. The cast is unchecked and relies on
  // the bar making this button as a CAutoRepeatButton.
  EXPECT_EQ(static_cast<CAutoRepeatButton*>(next)->RepeatCount(), 0);
}

TEST(MarkerViewNavigationBar, HeldStepsRepeatAfter500AndEvery200Milliseconds) {
  // The bar alone, its steps timed as they are sent.
  std::vector<std::pair<int, int>> sent;
  std::vector<qint64> times;
  QElapsedTimer clock;
  // The bar passes on a signed number of steps and the pane number it was made with, here 2.
  CPaneNavigationBar bar(nullptr, 2, [&](int steps, int pane) {
    sent.emplace_back(steps, pane);
    times.push_back(clock.elapsed());
  });
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QPushButton* next = bar.Button(CPaneNavigationBar::kNextButton);
  QTest::mouseClick(bar.Button(CPaneNavigationBar::kFirstButton), Qt::LeftButton);
  QTest::mouseClick(bar.Button(CPaneNavigationBar::kPreviousButton), Qt::LeftButton);
  QTest::mouseClick(bar.Button(CPaneNavigationBar::kLastButton), Qt::LeftButton);
  // The bar is given no count of photographs, so first and last go out as 9999 steps back or on.
  ASSERT_EQ(sent, (std::vector<std::pair<int, int>>{{-9999, 2}, {-1, 2}, {9999, 2}}));
  sent.clear();
  times.clear();

  clock.start();
  QTest::mousePress(next, Qt::LeftButton);
  // Held for three steps (a loaded machine may take longer).
  while (clock.elapsed() < 5000 && sent.size() < 3) QTest::qWait(5);
  // Taken before the release, so that a step sent by the release itself would show up as a
  // difference.
  const std::size_t held = sent.size();
  QTest::mouseRelease(next, Qt::LeftButton);
  // Longer than the 200 millisecond interval: a timer still running after the release would send
  // another step in this time.
  QTest::qWait(250);
  EXPECT_EQ(sent.size(), held) << "nothing on release or after it";
  ASSERT_EQ(times.size(), 3u);
  // The press itself sends nothing; the first step waits for the full delay. The upper bound is
  // wide, to allow for a slow machine.
  EXPECT_GE(times[0], 500);
  EXPECT_LT(times[0], 2000);
  // The clock reads whole milliseconds: a millisecond's grace.
  for (std::size_t k = 1; k < times.size(); ++k) EXPECT_GE(times[k] - times[k - 1], 199) << k;
  for (const auto& step : sent) EXPECT_EQ(step, std::make_pair(1, 2));
  EXPECT_EQ(static_cast<CAutoRepeatButton*>(next)->RepeatCount(), static_cast<int>(held));
}

TEST_F(MarkerView, LookOfTheSpritesAndAClickOnATransparentCorner) {
  // Marker 1 selected; marker 2 far from the mouse fades to the floor;
  // marker 3 is the one nearest to the mouse.
  items[0]->SetMarker(100, 100, 1);
  items[0]->SetMarker(560, 400, 2);
  items[0]->SetMarker(150, 60, 3);
  view->SelectMarker(1);
  // The fading depends on where the mouse is, so it is moved before the frame is taken.
  Move(WindowOf(0, 100, 60));
  const QImage frame = view->GrabFrame().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(frame.isNull());
  fs::create_directories(TAVO_TEST_OUTPUT_DIR);
  frame.save(QString::fromStdString((fs::path(TAVO_TEST_OUTPUT_DIR) / "markers.png").string()));
  // The pixel just inside the tip: sprite pixel (4, 3) from the marker point.
  const auto sample = [&](float x, float y) { return QColor(frame.pixel(WindowOf(0, x, y) + QPoint(1, -2))); };
  const QColor selected = sample(100, 100);
  const auto red = MarkerSpriteColour(857);
  EXPECT_NEAR(selected.red(), red[0], 2);
  EXPECT_NEAR(selected.green(), red[1], 2);
  EXPECT_NEAR(selected.blue(), red[2], 2);
  // Marker 2 lies (460, 340) display pixels away, beyond 0.2 x 640: at
  // the floor opacity 0.1 over the grey photograph.
  const QColor background(frame.pixel(WindowOf(0, 400, 300)));
  const QColor far = sample(560, 400);
  const auto yellow = MarkerSpriteColour(855);
  // The sprite colour is blended over a background measured in the same frame, since JPEG coding
  // and drawing may shift the grey a little. For example, a channel of 255 over 60 gives 25.5 + 54
  // = 79.5.
  EXPECT_NEAR(far.red(), 0.1 * yellow[0] + 0.9 * background.red(), 3);
  EXPECT_NEAR(far.green(), 0.1 * yellow[1] + 0.9 * background.green(), 3);
  EXPECT_NEAR(far.blue(), 0.1 * yellow[2] + 0.9 * background.blue(), 3);

  // Sprite pixel (30, 1) is outside the pin: the click goes to the image
  // (a new marker), not to marker 1.
  view->SelectMarker(-1);
  Click(WindowOf(0, 100, 100) + QPoint(30, -1));
  EXPECT_NE(view->GetSelectedMarker(), 1);
  // The three markers set above and the one this click placed.
  EXPECT_EQ(items[0]->GetMarkerCount(), 4);
}

TEST_F(MarkerView, CommandsAreOnTheRouterWhileTheViewIsCurrent) {
  // The router is not handed to the view, so it has to exist before the activation below, which
  // puts the view's commands on it.
  CCommandRouter routerOfTheTest;
  CCommandRouter* router = &routerOfTheTest;
  view->OnActivateView(true);
  items[0]->SetMarker(100, 100, 1);
  view->SelectMarker(1);
  // The active pane's image must have the marker.
  view->SetActiveIndex(1);
  EXPECT_FALSE(router->IsEnabled(CZELGLPhotoView::kDeleteMarkerCommand));
  view->SetActiveIndex(0);
  EXPECT_TRUE(router->IsEnabled(CZELGLPhotoView::kDeleteMarkerCommand));
  EXPECT_TRUE(router->Send(CZELGLPhotoView::kDeleteMarkerCommand));
  EXPECT_FALSE(items[0]->HasMarker(1));
  EXPECT_TRUE(router->Send(CZELGLPhotoView::kEditUndoCommand));
  EXPECT_TRUE(items[0]->HasMarker(1));
  view->OnActivateView(false);
  // Activating put the commands on the router and deactivating takes them off, so even undo is no
  // longer on offer.
  EXPECT_FALSE(router->IsEnabled(CZELGLPhotoView::kEditUndoCommand));
}

TEST_F(MarkerView, AnObservationPlacedDraggedAndReleasedSolvesTheScene) {
  // Eight photographs of a scene seen by a ring of cameras: every marker
  // observation but one is in the engine; the last is placed by hand.
  const markerscene::Options options = markerscene::SmallCleanOptions();
  const markerscene::Scene scene = markerscene::Make(options);
  for (int i = 4; i < 8; ++i) AddPhoto(i);
  ZEL& engine = doc.GetEngine();
  // With the CCD size equal to the photograph's width of 640 pixels, the focal length of 600 is in
  // pixels too.
  engine.SetCcdSize(640);
  engine.SetLensFocalLength(600);
  for (int i = 0; i < 8; ++i) engine.Data().SetMatImage(i, false);
  // The left-out observation: one well inside its photograph.
  std::size_t left = 0;
  for (std::size_t k = 0; k < scene.observations.size(); ++k) {
    const markerscene::Observation& o = scene.observations[k];
    // The last match wins. The margin of 100 pixels keeps the detour of (30, 20) in the drag below
    // inside the photograph. If nothing matched, the index would stay 0, and the check on the
    // image number below is there for that.
    if (o.image == 2 && o.x > 100 && o.x < 540 && o.y > 100 && o.y < 380) left = k;
  }
  const markerscene::Observation& placed = scene.observations[left];
  ASSERT_EQ(placed.image, 2);
  for (std::size_t k = 0; k < scene.observations.size(); ++k) {
    const markerscene::Observation& o = scene.observations[k];
    // These go straight to the engine and not through the view, so they add nothing to the
    // recalculation count.
    if (k != left) engine.SetMarker(o.image, static_cast<float>(o.x), static_cast<float>(o.y), o.marker);
  }
  ASSERT_FALSE(items[2]->HasMarker(placed.marker));

  // One pixel of the pane is one pixel of the photograph.
  view->resize(1280, 480);
  QTest::qWait(20);
  view->GrabFrame();
  ASSERT_EQ(view->GetPane(0)->width, 640);
  ASSERT_TRUE(view->ShowImageInPane(items[2], 0, false));
  MarkerViewHintLog log;
  doc.AddView(&log);
  view->SelectMarker(placed.marker);
  ASSERT_EQ(view->GetSelectedMarker(), placed.marker);
  // The pane now has the photograph's own size and both count y down from the top, so the
  // observation serves as a window point once it is rounded.
  const QPoint point(static_cast<int>(std::lround(placed.x)), static_cast<int>(std::lround(placed.y)));
  Press(point);
  // The press has already placed the marker. The moves take it away and back to where it started,
  // so the end position is known, and a recalculation on each move would show in the count below.
  Move(point + QPoint(15, 10), true);
  Move(point + QPoint(30, 20), true);
  Move(point, true);
  Release(point);
  // The log leaves right after the release, so the hints it holds belong to this one drag.
  doc.RemoveView(&log);

  EXPECT_EQ(recalculations, 1);
  EXPECT_EQ(std::count(log.hints.begin(), log.hints.end(), kHintCamerasRecalculated), 1);
  float x = 0, y = 0;
  ASSERT_TRUE(items[2]->FindMarker(placed.marker, x, y));
  EXPECT_NEAR(x, point.x(), 1e-3);
  // The engine and the scene count y from the top, a project image from the bottom, so the height
  // of 480 turns one into the other.
  EXPECT_NEAR(y, 480 - point.y(), 1e-3);
  std::vector<CVGPerspectiveCameraModel> cameras;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(engine.IsCameraSolved(i)) << i;
    cameras.push_back(std::as_const(engine.Data().cameras)[static_cast<std::size_t>(i)]);
  }
  const markerchecks::CameraErrors errors = markerchecks::CompareCameras(cameras, scene.cameras);
  // The click was rounded to whole pixels, so this observation may be off by up to half a pixel in
  // x and y. The solved cameras therefore match the scene within bounds and not exactly.
  EXPECT_LT(errors.centre, 0.01);
  EXPECT_LT(errors.rotation, 0.5);
}

TEST_F(MarkerView, CtrlAndShiftDragsZoomAndPanWithoutMovingTheMarker) {
  items[0]->SetMarker(200, 200, 1);
  view->SelectMarker(1);
  const CGLPane& pane = *view->GetPane(0);
  // The drags start on the selected marker's head, where a press without a modifier would move the
  // marker.
  const QPoint start = HeadOf(0, 200, 200);
  // Ctrl: up by 12 pixels is 0.1 normalised units, a zoom of 1.2.
  Press(start, Qt::ControlModifier);
  // Moves and releases carry no modifier here: the one held at the press decides what the whole
  // drag does.
  Move(start + QPoint(0, -12), true);
  Release(start + QPoint(0, -12));
  EXPECT_NEAR(pane.zoom, 1.2f, 1e-4);
  // Shift: the pan follows the mouse.
  const float panX = pane.panX;
  Press(start, Qt::ShiftModifier);
  Move(start + QPoint(32, 0), true);
  Release(start + QPoint(32, 0));
  // The pane is 2 normalised units wide, so 32 of 320 pixels are 0.2; at zoom 1.2 that is a pan of
  // about 0.167.
  EXPECT_NEAR(pane.panX - panX, 32.0f * 2 / kPaneWidth / pane.zoom, 1e-5);
  float x = 0, y = 0;
  ASSERT_TRUE(At(items[0], 1, x, y));
  EXPECT_NEAR(x, 200, 1e-3);
  EXPECT_NEAR(y, 200, 1e-3);
  EXPECT_EQ(recalculations, 0);
}

TEST_F(MarkerView, CommaAndFullStopStepThroughThePhotographs) {
  Move(WindowOf(0, 300, 300));
  const CGLPane& pane = *view->GetPane(0);
  Key(QEvent::KeyPress, Qt::Key_Comma, ",");
  EXPECT_EQ(pane.image, items[0]) << "nothing before the first";
  Key(QEvent::KeyPress, Qt::Key_Period, ".");
  // This photograph is also on show in pane 1: stepping follows the document's order and does not
  // skip what another pane shows.
  EXPECT_EQ(pane.image, items[1]);
  Key(QEvent::KeyPress, Qt::Key_Period, ".");
  EXPECT_EQ(pane.image, items[2]);
  Key(QEvent::KeyPress, Qt::Key_Comma, ",");
  EXPECT_EQ(pane.image, items[1]);
  EXPECT_EQ(view->GetActiveIndex(), 0);
}

TEST_F(MarkerView, TheMarkerToolsMenu) {
  const std::vector<MenuNode>& menu = MenuResource(864);
  ASSERT_FALSE(menu.empty());
  const MenuNode& tools = menu.front();
  EXPECT_EQ(tools.caption, "Mar&ker Tools");
  std::vector<std::string> captions;
  for (const MenuNode& node : tools.children) captions.push_back(node.caption);
  // The captions are compared letter by letter. The ampersands mark the access keys, and the two
  // spaces in the select caption are part of the text.
  EXPECT_EQ(captions, (std::vector<std::string>{"&Arrange Window", "&Markers", "&Select  mode", "&Pan mode", "&Zoom mode"}));
  std::vector<int> markers;
  for (const MenuNode& node : tools.children[1].children) markers.push_back(node.command);
  EXPECT_EQ(markers, (std::vector<int>{39020, 39024, 5069}));
}
