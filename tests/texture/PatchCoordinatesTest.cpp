// Patch texture coordinates and patch-border vertices: against brute force,
// through a subdivided run (NSUB 4), through the record copy and the binary
// model, and the refusal of sets that do not match their mesh.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <sstream>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "tests/texture/PatchChecks.h"

namespace {

// No target area is set, so the map keeps the given side. Generate returns false when cancelled,
// hence the check on its result.
ZELPatchGenerator Generated(const PatchMesh& mesh, int mapSize = 768) {
  ZELPatchGenerator g;
  g.mapSize = mapSize;
  const auto tri = mesh.Triangulation();
  EXPECT_TRUE(g.Generate(*tri));
  return g;
}

// Marks by brute force: vertices used by triangles of two or more patches,
// each patch triangle standing for nsub consecutive mesh triangles.
std::vector<char> BruteForceMarks(const ZELPatchGenerator& g, const PatchMesh& mesh, int nsub) {
  // Sets drop repeats: a vertex shared by six triangles of one patch still has one user, and a
  // vertex of no triangle has none.
  std::vector<std::set<int>> users(mesh.vertices.size());
  // t runs on across the patches, so the mesh must be in patch order. With sizes 2 and 3 and nsub
  // 4, the first patch takes triangles 0 to 7 and the second 8 to 19.
  std::size_t t = 0;
  for (std::size_t p = 0; p < g.patchSizes.size(); ++p)
    for (int j = 0; j < g.patchSizes[p] * nsub; ++j, ++t)
      for (int c = 0; c < 3; ++c) users[static_cast<std::size_t>(mesh.triangles[t][c])].insert(static_cast<int>(p));
  std::vector<char> marks;
  for (const auto& u : users) marks.push_back(u.size() >= 2 ? 1 : 0);
  return marks;
}

// Compares the generator's marks with the brute-force ones. The mesh must be regrouped in patch
// order, and nsub goes to the brute-force side alone; MarkPatchBoundaryVertices is not passed it.
void ExpectMarks(const ZELPatchGenerator& g, const PatchMesh& regrouped, int nsub) {
  const auto tri = regrouped.Triangulation();
  const hvector<unsigned char> marks = g.MarkPatchBoundaryVertices(*tri);
  const std::vector<char> expected = BruteForceMarks(g, regrouped, nsub);
  ASSERT_EQ(marks.size(), expected.size());
  int marked = 0;
  for (std::size_t v = 0; v < expected.size(); ++v) {
    EXPECT_EQ(marks[v], expected[v]) << "vertex " << v;
    marked += expected[v];
  }
  // Two sides that agree on marking nothing would pass the loop, so at least one border vertex is
  // required. A set of a single patch would fail here.
  EXPECT_GT(marked, 0);
}

TEST(PatchBorders, MarksAreTheVerticesOfTwoOrMorePatches) {
  for (const PatchMesh& mesh : {Icosphere(3), Torus(48, 24), Noisy(Icosphere(4), 0.08, 5)}) {
    const ZELPatchGenerator g = Generated(mesh);
    // A vertex of no triangle stays unmarked.
    PatchMesh regrouped{mesh.vertices, g.triangles};
    // Appended last, so the vertex indices in the triangles stay valid and the list of marks grows
    // by one.
    regrouped.vertices.push_back({5, 5, 5});
    ExpectMarks(g, regrouped, 1);
  }
}

// Patches are counted in base triangles while coordinates and marks are made for the subdivided
// mesh, so this test covers the step from one count to the other.
TEST(PatchCoordinates, SubdividedRunCoversFourFineTrianglesPerPatchTriangle) {
  const PatchMesh base = Icosphere(2);
  const PatchMesh fine = Subdivide(base, true);
  ZELPatchGenerator g;
  const auto coarseTri = base.Triangulation(), fineTri = fine.Triangulation();
  ASSERT_TRUE(g.GeneratePatches(*coarseTri, *fineTri));
  EXPECT_EQ(g.directions.size(), 42u);
  // Directions come in opposite pairs, 0 with 1, 2 with 3 and so on, so the sum of a pair has no
  // length.
  for (std::size_t i = 0; i < 42; i += 2) {
    const V3 a = g.directions[i], b = g.directions[i + 1];
    EXPECT_NEAR((a + b).Length(), 0.0, 1e-15);
  }
  // Checked against the base mesh, because triangleIds and patchSizes refer to its triangles and
  // not to the fine ones.
  const SetFigures f = CheckSet(g, base, 1.5);
  EXPECT_EQ(f.negativeAreas, 0);
  EXPECT_EQ(f.overlaps, 0);

  // The driver's order: the base in patch order, subdivided once.
  const PatchMesh regrouped = Subdivide(PatchMesh{base.vertices, g.triangles}, true);
  const auto tri = regrouped.Triangulation();
  ZELTriangleCornerMap coords;
  g.AssignTextureCoordinates(*tri, coords);
  ASSERT_EQ(coords.size(), regrouped.triangles.size());
  int first = 0;
  for (std::size_t p = 0; p < g.patchSizes.size(); ++p) {
    const ZELBoundingBox& b = g.texelBoxes[p];
    for (int t = 4 * first; t < 4 * (first + g.patchSizes[p]); ++t)
      for (int c = 0; c < 3; ++c) {
        EXPECT_GE(coords[t][c].x, b.minX - 1e-9);
        EXPECT_LE(coords[t][c].x, b.maxX + 1e-9);
        EXPECT_GE(coords[t][c].y, b.minY - 1e-9);
        EXPECT_LE(coords[t][c].y, b.maxY + 1e-9);
      }
    first += g.patchSizes[p];
  }
  ExpectMarks(g, regrouped, 4);
}

// Stretching a projection to its box divides by the projection's width, which is 0 here; the
// expected result is the box's low edge and not a NaN.
TEST(PatchCoordinates, ZeroWidthProjectionTakesTheBoxMinimum) {
  // A triangle in the plane x = 2 seen along z: its projection has no width.
  const PatchMesh mesh = OneTriangle({2, 0, 0}, {2, 1, 0}, {2, 0, 1});
  ZELPatchRecord r;
  for (const V3& d : {V3(1, 0, 0), V3(-1, 0, 0), V3(0, 1, 0), V3(0, -1, 0), V3(0, 0, 1), V3(0, 0, -1)})
    r.directions.push_back(d);
  // Directions 0 and 2 are +x and +y. The corners have x = 2 throughout and y = 0, 1, 0, which
  // gives no width but a full height.
  r.bases.push_back({0, 2});
  r.patchSizes.push_back(1);
  r.tileRects.push_back(ZELRect{{10, 20, 30, 5}});
  // The tile less its insets: 10 + 1.5, 20 - 2.5, 5 + 1.5 and 30 - 2.5.
  r.texelBoxes.push_back(MakeSegmentBox2D(11.5, 17.5, 6.5, 27.5));
  // A record with patches but no triangles is refused, so the list is filled even for this single
  // triangle.
  r.triangles = mesh.triangles;
  ZELPatchGenerator g;
  g.SetPatchRecord(r);
  ZELTriangleCornerMap coords;
  coords[0][0] = CVGPoint2D(-1, -1);  // overwritten
  g.AssignTextureCoordinates(*mesh.Triangulation(), coords);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(coords[0][c].x, 11.5);
  EXPECT_EQ(coords[0][0].y, 6.5);
  EXPECT_EQ(coords[0][1].y, 27.5);
  EXPECT_EQ(coords[0][2].y, 6.5);
}

TEST(PatchCoordinates, TinyTilesKeepTheirTexelBoxesInside) {
  // A fixed map far too small: the tiles shrink below their insets, down to
  // a texel or two.
  const PatchMesh mesh = Icosphere(3);
  const ZELPatchGenerator g = Generated(mesh, 8);
  int narrow = 0;
  // Below 4 texels a side cannot hold both insets of 1.5 and 2.5. The count proves that the small
  // map really brings this case about.
  for (const ZELRect& r : g.tileRects) narrow += r[1] - r[0] < 4 || r[2] - r[3] < 4;
  EXPECT_GT(narrow, 0);
  // Tiles of 4 texels or more must still have their full insets: at exactly 4 the box has zero
  // width. Smaller ones are held to staying inside the tile.
  CheckSet(g, mesh, 1.5);
}

TEST(PatchCoordinates, RecordCopyAndBinaryModelGiveTheSameCoordinates) {
  const PatchMesh mesh = Noisy(Icosphere(3), 0.08, 9);
  const ZELPatchGenerator g = Generated(mesh);
  const PatchMesh regrouped{mesh.vertices, g.triangles};
  ZELTriangleCornerMap expected;
  g.AssignTextureCoordinates(*regrouped.Triangulation(), expected);

  ZELPatchGenerator copy;
  // Nothing but the record passes to the copy, so equal coordinates show that the record carries
  // all that the assignment needs. The values are compared exactly.
  copy.SetPatchRecord(g.GetPatchRecord());
  ZELTriangleCornerMap got;
  copy.AssignTextureCoordinates(*regrouped.Triangulation(), got);
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [t, corners] : expected)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(got[t][c].x, corners[c].x);
      EXPECT_EQ(got[t][c].y, corners[c].y);
    }

  ZEL writer;
  ZELPrivateData& d = writer.Data();
  // The geometry goes in regrouped, since the patch sizes stored beside it count triangles in
  // patch order.
  d.SetModelGeometry(regrouped.triangles, regrouped.vertices);
  d.textured = true;
  d.texturePatches = ZELMakeOwned<ZELPatchStore, ZELPatchGenerator>();
  d.texturePatches->SetPatchRecord(g.GetPatchRecord());
  std::ostringstream out;
  d.WriteBinaryModel(out, hvector<CVGString>(), 1000, false);

  ZEL reader;
  ZELPrivateData& r = reader.Data();
  // Set before reading, so that the reader can create its patch set as a ZELPatchGenerator; the
  // cast below depends on that type.
  r.patchSetMaker = [] { return ZELMakeOwned<ZELPatchStore, ZELPatchGenerator>(); };
  std::istringstream in(out.str());
  r.ReadBinaryModel(in);
  auto* back = dynamic_cast<ZELPatchGenerator*>(r.texturePatches.get());
  ASSERT_NE(back, nullptr);
  const PatchMesh read{r.vertices, r.triangles};
  ASSERT_EQ(read.triangles.size(), regrouped.triangles.size());
  ZELTriangleCornerMap readCoords;
  back->AssignTextureCoordinates(*read.Triangulation(), readCoords);

  // Strips may reorder triangles inside a patch and rotate their corners:
  // compare the texel position of each vertex in each triangle.
  std::map<std::array<int, 3>, std::map<int, CVGPoint2D>> byTriangle;
  for (const auto& [t, corners] : expected) {
    const ZELSimpleTriangle& tri = regrouped.triangles[static_cast<std::size_t>(t)];
    // Sorted vertex indices make a key that ignores corner order: (7, 2, 5) and (5, 7, 2) both
    // become {2, 5, 7}. The inner map then finds the texel position by vertex. This needs the
    // vertex numbering to survive the file.
    std::array<int, 3> key{tri[0], tri[1], tri[2]};
    std::sort(key.begin(), key.end());
    for (int c = 0; c < 3; ++c) byTriangle[key][tri[c]] = corners[c];
  }
  double worst = 0.0;
  for (const auto& [t, corners] : readCoords) {
    const ZELSimpleTriangle& tri = read.triangles[static_cast<std::size_t>(t)];
    std::array<int, 3> key{tri[0], tri[1], tri[2]};
    std::sort(key.begin(), key.end());
    // Checked first, because operator[] would quietly insert an empty entry for an unknown
    // triangle.
    ASSERT_TRUE(byTriangle.count(key));
    for (int c = 0; c < 3; ++c) {
      const CVGPoint2D& e = byTriangle[key][tri[c]];
      worst = std::max({worst, std::fabs(e.x - corners[c].x), std::fabs(e.y - corners[c].y)});
    }
  }
  // The file gets a tolerance of a hundredth of a texel, where the record copy had to match
  // exactly.
  EXPECT_LT(worst, 0.01);
}

