#pragma once
// Engine models for the exporters' tests, tool and benchmark: an untextured
// tetrahedron, a cube on two texture maps, a textured height-field grid of any
// size and runs of degenerate triangles, with smooth map pictures that JPEG
// keeps well.

#include <cmath>
#include <cstdint>

#include "engine/ZEL.h"

namespace exportfixtures {

using RGBImage = ZELPrivateData::RGBImage;
using RGBPixel = ZELPrivateData::RGBPixel;

// A smooth picture: red along x, green along y, blue a slow wave; seed makes
// maps tell apart.
inline RGBImage SmoothMap(int width, int height, int seed) {
  RGBImage map(width, height);
  for (int y = 0; y < height; ++y) {
    RGBPixel* row = map.Row(y);
    for (int x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      const double v = (y + 0.5) / height;
      row[x] = RGBPixel(static_cast<std::uint8_t>(30 + 190 * u), static_cast<std::uint8_t>(40 + 170 * v),
                        static_cast<std::uint8_t>(128 + 90 * std::sin(6.2831853 * (u + v) + seed)));
    }
  }
  return map;
}

inline void ClearModel(ZELPrivateData& d) {
  d.vertices = {};
  d.triangles = {};
  d.texCoords = {};
  d.texCoordTriangles = {};
  d.mapTriangleCounts = {};
  d.textureMaps = {};
  d.textured = false;
  d.hasModel = false;
}

// (a) Four vertices, four triangles, no texture; mat unit 100 mm.
inline void Tetrahedron(ZEL& engine) {
  ZELPrivateData& d = engine.Data();
  ClearModel(d);
  for (const ZELFloatVector3& v : {ZELFloatVector3{0, 0, 0}, ZELFloatVector3{2, 0, 0}, ZELFloatVector3{0, 3, 0},
                                   ZELFloatVector3{0.5f, 0.25f, 1.5f}})
    d.vertices.push_back(v);
  for (const ZELSimpleTriangle& t : {ZELSimpleTriangle{0, 2, 1}, ZELSimpleTriangle{0, 1, 3},
                                     ZELSimpleTriangle{1, 2, 3}, ZELSimpleTriangle{2, 0, 3}})
    d.triangles.push_back(t);
  d.hasModel = true;
  engine.SetMatUnits(100.0);
}

// (b) The cube [-1, 1]^3 raised by 1 on z, twelve triangles on two maps
// (64 x 32 and 16 x 128) of 5 and 7 triangles, 14 texture coordinates; mat
// unit 250 mm.
inline void TwoMapCube(ZEL& engine) {
  ZELPrivateData& d = engine.Data();
  ClearModel(d);
  for (int k = 0; k < 8; ++k)
    d.vertices.push_back(ZELFloatVector3{(k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 2.0f : 0.0f});
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& f : faces) d.triangles.push_back(ZELSimpleTriangle{f[0], f[1], f[2]});
  for (int k = 0; k < 14; ++k)
    d.texCoords.push_back(ZELFloatVector2{static_cast<float>(k % 4) / 3.0f, static_cast<float>(k / 4) / 3.125f});
  for (int t = 0; t < 12; ++t) d.texCoordTriangles.push_back(ZELSimpleTriangle{t, t + 1, t + 2});
  d.mapTriangleCounts.push_back(5u);
  d.mapTriangleCounts.push_back(7u);
  d.textureMaps.push_back(SmoothMap(64, 32, 0));
  d.textureMaps.push_back(SmoothMap(16, 128, 1));
  d.textured = true;
  d.hasModel = true;
  engine.SetMatUnits(250.0);
}

// A textured height field of n x n quads (2 n^2 triangles) over [0, 10]^2,
// one texture coordinate per vertex, its triangles split evenly over the
// given maps (the last map takes the rest).
inline void TexturedGrid(ZEL& engine, int n, const std::vector<RGBImage>& maps) {
  ZELPrivateData& d = engine.Data();
  ClearModel(d);
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const float x = 10.0f * static_cast<float>(i) / static_cast<float>(n);
      const float y = 10.0f * static_cast<float>(j) / static_cast<float>(n);
      d.vertices.push_back(ZELFloatVector3{x, y, 1.0f + 0.5f * std::sin(x) * std::cos(0.7f * y)});
      d.texCoords.push_back(ZELFloatVector2{x / 10.0f, y / 10.0f});
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i;
      const ZELSimpleTriangle first{a, a + 1, a + n + 2};
      const ZELSimpleTriangle second{a, a + n + 2, a + n + 1};
      d.triangles.push_back(first);
      d.triangles.push_back(second);
      d.texCoordTriangles.push_back(first);
      d.texCoordTriangles.push_back(second);
    }
  }
  const unsigned total = static_cast<unsigned>(2 * n * n);
  const unsigned each = maps.empty() ? total : total / static_cast<unsigned>(maps.size());
  for (std::size_t m = 0; m < maps.size(); ++m) {
    d.textureMaps.push_back(maps[m]);
    d.mapTriangleCounts.push_back(m + 1 == maps.size() ? total - each * static_cast<unsigned>(m) : each);
  }
  d.textured = !maps.empty();
  d.hasModel = true;
  engine.SetMatUnits(100.0);
}

// A textured project as the program opens it: the grid of 4 x 4 quads on
// one smooth 64 x 64 map. (The tools open projects with the texture stage,
// which turns the maps of a project into texture patches: a model on two
// to five maps does not open.)
inline void OneMapGrid(ZEL& engine) { TexturedGrid(engine, 4, {SmoothMap(64, 64, 0)}); }

// (c) count degenerate triangles over three vertices, untextured.
inline void DegenerateTriangles(ZEL& engine, int count) {
  ZELPrivateData& d = engine.Data();
  ClearModel(d);
  for (const ZELFloatVector3& v : {ZELFloatVector3{0, 0, 0}, ZELFloatVector3{1, 0, 0}, ZELFloatVector3{0, 1, 0}})
    d.vertices.push_back(v);
  d.triangles = hvector<ZELSimpleTriangle>(count, ZELSimpleTriangle{0, 1, 1});
  d.hasModel = true;
}

}  // namespace exportfixtures
