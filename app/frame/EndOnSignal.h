#pragma once
// A termination request (SIGTERM, SIGINT) ends the program as closing its
// window would, without a question, whatever dialog is up: the project is
// not saved, and its model history stays behind for the next start to
// recover, as a program that was killed leaves it.
//
// The signal handler writes the signal's number into a pipe, and cancels
// every running and later operation (the progress manager's ending), so that
// a stage working on the GUI thread, or holding the engine lock that the
// GUI thread waits for, gives the GUI thread back soon. The GUI thread reads
// the pipe from the event loop that runs, also a modal dialog's or a pumping
// operation's. Then:
// - a hand-over the image-editor plug-in waits for ends without a model, the
//   settings are stored, the hand-over files listed for deletion go;
// - when the main event loop runs with nothing above it (ProgramIsFree, and
//   no loop above the main one), the main window closes and the program
//   ends through its ordinary close (temporary files go with their owners);
//   should that not end it within a few seconds, it ends where it stands;
// - otherwise the program ends where it stands: the code below the open
//   dialog or operation never resumes. Files only that code would remove
//   stay, as after a kill.
// Before the main event loop runs (the start-up and its open) and in an
// automatic run, a request that the GUI thread has not taken within a
// second or two ends the program where it stands from a thread of its own:
// only the clean-up runs and the end line is written.
// A second request ends the program at once, from the signal handler,
// whatever the GUI thread does: only the end line is written.

#include <QObject>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class CZELApp;
class QSocketNotifier;

class CEndOnSignal : public QObject {
public:
  // Catches SIGTERM and SIGINT from now on (one object at a time); the
  // program ends with exitCode.
  CEndOnSignal(CZELApp& app, int exitCode = 0);
  // Gives the signals back their default handling.
  ~CEndOnSignal() override;
  CEndOnSignal(const CEndOnSignal&) = delete;
  CEndOnSignal& operator=(const CEndOnSignal&) = delete;

  // Runs on the GUI thread just before the program ends where it stands
  // there (removing the program's socket).
  void SetLastWords(std::function<void()> words) { lastWords_ = std::move(words); }
  // Runs whenever a first request ends the program where it stands: on the
  // GUI thread after the last words, or on the watching thread when the GUI
  // thread did not take the request (so it must be safe from any thread).
  // Set it before the first request can come. A second request runs
  // nothing.
  void SetCleanUp(std::function<void()> cleanUp) { cleanUp_ = std::move(cleanUp); }
  // Written to standard error whenever the program ends where it stands,
  // followed by the first request's signal name ("SIGTERM") and a line
  // end; none when empty. At most 200 bytes.
  void SetEndLine(const std::string& start);
  // False: the program always ends where it stands (an automatic run).
  void SetMayClose(bool mayClose) { mayClose_.store(mayClose); }
  // Call just before the main event loop runs: the window may be closed
  // from the loop's first turn on.
  void MainLoopStarts();

  // Takes a request that came where no event loop ran to take it (a start
  // that ends before its main loop): the program ends on it as it would
  // from a loop. Nothing when none came.
  void TakeRequest() { OnReadable(); }

  // The signal being handled, 0 before any.
  int Signal() const;

private:
  void OnReadable();
  void End(int signal);
  bool CanCloseNow() const;
  [[noreturn]] void EndInPlace();
  // The thread that ends the program when the GUI thread does not take a
  // request in time where it may not wait for it.
  void Watch();

  CZELApp& app_;
  int exitCode_ = 0;
  std::atomic<bool> mayClose_{true};
  std::atomic<bool> mainLoop_{false};
  // The GUI thread has taken the request.
  std::atomic<bool> taken_{false};
  std::atomic<bool> quitting_{false};
  std::function<void()> lastWords_;
  std::function<void()> cleanUp_;
  QSocketNotifier* notifier_ = nullptr;
  std::thread watcher_;
};
