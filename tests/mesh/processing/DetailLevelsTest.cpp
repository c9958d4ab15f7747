// Detail levels of the engine's model: set-up, level changes, texture
// patches, subdivision models, cancelling and a reader under the lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "mesh/ZELArrayTriangulation.h"
#include "mesh/ZELDecimator.h"
#include "mesh/processing/ZELDetailLevels.h"
#include "tests/support/HullChecks.h"
#include "tests/support/MeshFixtures.h"

namespace {

// Reseeds the generator with a fixed value, so repeated calls with the same level give the same
// mesh. Each vertex is scaled along its radius: a draw of 0 gives the factor 0.985, a draw of
// 32767 gives 1.015.
TestMesh NoisySphere(int levels) {
  TestMesh mesh = Icosphere(levels);
  CVGRandom::Seed(1);
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    const double s = 1.0 + 0.03 * (CVGRandom::Next() / 32767.0 - 0.5);
    mesh.vertices[i] = std::as_const(mesh.vertices)[i] * s;
  }
  return mesh;
}

// Installs the geometry without building levels; a test calls SetupDecimation itself or lets
// SetTriangleCount do it.
void SetModel(ZEL& zel, const TestMesh& mesh) {
  zel.Data().SetModelGeometry(mesh.triangles, mesh.vertices);
}

// Compares byte for byte and in order, so a renumbered list or a 0.0 against a -0.0 counts as
// different. The size test must come first, because std::equal takes the length from the first
// list and would read past a shorter second one.
template <class T>
bool SameItems(const hvector<T>& a, const hvector<T>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const T& x, const T& y) {
           return std::memcmp(&x, &y, sizeof(T)) == 0;
         });
}

// Patches by the rule of the texture stage: a vertex used by triangles of
// two patches is a border vertex.
class FakePatches : public ZELPatchStore {
public:
  ZELPatchRecord GetPatchRecord() const override { return record; }
  void SetPatchRecord(const ZELPatchRecord& r) override { record = r; }
  // Walks the triangles with one running index, so they must be grouped by patch in the order of
  // patchSizes. With sizes {2, 1}, triangles 0 and 1 are patch 0 and triangle 2 is patch 1; a
  // vertex of triangles 1 and 2 is first noted with patch 0, then met with patch 1, and is marked.
  hvector<unsigned char> MarkPatchBoundaryVertices(const ZELArrayTriangulation& mesh) const override {
    ++marks;
    std::vector<int> first(static_cast<std::size_t>(mesh.EndVertex()), -1);
    hvector<unsigned char> out(mesh.EndVertex(), 0);
    int t = 0;
    for (std::size_t p = 0; p < record.patchSizes.size(); ++p)
      for (int k = 0; k < record.patchSizes[p]; ++k, ++t)
        for (int c = 0; c < 3; ++c) {
          const auto v = static_cast<std::size_t>(mesh.GetCornerVertex(t, c));
          if (first[v] < 0) first[v] = static_cast<int>(p);
          if (first[v] != static_cast<int>(p)) out[v] = 1;
        }
    return out;
  }
  ZELPatchRecord record;
  // Counts the calls of the const marking method, hence mutable; a test uses it to show that one
  // set-up asks for the borders once.
  mutable int marks = 0;
};

// A textured sphere: its triangles sorted into four patches by octant pairs,
// each patch with texture coordinates of its own (one per patch and vertex).
struct TexturedSphere {
  TestMesh mesh;
  // Triangles per patch; mesh.triangles holds the patches one after the other in this order.
  std::vector<int> patchSizes;
  // Texture-coordinate index of (patch, vertex).
  std::map<std::pair<int, int>, int> texIndex;
};

