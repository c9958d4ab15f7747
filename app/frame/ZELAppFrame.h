#pragma once
// The program's main window: the project frame with the main menu, the
// accelerators, the processing tool bar and the status bar; the frame's
// message boxes with their titles and quiet mode, the status text stack,
// the help and welcome commands, the drop of files and the close question.

#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/Prompter.h"
#include "app/core/ZELApp.h"
#include "app/frame/MainStatusBar.h"
#include "app/frame/ZELProjectFrame.h"

class QToolBar;

class CZELAppFrame : public CZELProjectFrame, public CMainFrameMessages {
public:
  // document and router: what the window hands the views of its slots. Its
  // own commands go to the router current when it needs one, so that a
  // window made on its own works too; it cannot be created without one.
  explicit CZELAppFrame(CZELDoc* document = nullptr, CCommandRouter* router = nullptr, QWidget* parent = nullptr);
  ~CZELAppFrame() override;

  // The window's creation: the client, the processing tool bar, the status
  // bar, the main menu and the accelerators, the frame's commands, and the
  // splash window when one is due. False when a part cannot be made.
  bool Create() override;

  // Puts the first menu of the resource in the tools place (5) and its
  // second in the edit place (1) of the main menu.
  void SetPaletteMenus(int menuResource);
  QToolBar* GetProcessingBar() const;
  // The title: "<project> - <application>", the application's title alone
  // without a project. Follows the project after every command.
  void UpdateFrameTitle();

  // The user guide (57667, 57670, 57671) and the quick start guide (40015):
  // files of the program folder, opened with the desktop's program, or in
  // the program's guide window when the desktop has none.
  void OnHelp();
  void OnQuickStartGuide();
  // Opens a guide; a file that cannot be opened shows failureText (35031
  // without, 35037 with the path).
  bool OpenGuide(const std::filesystem::path& file, int failureText);
  // 41250: the welcome dialog when the stored setting asks for it; 41255:
  // always.
  void OnDemoWizard();
  void OnResetDemoWizard();

  // Dropped files in the drop's order: projects are opened (the first that
  // opens ends the drop), photographs are added to the project and their
  // cameras calculated together. For a program that is free to take them
  // (ProgramIsFree): the drop's taker holds them back until then.
  void DropFiles(const std::vector<std::filesystem::path>& files);
  // Where a drop on the window goes (the application's intake of files);
  // without one, DropFiles at once.
  void SetFileTaker(std::function<void(std::vector<std::filesystem::path>)> taker) { fileTaker_ = std::move(taker); }

  // Text id formatted with the inserts and followed by the cause when there
  // is one, title the title id's string (empty when there is none), owned by
  // the frame.
  MessageAnswer ShowMessage(int textId, int titleId, MessageKind kind, MessageButtons buttons,
                            const std::vector<std::string>& args = {},
                            MessageAnswer defaultAnswer = MessageAnswer::Ok, const std::string& cause = {}) override;
  // Title 35000 when titleId is 0.
  void ShowError(int textId, int titleId = 0, const std::optional<std::string>& arg = std::nullopt,
                 const std::string& cause = {}) override;
  void ShowInfo(int textId, int titleId = 0, const std::optional<std::string>& arg = std::nullopt) override;
  bool AskYesNo(int textId, int titleId = 0, const std::optional<std::string>& arg = std::nullopt,
                MessageAnswer defaultAnswer = MessageAnswer::Yes) override;

  // In quiet mode a box of a kind whose box was ended with Ignore is not
  // shown again and gives its default answer; leaving quiet mode forgets.
  void SetQuietMessages(bool quiet) override;
  bool IsQuiet() const { return quiet_; }

  // Installs the main status bar (owned by the frame) and shows the
  // default text on it.
  void SetMainStatusBar(CMainStatusBar* bar);
  CMainStatusBar* GetMainStatusBar() const { return statusBar_; }

  // The status texts by string id, on the main status bar: the base text
  // and a stack above it. Nothing without a bar.
  void SetStatusText(int id) override;
  void SetStatusWords(const std::string& text) override;
  void PushStatusText(int id) override;
  void PopStatusText() override;
  std::string CurrentStatusText() const;

protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void RegisterCommands();
  void UpdateIndicators();

  QPointer<QToolBar> processingBar_;
  bool quiet_ = false;
  std::function<void(std::vector<std::filesystem::path>)> fileTaker_;
  bool suppressed_[3] = {false, false, false};
  QPointer<CMainStatusBar> statusBar_;
};

// The program's main window when it is the main frame, else none.
CZELAppFrame* GetAppFrame();
