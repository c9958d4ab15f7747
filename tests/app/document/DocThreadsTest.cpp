// The document and its model object with worker threads: a worker replaces
// the model while the GUI thread reads it through locks; the optimiser's
// result is taken over exactly once when its step ends or is cancelled,
// never after a failure (shown with its cause); the worker halves of the
// three worker operations change no document state.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/DocumentTestSupport.h"
#include "app/document/ZELDoc.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

using doctest_support::PostedCommands;

class ThreadsTestWizard : public CDocumentWizard {
public:
  bool IsCancelled() const override { return false; }
  void CloseWindow() override {}
};

class DocThreads : public ::testing::Test {
protected:
  void SetUp() override {
    CZELDoc::SetWizardOpener(WizardKind::Surface, [](CZELDoc&, const WizardRequest&) {
      return std::make_unique<ThreadsTestWizard>();
    });
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    const TestMesh mesh = Icosphere(1);
    doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
    doc.GetModel()->RefreshModel();
    doc.EngineSteps().takeOverOptimiser = [this](ZEL&) { ++takeOvers; };
    posted.Take();
  }
  void TearDown() override {
    CZELDoc::SetWizardOpener(WizardKind::Surface, {});
    posted.Take();
  }

  PostedCommands posted{{40041, 40042, 40104, 40105, 40106}};
  CZELDoc doc;
  std::atomic<int> takeOvers{0};
};

}  // namespace

TEST_F(DocThreads, AWorkerReplacesTheModelWhileTheGuiThreadReadsThroughLocks) {
  const TestMesh small = Icosphere(1);
  const TestMesh large = Placed(Icosphere(3), 2.0, 0, 0, 0);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int round = 0; round < 200; ++round) {
      const TestMesh& mesh = round % 2 ? large : small;
      doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
    }
    done = true;
  });
  CZELModel& model = *doc.GetModel();
  int reads = 0;
  while (!done || reads < 10) {
    model.RefreshModel();
    double lo[3], hi[3];
    model.GetBoundingBox(lo, hi);
    // One model or the other, never a mixture.
    EXPECT_TRUE((hi[0] > 0.99 && hi[0] < 1.01) || (hi[0] > 1.99 && hi[0] < 2.01)) << hi[0];
    CZELModelLock lock(&model);
    const int triangles = model.GetTriangleCount();
    const int vertices = model.GetVertexCount();
    EXPECT_TRUE((triangles == 80 && vertices == 42) || (triangles == 1280 && vertices == 642));
    const ZELSimpleTriangle* faces = model.GetTriangleArray();
    for (int t = 0; t < triangles; ++t)
      for (int c = 0; c < 3; ++c) ASSERT_LT(faces[t].v[c], vertices);
    ++reads;
  }
  worker.join();
}

// Taken over once when the step ends or is cancelled; a step that fails goes
// back whole, and nothing of it is taken over.
TEST_F(DocThreads, TheOptimisersResultIsTakenOverOnceUnlessItsStepFails) {
  enum class End { Ends, Throws, Cancelled };
  for (End end : {End::Ends, End::Throws, End::Cancelled}) {
    SCOPED_TRACE(static_cast<int>(end));
    takeOvers = 0;
    // A failure is shown with its cause.
    CScriptedPrompter prompter;
    if (end == End::Throws) prompter.Expect(35092);
    doc.EngineSteps().optimiseMesh = [end](ZEL&, int, int, bool, bool) {
      if (end == End::Throws) throw CVGException("optimiser failed");
      if (end == End::Cancelled) CVGProgressManager::Instance().Cancel();
      return ZELStageEnd::Finished;
    };
    doc.OnGenerateWireframe();
    ASSERT_TRUE(doc.HasCurrentWizard());
    const std::uintptr_t wizard = reinterpret_cast<std::uintptr_t>(doc.GetCurrentWizard());
    CWorkerOutcome outcome;
    std::thread worker([&] { outcome = doc.OptimiseMeshWork(1, 8, false, false); });
    worker.join();
    EXPECT_EQ(doc.OptimiseMeshFinished(outcome), end != End::Throws);
    if (end == End::Throws) {
      ASSERT_EQ(prompter.asked.size(), 1u);
      EXPECT_EQ(prompter.asked[0].cause, "optimiser failed");
      EXPECT_EQ(prompter.asked[0].text, "Failed to optimize the surface\noptimiser failed");
    }
    doc.OnWizardClosed(wizard);
    EXPECT_EQ(takeOvers.load(), end == End::Throws ? 0 : 1);
    EXPECT_FALSE(doc.IsOptimising());
  }
}

TEST_F(DocThreads, WorkerHalvesChangeNoDocumentState) {
  doc.EngineSteps().optimiseMesh = [](ZEL&, int, int, bool, bool) { return ZELStageEnd::Finished; };
  doc.EngineSteps().generateTexture = [](ZEL&) { return true; };
  doc.EngineSteps().mergeAll = [](ZEL&) { throw CVGException("too few views"); };
  ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(
      std::filesystem::temp_directory_path() / "threads-top.png", 8, 6)));
  doc.GetEngine().SetTopView(0, true);

  doc.SetModifiedFlag(false);
  doc.GenerateTextureBegin(doc.GetEngine().GetTextureMapSize() * 2, true, true);
  EXPECT_TRUE(doc.IsModified());
  const std::vector<CZELProjectImage*> rejected = doc.MergeImagesBegin(nullptr);
  EXPECT_TRUE(doc.GetEngine().IsImageRejected(0));
  doc.SetModifiedFlag(false);

  CWorkerOutcome optimised, textured, merged;
  std::thread worker([&] {
    optimised = doc.OptimiseMeshWork(1, 8, false, false);
    textured = doc.GenerateTextureWork();
    merged = doc.MergeImagesWork(0.5f);
  });
  worker.join();
  EXPECT_EQ(doc.OffThreadCalls(), 0);
  EXPECT_FALSE(doc.IsModified());

  // The GUI-thread halves do the rest.
  EXPECT_TRUE(doc.OptimiseMeshFinished(optimised));
  doc.SetCopiedViewFlag(true);
  EXPECT_TRUE(doc.GenerateTextureFinished(textured));
  EXPECT_FALSE(doc.HasCopiedView());
  EXPECT_FALSE(merged.ok);
  {
    CScriptedPrompter prompter;
    prompter.Expect(35029);
    doc.MergeImagesFinished(merged, rejected);
  }
  EXPECT_FALSE(doc.GetEngine().IsImageRejected(0));
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(doc.OffThreadCalls(), 0);

  // The check itself: a change from a worker is counted.
  std::thread stray([&] { doc.SetModifiedFlag(); });
  stray.join();
  EXPECT_EQ(doc.OffThreadCalls(), 1);
  std::filesystem::remove(std::filesystem::temp_directory_path() / "threads-top.png");
}
