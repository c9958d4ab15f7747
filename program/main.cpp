// tavo3d: the program.

#include "program/ProgramMain.h"

// The session bus library keeps one allocation for the life of the process,
// and so do Mesa's GLX driver and its DRI driver (kept loaded at the end of
// a build that checks for leaks, so that they can be named); fontconfig
// loses two of its own blocks when the configuration folder's path is long.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\nleak:libfontconfig.so\n";
}

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
