// The box tree and Loop subdivision, timed on fixed meshes (medians of
// processor time, milliseconds):
//  - the boxes of a closed torus of 1,000,000 triangles inserted with leaf
//    limit 0 and built with limit 20, then one FindContaining per triangle
//    box; beside it, when CGAL is installed, box_self_intersection_d on the
//    same boxes (its pair count must equal ours);
//  - the engine's SubdivideBaseMesh of a 20,000-triangle torus to levels 1
//    to 3; beside it, when OpenMesh is installed, its uniform Loop
//    subdivider on the same base and levels (which stops before the limit
//    projection).
// Prints one JSON object.

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "mesh/ZELKDtree.h"
#include "tests/support/MeshFixtures.h"

#ifdef TAVO_HAVE_CGAL
#include <CGAL/box_intersection_d.h>
#endif
#ifdef TAVO_HAVE_OPENMESH
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Subdivider/Uniform/LoopT.hh>
#endif

namespace {

using Tree = ZELKDtree<3>;
using Box = Tree::Box;

// Gives one axis-aligned box per triangle, in triangle order, so box i belongs to triangle i. The
// layout is the upper corner in b[0..2] and the lower corner in b[3..5]; the code that hands the
// boxes to CGAL relies on it.
std::vector<Box> TriangleBoxes(const TestMesh& mesh) {
  std::vector<Box> boxes;
  boxes.reserve(mesh.triangles.size());
  for (const ZELSimpleTriangle& t : mesh.triangles) {
    Box b;
    for (int k = 0; k < 3; ++k) {
      // Starts inside out, so the first corner replaces both bounds. Corners with x = 1, 3, 2 end
      // with b[0] = 3 and b[3] = 1.
      b[k] = -1e300;
      b[3 + k] = 1e300;
    }
    for (int c = 0; c < 3; ++c) {
      const ZELFloatVector3& p = mesh.vertices[static_cast<std::size_t>(t[c])];
      for (int k = 0; k < 3; ++k) {
        b[k] = std::max(b[k], static_cast<double>(p[k]));
        b[3 + k] = std::min(b[3 + k], static_cast<double>(p[k]));
      }
    }
    boxes.push_back(b);
  }
  return boxes;
}

struct TreeFigures {
  double buildMs = 0, queryMs = 0;
  long long leaves = 0, leafItems = 0, pairs = 0;
};

// Recurses into the lower child and loops down the upper one until it meets a leaf, adding to the
// counts already in f. An item listed in several leaves is counted once for each of them, so
// leafItems can exceed the number of boxes.
void CountLeaves(const ZELKDtreeNode<3>* node, TreeFigures& f) {
  while (!node->IsLeaf()) {
    CountLeaves(node->lower, f);
    node = node->upper;
  }
  ++f.leaves;
  f.leafItems += static_cast<long long>(node->items.size());
}

std::string Fixed(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string TreeBench(const std::vector<Box>& boxes) {
  constexpr int kRuns = 3;
  TreeFigures f;
  std::vector<double> builds, queries;
  for (int run = 0; run < kRuns; ++run) {
    // Reseeded in each run, so anything drawn from CVGRandom starts from the same state and the
    // runs stay comparable.
    CVGRandom::Seed(1);
    Tree tree;
    tree.itemBoxes.reserve(boxes.size());
    double start = bench::CpuMs();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      // Insert is given only the index, so the box goes into the tree's list first, at that same
      // position i.
      tree.itemBoxes.push_back(boxes[i]);
      tree.Insert(tree.Root(), static_cast<int>(i), 0);
    }
    tree.Build(tree.Root(), 20);
    builds.push_back(bench::CpuMs() - start);

    long long found = 0;
    std::set<int> set;
    start = bench::CpuMs();
    for (const Box& b : boxes) {
      // The set is reused but must be emptied for each query, or earlier hits would be counted
      // again. Being a set, it counts an item once per query however often it is reported.
      set.clear();
      tree.FindContaining(b, tree.Root(), set);
      found += static_cast<long long>(set.size());
    }
    queries.push_back(bench::CpuMs() - start);
    // The counts come from the first run alone; the later runs add only times.
    if (run == 0) {
      CountLeaves(tree.Root(), f);
      // Each box finds itself, and each overlapping pair is found from both sides. With three
      // boxes of which two overlap, found is 2 + 2 + 1 = 5, and (5 - 3) / 2 = 1 pair.
      f.pairs = (found - static_cast<long long>(boxes.size())) / 2;
    }
  }
  // Once sorted, the entry at kRuns / 2 = 1 of the three is the median.
  std::sort(builds.begin(), builds.end());
  std::sort(queries.begin(), queries.end());
  std::string json = "{\"triangles\":" + std::to_string(boxes.size()) + ",\"insertAndBuildMs\":" +
                     Fixed(builds[kRuns / 2]) + ",\"findContainingMs\":" + Fixed(queries[kRuns / 2]) +
                     ",\"leaves\":" + std::to_string(f.leaves) + ",\"meanItemsPerLeaf\":" +
                     Fixed(static_cast<double>(f.leafItems) / static_cast<double>(f.leaves)) +
                     ",\"overlappingPairs\":" + std::to_string(f.pairs);
#ifdef TAVO_HAVE_CGAL
  using CgalBox = CGAL::Box_intersection_d::Box_d<double, 3>;
  std::vector<CgalBox> cgalBoxes;
  cgalBoxes.reserve(boxes.size());
  for (const Box& b : boxes) {
    // CGAL takes the lower corner first, while our boxes hold the upper one first, hence the
    // swapped halves.
    double lo[3] = {b[3], b[4], b[5]}, hi[3] = {b[0], b[1], b[2]};
    cgalBoxes.emplace_back(lo, hi);
  }
  long long cgalPairs = 0;
  const double cgalMs = bench::MedianMs(kRuns, [&] {
    std::vector<CgalBox> work = cgalBoxes;
    long long count = 0;
    // The callback runs once per overlapping pair, without self pairs, so this count needs no
    // halving before it is compared with f.pairs.
    CGAL::box_self_intersection_d(work.begin(), work.end(), [&](const CgalBox&, const CgalBox&) { ++count; });
    cgalPairs = count;
  });
  json += ",\"cgal\":{\"boxSelfIntersectionMs\":" + Fixed(cgalMs) + ",\"pairs\":" + std::to_string(cgalPairs) +
          ",\"pairsEqual\":" + (cgalPairs == f.pairs ? "true" : "false") +
          ",\"note\":\"includes copying the boxes, which CGAL reorders\"}";
#else
  json += ",\"cgal\":\"not installed\"";
#endif
  return json + "}";
}

std::string SubdivisionBench(const TestMesh& base) {
  constexpr int kRuns = 3;
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  d.baseVertices = base.vertices;
  d.baseTriangles = base.triangles;
  // Runs outside the clock, so the first timed level does not pay for that fill.
  d.SubdivideBaseMesh(0);  // fills the control points once
  std::string json = "{\"baseTriangles\":" + std::to_string(base.triangles.size()) + ",\"levels\":[";
  for (int levels = 1; levels <= 3; ++levels) {
    const double ms = bench::MedianMs(kRuns, [&] { d.SubdivideBaseMesh(levels); });
    if (levels > 1) json += ",";
    // The triangle count is read after the timing, from the result the last run left in d.
    json += "{\"level\":" + std::to_string(levels) + ",\"triangles\":" + std::to_string(d.triangles.size()) +
            ",\"subdivideBaseMeshMs\":" + Fixed(ms);
#ifdef TAVO_HAVE_OPENMESH
    using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
    Mesh start;
    std::vector<Mesh::VertexHandle> handles;
    // Handles are kept in vertex order, so a triangle's indices select them directly.
    for (const ZELFloatVector3& p : base.vertices) handles.push_back(start.add_vertex(Mesh::Point(p.x, p.y, p.z)));
    for (const ZELSimpleTriangle& t : base.triangles)
      start.add_face(handles[static_cast<std::size_t>(t[0])], handles[static_cast<std::size_t>(t[1])],
                     handles[static_cast<std::size_t>(t[2])]);
    std::vector<double> times;
    std::size_t faces = 0;
    for (int run = 0; run < kRuns; ++run) {
      // The subdivider refines the mesh in place, so each run needs a fresh copy of the base; it
      // is made before the clock starts.
      Mesh mesh = start;
      const double t0 = bench::CpuMs();
      OpenMesh::Subdivider::Uniform::LoopT<Mesh> loop;
      loop.attach(mesh);
      // Each Loop step splits a triangle into four, so the 20,000 base triangles become 80,000,
      // 320,000 and 1,280,000 at levels 1 to 3.
      loop(static_cast<std::size_t>(levels));
      loop.detach();
      times.push_back(bench::CpuMs() - t0);
      faces = mesh.n_faces();
    }
    std::sort(times.begin(), times.end());
    json += ",\"openmesh\":{\"loopMs\":" + Fixed(times[kRuns / 2]) + ",\"triangles\":" + std::to_string(faces) +
            ",\"note\":\"stops before the limit projection\"}";
#endif
    json += "}";
  }
  json += "]";
#ifndef TAVO_HAVE_OPENMESH
  // Written once beside the levels array, not inside each level as the measured figures are.
  json += ",\"openmesh\":\"not installed\"";
#endif
  return json + "}";
}

}  // namespace

int main() {
  const TestMesh big = TorusMesh(2.0, 0.7, 1000, 500);
  // The grid of 1000 by 500 cells with two triangles each gives the 1,000,000 boxes; 200 by 50
  // gives the 20,000 base triangles below.
  const std::string tree = TreeBench(TriangleBoxes(big));
  const std::string subdivision = SubdivisionBench(TorusMesh(2.0, 0.7, 200, 50));
  std::printf("{\"units\":\"milliseconds of processor time, medians of 3 runs\",\"boxTree\":%s,\"subdivision\":%s}\n",
              tree.c_str(), subdivision.c_str());
  return 0;
}
