#pragma once
// The program's menus as data: the main menu (101) and the menus that the
// workspace's pages bring to the main window (201 mask, 203 model, 864
// markers), built into Qt menus of the router's actions; and accelerator
// table 100.

#include <QKeySequence>

#include <string>
#include <vector>

class CCommandRouter;
class QMenu;
class QMenuBar;
class QWidget;

// A menu item (command, with its caption), a separator (neither), or a
// popup (caption and children).
struct MenuNode {
  std::string caption;
  int command = 0;
  std::vector<MenuNode> children;
  bool IsPopup() const { return command == 0 && !caption.empty(); }
  bool IsSeparator() const { return command == 0 && caption.empty(); }
};

// The popups of a menu resource, in order; empty for an unknown id.
const std::vector<MenuNode>& MenuResource(int id);
// Replaces popup index of resource id (the pages' views fill their menus).
void SetMenuPopup(int id, std::size_t index, MenuNode popup);

// A Qt menu of the popup; items are the router's actions, captioned as in
// the popup, and the menu runs the enabling pass when it opens.
QMenu* BuildPopupMenu(const MenuNode& popup, CCommandRouter& router, QWidget* parent);
// Fills bar with the top-level popups of resource id.
void BuildMenuBar(QMenuBar* bar, int id, CCommandRouter& router);

struct Accelerator {
  QKeySequence key;
  int command;
};
// Accelerator table 100: 32 keys of 29 commands.
const std::vector<Accelerator>& AcceleratorTable();
// Gives each command of the table its keys as shortcuts and adds the
// actions to window, so the keys work whatever menus are shown.
void InstallAccelerators(QWidget* window, CCommandRouter& router);
