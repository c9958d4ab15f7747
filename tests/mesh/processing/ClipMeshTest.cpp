// The engine's clip at a height (through a stand-in repair that deletes the
// triangles of the vertices below and closes nothing), and the display
// normals of the model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "mesh/ZELObjectSize.h"
#include "tests/mesh/FakeRepair.h"
#include "tests/support/HullChecks.h"
#include "tests/support/MeshFixtures.h"

namespace {

std::shared_ptr<FakeRepair> InstallRepair(ZEL& zel) {
  auto repair = std::make_shared<FakeRepair>();
  zel.Data().meshRepair = repair;
  return repair;
}

// What a clip may change, kept as shares of the lists so that "unchanged"
// means the very same lists.
struct Snapshot {
  explicit Snapshot(const ZELPrivateData& d)
      : vertices(d.vertices), triangles(d.triangles), decimatedVertices(d.decimatedVertices),
        decimatedTriangles(d.decimatedTriangles), controlVertices(d.controlVertices),
        controlTriangles(d.controlTriangles), baseTriangles(d.baseTriangles), map(d.decimationSequence),
        faces(d.faces), textureMaps(d.textureMaps), hasModel(d.hasModel), textured(d.textured),
        maxDetail(d.maxDetail), currentDetail(d.currentDetail), clipHeight(d.clipHeight) {}

  void ExpectSame(const ZELPrivateData& d) const {
    EXPECT_TRUE(d.vertices.SharesBodyWith(vertices));
    EXPECT_TRUE(d.triangles.SharesBodyWith(triangles));
    EXPECT_TRUE(d.decimatedVertices.SharesBodyWith(decimatedVertices));
    EXPECT_TRUE(d.decimatedTriangles.SharesBodyWith(decimatedTriangles));
    EXPECT_TRUE(d.controlVertices.SharesBodyWith(controlVertices));
    EXPECT_TRUE(d.controlTriangles.SharesBodyWith(controlTriangles));
    EXPECT_TRUE(d.baseTriangles.SharesBodyWith(baseTriangles));
    EXPECT_TRUE(d.decimationSequence.SharesBodyWith(map));
    EXPECT_TRUE(d.faces.SharesBodyWith(faces));
    EXPECT_TRUE(d.textureMaps.SharesBodyWith(textureMaps));
    EXPECT_EQ(d.hasModel, hasModel);
    EXPECT_EQ(d.textured, textured);
    EXPECT_EQ(d.maxDetail, maxDetail);
    EXPECT_EQ(d.currentDetail, currentDetail);
    EXPECT_EQ(d.clipHeight, clipHeight);
  }

  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  hvector<ZELFloatVector3> decimatedVertices;
  hvector<ZELSimpleTriangle> decimatedTriangles;
  hvector<ZELFloatVector3> controlVertices;
  hvector<ZELSimpleTriangle> controlTriangles;
  hvector<ZELSimpleTriangle> baseTriangles;
  hvector<int> map;
  hvector<ZELFace> faces;
  hvector<ZELPrivateData::RGBImage> textureMaps;
  bool hasModel, textured;
  int maxDetail, currentDetail;
  double clipHeight;
};

// A textured sphere model of radius 1.
void SetTexturedSphere(ZEL& zel, int levels) {
  ZELPrivateData& d = zel.Data();
  const TestMesh sphere = Icosphere(levels);
  d.SetModelGeometry(sphere.triangles, sphere.vertices);
  d.faces = hvector<ZELFace>(static_cast<int>(sphere.triangles.size()), ZELFace{});
  d.textureMaps = hvector<ZELPrivateData::RGBImage>(1, ZELPrivateData::RGBImage());
  d.textured = true;
}

// In doubles, as the clip compares. A vertex within 1e-6 below the plane
// stays, and the refinement along the cut may put a new vertex up to its
// jitter of 1e-6 below two such vertices, so bounds allow 2e-6 and a float's
// rounding.
constexpr double kBelow = 2.1e-6;
double LowestUsedZ(const ZELPrivateData& d) {
  double lowest = 1e30;
  for (const ZELSimpleTriangle& t : std::as_const(d.triangles))
    for (int c = 0; c < 3; ++c) lowest = std::min(lowest, static_cast<double>(d.vertices[static_cast<std::size_t>(t[c])].z));
  return lowest;
}

TEST(Clip, BelowMinusTenOnlyStoresTheHeight) {
  ZEL zel;
  SetTexturedSphere(zel, 1);
  const Snapshot before(zel.Data());
  zel.ClipMesh(-10.5f);  // no repair needed
  EXPECT_EQ(zel.Data().clipHeight, -10.5);
  zel.Data().clipHeight = before.clipHeight;
  before.ExpectSame(zel.Data());
}

// The cut: nothing used lies below the plane, the repair got the clip's
// settings, the textures are gone, the cut's edges are split to a twentieth
// of the size, and the result has fresh levels that the detail control
// reaches. The unclipped model stays, so the next clip starts from it.
TEST(Clip, CutsTheModelAndSetsUpItsLevels) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  SetTexturedSphere(zel, 1);
  const hvector<ZELFloatVector3> unclipped = d.vertices;
  const auto repair = InstallRepair(zel);
  CVGRandom::Seed(1);
  zel.ClipMesh(0.2f);
  ASSERT_EQ(repair->calls, 1);
  EXPECT_EQ(*repair->passed, ZELRepairSettings::Clip());
  EXPECT_EQ(d.clipHeight, static_cast<double>(0.2f));
  EXPECT_GE(LowestUsedZ(d), static_cast<double>(0.2f) - kBelow);
  EXPECT_TRUE(d.hasModel);
  EXPECT_FALSE(d.textured);
  EXPECT_TRUE(d.faces.empty());
  EXPECT_TRUE(d.textureMaps.empty());

