// tavo3d: the program.

#include "program/ProgramMain.h"

// The session bus library keeps one allocation for the life of the process;
// fontconfig loses two of its own blocks when the configuration folder's path
// is long.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
