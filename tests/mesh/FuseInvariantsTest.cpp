// What every repaired mesh must satisfy, on meshes snapped to an integer
// grid so that the brute-force search for meeting triangles is exact.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>
#include <algorithm>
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

// A torus (radii 300 and 100) whose outer wall near the +x axis is pushed in
// along -x by 300 at most, a smooth finger that runs through the inner wall.
TestMesh PushedTorus() {
  const int nu = 64, nv = 24;
  TestMesh torus = TorusMesh(3.0, 1.0, nu, nv);
  const double pi = 3.141592653589793;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * pi * (i < nu / 2 ? i : i - nu) / nu, v = 2 * pi * (j < nv / 2 ? j : j - nv) / nv;
      const double w = std::fabs(u) < 0.4 && std::fabs(v) < 1.0
                           ? std::pow(std::cos(u * pi / 0.8), 2) * std::pow(std::cos(v * pi / 2.0), 2)
                           : 0.0;
      ZELFloatVector3& p = torus.vertices[static_cast<std::size_t>(i * nv + j)];
      p = {static_cast<float>(std::round(100.0 * (p.x - 3.0 * w))), std::round(100.0f * p.y),
           std::round(100.0f * p.z)};
    }
  return torus;
}

// The enclosed volume of each edge-connected component, largest first.
std::vector<double> ComponentVolumes(const VertexList& vertices, const TriangleList& triangles) {
  std::map<std::pair<int, int>, int> owner;
  for (std::size_t t = 0; t < triangles.size(); ++t)
    for (int k = 0; k < 3; ++k) owner[{triangles[t][k], triangles[t][(k + 1) % 3]}] = static_cast<int>(t);
  std::vector<int> component(triangles.size(), -1);
  std::vector<double> volumes;
  for (std::size_t start = 0; start < triangles.size(); ++start) {
    if (component[start] != -1) continue;
    TriangleList members;
    std::vector<int> stack{static_cast<int>(start)};
    component[start] = static_cast<int>(volumes.size());
    while (!stack.empty()) {
      const ZELSimpleTriangle t = triangles[static_cast<std::size_t>(stack.back())];
      stack.pop_back();
      members.push_back(t);
      for (int k = 0; k < 3; ++k) {
        const auto it = owner.find({t[(k + 1) % 3], t[k]});
        if (it != owner.end() && component[static_cast<std::size_t>(it->second)] == -1) {
          component[static_cast<std::size_t>(it->second)] = static_cast<int>(volumes.size());
          stack.push_back(it->second);
        }
      }
    }
    volumes.push_back(fusechecks::Volume6(vertices, members) / 6.0);
  }
  std::sort(volumes.rbegin(), volumes.rend());
  return volumes;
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

// Two interpenetrating spheres, a torus whose outer wall is pushed in
// through its inner wall, and a sphere with one vertex dragged through its far side: the
// crossings are found, cut out and sewn, and the result is sound.
TEST(FuseInvariants, SelfIntersectingMeshesAreRepaired) {
  const double radius = 200.0, distance = 150.0;
  TestMesh spheres = Snapped(Placed(Icosphere(3), radius, 0, 0, 0));
  {
    const TestMesh second = Snapped(Placed(Icosphere(3), radius, distance, 13, 7));
    const int offset = static_cast<int>(spheres.vertices.size());
    for (const ZELFloatVector3& v : second.vertices) spheres.vertices.push_back(v);
    for (const ZELSimpleTriangle& t : second.triangles)
      spheres.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  }
  const TestMesh pushed = PushedTorus();
  TestMesh dragged = Snapped(Placed(Icosphere(3), radius, 0, 0, 0));
  dragged.vertices[0] = {dragged.vertices[0].x * -1.3f, dragged.vertices[0].y * -1.3f,
                         std::round(dragged.vertices[0].z * -1.3f)};
  dragged.vertices[0] = {std::round(dragged.vertices[0].x), std::round(dragged.vertices[0].y),
                         dragged.vertices[0].z};
  struct Row {
    const char* name;
    const TestMesh& mesh;
  };
  const Row rows[] = {{"two spheres", spheres}, {"torus pushed through itself", pushed}, {"dragged vertex", dragged}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_GT(fusechecks::FindMeetings(row.mesh.vertices, row.mesh.triangles).pairs, 0);
    CVGRandom::Seed(1);
    const Outcome out = RunFuse(row.mesh, ZELFuseSettings::Optimiser(), {});
    ExpectSound(row.mesh, out);
    EXPECT_TRUE(out.vertices.SharesBodyWith(row.mesh.vertices));  // numbering kept
  }

  // The fused spheres: the largest component encloses their union (the
  // analytic volume less the lens they share), and the lens itself stays as
  // a closed component of its own, within what the faceting costs.
  const Outcome out = RunFuse(spheres, ZELFuseSettings::Optimiser(), {});
  const double d = std::sqrt(distance * distance + 13.0 * 13.0 + 7.0 * 7.0), pi = 3.141592653589793;
  const double lens = pi * (4 * radius + d) * (2 * radius - d) * (2 * radius - d) / 12.0;
  const double unionVolume = 2 * (4.0 / 3.0) * pi * radius * radius * radius - lens;
  const std::vector<double> volumes = ComponentVolumes(out.vertices, out.triangles);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_NEAR(volumes[0] / unionVolume, 1.0, 0.03);
  EXPECT_NEAR(volumes[1] / lens, 1.0, 0.05);
}
