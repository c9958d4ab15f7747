// The program's whole window on a display (the xcb platform, not the
// offscreen one), in both GL modes: the shipped example project opened from
// the command line, through File > Open and by the welcome window's button;
// the model page drawn again after every navigation step, its model pixels
// matching the engine's own offscreen render of the same view; a new
// project and another textured project opened after the model page had been
// shown, with no context complaint from the toolkit; and an open that fails
// for want of OpenGL saying so rather than blaming the file.
//
// Agreement with the engine's render: over the view, pixels count as model
// where any channel exceeds kModelLevel; the model areas of the two pictures
// differ in at most kMaxAreaMismatch of their union, and where both show
// the model the mean channel difference is at most kMaxMeanDifference
// levels (texture filtering and rasterisation differ between the two
// contexts by a level or two).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/Startup.h"
#include "app/core/StoredSettings.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/WelcomeDialog.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/Workspace.h"
#include "app/frame/ZELAppFrame.h"
#include "app/wizards/SurfaceWizard.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CDIBSection.h"
#include "platform/ProgramFolder.h"
#include "platform/gl/GLCanvas.h"
#include "program/ProgramParts.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/ShellTestSupport.h"
#include "views/ImagesView.h"
#include "views/OpenGLView.h"
#include "views/ZELGLPhotoView.h"
#include "views/ZELModelView.h"

namespace fs = std::filesystem;

namespace {

constexpr int kModelLevel = 24;
constexpr double kMaxAreaMismatch = 0.04;
constexpr double kMaxMeanDifference = 12.0;

char g_programName[] = "tavo3d";

// The toolkit's warnings of the run; a context it could not make current
// shows here.
std::vector<std::string>& Warnings() {
  static std::vector<std::string> lines;
  return lines;
}

void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) Warnings().push_back(message.toStdString());
}

bool ContextComplaints() {
  return std::any_of(Warnings().begin(), Warnings().end(), [](const std::string& line) {
    return line.find("No current context") != std::string::npos ||
           line.find("make context current") != std::string::npos ||
           line.find("Failed to make") != std::string::npos;
  });
}

// The example project with its photographs copied into folder as name.
fs::path CopyExample(const fs::path& folder, const std::string& name) {
  const fs::path example = tavo::platform::ProgramFolder() / "Examples" / "Doll";
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(example)) {
    const fs::path file = entry.path().filename();
    fs::copy_file(entry.path(), folder / (file == "doll.zel" ? fs::path(name) : file),
                  fs::copy_options::overwrite_existing);
  }
  return folder / name;
}

// What the screen shows of the widget, read back from the display server.
QImage Grab(QWidget* widget) {
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  return widget->screen()
      ->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

long long DifferentPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return static_cast<long long>(std::max(a.width() * a.height(), b.width() * b.height()));
  long long count = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) count += (ra[x] & 0xffffff) != (rb[x] & 0xffffff);
  }
  return count;
}

// Grabs until the picture differs from before (the frame reached the
// screen) or the time is up; the last grab either way.
QImage GrabChanged(QWidget* widget, const QImage& before, int timeoutMs = 5000) {
  QImage now;
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    shell_test::Settle(2, 10);
    now = Grab(widget);
    if (DifferentPixels(now, before) > 0) break;
    QTest::qWait(40);
  }
  // One more round, so that a frame still on its way is in.
  shell_test::Settle(4, 10);
  return Grab(widget);
}

bool IsModel(QRgb pixel) {
  return qRed(pixel) > kModelLevel || qGreen(pixel) > kModelLevel || qBlue(pixel) > kModelLevel;
}

long long ModelPixels(const QImage& image) {
  long long count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += IsModel(image.pixel(x, y));
  return count;
}

struct Agreement {
  double areaMismatch = 1.0;
  double meanDifference = 255.0;
  long long modelPixels = 0;
};

Agreement Compare(const QImage& shown, const QImage& truth) {
  Agreement result;
  if (shown.size() != truth.size()) return result;
  long long both = 0, either = 0;
  double sum = 0.0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb a = shown.pixel(x, y);
      const QRgb b = truth.pixel(x, y);
      const bool inA = IsModel(a), inB = IsModel(b);
      either += inA || inB;
      if (inA && inB) {
        ++both;
        sum += (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b))) / 3.0;
      }
    }
  }
  result.modelPixels = both;
  result.areaMismatch = either > 0 ? static_cast<double>(either - both) / static_cast<double>(either) : 0.0;
  result.meanDifference = both > 0 ? sum / static_cast<double>(both) : 0.0;
  return result;
}

