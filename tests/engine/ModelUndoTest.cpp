#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/AllocationRecorder.h"
#include "tests/support/FileText.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/Sanitizers.h"
#include "engine/ZEL.h"
#include "engine/ZELBinaryModel.h"
#include "engine/ZELModelStep.h"
#include "engine/ZELModelUndo.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::array<int, 3>> Sorted(const hvector<ZELSimpleTriangle>& triangles) {
  std::vector<std::array<int, 3>> out;
  for (const ZELSimpleTriangle& t : triangles) {
    std::array<int, 3> best{t[0], t[1], t[2]};
    for (int r = 1; r < 3; ++r) best = std::min(best, {t[r], t[(r + 1) % 3], t[(r + 2) % 3]});
    out.push_back(best);
  }
  std::sort(out.begin(), out.end());
  return out;
}


// Every test runs with its own TMPDIR.
class UndoFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    char folder[] = "/tmp/tavo-undo-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    tmp = folder;
    if (const char* old = std::getenv("TMPDIR")) previous = old;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    undoFolder = GetUndoFolder();
  }
  void TearDown() override {
    engines.clear();
    if (previous.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", previous.c_str(), 1);
    fs::remove_all(tmp);
  }
  // An engine whose textured-model loader reads the model file.
  ZEL& NewEngine() {
    engines.push_back(std::make_unique<ZEL>());
    ZEL& zel = *engines.back();
    zel.Data().texturedModelLoader = [](ZEL& engine, const char* file, int kind, bool) {
      ASSERT_EQ(kind, 6);
      if (file) engine.Data().ReadBinaryModelFile(file);
    };
    return zel;
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(undoFolder)) names.insert(entry.path().filename().string());
    return names;
  }
  fs::path tmp;
  fs::path undoFolder;
  std::string previous;
  std::vector<std::unique_ptr<ZEL>> engines;
};

using ModelUndo = UndoFolderTest;
using LeftoverUndoFiles = UndoFolderTest;

void SetGrid(ZEL& zel, int nx, int ny) {
  const TestMesh mesh = Grid(nx, ny);
  zel.Data().SetModelGeometry(mesh.triangles, mesh.vertices);
}

}  // namespace

