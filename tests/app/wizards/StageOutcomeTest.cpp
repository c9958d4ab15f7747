// How a stage's failure travels back: each stage of the road (the masks and
// a threaded stage are small stages written to the page bases, as a new
// stage would be; the wireframe, the optimisation and the texture are the
// real wizards with their engine steps failing; the export is the
// document's own step; a threaded stage whose worker thread the system
// refuses) ends an automatic run with its failure's words as
// the run's outcome, its page shows the failure (the words, an empty bar,
// no busy sign, no text of a step at work), and the wizard waits for the
// user. Opened by hand, the wizard shows the failure and waits as well.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/core/StoredSettings.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/MaskWizard.h"
#include "app/wizards/StagePageControls.h"
#include "app/wizards/SurfaceWizard.h"
#include "app/wizards/TextureWizard.h"
#include "core/CVGException.h"
#include "engine/ZELPrivateData.h"
#include "tests/app/wizards/StageWizardTestSupport.h"
#include "tests/app/wizards/WizardTestSupport.h"
#include "tests/support/BoxViews.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/StandInStagePage.h"

namespace {

// The stand-in stage's step throws, inline on the GUI thread or on a
// worker.
class FakeInlinePage : public stand_in_stage::Page<CDualWizardPage> {
protected:
  bool Process() override { throw std::runtime_error("stand-in step failed"); }
};

class FakeThreadedPage : public stand_in_stage::Page<CDualThreadedWizardPage> {
public:
  ~FakeThreadedPage() override { StopWorker(); }

protected:
  bool DoWork() override { throw std::runtime_error("stand-in step failed"); }
};

// The same stage on a system that refuses its thread (no memory or no
// thread left).
class FakeUnstartedPage : public FakeThreadedPage {
protected:
  std::thread MakeThread(std::function<void()>) override {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
};

template <class Page>
class FakeStageWizard : public CWizard {
public:
  FakeStageWizard(CZELDoc&, ZEL&) { AddPage(&page); }
  Page page;
};

// A threaded step whose thread the system refused fails with these words.
const std::string kUnstartedFailure = "the step's worker thread could not be started: " +
                                      std::make_error_code(std::errc::resource_unavailable_try_again).message();

// The optimiser and the texturing fail with these words.
constexpr const char* kOptimiserFailure = "stand-in optimiser failed";
ZELStageEnd FailingOptimiser(ZEL&, int, int, bool, bool) { throw CVGException(kOptimiserFailure); }
bool FailingTexture(ZEL&) { throw CVGException("stand-in texture failed"); }

struct StageRow {
  const char* name;
  int command;           // the queued step that fails
  const char* running;   // the id of its page's text of a step at work; none for the export
  std::string cause;     // in the failure's words
  bool shownInABox;      // the failure's words are those of a message box
};

class StageOutcomeTest : public stage_wizard_test::StageWizardTest {
protected:
  static constexpr int kPhotos = 4, kWidth = 160, kHeight = 120;
  StageOutcomeTest() : StageWizardTest(WizardKind::Surface, RegisterSurfaceWizardOpener) {
    RegisterTextureWizardOpener();
  }
  ~StageOutcomeTest() override {
    CZELDoc::SetWizardOpener(WizardKind::Texture, {});
    CZELDoc::SetWizardOpener(WizardKind::Mask, {});
  }
  void SetUp() override {
    OpenProject("outcome-photo", kPhotos, kWidth, kHeight);
    ResetEngineSettings(doc.GetEngine());
    doc.EngineSteps().optimiseMesh = FailingOptimiser;
    doc.EngineSteps().generateTexture = FailingTexture;
    doc.EngineSteps().takeOverOptimiser = [](ZEL&) {};
    doc.SetRunListener([this](const CStepOutcome& outcome) { runs.push_back(outcome); });
  }
  // The photographs see a box on the mat: its masks and the true cameras.
  void BoxViews() { boxviews::SeeABoxOnTheMat(doc.GetEngine().Data(), kPhotos, kWidth, kHeight); }
  void SetModel() {
    const TestMesh mesh = Icosphere(1);
    doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
    doc.GetModel()->RefreshModel();
  }
  // Each stage's failure provoked, and the stage's wizard registered.
  void Provoke(const StageRow& row) {
    switch (row.command) {
      case 40103:
        CZELDoc::SetWizardOpener(WizardKind::Mask, [](CZELDoc& document, const WizardRequest& request) {
          return OpenStageWizard<FakeStageWizard<FakeInlinePage>>(document, request);
        });
        break;
      case 40104:
        BoxViews();
        if (row.cause != kOptimiserFailure) doc.GetEngine().SetDecimationThreshold(100.0);
        break;
      case 40106:
        if (row.shownInABox) break;
        if (row.cause == kUnstartedFailure) {
          CZELDoc::SetWizardOpener(WizardKind::Texture, [](CZELDoc& document, const WizardRequest& request) {
            return OpenStageWizard<FakeStageWizard<FakeUnstartedPage>>(document, request);
          });
          break;
        }
        CZELDoc::SetWizardOpener(WizardKind::Texture, [](CZELDoc& document, const WizardRequest& request) {
          return OpenStageWizard<FakeStageWizard<FakeThreadedPage>>(document, request);
        });
        break;
      case 40005: {
        // The model's folder would be a file.
        std::ofstream(scratch.path / "not-a-folder") << "a file";
        ExportChoice choice;
        choice.path = scratch.path / "not-a-folder" / "model.wrl";
        prompter.ExpectExport(choice);
        prompter.Expect(35010);
        break;
      }
    }
    if (row.shownInABox && row.command == 40104) prompter.Expect(row.cause == kOptimiserFailure ? 35092 : 35007);
    if (row.shownInABox && row.command == 40106) prompter.Expect(35009);
  }
  // The step's handler, as the queue's posted command runs it.
  void RunStep(int command) {
    switch (command) {
      case 40103: doc.OnMaskAllImages(); break;
      case 40104: doc.OnGenerateWireframe(); break;
      case 40106: doc.OnGenerateTexture(); break;
      case 40005: doc.OnExport(); break;
    }
  }
  // Make All's queue taken up to the step; the steps before it are done.
  void QueueUpTo(int command) {
    doc.OnMakeAll();
    std::vector<int> taken = posted.Take();
    ASSERT_EQ(taken, std::vector<int>{40103});
    if (command == 40106 || command == 40005) SetModel();
    while (taken.back() != command) {
      ASSERT_TRUE(doc.PostNextCommand());
      taken = posted.Take();
      ASSERT_FALSE(taken.empty());
    }
  }
  // The page in front shows the failure's words, an empty bar, no busy sign
  // and not the text of a step at work.
  void ExpectPageShowsFailure(CWizard& wizard, const StageRow& row, const std::string& failure) {
    auto* page = dynamic_cast<CWizardProgressPage*>(wizard.GetActivePage());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->HasFailed());
    EXPECT_FALSE(page->IsFinished());
    EXPECT_EQ(page->findChild<QLabel*>("1404")->text().toStdString(), failure);
    EXPECT_EQ(page->findChild<QProgressBar*>("1403")->value(), 0);
    EXPECT_TRUE(page->findChild<QWidget*>("1406")->isHidden()) << "the busy sign";
    EXPECT_TRUE(page->findChild<QWidget*>(row.running)->isHidden()) << "the text of a step at work";
  }