// The engine's own offscreen render of what the view shows: the textured
// model through the view's camera at the view's size (the picture Copy View
// takes).
QImage EngineRender(CZELDoc& doc, const CZELModelView& view) {
  const CViewCamera& camera = view.GetCamera();
  const CVGVector3 e = camera.GetEye();
  double eye[3], forward[3], up[3];
  for (int k = 0; k < 3; ++k) {
    eye[k] = e[k];
    forward[k] = camera.forward[k];
    up[k] = camera.up[k];
  }
  const int w = view.width();
  const int h = view.height();
  doc.CopyViewForTextureEditing(w, h, eye, forward, up, w, h);
  const CDIBSection& dib = doc.GetCopiedView();
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::black);
  if (dib.Width() != w || dib.Height() != h) return image;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t r = 0, g = 0, b = 0;
      if (dib.GetPixel(x, y, r, g, b)) image.setPixel(x, y, qRgb(r, g, b));
    }
  return image;
}

void SendDrag(QWidget* widget, QPoint from, QPoint to) {
  const auto send = [widget](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  for (int i = 1; i <= 8; ++i) {
    const QPoint at = from + (to - from) * i / 8;
    send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    shell_test::Settle(1, 5);
  }
  send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void SendWheel(QWidget* widget, QPoint at, int notches) {
  QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

// Answers the modal window that the next command opens: handle is offered
// each modal window showing, every 50 ms, until it says it has answered
// and that window has gone (a window may lose an early answer while it sets
// itself up), or for 30 s at most.
void WhenModalShows(std::function<bool(QWidget*)> handle) {
  // Owned by the application, so that one still waiting goes with it.
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(50);
  // The window answered, once one was: the timer ends when it has gone,
  // deleted or hidden (the handler's captures may not outlive the test).
  auto answered = std::make_shared<std::optional<QPointer<QWidget>>>();
  auto ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, handle, answered, ticks] {
    QWidget* modal = QApplication::activeModalWidget();
    const bool gone = answered->has_value() && (answered->value().isNull() || !answered->value()->isVisible());
    if (gone || ++*ticks > 600) {
      timer->deleteLater();
      return;
    }
    if (modal != nullptr && modal->isVisible() && handle(modal)) *answered = QPointer<QWidget>(modal);
  });
  timer->start();
}

class ProgramWindow : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    WriteGLRenderSoftware(GetParam());
    Warnings().clear();
    previousHandler = qInstallMessageHandler(CollectWarnings);
    folder = fs::temp_directory_path() / (GetParam() ? "software" : "hardware");
    fs::remove_all(folder);
    RegisterProgramParts();
    int argc = 1;
    char* argv[2] = {g_programName, nullptr};
    app = std::make_unique<CZELApp>(argc, argv);
    RegisterProgramWindows(app->Router());
  }
  void TearDown() override {
    if (app) app->DocTemplate().CloseAll();
    app.reset();
    qInstallMessageHandler(previousHandler);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  CZELAppFrame* Frame() { return dynamic_cast<CZELAppFrame*>(app->DocTemplate().GetFrame()); }

  // Starts as the program does without the splash and the welcome window,
  // with the command line's project when given, and shows the window.
  void Start(const std::optional<fs::path>& project) {
    StartupRecord record;
    record.file = project;
    record.showWelcome = "false";
    record.showSplash = false;
    ASSERT_TRUE(app->InitInstance(record));
    ASSERT_NO_FATAL_FAILURE(ShowFrame());
    ASSERT_NE(Doc(), nullptr);
  }
  CZELDoc* Doc() { return dynamic_cast<CZELDoc*>(app->DocTemplate().GetDocument()); }

  void ShowFrame() {
    CZELAppFrame* frame = Frame();
    ASSERT_NE(frame, nullptr);
    frame->setGeometry(frame->screen()->availableGeometry());
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    shell_test::Settle();
  }

  // A key pressed in the main window, as the user would: the window has the
  // keyboard first.
  void Press(Qt::Key key) {
    CZELAppFrame* frame = Frame();
    if (QApplication::activeWindow() != frame) {
      frame->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
    }
    QTest::keyClick(frame, key);
  }

  // The model page's view, after F3.
  CZELModelView* ShowModelPage() {
    Press(Qt::Key_F3);
    shell_test::Settle(20, 10);
    EXPECT_EQ(Frame()->GetWorkspace()->GetCurrentPage(), 40042);
    return dynamic_cast<CZELModelView*>(Frame()->GetWorkspace()->GetCurrentView());
  }

  // The view's picture agrees with the engine's render; says which step.
  void ExpectMatchesEngine(const std::string& step, CZELModelView* view, const QImage& shown) {
    const QImage truth = EngineRender(*Doc(), *view);
    const Agreement agreement = Compare(shown, truth);
    RecordProperty(step + "_mismatch_permille", static_cast<int>(std::lround(agreement.areaMismatch * 1000)));
    RecordProperty(step + "_mean_difference_x10", static_cast<int>(std::lround(agreement.meanDifference * 10)));
    std::printf("[%s] %s: model pixels %lld, area mismatch %.4f, mean difference %.2f levels\n",
                GetParam() ? "software" : "hardware", step.c_str(), agreement.modelPixels, agreement.areaMismatch,
                agreement.meanDifference);
    EXPECT_GT(agreement.modelPixels, 1000) << step << ": the model is on the screen";
    EXPECT_LE(agreement.areaMismatch, kMaxAreaMismatch) << step;
    EXPECT_LE(agreement.meanDifference, kMaxMeanDifference) << step;
    if (HasFailure()) {
      shown.save(QString::fromStdString((folder / (step + "-shown.png")).string()));
      truth.save(QString::fromStdString((folder.parent_path() / (step + "-engine.png")).string()));
    }
  }

  // One step of the user's: the view's picture changes and, unless only
  // lines are drawn, agrees with the engine's render.
  QImage Step(const std::string& name, CZELModelView* view, const QImage& before, const std::function<void()>& act,
              bool compare = true) {
    act();
    const QImage after = GrabChanged(view, before);
    const long long changed = DifferentPixels(before, after);
    std::printf("[%s] %s: %lld pixels changed\n", GetParam() ? "software" : "hardware", name.c_str(), changed);
    EXPECT_GT(changed, 100) << name << ": the view was drawn again";
    if (compare) ExpectMatchesEngine(name, view, after);
    return after;
  }

  QtMessageHandler previousHandler = nullptr;
  fs::path folder;
  std::unique_ptr<CZELApp> app;
};

