#pragma once
// The drawing surface of the printed figures (the calibration mat and the
// lens grid): lines, ellipses, rectangles and text in logical coordinates
// that a mapping takes to the device (a printer page, an image, a window).
// Plain C++: the figures and the page maths are drawn and tested without a
// toolkit; a painter adapter draws on the real devices.

#include <cstdint>
#include <string>

struct MatColour {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const MatColour&, const MatColour&) = default;
};
inline constexpr MatColour kMatBlack{0, 0, 0};
inline constexpr MatColour kMatWhite{255, 255, 255};

enum class MatLine { Solid, Dash, Dot, None };

struct MatPen {
  MatLine style = MatLine::Solid;
  double width = 0;  // logical units; 0 draws one device pixel wide
  MatColour colour = kMatBlack;
};

struct MatBrush {
  bool none = true;  // no fill
  MatColour colour = kMatBlack;
};

// device x = originX + scaleX * logical x, device y = originY + scaleY *
// logical y. A negative scaleY makes logical y grow upwards.
struct MatMapping {
  double scaleX = 1, scaleY = 1;
  double originX = 0, originY = 0;
};

class CMatDrawing {
public:
  virtual ~CMatDrawing() = default;
  // Save keeps the mapping and the clip; Restore brings back the last kept.
  virtual void Save() = 0;
  virtual void Restore() = 0;
  virtual MatMapping GetMapping() const = 0;
  virtual void SetMapping(const MatMapping& mapping) = 0;
  // Clips later drawing to the rectangle (logical corners, any order).
  virtual void ClipRect(double x0, double y0, double x1, double y1) = 0;
  virtual void Line(double x0, double y0, double x1, double y1, const MatPen& pen) = 0;
  // The ellipse inside the box with corners (x0, y0) and (x1, y1).
  virtual void Ellipse(double x0, double y0, double x1, double y1, const MatPen& pen, const MatBrush& brush) = 0;
  virtual void Rectangle(double x0, double y0, double x1, double y1, const MatPen& pen, const MatBrush& brush) = 0;
  // The height of later text, in logical units.
  virtual void SetTextHeight(double height) = 0;
  // Text whose top-left corner is at logical (x, y).
  virtual void Text(double x, double y, const std::string& text) = 0;
  // The text's width in logical units.
  virtual double TextWidth(const std::string& text) const = 0;
};
