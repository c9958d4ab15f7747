#pragma once
// The printed figures' drawing surface over a QPainter: a printer page, an
// image or a widget. Logical coordinates go to the painter's device through
// the surface's mapping; the painter's own transform stays as it was given.

#include <vector>

#include <QFont>
#include <QRectF>

#include "app/printing/MatDrawing.h"

class QPainter;
class QPaintDevice;

class CQtMatDrawing : public CMatDrawing {
public:
  // Draws with painter, which must be active for as long as the surface is
  // used. The mapping starts as the identity.
  explicit CQtMatDrawing(QPainter& painter);
  CQtMatDrawing(const CQtMatDrawing&) = delete;
  CQtMatDrawing& operator=(const CQtMatDrawing&) = delete;
  // Undoes any Save left unrestored.
  ~CQtMatDrawing() override;

  void Save() override;
  void Restore() override;
  MatMapping GetMapping() const override { return mapping_; }
  void SetMapping(const MatMapping& mapping) override { mapping_ = mapping; }
  void ClipRect(double x0, double y0, double x1, double y1) override;
  void Line(double x0, double y0, double x1, double y1, const MatPen& pen) override;
  void Ellipse(double x0, double y0, double x1, double y1, const MatPen& pen, const MatBrush& brush) override;
  void Rectangle(double x0, double y0, double x1, double y1, const MatPen& pen, const MatBrush& brush) override;
  void SetTextHeight(double height) override { textHeight_ = height; }
  void Text(double x, double y, const std::string& text) override;
  double TextWidth(const std::string& text) const override;

  // The device point of a logical point.
  QPointF ToDevice(double x, double y) const;

private:
  struct Kept {
    MatMapping mapping;
    double textHeight;
  };
  void Apply(const MatPen& pen, const MatBrush& brush);
  QRectF DeviceRect(double x0, double y0, double x1, double y1) const;
  // The device size of the text height; the font is drawn at a fixed pixel
  // size and scaled to it, so that any height draws exactly.
  double TextScale() const;

  QPainter& painter_;
  MatMapping mapping_;
  double textHeight_ = 0;
  QFont font_;
  std::vector<Kept> kept_;
};

// Hundredths of a millimetre, y upwards, with the origin at the device's
// printable corner (its top-left pixel's corner), for a device of dpiX by
// dpiY dots per inch. No correction for the printer's physical offset.
MatMapping PrintableMapping(double dpiX, double dpiY);
// The same for a paint device, from its logical resolution.
MatMapping PrintableMapping(const QPaintDevice& device);