TEST_P(ProgramWindow, TexturedProjectsOpenAndTheModelPageFollowsEveryStep) {
  const fs::path first = CopyExample(folder / "first", "doll.zel");
  const fs::path second = CopyExample(folder / "second", "second.zel");

  // The command line's project.
  ASSERT_NO_FATAL_FAILURE(Start(first));
  ASSERT_TRUE(Doc()->GetEngine().IsTextured()) << "the textured project opened";
  CZELModelView* view = ShowModelPage();
  ASSERT_NE(view, nullptr);
  QImage shown = GrabChanged(view, QImage());
  ExpectMatchesEngine("opened", view, shown);

  const QPoint centre(view->width() / 2, view->height() / 2);
  shown = Step("drag", view, shown, [&] { SendDrag(view, centre, centre + QPoint(60, 15)); });
  shown = Step("wheel", view, shown, [&] { SendWheel(view, centre, -3); });
  // Wireframe: lines only, so the picture is checked against the model's
  // outline below.
  const QImage outline = EngineRender(*Doc(), *view);
  shown = Step("F5", view, shown, [&] { Press(Qt::Key_F5); }, false);
  long long outside = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (IsModel(shown.pixel(x, y))) {
        bool near = false;
        for (int dy = -2; dy <= 2 && !near; ++dy)
          for (int dx = -2; dx <= 2 && !near; ++dx)
            near = outline.valid(x + dx, y + dy) && IsModel(outline.pixel(x + dx, y + dy));
        outside += !near;
      }
  EXPECT_LT(outside, ModelPixels(shown) / 50 + 10) << "the wireframe lies on the model";
  // The lines take the line colour (white unless set): grey, not the
  // texture's colours.
  long long grey = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb p = shown.pixel(x, y);
      if (!IsModel(p)) continue;
      const int low = std::min({qRed(p), qGreen(p), qBlue(p)});
      const int high = std::max({qRed(p), qGreen(p), qBlue(p)});
      grey += high - low <= 16;
    }
  EXPECT_GT(grey, ModelPixels(shown) * 9 / 10) << "lines, not the textured surface";
  shown = Step("F7", view, shown, [&] { Press(Qt::Key_F7); });

  // A new project: the model page shows no model.
  app->Router().Send(57600);
  shell_test::Settle(20, 10);
  view = ShowModelPage();
  ASSERT_NE(view, nullptr);
  shown = GrabChanged(view, shown);
  EXPECT_LT(ModelPixels(shown), 50) << "the previous project's model is gone";

  // File > Open of another textured project, through the file dialog.
  WhenModalShows([&](QWidget* modal) {
    auto* dialog = dynamic_cast<QFileDialog*>(modal);
    auto* name = dialog != nullptr ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (name == nullptr) return false;
    // Typed into the name box, then Open.
    name->setText(QString::fromStdString(second.string()));
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    return true;
  });
  app->Router().Send(57601);
  shell_test::Settle(20, 10);
  ASSERT_EQ(Doc()->GetPathName(), second);
  view = ShowModelPage();
  ASSERT_NE(view, nullptr);
  shown = GrabChanged(view, shown);
  ExpectMatchesEngine("opened_after_model_page", view, shown);
  shown = Step("drag_after_open", view, shown, [&] { SendDrag(view, centre, centre - QPoint(50, 0)); });

  EXPECT_FALSE(ContextComplaints()) << "the toolkit made every context current";
  for (const std::string& line : Warnings()) std::printf("warning: %s\n", line.c_str());
}

