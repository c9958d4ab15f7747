// The project document's commands: their enabling rules, check marks and
// status panes in each project state, and the automatic command queue as
// steps end, fail, are cancelled or cannot start. Wizards are stand-ins
// opened through the document's openers.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DocumentTestSupport.h"
#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "app/document/ZELDoc.h"
#include "engine/ZELModelUndo.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

using doctest_support::PostedCommands;
using doctest_support::RecordingView;

// What the stand-in openers saw.
struct QueueTestWizardLog {
  struct Opened {
    WizardKind kind;
    std::vector<CZELProjectImage*> items;
    bool automatic;
  };
  std::vector<Opened> opened;
  int closes = 0;
};

// A wizard that reports its closing when its window goes, as the real ones
// do.
class QueueTestWizard : public CDocumentWizard {
public:
  QueueTestWizard(CZELDoc& doc, QueueTestWizardLog& log) : doc_(doc), log_(log) {}
  bool IsCancelled() const override { return cancelled; }
  void CloseWindow() override {
    ++log_.closes;
    doc_.OnWizardClosed(reinterpret_cast<std::uintptr_t>(this));
  }
  bool cancelled = false;

private:
  CZELDoc& doc_;
  QueueTestWizardLog& log_;
};

// Registers stand-in openers for every kind while it lives.
class QueueTestOpeners {
public:
  explicit QueueTestOpeners(QueueTestWizardLog& log) {
    for (WizardKind kind : kKinds)
      CZELDoc::SetWizardOpener(kind, [&log](CZELDoc& doc, const WizardRequest& request) {
        log.opened.push_back({request.kind, request.items, request.automatic});
        return std::make_unique<QueueTestWizard>(doc, log);
      });
  }
  ~QueueTestOpeners() {
    for (WizardKind kind : kKinds) CZELDoc::SetWizardOpener(kind, {});
  }
  QueueTestOpeners(const QueueTestOpeners&) = delete;
  QueueTestOpeners& operator=(const QueueTestOpeners&) = delete;

private:
  static constexpr WizardKind kKinds[] = {WizardKind::Mask, WizardKind::Alignment, WizardKind::Surface,
                                          WizardKind::Texture, WizardKind::LensCalibration};
};

std::vector<int> QueueOf(const CZELDoc& doc) { return {doc.GetCommandQueue().begin(), doc.GetCommandQueue().end()}; }

class DocCommandQueue : public ::testing::Test {
protected:
  void SetUp() override {
    // The test runs the queued steps itself.
    posted.onRecorded = [this] { doc.KeepStepOpen(); };
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    doc.AddView(&view);
    posted.Take();
  }
  void TearDown() override {
    doc.RemoveView(&view);
    posted.Take();
    posted.onRecorded = {};
  }
  void AddPhotos(int count) {
    for (int i = 0; i < count; ++i) {
      const auto name = "photo" + std::to_string(doc.GetImageItems().size()) + ".png";
      ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / name, 32, 24)));
    }
    view.hints.clear();
  }
  std::vector<CZELProjectImage*> Items() const {
    std::vector<CZELProjectImage*> items;
    for (const auto& item : doc.GetImageItems()) items.push_back(item.get());
    return items;
  }
  void SetModel() {
    const TestMesh mesh = Icosphere(1);
    doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
    doc.GetModel()->RefreshModel();
  }
  std::uintptr_t Wizard() const { return reinterpret_cast<std::uintptr_t>(doc.GetCurrentWizard()); }

  ScratchFolder scratch;
  // Every command the queue posts is recorded instead of run; the
  // document's rules still decide whether it may run.
  PostedCommands posted{{40041, 40042, 40107}, {40004, 40101, 40103, 40104, 40106, 40005}};
  QueueTestWizardLog log;
  QueueTestOpeners openers{log};
  CZELDoc doc;
  RecordingView view;
};

}  // namespace

