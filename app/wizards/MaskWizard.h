#pragma once
// CZELMaskWizard: masks a list of photographs against their backdrop, inline
// on the GUI thread, on its one page CZELMaskGeneratePage (settings, then
// the masking on the same page).
//   Create(images)   busy state 1 while open, the list copied, the sheet
//                    shown; true on success.
//   GetImages(onlyUnmasked)  the listed images in their order; with
//                    onlyUnmasked those without a mask.
//   OnClosed         busy state 0 (idle).
// The page's settings: background threshold (edit 1500, 0..10), colour
// normalisation (1517) and which images (radio 4700 unmasked only, 4701
// replace existing masks). Automatic mode masks only unmasked images.
// RegisterMaskWizardOpener() makes the document open this wizard for its
// mask requests.

#include <vector>

#include "app/wizards/DualWizardPage.h"
#include "app/wizards/Wizard.h"

class CZELDoc;
class CZELProjectImage;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class ZEL;
class CZELMaskWizard;

class CZELMaskGeneratePage : public CDualWizardPage {
public:
  explicit CZELMaskGeneratePage(CZELMaskWizard& wizard);

  bool OnSetActive() override;
  bool DoDataExchange(bool save) override;
  void UpdateControls() override;

  float threshold = 0.0f;
  bool normalise = false;
  int whichImages = 0;

protected:
  bool Process() override;
  // The outcome the document settled the step with.
  CStepOutcome ProcessStep() override;

private:
  CZELMaskWizard& owner_;
  QLineEdit* thresholdEdit_ = nullptr;
  QCheckBox* normaliseCheck_ = nullptr;
  QButtonGroup* choice_ = nullptr;
};

class CZELMaskWizard : public CWizard {
public:
  CZELMaskWizard(CZELDoc& document, ZEL& engine);

  bool Create(const std::vector<CZELProjectImage*>& images);
  std::vector<CZELProjectImage*> GetImages(bool onlyUnmasked) const;
  // Some listed image has no mask.
  bool HasUnmaskedImage() const { return !GetImages(true).empty(); }
  void OnClosed(bool cancelled) override;

  CZELDoc& Document() const { return document_; }
  ZEL& Engine() const { return engine_; }
  CZELMaskGeneratePage& Page() { return page_; }

private:
  CZELDoc& document_;
  ZEL& engine_;
  std::vector<CZELProjectImage*> images_;
  CZELMaskGeneratePage page_;
};

void RegisterMaskWizardOpener();
