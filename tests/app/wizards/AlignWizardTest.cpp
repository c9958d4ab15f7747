// The alignment wizard for added photographs, offscreen: navigation over the
// listed photographs, the caption, the silhouette weights and busy states of
// an optimisation run with a stand-in engine step, Accept against Cancel, the
// refusal of photographs of another size, and a real run on a rendered
// turned-over scene.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/StringTable.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/AlignWizard.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "tests/app/wizards/StageWizardTestSupport.h"
#include "tests/app/wizards/WizardTestSupport.h"
#include "tests/support/AlignmentScenes.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/PlacedCamera.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

using Flag = ZELPrivateData::ImageFlag;

// Fixture for driving the alignment wizard through a live document: a test adds photographs, opens
// the wizard on some of them, works its page and closes it with Accept or Cancel. Results are read
// back from the engine's per-photograph flags, from the page and from the busy states that the
// view hook collects. Photographs must be added before the wizard opens, and the wizard pointer is
// not to be used once Close has been called.
class AlignWizardTest : public stage_wizard_test::StageWizardTest {
protected:
  AlignWizardTest() : StageWizardTest(WizardKind::Alignment, RegisterAlignWizardOpener) {}
  void SetUp() override {
    OpenProject("align", 0, 32, 24);
    // Reads the busy state at the moment of the hint, so the vector becomes a history of states. A
    // test that installs its own hook replaces this one and has to record the states itself.
    view.onHint = [this](long hint, CFrameworkObject*) {
      if (hint == kHintBusyStateChanged) busyStates.push_back(doc.GetBusyState());
    };
  }

  // count flat photographs, masked and with solved cameras, and a model.
  void AddPhotos(int count, int width = 32, int height = 24) {
    for (int i = 0; i < count; ++i) {
      // Numbered from the photographs already in the document, so a second call carries on: after
      // two photographs the next file is align2.png and overwrites nothing.
      const std::string name = "align" + std::to_string(doc.GetImageItems().size()) + ".png";
      ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(scratch.path / name, width, height)));
      const int index = static_cast<int>(doc.GetImageItems().size()) - 1;
      ZELPrivateData& d = doc.GetEngine().Data();
      d.masks[static_cast<std::size_t>(index)] = ZELPrivateData::PackedMask(CVGMemoryArray2D<char>(width, height));
      // Storing the mask does not set the flag, so both are done here; a test can later clear the
      // flag alone to make a photograph count as unmasked.
      Flags(index) |= Flag::HasMask;
      // Looking down at the model from the front.
      PlaceCamera(doc.GetEngine(), index, {0, -3, 1.5}, {0, 3, -1.5}, {0, 0, 1}, 40, 40, width / 2.0, height / 2.0);
    }
    // The model is built once; a later call that adds more photographs keeps the existing one.
    if (doc.GetEngine().Data().vertices.empty()) {
      const TestMesh mesh = Icosphere(1);
      doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
      doc.GetModel()->RefreshModel();
    }
    // Drops what the adding itself posted and recorded, so that a test sees just the events of its
    // own steps.
    posted.Take();
    busyStates.clear();
  }
  // Hands out a reference so that tests can set and clear bits in place. Use it at once: adding
  // photographs may move the storage.
  int& Flags(int i) { return doc.GetEngine().Data().flags[static_cast<std::size_t>(i)]; }
  bool Has(int i, int flag) { return (Flags(i) & flag) != 0; }
  std::vector<CZELProjectImage*> Items(int count) const {
    std::vector<CZELProjectImage*> items;
    for (int i = 0; i < count; ++i) items.push_back(doc.GetImageItem(i));
    return items;
  }
  // Returns null when the document refused to open the wizard, since the cast of a null current
  // wizard is null too. Callers check for it before going on.
  CZELAlignWizard* Open(const std::vector<CZELProjectImage*>& items) {
    doc.RunAlignWizard(items);
    return dynamic_cast<CZELAlignWizard*>(doc.GetCurrentWizard());
  }
  // Presses the button and waits until the document has let the wizard go.
  void Close(CZELAlignWizard* wizard, int button) {
    // The button press alone does not end the wizard's life in the document, hence the wait. An
    // ASSERT failing in here leaves just this helper, and the calling test continues.
    wizard->PressButton(button);
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  }
  // Child widgets are found by their control id as object name, and the choice is ticked before
  // the start button is pressed. Returning means only that processing has ended, be it by success,
  // failure or cancellation, so the caller checks the outcome.
  void RunOptimisation(CZELAlignOptimisePage& page, const char* choice) {
    page.findChild<QAbstractButton*>(choice)->setChecked(true);
    auto* start = page.findChild<QPushButton*>("4520");
    ASSERT_TRUE(start->isEnabled());
    start->click();
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return !page.IsProcessing(); }));
  }

  std::vector<int> busyStates;
};

}  // namespace

