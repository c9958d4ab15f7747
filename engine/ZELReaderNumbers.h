#pragma once
// Number conversions of the project-file reader, independent of the locale.
// The lenient ones behave like the C conversions (leading blanks, a sign,
// the longest number at the start, 0 when there is none); the strict ones
// accept the whole token or nothing.

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

namespace zelreader {

inline const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// atof / strtod.
inline double LenientReal(const std::string& text) {
  const char* p = SkipBlanks(text.data(), text.data() + text.size());
  const char* end = text.data() + text.size();
  bool negate = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negate = *p == '-';
    ++p;
    if (p < end && (*p == '+' || *p == '-')) return 0.0;
  }
  double value = 0.0;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec != std::errc()) return 0.0;
  return negate ? -value : value;
}

// The whole text as a real: an optional sign, then a number as strtod reads
// it in the C locale (no blanks, no hexadecimal form, nothing after it).
inline std::optional<double> StrictReal(const std::string& text) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  bool negate = false;
  if (p < end && (*p == '+' || *p == '-')) negate = *p++ == '-';
  if (p == end || *p == '+' || *p == '-') return std::nullopt;
  double value = 0.0;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return negate ? -value : value;
}

// atoi, saturated at the int range.
inline int LenientInt(const std::string& text) {
  const char* end = text.data() + text.size();
  const char* p = SkipBlanks(text.data(), end);
  bool negate = false;
  if (p < end && (*p == '+' || *p == '-')) negate = *p++ == '-';
  long long value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negate) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The whole text as an unsigned number in C notation: "0x" hexadecimal, a
// leading 0 octal, else decimal. No sign, no blanks, no overflow.
inline std::optional<std::uint64_t> StrictCUnsigned(const std::string& text) {
  int base = 10;
  std::size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    start = 1;
  }
  if (start >= text.size()) return std::nullopt;
  std::uint64_t value = 0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  const auto result = std::from_chars(first, last, value, base);
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

// The whole text as a signed number in C notation, within the int range.
inline std::optional<int> StrictCInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  bool negate = false;
  std::string digits = text;
  if (text[0] == '-' || text[0] == '+') {
    negate = text[0] == '-';
    digits = text.substr(1);
  }
  const auto value = StrictCUnsigned(digits);
  if (!value) return std::nullopt;
  if (negate) {
    if (*value > static_cast<std::uint64_t>(INT_MAX) + 1) return std::nullopt;
    return static_cast<int>(-static_cast<long long>(*value));
  }
  if (*value > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
  return static_cast<int>(*value);
}

// The whole text as a decimal integer with an optional sign.
inline std::optional<long long> StrictDecimal(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first < last && *first == '+') ++first;
  if (first == last) return std::nullopt;
  long long value = 0;
  const auto result = std::from_chars(first, last, value, 10);
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

// The whole text as hexadecimal digits without prefix.
inline std::optional<std::uint64_t> StrictHex(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* last = text.data() + text.size();
  const auto result = std::from_chars(text.data(), last, value, 16);
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

// Whether the whole text reads as a number of any kind the file holds: a
// real (also one beyond the double range), a C integer with an optional
// sign, hexadecimal after "0x" included.
inline bool LooksLikeNumber(const std::string& text) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (p == end) return false;
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (p += 2; p < end; ++p)
      if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    return true;
  }
  double value = 0.0;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  return result.ptr == end && (result.ec == std::errc() || result.ec == std::errc::result_out_of_range);
}

}  // namespace zelreader
