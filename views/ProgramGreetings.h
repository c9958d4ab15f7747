#pragma once
// The greeting windows as the program has them: the splash, the welcome
// dialog with the processing bar's images, and the about command.

class CCommandRouter;

void RegisterProgramGreetings(CCommandRouter& router);
