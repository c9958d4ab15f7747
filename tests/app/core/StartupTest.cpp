// The start-up's order of decisions over recorded actions.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/core/Startup.h"

namespace {

// Checks the start-up decisions without a display or a real program. A recorder stands in for the
// actions that RunStartup takes and writes each call as a short text into a log, in call order,
// while trace lines go to a list of their own. The tests fill a StartupRecord, run it against a
// fresh recorder and compare the log: a table pins exact sequences, a sweep over combined inputs
// checks rules that hold across them, and one test covers a failed open. The command line parser
// is tested apart from this, on its results alone.
class RecordingActions : public CStartupActions {
public:
  void Trace(const std::string& line) override { traces.push_back(line); }
  void EnableSplash(bool enable) override { log.push_back(enable ? "splash on" : "splash off"); }
  void SetSplashCommand(int id) override { log.push_back("splash command " + std::to_string(id)); }
  bool NewProject() override {
    log.push_back("new");
    return true;
  }
  bool OpenProject(const std::filesystem::path& path) override {
    // Logged before the result is given, so a failed open still leaves its entry.
    log.push_back("open " + path.string());
    return openSucceeds;
  }
  void ShowMainWindow() override { log.push_back("show"); }
  void HideSplash() override { log.push_back("hide splash"); }
  void SetHandOverPath(const std::filesystem::path& path) override { log.push_back("hand-over " + path.string()); }
  bool AskYesNo(int textId, int titleId) override {
    log.push_back("ask " + std::to_string(textId) + "/" + std::to_string(titleId));
    // Answers are keyed by the text id alone; the title id shows only in the log. A question
    // without a prepared answer fails the test and counts as no, so a case with an empty map also
    // proves that nothing was asked.
    const auto it = answers.find(textId);
    if (it == answers.end()) {
      ADD_FAILURE() << "unexpected question " << textId;
      return false;
    }
    return it->second;
  }
  void Post(int id) override { log.push_back("post " + std::to_string(id)); }
  void Send(int id) override { log.push_back("send " + std::to_string(id)); }
  void DeleteLeftoverUndoFiles() override { log.push_back("delete leftovers"); }

  std::map<int, bool> answers;
  bool openSucceeds = true;
  std::vector<std::string> log;
  std::vector<std::string> traces;
};

using Log = std::vector<std::string>;

}  // namespace

