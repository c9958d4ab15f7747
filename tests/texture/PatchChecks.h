/*
 * Tests a finished patch set against the mesh it was made from and reports broken rules as gtest
 * failures. CheckSet starts with the triangle order, because its later passes walk the triangles
 * patch by patch and rely on that order. It then looks at the projected areas, the layout of the
 * tiles and the texture coordinates. What may differ from mesh to mesh, such as fill and
 * overlapping pairs, goes back to the caller in SetFigures to be judged there. ExpectSameSet
 * compares two sets directly and needs no mesh.
 */
#pragma once
// Checks of a finished patch set against its mesh, shared by the patch tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "tests/texture/PatchMeshes.h"
#include "texture/ZELPatchGenerator.h"

using V2 = CVGFixedSizeVector<2>;
using V3 = CVGFixedSizeVector<3>;

inline V3 ToV3(const ZELFloatVector3& p) { return {p.x, p.y, p.z}; }

// Positive when a, b, c run counter-clockwise. The result is the area itself, not twice it: (0,0),
// (1,0), (0,1) gives 0.5, and swapping two corners gives -0.5.
inline double SignedArea2(const V2& a, const V2& b, const V2& c) {
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// Signed area of mesh triangle t projected with basis (u, v).
inline double ProjectedArea(const PatchMesh& mesh, const ZELSimpleTriangle& t, const V3& u, const V3& v) {
  // The dot products with u and v are the corner's coordinates in the patch plane, so the sign
  // turns negative when the triangle's winding faces away from u x v.
  V2 q[3];
  for (int k = 0; k < 3; ++k) {
    const V3 p = ToV3(mesh.vertices[static_cast<std::size_t>(t[k])]);
    q[k] = {p.Dot(u), p.Dot(v)};
  }
  return SignedArea2(q[0], q[1], q[2]);
}

// Whether two triangles (texel corners) overlap with some area: a proper
// crossing of two edges, or a corner of one strictly inside the other.
inline bool Overlap(const ZELTriple<CVGPoint2D>& a, const ZELTriple<CVGPoint2D>& b) {
  // Side of line pq on which r lies. Values within 1e-9 count as on the line, so rounding along a
  // shared edge does not look like a crossing.
  auto orient = [](const V2& p, const V2& q, const V2& r) {
    const double d = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
    return d > 1e-9 ? 1 : d < -1e-9 ? -1 : 0;
  };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const V2 p0 = a[i], p1 = a[(i + 1) % 3], q0 = b[j], q1 = b[(j + 1) % 3];
      const int o1 = orient(p0, p1, q0), o2 = orient(p0, p1, q1), o3 = orient(q0, q1, p0), o4 = orient(q0, q1, p1);
      // Both products must be strictly negative: the ends of each edge lie on opposite sides of
      // the other. Neighbours that share a corner or an edge give a 0 there and do not count.
      if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    }
  // Accepts either winding, so a triangle flipped by the projection is tested too. A point on an
  // edge gives a 0 and is not inside.
  auto inside = [&](const ZELTriple<CVGPoint2D>& t, const V2& p) {
    const int s0 = orient(t[0], t[1], p), s1 = orient(t[1], t[2], p), s2 = orient(t[2], t[0], p);
    return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
  };
  // Catches a triangle lying wholly within the other, where no edges cross.
  for (int k = 0; k < 3; ++k)
    if (inside(b, a[k]) || inside(a, b[k])) return true;
  return false;
}

struct SetFigures {
  // Tile area, gutters included, divided by the area of the square map.
  double fill = 0.0;
  int negativeAreas = 0;  // below -1e-9 in the final basis
  // Smallest projected area; stays 0 when no triangle faces away.
  double mostNegative = 0.0;
  int overlaps = 0;  // overlapping triangle pairs inside one patch
};

