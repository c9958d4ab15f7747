// What a new user meets first, on the program's own start and windows: the
// window's title, the recent files of the File menu, the mnemonics of every
// dialog's labels, the user guide on a desktop without a program for it, and
// the history question before the welcome dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/AboutDialog.h"
#include "app/dialogs/CameraSettingsDialog.h"
#include "app/dialogs/FileDialog.h"
#include "app/dialogs/GuideWindow.h"
#include "app/dialogs/MaskFilesDialog.h"
#include "app/dialogs/QtPrompter.h"
#include "app/dialogs/ProgressDialog.h"
#include "app/dialogs/SendModelDialog.h"
#include "app/dialogs/SendToCADDialog.h"
#include "app/dialogs/SettingsDialog.h"
#include "app/dialogs/WelcomeDialog.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/Splash.h"
#include "app/frame/SplashWindow.h"
#include "app/printing/MatSetupDialog.h"
#include "app/printing/ZELMat.h"
#include "app/printing/ZELPrintDialog.h"
#include "app/wizards/AlignWizard.h"
#include "app/wizards/CalibrateWizard.h"
#include "app/wizards/MaskWizard.h"
#include "app/wizards/SurfaceWizard.h"
#include "app/wizards/TextureWizard.h"
#include "app/wizards/Wizard.h"
#include "app/wizards/WizardPage.h"
#include "engine/ZELModelUndo.h"
#include "tests/app/ModalDialogs.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/ShellTestSupport.h"

namespace fs = std::filesystem;

// Named: the file shares a unity batch with other tests.
namespace first_run {

char g_name[] = "tavo3d";

// The current folder for a scope.
class CurrentFolder {
public:
  explicit CurrentFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  ~CurrentFolder() {
    std::error_code ignored;
    fs::current_path(before_, ignored);
  }

private:
  fs::path before_;
};

// A plain label's text shows an "&" as it is unless the label has a buddy:
// any "&" left after the pairs "&&" is then a mark shown literally.
bool ShowsLiteralMark(const QLabel& label) {
  if (label.buddy() != nullptr || label.textFormat() == Qt::RichText) return false;
  if (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text())) return false;
  return QString(label.text()).remove("&&").contains(QRegularExpression("&."));
}

class FirstRun;
struct FirstRunCheck {
  const char* name;
  void (*run)(FirstRun&);
};

class FirstRun : public ::testing::TestWithParam<FirstRunCheck> {
public:
  void SetUp() override {
    for (const fs::path& file : LoadRecentFiles()) RemoveRecentFile(file);
    app = std::make_unique<CZELApp>(argc, argv, [] { return std::make_unique<shell_test::NewProjectDoc>(); });
    app->SetArguments({});
  }
  void TearDown() override {
    app->ExitInstance();
    app.reset();
    EnableSplash(false);
    SetSplashCommand(0);
    RegisterSplashShower({});
    RegisterWelcomeDialog({});
  }

  // Starts as the program does, without a file and the splash.
  void Start(StartupRecord record = Quiet()) {
    ASSERT_TRUE(app->InitInstance(record));
    frame = app->DocTemplate().GetFrame();
    ASSERT_NE(frame, nullptr);
  }
  static StartupRecord Quiet() {
    StartupRecord record;
    record.showWelcome = "false";
    record.showSplash = false;
    return record;
  }
  CZELDoc& Doc() { return *dynamic_cast<CZELDoc*>(app->DocTemplate().GetDocument()); }
  std::string Title() const { return frame->windowTitle().toStdString(); }

  // The recent-file items of the File menu as they show: text and enabled.
  std::vector<std::pair<QString, bool>> RecentItems() {
    app->Router().UpdateAll();
    std::vector<std::pair<QString, bool>> items;
    QMenu* file = frame->menuBar()->actions().value(0)->menu();
    for (int id = 57616; id <= 57619; ++id) {
      QAction* action = app->Router().Action(id);
      if (file->actions().contains(action) && action->isVisible()) items.emplace_back(action->text(), action->isEnabled());
    }
    return items;
  }

