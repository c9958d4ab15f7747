#pragma once
// Files that a later start of the program hands to this one (the desktop's
// "open with" while the program runs): a project or a hand-over list is
// opened as the command line opens it, after the save question; other files
// are taken as dropped photographs. The window comes forward.

#include <filesystem>
#include <memory>
#include <vector>

class CRunningProgramServer;

// Takes the files when the program can open them now: a main window exists,
// no modal window, pumping operation, wizard or busy state stands in the
// way. The opening itself runs from the event loop. False refuses them: the
// later start then goes on as a program of its own.
bool TakeShellOpenFiles(const std::vector<std::filesystem::path>& files);

// The server of the user's program socket, taking requests with
// TakeShellOpenFiles; none when another program serves it or the runtime
// folder is unusable.
std::unique_ptr<CRunningProgramServer> StartShellOpenServer();
