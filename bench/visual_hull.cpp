// The box-cell visual hull of a torus beside a box, rendered as object masks
// at 1600 x 1200 by 24 views (rings of 12 at 25 and 45 degrees), then by 48
// (rings of 24). Per view count: tracing and uncrossing per view, then
// CalculateGeometry with the cells of each stage, the exact searches and the
// size of the hull; beside it, voxel carvings of the same masks at 128^3 and
// 256^3 (time, volume, relative difference from the hull). With CGAL (bench
// only), its self-intersection test of the hull. Processor milliseconds,
// medians of repeated runs; volumes in mat units cubed. A timed run.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "silhouette/ZELProcessPolygons.h"
#include "tests/support/HullChecks.h"
#include "tests/support/HullViews.h"
#include "tests/support/TraceCapture.h"

#ifdef TAVO_HAVE_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace {

using Vec = CVGFixedSizeVector<3>;

// Builds the rings one after the other, the whole 25 degree ring before the 45 degree one. Each
// entry keeps a camera together with the mask rendered through it, and main relies on that
// pairing.
std::vector<hullviews::View> Render(const matfixture::Mesh& mesh, int perRing) {
  std::vector<hullviews::View> views;
  for (const double elevation : {25.0, 45.0})
    for (int i = 0; i < perRing; ++i) {
      matfixture::Scene scene;
      scene.width = 1600;
      scene.height = 1200;
      // Azimuths start at 7 degrees and step by 360 / perRing: 7, 37, 67 and so on for 12 per
      // ring, 7, 22, 37 for 24. The denser set therefore contains every pose of the sparser one.
      scene.camera = matfixture::LookAtCamera(1600, 1200, 1500, 7 + 360.0 * i / perRing, elevation, 0, 3);
      scene.supersampling = 2;
      matfixture::MeshObject object;
      object.mesh = mesh;
      scene.meshes.push_back(object);
      const matfixture::Render render = matfixture::RenderScene(scene);
      // The name is the count before the push, so views are called 0, 1, 2 and so on across both
      // rings.
      views.push_back({std::to_string(views.size()), matfixture::CameraModelOf(scene.camera), render.mask});
    }
  return views;
}

#ifdef TAVO_HAVE_CGAL
// Copies the hull into a CGAL mesh and leaves the finished JSON object in out, replacing what was
// there.
void CgalSelfIntersection(const hvector<ZELFloatVector3>& vertices, const hvector<ZELSimpleTriangle>& triangles,
                          std::string& out) {
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
  Mesh mesh;
  std::vector<Mesh::Vertex_index> index;
  // Handles are collected in vertex order, so that a triangle's corner numbers can index them
  // directly below.
  for (const ZELFloatVector3& v : vertices) index.push_back(mesh.add_vertex(Kernel::Point_3(v.x, v.y, v.z)));
  for (const ZELSimpleTriangle& t : triangles)
    mesh.add_face(index[static_cast<std::size_t>(t[0])], index[static_cast<std::size_t>(t[1])],
                  index[static_cast<std::size_t>(t[2])]);
  bool intersects = false;
  // Only the test is timed; building the mesh stays outside the measurement.
  const double ms = bench::MedianMs(3, [&] { intersects = CGAL::Polygon_mesh_processing::does_self_intersect(mesh); });
  out = std::string("{\"self_intersecting\": ") + (intersects ? "true" : "false") + ", \"ms\": " + std::to_string(ms) + "}";
}
#endif

}  // namespace

