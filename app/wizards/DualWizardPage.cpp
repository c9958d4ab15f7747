// The page whose step runs inline on the GUI thread.

#include "app/wizards/DualWizardPage.h"

#include <QThread>

#include "app/core/CommandRouter.h"
#include "app/wizards/Wizard.h"
#include "core/Trace.h"

CDualWizardPage::CDualWizardPage(int templateId, int titleId, int subtitleId)
    : TDualPage<CWizardProgressPage>(templateId, titleId, subtitleId) {}

CDualWizardPage::~CDualWizardPage() { CVGProgressManager::Instance().RemoveObserver(this); }

bool CDualWizardPage::StartProcessing() {
  CVGProgressManager& manager = CVGProgressManager::Instance();
  RememberedStop().Clear();
  processing_ = true;
  StartAnimation();
  PumpWaitingMessages();
  manager.AddObserver(this, 0);
  bool result = false;
  try {
    result = Process();
  } catch (...) {
    Trace("Wizard page processing threw exception");
    result = false;
  }
  manager.RemoveObserver(this);
  processing_ = false;
  // A failed step cannot go on unattended: the user decides what next.
  if (!result)
    if (CWizard* wizard = GetWizard()) wizard->EndAutomatic();
  OnProcessingFinished(result);
  return result;
}

void CDualWizardPage::StopProcessing() {
  if (!processing_) return;
  if (CWizard* wizard = GetWizard()) wizard->SetAutomatic(false);
  RememberedStop().Ask(PendingButton() == CWizard::kBack);
}

void CDualWizardPage::Update(CVGProgressState* reporter) {
  RememberedStop().Reapply();
  // The step reports on the GUI thread; a helper thread's report touches no
  // control.
  if (QThread::currentThread() != thread()) return;
  SetProgress(reporter->GetPercent());
  UpdateControls();
  PumpWaitingMessagesForProgress();
}
