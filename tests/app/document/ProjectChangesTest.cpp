// Nothing the user changes is lost without a question: every change to what
// a save writes marks the project, so that Save is offered and closing the
// window (the document template's CanClose, which Exit and New ask) asks to
// save it.
//
// Two guards, on a small project of photographs that see a box (with their
// masks and true cameras, and the wireframe built from them):
// - a table of the changes the user makes (markers placed, moved, deleted
//   and merged, with their undo and redo; camera settings; an applied lens
//   calibration; the alignment; each processing step; painting; paste),
//   each run in turn after a save: the saved form changes, the project is
//   marked, Save is enabled and closing asks;
// - a sweep of every command the document registers on the router, each
//   run after a save with every question answered as a user who goes along
//   would: a command that changes the saved form without marking the
//   project fails, named. A command the document adds later is swept with
//   the rest.

#include <gtest/gtest.h>

#include <QImage>
#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/Prompter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELModel.h"
#include "cameras/CVGTransformation.h"
#include "cameras/ZELCalibrationData.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/BoxViews.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/FileText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

// A namespace of its own: the unity build joins this file to others.
namespace project_changes {
namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 6, kWidth = 160, kHeight = 120, kMapSize = 128;
constexpr int kSaveCommand = 57603;

// The window's document, made by the document template as the program makes
// it, on photographs that see a box, with the wireframe built. The test
// installs its prompter first.
class Project {
public:
  Project() {
    doc.SetSkipImageDialog(true);
    ResetEngineSettings(engine());
    engine().SetTextureMapSize(kMapSize);
    engine().SetTextureBoosting(false);
    engine().SetToneCorrectTexture(false);
    for (int i = 0; i < kPhotos; ++i) {
      EXPECT_TRUE(doc.AddImageFile(
          doctest_support::WriteFlatPhoto(scratch.path / ("box" + std::to_string(i) + ".png"), kWidth, kHeight)));
      doc.GetImageItem(i)->SetSize(kWidth, kHeight);
    }
    boxviews::SeeABoxOnTheMat(engine().Data(), kPhotos, kWidth, kHeight);
    EXPECT_TRUE(doc.GenerateSurfaceStep(engine().GetDecimationThreshold(), engine().GetMaxTriangles(),
                                        engine().GetMaxSurfaceError())
                    .IsDone());
    posted.Take();
  }
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  ZEL& engine() { return doc.GetEngine(); }
  CZELProjectImage& Item(int i) { return *doc.GetImageItem(i); }

  // What a save writes now, as its bytes: the project saved into a folder
  // of its own beside the photographs (every save into it names them
  // alike). The save leaves the project unmarked.
  std::string Save() {
    const fs::path file = scratch.path / "saved" / "project.zel";
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(doc.OnSaveDocument(file));
    return ReadFileText(file);
  }

  CWorkerOutcome OnWorker(const std::function<CWorkerOutcome()>& work) {
    CWorkerOutcome outcome;
    std::thread worker([&] { outcome = work(); });
    worker.join();
    return outcome;
  }

