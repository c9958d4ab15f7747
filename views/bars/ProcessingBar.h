#pragma once
// The processing tool bar across the top of the main window: project,
// settings, undo, the image list's modes, masking, wireframe, texture,
// Make All, export and the user guide.

#include "views/bars/PaletteBar.h"

class CProcessingBar : public CPaletteBar {
public:
  static constexpr int kTemplate = 812;
  static constexpr int kStrip = 813;
  static constexpr int kMask = 814;
  static std::span<const ImageButtonEntry> ButtonTable();

  explicit CProcessingBar(QWidget* parent = nullptr);
  // The buttons; false when the bar cannot be made.
  bool Create();
  // The normal images of the buttons (the welcome dialog shows them).
  const QList<QPixmap>& GetImageList() const { return GetImages().GetList(false); }
};