TEST_F(ModelUndo, TwelvePushesKeepTheTenNewest) {
  ZEL& zel = NewEngine();
  std::vector<std::string> pushed;
  for (int i = 0; i < 12; ++i) {
    SetGrid(zel, i + 2, 2);
    zel.PushModel();
    pushed.push_back(TextOf(zel.Data().undoModelFiles.back()));
  }
  const ZELPrivateData& d = zel.Data();
  EXPECT_EQ(d.undoModelFiles.size(), 10u);
  EXPECT_EQ(d.undoTextureFiles.size(), 10u);
  EXPECT_EQ(d.undoTriangleCounts.size(), 10u);
  EXPECT_EQ(d.undoPosition, 10);
  EXPECT_FALSE(fs::exists(pushed[0]));
  EXPECT_FALSE(fs::exists(pushed[1]));
  for (int i = 2; i < 12; ++i) {
    EXPECT_EQ(TextOf(d.undoModelFiles[static_cast<std::size_t>(i - 2)]), pushed[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(fs::exists(pushed[static_cast<std::size_t>(i)]));
    EXPECT_EQ(fs::path(pushed[static_cast<std::size_t>(i)]).parent_path(), undoFolder);
  }
  // Untextured entries: no ".jpg", empty texture names.
  EXPECT_EQ(Files().size(), 10u);
  for (const CVGString& t : d.undoTextureFiles) EXPECT_STREQ(TextOf(t), "");
  // The folder is the user's alone.
  struct stat info {};
  ASSERT_EQ(::lstat(undoFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ModelUndo, PushEditUndoRedo) {
  ZEL& zel = NewEngine();
  SetGrid(zel, 2, 2);
  const auto a = Sorted(zel.Data().triangles);
  zel.PushModel();
  SetGrid(zel, 3, 3);
  const auto b = Sorted(zel.Data().triangles);
  EXPECT_TRUE(zel.CanUndoModelChange());
  EXPECT_FALSE(zel.CanRedoModelChange());

  ASSERT_TRUE(zel.UndoModelChange());
  EXPECT_EQ(Sorted(zel.Data().triangles), a);
  EXPECT_EQ(zel.Data().undoPosition, 0);
  EXPECT_EQ(zel.Data().undoModelFiles.size(), 2u);
  EXPECT_FALSE(zel.CanUndoModelChange());
  EXPECT_TRUE(zel.CanRedoModelChange());
  EXPECT_FALSE(zel.UndoModelChange());

  ASSERT_TRUE(zel.RedoModelChange());
  EXPECT_EQ(Sorted(zel.Data().triangles), b);
  EXPECT_EQ(zel.Data().undoPosition, 1);
  EXPECT_FALSE(zel.RedoModelChange());
  ASSERT_TRUE(zel.UndoModelChange());
  EXPECT_EQ(Sorted(zel.Data().triangles), a);
}

TEST_F(ModelUndo, PushAfterUndoDropsTheRedoPart) {
  ZEL& zel = NewEngine();
  SetGrid(zel, 2, 2);
  zel.PushModel();
  SetGrid(zel, 3, 2);
  zel.PushModel();
  SetGrid(zel, 4, 2);
  ASSERT_TRUE(zel.UndoModelChange());  // pushes the current model, loads entry 1
  ASSERT_EQ(zel.Data().undoModelFiles.size(), 3u);
  EXPECT_EQ(zel.Data().undoPosition, 1);
  const std::string dropped1 = TextOf(zel.Data().undoModelFiles[1]);
  const std::string dropped2 = TextOf(zel.Data().undoModelFiles[2]);
  const std::string kept = TextOf(zel.Data().undoModelFiles[0]);
  zel.PushModel();
  EXPECT_EQ(zel.Data().undoModelFiles.size(), 2u);
  EXPECT_EQ(zel.Data().undoPosition, 2);
  EXPECT_EQ(TextOf(zel.Data().undoModelFiles[0]), kept);
  EXPECT_FALSE(fs::exists(dropped1));
  EXPECT_FALSE(fs::exists(dropped2));
  EXPECT_EQ(Files().size(), 2u);
  EXPECT_FALSE(zel.CanRedoModelChange());
}

namespace {

// A texture-patch set that counts the sets alive.
class CountedPatches final : public ZELPatchStore {
public:
  explicit CountedPatches(int& alive) : alive_(alive) { ++alive_; }
  ~CountedPatches() override { --alive_; }
  CountedPatches(const CountedPatches&) = delete;
  CountedPatches& operator=(const CountedPatches&) = delete;
  ZELPatchRecord GetPatchRecord() const override { return {}; }
  void SetPatchRecord(const ZELPatchRecord&) override {}

private:
  int& alive_;
};

}  // namespace

// A model step's history entry joins the history only when the step is
// committed: one that is not leaves the history as it was, the entries to
// redo included, and gives back the very stage objects it replaced; one
// that is drops the redo part as a push does and frees what it replaced.
TEST_F(ModelUndo, AStepsEntryJoinsTheHistoryOnlyWhenItIsCommitted) {
  ZEL& zel = NewEngine();
  ZELPrivateData& d = zel.Data();
  SetGrid(zel, 2, 2);
  zel.PushModel();
  SetGrid(zel, 3, 2);
  zel.PushModel();
  SetGrid(zel, 4, 2);
  ASSERT_TRUE(zel.UndoModelChange());
  ASSERT_TRUE(zel.CanRedoModelChange());
  int alive = 0;
  d.texturePatches = ZELOwned<ZELPatchStore>(new CountedPatches(alive));
  const ZELPatchStore* patches = d.texturePatches.get();
  const auto triangles = Sorted(d.triangles);
  const auto historyOf = [&d] {
    std::vector<std::string> files;
    for (const CVGString& file : std::as_const(d.undoModelFiles)) files.push_back(TextOf(file));
    return files;
  };
  const std::vector<std::string> history = historyOf();
  const std::set<std::string> files = Files();

  {
    ZELModelStep step(zel, true);
    SetGrid(zel, 5, 5);
    d.texturePatches = ZELOwned<ZELPatchStore>(new CountedPatches(alive));
    EXPECT_EQ(alive, 2) << "the replaced set is kept while the step runs";
  }
  EXPECT_EQ(Sorted(d.triangles), triangles);
  EXPECT_EQ(d.texturePatches.get(), patches);
  EXPECT_TRUE(d.texturePatches.Owns());
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(historyOf(), history);
  EXPECT_EQ(d.undoPosition, 1);
  EXPECT_TRUE(zel.CanRedoModelChange());
  EXPECT_EQ(Files(), files) << "the entry's files go with the step";

  {
    ZELModelStep step(zel, true);
    SetGrid(zel, 5, 5);
    d.texturePatches = ZELOwned<ZELPatchStore>(new CountedPatches(alive));
    step.Commit();
  }
  EXPECT_EQ(alive, 1) << "the replaced set goes";
  EXPECT_NE(d.texturePatches.get(), patches);
  ASSERT_EQ(d.undoModelFiles.size(), 2u);
  EXPECT_EQ(TextOf(d.undoModelFiles[0]), history[0]);
  EXPECT_EQ(d.undoPosition, 2);
  EXPECT_FALSE(zel.CanRedoModelChange());
  ASSERT_TRUE(zel.UndoModelChange());
  EXPECT_EQ(Sorted(d.triangles), triangles) << "the entry holds the model before the step";

  // A set the step left where it was is the engine data's own again.
  d.texturePatches = ZELOwned<ZELPatchStore>(new CountedPatches(alive));
  patches = d.texturePatches.get();
  {
    ZELModelStep step(zel, false);
    step.Commit();
  }
  EXPECT_EQ(d.texturePatches.get(), patches);
  EXPECT_TRUE(d.texturePatches.Owns());
  // The sets count into this test's own variable: the last one goes before
  // it does, not with the engine at the fixture's end.
  d.texturePatches.reset();
  EXPECT_EQ(alive, 0);
}

// A photograph loaded on a step's way sets the lens values from its mat
// camera, the working size from the photograph, and stores the mask drawn
// on the photograph that was current: a step that is not committed puts
// them back with the rest.
TEST_F(ModelUndo, AStepThatLoadedAPhotographPutsBackWhatTheLoadSet) {
  ZEL& zel = NewEngine();
  ZELPrivateData& d = zel.Data();
  for (int i = 0; i < 2; ++i) zel.AddImage("");
  d.cameras[0] = CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(123, 123, 16, 12));
  d.flags[0] |= ZELPrivateData::CameraSolved;
  d.imageWidth = 32;
  d.imageHeight = 24;
  d.imageSizeKnown = true;
  zel.LoadImage(1);
  d.currentMask = ZELPrivateData::MaskImage(32, 24);
  d.currentMask.Fill(CVGPixelOf<CVGItCl, char>(1));
  d.lensMM = 35.0;
  d.ccdMaxMM = 36.0;
  d.imageWidth = 40;
  d.imageHeight = 30;
  d.imageSizeKnown = false;
  d.lensCorrectionEnabled = false;
  const auto maskWidth = [&d](std::size_t i) {
    const ZELPrivateData::PackedMask& mask = std::as_const(d.masks)[i];
    return mask.HasBody() ? mask.Body()->Width() : -1;
  };
  const int storedWidth = maskWidth(1);
  ASSERT_NE(storedWidth, 32);
  {
    ZELModelStep step(zel, false);
    zel.LoadImage(0);
    ASSERT_EQ(d.lensMM, 123.0);
    ASSERT_EQ(d.ccdMaxMM, 40.0);
    ASSERT_TRUE(d.imageSizeKnown);
    ASSERT_TRUE(d.lensCorrectionEnabled);
    ASSERT_EQ(maskWidth(1), 32);
  }
  EXPECT_EQ(d.lensMM, 35.0);
  EXPECT_EQ(d.ccdMaxMM, 36.0);
  EXPECT_EQ(d.imageWidth, 40);
  EXPECT_EQ(d.imageHeight, 30);
  EXPECT_FALSE(d.imageSizeKnown);
  EXPECT_FALSE(d.lensCorrectionEnabled);
  EXPECT_EQ(maskWidth(1), storedWidth);
  EXPECT_EQ(d.currentImageIndex, 1);
  EXPECT_EQ(d.currentMask.Width(), 32);
}

TEST_F(ModelUndo, TexturedEntryBringsItsMapBack) {
  ZEL& zel = NewEngine();
  ZELPrivateData& d = zel.Data();
  SetGrid(zel, 3, 3);
  ZELPrivateData::RGBImage map(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) map.SetPixel(x, y, {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 4), std::uint8_t{100}});
  d.textureMaps.push_back(map);
  d.textured = true;
  zel.PushModel();
  const std::string model = TextOf(d.undoModelFiles[0]);
  const std::string texture = TextOf(d.undoTextureFiles[0]);
  EXPECT_EQ(texture, UndoTextureFileFor(model).string());
  EXPECT_TRUE(fs::exists(texture));

  SetGrid(zel, 2, 2);
  d.textureMaps = hvector<ZELPrivateData::RGBImage>();
  d.textureMaps.push_back(ZELPrivateData::RGBImage(8, 8));
  d.textured = false;
  ASSERT_TRUE(zel.UndoModelChange());
  EXPECT_TRUE(d.textured);
  ASSERT_EQ(d.textureMaps.size(), 1u);
  const ZELPrivateData::RGBImage back = d.textureMaps[0];
  ASSERT_EQ(back.Width(), 64);
  ASSERT_EQ(back.Height(), 48);
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const auto p = back.GetPixel(x, y), q = map.GetPixel(x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  EXPECT_LE(worst, 6);
  EXPECT_EQ(d.textureMapSize, 64);
  EXPECT_EQ(d.texturePixels.size(), 1u);
  EXPECT_EQ(d.textureWidths[0], 64u);
  EXPECT_EQ(d.textureHeights[0], 48u);
}

TEST_F(ModelUndo, InitTrianglesAndTheRewriteOfADecimatedEntry) {
  ZEL& zel = NewEngine();
  ZELPrivateData& d = zel.Data();
  SetGrid(zel, 4, 4);  // 32 triangles, nothing decimated: count 0 recorded
  zel.PushModel();
  EXPECT_EQ(d.undoTriangleCounts[0], 0);
  SetGrid(zel, 2, 2);
  ASSERT_TRUE(zel.UndoModelChange());
  EXPECT_EQ(zel.GetInitTriangles(), 32);  // the count of the loaded model

  // The current model (entry 1) is decimated without a push: undoing past it
  // first rewrites entry 1 from it, so a redo returns to the decimated model.
  ASSERT_TRUE(zel.RedoModelChange());  // current: entry 1, the 2 x 2 grid
  const TestMesh full = Grid(6, 6);    // 72 triangles
  const TestMesh coarse = Grid(3, 3);  // 18 triangles
  d.SetModelGeometry(full.triangles, full.vertices);
  d.decimatedVertices = coarse.vertices;
  d.decimatedTriangles = coarse.triangles;
  d.currentDetail = 9;
  const std::string entry1 = TextOf(d.undoModelFiles[1]);
  ASSERT_TRUE(zel.UndoModelChange());
  EXPECT_EQ(d.undoTriangleCounts[1], 72);
  EXPECT_EQ(TextOf(d.undoModelFiles[1]), entry1);
  ASSERT_TRUE(zel.RedoModelChange());
  EXPECT_EQ(Sorted(d.triangles), Sorted(coarse.triangles));
  EXPECT_EQ(zel.GetInitTriangles(), 72);  // the recorded count, not the shown one
  EXPECT_EQ(Files().size(), 2u);
}

TEST_F(ModelUndo, FailedWriteLeavesNoFilesAndKeepsTheHistory) {
  ZEL& zel = NewEngine();
  SetGrid(zel, 2, 2);
  zel.PushModel();
  const std::string first = TextOf(zel.Data().undoModelFiles[0]);
  SetGrid(zel, 40, 40);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    zel.PushModel();
  } catch (const CVGException& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(message, "failed to push model!");
  EXPECT_EQ(Files(), std::set<std::string>{fs::path(first).filename().string()});
  EXPECT_EQ(zel.Data().undoModelFiles.size(), 1u);
  EXPECT_EQ(zel.Data().undoPosition, 1);
  EXPECT_EQ(TextOf(zel.Data().undoModelFiles[0]), first);
}

TEST_F(ModelUndo, UnreadableEntryIsDroppedAndTheModelKept) {
  ZEL& zel = NewEngine();
  SetGrid(zel, 2, 2);
  zel.PushModel();
  const std::string damaged = TextOf(zel.Data().undoModelFiles[0]);
  fs::resize_file(damaged, 40);
  SetGrid(zel, 3, 3);
  const hvector<ZELSimpleTriangle> current = zel.Data().triangles;
  EXPECT_FALSE(zel.UndoModelChange());
  EXPECT_TRUE(zel.Data().triangles.SharesBodyWith(current));
  // Only the current model is left: nothing to undo or redo.
  EXPECT_EQ(zel.Data().undoModelFiles.size(), 1u);
  EXPECT_EQ(zel.Data().undoPosition, 0);
  EXPECT_FALSE(zel.CanUndoModelChange());
  EXPECT_FALSE(zel.CanRedoModelChange());
  const std::vector<std::string> damage = zel.TakeModelHistoryDamage();
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].rfind(damaged + ": ", 0), 0u) << damage[0];
  EXPECT_GT(damage[0].size(), damaged.size() + 2);
  EXPECT_FALSE(fs::exists(damaged));
  EXPECT_TRUE(zel.TakeModelHistoryDamage().empty());

  // Without a loader nothing is loaded, and nothing is taken for damage.
  ZEL& bare = *engines.emplace_back(std::make_unique<ZEL>());
  SetGrid(bare, 2, 2);
  bare.PushModel();
  SetGrid(bare, 3, 3);
  const hvector<ZELSimpleTriangle> kept = bare.Data().triangles;
  EXPECT_FALSE(bare.UndoModelChange());
  EXPECT_TRUE(bare.Data().triangles.SharesBodyWith(kept));
  EXPECT_TRUE(bare.TakeModelHistoryDamage().empty());
  EXPECT_EQ(bare.Data().undoModelFiles.size(), 1u);
}

// A failure that passes (an allocation refused once, no descriptor to
// spare) ends the undo with the model, the history and its files as they
// were, and is told; the next undo reads the same entry. (The sanitizers'
// runtime needs descriptors of its own to check a call: the descriptor case
// runs in the builds without them.)
TEST_F(ModelUndo, APassingFailureKeepsTheEntryForTheNextUndo) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const struct {
    const char* name;
    void (*fail)(const struct rlimit& saved);
    void (*restore)(const struct rlimit& saved);
    bool (*happened)();
  } cases[] = {
      {"an allocation refused once",
       [](const struct rlimit&) { allocationrecorder::RefuseNextRequestOfAtLeast(16 * 1024); },
       [](const struct rlimit&) {}, [] { return allocationrecorder::Refused(); }},
      {"no descriptor to spare",
       [](const struct rlimit& limit) {
         // The lowest free descriptor is the first one refused.
         const int free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
         ::close(free);
         struct rlimit none = limit;
         none.rlim_cur = static_cast<rlim_t>(free);
         ::setrlimit(RLIMIT_NOFILE, &none);
       },
       [](const struct rlimit& limit) { ::setrlimit(RLIMIT_NOFILE, &limit); }, [] { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (UnderAddressSanitizer() && std::strcmp(c.name, "no descriptor to spare") == 0) continue;
    ZEL& zel = NewEngine();
    SetGrid(zel, 60, 60);
    const auto older = Sorted(zel.Data().triangles);
    zel.PushModel();
    SetGrid(zel, 61, 60);
    const auto newer = Sorted(zel.Data().triangles);
    // Undo and redo: the newer model is on the history too, its entry the
    // current one.
    ASSERT_TRUE(zel.UndoModelChange());
    ASSERT_TRUE(zel.RedoModelChange());
    ASSERT_EQ(zel.Data().undoPosition, 1);
    const std::string entry = TextOf(zel.Data().undoModelFiles[0]);

    c.fail(saved);
    const bool undone = zel.UndoModelChange();
    c.restore(saved);
    ASSERT_TRUE(c.happened());
    EXPECT_FALSE(undone);
    EXPECT_EQ(Sorted(zel.Data().triangles), newer);
    EXPECT_EQ(zel.Data().undoModelFiles.size(), 2u);
    EXPECT_EQ(zel.Data().undoPosition, 1);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(zel.TakeModelHistoryDamage().empty());
    const std::string failure = zel.TakeModelHistoryFailure();
    EXPECT_EQ(failure.find(entry), 0u) << failure;
    EXPECT_GT(failure.size(), entry.size() + 2) << failure;

    ASSERT_TRUE(zel.UndoModelChange());
    EXPECT_EQ(Sorted(zel.Data().triangles), older);
    EXPECT_EQ(zel.Data().undoPosition, 0);
    EXPECT_TRUE(zel.TakeModelHistoryFailure().empty());
    engines.clear();
  }
}

// An entry whose read fails again on its next try (a failure that lasts: a
// read error every time, an allocation refused twice) is kept the first
// time and passed over as damaged the second, the step going on to the
// entry before it; before, every undo ended at it.
TEST_F(ModelUndo, AnEntryThatFailsTwiceIsPassedOver) {
  const struct {
    const char* name;
    void (*fail)(const std::string& entry);
  } cases[] = {
      // The process's own memory from address 0, never mapped: the file
      // opens and every read fails with EIO, as a failing disk's do.
      {"a read that fails every time",
       [](const std::string& entry) {
         if (fs::is_symlink(entry)) return;
         fs::remove(entry);
         fs::create_symlink("/proc/self/mem", entry);
       }},
      {"an allocation refused twice",
       [](const std::string&) { allocationrecorder::RefuseNextRequestOfAtLeast(16 * 1024); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZEL& zel = NewEngine();
    SetGrid(zel, 50, 50);
    const auto oldest = Sorted(zel.Data().triangles);
    zel.PushModel();
    SetGrid(zel, 60, 60);
    zel.PushModel();
    SetGrid(zel, 61, 60);
    const auto newest = Sorted(zel.Data().triangles);
    // The newest model on the history too, its entry the current one.
    ASSERT_TRUE(zel.UndoModelChange());
    ASSERT_TRUE(zel.RedoModelChange());
    ASSERT_EQ(zel.Data().undoPosition, 2);
    const std::string entry = TextOf(zel.Data().undoModelFiles[1]);

    c.fail(entry);
    EXPECT_FALSE(zel.UndoModelChange());
    EXPECT_EQ(Sorted(zel.Data().triangles), newest);
    EXPECT_EQ(zel.Data().undoModelFiles.size(), 3u);
    EXPECT_EQ(zel.Data().undoPosition, 2);
    EXPECT_TRUE(zel.TakeModelHistoryDamage().empty());
    EXPECT_EQ(zel.TakeModelHistoryFailure().find(entry), 0u);

    c.fail(entry);
    ASSERT_TRUE(zel.UndoModelChange());
    EXPECT_EQ(Sorted(zel.Data().triangles), oldest);
    EXPECT_EQ(zel.Data().undoModelFiles.size(), 2u);
    EXPECT_EQ(zel.Data().undoPosition, 0);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(zel.TakeModelHistoryFailure().empty());
    const std::vector<std::string> damage = zel.TakeModelHistoryDamage();
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].rfind(entry + ": ", 0), 0u) << damage[0];
    EXPECT_GT(damage[0].size(), entry.size() + 2) << damage[0];
    engines.clear();
  }
}

namespace {

// Ways of damaging a history file, applied to its bytes.
struct Damage {
  const char* what;
  std::string (*apply)(const std::string& bytes);
};

std::size_t HeaderEnd() { return std::strlen(kBinaryModelHeader) + 1; }

std::string Junk(std::size_t n) {
  std::string junk;
  unsigned state = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    junk.push_back(static_cast<char>(state >> 16));
  }
  return junk;
}

// Four bytes of ones after the first section's name: its size, or (one
// field further) its vertex count.
std::string Ones(const std::string& bytes, std::size_t skip) {
  std::string out = bytes;
  const std::size_t name = out.find('\0', HeaderEnd());
  for (std::size_t i = 0; i < 4; ++i) out[name + 1 + skip + i] = '\xff';
  return out;
}

const Damage kDamages[] = {
    {"empty", [](const std::string&) { return std::string(); }},
    {"cut inside the header", [](const std::string& b) { return b.substr(0, 8); }},
    {"cut after the header", [](const std::string& b) { return b.substr(0, HeaderEnd()); }},
    {"cut inside the first section", [](const std::string& b) { return b.substr(0, HeaderEnd() + 30); }},
    {"cut in the middle", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
    {"cut one byte short", [](const std::string& b) { return b.substr(0, b.size() - 1); }},
    {"a huge section size", [](const std::string& b) { return Ones(b, 0); }},
    {"a huge vertex count", [](const std::string& b) { return Ones(b, 4); }},
    {"junk", [](const std::string& b) { return Junk(b.size()); }},
    {"junk after the header", [](const std::string& b) { return b.substr(0, HeaderEnd()) + Junk(300); }},
};

void WriteBytes(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// A damaged newest entry of the running engine's own history is reported,
// dropped, and the undo goes on to the entry before it; a redo passes over
// a damaged entry in the same way.
TEST_F(ModelUndo, DamagedEntriesArePassedOverInTheOwnHistory) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    ZEL& zel = NewEngine();
    SetGrid(zel, 2, 2);
    const auto oldest = Sorted(zel.Data().triangles);
    zel.PushModel();
    SetGrid(zel, 3, 2);
    zel.PushModel();
    const std::string newest = TextOf(zel.Data().undoModelFiles[1]);
    WriteBytes(newest, damage.apply(ReadFileText(newest)));
    SetGrid(zel, 4, 2);
    const auto current = Sorted(zel.Data().triangles);

    ASSERT_TRUE(zel.UndoModelChange());
    EXPECT_EQ(Sorted(zel.Data().triangles), oldest);
    const std::vector<std::string> reported = zel.TakeModelHistoryDamage();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].rfind(newest + ": ", 0), 0u) << reported[0];
    EXPECT_EQ(zel.Data().undoModelFiles.size(), 2u);
    EXPECT_EQ(zel.Data().undoPosition, 0);
    EXPECT_FALSE(zel.CanUndoModelChange());
    ASSERT_TRUE(zel.RedoModelChange());
    EXPECT_EQ(Sorted(zel.Data().triangles), current);
    EXPECT_TRUE(zel.TakeModelHistoryDamage().empty());
  }

  // Redo: undo twice, damage the middle entry, redo passes over it.
  ZEL& zel = NewEngine();
  for (int i = 0; i < 3; ++i) {
    SetGrid(zel, i + 2, 2);
    zel.PushModel();
  }
  SetGrid(zel, 5, 2);
  const auto current = Sorted(zel.Data().triangles);
  ASSERT_TRUE(zel.UndoModelChange());
  ASSERT_TRUE(zel.UndoModelChange());
  ASSERT_EQ(zel.Data().undoPosition, 1);
  const std::string middle = TextOf(zel.Data().undoModelFiles[2]);
  WriteBytes(middle, "");
  ASSERT_TRUE(zel.RedoModelChange());
  EXPECT_EQ(zel.TakeModelHistoryDamage().size(), 1u);
  EXPECT_EQ(zel.Data().undoPosition, 2);
  EXPECT_EQ(zel.Data().undoModelFiles.size(), 3u);
  EXPECT_EQ(Sorted(zel.Data().triangles), current);
  EXPECT_FALSE(zel.CanRedoModelChange());
}

