// Edge-collapse decimation and detail levels (a timed run):
//  - ZEL::SetupDecimation on closed noisy tori of 100k and 1M vertices;
//  - ZELDecimator::Decimate of the 100k torus to 10 % of its vertices;
//  - one ZEL::SetTriangleCount change on the set-up 100k model;
//  - beside ours, at our result's triangle count, meshoptimizer's
//    meshopt_simplify and OpenMesh's quadric decimater when installed (bench
//    only, never a dependency);
//  - RefineMesh of a carved hull (a torus beside a box seen by 24 views,
//    traced and carved by the box-cell visual hull; without the hull
//    fixtures a coarse torus) to its limit of 100000 vertices.
// For each decimation: processor time (median, milliseconds) and the
// symmetric maximum surface distance to the input (100k area-weighted
// samples each way, in model units; the torus has major radius 2 and minor
// radius 0.7). Prints one JSON object.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "bench/BenchTiming.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELSubdivideMesh.h"
#include "tests/support/HullChecks.h"
#include "tests/support/MeshFixtures.h"

#ifdef TAVO_HAVE_HULL
#include "silhouette/ZELProcessPolygons.h"
#include "tests/support/HullViews.h"
#endif
#ifdef TAVO_HAVE_MESHOPT
#include <meshoptimizer.h>
#endif
#ifdef TAVO_HAVE_OPENMESH
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#endif

namespace {

using Vec = CVGFixedSizeVector<3>;

// Scales each vertex towards or away from the origin by its own factor: for draws of 0 to 32767 it
// runs from 0.999 to 1.001. The fixed seed gives the same mesh in every run of the program, so
// timings compare like with like.
TestMesh NoisyTorus(int nu, int nv) {
  TestMesh mesh = TorusMesh(2.0, 0.7, nu, nv);
  CVGRandom::Seed(1);
  std::vector<ZELFloatVector3> moved(mesh.vertices.begin(), mesh.vertices.end());
  for (ZELFloatVector3& v : moved) {
    const float s = 1.0f + 0.002f * (static_cast<float>(CVGRandom::Next()) / 32767.0f - 0.5f);
    v = {v.x * s, v.y * s, v.z * s};
  }
  mesh.vertices = hvector<ZELFloatVector3>(moved.data(), moved.data() + moved.size());
  return mesh;
}

Vec At(const std::vector<ZELFloatVector3>& v, int i) {
  const ZELFloatVector3& p = v[static_cast<std::size_t>(i)];
  return {p.x, p.y, p.z};
}

// Nearest-triangle distances through a uniform grid of triangle boxes.
class SurfaceGrid {
public:
  // Lists each triangle in all cells its bounding box overlaps. A cell may thus list a triangle
  // that does not cross it, which costs time but cannot change a result, because Distance measures
  // to the triangle itself.
  SurfaceGrid(const std::vector<ZELFloatVector3>& v, const std::vector<ZELSimpleTriangle>& t) : v(v), t(t) {
    for (int a = 0; a < 3; ++a) {
      low[a] = 1e30;
      high[a] = -1e30;
    }
    for (const ZELFloatVector3& p : v)
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], static_cast<double>(p[a]));
        high[a] = std::max(high[a], static_cast<double>(p[a]));
      }
    const double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    // About half as many cells as triangles would fill a cube of this extent. For 200,000
    // triangles the cube root is about 46.4, so the longest side gets 47 cells and the shorter
    // sides fewer.
    cell = extent / std::max(1.0, std::cbrt(static_cast<double>(t.size()) / 2.0));
    for (int a = 0; a < 3; ++a) n[a] = std::max(1, static_cast<int>((high[a] - low[a]) / cell) + 1);
    cells.resize(static_cast<std::size_t>(n[0]) * n[1] * n[2]);
    for (std::size_t k = 0; k < t.size(); ++k) {
      int lo[3], hi[3];
      for (int a = 0; a < 3; ++a) {
        double mn = 1e30, mx = -1e30;
        for (int c = 0; c < 3; ++c) {
          const double x = v[static_cast<std::size_t>(t[k][c])][a];
          mn = std::min(mn, x);
          mx = std::max(mx, x);
        }
        lo[a] = Index(mn, a);
        hi[a] = Index(mx, a);
      }
      for (int i = lo[0]; i <= hi[0]; ++i)
        for (int j = lo[1]; j <= hi[1]; ++j)
          for (int l = lo[2]; l <= hi[2]; ++l) cells[Cell(i, j, l)].push_back(static_cast<int>(k));
    }
  }

  // Searches cubic shells of cells outwards from the cell of p and keeps the smallest triangle
  // distance. A grid without triangles returns 1e30, once r has passed the sum of the three cell
  // counts.
  double Distance(const Vec& p) const {
    int c[3];
    for (int a = 0; a < 3; ++a) c[a] = Index(p[a], a);
    double best = 1e30;
    // A hit in the first cell does not end the search unless its distance is 0. With a hit at 0.3
    // cells in ring 0, ring 1 is still searched, since a neighbouring cell may hold something
    // nearer; then 0.3 <= 1 stops it.
    for (int r = 0;; ++r) {
      for (int i = c[0] - r; i <= c[0] + r; ++i)
        for (int j = c[1] - r; j <= c[1] + r; ++j)
          for (int l = c[2] - r; l <= c[2] + r; ++l) {
            // Keeps to the shell at exactly r cells, as the inner ones were done in earlier
            // rounds: r = 1 visits 26 of the 27 cells.
            if (std::max({std::abs(i - c[0]), std::abs(j - c[1]), std::abs(l - c[2])}) != r) continue;
            if (i < 0 || j < 0 || l < 0 || i >= n[0] || j >= n[1] || l >= n[2]) continue;
            for (int k : cells[Cell(i, j, l)]) {
              const ZELSimpleTriangle& tri = t[static_cast<std::size_t>(k)];
              best = std::min(best, hullchecks::DistanceToTriangle(p, At(v, tri[0]), At(v, tri[1]), At(v, tri[2])));
            }
          }
      // Every cell within r rings was searched: points nearer than r cells
      // lie in them.
      if (best <= r * cell || r > n[0] + n[1] + n[2]) return best;
    }
  }

