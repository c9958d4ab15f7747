// The wireframe generation wizard: task, wireframe and optimisation pages.

#include "app/wizards/SurfaceWizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string>

#include "app/core/DataExchange.h"
#include "app/core/ZELApp.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "app/wizards/StagePageControls.h"
#include "app/wizards/WizardPictures.h"
#include "core/CVGShownText.h"
#include "core/Trace.h"
#include "engine/ZEL.h"

namespace {

// Leads from masked photographs to an optimised surface, with the task page as the hub: it opens
// the wireframe build or the optimiser, and the build leads back to it with the optimiser
// selected. The two parameter pages first show settings and then process, passing what their
// fields hold to the document, which does the work. The optimiser's progress comes from a worker
// and reaches the widgets as posted messages. Opening marks the document busy and ghosts some
// images, so closing, or a failed opening, has to undo both.
constexpr int kSurfaceTaskPage = 440;
constexpr int kSurfaceWireframePage = 441;
constexpr int kSurfaceOptimisationPage = 442;
// Stage row icons of strip 510.
constexpr int kStageWaiting = 0;
// These are positions in the icon strip, not an order of progress: done is numbered below running,
// so test them for equality and not by size.
constexpr int kStageDone = 1;
constexpr int kStageRunning = 2;

// With open clear, the flag becomes false for each image whatever its use. The closing call
// therefore needs no record of what was ghosted, and an image whose use changed in the meantime is
// made plain too.
void GhostImagesNotForGeometry(CZELDoc& document, bool open) {
  for (const auto& item : document.GetImageItems()) item->SetGhosted(open && !item->IsUsedForGeometry());
}

}  // namespace

// Five engine stages are folded into three rows: stages 0 and 1 belong to the first row, 2 to the
// second, 3 and 4 to the third. For stage 3 the icons come out as done, done, running. A negative
// stage would give a running first row here, which is why ShowStage sets the icons itself in that
// case.
OptimisationStageDisplay ShowOptimisationStage(int stage, int percent) {
  OptimisationStageDisplay shown;
  shown.icons[0] = stage <= 1 ? kStageRunning : kStageDone;
  shown.icons[1] = stage <= 1 ? kStageWaiting : stage == 2 ? kStageRunning : kStageDone;
  shown.icons[2] = stage <= 2 ? kStageWaiting : stage <= 4 ? kStageRunning : kStageDone;
  // Stages 0 and 1 share one bar, half each: 40 percent gives 20 in stage 0 and 70 in stage 1.
  // Stages 2 and 3 use the bar from 0 to 100 on their own, so it starts again with each, and stage
  // 4 shows it full whatever the reporter says.
  switch (stage) {
    case 0: shown.percent = percent / 2; break;
    case 1: shown.percent = percent / 2 + 50; break;
    case 4: shown.percent = 100; break;
    default: shown.percent = percent; break;
  }
  return shown;
}

// ---- task page

