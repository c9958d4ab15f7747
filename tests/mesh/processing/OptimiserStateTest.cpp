// The mesh optimiser's state: quality levels and length scale, the vertex
// measures (normals, scales, unstable vertices), the packed stiffness record,
// and the spread of silhouette offsets over a mesh without cameras.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "silhouette/ZELSharpnessMap.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/TraceCapture.h"

namespace {

ZELSmoothMesh NoCameras(bool subdivisionMode = false) {
  return ZELSmoothMesh({}, {}, subdivisionMode, 2, false);
}

CVGVector3 At(const TestMesh& mesh, int v) {
  const ZELFloatVector3& p = mesh.vertices[static_cast<std::size_t>(v)];
  return {p.x, p.y, p.z};
}

TEST(OptimiserState, QualityLevelsAndLengthScale) {
  // A box whose diagonal is 13.
  hvector<ZELFloatVector3> box;
  box.push_back({1.0f, -2.0f, 0.0f});
  box.push_back({4.0f, 2.0f, 12.0f});
  struct Row {
    int level;
    double fraction;
    double second;
  };
  for (bool subdivision : {false, true}) {
    ZELSmoothMesh optimiser = NoCameras(subdivision);
    EXPECT_EQ(optimiser.StepFraction(), 0.005);
    EXPECT_EQ(optimiser.LevelCount(), 2);
    for (const Row& row : {Row{0, 0.02, 8.0}, Row{1, 0.005, 8.0}, Row{2, 0.0025, 16.0},
                           Row{-1, 0.005, 8.0}, Row{3, 0.005, 8.0}}) {
      SCOPED_TRACE(testing::Message() << "level " << row.level << " subdivision " << subdivision);
      // Each call starts from the defaults: level 2 first, then the row.
      optimiser.SetQuality(2);
      optimiser.SetQuality(row.level);
      EXPECT_EQ(optimiser.StepFraction(), row.fraction);
      EXPECT_EQ(optimiser.FirstCoefficient(), 0.0);
      EXPECT_EQ(optimiser.SecondCoefficient(), row.second);
      EXPECT_EQ(optimiser.ThirdCoefficient(), 8.0);
      const ZELSmoothMesh::LengthScale scale = optimiser.ComputeLengthScale(box);
      const double h = 13.0 * row.fraction * (subdivision ? 16.0 : 1.0);
      EXPECT_NEAR(scale.s, 13.0, 1e-12);
      EXPECT_NEAR(scale.h, h, 1e-12);
      EXPECT_NEAR(scale.A, 0.2 * h, 1e-12);
      EXPECT_NEAR(scale.B, 0.5 * h, 1e-12);
    }
  }
}

TEST(OptimiserState, VertexNormalsAndScales) {
  TestMesh sphere = Icosphere(2);
  // A vertex on no triangle.
  sphere.vertices.push_back({3.0f, 3.0f, 3.0f});
  const int isolated = static_cast<int>(sphere.vertices.size()) - 1;

  ZELDoubleVectors normals;
  TraceCapture trace;
  ComputeVertexNormals(normals, sphere.vertices, sphere.triangles);
  ASSERT_EQ(normals.size(), sphere.vertices.size());
  for (int v = 0; v < isolated; ++v) {
    EXPECT_NEAR(normals[static_cast<std::size_t>(v)].Length(), 1.0, 1e-12);
    EXPECT_GT(normals[static_cast<std::size_t>(v)].Dot(At(sphere, v)), 0.99) << v;
  }
  const CVGVector3& zero = normals[static_cast<std::size_t>(isolated)];
  EXPECT_EQ(zero.x, 0.0);
  EXPECT_EQ(zero.y, 0.0);
  EXPECT_EQ(zero.z, 0.0);
  EXPECT_EQ(std::count(trace.Lines().begin(), trace.Lines().end(), "WARNING undefined normal!"), 1);

  // Scales against the shortest edge to any vertex sharing a triangle,
  // on a jittered sphere so that the edges differ.
  for (std::size_t v = 0; v + 1 < sphere.vertices.size(); ++v) {
    const float f = 1.0f + 0.05f * std::sin(static_cast<float>(v) * 1.7f);
    sphere.vertices[v] = sphere.vertices[v] * f;
  }
  ZELSmoothMesh optimiser = NoCameras();
  optimiser.ComputeVertexScales(sphere.vertices, sphere.triangles);
  ASSERT_EQ(optimiser.VertexScales().size(), sphere.vertices.size());
  for (int v = 0; v < static_cast<int>(sphere.vertices.size()); ++v) {
    double shortest = 1e6;
    for (const ZELSimpleTriangle& t : std::as_const(sphere.triangles))
      for (int k = 0; k < 3; ++k)
        if (t[k] == v)
          for (int j = 1; j < 3; ++j)
            shortest = std::min(shortest, (At(sphere, t[(k + j) % 3]) - At(sphere, v)).Length());
    EXPECT_EQ(optimiser.VertexScales()[static_cast<std::size_t>(v)], shortest) << v;
  }
  EXPECT_EQ(optimiser.VertexScales()[static_cast<std::size_t>(isolated)], 1e6);
}

// Two triangles folded along the edge from vertex 0 to vertex 1 so that
// each face makes the cosine c with the normal of both fold vertices;
// optionally a third, flat triangle at vertex 1 (tilting its normal towards
// the flat side), the folded triangle listed first or second, and an
// isolated vertex last (vertex 4, used only by the third triangle, is
// isolated without it).
TestMesh Fold(double c, bool third, bool foldedFirst) {
  const double phi = 2.0 * std::asin(c);
  TestMesh mesh;
  mesh.vertices.push_back({0.0f, 0.0f, 0.0f});
  mesh.vertices.push_back({1.0f, 0.0f, 0.0f});
  mesh.vertices.push_back({0.5f, 1.0f, 0.0f});
  mesh.vertices.push_back({0.5f, static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi))});
  mesh.vertices.push_back({1.5f, 1.0f, 0.0f});
  mesh.vertices.push_back({5.0f, 5.0f, 5.0f});
  const ZELSimpleTriangle flat{0, 1, 2}, folded{1, 0, 3};
  if (foldedFirst) {
    mesh.triangles.push_back(folded);
    mesh.triangles.push_back(flat);
  } else {
    mesh.triangles.push_back(flat);
    mesh.triangles.push_back(folded);
  }
  if (third) mesh.triangles.push_back({1, 4, 2});
  return mesh;
}