  const double size = ZELObjectSize(d.vertices);
  int cutEdges = 0;
  for (const ZELSimpleTriangle& t : std::as_const(d.triangles))
    for (int k = 0; k < 3; ++k) {
      const ZELFloatVector3& a = std::as_const(d.vertices)[static_cast<std::size_t>(t[k])];
      const ZELFloatVector3& b = std::as_const(d.vertices)[static_cast<std::size_t>(t[(k + 1) % 3])];
      if (std::fabs(a.z - 0.2) > 1e-5 || std::fabs(b.z - 0.2) > 1e-5) continue;
      ++cutEdges;
      EXPECT_LE(std::sqrt((a - b).SquaredLength()), 0.05 * size);
    }
  EXPECT_GT(cutEdges, 10);

  const int count = static_cast<int>(d.vertices.size());
  EXPECT_EQ(d.maxDetail, count);
  EXPECT_GT(d.currentDetail, 0);
  EXPECT_LT(d.currentDetail, count);
  EXPECT_EQ(d.decimationSequence.size(), d.vertices.size());
  EXPECT_TRUE(d.decimatedVertices.SharesBodyWith(d.vertices));
  EXPECT_TRUE(d.decimatedTriangles.SharesBodyWith(d.triangles));
  const hvector<ZELSimpleTriangle> full = d.triangles;
  EXPECT_EQ(zel.SetTriangleCount(0), d.currentDetail);
  EXPECT_LT(d.triangles.size(), full.size());
  EXPECT_EQ(zel.SetTriangleCount(count), count);
  EXPECT_EQ(d.triangles.size(), full.size());

  EXPECT_TRUE(d.controlVertices.SharesBodyWith(unclipped));
  zel.ClipMesh(-0.5f);
  const double lowest = LowestUsedZ(d);
  EXPECT_GE(lowest, -0.5 - kBelow);
  EXPECT_LT(lowest, -0.4f);
}

// The points the clip adds along the cut are jittered from a sequence of
// the clip's own: the same model cut on a thread that drew before gives the
// same model, and the thread's generator goes on as if the clip had drawn
// nothing.
TEST(Clip, TheCutRepeatsWhateverTheThreadDrewBefore) {
  hvector<ZELFloatVector3> cut[2];
  for (const std::uint32_t state : {1u, 987654321u}) {
    ZEL zel;
    SetTexturedSphere(zel, 2);
    CVGRandom::Seed(state);
    zel.ClipMesh(0.2f);
    EXPECT_EQ(CVGRandom::State(), state);
    cut[state == 1u ? 0 : 1] = zel.Data().vertices;
  }
  ASSERT_EQ(cut[0].size(), cut[1].size());
  const auto same = [](const ZELFloatVector3& a, const ZELFloatVector3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  };
  EXPECT_TRUE(std::equal(cut[0].cbegin(), cut[0].cend(), cut[1].cbegin(), same));
}

// A subdivision model is cut as its surface at the current level; it then
// has no base mesh, and that surface is its unclipped model.
TEST(Clip, SubdivisionModelLosesItsBaseMesh) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  const TestMesh base = Icosphere(0);
  d.baseVertices = base.vertices;
  d.baseTriangles = base.triangles;
  d.SubdivideBaseMesh(2);
  d.SetModelGeometry(d.triangles, d.vertices);
  const hvector<ZELFloatVector3> surface = d.vertices;
  const hvector<ZELSimpleTriangle> surfaceTriangles = d.triangles;
  InstallRepair(zel);
  zel.ClipMesh(0.0f);
  EXPECT_FALSE(d.HasBaseMesh());
  EXPECT_TRUE(d.baseVertices.empty());
  EXPECT_GE(LowestUsedZ(d), -kBelow);
  EXPECT_EQ(d.maxDetail, static_cast<int>(d.vertices.size()));
  ASSERT_EQ(d.controlTriangles.size(), surfaceTriangles.size());
  ASSERT_EQ(d.controlVertices.size(), surface.size());
  for (std::size_t v = 0; v < surface.size(); ++v) {
    EXPECT_EQ(d.controlVertices[v].x, surface[v].x);
    EXPECT_EQ(d.controlVertices[v].z, surface[v].z);
  }
}

