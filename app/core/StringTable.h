#pragma once
// The program's texts: one table by id, the menu captions of commands, and
// the formatter of the texts' inserts ("%1", "%1!d!", "%2!s!", ...).

#include <string>
#include <string_view>
#include <vector>

// The framework's question before a modified document is replaced or closed.
inline constexpr int kAskToSaveText = 61446;
// The framework's name of a document that has no file yet.
inline constexpr int kUntitledText = 61443;

// The text of id, or empty when the table has none.
std::string LoadString(int id);
bool HasString(int id);

// The menu caption of a command ("&Make All\tCtrl+M"), or empty.
std::string LoadCaption(int id);

// A command's text: the status-bar prompt before the line break, the tool
// tip after it.
struct CommandText {
  std::string prompt;
  std::string tip;
};
CommandText SplitCommandText(int id);

// One insert, already as text; integers print in decimal.
struct FormatArg {
  FormatArg(std::string value) : text(std::move(value)) {}
  FormatArg(const char* value) : text(value) {}
  FormatArg(int value) : FormatArg(static_cast<long long>(value)) {}
  FormatArg(long long value);
  std::string text;
};

// Replaces "%N" and "%N!type!" (N from 1 to 9) by the N-th insert; an insert
// that was not given becomes empty. Inserts are never scanned again.
std::string FormatString(std::string_view pattern, const std::vector<FormatArg>& args);