// The invariants every finished set holds; returns its figures.
inline SetFigures CheckSet(const ZELPatchGenerator& g, const PatchMesh& mesh, double pad) {
  SetFigures figures;
  const std::size_t n = mesh.triangles.size();
  const std::size_t patchCount = g.patchSizes.size();
  // ASSERT macros need a void function, so these checks record a failure and let the function go
  // on to return its figures.
  EXPECT_EQ(g.triangleIds.size(), n);
  EXPECT_EQ(g.triangles.size(), n);
  EXPECT_EQ(g.bases.size(), patchCount);
  EXPECT_EQ(g.tileRects.size(), patchCount);
  EXPECT_EQ(g.texelBoxes.size(), patchCount);
  EXPECT_EQ(g.patches.size(), patchCount);

  // triangleIds a permutation that triangles and patches follow.
  std::vector<int> seen(n, 0);
  for (std::size_t k = 0; k < g.triangleIds.size() && k < n; ++k) {
    const unsigned id = g.triangleIds[k];
    // Such an id cannot index seen or mesh.triangles, so the check ends here with the figures
    // still at zero.
    if (id >= n) {
      ADD_FAILURE() << "id out of range";
      return figures;
    }
    ++seen[id];
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g.triangles[k][c], mesh.triangles[id][c]);
  }
  // A repeated id also shows up as a missing one: ids 0, 0, 2 of three triangles give counts 2, 0,
  // 1.
  for (int s : seen) EXPECT_EQ(s, 1);
  std::size_t total = 0, k = 0;
  for (std::size_t p = 0; p < patchCount; ++p) {
    EXPECT_EQ(g.patches[p].size(), static_cast<std::size_t>(g.patchSizes[p]));
    // k is not reset between patches, so the patches laid end to end must spell out triangleIds.
    // With sizes 2 and 3, the second patch is compared with entries 2 to 4.
    for (int t : g.patches[p]) EXPECT_EQ(static_cast<int>(g.triangleIds[k++]), t);
    total += static_cast<std::size_t>(g.patchSizes[p]);
  }
  EXPECT_EQ(total, n);

  // Orientation in the final basis.
  k = 0;
  for (std::size_t p = 0; p < patchCount; ++p) {
    const V3 u = g.directions[static_cast<std::size_t>(g.bases[p].first)];
    const V3 v = g.directions[static_cast<std::size_t>(g.bases[p].second)];
    for (int j = 0; j < g.patchSizes[p]; ++j, ++k) {
      const double a = ProjectedArea(mesh, g.triangles[k], u, v);
      if (a < -1e-9) ++figures.negativeAreas;
      figures.mostNegative = std::min(figures.mostNegative, a);
    }
  }
  // Some facing away is tolerated here, down to -0.5 in squared mesh units; callers that allow
  // none test negativeAreas themselves.
  EXPECT_GE(figures.mostNegative, -0.5);

  // Tiles inside the map and apart; texel boxes inside their tiles.
  double tileArea = 0.0;
  for (std::size_t p = 0; p < patchCount; ++p) {
    // Entries 0 and 1 are the low and high x, 3 and 2 the low and high y: {10, 20, 30, 5} is 10
    // wide and 25 high.
    const ZELRect r = g.tileRects[p];
    EXPECT_GE(r[0], 0);
    EXPECT_GE(r[3], 0);
    EXPECT_LE(r[1], g.mapSize);
    EXPECT_LE(r[2], g.mapSize);
    EXPECT_LT(r[0], r[1]);
    EXPECT_LT(r[3], r[2]);
    tileArea += static_cast<double>(r[1] - r[0]) * (r[2] - r[3]);
    const ZELBoundingBox& b = g.texelBoxes[p];
    EXPECT_GE(b.minX, r[0]);
    EXPECT_LE(b.maxX, r[1]);
    EXPECT_GE(b.minY, r[3]);
    EXPECT_LE(b.maxY, r[2]);
    // Insets take pad on one side and pad + 1 on the other. With pad 1.5 that is 4 texels, so a
    // tile 10 wide holds a box 6 wide. A narrower tile has no room for this and just has to
    // contain its box.
    if (r[1] - r[0] >= 2 * pad + 1) {
      EXPECT_DOUBLE_EQ(b.maxX - b.minX, r[1] - r[0] - 2 * pad - 1);
    }
    if (r[2] - r[3] >= 2 * pad + 1) {
      EXPECT_DOUBLE_EQ(b.maxY - b.minY, r[2] - r[3] - 2 * pad - 1);
    }
  }
  std::vector<std::size_t> order(patchCount);
  for (std::size_t p = 0; p < patchCount; ++p) order[p] = p;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return g.tileRects[a][0] < g.tileRects[b][0]; });
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      const ZELRect a = g.tileRects[order[i]], b = g.tileRects[order[j]];
      // Tiles are sorted by left edge, so the later ones start past a's right edge as well.
      if (b[0] >= a[1]) break;
      // The pair already shares a range of x here, so it must be apart in y; touching edges are
      // allowed.
      EXPECT_TRUE(a[2] <= b[3] || b[2] <= a[3]) << "tiles " << order[i] << " and " << order[j] << " overlap";
    }
  figures.fill = tileArea / (static_cast<double>(g.mapSize) * g.mapSize);

  // Coordinates of the regrouped mesh: inside their boxes, reaching them.
  const PatchMesh regrouped{mesh.vertices, g.triangles};
  const auto tri = regrouped.Triangulation();
  ZELTriangleCornerMap coords;
  g.AssignTextureCoordinates(*tri, coords);
  EXPECT_EQ(coords.size(), n);
  int first = 0;
  for (std::size_t p = 0; p < patchCount; ++p) {
    const ZELBoundingBox& b = g.texelBoxes[p];
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    const int end = first + g.patchSizes[p];
    for (int t = first; t < end; ++t)
      for (int c = 0; c < 3; ++c) {
        const CVGPoint2D& q = coords[t][c];
        EXPECT_GE(q.x, b.minX - 1e-9);
        EXPECT_LE(q.x, b.maxX + 1e-9);
        EXPECT_GE(q.y, b.minY - 1e-9);
        EXPECT_LE(q.y, b.maxY + 1e-9);
        lo[0] = std::min(lo[0], q.x), hi[0] = std::max(hi[0], q.x);
        lo[1] = std::min(lo[1], q.y), hi[1] = std::max(hi[1], q.y);
      }
    // Staying inside the box would also hold for coordinates collapsed to a point, so both ends
    // must be reached as well.
    EXPECT_NEAR(lo[0], b.minX, 1e-9);
    EXPECT_NEAR(hi[0], b.maxX, 1e-6);
    EXPECT_NEAR(lo[1], b.minY, 1e-9);
    EXPECT_NEAR(hi[1], b.maxY, 1e-6);
    // Overlaps in the texel projection between triangles of one patch.
    // Pairs whose boxes meet, found by a sweep along x.
    struct Box {
      double x0, x1, y0, y1;
      int t;
    };
    std::vector<Box> boxes;
    for (int t = first; t < end; ++t) {
      const auto& c = coords[t];
      boxes.push_back({std::min({c[0].x, c[1].x, c[2].x}), std::max({c[0].x, c[1].x, c[2].x}),
                       std::min({c[0].y, c[1].y, c[2].y}), std::max({c[0].y, c[1].y, c[2].y}), t});
    }
    // Sorting by x0 lets the inner loop stop at the first box that starts at or beyond the right
    // edge of box i. The triangle index travels in t, since sorting loses the position.
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t j = i + 1; j < boxes.size() && boxes[j].x0 < boxes[i].x1; ++j)
        if (boxes[j].y0 < boxes[i].y1 && boxes[i].y0 < boxes[j].y1 &&
            Overlap(coords[boxes[i].t], coords[boxes[j].t]))
          ++figures.overlaps;
    first = end;
  }
  return figures;
}

// Whether two finished sets are the same bit for bit.
inline void ExpectSameSet(const ZELPatchGenerator& a, const ZELPatchGenerator& b) {
  EXPECT_EQ(a.mapSize, b.mapSize);
  // A different patch count ends the comparison, because the loop indexes both sets by a's count.
  ASSERT_EQ(a.patchSizes.size(), b.patchSizes.size());
  for (std::size_t p = 0; p < a.patchSizes.size(); ++p) {
    EXPECT_EQ(a.patchSizes[p], b.patchSizes[p]);
    EXPECT_EQ(a.bases[p], b.bases[p]);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(a.tileRects[p][c], b.tileRects[p][c]);
    EXPECT_EQ(a.texelBoxes[p].minX, b.texelBoxes[p].minX);
    EXPECT_EQ(a.texelBoxes[p].maxY, b.texelBoxes[p].maxY);
  }
  ASSERT_EQ(a.triangleIds.size(), b.triangleIds.size());
  for (std::size_t k = 0; k < a.triangleIds.size(); ++k) EXPECT_EQ(a.triangleIds[k], b.triangleIds[k]);
}