TEST_P(ProgramWindow, TheWelcomeWindowOpensTheCompletedExample) {
  StartupRecord record;
  record.showWelcome = "true";
  bool pressed = false;
  WhenModalShows([&](QWidget* modal) {
    if (dynamic_cast<CWelcomeDialog*>(modal) == nullptr) return false;
    auto* open = modal->findChild<QPushButton*>("1");
    if (open == nullptr) return false;
    open->click();
    pressed = true;
    return true;
  });
  ASSERT_TRUE(app->InitInstance(record));
  for (int i = 0; i < 1500 && !pressed; ++i) shell_test::Settle(1, 10);
  ASSERT_TRUE(pressed) << "the welcome window showed";
  shell_test::Settle(20, 10);
  ASSERT_NO_FATAL_FAILURE(ShowFrame());
  ASSERT_TRUE(Doc()->GetEngine().IsTextured()) << "the completed example opened";
  CZELModelView* view = ShowModelPage();
  ASSERT_NE(view, nullptr);
  const QImage shown = GrabChanged(view, QImage());
  ExpectMatchesEngine("welcome", view, shown);
  EXPECT_FALSE(ContextComplaints());
}

// The marker page's first pane shows the photograph: the pane agrees with
// the decoded photograph, fitted into it and centred, within
// kMaxMeanDifference levels on average.
TEST_P(ProgramWindow, TheMarkerPagesPaneShowsThePhotograph) {
  const fs::path project = CopyExample(folder / "first", "doll.zel");
  ASSERT_NO_FATAL_FAILURE(Start(project));
  app->Router().Send(40043);
  shell_test::Settle(20, 10);
  auto* view = dynamic_cast<CZELGLPhotoView*>(Frame()->GetWorkspace()->GetCurrentView());
  ASSERT_NE(view, nullptr);
  CZELProjectImage* item = Doc()->GetImageItems().front().get();
  ASSERT_TRUE(view->ShowImageInPane(item, 0, true));
  for (int i = 0; i < 500 && view->IsAnyPaneLoading(); ++i) shell_test::Settle(1, 10);
  const CGLPane* pane = view->GetPane(0);
  ASSERT_NE(pane, nullptr);
  const QImage whole = GrabChanged(view, QImage());
  // Pane rows count from the bottom of the view.
  const QImage shown = whole.copy(pane->left, view->height() - pane->bottom - pane->height, pane->width, pane->height);

  const QImage photo(QString::fromStdString(
      (project.parent_path() / fs::path(Doc()->GetEngine().GetImagePath(item->GetImageIndex()).CStr()).filename())
          .string()));
  ASSERT_FALSE(photo.isNull());
  // The photograph fitted into the pane, centred; compared inside a margin
  // that keeps clear of the pane's outline.
  const double scale = std::min(static_cast<double>(shown.width()) / photo.width(),
                                static_cast<double>(shown.height()) / photo.height());
  const QSize fitted(static_cast<int>(std::lround(photo.width() * scale)),
                     static_cast<int>(std::lround(photo.height() * scale)));
  const QPoint corner((shown.width() - fitted.width()) / 2, (shown.height() - fitted.height()) / 2);
  const QImage truth = photo.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
  const int margin = 8;
  double sum = 0.0;
  long long count = 0;
  for (int y = margin; y < fitted.height() - margin; ++y)
    for (int x = margin; x < fitted.width() - margin; ++x) {
      const QRgb a = shown.pixel(corner.x() + x, corner.y() + y), b = truth.pixel(x, y);
      sum += (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b))) / 3.0;
      ++count;
    }
  ASSERT_GT(count, 10000);
  const double mean = sum / static_cast<double>(count);
  std::printf("[%s] pane %dx%d, photograph fitted at %dx%d, mean difference %.2f levels\n",
              GetParam() ? "software" : "hardware", shown.width(), shown.height(), fitted.width(), fitted.height(), mean);
  EXPECT_LE(mean, kMaxMeanDifference);
  EXPECT_FALSE(ContextComplaints());
}

