#pragma once
// The small bar in the lower-left corner of each image view pane: first,
// previous, next and last photograph of the project. Holding previous or
// next steps on.

#include <QWidget>

#include <functional>

class CAutoRepeatButton;
class QPushButton;

class CPaneNavigationBar : public QWidget {
public:
  static constexpr int kFirstButton = 5074;
  static constexpr int kPreviousButton = 5073;
  static constexpr int kNextButton = 5071;
  static constexpr int kLastButton = 5072;

  // step(steps, pane) is called with -9999, -1, 1 or 9999.
  CPaneNavigationBar(QWidget* parent, int paneIndex, std::function<void(int, int)> step);

  int PaneIndex() const { return pane_; }
  // The button with that control id, or none.
  QPushButton* Button(int id) const;

private:
  int pane_;
  std::function<void(int, int)> step_;
  QPushButton* first_ = nullptr;
  CAutoRepeatButton* previous_ = nullptr;
  CAutoRepeatButton* next_ = nullptr;
  QPushButton* last_ = nullptr;
};
