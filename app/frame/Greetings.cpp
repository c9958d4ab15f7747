// The greeting windows' registration.

#include "app/frame/Greetings.h"

#include "app/core/CommandRouter.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/AboutDialog.h"
#include "app/dialogs/WelcomeDialog.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/SplashWindow.h"

void RegisterGreetingWindows(CCommandRouter& router, ProcessingBarImages images) {
  RegisterSplashShower([](QWidget* owner) { CSplashWindow::Show(owner); });
  // The frame's commands decide whether it shows: 41250 only when the stored
  // setting asks for it, 41255 always.
  RegisterWelcomeDialog([images](QWidget* owner, QWidget* processingBar) {
    CWelcomeDialog dialog(owner);
    dialog.SetImageList(images ? images(processingBar) : nullptr);
    dialog.ShowForced();
  });
  router.On(CommandLevel::Application, 57664, [] { RunAboutBox(); });
}

void RunAboutBox() {
  CAboutDialog about(CZELApp::GetMainWindow());
  about.exec();
}