// A textured project opened and shown at fewer triangles than it has (its
// detail levels set up) saves under another name and opens again as it was.
TEST_P(ProgramWindow, AnOpenedTexturedProjectSavesAsAnotherAndOpensAgain) {
  const fs::path project = CopyExample(folder / "first", "doll.zel");
  ASSERT_NO_FATAL_FAILURE(Start(project));
  ZEL& engine = Doc()->GetEngine();
  ASSERT_TRUE(engine.IsTextured());
  const int shown = static_cast<int>(engine.Data().triangles.size());
  ASSERT_LT(shown, static_cast<int>(engine.Data().GetTriangles().size())) << "shown at a detail level";
  const fs::path copy = folder / "first" / "copy.zel";
  CScriptedPrompter noMessages;
  ASSERT_TRUE(Doc()->OnSaveDocument(copy));
  ASSERT_TRUE(Doc()->OnOpenDocument(copy));
  EXPECT_TRUE(engine.IsTextured());
  EXPECT_EQ(static_cast<int>(engine.Data().triangles.size()), shown);
}

TEST_P(ProgramWindow, AnOpenThatFailsForWantOfOpenGLSaysSoAndADamagedFileKeepsItsMessage) {
  const fs::path project = CopyExample(folder / "first", "doll.zel");
  const fs::path damaged = folder / "damaged.zel";
  {
    std::ofstream out(damaged, std::ios::binary);
    out << "[VERSION]\nnot a project at all\n";
  }
  ASSERT_NO_FATAL_FAILURE(Start(std::nullopt));
  CScriptedPrompter prompter;

  // The offscreen canvas cannot be made while the textured model is read.
  ReleaseGLCanvas();
  GLCanvasTesting::FailNextCreation();
  prompter.Expect(35072);
  EXPECT_FALSE(Doc()->OnOpenDocument(project));
  ASSERT_FALSE(prompter.asked.empty());
  const std::string said = prompter.asked.back().text;
  EXPECT_NE(said.find(project.string()), std::string::npos) << said;
  EXPECT_NE(said.find("OpenGL failed (couldn't create renderer)"), std::string::npos) << said;
  EXPECT_EQ(said.find("valid"), std::string::npos) << "the file is not blamed: " << said;

  // A damaged file is still the file's fault.
  prompter.Expect(35022);
  EXPECT_FALSE(Doc()->OnOpenDocument(damaged));

  // With OpenGL back, the same file opens.
  EXPECT_TRUE(Doc()->OnOpenDocument(project));
  EXPECT_TRUE(Doc()->GetEngine().IsTextured());
}

