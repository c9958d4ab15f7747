// Patch generation: the patch sets of small and large meshes against the
// invariants every set holds, the edge cases of growth, merging and sizing,
// the failures of meshes without surface and of unpackable tiles, and
// cancellation between patches.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "tests/support/TraceCapture.h"
#include "tests/texture/PatchChecks.h"

namespace {

ZELPatchGenerator Patched(const PatchMesh& mesh, std::function<void(ZELPatchGenerator&)> setup = {}) {
  ZELPatchGenerator g;
  g.mapSize = 768;
  g.pad = 1.5;
  if (setup) setup(g);
  const auto tri = mesh.Triangulation();
  EXPECT_TRUE(g.Generate(*tri));
  return g;
}

V3 Normalised(V3 v) { return v / v.Length(); }

V3 PlaneNormal(const ZELPatchGenerator& g, std::size_t p) {
  return Normalised(Cross(g.directions[static_cast<std::size_t>(g.bases[p].first)],
                          g.directions[static_cast<std::size_t>(g.bases[p].second)]));
}

TEST(PatchGenerator, OneTriangleTakesTheBestFacingPlaneEarliestOnTies) {
  struct Case {
    const char* what;
    ZELFloatVector3 a, b, c;
    V3 plane;
  };
  const Case cases[] = {
      {"facing +z", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"facing -x", {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
      {"facing +y", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      // (1, 1, 1) faces +z, +x and +y alike: the first plane (+z) wins.
      {"equal to three", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}},
      // (1, 0, 1)/sqrt 2: +z before +x.
      {"equal to two", {0, 0, 0}, {1, 0, -1}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchMesh mesh = OneTriangle(c.a, c.b, c.c);
    const ZELPatchGenerator g = Patched(mesh);
    ASSERT_EQ(g.patchSizes.size(), 1u);
    EXPECT_EQ(g.patchSizes[0], 1);
    EXPECT_EQ(g.isolatedCount, 1);
    EXPECT_EQ(g.directions.size(), 18u);
    const V3 n = PlaneNormal(g, 0);
    EXPECT_NEAR(n.Dot(c.plane), 1.0, 1e-12);
    CheckSet(g, mesh, 1.5);
  }
}

TEST(PatchGenerator, CubeGivesOnePatchPerFaceNormalToIt) {
  const PatchMesh mesh = Cube();
  const ZELPatchGenerator g = Patched(mesh);
  ASSERT_EQ(g.patchSizes.size(), 6u);
  std::size_t k = 0;
  for (std::size_t p = 0; p < 6; ++p) {
    EXPECT_EQ(g.patchSizes[p], 2);
    for (int j = 0; j < 2; ++j, ++k) {
      const ZELSimpleTriangle& t = g.triangles[k];
      const V3 p0 = ToV3(mesh.vertices[static_cast<std::size_t>(t[0])]);
      const V3 p1 = ToV3(mesh.vertices[static_cast<std::size_t>(t[1])]);
      const V3 p2 = ToV3(mesh.vertices[static_cast<std::size_t>(t[2])]);
      EXPECT_NEAR(PlaneNormal(g, p).Dot(Normalised(Cross(p1 - p0, p2 - p0))), 1.0, 1e-12);
    }
  }
  EXPECT_EQ(g.isolatedCount, 0);
  const SetFigures f = CheckSet(g, mesh, 1.5);
  EXPECT_EQ(f.negativeAreas, 0);
  EXPECT_EQ(f.overlaps, 0);
}

struct NamedMesh {
  const char* name;
  PatchMesh mesh;
  bool convex;
};

std::vector<NamedMesh> Meshes() {
  return {{"icosphere 1280", Icosphere(3), true},
          {"icosphere 20480", Icosphere(5), true},
          {"torus 2304", Torus(48, 24), false},
          {"noisy sphere 5120", Noisy(Icosphere(4), 0.08, 5), false}};
}

TEST(PatchGenerator, InvariantsOnMeshes) {
  for (const NamedMesh& m : Meshes()) {
    SCOPED_TRACE(m.name);
    const ZELPatchGenerator g = Patched(m.mesh);
    EXPECT_EQ(g.mapSize, 768);  // no target area: the side stays as given
    const SetFigures f = CheckSet(g, m.mesh, 1.5);
    std::cout << m.name << ": " << g.patchSizes.size() << " patches, " << g.isolatedCount
              << " isolated, fill " << f.fill << ", compactness " << g.cumulativeCompactness
              << ", negative areas " << f.negativeAreas << " (least " << f.mostNegative << "), overlapping pairs "
              << f.overlaps << "\n";
    EXPECT_GT(f.fill, 0.6);
    ExpectSameSet(g, Patched(m.mesh));

    // With a texel density so high that every patch keeps its own tile,
    // nothing merges: every triangle is a grown one, none faces away from
    // its plane, and on a convex mesh none overlaps another of its patch.
    const ZELPatchGenerator kept = Patched(m.mesh, [](ZELPatchGenerator& s) { s.targetArea = 1e10; });
    const SetFigures k = CheckSet(kept, m.mesh, 1.5);
    EXPECT_EQ(k.negativeAreas, 0);
    // Every member but the seed faces its plane within |cos| >= 0.6.
    for (std::size_t p = 0; p < kept.patches.size(); ++p) {
      const V3 axis = PlaneNormal(kept, p);
      for (std::size_t j = 1; j < kept.patches[p].size(); ++j) {
        const ZELSimpleTriangle& t = m.mesh.triangles[static_cast<std::size_t>(kept.patches[p][j])];
        const V3 p0 = ToV3(m.mesh.vertices[static_cast<std::size_t>(t[0])]);
        const V3 p1 = ToV3(m.mesh.vertices[static_cast<std::size_t>(t[1])]);
        const V3 p2 = ToV3(m.mesh.vertices[static_cast<std::size_t>(t[2])]);
        EXPECT_GE(std::fabs(Normalised(Cross(p0 - p1, p1 - p2)).Dot(axis)), 0.6);
      }
    }
    if (m.convex) {
      EXPECT_EQ(k.overlaps, 0);
    }
    std::cout << m.name << " unmerged: " << kept.patchSizes.size() << " patches, overlapping pairs " << k.overlaps
              << ", map " << kept.mapSize << ", fill " << k.fill << "\n";
  }
}

TEST(PatchGenerator, TargetAreaSizesTheMap) {
  const PatchMesh mesh = Icosphere(3);
  const ZELPatchGenerator g = Patched(mesh, [](ZELPatchGenerator& s) {
    s.targetArea = 250000.0;
    s.blockSize = 4;
  });
  EXPECT_EQ(g.mapSize % 4, 0);
  // The estimate is the square root of the target area stretched by the
  // patches' compactness; packing then moves it by at most a fifth down or a
  // small factor up.
  EXPECT_GT(g.mapSize, 400);
  EXPECT_LT(g.mapSize, 1500);
  const SetFigures f = CheckSet(g, mesh, 1.5);
  EXPECT_GT(f.fill, 0.6);
}

// A 10 x 10 grid facing +z with a thin wall hanging from its edge y = 0,
// from x = start to x = 10: the wall merges into the grid's patch when its
// projection lies inside the grid's box.
PatchMesh GridWithWall(int start, float depth) {
  PatchMesh mesh;
  for (int j = 0; j <= 10; ++j)
    for (int i = 0; i <= 10; ++i) mesh.vertices.push_back({static_cast<float>(i), static_cast<float>(j), 0.0f});
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 10; ++i) {
      const int v00 = j * 11 + i, v10 = v00 + 1, v01 = v00 + 11, v11 = v01 + 1;
      mesh.triangles.push_back({v00, v10, v11});
      mesh.triangles.push_back({v00, v11, v01});
    }
  auto top = [&](int i) {
    if (i >= 0) return i;  // grid vertex (i, 0, 0)
    mesh.vertices.push_back({static_cast<float>(i), 0.0f, 0.0f});
    return static_cast<int>(mesh.vertices.size()) - 1;
  };
  std::vector<int> upper, lower;
  for (int i = start; i <= 10; ++i) {
    upper.push_back(top(i));
    mesh.vertices.push_back({static_cast<float>(i), 0.0f, -depth});
    lower.push_back(static_cast<int>(mesh.vertices.size()) - 1);
  }
  for (std::size_t i = 0; i + 1 < upper.size(); ++i) {
    mesh.triangles.push_back({upper[i + 1], upper[i], lower[i]});
    mesh.triangles.push_back({upper[i + 1], lower[i], lower[i + 1]});
  }
  return mesh;
}

TEST(PatchGenerator, ThinPatchesMergeOnlyIntoATouchingKeptPatchHoldingThem) {
  struct Case {
    const char* what;
    int start;
    float depth;
    bool merged;
  };
  const Case cases[] = {
      {"thin wall inside the grid's box", 0, 0.01f, true},
      {"thin wall reaching past the box", -3, 0.01f, false},
      {"wall thick enough to keep", 0, 2.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatchMesh mesh = GridWithWall(c.start, c.depth);
    const ZELPatchGenerator g = Patched(mesh);
    CheckSet(g, mesh, 1.5);
    // Which patches hold wall triangles (indices from 200 on), and grid ones.
    std::set<int> wallPatches, gridPatches;
    int first = 0;
    for (std::size_t p = 0; p < g.patchSizes.size(); ++p) {
      for (int k = first; k < first + g.patchSizes[p]; ++k)
        (g.triangleIds[static_cast<std::size_t>(k)] >= 200 ? wallPatches : gridPatches).insert(static_cast<int>(p));
      first += g.patchSizes[p];
    }
    ASSERT_EQ(gridPatches.size(), 1u);
    if (c.merged) {
      EXPECT_EQ(g.patchSizes.size(), 1u);
    } else {
      EXPECT_EQ(wallPatches.count(*gridPatches.begin()), 0u);
      EXPECT_GE(g.patchSizes.size(), 2u);
    }
  }
}

// Maps too small for the patches' tiles with gutters of 1.5 texels: the
// gutters narrow a texel at a time until every patch has texels of its own,
// and a saved set, whose boxes a reader rebuilds from the tiles and the
// insets, gives the same boxes back. Where the gutters fit they stay; where
// not even no gutter makes room, the first layout stays.
TEST(PatchGenerator, AMapTooSmallForTheGuttersGetsNarrowerOnesLeavingEveryPatchTexels) {
  struct Case {
    const char* what;
    PatchMesh mesh;
    int mapSize;
    double gutter;
    bool everyPatchHasTexels;
  };
  const Case cases[] = {
      {"51 patches at 32", Noisy(Icosphere(3), 0.05, 5), 32, 0.5, true},
      {"80 patches at 32", Noisy(Icosphere(4), 0.02, 5), 32, 0.0, true},
      {"57 patches at 32", Torus(96, 48), 32, 0.0, true},
      {"22 patches at 32", Torus(48, 24), 32, 1.5, true},
      // A crowded map with a rod's slivers among the tiles: growing them
      // to full gutters would take room the others need.
      {"56 patches with a rod's at 48", Beside(Noisy(Icosphere(3), 0.05, 5), Rod(3, 0.02, 9, 8), 2.0f), 48, 0.5,
       true},
      {"50 patches at 768", Noisy(Icosphere(3), 0.05, 5), 768, 1.5, true},
      {"92 patches at 16", Noisy(Icosphere(4), 0.02, 5), 16, 1.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZELPatchGenerator g = Patched(c.mesh, [&](ZELPatchGenerator& s) { s.mapSize = c.mapSize; });
    EXPECT_EQ(g.mapSize, c.mapSize);
    EXPECT_EQ(g.leftInset, c.gutter);
    EXPECT_EQ(g.bottomInset, c.gutter);
    EXPECT_EQ(g.rightInset, -(c.gutter + 1.0));
    EXPECT_EQ(g.topInset, -(c.gutter + 1.0));
    std::size_t withoutTexels = 0;
    for (std::size_t p = 0; p < g.texelBoxes.size(); ++p) {
      const ZELBoundingBox& b = g.texelBoxes[p];
      if (!(b.maxX > b.minX && b.maxY > b.minY)) ++withoutTexels;
      if (!c.everyPatchHasTexels) continue;
      const ZELRect& r = g.tileRects[p];
      const ZELBoundingBox read = MakeSegmentBox2D(r[0] + g.leftInset, r[1] + g.rightInset, r[3] + g.bottomInset,
                                                   r[2] + g.topInset);
      EXPECT_TRUE(read.minX == b.minX && read.maxX == b.maxX && read.minY == b.minY && read.maxY == b.maxY) << p;
    }
    if (c.everyPatchHasTexels) {
      EXPECT_EQ(withoutTexels, 0u) << "of " << g.texelBoxes.size() << " patches";
      CheckSet(g, c.mesh, c.gutter);
    } else {
      EXPECT_GT(withoutTexels, 0u);
    }
  }
}

// Thin rods, whose long patches set the tiles' scale, on a map of 768 they
// fill a few hundredths of: the thin sides' tiles would leave a patch no
// texels inside full gutters. With the map mostly empty the gutters stay
// 1.5 texels wide: those tiles are grown to the least side (2 x 2 + 2) while
// the long tiles still span the map. (They were narrowed for every patch,
// to 0.5 and to none.)
TEST(PatchGenerator, AThinRodOnAMostlyEmptyMapKeepsItsGutters) {
  const struct {
    const char* what;
    PatchMesh mesh;
  } cases[] = {
      {"nine sides, 12 long, radius 0.1", Rod(12, 0.1, 9, 20)},
      {"twelve sides, 20 long, radius 0.06", Rod(20, 0.06, 12, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ZELPatchGenerator g = Patched(c.mesh);
    EXPECT_EQ(g.mapSize, 768);
    EXPECT_EQ(g.leftInset, 1.5);
    EXPECT_EQ(g.bottomInset, 1.5);
    EXPECT_EQ(g.rightInset, -2.5);
    EXPECT_EQ(g.topInset, -2.5);
    int thinnest = 768, longest = 0;
    for (std::size_t p = 0; p < g.tileRects.size(); ++p) {
      const ZELRect& r = g.tileRects[p];
      thinnest = std::min({thinnest, r[1] - r[0], r[2] - r[3]});
      longest = std::max({longest, r[1] - r[0], r[2] - r[3]});
      const ZELBoundingBox& b = g.texelBoxes[p];
      EXPECT_GE(b.maxX - b.minX, 1.0) << p;
      EXPECT_GE(b.maxY - b.minY, 1.0) << p;
    }
    EXPECT_EQ(thinnest, 6);
    EXPECT_GT(longest, 700);
    const SetFigures figures = CheckSet(g, c.mesh, 1.5);
    EXPECT_LT(figures.fill, 0.06);
  }
}

// A set holding something, to see that failures leave it alone.
ZELPatchGenerator Filled() { return Patched(Cube()); }

void ExpectThrowsKeeping(const PatchMesh& mesh, int mapSize, const char* message) {
  ZELPatchGenerator g = Filled();
  const ZELPatchGenerator before = Filled();
  g.mapSize = mapSize;
  const auto tri = mesh.Triangulation();
  try {
    g.Generate(*tri);
    ADD_FAILURE() << "no throw";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), message);
  }
  g.mapSize = before.mapSize;
  ExpectSameSet(g, before);
  EXPECT_EQ(g.directions.size(), before.directions.size());
  EXPECT_EQ(g.patches.size(), before.patches.size());
  EXPECT_EQ(g.triangles.size(), before.triangles.size());
}

TEST(PatchGenerator, MeshWithoutSurfaceOrUnpackableTilesThrowsKeepingTheLists) {
  ExpectThrowsKeeping(PatchMesh{}, 768, "no surface to texture");
  ExpectThrowsKeeping(OneTriangle({1, 1, 1}, {1, 1, 1}, {1, 1, 1}), 768, "no surface to texture");
  // Six tiles cannot share a fixed map of 2 x 2 texels.
  ExpectThrowsKeeping(Cube(), 2, "texture patches do not fit the map");
}

TEST(PatchGenerator, SecondRunReplacesEverything) {
  ZELPatchGenerator g = Patched(Icosphere(3));
  const auto tri = Cube().Triangulation();
  g.mapSize = 768;
  ASSERT_TRUE(g.Generate(*tri));
  ExpectSameSet(g, Patched(Cube()));
  EXPECT_EQ(g.bases.size(), 6u);
}

// Cancels through the progress manager when the n-th patch starts growing.
class CancelAt : public TraceCapture {
public:
  explicit CancelAt(int n) : n(n) {}
  int Deliver(const char* text, std::uint32_t count) override {
    if (std::strncmp(text, "growing patch ", 14) == 0 && ++started == n) CVGProgressManager::Instance().Cancel();
    return TraceCapture::Deliver(text, count);
  }
  int n, started = 0;
};

TEST(PatchGenerator, CancelStopsBeforeTheNextSeed) {
  const PatchMesh mesh = Noisy(Icosphere(4), 0.08, 5);
  const auto tri = mesh.Triangulation();
  const std::size_t full = Patched(mesh).patches.size();
  ASSERT_GT(full, 20u);
  for (int n : {1, 5, 20}) {
    SCOPED_TRACE(n);
    ZELPatchGenerator g;
    bool finished = true;
    int started = 0;
    {
      CancelAt cancel(n);
      finished = g.Generate(*tri);
      started = cancel.started;
    }
    EXPECT_FALSE(finished);
    EXPECT_EQ(started, n);
    EXPECT_TRUE(g.patches.empty());
    EXPECT_TRUE(g.triangles.empty());
    EXPECT_TRUE(g.bases.empty());
  }
}

}  // namespace
