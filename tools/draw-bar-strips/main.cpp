// draw-bar-strips [--list] FOLDER: draws the button pictures of the
// program's bars into FOLDER as PNG files: each bar's strip of 21 x 16 pixel
// cells ("<id>.png") with its mask ("<id>.png", opacity in blue: 0
// transparent, 255 opaque), the picture shown when a photograph has no
// automatic mask ("811.png") and the four faces of the send button
// ("TO_PSU.png", "TO_PSD.png", "TO_PSF.png", "TO_PSX.png"). Prints the files
// written as JSON, sizes in pixels.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/ToolArguments.h"

namespace {

// Goes to the standard output for --help, and to the error stream with exit status 2 for an
// unknown option or when the number of folders is not exactly one.
constexpr const char* kUsage =
    "usage: draw-bar-strips FOLDER\n"
    "Draws the bars' button strips and masks, picture 811 and the send button's\n"
    "faces into FOLDER as PNG files; prints the files written as JSON (sizes in\n"
    "pixels).\n";

// Width of one button cell. SaveStrip multiplies it by the glyph count for the strip's width and
// by a glyph's index for its left edge, so the cell with index 3 covers x 63 to 83.
constexpr int kCell = 21;
// Height of a strip. The glyph functions use fixed coordinates meant for a 21 x 16 cell, so
// changing either size means redrawing the pictures, not just editing these constants.
constexpr int kHeight = 16;

using Glyph = std::function<void(QPainter&)>;

const QColor kInk(40, 40, 48);
const QColor kBlue(40, 90, 200);
const QColor kRed(200, 40, 40);
const QColor kGreen(30, 140, 60);
const QColor kYellow(230, 180, 30);
const QColor kPaper(250, 250, 245);
const QColor kMaskRed(230, 60, 60);

// A solid pen with round ends and corners. The round cap adds half the width beyond each end of a
// line, which matters for strokes that end near a cell's edge.
QPen Pen(const QColor& colour, double width = 1.0) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour, double width = 1.6) {
  p.setPen(Pen(colour, width));
  p.drawLine(from, to);
  const QPointF d = to - from;
  const double length = std::hypot(d.x(), d.y());
  // With equal end points there is no direction, and the division below would be by zero; only the
  // dot of the shaft's round cap remains.
  if (length <= 0) return;
  const QPointF u = d / length;
  const QPointF n(-u.y(), u.x());
  QPolygonF head;
  head << to + u * 1.5 << to - u * 3 + n * 3 << to - u * 3 - n * 3;
  p.setBrush(colour);
  p.setPen(Pen(colour, 1));
  p.drawPolygon(head);
  p.setBrush(Qt::NoBrush);
}

// An arc over the top of the cell with a head pointing down at its end: at the right for
// clockwise, at the left otherwise.
void CurvedArrow(QPainter& p, bool clockwise, const QColor& colour) {
  p.setPen(Pen(colour, 1.8));
  const QRectF box(4.5, 3.5, 12, 10);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Clockwise
  // starts at 200 degrees and sweeps -220, ending at -20 on the right; the other direction starts
  // at -20 and sweeps 220, ending at 200 on the left. The tip chosen below must match that end.
  p.drawArc(box, clockwise ? 200 * 16 : -20 * 16, clockwise ? -220 * 16 : 220 * 16);
  const QPointF tip = clockwise ? QPointF(16.5, 9) : QPointF(4.5, 9);
  QPolygonF head;
  head << tip + QPointF(-3, -1) << tip + QPointF(3, -1) << tip + QPointF(0, 3);
  p.setBrush(colour);
  p.setPen(Pen(colour, 1));
  p.drawPolygon(head);
  p.setBrush(Qt::NoBrush);
}

// A sheet with its top right corner cut off by 3 pixels, which makes the outline five-sided. It is
// filled, so it hides what was drawn beneath it; the copy and paste pictures rely on that.
void Page(QPainter& p, QRectF r) {
  QPolygonF page;
  page << r.topLeft() << QPointF(r.right() - 3, r.top()) << QPointF(r.right(), r.top() + 3) << r.bottomRight()
       << r.bottomLeft();
  p.setPen(Pen(kInk));
  p.setBrush(kPaper);
  p.drawPolygon(page);
  p.setBrush(Qt::NoBrush);
}

