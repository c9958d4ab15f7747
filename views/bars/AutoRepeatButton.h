#pragma once
// A push button that goes on sending its command while it is held: the
// first repeat after 500 ms, then one every 200 ms. A press that did not
// repeat sends the command once when it is released over the button; a
// press that repeated sends nothing more on release.

#include <QBasicTimer>
#include <QPushButton>

#include <functional>

class CAutoRepeatButton : public QPushButton {
public:
  static constexpr int kFirstDelayMs = 500;
  static constexpr int kRepeatDelayMs = 200;

  explicit CAutoRepeatButton(const QString& text = QString(), QWidget* parent = nullptr);

  // What the button sends: once per press, or once per repeat.
  void SetCommand(std::function<void()> command) { command_ = std::move(command); }
  int RepeatCount() const { return repeats_; }

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

private:
  void Send();

  std::function<void()> command_;
  QBasicTimer timer_;
  int repeats_ = 0;
};
