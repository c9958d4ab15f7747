/*
 * Plays whole hand-overs through the plug-in, with a fake host, a starter that launches nothing,
 * and real files in a private folder. The host's ticks stand in for the program: they create the
 * lock file, write the script and take the lock away, and the plug-in's wait reacts to that. The
 * tests then check three things together: the reported outcome, which files were deleted or kept,
 * and whether a script was run. They also cover sessions that stop before the wait begins.
 */
#include <gtest/gtest.h>

#include "plugin/HandOverFiles.h"
#include "plugin/Session.h"
#include "tests/plugin/PluginFixtures.h"

namespace {

using namespace plugin_test;

// Records the call before it gives its answer, so a start that is told to fail still counts as one
// attempt.
class FakeStarter : public ProgramStarter {
public:
  bool Start(const fs::path& program, const std::vector<std::string>& arguments) override {
    starts.push_back({program, arguments});
    return succeeds;
  }
  struct Call {
    fs::path program;
    std::vector<std::string> arguments;
  };
  std::vector<Call> starts;
  bool succeeds = true;
};

void Touch(const fs::path& path) { std::ofstream(path, std::ios::binary) << ""; }

// A plug-in with a two-layer document, a starter that only records, and a
// program played by the host's ticks: the lock at tickLock, the script (when
// asked) and the lock's removal at tickDone.
struct Handover {
  // The plug-in is built from the file system and the starter, so both must stay declared above
  // it. The temporary folder is declared first of all, which sets TMPDIR before a session runs and
  // removes the folder after the other members are gone.
  Handover() : plugin(files, starter) {
    host.bounds = {0, 0, 16, 12};
    FakeLayer& a = host.AddLayer("Cup ( fLen: 35)");
    a.transparency = std::make_unique<FunctionChannel>(0, RedAt);
    host.AddLayer("Saucer");
    host.onTick = [this](int tick) {
      // The hand-over folder is known just from the list path passed to the starter, so a tick
      // needs a recorded start. The last one is taken because a second run gets a new folder.
      const fs::path folder = fs::path(starter.starts.back().arguments.at(0)).parent_path();
      if (tick == tickLock) Touch(folder / kLockFileName);
      // The script has to be there before the lock goes, since the lock's disappearance ends the
      // wait and the plug-in then looks for the script.
      if (tick == tickDone) {
        if (writeScript) Touch(folder / kScriptFileName);
        fs::remove(folder / kLockFileName);
      }
    };
  }
  SessionReport Run() {
    // Keeps the record of deletions to the current run when one plug-in runs twice.
    files.removed.clear();
    return plugin.RunSession(host);
  }

