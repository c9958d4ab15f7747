#include "views/bars/BarSlots.h"

#include "app/frame/FrameSlots.h"
#include "views/bars/ProcessingBar.h"

void RegisterBarSlots() {
  RegisterFrameSlot(FrameSlot::ProcessingBar, [](QWidget* parent, QWidget*) -> QWidget* {
    auto* bar = new CProcessingBar(parent);
    if (!bar->Create()) {
      delete bar;
      return nullptr;
    }
    return bar;
  });
}