TEST(Startup, DecisionsInOrder) {
  // The ending is matched by case: this path is handed over after a new project is shown, while
  // the upper-case one below is opened as a project.
  const std::string list = "/tmp/tavo3dA1b2C3/tavo3d.zel_3in";
  const std::string upper = "/tmp/x/TAVO3D.ZEL_3IN";
  const struct {
    const char* name;
    std::optional<std::string> file;
    // Text rather than a bool, because only the exact "true" brings the welcome dialog; "TRUE"
    // does not.
    std::string welcome;
    bool leftovers;
    std::map<int, bool> answers;
    // The whole log in order, so an extra, missing or moved action fails the case. With yes to
    // 33014, the answer to 33015 picks the command sent before 40009: 57601 for yes, 57600 for no.
    Log expected;
  } cases[] = {
      {"no file, welcome default", std::nullopt, "true", false, {},
       {"splash command 41250", "splash on", "new", "show"}},
      {"no file, welcome off", std::nullopt, "false", false, {}, {"splash on", "new", "show"}},
      {"no file, welcome in upper case", std::nullopt, "TRUE", false, {}, {"splash on", "new", "show"}},
      {"project, welcome on", "/p/a.zel", "true", false, {}, {"splash on", "open /p/a.zel", "show"}},
      {"project and leftovers: no questions", "/p/a.zel", "true", true, {},
       {"splash on", "open /p/a.zel", "show"}},
      {"hand-over list", list, "true", true, {},
       {"splash on", "new", "show", "hand-over " + list, "post 41251"}},
      {"upper-case list is a project", upper, "true", false, {}, {"splash on", "open " + upper, "show"}},
      {"recover with a project", std::nullopt, "false", true, {{33014, true}, {33015, true}},
       {"splash on", "new", "show", "hide splash", "ask 33014/30000", "ask 33015/30000", "send 57601",
        "send 40009"}},
      // The welcome dialog comes after the history questions, not after the
      // splash, which goes before them.
      {"recover into a new project", std::nullopt, "true", true, {{33014, true}, {33015, false}},
       {"splash on", "new", "show", "hide splash", "ask 33014/30000", "ask 33015/30000", "send 57600",
        "send 40009", "post 41250"}},
      {"delete leftovers", std::nullopt, "false", true, {{33014, false}, {33016, true}},
       {"splash on", "new", "show", "hide splash", "ask 33014/30000", "ask 33016/30000", "delete leftovers"}},
      {"keep leftovers, then welcome", std::nullopt, "true", true, {{33014, false}, {33016, false}},
       {"splash on", "new", "show", "hide splash", "ask 33014/30000", "ask 33016/30000", "post 41250"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingActions actions;
    actions.answers = c.answers;
    StartupRecord record;
    if (c.file) record.file = *c.file;
    record.showWelcome = c.welcome;
    record.leftoverUndoFiles = c.leftovers;
    EXPECT_TRUE(RunStartup(record, actions));
    EXPECT_EQ(actions.log, c.expected);
    // The path is traced even when there is none, as "OPEN " with nothing after it.
    EXPECT_EQ(actions.traces, (Log{"OPEN " + c.file.value_or(""), "parsing shell"}));
  }
}

TEST(Startup, WholeTableKeepsItsRules) {
  const std::vector<std::optional<std::string>> files = {std::nullopt, "/p/project.zel", "/h/tavo3d.zel_3in",
                                                         "/h/TAVO3D.ZEL_3IN"};
  // 4 files, 4 welcome texts, 2 leftover states and 8 answer sets make 256 runs.
  for (const auto& file : files)
    for (const std::string welcome : {"", "true", "false", "TRUE"})
      for (bool leftovers : {false, true})
        for (int answers = 0; answers < 8; ++answers) {
          RecordingActions actions;
          // One bit for each question: 5 means yes to 33014, no to 33015 and yes to 33016. All
          // three have an answer, so the recorder's own failure cannot fire here.
          actions.answers = {{33014, (answers & 1) != 0}, {33015, (answers & 2) != 0}, {33016, (answers & 4) != 0}};
          StartupRecord record;
          record.file = file;
          record.showWelcome = welcome;
          record.leftoverUndoFiles = leftovers;
          ASSERT_TRUE(RunStartup(record, actions));
          const Log& log = actions.log;
          const auto count = [&](const std::string& entry) { return std::count(log.begin(), log.end(), entry); };
          const bool list = file && file->ends_with("3in");
          EXPECT_EQ(count("post 41251"), list ? 1 : 0);
          // The welcome dialog once, after the splash or after the questions.
          const bool welcomes = !file && welcome == "true";
          // The sum catches both a dialog that never comes and one requested on both routes.
          EXPECT_EQ(count("splash command 41250") + count("post 41250"), welcomes ? 1 : 0);
          const bool asked = count("ask 33014/30000") == 1;
          EXPECT_EQ(asked, !file && leftovers);
          if (asked) {
            EXPECT_EQ(count("splash command 41250"), 0);
            // If the splash were never hidden, the first search would give the end of the log and
            // the comparison would fail.
            EXPECT_LT(std::find(log.begin(), log.end(), "hide splash"), std::find(log.begin(), log.end(), "ask 33014/30000"));
          }
          if (asked && !(answers & 1)) {
            EXPECT_EQ(count("send 40009"), 0);
          }
          if (asked && (answers & 1)) {
            // Recovery ends with 40009, followed only by the welcome post when there is one, hence
            // the last entry or the one before it.
            EXPECT_EQ(*(log.end() - (welcomes ? 2 : 1)), "send 40009");
          }
          EXPECT_EQ(count("show"), 1);
        }
}

TEST(Startup, FailedOpenEndsTheStartBeforeAnyWindow) {
  RecordingActions actions;
  actions.openSucceeds = false;
  StartupRecord record;
  record.file = "/missing/project.zel";
  record.leftoverUndoFiles = true;
  EXPECT_FALSE(RunStartup(record, actions));
  // Neither "show" nor a question follows the failed open, though leftovers are set.
  EXPECT_EQ(actions.log, (Log{"splash on", "open /missing/project.zel"}));
}

TEST(Startup, CommandLineTakesOneFile) {
  EXPECT_FALSE(ParseCommandLine({}).file);
  EXPECT_EQ(ParseCommandLine({"/a/b.zel"}).file, std::filesystem::path("/a/b.zel"));
  // After "--" a leading dash no longer marks an option.
  EXPECT_EQ(ParseCommandLine({"--", "-odd.zel"}).file, std::filesystem::path("-odd.zel"));
  EXPECT_TRUE(ParseCommandLine({"--help"}).help);
  EXPECT_NE(ParseCommandLine({"--bogus"}).error, "");
  EXPECT_NE(ParseCommandLine({"a.zel", "b.zel"}).error, "");
}
