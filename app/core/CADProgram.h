#pragma once
// Starting the outside CAD program on a model file. Its open command is the
// setting "Settings"/"CADOpenCommand" (empty by default, set in the settings
// dialog): the program's path and its arguments, quoted as a command line;
// "%1" stands for the model's file. The program starts without a shell and
// without a search of PATH, the file path always within one argument.

#include <filesystem>
#include <string>
#include <vector>

inline constexpr const char* kCADOpenCommandKey = "CADOpenCommand";

struct CADCommand {
  std::filesystem::path program;  // empty when the value names none
  std::vector<std::string> arguments;
};

// The stored open command for a model: split into words (double quotes
// group words, three double quotes stand for one); every "%1" in an argument is
// replaced by the path, within that argument; without "%1" in any argument
// the path is appended as an argument of its own. The program's own word is
// taken as it is.
CADCommand CADCommandForModel(const std::string& value, const std::filesystem::path& path);

// The stored open command as it is ("" when there is none).
std::string ReadCADOpenCommand();

// Starts the CAD program on path. Without a stored command: the owner-less
// error "Unable to find the the ArtiosCAD registry key." with where the
// command is set, captioned "Error"; a program that does not start: "Unable
// to start the CAD program.". False when nothing was started.
bool StartCADProgram(const std::filesystem::path& path);