// The lens is centred on (9, 6), the point where the zoom glyphs place their plus or minus sign.
// Moving the ellipse means moving those signs too.
void Magnifier(QPainter& p, const QColor& lens) {
  p.setPen(Pen(kInk, 1.4));
  p.setBrush(lens);
  p.drawEllipse(QRectF(4.5, 1.5, 9, 9));
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(kInk, 2.6));
  p.drawLine(QPointF(12.5, 9.5), QPointF(16.5, 13.5));
}

// Four arrows outward from c. Each reaches r plus the 1.5 of its tip: with r 6.5 around (10.5, 8)
// the vertical tips lie at y 0 and 16, exactly the cell's height, so a larger r would be cut off.
void Cross(QPainter& p, QPointF c, double r, const QColor& colour) {
  Arrow(p, c, c + QPointF(r, 0), colour, 1.4);
  Arrow(p, c, c - QPointF(r, 0), colour, 1.4);
  Arrow(p, c, c + QPointF(0, r), colour, 1.4);
  Arrow(p, c, c - QPointF(0, r), colour, 1.4);
}

// Takes a brush rather than a colour so that the same shape serves as a bare outline, a plain fill
// or a textured one. Wire and the flat shaded glyph repeat these corner coordinates and must
// change with them.
void Triangle(QPainter& p, const QBrush& fill) {
  QPolygonF t;
  t << QPointF(10.5, 2) << QPointF(18, 14) << QPointF(3, 14);
  p.setPen(Pen(kInk, 1.2));
  p.setBrush(fill);
  p.drawPolygon(t);
  p.setBrush(Qt::NoBrush);
}

// A brush that repeats a 4 x 4 tile of 2 x 2 squares. The halved coordinates pick the square: (0,
// 0) gives 0, yellow; (2, 0) gives 1, orange; (2, 2) gives 2, yellow again. The loops set all 16
// pixels, which is needed because a new QImage starts with undefined contents.
QBrush Checker() {
  QImage tile(4, 4, QImage::Format_ARGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) tile.setPixel(x, y, ((x / 2 + y / 2) % 2) ? QColor(200, 120, 40).rgba() : kYellow.rgba());
  return QBrush(tile);
}

void Wire(QPainter& p) {
  Triangle(p, Qt::NoBrush);
  p.setPen(Pen(kBlue, 1));
  p.drawLine(QPointF(10.5, 2), QPointF(10.5, 14));
  // These ends are the midpoints of the triangle's slanted sides: x halfway from 10.5 to 3 is
  // 6.75, from 10.5 to 18 is 14.25, and y halfway from 2 to 14 is 8.
  p.drawLine(QPointF(6.75, 8), QPointF(14.25, 8));
  p.drawLine(QPointF(6.75, 8), QPointF(10.5, 14));
  p.drawLine(QPointF(14.25, 8), QPointF(10.5, 14));
}

// A circle of radius 4 whose lines stick out 2 pixels beyond it. The brush is not set here, so a
// caller that leaves one set would get a filled disc.
void Crosshair(QPainter& p, QPointF c, const QColor& colour) {
  p.setPen(Pen(colour, 1.4));
  p.drawEllipse(c, 4, 4);
  p.drawLine(c - QPointF(6, 0), c + QPointF(6, 0));
  p.drawLine(c - QPointF(0, 6), c + QPointF(0, 6));
}

// The handle goes first so that the outlined bristles cover its lower end. Only the bristles take
// the paint colour, which tells the paint and unpaint buttons apart.
void Brush(QPainter& p, const QColor& paint) {
  p.setPen(Pen(QColor(140, 90, 40), 2.2));
  p.drawLine(QPointF(16, 2), QPointF(9, 9));
  p.setPen(Pen(kInk, 1));
  p.setBrush(paint);
  QPainterPath tip;
  tip.moveTo(9, 8);
  tip.quadTo(3, 9, 3, 14.5);
  tip.quadTo(9, 14, 10.5, 10);
  tip.closeSubpath();
  p.drawPath(tip);
  p.setBrush(Qt::NoBrush);
}

// A bar 5 pixels wide, crossed by an equally long one for plus; without the second it reads as a
// minus.
void Sign(QPainter& p, QPointF c, bool plus, const QColor& colour) {
  p.setPen(Pen(colour, 1.6));
  p.drawLine(c - QPointF(2.5, 0), c + QPointF(2.5, 0));
  if (plus) p.drawLine(c - QPointF(0, 2.5), c + QPointF(0, 2.5));
}

