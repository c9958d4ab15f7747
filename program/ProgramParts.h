#pragma once
// What the program puts into the shell: the views into the frame's slots,
// the bars, the wizards' openers, and the greeting windows.

class CCommandRouter;

// Registers the views, bars and wizard openers. Call before the app object
// makes its frame.
void RegisterProgramParts();
// Registers the splash, welcome and about windows on the app's router.
void RegisterProgramWindows(CCommandRouter& router);
