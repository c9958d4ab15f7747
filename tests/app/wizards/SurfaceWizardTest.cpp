// The wireframe generation wizard on a project of flat photographs (marked
// solved and masked where views must count, or given the masks and cameras
// of a box where a build must succeed), its optimiser a stand-in: the stage
// display, an automatic run through every page, the task page with too few
// views, the wireframe parameters and a failing build, pause and continue of
// the optimisation, ghosting and the decimation offer, and what each way of
// ending a paused optimisation leaves to the document and to Make All.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>

#include <QAction>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/DataExchange.h"
#include "app/core/StoredSettings.h"
#include "app/dialogs/BusyIndicator.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/StagePageControls.h"
#include "app/wizards/SurfaceWizard.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "engine/ZELPrivateData.h"
#include "platform/CVGSettings.h"
#include "tests/app/wizards/StageWizardTestSupport.h"
#include "tests/app/wizards/WizardTestSupport.h"
#include "tests/support/BoxViews.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

TEST(SurfaceWizardStages, PercentAndIconsFollowTheOptimiserStage) {
  struct Row {
    int stage, percent, shown;
  };
  for (const Row& row : std::vector<Row>{{-1, 40, 40}, {0, 40, 20}, {1, 40, 70}, {2, 40, 40}, {3, 40, 40},
                                         {4, 40, 100}, {4, 0, 100}})
    EXPECT_EQ(ShowOptimisationStage(row.stage, row.percent).percent, row.shown) << row.stage << " " << row.percent;
  // Icons: 0 waiting, 1 done, 2 running.
  const std::vector<std::array<int, 3>> icons = {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {1, 2, 0},
                                                  {1, 1, 2}, {1, 1, 2}, {1, 1, 1}};
  for (int stage = -1; stage <= 5; ++stage)
    EXPECT_EQ(ShowOptimisationStage(stage, 10).icons, icons[stage + 1]) << stage;
}

// The optimiser stand-in: reports of two stages; it stops at report `hold`
// until the test lets it go, and fails at its end with `failure` when set.
struct SurfaceWizardTestOptimiser {
  int reports = 6;
  int hold = -1;
  std::string failure;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::atomic<int> made{0};
  std::atomic<bool> ended{false};

  void Run(ZEL& engine) {
    CVGIterativeProgressReporter whole(1, "stand-in optimiser");
    whole.NextIteration();
    CVGIterativeProgressReporter stage(reports, "stand-in stage");
    for (int i = 0; i < reports; ++i) {
      engine.Data().optimisationState = i < reports / 2 ? 0 : 3;
      if (i == hold) {
        held = true;
        while (!release.load()) std::this_thread::yield();
      }
      if (!stage.NextIteration()) break;
      ++made;
    }
    ended = true;
    if (!failure.empty()) throw CVGException(failure);
  }
};

// Records where Next leads from the page in front, each time that changes:
// (page, next page's template).
class SurfaceWizardTestLog : public CZELSurfaceWizard {
public:
  using CZELSurfaceWizard::CZELSurfaceWizard;
  int GetNextPage(CWizardPage* page) override {
    const int next = CZELSurfaceWizard::GetNextPage(page);
    const std::pair<int, int> step{page->TemplateId(), next};
    if (steps.empty() || steps.back() != step) steps.push_back(step);
    return next;
  }
  std::vector<std::pair<int, int>> steps;
};

class SurfaceWizardTest : public stage_wizard_test::StageWizardTest {
protected:
  static constexpr int kPhotos = 4, kWidth = 160, kHeight = 120;
  SurfaceWizardTest() : StageWizardTest(WizardKind::Surface, RegisterSurfaceWizardOpener) {}
  void SetUp() override {
    OpenProject("surface-photo", kPhotos, kWidth, kHeight);
    // The factory settings, whatever a test before left in the store (a
    // document stores its settings when it goes).
    ResetEngineSettings(doc.GetEngine());
    doc.EngineSteps().optimiseMesh = [this](ZEL& engine, int, int, bool, bool) {
      optimiser.Run(engine);
      return ZELStageEnd::Finished;
    };
    doc.EngineSteps().takeOverOptimiser = [](ZEL&) {};
  }
  void SetModel() {
    const TestMesh mesh = Icosphere(1);
    doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
    doc.GetModel()->RefreshModel();
  }
  // The photographs see a box standing on the mat: its masks and the true
  // cameras, recalculated; a build succeeds.
  void BoxViews() { boxviews::SeeABoxOnTheMat(doc.GetEngine().Data(), kPhotos, kWidth, kHeight); }
  // Every photograph counts as solved and masked.
  void EnoughViews() {
    for (int& flags : doc.GetEngine().Data().flags) flags |= ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
  }
  CZELSurfaceWizard* Open() {
    doc.OnGenerateWireframe();
    return dynamic_cast<CZELSurfaceWizard*>(doc.GetCurrentWizard());
  }
  static bool Enabled(QWidget& page, const char* id) { return page.findChild<QWidget*>(id)->isEnabled(); }
  static bool Shown(QWidget& page, const char* id) { return !page.findChild<QWidget*>(id)->isHidden(); }

