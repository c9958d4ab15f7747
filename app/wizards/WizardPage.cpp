// The plain wizard page and the page with progress controls.

#include "app/wizards/WizardPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QVBoxLayout>

#include <utility>

#include "app/core/StringTable.h"
#include "app/dialogs/BusyIndicator.h"
#include "app/wizards/Wizard.h"

// Supplies the default behaviour behind the sheet's buttons and the life of a step on a progress
// page. A press made while a step runs is refused: QueryStop keeps it in pending_ and asks the
// step to stop, and OnProcessingFinished makes the press again once the step has ended. The flags
// pending_, finished_ and failed_ carry this state, and UpdateProgressControls derives from them
// what the page shows. PostPageCall queues a call on the page's event loop, and Qt drops it if the
// page is destroyed first.
void PostPageCall(QWidget* page, std::function<void()> fn) {
  QMetaObject::invokeMethod(page, std::move(fn), Qt::QueuedConnection);
}

void AutomateWizardNext(CWizard* wizard) {
  if (wizard) wizard->Automate(CWizard::kNext);
}

// ---- CWizardPage

CWizardPage::CWizardPage(int templateId, int titleId, int subtitleId)
    : templateId_(templateId), titleId_(titleId), subtitleId_(subtitleId) {
  setObjectName(QString::number(templateId));
}

CWizardPage::~CWizardPage() = default;

// An empty string tells CWizard::ActivatePage that the page brings no caption of its own.
const char* CWizardPage::Caption(int templateId) {
  switch (templateId) {
    case 432: return "Alignment Wizard: Optimization";
    case 440: return "Wireframe Generation Wizard";
    case 441: return "Wireframe Generation";
    case 442: return "Surface Optimization";
    case 451: return "Texture Generation";
    case 453: return "Mask Generation";
    case 802:
    case 1539:
    case 1540:
    case 1541: return "Lens Calibration Wizard";
    default: return "";
  }
}

void CWizardPage::ShowControl(int id, bool enable, bool show) {
  auto* control = findChild<QWidget*>(QString::number(id));
  if (!control) return;
  control->setVisible(show);
  control->setEnabled(enable);
}

// A page with an explicit predecessor is not first, wherever it stands in the sheet. A page
// without a wizard counts as both first and last.
bool CWizardPage::IsFirstPage() {
  CWizard* wizard = GetWizard();
  if (!wizard) return true;
  if (wizard->GetPrevPage(this) != 0) return false;
  return wizard->GetPageIndex(this) == 0;
}

bool CWizardPage::IsLastPage() {
  CWizard* wizard = GetWizard();
  if (!wizard) return true;
  if (wizard->GetNextPage(this) != 0) return false;
  // With three pages, index 2 gives 2 + 1 == 3, so that page is the last.
  return wizard->GetPageIndex(this) + 1 == wizard->GetPageCount();
}

bool CWizardPage::OnSetActive() { return DoDataExchange(false); }

bool CWizardPage::DoDataExchange(bool) { return true; }

// The result steers CWizard::DoPress: -1 stays on the page, 0 moves to the neighbour in sheet
// order, and another value is the template id to open. SetAutomatic has no effect while the wizard
// presses for itself, so only a user's press ends automatic mode here.
int CWizardPage::OnWizardNext() {
  CWizard* wizard = GetWizard();
  if (!wizard) return -1;
  wizard->SetAutomatic(false);
  return wizard->GetNextPage(this);
}

int CWizardPage::OnWizardBack() {
  CWizard* wizard = GetWizard();
  if (!wizard) return -1;
  wizard->SetAutomatic(false);
  return wizard->GetPrevPage(this);
}

bool CWizardPage::OnWizardFinish() {
  CWizard* wizard = GetWizard();
  if (!wizard) return false;
  wizard->OnClosed(false);
  // The wizard may be deleted from here on (its closing notice).
  wizard->DestroyWindow();
  return true;
}

void CWizardPage::OnCancel() {
  CWizard* wizard = GetWizard();
  if (!wizard) return;
  wizard->SetAutomatic(false);
  // OnClosed must come before DestroyWindow, which reads the stored flag for the result of a modal
  // run and may lead to the wizard being deleted.
  wizard->OnClosed(true);
  wizard->DestroyWindow();
}

// ---- CWizardProgressPage