// Centres the text in box; a line feed in it starts a new line. The size is in pixels, not points,
// so it does not depend on the screen's resolution. Where the named font is not installed Qt
// substitutes another, and the lettering may then differ between machines.
void Text(QPainter& p, const QRectF& box, const QString& text, const QColor& colour, int pixels, bool bold = true) {
  QFont font("DejaVu Sans");
  font.setPixelSize(pixels);
  font.setBold(bold);
  p.setFont(font);
  p.setPen(colour);
  p.drawText(box, Qt::AlignCenter, text);
}

// The position in this list is the cell's position in the strip, so inserting or removing a glyph
// moves all the cells after it. The 15 glyphs make a strip 315 pixels wide. The list is built on
// the first call and the reference stays valid afterwards.
const std::vector<Glyph>& ProcessingGlyphs() {
  static const std::vector<Glyph> glyphs = {
      [](QPainter& p) { Page(p, QRectF(5.5, 1.5, 10, 13)); Sign(p, QPointF(10.5, 9), true, kGreen); },
      [](QPainter& p) {  // open: a folder
        p.setPen(Pen(kInk));
        p.setBrush(kYellow);
        QPolygonF f;
        f << QPointF(2.5, 3.5) << QPointF(7.5, 3.5) << QPointF(9.5, 5.5) << QPointF(17.5, 5.5) << QPointF(17.5, 13.5)
          << QPointF(2.5, 13.5);
        p.drawPolygon(f);
        p.setBrush(QColor(250, 215, 90));
        QPolygonF lid;
        // The front panel is drawn after the back and shares its lower corners, so it covers the
        // back's lower part and the folder looks open.
        lid << QPointF(2.5, 13.5) << QPointF(5.5, 7.5) << QPointF(19.5, 7.5) << QPointF(17.5, 13.5);
        p.drawPolygon(lid);
      },
      [](QPainter& p) {  // save: a disk
        p.setPen(Pen(kInk));
        p.setBrush(kBlue);
        p.drawRect(QRectF(3.5, 1.5, 13, 13));
        p.setBrush(kPaper);
        p.drawRect(QRectF(6.5, 1.5, 7, 5));
        p.setBrush(QColor(220, 220, 220));
        p.drawRect(QRectF(6, 9.5, 8, 5));
      },
      [](QPainter& p) {  // print the mat: a printer
        p.setPen(Pen(kInk));
        p.setBrush(kPaper);
        p.drawRect(QRectF(6.5, 1.5, 8, 5));
        p.setBrush(QColor(150, 150, 160));
        p.drawRect(QRectF(2.5, 6.5, 16, 6));
        p.setBrush(kPaper);
        p.drawRect(QRectF(6.5, 10.5, 8, 4));
      },
      [](QPainter& p) {  // settings: a gear
        p.setPen(Pen(kInk, 2.4));
        // Eight teeth at steps of 45 degrees, each a thick stroke from radius 4 to 6.5. For i = 2
        // the stroke runs down from (10.5, 12) to (10.5, 14.5). The disc of radius 4.5 drawn next
        // hides the inner ends.
        for (int i = 0; i < 8; ++i) {
          const double a = i * M_PI / 4;
          p.drawLine(QPointF(10.5 + 4 * std::cos(a), 8 + 4 * std::sin(a)),
                     QPointF(10.5 + 6.5 * std::cos(a), 8 + 6.5 * std::sin(a)));
        }
        p.setPen(Pen(kInk, 1.2));
        p.setBrush(QColor(170, 170, 180));
        p.drawEllipse(QPointF(10.5, 8), 4.5, 4.5);
        p.setBrush(kPaper);
        p.drawEllipse(QPointF(10.5, 8), 1.8, 1.8);
      },
      [](QPainter& p) { CurvedArrow(p, false, kBlue); },
      [](QPainter& p) { CurvedArrow(p, true, kBlue); },
      [](QPainter& p) {  // icons
        p.setPen(Pen(kInk));
        p.setBrush(kBlue);
        for (double x : {3.5, 11.5})
          for (double y : {1.5, 8.5}) p.drawRect(QRectF(x, y, 6, 5));
      },
      [](QPainter& p) {  // details
        p.setPen(Pen(kInk));
        // The bullet reaches 1 pixel above and below its row, so the last one, at 14, ends at 15
        // and stays inside the 16-pixel cell.
        for (double y : {2.5, 6.5, 10.5, 14.0}) {
          p.setBrush(kBlue);
          p.drawRect(QRectF(2.5, y - 1, 2, 2));
          p.drawLine(QPointF(7, y), QPointF(18, y));
        }
      },
      [](QPainter& p) {  // mask all: a photograph with its object masked
        p.setPen(Pen(kInk));
        p.setBrush(kMaskRed);
        p.drawRect(QRectF(2.5, 2.5, 16, 11));
        p.setBrush(kPaper);
        p.drawEllipse(QPointF(10.5, 8), 4, 4.5);
      },
      [](QPainter& p) { Wire(p); },
      [](QPainter& p) { Triangle(p, Checker()); },
      [](QPainter& p) {  // make all: a bolt
        QPolygonF bolt;
        bolt << QPointF(12.5, 1) << QPointF(5.5, 9) << QPointF(10, 9) << QPointF(8, 15) << QPointF(15.5, 6.5)
             << QPointF(11, 6.5);
        p.setPen(Pen(kInk));
        p.setBrush(kYellow);
        p.drawPolygon(bolt);
      },
      [](QPainter& p) {  // export: a box with an arrow out
        p.setPen(Pen(kInk));
        p.setBrush(QColor(200, 160, 110));
        p.drawRect(QRectF(2.5, 7.5, 10, 7));
        Arrow(p, QPointF(8, 10), QPointF(17, 2.5), kGreen);
      },
      [](QPainter& p) {  // user guide: a book with a question mark
        p.setPen(Pen(kInk));
        p.setBrush(kBlue);
        p.drawRect(QRectF(4.5, 1.5, 12, 13));
        Text(p, QRectF(4.5, 1.5, 12, 13), "?", kPaper, 11);
      },
  };
  return glyphs;
}

