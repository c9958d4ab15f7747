#pragma once
// The application object: owns the QApplication, the command router and the
// document template; starts the program and answers the program-wide message
// boxes and status texts.
//
// Its services (prompter, launcher, main window, messages, title, program
// folder), its making and its start-up are defined in app/core/ZELApp.cpp;
// the parts that higher rooms make (the document template with the project
// document and the main frame, the print view, the start-up on the real
// windows) come through the parts maker that the frame's room installs
// (app/frame/ZELAppStart.cpp).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Prompter.h"
#include "app/core/RunningProgram.h"
#include "app/core/Startup.h"

class QApplication;
class QEvent;
class QObject;
class QWidget;
class CCommandRouter;
class CZELApp;
class CZELDoc;
class CZELDocTemplate;
class CZELLauncher;

// What the program-wide message boxes and status texts need of the main
// window; the main frame (CZELAppFrame) answers them with its titles, its
// quiet mode and its status bar.
class CMainFrameMessages {
public:
  virtual ~CMainFrameMessages() = default;
  // cause: why the failure reported happened (the system's or a reader's
  // words), shown on a line after the text; empty when none is known.
  virtual MessageAnswer ShowMessage(int textId, int titleId, MessageKind kind, MessageButtons buttons,
                                    const std::vector<std::string>& args, MessageAnswer defaultAnswer,
                                    const std::string& cause) = 0;
  virtual void ShowError(int textId, int titleId, const std::optional<std::string>& arg, const std::string& cause) = 0;
  virtual void ShowInfo(int textId, int titleId, const std::optional<std::string>& arg) = 0;
  virtual bool AskYesNo(int textId, int titleId, const std::optional<std::string>& arg,
                        MessageAnswer defaultAnswer) = 0;
  virtual void SetQuietMessages(bool quiet) = 0;
  virtual void SetStatusText(int id) = 0;
  // The status bar's text when nothing is pushed, in the program's own words.
  virtual void SetStatusWords(const std::string& text) = 0;
  virtual void PushStatusText(int id) = 0;
  virtual void PopStatusText() = 0;
};

// The app object's parts that the higher rooms of the shell make: the
// document template with the project document and the main frame, the
// start-up's commands and actions on the real windows, the splash's share of
// the events.
class CAppParts {
public:
  virtual ~CAppParts() = default;
  virtual CZELDocTemplate& DocTemplate() = 0;
  // The project document of the template, or none.
  virtual CZELDoc* ActiveDocument() = 0;
  // The application's commands and the start-up from the record; false when
  // the program must end (no window stays).
  virtual bool Start(const StartupRecord& record) = 0;
  // Closes every document and window of the template.
  virtual void CloseAll() = 0;
  // Offered every event; true swallows it.
  virtual bool FilterEvent(QObject* receiver, QEvent* event) = 0;
  // Files from outside (a later start's, a drop's): opened now from the
  // event loop when the program is free, else kept until it is.
  virtual ShellOpenAnswer TakeFiles(const std::vector<std::filesystem::path>& files, bool bringForward) = 0;
  virtual std::vector<std::vector<std::filesystem::path>> PendingFiles() const = 0;
};

// Makes the parts of app; makeDocument, when given, makes the project
// document in place of the program's own.
using AppPartsMaker = std::unique_ptr<CAppParts> (*)(CZELApp& app,
                                                     std::function<std::unique_ptr<CZELDoc>()> makeDocument);
// The frame's room installs its maker when the program starts, before any
// app object is made (making one without it throws std::logic_error).
void SetAppPartsMaker(AppPartsMaker maker);

class CZELApp {
public:
  // Makes the QApplication unless one exists. arguments are those after the
  // program name that Qt left. makeDocument, when given, makes the project
  // document in place of the program's own (a test's recording document).
  CZELApp(int& argc, char** argv, std::function<std::unique_ptr<CZELDoc>()> makeDocument = {});
  ~CZELApp();
  CZELApp(const CZELApp&) = delete;
  CZELApp& operator=(const CZELApp&) = delete;

  static CZELApp* Instance();

  // The command line after Qt's own options.
  void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  const std::vector<std::string>& Arguments() const { return arguments_; }

  // Start-up; false when the program must end (no window stays).
  bool InitInstance();
  // Start-up from a record made by the caller in place of the command line
  // and the stored settings.
  bool InitInstance(const StartupRecord& record);
  // The event loop, then ExitInstance; the result is the exit code.
  int Run();
  int ExitInstance();
  // Offered every event while a splash window shows; true swallows it.
  bool PreTranslateMessage(QObject* receiver, QEvent* event);
  // The enabling pass when the event loop goes idle.
  void OnIdle();

