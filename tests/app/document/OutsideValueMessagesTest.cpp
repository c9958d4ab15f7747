// A project can store a path of any length, and bytes that would cut a
// message's line: every message that quotes a photograph's PATH (the open's
// question about a missing photograph with the reader's refusal, a damaged
// file's refusal, a save's refusal) shows at most 200 characters of it,
// its end (the file name) after an ellipsis, and its control bytes escaped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/document/ZELDoc.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

namespace fs = std::filesystem;

// A name of 20,000 characters, five times the longest path the system
// opens, with a tab and an escape byte early on.
const std::string kLongName = "photo\t\x1b" + std::string(20000, 'x') + ".png";

// A plain project of one masked photograph named name, with status line
// status.
std::string Project(const std::string& name, const std::string& status) {
  return "[VERSION]\nZEL: 3.1\n[LENS]\nLENS_MM: 35\nCCD_MAX_MM: 35\n[IMAGE]\nPATH: \"" + name + "\"\n" + status +
         "WIDTH: 4 HEIGHT: 3\nDATA: \n0\tb\n";
}

class OutsideValueMessages : public ::testing::Test {
protected:
  fs::path Write(const std::string& file, const std::string& text) {
    const fs::path path = scratch.path / file;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // What every message asked shows of the long name (alone or after the
  // project's folder): at most 200 characters of the path, its end with the
  // file name after an ellipsis; never the name whole, no raw control byte,
  // and no line much longer than the texts around it.
  void ExpectEveryMessageQuotesTheNameShortened() {
    ASSERT_FALSE(prompter.asked.empty());
    for (const MessageRequest& request : prompter.asked) {
      SCOPED_TRACE(request.textId);
      const std::size_t ellipsis = request.text.find("\u2026x");
      ASSERT_NE(ellipsis, std::string::npos) << request.text.substr(0, 400);
      const std::size_t end = request.text.find(".png", ellipsis);
      ASSERT_NE(end, std::string::npos) << request.text.substr(ellipsis, 400);
      const std::size_t tail = end + 4 - (ellipsis + std::string("\u2026").size());
      EXPECT_EQ(request.text.substr(end - 20, 24), std::string(20, 'x') + ".png");
      EXPECT_LE(tail, 100u);
      EXPECT_LT(request.text.size(), 1500u);
      EXPECT_EQ(request.text.find('\x1b'), std::string::npos);
      EXPECT_EQ(request.text.find(std::string(200, 'x')), std::string::npos);
      for (const std::string& arg : request.args) EXPECT_LT(arg.size(), 1000u);
      EXPECT_LT(request.cause.size(), 1000u);
    }
  }

  ScratchFolder scratch;
  doctest_support::PostedCommands posted;
  CZELDoc doc;
  CScriptedPrompter prompter;
};

}  // namespace

// The open asks about the missing photograph (the name beside the project
// is the same file), with the reader's refusal; a save refuses the path,
// which the project file cannot hold.
TEST_F(OutsideValueMessages, TheMissingPhotographAndTheSaveQuoteAStoredPathShortened) {
  const fs::path project = Write("long.zel", Project(kLongName, "STATUS: 2\n"));
  prompter.Expect(35005, MessageAnswer::No);
  ASSERT_TRUE(doc.OnOpenDocument(project));
  ASSERT_EQ(doc.GetEngine().GetImageCount(), 1);
  EXPECT_EQ(doc.GetEngine().GetImagePath(0).CStr(), kLongName) << "the project's path itself is kept whole";
  prompter.Expect(35023);
  EXPECT_FALSE(doc.OnSaveDocument(scratch.path / "saved.zel"));
  EXPECT_EQ(prompter.AskedIds(), (std::vector<int>{35005, 35023}));
  ExpectEveryMessageQuotesTheNameShortened();
}

// A damaged project names the image by its path: shortened too.
TEST_F(OutsideValueMessages, ADamagedProjectNamesItsImageShortened) {
  const fs::path project = Write("damaged.zel", Project(kLongName, ""));
  prompter.Expect(35022);
  EXPECT_FALSE(doc.OnOpenDocument(project));
  ExpectEveryMessageQuotesTheNameShortened();
  EXPECT_NE(prompter.asked.back().cause.find("has no STATUS record"), std::string::npos) << prompter.asked.back().cause;
}
