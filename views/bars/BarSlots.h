#pragma once
// Puts the program's bars into the main window's slots: the processing tool
// bar, the tab bar and the palette bar of each workspace page, attached to
// its page's view.

void RegisterBarSlots();
