// The model controller: its bounding box, triangle counts against the
// engine's detail levels, undo, textures, colours and the lock.

#include "app/document/ZELModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/DocumentTestSupport.h"
#include "app/document/ZELDoc.h"
#include "engine/ZELBitStream.h"
#include "engine/ZELIBRTexmap.h"
#include "engine/ZELSettings.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

using doctest_support::PostedCommands;
using doctest_support::RecordingView;

class ModelController : public ::testing::Test {
protected:
  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    doc.AddView(&view);
    posted.Take();
  }
  void TearDown() override { doc.RemoveView(&view); }
  void SetMesh(const TestMesh& mesh) {
    doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
    Model().RefreshModel();
  }
  CZELModel& Model() { return *doc.GetModel(); }

  PostedCommands posted{{40004, 40041, 40042, 40101, 40105, 40107}};
  CZELDoc doc;
  RecordingView view;
};

std::array<double, 6> ModelBox(const CZELModel& model) {
  std::array<double, 6> box{};
  model.GetBoundingBox(box.data(), box.data() + 3);
  return box;
}

}  // namespace

TEST_F(ModelController, BoundingBoxTable) {
  struct Case {
    std::string what;
    bool model;
    TestMesh mesh;
    std::array<double, 6> box;
  };
  // One used triangle and a far vertex no triangle uses.
  TestMesh unused = Made(4, {{0, 1, 2}});
  unused.vertices[0] = ZELFloatVector3{-1, 2, 0.5f};
  unused.vertices[1] = ZELFloatVector3{3, -4, 1};
  unused.vertices[2] = ZELFloatVector3{0, 0, 7};
  unused.vertices[3] = ZELFloatVector3{500, 500, 500};
  TestMesh far = Made(3, {{0, 1, 2}});
  far.vertices[0] = ZELFloatVector3{-20000, 5, 1};
  far.vertices[1] = ZELFloatVector3{20000, -20000, 2};
  far.vertices[2] = ZELFloatVector3{0, 20000, 15000};
  const std::vector<Case> cases = {
      {"no model: the mat's box", false, {}, {-0.5, -0.5, 0, 0.5, 0.5, 1}},
      {"an empty list leaves the box inside out", true, {}, {9999, 9999, 9999, -9999, -9999, -9999}},
      {"unused vertices do not count", true, unused, {-1, -4, 0.5, 3, 2, 7}},
      {"coordinates beyond 9999", true, far, {-20000, -20000, 1, 20000, 20000, 15000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.model)
      SetMesh(c.mesh);
    else
      doc.GetEngine().Data().ClearModel();
    Model().RefreshModel();
    EXPECT_EQ(ModelBox(Model()), c.box);
  }
}

TEST_F(ModelController, TriangleCountsFollowTheDetailLevels) {
  ZEL& engine = doc.GetEngine();
  engine.SetMaxTriangles(5000);
  // No model: the settings' maximum, no minimum.
  EXPECT_EQ(Model().GetMinimumTriangles(), 0u);
  EXPECT_EQ(Model().GetMaximumTriangles(), 5000u);

  const TestMesh sphere = Icosphere(3);
  const unsigned triangles = static_cast<unsigned>(sphere.triangles.size());
  SetMesh(sphere);
  EXPECT_FALSE(Model().HasDecimation());
  EXPECT_EQ(Model().GetMinimumTriangles(), 0u);
  EXPECT_EQ(Model().GetTargetTriangles(), triangles);
  EXPECT_EQ(Model().GetMaximumTriangles(), triangles);

  // A target sets up the detail levels on demand, shows the nearest detail
  // and stores it as the project's display count.
  doc.SetModifiedFlag(false);
  view.hints.clear();
  Model().SetTargetTriangles(triangles / 2);
  ASSERT_TRUE(Model().HasDecimation());
  EXPECT_EQ(Model().GetMinimumTriangles(),
            static_cast<unsigned>(engine.DetailToTriangleCount(engine.GetCurrentDetail())));
  EXPECT_EQ(Model().GetMaximumTriangles(), static_cast<unsigned>(engine.DetailToTriangleCount(engine.GetMaxDetail())));
  EXPECT_EQ(Model().GetMaximumTriangles(), triangles);
  const unsigned target = Model().GetTargetTriangles();
  EXPECT_NEAR(static_cast<double>(target), triangles / 2.0, 2.0);
  EXPECT_EQ(static_cast<unsigned>(engine.GetInitTriangles()), target);
  EXPECT_TRUE(doc.IsModified());
  ASSERT_FALSE(view.hints.empty());
  EXPECT_EQ(view.hints.back().hint, kHintModelGeometry);
  EXPECT_EQ(view.hints.back().object, &Model());
  // The shown model has that many triangles.
  {
    CZELModelLock lock(&Model());
    EXPECT_EQ(static_cast<unsigned>(Model().GetTriangleCount()), target);
  }

  // No model: nothing.
  engine.Data().ClearModel();
  Model().RefreshModel();
  Model().SetTargetTriangles(10);
  EXPECT_EQ(Model().GetMaximumTriangles(), 5000u);
}

// A target at the top of the MAX_TRIANGLES row (the wireframe step asks for
// the setting's value), or beyond an int, shows the whole model.
TEST_F(ModelController, ATargetAtTheTopOfItsRowShowsTheWholeModel) {
  const TestMesh sphere = Icosphere(3);
  const unsigned triangles = static_cast<unsigned>(sphere.triangles.size());
  SetMesh(sphere);
  Model().SetTargetTriangles(triangles / 2);
  ASSERT_TRUE(Model().HasDecimation());
  const unsigned top = static_cast<unsigned>(ZELSetting(ZELSettingId::MaxTriangles).held.high);
  for (const unsigned target : {top, top + 1u, std::numeric_limits<unsigned>::max()}) {
    SCOPED_TRACE(target);
    Model().SetTargetTriangles(triangles / 2);
    Model().SetTargetTriangles(target);
    EXPECT_EQ(Model().GetTargetTriangles(), triangles);
    CZELModelLock lock(&Model());
    EXPECT_EQ(static_cast<unsigned>(Model().GetTriangleCount()), triangles);
  }
}

TEST_F(ModelController, NoDetailLevelsAreSetUpWhileTheProjectIsBusy) {
  SetMesh(Icosphere(2));
  doc.SetBusyState(kBusyWizard);
  doc.SetupDecimation();
  EXPECT_FALSE(Model().HasDecimation());
  EXPECT_EQ(doc.GetBusyState(), kBusyWizard);
  doc.SetBusyState(kBusyIdle);
  doc.SetupDecimation();
  EXPECT_TRUE(Model().HasDecimation());
  EXPECT_EQ(doc.GetBusyState(), kBusyIdle);
}

TEST_F(ModelController, UndoWithoutDecimationAsksForItsSetUp) {
  ZEL& engine = doc.GetEngine();
  // A model without detail levels goes on the history, recorded as shown
  // at 100 of its 320 triangles; a new model replaces it.
  SetMesh(Icosphere(2));
  engine.PushModel();
  engine.Data().undoTriangleCounts.back() = 100;
  SetMesh(Icosphere(1));
  ASSERT_TRUE(Model().CanUndo());
  doc.SetBusyState(kBusyWizard);
  EXPECT_FALSE(Model().CanUndo());
  doc.SetBusyState(kBusyIdle);
  posted.Take();

  view.hints.clear();
  doc.SetModifiedFlag(false);
  EXPECT_TRUE(Model().Undo());
  EXPECT_TRUE(doc.IsModified());
  ASSERT_FALSE(view.hints.empty());
  EXPECT_EQ(view.hints.front().hint, kHintModelReplaced);
  EXPECT_EQ(view.hints.front().object, &Model());
  ASSERT_FALSE(Model().HasDecimation());
  EXPECT_EQ(Model().GetTriangleCount(), 320);
  EXPECT_EQ(engine.GetInitTriangles(), 100);
  EXPECT_EQ(posted.Take(), std::vector<int>{40105});

  // Redo: the newer model, stored at its full size, asks nothing.
  ASSERT_TRUE(Model().CanRedo());
  EXPECT_TRUE(Model().Redo());
  EXPECT_EQ(Model().GetTriangleCount(), 80);
  EXPECT_TRUE(posted.Take().empty());
}

TEST_F(ModelController, UndoWithDecimationShowsTheStoredCount) {
  ZEL& engine = doc.GetEngine();
  SetMesh(Icosphere(2));
  Model().SetTargetTriangles(160);
  engine.PushModel();
  SetMesh(Icosphere(1));
  posted.Take();
  EXPECT_TRUE(Model().Undo());
  ASSERT_TRUE(Model().HasDecimation());
  EXPECT_EQ(Model().GetTargetTriangles(), static_cast<unsigned>(engine.GetInitTriangles()));
  EXPECT_NEAR(Model().GetTargetTriangles(), 160.0, 2.0);
  EXPECT_TRUE(posted.Take().empty());
}

// A history entry that cannot be read is named to the user and passed
// over; with none left to read, the model shown stays and Undo is disabled.
TEST_F(ModelController, UndoReportsADamagedEntryAndPassesOverIt) {
  ZEL& engine = doc.GetEngine();
  SetMesh(Icosphere(2));
  engine.PushModel();
  SetMesh(Icosphere(1));
  engine.PushModel();
  const std::string newest = TextOf(engine.Data().undoModelFiles[1]);
  std::filesystem::resize_file(newest, std::filesystem::file_size(newest) / 2);
  SetMesh(Icosphere(0));
  {
    CScriptedPrompter prompter;
    prompter.Expect(35090);
    EXPECT_TRUE(Model().Undo());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text.rfind("The model history is damaged: " + newest + ": ", 0), 0u)
        << prompter.asked[0].text;
  }
  EXPECT_EQ(Model().GetTriangleCount(), 320);
  EXPECT_FALSE(Model().CanUndo());

  // Back to the newest model; then its only older entry is damaged too.
  ASSERT_TRUE(Model().Redo());
  EXPECT_EQ(Model().GetTriangleCount(), 20);
  const std::string oldest = TextOf(engine.Data().undoModelFiles[0]);
  std::ofstream(oldest, std::ios::trunc) << "junk";
  doc.SetModifiedFlag(false);
  view.hints.clear();
  {
    CScriptedPrompter prompter;
    prompter.Expect(35090);
    EXPECT_FALSE(Model().Undo());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_NE(prompter.asked[0].text.find(oldest), std::string::npos);
  }
  EXPECT_EQ(Model().GetTriangleCount(), 20);
  EXPECT_FALSE(Model().CanUndo());
  EXPECT_FALSE(Model().CanRedo());
  EXPECT_FALSE(doc.IsModified());
  EXPECT_TRUE(view.hints.empty());
}

