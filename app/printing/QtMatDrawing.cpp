/*
 * Draws lines, shapes and text given in logical units on a painter, converting each point through
 * the current mapping just before the Qt call. Pens and brushes are set anew for each shape, so no
 * colour or width carries over from the one before. Text is laid out at a fixed pixel size and
 * scaled to the requested height, and its measured width is converted back to logical units.
 * Saving and restoring keeps the painter's state in step with the mapping and text height held
 * here.
 */
#include "app/printing/QtMatDrawing.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QString>

namespace {

// The pixel size the text is laid out at before it is scaled to its height.
constexpr int kFontPixels = 100;

// Dash and dot lengths in pen widths (a one-pixel pen for the thin lines),
// long enough to read as dashes and dots on paper.
const QList<qreal> kDashes{18, 6};
const QList<qreal> kDots{3, 3};

QColor ColourOf(const MatColour& c) { return QColor(c.r, c.g, c.b); }

// The size is passed along, so the text needs no terminating null.
QString TextOf(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

CQtMatDrawing::CQtMatDrawing(QPainter& painter) : painter_(painter) {
  // The application's font: the printed texts need no particular one.
  font_ = QGuiApplication::font();
  font_.setPixelSize(kFontPixels);
}

CQtMatDrawing::~CQtMatDrawing() {
  while (!kept_.empty()) Restore();
}

void CQtMatDrawing::Save() {
  // The painter's own stack covers its clip and pens but knows nothing of the mapping and text
  // height, which are kept beside it.
  painter_.save();
  kept_.push_back({mapping_, textHeight_});
}

void CQtMatDrawing::Restore() {
  // A surplus Restore does nothing, so it cannot pop a state that the painter's owner saved.
  if (kept_.empty()) return;
  painter_.restore();
  mapping_ = kept_.back().mapping;
  textHeight_ = kept_.back().textHeight;
  kept_.pop_back();
}

QPointF CQtMatDrawing::ToDevice(double x, double y) const {
  return QPointF(mapping_.originX + mapping_.scaleX * x, mapping_.originY + mapping_.scaleY * y);
}

QRectF CQtMatDrawing::DeviceRect(double x0, double y0, double x1, double y1) const {
  // With y upwards the vertical scale is negative and the corners arrive swapped; normalizing
  // gives a positive height.
  return QRectF(ToDevice(x0, y0), ToDevice(x1, y1)).normalized();
}

void CQtMatDrawing::ClipRect(double x0, double y0, double x1, double y1) {
  const QRectF rect = DeviceRect(x0, y0, x1, y1);
  // A nested clip can narrow the area already set but not widen it.
  painter_.setClipRect(rect, painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void CQtMatDrawing::Apply(const MatPen& pen, const MatBrush& brush) {
  if (pen.style == MatLine::None) {
    painter_.setPen(Qt::NoPen);
  } else {
    QPen qpen(ColourOf(pen.colour));
    if (pen.width <= 0) {
      qpen.setWidthF(0);  // cosmetic: one device pixel
      qpen.setCapStyle(Qt::FlatCap);
    } else {
      // One width has to serve both axes, so it uses their mean scale. At 600 dpi a width of 2
      // gives 2 * 0.236 = 0.47 pixels, which is raised to 1.
      const double scale = (std::fabs(mapping_.scaleX) + std::fabs(mapping_.scaleY)) / 2;
      qpen.setWidthF(std::max(1.0, pen.width * scale));
      qpen.setCapStyle(Qt::RoundCap);
      qpen.setJoinStyle(Qt::RoundJoin);
    }
    if (pen.style == MatLine::Dash) qpen.setDashPattern(kDashes);
    if (pen.style == MatLine::Dot) qpen.setDashPattern(kDots);
    painter_.setPen(qpen);
  }
  if (brush.none)
    painter_.setBrush(Qt::NoBrush);
  else
    painter_.setBrush(ColourOf(brush.colour));
}

void CQtMatDrawing::Line(double x0, double y0, double x1, double y1, const MatPen& pen) {
  Apply(pen, MatBrush{});
  painter_.drawLine(ToDevice(x0, y0), ToDevice(x1, y1));
}

void CQtMatDrawing::Ellipse(double x0, double y0, double x1, double y1, const MatPen& pen, const MatBrush& brush) {
  Apply(pen, brush);
  painter_.drawEllipse(DeviceRect(x0, y0, x1, y1));
}

void CQtMatDrawing::Rectangle(double x0, double y0, double x1, double y1, const MatPen& pen,
                              const MatBrush& brush) {
  Apply(pen, brush);
  painter_.drawRect(DeviceRect(x0, y0, x1, y1));
}

double CQtMatDrawing::TextScale() const { return textHeight_ * std::fabs(mapping_.scaleY) / kFontPixels; }

void CQtMatDrawing::Text(double x, double y, const std::string& text) {
  const double scale = TextScale();
  // Written as a negation so that a NaN scale is turned away along with zero.
  if (!(scale > 0) || text.empty()) return;
  const QFontMetricsF metrics(font_, painter_.device());
  painter_.save();
  painter_.translate(ToDevice(x, y));
  painter_.scale(scale, scale);
  painter_.setFont(font_);
  painter_.setPen(QPen(Qt::black));
  painter_.setBrush(Qt::NoBrush);
  // drawText places the baseline, so the ascent moves the text down until its top lies at the
  // given point.
  painter_.drawText(QPointF(0, metrics.ascent()), TextOf(text));
  painter_.restore();
}

double CQtMatDrawing::TextWidth(const std::string& text) const {
  // The width is divided by the horizontal scale below, so a zero scale has to leave here.
  if (mapping_.scaleX == 0) return 0;
  const QFontMetricsF metrics(font_, painter_.device());
  return metrics.horizontalAdvance(TextOf(text)) * TextScale() / std::fabs(mapping_.scaleX);
}

MatMapping PrintableMapping(double dpiX, double dpiY) {
  MatMapping mapping;
  mapping.scaleX = dpiX / 2540.0;
  mapping.scaleY = -dpiY / 2540.0;
  return mapping;
}

MatMapping PrintableMapping(const QPaintDevice& device) {
  return PrintableMapping(device.logicalDpiX(), device.logicalDpiY());
}
