#pragma once
// The pages of a wizard (CWizard, app/wizards/Wizard.h).
//
// CWizardPage: one page, made with its template id (the key the wizard finds
// it by), header title and subtitle string ids. The wizard calls, on the GUI
// thread:
//   OnInitDialog()    once, before the first activation;
//   OnSetActive()     each time the page becomes active (by default it shows
//                     the members: DoDataExchange(false));
//   OnKillActive()    before another page becomes active (false keeps it);
//   OnWizardNext(), OnWizardBack()  -1 stays, 0 goes to the neighbouring
//                     page, any other value to the page of that template id
//                     (its own id re-activates the page);
//   OnWizardFinish()  closes the wizard (OnClosed(false)); OnQueryCancel()
//                     may refuse a Cancel; OnCancel() closes it
//                     (OnClosed(true)).
// Next and Back end automatic mode unless the wizard presses for itself.
// DoDataExchange(save) moves values between controls and members; with save
// it validates and false refuses the move. Controls are found by their
// objectName, the control id (ShowControl).
//
// CWizardProgressPage: a page that runs a step with a progress bar (control
// 1403), status text (1404), percentage (1405) and busy sign (1406), which
// ProgressControls() hands to the page's layout. Derived pages give
// StartProcessing, StopProcessing and IsProcessing. A Back, Next, Finish or
// Cancel pressed while the step runs (QueryStop) stops it, shows
// "Stopping..." and takes effect once the step has ended
// (OnProcessingFinished); the stop is remembered for the step, so one asked
// for before the step's first report is not lost. The step ends with its
// outcome (done, failed with its words, cancelled), which the page hands to
// its wizard (CWizard::EndStep); after a failure the page shows it, whatever
// the stage: the failure's words as the status, an empty bar, no busy sign,
// and none of the texts that tell of the step at work (AddRunningText).
//
// TDualPage: a page that shows its settings first, then runs its step on the
// same page: Next in settings mode exchanges the data (invalid input keeps
// settings mode) and re-activates the page in processing mode; Back from
// processing mode returns to the settings; Next from processing mode goes on
// with settings mode restored. A concrete page posts its start command
// (PostStartCommand) when activated in processing mode.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/document/StepOutcome.h"
#include "app/wizards/WorkerThread.h"

class QLabel;
class QProgressBar;
class CBusyIndicator;
class CWizard;

class CWizardPage : public QWidget {
public:
  CWizardPage(int templateId, int titleId, int subtitleId);
  ~CWizardPage() override;

  int TemplateId() const { return templateId_; }
  // The caption of the page's window: the wizard's window takes the active
  // page's. "" for a page without one.
  static const char* Caption(int templateId);
  int TitleId() const { return titleId_; }
  // The header's subtitle as the page stands now (0: none); the wizard reads
  // it when the page becomes active and at UpdateHeader.
  virtual int SubtitleId() const { return subtitleId_; }
  // The wizard the page was added to, or none.
  CWizard* GetWizard() const { return wizard_; }
  // Shows or hides the control with that id and enables or disables it;
  // nothing when the page has none.
  void ShowControl(int id, bool enable, bool show);

  virtual bool IsFirstPage();
  virtual bool IsLastPage();

  virtual void OnInitDialog() {}
  virtual bool OnSetActive();
  virtual bool OnKillActive() { return true; }
  virtual int OnWizardNext();
  virtual int OnWizardBack();
  virtual bool OnWizardFinish();
  virtual bool OnQueryCancel() { return true; }
  virtual void OnCancel();
  virtual bool DoDataExchange(bool save);

private:
  friend class CWizard;
  int templateId_;
  int titleId_;
  int subtitleId_;
  QPointer<CWizard> wizard_;
  bool initialised_ = false;
};

class CWizardProgressPage : public CWizardPage {
public:
  enum : int { kNoButtonPending = 7 };

  CWizardProgressPage(int templateId, int titleId, int subtitleId);