// A history entry that cannot be read for a passing reason (here the read
// of its file finds no descriptor to spare, once) is named to the user and
// kept: Undo stays on offer and reads it later.
TEST_F(ModelController, UndoThatFailsForAPassingReasonSaysSoAndKeepsTheEntry) {
  ZEL& engine = doc.GetEngine();
  SetMesh(Icosphere(2));
  engine.PushModel();
  SetMesh(Icosphere(1));
  ASSERT_TRUE(Model().Undo());
  ASSERT_TRUE(Model().Redo());
  ASSERT_EQ(Model().GetTriangleCount(), 80);
  const std::string older = TextOf(engine.Data().undoModelFiles[0]);
  auto loader = engine.Data().texturedModelLoader;
  auto failures = std::make_shared<int>(1);
  engine.Data().texturedModelLoader = [loader, failures](ZEL& zel, const char* file, int kind, bool flag) {
    if (file != nullptr && (*failures)-- > 0) throw ZELPassingReadException(file, std::strerror(EMFILE));
    loader(zel, file, kind, flag);
  };
  {
    CScriptedPrompter prompter;
    prompter.Expect(35091);
    EXPECT_FALSE(Model().Undo());
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_NE(prompter.asked[0].text.find(older + ": "), std::string::npos) << prompter.asked[0].text;
  }
  EXPECT_EQ(Model().GetTriangleCount(), 80);
  EXPECT_TRUE(Model().CanUndo());
  ASSERT_TRUE(Model().Undo());
  EXPECT_EQ(Model().GetTriangleCount(), 320);
}

