#pragma once
// The files of a hand-over from the image-editor plug-in, as the program
// meets them, and the start of the image editor on a script.

#include <filesystem>
#include <string>

// The names in the hand-over folder (the plug-in writes the list, the
// images and masks; the program the lock and the script).
inline constexpr const char* kHandOverListName = "tavo3d.zel_3in";
inline constexpr const char* kHandOverLockName = ".lock";
inline constexpr const char* kHandOverScriptName = "output.jsx";
inline constexpr const char* kHandOverImageSuffix = ".ppm.gz";
inline constexpr const char* kHandOverMaskSuffix = ".pgm.gz";

// "The image editor's hand-over list %1 cannot be used."
inline constexpr int kHandOverListUnusable = 35071;

// The stored command that opens the image editor ("Settings" /
// "ImageEditorCommand"), and its default: none, as the editor's place
// differs from one system to the next; the user sets it in the settings
// dialog.
inline constexpr const char* kImageEditorCommandKey = "ImageEditorCommand";
inline constexpr const char* kImageEditorCommandDefault = "";

// What a send without an image editor's command adds to its message.
inline constexpr const char* kImageEditorMissingCommandText =
    "Set the image editor's command in the Settings dialog (Processing > Settings...).";

// The stored command, "" when there is none or it is blank.
std::string ReadImageEditorCommand();

// The editor's program in a command: a command that begins with a double
// quote is cut after the next one and the quotes dropped; any other is the
// program whole.
std::filesystem::path ImageEditorProgram(const std::string& command);

// Starts the editor of the stored command with one argument, the script;
// false when the command is empty or the program does not start.
bool StartImageEditor(const std::filesystem::path& script);

// The mask beside a hand-over image (".ppm.gz" becomes ".pgm.gz", in the
// name's own case); empty for a name with another ending.
std::string HandOverMaskName(const std::string& imageName);