private:
  // The clamp puts the upper edge in the last cell and a point outside the box in the nearest
  // border cell. The stopping rule of Distance still holds for such a point, because moving it
  // onto the box takes it no farther from any point inside.
  int Index(double x, int a) const {
    return std::clamp(static_cast<int>((x - low[a]) / cell), 0, n[a] - 1);
  }
  // The index i varies fastest, then j, then l. The product is formed in size_t so that a fine
  // grid does not overflow int.
  std::size_t Cell(int i, int j, int l) const {
    return (static_cast<std::size_t>(l) * n[1] + j) * n[0] + i;
  }
  // References, not copies: both lists must outlive the grid. Temporaries passed to
  // SymmetricMaxDistance do, as they last to the end of the calling expression.
  const std::vector<ZELFloatVector3>& v;
  const std::vector<ZELSimpleTriangle>& t;
  double low[3], high[3];
  double cell = 1.0;
  int n[3] = {1, 1, 1};
  std::vector<std::vector<int>> cells;
};

// Area-weighted points of the surface, from the program's generator.
std::vector<Vec> Samples(const std::vector<ZELFloatVector3>& v, const std::vector<ZELSimpleTriangle>& t, int count) {
  // Running sums of area, one per triangle. Areas 1 and 3 give 1 and 4, so a pick of 0.8 selects
  // the first triangle and 2.5 the second, in proportion 1 to 3.
  std::vector<double> cumulative;
  double total = 0.0;
  for (const ZELSimpleTriangle& tri : t) {
    const Vec a = At(v, tri[0]), b = At(v, tri[1]), c = At(v, tri[2]);
    total += 0.5 * Cross(b - a, c - a).Length();
    cumulative.push_back(total);
  }
  // Every call restarts the shared generator, so equal meshes get equal points. Code that draws
  // from it afterwards must seed it again.
  CVGRandom::Seed(11);
  // Joins two draws of 0 to 32767 into one number in steps of 2^-30, since 32768 values could not
  // reach all of 200,000 triangles. The added 0.5 keeps the result strictly between 0 and 1.
  auto uniform = [] {
    return (CVGRandom::Next() * 32768.0 + CVGRandom::Next() + 0.5) / (32768.0 * 32768.0);
  };
  std::vector<Vec> out;
  for (int s = 0; s < count; ++s) {
    const double pick = uniform() * total;
    const auto k = static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), pick) -
                                            cumulative.begin());
    // The bound covers a pick that rounding puts past the last sum. The list must hold at least
    // one triangle, or size() - 1 wraps round.
    const ZELSimpleTriangle& tri = t[std::min(k, t.size() - 1)];
    double r1 = uniform(), r2 = uniform();
    // Folds points of the parallelogram's far half back into the triangle, which keeps the density
    // even: 0.8 and 0.6 become 0.2 and 0.4.
    if (r1 + r2 > 1) {
      r1 = 1 - r1;
      r2 = 1 - r2;
    }
    const Vec a = At(v, tri[0]), b = At(v, tri[1]), c = At(v, tri[2]);
    out.push_back(a + r1 * (b - a) + r2 * (c - a));
  }
  return out;
}

