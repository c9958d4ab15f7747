#pragma once
// A termination request (SIGTERM, SIGINT) ends the program as closing its
// window would, without a question, whatever dialog is up: the project is
// not saved, and its model history stays behind for the next start to
// recover, as a program that was killed leaves it.
//
// The signal handler only writes the signal's number into a pipe; the GUI
// thread reads it from the event loop that runs, also a modal dialog's or a
// pumping operation's. Then:
// - a hand-over the image-editor plug-in waits for ends without a model, the
//   settings are stored, the hand-over files listed for deletion go;
// - when the main event loop runs with nothing above it (no modal window,
//   no pumping operation, no stage), the main window closes and the program
//   ends through its ordinary close (temporary files go with their owners);
//   should that not end it within a few seconds, it ends where it stands;
// - otherwise the program ends where it stands: the code below the open
//   dialog or operation never resumes. Files only that code would remove
//   stay, as after a kill.
// A second request ends the program where it stands at once.

#include <QObject>

#include <functional>

class QSocketNotifier;

class CEndOnSignal : public QObject {
public:
  // Catches SIGTERM and SIGINT from now on (one object at a time); the
  // program ends with exitCode. Needs the application object.
  explicit CEndOnSignal(int exitCode = 0);
  // Gives the signals back their default handling.
  ~CEndOnSignal() override;
  CEndOnSignal(const CEndOnSignal&) = delete;
  CEndOnSignal& operator=(const CEndOnSignal&) = delete;

  // Runs on the GUI thread just before the program ends where it stands
  // (removing the program's socket, telling an automatic run's caller).
  void SetLastWords(std::function<void()> words) { lastWords_ = std::move(words); }
  // False: the program always ends where it stands (an automatic run).
  void SetMayClose(bool mayClose) { mayClose_ = mayClose; }
  // Call just before the main event loop runs: the window may be closed
  // from the loop's first turn on.
  void MainLoopStarts();

  // The signal being handled, 0 before any.
  int Signal() const { return signal_; }

private:
  void OnReadable();
  void End(int signal);
  bool CanCloseNow() const;
  [[noreturn]] void EndInPlace();

  int exitCode_ = 0;
  int signal_ = 0;
  bool mayClose_ = true;
  bool mainLoop_ = false;
  std::function<void()> lastWords_;
  QSocketNotifier* notifier_ = nullptr;
};
