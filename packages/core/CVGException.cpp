/*
 * Backs each exception with a reference-counted message, so copying one shares the string and
 * cannot throw, and prints a failed check before throwing for it.
 */
#include "core/CVGException.h"

#include <cstdio>

CVGException::CVGException(const char* text)
    : message(std::make_shared<const std::string>(text ? text : "")) {}

CVGException::CVGException(const std::string& text)
    : message(std::make_shared<const std::string>(text)) {}

const char* CVGException::what() const noexcept { return message->c_str(); }

void CVGFailedCheck(const char* reason, std::source_location where) {
  CVGFailedCheckAt(reason, static_cast<unsigned>(where.line()), where.file_name());
}

void CVGFailedCheckAt(const char* reason, unsigned line, const char* source) {
  std::fprintf(stderr, "failed at line %u in %s - %s\n", line, source ? source : "",
               reason ? reason : "");
  // Flushed before the throw, so the report is out even if nothing catches it.
  std::fflush(stderr);
  throw CVGAssertException();
}