// Measures both ways because one way can miss a loss: if b is a with a piece cut out, all points
// of b lie on a, and only the points of a show the gap. Being taken over samples, the result can
// fall below the true maximum, not above it beyond rounding.
double SymmetricMaxDistance(const std::vector<ZELFloatVector3>& av, const std::vector<ZELSimpleTriangle>& at,
                            const std::vector<ZELFloatVector3>& bv, const std::vector<ZELSimpleTriangle>& bt) {
  const int samples = 100000;
  const SurfaceGrid a(av, at), b(bv, bt);
  double worst = 0.0;
  for (const Vec& p : Samples(av, at, samples)) worst = std::max(worst, b.Distance(p));
  for (const Vec& p : Samples(bv, bt, samples)) worst = std::max(worst, a.Distance(p));
  return worst;
}

// Six significant digits, where std::to_string would give six decimals: 0.00123456789 becomes
// 0.00123457 instead of 0.001235.
std::string Number(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

template <class T>
std::vector<T> Plain(const hvector<T>& list) {
  return std::vector<T>(list.begin(), list.end());
}

// The surface to refine: a freshly carved hull, as surface generation
// refines it, and its name.
std::pair<TestMesh, std::string> CarvedHull() {
#ifdef TAVO_HAVE_HULL
  const matfixture::Mesh object = hullviews::Joined(
      hullviews::Placed(hullviews::TorusMesh(0.28, 0.09, 96, 48), 1, {-0.12, 0, 0.09}),
      hullviews::BoxMesh({0.1, -0.15, 0}, {0.35, 0.15, 0.35}));
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<ZELPolygonSet2D> silhouettes;
  // Two elevations with 12 directions each, 30 degrees apart from 7 to 337, make the 24 views.
  // Cameras and silhouettes are appended together, so equal indices belong to the same view.
  for (const double elevation : {25.0, 45.0})
    for (int i = 0; i < 12; ++i) {
      matfixture::Scene scene;
      scene.width = 1600;
      scene.height = 1200;
      scene.camera = matfixture::LookAtCamera(1600, 1200, 1500, 7 + 30.0 * i, elevation, 0, 3);
      scene.supersampling = 2;
      matfixture::MeshObject part;
      part.mesh = object;
      scene.meshes.push_back(part);
      const matfixture::Render render = matfixture::RenderScene(scene);
      cameras.push_back(matfixture::CameraModelOf(scene.camera));
      silhouettes.push_back(hullviews::TraceSilhouette(render.mask));
    }
  // A failed triangulation falls through to the torus below, as does a build without the hull
  // fixtures. The returned name tells the reader of the JSON which surface was used.
  try {
    ZELProcessPolygons hull;
    hull.CalculateGeometry(cameras, silhouettes, 20.0, 32);
    return {TestMesh{hull.GetVertices(), hull.GetTriangles()}, "visual hull of a torus beside a box, 24 views"};
  } catch (const ZELTriangulationException&) {
  }
#endif
  return {TorusMesh(2.0, 0.7, 24, 12), "torus of 24 x 12 quads"};
}

}  // namespace

