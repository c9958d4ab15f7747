#pragma once
// Small meshes made in code: closed icospheres, open grids and a few
// hand-made shapes, each consistently oriented unless said otherwise.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <numbers>
#include <utility>

#include "core/CVGHandle.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"

struct TestMesh {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
};

// The icosahedron with every triangle split into four, levels times, the new
// vertices pushed out to the unit sphere.
inline TestMesh Icosphere(int levels) {
  const float g = static_cast<float>((1.0 + std::sqrt(5.0)) / 2.0);
  const float p[12][3] = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                          {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  const int f[20][3] = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11},
                        {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                        {3, 9, 4},  {3, 4, 2},  {3, 2, 6},  {3, 6, 8},  {3, 8, 9},
                        {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},  {9, 8, 1}};
  TestMesh mesh;
  auto unit = [](ZELFloatVector3 v) {
    return v * (1.0 / std::sqrt(v.SquaredLength()));
  };
  for (const auto& q : p) mesh.vertices.push_back(unit({q[0], q[1], q[2]}));
  for (const auto& t : f) mesh.triangles.push_back({t[0], t[1], t[2]});
  for (int level = 0; level < levels; ++level) {
    std::map<std::pair<int, int>, int> middle;
    auto split = [&](int a, int b) {
      const std::pair<int, int> key = std::minmax(a, b);
      auto [it, added] = middle.try_emplace(key, static_cast<int>(mesh.vertices.size()));
      if (added) {
        const ZELFloatVector3 m = (mesh.vertices[static_cast<std::size_t>(a)] +
                                   mesh.vertices[static_cast<std::size_t>(b)]) *
                                  0.5;
        mesh.vertices.push_back(unit(m));
      }
      return it->second;
    };
    hvector<ZELSimpleTriangle> finer;
    for (const ZELSimpleTriangle& t : std::as_const(mesh.triangles)) {
      const int ab = split(t[0], t[1]), bc = split(t[1], t[2]), ca = split(t[2], t[0]);
      finer.push_back({t[0], ab, ca});
      finer.push_back({t[1], bc, ab});
      finer.push_back({t[2], ca, bc});
      finer.push_back({ab, bc, ca});
    }
    mesh.triangles = finer;
  }
  return mesh;
}

// nx by ny square cells in the plane z = 0, two triangles each.
inline TestMesh Grid(int nx, int ny) {
  TestMesh mesh;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      mesh.vertices.push_back({static_cast<float>(i), static_cast<float>(j), 0.0f});
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int v00 = j * (nx + 1) + i, v10 = v00 + 1, v01 = v00 + nx + 1, v11 = v01 + 1;
      mesh.triangles.push_back({v00, v10, v11});
      mesh.triangles.push_back({v00, v11, v01});
    }
  return mesh;
}

// A disc: vertex 0 at the centre of a fan of n triangles.
inline TestMesh Disc(int n) {
  TestMesh mesh;
  mesh.vertices.push_back({0.0f, 0.0f, 0.0f});
  for (int i = 0; i < n; ++i)
    mesh.vertices.push_back({static_cast<float>(std::cos(i * 6.283185307179586 / n)),
                             static_cast<float>(std::sin(i * 6.283185307179586 / n)), 0.0f});
  for (int i = 1; i <= n; ++i) mesh.triangles.push_back({0, i, i % n + 1});
  return mesh;
}

// Vertices 0 to count - 1 on a small helix, for meshes made by hand.
inline hvector<ZELFloatVector3> Points(int count) {
  hvector<ZELFloatVector3> points;
  for (int i = 0; i < count; ++i)
    points.push_back({static_cast<float>(std::cos(i)), static_cast<float>(std::sin(i)),
                      0.1f * static_cast<float>(i)});
  return points;
}

inline TestMesh Made(int vertexCount, std::initializer_list<ZELSimpleTriangle> triangles) {
  TestMesh mesh{Points(vertexCount), {}};
  for (const ZELSimpleTriangle& t : triangles) mesh.triangles.push_back(t);
  return mesh;
}

// A torus about the z axis (major and minor radius, nu by nv quads),
// outward-facing.
inline TestMesh TorusMesh(double major, double minor, int nu, int nv) {
  TestMesh mesh;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * std::numbers::pi * i / nu, v = 2 * std::numbers::pi * j / nv;
      mesh.vertices.push_back({static_cast<float>((major + minor * std::cos(v)) * std::cos(u)),
                               static_cast<float>((major + minor * std::cos(v)) * std::sin(u)),
                               static_cast<float>(minor * std::sin(v))});
    }
  auto at = [&](int i, int j) { return (i % nu) * nv + j % nv; };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return mesh;
}

// The box from lo to hi as twelve outward triangles.
inline TestMesh BoxTestMesh(const std::array<float, 3>& lo, const std::array<float, 3>& hi) {
  TestMesh mesh;
  for (int k = 0; k < 8; ++k)
    mesh.vertices.push_back({(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]});
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    mesh.triangles.push_back({f[0], f[1], f[2]});
    mesh.triangles.push_back({f[0], f[2], f[3]});
  }
  return mesh;
}

// The mesh scaled by `scale` about the origin, then moved by (ox, oy, oz).
inline TestMesh Placed(TestMesh mesh, double scale, double ox, double oy, double oz) {
  hvector<ZELFloatVector3> moved;
  for (const ZELFloatVector3& v : std::as_const(mesh.vertices))
    moved.push_back({static_cast<float>(v.x * scale + ox), static_cast<float>(v.y * scale + oy),
                     static_cast<float>(v.z * scale + oz)});
  mesh.vertices = moved;
  return mesh;
}
