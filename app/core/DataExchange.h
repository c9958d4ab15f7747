#pragma once
// Moving whole numbers between dialog edits and their members, with the
// range check and message of OK.

class QLineEdit;
class QWidget;

// The framework's data-exchange messages.
constexpr int kParseInt = 61712;
constexpr int kParseReal = 61713;
constexpr int kParseIntRange = 61714;
constexpr int kParseRealRange = 61715;

// Reads edit as an integer within low..high into value. When it holds no
// integer or one outside the range, shows the range message, puts the focus
// on the edit and returns false (value unchanged).
bool ExchangeIntInRange(QLineEdit* edit, int low, int high, int& value, QWidget* owner);

// Reads edit as a number within low..high into value, likewise; the range
// message shows the limits with six significant digits.
bool ExchangeFloatInRange(QLineEdit* edit, float low, float high, float& value, QWidget* owner);
