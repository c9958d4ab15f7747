/*
 * Adapts an engine to CRenderedModel by keeping raw pointers into its arrays, not copies. Lock
 * takes the engine's model lock, then stores the array addresses, the counts and the first map's
 * size in the members; the triangle calls and texture 0 read those members, so they belong between
 * Lock and Unlock. The bounding box takes the lock and fetches the arrays itself, and the colours
 * are asked of the engine at each call.
 */
#pragma once
// The renderer's view of a model read straight from an engine, for the
// renderer's tests and bench: what the document's model object gives the
// views, over the engine's lock, arrays and stored colours.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "views/RenderedModel.h"

class EngineRenderedModel : public CRenderedModel {
public:
  explicit EngineRenderedModel(ZEL& engine) : engine(engine) {}

  void Lock() override {
    engine.LockModel();
    engine.GetModelArrays(vertices, vertexCount, triangles, triangleCount);
    const ZELSimpleTriangle* normalTriangles = nullptr;
    int normalCount = 0;
    engine.GetVertexNormals(normals, normalCount, normalTriangles);
    // The first map's face list starts the texture triangles.
    ZELPrivateData& d = engine.Data();
    // An empty array is stored as null, which IsTextured takes as a model without texture.
    texCoords = d.texCoords.empty() ? nullptr : std::as_const(d.texCoords).data();
    texTriangles = d.texCoordTriangles.empty() ? nullptr : std::as_const(d.texCoordTriangles).data();
    mapZero = d.textureMaps.empty() ? nullptr : d.textureMaps[0].cbegin();
    mapWidth = d.textureMaps.empty() ? 0 : d.textureMaps[0].Width();
    mapHeight = d.textureMaps.empty() ? 0 : d.textureMaps[0].Height();
  }
  void Unlock() override {
    vertices = nullptr;
    triangles = nullptr;
    engine.UnlockModel();
  }
  int GetTriangleCount() const override { return triangleCount; }
  // The engine's flag is not enough: GetTriangle reads both arrays once this returns true.
  bool IsTextured() const override { return engine.IsTextured() && texTriangles && texCoords; }
  void GetTriangle(int i, Corner corners[3]) const override {
    for (int k = 0; k < 3; ++k) {
      // Three indices a triangle, three floats a vertex: corner 1 of triangle 2 is triangles[7],
      // and an index of 5 there puts its position at vertices[15] to [17].
      const int v = triangles[3 * i + k];
      for (int a = 0; a < 3; ++a) corners[k].position[a] = vertices[3 * v + a];
      corners[k].normal[0] = normals[v].x;
      corners[k].normal[1] = normals[v].y;
      corners[k].normal[2] = normals[v].z;
      if (IsTextured()) {
        // Texture corners have indices of their own, so a vertex can have different coordinates in
        // different triangles.
        const ZELSimpleTriangle& t = texTriangles[i];
        const ZELFloatVector2& uv = texCoords[t[k]];
        corners[k].texCoord[0] = uv.x;
        corners[k].texCoord[1] = uv.y;
      } else {
        corners[k].texCoord[0] = corners[k].texCoord[1] = 0.0f;
      }
    }
  }
  const std::uint8_t* GetTexture(int number, int& width, int& height) override {
    // The pixels go out as plain bytes, so a pixel must be exactly three bytes without padding.
    static_assert(sizeof(ZEL::RGBPixel) == 3);
    if (number == 0) {
      width = mapWidth;
      height = mapHeight;
      return reinterpret_cast<const std::uint8_t*>(mapZero);
    }
    return reinterpret_cast<const std::uint8_t*>(engine.GetViewDependentTextureImage(number - 1, width, height));
  }
  int FindViewDependentTexture(const CVGVector3&, const CVGVector3& forward, const CVGVector3&) const override {
    const float view[3] = {static_cast<float>(forward.x), static_cast<float>(forward.y),
                           static_cast<float>(forward.z)};
    // Only the forward direction counts. The added one matches GetTexture, where 0 is the model's
    // map and n is the engine's image n - 1.
    return engine.FindNearestIBRTexmap(view) + 1;
  }
  void GetBoundingBox(CVGVector3& minimum, CVGVector3& maximum) const override {
    engine.LockModel();
    const float* v = nullptr;
    const int* t = nullptr;
    int nv = 0;
    int nt = 0;
    engine.GetModelArrays(v, nv, t, nt);
    minimum = CVGVector3(-1, -1, -1);
    maximum = CVGVector3(1, 1, 1);
    // Walks the triangles' corners, so a vertex no triangle uses does not widen the box. The first
    // corner replaces the box of -1 to 1, which stays for a model without triangles.
    for (int i = 0; i < 3 * nt; ++i)
      for (int a = 0; a < 3; ++a) {
        const double x = v[3 * t[i] + a];
        if (i == 0 || x < minimum[a]) minimum[a] = x;
        if (i == 0 || x > maximum[a]) maximum[a] = x;
      }
    engine.UnlockModel();
  }
  void GetLineColour(float colour[3]) const override { Unpack(engine.GetLineColour(), colour); }
  void GetSolidColour(float colour[3]) const override { Unpack(engine.GetSolidColour(), colour); }
  void GetClipPlaneColour(float colour[3]) const override { Unpack(engine.GetClipPlaneColour(), colour); }

private:
  // The lowest byte is the first component: 0xFF8000 gives 0, 128 / 255 and 1.
  static void Unpack(int packed, float colour[3]) {
    for (int c = 0; c < 3; ++c) colour[c] = static_cast<float>((packed >> (8 * c)) & 255) / 255.0f;
  }

  ZEL& engine;
  const float* vertices = nullptr;
  const int* triangles = nullptr;
  int vertexCount = 0;
  int triangleCount = 0;
  const ZELFloatVector3* normals = nullptr;
  const ZELFloatVector2* texCoords = nullptr;
  const ZELSimpleTriangle* texTriangles = nullptr;
  const ZEL::RGBPixel* mapZero = nullptr;
  int mapWidth = 0;
  int mapHeight = 0;
};