// Leaves texIndex empty; SetTexturedModel fills it when it hands out the coordinates.
TexturedSphere MakeTexturedSphere() {
  const TestMesh sphere = NoisySphere(3);
  // The signs of the summed corner x and y are those of the triangle's centre, so no division is
  // needed. A sum of x = -0.3 and y = 0.2 gives 0 + 2 = patch 2; z plays no part.
  auto patch = [&](const ZELSimpleTriangle& t) {
    float x = 0, y = 0;
    for (int c = 0; c < 3; ++c) {
      x += sphere.vertices[static_cast<std::size_t>(t[c])].x;
      y += sphere.vertices[static_cast<std::size_t>(t[c])].y;
    }
    return (x < 0 ? 0 : 1) + (y < 0 ? 0 : 2);
  };
  TexturedSphere out;
  out.mesh.vertices = sphere.vertices;
  out.patchSizes.assign(4, 0);
  // One pass over the sphere for each patch puts its triangles in one unbroken run, which the
  // patch sizes rely on. The vertices keep their numbers.
  for (int p = 0; p < 4; ++p)
    for (const ZELSimpleTriangle& t : sphere.triangles)
      if (patch(t) == p) {
        out.mesh.triangles.push_back(t);
        ++out.patchSizes[static_cast<std::size_t>(p)];
      }
  return out;
}

// Gives the engine a model with texture coordinates and a patch store. The engine owns the store;
// the pointer handed back in patches is for looking into it and must not outlive the engine's hold
// on it.
void SetTexturedModel(ZEL& zel, TexturedSphere& s, FakePatches*& patches) {
  ZELPrivateData& d = zel.Data();
  SetModel(zel, s.mesh);
  d.textured = true;
  hvector<ZELSimpleTriangle> tex;
  std::size_t t = 0;
  for (std::size_t p = 0; p < s.patchSizes.size(); ++p)
    for (int k = 0; k < s.patchSizes[p]; ++k, ++t) {
      ZELSimpleTriangle x;
      for (int c = 0; c < 3; ++c) {
        const std::pair<int, int> key{static_cast<int>(p), s.mesh.triangles[t][c]};
        // The new index is the map's size before the insertion, so it equals the position of the
        // coordinate pushed next: 0, 1, 2 and so on. A vertex on the border of two patches has two
        // keys and so gets two coordinates.
        auto [it, added] = s.texIndex.try_emplace(key, static_cast<int>(s.texIndex.size()));
        if (added) d.texCoords.push_back({0.0f, 0.0f});
        x[c] = it->second;
      }
      tex.push_back(x);
    }
  d.texCoordTriangles = tex;
  auto owned = ZELMakeOwned<ZELPatchStore, FakePatches>();
  // The cast is valid because the store was made as a FakePatches just above. The pointer is taken
  // before the move, after which owned no longer holds the store.
  patches = static_cast<FakePatches*>(owned.get());
  for (int size : s.patchSizes) patches->record.patchSizes.push_back(size);
  d.texturePatches = std::move(owned);
}

// Cancels at the report numbered tick, counting from 1, so -1 makes it a plain counter. It does
// not register itself: the test adds it to the manager and must remove it before it goes out of
// scope.
class CancelAt : public CVGProgressObserver {
public:
  explicit CancelAt(int tick) : tick(tick) {}
  void Update(CVGProgressState*) override {
    if (++seen == tick) CVGProgressManager::Instance().Cancel();
  }
  int tick;
  int seen = 0;
};

}  // namespace

