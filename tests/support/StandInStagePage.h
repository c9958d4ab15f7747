#pragma once
// A stage page written to the page bases alone, as the main road's stages
// are: its settings, then its step on the same page, with the stages'
// processing group (whose text tells of the step at work). Base is
// CDualWizardPage (the step inline on the GUI thread) or
// CDualThreadedWizardPage (on a worker); the step itself is the subclass's.

#include <QVBoxLayout>

#include "app/wizards/StagePageControls.h"
#include "app/wizards/Wizard.h"

namespace stand_in_stage {

template <class Base>
class Page : public Base {
public:
  Page() : Base(453, 30524, 30525) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(StageProcessingGroup(this, "Generate", "4710", "The stand-in is at work.", "4711"));
  }
  bool OnSetActive() override {
    if (!this->IsSettingsMode()) this->PostStartCommand();
    return Base::OnSetActive();
  }
  void UpdateControls() override {
    if (CWizard* wizard = this->GetWizard())
      wizard->UpdateButtons(this, true, this->IsSettingsMode() || this->IsFinished(),
                            !this->IsSettingsMode() && this->IsFinished());
    Base::UpdateControls();
  }
};

}  // namespace stand_in_stage
