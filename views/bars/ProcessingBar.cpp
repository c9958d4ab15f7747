/*
 * Turns a fixed table of commands into a horizontal bar of image buttons. The constructor loads
 * the pictures, and Create then adds the buttons straight to the tool bar, without groups or a
 * body.
 */
#include "views/bars/ProcessingBar.h"

std::span<const ImageButtonEntry> CProcessingBar::ButtonTable() {
  // The table is static because the returned span only points into it.
  static const ImageButtonEntry table[] = {
      {57600, 0, "New project... (Ctrl+N)"},
      {57601, 1, "Open project... (Ctrl+O)"},
      {57603, 2, "Save project (Ctrl+S)"},
      {40007, 3, "Print mat... (Ctrl+P)"},
      {40006, 4, "Change settings..."},
      {57643, 5, "Undo model or mask change (Ctrl+Z)"},
      {57644, 6, "Redo model or mask change (Ctrl+Y)"},
      {40021, 7, "View as icons"},
      {40020, 8, "View image details"},
      {40103, 9, "Mask all images..."},
      {40104, 10, "Generate Wirefame... (Ctrl+G)"},
      {40106, 11, "Generate texture map... (Ctrl+T)"},
      {40100, 12, "Make all (Ctrl+M)"},
      {40005, 13, "Export model... (Ctrl+E)"},
      {57667, 14, "User Guide..."},
  };
  return table;
}

CProcessingBar::CProcessingBar(QWidget* parent) : CPaletteBar(kTemplate, Qt::Horizontal, parent) {
  setObjectName("ProcessingBar");
  setWindowTitle("Processing");
  // Across the top at first; it docks at either side or floats.
  setAllowedAreas(Qt::TopToolBarArea | Qt::LeftToolBarArea | Qt::RightToolBarArea);
  // At 21 pixels a cell, images 0 to 14 need a strip at least 15 * 21 = 315 pixels wide; a button
  // whose image is missing shows only its frame.
  LoadButtonImages(kStrip, kMask, 21);
}

bool CProcessingBar::Create() {
  AddHoverButtons(ButtonTable(), this);
  // Runs after the buttons exist, so an override can find them.
  InitControls();
  return true;
}
