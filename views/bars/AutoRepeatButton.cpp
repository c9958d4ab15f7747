#include "views/bars/AutoRepeatButton.h"

#include <QMouseEvent>
#include <QTimerEvent>

CAutoRepeatButton::CAutoRepeatButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  // The button keeps its own timer: Qt's repeat would send on release too.
  setAutoRepeat(false);
  setFocusPolicy(Qt::NoFocus);
}

void CAutoRepeatButton::Send() {
  if (command_) command_();
}

void CAutoRepeatButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    timer_.start(kFirstDelayMs, Qt::PreciseTimer, this);
    repeats_ = 0;
  }
  QPushButton::mousePressEvent(event);
}

void CAutoRepeatButton::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) {
    QPushButton::timerEvent(event);
    return;
  }
  if (!isDown()) return;
  timer_.start(kRepeatDelayMs, Qt::PreciseTimer, this);
  ++repeats_;
  Send();
}

void CAutoRepeatButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QPushButton::mouseReleaseEvent(event);
    return;
  }
  timer_.stop();
  const bool send = isDown() && repeats_ == 0 && hitButton(event->position().toPoint());
  // The button's own click is not generated: one press is one command, or
  // one per repeat.
  setDown(false);
  event->accept();
  if (send) Send();
}
