#pragma once
// Starting the outside CAD program on a model file. Its open command is the
// setting "Settings"/"CADOpenCommand" (empty by default): the program's path
// and its arguments, quoted as a command line, usually ending in " "%1"".
// The program starts without a shell and without a search of PATH, the file
// path as one argument of its own.

#include <filesystem>
#include <string>
#include <vector>

struct CADCommand {
  std::filesystem::path program;  // empty when the value names none
  std::vector<std::string> arguments;
};

// The stored open command: cut at " "%1"" when that is found above position
// 0, then split by quoting rules (double quotes group, a backslash escapes a
// quote).
CADCommand ParseCADOpenCommand(const std::string& value);

// The stored open command as it is ("" when there is none).
std::string ReadCADOpenCommand();

// Starts the CAD program on path. Without a stored command: the owner-less
// error "Unable to find the the ArtiosCAD registry key.", captioned "Error";
// a program that does not start: "Unable to start the CAD program.". False
// when nothing was started.
bool StartCADProgram(const std::filesystem::path& path);