// For a plain model a level is a number of vertices, despite the name SetTriangleCount. Requests
// are held between the coarsest level and the full count, and the call returns the level reached.
TEST(DetailLevels, LevelsChangeBackAndForthWithoutLoss) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  const TestMesh sphere = NoisySphere(3);
  SetModel(zel, sphere);
  const int n = static_cast<int>(sphere.vertices.size());
  zel.SetupDecimation();
  ASSERT_EQ(d.maxDetail, n);
  ASSERT_GT(d.currentDetail, 3);
  ASSERT_LT(d.currentDetail, n / 4);
  ASSERT_EQ(d.decimationSequence.size(), static_cast<std::size_t>(n));
  // The full-detail lists hold the whole reordered model; the shown model
  // is the same geometry.
  const hvector<ZELFloatVector3> fullV = d.decimatedVertices;
  const hvector<ZELSimpleTriangle> fullT = d.decimatedTriangles;
  EXPECT_TRUE(SameItems(d.vertices, fullV));
  // The set-up renumbers the vertices, so the lists cannot be compared with the input item by
  // item. The signed volume does not depend on the numbering, yet changes if a triangle is lost or
  // turned round.
  EXPECT_EQ(hullchecks::SignedVolume(fullT, [&](int i) { return hullchecks::Position(fullV, i); }),
            hullchecks::SignedVolume(sphere.triangles, [&](int i) { return hullchecks::Position(sphere.vertices, i); }));

  const int half = n / 2;
  EXPECT_EQ(zel.SetTriangleCount(half), half);
  EXPECT_EQ(d.vertices.size(), static_cast<std::size_t>(half));
  // The coarser surface must stay closed and evenly oriented, and the count of used vertices shows
  // that none of the kept ones is left without a triangle.
  const hullchecks::EdgeUse use = hullchecks::CheckEdges(d.triangles);
  EXPECT_TRUE(use.closed && use.oriented);
  EXPECT_EQ(static_cast<int>(use.vertices), half);
  const hvector<ZELSimpleTriangle> halfTriangles = d.triangles;

  EXPECT_EQ(zel.SetTriangleCount(n + 100), n);
  EXPECT_TRUE(SameItems(d.vertices, fullV));
  EXPECT_TRUE(SameItems(d.triangles, fullT));
  // Coming down again from full detail must give the very same triangles as the first time, so a
  // level may not depend on the path taken to it.
  EXPECT_EQ(zel.SetTriangleCount(half), half);
  EXPECT_TRUE(SameItems(d.triangles, halfTriangles));

  // Read after several level changes, yet still expected to be the lowest reachable level:
  // currentDetail serves as the lower bound here, not as the level shown.
  const int coarsest = d.currentDetail;
  EXPECT_EQ(zel.SetTriangleCount(1), coarsest);
  EXPECT_EQ(d.vertices.size(), static_cast<std::size_t>(coarsest));
  EXPECT_TRUE(SameItems(d.decimatedTriangles, fullT));
}

TEST(DetailLevels, LevelChangeRunsTheSetUpOnDemand) {
  ZEL zel;
  SetModel(zel, NoisySphere(2));
  const int n = static_cast<int>(zel.Data().vertices.size());
  EXPECT_EQ(zel.SetTriangleCount(n / 2), n / 2);
  EXPECT_FALSE(zel.Data().decimatedTriangles.empty());
}

