#pragma once
// Stand-ins for the wizard tests: a main window that takes the closing
// notice (and deletes the wizard during it, as the document does), a small
// wizard, a plain page, an inline dual page and a threaded dual page whose
// steps are scripts, and a bounded wait on the event loop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/DataExchange.h"
#include "app/wizards/DualWizardPage.h"
#include "app/wizards/ThreadedWizardPage.h"
#include "app/wizards/Wizard.h"
#include "core/CVGProgress.h"

namespace wizard_test {

// Runs the event loop until done() or the time is up; done()'s last answer.
// Between events the thread sleeps in the wait (a processEvents with a time
// limit would poll instead, taking a core from the workers it waits for); the
// ticking timer wakes it at least every 5 ms to ask done() again.
inline bool SpinUntil(const std::function<bool()>& done, int milliseconds = 10000) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.start(5);
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The main window: counts the closing notices; owns the wizard and deletes
// it during the notice (unless told to keep it).
class MainWindow : public QWidget, public CMessageReceiver {
public:
  MainWindow() { router.SetMainWindow(this); }
  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam, std::intptr_t) override {
    if (message != RegisteredMessage::WizardClosed) return 0;
    notices.push_back(wparam);
    if (owned && reinterpret_cast<std::uintptr_t>(static_cast<CDocumentWizard*>(owned.get())) == wparam) {
      cancelledAtClose = owned->IsCancelled();
      if (deleteOnClose) owned.reset();
    }
    return 1;
  }

  CCommandRouter router;
  std::unique_ptr<CWizard> owned;
  bool deleteOnClose = true;
  bool cancelledAtClose = false;
  std::vector<std::uintptr_t> notices;
};

// A plain page: Back and Next; it presses Next for itself when automatic.
class PlainPage : public CWizardPage {
public:
  explicit PlainPage(int id) : CWizardPage(id, 30510, 30511) {}
  bool OnSetActive() override {
    GetWizard()->UpdateButtons(this, true, true, false);
    if (automate) GetWizard()->Automate(CWizard::kNext);
    return CWizardPage::OnSetActive();
  }
  bool automate = true;
};

// What a step does at each report.
struct StepScript {
  int reports = 5;          // reports of the step (an iterative reporter)
  bool result = true;       // what the step returns when it was not cancelled
  bool throws = false;      // throws instead of returning
  std::function<void()> beforeFirstReport;  // before the step's reporter begins
  std::function<void(int)> atReport;        // after report i
  std::function<void()> atEnd;              // as the step returns
  std::atomic<int> made{0};                 // reports made
  std::atomic<bool> sawCancel{false};
  std::atomic<bool> ended{false};           // the step returned by itself
};

inline bool RunStep(StepScript& script) {
  if (script.beforeFirstReport) script.beforeFirstReport();
  {
    CVGIterativeProgressReporter step(script.reports, "stand-in step");
    for (int i = 0; i < script.reports; ++i) {
      if (!step.NextIteration()) {
        script.sawCancel = true;
        break;
      }
      ++script.made;
      if (script.atReport) script.atReport(i);
    }
  }
  script.ended = true;
  if (script.atEnd) script.atEnd();
  if (script.throws) throw std::runtime_error("stand-in step failed");
  return script.result && !script.sawCancel;
}

// Buttons of a dual page as the concrete pages set them: Back; Next in
// settings mode or when finished; Finish in processing mode when finished.
template <class Page>
void DualButtons(Page& page) {
  page.GetWizard()->UpdateButtons(&page, true, page.IsSettingsMode() || page.IsFinished(),
                                  !page.IsSettingsMode() && page.IsFinished());
}

// An inline dual page with one setting (1..100, edit "1512").
class InlinePage : public CDualWizardPage {
public:
  explicit InlinePage(int id) : CDualWizardPage(id, 30512, 30513) {
    edit = new QLineEdit(this);
    edit->setObjectName("1512");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit);
    layout->addWidget(ProgressControls());
  }
  bool OnSetActive() override {
    if (!IsSettingsMode()) PostStartCommand();
    return CDualWizardPage::OnSetActive();
  }
  bool DoDataExchange(bool save) override {
    if (!save) {
      edit->setText(QString::number(value));
      return true;
    }
    return ExchangeIntInRange(edit, 1, 100, value, this);
  }
  void UpdateControls() override {
    if (GetWizard()) DualButtons(*this);
    CDualWizardPage::UpdateControls();
  }
  bool Process() override {
    ++runs;
    return RunStep(script);
  }

  QLineEdit* edit = nullptr;
  int value = 10;
  int runs = 0;
  StepScript script;
};

// A threaded dual page; its step runs on the worker.
class WorkerPage : public CDualThreadedWizardPage {
public:
  explicit WorkerPage(int id) : CDualThreadedWizardPage(id, 30520, 30521) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ProgressControls());
  }
  ~WorkerPage() override { StopWorker(); }
  bool OnSetActive() override {
    if (!IsSettingsMode()) PostStartCommand();
    return CDualThreadedWizardPage::OnSetActive();
  }
  void UpdateControls() override {
    if (GetWizard()) DualButtons(*this);
    CDualThreadedWizardPage::UpdateControls();
  }
  bool DoWork() override { return RunStep(script); }

  StepScript script;
};

// A wizard of the given pages, made on the heap (the wizard deletes them).
class TestWizard : public CWizard {
public:
  void OnClosed(bool cancelled) override {
    ++closedCalls;
    CWizard::OnClosed(cancelled);
  }
  int closedCalls = 0;
};

inline QLabel* StatusOf(QWidget* page) { return page->findChild<QLabel*>("1404"); }
inline QPushButton* ButtonOf(CWizard& wizard, const char* id) { return wizard.findChild<QPushButton*>(id); }

}  // namespace wizard_test
