#pragma once
// Context help (Shift+F1, command 57669): Qt's What's This mode over the
// program's windows. A click on a bar button, a menu item or a dialog
// control then shows the prompt of its command or control, the first line
// of the string table's text for its id (a control without one shows its
// tool tip); Esc leaves the mode.

#include <QPoint>
#include <QString>

#include <functional>

class CCommandRouter;
class QWidget;

// Registers 57669 on the frame's level of the router (while window lives)
// and answers the What's This questions of every widget.
void InstallContextHelp(QWidget* window, CCommandRouter& router);

// The help of a widget: the prompt of the id its object name ends with
// ("button40100", "edit2300", "1500"), else its tool tip; empty for none.
QString ContextHelpText(const QWidget* widget);

// Shows the help; by default Qt's What's This window. Tests watch it; an
// empty function restores the default.
using ContextHelpShower = std::function<void(const QPoint& globalPos, const QString& text, QWidget* widget)>;
void SetContextHelpShower(ContextHelpShower shower);