// Checks each level against a direct count from the full-detail lists, then checks corner by
// corner that no triangle has picked up a coordinate of a neighbouring patch.
TEST(DetailLevels, TexturedLevelsKeepEachPatchsCoordinates) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  TexturedSphere s = MakeTexturedSphere();
  FakePatches* patches = nullptr;
  SetTexturedModel(zel, s, patches);
  zel.SetupDecimation();
  EXPECT_EQ(patches->marks, 1);
  const int n = static_cast<int>(s.mesh.vertices.size());
  // The two lists run in parallel: entry t of one holds the coordinate indices for the corners of
  // triangle t in the other.
  ASSERT_EQ(d.decimationTexCoordTriangles.size(), d.decimatedTriangles.size());

  // Level 1 lies below the coarsest level, so the checks use the level reached, not the one asked
  // for.
  for (int level : {n / 2, n / 5, 1}) {
    SCOPED_TRACE(level);
    const int reached = zel.SetTriangleCount(level);
    // Kept per patch, counted directly from the full-detail lists.
    std::vector<int> expected(4, 0);
    std::size_t t = 0;
    // Walking the full-detail list with the input's patch sizes relies on the set-up keeping the
    // triangles grouped by patch.
    for (std::size_t p = 0; p < 4; ++p)
      for (int k = 0; k < s.patchSizes[p]; ++k, ++t) {
        int m[3];
        for (int c = 0; c < 3; ++c) m[c] = MapCollapsedVertex(d.decimatedTriangles[t][c], reached, d.decimationSequence);
        // A triangle survives only if its corners map to three different vertices; one mapped to
        // 5, 5, 9 has collapsed to an edge and is not counted.
        if (m[0] != m[1] && m[1] != m[2] && m[0] != m[2]) ++expected[p];
      }
    const ZELPatchRecord record = patches->GetPatchRecord();
    ASSERT_EQ(record.decimatedPatchSizes.size(), 4u);
    for (std::size_t p = 0; p < 4; ++p) EXPECT_EQ(record.decimatedPatchSizes[p], expected[p]);
    ASSERT_EQ(d.texCoordTriangles.size(), d.triangles.size());

    // Every corner's coordinate is the one its patch gave that vertex.
    // Vertices are numbered by position after the set-up; find their input
    // number through the positions.
    std::map<std::array<float, 3>, int> input;
    // Exact floats can serve as keys because the set-up and the level changes reorder or drop
    // vertices but must not move them. A moved vertex would make input.at throw below.
    for (std::size_t i = 0; i < s.mesh.vertices.size(); ++i)
      input[{s.mesh.vertices[i].x, s.mesh.vertices[i].y, s.mesh.vertices[i].z}] = static_cast<int>(i);
    // k runs on across the patches, so the shown triangles must be grouped by patch too, in the
    // sizes just recorded.
    std::size_t k = 0;
    for (int p = 0; p < 4; ++p)
      for (int j = 0; j < record.decimatedPatchSizes[static_cast<std::size_t>(p)]; ++j, ++k)
        for (int c = 0; c < 3; ++c) {
          const int index = d.texCoordTriangles[k][c];
          ASSERT_GE(index, 0);
          const ZELFloatVector3& v = d.vertices[static_cast<std::size_t>(d.triangles[k][c])];
          // The pair may be missing, since a collapse can bring a corner to a vertex that this
          // patch did not use in the input. Then the test asks just that the coordinate belongs to
          // the patch.
          const auto own = s.texIndex.find({p, input.at({v.x, v.y, v.z})});
          bool inPatch = false;
          for (const auto& [key, value] : s.texIndex)
            if (value == index) inPatch = key.first == p;
          EXPECT_TRUE(inPatch) << "coordinate of another patch";
          if (own != s.texIndex.end()) {
            EXPECT_EQ(index, own->second);
          }
        }
    EXPECT_EQ(d.mapTriangles.size(), 1u);
    EXPECT_EQ(d.mapTriangleCounts[0], d.texCoordTriangles.size());
    // The map entry points into the coordinate list itself, so a level change that replaces the
    // list must renew the pointer and the count as well.
    EXPECT_EQ(std::as_const(d.mapTriangles)[0], std::as_const(d.texCoordTriangles).data());
  }
}

TEST(DetailLevels, TexturedModelWithoutPatchesKeepsItsOneLevel) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  SetModel(zel, NoisySphere(2));
  d.textured = true;
  const hvector<ZELFloatVector3> v = d.vertices;
  zel.SetupDecimation();
  EXPECT_TRUE(d.decimatedTriangles.empty());
  // The requested number comes back although the model stays as it was, so the return value alone
  // does not prove a change of level.
  EXPECT_EQ(zel.SetTriangleCount(50), 50);
  EXPECT_TRUE(SameItems(d.vertices, v));

  // Plain patch records know no borders.
  d.texturePatches = ZELMakeOwned<ZELPatchStore, ZELPatchRecordSet>();
  try {
    zel.SetupDecimation();
    ADD_FAILURE() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "texture support not available");
  }
  // The exception must come before anything is published: no full-detail lists, and the shown
  // vertices untouched.
  EXPECT_TRUE(d.decimatedTriangles.empty());
  EXPECT_TRUE(SameItems(d.vertices, v));
}

