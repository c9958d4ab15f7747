/*
 * Keeps a mesh as vertex and triangle lists, with raw pointers and counts cached beside them, and
 * can reorder its triangles so that those sharing a texture lie together. To texture it,
 * coordinates are added, SetTextureCount sizes a table of one face per triangle, SetFace fills it,
 * and BuildTextureGroups sorts it into the final lists. That last step uses up the table, so
 * SetFace throws afterwards until SetTextureCount is called again.
 */
#include "mesh/ZELArrayTriangulation.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/CVGException.h"

namespace {

int ListCount(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw CVGException("mesh too large");
  return static_cast<int>(size);
}

}  // namespace

ZELArrayTriangulation::ZELArrayTriangulation(hvector<ZELFloatVector3> vertexList,
                                             hvector<ZELSimpleTriangle> triangleList)
    : ZELTexturedTriangulation(true, true), vertices(vertexList), triangles(triangleList) {
  vertexData = std::as_const(vertices).data();
  vertexCount = ListCount(vertices.size());
  triangles.Write();  // a private copy when the caller's list is shared
  // Has to follow the Write above: a private copy lies elsewhere in memory, and a pointer taken
  // earlier would still lead to the caller's list.
  CacheTriangles();
  BuildTopology();
}

ZELArrayTriangulation::~ZELArrayTriangulation() = default;

void ZELArrayTriangulation::CacheTriangles() {
  triangleData = std::as_const(triangles).data();
  triangleCount = ListCount(triangles.size());
}

int ZELArrayTriangulation::AddTexCoord(const CVGFixedSizeVector<2>& uv) {
  const int index = ListCount(texCoords.size());
  texCoords.push_back({static_cast<float>(uv.x), static_cast<float>(uv.y)});
  return index;
}

void ZELArrayTriangulation::SetTextureCount(int n) {
  textureCount = n;
  faces = hvector<ZELFace>(triangleCount, ZELFace());
}

void ZELArrayTriangulation::SetFace(int t, int c0, int c1, int c2, int texture) {
  if (t < 0 || static_cast<std::size_t>(t) >= faces.size()) throw CVGException("SetFace");
  ZELFace& face = faces[static_cast<std::size_t>(t)];
  // The corners are copied from the present triangle order, so t must be an index into the list as
  // it stands before grouping.
  for (int k = 0; k < 3; ++k) face.vertices[k] = triangleData[t][k];
  face.texCoords[0] = c0;
  face.texCoords[1] = c1;
  face.texCoords[2] = c2;
  face.texture = texture;
}

void ZELArrayTriangulation::BuildTextureGroups() {
  const hvector<ZELFace> faceTable = faces;
  faces = hvector<ZELFace>();
  GroupFacesByTexture(faceTable);
}

// A stable counting sort of the faces by texture number.
void ZELArrayTriangulation::GroupFacesByTexture(const hvector<ZELFace>& faceTable) {
  const std::size_t groups = textureCount > 0 ? static_cast<std::size_t>(textureCount) : 0;
  std::vector<std::size_t> offset(groups + 1, 0);
  // Counts go one slot up so that the running sum turns them into start positions. Textures 1, 0,
  // 1 with two groups give 0, 1, 2 and then 0, 1, 3, so the faces land in slots 1, 0 and 2.
  for (const ZELFace& face : faceTable)
    if (face.texture >= 0 && static_cast<std::size_t>(face.texture) < groups)
      ++offset[static_cast<std::size_t>(face.texture) + 1];
  for (std::size_t g = 0; g < groups; ++g) offset[g + 1] += offset[g];

  hvector<ZELSimpleTriangle> regrouped, coordTriangles;
  hvector<unsigned int> ids;
  auto& tri = regrouped.Write();
  auto& coords = coordTriangles.Write();
  auto& from = ids.Write();
  tri.resize(offset[groups]);
  coords.resize(offset[groups]);
  from.resize(offset[groups]);
  std::vector<std::size_t> next(offset.begin(), offset.end() - 1);
  for (std::size_t f = 0; f < faceTable.size(); ++f) {
    const ZELFace& face = faceTable[f];
    // Must match the test used for counting, or slots would overflow. Faces without a valid
    // texture are left out of the new triangle list too.
    if (face.texture < 0 || static_cast<std::size_t>(face.texture) >= groups) continue;
    const std::size_t i = next[static_cast<std::size_t>(face.texture)]++;
    tri[i] = {face.vertices[0], face.vertices[1], face.vertices[2]};
    coords[i] = {face.texCoords[0], face.texCoords[1], face.texCoords[2]};
    from[i] = static_cast<unsigned int>(f);
  }

  hvector<const ZELSimpleTriangle*> starts;
  hvector<unsigned int> sizes;
  const ZELSimpleTriangle* first = std::as_const(coordTriangles).data();
  for (std::size_t g = 0; g < groups; ++g) {
    // These point into the storage of coordTriangles, so they hold only while texCoordTriangles
    // keeps that same storage.
    starts.push_back(first + offset[g]);
    sizes.push_back(static_cast<unsigned int>(offset[g + 1] - offset[g]));
  }

  texCoordTriangles = coordTriangles;
  textureTriangles = starts;
  triangles = regrouped;
  textureTriangleCounts = sizes;
  textureIds = ids;
  CacheTriangles();
}

// u is compared in double, v after rounding to float.
bool ZELArrayTriangulation::TexCoordEquals(int i, const CVGFixedSizeVector<2>& uv) const {
  // Written as a negation so that NaN is refused as well. Values beyond the float range must not
  // reach the cast below, where the conversion would be undefined.
  if (!(std::fabs(uv.y) <= FLT_MAX)) return false;
  const ZELFloatVector2& stored = texCoords[static_cast<std::size_t>(i)];
  return std::fabs(static_cast<double>(stored.x) - uv.x) < 1e-6 &&
         std::fabs(static_cast<double>(stored.y) - static_cast<double>(static_cast<float>(uv.y))) <
             1e-6;
}
