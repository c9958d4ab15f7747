// The progress window and its progress observer.

#include "app/dialogs/ProgressDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/BusyIndicator.h"

CProgressDialog::CProgressDialog(int messageId, int questionId)
    : QDialog(nullptr), questionId_(questionId), messageId_(messageId) {
  animation_ = new CBusyIndicator(this);
  animation_->setObjectName("1402");
  message_ = new QLabel(QString::fromStdString(LoadString(messageId)), this);
  message_->setObjectName("1407");
  percent_ = new QLabel(" 0 %", this);
  percent_->setObjectName("1401");
  percent_->setAlignment(Qt::AlignCenter);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("1400");
  bar_->setTextVisible(false);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("2");
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

  auto* top = new QHBoxLayout;
  top->addWidget(animation_);
  top->addWidget(message_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(percent_);
  layout->addWidget(bar_);
  layout->addLayout(buttons);
  setMinimumWidth(300);
}

CProgressDialog::~CProgressDialog() {
  // An owner that ends by an exception still gives the main window back.
  if (shown_) Close();
}

void CProgressDialog::OnInitDialog() {
  setWindowTitle(QString::fromStdString(LoadString(titleId_)));
  bar_->setRange(0, range_);
  bar_->setValue(0);
  RefreshPercent();
}

bool CProgressDialog::Show(int range) {
  range_ = range;
  cancelled_ = false;
  CZELApp::PushStatusText(messageId_);
  OnInitDialog();
  shown_ = true;
  // Application-modal: no other window (floating bars, wizards, other
  // top-level windows) can start a command while the operation pumps.
  setWindowModality(Qt::ApplicationModal);
  show();
  if (QWidget* main = CZELApp::GetMainWindow()) main->setEnabled(false);
  setEnabled(true);
  animation_->Start();
  PumpWaitingMessages();
  return true;
}

void CProgressDialog::Close() {
  CZELApp::PopStatusText();
  animation_->Stop();
  if (QWidget* main = CZELApp::GetMainWindow()) main->setEnabled(true);
  hide();
  shown_ = false;
}

void CProgressDialog::MoveTo(int position) {
  bar_->setValue(std::clamp(position, bar_->minimum(), bar_->maximum()));
  RefreshPercent();
}

bool CProgressDialog::StepIt() {
  MoveTo(bar_->value() + 1);
  PumpWaitingMessagesForProgress();
  return !cancelled_;
}

bool CProgressDialog::SetPos(int position) {
  MoveTo(position);
  PumpWaitingMessagesForProgress();
  return !cancelled_;
}

int CProgressDialog::Position() const { return bar_->value(); }

QString CProgressDialog::PercentText() const { return percent_->text(); }

void CProgressDialog::RefreshPercent() {
  const int low = bar_->minimum();
  const int high = bar_->maximum();
  const double percent = high > low ? (bar_->value() - low) * 100.0 / (high - low) : 0.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%%", percent);
  percent_->setText(QString::fromLatin1(text));
}

void CProgressDialog::reject() {
  // The window stays: the operation stops at its next test of the flag, and
  // its owner closes the window.
  if (questionId_ != 0 && !AskYesNo(questionId_, titleId_)) return;
  cancelled_ = true;
  CVGProgressManager::Instance().Cancel();
}

CProgressDialogObserver::CProgressDialogObserver(int messageId, int questionId) : dialog_(messageId, questionId) {}

CProgressDialogObserver::~CProgressDialogObserver() {
  // Once removed, no update runs or follows (the manager calls observers
  // under its lock), so no queued call is posted to a dying window.
  CVGProgressManager::Instance().RemoveObserver(this);
  if (dialog_.IsShown()) dialog_.Close();
}

void CProgressDialogObserver::Update(CVGProgressState* source) {
  const bool finished = CVGProgressManager::Instance().finishedFlag.load();
  const int percent = source ? source->GetPercent() : 0;
  if (QThread::currentThread() == dialog_.thread()) {
    Show(percent, finished, true);
    return;
  }
  QMetaObject::invokeMethod(
      &dialog_, [this, percent, finished] { Show(percent, finished, false); }, Qt::QueuedConnection);
}

void CProgressDialogObserver::Show(int percent, bool finished, bool pump) {
  if (finished) {
    if (dialog_.IsShown()) dialog_.Close();
    return;
  }
  if (pump)
    dialog_.SetPos(percent);
  else
    dialog_.MoveTo(percent);
}

namespace {

// The progress window of the document's long operations.
class CProgressDialogWindow : public CProgressWindow {
public:
  CProgressDialogWindow(int messageId, int questionId) : observer_(messageId, questionId) {
    observer_.Dialog().Show(100);
    CVGProgressManager::Instance().AddObserver(&observer_, 0);
  }
  void Close() override {
    CVGProgressManager::Instance().RemoveObserver(&observer_);
    if (observer_.Dialog().IsShown()) observer_.Dialog().Close();
  }

private:
  CProgressDialogObserver observer_;  // its destructor closes the window and leaves the manager
};

}  // namespace

std::unique_ptr<CProgressWindow> OpenProgressDialog(int messageId, int questionId) {
  return std::make_unique<CProgressDialogWindow>(messageId, questionId);
}