TEST_F(DocCommandQueue, MakeAllQueuesTheStagesItCanRun) {
  // Without photographs: Add Images first.
  doc.OnMakeAll();
  EXPECT_EQ(posted.Take(), std::vector<int>{40004});
  EXPECT_EQ(QueueOf(doc), (std::vector<int>{40103, 40104, 40106, 40005}));

  // Cancel in the image dialog ends the run.
  {
    CScriptedPrompter prompter;
    prompter.ExpectFiles(std::nullopt);
    doc.OnAddImages();
  }
  EXPECT_TRUE(QueueOf(doc).empty());
  EXPECT_TRUE(posted.Take().empty());

  // With photographs: masking first.
  AddPhotos(2);
  doc.OnMakeAll();
  EXPECT_EQ(posted.Take(), std::vector<int>{40103});
  EXPECT_EQ(QueueOf(doc), (std::vector<int>{40104, 40106, 40005}));

  // With a model: nothing.
  doc.ClearCommandQueue();
  SetModel();
  doc.OnMakeAll();
  EXPECT_TRUE(posted.Take().empty());
  EXPECT_TRUE(QueueOf(doc).empty());
}

// Adding photographs that fails part way (here no memory as the files are
// chosen) ends the run with the step's failure, said once, instead of
// passing out of the command.
TEST_F(DocCommandQueue, AddingPhotographsThatFailsEndsTheRunWithTheFailure) {
  struct NoMemoryForTheFiles : CScriptedPrompter {
    std::optional<std::vector<std::filesystem::path>> ChooseFiles(const FileRequest&) override {
      throw std::bad_alloc();
    }
  } prompter;
  std::vector<CStepOutcome> ended;
  doc.SetRunListener([&](const CStepOutcome& outcome) { ended.push_back(outcome); });
  doc.SetModifiedFlag(false);
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40004});
  prompter.Expect(35062);
  EXPECT_NO_THROW(doc.OnAddImages());
  EXPECT_TRUE(prompter.script.empty());
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].IsFailed());
  EXPECT_NE(ended[0].cause.find("not enough memory"), std::string::npos) << ended[0].cause;
  EXPECT_TRUE(QueueOf(doc).empty());
  EXPECT_FALSE(doc.IsModified());
  doc.SetRunListener({});
}

TEST_F(DocCommandQueue, AClosingWizardGoesOnOrEndsTheRun) {
  AddPhotos(2);
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  doc.OnMaskAllImages();
  ASSERT_EQ(log.opened.size(), 1u);
  EXPECT_EQ(log.opened[0].kind, WizardKind::Mask);
  EXPECT_EQ(log.opened[0].items, Items());
  EXPECT_TRUE(log.opened[0].automatic);
  EXPECT_EQ(posted.Take(), std::vector<int>{40041});
  ASSERT_TRUE(doc.HasCurrentWizard());

  // Another wizard's closing is not the current one's.
  doc.OnWizardClosed(Wizard() + 1);
  EXPECT_TRUE(doc.HasCurrentWizard());
  EXPECT_TRUE(posted.Take().empty());

  // Closed normally: the next stage is posted.
  doc.OnWizardClosed(Wizard());
  EXPECT_FALSE(doc.HasCurrentWizard());
  EXPECT_EQ(posted.Take(), std::vector<int>{40104});
  EXPECT_EQ(QueueOf(doc), (std::vector<int>{40106, 40005}));

  // Cancelled: the run ends.
  SetModel();
  doc.OnGenerateWireframe();
  ASSERT_EQ(log.opened.size(), 2u);
  EXPECT_EQ(log.opened[1].kind, WizardKind::Surface);
  EXPECT_TRUE(log.opened[1].automatic);
  static_cast<QueueTestWizard*>(doc.GetCurrentWizard())->cancelled = true;
  doc.OnWizardClosed(Wizard());
  EXPECT_TRUE(QueueOf(doc).empty());
  EXPECT_TRUE(posted.Take().empty());

  // Opened by hand, a wizard is not automatic.
  doc.OnGenerateTexture();
  ASSERT_EQ(log.opened.size(), 3u);
  EXPECT_EQ(log.opened[2].kind, WizardKind::Texture);
  EXPECT_FALSE(log.opened[2].automatic);
  EXPECT_EQ(posted.Take(), std::vector<int>{40042});
}