int main() {
  std::string json = "{\"units\":{\"time\":\"ms of processor time, median\",\"distance\":\"model units\"}";

  // Set-up of the detail levels.
  const TestMesh small = NoisyTorus(400, 250);
  const TestMesh large = NoisyTorus(1000, 1000);
  json += ",\"setup\":[";
  bool first = true;
  for (const TestMesh* mesh : {&small, &large}) {
    const int runs = mesh == &small ? 3 : 1;
    // The time includes building and destroying the engine and handing it the geometry, not the
    // set-up alone.
    const double ms = bench::MedianMs(runs, [&] {
      ZEL zel;
      zel.Data().SetModelGeometry(mesh->triangles, mesh->vertices);
      zel.SetupDecimation();
    });
    json += std::string(first ? "" : ",") + "{\"vertices\":" + std::to_string(mesh->vertices.size()) +
            ",\"ms\":" + Number(ms) + "}";
    first = false;
  }
  json += "]";

  // One level change on the set-up 100k model (alternating between two levels).
  {
    ZEL zel;
    zel.Data().SetModelGeometry(small.triangles, small.vertices);
    zel.SetupDecimation();
    const int n = static_cast<int>(small.vertices.size());
    int k = 0;
    // The odd calls ask for n / 2 triangles and the even ones for n / 4, here 50,000 and 25,000,
    // so that no call repeats the level just set.
    const double ms = bench::MedianMs(7, [&] { zel.SetTriangleCount(++k % 2 ? n / 2 : n / 4); });
    json += ",\"set_triangle_count\":{\"vertices\":" + std::to_string(n) + ",\"ms\":" + Number(ms) + "}";
  }

  // Decimation to 10 % of the vertices, and the anchors at the same size.
  const std::vector<ZELFloatVector3> inV = Plain(small.vertices);
  const std::vector<ZELSimpleTriangle> inT = Plain(small.triangles);
  const int target = static_cast<int>(small.vertices.size()) / 10;
  hvector<ZELFloatVector3> ourV;
  hvector<ZELSimpleTriangle> ourT;
  // Decimate works in place, so each run starts from fresh copies, whose cost is counted. The
  // lists of the last run stay for the figures below.
  const double ourMs = bench::MedianMs(3, [&] {
    ourV = small.vertices;
    ourT = small.triangles;
    ZELDecimator decimator(target, 1e6, static_cast<double>(0.1f), false);
    decimator.DisableProgress();
    decimator.Decimate(ourV, ourT);
  });
  // The vertex target fixes our triangle count, and that count becomes the target of both other
  // libraries, so distances are compared at equal size. This must therefore run first.
  const std::size_t triangles = ourT.size();
  json += ",\"decimate\":{\"input_vertices\":" + std::to_string(inV.size()) +
          ",\"input_triangles\":" + std::to_string(inT.size()) + ",\"ours\":{\"vertices\":" +
          std::to_string(ourV.size()) + ",\"triangles\":" + std::to_string(triangles) + ",\"ms\":" +
          Number(ourMs) + ",\"max_distance\":" +
          Number(SymmetricMaxDistance(inV, inT, Plain(ourV), Plain(ourT))) + "}";

#ifdef TAVO_HAVE_MESHOPT
  {
    std::vector<unsigned int> indices;
    for (const ZELSimpleTriangle& t : inT)
      for (int c = 0; c < 3; ++c) indices.push_back(static_cast<unsigned int>(t[c]));
    // The output needs room for as many indices as the input, since simplification may remove
    // nothing.
    std::vector<unsigned int> out(indices.size());
    std::size_t count = 0;
    const double ms = bench::MedianMs(3, [&] {
      // The target is a count of indices, hence three per triangle. The error limit of 1.0 is
      // relative to the mesh's extent, loose enough to leave the count in charge.
      count = meshopt_simplify(out.data(), indices.data(), indices.size(), &inV[0].x, inV.size(),
                               sizeof(ZELFloatVector3), 3 * triangles, 1.0f, 0, nullptr);
    });
    std::vector<ZELSimpleTriangle> mt;
    for (std::size_t k = 0; k + 2 < count; k += 3)
      mt.push_back({static_cast<int>(out[k]), static_cast<int>(out[k + 1]), static_cast<int>(out[k + 2])});
    // The simplified indices still refer to the input vertices, so inV serves for both surfaces.
    json += ",\"meshoptimizer\":{\"triangles\":" + std::to_string(mt.size()) + ",\"ms\":" + Number(ms) +
            ",\"max_distance\":" + Number(SymmetricMaxDistance(inV, inT, inV, mt)) + "}";
  }
#else
  json += ",\"meshoptimizer\":\"not installed\"";
#endif

#ifdef TAVO_HAVE_OPENMESH
  {
    using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
    Mesh result;
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
      // Decimation consumes the mesh, so it is rebuilt for each run, before the clock starts.
      Mesh mesh;
      std::vector<Mesh::VertexHandle> handles;
      for (const ZELFloatVector3& p : inV) handles.push_back(mesh.add_vertex(Mesh::Point(p.x, p.y, p.z)));
      for (const ZELSimpleTriangle& t : inT)
        mesh.add_face(handles[static_cast<std::size_t>(t[0])], handles[static_cast<std::size_t>(t[1])],
                      handles[static_cast<std::size_t>(t[2])]);
      const double start = bench::CpuMs();
      OpenMesh::Decimater::DecimaterT<Mesh> decimater(mesh);
      OpenMesh::Decimater::ModQuadricT<Mesh>::Handle quadric;
      decimater.add(quadric);
      // Without an error limit the quadric only orders the collapses and the face count ends them;
      // the 0 for vertices below sets no bound of its own.
      decimater.module(quadric).unset_max_err();
      decimater.initialize();
      decimater.decimate_to_faces(0, triangles);
      // Removes the elements that were only marked as deleted. Handle indices then run without
      // gaps and match the positions in ov, on which the triangles read out below depend.
      mesh.garbage_collection();
      times.push_back(bench::CpuMs() - start);
      result = mesh;
    }
    std::sort(times.begin(), times.end());
    // The middle of three sorted times; the index must follow the number of runs.
    const double ms = times[1];
    std::vector<ZELFloatVector3> ov;
    std::vector<ZELSimpleTriangle> ot;
    for (const auto& vh : result.vertices()) {
      const Mesh::Point p = result.point(vh);
      ov.push_back({p[0], p[1], p[2]});
    }
    for (const auto& fh : result.faces()) {
      ZELSimpleTriangle t;
      int c = 0;
      for (const auto& vh : result.fv_range(fh))
        if (c < 3) t[c++] = vh.idx();
      ot.push_back(t);
    }
    json += ",\"openmesh_quadric\":{\"triangles\":" + std::to_string(ot.size()) + ",\"ms\":" + Number(ms) +
            ",\"max_distance\":" + Number(SymmetricMaxDistance(inV, inT, ov, ot)) + "}";
  }