// Indices matter here as in the other lists: entry 14 starts at x 294. Cells without a picture are
// held open by blank entries; dropping one would shift each later button onto its neighbour's
// picture. With 25 entries the strip is 525 pixels wide.
const std::vector<Glyph>& ModelGlyphs() {
  // Paints nothing, so its cell stays transparent and comes out black in the strip and 0 in the
  // mask.
  static const Glyph blank = [](QPainter&) {};
  static const std::vector<Glyph> glyphs = {
      [](QPainter& p) { CurvedArrow(p, true, kGreen); },                  // 0 rotate
      [](QPainter& p) { Cross(p, QPointF(10.5, 8), 6.5, kGreen); },       // 1 move
      [](QPainter& p) {                                                    // 2 spin
        p.setPen(Pen(kGreen, 1.6));
        // The arc begins at 30 degrees and sweeps 300 anticlockwise, leaving a gap of 60 degrees
        // at the right. Its starting end lies near (16.6, 4.8), where the arrow below puts its
        // head.
        p.drawArc(QRectF(3.5, 1.5, 14, 13), 30 * 16, 300 * 16);
        // This shaft is only about 2.9 long while the head reaches back 3, so in effect just the
        // head shows.
        Arrow(p, QPointF(15, 3), QPointF(16.5, 5.5), kGreen);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(10.5, 8), 1.5, 1.5);
      },
      [](QPainter& p) {                                                    // 3 zoom model
        Arrow(p, QPointF(10.5, 8), QPointF(10.5, 1.5), kGreen);
        Arrow(p, QPointF(10.5, 8), QPointF(10.5, 14.5), kGreen);
        p.setPen(Pen(kInk));
        p.drawLine(QPointF(5, 8), QPointF(16, 8));
      },
      [](QPainter& p) { Arrow(p, QPointF(17, 8), QPointF(4, 8), kBlue, 2.2); },  // 4 last view
      [](QPainter& p) { Arrow(p, QPointF(4, 8), QPointF(17, 8), kBlue, 2.2); },  // 5 next view
      [](QPainter& p) {                                                          // 6 reset: a house
        p.setPen(Pen(kInk));
        p.setBrush(kBlue);
        QPolygonF h;
        h << QPointF(10.5, 1.5) << QPointF(18, 8) << QPointF(15.5, 8) << QPointF(15.5, 14.5) << QPointF(5.5, 14.5)
          << QPointF(5.5, 8) << QPointF(3, 8);
        p.drawPolygon(h);
      },
      [](QPainter& p) { Wire(p); },                                        // 7 wireframe
      [](QPainter& p) {                                                    // 8 flat shaded
        Triangle(p, QColor(150, 160, 190));
        QPolygonF half;
        half << QPointF(10.5, 2) << QPointF(18, 14) << QPointF(10.5, 14);
        // Triangle clears its brush before returning but leaves its dark pen set, so the darker
        // right half needs a new brush and gets the same outline.
        p.setBrush(QColor(90, 100, 140));
        p.drawPolygon(half);
      },
      [](QPainter& p) { Triangle(p, Checker()); },                         // 9 textured
      blank, blank, blank, blank,
      [](QPainter& p) { Cross(p, QPointF(10.5, 8), 6.5, kBlue); },        // 14 pan view
      [](QPainter& p) { Magnifier(p, QColor(200, 220, 250)); },           // 15 magnify view
      blank,
      [](QPainter& p) {                                                    // 17 full image
        p.setPen(Pen(kBlue, 1.6));
        for (QPointF c : {QPointF(3, 2), QPointF(18, 2), QPointF(3, 14), QPointF(18, 14)}) {
          // The signs turn each corner's two strokes towards the middle: for (18, 14) both are -1
          // and the strokes end at (14, 14) and (18, 10).
          const double sx = c.x() < 10 ? 1 : -1, sy = c.y() < 8 ? 1 : -1;
          p.drawLine(c, c + QPointF(4 * sx, 0));
          p.drawLine(c, c + QPointF(0, 4 * sy));
        }
        p.setPen(Pen(kInk));
        p.setBrush(QColor(150, 160, 190));
        p.drawRect(QRectF(7.5, 5.5, 6, 5));
      },
      [](QPainter& p) {                                                    // 18 move clip plane
        p.setPen(Pen(kRed, 1.6));
        p.drawLine(QPointF(2, 8), QPointF(19, 8));
        Arrow(p, QPointF(10.5, 6), QPointF(10.5, 1.5), kInk, 1.2);
        Arrow(p, QPointF(10.5, 10), QPointF(10.5, 14.5), kInk, 1.2);
      },
      [](QPainter& p) {                                                    // 19 clip model
        p.setPen(Pen(kInk));
        p.setBrush(QColor(150, 160, 190));
        p.drawEllipse(QRectF(4.5, 1.5, 12, 12));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 0));
        // Clear mode erases to full transparency whatever the brush's colour, which cuts off the
        // ball below y 10. It needs an image with an alpha channel, which is why SaveStrip draws
        // on ARGB32.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawRect(QRectF(0, 10, 21, 6));
        // Without going back to normal painting, the red line below would erase pixels instead of
        // colouring them.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(Pen(kRed, 1.6));
        p.drawLine(QPointF(2, 10), QPointF(19, 10));
      },
      blank, blank,
      [](QPainter& p) {                                                    // 22 create silhouette
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(10.5, 4.5), 3, 3);
        p.drawRoundedRect(QRectF(5.5, 8, 10, 7), 3, 3);
      },
      [](QPainter& p) {                                                    // 23 copy view
        Page(p, QRectF(2.5, 1.5, 9, 11));
        // Drawn second, so its paper fill hides the overlapped corner of the first page and the
        // two look stacked.
        Page(p, QRectF(8.5, 4.5, 9, 11));
      },
      [](QPainter& p) {                                                    // 24 paste view
        p.setPen(Pen(kInk));
        p.setBrush(QColor(200, 160, 110));
        p.drawRect(QRectF(3.5, 2.5, 11, 12));
        p.setBrush(QColor(150, 150, 160));
        p.drawRect(QRectF(6.5, 1.5, 5, 3));
        Page(p, QRectF(9.5, 6.5, 8, 9));
      },
  };
  return glyphs;
}