CWizardProgressPage::CWizardProgressPage(int templateId, int titleId, int subtitleId)
    : CWizardPage(templateId, titleId, subtitleId) {
  box_ = new QWidget(this);
  bar_ = new QProgressBar(box_);
  bar_->setObjectName("1403");
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  status_ = new QLabel(box_);
  // The object names are lookup keys: CThreadedWizardPage::StopWorker finds this label by "1404".
  status_->setObjectName("1404");
  percent_ = new QLabel("0%", box_);
  percent_->setObjectName("1405");
  percent_->setMinimumWidth(40);
  percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  animation_ = new CBusyIndicator(box_);
  animation_->setObjectName("1406");

  auto* barRow = new QHBoxLayout;
  barRow->addWidget(bar_, 1);
  barRow->addWidget(percent_);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(animation_);
  statusRow->addWidget(status_, 1);
  auto* layout = new QVBoxLayout(box_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(barRow);
  layout->addLayout(statusRow);
}

void CWizardProgressPage::UpdateControls() { UpdateProgressControls(true, false); }

// Expects 0 to 100: QProgressBar ignores a value outside its range, while the label would still
// print it.
void CWizardProgressPage::SetProgress(int percent) {
  bar_->setValue(percent);
  percent_->setText(QString::number(percent) + "%");
}

void CWizardProgressPage::UpdateProgressControls(bool show, bool stopAnimation) {
  const bool processing = IsProcessing();
  const bool failed = failed_ && !processing;
  bar_->setVisible(show);
  bar_->setEnabled(processing);
  percent_->setVisible(show);
  percent_->setEnabled(processing);
  // The sign is started only when it is idle, so repeated updates during a step do not restart it.
  if (!processing || stopAnimation) {
    animation_->Stop();
  } else if (!animation_->IsRunning()) {
    animation_->Start();
  }
  // Nothing runs after a failure: no busy sign, nothing said to be at work.
  animation_->setVisible(show && !failed);
  animation_->setEnabled(processing);
  for (const QPointer<QWidget>& text : runningTexts_)
    if (text) text->setVisible(show && !failed);
  const int id = GetStatusStringId();
  // A status id wins over the failure text, which shows only when the step neither runs nor has
  // finished.
  const std::string status = id ? LoadString(id) : failed ? FailureText() : std::string();
  status_->setWordWrap(failed);
  status_->setText(QString::fromStdString(status));
  status_->setEnabled(true);
  status_->setVisible(show);
}

int CWizardProgressPage::GetStatusStringId() {
  if (IsProcessing()) return pending_ != kNoButtonPending ? 30107 : 30104;
  return finished_ ? 30106 : 0;
}

// Called once the worker has started, so UpdateControls already sees a running step.
void CWizardProgressPage::StartAnimation() {
  failed_ = false;
  failure_.clear();
  UpdateControls();
  animation_->Start();
}

void CWizardProgressPage::ResetProgress() {
  finished_ = false;
  failed_ = false;
  failure_.clear();
  SetProgress(0);
  UpdateControls();
}

std::string CWizardProgressPage::FailureText() const {
  if (!failed_) return {};
  return failure_.empty() ? std::string("The step failed.") : failure_;
}

void CWizardProgressPage::AddRunningText(QWidget* text) { runningTexts_.emplace_back(text); }

// A true result counts as done even if a stop was asked for. With false and no stop by the page,
// the words "out of memory" give a failure even when the progress manager is cancelled; empty
// words give a cancellation in that case and otherwise a failure, for which FailureText supplies a
// general sentence.
CStepOutcome CWizardProgressPage::OutcomeOf(bool result, const std::string& failure) const {
  if (result) return CStepOutcome::Done();
  // A stop the page asked for (a press), or one from outside (an ending
  // run), cancels; the words of what ended the step make it a failure
  // unless the page stopped it.
  const bool pageStop = pending_ != kNoButtonPending || stop_.Asked();
  if (pageStop || (failure.empty() && CVGProgressManager::Instance().IsCancelled())) return CStepOutcome::Cancelled();
  return CStepOutcome::Failed(failure);
}

// True means the press may go ahead now; false means it waits for the end of the step. A later
// press replaces the waiting one.
bool CWizardProgressPage::QueryStop(int code) {
  if (IsProcessing()) {
    // Set before StopProcessing, because the threaded page reads it there to tell Back from the
    // other presses.
    pending_ = code;
    StopProcessing();
    if (code == CWizard::kBack) CVGProgressManager::Instance().CancelAndMark();
    UpdateControls();
  }
  return !IsProcessing();
}

// Expects IsProcessing() to be false already; otherwise the repeated press would be held back
// again. For example, Back during a run stores kBack, the worker ends, and PressButton(kBack) now
// passes QueryStop and changes the page.
void CWizardProgressPage::OnProcessingFinished(const CStepOutcome& outcome) {
  animation_->Stop();
  // A waiting Cancel discards the result, even of a step that completed.
  if (pending_ == CWizard::kCancel) {
    finished_ = false;
  } else {
    finished_ = outcome.IsDone();
    if (finished_) SetProgress(100);
  }
  failed_ = outcome.IsFailed();
  failure_ = outcome.failure;
  if (failed_) SetProgress(0);
  UpdateControls();
  CWizard* wizard = GetWizard();
  if (wizard && wizard->GetActivePage() == this) wizard->UpdateHeader();
  // A step that did not end well ends automatic mode and the run (a
  // failure with its cause).
  if (wizard) wizard->EndStep(outcome);
  const int pending = pending_;
  // The press made while the step ran takes effect now; Finish and Cancel
  // are posted, so the wizard stays until this returns.
  if (wizard && pending != CWizard::kHelp && pending != kNoButtonPending) wizard->PressButton(pending);
  pending_ = kNoButtonPending;
  // Has no effect after a failed or cancelled step, because EndStep has switched automatic mode
  // off.
  AutomateWizardNext(wizard);
}

bool CWizardProgressPage::OnQueryCancel() { return QueryStop(CWizard::kCancel); }

// While the step runs, -1 keeps the wizard on this page; the press repeated by
// OnProcessingFinished then reaches the base method.
int CWizardProgressPage::OnWizardBack() {
  return QueryStop(CWizard::kBack) ? CWizardPage::OnWizardBack() : -1;
}

int CWizardProgressPage::OnWizardNext() {
  return QueryStop(CWizard::kNext) ? CWizardPage::OnWizardNext() : -1;
}

bool CWizardProgressPage::OnWizardFinish() {
  return QueryStop(CWizard::kFinish) ? CWizardPage::OnWizardFinish() : false;
}
