// The textured model rebuilt from its patches: twice in a row, through undo
// and redo, and refused (with nothing changed) for patch sets and map sizes
// that do not fit the model.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>

#include "RenderModelFixture.h"
#include "TexturedEngine.h"
#include "engine/ZELBinaryModel.h"
#include "imaging/CVGImageIO.h"
#include "texture/ZELMapTexModel.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder of its own, with TMPDIR pointing at it, and owns the engine,
// so that teardown decides when the engine goes.
class TexturedRebuild : public RenderModelTest {
protected:
  void SetUp() override {
    RenderModelTest::SetUp();
    // An array rather than a pointer to the literal, because mkdtemp writes the folder's real name
    // over the X characters.
    char folder[] = "/tmp/tavo-rebuild-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    tmp = folder;
    // Stays empty when TMPDIR was not set, which tells TearDown to unset the variable instead of
    // restoring it.
    if (const char* old = std::getenv("TMPDIR")) previous = old;
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    // The engine goes first, while TMPDIR and the folder are still as they were during the test.
    zel.reset();
    if (previous.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", previous.c_str(), 1);
    fs::remove_all(tmp);
    RenderModelTest::TearDown();
  }
  // Replaces the engine of an earlier call and destroys it, so references taken from that one must
  // not be used afterwards.
  ZEL& Engine() {
    zel = std::make_unique<ZEL>();
    return *zel;
  }

  std::unique_ptr<ZEL> zel;
  fs::path tmp;
  std::string previous;
};

}  // namespace

TEST_F(TexturedRebuild, TwiceGivesTheSameListsAndOneMapModel) {
  ZEL& e = Engine();
  ZELPrivateData& d = e.Data();
  MakeTexturedModel(e, Icosphere(2), 256);
  e.LoadTexturedModel(nullptr, 6, true);
  ExpectCoordinatesFromPatches(d);
  const EngineState first(d);
  // After a rebuild at the full level the control lists equal the model's own lists.
  EXPECT_EQ(first.controlVertices, first.vertices);
  EXPECT_EQ(first.controlTriangles, first.triangles);

  e.LoadTexturedModel(nullptr, 6, true);
  EngineState second(d);
  // Counted before the list is overwritten below, since the final comparison could no longer
  // notice an extra model.
  ASSERT_EQ(second.renderModels.size(), 1u);
  // Only the render model and the group pointer are new.
  second.renderModels = first.renderModels;
  second.mapTriangles = first.mapTriangles;
  // The patch store is compared by address, so the second rebuild must also keep the very same
  // store object.
  EXPECT_TRUE(second == first);
}

TEST_F(TexturedRebuild, UndoAndRedoRestoreModelAndTextureData) {
  ZEL& e = Engine();
  ZELPrivateData& d = e.Data();
  MakeTexturedModel(e, Icosphere(2), 256);
  e.LoadTexturedModel(nullptr, 6, true);
  const EngineState sphere(d);
  // Has to come before the torus is installed, as this is the state that the undo brings back.
  e.PushModel();

  // Another textured model in its place.
  MakeTexturedModel(e, Torus(12, 8), 128);
  e.LoadTexturedModel(nullptr, 6, true);
  const EngineState torus(d);
  // If the two models were equal, an undo that did nothing would pass.
  ASSERT_NE(torus.vertices, sphere.vertices);

  ASSERT_TRUE(e.UndoModelChange());
  // The model went through the binary model (coordinates to 30 bits of the
  // box, triangles in another order within each patch) and the map through
  // a JPEG file (within a few levels): triangles are compared as vertex
  // sets, each with the texture point of each of its vertices.
  const auto same = [](const EngineState& got, const EngineState& want) {
    EXPECT_TRUE(got.textured);
    EXPECT_EQ(got.mapTriangleCounts, want.mapTriangleCounts);
    EXPECT_EQ(got.patchSizes, want.patchSizes);
    EXPECT_EQ(got.textureMapSize, want.textureMapSize);
    // The loop below indexes both lists with one size. Vertices are compared by index, so their
    // order has to survive the round trip.
    ASSERT_EQ(got.vertices.size(), want.vertices.size());
    for (std::size_t i = 0; i < got.vertices.size(); ++i) {
      EXPECT_NEAR(got.vertices[i].x, want.vertices[i].x, 1e-5);
      EXPECT_NEAR(got.vertices[i].y, want.vertices[i].y, 1e-5);
      EXPECT_NEAR(got.vertices[i].z, want.vertices[i].z, 1e-5);
    }
    // Keys each triangle by its sorted vertex indices, so triangle order and starting corner do
    // not matter. A triangle (7, 2, 5) gets the key {2, 5, 7}, and its first texture point is
    // stored under vertex 7.
    const auto surface = [](const EngineState& s) {
      std::map<std::array<int, 3>, std::map<int, ZELFloatVector2>> out;
      for (std::size_t t = 0; t < s.triangles.size(); ++t) {
        const ZELSimpleTriangle& tri = s.triangles[t];
        std::array<int, 3> key{tri[0], tri[1], tri[2]};
        std::sort(key.begin(), key.end());
        auto& corners = out[key];
        for (int k = 0; k < 3; ++k)
          corners[tri[k]] = s.texCoords[static_cast<std::size_t>(s.texCoordTriangles[t][k])];
      }
      return out;
    };
    const auto a = surface(got);
    const auto b = surface(want);
    ASSERT_EQ(a.size(), b.size());
    // Triangles with the same three vertices would share one key, so this count also shows that
    // none were merged.
    ASSERT_EQ(a.size(), want.triangles.size());
    // Both maps iterate in key order, so walking them side by side pairs equal triangles.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      ASSERT_EQ(i->first, j->first);
      for (int v : i->first) {
        EXPECT_NEAR(i->second.at(v).x, j->second.at(v).x, 1e-4);
        EXPECT_NEAR(i->second.at(v).y, j->second.at(v).y, 1e-4);
      }
    }
    ASSERT_EQ(got.maps.size(), 1u);
    ASSERT_EQ(got.maps[0].size(), want.maps[0].size());
    // Keeps the largest difference of any channel over the whole map, which gives one check
    // instead of one for each pixel.
    int worst = 0;
    for (std::size_t i = 0; i < got.maps[0].size(); ++i) {
      const auto& a = got.maps[0][i];
      const auto& b = want.maps[0][i];
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
    EXPECT_LE(worst, 8);
    EXPECT_EQ(got.renderModels.size(), 1u);
  };
  same(EngineState(d), sphere);
  // Also holds the restored texture coordinates against the restored patch set, not just against
  // the earlier copy.
  ExpectCoordinatesFromPatches(d);

  // No second PushModel is made, so the undo itself must have kept the torus.
  ASSERT_TRUE(e.RedoModelChange());
  same(EngineState(d), torus);
  ExpectCoordinatesFromPatches(d);
}