int main() {
  const matfixture::Mesh object = hullviews::Joined(
      hullviews::Placed(hullviews::TorusMesh(0.28, 0.09, 96, 48), 1, {-0.12, 0, 0.09}),
      hullviews::BoxMesh({0.1, -0.15, 0}, {0.35, 0.15, 0.35}));
  // The bounds start inverted so that the first vertex sets both. They end 0.03 outside the object
  // on each side, for example hi[0] is at least 0.38 for a vertex at x = 0.35, and give the
  // carving its box.
  Vec lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
  for (const auto& p : object.vertices)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k] - 0.03);
      hi[k] = std::max(hi[k], p[k] + 0.03);
    }
  std::printf("{\"object\": \"torus beside a box\", \"image\": [1600, 1200], \"runs\": [\n");
  bool first = true;
  for (const int perRing : {12, 24}) {
    const std::vector<hullviews::View> views = Render(object, perRing);
    hvector<CVGPerspectiveCameraModel> cameras;
    hvector<ZELPolygonSet2D> silhouettes;
    std::vector<double> traceMs;
    long long edges = 0;
    for (const hullviews::View& view : views) {
      ZELPolygonSet2D silhouette;
      // The result is assigned inside the timed call, so the silhouette used afterwards comes from
      // the last repetition.
      traceMs.push_back(bench::MedianMs(3, [&] { silhouette = hullviews::TraceSilhouette(view.mask); }));
      edges += silhouette.EdgeCount();
      // Cameras and silhouettes grow in step: element i of both must belong to the same view when
      // the hull is calculated.
      cameras.push_back(view.camera);
      silhouettes.push_back(silhouette);
    }
    // Sorting lets the middle element be read as the median when printing; with 24 views that is
    // index 12, the upper of the two middle values.
    std::sort(traceMs.begin(), traceMs.end());
    ZELProcessPolygons hull;
    std::string failure;
    // All repetitions reuse the same hull object, so the statistics and mesh read below are what
    // the last one left.
    const double hullMs = bench::MedianMs(3, [&] {
      // Declared outside the try block so that its lines can still be read in the handler.
      TraceCapture trace;
      try {
        hull.CalculateGeometry(cameras, silhouettes, 20.0, 32);
      } catch (const ZELTriangulationException& e) {
        // Catching inside the timed call lets the remaining repetitions and the report go on. The
        // text is overwritten by a later failure but not cleared by a later success.
        failure = e.what();
        for (const std::string& line : trace.lines)
          if (line.find("Warning") != std::string::npos) failure += " / " + line;
      }
    });
    const ZELHullStatistics& s = hull.Statistics();
    const hvector<ZELFloatVector3> vertices = hull.GetVertices();
    const hvector<ZELSimpleTriangle> triangles = hull.GetTriangles();
    const double volume = hullchecks::SignedVolume(triangles, vertices);
    const hullchecks::EdgeUse use = hullchecks::CheckEdges(triangles);
    std::printf("%s  {\"views\": %zu, \"silhouette_edges\": %lld, \"trace_uncross_ms_per_view\": %.3f,\n", first ? "" : ",\n",
                views.size(), edges, traceMs[traceMs.size() / 2]);
    first = false;
    std::printf("   \"hull_ms\": %.1f, \"cells\": {\"stage_one\": %d, \"candidates\": %d, \"stage_two\": %d, "
                "\"exact_searches\": %d, \"at_size_floor\": %d},\n",
                hullMs, s.stageOneCells, s.candidates, s.stageTwoCells, s.exactSearches, s.floorCells);
    // The key appears only after a failure; the mesh figures are printed in either case.
    if (!failure.empty()) std::printf("   \"hull_error\": \"%s\",\n", failure.c_str());
    std::printf("   \"vertices\": %zu, \"triangles\": %zu, \"volume\": %.6f, \"closed\": %s, \"manifold\": %s,\n",
                vertices.size(), triangles.size(), volume, use.closed ? "true" : "false",
                use.oriented ? "true" : "false");
    std::printf("   \"voxel_carving\": [");
    for (const int n : {128, 256}) {
      hullviews::Carving carving;
      // Carving uses the same views as the hull and runs once per grid size, so its time is a
      // single measurement.
      const double ms = bench::MedianMs(1, [&] { carving = hullviews::VoxelCarve(views, n, lo, hi); });
      // The difference is signed and divided by the carved volume: a hull of 0.051 against a
      // carving of 0.050 gives 0.02. The separator test depends on 128 being the first size in the
      // list.
      std::printf("%s{\"n\": %d, \"ms\": %.1f, \"volume\": %.6f, \"relative_difference\": %.5f}", n == 128 ? "" : ", ", n,
                  ms, carving.volume, (volume - carving.volume) / carving.volume);
    }
    std::printf("]");
#ifdef TAVO_HAVE_CGAL
    std::string cgal;
    CgalSelfIntersection(vertices, triangles, cgal);
    std::printf(",\n   \"cgal\": %s", cgal.c_str());
#else
    // Printing null keeps the key present in builds without CGAL.
    std::printf(",\n   \"cgal\": null");
#endif
    std::printf("}");
  }
  std::printf("\n]}\n");
  return 0;
}