// The program's window in one GL mode, for what does not draw the model.
class ProgramWindowOneMode : public ProgramWindow {};

// A one-image project whose photograph the open makes current (it has a
// mask) starts without a question: the thumbnail load the open posts has
// nothing left to load and asks nothing. Ctrl+L, the user's Load
// Thumbnails, asks whether to reload.
TEST_P(ProgramWindowOneMode, AOneImageProjectOpensWithoutAQuestionAndCtrlLStillAsks) {
  const fs::path photo = CopyExample(folder / "one", "doll.zel").parent_path() / "doll_00001.jpg";
  const fs::path project = folder / "one" / "one.zel";
  {
    ZEL engine;
    engine.AddImage(CVGString(photo.c_str()));
    ZELPrivateData& data = engine.Data();
    data.masks[0] = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(640, 480));
    data.flags[0] |= ZELPrivateData::HasMask;
    engine.SaveProject(project);
  }
  CScriptedPrompter prompter;  // no question
  ASSERT_NO_FATAL_FAILURE(Start(project));
  shell_test::Settle(20, 10);
  EXPECT_TRUE(prompter.asked.empty()) << prompter.asked.front().text;
  ASSERT_EQ(Doc()->GetImageItems().size(), 1u);
  EXPECT_NE(Doc()->GetImageItem(0)->GetWidth() * Doc()->GetImageItem(0)->GetHeight(), 0);

  prompter.Expect(33010, MessageAnswer::No);
  CZELAppFrame* frame = Frame();
  if (QApplication::activeWindow() != frame) {
    frame->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
  }
  QTest::keyClick(frame, Qt::Key_L, Qt::ControlModifier);
  shell_test::Settle(5, 10);
  EXPECT_EQ(prompter.AskedIds(), std::vector<int>{33010});
}

// A click as the window system delivers it: to the button's window, which
// takes none while a modal window blocks it. From the event loop, so that
// what the click opens runs outside the caller.
void ClickThroughWindow(QAbstractButton* button) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [target = QPointer<QAbstractButton>(button)] {
        if (target == nullptr || !target->isVisible()) return;
        QWidget* top = target->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, target->mapTo(top, target->rect().center()));
      },
      Qt::QueuedConnection);
}

// The visible top-level window of type T, or none.
template <class T>
T* ShownWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<T*>(widget); window != nullptr && window->isVisible()) return window;
  return nullptr;
}

