// The image editor's hand-over on the program's side: the list, the lock
// protocol against the plug-in's own session on a thread of its own, the
// send and close answers, a hand-over whose plug-in has gone (closed and
// saved), the send command and the start of the editor.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <lib3ds/file.h>
#include <lib3ds/mesh.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DocumentTestSupport.h"
#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/HandOver.h"
#include "app/document/ZELDoc.h"
#include "core/CVGException.h"
#include "engine/ZELStageObjects.h"
#include "export/ZELImageEditorExport.h"
#include "platform/CVGSettings.h"
#include "plugin/ExportLayers.h"
#include "plugin/HandOverFiles.h"
#include "plugin/Session.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FileText.h"
#include "tests/support/PluginHostFixtures.h"
#include "tests/support/RefusingFileSystem.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchMount.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

namespace fs = std::filesystem;
using doctest_support::PostedCommands;

// The file's bytes, empty for a file that is not there: for the plug-in's
// look-ups, which run on its thread, where an exception cannot go and a
// missing file is a finding.
std::string HandOverBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void HandOverWrite(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The editor's document: "cup" with a transparency (so a mask) and
// "saucer" without.
void HandOverLayers(plugin_test::FakeHost& host) {
  host.AddLayer("cup").transparency = std::make_unique<plugin_test::FunctionChannel>(
      0, [](int x, int) { return static_cast<std::uint8_t>(x < 20 ? 0 : 255); });
  host.AddLayer("saucer");
}

// A hand-over folder written by the plug-in's own layer export.
struct HandOverFolder {
  HandOverFolder() {
    HandOverLayers(host);
    folder = *tavo::plugin::MakeHandOverFolder();
    list = folder / tavo::plugin::kListFileName;
    tavo::plugin::RealFileSystem files;
    tavo::plugin::TempFileList temp;
    const auto report = tavo::plugin::ExportLayers(host, folder, list, temp, files);
    EXPECT_EQ(report.status, tavo::plugin::ExportStatus::Completed);
  }
  fs::path Lock() const { return folder / ".lock"; }
  // What a cancel in the plug-in leaves: the lock and the list deleted.
  void Cancel() const {
    fs::remove(Lock());
    fs::remove(list);
  }
  plugin_test::FakeHost host;
  fs::path folder;
  fs::path list;
};

// The save of a hand-over's project: each image copied into the project's
// folder before its source goes, never over a file of that folder.
void SaveCopiesEachImageBeforeItsSourceGoes(CZELDoc& doc, const fs::path& scratch) {
  HandOverFolder handOver;
  doc.SetHandOverPath(handOver.list);
  doc.OnHandOver();
  ASSERT_EQ(doc.GetImageItems().size(), 2u);
  const fs::path photo = doctest_support::WriteFlatPhoto(scratch / "other.png", 32, 24);
  ASSERT_TRUE(doc.AddImageFile(photo));
  const std::string cup = ReadFileText(handOver.folder / "cup.ppm.gz");
  const std::string cupMask = ReadFileText(handOver.folder / "cup.pgm.gz");
  const std::string saucer = ReadFileText(handOver.folder / "saucer.ppm.gz");
  ASSERT_FALSE(cupMask.empty());
  handOver.Cancel();

  // A save that cannot copy keeps the sources and the hand-over.
  {
    CScriptedPrompter prompter;
    prompter.Expect(35023);
    EXPECT_FALSE(doc.OnSaveDocument(scratch / "missing" / "p.zel"));
    EXPECT_TRUE(doc.IsHandOverLive());
    EXPECT_EQ(ReadFileText(handOver.folder / "cup.ppm.gz"), cup);
  }

  // The project's folder already holds a "cup.ppm.gz" of its own.
  const fs::path projectFolder = scratch / "project";
  fs::create_directories(projectFolder);
  HandOverWrite(projectFolder / "cup.ppm.gz", "not the hand-over's");
  const fs::path project = projectFolder / "p.zel";
  {
    CScriptedPrompter prompter;
    prompter.Expect(kAskToSaveText, MessageAnswer::Yes).ExpectFiles(std::vector<fs::path>{project});
    ASSERT_TRUE(doc.EndHandOverAndNewProject());
  }
  EXPECT_EQ(ReadFileText(projectFolder / "cup.ppm.gz"), "not the hand-over's");
  EXPECT_EQ(ReadFileText(projectFolder / "cup-2.ppm.gz"), cup);
  EXPECT_EQ(ReadFileText(projectFolder / "cup-2.pgm.gz"), cupMask);
  EXPECT_EQ(ReadFileText(projectFolder / "saucer.ppm.gz"), saucer);
  EXPECT_TRUE(fs::is_empty(handOver.folder));
  EXPECT_TRUE(fs::exists(photo));

  // The project reopens with every image, each where it now lies.
  ASSERT_TRUE(doc.OnOpenDocument(project));
  std::vector<fs::path> paths;
  for (const auto& item : doc.GetImageItems()) paths.push_back(item->GetFilePath());
  EXPECT_EQ(paths, (std::vector<fs::path>{projectFolder / "cup-2.ppm.gz", projectFolder / "saucer.ppm.gz", photo}));
}

class HandOverDocument : public ::testing::Test {
protected:
  // The test runs the queued steps itself.
  HandOverDocument() { posted.onRecorded = [this] { doc.KeepStepOpen(); }; }
  ~HandOverDocument() override { posted.onRecorded = {}; }
  void Start(const fs::path& list) {
    doc.SetHandOverPath(list);
    doc.OnHandOver();
  }
  ScratchFolder scratch{"tavo-handover"};
  PostedCommands posted{{40041, 40042, 40101, 40107, 41251, 57665}};
  CZELDoc doc;
};

TEST_F(HandOverDocument, TheListIsTakenOnlyFromItsOwnFolder) {
  const fs::path folder = scratch.path / "tavo3dAbCdEf";
  const fs::path other = scratch.path / "tavo3dOther";
  fs::create_directories(folder / "sub");
  fs::create_directories(other);
  for (const char* name : {"a.ppm.gz", "e.ppm.gz", "c,d.ppm.gz", "sub/b.ppm.gz"}) HandOverWrite(folder / name, "x");
  const std::string line1 = (folder / "").string();
  struct Case {
    const char* name;
    std::string text;  // none: no list file
    bool lock;
    std::vector<std::string> added;
    bool message;
  };
  const std::vector<Case> cases = {
      {"unreadable", "", false, {}, false},
      {"empty second line", line1 + "\r\n\r\na.ppm.gz\r\n", true, {}, false},
      {"another folder", (other / "").string() + "\r\na.ppm.gz", false, {}, true},
      {"names skipped", line1 + "\r\na.ppm.gz\r\nsub/b.ppm.gz\r\n..\r\nmissing.ppm.gz\r\nc,d.ppm.gz\r\ne.ppm.gz", true,
       {"a.ppm.gz", "e.ppm.gz"}, false},
      {"folder without its separator, LF lines", folder.string() + "\ne.ppm.gz\n", true, {"e.ppm.gz"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder / ".lock");
    fs::remove(other / ".lock");
    const fs::path list = folder / "tavo3d.zel_3in";
    fs::remove(list);
    if (!c.text.empty()) HandOverWrite(list, c.text);
    CScriptedPrompter prompter;
    if (c.message) prompter.Expect(kHandOverListUnusable);
    Start(list);
    EXPECT_EQ(fs::exists(folder / ".lock"), c.lock);
    EXPECT_FALSE(fs::exists(other / ".lock"));
    EXPECT_EQ(doc.IsHandOverLive(), c.lock);
    std::vector<std::string> added;
    for (const auto& item : doc.GetImageItems()) added.push_back(item->GetFilePath().filename().string());
    EXPECT_EQ(added, c.added);
    const std::vector<int> run = posted.Take();
    if (c.added.empty()) {
      EXPECT_TRUE(std::find(run.begin(), run.end(), 40101) == run.end());
      EXPECT_TRUE(doc.GetCommandQueue().empty());
    } else {
      EXPECT_TRUE(std::find(run.begin(), run.end(), 40101) != run.end());
      EXPECT_EQ(doc.GetCommandQueue(), (std::deque<int>{40104, 40106, 57665}));
      EXPECT_TRUE(doc.IsModified());
    }
    if (c.message) {
      EXPECT_NE(prompter.asked.front().text.find(list.string()), std::string::npos);
    }
  }
}

// (For root, which writes through permission bits, the folder is a
// read-only file system.)
TEST_F(HandOverDocument, AFolderWhereTheLockCannotBeMadeIsRefused) {
  if (!ScratchMount::InFreshProcess()) return;
  const fs::path folder = scratch.path / "tavo3dRdOnly";
  LockableFolder locked(folder);
  if (!locked.Usable()) GTEST_SKIP() << "no file system can be mounted here (" << locked.Error() << ")";
  HandOverWrite(folder / "a.ppm.gz", "x");
  HandOverWrite(folder / "tavo3d.zel_3in", (folder / "").string() + "\r\na.ppm.gz");
  ASSERT_TRUE(locked.Lock());
  CScriptedPrompter prompter;
  prompter.Expect(kHandOverListUnusable);
  Start(folder / "tavo3d.zel_3in");
  locked.Unlock();
  EXPECT_FALSE(fs::exists(folder / ".lock"));
  EXPECT_TRUE(doc.GetImageItems().empty());
  EXPECT_TRUE(doc.GetCommandQueue().empty());
}

TEST(HandOverNames, TheProgramsFileNamesAreThePlugInsOwn) {
  EXPECT_STREQ(kHandOverListName, tavo::plugin::kListFileName);
  EXPECT_STREQ(kHandOverLockName, tavo::plugin::kLockFileName);
  EXPECT_STREQ(kHandOverScriptName, tavo::plugin::kScriptFileName);
  EXPECT_STREQ(kHandOverImageSuffix, tavo::plugin::kImageSuffix);
  EXPECT_STREQ(kHandOverMaskSuffix, tavo::plugin::kMaskSuffix);
}

// The plug-in was cancelled while the program worked: at close the ordinary
// save question is asked.
TEST_F(HandOverDocument, DontSaveDeletesOnlyTheListsImagesAndMasks) {
  HandOverFolder handOver;
  Start(handOver.list);
  ASSERT_EQ(doc.GetImageItems().size(), 2u);
  const fs::path photo = doctest_support::WriteFlatPhoto(scratch.path / "other.png", 32, 24);
  ASSERT_TRUE(doc.AddImageFile(photo));
  handOver.Cancel();

  CScriptedPrompter prompter;
  prompter.Expect(kAskToSaveText, MessageAnswer::No);
  ASSERT_TRUE(doc.EndHandOverAndNewProject());
  EXPECT_TRUE(fs::is_empty(handOver.folder));
  EXPECT_TRUE(fs::exists(photo));
  EXPECT_FALSE(doc.IsHandOverLive());
  EXPECT_TRUE(doc.GetImageItems().empty());
}

TEST_F(HandOverDocument, SaveCopiesEachImageBeforeItsSourceGoes) {
  SaveCopiesEachImageBeforeItsSourceGoes(doc, scratch.path);
}

// A file system without a rename that refuses to replace nor hard links (a
// network or FUSE file system): the copies are made all the same.
TEST_F(HandOverDocument, SaveCopiesEachImageWithoutNoReplaceRenameOrLinks) {
  const RefusingFileSystem refusing({.renameNoReplace = EINVAL, .link = EPERM});
  SaveCopiesEachImageBeforeItsSourceGoes(doc, scratch.path);
  EXPECT_GT(refusing.Refused(), 0);
}

// The send fails in the 3DS writer: nothing goes back to the editor.
class HandOverThrowingWriters : public ZELModelWriters {
public:
  void WriteVRML2(const ZELPrivateData&, ZELByteSink&, const double*, const hvector<CVGString>&, const float* const*,
                  const char*) override {
    throw CVGException("no VRML");
  }
  void Write3DS(const ZELPrivateData&, const fs::path&, const double*, const hvector<CVGString>&) override {
    throw CVGException("disk full");
  }
  void WriteCOLLADA(const ZELPrivateData&, ZELByteSink&, const fs::path&, const double*, const hvector<CVGString>&,
                    int, const float* const*) override {
    throw CVGException("no COLLADA");
  }
};

TEST_F(HandOverDocument, AFailedSendKeepsTheLockAndStopsTheClose) {
  HandOverFolder handOver;
  Start(handOver.list);
  exportfixtures::TwoMapCube(doc.GetEngine());
  doc.GetEngine().Data().modelWriters = std::make_shared<HandOverThrowingWriters>();
  CScriptedPrompter prompter;
  prompter.ExpectDialog(kDialogSendModelHandOver, 1, DialogValues{{1, 1, 0}, {}}).Expect(35061);
  EXPECT_FALSE(doc.SaveModified());
  ASSERT_EQ(prompter.dialogRequests.size(), 1u);
  EXPECT_EQ(prompter.dialogRequests[0].second.numbers, (std::vector<int>{1, 1, 0}));  // modified, textured
  EXPECT_FALSE(fs::exists(handOver.folder / "output.jsx"));
  EXPECT_TRUE(fs::exists(handOver.Lock()));
  EXPECT_TRUE(doc.IsModified());
  EXPECT_TRUE(doc.IsHandOverLive());
}

TEST_F(HandOverDocument, SendDuringALiveHandOverNeverOpensThePlainDialog) {
  HandOverFolder handOver;
  Start(handOver.list);
  CScriptedPrompter prompter;
  prompter.ExpectDialog(kDialogSendModelHandOver, 2);
  doc.OnSendModel();
  EXPECT_TRUE(fs::exists(handOver.Lock()));
  EXPECT_EQ(doc.GetImageItems().size(), 2u);
}

// ---- the image editor's start

class EditorLaunch : public ::testing::Test {
protected:
  void TearDown() override { WriteProfileString("Settings", kImageEditorCommandKey, kImageEditorCommandDefault); }
  CRecordingLauncher launcher;
};

TEST_F(EditorLaunch, TheStoredCommandIsCutToItsProgram) {
  struct Case {
    const char* name;
    std::string command;
    bool starts;
    bool succeeds;
    fs::path program;
  };
  const std::vector<Case> cases = {
      {"quoted with an argument", "\"/opt/photo editor/editor\" \"%1\"", true, true, "/opt/photo editor/editor"},
      {"unquoted, whole", "/usr/bin/editor --script", true, true, "/usr/bin/editor --script"},
      {"empty", "", false, false, {}},
      {"refused", "/usr/bin/editor", true, false, "/usr/bin/editor"},
  };
  const fs::path script = "/tmp/tavo3dAb12Cd/a \"b\" 'c'.jsx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteProfileString("Settings", kImageEditorCommandKey, c.command);
    launcher.started.clear();
    launcher.succeed = c.name != std::string("refused");
    EXPECT_EQ(StartImageEditor(script), c.succeeds);
    ASSERT_EQ(launcher.started.size(), c.starts ? 1u : 0u);
    if (!c.starts) continue;
    EXPECT_EQ(launcher.started[0].first, c.program);
    EXPECT_EQ(launcher.started[0].second, std::vector<std::string>{script.string()});
  }
}

TEST_F(EditorLaunch, SendStartsTheEditorOnTheScriptBesideTheModel) {
  WriteProfileString("Settings", kImageEditorCommandKey, "\"/opt/editor\" \"%1\"");
  PostedCommands posted;
  CZELDoc doc;
  exportfixtures::TwoMapCube(doc.GetEngine());
  CScriptedPrompter prompter;
  prompter.ExpectDialog(kDialogSendModel, 1, DialogValues{{0, 1, 1}, {}});
  doc.OnSendModel();
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0].first, fs::path("/opt/editor"));
  const fs::path script = launcher.started[0].second.at(0);
  EXPECT_EQ(script.filename(), "output.jsx");
  EXPECT_TRUE(fs::exists(script.parent_path() / "output.3ds"));
  const std::string text = ReadFileText(script);
  EXPECT_NE(text.find("var paintReady = true;\r\n"), std::string::npos);
  EXPECT_EQ(text.find("%%_"), std::string::npos);

  // A refused start, or a failed export, shows 35061.
  launcher.succeed = false;
  prompter.ExpectDialog(kDialogSendModel, 1).Expect(35061);
  doc.OnSendModel();
  // A given script path starts nothing: the starter (which reads the
  // setting) is never called.
  int calls = 0;
  const fs::path given = script.parent_path() / "given.jsx";
  ExportModelForImageEditor(doc.GetEngine(), GetProgramFolder(), false, false, given, [&](const fs::path& p) {
    ++calls;
    return StartImageEditor(p);
  });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fs::exists(given));
}

