/*
 * Finds the executable through Linux's /proc link, so the working folder and argv[0] play no part.
 */
#include "platform/ProgramFolder.h"

#include <system_error>

namespace tavo::platform {

std::filesystem::path ProgramFolder() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path();
}

}  // namespace tavo::platform