  virtual void UpdateControls();
  virtual bool StartProcessing() = 0;
  virtual void StopProcessing() = 0;
  virtual bool IsProcessing() = 0;
  virtual void SetProgress(int percent);
  virtual void UpdateProgressControls(bool show, bool stopAnimation);
  // 30107 "Stopping..." while a press waits, 30104 "Please wait..." while
  // processing, 30106 "Done." when finished, else 0 (a failed step's status
  // is its failure).
  virtual int GetStatusStringId();
  virtual void StartAnimation();
  // The step has ended: the page shows its outcome, the wizard hears of it
  // (EndStep), then the press made while it ran takes effect, or the wizard
  // goes on by itself.
  virtual void OnProcessingFinished(const CStepOutcome& outcome);
  // The outcome of a step that gave only its result, and perhaps the words
  // of what ended it: done; cancelled when a stop was asked for; else failed.
  CStepOutcome OutcomeOf(bool result, const std::string& failure = {}) const;
  // The last step failed (until the page is reset or a step starts); the
  // words the page shows for it.
  bool HasFailed() const { return failed_; }
  std::string FailureText() const;
  // A text that tells of the step at work ("... is being generated"): shown
  // with the progress controls, hidden after a failure.
  void AddRunningText(QWidget* text);

  // Back to idle: not finished, not failed, progress 0.
  void ResetProgress();
  // Stops a running step for the press code (0 Back also marks the cancel);
  // true when nothing runs any more.
  bool QueryStop(int code);
  int PendingButton() const { return pending_; }
  bool IsFinished() const { return finished_; }
  // The progress controls, laid out in one box.
  QWidget* ProgressControls() const { return box_; }

  bool OnQueryCancel() override;
  int OnWizardBack() override;
  int OnWizardNext() override;
  bool OnWizardFinish() override;

protected:
  CRememberedStop& RememberedStop() { return stop_; }

private:
  QWidget* box_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* percent_ = nullptr;
  CBusyIndicator* animation_ = nullptr;
  std::vector<QPointer<QWidget>> runningTexts_;
  int pending_ = kNoButtonPending;
  bool finished_ = false;
  bool failed_ = false;
  std::string failure_;
  CRememberedStop stop_;
};

// Posts a call of fn to page from the event loop; dropped when the page has
// gone by then.
void PostPageCall(QWidget* page, std::function<void()> fn);
// The wizard's Automate (1): a Next press posted in automatic mode.
void AutomateWizardNext(CWizard* wizard);

template <class Base>
class TDualPage : public Base {
public:
  using Base::Base;

  bool IsSettingsMode() const { return settingsMode_; }
  bool IsFirstPage() override { return settingsMode_ && Base::IsFirstPage(); }
  bool IsLastPage() override { return !settingsMode_ && Base::IsLastPage(); }
  void UpdateControls() override { this->UpdateProgressControls(!settingsMode_, false); }

  bool OnSetActive() override {
    if (!settingsMode_) {
      this->UpdateControls();
      return Base::OnSetActive();
    }
    this->ResetProgress();
    if (!Base::OnSetActive()) return false;
    AutomateWizardNext(this->GetWizard());
    return true;
  }
  int OnWizardNext() override {
    if (settingsMode_) {
      if (!this->DoDataExchange(true)) return -1;
      settingsMode_ = false;
      Base::OnWizardNext();
      return this->TemplateId();
    }
    const int next = Base::OnWizardNext();
    if (next == -1) return -1;
    settingsMode_ = true;
    return next;
  }
  int OnWizardBack() override {
    if (settingsMode_) return Base::OnWizardBack();
    if (Base::OnWizardBack() == -1) return -1;
    settingsMode_ = true;
    return this->TemplateId();
  }

  // Posts the start command: from the event loop, the step starts unless
  // it has finished or runs already.
  void PostStartCommand() {
    PostPageCall(this, [this] {
      if (!this->IsFinished() && !this->IsProcessing()) this->StartProcessing();
    });
  }

private:
  bool settingsMode_ = true;
};