TEST_F(AlignWizardTest, NavigationOverOneTwoAndFourPhotographs) {
  AddPhotos(4);
  // Targets after each command, starting on the first photograph, for 1, 2
  // and 4 listed photographs.
  const struct {
    int command;
    // One column for each entry of counts. The steps form a chain, each starting where the last
    // one ended: with four photographs the path is 0, 1, 3, 2, 0, 0, and with two it is 0, 1, 1,
    // 0, 0, 0.
    int target[3];
  } steps[] = {{CZELAlignWizard::kNext, {0, 1, 1}},
               {CZELAlignWizard::kLast, {0, 1, 3}},
               {CZELAlignWizard::kPrevious, {0, 0, 2}},
               {CZELAlignWizard::kFirst, {0, 0, 0}},
               {CZELAlignWizard::kCurrent, {0, 0, 0}}};
  const int counts[3] = {1, 2, 4};
  for (int c = 0; c < 3; ++c) {
    const int count = counts[c];
    SCOPED_TRACE(count);
    CZELAlignWizard* wizard = Open(Items(count));
    ASSERT_NE(wizard, nullptr);
    CZELAlignOptimisePage& page = wizard->Page();
    EXPECT_EQ(wizard->CurrentIndex(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(doc.GetImageItem(i)->IsGhosted(), i >= count) << i;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.command);
      const int from = wizard->CurrentIndex();
      // In the order of the command ids, which must be consecutive from kFirst with the two
      // backward moves first. On the last of four photographs this gives true, true, false, false;
      // with a single photograph all are false.
      const bool canGo[4] = {from != 0, from != 0, from != count - 1, from != count - 1};
      for (int k = 0; k < 4; ++k) {
        const int id = CZELAlignWizard::kFirst + k;
        EXPECT_EQ(wizard->CanGoTo(id), canGo[k]) << id;
        auto* button = page.findChild<QPushButton*>(QString::number(id));
        EXPECT_EQ(button->isEnabled(), canGo[k]) << id;
        // The buttons are kept hidden, yet their enabled state still has to follow the position.
        EXPECT_TRUE(button->isHidden()) << id;
      }
      // Going to the current photograph is allowed even when there is no other one to go to.
      EXPECT_TRUE(wizard->CanGoTo(CZELAlignWizard::kCurrent));
      wizard->GoTo(step.command);
      const int target = step.target[c];
      EXPECT_EQ(wizard->CurrentIndex(), target);
      // Leaving a photograph accepts its alignment: it is merged and no
      // longer a top view.
      for (int i = 0; i < count; ++i) {
        // A command that stays put accepts nothing: with two photographs, kLast from index 1 ends
        // at index 1 and no flag may appear.
        EXPECT_EQ(Has(i, Flag::Merged), i == from && from != target) << i;
        // Puts the flags back for the next step, so that a merge seen there can only come from
        // that step. The top-view mark left here also gives the later Cancel something to clear.
        Flags(i) = (Flags(i) & ~Flag::Merged) | Flag::TopView;
      }
      // The position shown counts from one, so index 1 of four reads (2/4).
      EXPECT_EQ(page.caption, FormatString(LoadString(30508), {doc.GetImageItem(target)->GetDisplayName(), target + 1, count}));
      EXPECT_EQ(page.findChild<QLabel*>("4512")->text().toStdString(), page.caption);
    }
    if (count == 4) {
      wizard->GoTo(CZELAlignWizard::kNext);
      // The move just made has accepted photograph 0. Its mark is taken back, or the check after
      // Cancel that nothing is merged would fail.
      Flags(0) = (Flags(0) & ~Flag::Merged) | Flag::TopView;
      EXPECT_EQ(page.caption, doc.GetImageItem(1)->GetDisplayName() + " (2/4)");
      stage_wizard_test::PictureOf(*wizard, "align-wizard-open.png");
      wizard->OnImageShown(nullptr);
      EXPECT_EQ(page.caption, "Loading image...");
    }
    // Cancel: nothing accepted; no top-view mark stays; the cameras are
    // solved, so nothing is rejected.
    Close(wizard, CWizard::kCancel);
    // Runs over all four photographs, so those that were ghosted because they were not listed must
    // come back as well.
    for (int i = 0; i < 4; ++i) {
      EXPECT_FALSE(Has(i, Flag::Merged)) << i;
      EXPECT_FALSE(Has(i, Flag::TopView)) << i;
      EXPECT_FALSE(Has(i, Flag::Rejected)) << i;
      EXPECT_FALSE(doc.GetImageItem(i)->IsGhosted()) << i;
    }
    EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
  }
}

