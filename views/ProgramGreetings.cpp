/*
 * Registers the greeting windows with a lookup that yields a processing bar's images, or null for
 * another widget.
 */
#include "views/ProgramGreetings.h"

#include "app/frame/Greetings.h"
#include "views/bars/ProcessingBar.h"

void RegisterProgramGreetings(CCommandRouter& router) {
  RegisterGreetingWindows(router, [](QWidget* bar) -> const QList<QPixmap>* {
    const auto* processing = dynamic_cast<const CProcessingBar*>(bar);
    return processing ? &processing->GetImageList() : nullptr;
  });
}
