#pragma once
// Drawing and the clipboard for the 24-bit bitmap's pixels.

#include <QImage>
#include <QPoint>

class CDIBSection;
class QPainter;

// A QImage over the bitmap's bits (blue, green, red bytes; no copy). Rows are
// in memory order, so the image shows the bitmap upside down; null when the
// bitmap holds no pixels or its buffer is shorter than its rows. Valid while
// the bitmap keeps its pixels.
QImage DIBMemoryImage(const CDIBSection& dib);

// Draws the bitmap with its top-left corner at topLeft, the right way up.
void DrawDIB(QPainter& painter, const CDIBSection& dib, QPoint topLeft);

// Empties the clipboard and puts the bitmap on it as an RGB image; without
// pixels the clipboard stays empty. False (after a beep) when the bitmap
// cannot be converted.
bool CopyToClipboard(const CDIBSection& dib);