TEST(OptimiserState, UnstableVerticesOnAFold) {
  struct Row {
    const char* name;
    double cosine;
    bool third, foldedFirst;
    std::set<int> expected;
  };
  const std::vector<Row> rows = {
      {"just below 0.1, tie: the mark leaves corner k (vertex 0)", 0.0999, false, false, {1, 4, 5}},
      {"just below 0.1, tie: the mark leaves corner k (vertex 1)", 0.0999, false, true, {0, 4, 5}},
      {"just above 0.1", 0.1001, false, false, {4, 5}},
      {"vertex 1 folds more: it keeps the mark", 0.0999, true, true, {1, 5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TestMesh mesh = Fold(row.cosine, row.third, row.foldedFirst);
    ZELDoubleVectors normals;
    std::set<int> set = {42};
    TraceCapture trace;
    FindUnstableVertices(normals, mesh.vertices, mesh.triangles, set);
    EXPECT_EQ(set, row.expected);
    EXPECT_TRUE(trace.Lines().empty());
    // The fold's own geometry: the cosine at vertex 0 is the one asked for.
    if (!row.third) {
      const CVGVector3 n0 = normals[0];
      EXPECT_NEAR(n0.Dot(CVGVector3(0, 0, 1)), row.cosine, 1e-6);
    }
    EXPECT_EQ(normals[5].Length(), 0.0);
  }
}

TEST(OptimiserState, PackedSymmetricRecord) {
  const CVGFixedSizeMatrix<3, 3> m(1, 2, 4, 2, 3, 5, 4, 5, 6);
  ZELPackedSymmetric3 packed{};
  SetPackedSymmetric3(packed, m);
  EXPECT_EQ(packed, (ZELPackedSymmetric3{1, 2, 3, 4, 5, 6}));
  // The smoother reads the record in the same order.
  const double v[3] = {0.5, -1.0, 2.0};
  double out[3];
  PackedSymmetricTimes(packed, v, out);
  const CVGVector3 expected = m * CVGVector3(v[0], v[1], v[2]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], expected[i]);
  ZELPackedSymmetric3 sum{};
  AddSixVectors(sum, packed, ZELPackedSymmetric3{10, 20, 30, 40, 50, 60});
  EXPECT_EQ(sum, (ZELPackedSymmetric3{11, 22, 33, 44, 55, 66}));
}

// The strip of 4 x 1 unit cells: bottom row 0 to 4, top row 5 to 9.
// Offsets flow against the direction of the triangles' corners.
TEST(OptimiserState, RingGrowthAndFallOff) {
  const TestMesh strip = Grid(4, 1);
  ZELSmoothMesh optimiser = NoCameras();
  optimiser.ComputeVertexScales(strip.vertices, strip.triangles);
  optimiser.ResetSilhouetteOffsets();
  optimiser.AddSilhouetteOffset(0, 1.0, 1.0);
  optimiser.AddSilhouetteOffset(5, 3.0, 2.0);
  const ZELSmoothMesh::Rings rings = optimiser.GrowSilhouetteRings(strip.triangles);
  // Vertex 6 averages 0 and 5; every later ring copies the ring before.
  const std::vector<int> levels = {0, 2, 3, 4, 5, 0, 1, 2, 3, 4};
  EXPECT_EQ(rings.levels, levels);
  EXPECT_EQ(rings.J, 6);
  auto f = [](int g) { return std::max(0.0, (std::pow(4.0, -(g / 6.0) * (g / 6.0)) - 0.25) / 0.75); };
  for (int v = 0; v < 10; ++v) {
    const double offset = v == 0 ? 1.0 : v == 5 ? 3.0 : 2.0;
    const double weight = v == 0 ? 1.0 : v == 5 ? 2.0 : 1.5;
    EXPECT_NEAR(optimiser.VertexOffsets()[v], offset * f(levels[v]), 1e-12) << v;
    EXPECT_NEAR(optimiser.VertexWeights()[v], weight * f(levels[v]), 1e-12) << v;
  }
  EXPECT_EQ(f(0), 1.0);
}

// (L x)_i: the mean over the corners at i of the next corner's value, less
// x_i.
std::vector<double> Umbrella(const TestMesh& mesh, const std::vector<double>& x) {
  std::vector<double> sum(x.size(), 0.0), count(x.size(), 0.0);
  for (const ZELSimpleTriangle& t : std::as_const(mesh.triangles))
    for (int k = 0; k < 3; ++k) {
      sum[static_cast<std::size_t>(t[k])] += x[static_cast<std::size_t>(t[(k + 1) % 3])];
      count[static_cast<std::size_t>(t[k])] += 1;
    }
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = sum[i] / count[i] - x[i];
  return y;
}

TEST(OptimiserState, SpreadSmoothsWithStepOneOverSpreading) {
  const TestMesh grid = Grid(6, 3);
  for (double spreading : {1.0, 0.25}) {
    SCOPED_TRACE(spreading);
    auto seeded = [&](ZELSmoothMesh& optimiser) {
      optimiser.SetQuality(2);
      optimiser.SetSpreadingCoefficient(spreading);
      optimiser.ComputeVertexScales(grid.vertices, grid.triangles);
      optimiser.ResetSilhouetteOffsets();
      optimiser.AddSilhouetteOffset(0, 0.5, 1.0);
      optimiser.AddSilhouetteOffset(10, -0.25, 0.5);
      optimiser.AddSilhouetteOffset(27, 1.0, 2.0);
    };
    ZELSmoothMesh reference = NoCameras();
    seeded(reference);
    reference.GrowSilhouetteRings(grid.triangles);
    ZELSmoothMesh optimiser = NoCameras();
    seeded(optimiser);
    optimiser.SpreadSilhouetteOffsets(grid.vertices, grid.triangles);

    // x - h a L x = x0 with a = 16 / 8 and h = 1 / spreading.
    const double ha = 2.0 / spreading;
    for (int list = 0; list < 2; ++list) {
      const std::vector<double>& x0 = list == 0 ? reference.VertexWeights() : reference.VertexOffsets();
      const std::vector<double>& x = list == 0 ? optimiser.VertexWeights() : optimiser.VertexOffsets();
      const std::vector<double> Lx = Umbrella(grid, x);
      double moved = 0.0;
      for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(x[i] - ha * Lx[i], x0[i], 1e-6) << "list " << list << " vertex " << i;
        moved = std::max(moved, std::abs(x[i] - x0[i]));
      }
      EXPECT_GT(moved, 0.01);
    }
    for (double w : optimiser.VertexWeights()) EXPECT_GE(w, 0.0);
  }
}