// Make All from the welcome window runs above it: with the highest
// silhouette decimation threshold stored (100), the example's wireframe
// step fails; the failed page's Back, clicked through the window system,
// shows the Parameters page, and Close closes the wizard, while the welcome
// window is still up. The boxes of the run (the lens question, the
// failure) are answered the same way.
TEST_P(ProgramWindowOneMode, MakeAllFromTheWelcomeWindowLeavesItsWizardWithinReach) {
  const std::optional<std::string> storedThreshold = GetProfileText("Settings", "DecimationThreshold");
  WriteProfileInt("Settings", "DecimationThreshold", 100 * 65536);
  enum class Step { LoadExample, MakeAll, Failure, Back, Close, Done };
  Step step = Step::LoadExample;
  bool backShowedParameters = false, closeClosedTheWizard = false, welcomeUpAfterClose = false;
  std::string stuck;  // the step that timed out, if any
  int ticks = 0, stepTicks = 0;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(50);
  const auto next = [&](Step to) {
    step = to;
    stepTicks = 0;
  };
  QObject::connect(timer, &QTimer::timeout, timer, [&] {
    ++ticks;
    ++stepTicks;
    auto* welcome = ShownWindow<CWelcomeDialog>();
    auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
    CZELDoc* doc = Doc();
    auto* wizard = doc != nullptr ? dynamic_cast<CZELSurfaceWizard*>(doc->GetCurrentWizard()) : nullptr;
    // The photographs' lens is not known: no lens calibration.
    if (box != nullptr && box->isVisible() && box->text().contains("Camera lens not recognized")) {
      ClickThroughWindow(box->button(QMessageBox::No));
      return;
    }
    // A step stuck is given up (the work of a step in four minutes, a press
    // in twenty seconds): the windows are closed directly, so that the test
    // ends.
    const int patience = step == Step::Back || step == Step::Close ? 400 : 4800;
    if (stuck.empty() && step != Step::Done && stepTicks > patience) stuck = std::to_string(static_cast<int>(step));
    if (!stuck.empty()) {
      if (box != nullptr) {
        box->done(QMessageBox::Ok);
      } else if (auto* any = doc != nullptr ? dynamic_cast<CWizard*>(doc->GetCurrentWizard()) : nullptr) {
        any->PressButton(CWizard::kCancel);
      } else {
        if (doc != nullptr) doc->SetModifiedFlag(false);
        if (welcome != nullptr) welcome->reject();
        step = Step::Done;
      }
      return;
    }
    switch (step) {
      case Step::LoadExample:
        if (welcome != nullptr && welcome->Page() == 0 && QApplication::activeModalWidget() == welcome &&
            stepTicks > 10) {
          ClickThroughWindow(welcome->findChild<QPushButton*>("1099"));
          next(Step::MakeAll);
        }
        return;
      case Step::MakeAll:
        // Once the photographs' cameras are located.
        if (welcome != nullptr && welcome->Page() == 1 && QApplication::activeModalWidget() == welcome &&
            doc != nullptr && doc->GetBusyState() == 0 && !app->Router().HasPostedCommands() && stepTicks > 10) {
          ClickThroughWindow(welcome->findChild<QPushButton*>("40100"));
          next(Step::Failure);
        }
        return;
      case Step::Failure:
        if (box != nullptr && box->isVisible() && box->text().startsWith("Failed to make wireframe")) {
          ClickThroughWindow(box->button(QMessageBox::Ok));
          next(Step::Back);
        }
        return;
      case Step::Back:
        if (wizard == nullptr || box != nullptr || wizard->GetActivePage() != &wizard->WireframePage()) return;
        if (wizard->WireframePage().IsSettingsMode()) {
          backShowedParameters = welcome != nullptr;
          next(Step::Close);
        } else if (wizard->WireframePage().HasFailed() && stepTicks % 20 == 0) {
          ClickThroughWindow(wizard->findChild<QPushButton*>("12323"));
        }
        return;
      case Step::Close:
        if (wizard != nullptr && stepTicks % 20 == 1) ClickThroughWindow(wizard->findChild<QPushButton*>("2"));
        if (wizard == nullptr && doc != nullptr && !doc->HasCurrentWizard()) {
          closeClosedTheWizard = true;
          welcomeUpAfterClose = welcome != nullptr;
          doc->SetModifiedFlag(false);
          if (welcome != nullptr) ClickThroughWindow(welcome->findChild<QPushButton*>("3"));
          next(Step::Done);
        }
        return;
      case Step::Done:
        return;
    }
  });
  timer->start();
  StartupRecord record;
  record.showWelcome = "true";
  ASSERT_TRUE(app->InitInstance(record));
  for (int i = 0; i < 30000 && (step != Step::Done || ShownWindow<CWelcomeDialog>() != nullptr); ++i)
    shell_test::Settle(1, 10);
  delete timer;
  if (storedThreshold)
    WriteProfileString("Settings", "DecimationThreshold", *storedThreshold);
  else
    WriteProfileInt("Settings", "DecimationThreshold", static_cast<int>(ZEL().GetDecimationThreshold() * 65536));
  EXPECT_EQ(stuck, "") << "the step that waited in vain (0 load, 1 Make All, 2 failure, 3 Back, 4 Close)";
  EXPECT_TRUE(backShowedParameters) << "Back showed the Parameters page, the welcome window up";
  EXPECT_TRUE(closeClosedTheWizard);
  EXPECT_TRUE(welcomeUpAfterClose);
  if (Doc() != nullptr) Doc()->SetModifiedFlag(false);
}

INSTANTIATE_TEST_SUITE_P(Software, ProgramWindowOneMode, testing::Values(true),
                         [](const testing::TestParamInfo<bool>&) { return std::string("Software"); });