// The same after a recovery: the files of an earlier run whose newest is
// damaged. An empty file is never recovered at all.
TEST_F(ModelUndo, DamagedEntriesArePassedOverAfterARecovery) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    std::vector<std::string> left;
    std::vector<std::array<int, 3>> oldest;
    {
      ZEL& earlier = NewEngine();
      SetGrid(earlier, 2, 2);
      oldest = Sorted(earlier.Data().triangles);
      earlier.PushModel();
      SetGrid(earlier, 3, 2);
      earlier.PushModel();
      for (const CVGString& f : earlier.Data().undoModelFiles) left.push_back(TextOf(f));
      earlier.LeaveUndoFilesForRecovery();
      engines.clear();
    }
    WriteBytes(left[1], damage.apply(ReadFileText(left[1])));
    // The older file keeps an older time, as it would have.
    const struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, left[0].c_str(), times, 0), 0);
    const bool recovered = fs::file_size(left[1]) != 0;

    ZEL& zel = NewEngine();
    zel.RecoverUndoFiles();
    ASSERT_EQ(zel.Data().undoModelFiles.size(), recovered ? 2u : 1u);
    ASSERT_TRUE(zel.CanUndoModelChange());
    ASSERT_TRUE(zel.UndoModelChange());
    EXPECT_EQ(Sorted(zel.Data().triangles), oldest);
    const std::vector<std::string> reported = zel.TakeModelHistoryDamage();
    ASSERT_EQ(reported.size(), recovered ? 1u : 0u);
    if (recovered) {
      EXPECT_EQ(reported[0].rfind(left[1] + ": ", 0), 0u) << reported[0];
    }
    EXPECT_FALSE(zel.CanUndoModelChange());
    engines.clear();
    DeleteLeftoverUndoFiles();
  }
}

