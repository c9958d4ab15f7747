// The texture generation wizard and its page.

#include "app/wizards/TextureWizard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <memory>

#include "app/core/DataExchange.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "app/wizards/StagePageControls.h"
#include "engine/ZEL.h"

namespace {

// Paints the model's texture maps from the photographs in a wizard of one page, which first shows
// the settings and then processes. StartProcessing stores the settings through the document and
// clears the run's state, DoWork makes the maps on a worker, and OnWorkerFinished settles the
// result on the GUI thread. In between, a notifier posts a message for each finished part, so that
// the model view can follow. Images not used for texturing are ghosted while the wizard is open,
// and closing or a failed opening restores them.
void GhostImagesNotForTexture(CZELDoc& document, bool open) {
  for (const auto& item : document.GetImageItems()) item->SetGhosted(open && !item->IsUsedForTexture());
}

}  // namespace

// Reports below 100 percent are ignored. The call comes from the thread that reports, so it posts
// a message and leaves the model and the views to the page that receives it.
void CSubtaskNotifier::Update(CVGProgressState* source) {
  if (source->GetPercent() >= 100) PostRegisteredMessage(page_, RegisteredMessage::UpdateSubtaskComplete, 0, 0);
}

CZELTextureGeneratePage::CZELTextureGeneratePage(CZELTextureWizard& wizard)
    : CDualThreadedWizardPage(451, 30520, 30521), owner_(wizard) {
  auto* parameters = new QGroupBox("Parameters", this);
  parameters->setObjectName("4610");
  auto* intro = StagePageText(
      "The texture maps are painted from the photographs used for texturing. "
      "Larger maps keep more detail and take longer to make.",
      "4611", parameters);
  auto* note = StagePageText("Boosting sharpens faint texture detail.", "4634", parameters);
  sizeEdit_ = new QLineEdit(parameters);
  sizeEdit_->setObjectName("4613");
  auto* sizeLabel = StagePageText("Texture map &size:", "4612", parameters);
  sizeLabel->setBuddy(sizeEdit_);
  toneCheck_ = new QCheckBox("&Tone correct textures", parameters);
  toneCheck_->setObjectName("1516");
  boostCheck_ = new QCheckBox("Texture &boosting", parameters);
  boostCheck_->setObjectName("4614");
  auto* grid = new QGridLayout(parameters);
  grid->addWidget(intro, 0, 0, 1, 2);
  grid->addWidget(sizeLabel, 1, 0);
  grid->addWidget(sizeEdit_, 1, 1);
  grid->addWidget(toneCheck_, 2, 0, 1, 2);
  grid->addWidget(boostCheck_, 3, 0, 1, 2);
  grid->addWidget(note, 4, 0, 1, 2);

  QGroupBox* generate = StageProcessingGroup(
      this, "Generate", "4620", "The texture is being generated. The model view shows the maps as they are made.",
      "4621");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(parameters);
  layout->addWidget(generate);
  layout->addStretch(1);
}

// Stops the worker while the notifier and the outcome that DoWork uses still exist; they are
// destroyed before the base destructor runs.
CZELTextureGeneratePage::~CZELTextureGeneratePage() { StopWorker(); }

bool CZELTextureGeneratePage::OnSetActive() {
  // The engine's values are read again on each activation in settings mode. In processing mode the
  // members keep what DoDataExchange took from the fields, and StartProcessing passes that on.
  if (IsSettingsMode()) {
    const ZEL& engine = owner_.Engine();
    mapSize = engine.GetTextureMapSize();
    boosting = engine.GetTextureBoosting();
    toneCorrection = engine.GetToneCorrectTexture();
  } else {
    PostStartCommand();
  }
  return CDualThreadedWizardPage::OnSetActive();
}

bool CZELTextureGeneratePage::DoDataExchange(bool save) {
  if (!save) {
    // The size the program holds (a project's may exceed the field's
    // range) is made as it is until the user types another.
    ShowSetting(sizeEdit_, ZELSettingId::TextureMapSize, mapSize);
    toneCheck_->setChecked(toneCorrection);
    boostCheck_->setChecked(boosting);
    return true;
  }
  // A refused map size ends the exchange, so neither check box is read.
  if (!ExchangeSetting(sizeEdit_, ZELSettingId::TextureMapSize, mapSize, this)) return false;
  toneCorrection = toneCheck_->isChecked();
  boosting = boostCheck_->isChecked();
  return true;
}