  ScratchFolder scratch{"tavo-project-changes"};
  // The document's own posts are recorded here; none of its commands is
  // taken away from it.
  doctest_support::PostedCommands posted{{40041, 40042, 40107, 41221}};
  CZELDocTemplate documents{[] { return std::make_unique<CZELDoc>(); }, [] { return nullptr; }};
  CZELDoc& doc = NewProject(documents);

private:
  static CZELDoc& NewProject(CZELDocTemplate& documents) {
    auto* doc = dynamic_cast<CZELDoc*>(documents.NewDocument());
    if (doc == nullptr) throw std::runtime_error("no new project");
    return *doc;
  }
};

// ---- the table of changes

struct Change {
  const char* what;
  // Scripts the questions the change asks, makes it, and checks that it
  // went through.
  std::function<void(Project&, CScriptedPrompter&)> make;
};

// The marker that the marker rows place, move and delete, and the two that
// the merge joins.
int placed = -1, mergedA = -1, mergedB = -1;

CMarkerHistory& History(Project& p) { return p.doc.MarkerHistory(); }

// A marker edit as the marker page makes it: one click, one group of the
// history.
template <typename Edit>
auto Click(Project& p, Edit edit) {
  History(p).BeginMarkerGroup();
  const auto result = edit();
  History(p).EndMarkerGroup();
  return result;
}

const Change kChanges[] = {
    {"placing a marker",
     [](Project& p, CScriptedPrompter&) {
       placed = Click(p, [&] { return p.Item(1).SetMarker(40, 30, -1); });
       ASSERT_NE(placed, -1);
     }},
    {"moving a marker",
     [](Project& p, CScriptedPrompter&) {
       ASSERT_EQ(Click(p, [&] { return p.Item(1).SetMarker(50, 35, placed); }), placed);
     }},
    {"deleting a marker",
     [](Project& p, CScriptedPrompter&) {
       Click(p, [&] { return p.Item(1).DeleteMarker(placed); });
       ASSERT_FALSE(p.Item(1).HasMarker(placed));
     }},
    {"undoing the delete",
     [](Project& p, CScriptedPrompter&) {
       History(p).UndoMarkerEdit();
       ASSERT_TRUE(p.Item(1).HasMarker(placed));
     }},
    {"undoing the move",
     [](Project& p, CScriptedPrompter&) {
       History(p).UndoMarkerEdit();
       float x = 0, y = 0;
       ASSERT_TRUE(p.Item(1).FindMarker(placed, x, y));
       EXPECT_NEAR(x, 40, 1e-3);
     }},
    {"undoing the placing",
     [](Project& p, CScriptedPrompter&) {
       History(p).UndoMarkerEdit();
       ASSERT_FALSE(p.Item(1).HasMarker(placed));
     }},
    {"redoing the placing",
     [](Project& p, CScriptedPrompter&) {
       History(p).RedoMarkerEdit();
       ASSERT_TRUE(p.Item(1).HasMarker(placed));
     }},
    {"redoing the move",
     [](Project& p, CScriptedPrompter&) {
       History(p).RedoMarkerEdit();
       float x = 0, y = 0;
       ASSERT_TRUE(p.Item(1).FindMarker(placed, x, y));
       EXPECT_NEAR(x, 50, 1e-3);
     }},
    {"redoing the delete",
     [](Project& p, CScriptedPrompter&) {
       History(p).RedoMarkerEdit();
       ASSERT_FALSE(p.Item(1).HasMarker(placed));
     }},
    {"merging two markers",
     [](Project& p, CScriptedPrompter& prompter) {
       // Two markers on two photographs, placed (and saved) beforehand.
       mergedA = Click(p, [&] { return p.Item(2).SetMarker(60, 40, -1); });
       mergedB = Click(p, [&] { return p.Item(3).SetMarker(70, 45, -1); });
       ASSERT_NE(mergedA, mergedB);
       p.Save();
       prompter.Expect(33020, MessageAnswer::Yes);
       ASSERT_TRUE(Click(p, [&] { return p.doc.MergeMarkers(mergedA, mergedB); }));
       ASSERT_TRUE(p.Item(3).HasMarker(std::min(mergedA, mergedB)));
     }},
    {"undoing the merge",
     [](Project& p, CScriptedPrompter&) {
       History(p).UndoMarkerEdit();
       ASSERT_TRUE(p.Item(3).HasMarker(std::max(mergedA, mergedB)));
     }},
    {"redoing the merge",
     [](Project& p, CScriptedPrompter&) {
       History(p).RedoMarkerEdit();
       ASSERT_FALSE(p.Item(3).HasMarker(std::max(mergedA, mergedB)));
     }},
    {"new camera settings",
     [](Project& p, CScriptedPrompter& prompter) {
       DialogValues chosen;
       chosen.numbers = {30, 40};
       prompter.ExpectDialog(kDialogCameraSettings, 1, chosen);
       p.doc.OnCameraSettings();
       ASSERT_EQ(p.engine().GetLensFocalLength(), 40.0);
     }},
    {"an applied lens calibration",
     [](Project& p, CScriptedPrompter&) {
       ZELCalibrationData::ItemList items(1, ZELCalibrationData::ZELFixedIntrinsics{});
       items[0].f = 1.25;
       items[0].exifF = 35.0;
       items[0].k1Norm = -0.125;
       p.engine().Calibration().StageCalibration(CVGString("X 100 (ACME)"), kWidth, kHeight, items);
       p.doc.ApplyLensCalibration();
       ASSERT_TRUE(p.engine().Calibration().IsCalibrated());
     }},
    {"a lens calibration loaded from its file",
     [](Project& p, CScriptedPrompter& prompter) {
       const fs::path lens = p.scratch.path / "lens.txt";
       ZELCalibrationData written;
       ZELCalibrationData::ItemList items(1, ZELCalibrationData::ZELFixedIntrinsics{});
       items[0].f = 1.5;
       items[0].k1Norm = -0.25;
       written.StageCalibration(CVGString("Y 200 (ACME)"), kWidth, kHeight, items);
       written.SaveCalibrationFile(lens);
       prompter.ExpectFiles(std::vector<fs::path>{lens});
       ASSERT_TRUE(p.doc.LoadLensCalibration());
     }},
    {"the lens calibration forgotten",
     [](Project& p, CScriptedPrompter&) {
       p.doc.DeleteCorrectedImages();
       ASSERT_FALSE(p.engine().Calibration().IsCalibrated());
     }},
    {"the alignment of a photograph",
     [](Project& p, CScriptedPrompter&) {
       // A top view (marked and saved beforehand) whose camera the user
       // turns in the model view; the alignment applies it.
       p.doc.SetImagesTopView({&p.Item(4)}, true);
       p.Save();
       const double position[3] = {0.5, -2.5, 1.0}, target[3] = {0, 0, 0.2}, up[3] = {0, 0, 1};
       p.doc.SetImageCameraFromView(&p.Item(4), position, target, up, nullptr);
       p.doc.RealignImages(&p.Item(4));
     }},
    {"the marker solve",
     [](Project& p, CScriptedPrompter&) {
       // The Edit Markers page's solve, with an engine step that moves a
       // camera as a solve from moved markers does.
       const auto solve = p.doc.EngineSteps().updateCamerasFromMarkers;
       p.doc.EngineSteps().updateCamerasFromMarkers = [](ZEL& e, int, int) {
         ZELPrivateData& d = e.Data();
         ZELLockGuard guard(d);
         CVGPerspectiveCameraModel moved = std::as_const(d.cameras)[0];
         const CVGEuclideanTransformation3D motion(CVGFixedSizeMatrix<3, 3>::Identity(), CVGVector3(0.25, 0, 0));
         motion.ApplyToCamera(std::as_const(d.cameras)[0], moved);
         d.cameras[0] = moved;
         return true;
       };
       p.Item(0).UpdateCamerasFromMarkers(-1);
       p.doc.EngineSteps().updateCamerasFromMarkers = solve;
     }},
    {"the camera step", [](Project& p, CScriptedPrompter& prompter) {
       // A photograph without its camera: the step looks for the mat (a
       // flat photograph has none, which the step asks about).
       p.engine().Data().flags[5] &= ~ZELPrivateData::CameraSolved;
       prompter.Expect(35006, MessageAnswer::Yes);
       p.doc.CalculateCameras({&p.Item(5)});
     }},
    {"the wireframe",
     [](Project& p, CScriptedPrompter&) {
       // Built again at another maximum, stored (and saved) beforehand, so
       // that the step itself changes no setting.
       p.engine().SetMaxTriangles(2000);
       p.Save();
       ASSERT_TRUE(p.doc.GenerateSurfaceStep(p.engine().GetDecimationThreshold(), 2000,
                                            p.engine().GetMaxSurfaceError())
                       .IsDone());
     }},
    {"the optimisation",
     [](Project& p, CScriptedPrompter&) {
       const CWorkerOutcome outcome = p.OnWorker([&] { return p.doc.OptimiseMeshWork(0, kPhotos, false, false); });
       ASSERT_TRUE(p.doc.OptimiseMeshFinished(outcome)) << outcome.cause;
     }},
    {"the clip", [](Project& p, CScriptedPrompter&) { ASSERT_TRUE(p.doc.GetModel()->ClipWireframe(0.2)); }},
    {"the texture",
     [](Project& p, CScriptedPrompter&) {
       p.doc.GenerateTextureBegin(kMapSize, false, false);
       const CWorkerOutcome outcome = p.OnWorker([&] { return p.doc.GenerateTextureWork(); });
       ASSERT_TRUE(p.doc.GenerateTextureFinished(outcome)) << outcome.cause;
       ASSERT_TRUE(p.engine().IsTextured());
     }},
    {"painting a photograph onto the model",
     [](Project& p, CScriptedPrompter&) {
       // A photograph of another colour than the map, so that the painting
       // changes texels.
       QImage red(kWidth, kHeight, QImage::Format_RGB888);
       red.fill(QColor(200, 30, 30));
       ASSERT_TRUE(red.save(QString::fromStdString((p.scratch.path / "box0.png").string()), "PNG"));
       const std::size_t entries = p.engine().Data().undoModelFiles.size();
       p.doc.DropView(&p.Item(0));
       ASSERT_EQ(p.engine().Data().undoModelFiles.size(), entries + 1);
     }},
    {"pasting an edited view",
     [](Project& p, CScriptedPrompter&) {
       constexpr int width = 160, height = 120;
       const double eye[3] = {0, -3, 0.6}, direction[3] = {0, 3, -0.4}, up[3] = {0, 0, 1};
       p.doc.CopyViewForTextureEditing(width, height, eye, direction, up, width, height);
       ASSERT_TRUE(p.doc.HasCopiedView());
       QImage edited(width, height, QImage::Format_RGB888);
       edited.fill(QColor(250, 10, 10));
       QMimeData data;
       data.setImageData(edited);
       ASSERT_TRUE(p.doc.PasteTextureFromClipboard(&data));
     }},
    {"the mask step",
     [](Project& p, CScriptedPrompter&) {
       // A photograph masked again, at the settings in force: its flat
       // colour gives another mask than the box's.
       p.doc.AutoMaskImages({&p.Item(5)}, static_cast<float>(p.engine().GetBackgroundThreshold()),
                            p.engine().GetColourNormalisation(), true);
     }},
};

TEST(ProjectChanges, EachChangeMarksTheProjectSoSaveIsOfferedAndClosingAsks) {
  CScriptedPrompter prompter;
  Project project;
  if (HasFailure()) return;
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.what);
    const std::string before = project.Save();
    ASSERT_FALSE(project.doc.IsModified());
    ASSERT_FALSE(project.posted.router.IsEnabled(kSaveCommand));