  CCommandRouter& Router() { return *router_; }
  CZELDocTemplate& DocTemplate() { return parts_->DocTemplate(); }

  // Files from outside: a later start hands its file over (bringForward:
  // the window comes forward), or files are dropped on the main window.
  // Opened from the event loop as soon as the program is free; Refused
  // before the main window exists.
  ShellOpenAnswer TakeFiles(const std::vector<std::filesystem::path>& files, bool bringForward) {
    return parts_->TakeFiles(files, bringForward);
  }
  // The requests kept and not yet taken, oldest first.
  std::vector<std::vector<std::filesystem::path>> PendingFiles() const { return parts_->PendingFiles(); }

  // The seams: by default Qt windows and the desktop. Not owned.
  static void SetPrompter(CZELPrompter* prompter);
  static CZELPrompter& Prompter();
  static void SetLauncher(CZELLauncher* launcher);
  static CZELLauncher& Launcher();

  // The main window (the application's frame), or none.
  static void SetMainWindow(QWidget* window);
  static QWidget* GetMainWindow();
  // The main window's side of the messages when it has one (the main
  // frame), else none.
  static CMainFrameMessages* GetFrameMessages();
  // The project document of the running program, or none.
  static CZELDoc* GetActiveDocument();

  // Message boxes, through the main frame when there is one, else without
  // owner (then titles default to 57344). An error's cause, when known, is
  // shown on a line after its text.
  static void ShowError(int textId, int titleId = 0, const std::optional<std::string>& arg = std::nullopt,
                        const std::string& cause = {});
  static void ShowInfo(int textId, int titleId = 0, const std::optional<std::string>& arg = std::nullopt);
  static void SetQuietMessages(bool quiet);
  static void SetStatusText(int id);
  static void SetStatusWords(const std::string& text);
  static void PushStatusText(int id);
  static void PopStatusText();
  static void SetAppTitle(const std::string& title);
  static std::string GetAppTitle();

  // The clipboard and drag format of project images.
  static const char* ImageMimeType() { return "application/x-zelimage"; }

  // An exception that an event's handler let through (the toolkit must not
  // see it) is caught where the application hands the event over, and its
  // cause ("not enough memory" for a want of memory, else the exception's
  // words) goes to the handler installed here (a run without a user ends
  // with it); without one, the user is told (35062 with the cause) and the
  // program goes on. Only for the application that this object made.
  static void SetEventFailureHandler(std::function<void(const std::string& cause)> handler);
  // Called with the cause of such an exception.
  static void EventFailed(const std::string& cause);

private:
  static void SetInstance(CZELApp* app);
  class Application;

  std::unique_ptr<QApplication> ownedApplication_;
  std::unique_ptr<CCommandRouter> router_;
  std::unique_ptr<CAppParts> parts_;
  std::vector<std::string> arguments_;
  class Filter;
  std::unique_ptr<Filter> filter_;
  bool idleDirty_ = true;
  bool idleScheduled_ = false;
};

// A status text shown for the length of a scope.
class CStatusTextScope {
public:
  explicit CStatusTextScope(int id) { CZELApp::PushStatusText(id); }
  ~CStatusTextScope() { CZELApp::PopStatusText(); }
  CStatusTextScope(const CStatusTextScope&) = delete;
  CStatusTextScope& operator=(const CStatusTextScope&) = delete;
};

// A question with Yes and No; true for Yes. defaultAnswer is the button
// that Enter presses.
bool AskYesNo(int textId, int titleId = 0, const std::optional<std::string>& arg = std::nullopt,
              MessageAnswer defaultAnswer = MessageAnswer::Yes);

// A message box with the given buttons and inserts: on the main frame when
// there is one, else without owner (titled 57344 when titleId is 0). cause,
// when not empty, follows the text on a line of its own.
MessageAnswer AskUser(MessageKind kind, int textId, int titleId, MessageButtons buttons,
                      const std::vector<std::string>& args = {}, MessageAnswer defaultAnswer = MessageAnswer::Yes,
                      const std::string& cause = {});

// The text of message textId with its inserts, and the cause on a line after
// it when there is one.
std::string MessageText(int textId, const std::vector<std::string>& args, const std::string& cause = {});

// The folder of the program's executable, ending with a separator.
std::string GetProgramFolder();