// ---- leftovers

namespace {

struct Leftover {
  std::string path;
  int age;  // larger is newer
  bool empty;
  bool texture;
};

// Fifteen files named out of age order; modification times set explicitly.
std::vector<Leftover> MakeLeftovers(const fs::path& folder) {
  std::vector<Leftover> files;
  for (int i = 0; i < 15; ++i) {
    const int age = (i * 7) % 15;
    Leftover f{(folder / ("ZEL" + std::to_string(100 + i) + ".tmp")).string(), age, i == 3 || i == 11,
               i == 5 || i == 9 || i == 12};
    std::ofstream(f.path) << (f.empty ? "" : "model");
    if (f.texture) std::ofstream(UndoTextureFileFor(f.path)) << "jpeg";
    const struct timespec times[2] = {{1000000 + age * 10, 0}, {1000000 + age * 10, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, f.path.c_str(), times, 0), 0);
    files.push_back(f);
  }
  std::ofstream(folder / "other.tmp") << "not ours";
  return files;
}

}  // namespace

TEST_F(LeftoverUndoFiles, CheckRecoverInAgeOrderAndDelete) {
  std::vector<Leftover> files = MakeLeftovers(undoFolder);
  EXPECT_TRUE(HasLeftoverUndoFiles());

  std::vector<Leftover> nonEmpty;
  for (const Leftover& f : files)
    if (!f.empty) nonEmpty.push_back(f);
  std::sort(nonEmpty.begin(), nonEmpty.end(), [](const Leftover& a, const Leftover& b) { return a.age < b.age; });
  hvector<CVGString> scanned;
  ScanLeftoverUndoFiles(scanned, true);
  ASSERT_EQ(scanned.size(), nonEmpty.size());
  for (std::size_t i = 0; i < scanned.size(); ++i) EXPECT_EQ(TextOf(scanned[i]), nonEmpty[i].path);
  ScanLeftoverUndoFiles(scanned, false);
  EXPECT_EQ(scanned.size(), 15u);

  // Only the nine newest are candidates; those with a ".jpg" stay behind.
  std::vector<std::string> expected;
  for (std::size_t i = nonEmpty.size() - 9; i < nonEmpty.size(); ++i)
    if (!nonEmpty[i].texture) expected.push_back(nonEmpty[i].path);
  ZEL& zel = NewEngine();
  zel.RecoverUndoFiles();
  const ZELPrivateData& d = zel.Data();
  ASSERT_EQ(d.undoModelFiles.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(TextOf(d.undoModelFiles[i]), expected[i]);
    EXPECT_EQ(TextOf(d.undoTextureFiles[i]), UndoTextureFileFor(expected[i]).string());
    EXPECT_EQ(d.undoTriangleCounts[i], 0);
  }
  EXPECT_EQ(d.undoPosition, static_cast<int>(expected.size()));
  // The recovered files are this engine's now: other scans pass over them.
  ScanLeftoverUndoFiles(scanned, false);
  EXPECT_EQ(scanned.size(), 15u - expected.size());

  engines.clear();  // the engine deletes its history's files
  DeleteLeftoverUndoFiles();
  EXPECT_FALSE(HasLeftoverUndoFiles());
  EXPECT_EQ(Files(), std::set<std::string>{"other.tmp"});
}

