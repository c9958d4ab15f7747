#pragma once
// The program's own settings in its environment. A library that the program
// loads reads some of its settings there (the software GL driver's thread
// count), so the program sets them in its own environment; the programs it
// starts get the environment the user gave it, without them.

#include <string>
#include <vector>

namespace tavo::platform {

// Sets name to value in the process's environment unless the user set it
// already (the user's value stays), and remembers that the program set it.
// True when it set it. Call it before the process starts threads of its own.
bool SetOwnEnvironmentVariable(const char* name, const char* value);

// The environment that a program started from this one gets ("NAME=value"
// entries): the process's environment without the variables that the
// program set for itself.
std::vector<std::string> UserEnvironment();

}  // namespace tavo::platform