// Holds 18 entries, a strip of 378 pixels; cells 8 and 9 are blank and keep region select at index
// 10.
const std::vector<Glyph>& MaskGlyphs() {
  static const Glyph blank = [](QPainter&) {};
  static const std::vector<Glyph> glyphs = {
      [](QPainter& p) { Magnifier(p, kPaper); Sign(p, QPointF(9, 6), true, kInk); },   // 0 zoom in
      [](QPainter& p) { Magnifier(p, kPaper); Sign(p, QPointF(9, 6), false, kInk); },  // 1 zoom out
      [](QPainter& p) {                                                                   // 2 zoom to fit
        p.setPen(Pen(kInk));
        p.drawRect(QRectF(2.5, 1.5, 16, 13));
        Arrow(p, QPointF(10.5, 8), QPointF(4.5, 3.5), kBlue, 1.2);
        Arrow(p, QPointF(10.5, 8), QPointF(16.5, 12.5), kBlue, 1.2);
      },
      [](QPainter& p) { Cross(p, QPointF(10.5, 8), 6.5, kBlue); },                      // 3 pan
      [](QPainter& p) {                                                                   // 4 regenerate: a wand
        p.setPen(Pen(kInk, 2));
        p.drawLine(QPointF(3, 14), QPointF(12, 5));
        p.setPen(Pen(kYellow, 1.4));
        // Each offset is one ray from the wand's end at (14, 3). The ray going straight up would
        // end at y -1 and is cut at the cell's edge.
        for (QPointF d : {QPointF(0, -4), QPointF(4, 0), QPointF(3, -3), QPointF(-3, -3), QPointF(3, 3)})
          p.drawLine(QPointF(14, 3), QPointF(14, 3) + d);
      },
      [](QPainter& p) {                                                                   // 5 shrink-wrap
        p.setPen(Pen(kMaskRed, 1.4));
        p.drawEllipse(QRectF(2.5, 1.5, 16, 13));
        p.setPen(Pen(kInk));
        p.setBrush(QColor(150, 160, 190));
        p.drawEllipse(QRectF(7.5, 5, 6, 6));
      },
      [](QPainter& p) {                                                                   // 6 clean: sparkles
        p.setPen(Pen(kBlue, 1.4));
        for (QPointF c : {QPointF(6, 5), QPointF(14, 9), QPointF(8, 12)}) {
          p.drawLine(c - QPointF(2.5, 0), c + QPointF(2.5, 0));
          p.drawLine(c - QPointF(0, 2.5), c + QPointF(0, 2.5));
        }
      },
      [](QPainter& p) {                                                                   // 7 unmask
        p.setPen(Pen(kInk));
        p.setBrush(kMaskRed);
        p.drawRect(QRectF(2.5, 2.5, 16, 11));
        p.setPen(Pen(kPaper, 2));
        p.drawLine(QPointF(5, 4), QPointF(16, 12));
        p.drawLine(QPointF(16, 4), QPointF(5, 12));
      },
      blank, blank,
      [](QPainter& p) {                                                                   // 10 region select
        // Built directly because Pen gives solid lines only, and the dashes are what mark this as
        // a selection frame.
        QPen pen(kInk, 1, Qt::DashLine);
        p.setPen(pen);
        p.drawRect(QRectF(3.5, 2.5, 14, 11));
      },
      [](QPainter& p) { p.setPen(Pen(kInk)); p.setBrush(kInk); p.drawEllipse(QPointF(10.5, 8), 5, 5); },  // 11
      [](QPainter& p) { p.setPen(Pen(kInk)); p.setBrush(kInk); p.drawRect(QRectF(5.5, 3, 10, 10)); },      // 12
      [](QPainter& p) { Brush(p, kMaskRed); },                                                             // 13 paint
      [](QPainter& p) { Brush(p, kPaper); Sign(p, QPointF(16, 12), false, kRed); },                        // 14 unpaint
      [](QPainter& p) {                                                                   // 15 fill: a bucket
        p.setPen(Pen(kInk));
        p.setBrush(QColor(150, 150, 160));
        QPolygonF b;
        b << QPointF(4, 6) << QPointF(12, 6) << QPointF(11, 14.5) << QPointF(5, 14.5);
        p.drawPolygon(b);
        p.setBrush(kMaskRed);
        p.drawEllipse(QPointF(15.5, 10), 2.5, 3.5);
      },
      [](QPainter& p) {                                                                   // 16 outline polygon
        p.setPen(Pen(kBlue, 1.4));
        QPolygonF poly;
        poly << QPointF(3, 12) << QPointF(6, 2.5) << QPointF(15, 4) << QPointF(18, 13) << QPointF(10, 14.5);
        // drawPolygon joins the last point to the first by itself. The brush is still unset in a
        // fresh painter, so only the outline appears.
        p.drawPolygon(poly);
      },
      [](QPainter& p) {                                                                   // 17 outline curve
        p.setPen(Pen(kBlue, 1.4));
        QPainterPath c;
        c.moveTo(3, 13);
        // The two control points pull in opposite directions, up at the left and down at the
        // right, which bends the line into an S.
        c.cubicTo(3, 0, 18, 16, 18, 3);
        p.drawPath(c);
      },
  };
  return glyphs;
}