TEST_F(LeftoverUndoFiles, AFileLockedByAnotherProcessIsNeverTouched) {
  std::vector<Leftover> files = MakeLeftovers(undoFolder);
  const Leftover& locked = files[5];  // has a ".jpg" too
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(locked.path.c_str(), O_RDONLY);
    const bool ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    char c = ok ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    if (::read(release[0], &c, 1) < 0) ::_exit(3);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  ZEL& zel = NewEngine();
  zel.RecoverUndoFiles();
  for (const CVGString& f : zel.Data().undoModelFiles) EXPECT_NE(TextOf(f), locked.path);
  engines.clear();
  DeleteLeftoverUndoFiles();
  EXPECT_EQ(Files(), (std::set<std::string>{"other.tmp", fs::path(locked.path).filename().string(),
                                            UndoTextureFileFor(locked.path).filename().string()}));

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  DeleteLeftoverUndoFiles();
  EXPECT_EQ(Files(), std::set<std::string>{"other.tmp"});
}

TEST_F(LeftoverUndoFiles, AHistoryLeftForRecoveryOutlivesItsEngineAndIsRecovered) {
  std::vector<std::string> left;
  {
    ZEL& zel = NewEngine();
    for (int i = 0; i < 2; ++i) {
      SetGrid(zel, i + 2, 2);
      zel.PushModel();
      left.push_back(TextOf(zel.Data().undoModelFiles.back()));
    }
    // Live files are no one else's leftovers.
    EXPECT_FALSE(HasLeftoverUndoFiles());
    zel.LeaveUndoFilesForRecovery();
    EXPECT_FALSE(zel.CanUndoModelChange());
    EXPECT_TRUE(HasLeftoverUndoFiles());
    engines.clear();
  }
  for (const std::string& file : left) EXPECT_TRUE(fs::exists(file)) << file;
  ZEL& later = NewEngine();
  later.RecoverUndoFiles();
  std::vector<std::string> recovered;
  for (const CVGString& f : later.Data().undoModelFiles) recovered.push_back(TextOf(f));
  EXPECT_EQ(recovered, left);
}