  int argc = 1;
  char* argv[2] = {g_name, nullptr};
  std::unique_ptr<CZELApp> app;
  QMainWindow* frame = nullptr;
};

using Items = std::vector<std::pair<QString, bool>>;

void TitleAndRecentFiles(FirstRun& t) {
  ScratchFolder scratch("tavo-first-run");
  const fs::path doll = scratch.path / "doll.zel";
  const fs::path far = scratch.path / "a folder with a long name" / "cup & saucer.zel";
  fs::create_directories(far.parent_path());
  CScriptedPrompter prompter;
  ASSERT_NO_FATAL_FAILURE(t.Start());
  EXPECT_EQ(t.Title(), "Untitled - Zovrin Tavo 3D CX");
  // No recent file yet: the menu's own item, disabled.
  EXPECT_EQ(t.RecentItems(), (Items{{"Recent File", false}}));

  // Save As names the project.
  prompter.ExpectFiles(std::vector<fs::path>{doll});
  EXPECT_TRUE(t.app->Router().Send(57604));
  EXPECT_EQ(t.Title(), "doll - Zovrin Tavo 3D CX");
  prompter.ExpectFiles(std::vector<fs::path>{far});
  EXPECT_TRUE(t.app->Router().Send(57604));
  EXPECT_EQ(t.Title(), "cup & saucer - Zovrin Tavo 3D CX");
  {
    // Numbered, the number the mnemonic; a file of the current folder by
    // its name, another by its path shortened to 30 characters.
    CurrentFolder current(scratch.path);
    EXPECT_EQ(t.RecentItems(), (Items{{"&1 /.../cup && saucer.zel", true}, {"&2 doll.zel", true}}));
  }

  // New, and the projects opened again: by the File menu's Open and by the
  // recent-file item.
  EXPECT_TRUE(t.app->Router().Send(57600));
  EXPECT_EQ(t.Title(), "Untitled - Zovrin Tavo 3D CX");
  prompter.ExpectFiles(std::vector<fs::path>{doll});
  EXPECT_TRUE(t.app->Router().Send(57601));
  EXPECT_EQ(t.Title(), "doll - Zovrin Tavo 3D CX");
  EXPECT_TRUE(t.app->Router().Send(57617));
  EXPECT_EQ(t.Title(), "cup & saucer - Zovrin Tavo 3D CX");
  EXPECT_EQ(t.Doc().GetPathName(), far);
}

// One of every window of the program's own, as made for showing.
struct EveryWindow {
  CZELMat mat{false};
  QPrinter printer;
  std::vector<std::unique_ptr<QWidget>> windows;
  CSettingsDialog* settings = nullptr;

  EveryWindow(CZELDoc& doc, const fs::path& scratch) {
    const auto add = [&](QWidget* window) { windows.emplace_back(window); };
    const auto addDialog = [&](CToolTipDialog* dialog) {
      dialog->OnInitDialog();
      add(dialog);
    };
    settings = new CSettingsDialog(doc.GetEngine());
    addDialog(settings);
    addDialog(new CAboutDialog);
    addDialog(new CMoreInfoDialog);
    addDialog(new CSendModelDialog(false, true, true));
    addDialog(new CSendModelDialog(true, true, false));
    add(new CMaskFilesDialog);
    add(new CZELFileDialog(kFileSaveImage));
    add(new CExportDialog(scratch / "Cup.zel"));
    add(new CCameraSettingsDialog);
    add(new CSendToCADDialog(scratch / "Cup.wrl"));
    add(new CWelcomeDialog(nullptr, scratch));
    add(new CProgressDialog(30005, 32003));
    add(new CMatSetupDialog(mat, &printer));
    add(new CZELPrintDialog(mat, &printer));
    add(new CZELMaskWizard(doc, doc.GetEngine()));
    add(new CZELSurfaceWizard(doc, doc.GetEngine()));
    add(new CZELTextureWizard(doc, doc.GetEngine()));
    add(new CZELAlignWizard(doc));
    add(new CZELCalibrateWizard(doc, false));
  }
};