  SurfaceWizardTestOptimiser optimiser;
};

TEST_F(SurfaceWizardTest, TooFewViewsWithAModelStopsAnAutomaticRun) {
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  SetModel();
  CZELSurfaceWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  CZELSurfaceTaskPage& task = wizard->TaskPage();
  for (const char* id : {"4300", "4301", "4303", "4304"}) {
    EXPECT_FALSE(Enabled(task, id)) << id;
    EXPECT_TRUE(Shown(task, id)) << id;
  }
  EXPECT_EQ(task.choice, 2);
  EXPECT_FALSE(wizard->GetButtonFlags() & CWizard::kFlagNext);
  EXPECT_FALSE(wizard->IsAutomatic());
  EXPECT_TRUE(doc.GetCommandQueue().empty());
  stage_wizard_test::PictureOf(*wizard, "surface-wizard-task.png");
  wizard->PressButton(CWizard::kNext);
  QCoreApplication::processEvents();
  EXPECT_EQ(wizard->GetActivePage(), &task) << "Next goes nowhere";
  wizard->PressButton(CWizard::kCancel);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
}

TEST_F(SurfaceWizardTest, AutomaticRunBuildsOptimisesAndFinishes) {
  BoxViews();
  CZELDoc::SetWizardOpener(WizardKind::Surface, [](CZELDoc& document, const WizardRequest& request) {
    return OpenStageWizard<SurfaceWizardTestLog>(document, request);
  });
  // The masks are there: the queue goes on to the wireframe step, which
  // opens the wizard.
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  ASSERT_TRUE(doc.PostNextCommand());
  ASSERT_EQ(posted.Take(), std::vector<int>{40104});
  auto* wizard = dynamic_cast<SurfaceWizardTestLog*>(Open());
  ASSERT_NE(wizard, nullptr);
  EXPECT_TRUE(wizard->IsAutomatic());
  // Task, wireframe, task again with "Optimize Surface", optimisation (the
  // last page), then Finish; every press the wizard's own.
  const std::vector<std::pair<int, int>> expected = {{440, 441}, {441, 440}, {440, 442}, {442, 0}};
  std::vector<std::pair<int, int>> steps;
  ASSERT_TRUE(wizard_test::SpinUntil([&] {
    if (!doc.HasCurrentWizard()) return true;
    steps = wizard->steps;
    return false;
  }));
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(frame.closings, 1);
  EXPECT_TRUE(doc.GetEngine().HasModel());
  EXPECT_EQ(optimiser.made.load(), optimiser.reports) << "the optimiser ran to its end";
  // The optimisation page asked for flat shading; in automatic mode no
  // detail levels are offered; the queue goes on with the texture.
  EXPECT_EQ(posted.Take(), (std::vector<int>{40042, 41221, 40106}));
  EXPECT_EQ(doc.GetCommandQueue(), std::deque<int>{40005});
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
}

