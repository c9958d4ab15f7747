#pragma once
// The mesh optimiser: it moves the vertices of a triangle mesh so that its
// outline, seen from every working camera, follows the object's silhouette in
// that camera's mask, while a linear smoother keeps the surface smooth.
//
// This header holds the optimiser's state, its quality levels and length
// scale, the per-vertex measures its steps share (vertex normals, vertex
// scales, unstable vertices), the preparation of the silhouette maps and the
// silhouette check, which turns the differences between the mesh's outline
// and every mask into a signed offset along the normal and a weight per
// vertex, and re-poses each camera.
//
// Runs on the optimisation worker; it touches no engine data and takes no
// lock. Cancellation is read from the progress manager's flag.
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Numerics/ZELLinearSmoother.h"
#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "engine/ZELStageObjects.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/CVGSpatialObject.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "imaging/CVGPackedArray2D.h"

class ZELArrayTriangulation;
class ZELSharpnessMap;

// Per-vertex three-double vectors (normals, positions being solved).
using ZELDoubleVectors = std::vector<CVGFixedSizeVector<3>>;

// Vertex v of a model vertex list, in doubles.
inline CVGVector3 ZELVertexPosition(const hvector<ZELFloatVector3>& vertices, int v) {
  const ZELFloatVector3& p = vertices[static_cast<std::size_t>(v)];
  return {p.x, p.y, p.z};
}

// Area-weighted vertex normals: the sum of (p1 - p0) x (p2 - p0) over the
// triangles at the vertex, made unit. A vertex whose sum has no length keeps
// the zero vector and "WARNING undefined normal!" is traced.
void ComputeVertexNormals(ZELDoubleVectors& normals, const hvector<ZELFloatVector3>& vertices,
                          const hvector<ZELSimpleTriangle>& triangles);

// Vertices where the surface folds: normals as above (a sum shorter than
// 1e-10 stays unnormalised and marks its vertex), then every vertex that has
// a face whose unit normal makes a cosine below 0.1 with the vertex normal.
// Of two marked ends of an edge only the one with the lower lowest cosine
// stays marked (the first end on a tie), edges taken triangle by triangle.
// set receives the marked vertices.
void FindUnstableVertices(ZELDoubleVectors& normals, const hvector<ZELFloatVector3>& vertices,
                          const hvector<ZELSimpleTriangle>& triangles, std::set<int>& set);

void ToDoubleVertices(const hvector<ZELFloatVector3>& vertices, ZELDoubleVectors& out);
void ToFloatVertices(const ZELDoubleVectors& vertices, hvector<ZELFloatVector3>& out);

// Writes the symmetric matrix m (its upper triangle) into the packed record:
// a00, a01, a11, a02, a12, a22.
void SetPackedSymmetric3(ZELPackedSymmetric3& packed, const CVGFixedSizeMatrix<3, 3>& m);
// out := a + b, element by element.
void AddSixVectors(ZELPackedSymmetric3& out, const ZELPackedSymmetric3& a,
                   const ZELPackedSymmetric3& b);

// The coverage contract filled on the processor: a pixel (c, r) is covered
// when its centre, the image point (c, r) of the camera, lies in a projected
// triangle, borders included. Serves where no canvas renderer is installed.
class ZELCpuCoverageRenderer : public ZELCoverageRenderer {
public:
  void RenderCoverage(const CVGPerspectiveCameraModel& camera, int width, int height,
                      const hvector<ZELFloatVector3>& vertices, const hvector<ZELSimpleTriangle>& triangles,
                      CVGMemoryArray2D<char>& out, int background, int foreground) override;
};

// The mask that an optimisation constrained to the current mesh matches: the
// mask (1 background, 0 object) with background written wherever no pixel
// within two pixels (a 5 x 5 window) is covered by the mesh seen by the
// camera, so the silhouette can only shrink towards the mesh's outline.
CVGMemoryArray2D<char> BuildConstrainedMask(const hvector<ZELFloatVector3>& vertices,
                                            const hvector<ZELSimpleTriangle>& triangles,
                                            const CVGPerspectiveCameraModel& camera,
                                            const CVGMemoryArray2D<char>& mask, ZELCoverageRenderer& renderer);