// A recovered history is ordered by its files' dates; an entry written
// within one tick of a coarse clock, and an entry rewritten after a later
// one, keep their places.
TEST_F(LeftoverUndoFiles, ARecoveredHistoryKeepsItsOrderWhateverTheClock) {
  const auto files = [](const ZEL& zel) {
    std::vector<std::string> out;
    for (const CVGString& f : zel.Data().undoModelFiles) out.push_back(TextOf(f));
    return out;
  };
  std::vector<std::string> left;
  {
    ZEL& zel = NewEngine();
    SetGrid(zel, 2, 2);
    zel.PushModel();
    // The first file dated ahead of the clock: the next push comes after it
    // all the same, as a push within the same tick must.
    const struct timespec ahead[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, TextOf(zel.Data().undoModelFiles[0]), ahead, 0), 0);
    SetGrid(zel, 3, 2);
    zel.PushModel();
    left = files(zel);
    zel.LeaveUndoFilesForRecovery();
    engines.clear();
  }
  ZEL& later = NewEngine();
  later.RecoverUndoFiles();
  EXPECT_EQ(files(later), left);
  engines.clear();
  DeleteLeftoverUndoFiles();

  // Undo from a third model pushes it; the second entry, recorded without a
  // triangle count, is then decimated and rewritten by Redo: after the third.
  ZEL& zel = NewEngine();
  ZELPrivateData& d = zel.Data();
  for (int i = 0; i < 2; ++i) {
    SetGrid(zel, i + 2, 2);
    zel.PushModel();
  }
  SetGrid(zel, 4, 2);
  ASSERT_TRUE(zel.UndoModelChange());
  const std::vector<std::string> three = files(zel);
  ASSERT_EQ(three.size(), 3u);
  const TestMesh full = Grid(6, 6);
  const TestMesh coarse = Grid(3, 3);
  d.SetModelGeometry(full.triangles, full.vertices);
  d.decimatedVertices = coarse.vertices;
  d.decimatedTriangles = coarse.triangles;
  d.currentDetail = 9;
  ASSERT_TRUE(zel.RedoModelChange());
  ASSERT_EQ(d.undoTriangleCounts[1], 72);
  zel.LeaveUndoFilesForRecovery();
  engines.clear();
  ZEL& last = NewEngine();
  last.RecoverUndoFiles();
  EXPECT_EQ(files(last), three);
}

