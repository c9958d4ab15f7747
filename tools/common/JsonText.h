#pragma once
// JSON text for the command-line tools' output.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/CVGJsonText.h"

namespace tooljson {

// A JSON string (see CVGJsonString).
inline std::string String(std::string_view text) { return CVGJsonString(text); }

// A number in the shortest form that reads back exactly, independent of the
// locale; null when it is not finite.
inline std::string Number(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

inline std::string Array(const std::vector<double>& values) {
  std::string out = "[";
  for (std::size_t k = 0; k < values.size(); ++k) out += (k ? "," : "") + Number(values[k]);
  return out + "]";
}

}  // namespace tooljson
