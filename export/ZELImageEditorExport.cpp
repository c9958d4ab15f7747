// The model and script handed back to the image editor.

#include "export/ZELImageEditorExport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/CVGAtomicOutputFile.h"
#include "core/CVGException.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "export/ZELModelExport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kHandBackUntexturedSize = 800;

// One place of a line being filled in: a character of the proforma, or an
// inserted value (by its index), which no search looks into.
struct HandBackCell {
  char ch;
  int value;
};

bool HandBackMarkerAt(const std::vector<HandBackCell>& cells, std::size_t at, const char (&marker)[4]) {
  if (at + 3 > cells.size()) return false;
  for (std::size_t k = 0; k < 3; ++k)
    if (cells[at + k].value >= 0 || cells[at + k].ch != marker[k]) return false;
  return true;
}

// Writes the script as every file is saved, so that it is there whole or
// not at all: "unable to open exported data file <path>: <why>" when it
// cannot be written ("Cannot save <path>: <why>" for a read-only script).
void WriteHandBackScript(const fs::path& target, const std::string& text) {
  CVGAtomicOutputFile file(target);
  if (!file.Write(text.data(), text.size()) || !file.Commit()) file.Throw("unable to open exported data file");
}

}  // namespace

std::string EscapeScriptString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\'': out += "\\'"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    // U+2028 and U+2029 end a line inside a script string too.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string FillScriptLine(std::string_view line, const std::vector<ZELScriptPlaceholder>& placeholders) {
  // Where each placeholder stands in the line's own text: in the order
  // given, left to right, never overlapping one found before.
  std::vector<int> owner(line.size(), -1);
  std::vector<std::size_t> length(placeholders.size(), 0);
  for (std::size_t k = 0; k < placeholders.size(); ++k) {
    const std::string& name = placeholders[k].first;
    length[k] = name.size();
    if (name.empty()) continue;
    for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
      bool free = true;
      for (std::size_t i = at; i < at + name.size() && free; ++i) free = owner[i] < 0;
      if (!free) continue;
      for (std::size_t i = at; i < at + name.size(); ++i) owner[i] = static_cast<int>(k);
    }
  }
  std::vector<HandBackCell> cells;
  cells.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    if (owner[i] >= 0) {
      const int k = owner[i];
      cells.push_back({'\0', k});
      i += length[static_cast<std::size_t>(k)];
    } else {
      cells.push_back({line[i], -1});
      ++i;
    }
  }

  // Unknown placeholders: each complete span goes, searched again from the
  // start; an opening without a closing after it ends the search.
  for (;;) {
    std::size_t open = 0;
    while (open < cells.size() && !HandBackMarkerAt(cells, open, "%%_")) ++open;
    if (open >= cells.size()) break;
    std::size_t close = open + 1;
    while (close < cells.size() && !HandBackMarkerAt(cells, close, "_%%")) ++close;
    if (close >= cells.size()) break;
    cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(open),
                cells.begin() + static_cast<std::ptrdiff_t>(close + 3));
  }

  std::string out;
  for (const HandBackCell& cell : cells) {
    if (cell.value >= 0)
      out += placeholders[static_cast<std::size_t>(cell.value)].second;
    else
      out += cell.ch;
  }
  return out;
}

std::string FillScript(std::string_view proforma, const std::vector<ZELScriptPlaceholder>& placeholders) {
  std::string script;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = proforma.find('\n', at);
    std::string_view line = proforma.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    script += FillScriptLine(line, placeholders);
    script += "\r\n";
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return script;
}

std::vector<ZELScriptPlaceholder> ZELHandBackPlaceholders(const fs::path& modelPath, const fs::path& firstTexturePath,
                                                           int textureWidth, int textureHeight, bool paintReady,
                                                           const fs::path& environmentMap) {
  return {
      {"%%_DELETE_OLD_LAYER_%%", "false"},
      {"%%_HIDE_OLD_LAYER_%%", "true"},
      {"%%_FILE_PATH_%%", EscapeScriptString(modelPath.string())},
      {"%%_PURGE_FILE_PATH_%%", EscapeScriptString(firstTexturePath.string())},
      {"%%_WIDTH_%%", std::to_string(textureWidth)},
      {"%%_HEIGHT_%%", std::to_string(textureHeight)},
      {"%%_PAINT_READY_%%", paintReady ? "true" : "false"},
      {"%%_ENVIRONMENT_MAP_PATH_%%", EscapeScriptString(environmentMap.string())},
  };
}

fs::path ZELMakeHandBackFolder() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
  // mkdtemp names and creates in one step (mode 0700).
  std::string pattern = (root / "tavo3dXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw CVGException("failed to generate temporary files");
  return fs::path(pattern);
}

void ExportModelForImageEditor(ZEL& engine, const fs::path& programFolder, bool activeLayer, bool paintReady,
                               const fs::path& scriptPath, const ZELEditorStarter& startEditor,
                               std::vector<fs::path>* written) {
  const fs::path folder = ZELMakeHandBackFolder();
  ZELExportRequest request;
  request.OutputPath = folder / "output.3ds";
  request.TexturePath = folder / "texture.jpg";
  request.TypeWord = 3;
  request.PerMapTextures = true;
  engine.ExportModel(request);

  int width = kHandBackUntexturedSize;
  int height = kHandBackUntexturedSize;
  // Map 0 as the export wrote it (the texture arrays may not be built).
  const auto& maps = std::as_const(engine.Data().textureMaps);
  const int mapCount = static_cast<int>(maps.size());
  if (engine.IsTextured() && mapCount > 0) {
    width = maps[0].Width();
    height = maps[0].Height();
  }
  // With several maps the export names them by number: the script names
  // the file of map 0.
  const std::vector<fs::path> textures = ZELExportTextureNames(request.TexturePath, mapCount, engine.IsTextured());
  const fs::path firstTexture = textures.empty() ? request.TexturePath : textures.front();
  if (written) {
    written->push_back(request.OutputPath);
    for (const fs::path& texture : textures) {
      std::error_code error;
      if (fs::exists(texture, error)) written->push_back(texture);
    }
  }

  const fs::path proformaPath = programFolder / (activeLayer ? "SendActive3DLayer.jsx" : "Send3DLayer.jsx");
  std::ifstream proformaFile(proformaPath, std::ios::binary);
  if (!proformaFile) throw CVGException("unable to open proforma JSX file");
  const std::string proforma((std::istreambuf_iterator<char>(proformaFile)), std::istreambuf_iterator<char>());
  if (proformaFile.bad()) throw CVGException("unable to open proforma JSX file");

  const fs::path script = scriptPath.empty() ? fs::path(request.OutputPath).replace_extension(".jsx") : scriptPath;
  const std::vector<ZELScriptPlaceholder> placeholders = ZELHandBackPlaceholders(
      request.OutputPath, firstTexture, width, height, paintReady, programFolder / "Reflected Background.bmp");
  WriteHandBackScript(script, FillScript(proforma, placeholders));
  if (written && scriptPath.empty()) written->push_back(script);

  if (!scriptPath.empty()) return;
  if (!startEditor || !startEditor(script)) {
    Trace("the image editor did not start on %s", script.string().c_str());
    throw CVGException("failed to launch");
  }
}
