// The splash window's state and its event filter.

#include "app/frame/Splash.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "app/core/CommandRouter.h"
#include "app/core/ZELApp.h"

namespace {
bool g_enabled = false;
int g_command = 0;
QPointer<QWidget> g_splash;
}  // namespace

void EnableSplash(bool enable) { g_enabled = enable; }
bool IsSplashEnabled() { return g_enabled; }
void SetSplashCommand(int id) { g_command = id; }
int GetSplashCommand() { return g_command; }
void SetSplashWindow(QWidget* splash) { g_splash = splash; }
QWidget* GetSplashWindow() { return g_splash.data(); }

void HideSplash() {
  QWidget* splash = g_splash.data();
  if (!splash) return;
  g_splash = nullptr;
  splash->hide();
  // It may be in the middle of delivering its own event.
  splash->deleteLater();
  QWidget* main = CZELApp::GetMainWindow();
  if (main) main->repaint();
  if (g_command != 0 && main)
    PostCommand(g_command, main);
}

bool SplashPreTranslate(QObject*, QEvent* event) {
  if (!g_splash) return false;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Keeps a shortcut from firing: the key press itself comes next.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
      HideSplash();
      return true;
    default:
      return false;
  }
}
