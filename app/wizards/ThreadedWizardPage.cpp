// The page whose step runs on its worker thread.

#include "app/wizards/ThreadedWizardPage.h"

#include <QLabel>

#include "app/wizards/Wizard.h"

CThreadedWizardPage::CThreadedWizardPage(int templateId, int titleId, int subtitleId)
    : CWizardProgressPage(templateId, titleId, subtitleId) {}

CThreadedWizardPage::~CThreadedWizardPage() { StopWorker(); }

CWizard* CThreadedWizardPage::GetNotifyWindow() const {
  return notifyWizard_ ? notifyWizard_.data() : GetWizard();
}

bool CThreadedWizardPage::StartProcessing() {
  notifyWizard_ = GetNotifyWindow();
  if (!Start(this)) {
    notifyWizard_ = nullptr;
    // No thread for the step (no memory or no thread left): the step fails
    // with that cause, once the caller has put back what it began.
    PostPageCall(this, [this, failure = WorkerFailure()] {
      if (!IsProcessing()) OnProcessingFinished(CStepOutcome::Failed(failure));
    });
    return false;
  }
  StartAnimation();
  return true;
}

void CThreadedWizardPage::StopProcessing() { CancelAndResume(PendingButton() == CWizard::kBack); }

void CThreadedWizardPage::OnWorkerFinished(bool result) { OnProcessingFinished(OutcomeOf(result, WorkerFailure())); }

void CThreadedWizardPage::StopWorker() {
  if (IsRunning()) {
    // The press is Cancel: the status reads "Stopping..." while it joins.
    if (PendingButton() == kNoButtonPending) QueryStop(CWizard::kCancel);
    if (auto* status = findChild<QLabel*>("1404")) status->repaint();
  }
  StopAndJoin();
  notifyWizard_ = nullptr;
}

std::intptr_t CThreadedWizardPage::OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                                       std::intptr_t lparam) {
  switch (message) {
    case RegisteredMessage::UpdateThreadProgress:
      SetProgress(static_cast<int>(wparam));
      return 1;
    case RegisteredMessage::WorkerThreadFinished:
      // A run stopped and joined when the page was closing has ended already.
      if (wparam != reinterpret_cast<std::uintptr_t>(static_cast<CWorkerThread*>(this)) || IsRunning() ||
          !HasNotifyWindow())
        return 1;
      notifyWizard_ = nullptr;
      CloseThreadHandle();
      OnWorkerFinished(lparam != 0);
      return 1;
    default:
      return 0;
  }
}
