/*
 * Checks a binary model format from both ends: files written from small meshes are compared with
 * bytes put together by hand, and files read back are compared with the meshes they came from.
 * Str, U32, Hex and Section build expected or broken files, while WriteModel and ReadModel carry a
 * ZELPrivateData to a string and back. Triangle lists are compared through Sorted, because strips
 * change the triangle order and the starting corners. Several tests of refused reads first put a
 * mesh in place, so that they can see its lists survive the throw. Random meshes, patches and
 * edits come from generators with fixed seeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/MeshFixtures.h"
#include "engine/ZEL.h"
#include "engine/ZELBinaryModel.h"
#include "mesh/ZELArrayTriangulation.h"

namespace {

using Bytes = std::string;

// The + 1 keeps the terminating zero, which is what ends a text or a section name in the file.
Bytes Str(const char* text) { return Bytes(text, std::strlen(text) + 1); }
// High byte first: U32(1) gives 00 00 00 01, whatever the byte order of the machine.
Bytes U32(std::uint32_t v) {
  return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
}
// Takes int so that bytes above 127, such as 0xB5, can be listed without a narrowing error.
Bytes Hex(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<char>(v));
  return b;
}
// The size field counts the content alone, not the name or the four bytes of the field itself.
Bytes Section(const char* name, const Bytes& content) { return Str(name) + U32(static_cast<std::uint32_t>(content.size())) + content; }

template <class Write>
Bytes Written(Write write) {
  std::ostringstream out;
  {
    // The inner block destroys the bit stream before out is read, so bytes it puts out as late as
    // its destructor are still in the result.
    ZELBitStream stream(out);
    write(stream);
  }
  return out.str();
}

// The default quality of 1000 gives 30-bit coordinates, so tests that don't care about
// quantisation get the finest one tried here. Passing full as true writes the model without its
// decimation.
Bytes WriteModel(const ZELPrivateData& d, int quality = 1000, bool full = false,
                 hvector<CVGString> names = hvector<CVGString>()) {
  std::ostringstream out;
  d.WriteBinaryModel(out, names, quality, full);
  return out.str();
}

// Exceptions pass straight through to the caller; the damage tests depend on that.
void ReadModel(ZELPrivateData& d, const Bytes& bytes) {
  std::istringstream in(bytes);
  d.ReadBinaryModel(in);
}

// The triangle started at its smallest rotation, so lists compare up to
// corner rotation with orientation kept.
std::array<int, 3> Canonical(const ZELSimpleTriangle& t) {
  std::array<int, 3> best{t[0], t[1], t[2]};
  // For {2, 0, 1} the rotations {0, 1, 2} and {1, 2, 0} are tried and {0, 1, 2} wins. The flipped
  // triangle {2, 1, 0} ends as {0, 2, 1}, so a lost orientation shows as a difference.
  for (int r = 1; r < 3; ++r) best = std::min(best, {t[r], t[(r + 1) % 3], t[(r + 2) % 3]});
  return best;
}
// Covers the half-open run from first to last. The end is clamped to the list, so the default
// means "to the end", and duplicates stay in the result, so a triangle written twice is noticed.
std::vector<std::array<int, 3>> Sorted(const hvector<ZELSimpleTriangle>& triangles, std::size_t first = 0,
                                       std::size_t last = SIZE_MAX) {
  std::vector<std::array<int, 3>> out;
  for (std::size_t i = first; i < std::min(last, triangles.size()); ++i) out.push_back(Canonical(triangles[i]));
  std::sort(out.begin(), out.end());
  return out;
}

// Adds the awkward cases to a mesh: a flipped triangle, a third triangle on
// an edge, a degenerate triangle and an isolated one.
void AddAwkwardTriangles(TestMesh& mesh, std::mt19937& random) {
  // Counted before anything is added, so that the flipped triangle and the host both come from the
  // original mesh. They may be the same triangle.
  const auto count = mesh.triangles.size();
  // A reference into the list, used up before the push_back calls below can move the storage.
  ZELSimpleTriangle& flipped = mesh.triangles[random() % count];
  std::swap(flipped.v[1], flipped.v[2]);
  // A copy, because it is still read while the list grows.
  const ZELSimpleTriangle host = mesh.triangles[random() % count];
  const int extra = static_cast<int>(mesh.vertices.size());
  mesh.vertices.push_back({0.25f, 3.0f, -1.5f});
  // Runs along the host's edge 0-1 in the opposite direction. On a closed mesh that edge already
  // has two triangles, so this makes the third.
  mesh.triangles.push_back({host[1], host[0], extra});
  // Corner 0 twice: two of its sides join the same pair of vertices and the third has no length.
  mesh.triangles.push_back({host[0], host[0], host[2]});
  // Taken after the extra vertex was pushed, so iso is the index of the first of three vertices
  // that no other triangle uses.
  const int iso = static_cast<int>(mesh.vertices.size());
  mesh.vertices.push_back({5.0f, 5.0f, 5.0f});
  mesh.vertices.push_back({5.5f, 5.0f, 5.0f});
  mesh.vertices.push_back({5.0f, 5.5f, 5.0f});
  mesh.triangles.push_back({iso, iso + 1, iso + 2});
}

// A mesh with the awkward cases added, its triangles shuffled.
TestMesh WithAwkwardCases(TestMesh mesh, std::mt19937& random) {
  AddAwkwardTriangles(mesh, random);
  // Shuffle the triangle order so strips do not follow the build order.
  std::vector<ZELSimpleTriangle> order(mesh.triangles.begin(), mesh.triangles.end());
  // The order std::shuffle gives for a seed depends on the standard library, so meshes made here
  // suit round trips and comparisons but not pinned bytes.
  std::shuffle(order.begin(), order.end(), random);
  mesh.triangles = hvector<ZELSimpleTriangle>(order.data(), order.data() + order.size());
  return mesh;
}

// A closed surface with ring radius 2 and tube radius 1. It has nu * nv vertices and twice as many
// triangles, and no edge of it is a border.
TestMesh Torus(int nu, int nv) {
  TestMesh mesh;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * M_PI * i / nu, v = 2 * M_PI * j / nv;
      mesh.vertices.push_back({static_cast<float>((2 + std::cos(v)) * std::cos(u)),
                               static_cast<float>((2 + std::cos(v)) * std::sin(u)), static_cast<float>(std::sin(v))});
    }
  // Wraps in both directions, so the last row and column join the first: in Torus(12, 9), at(12,
  // 3) is vertex 3 and at(0, 9) is vertex 0.
  auto at = [&](int i, int j) { return ((i + nu) % nu) * nv + (j + nv) % nv; };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      // Both halves of the quad share the diagonal from (i, j) to (i + 1, j + 1) and cross it in
      // opposite directions, which gives them the same orientation.
      mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return mesh;
}

// Here a is the original list and b the one read back; the box is measured on a, as the
// quantisation step depends on the original extent. Vertices are compared by position in the list,
// so their order must survive too.
void ExpectVerticesClose(const hvector<ZELFloatVector3>& a, const hvector<ZELFloatVector3>& b, int bits) {
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(a.size(), b.size());
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (const auto& v : a)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], double(v[c]));
      hi[c] = std::max(hi[c], double(v[c]));
    }
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      // One quantisation step, the "%e" rounding of the box ends and float
      // rounding of the result.
      const double step = (hi[c] - lo[c]) / (std::ldexp(1.0, bits) - 1);
      // "%e" keeps six decimals, a relative error of at most 5e-7, which the factor 1e-6 on the
      // box ends covers. With 7 bits over a unit box the step itself is 1/127, about 0.0079, and
      // outweighs the other terms.
      const double tolerance = step + 1e-6 * (std::fabs(lo[c]) + std::fabs(hi[c])) + 1e-7 * std::fabs(a[i][c]);
      ASSERT_NEAR(a[i][c], b[i][c], tolerance) << "vertex " << i << " axis " << c;
    }
}

void SetMesh(ZELPrivateData& d, const TestMesh& mesh) { d.SetModelGeometry(mesh.triangles, mesh.vertices); }

}  // namespace

// ---- bit streams

TEST(BitStream, FieldsTextsRealsSectionsAndPadding) {
  struct Case {
    const char* what;
    Bytes bytes;
    Bytes expected;
  };
  // The fields 101, 1010101 and 1, thirty zeros, 1 make 42 bits: 10110101 is 0xB5, 01100000 is
  // 0x60, and the last two bits 01 are padded to 0x40. A signed field is a sign bit, 1 for zero
  // and above, followed by the magnitude: 0, 5 and -3 in four bits give 10000 10101 00011, which
  // pads to 0x85 0x46. A text starts on a byte boundary, so the single bit before "ab" fills a
  // whole byte. The size of a section counts its padded last byte.
  const Case cases[] = {
      {"fields across bytes", Written([](ZELBitStream& s) { s.WriteBits(3, 5); s.WriteBits(7, 0x55); s.WriteBits(32, 0x80000001u); }),
       Hex({0xB5, 0x60, 0x00, 0x00, 0x00, 0x40})},
      {"signed zero, positive and negative", Written([](ZELBitStream& s) { s.WriteSigned(4, 0); s.WriteSigned(4, 5); s.WriteSigned(4, -3); }),
       Hex({0x85, 0x46})},
      {"texts align", Written([](ZELBitStream& s) { s.WriteBit(true); s.WriteString("ab"); s.WriteBit(true); }),
       Hex({0x80, 'a', 'b', 0, 0x80})},
      {"%e reals", Written([](ZELBitStream& s) { s.WriteReal(1.5); s.WriteReal(-0.00012345); s.WriteReal(1000000.0); s.WriteReal(0.0); }),
       Str("1.500000e+00") + Str("-1.234500e-04") + Str("1.000000e+06") + Str("0.000000e+00")},
      {"section size and padding", Written([](ZELBitStream& s) { s.BeginSection("#x"); s.WriteBits(3, 7); s.EndSection(); }),
       Str("#x") + Hex({0, 0, 0, 1, 0xE0})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;

  // The reader gives the same values back.
  std::istringstream in(Str("#x") + Hex({0, 0, 0, 4, 0xB5, 0x60, 0x85, 0x46}) + Str("1.5e+00"));
  // The section holds four bytes, and the real stands after them in the stream.
  ZELInputBitStream r(in);
  std::string name;
  ASSERT_TRUE(r.ReadSectionName(name));
  EXPECT_EQ(name, "#x");
  EXPECT_EQ(r.SectionSize(), 4);
  EXPECT_EQ(r.ReadBits(3), 5u);
  EXPECT_EQ(r.ReadBits(7), 0x55u);
  // Ten bits have been read, so six bits of padding are passed over and the signed fields start at
  // 0x85.
  r.AlignToByte();
  EXPECT_EQ(r.ReadSigned(4), 0);
  EXPECT_EQ(r.ReadSigned(4), 5);
  EXPECT_EQ(r.ReadSigned(4), -3);
  // The text is there to be read, so the throw comes from the section's limit and not from the end
  // of the stream.
  EXPECT_THROW(r.ReadReal(), ZELDamagedBinaryModelException);  // past the section's 4 bytes
}

// An index field must also hold the count itself, which ends a strip: 255 fits in 8 bits but 256
// needs 9, and a count of 0 still takes one bit. Basis indices have no such end mark, so 8
// directions need just the 3 bits for 0 to 7.
TEST(BitStream, WidthTables) {
  EXPECT_EQ(CoordinateBitsForQuality(1000), 30);
  EXPECT_EQ(CoordinateBitsForQuality(0), 7);
  EXPECT_EQ(CoordinateBitsForQuality(45), 11);
  EXPECT_EQ(IndexBitsForCount(255), 8);
  EXPECT_EQ(IndexBitsForCount(256), 9);
  EXPECT_EQ(IndexBitsForCount(0), 1);
  EXPECT_EQ(BasisIndexBitsForCount(6), 3);
  EXPECT_EQ(BasisIndexBitsForCount(8), 3);
  EXPECT_EQ(BasisIndexBitsForCount(1), 1);
}

// ---- golden files

TEST(BinaryModel, TetrahedronGoldenBytes) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  // The triangle order matters for the golden bytes, since the strip writer breaks ties by the
  // lower index. The positions are filled in below.
  SetMesh(d, Made(4, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}));
  d.vertices[1] = {1, 0, 0};
  d.vertices[2] = {0, 1, 0};
  d.vertices[3] = {0, 0, 1};
  d.vertices[0] = {0, 0, 0};
  // Quality 0: 7-bit coordinates; 4 vertices: 3-bit indices.
  const Bytes box = Str("0.000000e+00") + Str("1.000000e+00");
  // The count, a low and a high end for each axis, the coordinate and index widths, then 4 * 3 * 7
  // = 84 bits padded to 11 bytes. A coordinate at the high end is 127: the x of vertex 1 takes
  // bits 21 to 27, which gives the bytes 0x07 0xF0.
  const Bytes vertices = U32(4) + box + box + box + Hex({7, 3}) +
                         Hex({0x00, 0x00, 0x07, 0xF0, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x07, 0xF0});
  // One strip: 0 2 1 | 0 3 | 0 0 | 1 1 | 0 4 (end) | 4 (no more strips).
  const Bytes strips = U32(4) + Hex({0x08, 0x98, 0x4A, 0x40});
  // The strip data is 9 bits for the first triangle, four steps of 4 bits and 3 bits for the
  // closing mark. That makes 28 bits, so four zero bits fill the last byte.
  const Bytes expected = Str(kBinaryModelHeader) + Section("#vertices", vertices) + Section("#triangle_strips", strips);
  const Bytes written = WriteModel(d, 0);
  EXPECT_EQ(written, expected);

  // The model is read into the object that wrote it, so the old list has to be held here for the
  // comparison.
  const hvector<ZELSimpleTriangle> before = d.triangles;
  ReadModel(d, written);
  EXPECT_EQ(d.triangles.size(), 4u);
  EXPECT_EQ(Sorted(d.triangles), Sorted(before));
  EXPECT_TRUE(d.hasModel);
}

TEST(BinaryModel, EmptyModelGoldenBytes) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  // With no vertices the box is inverted, its low ends above its high ends, and is written like
  // that. The index width is 1, the smallest IndexBitsForCount gives.
  const Bytes vertices = U32(0) + Str("1.000000e+06") + Str("-1.000000e+06") + Str("1.000000e+06") +
                         Str("-1.000000e+06") + Str("1.000000e+06") + Str("-1.000000e+06") + Hex({30, 1});
  // No triangles, so the closing mark comes at once: the value 0, the vertex count, in one bit,
  // padded to a byte.
  const Bytes strips = U32(0) + Hex({0x00});
  const Bytes written = WriteModel(d);
  EXPECT_EQ(written, Str(kBinaryModelHeader) + Section("#vertices", vertices) + Section("#triangle_strips", strips));
  // A mesh is put in first, so the checks below show that reading an empty file clears a model and
  // doesn't merely leave an empty one alone.
  SetMesh(d, Icosphere(0));
  ReadModel(d, written);
  EXPECT_FALSE(d.hasModel);
  EXPECT_TRUE(d.vertices.empty());
  EXPECT_TRUE(d.triangles.empty());
}

// ---- round trips

TEST(BinaryModel, SeededRoundTripsKeepTrianglesAndOrientation) {
  std::mt19937 random(7);
  const TestMesh shapes[] = {Icosphere(2), Torus(12, 9), Grid(9, 7)};
  for (const TestMesh& shape : shapes) {
    // Qualities that give 30-bit and 11-bit coordinates. The triangles must come back exactly at
    // both; the vertices are allowed the matching tolerance.
    for (int quality : {1000, 45}) {
      // The generator runs on between calls, so the two qualities see different awkward cases of
      // the same shape.
      const TestMesh mesh = WithAwkwardCases(shape, random);
      ZEL zel;
      ZELPrivateData& d = zel.Data();
      SetMesh(d, mesh);
      const Bytes bytes = WriteModel(d, quality);
      ZEL other;
      ReadModel(other.Data(), bytes);
      EXPECT_EQ(Sorted(other.Data().triangles), Sorted(mesh.triangles));
      ExpectVerticesClose(mesh.vertices, other.Data().vertices, CoordinateBitsForQuality(quality));
      // Without a base mesh the reader leaves one triangle list held under two names, not two
      // equal copies.
      EXPECT_TRUE(other.Data().decimatedTriangles.SharesBodyWith(other.Data().triangles));
    }
  }
}

TEST(BinaryModel, SubdivisionThroughTheHook) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  const TestMesh base = Icosphere(0);
  const TestMesh fine = Icosphere(2);  // 20 x 4^2 triangles
  // With a base mesh set, the file carries the base and the level count, and the reader has to
  // produce the fine mesh through its subdivider. Here 320 triangles over 20 is 4^2, hence two
  // levels.
  d.baseVertices = base.vertices;
  d.baseTriangles = base.triangles;
  SetMesh(d, fine);
  EXPECT_EQ(d.GetSubdivisionLevels(), 2);
  const Bytes bytes = WriteModel(d);

  ZEL reader;
  ZELPrivateData& r = reader.Data();
  // The reader starts with a model of its own, so the refused read below has something to
  // preserve.
  SetMesh(r, Grid(2, 2));
  const hvector<ZELSimpleTriangle> kept = r.triangles;
  // Without a hook the fine mesh can't be made, and the read must throw before it replaces the
  // triangle list.
  r.subdivider = nullptr;
  std::istringstream noHook(bytes);
  EXPECT_THROW(r.ReadBinaryModel(noHook), CVGException);
  EXPECT_TRUE(r.triangles.SharesBodyWith(kept));

  // A value no level count can have, so a hook that was not called shows in the check below.
  int levelsSeen = -1;
  // Stands in for real subdivision: it checks what it is given, hands the base vertices back as
  // control points and returns the known fine mesh. The reader is expected to store what it gets.
  r.subdivider = [&](const hvector<ZELFloatVector3>& bv, const hvector<ZELSimpleTriangle>& bt,
                     hvector<ZELFloatVector3>& control, int levels, hvector<ZELFloatVector3>& v,
                     hvector<ZELSimpleTriangle>& t) {
    levelsSeen = levels;
    EXPECT_EQ(bt.size(), 20u);
    control = bv;
    v = fine.vertices;
    t = fine.triangles;
  };
  ReadModel(r, bytes);
  EXPECT_EQ(levelsSeen, 2);
  EXPECT_EQ(Sorted(r.baseTriangles), Sorted(base.triangles));
  ExpectVerticesClose(base.vertices, r.baseVertices, 30);
  EXPECT_EQ(r.triangles.size(), fine.triangles.size());
  EXPECT_EQ(r.baseControlPoints.size(), base.vertices.size());
  // The full detail is the triangle count of the finest level, 4^2 * 20 = 320.
  EXPECT_EQ(r.maxDetail, 16 * 20);
  EXPECT_TRUE(r.decimatedTriangles.empty());
}

namespace {

// Keeps the last record it was given and counts the calls, so a test can choose what the writer
// sees and check that the reader stores its result exactly once.
class RecordingPatchStore : public ZELPatchStore {
public:
  ZELPatchRecord GetPatchRecord() const override { return record; }
  void SetPatchRecord(const ZELPatchRecord& r) override {
    record = r;
    ++sets;
  }
  ZELPatchRecord record;
  int sets = 0;
};

// Patches over consecutive runs of the triangle list.
ZELPatchRecord MakePatches(int directionCount, const std::vector<int>& sizes, std::mt19937& random) {
  // The first six rows are the axis directions and the other twelve are diagonals, so a count of 6
  // gives axes alone and a larger one brings in at least one diagonal. The table sets the limit of
  // 18 for directionCount.
  static const double table[18][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}, {0, 0, 1},  {0, 0, -1},
                                      {1, -1, 0}, {-1, 1, 0}, {1, 1, 0},  {-1, -1, 0}, {0, 1, -1}, {0, -1, 1},
                                      {0, 1, 1},  {0, -1, -1}, {1, 0, 1}, {-1, 0, -1}, {1, 0, -1}, {-1, 0, 1}};
  ZELPatchRecord p;
  for (int i = 0; i < directionCount; ++i) p.directions.push_back({table[i][0], table[i][1], table[i][2]});
  p.blockSize = 4;
  p.mapSize = 1024;
  // The insets have a short decimal form and are exact in binary, so they can be compared with
  // EXPECT_EQ after going through text.
  p.leftInset = 1.5;
  p.rightInset = -2.5;
  p.bottomInset = 1.5;
  p.topInset = -2.5;
  // The sizes must add up to the triangle count of the mesh, or the writer refuses the record.
  for (int s : sizes) {
    p.patchSizes.push_back(s);
    p.bases.push_back({static_cast<int>(random() % directionCount), static_cast<int>(random() % directionCount)});
    // The order is left, right, top, bottom, with left below right and bottom below top. Corners
    // are multiples of the block size, and the largest possible is 4 * 199 + 4 * 50 = 996, inside
    // the map of 1024.
    ZELRect r;
    r[0] = 4 * static_cast<int>(random() % 200);
    r[1] = r[0] + 4 * static_cast<int>(1 + random() % 50);
    r[3] = 4 * static_cast<int>(random() % 200);
    r[2] = r[3] + 4 * static_cast<int>(1 + random() % 50);
    p.tileRects.push_back(r);
  }
  return p;
}

}  // namespace

TEST(BinaryModel, PatchesThroughTheStore) {
  std::mt19937 random(11);
  for (int directionCount : {6, 7, 18}) {
    ZEL zel;
    ZELPrivateData& d = zel.Data();
    const TestMesh mesh = Icosphere(1);  // 80 triangles
    SetMesh(d, mesh);
    d.textured = true;
    // The sum is 80, the triangle count of the mesh, and one patch is a single triangle.
    const std::vector<int> sizes = {10, 1, 29, 40};
    auto store = std::make_unique<RecordingPatchStore>();
    store->record = MakePatches(directionCount, sizes, random);
    // Copied before the store is handed over, as the unique_ptr is empty after release.
    const ZELPatchRecord written = store->record;
    d.texturePatches = ZELOwned<ZELPatchStore>(store.release());
    const Bytes bytes = WriteModel(d);

    // The component width: one bit for six directions, 24 beyond.
    const std::string basisName = "#patch_basis_vectors";
    const auto at = bytes.find(basisName);
    ASSERT_NE(at, std::string::npos);
    // Starts a reader at the section itself, so its fields can be checked without the model
    // reader.
    std::istringstream section(bytes.substr(at));
    ZELInputBitStream s(section);
    std::string name;
    ASSERT_TRUE(s.ReadSectionName(name));
    EXPECT_EQ(s.ReadBits(32), static_cast<std::uint32_t>(directionCount));
    // The index width: 6 and 7 directions fit in 3 bits, while 18 are more than the 16 that 4 bits
    // can tell apart and need 5.
    EXPECT_EQ(s.ReadBits(8), directionCount <= 8 ? 3u : 5u);
    EXPECT_EQ(s.ReadBits(8), directionCount == 6 ? 1u : 24u);

    ZEL other;
    ZELPrivateData& r = other.Data();
    // Only observes the store; the model owns it once the maker has returned it.
    RecordingPatchStore* made = nullptr;
    r.patchSetMaker = [&made] {
      auto* p = new RecordingPatchStore;
      made = p;
      return ZELOwned<ZELPatchStore>(p);
    };
    ReadModel(r, bytes);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(r.texturePatches.get(), made);
    EXPECT_EQ(made->sets, 1);
    const ZELPatchRecord& back = made->record;
    ASSERT_EQ(back.directions.size(), written.directions.size());
    for (std::size_t i = 0; i < written.directions.size(); ++i)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(back.directions[i][c], written.directions[i][c]);
    EXPECT_EQ(std::vector<int>(back.patchSizes.begin(), back.patchSizes.end()), sizes);
    EXPECT_EQ(back.blockSize, 4);
    EXPECT_EQ(back.leftInset, 1.5);
    EXPECT_EQ(back.topInset, -2.5);
    ASSERT_EQ(back.tileRects.size(), sizes.size());
    std::size_t first = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(back.bases[i], written.bases[i]);
      for (int c = 0; c < 4; ++c) EXPECT_EQ(back.tileRects[i][c], written.tileRects[i][c]);
      // MakePatches leaves the texel boxes out, so these are worked out by the reader: the
      // rectangle with its inset added on each side. A rectangle from 40 to 80 gives 41.5 to 77.5.
      const ZELRect& t = written.tileRects[i];
      EXPECT_EQ(back.texelBoxes[i].minX, t[0] + 1.5);
      EXPECT_EQ(back.texelBoxes[i].maxX, t[1] - 2.5);
      EXPECT_EQ(back.texelBoxes[i].minY, t[3] + 1.5);
      EXPECT_EQ(back.texelBoxes[i].maxY, t[2] - 2.5);
      // Each patch comes back as its own run of the triangle list.
      const std::size_t last = first + static_cast<std::size_t>(sizes[i]);
      // Strips may reorder triangles inside a patch but not across its ends, so each run is sorted
      // and compared on its own.
      EXPECT_EQ(Sorted(r.triangles, first, last), Sorted(mesh.triangles, first, last)) << "patch " << i;
      first = last;
    }
    EXPECT_TRUE(back.triangles.SharesBodyWith(r.triangles));
    EXPECT_TRUE(r.textured);

    // The engine's own record set stands in when no maker is installed.
    ZEL plain;
    ReadModel(plain.Data(), bytes);
    ASSERT_TRUE(plain.Data().texturePatches);
    EXPECT_EQ(plain.Data().texturePatches->GetPatchRecord().patchSizes.size(), sizes.size());
  }
}

TEST(BinaryModel, WriterRejectsValuesTooWideForTheirFields) {
  std::mt19937 random(3);
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*spoil)(ZELPatchRecord&);
  };
  // Each case breaks one rule and leaves the rest of the record in order. The negative count turns
  // 10, 1, 29, 40 into -1, 12, 29, 40, which still adds up to 80, so the sum alone would not catch
  // it. Basis index 6 would fit its 3-bit field, so it must be checked against the six directions
  // and not against the width.
  const Case cases[] = {
      {"runs short of the triangles", [](ZELPatchRecord& p) { p.patchSizes[0] -= 1; }},
      {"negative count", [](ZELPatchRecord& p) { p.patchSizes[0] = -1; p.patchSizes[1] += 11; }},
      {"unit 0", [](ZELPatchRecord& p) { p.blockSize = 0; }},
      {"unit 256", [](ZELPatchRecord& p) { p.blockSize = 256; }},
      {"rectangle past the map", [](ZELPatchRecord& p) { p.tileRects[0][1] = 4096; }},
      {"negative rectangle", [](ZELPatchRecord& p) { p.tileRects[0][3] = -4; }},
      {"basis index past the directions", [](ZELPatchRecord& p) { p.bases[0].first = 6; }},
      {"lists of different length", [](ZELPatchRecord& p) { p.bases.pop_back(); }},
  };
  for (const Case& c : cases) {
    ZEL zel;
    ZELPrivateData& d = zel.Data();
    SetMesh(d, Icosphere(1));
    d.textured = true;
    auto store = std::make_unique<RecordingPatchStore>();
    store->record = MakePatches(6, {10, 1, 29, 40}, random);
    c.spoil(store->record);
    d.texturePatches = ZELOwned<ZELPatchStore>(store.release());
    std::ostringstream out;
    EXPECT_THROW(d.WriteBinaryModel(out, hvector<CVGString>(), 1000, false), CVGException) << c.what;
    // The record is checked before the first byte goes out, so a refused write leaves no partial
    // file.
    EXPECT_TRUE(out.str().empty()) << c.what;
  }
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  SetMesh(d, Icosphere(0));
  d.textured = true;
  // A textured model takes at most one texture name, and the message is checked as well as the
  // throw.
  hvector<CVGString> two;
  two.push_back("a.jpg");
  two.push_back("b.jpg");
  std::ostringstream out;
  try {
    d.WriteBinaryModel(out, two, 1000, false);
    ADD_FAILURE() << "two texture names written";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "require a single texture map");
  }
  // With texturing off, the throw below must come from the decimation sequence, where 32 doesn't
  // fit an entry of 4 bits.
  d.textured = false;
  d.decimationSequence.push_back(1 << 5);  // 12 vertices: 4-bit entries
  d.maxDetail = 12;
  EXPECT_THROW(d.WriteBinaryModel(out, hvector<CVGString>(), 1000, false), CVGException);
}

TEST(BinaryModel, DecimationAndUnknownSections) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  SetMesh(d, Icosphere(2));
  // The decimated mesh is set beside the full one, and it is the smaller of the two that a normal
  // write puts in the file.
  const TestMesh small = Icosphere(1);
  d.decimatedVertices = small.vertices;
  d.decimatedTriangles = small.triangles;
  d.currentDetail = 30;
  d.maxDetail = 162;
  // Entries stay below 42, the vertex count of the small mesh, so they fit the width its indices
  // use.
  for (int i = 0; i < 40; ++i) d.decimationSequence.push_back((i * 7) % 42);
  const Bytes bytes = WriteModel(d);

  // A section from a later version between the header and the vertices.
  const std::size_t header = std::strlen(kBinaryModelHeader) + 1;
  const Bytes withUnknown = bytes.substr(0, header) + Section("#future", Bytes("\x01\x02\x03", 3)) + bytes.substr(header);
  // Both files must read alike: a section with an unknown name is passed over by its size field.
  for (const Bytes& file : {bytes, withUnknown}) {
    ZEL other;
    ZELPrivateData& r = other.Data();
    ReadModel(r, file);
    EXPECT_EQ(Sorted(r.triangles), Sorted(small.triangles));
    ExpectVerticesClose(small.vertices, r.vertices, 30);
    EXPECT_EQ(r.currentDetail, 30);
    EXPECT_EQ(r.maxDetail, 162);
    EXPECT_EQ(std::vector<int>(r.decimationSequence.begin(), r.decimationSequence.end()),
              std::vector<int>(d.decimationSequence.begin(), d.decimationSequence.end()));
    EXPECT_TRUE(r.decimatedTriangles.SharesBodyWith(r.triangles));
  }
  // The full model carries no decimation.
  ZEL other;
  // Written with full set, the same object gives its original 320 triangles and leaves the
  // sequence out.
  ReadModel(other.Data(), WriteModel(d, 1000, true));
  EXPECT_EQ(other.Data().triangles.size(), d.triangles.size());
  EXPECT_TRUE(other.Data().decimationSequence.empty());
}

TEST(BinaryModel, TextureMapNameIsIgnoredWithoutAnAllowedFile) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  SetMesh(d, Icosphere(0));
  d.textured = true;
  hvector<CVGString> names;
  names.push_back("/etc/passwd");
  const Bytes bytes = WriteModel(d, 1000, false, names);
  ZEL other;
  ZELPrivateData& r = other.Data();
  // An image is in place before the read. It must still be there afterwards at its width of 4,
  // though the file names a texture map and the model comes back as textured.
  r.textureMaps.push_back(ZELPrivateData::RGBImage(4, 4));
  ReadModel(r, bytes);
  EXPECT_TRUE(r.textured);
  EXPECT_EQ(r.textureMaps.size(), 1u);
  EXPECT_EQ(r.textureMaps[0].Width(), 4);
}

// ---- strips against a literal transcription

namespace {

// Greedy strips exactly as described: a full scan for every start and every
// blocked count.
void LiteralStrips(ZELBitStream& stream, const ZELArrayTriangulation& mesh, std::vector<std::uint8_t>& flags,
                   int k, std::uint32_t n) {
  const int count = mesh.GetTriangleCount();
  // Gives the triangle across side j of t, or a negative number if there is none to step to.
  auto neighbour = [&](int t, int j) { return StripNeighbour(mesh, t, j); };
  // A set flag means the triangle is not yet written. The test for g < 0 must come first, as g is
  // used as an index.
  auto marked = [&](int g) { return g >= 0 && flags[static_cast<std::size_t>(g)]; };
  // Counts the sides, 0 to 3, that lead to no unwritten triangle. It changes as the flags are
  // cleared, so it is worked out afresh at each use.
  auto blocked = [&](int t) {
    int c = 0;
    for (int j = 0; j < 3; ++j) c += !marked(neighbour(t, j));
    return c;
  };
  for (;;) {
    // Starting from -1 lets a triangle with no blocked side be chosen, and the strict comparison
    // gives ties to the lowest index. The bucketed writer has to follow both rules to give the
    // same bytes.
    int start = -1, most = -1;
    for (int t = 0; t < count; ++t)
      if (flags[static_cast<std::size_t>(t)] && blocked(t) > most) {
        most = blocked(t);
        start = t;
      }
    // Nothing is left to write. The closing mark after the last strip is not put out here, and the
    // writer compared with this function leaves it out as well.
    if (start < 0) return;
    // The strip starts from the first blocked side. If no side is blocked the search would run
    // past the third one, so side 0 is taken instead.
    int e = 0;
    if (most != 0)
      while (marked(neighbour(start, e))) ++e;
    for (int i = 0; i < 3; ++i) stream.WriteBits(k, static_cast<std::uint32_t>(mesh.GetCornerVertex(start, (e + i) % 3)));
    int t = start;
    for (;;) {
      // Cleared before the neighbours are weighed, so the side leading back to t already counts as
      // blocked for them.
      flags[static_cast<std::size_t>(t)] = 0;
      int best = -1, bestEdge = -1, bestCount = -1;
      // Looks at the two sides other than the entry side e and prefers the neighbour with more
      // blocked sides, with ties going to e + 1. In the golden tetrahedron the strip starts as 0 2
      // 1 with e = 0; both neighbours then have one blocked side, so it crosses side 1, from 2 to
      // 1, and adds vertex 3.
      for (int step = 1; step <= 2; ++step) {
        const int edge = (e + step) % 3;
        const int g = neighbour(t, edge);
        if (marked(g) && blocked(g) > bestCount) {
          best = g;
          bestEdge = edge;
          bestCount = blocked(g);
        }
      }
      if (best < 0) {
        // The end mark has the shape of a step, a bit and an index, but its index n is one past
        // the last vertex and can't be taken for a corner.
        stream.WriteBit(false);
        stream.WriteBits(k, n);
        break;
      }
      // One bit tells which of the two sides was crossed: 0 for e + 1 and 1 for e + 2.
      stream.WriteBit(bestEdge == (e + 2) % 3);
      int m = -1;
      // Asked a second time for m, the side by which the new triangle touches t. Corners m and m +
      // 1 lie on that side and are already known to a reader, so just the corner opposite it is
      // written.
      StripNeighbour(mesh, t, bestEdge, &m);
      stream.WriteBits(k, static_cast<std::uint32_t>(mesh.GetCornerVertex(best, (m + 2) % 3)));
      t = best;
      // The side just crossed becomes the entry side of the next step, which keeps the strip from
      // turning back.
      e = m;
    }
  }
}

}  // namespace

TEST(TriangleStrips, BucketedWriterMatchesLiteralTranscription) {
  std::mt19937 random(5);
  const TestMesh shapes[] = {Icosphere(1), Torus(7, 5), Grid(6, 5), Made(4, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}})};
  for (int round = 0; round < 6; ++round) {
    for (const TestMesh& shape : shapes) {
      // Round 0 compares the plain shapes, and the later rounds add awkward cases that differ as
      // the generator moves on.
      const TestMesh mesh = round == 0 ? shape : WithAwkwardCases(shape, random);
      ZELArrayTriangulation triangulation(mesh.vertices, mesh.triangles);
      const auto n = static_cast<std::uint32_t>(mesh.vertices.size());
      const int k = IndexBitsForCount(n);
      // One list of flags for each writer, as they clear the flags while they work.
      std::vector<std::uint8_t> a(mesh.triangles.size(), 1), b(mesh.triangles.size(), 1),
          c(mesh.triangles.size(), 1);
      const Bytes fast = Written([&](ZELBitStream& s) { WriteTriangleStrips(s, triangulation, a, k, n); });
      const Bytes literal = Written([&](ZELBitStream& s) { LiteralStrips(s, triangulation, b, k, n); });
      // The model writer's form, from the corners alone.
      const Bytes corners = Written([&](ZELBitStream& s) {
        // std::as_const selects the const form of data(), since the corners are just read.
        WriteTriangleStrips(s, std::as_const(mesh.triangles).data(), static_cast<int>(mesh.triangles.size()),
                            mesh.vertices.size(), c, k, n);
      });
      EXPECT_EQ(fast, literal) << "round " << round;
      EXPECT_EQ(corners, literal) << "round " << round;
      // A flag left at 1 would be a triangle the strips missed.
      EXPECT_EQ(std::count(a.begin(), a.end(), 1), 0);
      EXPECT_EQ(std::count(c.begin(), c.end(), 1), 0);
    }
  }
}

// ---- pinned files of large meshes

namespace {

// A mesh of nu x nv quads, two triangles each, closed into a torus or left
// an open sheet, its vertices at seeded points of a 1/1024 lattice (so that
// no library function enters the bytes), with a flipped triangle, a third
// triangle on an edge, a degenerate and an isolated triangle, and the
// triangles in a seeded order.
TestMesh SeededLargeMesh(int nu, int nv, bool closed, std::uint32_t seed) {
  std::mt19937 random(seed);
  // An open sheet needs one more row and column of vertices than it has quads, while a closed one
  // shares its first row and column.
  const int cu = closed ? nu : nu + 1, cv = closed ? nv : nv + 1;
  TestMesh mesh;
  // Offsets stay below one half, so neighbouring lattice points keep their order. The sums need
  // fewer bits than a float has and are exact. The braces fix the order of the three random draws.
  for (int i = 0; i < cu; ++i)
    for (int j = 0; j < cv; ++j)
      mesh.vertices.push_back({static_cast<float>(i) + static_cast<float>(random() % 512) / 1024.0f,
                               static_cast<float>(j) + static_cast<float>(random() % 512) / 1024.0f,
                               static_cast<float>(random() % 4096) / 1024.0f});
  // In a closed mesh at(nu, j) is at(0, j); in an open one i and j stay below cu and cv, and the
  // remainder changes nothing.
  auto at = [&](int i, int j) { return (i % cu) * cv + j % cv; };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  // Added before the shuffle, so the awkward triangles end up spread through the list.
  AddAwkwardTriangles(mesh, random);
  // A shuffle written out, not std::shuffle, whose order the library chooses.
  for (std::size_t i = mesh.triangles.size() - 1; i > 0; --i)
    std::swap(mesh.triangles[i], mesh.triangles[random() % (i + 1)]);
  return mesh;
}

// 64-bit FNV-1a.
std::uint64_t Digest(const Bytes& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // The cast prevents sign extension: a byte such as 0xE0 held in a signed char would otherwise
    // flip the upper bits of h as well.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

// The files the writer gives for large seeded meshes, pinned by size and
// digest: a change of the strip order, the quantisation or the layout shows
// here even where a reader would accept the file.
TEST(BinaryModel, LargeSeededMeshesGivePinnedFiles) {
  struct Case {
    int nu, nv;
    bool closed;
    std::uint32_t seed;
    int quality;
    std::size_t size;
    std::uint64_t digest;
  };
  // The first two cases use the same mesh and differ in coordinate width alone. It has 320 * 240 +
  // 4 = 76804 vertices, which take 864045 bytes at 30 bits and 316817 at 11 bits; the difference
  // of 547228 is the difference between the two sizes.
  const Case cases[] = {
      {320, 240, true, 11, 1000, 1211353, 0x7506ae44041326eaULL},
      {320, 240, true, 11, 45, 664125, 0x552fc8a4f09845a1ULL},
      {300, 250, false, 12, 1000, 1190069, 0x9e7c0a2ea26cd9a1ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nu << " x " << c.nv << (c.closed ? " closed" : " open") << ", quality "
                                    << c.quality);
    ZEL zel;
    ZELPrivateData& d = zel.Data();
    const TestMesh mesh = SeededLargeMesh(c.nu, c.nv, c.closed, c.seed);
    SetMesh(d, mesh);
    const Bytes bytes = WriteModel(d, c.quality);
    // Compared apart from the digest, so a change of layout or bit width can be told from a change
    // of content with the same length.
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(Digest(bytes), c.digest) << std::hex << "0x" << Digest(bytes);
    // And the reader takes back every triangle.
    ZEL other;
    ReadModel(other.Data(), bytes);
    EXPECT_EQ(Sorted(other.Data().triangles), Sorted(mesh.triangles));
  }
}

// ---- damaged input

namespace {

// A small model with every section kind.
Bytes FullModelBytes() {
  std::mt19937 random(2);
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  SetMesh(d, Icosphere(1));
  d.textured = true;
  auto store = std::make_unique<RecordingPatchStore>();
  // The two patches cover the 80 triangles, and seven directions bring in the wide form of the
  // basis components.
  store->record = MakePatches(7, {30, 50}, random);
  d.texturePatches = ZELOwned<ZELPatchStore>(store.release());
  // The decimated mesh equals the full one, which is enough to bring out the decimation section
  // and keeps 80 triangles in the file.
  d.decimatedVertices = d.vertices;
  d.decimatedTriangles = d.triangles;
  d.currentDetail = 3;
  d.maxDetail = 42;
  for (int i = 0; i < 9; ++i) d.decimationSequence.push_back(i);
  hvector<CVGString> names;
  names.push_back("map.jpg");
  return WriteModel(d, 1000, false, names);
}

// A unit box: three axes of two texts, 13 bytes each with the zero.
Bytes Box() {
  Bytes b;
  for (int i = 0; i < 3; ++i) b += Str("0.000000e+00") + Str("1.000000e+00");
  return b;
}

// "#vertices" with n vertices (all zero bits) of b-bit coordinates, k-bit indices.
Bytes Vertices(std::uint32_t n, int b, int k) {
  // The bit count is rounded up to whole bytes: 4 vertices of 7-bit coordinates take 84 bits and
  // so 11 bytes.
  return Section("#vertices", U32(n) + Box() + Hex({b, k}) + Bytes((n * 3 * static_cast<std::uint32_t>(b) + 7) / 8, '\0'));
}

Bytes Header() { return Str(kBinaryModelHeader); }

}  // namespace

TEST(BinaryModel, DamagedInputThrowsAndKeepsTheModel) {
  const Bytes good = FullModelBytes();
  // Searches with the terminating zero, so that a name is matched to its end.
  const auto find = [&](const char* name) { return good.find(Str(name)); };
  // A strip with index 5 over 4 vertices (k = 3): 101 000 001, then ends.
  const Bytes badIndex = Header() + Vertices(4, 7, 3) + Section("#triangle_strips", U32(1) + Hex({0xA0, 0x40, 0x80}));
  // A null message stands for the general "model file is damaged"; the cases that fail at the
  // header name their own.
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  // Offsets follow from the layout: "#vertices" with its zero is 10 bytes and the size field ends
  // at 14, so "size short" swaps that field for 2. "#decimation" with its zero is 12 bytes. In
  // "nan" the first 13 bytes of the box, its first real, make way for the bad text. The huge
  // counts stand in sections of a few bytes, so they must be refused although the count field
  // itself can hold them.
  const Case cases[] = {
      {"wrong header", Str("#3ZUVE Binary Output Format 2.0") + good.substr(Header().size()), "not a 3ZUVE binary data file"},
      {"unterminated header", Bytes(kBinaryModelHeader) + Bytes(200, 'x'), "not a 3ZUVE binary data file"},
      {"empty stream", Bytes(), "not a 3ZUVE binary data file"},
      {"header alone", Header(), "not a 3ZUVE binary data file"},
      // Cut at a section boundary before the last section a writer makes.
      {"vertices alone", good.substr(0, find("#triangle_strips")), nullptr},
      {"bases without patches", good.substr(0, find("#patches")), nullptr},
      // Sizes that do not add up: a size one byte short or long, an empty
      // name with bytes after it, a section name cut short.
      {"size short", Header() + Section("#vertices", U32(0) + Box() + Hex({7, 1})).substr(0, 10) + U32(2) +
                         Section("#vertices", U32(0) + Box() + Hex({7, 1})).substr(14),
       nullptr},
      {"empty name", good + Bytes(1, '\0') + Bytes(8, 'x'), nullptr},
      {"name cut short", good + Str("#decim").substr(0, 6), nullptr},
      {"size past the end", good.substr(0, find("#decimation") + 12) + U32(1000), nullptr},
      {"truncated vertices", good.substr(0, find("#vertices") + 60), nullptr},
      {"truncated strips", good.substr(0, find("#triangle_strips") + 30), nullptr},
      {"truncated patches", good.substr(0, find("#patches") + 40), nullptr},
      {"index n + 1", badIndex, nullptr},
      {"k = 0", Header() + Vertices(1, 7, 0), nullptr},
      {"k = 40", Header() + Vertices(1, 7, 40), nullptr},
      {"b = 33", Header() + Vertices(1, 33, 3), nullptr},
      {"n >= 2^k", Header() + Vertices(8, 7, 3), nullptr},
      {"strips before vertices", Header() + Section("#triangle_strips", U32(0) + Hex({0})), nullptr},
      {"decimation before vertices", Header() + Section("#decimation", U32(0) + U32(0) + U32(0)), nullptr},
      {"patches before bases", Header() + good.substr(find("#vertices"), find("#texture_map_image") - find("#vertices")) +
                                   good.substr(find("#patches"), find("#decimation") - find("#patches")),
       nullptr},
      {"basis index >= m", Header() + Vertices(0, 7, 1) + Section("#triangle_strips", U32(0) + Hex({0})) +
                               Section("#patch_basis_vectors", U32(1) + Hex({1, 1, 0xC0})) +
                               Section("#patches", Hex({1, 1, 1}) + Str("0") + Str("0") + Str("0") + Str("0") + U32(1) + Hex({0x60})),
       nullptr},
      {"nan", Header() + Section("#vertices", U32(0) + Str("nan") + Bytes(Box().substr(13)) + Hex({7, 1})), nullptr},
      {"huge count in a tiny section", Header() + Section("#vertices", U32(0xFFFFFFFFu) + Box() + Hex({30, 32})), nullptr},
      {"huge decimation in a tiny section", Header() + Vertices(1, 7, 1) + Section("#decimation", U32(0) + U32(0) + U32(0x7FFFFFFF)), nullptr},
      {"detail above INT_MAX", Header() + Vertices(1, 7, 1) + Section("#decimation", U32(0x80000000u) + U32(0) + U32(0)), nullptr},
  };
  for (const Case& c : cases) {
    ZEL zel;
    ZELPrivateData& d = zel.Data();
    SetMesh(d, Grid(3, 3));
    // Copies share their storage with the model's lists, which lets the checks below tell an
    // untouched list from one rebuilt with equal values.
    const hvector<ZELSimpleTriangle> triangles = d.triangles;
    const hvector<ZELFloatVector3> vertices = d.vertices;
    try {
      ReadModel(d, c.bytes);
      ADD_FAILURE() << c.what << ": read";
    } catch (const CVGException& e) {
      // The message tells a file of another kind from a damaged one, so it is checked along with
      // the throw.
      EXPECT_STREQ(e.what(), c.message ? c.message : "model file is damaged") << c.what;
    }
    EXPECT_TRUE(d.triangles.SharesBodyWith(triangles)) << c.what;
    EXPECT_TRUE(d.vertices.SharesBodyWith(vertices)) << c.what;
    EXPECT_TRUE(d.hasModel) << c.what;
  }
  // The intact file reads.
  ZEL zel;
  EXPECT_NO_THROW(ReadModel(zel.Data(), good));
  EXPECT_EQ(zel.Data().triangles.size(), 80u);
}

// A model cut at every byte, and every section's size one byte longer or
// shorter: only a cut just before a section that a model may lack (texture
// map, patches, decimation) leaves a model, the smaller one the writer would
// have made; the format records no total length.
TEST(BinaryModel, CutsAndWrongSizesAreRefused) {
  const Bytes good = FullModelBytes();
  // Offsets in file order, used both as cut points and to find the size fields.
  std::vector<std::size_t> sections;
  for (const char* name : {"#vertices", "#triangle_strips", "#texture_map_image", "#patch_basis_vectors", "#patches",
                           "#decimation"}) {
    sections.push_back(good.find(Str(name)));
    ASSERT_NE(sections.back(), Bytes::npos) << name;
  }
  // The texture map, the patch bases and the decimation. A cut before "#patches" is not in the
  // list, since bases without their patches are refused.
  const std::vector<std::size_t> optional = {sections[2], sections[3], sections[5]};
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    ZEL zel;
    // Turns the outcome into a value by calling the lambda on the spot. It catches CVGException
    // alone, so another kind of exception still fails the test.
    const bool loads = [&] {
      try {
        ReadModel(zel.Data(), good.substr(0, cut));
        return true;
      } catch (const CVGException&) {
        return false;
      }
    }();
    EXPECT_EQ(loads, std::find(optional.begin(), optional.end(), cut) != optional.end()) << "cut at " << cut;
  }
  for (std::size_t at : sections)
    for (const int change : {-1, 1}) {
      Bytes bytes = good;
      // The size field starts just after the zero that ends the section's name.
      const std::size_t field = good.find('\0', at) + 1;
      const std::uint32_t size = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[field]) << 24 |
                                                            static_cast<unsigned char>(bytes[field + 1]) << 16 |
                                                            static_cast<unsigned char>(bytes[field + 2]) << 8 |
                                                            static_cast<unsigned char>(bytes[field + 3]));
      // The sum is made in signed 64 bits, so that adding -1 is plain arithmetic.
      bytes.replace(field, 4, U32(static_cast<std::uint32_t>(static_cast<std::int64_t>(size) + change)));
      ZEL zel;
      EXPECT_THROW(ReadModel(zel.Data(), bytes), ZELDamagedBinaryModelException) << "size of section at " << at << " " << change;
    }
}

TEST(BinaryModel, SeededMutationsNeverCrash) {
  const Bytes good = FullModelBytes();
  std::mt19937 random(1);
  int failures = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % bytes.size();
      // Overwrites a byte, flips one bit, cuts the file or inserts a byte.
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<char>(random()); break;
        case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
        case 2: bytes.resize(at); break;
        default: bytes.insert(at, 1, static_cast<char>(random())); break;
      }
      // A cut at 0 leaves nothing, and the next edit would take a remainder by zero.
      if (bytes.empty()) break;
    }
    ZEL zel;
    ZELPrivateData& d = zel.Data();
    SetMesh(d, Grid(2, 2));
    const hvector<ZELSimpleTriangle> triangles = d.triangles;
    try {
      ReadModel(d, bytes);
      // A changed file may still read, and then its corners must lie inside the vertex list. The
      // cast turns a negative index into a huge one, so this single comparison catches both ends.
      for (const ZELSimpleTriangle& t : d.triangles)
        for (int c = 0; c < 3; ++c) ASSERT_LT(static_cast<std::size_t>(t[c]), d.vertices.size());
    } catch (const CVGException&) {
      ++failures;
      // A refused file must leave the earlier list in place, not an equal copy.
      ASSERT_TRUE(d.triangles.SharesBodyWith(triangles));
    }
  }
  // Guards the test itself: if no edit led to a refusal, the loop would have shown nothing about
  // that path.
  EXPECT_GT(failures, 0);
}

TEST(BinaryModel, BaseMeshLevelsAndTextureArrays) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  const ZELSimpleTriangle t{0, 1, 2};
  // Only the triangle counts matter here, so a single triangle is repeated.
  d.baseTriangles = hvector<ZELSimpleTriangle>(100, t);
  struct Case {
    int model;
    int levels;
  };
  // The level is the smallest L for which 100 * 4^L reaches the model's count: 1600 is exactly 100
  // * 4^2 and gives 2, one more triangle needs 3, and counts up to 100 need none.
  for (const Case c : {Case{1600, 2}, Case{1601, 3}, Case{100, 0}, Case{0, 0}, Case{101, 1}}) {
    d.triangles = hvector<ZELSimpleTriangle>(c.model, t);
    EXPECT_EQ(d.GetSubdivisionLevels(), c.levels) << c.model;
  }
  EXPECT_TRUE(d.HasBaseMesh());
  // Held across the clearing below, which must empty the model's own list and not this copy.
  const hvector<ZELSimpleTriangle> copy = d.baseTriangles;
  d.ClearBaseMesh();
  EXPECT_FALSE(d.HasBaseMesh());
  EXPECT_EQ(copy.size(), 100u);
  // With no base mesh there is nothing to count levels from or to subdivide, so both calls throw.
  EXPECT_THROW(d.GetSubdivisionLevels(), CVGException);
  EXPECT_THROW(d.SubdivideBaseMesh(1), CVGException);

  // The result is the longest side among the texture maps, 0 without maps and 2048 for the two
  // sizes below.
  EXPECT_EQ(zel.BuildTextureArrays(), 0);
  d.textureMaps.push_back(ZELPrivateData::RGBImage(1024, 512));
  d.textureMaps.push_back(ZELPrivateData::RGBImage(256, 2048));
  EXPECT_EQ(zel.BuildTextureArrays(), 2048);
  ASSERT_EQ(d.texturePixels.size(), 2u);
  // The entry points at the map's own pixels rather than at a copy, so it depends on that image
  // staying in place.
  EXPECT_EQ(d.texturePixels[1], d.textureMaps[1].begin());
  EXPECT_EQ(d.textureWidths[0], 1024u);
  EXPECT_EQ(d.textureHeights[1], 2048u);
}
