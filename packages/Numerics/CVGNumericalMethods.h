#pragma once
// Helpers of the iterative numerical routines: the run-time error report and
// vectors of doubles indexed from an arbitrary first index.

#include <cstddef>
#include <memory>

// Writes the three-line report of an unrecoverable numerical failure to
// stderr and throws CVGNumericsException carrying message.
[[noreturn]] void NumericalMethodError(const char* message);

// A vector of doubles indexable from nl to nh (a one-based vector when nl is
// 1). Owns its storage; elements start at 0. Indexing is unchecked.
class dvector {
public:
  // Reports "allocation failure in dvector()" through NumericalMethodError
  // when the storage cannot be had (or nh < nl - 1).
  dvector(long nl, long nh);

  dvector(dvector&&) noexcept = default;
  dvector& operator=(dvector&&) noexcept = default;
  dvector(const dvector&) = delete;
  dvector& operator=(const dvector&) = delete;

  double& operator[](long i) noexcept { return values[static_cast<std::size_t>(i - low)]; }
  double operator[](long i) const noexcept { return values[static_cast<std::size_t>(i - low)]; }

  // Element nl, the start of the zero-based view of the elements.
  double* data() noexcept { return values.get(); }
  const double* data() const noexcept { return values.get(); }

  long Low() const noexcept { return low; }
  long High() const noexcept { return high; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(high - low + 1); }

private:
  std::unique_ptr<double[]> values;
  long low;
  long high;
};