// No command is set until the user sets one (the editor's place differs
// from one system to the next): Send then asks nothing, writes and starts
// nothing, and its message says where the command is set.
TEST_F(EditorLaunch, WithoutACommandSendSaysWhereToSetIt) {
  EXPECT_STREQ(kImageEditorCommandDefault, "");
  for (const char* command : {kImageEditorCommandDefault, "  \t "}) {
    SCOPED_TRACE(command);
    WriteProfileString("Settings", kImageEditorCommandKey, command);
    PostedCommands posted;
    CZELDoc doc;
    exportfixtures::TwoMapCube(doc.GetEngine());
    CScriptedPrompter prompter;
    prompter.Expect(35061);
    doc.OnSendModel();
    EXPECT_TRUE(prompter.dialogRequests.empty());
    EXPECT_TRUE(launcher.started.empty());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].kind, MessageKind::Error);
    EXPECT_EQ(prompter.asked[0].text,
              "Failed to send the model to Photoshop.\n"
              "Set the image editor's command in the Settings dialog (Processing > Settings...).");
    EXPECT_EQ(prompter.asked[0].title, "Zovrin Tavo 3D CX Error");
  }
}

TEST_F(EditorLaunch, AFailedSendLeavesNoFilesOnceTheProgramEnds) {
  WriteProfileString("Settings", kImageEditorCommandKey, "\"/opt/editor\" \"%1\"");
  launcher.succeed = false;
  fs::path folder;
  {
    PostedCommands posted;
    CZELDoc doc;
    exportfixtures::TwoMapCube(doc.GetEngine());
    CScriptedPrompter prompter;
    prompter.ExpectDialog(kDialogSendModel, 1, DialogValues{{0, 1, 1}, {}}).Expect(35061);
    doc.OnSendModel();
    ASSERT_EQ(launcher.started.size(), 1u);
    folder = fs::path(launcher.started[0].second.at(0)).parent_path();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"output.3ds", "output.jsx", "texture.0.jpg", "texture.1.jpg"}));
  }  // the program ends: its document goes
  EXPECT_TRUE(fs::is_empty(folder)) << "the hand-over files went with the project";
}

