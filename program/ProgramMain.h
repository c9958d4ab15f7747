#pragma once
// The program from its command line to its end: a later start's hand-over,
// the unattended Make All front, or the window with its main loop.

#include <functional>

// The program's exit status. beforeMainLoop, when given, runs on the GUI
// thread just before the window's main loop starts (never in a Make All
// run).
int ProgramMain(int argc, char** argv, const std::function<void()>& beforeMainLoop = {});
