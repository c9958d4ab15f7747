#pragma once
// The cause line of a failed piece of work: the exception's words, or for a
// want of memory that memory ran out, for what the work was making when that
// is given, and which setting would need less when one would. The program's
// steps and the developer tools say it in the same words. (Header only: the
// tools use it too.)

#include <exception>
#include <new>
#include <string>
#include <system_error>

// "not enough memory for a texture map of 1024 by 1024 texels; a smaller
// texture map size needs less", or failure.what() when it is no want of
// memory.
inline std::string CVGFailureCause(const std::exception& failure, const std::string& memoryFor = {},
                                   const std::string& lessMemory = {}) {
  if (dynamic_cast<const std::bad_alloc*>(&failure) == nullptr) return failure.what();
  std::string cause = "not enough memory";
  if (!memoryFor.empty()) cause += " for " + memoryFor;
  if (!lessMemory.empty()) cause += "; " + lessMemory + " needs less";
  return cause;
}

// The cause line of a failure that no step caught (a run's start or end, an
// event's handler): a want of memory, a thread that the system refused to
// start ("a thread could not be started: Resource temporarily unavailable"),
// else the exception's words.
inline std::string CVGRunFailureCause(const std::exception& failure) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure);
      system != nullptr && system->code() == std::errc::resource_unavailable_try_again)
    return std::string("a thread could not be started: ") + failure.what();
  return CVGFailureCause(failure);
}