// Six entries, a strip of 126 pixels. The three crosshair pictures differ only by what stands
// beside the first crosshair: a plus, a small x or a second crosshair.
const std::vector<Glyph>& MarkerGlyphs() {
  static const std::vector<Glyph> glyphs = {
      [](QPainter& p) { Cross(p, QPointF(10.5, 8), 6.5, kBlue); },                       // 0 pan
      [](QPainter& p) { Magnifier(p, kPaper); Sign(p, QPointF(9, 6), true, kInk); },    // 1 zoom
      [](QPainter& p) {                                                                    // 2 select: a pointer
        QPolygonF a;
        a << QPointF(6, 1.5) << QPointF(6, 13.5) << QPointF(9, 10.5) << QPointF(11.5, 15) << QPointF(13.5, 14)
          << QPointF(11, 9.5) << QPointF(15, 9.5);
        p.setPen(Pen(kInk));
        p.setBrush(kPaper);
        p.drawPolygon(a);
      },
      [](QPainter& p) { Crosshair(p, QPointF(8, 8.5), kRed); Sign(p, QPointF(17, 3.5), true, kGreen); },  // 3
      [](QPainter& p) {                                                                                   // 4
        Crosshair(p, QPointF(8, 8.5), kRed);
        p.setPen(Pen(kInk, 1.6));
        // The x starts at 15, just clear of the crosshair's right arm, which ends at 14.
        p.drawLine(QPointF(15, 1.5), QPointF(19, 5.5));
        p.drawLine(QPointF(19, 1.5), QPointF(15, 5.5));
      },
      [](QPainter& p) {                                                                                   // 5 merge
        Crosshair(p, QPointF(6.5, 5.5), kRed);
        Crosshair(p, QPointF(14.5, 10.5), kBlue);
      },
  };
  return glyphs;
}