// With a base mesh, levels count triangles, and a request is rounded up to the next subdivision.
// From 100 base triangles the steps are 100, 400 and 1600.
TEST(DetailLevels, SubdivisionModelChangesLevel) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  hvector<ZELFloatVector3> base = Points(60);
  hvector<ZELSimpleTriangle> baseTriangles;
  // The indices wrap round, so triangle 59 is (59, 0, 1), and from i = 60 the triangles repeat.
  // This is no proper surface, which is enough here because the subdivider below merely copies
  // triangles.
  for (int i = 0; i < 100; ++i) baseTriangles.push_back({i % 60, (i + 1) % 60, (i + 2) % 60});
  d.baseVertices = base;
  d.baseTriangles = baseTriangles;
  std::vector<int> levels;
  // Stands in for real subdivision: it notes the level and repeats each base triangle 4 to the
  // power of level times, so level 2 turns 100 triangles into 1600.
  d.subdivider = [&](const hvector<ZELFloatVector3>& bv, const hvector<ZELSimpleTriangle>& bt,
                     hvector<ZELFloatVector3>&, int level, hvector<ZELFloatVector3>& v,
                     hvector<ZELSimpleTriangle>& t) {
    levels.push_back(level);
    v = bv;
    t = hvector<ZELSimpleTriangle>();
    for (int k = 0; k < (1 << (2 * level)); ++k)
      for (const ZELSimpleTriangle& x : bt) t.push_back(x);
  };
  int loads = 0;
  d.texturedModelLoader = [&](ZEL&, const char* file, int kind, bool flag) {
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(kind, 6);
    EXPECT_TRUE(flag);
    ++loads;
  };
  d.SubdivideBaseMesh(0);
  // Set by hand, because this model does not go through SetModelGeometry.
  d.hasModel = true;
  zel.SetupDecimation();
  EXPECT_EQ(d.currentDetail, 100);
  EXPECT_EQ(d.maxDetail, 1600);

  // 1000 lies above the 400 triangles of level 1, so level 2 is needed; 100 is met by the base
  // mesh itself, while 101 already needs level 1.
  EXPECT_EQ(SubdivisionLevelFor(1000, d), 2);
  EXPECT_EQ(SubdivisionLevelFor(100, d), 0);
  EXPECT_EQ(SubdivisionLevelFor(101, d), 1);
  EXPECT_EQ(zel.SetTriangleCount(1000), 1600);
  // The 0 comes from the direct call above and the 2 from the level change; the set-up added no
  // subdivision of its own.
  EXPECT_EQ(levels, (std::vector<int>{0, 2}));
  EXPECT_EQ(loads, 0);
  // The same level again: nothing rebuilt.
  EXPECT_EQ(zel.SetTriangleCount(1200), 1600);
  EXPECT_EQ(levels.size(), 2u);

  d.textured = true;
  d.texturePatches = ZELMakeOwned<ZELPatchStore, FakePatches>();
  // Once the model is textured, a change of level must also run the loader, which stayed unused
  // for the plain model.
  EXPECT_EQ(zel.SetTriangleCount(400), 400);
  EXPECT_EQ(loads, 1);
}

// A first run without cancelling counts the reports; then a fresh engine is cancelled at each of
// them in turn. As the lists must stay empty even for the last report, nothing may be published
// before it.
TEST(DetailLevels, CancelAtAnyTickPublishesNothing) {
  const TestMesh sphere = NoisySphere(2);
  CVGProgressManager& manager = CVGProgressManager::Instance();
  // The manager is shared by the whole process, so a flag left set would cancel the counting run.
  manager.cancelFlag = false;
  int ticks = 0;
  {
    ZEL zel;
    SetModel(zel, sphere);
    CancelAt counter(-1);
    for (int level = 0; level < 3; ++level) manager.AddObserver(&counter, level);
    zel.SetupDecimation();
    manager.RemoveObserver(&counter);
    ticks = counter.seen;
    ASSERT_FALSE(zel.Data().decimatedTriangles.empty());
  }
  ASSERT_GT(ticks, 2);
  for (int tick = 1; tick <= ticks; ++tick) {
    SCOPED_TRACE(tick);
    ZEL zel;
    ZELPrivateData& d = zel.Data();
    SetModel(zel, sphere);
    const int maxDetail = d.maxDetail, current = d.currentDetail;
    CancelAt cancel(tick);
    for (int level = 0; level < 3; ++level) manager.AddObserver(&cancel, level);
    zel.SetupDecimation();
    manager.RemoveObserver(&cancel);
    // Cleared before the next round, which would otherwise start out cancelled.
    manager.cancelFlag = false;
    EXPECT_TRUE(SameItems(d.vertices, sphere.vertices));
    EXPECT_TRUE(SameItems(d.triangles, sphere.triangles));
    EXPECT_TRUE(d.decimatedTriangles.empty());
    EXPECT_TRUE(d.decimatedVertices.empty());
    EXPECT_TRUE(d.decimationSequence.empty());
    EXPECT_EQ(d.maxDetail, maxDetail);
    EXPECT_EQ(d.currentDetail, current);
  }
}

