// The program's bars on the main window as the program wires it, with the
// real views over a small project: drawing of the image buttons, hover
// prompts on the status bar, command states and clicks, the model and mask
// palettes, the tab bar and the marker bar. The look test leaves a picture
// of each page in the test's folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QWhatsThis>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELModel.h"
#include "app/document/ZELProjectImage.h"
#include "app/frame/ContextHelp.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/MainStatusBar.h"
#include "app/frame/Workspace.h"
#include "app/frame/ZELAppFrame.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ShellTestSupport.h"
#include "views/ImagesView.h"
#include "views/PaintView.h"
#include "views/ZELEditModelView.h"
#include "views/ZELGLPhotoView.h"
#include "views/bars/BarSlots.h"
#include "views/bars/MarkerBar.h"
#include "views/bars/MaskPaletteBar.h"
#include "views/bars/ModelPaletteBar.h"
#include "views/bars/PaletteTabBar.h"
#include "views/bars/ProcessingBar.h"

namespace {

// A writable array, because argv needs char pointers and a string literal does not convert to one.
// Both argv arrays in this file point at it.
char g_name[] = "tavo3d";

// The slots as the program fills them.
void RegisterProgramSlots() {
  // The place carries the parent widget, the document and the router, and the view is made from
  // these three. The return type is spelled out because the factory must yield a QWidget pointer,
  // not a CImagesView one.
  RegisterFrameSlot(FrameSlot::ImageList, [](const FrameSlotPlace& place) -> QWidget* {
    return new CImagesView(place.parent, place.document, place.router);
  });
  RegisterPaintViewSlot();
  RegisterPhotoViewSlot();
  RegisterModelViewSlot();
  RegisterBarSlots();
}

// An empty factory goes into each of the nine slots. A slot that RegisterProgramSlots starts to
// fill must be listed here as well, or its factory stays registered after the tests that wanted
// it.
void UnregisterProgramSlots() {
  for (FrameSlot slot : {FrameSlot::ImageList, FrameSlot::MaskView, FrameSlot::ModelView, FrameSlot::MarkerView, FrameSlot::MaskPalette,
                         FrameSlot::ModelPalette, FrameSlot::MarkerPalette, FrameSlot::TabBar, FrameSlot::ProcessingBar})
    RegisterFrameSlot(slot, {});
}

// The main window without its processing bar: the bar's factory fails.
TEST(PaletteBarsFrame, AFailedProcessingBarLeavesTheMainWindowWithoutIt) {
  RegisterProgramSlots();
  // Comes after RegisterProgramSlots, so that the null factory replaces the real one. In the other
  // order the bar would be made and the test would check nothing.
  RegisterFrameSlot(FrameSlot::ProcessingBar, [](const FrameSlotPlace&) -> QWidget* { return nullptr; });
  int argc = 1;
  char* argv[2] = {g_name, nullptr};
  {
    // The inner block ends the application's life before the slots are emptied. argc and argv
    // stand outside it, so they outlive the object that was given them.
    auto app = std::make_unique<CZELApp>(argc, argv, [] { return std::make_unique<shell_test::NewProjectDoc>(); });
    ASSERT_NE(app->DocTemplate().NewDocument(), nullptr);
    auto* frame = dynamic_cast<CZELAppFrame*>(app->DocTemplate().GetFrame());
    ASSERT_NE(frame, nullptr) << "the main window is made without the bar";
    EXPECT_EQ(frame->GetProcessingBar(), nullptr);
    EXPECT_NE(frame->GetMainStatusBar(), nullptr);
    // The mask palette stands for the other slots: one factory that returns null must not keep the
    // rest from being filled.
    EXPECT_NE(dynamic_cast<CMaskPaletteBar*>(frame->GetWorkspace()->PaletteBarOfPage(40041)), nullptr);
    app->DocTemplate().CloseAll();
  }
  UnregisterProgramSlots();
}

// ---- drawing

// The place of the only pixel of colour in a grab, or (-1, -1).
QPoint Find(const QImage& image, QRgb colour) {
  // One fixed format makes the pixel values comparable whatever format the grab has. The
  // comparison masks off the top byte, so alpha plays no part.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x)
      if ((rgb.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) return {x, y};
  // No pixel has negative coordinates, so this value cannot be mistaken for a hit.
  return {-1, -1};
}

// A single coloured pixel serves as a tracer: where it turns up in the grabbed button tells how
// far the image was shifted, and its colour tells which of the two images was drawn.
TEST(PaletteBarsDrawing, PushedButtonsShiftTheImageAndDisabledOnesShowTheGreyImage) {
  // One image: transparent but for a magenta pixel; its disabled twin has a
  // green one in the same place.
  QImage normal(21, 16, QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels, so it must be filled before the one pixel is set.
  normal.fill(Qt::transparent);
  normal.setPixel(10, 8, qRgba(255, 0, 255, 255));
  // The copy shares its data until setPixel detaches it, so the magenta pixel of the normal image
  // stays as it is.
  QImage grey = normal;
  grey.setPixel(10, 8, qRgba(0, 255, 0, 255));
  const QList<QPixmap> normals = {QPixmap::fromImage(normal)};
  const QList<QPixmap> disabled = {QPixmap::fromImage(grey)};
  CHoverImageButton button(41200, normals, disabled, 0);
  button.resize(28, 23);
  // The raised position is measured, not computed, so the test does not depend on how the button
  // centres its image. The later checks are relative to it.
  const QPoint raised = Find(button.grab().toImage(), qRgb(255, 0, 255));
  // Has to stop the test: with both pixels absent, the last comparison below would find (-1, -1)
  // on both sides and pass.
  ASSERT_NE(raised, QPoint(-1, -1));
  button.SetCheck(true);
  EXPECT_EQ(Find(button.grab().toImage(), qRgb(255, 0, 255)), raised + QPoint(1, 1)) << "checked";
  // Unchecked before it is pressed, so that the second shift can only come from the press.
  button.SetCheck(false);
  button.setDown(true);
  EXPECT_EQ(Find(button.grab().toImage(), qRgb(255, 0, 255)), raised + QPoint(1, 1)) << "pressed";
  button.setDown(false);
  button.setEnabled(false);
  const QImage off = button.grab().toImage();
  EXPECT_EQ(Find(off, qRgb(255, 0, 255)), QPoint(-1, -1));
  EXPECT_EQ(Find(off, qRgb(0, 255, 0)), raised) << "the disabled image, not pushed";
}

// One main window for the suite, with two 64 x 48 photographs and an
// icosphere model.
class PaletteBars : public ::testing::Test {
protected:
  // Runs once for the suite, so the tests share one application, project and window. What a test
  // leaves behind reaches the next one, which is why many of them end by clearing the model, the
  // observers or the busy state.
  static void SetUpTestSuite() {
    // Written before the application and its first view are made, so that they find the setting in
    // place. The slots too must be filled before OpenProject creates the main window.
    WriteGLRenderSoftware(true);
    RegisterProgramSlots();
    // Static, since the application lives on after this function returns and was handed both of
    // them.
    static int argc = 1;
    static char* argv[2] = {g_name, nullptr};
    app = new CZELApp(argc, argv, [] { return std::make_unique<shell_test::NewProjectDoc>(); });
    scratch = new ScratchFolder("tavo-palette-bars");
    OpenProject(true);
  }
  // A new project in a new main window, with or without the photographs.
  static void OpenProject(bool photographs) {
    // Closing replaces the window and the document, so pointers to bars and views fetched before
    // this call must not be used after it. A failed ASSERT in here returns from this helper only;
    // the calling test goes on.
    app->DocTemplate().CloseAll();
    ASSERT_NE(app->DocTemplate().NewDocument(), nullptr);
    frame = dynamic_cast<CZELAppFrame*>(app->DocTemplate().GetFrame());
    doc = dynamic_cast<CZELDoc*>(app->DocTemplate().GetDocument());
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(doc, nullptr);
    if (photographs) {
      for (const char* name : {"left.png", "right.png"})
        ASSERT_TRUE(doc->AddImageFile(doctest_support::WriteFlatPhoto(scratch->path / name, 64, 48)));
      // Shown once each, so their sizes are known.
      for (auto it = doc->GetImageItems().rbegin(); it != doc->GetImageItems().rend(); ++it)
        doc->ShowImageInWorkspace(it->get(), 40041);
    }
    // Maximising is a request to the window system, so the available area is also set outright as
    // the geometry.
    frame->showMaximized();
    frame->setGeometry(frame->screen()->availableGeometry());
    frame->activateWindow();
    // Focus and key presses in the tests need an active window, so a window that never becomes
    // active counts as a failure here and not as puzzling key failures later.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    shell_test::Settle();
  }
  // The documents are closed while the application still exists, and the scratch folder goes only
  // after both, since the project's photographs lie in it. The slots are emptied last, when no
  // window can be made from them.
  static void TearDownTestSuite() {
    if (app) app->DocTemplate().CloseAll();
    delete app;
    app = nullptr;
    delete scratch;
    scratch = nullptr;
    UnregisterProgramSlots();
  }

  static CCommandRouter& Router() { return *CCommandRouter::Current(); }
  static CWorkspace* Workspace() { return frame->GetWorkspace(); }
  // A page's number is also the command that opens it. Settle gives the switch time to happen
  // before the page is checked.
  static void ShowPage(int page) {
    Router().Send(page);
    shell_test::Settle();
    ASSERT_EQ(Workspace()->GetCurrentPage(), page);
  }
  // The order matters: the engine gets the geometry, the document's model is refreshed from it,
  // and only then do the controls ask for their states. An icosphere has 20 x 4^n triangles after
  // n subdivisions, so 2 levels give 320 and 4 levels give 5120.
  static void SetModel(int levels) {
    const TestMesh sphere = Icosphere(levels);
    doc->GetEngine().Data().SetModelGeometry(sphere.triangles, sphere.vertices);
    doc->GetModel()->RefreshModel();
    Router().UpdateAll();
  }
  static void ClearModel() {
    doc->GetEngine().Data().ClearModel();
    doc->GetModel()->RefreshModel();
    Router().UpdateAll();
  }
  // Gives null when the page has no palette or one of another type, so callers check the result
  // before using it.
  template <typename Bar>
  static Bar* PaletteOf(int page) {
    return dynamic_cast<Bar*>(Workspace()->PaletteBarOfPage(page));
  }
  // These accessors look their object up at every call instead of keeping it, so they stay right
  // after OpenProject has made another window. The pages are 40041 for the mask, 40042 for the
  // model and 40043 for the markers.
  static CProcessingBar* Processing() { return dynamic_cast<CProcessingBar*>(frame->GetProcessingBar()); }
  static CPaletteTabBar* Tabs() { return dynamic_cast<CPaletteTabBar*>(Workspace()->TabBar()); }
  static CPaintView* MaskView() { return dynamic_cast<CPaintView*>(Workspace()->ViewOfPage(40041)); }
  static CZELEditModelView* ModelView() { return dynamic_cast<CZELEditModelView*>(Workspace()->ViewOfPage(40042)); }
  static CZELGLPhotoView* MarkerView() { return dynamic_cast<CZELGLPhotoView*>(Workspace()->ViewOfPage(40043)); }

  // app and scratch are owned here and deleted in TearDownTestSuite. frame and doc are borrowed
  // from the document template and set again by each OpenProject.
  static inline CZELApp* app = nullptr;
  static inline ScratchFolder* scratch = nullptr;
  static inline CZELAppFrame* frame = nullptr;
  static inline CZELDoc* doc = nullptr;
};

// ---- hover prompts

TEST_F(PaletteBars, HoverPushesThePromptAndLeavePopsOnlyThatEntry) {
  CMainStatusBar* status = frame->GetMainStatusBar();
  ASSERT_NE(Processing(), nullptr);
  CHoverImageButton* save = Processing()->Button(57603);
  ASSERT_NE(save, nullptr);
  // Taken as a copy, because the stack changes during the test.
  const std::string base = status->Stack().front();
  const std::string prompt = SplitCommandText(57603).prompt;
  // The literal pins the text down: comparing the table only with itself would also pass if the
  // string were empty.
  ASSERT_EQ(prompt, "Save the project");

  // The event is made by hand and sent straight to the button, so the real pointer's position has
  // no influence. sendEvent returns after delivery, and the stack can be checked at once.
  QEnterEvent enter(QPointF(3, 3), save->mapToGlobal(QPointF(3, 3)), save->mapToGlobal(QPointF(3, 3)));
  QApplication::sendEvent(save, &enter);
  EXPECT_EQ(status->Stack().back(), prompt);
  EXPECT_EQ(status->Pane(0)->text().toStdString(), prompt);
  // A progress text above it, then the pointer leaves.
  status->PushText(30009);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(save, &leave);
  // The stack went from base, prompt, progress to base, progress: the entry was taken from the
  // middle. Popping the top on leave would have removed the progress text and left the stale
  // prompt showing.
  EXPECT_EQ(status->Stack(), (std::vector<std::string>{base, LoadString(30009)}));
  EXPECT_EQ(status->Pane(0)->text().toStdString(), LoadString(30009));
  status->PopText(0);
  EXPECT_EQ(status->Pane(0)->text().toStdString(), base);
}

// ---- commands

TEST_F(PaletteBars, ControlsTakeTheRoutersStatesAndAClickSendsOneCommand) {
  ShowPage(40042);
  std::vector<CPaletteBar*> bars = {Processing(), PaletteOf<CModelPaletteBar>(40042),
                                    PaletteOf<CMaskPaletteBar>(40041), PaletteOf<CMarkerBar>(40043)};
  for (CPaletteBar* bar : bars) ASSERT_NE(bar, nullptr);
  // Compares every button of the four bars with the router's own answer for its command. The state
  // text only labels the failures.
  const auto check = [&bars](const char* state) {
    // Fetched anew in each call, since OpenProject, between two of the calls, destroys the bars
    // found earlier.
    bars = {Processing(), PaletteOf<CModelPaletteBar>(40042), PaletteOf<CMaskPaletteBar>(40041),
            PaletteOf<CMarkerBar>(40043)};
    Router().UpdateAll();
    int compared = 0;
    std::set<bool> enabledSeen;
    for (CPaletteBar* bar : bars)
      for (CHoverImageButton* button : bar->Buttons()) {
        const CCmdUI ui = Router().Query(button->Id());
        EXPECT_EQ(button->isEnabled(), ui.enabled) << state << ": " << button->Id();
        // The check state is optional: a command that reports none leaves the button's check mark
        // uncompared.
        if (ui.checked) {
          EXPECT_EQ(button->GetCheck(), *ui.checked) << state << ": " << button->Id();
        }
        enabledSeen.insert(ui.enabled);
        ++compared;
      }
    // 55 buttons in the order of the bars: processing, model, mask, marker. The count shows that
    // the loops really ran, and it must be changed when a bar gains or loses a button.
    EXPECT_EQ(compared, 15 + 18 + 16 + 6) << state;
    // A set of bool has two members only if both values occurred. Without this, a router that gave
    // one answer for everything would pass.
    EXPECT_EQ(enabledSeen.size(), 2u) << state << ": some enabled, some not";
  };
  SetModel(2);
  check("with a model");
  doc->SetBusyState(1);
  check("busy");
  EXPECT_FALSE(Processing()->Button(40100)->isEnabled()) << "no Make All while busy";
  doc->SetBusyState(0);
  ClearModel();
  check("without a model");

  // Without photographs, then the project again.
  OpenProject(false);
  ASSERT_TRUE(doc->GetImageItems().empty());
  ShowPage(40042);
  check("without photographs");
  // Also puts the photographs back for the tests that follow, which rely on them.
  OpenProject(true);
  ShowPage(40042);

  // A click on the flat-shaded button: one command, taken by the model view.
  SetModel(2);
  std::map<int, int> dispatched;
  // The observer holds a reference to a local map, so it must be taken off again before the test
  // ends.
  Router().SetDispatchObserver([&](int id, bool done) {
    if (done) ++dispatched[id];
  });
  CModelPaletteBar* model = PaletteOf<CModelPaletteBar>(40042);
  const unsigned before = ModelView()->GetDisplayMode();
  // Picks the button of a mode that is not the current one, so the click is sure to have a change
  // to make: in mode 1 it takes 41220, otherwise 41221.
  const int target = before == 1 ? 41220 : 41221;
  ASSERT_TRUE(model->Button(target)->isEnabled());
  QTest::mouseClick(model->Button(target), Qt::LeftButton);
  // Some time passes before the observer is removed, so that a late or second command would still
  // be counted.
  shell_test::Settle(3);
  Router().SetDispatchObserver({});
  // Comparing the whole map proves two things: the target ran exactly once, and no other command
  // ran beside it.
  EXPECT_EQ(dispatched, (std::map<int, int>{{target, 1}}));
  EXPECT_NE(ModelView()->GetDisplayMode(), before) << "the current view took it";
  Router().UpdateAll();
  EXPECT_TRUE(model->Button(target)->GetCheck());
}

// ---- model palette

TEST_F(PaletteBars, ModelPaletteFollowsAndSetsTheTargetTriangleCount) {
  ShowPage(40042);
  CModelPaletteBar* palette = PaletteOf<CModelPaletteBar>(40042);
  ASSERT_NE(palette, nullptr);
  ASSERT_EQ(palette->GetView(), ModelView());
  SetModel(4);
  // No detail levels yet: "Decimate" in the slider's place.
  EXPECT_FALSE(ModelView()->CanDecimate());
  EXPECT_TRUE(palette->TriangleSlider()->isHidden());
  EXPECT_FALSE(palette->TriangleEdit()->isEnabled());
  EXPECT_FALSE(palette->DecimateButton()->isHidden());
  QTest::mouseClick(palette->DecimateButton(), Qt::LeftButton);
  shell_test::Settle();
  ASSERT_TRUE(ModelView()->CanDecimate());
  Router().UpdateAll();
  EXPECT_FALSE(palette->TriangleSlider()->isHidden());
  EXPECT_TRUE(palette->TriangleEdit()->isEnabled());
  EXPECT_TRUE(palette->DecimateButton()->isHidden());
  unsigned minimum = 0, maximum = 0;
  ModelView()->GetTriangleCounts(minimum, maximum);
  EXPECT_EQ(palette->TriangleSlider()->minimum(), static_cast<int>(minimum));
  EXPECT_EQ(palette->TriangleSlider()->maximum(), static_cast<int>(maximum));
  // A page step is an eighth of the range in whole numbers: limits of 120 and 5120, for example,
  // would give 625.
  EXPECT_EQ(palette->TriangleSlider()->pageStep(), static_cast<int>((maximum - minimum) / 8));
  // The typed 5000 has to lie within the limits, which is why this test uses the 4-level sphere.
  ASSERT_GE(maximum, 5000u);

  // Typing 5000: the target at once, the slider with it.
  QLineEdit* edit = palette->TriangleEdit();
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "5000");
  unsigned lo = 0, hi = 0;
  // The call returns the target and fills in the limits. The target may differ from the typed
  // number by up to 2, so the slider is compared with the target and not with 5000.
  const unsigned target = ModelView()->GetTriangleCounts(lo, hi);
  EXPECT_NEAR(static_cast<double>(target), 5000.0, 2.0);
  EXPECT_EQ(palette->TriangleSlider()->value(), static_cast<int>(target));
  Router().UpdateAll();
  EXPECT_EQ(edit->text(), "5000") << "the focused edit keeps its text";

  // The slider moved: the target and the edit follow.
  ModelView()->setFocus();
  // triggerAction moves the slider as a user's page step would, with its signals, so the palette's
  // handler runs.
  palette->TriangleSlider()->triggerAction(QAbstractSlider::SliderPageStepSub);
  const unsigned slid = ModelView()->GetTriangleCounts(lo, hi);
  EXPECT_LT(slid, target);
  EXPECT_EQ(edit->text(), QString::number(slid));

  // Busy: no decimation now.
  doc->SetBusyState(1);
  Router().UpdateAll();
  EXPECT_TRUE(palette->TriangleSlider()->isHidden());
  EXPECT_FALSE(palette->TriangleEdit()->isEnabled());
  EXPECT_FALSE(palette->DecimateButton()->isHidden());
  doc->SetBusyState(0);
  ClearModel();
}

// Return in the triangle box is the box's: the page stays, though Return
// elsewhere in the window edits the listed photograph's mask.
TEST_F(PaletteBars, ReturnInTheTriangleBoxLeavesThePageAsItIs) {
  ShowPage(40042);
  CModelPaletteBar* palette = PaletteOf<CModelPaletteBar>(40042);
  ASSERT_NE(palette, nullptr);
  SetModel(4);
  // The triangle box is enabled only once there are detail levels, so they are made first.
  QTest::mouseClick(palette->DecimateButton(), Qt::LeftButton);
  shell_test::Settle();
  // The keys go to the active window, after the set-up's progress window.
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  Router().UpdateAll();
  QLineEdit* edit = palette->TriangleEdit();
  ASSERT_TRUE(edit->isEnabled());
  // One photograph listed: Return (Edit Mask's key) is enabled.
  auto* list = dynamic_cast<CImagesView*>(frame->GetImageList());
  ASSERT_NE(list, nullptr);
  // Exactly one row may stay selected. The row is looked up from the photograph, because the
  // list's order need not be the document's.
  list->GetSelectionModel()->clearSelection();
  list->GetSelectionModel()->select(list->GetListModel()->index(list->FindRow(doc->GetImageItems().front().get()), 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Router().UpdateAll();
  ASSERT_EQ(Workspace()->GetCurrentPage(), 40042);
  // Guards the loop below: with the command disabled, Return would leave the page alone in any
  // case and the test would prove nothing.
  ASSERT_TRUE(Router().IsEnabled(40220));

  // Qt has separate key codes for the main Return key and the keypad's Enter, and the box must
  // keep both to itself.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "3000");
    QTest::keyClick(edit, key);
    shell_test::Settle();
    EXPECT_EQ(Workspace()->GetCurrentPage(), 40042) << key;
    unsigned lo = 0, hi = 0;
    EXPECT_NEAR(static_cast<double>(ModelView()->GetTriangleCounts(lo, hi)), 3000.0, 2.0) << "the count applies";
  }

  // Return with the focus on the model view edits the mask, as before.
  ModelView()->setFocus();
  // The counterpart to the loop: the same key with the focus elsewhere does change the page, so it
  // was the box that held it back.
  QTest::keyClick(ModelView(), Qt::Key_Return);
  shell_test::Settle();
  EXPECT_EQ(Workspace()->GetCurrentPage(), 40041);
  ShowPage(40042);
  ClearModel();
}

// ---- context help

TEST_F(PaletteBars, ShiftF1ThenAClickOnMakeAllShowsItsPrompt) {
  std::vector<std::pair<QString, QWidget*>> shown;
  // The replacement records the help instead of showing it. It refers to a local vector, so it is
  // removed at the end together with the observer.
  SetContextHelpShower([&](const QPoint&, const QString& text, QWidget* widget) { shown.emplace_back(text, widget); });
  std::vector<int> dispatched;
  Router().SetDispatchObserver([&](int id, bool done) {
    if (done) dispatched.push_back(id);
  });
  CHoverImageButton* makeAll = Processing()->Button(40100);
  ASSERT_NE(makeAll, nullptr);
  ASSERT_TRUE(makeAll->isEnabled());

  QTest::keyClick(frame, Qt::Key_F1, Qt::ShiftModifier);
  ASSERT_TRUE(QWhatsThis::inWhatsThisMode());
  QTest::mouseClick(makeAll, Qt::LeftButton);
  shell_test::Settle(3);
  // Must stop the test on failure, since the next lines read the first entry.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first.toStdString(), "Make the model from the photographs in one go");
  EXPECT_EQ(shown[0].first.toStdString(), SplitCommandText(40100).prompt);
  EXPECT_EQ(shown[0].second, makeAll);
  EXPECT_FALSE(QWhatsThis::inWhatsThisMode()) << "one click, one help";
  // The one command on record, 57669, belongs to Shift+F1 itself. Had the click gone through as
  // usual, 40100 would stand in the list too.
  EXPECT_EQ(dispatched, std::vector<int>{57669}) << "the click asked for help and ran nothing";

  // Esc leaves the mode without help.
  QTest::keyClick(frame, Qt::Key_F1, Qt::ShiftModifier);
  ASSERT_TRUE(QWhatsThis::inWhatsThisMode());
  QTest::keyClick(frame, Qt::Key_Escape);
  EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
  EXPECT_EQ(shown.size(), 1u);

  // A menu item and a palette control have their help too.
  EXPECT_EQ(Router().Action(40100)->whatsThis().toStdString(), SplitCommandText(40100).prompt);
  EXPECT_TRUE(ContextHelpText(PaletteOf<CModelPaletteBar>(40042)->TriangleEdit())
                  .contains(QString::fromStdString(LoadString(34016))));
  // Both hooks refer to locals of this test and would dangle in the next one.
  Router().SetDispatchObserver({});
  SetContextHelpShower({});
}

// ---- mask palette

TEST_F(PaletteBars, MaskPaletteDrivesTheZoomBrushAndThresholdOfTheView) {
  CMaskPaletteBar* palette = PaletteOf<CMaskPaletteBar>(40041);
  ASSERT_NE(palette, nullptr);
  ASSERT_EQ(palette->GetView(), MaskView());
  ShowPage(40041);
  // The view needs a photograph before zoom, brush and threshold have anything to act on.
  doc->ShowImageInWorkspace(doc->GetImageItems().front().get(), 40041);
  shell_test::Settle();
  Router().UpdateAll();

  // "200%" from the list.
  QComboBox* zoom = palette->ZoomBox();
  ASSERT_TRUE(zoom->isEnabled());
  const int index = zoom->findText("200%");
  ASSERT_EQ(index, 8);
  // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
  // user. The test therefore emits it itself to reach the palette's handler.
  zoom->setCurrentIndex(index);
  Q_EMIT zoom->activated(index);
  EXPECT_EQ(MaskView()->GetZoomPreset(), 41141);
  EXPECT_FLOAT_EQ(MaskView()->GetZoom(), 2.0f);

  // No automatic mask yet: the picture in the slider's place.
  ASSERT_EQ(MaskView()->GetAutoMaskThreshold(), -1);
  EXPECT_TRUE(palette->ThresholdSlider()->isHidden());
  EXPECT_FALSE(palette->NoThresholdPicture()->isHidden());
  // Shrink-wrap gives one: the slider shows it and moves it.
  MaskView()->OnCommand(CPaintView::kShrinkWrapCommand);
  const int threshold = MaskView()->GetAutoMaskThreshold();
  ASSERT_GE(threshold, 0);
  Router().UpdateAll();
  EXPECT_FALSE(palette->ThresholdSlider()->isHidden());
  EXPECT_TRUE(palette->NoThresholdPicture()->isHidden());
  EXPECT_EQ(palette->ThresholdSlider()->value(), threshold);
  // One single step must reach the view as one threshold level, so 40 would become 41.
  palette->ThresholdSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(MaskView()->GetAutoMaskThreshold(), threshold + 1);

  // The brush: the view's "." and "," and the slider stay in step.
  const int size = MaskView()->GetBrushSize();
  MaskView()->setFocus();
  QTest::keyClick(MaskView(), Qt::Key_Period, Qt::NoModifier);
  shell_test::Settle(3);
  Router().UpdateAll();
  // Only a change is required here, not its direction; the slider and the text are then compared
  // with the view's new size.
  ASSERT_NE(MaskView()->GetBrushSize(), size);
  EXPECT_EQ(palette->BrushSlider()->value(), MaskView()->GetBrushSize());
  EXPECT_EQ(palette->BrushText()->text(), QString::number(MaskView()->GetBrushSize()));
  palette->BrushSlider()->setValue(7);
  EXPECT_EQ(MaskView()->GetBrushSize(), 7);

  // One wheel notch over the bar: one preset up.
  const int preset = MaskView()->GetZoomPreset();
  const QPointF at(10, 10);
  // An angle delta of 120 is one notch of an ordinary wheel, and a positive value turns away from
  // the user. The event goes to the bar itself, not to the zoom box.
  QWheelEvent wheel(at, palette->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(palette, &wheel);
  EXPECT_EQ(MaskView()->GetZoomPreset(), preset + 1);

  // Without a view: nothing to choose.
  palette->ClearView();
  EXPECT_EQ(palette->GetZoomIndex(), -1);
  EXPECT_FALSE(zoom->isEnabled());
  EXPECT_FALSE(palette->BrushSlider()->isEnabled());
  EXPECT_TRUE(palette->BrushText()->text().isEmpty());
  // The window is shared by the suite, so the palette gets its view back.
  palette->SetView(MaskView());
}

// ---- tab bar

TEST_F(PaletteBars, TabsPostTheirPagesAndFollowThePage) {
  CPaletteTabBar* tabs = Tabs();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "Edit Markers");
  // Indexed by tab: the tabs stand in the order markers, mask, model, which is not the order of
  // the page numbers.
  const int pages[3] = {40043, 40041, 40042};
  // No two clicks in a row hit the same tab, so the second and third must change the page. The
  // last leaves the mask page open, which gives F3 below a change to make as well.
  for (int i : {2, 0, 1}) {
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(i).center());
    shell_test::Settle();
    EXPECT_EQ(Workspace()->GetCurrentPage(), pages[i]);
    EXPECT_EQ(tabs->GetSelectedCommand(), pages[i]);
  }
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  QTest::keyClick(frame, Qt::Key_F3);
  shell_test::Settle();
  EXPECT_EQ(tabs->GetSelectedCommand(), 40042);
  QTest::keyClick(frame, Qt::Key_F2);
  shell_test::Settle();
  EXPECT_EQ(tabs->GetSelectedCommand(), 40041);
  // The third way to change the page, with neither tab nor key involved: the bar must follow the
  // workspace and not just its own clicks.
  Router().Send(40043);
  shell_test::Settle();
  EXPECT_EQ(tabs->GetSelectedCommand(), 40043);

  // A right click: the main menu's "&View".
  const QPoint at = tabs->tabRect(1).center();
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, tabs->mapToGlobal(at));
  // The test goes on once the event is delivered, so the menu has to open without blocking until
  // it is closed.
  QApplication::sendEvent(tabs, &menuEvent);
  shell_test::Settle(3);
  QMenu* shown = nullptr;
  // An open menu is a top-level window of its own, so it is searched for there. Menus that exist
  // but are not open are passed over.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible()) shown = menu;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->title(), "&View");
  // A popup left open would catch the mouse and keys meant for the tests that follow.
  shown->close();
  shell_test::Settle(3);
}

// ---- marker bar

TEST_F(PaletteBars, MarkerBarShowsStepsAndTakesTheSelectedMarker) {
  ShowPage(40043);
  CMarkerBar* bar = PaletteOf<CMarkerBar>(40043);
  ASSERT_NE(bar, nullptr);
  CZELGLPhotoView* view = MarkerView();
  ASSERT_EQ(bar->GetView(), view);
  QLineEdit* edit = bar->MarkerEdit();
  view->SelectMarker(-1);
  // With the focus on the view, the update may write into the edit; a focused edit would keep its
  // old text.
  view->setFocus();
  Router().UpdateAll();
  EXPECT_EQ(edit->text(), "none");

  // Markers 0, 3, 7 and 15 in use.
  auto& items = doc->GetImageItems();
  // SetMarker returns the number it placed, which is checked against the one asked for. Marker 15
  // lies on the second photograph, so the steps below must count markers across both.
  for (int n : {0, 3, 7}) ASSERT_EQ(items[0]->SetMarker(10.0f + n, 10.0f, n), n);
  ASSERT_EQ(items[1]->SetMarker(30.0f, 20.0f, 15), 15);
  view->SelectMarker(3);
  Router().UpdateAll();
  EXPECT_EQ(edit->text(), "3");
  // From 3 the next used number upwards is 7, so 4, 5 and 6 are skipped. The down arrow goes back
  // the same way.
  QTest::mouseClick(bar->UpArrow(), Qt::LeftButton);
  EXPECT_EQ(view->GetSelectedMarker(), 7) << "the up arrow selects upwards";
  EXPECT_EQ(edit->text(), "7") << "shown at once";
  QTest::mouseClick(bar->DownArrow(), Qt::LeftButton);
  EXPECT_EQ(view->GetSelectedMarker(), 3);

  // Typing: "1" steps down from 3 to 0, then "12" up to the next used, 15.
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "12");
  EXPECT_EQ(view->GetSelectedMarker(), 15);
  Router().UpdateAll();
  EXPECT_EQ(edit->text(), "12") << "the update leaves the typed text";
  edit->selectAll();
  QTest::keyClicks(edit, "x");
  EXPECT_EQ(view->GetSelectedMarker(), 0) << "not a number: 0";