TEST_F(DocCommandQueue, TooFewMaskedViewsOfferTheMaskWizardFirst) {
  AddPhotos(3);
  doc.GetEngine().SetImageRejected(2, true);
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  // Mask All has run and closed without masking anything.
  doc.OnMaskAllImages();
  doc.OnWizardClosed(Wizard());
  ASSERT_EQ(posted.Take(), (std::vector<int>{40041, 40104}));
  ASSERT_EQ(QueueOf(doc), (std::vector<int>{40106, 40005}));

  // Yes: the mask wizard for the unmasked included photographs, and the
  // wireframe again in front of the rest.
  {
    CScriptedPrompter prompter;
    prompter.Expect(35045, MessageAnswer::Yes);
    doc.OnGenerateWireframe();
  }
  ASSERT_EQ(log.opened.size(), 2u);
  EXPECT_EQ(log.opened[1].kind, WizardKind::Mask);
  EXPECT_EQ(log.opened[1].items, (std::vector<CZELProjectImage*>{Items()[0], Items()[1]}));
  EXPECT_TRUE(log.opened[1].automatic);
  EXPECT_EQ(QueueOf(doc), (std::vector<int>{40104, 40106, 40005}));
  EXPECT_EQ(posted.Take(), std::vector<int>{40041});
  doc.OnWizardClosed(Wizard());
  EXPECT_EQ(posted.Take(), std::vector<int>{40104});

  // The wizard left both photographs unmasked: the wireframe step that it
  // queued offers no second time; 35011 and the run ends.
  {
    CScriptedPrompter prompter;
    prompter.Expect(35011);
    doc.OnGenerateWireframe();
  }
  EXPECT_TRUE(QueueOf(doc).empty());
  EXPECT_EQ(log.opened.size(), 2u);

  // A new run offers again; No: the run ends.
  doc.OnMakeAll();
  posted.Take();
  {
    CScriptedPrompter prompter;
    prompter.Expect(35045, MessageAnswer::No);
    doc.OnGenerateWireframe();
  }
  EXPECT_TRUE(QueueOf(doc).empty());
  EXPECT_EQ(log.opened.size(), 2u);

  // Yes, then the run cleared (the mask wizard cancelled): the wireframe
  // step asked for by hand offers again.
  {
    CScriptedPrompter prompter;
    prompter.Expect(35045, MessageAnswer::Yes);
    doc.OnGenerateWireframe();
  }
  ASSERT_EQ(log.opened.size(), 3u);
  EXPECT_EQ(log.opened[2].kind, WizardKind::Mask);
  static_cast<QueueTestWizard*>(doc.GetCurrentWizard())->cancelled = true;
  doc.OnWizardClosed(Wizard());
  EXPECT_TRUE(QueueOf(doc).empty());
  posted.Take();
  {
    CScriptedPrompter prompter;
    prompter.Expect(35045, MessageAnswer::No);
    doc.OnGenerateWireframe();
  }

  // No photograph left to mask: 35011 and the run ends.
  doc.OnMakeAll();
  posted.Take();
  doc.GetEngine().SetImageRejected(0, true);
  doc.GetEngine().SetImageRejected(1, true);
  {
    CScriptedPrompter prompter;
    prompter.Expect(35011);
    doc.OnGenerateWireframe();
  }
  EXPECT_TRUE(QueueOf(doc).empty());
}

TEST_F(DocCommandQueue, AQueuedCommandThatCannotStartEndsTheRun) {
  AddPhotos(2);
  // Both photographs rejected: Mask All is disabled when its turn comes.
  doc.SetImagesRejected(Items(), true, false);
  doc.OnMakeAll();
  EXPECT_TRUE(posted.Take().empty());
  EXPECT_TRUE(QueueOf(doc).empty());

  // A wizard that cannot be made ends the run as well.
  doc.SetImagesRejected(Items(), false, false);
  CZELDoc::SetWizardOpener(WizardKind::Mask, [](CZELDoc&, const WizardRequest&) {
    return std::unique_ptr<CDocumentWizard>();
  });
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  doc.OnMaskAllImages();
  EXPECT_FALSE(doc.HasCurrentWizard());
  EXPECT_TRUE(QueueOf(doc).empty());
}