TEST_F(AlignWizardTest, WithoutAMaskNothingCanStart) {
  AddPhotos(2);
  // Only the second photograph loses its mask, so the controls have to change with the move from
  // the first to the second and not once for the whole wizard.
  Flags(1) &= ~Flag::HasMask;
  CZELAlignWizard* wizard = Open(Items(2));
  ASSERT_NE(wizard, nullptr);
  CZELAlignOptimisePage& page = wizard->Page();
  auto enabled = [&](const char* id) { return page.findChild<QWidget*>(id)->isEnabled(); };
  EXPECT_TRUE(page.maskAvailable);
  for (const char* id : {"4520", "4524", "4528", "4529", "4530"}) EXPECT_TRUE(enabled(id)) << id;
  EXPECT_TRUE(page.findChild<QWidget*>("4526")->isHidden());
  EXPECT_TRUE(page.findChild<QWidget*>("4527")->isHidden());
  wizard->GoTo(CZELAlignWizard::kNext);
  EXPECT_FALSE(page.maskAvailable);
  for (const char* id : {"4520", "4524", "4528", "4529", "4530"}) EXPECT_FALSE(enabled(id)) << id;
  // Finish reads "Accept"; Cancel keeps its label.
  auto* finish = wizard->findChild<QPushButton*>("12325");
  // isVisibleTo asks whether the button would show if the wizard were shown, which gives an answer
  // without a window on the screen.
  EXPECT_TRUE(finish->isVisibleTo(wizard));
  EXPECT_EQ(finish->text().toStdString(), LoadString(30108));
  EXPECT_EQ(wizard->findChild<QPushButton*>("2")->text(), "Cancel");
  EXPECT_FALSE(wizard->findChild<QPushButton*>("12324")->isVisibleTo(wizard));
  EXPECT_FALSE(wizard->findChild<QPushButton*>("12323")->isVisibleTo(wizard));
  Close(wizard, CWizard::kCancel);
}

