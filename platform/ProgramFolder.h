#pragma once
#include <filesystem>

namespace tavo::platform {

// The folder of the running program's executable; empty when it cannot be
// determined.
std::filesystem::path ProgramFolder();

}  // namespace tavo::platform
