// What every repaired mesh must satisfy, on meshes snapped to an integer
// grid so that the brute-force search for meeting triangles is exact.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "core/CVGRandom.h"
#include "mesh/ZELFuseMesh.h"
#include "tests/mesh/FuseChecks.h"
#include "tests/support/MeshFixtures.h"

namespace {

using VertexList = hvector<ZELFloatVector3>;
using TriangleList = hvector<ZELSimpleTriangle>;

// Coordinates rounded to integers.
TestMesh Snapped(TestMesh mesh) {
  for (ZELFloatVector3& v : mesh.vertices) v = {std::round(v.x), std::round(v.y), std::round(v.z)};
  return mesh;
}

std::set<int> VerticesWhere(const TestMesh& mesh, const std::function<bool(const ZELFloatVector3&)>& test) {
  std::set<int> chosen;
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
    if (test(mesh.vertices[i])) chosen.insert(static_cast<int>(i));
  return chosen;
}

std::array<std::uint32_t, 3> Bits(const ZELFloatVector3& v) {
  std::array<std::uint32_t, 3> bits;
  std::memcpy(&bits[0], &v.x, 4);
  std::memcpy(&bits[1], &v.y, 4);
  std::memcpy(&bits[2], &v.z, 4);
  return bits;
}

struct Outcome {
  ZELFuseStatus status;
  ZELFuseStatistics statistics;
  VertexList vertices;
  TriangleList triangles;
};

Outcome RunFuse(const TestMesh& mesh, const ZELFuseSettings& settings, const std::set<int>& remove) {
  Outcome out{ZELFuseStatus::NothingFound, {}, mesh.vertices, mesh.triangles};
  ZELFuseMesh fuse(out.vertices, out.triangles, settings);
  out.status = fuse.Fuse(out.vertices, out.triangles, remove);
  out.statistics = fuse.Statistics();
  return out;
}

// The invariants of a repaired closed mesh.
void ExpectSound(const TestMesh& input, const Outcome& out) {
  ASSERT_EQ(out.status, ZELFuseStatus::Repaired) << ZELFuseStatusName(out.status);
  const fusechecks::Topology topology = fusechecks::CheckTopology(out.triangles);
  EXPECT_TRUE(topology.orientedClosed);
  EXPECT_TRUE(topology.singleFans);
  const fusechecks::Meeting meeting = fusechecks::FindMeetings(out.vertices, out.triangles);
  EXPECT_EQ(meeting.pairs, 0);
  EXPECT_EQ(meeting.degenerate, 0);
  EXPECT_GT(fusechecks::Volume6(out.vertices, out.triangles), 0.0);
  std::set<std::array<std::uint32_t, 3>> inputBits;
  for (const ZELFloatVector3& v : input.vertices) inputBits.insert(Bits(v));
  for (const ZELFloatVector3& v : out.vertices) EXPECT_TRUE(inputBits.count(Bits(v)));
}

}  // namespace

// The clip's use: every vertex on one side of a plane removed, the cut
// closed, unused vertices dropped.
TEST(FuseInvariants, ClipStyleVertexSets) {
  const TestMesh sphere = Snapped(Placed(Icosphere(3), 200.0, 0, 0, 0));
  const TestMesh torus = Snapped(Placed(TorusMesh(3.0, 1.0, 40, 16), 100.0, 0, 0, 0));
  struct Row {
    std::string name;
    const TestMesh& mesh;
    std::function<bool(const ZELFloatVector3&)> below;
    int loops;
  };
  const Row rows[] = {
      {"sphere below z = -150", sphere, [](const ZELFloatVector3& v) { return v.z < -150; }, 1},
      {"sphere below z = 0", sphere, [](const ZELFloatVector3& v) { return v.z < 0; }, 1},
      {"sphere below z = 120", sphere, [](const ZELFloatVector3& v) { return v.z < 120; }, 1},
      {"sphere beside a slanted plane", sphere, [](const ZELFloatVector3& v) { return v.x + 2 * v.y + 3 * v.z < 100; },
       1},
      {"torus cut in half across its tube", torus, [](const ZELFloatVector3& v) { return v.y < 0; }, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::set<int> remove = VerticesWhere(row.mesh, row.below);
    const Outcome out = RunFuse(row.mesh, ZELFuseSettings::Clip(), remove);
    ExpectSound(row.mesh, out);
    EXPECT_EQ(out.statistics.loops, row.loops);
    // Nothing below the plane is left, and nothing else is lost.
    for (const ZELFloatVector3& v : out.vertices) EXPECT_FALSE(row.below(v));
    EXPECT_EQ(out.vertices.size(), row.mesh.vertices.size() - remove.size());
  }
}

TEST(FuseInvariants, SameSeedSameOutput) {
  const TestMesh torus = Snapped(Placed(TorusMesh(3.0, 1.0, 40, 16), 100.0, 0, 0, 0));
  const std::set<int> remove = VerticesWhere(torus, [](const ZELFloatVector3& v) { return v.y < 0; });
  CVGRandom::Seed(1);
  const Outcome first = RunFuse(torus, ZELFuseSettings::Clip(), remove);
  CVGRandom::Seed(1);
  const Outcome second = RunFuse(torus, ZELFuseSettings::Clip(), remove);
  ASSERT_EQ(first.triangles.size(), second.triangles.size());
  for (std::size_t i = 0; i < first.triangles.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(first.triangles[i][k], second.triangles[i][k]);
}