TEST_F(ModelController, TextureZeroIsTheModelMapEvenWithViewDependentMaps) {
  ZELPrivateData& d = doc.GetEngine().Data();
  SetMesh(Icosphere(0));
  int width = -1, height = -1;
  EXPECT_EQ(Model().GetTexture(0, width, height), nullptr);
  EXPECT_EQ(Model().FindViewDependentTexture(nullptr, std::array<double, 3>{0, 0, -1}.data(), nullptr), 0);

  d.textureMaps.push_back(ZELPrivateData::RGBImage(8, 4));
  d.BuildTextureArrays();
  d.textured = true;
  for (const auto& direction : {CVGPoint3D(0, 0, 1), CVGPoint3D(1, 0, 0)}) {
    auto map = std::make_unique<ZELIBRTexmap>();
    map->direction = direction;
    map->image = ZELIBRColorImage(direction.x > 0 ? 3 : 5, 2);
    d.viewDependentMaps.push_back(std::move(map));
  }
  EXPECT_EQ(Model().GetTexture(0, width, height), d.texturePixels[0]);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(height, 4);
  // The map facing a view along -x is the second one: number 2.
  const double direction[3] = {-1, 0, 0};
  const int number = Model().FindViewDependentTexture(nullptr, direction, nullptr);
  EXPECT_EQ(number, 2);
  EXPECT_NE(Model().GetTexture(number, width, height), nullptr);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
}

