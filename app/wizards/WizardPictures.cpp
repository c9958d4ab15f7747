/*
 * Draws the wizards' pictures with QPainter, afresh at every call, since nothing is kept between
 * calls. WizardPicture picks the drawing function by id, and WizardIcon cuts one square cell out
 * of a strip it has drawn that way. Strip cells stand side by side from the left, so cell n begins
 * at x = 16 * n, and the drawing code, the cell order and the counts in WizardIcon must agree.
 */
#include "app/wizards/WizardPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

constexpr int kWizardIconSize = 16;

// A box in two-point perspective, the program's sign.
void WizardPicturesDrawBox(QPainter& painter, const QRectF& area, const QColor& ink) {
  // The corners are fractions of the area, so one drawing serves both sizes. In the header's 41 x
  // 41 area at (4, 4), top is (24.5, 8.1), middle is (24.5, 24.5) and the sides drop by 16.4.
  const double w = area.width();
  const double h = area.height();
  const QPointF top(area.left() + w * 0.5, area.top() + h * 0.1);
  const QPointF left(area.left() + w * 0.1, area.top() + h * 0.3);
  const QPointF right(area.left() + w * 0.9, area.top() + h * 0.3);
  const QPointF middle(area.left() + w * 0.5, area.top() + h * 0.5);
  const QPointF down(0, h * 0.4);
  painter.setPen(QPen(ink, std::max(1.0, w / 24)));
  // Three shades of one ink, lightest on top and darkest on the right, make the faces read as a
  // solid.
  painter.setBrush(ink.lighter(170));
  painter.drawPolygon(QPolygonF({top, right, middle, left}));
  painter.setBrush(ink.lighter(130));
  painter.drawPolygon(QPolygonF({left, middle, middle + down, left + down}));
  painter.setBrush(ink);
  painter.drawPolygon(QPolygonF({middle, right, right + down, middle + down}));
}

QPixmap WizardPicturesStrip(int count) {
  QPixmap strip(kWizardIconSize * count, kWizardIconSize);
  // A new pixmap's pixels are undefined until filled.
  strip.fill(Qt::transparent);
  return strip;
}

QPixmap WizardPicturesArrows() {
  QPixmap strip = WizardPicturesStrip(4);
  QPainter painter(&strip);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(40, 40, 40));
  // x is the triangle's left edge whichever way it points; it is 7 wide and 10 high, centred on y
  // = 8.
  const auto triangle = [&](double x, bool pointsLeft) {
    const double tip = pointsLeft ? x : x + 7;
    const double base = pointsLeft ? x + 7 : x;
    painter.drawPolygon(QPolygonF({QPointF(tip, 8), QPointF(base, 3), QPointF(base, 13)}));
  };
  // first: bar and left arrow; previous; next; last: right arrow and bar.
  painter.drawRect(QRectF(3, 3, 2, 10));
  triangle(5, true);
  triangle(16 + 4, true);
  triangle(32 + 5, false);
  // Mirrors the first cell: the triangle spans 4 to 11 within its cell and the bar 11 to 13,
  // against 5 to 12 and 3 to 5 there.
  triangle(48 + 4, false);
  painter.drawRect(QRectF(48 + 11, 3, 2, 10));
  return strip;
}

QPixmap WizardPicturesStages() {
  QPixmap strip = WizardPicturesStrip(3);
  QPainter painter(&strip);
  painter.setRenderHint(QPainter::Antialiasing);
  // waiting: a hollow grey ring.
  painter.setPen(QPen(QColor(150, 150, 150), 2));
  // No brush is set yet, so the ring stays hollow.
  painter.drawEllipse(QRectF(3, 3, 10, 10));
  // done: a green tick.
  painter.setPen(QPen(QColor(20, 140, 40), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(QPolygonF({QPointF(16 + 3, 8), QPointF(16 + 6.5, 12), QPointF(16 + 13, 4)}));
  // running: an orange arrow.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(230, 130, 0));
  painter.drawPolygon(QPolygonF({QPointF(32 + 3, 3), QPointF(32 + 13, 8), QPointF(32 + 3, 13)}));
  return strip;
}

QPixmap WizardPicturesHeader() {
  QPixmap picture(49, 49);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  WizardPicturesDrawBox(painter, QRectF(4, 4, 41, 41), QColor(40, 90, 170));
  return picture;
}

QPixmap WizardPicturesWatermark() {
  QPixmap picture(164, 314);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fade(0, 0, 0, 314);
  fade.setColorAt(0, QColor(30, 70, 140));
  fade.setColorAt(1, QColor(150, 190, 230));
  // The gradient covers every pixel, so no transparent fill is needed first.
  painter.fillRect(picture.rect(), fade);
  WizardPicturesDrawBox(painter, QRectF(32, 110, 100, 100), QColor(240, 240, 250));
  return picture;
}

}  // namespace

QPixmap WizardPicture(int id) {
  switch (id) {
    case 506: return WizardPicturesHeader();
    case 507: return WizardPicturesWatermark();
    case 509: return WizardPicturesArrows();
    case 510: return WizardPicturesStages();
    default: return {};
  }
}

QIcon WizardIcon(int id, int index) {
  // A count of 0 makes every index fail for other ids; index 3 is valid for 509 but not for 510.
  const int count = id == 509 ? 4 : id == 510 ? 3 : 0;
  if (index < 0 || index >= count) return {};
  return QIcon(WizardPicture(id).copy(index * kWizardIconSize, 0, kWizardIconSize, kWizardIconSize));
}