TEST_F(SurfaceWizardTest, WireframeParametersAreCheckedStoredAndAFailedBuildStaysOnThePage) {
  EnoughViews();
  doc.GetEngine().SetMaxTriangles(20000);
  doc.SetImageUse({doc.GetImageItem(2)}, false, true);
  doc.SetModifiedFlag(false);
  CZELSurfaceWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  CZELSurfaceTaskPage& task = wizard->TaskPage();
  EXPECT_TRUE(Enabled(task, "4300"));
  EXPECT_EQ(task.choice, 0);
  EXPECT_TRUE(doc.GetImageItem(2)->IsGhosted()) << "not used for geometry";
  EXPECT_FALSE(doc.GetImageItem(0)->IsGhosted());
  wizard->PressButton(CWizard::kNext);
  CZELSurfaceSavantPage& page = wizard->WireframePage();
  ASSERT_EQ(wizard->GetActivePage(), &page);
  auto* threshold = page.findChild<QLineEdit*>("1512");
  auto* triangles = page.findChild<QLineEdit*>("1514");
  EXPECT_EQ(triangles->text(), "20000") << "the number of triangles held, beyond the field's range";
  EXPECT_FALSE(Shown(page, "1522"));
  stage_wizard_test::PictureOf(*wizard, "surface-wizard-wireframe-settings.png");

  struct Refused {
    const char* threshold;
    const char* triangles;
    int message;
  };
  for (const Refused& r : std::vector<Refused>{{"0.5", "500", kParseRealRange}, {"5", "31", kParseIntRange},
                                               {"5", "16001", kParseIntRange}}) {
    prompter.Expect(r.message);
    threshold->setText(r.threshold);
    triangles->setText(r.triangles);
    wizard->PressButton(CWizard::kNext);
    EXPECT_TRUE(page.IsSettingsMode()) << r.threshold << " " << r.triangles;
  }
  EXPECT_FALSE(doc.IsModified());

  // The build fails on these photographs; the values are stored first.
  threshold->setText("7");
  triangles->setText("900");
  prompter.Expect(35007);
  const std::size_t askedBefore = prompter.asked.size();
  wizard->PressButton(CWizard::kNext);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return prompter.asked.size() > askedBefore && !page.IsProcessing(); }));
  stage_wizard_test::PictureOf(*wizard, "surface-wizard-wireframe-processing.png");
  EXPECT_EQ(doc.GetEngine().GetDecimationThreshold(), 7.0);
  EXPECT_EQ(doc.GetEngine().GetMaxTriangles(), 900);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(task.choice, 0) << "no optimisation after a failed build";
  EXPECT_FALSE(page.IsFinished());

  // Closed by the user without detail levels: the decimation set-up is
  // offered; every image plain again.
  posted.Take();
  wizard->PressButton(CWizard::kCancel);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_EQ(posted.Take(), std::vector<int>{40105});
  for (const auto& item : doc.GetImageItems()) EXPECT_FALSE(item->IsGhosted());
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
}

// Generate Wireframe, Next, Next, then Close while the page says "Please
// wait...": the build is cancelled, and the wizard closes with the project
// as it was: no model, no history entry, not modified.
TEST_F(SurfaceWizardTest, CloseWhileTheWireframeIsBuiltCancelsItWithNothingKept) {
  BoxViews();
  doc.SetModifiedFlag(false);
  CZELSurfaceWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  wizard->PressButton(CWizard::kNext);
  CZELSurfaceSavantPage& page = wizard->WireframePage();
  ASSERT_EQ(wizard->GetActivePage(), &page);
  // Next posts the build; Close, pressed now, comes as it begins.
  wizard->PressButton(CWizard::kNext);
  ASSERT_FALSE(page.IsSettingsMode());
  wizard->PressButton(CWizard::kCancel);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_TRUE(prompter.asked.empty()) << "a cancel says nothing";
  EXPECT_FALSE(doc.GetEngine().HasModel());
  EXPECT_FALSE(doc.GetEngine().CanUndoModelChange()) << "no history entry";
  EXPECT_FALSE(doc.IsModified());
  CVGProgressManager::Instance().cancelFlag.store(false);
}

