#pragma once
// Files that come to the running program from outside: a later start of the
// program hands its file over (the desktop's "open with" while the program
// runs), or files are dropped on the main window. A project or a hand-over
// list is opened as the command line opens it, after the save question;
// other files are taken as dropped photographs. For a later start the
// window comes forward.

#include <QObject>

#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/core/RunningProgram.h"

class CZELApp;

// Whether the program can take files now: it has its main window, and no
// modal window, operation pumping the event loop, posted command, busy
// state, wizard or optimisation stands in the way. The one answer for later
// starts, drops, and the close on a termination request.
bool ProgramIsFree(CZELApp& app);

// The files that come from outside, in the order they come. They are taken
// from the event loop when the program is free; until then they are kept,
// and looked at again each time the event loop has run out of work (no
// timer runs meanwhile). Of the projects kept meanwhile only the last one
// opens: a burst of requests costs one open. The photographs kept with them
// join the project that is open then.
class CFileIntake : public QObject {
public:
  explicit CFileIntake(CZELApp& app);
  ~CFileIntake() override;
  CFileIntake(const CFileIntake&) = delete;
  CFileIntake& operator=(const CFileIntake&) = delete;

  // Taken when the program is free now, else Kept; Refused without a main
  // window (the program is starting or ending) or without files.
  ShellOpenAnswer Take(std::vector<std::filesystem::path> files, bool bringForward);
  // The requests kept and not yet taken, oldest first.
  std::vector<std::vector<std::filesystem::path>> Pending() const;

private:
  struct Request {
    std::vector<std::filesystem::path> files;
    bool bringForward = false;
  };
  void Schedule();
  void Process();
  void Open(const std::vector<Request>& requests);

  CZELApp& app_;
  std::deque<Request> pending_;
  bool scheduled_ = false;
  bool opening_ = false;
};

// The server of the user's program socket, handing each request to the
// application's intake (as a later start's files: the window comes
// forward); none when another program serves it or the runtime folder is
// unusable.
std::unique_ptr<CRunningProgramServer> StartShellOpenServer(CZELApp& app);
