#pragma once
// A value from outside the program (a stored setting, a path read from a
// project or list file) as a message quotes it: at most a set number of its
// characters, followed by an ellipsis when there were more, with every byte
// that would upset a terminal or cut the line escaped. The tools that link
// nothing of the program use it too, so it is header only.

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/CVGJsonText.h"

// The characters a message shows of one outside value.
inline constexpr std::size_t kCVGShownCharacters = 200;

namespace cvg_shown_detail {

// Appends the shown form of the character at text[i] to out (valid UTF-8 as
// it is, line feed, carriage return and tab as \n, \r and \t, other control
// bytes, DEL and bytes outside a valid sequence as \xNN) and returns the
// index after it.
inline std::size_t AppendCharacter(std::string_view text, std::size_t i, std::string& out) {
  const auto c = static_cast<unsigned char>(text[i]);
  const std::size_t sequence = c >= 0x80 ? CVGUtf8Length(text.substr(i)) : 0;
  if (sequence > 0) {
    out.append(text, i, sequence);
    return i + sequence;
  }
  if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c < 0x20 || c >= 0x7F) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
  } else {
    out += static_cast<char>(c);
  }
  return i + 1;
}

inline constexpr const char* kEllipsis = "\u2026";

}  // namespace cvg_shown_detail

// text with a line feed, carriage return and tab as \n, \r and \t, the other
// control bytes, DEL and any byte outside a valid UTF-8 sequence as \xNN, and
// valid UTF-8 as it is; cut after limit characters (a character is one valid
// UTF-8 sequence or one byte outside one) with "…" when more follow.
inline std::string CVGShownText(std::string_view text, std::size_t limit = kCVGShownCharacters) {
  std::string out;
  out.reserve(text.size() < limit ? text.size() : limit);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++shown) {
    if (shown == limit) {
      out += cvg_shown_detail::kEllipsis;
      break;
    }
    i = cvg_shown_detail::AppendCharacter(text, i, out);
  }
  return out;
}

// A path as a message quotes it: shown as CVGShownText shows a value, but a
// path longer than limit characters keeps its end, where its file name is:
// the first limit / 2 characters, "…", then the last limit / 2.
inline std::string CVGShownPath(std::string_view path, std::size_t limit = kCVGShownCharacters) {
  const std::size_t tail = limit / 2;
  const std::size_t head = limit - tail;
  // Where the head ends, in the text and in the shown form.
  std::string out;
  std::size_t i = 0;
  for (std::size_t shown = 0; i < path.size() && shown < head; ++shown)
    i = cvg_shown_detail::AppendCharacter(path, i, out);
  // The last tail characters: a character takes at most four bytes, and a
  // start past (at most three) continuation bytes splits no valid sequence.
  const std::size_t window = 4 * tail + 3;
  std::size_t start = path.size() > window ? path.size() - window : 0;
  for (int skipped = 0; skipped < 3 && start < path.size() && start > i &&
                        (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80;
       ++skipped)
    ++start;
  if (start < i) start = i;
  std::vector<std::size_t> starts;
  for (std::size_t j = start; j < path.size();) {
    starts.push_back(j);
    std::string ignored;
    j = cvg_shown_detail::AppendCharacter(path, j, ignored);
  }
  if (start == i && starts.size() <= tail) {
    // Nothing between head and tail: the path fits.
    for (std::size_t j = i; j < path.size();) j = cvg_shown_detail::AppendCharacter(path, j, out);
    return out;
  }
  out += cvg_shown_detail::kEllipsis;
  for (std::size_t j = starts[starts.size() - tail]; j < path.size();)
    j = cvg_shown_detail::AppendCharacter(path, j, out);
  return out;
}

// A path as a message names a file: whole, with its control bytes escaped,
// while it is no longer than a path the system opens (PATH_MAX bytes); a
// longer one names no file (only a project or list file, which can store a
// path of any length, gives one) and is shown as CVGShownPath shows it.
inline std::string CVGShownFilePath(std::string_view path) {
  return path.size() <= PATH_MAX ? CVGShownText(path, PATH_MAX) : CVGShownPath(path);
}

// A number as a message shows it: the shortest text that reads back as the
// same value, whatever the locale.
template <typename Number>
std::string CVGShownNumber(Number value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}