// The box is some 30 pixels across: the silhouette decimation threshold
// of 100 (the settings' highest) simplifies every outline away, and the
// failure says so.
TEST_F(SurfaceWizardTest, FailedBuildInAnAutomaticRunSaysWhyAndWaitsForTheUser) {
  BoxViews();
  doc.GetEngine().SetDecimationThreshold(100.0);
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  prompter.Expect(35007);
  CZELSurfaceWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  EXPECT_TRUE(wizard->IsAutomatic());
  // The pages press Next for themselves up to the failed build.
  ASSERT_TRUE(
      wizard_test::SpinUntil([&] { return !prompter.asked.empty() && !wizard->WireframePage().IsProcessing(); }));
  const std::string cause =
      "no mask kept an outline at the silhouette decimation threshold 100: the outlines of 4 of the 4 photographs "
      "were simplified away (the subject is too small in them for that threshold; a lower threshold keeps them)";
  EXPECT_EQ(prompter.asked.back().cause, cause);
  EXPECT_EQ(prompter.asked.back().text, "Failed to make wireframe from masks\n" + cause);
  EXPECT_FALSE(wizard->IsAutomatic());
  EXPECT_TRUE(doc.GetCommandQueue().empty());
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(wizard->GetActivePage(), &wizard->WireframePage()) << "no optimisation page";
  EXPECT_EQ(wizard->TaskPage().choice, 0);
  wizard->PressButton(CWizard::kCancel);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_TRUE(doc.GetCommandQueue().empty());
  EXPECT_EQ(posted.Take(), std::vector<int>{40105}) << "closed by the user";
}

// A stored threshold reaches the build, and the store after it, as it was
// stored: the page passed it through six digits, so that 809086 (12.34568)
// came back 809087 and 6553599 (99.99999) was built at 100. The second
// simplifies these small silhouettes away, and its failure names the
// threshold built.
TEST_F(SurfaceWizardTest, AStoredThresholdGoesThroughTheBuildUnchanged) {
  BoxViews();
  const struct {
    int stored;
    const char* shown;
    bool builds;
  } cases[] = {{809086, "12.34568", true}, {6553599, "99.99999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteProfileInt("Settings", "DecimationThreshold", c.stored);
    LoadEngineSettings(doc.GetEngine());
    ASSERT_EQ(doc.GetEngine().GetDecimationThreshold(), LoadReal(c.stored));
    CZELSurfaceWizard* wizard = Open();
    ASSERT_NE(wizard, nullptr);
    wizard->PressButton(CWizard::kNext);
    CZELSurfaceSavantPage& page = wizard->WireframePage();
    ASSERT_EQ(wizard->GetActivePage(), &page);
    EXPECT_EQ(page.findChild<QLineEdit*>("1512")->text().toStdString(), c.shown);
    if (!c.builds) prompter.Expect(35007);
    const std::size_t askedBefore = prompter.asked.size();
    wizard->PressButton(CWizard::kNext);
    ASSERT_TRUE(wizard_test::SpinUntil([&] {
      return !page.IsProcessing() && (c.builds ? wizard->TaskPage().choice == 1 : prompter.asked.size() > askedBefore);
    }));
    if (!c.builds) {
      EXPECT_NE(prompter.asked.back().cause.find("threshold " + std::string(c.shown) + ":"), std::string::npos)
          << prompter.asked.back().cause;
    }
    EXPECT_EQ(doc.GetEngine().GetDecimationThreshold(), LoadReal(c.stored));
    EXPECT_FALSE(StoreEngineSettings(doc.GetEngine()));
    EXPECT_EQ(GetProfileText("Settings", "DecimationThreshold"), std::to_string(c.stored));
    wizard->PressButton(CWizard::kCancel);
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
    posted.Take();
  }
}

// A number of triangles held beyond the field's range (a project's 20000)
// goes to the build and stays held: the page cut it to 16000 without a
// word, built with that and stored it.
TEST_F(SurfaceWizardTest, AHeldNumberOfTrianglesGoesToTheBuildUncut) {
  BoxViews();
  ZEL& engine = doc.GetEngine();
  engine.SetMaxTriangles(20000);
  CZELSurfaceWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  wizard->PressButton(CWizard::kNext);
  CZELSurfaceSavantPage& page = wizard->WireframePage();
  ASSERT_EQ(wizard->GetActivePage(), &page);
  EXPECT_EQ(page.findChild<QLineEdit*>("1514")->text(), "20000");
  wizard->PressButton(CWizard::kNext);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !page.IsProcessing() && wizard->TaskPage().choice == 1; }));
  EXPECT_EQ(page.maxTriangles, 20000);
  EXPECT_EQ(engine.GetMaxTriangles(), 20000);
  ASSERT_TRUE(engine.HasModel());
  // The model is shown whole: it has fewer triangles than either number.
  EXPECT_EQ(doc.GetModel()->GetTargetTriangles(), doc.GetModel()->GetMaximumTriangles());
  wizard->PressButton(CWizard::kCancel);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  posted.Take();
}