TEST_F(ModelController, ColoursComeFromTheEnginesPackedColours) {
  doc.GetEngine().SetSolidColour(255, 0, 51);
  doc.GetEngine().SetLineColour(0, 255, 0);
  double rgb[3];
  Model().GetSolidColour(rgb);
  EXPECT_DOUBLE_EQ(rgb[0], 1.0);
  EXPECT_DOUBLE_EQ(rgb[1], 0.0);
  EXPECT_DOUBLE_EQ(rgb[2], 0.2);
  Model().GetLineColour(rgb);
  EXPECT_DOUBLE_EQ(rgb[1], 1.0);
}

TEST_F(ModelController, NestedLockKeepsTheOuterReadersPointers) {
  SetMesh(Icosphere(1));
  EXPECT_EQ(Model().GetVertexArray(), nullptr);
  {
    CZELModelLock outer(&Model());
    const ZELFloatVector3* vertices = Model().GetVertexArray();
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(Model().GetTriangleArray(), nullptr);
    // A refresh while drawing takes a lock of its own.
    Model().RefreshModel();
    EXPECT_EQ(CZELModelLock::Depth(), 1);
    EXPECT_EQ(Model().GetVertexArray(), vertices);
    double a[3], b[3], c[3];
    Model().GetTriangle(0, a, b, c);
    EXPECT_NE(a[0] * a[0] + a[1] * a[1] + a[2] * a[2], 0.0);
  }
  EXPECT_EQ(CZELModelLock::Depth(), 0);
  EXPECT_EQ(Model().GetVertexArray(), nullptr);
  EXPECT_EQ(Model().GetTriangleArray(), nullptr);
  // The counts stay readable.
  EXPECT_EQ(Model().GetTriangleCount(), 80);
}

// A failed step says why and stops there: the run it belongs to ends with
// it (EndRun, which the wizard's failure calls), not by the step clearing
// the queue behind the run's back.
TEST_F(ModelController, FailedStepsShowTheirMessageWithItsCauseAndLeaveTheQueueToTheRun) {
  CScriptedPrompter prompter;
  prompter.Expect(35007).Expect(35009);
  // The test runs the queued step itself.
  posted.onRecorded = [this] { doc.KeepStepOpen(); };
  // No photographs: the surface cannot be built.
  doc.OnMakeAll();
  const std::deque<int> queued = doc.GetCommandQueue();
  ASSERT_FALSE(queued.empty());
  EXPECT_FALSE(Model().GenerateSurface());
  EXPECT_EQ(doc.GetCommandQueue(), queued);
  EXPECT_TRUE(doc.IsRunActive());
  EXPECT_EQ(posted.Take(), std::vector<int>{40004});
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].kind, MessageKind::Error);
  EXPECT_EQ(prompter.asked[0].cause, "the project has no photographs");
  EXPECT_EQ(prompter.asked[0].text, "Failed to make wireframe from masks\nthe project has no photographs");

  // The texture's GUI half after its worker failed.
  EXPECT_FALSE(Model().GenerateTextureFinished(CWorkerOutcome(false, 35009, "the worker's words")).IsDone());
  EXPECT_EQ(doc.GetCommandQueue(), queued);
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[1].text, "Failed to make texture for model\nthe worker's words");
}
