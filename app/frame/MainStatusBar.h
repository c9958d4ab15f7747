#pragma once
// The main window's status bar: a message pane driven as a stack of texts
// (the bottom is the view's hint or "Ready", operations and hovered buttons
// push above it), and panes that show the project's state, each sized to its
// text, with a tip.

#include <QStatusBar>

#include <string>
#include <vector>

class QLabel;

// The panes of the main window's bar, in order; 0 is the message pane.
inline constexpr int kMainIndicators[] = {0, 40013, 40016, 40001, 40002, 40003};

class CMainStatusBar : public QStatusBar {
public:
  explicit CMainStatusBar(QWidget* parent = nullptr);

  // Sets up the panes of indicators (ids of the string table; 0 is the
  // message pane). The first line of each id's string is the pane's initial
  // text, the second line its tip.
  bool Create(QWidget* parent, const int* indicators, int count);
  bool SetIndicators(const int* indicators, int count);

  // The first line of the string of id; the "Ready" text for 0.
  static std::string LoadStatusText(int id);
  void PushText(int id);
  // With id 0 the top entry goes; else the highest entry equal to id's text,
  // or the top when none is. The bottom entry always stays.
  void PopText(int id);
  // Replaces the bottom entry; shown only when nothing is pushed above it.
  void SetBaseText(int id);
  // The same with words of the program's own (a step's kept work).
  void SetBaseWords(const std::string& text);
  // Shows text in the message pane; returns the text it replaced.
  std::string ShowText(const std::string& text);
  const std::vector<std::string>& Stack() const { return stack_; }

  // The panes after the message pane, by index in the indicator list.
  int PaneCount() const { return static_cast<int>(ids_.size()); }
  int GetItemId(int index) const;
  int CommandToIndex(int id) const;
  // Sets a pane's text and sizes the pane to it.
  void SetPaneText(int index, const std::string& text);
  std::string GetPaneText(int index) const;
  // The widget of a pane (the message pane's label for index 0).
  QLabel* Pane(int index) const;

private:
  void SizePane(int index);

  QLabel* message_ = nullptr;
  std::vector<int> ids_;
  std::vector<QLabel*> panes_;  // null at the message pane
  std::vector<std::string> stack_;
};
