#pragma once
// What the project document knows of a running wizard, and how it opens
// one. The wizards live above the document and call it; the document opens
// them through openers registered by kind (the program registers the real
// ones; tests register stand-ins) and holds the current one through this
// small interface.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/document/StepOutcome.h"

class CZELDoc;
class CZELProjectImage;

class CDocumentWizard {
public:
  virtual ~CDocumentWizard() = default;
  // Whether the wizard ended by Cancel or Close.
  virtual bool IsCancelled() const = 0;
  // Destroys the wizard's window; the wizard then reports its closing
  // ("ZEL Wizard Closed") and the document deletes it.
  virtual void CloseWindow() = 0;

  // Who hears of a step that failed or was cancelled while the wizard
  // stays open, waiting for the user (the document's queue); set before
  // the wizard shows.
  void SetStopListener(std::function<void(const CStepOutcome&)> listener) { stopListener_ = std::move(listener); }

protected:
  void TellStop(const CStepOutcome& outcome) const {
    if (stopListener_) stopListener_(outcome);
  }

private:
  std::function<void(const CStepOutcome&)> stopListener_;
};

enum class WizardKind { Mask, Alignment, Surface, Texture, LensCalibration };

struct WizardRequest {
  WizardKind kind = WizardKind::Mask;
  // The photographs of the mask and alignment wizards.
  std::vector<CZELProjectImage*> items;
  // The start mode of the lens calibration wizard.
  int mode = 0;
  // Created in automatic mode (the command queue is not empty): its pages
  // press Next on their own.
  bool automatic = false;
  // Hears of the wizard's steps that failed or were cancelled: the opener
  // hands it to the wizard before showing it (SetStopListener).
  std::function<void(const CStepOutcome&)> onStop;
};

// Creates and shows the wizard; none when its creation failed.
using WizardOpener = std::function<std::unique_ptr<CDocumentWizard>(CZELDoc& document, const WizardRequest& request)>;