// The detail factor of the edge from vertex a to vertex b of the mesh under
// resampling (dimensionless, at least 0). Called from the thread pool's
// threads at once: it only reads.
using ZELEdgeDetail = std::function<double(int a, int b, const ZELArrayTriangulation& topology)>;

// What one resampling pass decides before it edits the mesh: the edges it
// splits at their midpoints (too long for their detail, and the longest
// edge of every flat triangle), how many of them were too long, the flat
// triangles as (smaller, larger index of the longest edge, opposite
// vertex), and the vertex pairs it collapses (the ends of edges too short
// for their detail, each vertex with the shortest weighted edge met so far).
struct ZELResamplePlan {
  std::set<std::pair<int, int>> splits;
  int splitCount = 0;
  std::vector<std::array<int, 3>> flats;
  std::vector<std::pair<int, int>> collapses;
};

// Judges every edge once, from the triangle that runs it upwards: with L its
// length and W = L times its detail factor, an edge is split when L > A and
// W > 1.5 B, and is a collapse candidate when L < A / 2 or W < 2 B / 3. A
// triangle none of whose judged edges was either is flat when its longest
// edge times 1.01 exceeds the sum of the other two. Throws CVGException "task
// aborted before done" when cancelled before a triangle.
ZELResamplePlan PlanResample(double A, double B, const ZELEdgeDetail& detail,
                             const hvector<ZELFloatVector3>& vertices,
                             const hvector<ZELSimpleTriangle>& triangles);
// Plans and applies one pass: the splits first, then the collapses (the
// apex of every flat triangle onto the midpoint of its longest edge after
// the planned pairs). The lists change only after the whole plan is made.
void ResampleMesh(double A, double B, const ZELEdgeDetail& detail, hvector<ZELFloatVector3>& vertices,
                  hvector<ZELSimpleTriangle>& triangles);

class ZELSmoothMesh {
public:
  // The optimiser's length scale for a mesh: s the diagonal of its bounding
  // box, h = s times the step fraction (times 16 in subdivision mode), the
  // shortest splittable edge A = 0.2 h and the target edge length B = 0.5 h.
  struct LengthScale {
    double s = 0.0;
    double h = 0.0;
    double A = 0.0;
    double B = 0.0;
  };

  // Ring levels of the spread: one past the deepest level reached, and the
  // level of every vertex (kUnreached for vertices the rings never reached).
  static constexpr int kUnreached = 1 << 30;
  struct Rings {
    std::vector<int> levels;
    int J = 1;
  };

  // Cameras and masks (1 background, 0 object) of the working images, one of
  // each per image; the lists are shared.
  ZELSmoothMesh(hvector<CVGPerspectiveCameraModel> cameras,
                hvector<CVGPackedArray2D<char>> masks, bool subdivisionMode, int maxLevel,
                bool constrainInside);
  ~ZELSmoothMesh();
  ZELSmoothMesh(const ZELSmoothMesh&) = delete;
  ZELSmoothMesh& operator=(const ZELSmoothMesh&) = delete;

  // 0 smooth approximation, 1 reasonable accuracy, 2 exact fit; any other
  // level behaves as 1.
  void SetQuality(int level);
  LengthScale ComputeLengthScale(const hvector<ZELFloatVector3>& vertices) const;

  int GetCameraCount() const { return static_cast<int>(cameras.size()); }
  void GetCamera(int i, CVGPerspectiveCameraModel& camera);
  void SetCorrespondences(hvector<hvector<CVGPoint2D>> lists2D,
                          hvector<hvector<CVGPoint3D>> lists3D);
  // Camera i's image points and model points (empty lists when none are
  // set for it).
  hvector<CVGPoint2D> GetImagePoints(int i);
  hvector<CVGPoint3D> GetModelPoints(int i);

  // Per vertex the length of its shortest incident edge; 1e6 for a vertex on
  // no triangle.
  void ComputeVertexScales(const hvector<ZELFloatVector3>& vertices,
                           const hvector<ZELSimpleTriangle>& triangles);

