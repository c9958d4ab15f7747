#pragma once
// The windows that greet the user, put into the main window's places: the
// splash shown when the main frame is made, the welcome dialog of 41250 and
// 41255, and the about box of the application's About command (57664).

#include <QList>
#include <QPixmap>

#include <functional>

class CCommandRouter;
class QWidget;

// The processing bar's normal images, or none when the bar given is not the
// program's processing bar.
using ProcessingBarImages = std::function<const QList<QPixmap>*(QWidget* processingBar)>;

void RegisterGreetingWindows(CCommandRouter& router, ProcessingBarImages images = {});

// The about box, modally over the main window.
void RunAboutBox();