// A project file may hold any MAX_ERROR (the format and the developer tools
// take any); the wireframe page takes 0 to 1 in a field it never shows. A
// project's 2 is held to 1 and said once, and Make All goes on: before, the
// hidden field refused it at every Next.
TEST_F(SurfaceWizardTest, AProjectsSurfaceErrorAboveOneIsHeldToOneAndSaid) {
  BoxViews();
  // What the project reader leaves of "MAX_ERROR: 2".
  doc.GetEngine().SetMaxSurfaceError(2.0f);
  CZELDoc::SetWizardOpener(WizardKind::Surface, [](CZELDoc& document, const WizardRequest& request) {
    return OpenStageWizard<SurfaceWizardTestLog>(document, request);
  });
  posted.Take();
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  ASSERT_TRUE(doc.PostNextCommand());
  ASSERT_EQ(posted.Take(), std::vector<int>{40104});
  prompter.Expect(kSurfaceErrorHeldText);
  auto* wizard = dynamic_cast<SurfaceWizardTestLog*>(Open());
  ASSERT_NE(wizard, nullptr);
  std::vector<std::pair<int, int>> steps;
  ASSERT_TRUE(wizard_test::SpinUntil([&] {
    if (!doc.HasCurrentWizard()) return true;
    steps = wizard->steps;
    return false;
  }));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].kind, MessageKind::Info);
  EXPECT_EQ(prompter.asked[0].text,
            "The project's maximum surface error 2 lies outside 0 to 1; the wireframe is made with 1.");
  // Task, wireframe, task, optimisation, as in any run; the model is made
  // with the surface error 1, which the project now holds.
  EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{440, 441}, {441, 440}, {440, 442}, {442, 0}}));
  EXPECT_TRUE(doc.GetEngine().HasModel());
  EXPECT_EQ(doc.GetEngine().GetMaxSurfaceError(), 1.0f);
  EXPECT_EQ(doc.GetCommandQueue(), std::deque<int>{40005});
}

TEST_F(SurfaceWizardTest, FailedOptimisationInAnAutomaticRunShowsWhyAndWaitsForTheUser) {
  // The optimisation fails after the build: its message says why, the
  // steps queued after it are dropped, and the wizard waits on its page
  // (Make All then ends the run with the message).
  BoxViews();
  optimiser.failure = "the surface vanished in optimisation iteration 4 (0 triangles left)";
  doc.OnMakeAll();
  ASSERT_EQ(posted.Take(), std::vector<int>{40103});
  ASSERT_TRUE(doc.PostNextCommand());
  ASSERT_EQ(posted.Take(), std::vector<int>{40104});
  prompter.Expect(35092);
  CZELSurfaceWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  EXPECT_TRUE(wizard->IsAutomatic());
  CZELSurfaceSnakePage& page = wizard->OptimisationPage();
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !prompter.asked.empty() && !page.IsProcessing(); }));
  EXPECT_EQ(prompter.asked.back().cause, optimiser.failure);
  EXPECT_EQ(prompter.asked.back().text, "Failed to optimize the surface\n" + optimiser.failure);
  EXPECT_FALSE(wizard->IsAutomatic());
  EXPECT_TRUE(doc.GetCommandQueue().empty()) << "no texture or export of a surface that was not optimised";
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(wizard->GetActivePage(), &page) << "the wizard waits for the user";
  EXPECT_TRUE(doc.HasCurrentWizard());
  wizard->PressButton(CWizard::kFinish);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_TRUE(doc.GetEngine().HasModel()) << "the built model stays";
  EXPECT_FALSE(doc.IsOptimising());
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
  EXPECT_TRUE(doc.GetCommandQueue().empty());
  posted.Take();
}