void EveryDialogsLabelsTakeTheirMnemonics(FirstRun& t) {
  ScratchFolder scratch("tavo-first-run");
  ASSERT_NO_FATAL_FAILURE(t.Start());
  const EveryWindow every(t.Doc(), scratch.path);
  CSettingsDialog* settings = every.settings;

  int labels = 0;
  for (QWidget* widget : QApplication::allWidgets()) {
    const auto* label = qobject_cast<QLabel*>(widget);
    if (!label) continue;
    ++labels;
    EXPECT_FALSE(ShowsLiteralMark(*label))
        << label->window()->metaObject()->className() << ": \"" << label->text().toStdString() << "\"";
  }
  EXPECT_GT(labels, 50);
  // The settings' marked labels lead to the fields beside them.
  const struct {
    const char* label;
    const char* field;
  } settingsLabels[] = {{"&Background detection threshold:", "1500"},
                        {"Texture &map size:", "1510"},
                        {"1 Mat &Unit = ", "5056"}};
  for (const auto& row : settingsLabels) {
    const QLabel* label = nullptr;
    for (const QLabel* candidate : settings->findChildren<QLabel*>())
      if (candidate->text() == row.label) label = candidate;
    ASSERT_NE(label, nullptr) << row.label;
    ASSERT_NE(label->buddy(), nullptr) << row.label;
    EXPECT_EQ(label->buddy()->objectName(), row.field) << row.label;
  }
}

// Every window has a title as it shows, none the toolkit's placeholder:
// the dialogs, the wizards on their first page, the progress window, the
// splash, and a message box whose caller gave no title (the program's
// name).
void EveryWindowHasATitle(FirstRun& t) {
  ScratchFolder scratch("tavo-first-run");
  ASSERT_NO_FATAL_FAILURE(t.Start());
  EveryWindow every(t.Doc(), scratch.path);
  for (const auto& window : every.windows) {
    if (auto* wizard = dynamic_cast<CWizard*>(window.get())) {
      ASSERT_TRUE(wizard->Create());
      EXPECT_EQ(wizard->windowTitle().toStdString(), CWizardPage::Caption(wizard->GetActivePage()->TemplateId()));
    }
    if (auto* progress = dynamic_cast<CProgressDialog*>(window.get())) {
      ASSERT_TRUE(progress->Show(10));
    }
  }
  QWidget owner;
  CSplashWindow* splash = CSplashWindow::Show(&owner);
  ASSERT_NE(splash, nullptr);
  shell_test::Settle(5, 10);
  std::vector<const QWidget*> shown{splash};
  for (const auto& window : every.windows) shown.push_back(window.get());
  for (const QWidget* window : shown) {
    const QString title = window->windowTitle();
    EXPECT_FALSE(title.trimmed().isEmpty()) << window->metaObject()->className();
    EXPECT_NE(title.toStdString(), "Dialog") << window->metaObject()->className();
  }
  HideSplash();
  for (const auto& window : every.windows) window->hide();

  // A message box without a title.
  CQtPrompter prompter;
  QString boxTitle;
  QTimer::singleShot(0, [&] {
    for (int i = 0; i < 200 && QApplication::activeModalWidget() == nullptr; ++i) QTest::qWait(10);
    if (QWidget* box = QApplication::activeModalWidget()) {
      boxTitle = box->windowTitle();
      box->close();
    }
  });
  MessageRequest request;
  request.kind = MessageKind::Info;
  request.text = "no title";
  prompter.Message(request);
  EXPECT_EQ(boxTitle.toStdString(), "Zovrin Tavo 3D CX");
}