TEST_F(DocCommandQueue, ResetEndsTheRunAndClosesTheWizardOnce) {
  AddPhotos(1);
  doc.OnMakeAll();
  posted.Take();
  doc.OnMaskAllImages();
  ASSERT_TRUE(doc.HasCurrentWizard());
  ASSERT_FALSE(QueueOf(doc).empty());
  ASSERT_EQ(posted.Take(), std::vector<int>{40041});
  view.hints.clear();
  doc.ResetProject();
  EXPECT_EQ(log.closes, 1);
  EXPECT_FALSE(doc.HasCurrentWizard());
  EXPECT_TRUE(QueueOf(doc).empty());
  EXPECT_TRUE(posted.Take().empty());
  EXPECT_EQ(doc.GetModel(), nullptr);
  bool modelGone = false;
  for (const auto& h : view.hints)
    if (h.hint == kHintModelReplaced) modelGone = h.object == nullptr;
  EXPECT_TRUE(modelGone);
}

TEST_F(DocCommandQueue, AlignmentOpensOnTheItemsOrSays35027) {
  AddPhotos(2);
  SetModel();
  const auto items = Items();
  doc.RunAlignWizard({items[1]});
  ASSERT_EQ(log.opened.size(), 1u);
  EXPECT_EQ(log.opened[0].kind, WizardKind::Alignment);
  EXPECT_EQ(log.opened[0].items, std::vector<CZELProjectImage*>{items[1]});
  // Another wizard runs: nothing opens and nothing is said.
  doc.RunAlignWizard(items);
  EXPECT_EQ(log.opened.size(), 1u);
  doc.GetCurrentWizard()->CloseWindow();
  ASSERT_FALSE(doc.HasCurrentWizard());

  CZELDoc::SetWizardOpener(WizardKind::Alignment, [](CZELDoc&, const WizardRequest&) {
    return std::unique_ptr<CDocumentWizard>();
  });
  {
    CScriptedPrompter prompter;
    prompter.Expect(35027);
    doc.RunAlignWizard(items);
  }
  EXPECT_FALSE(doc.HasCurrentWizard());
}

// A modal stand-in: runs inside its opener, as the real one runs exec().
struct DocModalLensRun {
  int mode = -1;
  bool currentDuringRun = false;
  bool cancelled = false;
};

class DocModalLensWizard : public CDocumentWizard {
public:
  DocModalLensWizard(bool cancelled, int& closes, int& deleted)
      : cancelled_(cancelled), closes_(closes), deleted_(deleted) {}
  ~DocModalLensWizard() override { ++deleted_; }
  bool IsCancelled() const override { return cancelled_; }
  void CloseWindow() override { ++closes_; }

private:
  bool cancelled_;
  int& closes_;
  int& deleted_;
};

