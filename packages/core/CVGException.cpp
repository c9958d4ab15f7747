#include "core/CVGException.h"

#include <cstdio>

CVGException::CVGException(const char* text)
    : message(std::make_shared<const std::string>(text ? text : "")) {}

CVGException::CVGException(const std::string& text)
    : message(std::make_shared<const std::string>(text)) {}

const char* CVGException::what() const noexcept { return message->c_str(); }

void CVGFailedCheck(const char* reason, std::source_location where) {
  std::fprintf(stderr, "failed at line %u in %s - %s\n", static_cast<unsigned>(where.line()),
               where.file_name(), reason ? reason : "");
  std::fflush(stderr);
  throw CVGAssertException();
}
