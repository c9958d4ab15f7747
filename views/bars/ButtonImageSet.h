#pragma once
// The images of one bar's buttons: a normal list as drawn and a disabled
// list in grey, cut from one strip of equal cells. A second picture of the
// strip's size gives each pixel's opacity in its blue channel (0
// transparent, 255 opaque).

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>

class CButtonImageSet {
public:
  // Drops any previous images and prepares lists of count images of one
  // cell size; false for a cell or count that cannot be.
  bool Create(int cellWidth, int cellHeight, int imageCount);
  // Fills the lists from the strip and its mask (the size of the strip);
  // false, with the lists empty, when they do not fit the cells.
  bool Build(const QImage& strip, const QImage& mask);
  bool Build(const QString& stripFile, const QString& maskFile);

  const QList<QPixmap>& GetList(bool disabled = false) const { return disabled ? disabled_ : normal_; }
  int CellWidth() const { return cellWidth_; }
  int CellHeight() const { return cellHeight_; }
  bool IsEmpty() const { return normal_.isEmpty(); }

  // One cell as it goes into the lists, unpremultiplied ARGB: the strip's
  // colours with the mask's blue as alpha, or their grey.
  static QImage NormalCell(const QImage& strip, const QImage& mask, int x0, int width);
  static QImage DisabledCell(const QImage& normal);

private:
  QList<QPixmap> normal_;
  QList<QPixmap> disabled_;
  int cellWidth_ = -1;
  int cellHeight_ = -1;
  int count_ = 0;
};
