#pragma once
// The progress window of a long operation on the GUI thread: open, it
// follows the progress manager and offers Cancel (which sets the manager's
// cancel flag); closed or dropped, it leaves the manager. The window is the
// progress dialog, which defines OpenProgressWindow
// (app/dialogs/ProgressDialog.cpp).

#include <memory>

class CProgressWindow {
public:
  virtual ~CProgressWindow() = default;
  virtual void Close() = 0;
};

// Shows the window with messageId (also on the status bar) and a bar of
// 0..100; questionId is the Yes/No question asked on Cancel, 0 to cancel
// without asking.
std::unique_ptr<CProgressWindow> OpenProgressWindow(int messageId, int questionId);