    change.make(project, prompter);
    project.posted.Take();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(prompter.script.empty() && prompter.dialogs.empty()) << "a question the change did not ask";
    prompter.script.clear();
    prompter.dialogs.clear();

    EXPECT_TRUE(project.doc.IsModified()) << change.what << " left the project unmarked";
    EXPECT_TRUE(project.posted.router.IsEnabled(kSaveCommand)) << change.what << " left Save disabled";
    prompter.Expect(kAskToSaveText, MessageAnswer::Cancel);
    EXPECT_FALSE(project.documents.CanClose()) << "closing after " << change.what << " did not ask to save";
    EXPECT_TRUE(prompter.script.empty()) << "closing after " << change.what << " did not ask to save";
    prompter.script.clear();
    // The change is one that a save writes: without it the row would prove
    // nothing.
    EXPECT_TRUE(project.Save() != before) << change.what << " changed nothing a save writes";
  }
}

// ---- the sweep of the router's commands

// Answers every message with its default answer, every dialog with OK and
// each of its numbers raised by one, and cancels every choice of files and
// export; records what it was asked.
class GoingAlong : public CZELPrompter {
public:
  GoingAlong() { CZELApp::SetPrompter(this); }
  ~GoingAlong() override { CZELApp::SetPrompter(nullptr); }
  GoingAlong(const GoingAlong&) = delete;
  GoingAlong& operator=(const GoingAlong&) = delete;

