#pragma once
// The model handed back to the image editor: a 3DS model with its texture in
// a fresh folder of its own, and an editor script filled in from a proforma
// shipped beside the program.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ZEL;

// The text made safe inside a single- or double-quoted script string:
// backslash, both quotes, carriage return, line feed and the two Unicode
// line terminators (U+2028, U+2029, in UTF-8) are escaped. A plain path only
// has its backslashes doubled.
std::string EscapeScriptString(std::string_view text);

// A placeholder of the proformas ("%%_WIDTH_%%") and the text it stands for.
using ZELScriptPlaceholder = std::pair<std::string, std::string>;

// One proforma line filled in: the placeholders are taken in the order
// given, each occurrence in the line's own text replaced by its value; then
// every span from "%%_" to the next "_%%" after it is removed, again and
// again from the start of the line, until an opening has no closing after
// it (it stays, with the rest of the line). Inserted values are never
// searched: neither for placeholders nor for the markers of a span, though a
// span that encloses a value removes it.
std::string FillScriptLine(std::string_view line, const std::vector<ZELScriptPlaceholder>& placeholders);

// The whole script from the proforma's text: split at line feeds (a
// carriage return before one is dropped), each line filled in and ended with
// CR LF; a proforma that ends with a line break gives a last empty line.
std::string FillScript(std::string_view proforma, const std::vector<ZELScriptPlaceholder>& placeholders);

// The placeholders of the hand-back, in their order.
std::vector<ZELScriptPlaceholder> ZELHandBackPlaceholders(const std::filesystem::path& modelPath,
                                                           const std::filesystem::path& firstTexturePath,
                                                           int textureWidth, int textureHeight, bool paintReady,
                                                           const std::filesystem::path& environmentMap);

// Starts the editor on the script (its path one argument); false when it
// could not be started.
using ZELEditorStarter = std::function<bool(const std::filesystem::path& script)>;

// A new folder "tavo3dXXXXXX" (mode 0700) in $TMPDIR, or /tmp when it is not
// set. It is never removed. Throws CVGException when it cannot be made.
std::filesystem::path ZELMakeHandBackFolder();

// Writes the model as 3DS ("output.3ds", its maps "texture.jpg", or
// "texture.0.jpg", "texture.1.jpg", ... for several) into a new hand-back
// folder, then the script from the proforma of programFolder
// ("SendActive3DLayer.jsx" in active-layer mode, else "Send3DLayer.jsx"),
// naming the model, map 0's file, map 0's size (800 x 800 untextured), the
// paint-ready flag and the environment map "Reflected Background.bmp" of
// programFolder. The script goes to scriptPath, written whole or not at all;
// when scriptPath is empty it goes beside the model ("output.jsx") and the
// editor is started on it. Throws CVGException "unable to open proforma JSX
// file", "unable to open exported data file" or "failed to launch"; the
// export's own failures pass through. written, when given, receives every
// file written into the hand-back folder (the model, its maps and a script
// beside it) as each is made, also when a later step throws.
void ExportModelForImageEditor(ZEL& engine, const std::filesystem::path& programFolder, bool activeLayer,
                               bool paintReady, const std::filesystem::path& scriptPath,
                               const ZELEditorStarter& startEditor,
                               std::vector<std::filesystem::path>* written = nullptr);