  ScopedTmpDir tmp{"tavo plugin "};  // a space in every path
  FakeHost host;
  RecordingFiles files;
  FakeStarter starter;
  Plugin plugin;
  int tickLock = 1, tickDone = 3;
  bool writeScript = true;
};

TEST(Session, FinishedHandOverRunsTheScriptAndLeavesOnlyIt) {
  Handover h;
  const SessionReport report = h.Run();
  EXPECT_EQ(report.outcome, SessionOutcome::Finished);
  EXPECT_EQ(report.waitResult, kWaitFinished);
  ASSERT_EQ(h.starter.starts.size(), 1u);
  EXPECT_EQ(h.starter.starts[0].program, h.host.program);
  // The list path with its spaces is one argument.
  EXPECT_EQ(h.starter.starts[0].arguments, std::vector<std::string>{(report.folder / kListFileName).string()});
  EXPECT_NE(report.folder.string().find("tavo plugin "), std::string::npos);
  // The folder path ends in a slash, so the first parent_path drops just that slash and the second
  // reaches the per-user folder.
  EXPECT_EQ(report.folder.parent_path().parent_path().filename(), "tavo-" + std::to_string(::geteuid()));
  EXPECT_EQ(report.folder.parent_path().filename().string().rfind("tavo3d", 0), 0u);
  EXPECT_TRUE(h.host.previewGiven);

  const fs::path f = report.folder;
  // The images go in reverse order of the layers and the list goes last. Saucer has no
  // transparency and so no mask on disk, but its deletion is still tried, and the recorder notes
  // calls whether or not they succeed.
  const std::vector<fs::path> removed{f / "Saucer.pgm.gz", f / "Saucer.ppm.gz", f / "Cup.pgm.gz", f / "Cup.ppm.gz",
                                      f / kListFileName};
  EXPECT_EQ(h.files.removed, removed);
  EXPECT_TRUE(h.plugin.TempFiles().Paths().empty());
  EXPECT_EQ(h.host.scriptsRun, std::vector<fs::path>{f / kScriptFileName});
  EXPECT_EQ(FolderNames(f), std::vector<std::string>{kScriptFileName});
}

TEST(Session, EndingsOtherThanAFinishKeepOrLetGoOfTheFiles) {
  {
    // Close and Don't Send: the lock goes, no script: nothing to run.
    Handover h;
    h.writeScript = false;
    const SessionReport report = h.Run();
    EXPECT_EQ(report.outcome, SessionOutcome::Finished);
    EXPECT_TRUE(h.host.scriptsRun.empty());
    EXPECT_TRUE(FolderNames(report.folder).empty());
  }
  {
    // No dialog: not finished; nothing deleted, no script.
    Handover h;
    h.host.dialogShows = false;
    const SessionReport report = h.Run();
    EXPECT_EQ(report.outcome, SessionOutcome::NotFinished);
    EXPECT_EQ(report.waitResult, kWaitNoDialog);
    EXPECT_TRUE(h.files.removed.empty());
    EXPECT_TRUE(h.host.scriptsRun.empty());
    EXPECT_EQ(FolderNames(report.folder).size(), 4u);  // list, two images, one mask
  }
  {
    // Cancel after the program took the hand-over: only the lock and the
    // list go; the program keeps the images, and they leave the list of
    // files to delete, so a later finished hand-over leaves them alone.
    Handover h;
    // No tick matches 0, so the lock that appears at tick 1 is still there when the user cancels
    // at tick 4.
    h.tickDone = 0;
    h.host.cancelAtTick = 4;
    const SessionReport cancelled = h.Run();
    EXPECT_EQ(cancelled.outcome, SessionOutcome::Cancelled);
    EXPECT_EQ(h.files.removed,
              (std::vector<fs::path>{cancelled.folder / kLockFileName, cancelled.folder / kListFileName}));
    EXPECT_TRUE(h.plugin.TempFiles().Paths().empty());
    const std::vector<std::string> kept{"Cup.pgm.gz", "Cup.ppm.gz", "Saucer.ppm.gz"};
    EXPECT_EQ(FolderNames(cancelled.folder), kept);

    h.host.cancelAtTick = 0;
    // The ticks that place and remove the lock are compared with this count, so it must start
    // afresh for the second run.
    h.host.ticks = 0;
    h.tickDone = 3;
    const SessionReport finished = h.Run();
    EXPECT_EQ(finished.outcome, SessionOutcome::Finished);
    EXPECT_NE(finished.folder, cancelled.folder);
    EXPECT_EQ(FolderNames(cancelled.folder), kept);
    EXPECT_EQ(FolderNames(finished.folder), std::vector<std::string>{kScriptFileName});
  }
}

TEST(Session, HandOversThatNeverStartCleanUp) {
  struct Case {
    const char* name;
    SessionOutcome outcome;
  };
  for (const Case& c : {Case{"no program", SessionOutcome::NoProgram}, Case{"start fails", SessionOutcome::StartFailed},
                        Case{"export aborted", SessionOutcome::ExportAborted}}) {
    Handover h;
    if (c.outcome == SessionOutcome::NoProgram) h.host.program.clear();
    if (c.outcome == SessionOutcome::StartFailed) h.starter.succeeds = false;
    if (c.outcome == SessionOutcome::ExportAborted) h.host.abortAtCall = 3;
    const SessionReport report = h.Run();
    EXPECT_EQ(report.outcome, c.outcome) << c.name;
    EXPECT_TRUE(FolderNames(report.folder).empty()) << c.name;
    EXPECT_TRUE(h.plugin.TempFiles().Paths().empty()) << c.name;
    // No ticks means that the wait was not entered in any of these cases.
    EXPECT_EQ(h.host.ticks, 0) << c.name;
    EXPECT_EQ(h.starter.starts.size(), c.outcome == SessionOutcome::StartFailed ? 1u : 0u) << c.name;
  }
}

TEST(Session, AFolderThatIsNotPrivateStopsTheHandOver) {
  ScopedTmpDir tmp;
  fs::create_directory(tmp.path / ("tavo-" + std::to_string(::geteuid())));
  // Set in a separate step because the mode given at creation is narrowed by the umask. The name
  // is the one the plug-in uses for its per-user folder, so it meets this open folder instead of
  // making its own.
  fs::permissions(tmp.path / ("tavo-" + std::to_string(::geteuid())), fs::perms::all);  // 0777
  FakeHost host;
  host.AddLayer("A");
  RecordingFiles files;
  FakeStarter starter;
  Plugin plugin(files, starter);
  EXPECT_EQ(plugin.RunSession(host).outcome, SessionOutcome::FolderFailed);
  EXPECT_TRUE(starter.starts.empty());
}

}  // namespace
