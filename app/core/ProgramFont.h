#pragma once
// The font the program draws its own texts with (thumbnail marks, the about
// box's version line): DejaVu Sans, built into the program, so that its
// pictures look the same on every machine, whatever fonts it has.

#include <QFont>

// The program's font at pixelSize; the application's default font at that
// size should the built-in one fail to load.
QFont ProgramFont(int pixelSize);