namespace {

// A run without a user, in a process of its own: it keeps its history apart,
// pushes two models and waits; when let go, it removes its history (as it
// does however it ends but a kill) and ends where it stands.
struct RunWithoutAUser {
  pid_t pid = -1;
  int release = -1;

  bool Start() {
    int ready[2], letGo[2];
    if (::pipe(ready) != 0 || ::pipe(letGo) != 0) return false;
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      char c = 'n';
      try {
        KeepUndoHistoryForThisRunOnly();
        ZEL zel;
        SetGrid(zel, 2, 2);
        zel.PushModel();
        SetGrid(zel, 3, 2);
        zel.PushModel();
        c = 'y';
        if (::write(ready[1], &c, 1) != 1 || ::read(letGo[0], &c, 1) < 0) ::_exit(2);
        RemoveThisRunsUndoHistory();
        ::_exit(0);
      } catch (...) {
      }
      [[maybe_unused]] const ssize_t told = ::write(ready[1], &c, 1);
      ::_exit(1);
    }
    ::close(ready[1]);
    ::close(letGo[0]);
    release = letGo[1];
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    return started;
  }
  // Lets it go and waits for its end; its exit status.
  int End() {
    [[maybe_unused]] const ssize_t sent = ::write(release, "x", 1);
    ::close(release);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(release);
  }
};