  std::vector<CStepOutcome> runs;
};

const std::vector<StageRow> kStageRows = {
    {"masks, a stage without a box", 40103, "4711", "stand-in step failed", false},
    {"wireframe", 40104, "4311", "Failed to make wireframe from masks\n", true},
    {"optimisation", 40104, "4335", kOptimiserFailure, true},
    {"texture", 40106, "4621", "stand-in texture failed", true},
    {"a threaded stage without a box", 40106, "4711", "stand-in step failed", false},
    {"a threaded stage whose worker cannot start", 40106, "4711", kUnstartedFailure, false},
    {"export", 40005, nullptr, "not-a-folder", true},
};

TEST_F(StageOutcomeTest, AFailingStageEndsTheAutomaticRunWithItsCauseAndItsPageShowsTheFailure) {
  for (const StageRow& row : kStageRows) {
    SCOPED_TRACE(row.name);
    runs.clear();
    prompter.asked.clear();
    Provoke(row);
    QueueUpTo(row.command);
    RunStep(row.command);
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return !runs.empty(); }, 60000));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(runs.size(), 1u) << "the run ends once";
    const CStepOutcome& outcome = runs.front();
    EXPECT_TRUE(outcome.IsFailed());
    EXPECT_NE(outcome.failure.find(row.cause), std::string::npos) << outcome.failure;
    if (row.shownInABox) {
      ASSERT_FALSE(prompter.asked.empty());
      EXPECT_EQ(outcome.failure, prompter.asked.back().text) << "the words of its message";
    } else {
      EXPECT_TRUE(prompter.asked.empty()) << "no box";
      EXPECT_EQ(outcome.failure, row.cause);
    }
    EXPECT_TRUE(outcome.files.empty());
    EXPECT_TRUE(doc.GetCommandQueue().empty());
    EXPECT_FALSE(doc.IsRunActive());
    if (row.running == nullptr) {
      EXPECT_EQ(outcome.command, 40005);
      EXPECT_FALSE(doc.HasCurrentWizard());
    } else {
      // The wizard waits for the user on the failed page.
      auto* wizard = dynamic_cast<CWizard*>(doc.GetCurrentWizard());
      ASSERT_NE(wizard, nullptr);
      EXPECT_FALSE(wizard->IsAutomatic());
      ExpectPageShowsFailure(*wizard, row, outcome.failure);
      if (row.cause == kOptimiserFailure) {
        auto* surface = dynamic_cast<CZELSurfaceWizard*>(wizard);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->GetActivePage(), &surface->OptimisationPage());
      }
      wizard->PressButton(CWizard::kCancel);
      ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
      EXPECT_EQ(runs.size(), 1u);
    }
    // What the row changed goes for the next.
    ZELPrivateData& data = doc.GetEngine().Data();
    data.SetModelGeometry({}, {});
    data.hasModel = false;
    doc.GetModel()->RefreshModel();
    ResetEngineSettings(doc.GetEngine());
    RegisterTextureWizardOpener();
    posted.Take();
  }
}