#else
  json += ",\"openmesh_quadric\":\"not installed\"";
#endif
  // Closes the "decimate" object opened with our own figures; the results of both libraries are
  // members of it.
  json += "}";

  // Refinement of a carved hull to the vertex limit of surface generation.
  {
    const std::pair<TestMesh, std::string> carved = CarvedHull();
    const TestMesh& hull = carved.first;
    const std::string& name = carved.second;
    hvector<ZELFloatVector3> refinedV;
    hvector<ZELSimpleTriangle> refinedT;
    const double ms = bench::MedianMs(3, [&] {
      refinedV = hull.vertices;
      refinedT = hull.triangles;
      // Starts each run from the same generator state, which Samples has moved on in the meantime.
      CVGRandom::Seed(1);
      RefineMesh(refinedV, refinedT, 100000);
    });
    // The name goes in unescaped, so it must hold no quotes or backslashes. The vertex limit is
    // repeated here as text and must change together with the call above.
    json += ",\"refine\":{\"input\":\"" + name + "\",\"input_vertices\":" + std::to_string(hull.vertices.size()) +
            ",\"input_triangles\":" + std::to_string(hull.triangles.size()) +
            ",\"vertex_limit\":100000,\"vertices\":" + std::to_string(refinedV.size()) +
            ",\"triangles\":" + std::to_string(refinedT.size()) + ",\"ms\":" + Number(ms) +
            ",\"max_distance\":" +
            Number(SymmetricMaxDistance(Plain(hull.vertices), Plain(hull.triangles), Plain(refinedV), Plain(refinedT))) +
            "}";
  }

  json += "}";
  std::puts(json.c_str());
  return 0;
}