// ---- the lock protocol against the plug-in's session

// Answers the hand-over dialog only once the plug-in has had a tick with the
// lock there.
class HandOverPrompter : public CScriptedPrompter {
public:
  int RunDialog(int dialogId, DialogValues& values) override {
    if (dialogId == kDialogSendModelHandOver && beforeDialog) beforeDialog();
    return CScriptedPrompter::RunDialog(dialogId, values);
  }
  std::function<void()> beforeDialog;
};

// Hands the list to the running program on the GUI thread, as the command
// line does.
class HandOverStarter : public tavo::plugin::ProgramStarter {
public:
  bool Start(const fs::path&, const std::vector<std::string>& arguments) override {
    const fs::path list = arguments.at(0);
    QMetaObject::invokeMethod(
        qApp,
        [list] {
          CZELApp::GetActiveDocument()->SetHandOverPath(list);
          CZELApp::Instance()->Router().Post(41251, CZELApp::GetMainWindow());
        },
        Qt::QueuedConnection);
    return true;
  }
};

// The plug-in's file look-ups, each reported with its answer.
class HandOverWatchedFiles : public tavo::plugin::RealFileSystem {
public:
  explicit HandOverWatchedFiles(std::function<void(const fs::path&, bool)> watch) : watch(std::move(watch)) {}
  bool Exists(const fs::path& path) override {
    const bool exists = RealFileSystem::Exists(path);
    watch(path, exists);
    return exists;
  }
  std::function<void(const fs::path&, bool)> watch;
};