// Without a repair, and when the repair gives up, the clip throws and
// changes nothing, not even the stored height.
TEST(Clip, RefusalsChangeNothing) {
  struct Row {
    bool install, giveUp;
    const char* message;
  };
  for (const Row& row : {Row{false, false, "mesh repair not available"}, Row{true, true, "could not close the cut"}}) {
    SCOPED_TRACE(row.message);
    ZEL zel;
    SetTexturedSphere(zel, 1);
    if (row.install) {
      InstallRepair(zel)->giveUp = row.giveUp;
    } else {
      zel.Data().meshRepair = nullptr;
    }
    const Snapshot before(zel.Data());
    try {
      zel.ClipMesh(0.1f);
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
    before.ExpectSame(zel.Data());
  }
}

TEST(Clip, NothingLeftClearsTheModel) {
  ZEL zel;
  SetTexturedSphere(zel, 1);
  InstallRepair(zel);
  zel.ClipMesh(1.5f);
  const ZELPrivateData& d = zel.Data();
  EXPECT_FALSE(d.hasModel);
  EXPECT_TRUE(d.vertices.empty());
  EXPECT_TRUE(d.triangles.empty());
  EXPECT_EQ(d.maxDetail, 0);
}

// Cancels through the progress manager at the n-th report it hears.
class CancelAtTick : public CVGProgressObserver {
public:
  explicit CancelAtTick(int n) : n(n) { CVGProgressManager::Instance().AddObserver(this, 0); }
  ~CancelAtTick() override {
    CVGProgressManager::Instance().RemoveObserver(this);
    CVGProgressManager::Instance().cancelFlag = false;
  }
  void Update(CVGProgressState*) override {
    if (++ticks == n) CVGProgressManager::Instance().Cancel();
  }
  int n, ticks = 0;
};

TEST(Clip, CancelAtAnyTickChangesNothing) {
  int ticks = 0;
  {
    ZEL zel;
    SetTexturedSphere(zel, 2);
    InstallRepair(zel);
    CancelAtTick never(-1);
    zel.ClipMesh(0.3f);
    ticks = never.ticks;
    ASSERT_FALSE(zel.Data().textured);
  }
  ASSERT_GT(ticks, 4);
  for (int n = 1; n <= ticks; ++n) {
    SCOPED_TRACE(n);
    ZEL zel;
    SetTexturedSphere(zel, 2);
    InstallRepair(zel);
    Snapshot before(zel.Data());
    before.clipHeight = static_cast<double>(0.3f);  // stored before the work starts
    CancelAtTick cancel(n);
    zel.ClipMesh(0.3f);
    before.ExpectSame(zel.Data());
  }
}

// Display normals: equal unit normals on a flat square, the radial
// direction on a sphere, zero for a vertex of no triangle; rebuilt when the
// geometry changes.
TEST(VertexNormals, AreaWeightedUnitNormals) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  hvector<ZELFloatVector3> square;
  for (const ZELFloatVector3& p : {ZELFloatVector3{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}}) square.push_back(p);
  hvector<ZELSimpleTriangle> halves;
  halves.push_back({0, 1, 2});
  halves.push_back({0, 2, 3});
  d.SetModelGeometry(halves, square);
  const ZELFloatVector3* normals = nullptr;
  const ZELSimpleTriangle* triangles = nullptr;
  int count = 0;
  zel.GetVertexNormals(normals, count, triangles);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(triangles, std::as_const(d.triangles).data());
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(normals[v].x, 0.0f);
    EXPECT_EQ(normals[v].y, 0.0f);
    EXPECT_EQ(normals[v].z, 1.0f);
  }

  TestMesh sphere = Icosphere(3);
  sphere.vertices.push_back({5, 5, 5});  // used by no triangle
  d.SetModelGeometry(sphere.triangles, sphere.vertices);
  zel.GetVertexNormals(normals, count, triangles);
  ASSERT_EQ(count, static_cast<int>(sphere.vertices.size()));
  for (int v = 0; v + 1 < count; ++v) {
    const ZELFloatVector3& p = sphere.vertices[static_cast<std::size_t>(v)];
    EXPECT_NEAR(std::sqrt(normals[v].SquaredLength()), 1.0, 1e-6);
    EXPECT_LT(std::sqrt((normals[v] - p).SquaredLength()), 0.02) << v;
  }
  EXPECT_EQ(normals[count - 1].SquaredLength(), 0.0);
}

}  // namespace
