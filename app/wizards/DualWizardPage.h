#pragma once
// CDualWizardPage: a page that shows its settings, then runs its step inline
// on the GUI thread on the same page (TDualPage, app/wizards/WizardPage.h).
//   Process()           the step (abstract); an exception counts as false and
//                       is traced, its words the failure's.
//   ProcessStep()       the step's outcome: by default that of Process's
//                       result (OutcomeOf); a stage that knows its failure's
//                       words gives them here.
//   StartProcessing()   runs Process with the page observing the progress
//                       manager at level 0; each report sets the progress and
//                       pumps the waiting events, so the buttons stay usable
//                       (a press then waits for the step: QueryStop). Ends
//                       with OnProcessingFinished(the step's outcome).
//                       Returns whether it was done.
//   StopProcessing()    while processing: ends automatic mode and cancels
//                       (remembered for the step).

#include "app/wizards/WizardPage.h"
#include "core/CVGProgress.h"

class CDualWizardPage : public TDualPage<CWizardProgressPage>, public CVGProgressObserver {
public:
  CDualWizardPage(int templateId, int titleId, int subtitleId);
  ~CDualWizardPage() override;

  bool StartProcessing() override;
  void StopProcessing() override;
  bool IsProcessing() override { return processing_; }
  // The observer part: reports of the running step.
  void Update(CVGProgressState* reporter) override;

protected:
  virtual bool Process() = 0;
  virtual CStepOutcome ProcessStep() { return OutcomeOf(Process()); }

private:
  bool processing_ = false;
};