// One entry of the JSON list that main prints: the file name without its folder, and the size in
// pixels. Save adds an entry only once the file has been written.
struct Written {
  std::string name;
  int width = 0;
  int height = 0;
};

// The folder must already exist, since QImage::save creates no directories. On failure the path
// goes to the error stream, nothing is added to written, and false stops the caller's chain.
bool Save(const QImage& image, const std::string& folder, const std::string& name, std::vector<Written>& written) {
  const std::string path = folder + "/" + name;
  if (!image.save(QString::fromStdString(path), "PNG")) {
    std::fprintf(stderr, "draw-bar-strips: cannot write %s\n", path.c_str());
    return false;
  }
  written.push_back({name, image.width(), image.height()});
  return true;
}

// The strip as drawn (the colours of the glyphs, black where nothing is)
// and its mask (the glyphs' opacity in every channel).
bool SaveStrip(const std::vector<Glyph>& glyphs, int stripId, int maskId, const std::string& folder,
               std::vector<Written>& written) {
  // One image holds the whole strip; six glyphs give 126 x 16. The alpha channel collects the
  // opacity that later becomes the mask.
  QImage drawn(kCell * static_cast<int>(glyphs.size()), kHeight, QImage::Format_ARGB32);
  // A new QImage has undefined pixels, so without this the untouched areas would end up as noise
  // in both files.
  drawn.fill(Qt::transparent);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    // A new painter for each cell starts with the default pen, brush and composition mode, so what
    // one glyph leaves set cannot reach the next. It ends with the loop body, before the pixels
    // are read below.
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before the translation, so it is in strip coordinates: cell 2 is held to x 42 to 62.
    // After translate the offset would count twice and the cell would be clipped away. The clip
    // keeps long strokes out of the neighbouring cells.
    painter.setClipRect(static_cast<int>(i) * kCell, 0, kCell, kHeight);
    painter.translate(static_cast<double>(i) * kCell, 0);
    glyphs[i](painter);
  }
  QImage strip(drawn.size(), QImage::Format_RGB888);
  QImage mask(drawn.size(), QImage::Format_RGB888);
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const QRgb pixel = drawn.pixel(x, y);
      const int alpha = qAlpha(pixel);
      // ARGB32 stores colour apart from opacity, so a half-covered edge pixel keeps about its full
      // glyph colour here while the mask gets its alpha. An ink edge at alpha 128 gives roughly
      // (40, 40, 48) in the strip and (128, 128, 128) in the mask. Blending the strip with black
      // as well would darken the edges twice.
      strip.setPixel(x, y, alpha == 0 ? qRgb(0, 0, 0) : qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)));
      mask.setPixel(x, y, qRgb(alpha, alpha, alpha));
    }
  // The mask is written only after the strip succeeded. If the mask then fails, the strip file
  // stays in the folder and in the list.
  return Save(strip, folder, std::to_string(stripId) + ".png", written) &&
         Save(mask, folder, std::to_string(maskId) + ".png", written);
}