TEST_F(TexturedRebuild, PatchSetsAndMapSizesThatDoNotFitChangeNothing) {
  struct Case {
    const char* name;
    void (*spoil)(ZELPrivateData&);
    const char* message;
  };
  // Each entry spoils one thing in an otherwise good model and names the message expected for it.
  const Case cases[] = {
      {"no patch set", [](ZELPrivateData& d) { d.texturePatches.reset(); },
       "texture patches do not match the model"},
      {"patch sizes one short",
       [](ZELPrivateData& d) {
         ZELPatchRecord r = d.texturePatches->GetPatchRecord();
         // The sizes now add up to one less than before, while the triangle list stays as it was.
         r.patchSizes[0] -= 1;
         d.texturePatches->SetPatchRecord(r);
       },
       "texture patches do not match the model"},
      {"patch sizes one over",
       [](ZELPrivateData& d) {
         ZELPatchRecord r = d.texturePatches->GetPatchRecord();
         r.patchSizes.back() += 1;
         d.texturePatches->SetPatchRecord(r);
       },
       "texture patches do not match the model"},
      {"projection axis not a number",
       [](ZELPrivateData& d) {
         ZELPatchRecord r = d.texturePatches->GetPatchRecord();
         // The patch sizes still fit here, so the refusal has to come from the axis. Ordered
         // comparisons with NaN are false, so a plain range test can miss it.
         r.directions[0][0] = std::numeric_limits<double>::quiet_NaN();
         d.texturePatches->SetPatchRecord(r);
       },
       "texture patches do not match the model"},
      {"map size 0", [](ZELPrivateData& d) { d.textureMapSize = 0; }, "illegal texture map size"},
      {"map size -5", [](ZELPrivateData& d) { d.textureMapSize = -5; }, "illegal texture map size"},
      {"map size 100000", [](ZELPrivateData& d) { d.textureMapSize = 100000; }, "illegal texture map size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine for each case keeps one case's damage out of the next.
    ZEL& e = Engine();
    ZELPrivateData& d = e.Data();
    MakeTexturedModel(e, Icosphere(1), 128);
    e.LoadTexturedModel(nullptr, 6, true);
    c.spoil(d);
    // Taken after the spoiling, so the spoiled value itself must survive: a map size of -5 has to
    // be -5 still.
    const EngineState before(d);
    EXPECT_EQ(ThrownMessage([&] { e.LoadTexturedModel(nullptr, 6, true); }), c.message);
    EXPECT_TRUE(EngineState(d) == before);
  }
}

TEST_F(TexturedRebuild, AModelFileThatCannotBeRebuiltChangesNothing) {
  ZEL& e = Engine();
  ZELPrivateData& d = e.Data();
  MakeTexturedModel(e, Icosphere(1), 128);
  e.LoadTexturedModel(nullptr, 6, true);

  // A textured model file without patches, its map beside it; and a file
  // that is no model at all.
  const fs::path file = tmp / "model.bin";
  const fs::path junk = tmp / "junk.bin";
  {
    ZEL other;
    // A torus, unlike the engine's sphere, so that anything taken over from the file would show in
    // the comparison.
    MakeTexturedModel(other, Torus(10, 6), 128);
    other.Data().texturePatches.reset();
    // Closed at the end of this block, so the model is fully written before it is loaded below.
    std::ofstream out(file, std::ios::binary);
    hvector<CVGString> names;
    names.push_back(CVGString(UndoTextureFileFor(file).c_str()));
    other.Data().WriteBinaryModel(out, names, 1000, true);
    // Saved under the same name that was written into the model file, where a load would look for
    // it.
    CVGImageIO::Save(other.Data().textureMaps[0], UndoTextureFileFor(file), 100);
    std::ofstream(junk) << "not a model";
  }
  // One copy serves all three failed loads, so a change made by an earlier one shows in the later
  // checks too.
  const EngineState before(d);
  EXPECT_EQ(ThrownMessage([&] { e.LoadTexturedModel(file.c_str(), 6, true); }),
            "texture patches do not match the model");
  EXPECT_TRUE(EngineState(d) == before);
  // For the junk and the missing file the wording is left open; any message that is not empty will
  // do.
  EXPECT_NE(ThrownMessage([&] { e.LoadTexturedModel(junk.c_str(), 6, true); }), "");
  EXPECT_TRUE(EngineState(d) == before);
  EXPECT_NE(ThrownMessage([&] { e.LoadTexturedModel((tmp / "missing.bin").c_str(), 6, true); }), "");
  EXPECT_TRUE(EngineState(d) == before);
}
