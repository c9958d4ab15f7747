/*
 * Reports misuse of an image operator, tracing it before throwing.
 */
#include "imaging/CVGImageDispatch.h"

#include "core/Trace.h"

void CVGProgrammingError(const char* opName, const char* what) {
  Trace("%s: %s", opName, what);
  throw CVGException("programming error");
}
