/*
 * Records which environment variables the process set for itself and leaves them out of the
 * environment handed to child programs. Both functions hold one mutex, which guards the name list
 * but not environment changes made elsewhere.
 */
#include "platform/ProgramEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace tavo::platform {

namespace {

// The names the program set for itself. The environment is the process's;
// so is this list.
std::mutex g_ownLock;
std::vector<std::string>& OwnNames() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

bool SetOwnEnvironmentVariable(const char* name, const char* value) {
  const std::lock_guard<std::mutex> lock(g_ownLock);
  // A variable present with an empty value counts as set and is kept.
  if (std::getenv(name) != nullptr) return false;
  if (::setenv(name, value, 0) != 0) return false;
  std::vector<std::string>& names = OwnNames();
  // A name is already listed when it was set here, unset since and set again.
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  return true;
}

std::vector<std::string> UserEnvironment() {
  const std::lock_guard<std::mutex> lock(g_ownLock);
  const std::vector<std::string>& names = OwnNames();
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const std::size_t length = equals == nullptr ? std::strlen(*entry) : std::size_t(equals - *entry);
    const bool own = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      // Equal length is required, so an own name AB does not also drop ABC=1.
      return name.size() == length && name.compare(0, length, *entry, length) == 0;
    });
    if (!own) result.emplace_back(*entry);
  }
  return result;
}

}  // namespace tavo::platform