struct HandOverProtocolCase {
  const char* name;
  int answer;  // 1 send, 3 close and don't send, 2 cancel
};

class HandOverProtocol : public ::testing::TestWithParam<HandOverProtocolCase> {};

TEST_P(HandOverProtocol, TheLockGoesOnlyWhenEverythingIsWritten) {
  const HandOverProtocolCase& c = GetParam();
  WriteProfileString("Usage", "ShowWelcomeDialog", "false");
  int argc = 1;
  char name[] = "tavo3d";
  char* argv[] = {name, nullptr};
  CZELApp app(argc, argv);
  app.SetArguments({});
  HandOverPrompter prompter;
  ASSERT_TRUE(app.InitInstance());
  CZELDoc* doc = CZELApp::GetActiveDocument();
  ASSERT_NE(doc, nullptr);

  // Stand-ins for the automatic run's steps; texture gives the two-map cube.
  std::vector<int> steps;
  std::vector<std::deque<int>> queues;
  for (int id : {40101, 40104, 40106})
    app.Router().On(CommandLevel::Workspace, id, [&, id] {
      steps.push_back(id);
      queues.push_back(doc->GetCommandQueue());
      if (id == 40106) {
        exportfixtures::TwoMapCube(doc->GetEngine());
        doc->SetModifiedFlag();
      }
      doc->PostNextCommand();
    });
  std::optional<bool> lockAtFirstImage;
  doctest_support::RecordingView view;
  view.onHint = [&](long hint, CFrameworkObject*) {
    if (hint == kHintImageAdded && !lockAtFirstImage) lockAtFirstImage = fs::exists(doc->GetHandOverPath() / ".lock");
  };
  doc->AddView(&view);

  // The plug-in polls all the time, as fast as it can.
  plugin_test::FakeHost host;
  HandOverLayers(host);
  host.maxTicks = 1 << 30;
  std::atomic<bool> lockSeen{false};
  std::atomic<bool> checkedAtEnd{false};
  std::atomic<bool> cancelNow{false};
  std::string endFailure;
  fs::path folder;
  host.onTick = [&](int number) {
    if (cancelNow) host.cancelAtTick = number;
    std::this_thread::yield();
  };
  // The plug-in's own look at the lock: the moment it finds the lock gone,
  // everything the program sends must be there, complete.
  HandOverWatchedFiles files([&](const fs::path& path, bool exists) {
    if (path.filename() != ".lock") return;
    if (exists) {
      lockSeen = true;
      return;
    }
    if (!lockSeen || checkedAtEnd) return;
    checkedAtEnd = true;
    const fs::path own = path.parent_path();  // the plug-in's folder, as it looks
    if (c.answer == 1) {
      const std::string script = HandOverBytes(own / "output.jsx");
      const std::size_t at = script.find("var modelFile = new File(\"");
      if (at == std::string::npos) {
        endFailure = "no script";
        return;
      }
      const std::size_t from = at + 26;
      const fs::path model = script.substr(from, script.find('"', from) - from);
      Lib3dsFile* file = lib3ds_file_load(model.c_str());
      if (file == nullptr || file->meshes == nullptr || file->meshes->faces != 12) endFailure = "model";
      if (file != nullptr) lib3ds_file_free(file);
      for (const char* map : {"texture.0.jpg", "texture.1.jpg"}) {
        const std::string jpeg = HandOverBytes(model.parent_path() / map);
        if (jpeg.size() < 4 || jpeg.compare(jpeg.size() - 2, 2, "\xFF\xD9") != 0) endFailure += " map";
      }
    } else if (fs::exists(own / "output.jsx")) {
      endFailure = "a script after closing without sending";
    }
  });
  // The dialog is answered once the plug-in has seen the lock.
  prompter.beforeDialog = [&] {
    folder = doc->GetHandOverPath();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!lockSeen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  prompter.ExpectDialog(kDialogSendModelHandOver, c.answer);

  HandOverStarter starter;
  tavo::plugin::Plugin plugin(files, starter);
  std::future<tavo::plugin::SessionReport> session =
      std::async(std::launch::async, [&] { return plugin.RunSession(host); });
  // A test that stops early cancels the plug-in, which ends its thread.
  struct CancelAtEnd {
    std::atomic<bool>& flag;
    ~CancelAtEnd() { flag = true; }
  } cancelAtEnd{cancelNow};
  // The run goes on until the dialog has been answered.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!prompter.dialogs.empty() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::yield();
  }
  ASSERT_TRUE(prompter.dialogs.empty()) << "the hand-over dialog was never asked";
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(steps, (std::vector<int>{40101, 40104, 40106}));
  ASSERT_EQ(queues.size(), 3u);
  EXPECT_EQ(queues[0], (std::deque<int>{40104, 40106, 57665}));
  EXPECT_EQ(queues[2], (std::deque<int>{57665}));
  EXPECT_EQ(lockAtFirstImage, std::optional<bool>(true));
  EXPECT_TRUE(lockSeen);

  if (c.answer == 2) {
    // Cancel stops the exit: the program stays open, the lock stays.
    EXPECT_TRUE(fs::exists(folder / ".lock"));
    EXPECT_TRUE(CZELApp::GetMainWindow()->isVisible());
    EXPECT_TRUE(doc->GetCommandQueue().empty());
    EXPECT_TRUE(doc->IsHandOverLive());
    cancelNow = true;
  }
  ASSERT_EQ(session.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const tavo::plugin::SessionReport report = session.get();
  EXPECT_EQ(endFailure, "");
  if (c.answer == 2) {
    EXPECT_EQ(report.outcome, tavo::plugin::SessionOutcome::Cancelled);
  } else {
    EXPECT_TRUE(checkedAtEnd);
    EXPECT_EQ(report.outcome, tavo::plugin::SessionOutcome::Finished);
    EXPECT_FALSE(doc->IsHandOverLive());
    EXPECT_FALSE(CZELApp::GetMainWindow()->isVisible());
    if (c.answer == 1)
      EXPECT_EQ(host.scriptsRun, std::vector<fs::path>{folder / "output.jsx"});
    else
      EXPECT_TRUE(host.scriptsRun.empty());
  }
  doc->RemoveView(&view);
  app.ExitInstance();
}

INSTANTIATE_TEST_SUITE_P(Answers, HandOverProtocol,
                         ::testing::Values(HandOverProtocolCase{"Send", 1}, HandOverProtocolCase{"CloseDontSend", 3},
                                           HandOverProtocolCase{"Cancel", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