CZELSurfaceTaskPage::CZELSurfaceTaskPage(CZELSurfaceWizard& wizard)
    : CWizardPage(kSurfaceTaskPage, 30510, 30511), owner_(wizard) {
  auto* generate = new QRadioButton("&Generate wireframe", this);
  generate->setObjectName("4300");
  auto* optimise = new QRadioButton("&Optimize Surface", this);
  optimise->setObjectName("4301");
  // The ids given to the buttons are the values of choice, so DoDataExchange can compare and store
  // them without a table. Value 2 has no button.
  group_ = new QButtonGroup(this);
  group_->addButton(generate, 0);
  group_->addButton(optimise, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(generate);
  layout->addWidget(StagePageText("Builds the model's surface from the masked photographs.", "4303", this));
  layout->addWidget(optimise);
  layout->addWidget(
      StagePageText("Smooths the surface of the model so that it fits the photographs more closely.", "4304", this));
  layout->addStretch(1);
}

// Settles the task before the buttons are updated. CheckEnoughViews answers 0 when the views
// suffice; the start value of 1 makes a check that throws count as too few, so the error is traced
// and the controls are disabled instead of the exception leaving the page.
bool CZELSurfaceTaskPage::OnSetActive() {
  ZEL& engine = owner_.Engine();
  int enough = 1;
  try {
    enough = engine.CheckEnoughViews();
  } catch (const std::exception& e) {
    Trace("checking the views failed: %s", e.what());
  }
  for (int id : {4300, 4301, 4303, 4304}) ShowControl(id, enough == 0, true);
  // With too few views the earlier choice is dropped: it becomes 2 if a model exists and 0 if none
  // does. With enough views it stays as it was, so the 1 set after a successful build survives the
  // return to this page.
  if (enough != 0) {
    choice = 2;
    if (!engine.HasModel()) choice = 0;
  }
  const bool result = CWizardPage::OnSetActive();
  owner_.UpdateButtons(this, false, choice != 2, false);
  if (choice == 2) {
    // No page serves this task: an automatic run cannot go on.
    if (owner_.IsAutomatic()) owner_.EndStep(CStepOutcome::Failed(MessageText(35011, {})));
    return result;
  }
  owner_.Automate(CWizard::kNext);
  return result;
}

// On saving, a choice of 2 is kept, since no radio button stands for it; otherwise anything but
// the second button, including no button checked at all, counts as 0.
bool CZELSurfaceTaskPage::DoDataExchange(bool save) {
  if (save) {
    if (choice != 2) choice = group_->checkedId() == 1 ? 1 : 0;
    return true;
  }
  // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while the
  // states are set. Without this, a choice of 2 could not leave both buttons clear.
  group_->setExclusive(false);
  for (QAbstractButton* button : group_->buttons()) button->setChecked(group_->id(button) == choice);
  group_->setExclusive(true);
  return true;
}

// Refuses to move on for choice 2, because GetNextPage sends any value other than 1 to the
// wireframe page. Otherwise the radio buttons are read first, so that the page chosen next follows
// what the user has just picked.
int CZELSurfaceTaskPage::OnWizardNext() {
  if (choice == 2) return -1;
  DoDataExchange(true);
  return CWizardPage::OnWizardNext();
}

// ---- wireframe page

CZELSurfaceSavantPage::CZELSurfaceSavantPage(CZELSurfaceWizard& wizard)
    : CDualWizardPage(kSurfaceWireframePage, 30512, 30513), owner_(wizard) {
  auto* parameters = new QGroupBox("Parameters", this);
  parameters->setObjectName("4312");
  thresholdEdit_ = new QLineEdit(parameters);
  thresholdEdit_->setObjectName("1512");
  trianglesEdit_ = new QLineEdit(parameters);
  trianglesEdit_->setObjectName("1514");
  errorEdit_ = new QLineEdit(parameters);
  errorEdit_->setObjectName("1522");
  // The field and its label stay hidden, as UpdateControls does not list their ids, but
  // DoDataExchange still fills and reads the field. Its content must therefore always be
  // acceptable, which OnSetActive sees to.
  errorEdit_->hide();
  auto* errorLabel = StagePageText("", "1523", parameters);
  errorLabel->hide();
  auto* thresholdLabel = StagePageText("Silhouette &decimation threshold:", "1513", parameters);
  thresholdLabel->setBuddy(thresholdEdit_);
  auto* trianglesLabel = StagePageText("Default &number of triangles:", "1515", parameters);
  trianglesLabel->setBuddy(trianglesEdit_);
  auto* grid = new QGridLayout(parameters);
  grid->addWidget(StagePageText("The silhouettes of the masks are simplified before the surface is built; "
                                "a higher threshold simplifies more.",
                                "4313", parameters),
                  0, 0, 1, 2);
  grid->addWidget(thresholdLabel, 1, 0);
  grid->addWidget(thresholdEdit_, 1, 1);
  grid->addWidget(StagePageText("The number of triangles the model is shown with by default.", "4314", parameters),
                  2, 0, 1, 2);
  grid->addWidget(trianglesLabel, 3, 0);
  grid->addWidget(trianglesEdit_, 3, 1);
  grid->addWidget(errorLabel, 4, 0);
  grid->addWidget(errorEdit_, 4, 1);

  QGroupBox* generate =
      StageProcessingGroup(this, "Generate", "4310", "The wireframe mesh is being generated.", "4311");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(parameters);
  layout->addWidget(generate);
  layout->addStretch(1);
}

// In settings mode the engine's present values replace the page's own on each activation. In
// processing mode they are left alone, so the build gets what the fields last handed over; the
// start is requested here and not run in place.
bool CZELSurfaceSavantPage::OnSetActive() {
  if (IsSettingsMode()) {
    const ZEL& engine = owner_.Engine();
    decimationThreshold = engine.GetDecimationThreshold();
    maxTriangles = engine.GetMaxTriangles();
    maxSurfaceError = engine.GetMaxSurfaceError();
    // The hidden field would refuse a value outside its range at every
    // Next: it takes the nearer end, and says so once.
    const ZELSettingRow& error = ZELSetting(ZELSettingId::MaxSurfaceError);
    if (!error.typed.Holds(maxSurfaceError)) {
      const float held = static_cast<float>(maxSurfaceError > error.typed.high ? error.typed.high : error.typed.low);
      // The value last reported is remembered, so coming back to the page with the same engine
      // value is silent, while a different value out of range is reported again. With a range of 0
      // to 5, say, 8 would be held to 5 and -1 to 0. Only the page's copy is changed here, not the
      // engine's.
      if (heldSurfaceError_ != maxSurfaceError) {
        heldSurfaceError_ = maxSurfaceError;
        AskUser(MessageKind::Info, kSurfaceErrorHeldText, 0, MessageButtons::Ok,
                {CVGShownNumber(maxSurfaceError), ZELRangeText(error, error.typed), CVGShownNumber(held)});
      }
      maxSurfaceError = held;
    }
  } else {
    PostStartCommand();
  }
  return CDualWizardPage::OnSetActive();
}

bool CZELSurfaceSavantPage::DoDataExchange(bool save) {
  if (!save) {
    // The threshold and the number of triangles held go to the build as
    // they are, every digit, until the user types others.
    ShowSetting(thresholdEdit_, ZELSettingId::DecimationThreshold, decimationThreshold);
    ShowSetting(trianglesEdit_, ZELSettingId::MaxTriangles, maxTriangles);
    errorEdit_->setText(QString::number(maxSurfaceError));
    return true;
  }
  // The fields are read in this order and the first refusal ends the exchange, so the later fields
  // are not read and their members keep their earlier values.
  return ExchangeSetting(thresholdEdit_, ZELSettingId::DecimationThreshold, decimationThreshold, this) &&
         ExchangeSetting(trianglesEdit_, ZELSettingId::MaxTriangles, maxTriangles, this) &&
         ExchangeSetting(errorEdit_, ZELSettingId::MaxSurfaceError, maxSurfaceError, this);
}

// While the build is under way neither Next nor the last button is enabled; both come with
// IsFinished. In settings mode Next is enabled, as it starts the step.
void CZELSurfaceSavantPage::UpdateControls() {
  const bool settings = IsSettingsMode();
  owner_.UpdateButtons(this, true, settings || IsFinished(), !settings && IsFinished());
  for (int id : {4312, 4313, 1513, 1512, 4314, 1515, 1514}) ShowControl(id, settings, settings);
  for (int id : {4310, 4311}) ShowControl(id, !settings, !settings);
  CDualWizardPage::UpdateControls();
}

// Reduces the outcome to yes or no. ProcessStep is the one that keeps the words of a failure, so
// both run the same build and a caller needs just one of them.
bool CZELSurfaceSavantPage::Process() { return ProcessStep().IsDone(); }

CStepOutcome CZELSurfaceSavantPage::ProcessStep() {
  return owner_.Document().GenerateSurfaceStep(decimationThreshold, maxTriangles, maxSurfaceError);
}

void CZELSurfaceSavantPage::OnProcessingFinished(const CStepOutcome& outcome) {
  // A build that ended well while a cancel was pending does not change the task. The choice is set
  // before the base class finishes the step, so that it is in place if the page is left from
  // there.
  if (outcome.IsDone() && PendingButton() != CWizard::kCancel) owner_.TaskPage().choice = 1;
  CDualWizardPage::OnProcessingFinished(outcome);
}

// ---- optimisation page

CZELSurfaceSnakePage::CZELSurfaceSnakePage(CZELSurfaceWizard& wizard)
    : CDualThreadedWizardPage(kSurfaceOptimisationPage, 30514, 30515), owner_(wizard) {
  auto* parameters = new QGroupBox("Parameters", this);
  parameters->setObjectName("4320");
  quality_ = new QSlider(Qt::Horizontal, parameters);
  quality_->setObjectName("4327");
  imagesEdit_ = new QLineEdit(parameters);
  imagesEdit_->setObjectName("4322");
  constrain_ = new QCheckBox("Constrain smoothed mesh to lie &inside current geometry", parameters);
  constrain_->setObjectName("30415");
  auto* grid = new QGridLayout(parameters);
  grid->addWidget(StagePageText("The optimiser moves the surface towards the silhouettes of the photographs.",
                                "4321", parameters),
                  0, 0, 1, 3);
  auto* imagesLabel = StagePageText("Maximum number of images:", "4328", parameters);
  imagesLabel->setBuddy(imagesEdit_);
  grid->addWidget(imagesLabel, 1, 0);
  grid->addWidget(imagesEdit_, 1, 1, 1, 2);
  auto* qualityLabel = StagePageText("&Quality level:", "4326", parameters);
  qualityLabel->setBuddy(quality_);
  grid->addWidget(qualityLabel, 2, 0);
  grid->addWidget(quality_, 2, 1, 1, 2);
  grid->addWidget(StagePageText("smooth approximation", "4323", parameters), 3, 0);
  grid->addWidget(StagePageText("reasonable accuracy", "4324", parameters), 3, 1);
  grid->addWidget(StagePageText("exact\nfit", "4325", parameters), 3, 2);
  grid->addWidget(constrain_, 4, 0, 1, 3);

  auto* optimise = new QGroupBox("Optimize", this);
  optimise->setObjectName("4330");
  auto* rows = new QGridLayout(optimise);
  QLabel* running =
      StagePageText("The surface is being optimized; the model view shows it as it improves.", "4335", optimise);
  AddRunningText(running);
  rows->addWidget(running, 0, 0, 1, 2);
  const char* stageNames[3] = {"Processing Silhouettes", "Re-meshing Surface", "Optimizing Mesh"};
  const char* stageIds[3] = {"4336", "4337", "4338"};
  const char* iconIds[3] = {"4339", "4340", "4341"};
  for (int i = 0; i < 3; ++i) {
    iconLabels_[i] = new QLabel(optimise);
    iconLabels_[i]->setObjectName(iconIds[i]);
    iconLabels_[i]->setFixedSize(16, 16);
    rows->addWidget(iconLabels_[i], i + 1, 0);
    rows->addWidget(StagePageText(stageNames[i], stageIds[i], optimise), i + 1, 1);
  }
  pause_ = new QPushButton("&Pause", optimise);
  pause_->setObjectName("4334");
  continue_ = new QPushButton("&Continue", optimise);
  continue_->setObjectName("4344");
  // A push button in a dialog is auto-default unless told otherwise, and Enter could then press
  // Pause or Continue while the user is elsewhere on the page.
  for (QPushButton* button : {pause_, continue_}) button->setAutoDefault(false);
  connect(pause_, &QPushButton::clicked, this, [this] { OnPause(); });
  connect(continue_, &QPushButton::clicked, this, [this] { OnContinue(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(pause_);
  buttons->addWidget(continue_);
  buttons->addStretch(1);
  rows->addLayout(buttons, 4, 0, 1, 2);
  rows->addWidget(ProgressControls(), 5, 0, 1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(parameters);
  layout->addWidget(optimise);
  layout->addStretch(1);
  // Needs the icon labels made above. Stage -1 puts the waiting icon in each row and leaves the
  // progress bar untouched.
  ShowStage(-1, 0);
}

// The worker runs DoWork, which uses this class's notifiers and outcome, so it has to be stopped
// before those members are destroyed; the base destructor would be too late.
CZELSurfaceSnakePage::~CZELSurfaceSnakePage() { StopWorker(); }

void CZELSurfaceSnakePage::OnInitDialog() {
  CDualThreadedWizardPage::OnInitDialog();
  // One position for each of the three captions under the slider, and the same limits to which
  // DoDataExchange clamps the quality level.
  quality_->setRange(0, 2);
  quality_->setTickInterval(1);
  quality_->setTickPosition(QSlider::TicksBelow);
  // The optimised surface is easiest to judge flat shaded.
  SendCommand(41221);
}

bool CZELSurfaceSnakePage::OnSetActive() {
  UpdateControls();
  if (IsSettingsMode()) {
    ResetProgress();
  } else {
    // A pause left from an earlier run is forgotten and the rows go back to waiting before the new
    // run is requested.
    paused_ = false;
    ShowStage(-1, 0);
    PostStartCommand();
  }
  return CDualThreadedWizardPage::OnSetActive();
}

bool CZELSurfaceSnakePage::DoDataExchange(bool save) {
  if (!save) {
    quality_->setValue(qualityLevel);
    imagesEdit_->setText(QString::number(maxImages));
    constrain_->setChecked(constrainInside);
    return true;
  }
  // A number of images outside 1 to 999 ends the exchange here, so the quality level and the check
  // box are not taken over either.
  if (!ExchangeIntInRange(imagesEdit_, 1, 999, maxImages, this)) return false;
  qualityLevel = std::clamp(quality_->value(), 0, 2);
  constrainInside = constrain_->isChecked();
  return true;
}

void CZELSurfaceSnakePage::UpdateControls() {
  const bool settings = IsSettingsMode();
  const bool processing = !settings;
  for (int id : {4320, 4321, 4322, 4323, 4324, 4325, 4326, 4327, 4328, 30415}) ShowControl(id, settings, settings);
  for (int id : {4330, 4335, 4339, 4340, 4341}) ShowControl(id, processing, processing);
  for (int id : {4336, 4337, 4338}) ShowControl(id, processing && IsRunning(), processing);
  // Pause and Continue take turns: while processing, paused_ decides which of them is shown. Both
  // are hidden in settings mode. Whoever changes paused_ must call UpdateControls afterwards, as
  // OnPause and OnContinue do.
  ShowControl(4334, !IsFinished(), processing && !paused_);
  ShowControl(4344, processing, processing && paused_);
  owner_.UpdateButtons(this, true, true, processing);
  UpdateProgressControls(processing, paused_);
}

void CZELSurfaceSnakePage::OnPause() {
  paused_ = true;
  Pause();
  UpdateControls();
}

void CZELSurfaceSnakePage::OnContinue() {
  paused_ = false;
  Resume();
  UpdateControls();
}

// Runs on the worker thread, so it touches no widgets: the observers post messages, and the
// outcome is stored for OnWorkerFinished to settle. The page is taken off the manager first and
// added again for level 1, so that it does not stay registered as it was before.
bool CZELSurfaceSnakePage::DoWork() {
  CVGProgressManager& manager = CVGProgressManager::Instance();
  // The worker follows the optimiser's stages one level down; the stage's
  // own steps and their parts refresh the model view.
  manager.RemoveObserver(this);
  manager.AddObserver(this, 1);
  manager.AddObserver(&stepNotifier_, 1);
  manager.AddObserver(&subStepNotifier_, 2);
  outcome_ = owner_.Document().OptimiseMeshWork(qualityLevel, maxImages, false, constrainInside);
  manager.RemoveObserver(&stepNotifier_);
  manager.RemoveObserver(&subStepNotifier_);
  return outcome_.ok;
}

// Called as the worker reports, so the figures are posted to the page's window and not shown
// directly. The percentage travels in the first parameter and the engine's stage in the second,
// the order OnRegisteredMessage unpacks them in; without a window the report is dropped.
void CZELSurfaceSnakePage::OnProgress(CVGProgressState* reporter) {
  if (!HasNotifyWindow()) return;
  PostRegisteredMessage(NotifyWindow(), RegisteredMessage::UpdateThreadProgress,
                        static_cast<std::uintptr_t>(reporter->GetPercent()), owner_.Engine().GetOptimisationProgress());
}

std::intptr_t CZELSurfaceSnakePage::OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                                       std::intptr_t lparam) {
  switch (message) {
    case RegisteredMessage::UpdateThreadProgress:
      ShowStage(static_cast<int>(lparam), static_cast<int>(wparam));
      return 1;
    case RegisteredMessage::UpdateSubtaskComplete:
      // Sent by either notifier when a step or a part of one reaches 100 percent. The model is
      // refreshed before the views are told, so that they draw the new geometry; with no model the
      // message still counts as handled.
      if (CZELModel* model = owner_.Document().GetModel()) {
        model->RefreshModel();
        owner_.Document().UpdateAllViews(nullptr, kHintModelGeometry, model);
      }
      return 1;
    default:
      return CDualThreadedWizardPage::OnRegisteredMessage(message, wparam, lparam);
  }
}

void CZELSurfaceSnakePage::ShowStage(int stage, int percent) {
  const OptimisationStageDisplay shown = ShowOptimisationStage(stage, percent);
  // A negative stage means that no stage is known, so the bar keeps its value and the rows are
  // forced to waiting.
  if (stage >= 0) SetProgress(shown.percent);
  for (int i = 0; i < 3; ++i) {
    icons_[i] = stage >= 0 ? shown.icons[i] : kStageWaiting;
    iconLabels_[i]->setPixmap(WizardIcon(510, icons_[i]).pixmap(16, 16));
  }
}

void CZELSurfaceSnakePage::OnWorkerFinished(bool result) {
  // The document's half settles the worker's outcome (a failure's message
  // is shown there); the page shows it as it was settled.
  if (!result && !WorkerFailure().empty()) outcome_ = CWorkerOutcome(false, 0, WorkerFailure());
  OnProcessingFinished(owner_.Document().OptimiseMeshFinishedStep(outcome_));
  if (paused_) {
    ResetProgress();
    UpdateControls();
  }
}

// ---- the wizard

CZELSurfaceWizard::CZELSurfaceWizard(CZELDoc& document, ZEL& engine)
    : document_(document), engine_(engine), task_(*this), savant_(*this), snake_(*this) {
  // The pages are members, constructed with a reference to a wizard that is itself still being
  // built. Their constructors may store that reference but must not use it yet.
  AddPage(&task_);
  AddPage(&savant_);
  AddPage(&snake_);
}

// Busy state and ghosting are set before the sheet is shown. If it cannot be shown, both are
// undone here, in reverse order.
bool CZELSurfaceWizard::Create() {
  Trace("Create:: is automatic = %d", IsAutomatic() ? 1 : 0);
  document_.SetBusyState(kBusyWizard);
  GhostImagesNotForGeometry(document_, true);
  task_.choice = 0;
  if (CWizard::Create()) return true;
  GhostImagesNotForGeometry(document_, false);
  document_.SetBusyState(kBusyIdle);
  return false;
}

// A full run goes 440, 441, 440, 442: the build returns to the task page, whose choice is then 1,
// and the optimiser is last, with 0 for no further page.
int CZELSurfaceWizard::GetNextPage(CWizardPage* page) {
  if (page == &task_) return task_.choice == 1 ? kSurfaceOptimisationPage : kSurfaceWireframePage;
  if (page == &snake_) return 0;
  return kSurfaceTaskPage;
}

int CZELSurfaceWizard::GetPrevPage(CWizardPage* page) { return page == &task_ ? 0 : kSurfaceTaskPage; }

void CZELSurfaceWizard::OnClosed(bool cancelled) {
  GhostImagesNotForGeometry(document_, false);
  document_.SetBusyState(kBusyIdle);
  Trace("OnClosed: is automatic = %d", IsAutomatic() ? 1 : 0);
  // There may be no model, for instance when the wizard is closed before a first build, and then
  // nothing is asked for.
  CZELModel* model = document_.GetModel();
  if (model && !model->HasDecimation() && !IsAutomatic())
    PostCommand(40105);
  CWizard::OnClosed(cancelled);
}

// The opener captures nothing and hands the finished wizard to the caller, who owns it; an empty
// pointer tells that it could not be shown.
void RegisterSurfaceWizardOpener() {
  CZELDoc::SetWizardOpener(WizardKind::Surface, [](CZELDoc& document, const WizardRequest& request) {
    return OpenStageWizard<CZELSurfaceWizard>(document, request);
  });
}
