// The program's Make All front with its masking stage replaced by a small
// stand-in, chosen by the environment's TAVO_STAND_IN_STAGE:
//   fails (or unset)  a stage written to the page bases whose step fails
//                     without a message box;
//   cancels           the same stage whose step ends cancelled;
//   returns           a handler of the masking command that returns without
//                     ending its step or opening a wizard;
//   throws            a handler of the masking command that lets a want of
//                     memory (std::bad_alloc) out of the event it runs in.
// "tavo3d-fake-stage --make-all OUTPUT PHOTO...". The front must hear how
// the run ended from the run itself. A test program only: the program
// itself has no such hook.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "app/core/CommandRouter.h"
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

class StandInMaskPage : public stand_in_stage::Page<CDualWizardPage> {
public:
  explicit StandInMaskPage(bool cancels) : cancels_(cancels) {}

protected:
  bool Process() override { throw std::runtime_error("stand-in masking failed"); }
  CStepOutcome ProcessStep() override { return cancels_ ? CStepOutcome::Cancelled() : OutcomeOf(Process()); }

private:
  bool cancels_;
};

template <bool Cancels>
class StandInMaskWizard : public CWizard {
public:
  StandInMaskWizard(CZELDoc&, ZEL&) { AddPage(&page_); }

private:
  StandInMaskPage page_{Cancels};
};

}  // namespace

int main(int argc, char** argv) {
  const char* chosen = std::getenv("TAVO_STAND_IN_STAGE");
  const std::string stage = chosen != nullptr ? chosen : "fails";
  if (stage != "fails" && stage != "cancels" && stage != "returns" && stage != "throws") {
    std::fprintf(stderr, "tavo3d-fake-stage: unknown TAVO_STAND_IN_STAGE %s\n", stage.c_str());
    return 2;
  }
  RegisterProgramParts();
  CZELDoc::SetWizardOpener(WizardKind::Mask, [stage](CZELDoc& document, const WizardRequest& request) {
    return stage == "cancels" ? OpenStageWizard<StandInMaskWizard<true>>(document, request)
                              : OpenStageWizard<StandInMaskWizard<false>>(document, request);
  });
  CZELApp app(argc, argv, [] {
    auto doc = std::make_unique<CZELDoc>();
    doc->SetSkipImageDialog(true);
    return doc;
  });
  // Ahead of the document's own handler in the routing.
  if (stage == "returns")
    app.Router().On(CommandLevel::Workspace, 40103, [] {}, [](CCmdUI& ui) { ui.Enable(true); });
  if (stage == "throws")
    app.Router().On(CommandLevel::Workspace, 40103, [] { throw std::bad_alloc(); }, [](CCmdUI& ui) { ui.Enable(true); });
  const MakeAllLine front = ParseMakeAllLine(app.Arguments());
  if (!front.error.empty()) {
    std::fprintf(stderr, "tavo3d-fake-stage: %s\n", front.error.c_str());
    return 2;
  }
  return RunMakeAll(app, front.options);
}