TEST_F(SurfaceWizardTest, PauseHoldsTheOptimiserUntilContinue) {
  SetModel();
  EnoughViews();
  CZELSurfaceWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  CZELSurfaceTaskPage& task = wizard->TaskPage();
  EXPECT_TRUE(Enabled(task, "4301"));
  task.findChild<QAbstractButton*>("4301")->setChecked(true);
  wizard->PressButton(CWizard::kNext);
  CZELSurfaceSnakePage& page = wizard->OptimisationPage();
  ASSERT_EQ(wizard->GetActivePage(), &page);
  EXPECT_EQ(posted.Take(), std::vector<int>{41221}) << "flat shaded";
  stage_wizard_test::PictureOf(*wizard, "surface-wizard-optimisation-settings.png");

  optimiser.hold = 2;
  wizard->PressButton(CWizard::kNext);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return optimiser.held.load(); }));
  page.findChild<QAbstractButton*>("4334")->click();
  EXPECT_TRUE(page.IsPausedByUser());
  EXPECT_FALSE(Shown(page, "4334"));
  EXPECT_TRUE(Shown(page, "4344"));
  EXPECT_FALSE(page.findChild<CBusyIndicator*>("1406")->IsRunning()) << "the animation stops";
  optimiser.release = true;
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return page.IsPaused(); }));
  const int madeWhenPaused = optimiser.made.load();
  // The ring stands still for as long as the optimisation is paused: the
  // worker's late reports and the stage display do not set it turning again.
  CBusyIndicator* ring = page.findChild<CBusyIndicator*>("1406");
  const int frameWhenPaused = ring->Frame();
  QElapsedTimer still;
  still.start();
  while (still.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(optimiser.made.load(), madeWhenPaused) << "no progress while paused";
  EXPECT_FALSE(ring->IsRunning()) << "the ring stays still while paused";
  EXPECT_EQ(ring->Frame(), frameWhenPaused);
  stage_wizard_test::PictureOf(*wizard, "surface-wizard-optimisation-processing.png");

  page.findChild<QAbstractButton*>("4344")->click();
  EXPECT_TRUE(Shown(page, "4334"));
  EXPECT_FALSE(Shown(page, "4344"));
  EXPECT_TRUE(ring->IsRunning()) << "it turns again on Continue";
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return page.IsFinished(); }));
  EXPECT_EQ(optimiser.made.load(), optimiser.reports);
  EXPECT_EQ(page.StageIcons(), (std::array<int, 3>{1, 1, 2}));
  EXPECT_TRUE(doc.IsModified());
  const auto hints = view.Numbers();
  EXPECT_NE(std::find(hints.begin(), hints.end(), kHintModelGeometry), hints.end()) << "the views follow the mesh";
  wizard->PressButton(CWizard::kFinish);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_EQ(posted.Take(), std::vector<int>{40105}) << "decimation offered outside automatic mode";
}

TEST_F(SurfaceWizardTest, CancelWhilePausedEndsTheWorker) {
  SetModel();
  EnoughViews();
  CZELSurfaceWizard* wizard = Open();
  ASSERT_NE(wizard, nullptr);
  wizard->TaskPage().findChild<QAbstractButton*>("4301")->setChecked(true);
  wizard->PressButton(CWizard::kNext);
  CZELSurfaceSnakePage& page = wizard->OptimisationPage();
  optimiser.hold = 1;
  wizard->PressButton(CWizard::kNext);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return optimiser.held.load(); }));
  page.OnPause();
  optimiser.release = true;
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return page.IsPaused(); }));
  wizard->PressButton(CWizard::kCancel);
  ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  EXPECT_TRUE(optimiser.ended.load()) << "the worker ran out and was joined";
  EXPECT_LT(optimiser.made.load(), optimiser.reports);
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
}


