#pragma once
// Files that a later start of the program hands to this one (the desktop's
// "open with" while the program runs): a project or a hand-over list is
// opened as the command line opens it, after the save question; other files
// are taken as dropped photographs. The window comes forward.

#include <filesystem>
#include <memory>
#include <vector>

#include "app/core/RunningProgram.h"

// Takes the files of a later start. They open from the event loop as soon
// as the program can open them: a main window exists and no modal window,
// pumping operation, posted command, wizard or busy state stands in the
// way. Until then the program keeps them (Kept), in the order they came;
// Refused only without a main window (the program is starting or ending),
// when the later start goes on as a program of its own.
ShellOpenAnswer TakeShellOpenFiles(const std::vector<std::filesystem::path>& files);

// True when nothing stands in the way of opening a later start's files now.
bool CanTakeShellOpenFilesNow();

// The requests kept and not yet opened, oldest first.
std::vector<std::vector<std::filesystem::path>> PendingShellOpenFiles();

// The server of the user's program socket, taking requests with
// TakeShellOpenFiles; none when another program serves it or the runtime
// folder is unusable.
std::unique_ptr<CRunningProgramServer> StartShellOpenServer();