// Opened by hand, outside a run: the page shows the failure and the wizard
// waits for the user; no run ends.
TEST_F(StageOutcomeTest, OpenedByHandTheFailedStageWaitsForTheUser) {
  for (const StageRow& row : kStageRows) {
    if (row.running == nullptr) continue;
    SCOPED_TRACE(row.name);
    prompter.asked.clear();
    Provoke(row);
    if (row.command == 40106) SetModel();
    RunStep(row.command);
    posted.Take();
    auto* wizard = dynamic_cast<CWizard*>(doc.GetCurrentWizard());
    ASSERT_NE(wizard, nullptr);
    EXPECT_FALSE(wizard->IsAutomatic());
    if (auto* surface = dynamic_cast<CZELSurfaceWizard*>(wizard); surface && row.cause == kOptimiserFailure)
      surface->TaskPage().findChild<QAbstractButton*>("4301")->setChecked(true);
    // The user presses Next until the step has run and failed.
    const auto failed = [&] {
      auto* page = dynamic_cast<CWizardProgressPage*>(wizard->GetActivePage());
      return page != nullptr && page->HasFailed();
    };
    for (int press = 0; press < 4 && !failed(); ++press) {
      wizard->PressButton(CWizard::kNext);
      wizard_test::SpinUntil(failed, 1500);
    }
    ASSERT_TRUE(failed());
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(doc.HasCurrentWizard()) << "the wizard waits for the user";
    auto* page = dynamic_cast<CWizardProgressPage*>(wizard->GetActivePage());
    const std::string shown = page->FailureText();
    EXPECT_NE(shown.find(row.cause), std::string::npos) << shown;
    ExpectPageShowsFailure(*wizard, row, shown);
    EXPECT_TRUE(runs.empty());
    wizard->PressButton(CWizard::kCancel);
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
    ResetEngineSettings(doc.GetEngine());
    RegisterTextureWizardOpener();
    posted.Take();
  }
}

}  // namespace
