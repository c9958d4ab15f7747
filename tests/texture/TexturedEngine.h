#pragma once
// A textured model in an engine, made from the texture stage's own pieces:
// the mesh cut into patches, the model's triangles in patch order, the patch
// set and one map filled with a known pattern; and deep copies of the
// engine's model and texture state for before-and-after comparisons.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "tests/texture/PatchMeshes.h"
#include "mesh/ZELArrayTriangulation.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPatchGenerator.h"
#include "texture/ZELTextureStage.h"

// The pixel pattern of the fixture's maps.
// Smooth, so that it survives the JPEG copy of an undo file.
inline ZELPrivateData::RGBPixel MapPattern(int x, int y, int side) {
  return {static_cast<std::uint8_t>(x * 255 / side), static_cast<std::uint8_t>(y * 255 / side),
          static_cast<std::uint8_t>(128 + (x - y) * 100 / side)};
}

// Installs the texture stage and a textured mesh whose patches are laid out
// on a mapSize map; returns the patch generator's map size.
inline int MakeTexturedModel(ZEL& zel, const PatchMesh& mesh, int mapSize) {
  ZELPrivateData& d = zel.Data();
  ZELInstallTextureStage(d);
  auto generator = std::make_unique<ZELPatchGenerator>();
  generator->mapSize = mapSize;
  const auto surface = mesh.Triangulation();
  EXPECT_TRUE(generator->Generate(*surface));
  d.SetModelGeometry(generator->triangles, mesh.vertices);
  const int side = generator->mapSize;
  ZELLockGuard guard(d);
  d.texturePatches = ZELOwned<ZELPatchStore>(generator.release());
  d.textured = true;
  ZELPrivateData::RGBImage map(side, side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) map.SetPixel(x, y, MapPattern(x, y, side));
  d.textureMaps = hvector<ZELPrivateData::RGBImage>();
  d.textureMaps.push_back(map);
  d.textureMapSize = d.BuildTextureArrays();
  return side;
}

template <class T>
std::vector<T> Copy(const hvector<T>& list) {
  return std::vector<T>(list.begin(), list.end());
}

inline bool operator==(const ZELFloatVector3& a, const ZELFloatVector3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator==(const ZELFloatVector2& a, const ZELFloatVector2& b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(const ZELSimpleTriangle& a, const ZELSimpleTriangle& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The model and texture state of an engine, copied.
struct EngineState {
  bool textured = false;
  bool hasModel = false;
  int textureMapSize = 0;
  std::vector<ZELFloatVector3> vertices;
  std::vector<ZELSimpleTriangle> triangles;
  std::vector<ZELFloatVector3> controlVertices;
  std::vector<ZELSimpleTriangle> controlTriangles;
  std::vector<ZELFloatVector2> texCoords;
  std::vector<ZELSimpleTriangle> texCoordTriangles;
  std::vector<unsigned int> mapTriangleCounts;
  std::vector<const ZELSimpleTriangle*> mapTriangles;
  std::vector<std::vector<ZELPrivateData::RGBPixel>> maps;
  std::vector<int> mapWidths;
  std::vector<const ZELTextureRenderModel*> renderModels;
  const ZELPatchStore* patches = nullptr;
  std::vector<int> patchSizes;

  explicit EngineState(ZELPrivateData& d) {
    ZELLockGuard guard(d);
    textured = d.textured;
    hasModel = d.hasModel;
    textureMapSize = d.textureMapSize;
    vertices = Copy(d.vertices);
    triangles = Copy(d.triangles);
    controlVertices = Copy(d.controlVertices);
    controlTriangles = Copy(d.controlTriangles);
    texCoords = Copy(d.texCoords);
    texCoordTriangles = Copy(d.texCoordTriangles);
    mapTriangleCounts = Copy(d.mapTriangleCounts);
    for (ZELSimpleTriangle* p : std::as_const(d.mapTriangles)) mapTriangles.push_back(p);
    for (const auto& map : std::as_const(d.textureMaps)) {
      maps.emplace_back(map.cbegin(), map.cend());
      mapWidths.push_back(map.Width());
    }
    for (const auto& model : d.renderModels) renderModels.push_back(model.get());
    patches = d.texturePatches.get();
    if (patches) patchSizes = Copy(patches->GetPatchRecord().patchSizes);
  }
  bool operator==(const EngineState&) const = default;
};

// Every triangle's texture coordinates are its patch coordinates over the
// map size, and the one group holds every triangle.
inline void ExpectCoordinatesFromPatches(ZELPrivateData& data) {
  ZELLockGuard guard(data);
  // Read only: a write access would copy a shared list.
  const ZELPrivateData& d = data;
  const auto* generator = dynamic_cast<const ZELPatchGenerator*>(d.texturePatches.get());
  ASSERT_NE(generator, nullptr);
  ZELArrayTriangulation surface(d.vertices, d.triangles);
  ZELTriangleCornerMap corners;
  generator->AssignTextureCoordinates(surface, corners);
  ASSERT_EQ(d.texCoordTriangles.size(), d.triangles.size());
  ASSERT_EQ(corners.size(), d.triangles.size());
  const double size = d.textureMapSize;
  for (std::size_t t = 0; t < d.triangles.size(); ++t)
    for (int k = 0; k < 3; ++k) {
      const ZELFloatVector2& uv = d.texCoords[static_cast<std::size_t>(d.texCoordTriangles[t][k])];
      const CVGPoint2D& p = corners.at(static_cast<int>(t))[k];
      ASSERT_NEAR(uv.x, p[0] / size, 1e-6) << t;
      ASSERT_NEAR(uv.y, p[1] / size, 1e-6) << t;
    }
  ASSERT_EQ(d.mapTriangleCounts.size(), 1u);
  EXPECT_EQ(d.mapTriangleCounts[0], d.triangles.size());
  ASSERT_EQ(d.mapTriangles.size(), 1u);
  EXPECT_EQ(std::as_const(d.mapTriangles)[0], std::as_const(d.texCoordTriangles).data());
  ASSERT_EQ(d.renderModels.size(), 1u);
  auto* model = dynamic_cast<ZELSTLMapTexModel*>(d.renderModels[0].get());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetWidth(), d.textureMapSize);
  EXPECT_EQ(model->GetHeight(), d.textureMapSize);
}