  MessageAnswer Message(const MessageRequest& request) override {
    asked.push_back(request.textId);
    return request.defaultAnswer;
  }
  std::optional<std::vector<std::filesystem::path>> ChooseFiles(const FileRequest&) override { return std::nullopt; }
  std::optional<ExportChoice> ChooseExport(const ExportRequest&) override { return std::nullopt; }
  int RunDialog(int dialogId, DialogValues& values) override {
    asked.push_back(dialogId);
    for (int& number : values.numbers) ++number;
    return 1;
  }

  std::vector<int> asked;
};

TEST(ProjectChanges, NoDocumentCommandChangesWhatASaveWritesWithoutMarkingTheProject) {
  GoingAlong prompter;
  CRecordingLauncher launcher;
  Project project;
  if (HasFailure()) return;
  // The camera settings are offered once the user has given them.
  project.engine().SetCcdSize(static_cast<float>(project.engine().GetCcdSize()));
  // Commands that replace the project with another: Close asks before the
  // project goes (the table above checks that the question comes), and the
  // hand-over's start is posted only by the open of a hand-over list, which
  // asked before.
  const std::vector<int> replacing = {57602, 41251};
  const std::vector<int> commands = project.doc.RegisteredCommands();
  ASSERT_FALSE(commands.empty());
  std::vector<int> changing;
  // Every enabled command in turn, each after a save.
  const auto sweep = [&](const char* state) {
    for (const int id : commands) {
      if (std::find(replacing.begin(), replacing.end(), id) != replacing.end()) continue;
      if (!project.posted.router.IsEnabled(id)) continue;
      const std::string before = project.Save();
      ASSERT_FALSE(project.doc.IsModified());
      project.posted.router.Send(id);
      project.posted.Take();
      const bool marked = project.doc.IsModified();
      const bool saveOffered = project.posted.router.IsEnabled(kSaveCommand);
      if (project.Save() == before) continue;
      changing.push_back(id);
      const std::string prompt = LoadString(id);
      const std::string first = prompt.substr(0, prompt.find('\n'));
      const std::string name = "command " + std::to_string(id) + (first.empty() ? "" : " (" + first + ")");
      EXPECT_TRUE(marked) << name << ", " << state << ", changed what a save writes without marking the project";
      EXPECT_TRUE(saveOffered) << name << ", " << state << ", changed what a save writes without offering Save";
    }
  };
  sweep("on a project with its wireframe");
  // The commands that only a project whose cameras were not recalculated
  // yet offers (the recalculation).
  project.engine().Data().camerasRecalculated = false;
  sweep("on a project whose cameras were not recalculated");
  const auto has = [](const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  // The sweep reached the recalculation, and it sees a change when one is
  // made: turning colour normalisation, new camera settings and the
  // recalculation change what a save writes.
  for (const int id : {41116, 41253, 40102}) EXPECT_TRUE(has(changing, id)) << "command " << id;
}

}  // namespace
}  // namespace project_changes
