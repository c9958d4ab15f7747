/*
 * Reports numerical failures on stderr and by exception, and allocates the storage of dvector,
 * which uses that report for a bad range or exhausted memory.
 */
#include "Numerics/CVGNumericalMethods.h"

#include <cstdio>
#include <limits>
#include <new>

#include "core/CVGException.h"

void NumericalMethodError(const char* message) {
  std::fputs("Numerical Recipes run-time error...\n", stderr);
  std::fprintf(stderr, "%s\n", message);
  std::fputs("...now exiting to system...\n", stderr);
  std::fflush(stderr);
  throw CVGNumericsException(message);
}

dvector::dvector(long nl, long nh) : low(nl), high(nh) {
  // nh - nl + 2 elements (one spare); nh = nl - 1 is an empty vector.
  constexpr std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(double) - 2;
  std::size_t count = 0;
  if (nh >= nl) {
    // The unsigned difference cannot overflow as a signed one could. For nl = 1 and nh = 3 it is
    // 2, so count is 4: three elements and the spare.
    const auto span = static_cast<unsigned long>(nh) - static_cast<unsigned long>(nl);
    if (span <= limit) count = static_cast<std::size_t>(span) + 2;
  } else if (static_cast<unsigned long>(nl) - static_cast<unsigned long>(nh) == 1) {
    count = 1;
  }
  if (count == 0) NumericalMethodError("allocation failure in dvector()");
  values.reset(new (std::nothrow) double[count]());
  if (!values) NumericalMethodError("allocation failure in dvector()");
}
