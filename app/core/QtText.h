#pragma once
// Text of the program's own strings (UTF-8) for Qt widgets.

#include <QString>

#include <string>

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