TEST_F(DocCommandQueue, TheLensWizardRunsModallyOnAnEmptyProjectAndEndsOnce) {
  // Without a lens wizard in the program nothing is asked and the project stays.
  CZELDoc::SetWizardOpener(WizardKind::LensCalibration, nullptr);
  AddPhotos(1);
  doc.SetModifiedFlag(true);
  {
    CScriptedPrompter prompter;  // any question fails the test
    doc.OnCalibrateLens();
  }
  EXPECT_EQ(doc.GetImageItems().size(), 1u);
  EXPECT_TRUE(doc.IsModified());
  doc.ResetProject();

  DocModalLensRun run;
  int closes = 0, deleted = 0, deletedDuringRun = -1;
  CZELDoc::SetWizardOpener(WizardKind::LensCalibration, [&](CZELDoc& d, const WizardRequest& request) {
    run.mode = request.mode;
    run.currentDuringRun = d.HasCurrentWizard();
    auto wizard = std::make_unique<DocModalLensWizard>(run.cancelled, closes, deleted);
    // A reset inside the run must not free the running wizard.
    d.ResetProject();
    deletedDuringRun = deleted;
    return wizard;
  });

  doc.OnCalibrateLens();  // 39008
  EXPECT_EQ(run.mode, 1);
  EXPECT_TRUE(run.currentDuringRun);
  EXPECT_EQ(deletedDuringRun, 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(doc.HasCurrentWizard());

  // With photographs the project is closed first; kept (Cancel), no wizard.
  AddPhotos(1);
  doc.SetModifiedFlag(true);
  run.mode = -1;
  {
    CScriptedPrompter prompter;
    prompter.Expect(kAskToSaveText, MessageAnswer::Cancel);
    doc.RunLensCalibrationWizard(2);
  }
  EXPECT_EQ(run.mode, -1);
  EXPECT_EQ(doc.GetImageItems().size(), 1u);
  // Discarded (No): the wizard runs on the emptied project.
  {
    CScriptedPrompter prompter;
    prompter.Expect(kAskToSaveText, MessageAnswer::No);
    doc.RunLensCalibrationWizard(2);
  }
  EXPECT_EQ(run.mode, 2);
  EXPECT_TRUE(doc.GetImageItems().empty());
  EXPECT_EQ(deleted, 2);
  EXPECT_FALSE(doc.HasCurrentWizard());
}

namespace {

// The enabling rules, read through the router as the menus read them.
class DocCommandRules : public ::testing::Test {
protected:
  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    posted.Take();
    // The next command target enables everything and says so.
    for (int id : kIds) posted.router.OnUpdate(CommandLevel::Application, id, [](CCmdUI& ui) { ui.SetText("next"); });
  }
  void TearDown() override { posted.Take(); }
  // Y enabled, N disabled, > left to the next command target; one letter
  // per id of kIds.
  std::string Rules() {
    std::string rules;
    for (int id : kIds) {
      const CCmdUI ui = posted.router.Query(id);
      rules += ui.text.value_or("") == "next" ? '>' : ui.enabled ? 'Y' : 'N';
    }
    return rules;
  }

  static constexpr int kIds[] = {40100, 40101, 40102, 40103, 40104, 40105, 40106, 40004, 40005, 40008, 40009,
                                 41116, 41117, 39008, 5059,  41252, 41253, 57602, 57603, 40109, 57600, 57616};
  ScratchFolder scratch;
  PostedCommands posted{{}};
  QueueTestWizardLog log;
  QueueTestOpeners openers{log};
  CZELDoc doc;
};

}  // namespace

TEST_F(DocCommandRules, EveryCommandAgainstTheProjectStates) {
  // 40100 40101 40102 40103 40104 40105 40106 40004 40005 40008 40009
  // 41116 41117 39008 5059 41252 41253 57602 57603 40109 57600 57616
  EXPECT_EQ(Rules(), "YNNNYNN>NNN" "YYYNNNNN>>>") << "fresh and empty";

  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / (std::to_string(i) + ".png"), 8, 6)));
  EXPECT_EQ(Rules(), "YYYYYNN>NNN" "YYYNNNYY>>>") << "photographs, modified";

  const TestMesh mesh = Icosphere(2);
  doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
  doc.GetModel()->RefreshModel();
  EXPECT_EQ(Rules(), "NYYYYYY>YNN" "YYYYYNYY>>>") << "a model";

  doc.SetBusyState(kBusyWizard);
  EXPECT_EQ(Rules(), "NNNNNNN>NNN" "NNYNYNNY>NN") << "busy";
  doc.SetBusyState(kBusyIdle);

  doc.RunMaskWizard({});
  ASSERT_TRUE(doc.HasCurrentWizard());
  EXPECT_EQ(Rules(), "NYYNNYN" "NNNN" "YYYNYNNYN>>") << "a wizard";
  doc.GetCurrentWizard()->CloseWindow();

  // Everything rejected, cameras recalculated, settings entered by the
  // user, detail levels, undo files of an earlier run, saved.
  doc.SetImagesRejected({doc.GetImageItem(0), doc.GetImageItem(1)}, true, false);
  doc.GetEngine().Data().camerasRecalculated = true;
  doc.GetEngine().SetCcdSize(23.5f);
  doc.GetModel()->SetTargetTriangles(200);
  const std::filesystem::path leftover = GetUndoFolder() / "ZELleft01.tmp";
  std::ofstream(leftover) << "model";
  doc.SetModifiedFlag(false);
  EXPECT_EQ(Rules(), "NNNNYNN>YNY" "YYYYYYYN>>>") << "rejected, recalculated, user settings, decimated";
  std::filesystem::remove(leftover);
}