  // The renderer of the mesh's coverage for the constrained masks; the
  // processor fill until one is set.
  void SetCoverageRenderer(std::shared_ptr<ZELCoverageRenderer> renderer) { coverage = std::move(renderer); }

  // Builds, for every working image without them yet, its silhouette map and
  // the map of the mask it is matched against (with constrain inside, the
  // mask cut down to two pixels around the given mesh's outline). Throws CVGException "aborted
  // before task done" when cancelled before an image.
  void InitialiseSnake(const hvector<ZELFloatVector3>& vertices,
                       const hvector<ZELSimpleTriangle>& triangles);

  // How much detail the working images show around the edge from a to b
  // (vertex indices of the mesh; normals unit per vertex): sharp silhouette
  // bends near its projection, a crease where several cameras' silhouette
  // planes meet along it, an outline running along it. Each measure compares
  // the edge's length in pixels with the search radius, so the factor grows
  // with detail and is 0 where no image shows any. Uses the mask maps.
  double EdgeDetailFactor(int a, int b, const ZELArrayTriangulation& topology,
                          const ZELDoubleVectors& normals, const hvector<ZELFloatVector3>& vertices,
                          const hvector<ZELSimpleTriangle>& triangles) const;
  // One resampling pass (lengths A and B of the length scale) with the edge
  // detail factor of the working images.
  void Resample(double A, double B, const ZELDoubleVectors& normals, hvector<ZELFloatVector3>& vertices,
                hvector<ZELSimpleTriangle>& triangles) const;

  // Smooths the mesh strongly (no data terms), then resamples it twice;
  // resets the iteration count and the convergence state. Lists changed in
  // place.
  void InitialResample(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles);
  // One iteration: the silhouette check gives per-vertex offsets along the
  // normal and weights, one sparse solve moves every vertex towards its
  // offset under the smoother, and after every fifth iteration (4, 9, 14,
  // ...) the mesh is repaired, decimated and resampled. In subdivision mode
  // the given mesh is a control mesh: its limit surface after the level
  // count of steps is optimised and the control points are fitted to it.
  // Returns true when the optimisation is over (UpdateConvergence, checked
  // on iterations 0, 5, 10, ...). Throws CVGException "no surface is left to
  // optimise" for a mesh of fewer than 4 triangles (none encloses a volume),
  // and "task aborted before done" when cancelled after the check;
  // "SMOOTHING MESH!" goes to standard error.
  bool Iterate(hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles);
  // The iteration whose check ends an optimisation that has not converged
  // (a run converges within a few dozen).
  static constexpr int kIterationLimit = 250;
  // The convergence bookkeeping of one iteration with its silhouette area
  // error and its change: on every fifth iteration, over when the area
  // error stopped falling by 20 percent since the last check and the change
  // is not below the last check's (converged), when a check after the first
  // finds a change of 0 (nothing moves any more), or at the check of
  // iteration kIterationLimit (it cannot settle); the level count then rises
  // by one while below the maximum.
  bool UpdateConvergence(double areaError, double change);

  // The silhouette term of one iteration, for the mesh and its unit vertex
  // normals: fills the vertex offsets (model units along the normal) and
  // vertex weights, re-poses every camera and returns the total area (in
  // pixels) covered by exactly one of the mesh's outline and a silhouette.
  // The cameras are handled side by side over the thread pool, a batch of
  // as many as it has threads at a time. Returns 0.0 when it finds the
  // cancel flag set; the cameras of the batches handled until then stay
  // re-posed, the later ones stay as they were. A vertex behind a camera
  // throws CVGPointBehindCameraException.
  double CheckSilhouettes(const ZELDoubleVectors& normals,
                          const hvector<ZELFloatVector3>& vertices,
                          const hvector<ZELSimpleTriangle>& triangles);

