// The model and script handed back to the image editor: the proforma's
// filling against a plain reference of the placeholder rules, the script's
// strings parsed back by a string-literal reader, and the files of a
// hand-back read back by lib3ds.

#include "export/ZELImageEditorExport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// The placeholder rules read literally: each placeholder in turn replaced
// where found, the search going on one place after the start of each
// replacement; then spans from "%%_" to the next "_%%" removed from the
// start again and again.
std::string HandBackReferenceLine(std::string line, const std::vector<ZELScriptPlaceholder>& placeholders) {
  for (const auto& [name, value] : placeholders) {
    for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1))
      line.replace(at, name.size(), value);
  }
  for (;;) {
    const std::size_t open = line.find("%%_");
    if (open == std::string::npos) break;
    const std::size_t close = line.find("_%%", open + 1);
    if (close == std::string::npos) break;
    line.erase(open, close + 3 - open);
  }
  return line;
}

// A string literal of a script read back: from the quote at text[at] to its
// closing quote, with the escapes \\ \" \' \n \r and \uXXXX; none when a
// line ends inside it or it does not close. next is set past the closing
// quote.
std::optional<std::string> HandBackReadLiteral(const std::string& text, std::size_t at, std::size_t& next) {
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
  const char quote = text[at];
  std::string out;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      return std::nullopt;
    if (c == static_cast<unsigned char>(quote)) {
      next = i + 1;
      return out;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'u': {
        if (i + 4 >= text.size()) return std::nullopt;
        const unsigned long code = std::stoul(text.substr(i + 1, 4), nullptr, 16);
        i += 4;
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// The literal that follows "key = " on the script's line that holds it.
std::optional<std::string> HandBackLiteralAfter(const std::string& script, const std::string& key) {
  const std::size_t at = script.find(key + " = ");
  if (at == std::string::npos) return std::nullopt;
  std::size_t next = 0;
  auto literal = HandBackReadLiteral(script, at + key.size() + 3, next);
  if (literal && script.compare(next, 3, ";\r\n") != 0) return std::nullopt;
  return literal;
}

const std::vector<ZELScriptPlaceholder> kHandBackValues = {
    {"%%_FILE_PATH_%%", "C:\\\\T\\\\x\\\\output.3ds"},
    {"%%_PURGE_FILE_PATH_%%", "/tmp/tavo3dAb12Cd/texture.0.jpg"},
    {"%%_WIDTH_%%", "640"},
    {"%%_HEIGHT_%%", "480"},
    {"%%_PAINT_READY_%%", "true"},
};

TEST(HandBackScript, LinesAreFilledAsTheRulesSay) {
  struct Case {
    const char* name;
    std::string line;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"twice", "w = %%_WIDTH_%%; h = %%_WIDTH_%%;", "w = 640; h = 640;"},
      {"unknown", "a(\"%%_FILE_PATH_%%\") %%_UNKNOWN_%%;", "a(\"C:\\\\T\\\\x\\\\output.3ds\") ;"},
      {"unclosed", "x %%_WIDTH_%% %%_OPEN and %%_HEIGHT_%%", "x 640 %%_OPEN and 480"},
      {"five characters", "a%%_%%b", "ab"},
      {"span over a value", "%%_X %%_WIDTH_%% Y_%% z", " z"},
      {"overlapping", "%%_HEIGHT_%%_WIDTH_%%", "%%_HEIGHT_640"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FillScriptLine(c.line, kHandBackValues), c.expected);
    EXPECT_EQ(FillScriptLine(c.line, kHandBackValues), HandBackReferenceLine(c.line, kHandBackValues));
  }

  // Values are never searched: one holding its own placeholder, or the
  // markers of an unknown span, is inserted as it is.
  const std::vector<ZELScriptPlaceholder> selfish = {{"%%_WIDTH_%%", "[%%_WIDTH_%%]"},
                                                     {"%%_FILE_PATH_%%", "/a_%%b/%%_c"}};
  EXPECT_EQ(FillScriptLine("%%_WIDTH_%% %%_FILE_PATH_%%", selfish), "[%%_WIDTH_%%] /a_%%b/%%_c");
  EXPECT_EQ(FillScriptLine("%%_Q %%_FILE_PATH_%% x", selfish), "%%_Q /a_%%b/%%_c x");
}

// Every line of up to four pieces, with values that hold no marker, comes
// out as the literal rules give it.
TEST(HandBackScript, EveryShortLineMatchesTheLiteralRules) {
  const std::vector<std::string> pieces = {"%%_", "_%%", "%", "_", "a", "%%_WIDTH_%%", "%%_FILE_PATH_%%",
                                           "%%_X_%%", "\""};
  std::vector<std::size_t> digits;
  int checked = 0;
  for (std::size_t length = 0; length <= 4; ++length) {
    digits.assign(length, 0);
    for (;;) {
      std::string line;
      for (std::size_t d : digits) line += pieces[d];
      ASSERT_EQ(FillScriptLine(line, kHandBackValues), HandBackReferenceLine(line, kHandBackValues)) << line;
      ++checked;
      std::size_t k = 0;
      while (k < length && ++digits[k] == pieces.size()) digits[k++] = 0;
      if (k == length) break;
    }
  }
  EXPECT_EQ(checked, 1 + 9 + 81 + 729 + 6561);
}

TEST(HandBackScript, StringsParseBackToTheirText) {
  const std::vector<std::string> texts = {
      "C:\\T\\x\\output.3ds", "/tmp/a \"quoted\" name/output.3ds", "/tmp/it's/output.3ds",
      "/tmp/two\nlines\r/output.3ds", "/tmp/sep\xE2\x80\xA8par\xE2\x80\xA9/output.3ds", "/tmp/plain/output.3ds"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (const char* quote : {"\"", "'"}) {
      const std::string line =
          FillScriptLine(std::string("p = ") + quote + "%%_FILE_PATH_%%" + quote + ";",
                         {{"%%_FILE_PATH_%%", EscapeScriptString(text)}});
      std::size_t next = 0;
      const auto parsed = HandBackReadLiteral(line, 4, next);
      ASSERT_TRUE(parsed.has_value()) << line;
      EXPECT_EQ(*parsed, text);
      EXPECT_EQ(line.substr(next), ";");
    }
  }
  // A plain path only has its backslashes doubled.
  EXPECT_EQ(EscapeScriptString("C:\\T\\x\\output.3ds"), "C:\\\\T\\\\x\\\\output.3ds");
}

TEST(HandBackScript, LinesEndInCrLfWhateverTheProforma) {
  const std::vector<ZELScriptPlaceholder> none;
  EXPECT_EQ(FillScript("a\nb", none), "a\r\nb\r\n");
  EXPECT_EQ(FillScript("a\r\nb\r\n", none), "a\r\nb\r\n\r\n");
  EXPECT_EQ(FillScript("a\nb\n", none), "a\r\nb\r\n\r\n");  // the final empty line
  EXPECT_EQ(FillScript("", none), "\r\n");
}

// A program folder with its own proformas and TMPDIR pointed at a scratch
// folder, where the hand-back folders are made.
class HandBackExport : public ::testing::Test {
protected:
  void SetUp() override {
    program = scratch.path / "program";
    fs::create_directories(program);
    WriteBytes(program / "SendActive3DLayer.jsx", kProforma + "var active = true;\n");
    WriteBytes(program / "Send3DLayer.jsx", kProforma);
    temp = scratch.path / "tmp";
    fs::create_directories(temp);
    if (const char* old = std::getenv("TMPDIR")) previous = old;
    ::setenv("TMPDIR", temp.c_str(), 1);
  }
  void TearDown() override {
    if (previous)
      ::setenv("TMPDIR", previous->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // The one hand-back folder made in temp.
  fs::path HandBackFolder() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(temp)) folders.push_back(entry.path());
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? fs::path() : folders.front();
  }

  static inline const std::string kProforma =
      "var model = \"%%_FILE_PATH_%%\";\n"
      "var texture = '%%_PURGE_FILE_PATH_%%';\n"
      "var size = [%%_WIDTH_%%, %%_HEIGHT_%%]; // %%_NOT_KNOWN_%%\n"
      "var flags = [%%_DELETE_OLD_LAYER_%%, %%_HIDE_OLD_LAYER_%%, %%_PAINT_READY_%%];\n"
      "var environment = \"%%_ENVIRONMENT_MAP_PATH_%%\";\n";

  ScratchFolder scratch{"tavo-handback"};
  fs::path program;
  fs::path temp;
  std::optional<std::string> previous;
  ZEL engine;
};

TEST_F(HandBackExport, TwoMapModelWithAGivenScriptPathStartsNothing) {
  exportfixtures::TwoMapCube(engine);
  InstallSeededWriters(engine, 7);
  const fs::path script = scratch.path / "output.jsx";
  int starts = 0;
  ExportModelForImageEditor(engine, program, true, true, script, [&](const fs::path&) {
    ++starts;
    return true;
  });
  EXPECT_EQ(starts, 0);

  const fs::path folder = HandBackFolder();
  EXPECT_EQ(folder.filename().string().rfind("tavo3d", 0), 0u);
  EXPECT_EQ(folder.filename().string().size(), 12u);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const auto files = Listing(folder);
  EXPECT_EQ(files.size(), 3u);
  EXPECT_TRUE(files.count("output.3ds") && files.count("texture.0.jpg") && files.count("texture.1.jpg"));

  const std::string text = ReadFileText(script);
  EXPECT_EQ(HandBackLiteralAfter(text, "var model"), (folder / "output.3ds").string());
  // Map 0 is the texture the script names, with its size.
  EXPECT_NE(text.find("var texture = '" + (folder / "texture.0.jpg").string() + "';\r\n"), std::string::npos);
  EXPECT_NE(text.find("var size = [64, 32]; // \r\n"), std::string::npos);
  EXPECT_NE(text.find("var flags = [false, true, true];\r\n"), std::string::npos);
  EXPECT_EQ(HandBackLiteralAfter(text, "var environment"), (program / "Reflected Background.bmp").string());
  EXPECT_NE(text.find("var active = true;\r\n\r\n"), std::string::npos);  // the active-layer proforma

  // The model names both maps' files.
  std::unique_ptr<Lib3dsFile, void (*)(Lib3dsFile*)> model(lib3ds_file_load((folder / "output.3ds").c_str()),
                                                         lib3ds_file_free);
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->meshes, nullptr);
  EXPECT_EQ(model->meshes->faces, 12u);
  std::vector<std::string> maps;
  for (Lib3dsMaterial* m = model->materials; m != nullptr; m = m->next) maps.push_back(m->texture1_map.name);
  EXPECT_EQ(maps.size(), 2u);
  EXPECT_NE(std::find(maps.begin(), maps.end(), "texture.0.jpg"), maps.end());
  EXPECT_NE(std::find(maps.begin(), maps.end(), "texture.1.jpg"), maps.end());
}

TEST_F(HandBackExport, WithoutAScriptPathTheEditorStartsOnTheScriptBesideTheModel) {
  exportfixtures::Tetrahedron(engine);
  InstallSeededWriters(engine, 7);
  std::vector<fs::path> started;
  ExportModelForImageEditor(engine, program, false, false, {}, [&](const fs::path& script) {
    started.push_back(script);
    return true;
  });
  const fs::path folder = HandBackFolder();
  ASSERT_EQ(started, std::vector<fs::path>{folder / "output.jsx"});
  const std::string text = ReadFileText(folder / "output.jsx");
  // Untextured: 800 x 800, the texture path as it would be.
  EXPECT_NE(text.find("var size = [800, 800]; // \r\n"), std::string::npos);
  EXPECT_NE(text.find("var texture = '" + (folder / "texture.jpg").string() + "';"), std::string::npos);
  EXPECT_NE(text.find("var flags = [false, true, false];"), std::string::npos);
  EXPECT_EQ(text.find("active"), std::string::npos);
}

TEST_F(HandBackExport, FailuresAreReportedAndAStartedScriptStays) {
  exportfixtures::Tetrahedron(engine);
  InstallSeededWriters(engine, 7);
  auto message = [&](const fs::path& folder, const fs::path& script, bool starts) {
    try {
      ExportModelForImageEditor(engine, folder, false, false, script, [starts](const fs::path&) { return starts; });
    } catch (const CVGException& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(message(program, {}, false), "failed to launch");
  const fs::path folder = HandBackFolder();
  EXPECT_TRUE(fs::exists(folder / "output.jsx"));
  EXPECT_EQ(message(scratch.path / "none", scratch.path / "s.jsx", true), "unable to open proforma JSX file");
  EXPECT_EQ(message(program, scratch.path / "no folder" / "s.jsx", true),
            "unable to open exported data file " + (scratch.path / "no folder" / "s.jsx").string() + ": " +
                std::strerror(ENOENT));
  EXPECT_FALSE(fs::exists(scratch.path / "s.jsx"));
}

// Paths with quotes, backslashes, a line break and a line separator come
// back whole from the script's strings.
TEST_F(HandBackExport, OddPathsParseBackFromTheScript) {
  const fs::path odd = scratch.path / "odd \"q\" it's \\ x\nline\xE2\x80\xA8sep";
  fs::create_directories(odd);
  ::setenv("TMPDIR", odd.c_str(), 1);
  fs::copy(program / "Send3DLayer.jsx", odd / "Send3DLayer.jsx");
  exportfixtures::Tetrahedron(engine);
  InstallSeededWriters(engine, 7);
  const fs::path script = scratch.path / "odd.jsx";
  ExportModelForImageEditor(engine, odd, false, false, script, {});
  const std::string text = ReadFileText(script);
  fs::path folder;
  for (const auto& entry : fs::directory_iterator(odd))
    if (entry.is_directory()) folder = entry.path();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(HandBackLiteralAfter(text, "var model"), (folder / "output.3ds").string());
  EXPECT_EQ(HandBackLiteralAfter(text, "var environment"), (odd / "Reflected Background.bmp").string());
}

// The shipped proformas use every placeholder and leave none behind.
TEST(HandBackScript, ShippedProformasUseEveryPlaceholder) {
  const auto values = ZELHandBackPlaceholders("/m/output.3ds", "/m/texture.jpg", 1, 2, true, "/p/env.bmp");
  for (const char* name : {"SendActive3DLayer.jsx", "Send3DLayer.jsx"}) {
    SCOPED_TRACE(name);
    const std::string proforma = ReadFileText(fs::path(TAVO_APP_DATA) / name);
    ASSERT_FALSE(proforma.empty());
    for (const auto& [placeholder, value] : values) EXPECT_NE(proforma.find(placeholder), std::string::npos) << placeholder;
    EXPECT_EQ(FillScript(proforma, values).find("%%_"), std::string::npos);
  }
  EXPECT_GT(fs::file_size(fs::path(TAVO_APP_DATA) / "Reflected Background.bmp"), 54u);
}

}  // namespace