TEST_F(AlignWizardTest, ChoicesWeightTheSilhouetteAndAcceptDiffersFromCancel) {
  AddPhotos(2);
  // The listed photograph has no camera yet; the other one is not listed.
  Flags(0) &= ~Flag::CameraSolved;
  Flags(1) &= ~Flag::CameraSolved;
  std::vector<double> weights;
  std::vector<bool> pendingDuringStep;
  // Takes the place of the engine's merge and notes the weighting and the pending state while the
  // step runs, as they may differ before and after it.
  doc.EngineSteps().mergeAll = [&](ZEL& engine) {
    weights.push_back(engine.Data().negAreaWeighting);
    pendingDuringStep.push_back(engine.IsPendingTopView(0));
    // Reports progress over four iterations but moves no camera, so the camera hints counted below
    // come from the code around the step.
    CVGIterativeProgressReporter step(4, "stand-in merge");
    for (int i = 0; i < 4; ++i) step.NextIteration();
  };
  int redraws = 0;
  // Replaces the hook from SetUp, so it goes on recording the busy states besides counting the
  // redraws.
  view.onHint = [&](long hint, CFrameworkObject*) {
    if (hint == kHintBusyStateChanged) busyStates.push_back(doc.GetBusyState());
    if (hint == kHintCamerasMoved) ++redraws;
  };

  const struct {
    const char* choice;
    // Compared exactly. 0.1f widened to double is about 0.1000000015, so writing 0.1 here would
    // make the comparison fail.
    double weight;
    int close;
  } runs[] = {{"4528", 0.1f, CWizard::kCancel}, {"4530", 100.0, CWizard::kCancel}, {"4529", 1.0, CWizard::kFinish}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.choice);
    // The run before leaves rejected marks behind; they are cleared so that each run shows its own
    // outcome.
    Flags(0) &= ~Flag::Rejected;
    Flags(1) &= ~Flag::Rejected;
    weights.clear();
    busyStates.clear();
    redraws = 0;
    CZELAlignWizard* wizard = Open(Items(1));
    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(doc.GetImageItem(1)->IsGhosted());
    RunOptimisation(wizard->Page(), run.choice);
    // A vector of one element also proves that the step ran exactly once for this start.
    EXPECT_EQ(weights, std::vector<double>{run.weight});
    // This vector is not cleared between runs, so its last element is the one that belongs to the
    // current run.
    ASSERT_FALSE(pendingDuringStep.empty());
    EXPECT_TRUE(pendingDuringStep.back()) << "the listed photograph takes part in the step";
    EXPECT_GT(redraws, 0) << "the views follow the alignment";
    EXPECT_TRUE(wizard->Page().IsFinished());
    if (run.close == CWizard::kFinish) stage_wizard_test::PictureOf(*wizard, "align-wizard-optimised.png");
    // Cancel leaves the photograph without a camera, which 35001 reports.
    if (run.close == CWizard::kCancel) prompter.Expect(35001);
    Close(wizard, run.close);
    // The whole sequence is fixed: opening, the step, back to the wizard, closing. A missing,
    // repeated or extra hint fails the test.
    EXPECT_EQ(busyStates, (std::vector<int>{kBusyWizard, kBusyOptimising, kBusyWizard, kBusyIdle}));
    const bool accepted = run.close == CWizard::kFinish;
    EXPECT_EQ(Has(0, Flag::Merged), accepted);
    EXPECT_EQ(Has(0, Flag::Rejected), !accepted);
    EXPECT_FALSE(Has(0, Flag::TopView));
    // Every photograph without a solved camera ends rejected.
    EXPECT_TRUE(Has(1, Flag::Rejected));
    EXPECT_FALSE(doc.GetImageItem(1)->IsGhosted());
  }
}

TEST_F(AlignWizardTest, AFailedOptimisationIsReportedAndThePageStaysUsable) {
  AddPhotos(1);
  doc.EngineSteps().mergeAll = [](ZEL&) { throw CVGException("too few views"); };
  CZELAlignWizard* wizard = Open(Items(1));
  ASSERT_NE(wizard, nullptr);
  // Has to be announced before the run, as the message appears while the helper is still waiting.
  // An empty script afterwards shows that it was really asked.
  prompter.Expect(35029);
  RunOptimisation(wizard->Page(), "4529");
  EXPECT_TRUE(prompter.script.empty());
  // The page's outcome is the failure the document settled, with its words.
  EXPECT_FALSE(wizard->Page().IsFinished());
  EXPECT_NE(wizard->Page().FailureText().find("too few views"), std::string::npos) << wizard->Page().FailureText();
  EXPECT_TRUE(wizard->Page().findChild<QPushButton*>("4520")->isEnabled());
  EXPECT_EQ(doc.GetBusyState(), kBusyWizard);
  EXPECT_FALSE(Has(0, Flag::Rejected)) << "included again after the step";
  // Accept does not need a finished run: it takes the photograph with the merge as it stands.
  Close(wizard, CWizard::kFinish);
  EXPECT_TRUE(Has(0, Flag::Merged));
}

// A stopped alignment is cancelled: the views' merge goes back to where it
// was, nothing is said or marked, and the page stays usable.
TEST_F(AlignWizardTest, AStoppedOptimisationIsCancelledAndLeavesTheMergeAsItWas) {
  AddPhotos(1);
  doc.EngineSteps().mergeAll = [](ZEL& engine) {
    // A quarter turn about z with a shift of 0.5 along x, so the step has visibly changed the
    // merge before it is stopped and the comparison below can't pass by chance.
    const double R[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1}, t[3] = {0.5, 0, 0};
    engine.Data().SetMergeTransformation(R, t);
    // The step cancels and then returns normally; unlike the failing step it throws nothing, so
    // the stop must be noticed from the progress manager.
    CVGProgressManager::Instance().Cancel();
  };
  // Flattens the transformation to twelve numbers, each rotation row followed by its translation
  // component, for an exact comparison.
  const auto merge = [&] {
    const CVGEuclideanTransformation3D& m = doc.GetEngine().Data().mergeTransformation;
    std::vector<double> values;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) values.push_back(m.Rotation()(r, c));
      values.push_back(m.Translation()[r]);
    }
    return values;
  };
  const std::vector<double> mergeBefore = merge();
  CZELAlignWizard* wizard = Open(Items(1));
  ASSERT_NE(wizard, nullptr);
  // Cleared after the wizard has opened, so that only the run could set it again.
  doc.SetModifiedFlag(false);
  RunOptimisation(wizard->Page(), "4529");
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_FALSE(wizard->Page().IsFinished());
  EXPECT_TRUE(wizard->Page().FailureText().empty()) << wizard->Page().FailureText();
  EXPECT_EQ(merge(), mergeBefore);
  EXPECT_FALSE(doc.IsModified());
  EXPECT_TRUE(wizard->Page().findChild<QPushButton*>("4520")->isEnabled());
  Close(wizard, CWizard::kCancel);
}

