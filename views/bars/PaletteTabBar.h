#pragma once
// The tab bar above the workspace: one tab per page, each carrying the
// command that shows its page. Choosing a tab posts that command; a right
// click opens the main menu's "&View".

#include <QTabBar>

#include <vector>

class CPaletteTabBar : public QTabBar {
public:
  static constexpr int kTemplate = 420;

  explicit CPaletteTabBar(QWidget* parent = nullptr);
  bool Create();
  // Appends a tab with the text of labelId for command, and selects it.
  void AddTab(int labelId, int command);
  // Selects the tab of command; a command that no tab carries changes
  // nothing.
  void SelectTab(int command);
  // The command of the selected tab, 0 when none is.
  int GetSelectedCommand() const;

protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  std::vector<int> commands_;
};
