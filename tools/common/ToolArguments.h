#pragma once
// Command lines of the developer tools: --help prints the usage on the
// standard output (exit 0); an option the tool does not know, or one left
// without its value, prints the usage on the error stream (exit 2). "--"
// ends the options. A numeric option's value is held to its range, and a
// refusal states the range.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace toolargs {

struct Arguments {
  int exitStatus = -1;  // -1: go on; otherwise end the tool with it
  std::vector<std::string> positional;
  std::set<std::string> flags;                 // given flags
  std::map<std::string, std::string> values;  // given options with their values
};

inline Arguments Parse(int argc, char** argv, const char* usage, const std::vector<std::string>& flags = {},
                       const std::vector<std::string>& valued = {}) {
  Arguments out;
  auto known = [](const std::vector<std::string>& list, const std::string& arg) {
    return std::find(list.begin(), list.end(), arg) != list.end();
  };
  bool options = true;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      std::fputs(usage, stdout);
      out.exitStatus = std::fflush(stdout) == 0 ? 0 : 1;
      return out;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      if (known(flags, arg)) {
        out.flags.insert(arg);
      } else if (known(valued, arg) && k + 1 < argc) {
        out.values[arg] = argv[++k];
      } else {
        std::fprintf(stderr, "%s: %s %s\n", argv[0],
                     known(valued, arg) ? "missing value for" : "unknown option", arg.c_str());
        std::fputs(usage, stderr);
        out.exitStatus = 2;
        return out;
      }
    } else {
      out.positional.push_back(arg);
    }
  }
  return out;
}

// The values a numeric option takes: min to max (max infinite: no upper
// bound; min itself excluded where above), whole numbers only where whole,
// in unit (empty for a count or a seed).
struct Range {
  double min;
  double max;
  bool whole;
  const char* unit;
  bool above = false;
};

inline std::string RangeNumber(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// "<option> must be a whole number from 1 to 8192 (texels)".
inline std::string RangeText(std::string_view option, const Range& range) {
  std::string text = std::string(option) + " must be " + (range.whole ? "a whole number " : "a number ");
  if (std::isinf(range.max))
    text += (range.above ? "above " : "of at least ") + RangeNumber(range.min);
  else
    text += (range.above ? "above " : "from ") + RangeNumber(range.min) + " to " + RangeNumber(range.max);
  return *range.unit ? text + " (" + range.unit + ")" : text;
}

// The value when the whole text is a finite number within the range.
inline std::optional<double> InRange(std::string_view text, const Range& range) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return std::nullopt;
  if (value < range.min || (range.above && value == range.min) || value > range.max ||
      (range.whole && value != std::floor(value)))
    return std::nullopt;
  return value;
}

// The usage on the error stream, exit status 2: for a wrong number of
// arguments.
inline int Refuse(const char* usage) {
  std::fputs(usage, stderr);
  return 2;
}

}  // namespace toolargs