// The send button: up, down (shifted), focused (dotted frame) and disabled.
bool SaveSendFaces(const std::string& folder, std::vector<Written>& written) {
  // The order is tied to the face numbers tested below: 1 is down, 2 focused, 3 disabled, and 0
  // has no special case.
  const char* names[4] = {"TO_PSU", "TO_PSD", "TO_PSF", "TO_PSX"};
  for (int face = 0; face < 4; ++face) {
    // Kept with its alpha channel, so the corners outside the rounded frame stay transparent and
    // no separate mask file is needed.
    QImage image(64, 26, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const bool down = face == 1;
    const bool disabled = face == 3;
    const QColor fill = disabled ? QColor(200, 200, 200) : QColor(60, 110, 200);
    p.setPen(Pen(down ? QColor(20, 40, 90) : QColor(30, 60, 130)));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, 63, 25), 5, 5);
    // Only the label and the arrow move, one pixel right and down; the frame stays in place, which
    // makes the button look pressed.
    const QPointF shift = down ? QPointF(1, 1) : QPointF(0, 0);
    const QColor ink = disabled ? QColor(130, 130, 130) : QColor(255, 255, 255);
    Text(p, QRectF(4, 3, 40, 20).translated(shift), "Send", ink, 12);
    Arrow(p, QPointF(45, 13) + shift, QPointF(57, 13) + shift, ink, 2);
    // Painted over the finished face, 3 pixels inside the frame on each side. The pen is built
    // directly because Pen has no dotted style.
    if (face == 2) {
      p.setPen(QPen(QColor(255, 255, 255), 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(3.5, 3.5, 57, 19), 3, 3);
    }
    // Finishes the drawing before the image is saved.
    p.end();
    if (!Save(image, folder, std::string(names[face]) + ".png", written)) return false;
  }
  return true;
}

// Shown in place of the threshold slider when a photograph has no
// automatic mask.
bool SaveNoThresholdPicture(const std::string& folder, std::vector<Written>& written) {
  // Opaque, with the fill covering the whole area, so this picture has no mask. The text's line
  // feed splits it into two lines of 10-pixel type, which fit the height of 32.
  QImage image(96, 32, QImage::Format_RGB888);
  image.fill(QColor(240, 240, 240));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  Text(p, QRectF(0, 0, 96, 32), "No auto mask\nfor this image", QColor(90, 90, 90), 10, false);
  p.end();
  return Save(image, folder, "811.png", written);
}

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage);
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 1) return toolargs::Refuse(kUsage);
  // Must come before the application object, which picks its platform plugin when it is
  // constructed. The offscreen plugin lets the tool run without a display, and this call replaces
  // a value already in the environment.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt needs this object for drawing text, so it has to exist before the first glyph and outlive
  // the last one. The arguments were parsed beforehand because Qt may remove options of its own
  // from argv.
  QGuiApplication app(argc, argv);
  const std::string folder = args.positional[0];
  std::vector<Written> written;
  // Stops at the first file that cannot be written; files saved before it remain. Each pair of
  // numbers names a strip and its mask, and these become the file names, so they must stay
  // distinct.
  const bool ok = SaveStrip(ProcessingGlyphs(), 813, 814, folder, written) &&
                  SaveStrip(ModelGlyphs(), 501, 512, folder, written) &&
                  SaveStrip(MaskGlyphs(), 502, 809, folder, written) &&
                  SaveStrip(MarkerGlyphs(), 862, 883, folder, written) && SaveSendFaces(folder, written) &&
                  SaveNoThresholdPicture(folder, written);
  // Printed after a failure too, listing just the files saved until then. A full run lists 13:
  // eight for the strips and masks, four button faces and picture 811.
  std::printf("{\"units\": \"pixels\", \"files\": [");
  for (std::size_t i = 0; i < written.size(); ++i)
    std::printf("%s{\"name\": \"%s\", \"width\": %d, \"height\": %d}", i ? ", " : "", written[i].name.c_str(),
                written[i].width, written[i].height);
  std::printf("]}\n");
  return ok ? 0 : 1;
}
