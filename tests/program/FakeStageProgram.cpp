// The program's Make All front with its masking stage replaced by a small
// stage written to the page bases whose step fails without a message box:
// "tavo3d-fake-stage --make-all OUTPUT PHOTO...". The front must hear of the
// failure, with its words, from the stage itself. A test program only: the
// program itself has no such hook.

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
#include "tests/support/StandInStagePage.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

namespace {

class FailingMaskPage : public stand_in_stage::Page<CDualWizardPage> {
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
