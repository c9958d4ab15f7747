/*
 * Wraps a bitmap's bits in a QImage and hands that view, flipped upright, to a painter or the
 * clipboard; both go no further when DIBMemoryImage returns a null image.
 */
#include "app/core/DIBSectionDrawing.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>

#include "imaging/CDIBSection.h"

QImage DIBMemoryImage(const CDIBSection& dib) {
  if (dib.Bits() == nullptr || dib.Width() <= 0 || dib.Height() <= 0 || dib.BitCount() != 24) return {};
  // Multiplied in 64 bits, so that a large stride times height cannot wrap and pass the size
  // check.
  const std::uint64_t rows = static_cast<std::uint64_t>(dib.Stride()) * static_cast<std::uint64_t>(dib.Height());
  if (rows > dib.BufferSize()) return {};
  return QImage(dib.Bits(), dib.Width(), dib.Height(), static_cast<qsizetype>(dib.Stride()), QImage::Format_BGR888);
}

void DrawDIB(QPainter& painter, const CDIBSection& dib, QPoint topLeft) {
  const QImage image = DIBMemoryImage(dib);
  if (image.isNull()) return;
  painter.save();
  // Memory rows run bottom-up: mirror about the horizontal axis.
  painter.translate(topLeft.x(), topLeft.y() + dib.Height());
  painter.scale(1.0, -1.0);
  painter.drawImage(QPoint(0, 0), image);
  painter.restore();
}

bool CopyToClipboard(const CDIBSection& dib) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->clear();
  if (dib.Bits() == nullptr) return true;
  const QImage image = DIBMemoryImage(dib);
  if (image.isNull()) {
    QApplication::beep();
    return false;
  }
  // Mirroring and converting make new pixels, so the clipboard's image does not depend on the
  // bitmap's buffer.
  clipboard->setImage(image.mirrored(false, true).convertToFormat(QImage::Format_RGB888));
  return true;
}