  // The steps of the check.
  void ResetSilhouetteOffsets();
  void AddSilhouetteOffset(int v, double offset, double weight);
  void SpreadSilhouetteOffsets(const hvector<ZELFloatVector3>& vertices,
                               const hvector<ZELSimpleTriangle>& triangles);
  void NormaliseSilhouetteOffsets();
  // 0 inside every silhouette, 1 outside at least one but inside more
  // strongly, 2 outside on balance (squared cosines of the viewing axes).
  std::vector<int> ClassifyVertexVisibility(const ZELDoubleVectors& normals,
                                            const hvector<ZELFloatVector3>& vertices) const;
  // Per vertex the height of its highest neighbour above its tangent plane
  // (-1e6 without neighbours).
  std::vector<float> ComputeConcavityHeights(const ZELDoubleVectors& normals,
                                             const hvector<ZELFloatVector3>& vertices,
                                             const hvector<ZELSimpleTriangle>& triangles) const;
  // Spreads the vertex offsets and weights ring by ring from the vertices
  // with a weight above 0 (the mean of the reached neighbours of the ring
  // before, across edges whose scale ratio is at least 0.75), then fades them
  // with the ring level.
  Rings GrowSilhouetteRings(const hvector<ZELSimpleTriangle>& triangles);

  const std::vector<double>& VertexScales() const { return vertexScales; }
  const std::vector<double>& VertexOffsets() const { return vertexOffsets; }
  const std::vector<double>& VertexWeights() const { return vertexWeights; }
  const std::vector<double>& SampleCounts() const { return sampleCounts; }
  double FirstCoefficient() const { return alpha; }
  double SecondCoefficient() const { return beta; }
  double ThirdCoefficient() const { return gamma; }
  double SpreadingCoefficient() const { return spreading; }
  // The stiffness of the smoothing that spreads the silhouette offsets.
  void SetSpreadingCoefficient(double value) { spreading = value; }
  double StepFraction() const { return stepFraction; }
  bool SubdivisionMode() const { return subdivisionMode; }
  int LevelCount() const { return levelCount; }
  int MaximumLevel() const { return maxLevel; }
  bool ConstrainInside() const { return constrainInside; }
  int IterationCount() const { return iterationCount; }
  double LastChange() const { return lastChange; }
  double LastAreaError() const { return lastAreaError; }
  const hvector<CVGPerspectiveCameraModel>& Cameras() const { return cameras; }
  const hvector<CVGPackedArray2D<char>>& ConstrainedMasks() const { return constrainedMasks; }
  int MapCount() const { return static_cast<int>(maskMaps.size()); }
  const ZELSharpnessMap& MaskMap(int i) const { return *maskMaps[static_cast<std::size_t>(i)]; }
  const ZELSharpnessMap& ConstrainedMap(int i) const {
    return *constrainedMaps[static_cast<std::size_t>(i)];
  }

private:
  // The pass after every fifth iteration: self-intersections and folds
  // repaired, tiny edges collapsed, the mesh resampled.
  void RepairAndResample(const LengthScale& scale, hvector<ZELFloatVector3>& vertices,
                         hvector<ZELSimpleTriangle>& triangles);

  std::vector<double> vertexScales;
  std::vector<double> vertexOffsets;
  std::vector<double> vertexWeights;
  std::vector<double> sampleCounts;
  double alpha = 0.0;
  double beta = 8.0;
  double gamma = 8.0;
  double spreading = 1.0;
  bool subdivisionMode;
  int levelCount = 2;
  int maxLevel;
  std::unique_ptr<ZELArrayTriangulation> subdivisionTriangulation;
  int iterationCount = 0;
  double lastChange = 0.0;
  double lastAreaError = 0.0;
  double stepFraction = 0.005;
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<CVGPackedArray2D<char>> masks;
  // A matched mask that is the mask itself shares its map.
  std::vector<std::shared_ptr<const ZELSharpnessMap>> maskMaps;
  bool constrainInside;
  hvector<CVGPackedArray2D<char>> constrainedMasks;
  std::vector<std::shared_ptr<const ZELSharpnessMap>> constrainedMaps;
  hvector<hvector<CVGPoint2D>> imagePoints;
  hvector<hvector<CVGPoint3D>> modelPoints;
  std::shared_ptr<ZELCoverageRenderer> coverage = std::make_shared<ZELCpuCoverageRenderer>();
};