TEST_F(AlignWizardTest, PhotographsOfAnotherSizeLeaveNothingToAlign) {
  AddPhotos(2);
  // 40 by 30 pixels against the project's 32 by 24.
  AddPhotos(1, 40, 30);
  // Its size is known once it has been loaded: it is set aside (35003).
  prompter.Expect(35003);
  // Making a photograph current loads it. The two of the right size go first, and the odd one is
  // rejected when its turn comes.
  for (int i = 0; i < 3; ++i) doc.MakeImageCurrent(doc.GetImageItem(i));
  ASSERT_TRUE(prompter.script.empty());
  ASSERT_TRUE(Has(2, Flag::Rejected));
  busyStates.clear();
  // Opening tries the rejected photograph again, which repeats the size message, and then reports
  // that nothing is left to align.
  prompter.Expect(35003).Expect(35027);
  EXPECT_EQ(Open({doc.GetImageItem(2)}), nullptr);
  EXPECT_FALSE(doc.HasCurrentWizard());
  EXPECT_TRUE(Has(2, Flag::Rejected));
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
  // The refused opening must tell the views that it is over, not just reset the state in the
  // document.
  EXPECT_EQ(busyStates.back(), kBusyIdle);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(doc.GetImageItem(i)->IsGhosted()) << i;
}

namespace {

// A rotation by degrees about the unit axis.
CVGFixedSizeMatrix<3, 3> AlignTestRotation(const double axis[3], double degrees) {
  // The axis-angle formula; it gives a rotation only for an axis of length one. For the z axis and
  // 90 degrees the rows are (0, -1, 0), (1, 0, 0) and (0, 0, 1), apart from rounding.
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double x = axis[0], y = axis[1], z = axis[2];
  const double m[3][3] = {{c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
                          {y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s},
                          {z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)}};
  CVGFixedSizeMatrix<3, 3> R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R.SetElement(i, j, m[i][j]);
  return R;
}

// The mean distance between the projections of the vertices by two cameras.
double AlignTestReprojection(const matfixture::Mesh& mesh, const CVGPerspectiveCameraModel& a,
                             const CVGPerspectiveCameraModel& b) {
  double sum = 0;
  for (const auto& v : mesh.vertices) {
    const CVGPoint3D X(v[0], v[1], v[2]);
    const CVGPoint2D p = a.Project(X), q = b.Project(X);
    sum += std::hypot(p[0] - q[0], p[1] - q[1]);
  }
  // In pixels. The mesh must have vertices, as an empty one would divide zero by zero.
  return sum / static_cast<double>(mesh.vertices.size());
}

}  // namespace

