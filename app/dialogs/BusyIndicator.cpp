/*
 * Draws a quarter arc turning over a full ring: a timer advances the frame number, paintEvent
 * turns it into an angle, and starting or stopping puts it back to zero.
 */
#include "app/dialogs/BusyIndicator.h"

#include <QPainter>

namespace {
constexpr int kBusyIndicatorFrames = 12;
}

CBusyIndicator::CBusyIndicator(QWidget* parent) : QWidget(parent) {
  setFixedSize(32, 32);
  timer_.setInterval(80);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % kBusyIndicatorFrames;
    update();
  });
}

void CBusyIndicator::Start() {
  frame_ = 0;
  timer_.start();
  update();
}

void CBusyIndicator::Stop() {
  timer_.stop();
  frame_ = 0;
  update();
}

void CBusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
  painter.setPen(QPen(palette().color(QPalette::Mid), 3));
  painter.drawEllipse(box);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 3, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock, so the minus sign
  // turns clockwise: frame 3 gives 90 degrees and a start of -1440.
  const int angle = frame_ * 360 / kBusyIndicatorFrames;
  painter.drawArc(box, -angle * 16, 90 * 16);
}