// The files below folder, by their paths.
std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.insert(entry.path().string());
  return files;
}

}  // namespace

// The history of a run without a user is never offered, recovered or
// deleted as leftovers; it is kept while the run lives, goes with the run
// when it ends, and what a killed run leaves goes at the next sweep.
TEST_F(LeftoverUndoFiles, ARunsOwnHistoryIsNeverOfferedAndGoesWithTheRun) {
  RunWithoutAUser killed, ending;
  ASSERT_TRUE(killed.Start());
  ASSERT_TRUE(ending.Start());
  const std::set<std::string> both = FilesBelow(undoFolder);
  ASSERT_EQ(both.size(), 4u);
  std::set<fs::path> folders;
  for (const std::string& file : both) folders.insert(fs::path(file).parent_path());
  ASSERT_EQ(folders.size(), 2u);
  for (const fs::path& folder : folders) {
    EXPECT_EQ(folder.parent_path(), undoFolder);
    EXPECT_EQ(folder.filename().string().rfind("run-", 0), 0u) << folder;
  }

  const auto expectNothingOffered = [&] {
    EXPECT_FALSE(HasLeftoverUndoFiles());
    ZEL& zel = NewEngine();
    zel.RecoverUndoFiles();
    EXPECT_TRUE(zel.Data().undoModelFiles.empty());
    engines.clear();
    DeleteLeftoverUndoFiles();
  };
  expectNothingOffered();
  RemoveUnheldRunUndoFolders();
  EXPECT_EQ(FilesBelow(undoFolder), both);

  // A kill leaves the history, which the next sweep removes; the living
  // run's stays.
  killed.Kill();
  expectNothingOffered();
  EXPECT_EQ(FilesBelow(undoFolder), both);
  RemoveUnheldRunUndoFolders();
  const std::set<std::string> left = FilesBelow(undoFolder);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(undoFolder), fs::directory_iterator()), 1);

  EXPECT_EQ(ending.End(), 0);
  EXPECT_TRUE(Files().empty());
}

TEST_F(LeftoverUndoFiles, TheFolderIsRemovedOnlyWhenEmpty) {
  ZEL& zel = NewEngine();
  SetGrid(zel, 2, 2);
  zel.PushModel();
  RemoveUndoFolderWhenEmpty();
  EXPECT_TRUE(fs::exists(TextOf(zel.Data().undoModelFiles[0])));
  engines.clear();
  RemoveUndoFolderWhenEmpty();
  EXPECT_FALSE(fs::exists(undoFolder));
  RemoveUndoFolderWhenEmpty();  // nothing to remove
  // The next push makes it again, private as before.
  ZEL& later = NewEngine();
  SetGrid(later, 2, 2);
  later.PushModel();
  struct stat info {};
  ASSERT_EQ(::lstat(undoFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A link in its place is not followed.
  engines.clear();
  fs::remove_all(undoFolder);
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, undoFolder);
  RemoveUndoFolderWhenEmpty();
  EXPECT_TRUE(fs::is_symlink(undoFolder));
  EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(LeftoverUndoFiles, UnsafeFolderIsRefused) {
  fs::permissions(undoFolder, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
  EXPECT_THROW(GetUndoFolder(), CVGException);
  ZEL& zel = NewEngine();
  SetGrid(zel, 2, 2);
  EXPECT_THROW(zel.PushModel(), CVGException);
  EXPECT_FALSE(HasLeftoverUndoFiles());
  fs::permissions(undoFolder, fs::perms::owner_all, fs::perm_options::replace);

  fs::remove_all(undoFolder);
  fs::create_directory_symlink(tmp, undoFolder);
  EXPECT_THROW(GetUndoFolder(), CVGException);
}

#ifdef TAVO_BINARY_MODEL_DUMP
TEST_F(ModelUndo, DumpToolDescribesAPushedFile) {
  ZEL& zel = NewEngine();
  const TestMesh mesh = Icosphere(1);
  zel.Data().SetModelGeometry(mesh.triangles, mesh.vertices);
  zel.PushModel();
  const std::string command = std::string(TAVO_BINARY_MODEL_DUMP) + " '" + TextOf(zel.Data().undoModelFiles[0]) + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string json;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) json += buffer;
  EXPECT_EQ(::pclose(pipe), 0);
  for (const char* part : {"\"sections\":[{\"name\":\"#vertices\",\"size\":", "{\"name\":\"#triangle_strips\",\"size\":",
                           "\"n\":42,\"b\":30,\"k\":6", "\"triangles\":80", "\"textured\":false"})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
}
#endif
