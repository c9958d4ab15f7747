// The mask generation wizard and its page.

#include "app/wizards/MaskWizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

#include "app/core/DataExchange.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "app/wizards/StagePageControls.h"
#include "engine/ZEL.h"

// Edits the masking settings and then generates the masks on the same page. In settings mode the
// page takes its values from the engine; once processing, its activation posts the start command,
// and ProcessStep passes the wizard's image list and the settings to the document. The document's
// busy state follows along: wizard while open, masking during the step, idle after closing or a
// failed Create.
CZELMaskGeneratePage::CZELMaskGeneratePage(CZELMaskWizard& wizard)
    : CDualWizardPage(453, 30524, 30525), owner_(wizard) {
  auto* parameters = new QGroupBox("Parameters", this);
  parameters->setObjectName("4702");
  auto* intro = StagePageText(
      "Masks are made by comparing each photograph with the colour of its backdrop. "
      "Raise the threshold when parts of the backdrop stay in the mask.",
      "4703", parameters);
  thresholdEdit_ = new QLineEdit(parameters);
  thresholdEdit_->setObjectName("1500");
  auto* thresholdLabel = StagePageText("&Background detection threshold:", "1501", parameters);
  thresholdLabel->setBuddy(thresholdEdit_);
  normaliseCheck_ = new QCheckBox("Use &color normalization", parameters);
  normaliseCheck_->setObjectName("1517");
  auto* unmaskedOnly = new QRadioButton("Apply to &unmasked images only", parameters);
  unmaskedOnly->setObjectName("4700");
  auto* replace = new QRadioButton("&Replace any existing masks", parameters);
  replace->setObjectName("4701");
  choice_ = new QButtonGroup(this);
  choice_->addButton(unmaskedOnly, 0);
  choice_->addButton(replace, 1);
  auto* grid = new QGridLayout(parameters);
  grid->addWidget(intro, 0, 0, 1, 2);
  grid->addWidget(thresholdLabel, 1, 0);
  grid->addWidget(thresholdEdit_, 1, 1);
  grid->addWidget(normaliseCheck_, 2, 0, 1, 2);
  grid->addWidget(unmaskedOnly, 3, 0, 1, 2);
  grid->addWidget(replace, 4, 0, 1, 2);

  QGroupBox* generate = StageProcessingGroup(
      this, "Generate", "4710", "The masks are being generated. Each new mask appears in the image list.", "4711");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(parameters);
  layout->addWidget(generate);
  layout->addStretch(1);
}

bool CZELMaskGeneratePage::OnSetActive() {
  if (IsSettingsMode()) {
    const ZEL& engine = owner_.Engine();
    threshold = engine.GetBackgroundThreshold();
    normalise = engine.GetColourNormalisation();
    // Choice 0 is useless when each listed image already has a mask, and UpdateControls disables
    // its button then, so the page moves to 1. Automatic mode stays at 0 regardless, so it never
    // replaces a mask.
    if (owner_.IsAutomatic())
      whichImages = 0;
    else if (whichImages == 0 && !owner_.HasUnmaskedImage())
      whichImages = 1;
  } else {
    PostStartCommand();
  }
  return CDualWizardPage::OnSetActive();
}

bool CZELMaskGeneratePage::DoDataExchange(bool save) {
  if (!save) {
    // The threshold held (shrink-wrap masking stores thresholds above the
    // field's range) masks as it is until the user types another.
    ShowSetting(thresholdEdit_, ZELSettingId::BackgroundThreshold, threshold);
    normaliseCheck_->setChecked(normalise);
    if (QAbstractButton* button = choice_->button(whichImages)) button->setChecked(true);
    return true;
  }
  // A refused threshold returns before the other two settings are read, so they keep their former
  // values.
  if (!ExchangeSetting(thresholdEdit_, ZELSettingId::BackgroundThreshold, threshold, this)) return false;
  normalise = normaliseCheck_->isChecked();
  // Anything but the replace button, even no checked button (-1), counts as unmasked only, the
  // choice that destroys nothing.
  whichImages = choice_->checkedId() == 1 ? 1 : 0;
  return true;
}

void CZELMaskGeneratePage::UpdateControls() {
  const bool settings = IsSettingsMode();
  // While the step runs, both settings and IsFinished() are false, so Next and Finish are off;
  // Finish comes on only once the step has ended.
  if (CWizard* wizard = GetWizard())
    wizard->UpdateButtons(this, true, settings || IsFinished(), !settings && IsFinished());
  for (int id : {4702, 4703, 1500, 1501, 1517, 4701}) ShowControl(id, settings, settings);
  // Shown with the other settings but greyed when there is no unmasked image to apply it to.
  ShowControl(4700, settings && owner_.HasUnmaskedImage(), settings);
  for (int id : {4710, 4711}) ShowControl(id, !settings, !settings);
  CDualWizardPage::UpdateControls();
}

// Only fills the abstract method; the work and its outcome are in ProcessStep, which
// StartProcessing calls itself.
bool CZELMaskGeneratePage::Process() { return ProcessStep().IsDone(); }

CStepOutcome CZELMaskGeneratePage::ProcessStep() {
  // The list is made when the step starts, so with choice 0 it holds the images that have no mask
  // at that moment.
  const std::vector<CZELProjectImage*> images = owner_.GetImages(whichImages == 0);
  CZELDoc& document = owner_.Document();
  document.SetBusyState(kBusyMasking);
  CStepOutcome outcome;
  try {
    outcome = document.AutoMaskImagesStep(images, threshold, normalise, whichImages == 1);
  } catch (...) {
    // Restored before rethrowing: StartProcessing turns the exception into a failed outcome and
    // the wizard stays open, so the document must not be left in the masking state.
    document.SetBusyState(kBusyWizard);
    throw;
  }
  document.SetBusyState(kBusyWizard);
  return outcome;
}

CZELMaskWizard::CZELMaskWizard(CZELDoc& document, ZEL& engine)
    : document_(document), engine_(engine), page_(*this) {
  AddPage(&page_);
}

bool CZELMaskWizard::Create(const std::vector<CZELProjectImage*>& images) {
  document_.SetBusyState(kBusyWizard);
  // Stored before the base class creates the wizard, because the page asks for unmasked images
  // when it is activated. Only the pointers are copied, so the images must outlive the wizard's
  // use of them.
  images_ = images;
  if (CWizard::Create()) return true;
  // Undoes the state set above when the wizard could not be created.
  document_.SetBusyState(kBusyIdle);
  return false;
}

std::vector<CZELProjectImage*> CZELMaskWizard::GetImages(bool onlyUnmasked) const {
  if (!onlyUnmasked) return images_;
  std::vector<CZELProjectImage*> unmasked;
  for (CZELProjectImage* image : images_)
    if (!engine_.HasMask(image->GetImageIndex())) unmasked.push_back(image);
  return unmasked;
}

void CZELMaskWizard::OnClosed(bool cancelled) {
  document_.SetBusyState(kBusyIdle);
  CWizard::OnClosed(cancelled);
}

void RegisterMaskWizardOpener() {
  CZELDoc::SetWizardOpener(WizardKind::Mask, [](CZELDoc& document, const WizardRequest& request) {
    return OpenStageWizard<CZELMaskWizard>(document, request, request.items);
  });
}
