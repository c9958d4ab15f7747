// The model regenerated from its subdivision base mesh through the engine:
// control points, levels, a binary model read back with the engine's own
// subdivider (also through binary-model-dump), and views reading the model
// while a worker subdivides (also run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/ZEL.h"
#include "mesh/ZELSubdivisionConverter.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"

namespace {

void SetBase(ZELPrivateData& d, const TestMesh& base) {
  d.baseVertices = base.vertices;
  d.baseTriangles = base.triangles;
  d.baseControlPoints = hvector<ZELFloatVector3>();
}

TEST(BaseMeshSubdivision, LevelZeroFillsTheControlPointsWithTheLimitPositions) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  const TestMesh base = Icosphere(1);
  SetBase(d, base);
  d.SubdivideBaseMesh(0);

  ZELSubdivisionConverter limit(base.vertices, base.triangles);
  limit.SetupWorkspaceVertices(base.vertices);
  limit.SmoothVertices();
  const hvector<ZELFloatVector3> expected = limit.GetVertices();
  ASSERT_EQ(d.baseControlPoints.size(), base.vertices.size());
  ASSERT_EQ(d.vertices.size(), base.vertices.size());
  for (std::size_t v = 0; v < expected.size(); ++v)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(d.baseControlPoints[v][k], expected[v][k]);
      EXPECT_EQ(d.vertices[v][k], expected[v][k]);
    }
  EXPECT_TRUE(d.triangles.SharesBodyWith(base.triangles));
}

TEST(BaseMeshSubdivision, KeepsPresentControlPointsAndRefinesToTheLevel) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  SetBase(d, Icosphere(0));
  const hvector<ZELFloatVector3> control(12, ZELFloatVector3{1, 2, 3});
  d.baseControlPoints = control;
  d.SubdivideBaseMesh(2);
  EXPECT_TRUE(d.baseControlPoints.SharesBodyWith(control));
  EXPECT_EQ(d.triangles.size(), 320u);
  EXPECT_EQ(d.vertices.size(), 162u);
  EXPECT_EQ(d.GetSubdivisionLevels(), 2);
  // The limit surface of the icosahedron lies inside its circumsphere.
  for (const ZELFloatVector3& v : d.vertices) {
    EXPECT_LT(v.SquaredLength(), 1.0);
    EXPECT_GT(v.SquaredLength(), 0.4);
  }
}

TEST(BaseMeshSubdivision, WithoutABaseMeshTheModelStays) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  const TestMesh model = Icosphere(1);
  d.SetModelGeometry(model.triangles, model.vertices);
  EXPECT_THROW(d.SubdivideBaseMesh(1), CVGException);
  EXPECT_TRUE(d.triangles.SharesBodyWith(model.triangles));
  EXPECT_TRUE(d.vertices.SharesBodyWith(model.vertices));
}

#ifdef TAVO_BINARY_MODEL_DUMP
std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}
#endif

TEST(BaseMeshSubdivision, BinaryModelComesBackSubdivided) {
  ScratchFolder folder;
  const std::filesystem::path file = folder.path / "subdivided.bin";
  ZEL source;
  ZELPrivateData& s = source.Data();
  SetBase(s, Icosphere(0));
  s.SubdivideBaseMesh(2);
  s.hasModel = true;
  {
    std::ofstream out(file, std::ios::binary);
    s.WriteBinaryModel(out, hvector<CVGString>(), 1000, false);
    ASSERT_TRUE(out.good());
  }

  ZEL reader;  // the engine's own subdivider
  ZELPrivateData& r = reader.Data();
  r.ReadBinaryModelFile(file);
  EXPECT_EQ(r.triangles.size(), 16u * 20u);
  EXPECT_EQ(r.GetSubdivisionLevels(), 2);
  EXPECT_EQ(r.baseControlPoints.size(), 12u);
  // The file may order the base mesh otherwise: the same points come back.
  ASSERT_EQ(r.vertices.size(), s.vertices.size());
  for (const ZELFloatVector3& v : r.vertices) {
    double nearest = 1e30;
    for (const ZELFloatVector3& w : s.vertices) nearest = std::min(nearest, (v - w).SquaredLength());
    EXPECT_LT(nearest, 1e-10);
  }

#ifdef TAVO_BINARY_MODEL_DUMP
  const std::string json = RunTool(std::string(TAVO_BINARY_MODEL_DUMP) + " '" + file.string() + "'");
  EXPECT_NE(json.find("\"subdivisionLevels\":2"), std::string::npos) << json;
  EXPECT_NE(json.find("\"triangles\":320"), std::string::npos) << json;
#endif
}

// A view reads the model under the lock while a worker subdivides the base
// mesh to one level, then another: it sees one model or the other, whole.
TEST(BaseMeshSubdivision, ViewsSeeTheOldOrTheNewModel) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  SetBase(d, Icosphere(0));
  d.SubdivideBaseMesh(1);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 40; ++i) d.SubdivideBaseMesh(1 + (i % 2));
    done = true;
  });
  int reads = 0;
  while (!done.load() || reads == 0) {
    zel.LockModel();
    const hvector<ZELFloatVector3> vertices = d.vertices;
    const hvector<ZELSimpleTriangle> triangles = d.triangles;
    zel.UnlockModel();
    const bool one = vertices.size() == 42 && triangles.size() == 80;
    const bool two = vertices.size() == 162 && triangles.size() == 320;
    ASSERT_TRUE(one || two) << vertices.size() << " " << triangles.size();
    for (const ZELSimpleTriangle& t : triangles)
      for (int c = 0; c < 3; ++c) ASSERT_LT(static_cast<std::size_t>(t[c]), vertices.size());
    ++reads;
  }
  worker.join();
  EXPECT_EQ(d.triangles.size(), 320u);
}

}  // namespace
