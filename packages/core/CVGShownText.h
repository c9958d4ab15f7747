#pragma once
// A value from outside the program (a stored setting, a path read from a
// project or list file) as a message quotes it: at most a set number of its
// characters, followed by an ellipsis when there were more, with every byte
// that would upset a terminal or cut the line escaped. The tools that link
// nothing of the program use it too, so it is header only.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/CVGJsonText.h"

// The characters a message shows of one outside value.
inline constexpr std::size_t kCVGShownCharacters = 200;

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
      out += "\u2026";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t sequence = c >= 0x80 ? CVGUtf8Length(text.substr(i)) : 0;
    if (sequence > 0) {
      out.append(text, i, sequence);
      i += sequence;
      continue;
    }
    ++i;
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
  }
  return out;
}