TEST(OptimiserState, NothingWeightedGivesZeros) {
  const TestMesh grid = Grid(5, 5);
  ZELSmoothMesh optimiser = NoCameras();
  optimiser.ComputeVertexScales(grid.vertices, grid.triangles);
  optimiser.ResetSilhouetteOffsets();
  optimiser.SpreadSilhouetteOffsets(grid.vertices, grid.triangles);
  optimiser.NormaliseSilhouetteOffsets();
  for (std::size_t v = 0; v < grid.vertices.size(); ++v) {
    EXPECT_EQ(optimiser.VertexOffsets()[v], 0.0);
    EXPECT_EQ(optimiser.VertexWeights()[v], 0.0);
  }
  optimiser.ResetSilhouetteOffsets();
  EXPECT_EQ(optimiser.GrowSilhouetteRings(grid.triangles).J, 1);
}

TEST(OptimiserState, ConcavityHeights) {
  TestMesh grid = Grid(6, 6);
  const int dent = 2 * 7 + 2, bump = 4 * 7 + 4;
  grid.vertices[dent].z = -0.3f;
  grid.vertices[bump].z = 0.2f;
  grid.vertices.push_back({9.0f, 9.0f, 9.0f});
  ZELDoubleVectors normals;
  ComputeVertexNormals(normals, grid.vertices, grid.triangles);
  const std::vector<float> c = NoCameras().ComputeConcavityHeights(normals, grid.vertices, grid.triangles);
  EXPECT_NEAR(c[dent], 0.3f, 1e-6);
  EXPECT_LT(c[bump], 0.0f);
  EXPECT_EQ(c.back(), -1e6f);
  // Far from both, the grid is flat.
  for (int v : {0, 6, 42, 48}) EXPECT_EQ(c[static_cast<std::size_t>(v)], 0.0f) << v;
  // A dent's spread default moves it outwards by its height.
  ZELSmoothMesh optimiser = NoCameras();
  optimiser.SetSpreadingCoefficient(1e9);  // next to no smoothing
  optimiser.ComputeVertexScales(grid.vertices, grid.triangles);
  optimiser.ResetSilhouetteOffsets();
  optimiser.SpreadSilhouetteOffsets(grid.vertices, grid.triangles);
  optimiser.NormaliseSilhouetteOffsets();
  EXPECT_NEAR(optimiser.VertexOffsets()[dent], 0.3, 1e-6);
  EXPECT_NEAR(optimiser.VertexWeights()[dent], 0.5, 1e-6);
}