// A clip shows the whole clipped model: the triangle pane counts what is
// shown, never more than the model holds, whatever target was shown before.
TEST_F(DocCommandRules, TheTrianglePaneCountsTheClippedModel) {
  const auto pane = [&](int id) { return posted.router.Query(id); };
  CZELModel& model = *doc.GetModel();
  for (const unsigned before : {5000u, 200u}) {
    SCOPED_TRACE(before);
    const TestMesh mesh = Icosphere(4);
    doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
    model.RefreshModel();
    model.SetTargetTriangles(before);
    ASSERT_TRUE(model.HasDecimation());
    ASSERT_NEAR(model.GetTargetTriangles(), before, 4.0);

    ASSERT_TRUE(model.ClipWireframe(0.5));
    int shown = 0;
    {
      CZELModelLock lock(&model);
      shown = model.GetTriangleCount();
    }
    ASSERT_GT(shown, 200);
    ASSERT_LT(shown, 5000);
    EXPECT_EQ(pane(40002).text, "Using " + std::to_string(shown) + " triangles of " + std::to_string(shown));
    EXPECT_LE(model.GetTargetTriangles(), model.GetMaximumTriangles());

    // A target chosen on the clipped model is shown as it was before.
    model.SetTargetTriangles(static_cast<unsigned>(shown / 2));
    EXPECT_EQ(pane(40002).text, "Using " + std::to_string(model.GetTargetTriangles()) + " triangles of " +
                                    std::to_string(shown));
  }
}

TEST_F(DocCommandRules, ChecksAndPanesFollowTheProject) {
  ZEL& engine = doc.GetEngine();
  const auto pane = [&](int id) { return posted.router.Query(id); };
  // A fresh project: the project panes are off, the lens pane is on.
  EXPECT_FALSE(pane(40001).enabled);
  EXPECT_FALSE(pane(40002).enabled);
  EXPECT_FALSE(pane(40003).enabled);
  EXPECT_TRUE(pane(40016).enabled);
  EXPECT_EQ(pane(40016).text, "Lens not calibrated");

  engine.SetColourNormalisation(true);
  engine.SetAllowHoles(false);
  EXPECT_EQ(pane(41116).checked, true);
  EXPECT_EQ(pane(41117).checked, false);
  ASSERT_TRUE(posted.router.Send(41116));
  EXPECT_FALSE(engine.GetColourNormalisation());
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(pane(41116).checked, false);
  doc.ToggleAllowHoles();
  EXPECT_EQ(pane(41117).checked, true);

  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / (std::to_string(i) + ".png"), 8, 6)));
  // The views in use are the included ones with a camera: the first (the
  // second is rejected, the third has no camera).
  for (int i = 0; i < 2; ++i) engine.Data().flags[static_cast<std::size_t>(i)] |= ZELPrivateData::CameraSolved;
  doc.SetImagesRejected({doc.GetImageItem(1)}, true, false);
  EXPECT_TRUE(pane(40001).enabled);
  EXPECT_EQ(pane(40001).text, "Using 1 views of 3");
  EXPECT_EQ(pane(40002).text, "Wireframe not generated");
  EXPECT_EQ(pane(40003).text, "Texture map not generated");

  const TestMesh mesh = Icosphere(2);
  engine.Data().SetModelGeometry(mesh.triangles, mesh.vertices);
  doc.GetModel()->RefreshModel();
  EXPECT_EQ(pane(40002).text, "Using 320 triangles of 320");
  doc.GetModel()->SetTargetTriangles(200);
  EXPECT_EQ(pane(40002).text,
            "Using " + std::to_string(doc.GetModel()->GetTargetTriangles()) + " triangles of 320");

  engine.Data().textured = true;
  EXPECT_EQ(pane(40003).text, "Texture map generated");
  engine.Data().viewDependentMaps.push_back(nullptr);
  EXPECT_EQ(pane(40003).text, "View-dependent texture generated");
  engine.Data().viewDependentMaps.clear();
}