void GuideOpensInItsOwnWindowWithoutADesktopProgram(FirstRun& t) {
  CRecordingLauncher launcher;
  launcher.succeed = false;
  CScriptedPrompter prompter;  // no failure message
  ASSERT_NO_FATAL_FAILURE(t.Start());
  const fs::path guide = fs::path(GetProgramFolder()) / "UserGuide.html";
  const auto windows = [&] {
    std::vector<CGuideWindow*> found;
    for (QWidget* child : t.frame->findChildren<QWidget*>())
      if (auto* window = dynamic_cast<CGuideWindow*>(child)) found.push_back(window);
    return found;
  };
  t.app->Router().Send(57670);  // F1
  EXPECT_EQ(launcher.opened, std::vector<fs::path>{guide});
  ASSERT_EQ(windows().size(), 1u);
  CGuideWindow* window = windows().front();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->File(), guide);
  EXPECT_EQ(window->windowTitle(), "Zovrin Tavo 3D CX \u2014 User Guide");
  EXPECT_TRUE(window->Browser()->toPlainText().contains("The window"));
  // Asked again: the same window.
  t.app->Router().Send(57667);
  EXPECT_EQ(windows().size(), 1u);
  // The quick start guide in a window of its own, whose link leads to the
  // user guide.
  t.app->Router().Send(40015);
  ASSERT_EQ(windows().size(), 2u);

  // Asked for from a modal dialog (as the welcome dialog asks for the quick
  // start guide), it takes input while the dialog is up and stays after it.
  QDialog dialog(t.frame);
  int scrolled = -1;
  modal::WhenModal<QDialog>([&](QDialog& up) {
    t.app->Router().Send(57670);
    window->resize(400, 200);
    window->Browser()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(window->windowHandle(), Qt::Key_End);
    scrolled = window->Browser()->verticalScrollBar()->value();
    up.accept();
  });
  dialog.exec();
  shell_test::Settle();
  EXPECT_GT(scrolled, 0);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->parentWidget(), t.frame);
  EXPECT_TRUE(prompter.asked.empty());
}

// Records each question with whether the splash covered it, and the welcome
// dialog, in order.
class OrderPrompter : public CScriptedPrompter {
public:
  explicit OrderPrompter(std::vector<std::string>& log) : log_(log) {}
  MessageAnswer Message(const MessageRequest& request) override {
    log_.push_back("ask " + std::to_string(request.textId) + (GetSplashWindow() ? " under the splash" : ""));
    return CScriptedPrompter::Message(request);
  }

private:
  std::vector<std::string>& log_;
};

void HistoryQuestionComesBeforeTheWelcomeDialog(FirstRun& t) {
  const fs::path leftover = GetUndoFolder() / "ZELw3Hs8c.tmp";
  std::ofstream(leftover) << "model of an earlier run";
  std::vector<std::string> log;
  RegisterSplashShower([](QWidget* owner) {
    auto* splash = new QWidget(owner, Qt::Window | Qt::FramelessWindowHint);
    splash->resize(200, 150);
    splash->show();
    SetSplashWindow(splash);
  });
  RegisterWelcomeDialog([&](QWidget*, QWidget*) { log.push_back("welcome"); });
  OrderPrompter prompter(log);
  prompter.Expect(33014, MessageAnswer::No).Expect(33016, MessageAnswer::No);
  StartupRecord record;
  record.leftoverUndoFiles = true;
  ASSERT_NO_FATAL_FAILURE(t.Start(record));
  shell_test::Settle(20, 10);
  EXPECT_EQ(log, (std::vector<std::string>{"ask 33014", "ask 33016", "welcome"}));
  EXPECT_EQ(GetSplashWindow(), nullptr);
  std::error_code ignored;
  fs::remove(leftover, ignored);
}

TEST_P(FirstRun, Check) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Checks, FirstRun,
                         ::testing::Values(FirstRunCheck{"TitleAndRecentFiles", TitleAndRecentFiles},
                                           FirstRunCheck{"EveryDialogsLabelsTakeTheirMnemonics",
                                                         EveryDialogsLabelsTakeTheirMnemonics},
                                           FirstRunCheck{"EveryWindowHasATitle", EveryWindowHasATitle},
                                           FirstRunCheck{"GuideOpensInItsOwnWindowWithoutADesktopProgram",
                                                         GuideOpensInItsOwnWindowWithoutADesktopProgram},
                                           FirstRunCheck{"HistoryQuestionComesBeforeTheWelcomeDialog",
                                                         HistoryQuestionComesBeforeTheWelcomeDialog}),
                         [](const ::testing::TestParamInfo<FirstRunCheck>& info) { return info.param.name; });

}  // namespace first_run