// Takes a good record, spoils one thing in it or pairs it with the wrong mesh, and expects both
// users of the set to throw.
TEST(PatchCoordinates, SetsThatDoNotMatchTheModelAreRefused) {
  const PatchMesh mesh = Icosphere(2);
  const ZELPatchGenerator good = Generated(mesh);
  const PatchMesh regrouped{mesh.vertices, good.triangles};
  struct Case {
    const char* what;
    std::function<void(ZELPatchRecord&)> spoil;
    PatchMesh mesh;
  };
  PatchMesh notMultiple = regrouped;
  // One triangle too many: 321 is not a multiple of the 320 that the patches hold.
  notMultiple.triangles.push_back(regrouped.triangles[0]);
  // An index equal to the number of directions is the first one out of range. The empty mesh needs
  // its own case, since 0 is a multiple of any patch total.
  const Case cases[] = {
      {"patches without triangles", [](ZELPatchRecord& r) { r.triangles = hvector<ZELSimpleTriangle>(); }, regrouped},
      {"sizes summing wrong", [](ZELPatchRecord& r) { r.patchSizes[0] += 1; }, regrouped},
      {"negative size", [](ZELPatchRecord& r) { r.patchSizes[0] = -r.patchSizes[0]; }, regrouped},
      {"basis index past the directions", [](ZELPatchRecord& r) { r.bases[0].second = static_cast<int>(r.directions.size()); }, regrouped},
      {"negative basis index", [](ZELPatchRecord& r) { r.bases[0].first = -1; }, regrouped},
      {"unequal lists", [](ZELPatchRecord& r) { r.texelBoxes.pop_back(); }, regrouped},
      {"bases shorter", [](ZELPatchRecord& r) { r.bases.pop_back(); }, regrouped},
      {"mesh not a multiple", [](ZELPatchRecord&) {}, notMultiple},
      {"empty mesh", [](ZELPatchRecord&) {}, PatchMesh{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZELPatchRecord r = good.GetPatchRecord();
    c.spoil(r);
    ZELPatchGenerator g;
    // Outside the try block: a bad record may be stored, and the refusal is expected when the set
    // is used with a mesh.
    g.SetPatchRecord(r);
    const auto tri = c.mesh.Triangulation();
    ZELTriangleCornerMap coords;
    try {
      g.AssignTextureCoordinates(*tri, coords);
      ADD_FAILURE() << "coordinates: no throw";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "texture patches do not match the model");
    }
    // The match must be tested before the first coordinate is written, so a refused call leaves
    // the map empty.
    EXPECT_TRUE(coords.empty());
    EXPECT_THROW(g.MarkPatchBoundaryVertices(*tri), CVGException);
  }
}

}  // namespace
