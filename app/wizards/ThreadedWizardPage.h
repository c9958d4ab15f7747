#pragma once
// CThreadedWizardPage: a progress page whose step runs on its worker thread
// (CWorkerThread, app/wizards/WorkerThread.h; the page supplies DoWork).
//   StartProcessing()   starts the worker with the page as its window and
//                       starts the busy sign; false (page idle) when no thread
//                       could be made: the step then fails with that cause
//                       (posted, after the caller has put back what it began).
//   StopProcessing()    cancels (remembered for the step) and resumes a
//                       paused worker; the press that asked for it waits for
//                       the finished notice.
//   IsProcessing()      the worker runs, or its finished notice is due.
//   OnWorkerFinished(result)  on the finished notice (after the thread has
//                       been joined); by default OnProcessingFinished with
//                       the outcome of the result (OutcomeOf, with the words
//                       of an exception that ended the work).
//   StopWorker()        before the page goes (the wizard closes, the project
//                       is reset, the program ends): shows "Stopping...",
//                       cancels, opens the pause gate and joins the worker.
//                       The wizard calls it on every close; a concrete page
//                       whose DoWork uses its own members also calls it in
//                       its destructor.
// Registered messages: "ZEL Update Thread Progress" sets the progress,
// "ZEL Worker Thread Finished" ends the step; a page that handles more
// overrides OnRegisteredMessage and passes the rest on.
//
// CDualThreadedWizardPage: the same with settings and processing modes on
// one page (TDualPage, app/wizards/WizardPage.h).

#include "app/core/CommandRouter.h"
#include "app/wizards/WizardPage.h"
#include "app/wizards/WorkerThread.h"

class CThreadedWizardPage : public CWizardProgressPage, public CWorkerThread, public CMessageReceiver {
public:
  CThreadedWizardPage(int templateId, int titleId, int subtitleId);
  ~CThreadedWizardPage() override;

  bool StartProcessing() override;
  void StopProcessing() override;
  // Until the finished notice has been handled, so that a press made as
  // the worker ends still waits for that notice and is made once.
  bool IsProcessing() override { return IsRunning() || HoldsThread(); }
  // The wizard that started the work, else the page's wizard.
  CWizard* GetNotifyWindow() const;
  virtual void OnWorkerFinished(bool result);
  void StopWorker();

  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override;

private:
  QPointer<CWizard> notifyWizard_;
};

class CDualThreadedWizardPage : public TDualPage<CThreadedWizardPage> {
public:
  using TDualPage<CThreadedWizardPage>::TDualPage;
};