  // New marker from the bar: nothing selected, the view has the focus.
  QTest::mouseClick(bar->Button(CMarkerBar::kNewMarkerCommand), Qt::LeftButton);
  shell_test::Settle(3);
  EXPECT_EQ(view->GetSelectedMarker(), -1);
  EXPECT_EQ(edit->text(), "none");
  EXPECT_TRUE(view->hasFocus());

  // Detached: the bar's own handlers do nothing.
  view->SelectMarker(7);
  bar->ClearView();
  bar->OnDeltaPos(-1);
  bar->OnNewMarker();
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "3");
  EXPECT_EQ(view->GetSelectedMarker(), 7);
  // Attached again for the tests that share this window.
  bar->SetView(view);
  view->setFocus();
}

// ---- the look of each page

TEST_F(PaletteBars, EveryPageWithItsBars) {
  SetModel(3);
  std::filesystem::create_directories(TAVO_TEST_OUTPUT_DIR);
  const struct {
    int page;
    const char* file;
  } pages[] = {{40043, "markers-page.png"}, {40041, "mask-page.png"}, {40042, "model-page.png"}};
  // The pictures are only written, for a person to look at; the test itself checks that they could
  // be saved and that the bars and their buttons are visible.
  for (const auto& p : pages) {
    ShowPage(p.page);
    Router().UpdateAll();
    // A longer wait than elsewhere, so that the page has been drawn before it is grabbed.
    shell_test::Settle(20);
    const QImage shot = frame->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString((std::filesystem::path(TAVO_TEST_OUTPUT_DIR) / p.file).string())));
    // The processing bar and the page's palette are on show, each button
    // with its image.
    QToolBar* palette = Workspace()->PaletteBarOfPage(p.page);
    EXPECT_TRUE(palette->isVisible());
    EXPECT_TRUE(Processing()->isVisible());
    for (CHoverImageButton* button : dynamic_cast<CPaletteBar*>(palette)->Buttons())
      EXPECT_TRUE(button->isVisible()) << button->Id();
  }
  ClearModel();
}

}  // namespace