void CZELTextureGeneratePage::UpdateControls() {
  const bool settings = IsSettingsMode();
  // The page may be asked to update while it belongs to no wizard; the buttons are then skipped
  // and the controls still set.
  if (CWizard* wizard = GetWizard())
    wizard->UpdateButtons(this, !settings, settings || IsFinished(), !settings && IsFinished());
  for (int id : {4610, 4611, 4634, 4612, 4613, 1516, 4614}) ShowControl(id, settings, settings);
  for (int id : {4620, 4621}) ShowControl(id, !settings, !settings);
  CDualThreadedWizardPage::UpdateControls();
}

bool CZELTextureGeneratePage::StartProcessing() {
  // The changed settings are stored on the GUI thread, before the worker.
  owner_.Document().GenerateTextureBegin(mapSize, boosting, toneCorrection);
  // Both are reset before the base class starts the worker. Later would be a race, since DoWork
  // writes the outcome and its messages lead to code that reads firstSubtask_.
  firstSubtask_ = true;
  outcome_ = {};
  return CDualThreadedWizardPage::StartProcessing();
}

// Runs on the worker thread. The notifier listens one level down, so a message goes out as each
// part completes and not just at the end of the whole step.
bool CZELTextureGeneratePage::DoWork() {
  CVGProgressManager& manager = CVGProgressManager::Instance();
  manager.AddObserver(&notifier_, 1);
  outcome_ = owner_.Document().GenerateTextureWork();
  manager.RemoveObserver(&notifier_);
  return outcome_.ok;
}

std::intptr_t CZELTextureGeneratePage::OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                                          std::intptr_t lparam) {
  if (message != RegisteredMessage::UpdateSubtaskComplete)
    return CDualThreadedWizardPage::OnRegisteredMessage(message, wparam, lparam);
  OnSubtaskComplete();
  return 1;
}

// The first part of a run refreshes the model and reframes the view; later ones just announce a
// changed texture. Three finished parts thus give one reframe and two texture updates. Without a
// model the flag stays set, so the full refresh is still due when one appears.
void CZELTextureGeneratePage::OnSubtaskComplete() {
  CZELDoc& document = owner_.Document();
  CZELModel* model = document.GetModel();
  if (!model) return;
  if (firstSubtask_) {
    model->RefreshModel();
    document.UpdateAllViews(nullptr, kHintModelReframe, model);
    firstSubtask_ = false;
  } else {
    document.UpdateAllViews(nullptr, kHintTextureChanged, model);
  }
}

void CZELTextureGeneratePage::OnWorkerFinished(bool result) {
  // The GUI-thread half of the step first: the worker's outcome settled
  // (modified flag and model, or the failure's message with the model shown
  // as it was before the step). Work that threw out of the worker is a
  // failure with its words.
  if (!result && !WorkerFailure().empty()) outcome_ = CWorkerOutcome(false, 0, WorkerFailure());
  const CStepOutcome outcome = owner_.Document().GenerateTextureFinishedStep(outcome_);
  // Only a texture that was made (a cancel keeps what was merged) is new.
  if (outcome_.ok) OnSubtaskComplete();
  SendCommand(40042);
  OnProcessingFinished(outcome);
}

CZELTextureWizard::CZELTextureWizard(CZELDoc& document, ZEL& engine)
    : document_(document), engine_(engine), page_(*this) {
  AddPage(&page_);
}

// The same pair of settings is undone in OnClosed after a normal opening, and here when the sheet
// could not be shown.
bool CZELTextureWizard::Create() {
  document_.SetBusyState(kBusyWizard);
  GhostImagesNotForTexture(document_, true);
  if (CWizard::Create()) return true;
  GhostImagesNotForTexture(document_, false);
  document_.SetBusyState(kBusyIdle);
  return false;
}

void CZELTextureWizard::OnClosed(bool cancelled) {
  GhostImagesNotForTexture(document_, false);
  document_.SetBusyState(kBusyIdle);
  CWizard::OnClosed(cancelled);
}

// Hands the document a function that builds and shows this wizard for a texture request; the
// caller receives ownership, or an empty pointer if showing failed.
void RegisterTextureWizardOpener() {
  CZELDoc::SetWizardOpener(WizardKind::Texture, [](CZELDoc& document, const WizardRequest& request) {
    return OpenStageWizard<CZELTextureWizard>(document, request);
  });
}