// A stopped optimisation, however it ends, leaves the document idle and
// Make All as its rule says: enabled when no wizard is open and no model
// exists. The test runs the enabling pass only where the program does, after
// each press of the user; a wizard that closes later (its press waited for
// the worker) must not leave the commands as that pass found them.
TEST_F(SurfaceWizardTest, StoppedOptimisationLeavesMakeAllToItsRule) {
  enum class End { BackThenClose, BackThenWindowClosed, Finish, Cancel, ProjectReset };
  struct Route {
    const char* name;
    bool makeAll;
    bool model;
    End end;
  };
  // The project reset goes last: it takes the photographs.
  const std::vector<Route> routes = {
      {"pause, Back, then Close", false, false, End::BackThenClose},
      {"pause, Back, then Close, with a model", false, true, End::BackThenClose},
      {"pause, Back, then the window closed", false, false, End::BackThenWindowClosed},
      {"pause, Finish", false, false, End::Finish},
      {"pause, Cancel", false, false, End::Cancel},
      {"Make All: pause, Back, then Close", true, false, End::BackThenClose},
      {"Make All: pause, Back, then Close, with a model", true, true, End::BackThenClose},
      {"Make All: pause, Cancel", true, false, End::Cancel},
      {"Make All: pause, Finish, with a model", true, true, End::Finish},
      {"Make All: the project reset while paused", true, false, End::ProjectReset},
  };
  EnoughViews();
  // The decimation offer runs only where its rule lets it, as in the program.
  posted.router.On(
      CommandLevel::Workspace, 40105, [this] { posted.ids.push_back(40105); },
      [](CCmdUI& ui) { ui.ContinueRouting(); });
  QAction* makeAll = posted.router.Action(40100);
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    optimiser.held = false;
    optimiser.release = false;
    optimiser.ended = false;
    optimiser.hold = 1;
    if (route.makeAll) {
      // The mask step is recorded only; the wireframe step opens the wizard.
      doc.OnMakeAll();
      ASSERT_TRUE(doc.PostNextCommand());
      ASSERT_EQ(posted.Take().back(), 40104);
    }
    // In a run, the model of the wireframe step.
    if (route.model) SetModel();
    const bool hadModel = doc.GetEngine().HasModel();
    CZELSurfaceWizard* wizard = Open();
    ASSERT_NE(wizard, nullptr);
    ASSERT_EQ(wizard->IsAutomatic(), route.makeAll);
    // The user picks the optimisation before the first press (in automatic
    // mode the wizard's own).
    wizard->TaskPage().findChild<QAbstractButton*>("4301")->setChecked(true);
    CZELSurfaceSnakePage& page = wizard->OptimisationPage();
    if (!route.makeAll) {
      wizard->PressButton(CWizard::kNext);
      wizard->PressButton(CWizard::kNext);
    }
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return optimiser.held.load(); }));
    const auto press = [&](const std::function<void()>& what) {
      what();
      posted.router.UpdateAll();
    };
    press([&] { page.findChild<QAbstractButton*>("4334")->click(); });
    optimiser.release = true;
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return page.IsPaused(); }));
    EXPECT_FALSE(makeAll->isEnabled());
    switch (route.end) {
      case End::BackThenClose:
      case End::BackThenWindowClosed:
        press([&] { wizard->PressButton(CWizard::kBack); });
        ASSERT_TRUE(wizard_test::SpinUntil([&] { return page.IsSettingsMode() && !page.IsProcessing(); }));
        EXPECT_FALSE(wizard->IsAutomatic()) << "the user's Back ends the automatic run";
        EXPECT_FALSE(makeAll->isEnabled()) << "the wizard is still open";
        if (route.end == End::BackThenClose) {
          press([&] { wizard->PressButton(CWizard::kCancel); });
        } else {
          press([&] { wizard->close(); });
        }
        break;
      case End::Finish: press([&] { wizard->PressButton(CWizard::kFinish); }); break;
      case End::Cancel: press([&] { wizard->PressButton(CWizard::kCancel); }); break;
      case End::ProjectReset: doc.ResetProject(); break;
    }
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
    const std::vector<int> after = posted.Take();
    EXPECT_TRUE(optimiser.ended.load()) << "the paused worker ran out";
    EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
    EXPECT_FALSE(doc.IsOptimising());
    for (const auto& item : doc.GetImageItems()) EXPECT_FALSE(item->IsGhosted());
    EXPECT_EQ(doc.GetEngine().HasModel(), hadModel);
    if (route.makeAll && route.end == End::Finish) {
      // Finish keeps the stopped optimisation: the run goes on to the texture.
      EXPECT_EQ(after.back(), 40106);
      EXPECT_EQ(doc.GetCommandQueue(), std::deque<int>{40005});
      doc.ClearCommandQueue();
    } else {
      EXPECT_TRUE(doc.GetCommandQueue().empty());
    }
    EXPECT_EQ(makeAll->isEnabled(), !hadModel) << "no wizard open; Make All wants no model";
    if (hadModel) {
      ZELPrivateData& data = doc.GetEngine().Data();
      data.SetModelGeometry({}, {});
      data.hasModel = false;
      doc.GetModel()->RefreshModel();
    }
  }
}

}  // namespace
