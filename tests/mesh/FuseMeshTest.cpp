// ZELFuseMesh: cutting, loop tracing, bands, ear closing, component
// selection and compaction, on small meshes made here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "geometry/CVGFixedSize.h"
#include "mesh/ZELFuseMesh.h"
#include "tests/mesh/FuseChecks.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/TraceCapture.h"

namespace {

using VertexList = hvector<ZELFloatVector3>;
using TriangleList = hvector<ZELSimpleTriangle>;

// A ring of k vertices (0 .. k-1) round the z axis at z = 0, a top apex k and
// a bottom apex k + 1, outward-facing.
TestMesh Bipyramid(int k) {
  TestMesh mesh;
  for (int i = 0; i < k; ++i)
    mesh.vertices.push_back({static_cast<float>(std::cos(6.283185307179586 * i / k)),
                             static_cast<float>(std::sin(6.283185307179586 * i / k)), 0.0f});
  mesh.vertices.push_back({0.0f, 0.0f, 1.0f});
  mesh.vertices.push_back({0.0f, 0.0f, -1.0f});
  for (int i = 0; i < k; ++i) {
    mesh.triangles.push_back({k, i, (i + 1) % k});
    mesh.triangles.push_back({k + 1, (i + 1) % k, i});
  }
  return mesh;
}

CVGVector3 At(const VertexList& v, int i) {
  const ZELFloatVector3& p = v[static_cast<std::size_t>(i)];
  return {p.x, p.y, p.z};
}

CVGVector3 Normal(const VertexList& v, const ZELSimpleTriangle& t) {
  return Cross(At(v, t[1]) - At(v, t[0]), At(v, t[2]) - At(v, t[0]));
}

int CountLines(const TraceCapture& trace, const std::string& prefix) {
  return static_cast<int>(std::count_if(trace.lines.begin(), trace.lines.end(),
                                        [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// A repair object over bare vertices with no triangles, for driving the
// loop steps directly.
struct LoopBench {
  explicit LoopBench(std::vector<CVGVector3> points) {
    for (const CVGVector3& p : points)
      vertices.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    fuse = std::make_unique<ZELFuseMesh>(vertices, TriangleList(), ZELFuseSettings::Clip());
    fuse->SetupEdgeMap();
  }
  VertexList vertices;
  std::unique_ptr<ZELFuseMesh> fuse;
};

}  // namespace

TEST(FuseMesh, SettingsOfTheTwoCallers) {
  const ZELFuseSettings clip = ZELFuseSettings::Clip(), optimiser = ZELFuseSettings::Optimiser();
  EXPECT_FALSE(clip.detectIntersections);
  EXPECT_TRUE(clip.compactVertices);
  EXPECT_TRUE(optimiser.detectIntersections);
  EXPECT_FALSE(optimiser.compactVertices);
  for (const ZELFuseSettings& s : {clip, optimiser}) {
    EXPECT_EQ(s.minVolume, 0.0);
    EXPECT_EQ(s.minSize, 0);
    EXPECT_EQ(s.minVolumeFraction, 0.001);
    EXPECT_EQ(s.minSizeFraction, 0.0);
  }
}

// Removing the top apex of a bipyramid leaves one loop of k ring vertices,
// closed by k - 2 triangles facing up like the cut-away fan.
TEST(FuseMesh, FanAroundARemovedVertexIsClosedByKMinusTwoTriangles) {
  for (int k = 3; k <= 8; ++k) {
    SCOPED_TRACE(k);
    const TestMesh mesh = Bipyramid(k);
    VertexList vertices = mesh.vertices;
    TriangleList triangles = mesh.triangles;
    ZELFuseSettings settings = ZELFuseSettings::Clip();
    settings.compactVertices = false;
    ZELFuseMesh fuse(vertices, triangles, settings);
    ASSERT_EQ(fuse.Fuse(vertices, triangles, {k}), ZELFuseStatus::Repaired);
    EXPECT_TRUE(vertices.SharesBodyWith(mesh.vertices));  // not renumbered, apex kept
    ASSERT_EQ(static_cast<int>(triangles.size()), k + (k - 2));
    for (int t = k; t < static_cast<int>(triangles.size()); ++t) {
      const CVGVector3 n = Normal(vertices, triangles[static_cast<std::size_t>(t)]);
      EXPECT_GT(n.z, 0.0);
      EXPECT_LT(std::fabs(n.x) + std::fabs(n.y), 1e-6);
    }
    EXPECT_TRUE(fusechecks::CheckTopology(triangles).orientedClosed);
    EXPECT_EQ(fuse.Statistics().loops, 1);
    EXPECT_EQ(fuse.Statistics().closings, 1);
  }
}

TEST(FuseMesh, CompactionNumbersVerticesInOrderOfFirstUse) {
  VertexList vertices = Points(10);
  TriangleList triangles;
  triangles.push_back({5, 2, 9});
  triangles.push_back({9, 2, 7});
  const VertexList input = vertices;
  ZELFuseMesh fuse(vertices, triangles, ZELFuseSettings::Clip());
  fuse.CompactVertices(vertices, triangles);
  ASSERT_EQ(vertices.size(), 4u);
  const int old[4] = {5, 2, 9, 7};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(vertices[static_cast<std::size_t>(i)].x, input[static_cast<std::size_t>(old[i])].x);
    EXPECT_EQ(vertices[static_cast<std::size_t>(i)].z, input[static_cast<std::size_t>(old[i])].z);
  }
  EXPECT_EQ(triangles[0][0], 0);
  EXPECT_EQ(triangles[0][1], 1);
  EXPECT_EQ(triangles[0][2], 2);
  EXPECT_EQ(triangles[1][0], 2);
  EXPECT_EQ(triangles[1][1], 1);
  EXPECT_EQ(triangles[1][2], 3);
}

// Two square holes: the lower (vertices 0-3, at z = 0) faces up, the upper
// (4-7) faces down, tilted about x by `tilt` radians and scaled by `size`.
struct SquarePair {
  LoopBench bench;
  SquarePair(double tilt, double size, double gap)
      : bench({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},  // clockwise from above: normal +z
               Upper(0, tilt, size, gap), Upper(1, tilt, size, gap), Upper(2, tilt, size, gap),
               Upper(3, tilt, size, gap)}) {
    bench.fuse->Loops() = {{0, 1, 2, 3}, {4, 5, 6, 7}};
  }
  static CVGVector3 Upper(int i, double tilt, double size, double gap) {
    const double x[4] = {0, 1, 1, 0}, y[4] = {0, 0, 1, 1};  // counter-clockwise: normal -z
    const double px = 0.5 + (x[i] - 0.5) * size, py = 0.5 + (y[i] - 0.5) * size;
    const double dy = py - 0.5;
    return {px, 0.5 + dy * std::cos(tilt), gap + dy * std::sin(tilt)};
  }
};

TEST(FuseMesh, FacingLoopsAreJoinedByABandOnlyWhenTheyFaceAndAreComparable) {
  struct Row {
    const char* name;
    double tilt, size, gap;
    int bands, triangles;
  };
  const Row rows[] = {
      {"facing squares", 0.0, 1.0, 1.0, 1, 8},
      {"45 degrees off opposite", 0.7853981633974483, 1.0, 1.0, 0, 4},
      {"partner above half the perimeter", 0.0, 0.55, 0.5, 1, 8},
      {"partner below half the perimeter", 0.0, 0.45, 0.5, 0, 4},
      {"too far apart", 0.0, 1.0, 4.5, 0, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SquarePair pair(row.tilt, row.size, row.gap);
    ZELFuseMesh& fuse = *pair.bench.fuse;
    TraceCapture trace;
    fuse.MergeCuts();
    EXPECT_EQ(fuse.Statistics().bands, row.bands);
    EXPECT_EQ(fuse.Statistics().closings, 2 - 2 * row.bands);
    EXPECT_EQ(static_cast<int>(fuse.NewTriangles().size()), row.triangles);
    EXPECT_EQ(CountLines(trace, "merging loops: 0 1"), row.bands);
    // With the loops' own edges (those of the kept triangles around the
    // holes), the new triangles close up: every directed edge once, each
    // met by its opposite.
    TriangleList all = fuse.NewTriangles();
    all.push_back({0, 1, 2});
    all.push_back({0, 2, 3});
    all.push_back({4, 5, 6});
    all.push_back({4, 6, 7});
    EXPECT_TRUE(fusechecks::CheckTopology(all).orientedClosed);
  }
}

// An L-shaped planar loop facing +z (clockwise from above): the ear at the
// reflex corner costs 100 times its doubled area, a convex one its area.
TEST(FuseMesh, EarCostOfConvexAndReflexCorners) {
  LoopBench bench({{0, 0, 0}, {0, 2, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}});
  bench.fuse->Loops() = {{0, 1, 2, 3, 4, 5}};
  bench.fuse->DescribeLoops();
  const ZELCutLoopRecord& record = bench.fuse->LoopRecords()[0];
  EXPECT_NEAR(record.normal[2], 1.0, 1e-12);
  EXPECT_NEAR(record.perimeter, 8.0, 1e-12);
  const std::vector<int>& loop = bench.fuse->Loops()[0];
  EXPECT_DOUBLE_EQ(bench.fuse->EarCost(loop, 3, record.normal), 100.0 * 1.0);  // reflex (1, 1)
  EXPECT_DOUBLE_EQ(bench.fuse->EarCost(loop, 0, record.normal), 4.0);         // convex (0, 0)
  EXPECT_DOUBLE_EQ(bench.fuse->EarCost(loop, 2, record.normal), 1.0);         // convex (1, 2)
  // An ear whose edges are taken is refused.
  bench.fuse->AddTriangle(1, 0, 5);
  EXPECT_EQ(bench.fuse->EarCost(loop, 0, record.normal), 1e10);
}

TEST(FuseMesh, PlaneFrameIsOrthonormal) {
  const double normals[][3] = {{0, 0, 1}, {0, 0, -1}, {0.6, 0.8, 0}, {0.48, 0.6, 0.64}};
  for (const auto& n : normals) {
    double u[3], w[3];
    ZELFuseMesh::PlaneFrame(n, u, w);
    EXPECT_NEAR(u[0] * n[0] + u[1] * n[1] + u[2] * n[2], 0.0, 1e-12);
    EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-12);
    EXPECT_NEAR(w[0] * w[0] + w[1] * w[1] + w[2] * w[2], 1.0, 1e-12);
    EXPECT_NEAR(w[0] * u[0] + w[1] * u[1] + w[2] * u[2], 0.0, 1e-12);
  }
}

// A spike reaches into the ear at V (its diagonal U-W leaves the polygon).
// That ear is the cheapest: it is passed over once with a penalty of 1000,
// and taken anyway when the others still cost more.
TEST(FuseMesh, EarWhoseDiagonalLeavesThePolygonIsPenalised) {
  struct Row {
    double scale;
    bool badEarFirst;
  };
  for (const Row row : {Row{1.0, false}, Row{100.0, true}}) {
    SCOPED_TRACE(row.scale);
    const double s = row.scale;
    // Counter-clockwise from above: U V W X T Y.
    LoopBench bench({{0, 0, 0}, {2 * s, -1 * s, 0}, {4 * s, 0, 0}, {4 * s, 3 * s, 0}, {2 * s, -0.5 * s, 0},
                     {0, 3 * s, 0}});
    const double down[3] = {0, 0, -1};
    bench.fuse->CloseCut({0, 1, 2, 3, 4, 5}, down);
    const TriangleList& added = bench.fuse->NewTriangles();
    ASSERT_EQ(added.size(), 4u);
    const ZELSimpleTriangle first = added[0];
    const bool badEar = first[0] == 2 && first[1] == 1 && first[2] == 0;
    EXPECT_EQ(badEar, row.badEarFirst);
    if (!row.badEarFirst) {
      // A proper triangulation: the doubled areas add up to the polygon's.
      double area = 0.0;
      for (const ZELSimpleTriangle& t : added) area += Normal(bench.vertices, t).Length();
      EXPECT_NEAR(area, 14.0, 1e-9);
      for (const ZELSimpleTriangle& t : added) EXPECT_LT(Normal(bench.vertices, t).z, 0.0);
    }
  }
}

TEST(FuseMesh, EdgeMapOperationsRefuseAndUndo) {
  LoopBench bench({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  ZELFuseMesh& fuse = *bench.fuse;
  fuse.AddTriangle(0, 1, 2);
  EXPECT_FALSE(fuse.CanAddTriangle(1, 2, 3));  // (1, 2) is taken
  EXPECT_TRUE(fuse.CanAddTriangle(2, 1, 3));
  fuse.AddTriangle(2, 1, 3);
  fuse.AddTriangle(0, 3, 1);
  EXPECT_EQ(fuse.EdgeMap().at(ZELFuseMesh::Directed(1, 3)).triangle, 1);
  EXPECT_EQ(fuse.EdgeMap().at(ZELFuseMesh::Directed(1, 3)).corner, 1);
  fuse.RemoveTrianglesFrom(1);
  EXPECT_EQ(fuse.NewTriangles().size(), 1u);
  EXPECT_EQ(fuse.EdgeMap().size(), 3u);
  EXPECT_TRUE(fuse.CanAddTriangle(2, 1, 3));
}

// The repair's edge table against an ordered map: the first owner of an
// edge stays, erasing shifts the probe runs back, and growing keeps every
// entry. Vertices from a small range crowd the slots; a few large ones test
// the key's packing.
TEST(FuseMesh, EdgeTableAgreesWithAnOrderedMap) {
  std::mt19937 random(7);
  auto vertex = [&] {
    const int v = std::uniform_int_distribution<int>(0, 39)(random);
    return v < 3 ? (1 << 30) + v : v;
  };
  ZELDirectedEdgeTable table;
  std::map<ZELVertexPair, ZELDirectedEdgeTable::Owner> reference;
  for (int step = 0; step < 20000; ++step) {
    const ZELVertexPair edge = ZELFuseMesh::Directed(vertex(), vertex());
    const int op = std::uniform_int_distribution<int>(0, 9)(random);
    if (op < 5) {
      const ZELDirectedEdgeTable::Owner owner{step, step % 3};
      ASSERT_EQ(table.insert(edge, owner), reference.insert({edge, owner}).second) << step;
    } else if (op < 9) {
      table.erase(edge);
      reference.erase(edge);
    } else if (step % 1000 == 999) {
      table.clear();
      reference.clear();
    }
    ASSERT_EQ(table.size(), reference.size()) << step;
    const auto found = reference.find(edge);
    const ZELDirectedEdgeTable::Owner* owner = table.find(edge);
    ASSERT_EQ(owner != nullptr, found != reference.end()) << step;
    if (owner != nullptr) {
      EXPECT_EQ(owner->triangle, found->second.triangle) << step;
    }
  }
  for (const auto& [edge, owner] : reference) EXPECT_EQ(table.at(edge).triangle, owner.triangle);
  EXPECT_GT(reference.size(), 100u);
  EXPECT_THROW(table.at(ZELFuseMesh::Directed(-5, 3)), CVGException);
  EXPECT_THROW(table.insert(ZELFuseMesh::Directed(-1, -1), {0, 0}), CVGException);
}

// The top fan is cut away while a second top fan (apex T2) already uses
// every edge the closing needs: every ear is refused in every direction, so
// the repair gives up after a bounded number of restarts, outputs untouched.
TEST(FuseMesh, LoopThatNoEarOrderCanCloseGivesUp) {
  TestMesh mesh = Bipyramid(5);
  mesh.vertices.push_back({0.0f, 0.0f, 2.0f});
  for (int i = 0; i < 5; ++i) mesh.triangles.push_back({7, i, (i + 1) % 5});
  VertexList vertices = mesh.vertices;
  TriangleList triangles = mesh.triangles;
  CVGRandom::Seed(1);
  TraceCapture trace;
  ZELFuseMesh fuse(vertices, triangles, ZELFuseSettings::Clip());
  EXPECT_EQ(fuse.Fuse(vertices, triangles, {5}), ZELFuseStatus::GaveUp);
  EXPECT_TRUE(vertices.SharesBodyWith(mesh.vertices));
  EXPECT_TRUE(triangles.SharesBodyWith(mesh.triangles));
  EXPECT_EQ(fuse.Statistics().restarts, ZELFuseMesh::MaxCloseRestarts);
  EXPECT_EQ(CountLines(trace, "CANT CLOSE CUT ..."), ZELFuseMesh::MaxCloseRestarts + 1);
  EXPECT_EQ(CountLines(trace, "giving up"), 1);
}

// A cut whose boundary cannot be followed round: a fin (0, 1, 3) on a
// double-sided triangle uses the edge 0 -> 1 a second time and leaves 1-3
// and 3-0 open. (A cut that merely reaches a plain open border is traced
// along it and sealed like any other.)
TEST(FuseMesh, CutThatCannotBeTracedRoundThrowsAndLeavesTheMesh) {
  const TestMesh fin = Made(4, {{0, 1, 2}, {0, 1, 3}, {0, 2, 1}});
  VertexList vertices = fin.vertices;
  TriangleList triangles = fin.triangles;
  ZELFuseMesh fuse(vertices, triangles, ZELFuseSettings::Clip());
  try {
    fuse.Fuse(vertices, triangles, {0});
    FAIL() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "can't close loop");
  }
  EXPECT_TRUE(vertices.SharesBodyWith(fin.vertices));
  EXPECT_TRUE(triangles.SharesBodyWith(fin.triangles));
}

// A cut whose boundary passes twice through a vertex grows around it and
// is traced again.
TEST(FuseMesh, CutTouchingItselfGrowsAroundTheTouchingVertex) {
  const TestMesh sphere = Icosphere(1);
  // Two vertices whose fans meet at exactly one vertex and share no edge.
  std::map<int, std::set<int>> neighbours;
  for (const ZELSimpleTriangle& t : sphere.triangles)
    for (int k = 0; k < 3; ++k) neighbours[t[k]].insert(t[(k + 1) % 3]);
  int other = -1;
  for (const auto& [v, ring] : neighbours) {
    if (v == 0 || neighbours[0].count(v)) continue;
    std::vector<int> common;
    std::set_intersection(ring.begin(), ring.end(), neighbours[0].begin(), neighbours[0].end(),
                          std::back_inserter(common));
    if (common.size() == 1) {
      other = v;
      break;
    }
  }
  ASSERT_NE(other, -1);
  VertexList vertices = sphere.vertices;
  TriangleList triangles = sphere.triangles;
  TraceCapture trace;
  ZELFuseMesh fuse(vertices, triangles, ZELFuseSettings::Clip());
  ASSERT_EQ(fuse.Fuse(vertices, triangles, {0, other}), ZELFuseStatus::Repaired);
  EXPECT_EQ(CountLines(trace, "1 invalid vertices"), 1);
  // Both fans and the one around the touching vertex.
  EXPECT_GT(fuse.BadTriangles().size(), neighbours[0].size() + neighbours[other].size());
  const fusechecks::Topology topology = fusechecks::CheckTopology(triangles);
  EXPECT_TRUE(topology.orientedClosed);
  EXPECT_TRUE(topology.singleFans);
}

// A component with no more than a thousandth of the largest volume is
// dropped, and with compaction its vertices too.
TEST(FuseMesh, SmallComponentsAreDropped) {
  struct Row {
    double smallRadius;
    bool kept;
  };
  for (const Row row : {Row{0.5, false}, Row{2.0, true}}) {
    SCOPED_TRACE(row.smallRadius);
    const TestMesh big = Placed(Icosphere(1), 10.0, 0, 0, 0);
    const TestMesh small = Placed(Icosphere(1), row.smallRadius, 30, 0, 0);
    VertexList vertices = big.vertices;
    TriangleList triangles = big.triangles;
    const int offset = static_cast<int>(vertices.size());
    for (const ZELFloatVector3& v : small.vertices) vertices.push_back(v);
    for (const ZELSimpleTriangle& t : small.triangles)
      triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    ZELFuseMesh fuse(vertices, triangles, ZELFuseSettings::Clip());
    ASSERT_EQ(fuse.Fuse(vertices, triangles, {0}), ZELFuseStatus::Repaired);
    EXPECT_EQ(fuse.Statistics().components, 2);
    EXPECT_EQ(fuse.Statistics().componentsKept, row.kept ? 2 : 1);
    const std::size_t bigTriangles = big.triangles.size() - 5 + 3;  // a fan of 5 closed by 3
    EXPECT_EQ(triangles.size(), bigTriangles + (row.kept ? small.triangles.size() : 0));
    EXPECT_EQ(vertices.size(), big.vertices.size() - 1 + (row.kept ? small.vertices.size() : 0));
  }
}

// Inputs at the edges of what the repair accepts: status and outputs.
TEST(FuseMesh, DegenerateInputs) {
  // A bipyramid whose top triangle (apex, 0, 1) is split at the middle M of
  // its ring edge, the other side of that edge closed by the zero-area
  // triangle (M, 0, 1).
  TestMesh sliver = Bipyramid(6);
  const int middle = static_cast<int>(sliver.vertices.size());
  sliver.vertices.push_back((sliver.vertices[0] + sliver.vertices[1]) * 0.5);
  sliver.triangles[0] = {6, 0, middle};
  sliver.triangles.push_back({6, middle, 1});
  sliver.triangles.push_back({middle, 0, 1});
  TestMesh flat{Points(3), {}};
  flat.triangles.push_back({0, 1, 2});
  flat.triangles.push_back({0, 2, 1});
  TestMesh repeated = Icosphere(1);
  repeated.triangles.push_back(repeated.triangles[0]);

  struct Row {
    const char* name;
    TestMesh mesh;
    std::set<int> remove;
    ZELFuseStatus status;
    bool untouched;
  };
  const Row rows[] = {
      {"empty mesh", TestMesh{}, {}, ZELFuseStatus::NothingFound, true},
      {"empty mesh, vertices named", TestMesh{}, {0, 3}, ZELFuseStatus::NothingFound, true},
      {"empty set", Icosphere(1), {}, ZELFuseStatus::NothingFound, true},
      {"set naming unused vertices", Icosphere(1), {-4, 42, 100000}, ZELFuseStatus::NothingFound, true},
      {"zero-area triangle in a closed mesh", sliver, {7}, ZELFuseStatus::Repaired, false},
      {"every triangle cut", flat, {0}, ZELFuseStatus::NoTriangleLeft, false},
      {"repeated triangle", repeated, {repeated.triangles[0][0]}, ZELFuseStatus::Repaired, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VertexList vertices = row.mesh.vertices;
    TriangleList triangles = row.mesh.triangles;
    ZELFuseMesh fuse(vertices, triangles, ZELFuseSettings::Clip());
    ZELFuseStatus status{};
    ASSERT_NO_THROW(status = fuse.Fuse(vertices, triangles, row.remove));
    EXPECT_EQ(status, row.status) << ZELFuseStatusName(status);
    EXPECT_EQ(triangles.SharesBodyWith(row.mesh.triangles), row.untouched);
    EXPECT_EQ(vertices.SharesBodyWith(row.mesh.vertices), row.untouched);
    if (status == ZELFuseStatus::NoTriangleLeft) {
      EXPECT_TRUE(triangles.empty());
      EXPECT_TRUE(vertices.empty());  // compaction keeps no unused vertex
    }
    if (status == ZELFuseStatus::Repaired && std::string(row.name) != "repeated triangle") {
      EXPECT_TRUE(fusechecks::CheckTopology(triangles).orientedClosed);
    }
  }

  // A triangle naming a vertex the list does not hold.
  TestMesh bad = Bipyramid(4);
  bad.triangles.push_back({0, 1, 6});
  ZELFuseMesh fuse(bad.vertices, bad.triangles, ZELFuseSettings::Clip());
  EXPECT_THROW(fuse.Fuse(bad.vertices, bad.triangles, {4}), CVGException);
}

// An inside-out mesh has only a negative component: nothing survives, and
// the status says so (the volume ratio is not taken against a non-positive
// maximum).
TEST(FuseMesh, InsideOutMeshLeavesNoTriangle) {
  TestMesh mesh = Bipyramid(6);
  for (ZELSimpleTriangle& t : mesh.triangles) std::swap(t[1], t[2]);
  VertexList vertices = mesh.vertices;
  TriangleList triangles = mesh.triangles;
  ZELFuseSettings settings = ZELFuseSettings::Clip();
  ZELFuseMesh fuse(vertices, triangles, settings);
  EXPECT_EQ(fuse.Fuse(vertices, triangles, {6}), ZELFuseStatus::NoTriangleLeft);
  EXPECT_TRUE(triangles.empty());

  // With a negative absolute bound the negative component is kept: its
  // ratio to a negative maximum is not what decides.
  settings.minVolume = -100.0;
  vertices = mesh.vertices;
  triangles = mesh.triangles;
  ZELFuseMesh lenient(vertices, triangles, settings);
  EXPECT_EQ(lenient.Fuse(vertices, triangles, {6}), ZELFuseStatus::Repaired);
  EXPECT_EQ(triangles.size(), 6u + 4u);
}

TEST(FuseMesh, TracesTheStepsWithTheirFixedTexts) {
  const TestMesh mesh = Bipyramid(4);
  VertexList vertices = mesh.vertices;
  TriangleList triangles = mesh.triangles;
  TraceCapture trace;
  ZELFuseMesh fuse(vertices, triangles, ZELFuseSettings::Clip());
  ASSERT_EQ(fuse.Fuse(vertices, triangles, {4}), ZELFuseStatus::Repaired);
  const std::vector<std::string> expected = {
      "num vertices before 6 num triangles 8", "shortest edge before", "... found 4", "processing intersections ... ",
      "setup edge map", "merging pairs", "component 0 volume", "0 validity 1", "vertex count 6 now 5", "done"};
  std::size_t at = 0;
  for (const std::string& line : trace.lines)
    if (at < expected.size() && line.rfind(expected[at], 0) == 0) ++at;
  EXPECT_EQ(at, expected.size()) << "missing: " << (at < expected.size() ? expected[at] : "");
}

// The repair interface runs the fuse with the settings it is given.
TEST(FuseMesh, RepairInterfaceRunsTheFuse) {
  const TestMesh mesh = Bipyramid(6);
  const ZELFuseRepair repair;
  const ZELMeshRepair& asInterface = repair;
  for (const bool compact : {true, false}) {
    ZELRepairSettings settings = ZELRepairSettings::Clip();
    settings.compactVertices = compact;
    VertexList vertices = mesh.vertices;
    TriangleList triangles = mesh.triangles;
    EXPECT_EQ(asInterface.Repair(vertices, triangles, {6}, settings), ZELRepairStatus::Repaired);
    EXPECT_EQ(triangles.size(), 6u + 4u);
    EXPECT_EQ(vertices.size(), compact ? 7u : 8u);
  }
  VertexList vertices = mesh.vertices;
  TriangleList triangles = mesh.triangles;
  EXPECT_EQ(asInterface.Repair(vertices, triangles, {}, ZELRepairSettings::Optimiser()),
            ZELRepairStatus::NothingFound);
}