// The rendered half turn with one pending view: the user's lining-up is the
// true turn perturbed by 8 degrees and 3 % of the object's size; the
// optimisation (choice 1) then Accept leaves the view's camera near the
// truth.
TEST_F(AlignWizardTest, RealRunAlignsARenderedTurnedView) {
  alignmentscenes::Options options;
  options.pendingViews = 1;
  const alignmentscenes::Scene scene = alignmentscenes::RenderTurnedScene(alignmentscenes::Turn::HalfTurn, options);
  const std::filesystem::path project = scratch.path / "turned.zel";
  {
    // Lives in its own block so that this engine is gone before the document opens the saved
    // project.
    ZEL engine;
    alignmentscenes::LoadScene(engine.Data(), scene, options);
    engine.SaveProject(project);
  }
  // The photograph beside the project: the object dark on a light ground.
  const auto& mask = scene.pendingViews[0].mask;
  // Drawn from the mask, where zero marks the object, so picture and silhouette agree pixel by
  // pixel. It is saved under the view's name for the project to find.
  QImage photo(mask.Width(), mask.Height(), QImage::Format_RGB888);
  for (int y = 0; y < mask.Height(); ++y)
    for (int x = 0; x < mask.Width(); ++x)
      photo.setPixelColor(x, y, mask.ConstRow(y)[x].value == 0 ? QColor(90, 60, 40) : QColor(235, 235, 235));
  ASSERT_TRUE(photo.save(QString::fromStdString((scratch.path / (scene.pendingViews[0].name + ".png")).string())));
  ASSERT_TRUE(doc.OnOpenDocument(project));
  posted.Take();
  ASSERT_EQ(doc.GetImageItems().size(), 1u);
  ASSERT_TRUE(doc.GetEngine().IsTopView(0));

  CZELAlignWizard* wizard = Open(Items(1));
  ASSERT_NE(wizard, nullptr);
  ASSERT_TRUE(wizard->Page().maskAvailable);
  // The lining-up: about the turned object's centre, then shifted.
  const CVGEuclideanTransformation3D& T = scene.truth;
  const double size = alignmentscenes::ObjectSize(scene.object);
  // Of length one, as the rotation helper requires: 0.2304 + 0.36 + 0.4096 = 1.
  const double axis[3] = {0.48, 0.6, 0.64};
  const CVGFixedSizeMatrix<3, 3> Rd = AlignTestRotation(axis, 8.0);
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const auto& v : scene.object.vertices)
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], v[i]);
      hi[i] = std::max(hi[i], v[i]);
    }
  // The middle of the bounding box in the object's own coordinates, carried by the true turn to
  // where the turned object lies.
  const CVGVector3 centre = T.Rotation() * CVGVector3((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2) +
                            T.Translation();
  // The factors 0.6 and 0.8 form a unit direction, so the shift is exactly 3 % of the size long.
  const CVGVector3 shift(0.03 * size * 0.6, -0.03 * size * 0.8, 0.0);
  // Turns about the centre and not about the origin: the centre itself goes to centre + shift.
  // Without subtracting and adding it, the 8 degrees would also swing the object sideways by an
  // amount depending on its position.
  const CVGEuclideanTransformation3D start(Rd * T.Rotation(), Rd * (T.Translation() - centre) + centre + shift);
  // Set after opening and before the run, in place of the user's own lining-up, so the
  // optimisation starts from the perturbed pose.
  doc.GetEngine().Data().SetMergeTransformation(start);

  const CVGPerspectiveCameraModel& pending = scene.pendingViews[0].camera;
  CVGPerspectiveCameraModel truthCamera = pending, startCamera = pending;
  // The pending camera is given in the turned view's own frame. Both transformations carry it over
  // to the common frame, where the accepted camera can be compared with them.
  T.ApplyToCamera(pending, truthCamera);
  start.ApplyToCamera(pending, startCamera);

  // Seeded right before the run, so that random draws in the optimisation repeat from one test run
  // to the next.
  CVGRandom::Seed(1);
  const auto began = std::chrono::steady_clock::now();
  RunOptimisation(wizard->Page(), "4529");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  stage_wizard_test::PictureOf(*wizard, "align-wizard-real-run.png");
  Close(wizard, CWizard::kFinish);

  ASSERT_TRUE(doc.GetEngine().IsCameraSolved(0));
  EXPECT_FALSE(doc.GetEngine().IsTopView(0));
  const CVGPerspectiveCameraModel accepted = doc.GetEngine().Data().cameras[0];
  const double angle = alignmentscenes::RotationDifferenceDegrees(accepted.Pose(), truthCamera.Pose());
  const double startAngle = alignmentscenes::RotationDifferenceDegrees(startCamera.Pose(), truthCamera.Pose());
  const double error = AlignTestReprojection(scene.object, accepted, truthCamera);
  const double startError = AlignTestReprojection(scene.object, startCamera, truthCamera);
  // Printed for the log; the time taken is not checked.
  std::printf("real alignment run: start %.2f degrees, %.2f px; accepted %.3f degrees, %.3f px; %.1f s\n", startAngle,
              startError, angle, error, seconds);
  EXPECT_LT(angle, 2.0);
  EXPECT_LT(error, 2.0);
  // Demands real progress besides the fixed limit: the error must fall below a fifth of the start.
  // From 8 pixels that means under 1.6, which is stricter than the 2 pixels above.
  EXPECT_LT(5 * error, startError);
}
