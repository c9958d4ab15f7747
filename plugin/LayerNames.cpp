/*
 * Splits a layer's name into a base name and a header comment, makes the base fit for a file name
 * and then makes it unique. BaseNameSet remembers what it handed out, so one set must serve a
 * whole export.
 */
#include "plugin/LayerNames.h"

#include <algorithm>
#include <cstring>

namespace tavo::plugin {

LayerName SplitLayerName(const std::string& name) {
  LayerName result;
  std::size_t cut = name.find(" ( fLen:");
  if (cut == std::string::npos) cut = name.find(" ( f:");
  if (cut == std::string::npos) {
    result.base = name;
    return result;
  }
  result.base = name.substr(0, cut);
  // Skips the space before the bracket: "Cup ( f:50)" gives "Cup" and "( f:50)".
  result.comment = name.substr(cut + 1);
  result.hasComment = true;
  for (char& c : result.comment)
    if (c == '\r' || c == '\n') c = ' ';
  return result;
}

std::string SanitiseBaseName(const std::string& base) {
  std::string out;
  out.reserve(base.size());
  for (std::size_t i = 0; i < base.size(); ++i) {
    const auto c = static_cast<unsigned char>(base[i]);
    // Takes dots in pairs, so "..." becomes "_.".
    if (c == '.' && i + 1 < base.size() && base[i + 1] == '.') {
      out += '_';
      ++i;
      continue;
    }
    const bool bad = c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|,", static_cast<char>(c)) != nullptr;
    out += bad ? '_' : static_cast<char>(c);
  }
  if (out.empty()) out = "_";
  return out;
}

std::string BaseNameSet::Take(const std::string& base) {
  auto fold = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
  };
  std::string name = base;
  // The number is added to base, not to the last try, so a third "Cup" gives "Cup_3"; suffixed
  // names are checked and recorded too.
  for (int k = 2; std::find(taken.begin(), taken.end(), fold(name)) != taken.end(); ++k)
    name = base + "_" + std::to_string(k);
  taken.push_back(fold(name));
  return name;
}

}  // namespace tavo::plugin
