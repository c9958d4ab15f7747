#pragma once
// The progress window of long operations that run on the GUI thread: a
// busy indicator, the operation's message, a bar with its percentage and
// Cancel. While it is up the main window is disabled and every other window
// is blocked (application-modal), and each update pumps the waiting events,
// so the program stays painted and Cancel can be pressed. Cancel sets the
// progress manager's cancel flag, which the operation tests between steps.

#include <QDialog>

#include "app/core/ProgressWindow.h"
#include "core/CVGProgress.h"

class QLabel;
class QProgressBar;
class QPushButton;
class CBusyIndicator;

class CProgressDialog : public QDialog {
public:
  // messageId: shown in the window and on the status bar; questionId: the
  // Yes/No question asked on Cancel, 0 to cancel without asking.
  CProgressDialog(int messageId, int questionId);
  // Closes the window when it is still shown.
  ~CProgressDialog() override;

  // Opens the window with a bar of 0..range; false when it cannot be shown.
  bool Show(int range);
  // Advance the bar (by one step, or to position), then pump the waiting
  // events; true while the user has not confirmed Cancel.
  bool StepIt();
  bool SetPos(int position);
  void Close();

  bool IsShown() const { return shown_; }
  bool IsCancelled() const { return cancelled_; }
  int Position() const;
  QString PercentText() const;

  // The Cancel button and Esc.
  void reject() override;

  // The bar moves without pumping (for updates that arrive from the event
  // loop already).
  void MoveTo(int position);

private:
  void OnInitDialog();
  void RefreshPercent();

  CBusyIndicator* animation_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* percent_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool shown_ = false;
  bool cancelled_ = false;
  int range_ = 100;
  int titleId_ = 57344;
  int questionId_ = 0;
  int messageId_ = 0;
};

// Feeds a progress window from the progress manager's outermost reporters.
// Updates may come from any thread: off the GUI thread they are handed to
// the GUI thread by a queued call and touch no widget. The destructor closes
// the window and removes the observer, also when the operation throws.
class CProgressDialogObserver : public CVGProgressObserver {
public:
  CProgressDialogObserver(int messageId, int questionId);
  ~CProgressDialogObserver() override;
  CProgressDialogObserver(const CProgressDialogObserver&) = delete;
  CProgressDialogObserver& operator=(const CProgressDialogObserver&) = delete;

  CProgressDialog& Dialog() { return dialog_; }
  void Update(CVGProgressState* source) override;

private:
  // The percentage on the GUI thread; finished closes the window.
  void Show(int percent, bool finished, bool pump);

  CProgressDialog dialog_;
};

// The progress dialog as the progress window of the document's operations
// (a bar of 0..100); the shell installs it as the opener of
// OpenProgressWindow.
std::unique_ptr<CProgressWindow> OpenProgressDialog(int messageId, int questionId);
