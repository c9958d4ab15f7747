#pragma once
// The progress window of a long operation on the GUI thread: open, it
// follows the progress manager and offers Cancel (which sets the manager's
// cancel flag); closed or dropped, it leaves the manager. The window is the
// progress dialog (app/dialogs/ProgressDialog.cpp), whose room is above this
// one: the shell installs its opener when the program starts.

#include <memory>

class CProgressWindow {
public:
  virtual ~CProgressWindow() = default;
  virtual void Close() = 0;
};

// Shows the window with messageId (also on the status bar) and a bar of
// 0..100; questionId is the Yes/No question asked on Cancel, 0 to cancel
// without asking.
// Without an installed opener it throws std::logic_error.
std::unique_ptr<CProgressWindow> OpenProgressWindow(int messageId, int questionId);
void SetProgressWindowOpener(std::unique_ptr<CProgressWindow> (*opener)(int messageId, int questionId));
