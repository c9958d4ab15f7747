// Detail levels of a textured model with the texture stage's own patches:
// the decimation set-up asks the patch generator for the patch borders, at
// a lower level patches meet only at border vertices of the full model, and
// the full level comes back whole.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <utility>

#include "RenderModelFixture.h"
#include "TexturedEngine.h"
#include "core/CVGException.h"
#include "mesh/ZELArrayTriangulation.h"

namespace {

using Position = std::array<float, 3>;

Position PositionOf(const ZELFloatVector3& v) { return {v.x, v.y, v.z}; }

// The triangles as sets of corner positions.
std::set<std::set<Position>> Faces(const ZELPrivateData& d) {
  std::set<std::set<Position>> faces;
  for (const ZELSimpleTriangle& t : d.triangles) {
    std::set<Position> face;
    for (int c = 0; c < 3; ++c) face.insert(PositionOf(d.vertices[static_cast<std::size_t>(t[c])]));
    faces.insert(face);
  }
  return faces;
}

class TexturedDetailLevels : public RenderModelTest {};

TEST_F(TexturedDetailLevels, PatchBordersSurviveALowerLevelAndTheFullLevelComesBack) {
  ZEL e;
  ZELPrivateData& d = e.Data();
  MakeTexturedModel(e, Icosphere(3), 256);
  e.LoadTexturedModel(nullptr, 6, true);
  ASSERT_EQ(d.texCoordTriangles.size(), d.triangles.size());

  // The border vertices, as the generator sees them on the full model.
  std::set<Position> borders;
  {
    ZELLockGuard guard(d);
    const ZELPrivateData& full = d;
    const ZELArrayTriangulation mesh(full.vertices, full.triangles);
    const hvector<unsigned char> marks = full.texturePatches->MarkPatchBoundaryVertices(mesh);
    ASSERT_EQ(marks.size(), full.vertices.size());
    for (std::size_t v = 0; v < marks.size(); ++v)
      if (marks[v]) borders.insert(PositionOf(full.vertices[v]));
  }
  ASSERT_GT(borders.size(), 10u);
  const std::set<std::set<Position>> fullFaces = Faces(d);
  const std::size_t fullTriangles = d.triangles.size();

  ASSERT_NO_THROW(e.SetupDecimation());
  const int full = e.GetMaxDetail();
  ASSERT_GT(full, 0);
  ASSERT_NO_THROW(e.SetTriangleCount(full / 3));
  EXPECT_LT(d.triangles.size(), fullTriangles);
  EXPECT_EQ(d.texCoordTriangles.size(), d.triangles.size());
  // A border vertex moves only along the border: every vertex where
  // patches meet at this level is one of the full model's border vertices.
  const ZELPatchRecord record = d.texturePatches->GetPatchRecord();
  ASSERT_FALSE(record.decimatedPatchSizes.empty());
  std::map<Position, std::set<std::size_t>> patchesAt;
  std::size_t t = 0;
  for (std::size_t p = 0; p < record.decimatedPatchSizes.size(); ++p)
    for (int k = 0; k < record.decimatedPatchSizes[p]; ++k, ++t) {
      ASSERT_LT(t, d.triangles.size());
      for (int c = 0; c < 3; ++c) patchesAt[PositionOf(d.vertices[static_cast<std::size_t>(d.triangles[t][c])])].insert(p);
    }
  EXPECT_EQ(t, d.triangles.size());
  int meeting = 0;
  for (const auto& [position, patches] : patchesAt)
    if (patches.size() > 1) {
      ++meeting;
      EXPECT_TRUE(borders.count(position)) << position[0] << " " << position[1] << " " << position[2];
    }
  EXPECT_GT(meeting, 10);

  ASSERT_NO_THROW(e.SetTriangleCount(full));
  EXPECT_EQ(d.triangles.size(), fullTriangles);
  EXPECT_EQ(d.texCoordTriangles.size(), d.triangles.size());
  EXPECT_EQ(Faces(d), fullFaces);
}

}  // namespace