// The image list opens at its first row: once the example project has
// opened, the list is scrolled to its top and the first photograph's
// thumbnail is on the screen, whole, inside the first item's place.
TEST_P(ProgramWindow, TheImageListOpensAtItsFirstRow) {
  const fs::path project = CopyExample(folder / "first", "doll.zel");
  ASSERT_NO_FATAL_FAILURE(Start(project));
  // A window of the same size on any screen: the list holds two rows or
  // more and shows about one.
  const QRect screen = Frame()->screen()->availableGeometry();
  Frame()->setGeometry(QRect(screen.topLeft(), screen.size().boundedTo(QSize(1024, 768))));
  shell_test::Settle(20, 10);
  CImagesView* images = nullptr;
  for (QWidget* child : Frame()->findChildren<QWidget*>())
    if (auto* view = dynamic_cast<CImagesView*>(child); view != nullptr && view->isVisible()) images = view;
  ASSERT_NE(images, nullptr);
  ASSERT_FALSE(images->IsDetailsMode());
  ASSERT_EQ(images->GetRowCount(), 17);
  QListView* list = images->GetThumbnailList();
  QWidget* viewport = list->viewport();
  const QRect first = list->visualRect(list->model()->index(0, 0));
  EXPECT_EQ(list->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(viewport->rect().contains(first)) << "first item at " << first.y() << ", list " << viewport->height()
                                                << " high";
  // More rows than the list shows, so that the place it opens at matters.
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0);

  // The screen inside the first item's place holds its thumbnail, as drawn
  // without the selection's tint (the opened project's rows come selected).
  const QImage thumbnail = images->GetThumbnail(0).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(thumbnail.size(), QSize(CImagesView::kThumbnailSize, CImagesView::kThumbnailSize));
  const QImage selected = Grab(viewport);
  images->GetSelectionModel()->clearSelection();
  const QImage shown = GrabChanged(viewport, selected);
  EXPECT_EQ(list->verticalScrollBar()->value(), 0);
  double best = 255.0;
  for (int dy = 0; dy + thumbnail.height() <= first.height(); ++dy)
    for (int dx = 0; dx + thumbnail.width() <= first.width(); ++dx) {
      const QPoint at = first.topLeft() + QPoint(dx, dy);
      if (!shown.rect().contains(QRect(at, thumbnail.size()))) continue;
      double sum = 0.0;
      for (int y = 0; y < thumbnail.height(); ++y)
        for (int x = 0; x < thumbnail.width(); ++x) {
          const QRgb a = shown.pixel(at.x() + x, at.y() + y), b = thumbnail.pixel(x, y);
          sum += (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b))) / 3.0;
        }
      best = std::min(best, sum / (thumbnail.width() * thumbnail.height()));
    }
  std::printf("[%s] first thumbnail on the screen within %.2f levels\n", GetParam() ? "software" : "hardware", best);
  EXPECT_LE(best, 2.0);
}

// A project moved without its photographs opens from the command line; the
// program asks for a photograph it makes current with its own question,
// naming the full path it looked for (here, Cancel each time).
TEST_P(ProgramWindow, AProjectMovedWithoutItsPhotographsOpensAndAsksForThem) {
  const fs::path moved = folder / "moved";
  fs::create_directories(moved);
  fs::copy_file(tavo::platform::ProgramFolder() / "Examples" / "Doll" / "doll.zel", moved / "doll.zel");
  std::vector<std::string> asked;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, timer, [&asked] {
    auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || !box->text().startsWith("Failed to find image file")) return;
    asked.push_back(box->text().toStdString());
    if (QAbstractButton* cancel = box->button(QMessageBox::Cancel); cancel != nullptr)
      cancel->click();
    else
      box->button(QMessageBox::No)->click();
  });
  timer->start();
  ASSERT_NO_FATAL_FAILURE(Start(moved / "doll.zel"));
  for (int i = 0; i < 200 && asked.empty(); ++i) shell_test::Settle(1, 10);
  shell_test::Settle(20, 10);
  delete timer;
  ASSERT_FALSE(asked.empty()) << "the program asked for a photograph";
  const std::string prefix = "Failed to find image file " + (moved / "doll_000").string();
  EXPECT_EQ(asked.front().rfind(prefix, 0), 0u) << asked.front();
  EXPECT_EQ(Doc()->GetEngine().GetImageCount(), 17);
  EXPECT_EQ(Doc()->GetPathName(), moved / "doll.zel");
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Modes, ProgramWindow, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Software") : std::string("Hardware");
                         });