// Masks of 40 x 30 pixels with a square object of side 10 + 4 i.
hvector<CVGPackedArray2D<char>> SquareMasks(int count) {
  hvector<CVGPackedArray2D<char>> masks;
  for (int i = 0; i < count; ++i) {
    CVGMemoryArray2D<char> mask(40, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) mask.Row(y)[x].value = x >= 5 && x < 15 + 4 * i && y >= 5 && y < 15 + 4 * i ? 0 : 1;
    masks.push_back(CVGPackedArray2D<char>(mask));
  }
  return masks;
}

TEST(OptimiserState, InitialiseSnakeBuildsTheMapsOnce) {
  const TestMesh mesh = Icosphere(0);
  hvector<CVGPerspectiveCameraModel> cameras(2, CVGPerspectiveCameraModel());
  const hvector<CVGPackedArray2D<char>> masks = SquareMasks(2);
  ZELSmoothMesh optimiser(cameras, masks, false, 2, false);
  {
    TraceCapture trace;
    optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);
    const std::vector<std::string> building(trace.Lines().begin(), trace.Lines().end());
    EXPECT_NE(std::find(building.begin(), building.end(), "building sharpness map 0"), building.end());
    EXPECT_NE(std::find(building.begin(), building.end(), "building sharpness map 1"), building.end());
  }
  ASSERT_EQ(optimiser.MapCount(), 2);
  ASSERT_EQ(optimiser.ConstrainedMasks().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // Both maps are of the mask itself: a square of (10 + 4 i)^2 pixels,
    // its outline through the centres of the background pixels around it.
    const double side = 10 + 4 * i + 1;
    EXPECT_NEAR(RasterPolygonArea(optimiser.MaskMap(i).Silhouette()), side * side, side) << i;
    EXPECT_EQ(RasterPolygonArea(optimiser.MaskMap(i).Silhouette()),
              RasterPolygonArea(optimiser.ConstrainedMap(i).Silhouette()));
    EXPECT_EQ(optimiser.ConstrainedMasks()[static_cast<std::size_t>(i)].Body(),
              masks[static_cast<std::size_t>(i)].Body());
  }
  // Existing maps are kept.
  const ZELSharpnessMap* first = &optimiser.MaskMap(0);
  TraceCapture again;
  optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);
  EXPECT_EQ(&optimiser.MaskMap(0), first);
  for (const std::string& line : again.Lines()) EXPECT_EQ(line.find("building sharpness map"), std::string::npos);
}

TEST(OptimiserState, InitialiseSnakeStopsWhenCancelled) {
  const TestMesh mesh = Icosphere(0);
  ZELSmoothMesh optimiser(hvector<CVGPerspectiveCameraModel>(1, CVGPerspectiveCameraModel()), SquareMasks(1),
                          false, 2, false);
  {
    // The operation that runs it, cancelled.
    CVGIntervalProgressReporter operation;
    CVGProgressManager::Instance().Cancel();
    try {
      optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "aborted before task done");
    }
  }
  CVGProgressManager::Instance().cancelFlag = false;
  EXPECT_EQ(optimiser.MapCount(), 0);
  optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);
  EXPECT_EQ(optimiser.MapCount(), 1);
}

}  // namespace
