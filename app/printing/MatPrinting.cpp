/*
 * Puts a figure's pages on paper or on an image through one shared path: a mapping is chosen for
 * the device, a drawing surface is wrapped round the painter, and the figure draws itself. A print
 * job first settles its page range, then draws each page on its own sheet. Jobs count pages from 1
 * and the drawing functions from 0. The paper conversion at the end feeds a printer's layout back
 * into a figure's set-up.
 */
#include "app/printing/MatPrinting.h"

#include <algorithm>
#include <cmath>

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include "app/printing/QtMatDrawing.h"
#include "app/printing/ZELMat.h"

namespace {

void DrawPage(const CZELMat& figure, QPainter& painter, const MatMapping& mapping, unsigned page) {
  CQtMatDrawing dc(painter);
  dc.SetMapping(mapping);
  // Saved after the mapping is set, so Restore returns to this mapping and drops any clip the
  // figure added.
  dc.Save();
  figure.PrintPage(dc, page);
  dc.Restore();
}

}  // namespace

void DrawFigurePage(const CZELMat& figure, QPainter& painter, unsigned page) {
  DrawPage(figure, painter, PrintableMapping(*painter.device()), page);
}

QImage RenderFigurePage(const CZELMat& figure, unsigned page, double dpi) {
  double left = 0, top = 0, right = 0, bottom = 0;
  figure.GetMarginsMM(left, top, right, bottom);
  // Millimetres to dots: 190 mm at 300 dpi is 2244.09, so 2244. The minimum of 1 avoids a null
  // image that no painter could open.
  const int width = std::max(1, static_cast<int>(std::lround((right - left) * dpi / 25.4)));
  const int height = std::max(1, static_cast<int>(std::lround((bottom - top) * dpi / 25.4)));
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  const int dotsPerMetre = static_cast<int>(std::lround(dpi / 0.0254));
  image.setDotsPerMeterX(dotsPerMetre);
  image.setDotsPerMeterY(dotsPerMetre);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  DrawPage(figure, painter, PrintableMapping(dpi, dpi), page);
  // The painter must let go of the image before it is handed out.
  painter.end();
  return image;
}

void PrintRange(const CZELMat& figure, const QPrinter& printer, unsigned& first, unsigned& last) {
  first = 1;
  last = std::max(1u, figure.GetPageCount());
  // Qt gives page 0 when no range is set, so that case keeps the whole figure. A reversed range
  // such as 3 to 1 becomes page 3 alone.
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    first = static_cast<unsigned>(printer.fromPage());
    last = std::max(first, static_cast<unsigned>(printer.toPage()));
  }
}

bool PrintFigure(const CZELMat& figure, QPrinter& printer, unsigned first, unsigned last) {
  if (first < 1 || last < first) return false;
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  for (unsigned page = first; page <= last; ++page) {
    // begin has already opened the first sheet, so newPage runs only between pages; calling it
    // earlier would eject a blank one.
    if (page > first && !printer.newPage()) {
      painter.end();
      return false;
    }
    DrawFigurePage(figure, painter, page - 1);
  }
  return painter.end();
}

bool PrintFigure(const CZELMat& figure, QPrinter& printer) {
  unsigned first = 1, last = 1;
  PrintRange(figure, printer, first, last);
  return PrintFigure(figure, printer, first, last);
}

void SetPaperFromLayout(CMatPageSetup& setup, const QPageLayout& layout) {
  // Millimetres are exact for both metric and inch papers; page units are
  // hundredths of a millimetre or thousandths of an inch.
  const double perMM = setup.IsInches() ? 1000.0 / 25.4 : 100.0;
  const QRectF full = layout.fullRect(QPageLayout::Millimeter);
  const QRectF paint = layout.paintRect(QPageLayout::Millimeter);
  // A width of 215.9 mm becomes 21590 in metric units or 8500 in inch units.
  auto units = [perMM](double mm) { return static_cast<int>(std::lround(mm * perMM)); };
  setup.SetPaper(units(full.width()), units(full.height()), units(paint.left() - full.left()),
                 units(paint.top() - full.top()), units(full.right() - paint.right()),
                 units(full.bottom() - paint.bottom()));
}
