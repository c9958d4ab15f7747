#pragma once
// Printing the figures (the calibration mat, the lens grid) through Qt: one
// page drawn with a painter, a whole job on a printer, one page rendered on
// an image, and the paper of a page layout taken into a figure's set-up.

#include <QImage>

class CMatPageSetup;
class CZELMat;
class QPageLayout;
class QPainter;
class QPrinter;

// Draws page (0-based) of the figure on the painter's device: hundredths of
// a millimetre at the device's resolution, y upwards, from the device's
// printable corner. A page beyond the figure's page count stays blank.
void DrawFigurePage(const CZELMat& figure, QPainter& painter, unsigned page);

// Page (0-based) of the figure on a white image that covers the printable
// area of the figure's paper at dpi dots per inch (RGB, smoothed edges, so
// that shapes lie where the figure puts them to a fraction of a pixel); the
// image carries the resolution.
QImage RenderFigurePage(const CZELMat& figure, unsigned page, double dpi);

// The job's pages (1-based, inclusive): the printer's page range when one
// was chosen, else 1 to the figure's page count.
void PrintRange(const CZELMat& figure, const QPrinter& printer, unsigned& first, unsigned& last);

// Prints pages first to last (1-based, inclusive) of the figure on printer,
// one sheet each; pages beyond the figure's page count come out blank.
// False when the printer cannot be started (a file that cannot be written,
// a printer that is gone; nothing is printed then) or a later page cannot
// be begun.
bool PrintFigure(const CZELMat& figure, QPrinter& printer, unsigned first, unsigned last);
// The job over PrintRange.
bool PrintFigure(const CZELMat& figure, QPrinter& printer);

// Sets the set-up's paper and margins from a page layout (its orientation
// included), in the set-up's page units.
void SetPaperFromLayout(CMatPageSetup& setup, const QPageLayout& layout);
