// The program's Make All front with its masking stage replaced by a small
// stage written to the page bases whose step fails without a message box:
// "tavo3d-fake-stage --make-all OUTPUT PHOTO...". The front must hear of the
// failure, with its words, from the stage itself. A test program only: the
// program itself has no such hook.

#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/DualWizardPage.h"
#include "app/wizards/StagePageControls.h"
#include "app/wizards/Wizard.h"
#include "program/MakeAll.h"
#include "program/ProgramParts.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

namespace {

class FailingMaskPage : public CDualWizardPage {
public:
  FailingMaskPage() : CDualWizardPage(453, 30524, 30525) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(StageProcessingGroup(this, "Generate", "4710", "The stand-in is at work.", "4711"));
  }
  bool OnSetActive() override {
    if (!IsSettingsMode()) PostStartCommand();
    return CDualWizardPage::OnSetActive();
  }
  void UpdateControls() override {
    if (CWizard* wizard = GetWizard())
      wizard->UpdateButtons(this, true, IsSettingsMode() || IsFinished(), !IsSettingsMode() && IsFinished());
    CDualWizardPage::UpdateControls();
  }

protected:
  bool Process() override { throw std::runtime_error("stand-in masking failed"); }
};

class FailingMaskWizard : public CWizard {
public:
  FailingMaskWizard(CZELDoc&, ZEL&) { AddPage(&page_); }

private:
  FailingMaskPage page_;
};

}  // namespace

int main(int argc, char** argv) {
  RegisterProgramParts();
  CZELDoc::SetWizardOpener(WizardKind::Mask, [](CZELDoc& document, const WizardRequest& request) {
    return OpenStageWizard<FailingMaskWizard>(document, request);
  });
  CZELApp app(argc, argv, [] {
    auto doc = std::make_unique<CZELDoc>();
    doc->SetSkipImageDialog(true);
    return doc;
  });
  const MakeAllLine front = ParseMakeAllLine(app.Arguments());
  if (!front.error.empty()) {
    std::fprintf(stderr, "tavo3d-fake-stage: %s\n", front.error.c_str());
    return 2;
  }
  return RunMakeAll(app, front.options);
}
