#pragma once
// Meshes for the texture-patch tests, made in code: one triangle, a cube,
// icospheres, a torus, a thin rod, a noisy sphere, two meshes side by side
// and a once-subdivided base mesh whose fine triangles 4t to 4t + 3 lie in
// base triangle t.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "core/CVGHandle.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "mesh/ZELArrayTriangulation.h"

struct PatchMesh {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;

  std::unique_ptr<ZELArrayTriangulation> Triangulation() const {
    return std::make_unique<ZELArrayTriangulation>(vertices, triangles);
  }
};

inline ZELFloatVector3 Unit(ZELFloatVector3 v) { return v * (1.0 / std::sqrt(v.SquaredLength())); }

// Every triangle split into four (corner children first, then the middle),
// child 4t + k of triangle t; with toSphere the new vertices go out to the
// unit sphere.
inline PatchMesh Subdivide(const PatchMesh& mesh, bool toSphere) {
  PatchMesh out{mesh.vertices, {}};
  std::map<std::pair<int, int>, int> middle;
  auto split = [&](int a, int b) {
    const auto key = std::minmax(a, b);
    auto [it, added] = middle.try_emplace(key, static_cast<int>(out.vertices.size()));
    if (added) {
      const ZELFloatVector3 m =
          (out.vertices[static_cast<std::size_t>(a)] + out.vertices[static_cast<std::size_t>(b)]) * 0.5;
      out.vertices.push_back(toSphere ? Unit(m) : m);
    }
    return it->second;
  };
  for (const ZELSimpleTriangle& t : mesh.triangles) {
    const int ab = split(t[0], t[1]), bc = split(t[1], t[2]), ca = split(t[2], t[0]);
    out.triangles.push_back({t[0], ab, ca});
    out.triangles.push_back({t[1], bc, ab});
    out.triangles.push_back({t[2], ca, bc});
    out.triangles.push_back({ab, bc, ca});
  }
  return out;
}

// 20 x 4^levels triangles on the unit sphere.
inline PatchMesh Icosphere(int levels) {
  const float g = static_cast<float>((1.0 + std::sqrt(5.0)) / 2.0);
  const float p[12][3] = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                          {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9},  {5, 11, 4},
                        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},   {3, 9, 4},  {3, 4, 2},   {3, 2, 6},  {3, 6, 8},
                        {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  PatchMesh mesh;
  for (const auto& q : p) mesh.vertices.push_back(Unit({q[0], q[1], q[2]}));
  for (const auto& t : f) mesh.triangles.push_back({t[0], t[1], t[2]});
  for (int level = 0; level < levels; ++level) mesh = Subdivide(mesh, true);
  return mesh;
}

// Each vertex moved along its radius by up to +-amplitude, seeded.
inline PatchMesh Noisy(PatchMesh mesh, double amplitude, std::uint32_t seed) {
  for (ZELFloatVector3& v : mesh.vertices) {
    seed = seed * 1664525u + 1013904223u;
    const double r = 1.0 + amplitude * (2.0 * ((seed >> 8) & 0xFFFF) / 65535.0 - 1.0);
    v = v * r;
  }
  return mesh;
}

// Ring radius 1, tube radius 0.4, outward facing.
inline PatchMesh Torus(int around, int tube) {
  PatchMesh mesh;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      const double a = 6.283185307179586 * i / around, b = 6.283185307179586 * j / tube;
      const double r = 1.0 + 0.4 * std::cos(b);
      mesh.vertices.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                               static_cast<float>(0.4 * std::sin(b))});
    }
  auto at = [&](int i, int j) { return (i % around) * tube + (j % tube); };
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return mesh;
}

// A closed rod along x, 0 to length, of the given radius: around x sides,
// rings + 1 rings of vertices along it and a fan on each end, outward
// facing.
inline PatchMesh Rod(double length, double radius, int around, int rings) {
  PatchMesh mesh;
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j < around; ++j) {
      const double a = 6.283185307179586 * j / around;
      mesh.vertices.push_back({static_cast<float>(length * i / rings), static_cast<float>(radius * std::cos(a)),
                               static_cast<float>(radius * std::sin(a))});
    }
  const int ends = static_cast<int>(mesh.vertices.size());
  mesh.vertices.push_back({0.0f, 0.0f, 0.0f});
  mesh.vertices.push_back({static_cast<float>(length), 0.0f, 0.0f});
  auto at = [&](int i, int j) { return i * around + (j % around); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < around; ++j) {
      mesh.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  for (int j = 0; j < around; ++j) {
    mesh.triangles.push_back({ends, at(0, j + 1), at(0, j)});
    mesh.triangles.push_back({ends + 1, at(rings, j), at(rings, j + 1)});
  }
  return mesh;
}

// Mesh b moved dx along x beside mesh a, in one mesh.
inline PatchMesh Beside(PatchMesh a, const PatchMesh& b, float dx) {
  const int base = static_cast<int>(a.vertices.size());
  for (const ZELFloatVector3& v : b.vertices) a.vertices.push_back({v.x + dx, v.y, v.z});
  for (const ZELSimpleTriangle& t : b.triangles) a.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  return a;
}

// The cube [-1, 1]^3, two triangles per face, outward facing.
inline PatchMesh Cube() {
  PatchMesh mesh;
  for (int i = 0; i < 8; ++i)
    mesh.vertices.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    mesh.triangles.push_back({f[0], f[1], f[2]});
    mesh.triangles.push_back({f[0], f[2], f[3]});
  }
  return mesh;
}

inline PatchMesh OneTriangle(ZELFloatVector3 a, ZELFloatVector3 b, ZELFloatVector3 c) {
  PatchMesh mesh;
  mesh.vertices.push_back(a);
  mesh.vertices.push_back(b);
  mesh.vertices.push_back(c);
  mesh.triangles.push_back({0, 1, 2});
  return mesh;
}
