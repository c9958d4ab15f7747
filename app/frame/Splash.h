#pragma once
// The splash window's program-wide state: whether it is enabled, the window
// shown (at most one), and the command posted to the main window when it
// goes away.

class QEvent;
class QObject;
class QWidget;

void EnableSplash(bool enable);
bool IsSplashEnabled();
void SetSplashCommand(int id);
int GetSplashCommand();

// The splash window registers itself while it shows.
void SetSplashWindow(QWidget* splash);
QWidget* GetSplashWindow();

// Closes the splash window, repaints the main window and posts the pending
// command to it.
void HideSplash();

// While a splash window shows, a key or mouse button going down closes it
// and is taken (true); everything else passes.
bool SplashPreTranslate(QObject* receiver, QEvent* event);
