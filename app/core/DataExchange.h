#pragma once
// Moving whole numbers between dialog edits and their members, with the
// range check and message of OK.

#include "engine/ZELSettings.h"

class QLineEdit;
class QString;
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

// A value the program holds, which may lie outside the range its edit
// takes (a project's texture map size, say) or need more digits than the
// edit shows: ShowHeld puts its text in the edit and remembers that text.
// While the edit shows it, ExchangeSetting below leaves the value as it is,
// with no check; a text the user changed is read and checked.
void ShowHeld(QLineEdit* edit, const QString& text);
bool ShowsHeld(const QLineEdit* edit);

// A setting's field, as the setting's row says (engine/ZELSettings.h).
// ShowSetting puts value in the edit as the row shows it, held (ShowHeld)
// unless the row refuses held values. ExchangeSetting reads it back: a text
// the user typed is checked against the row's typed range (the range
// message shows the row's digits); a held value the edit still shows stays
// as it is. A field whose row takes the nearer end is narrowed by its page
// before it is shown.
void ShowSetting(QLineEdit* edit, ZELSettingId id, double value);
bool ExchangeSetting(QLineEdit* edit, ZELSettingId id, int& value, QWidget* owner);
bool ExchangeSetting(QLineEdit* edit, ZELSettingId id, float& value, QWidget* owner);
bool ExchangeSetting(QLineEdit* edit, ZELSettingId id, double& value, QWidget* owner);
// The row's range message for a typed value: kParseIntRange for a whole
// number, kParseRealRange otherwise, with the row's limits as it shows them.
bool RefuseOutsideRange(QLineEdit* edit, ZELSettingId id, QWidget* owner);