// DecimateModel must match a decimator called directly with the same limits, return the number of
// triangles left and leave the engine's own model as it was.
TEST(DetailLevels, ModelDecimationGoesThroughTheInstalledDecimator) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  const TestMesh sphere = NoisySphere(3);
  SetModel(zel, sphere);
  ASSERT_TRUE(d.decimatorFactory);
  const int viaEngine = d.DecimateModel(0.01f);
  // Box diagonal of the model times the factor.
  double low[3] = {1e30, 1e30, 1e30}, high[3] = {-1e30, -1e30, -1e30};
  for (const ZELFloatVector3& v : sphere.vertices)
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], static_cast<double>(v[a]));
      high[a] = std::max(high[a], static_cast<double>(v[a]));
    }
  // The factor is relative to the model's size: a box about 2 wide each way has a diagonal near
  // 3.46, so 0.01 allows about 0.035.
  const double diagonal = std::sqrt((high[0] - low[0]) * (high[0] - low[0]) + (high[1] - low[1]) * (high[1] - low[1]) +
                                    (high[2] - low[2]) * (high[2] - low[2]));
  hvector<ZELFloatVector3> v = sphere.vertices;
  hvector<ZELSimpleTriangle> t = sphere.triangles;
  // The limits are widened from float on purpose: 0.01f as a double is not 0.01, and a slightly
  // different limit could change the count.
  ZELDecimator direct(0, diagonal * static_cast<double>(0.01f), static_cast<double>(0.1f), false);
  direct.Decimate(v, t);
  EXPECT_EQ(viaEngine, static_cast<int>(t.size()));
  EXPECT_LT(viaEngine, static_cast<int>(sphere.triangles.size()));
  EXPECT_TRUE(SameItems(d.vertices, sphere.vertices));
}

// Also run under ThreadSanitizer: a view reading the model under the lock
// while a worker sets up and changes the levels.
TEST(DetailLevels, ReaderUnderTheLockSeesWholeModels) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  SetModel(zel, NoisySphere(3));
  const int n = static_cast<int>(d.vertices.size());
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      // The lock is held over the whole pass so that both lists belong to one level. Otherwise
      // triangles of a finer level could be checked against the shorter vertex list of a coarser
      // one.
      zel.LockModel();
      const hvector<ZELFloatVector3>& v = std::as_const(d.vertices);
      const hvector<ZELSimpleTriangle>& t = std::as_const(d.triangles);
      for (const ZELSimpleTriangle& tri : t)
        for (int c = 0; c < 3; ++c)
          if (tri[c] < 0 || tri[c] >= static_cast<int>(v.size())) ++bad;
      zel.UnlockModel();
      ++reads;
      std::this_thread::yield();
    }
  });
  std::thread worker([&] {
    zel.SetupDecimation();
    // Goes down, up to full detail and down again, so the reader can meet lists that shrink as
    // well as lists that grow.
    for (int level : {n / 2, n / 3, n, n / 4}) zel.SetTriangleCount(level);
    done = true;
  });
  worker.join();
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // n / 4 is reached exactly because the coarsest level of this sphere lies below it, as the first
  // level test asserts.
  EXPECT_EQ(d.vertices.size(), static_cast<std::size_t>(n / 4));
}
