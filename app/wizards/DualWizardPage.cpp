// The page whose step runs inline on the GUI thread.

#include "app/wizards/DualWizardPage.h"

#include <QThread>

#include <exception>

#include "app/core/CommandRouter.h"
#include "app/wizards/Wizard.h"
#include "core/Trace.h"

// Runs a page's step on the GUI thread while keeping the window responsive. StartProcessing
// observes the progress manager during ProcessStep, and each report comes back through Update,
// which moves the bar and pumps events. A stop pressed in such a pump is only remembered, and
// Update reapplies it at each report.
CDualWizardPage::CDualWizardPage(int templateId, int titleId, int subtitleId)
    : TDualPage<CWizardProgressPage>(templateId, titleId, subtitleId) {}

CDualWizardPage::~CDualWizardPage() { CVGProgressManager::Instance().RemoveObserver(this); }

bool CDualWizardPage::StartProcessing() {
  CVGProgressManager& manager = CVGProgressManager::Instance();
  // A stop left from an earlier run would otherwise cancel this one.
  RememberedStop().Clear();
  processing_ = true;
  StartAnimation();
  PumpWaitingMessages();
  manager.AddObserver(this, 0);
  CStepOutcome outcome;
  try {
    outcome = ProcessStep();
  } catch (const std::exception& e) {
    Trace("Wizard page processing threw exception: %s", e.what());
    outcome = OutcomeOf(false, e.what());
  } catch (...) {
    Trace("Wizard page processing threw exception");
    outcome = OutcomeOf(false);
  }
  // Reached after an exception too, since both handlers turn it into an outcome;
  // OnProcessingFinished then runs with the page no longer observing.
  manager.RemoveObserver(this);
  processing_ = false;
  OnProcessingFinished(outcome);
  return outcome.IsDone();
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
