// Alignment of added photographs: candidate motions of the model into the
// frame of the pending top views from principal axes, their coarse-to-fine
// refinement on silhouettes, and the costs both use.

#include "silhouette/ZELAlignment.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELSettings.h"
#include "Maths/CVGRotationMatrix33.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELSubdivideMesh.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELLoopUncrosser.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "silhouette/ZELProcessPolygons.h"
#include "silhouette/ZELTopViewMerge.h"

namespace {

// The silhouette difference that counts its evaluations.
class CountingDifference : public __ZELSilhouetteDifferenceFunction {
public:
  CountingDifference(hvector<CVGPerspectiveCameraModel> cameras, hvector<ZELSimpleRasterPolygon> silhouettes,
                     ZELSilhouetteRasteriser* rasteriser, hvector<unsigned int> subset, double w,
                     long long* counter)
      : __ZELSilhouetteDifferenceFunction(std::move(cameras), std::move(silhouettes), rasteriser,
                                          std::move(subset), w),
        counter(counter) {}
  double Evaluate(const CVGVector& x) const override {
    ++*counter;
    return __ZELSilhouetteDifferenceFunction::Evaluate(x);
  }
  // The implicit copy takes the counter's address along, so evaluations made through a clone add
  // to the same total.
  __CVGFunction* Clone() const override { return new CountingDifference(*this); }

private:
  // Not owned: the total must outlive this function and its clones.
  long long* counter;
};

// Rotates in double precision and narrows only the result to float. No translation is applied
// here, because it stays among the cost's parameters.
hvector<ZELFloatVector3> Turned(const hvector<ZELFloatVector3>& vertices, const CVGFixedSizeMatrix<3, 3>& R) {
  hvector<ZELFloatVector3> out;
  for (const ZELFloatVector3& v : vertices) {
    const CVGVector3 p = R * CVGVector3(v.x, v.y, v.z);
    out.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  }
  return out;
}

CVGFixedSizeMatrix<3, 3> RotationAboutZ(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return CVGFixedSizeMatrix<3, 3>(c, -s, 0, s, c, 0, 0, 0, 1);
}

// Centroid and principal axes (columns of E, eigenvalues decreasing, E a
// proper rotation) of a vertex list.
struct PrincipalAxes {
  CVGVector3 centroid{0, 0, 0};
  // Eigenvalues of the summed scatter matrix, which is not divided by the vertex count, so they
  // grow with the number of vertices.
  double values[3] = {0, 0, 0};
  CVGFixedSizeMatrix<3, 3> E = CVGFixedSizeMatrix<3, 3>::Identity();
};

// Takes the mean of the vertices, sums the outer products of their offsets from it and decomposes
// that 3x3 matrix. Every vertex weighs the same whatever the area around it, so a densely meshed
// region pulls the centroid and the axes towards itself. The list must not be empty, since the
// mean divides by its size.
PrincipalAxes AxesOf(const hvector<ZELFloatVector3>& vertices) {
  PrincipalAxes axes;
  const double n = static_cast<double>(vertices.size());
  double c[3] = {0, 0, 0};
  for (const ZELFloatVector3& v : vertices) {
    c[0] += v.x;
    c[1] += v.y;
    c[2] += v.z;
  }
  for (double& value : c) value /= n;
  double s[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (const ZELFloatVector3& v : vertices) {
    const double d[3] = {v.x - c[0], v.y - c[1], v.z - c[2]};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s[i][j] += d[i] * d[j];
  }
  // The symmetric matrix is passed as its upper triangle, column by column: xx, xy, yy, xz, yz,
  // zz.
  double packed[6] = {s[0][0], s[0][1], s[1][1], s[0][2], s[1][2], s[2][2]};
  double vectors[9];
  EigenSymmetric3x3(packed, axes.values, vectors);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) axes.E.SetElement(i, k, vectors[3 * k + i]);
  // An eigenvector's sign is arbitrary, so the three columns may form a reflection. Negating the
  // third makes the determinant positive and leaves the line of that axis unchanged.
  if (!(axes.E.Determinant() > 0))
    for (int i = 0; i < 3; ++i) axes.E.SetElement(i, 2, -axes.E.GetElement(i, 2));
  axes.centroid = CVGVector3(c[0], c[1], c[2]);
  return axes;
}

}  // namespace

// Masks are read from their packed slots, so changes held only in the current mask would be missed
// without this call. A negative index means that no image is current, and then nothing is written.
void ZELStoreCurrentMask(ZELPrivateData& d) {
  ZELLockGuard guard(d);
  if (d.currentImageIndex >= 0)
    d.masks[static_cast<std::size_t>(d.currentImageIndex)] = ZELPrivateData::PackedMask(d.currentMask);
}

// The function keeps the addresses of the rasteriser and of the evaluation count, which is why
// both members are declared before it and why the class cannot be copied. The camera subset starts
// as subsetSize zeros (none for a negative size), so ChooseCameras must run before the first
// evaluation.
ZELAlignmentCost::ZELAlignmentCost(const hvector<CVGPerspectiveCameraModel>& cameras,
                                   const hvector<ZELSimpleRasterPolygon>& targets,
                                   const hvector<ZELFloatVector3>& vertices,
                                   const hvector<ZELSimpleTriangle>& triangles, int subsetSize, double w,
                                   const CVGFixedSizeMatrix<3, 3>& base)
    : base(base),
      turned(Turned(vertices, base)),
      triangles(triangles),
      rasteriser(std::make_unique<ZELSilhouetteRasteriser>(1.0)),
      function(new CountingDifference(cameras, targets, rasteriser.get(),
                                      hvector<unsigned int>(static_cast<std::size_t>(std::max(0, subsetSize)), 0u),
                                      w, &evaluations)) {
  // The mesh comes from the members, not from the constructor's arguments, so the lists given to
  // the rasteriser last as long as this object does.
  rasteriser->SetMesh(turned, this->triangles);
}

// Since (R R0^T)(R0 v) + t = R v + t, only the rotation has to be re-expressed and the translation
// passes through unchanged. A motion whose rotation equals the base becomes the identity rotation
// here, far from the half turn where the parameters are infinite.
CVGVector ZELAlignmentCost::Parameters(const CVGEuclideanTransformation3D& motion) const {
  return ZELMotionParameters(CVGEuclideanTransformation3D(motion.Rotation() * base.Transpose(), motion.Translation()));
}

// Inverse of Parameters: multiplying by the base on the right undoes the R0^T applied there.
CVGEuclideanTransformation3D ZELAlignmentCost::Motion(const CVGVector& x) const {
  const CVGEuclideanTransformation3D relative = ZELParameterMotion(x);
  return CVGEuclideanTransformation3D(relative.Rotation() * base, relative.Translation());
}

// Takes the rotation's parameters directly, with no base, so it suits only functions built on an
// unturned model and motions away from a half turn.
double EvaluateCostAtTransformation(const CVGEuclideanTransformation3D& motion, const CVGFunction& function) {
  return function(ZELMotionParameters(motion));
}

double EvaluateCostAtTransformation(const CVGEuclideanTransformation3D& motion, ZELAlignmentCost& cost) {
  return cost.Function()(cost.Parameters(motion));
}

// For 9000 vertices and scale 9 the scales run 9, 3, 1 and the targets are 111, 1000 and 9000. A
// scale below 1 gives an empty list.
std::vector<int> ZELAlignmentLevelTargets(int vertexCount, double scale) {
  std::vector<int> targets;
  for (double s = scale; s >= 1; s /= 3)
    targets.push_back(static_cast<int>(std::floor(static_cast<double>(vertexCount) / (s * s))));
  return targets;
}

// Scale 9 gives floor(2 + 1.5) = 3 and scale 1 gives 1, matching the number of level targets at
// powers of three. The extra half keeps a logarithm quotient that lands just under a whole number
// from losing a step.
int ZELAlignmentProgressSteps(double scale) {
  return static_cast<int>(std::floor(std::log(scale) / std::log(3.0) + 1.5));
}

// With fewer than three entries nothing is decided and progress is left alone. For the history 5,
// 0.8, 0.5 progress is multiplied by 0.36 and the level goes on, because 5 is not below 1; a
// further 0.3 ends it.
bool ZELAlignmentLevelEnds(const std::vector<double>& history, double* progress) {
  const std::size_t n = history.size();
  if (n <= 2) return false;
  const double d1 = history[n - 1], d2 = history[n - 2], d3 = history[n - 3];
  if (d1 < 1) {
    if (progress) {
      *progress *= 0.6;
      if (d2 < 1) *progress *= 0.6;
    }
    if (d2 < 1 && d3 < 1) return true;
  }
  // Reached without three small steps in a row, this cap bounds a level that keeps moving;
  // ZELAlignmentConverged tells the two endings apart.
  return n > 30;
}

bool ZELAlignmentConverged(const std::vector<double>& history) {
  const std::size_t n = history.size();
  return n >= 3 && history[n - 1] < 1 && history[n - 2] < 1 && history[n - 3] < 1;
}

int ZEL::CalculateInitialTransform() { return ZELCalculateInitialTransform(*this, nullptr); }

// Costs 5, 3, 4, 1 give the order 3, 0, 2, 1: candidate 1 first swaps with 0, then candidate 3
// swaps with 1. Only entry 0 is certain to be in its sorted place; here the others cost 5, 4 and
// 3. When no cost is below the starting limit, the order stays 0, 1, 2, 3.
std::array<int, 4> ZELCandidateOrder(const std::array<double, 4>& costs) {
  std::array<int, 4> order{0, 1, 2, 3};
  double best = 1000000.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const double value = costs[static_cast<std::size_t>(order[k])];
    if (value < best) {
      best = value;
      std::swap(order[k], order[0]);
    }
  }
  return order;
}

// Traces the pending photographs' silhouettes, builds a hull from them and lays the model's
// principal axes on the hull's in the four possible ways, scoring each against the silhouettes.
// The results go into viewTransforms. The engine's lock is held only for short copies and writes,
// while the long work runs on local data. Both exits return 4, the number of transforms written.
int ZELCalculateInitialTransform(ZEL& engine, double* costs) {
  ZELPrivateData& d = engine.Data();
  // The settings and the pending photographs the alignment takes.
  ZELCheckSetting(engine, ZELSettingId::DecimationThreshold);
  ZELCheckSetting(engine, ZELSettingId::MaxSurfaceError);
  {
    ZELLockGuard guard(d);
    for (int i = 0; i < d.GetImageCount(); ++i)
      if (d.IsPendingTopView(i)) ZELCheckPhotograph(d, i);
  }
  // The outlines' jitter draws from a sequence of its own, so the choice
  // repeats exactly on any thread.
  const CVGRandomRun run(1);
  CVGIntervalProgressReporter reporter("Calculating initial transform");
  reporter.NextInterval(10);
  // Has to come before the masks are unpacked below, so that the current image is traced with its
  // latest mask.
  ZELStoreCurrentMask(d);

  int imageCount = 0, pending = 0;
  double matUnits = 0, decimationThreshold = 0, maxError = 0, negAreaWeighting = 0;
  hvector<ZELFloatVector3> modelVertices;
  hvector<ZELSimpleTriangle> modelTriangles;
  hvector<int> flags;
  {
    ZELLockGuard guard(d);
    d.mergeScale = 9.0;
    imageCount = static_cast<int>(d.flags.size());
    for (int i = 0; i < imageCount; ++i)
      if (d.IsPendingTopView(i)) ++pending;
    matUnits = d.matUnitsMM;
    decimationThreshold = d.decimationThreshold;
    maxError = d.maxError;
    negAreaWeighting = d.negAreaWeighting;
    modelVertices = d.vertices;
    modelTriangles = d.triangles;
  }
  bool rescale = false;
  // The model is resized only when every image is a pending one. The test for at least one image
  // is needed because 0 pending of 0 images would also compare equal.
  if (matUnits == 100.0 && pending == imageCount && imageCount > 0) {
    Trace("will rescale!");
    rescale = true;
    ZELLockGuard guard(d);
    d.mergeScale = 1.0;
  }

  // The pending photographs' silhouettes, traced on reduced masks and
  // scaled back to the photographs' size.
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<ZELPolygonSet2D> silhouettes;
  {
    // Tracing runs on masks reduced nine times, or at full size when the model is to be rescaled.
    const int factor = static_cast<int>(rescale ? 1.0 : 9.0);
    CVGIterativeProgressReporter tracing(std::max(1, imageCount), "Tracing silhouettes");
    for (int i = 0; i < imageCount; ++i) {
      tracing.NextIteration();
      ZELPrivateData::PackedMask packed;
      CVGPerspectiveCameraModel camera;
      {
        // The lock covers only the copying of the mask and camera; unpacking and tracing follow
        // after it is released.
        ZELLockGuard guard(d);
        if (!d.IsPendingTopView(i)) continue;
        packed = std::as_const(d.masks)[static_cast<std::size_t>(i)];
        camera = std::as_const(d.cameras)[static_cast<std::size_t>(i)];
      }
      Trace("including image %d", i);
      const ZELPrivateData::MaskImage full = packed.Unpack();
      ZELPrivateData::MaskImage reduced;
      DownsampleMask(full, reduced, factor);
      // The tolerance is measured in pixels of the reduced mask, so its floor of 0.1 is about 0.9
      // photograph pixels at factor 9. Loops shorter than 10 reduced pixels are dropped.
      ZELBoundaryTracer tracer(1, 0, std::max(decimationThreshold, 0.1), 10);
      ZELPolygonSet2D traced;
      tracer.TraceToPolygonSet(reduced, traced);
      ZELPolygonSet2D scaled;
      // The scale comes from the real sizes, not from the factor, because a reduced size is a
      // whole number: 1000 columns reduced to 111 need 9.009, not 9. Each axis has its own ratio
      // for the same reason.
      ScalePolygonSet(traced, scaled, static_cast<float>(static_cast<double>(full.Width()) / reduced.Width()),
                      static_cast<float>(static_cast<double>(full.Height()) / reduced.Height()));
      ZELPolygonSet2D uncrossed;
      UncrossPolygonSet(scaled, uncrossed);
      // The tracer leaves the quad tree unbuilt, and it is built last so that it describes the
      // final, uncrossed outline.
      uncrossed.BuildQuadTree();
      // Silhouettes and cameras grow together, so equal positions belong to the same photograph.
      // Images that are not pending are skipped, so a position is not an image index.
      silhouettes.push_back(uncrossed);
      cameras.push_back(camera);
    }
  }

  reporter.NextInterval(60);
  hvector<ZELFloatVector3> pendingVertices;
  hvector<ZELSimpleTriangle> pendingTriangles;
  // A single view does not bound a volume. With fewer than two cameras the lists stay empty and
  // the branch below takes over.
  if (cameras.size() > 1) {
    ZELProcessPolygons hull;
    hull.CalculateGeometry(cameras, silhouettes, 20.0, 32);
    pendingVertices = hull.GetVertices();
    pendingTriangles = hull.GetTriangles();
  }
  Trace("merge pending geometry has %d triangles", static_cast<int>(pendingTriangles.size()));

  reporter.NextInterval(80);
  Trace("decimating");
  // Without a usable hull or a model there are no axes to match. The four transforms then become
  // the identity and turns of 180, 90 and -90 degrees about z, and their costs are reported as 0
  // without any scoring.
  if (pendingVertices.size() <= 3 || modelVertices.size() == 0) {
    const CVGEuclideanTransformation3D identity;
    d.SetMergeTransformation(identity);
    ZELLockGuard guard(d);
    d.viewTransforms[0] = identity;
    d.viewTransforms[1] = CVGEuclideanTransformation3D(RotationAboutZ(M_PI), CVGVector3(0, 0, 0));
    d.viewTransforms[2] = CVGEuclideanTransformation3D(RotationAboutZ(M_PI / 2), CVGVector3(0, 0, 0));
    d.viewTransforms[3] = CVGEuclideanTransformation3D(RotationAboutZ(-M_PI / 2), CVGVector3(0, 0, 0));
    d.mergeScale = 9.0;
    if (costs)
      for (int k = 0; k < 4; ++k) costs[k] = 0.0;
    return 4;
  }

  double pendingLow[3], pendingHigh[3];
  GetVertexBounds(pendingVertices, pendingLow, pendingHigh);
  const double pendingDiagonal = std::hypot(pendingHigh[0] - pendingLow[0], pendingHigh[1] - pendingLow[1],
                                            pendingHigh[2] - pendingLow[2]);
  // A pending diagonal of 300 against a model diagonal of 2 gives a ratio of 150. All five vertex
  // lists take the same ratio so that they keep describing one object, and the local copy is
  // fetched again because it still holds the old size.
  if (rescale) {
    double low[3], high[3];
    GetVertexBounds(modelVertices, low, high);
    const double modelDiagonal = std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]);
    const double ratio = pendingDiagonal / modelDiagonal;
    Trace("rescaling %f", ratio);
    ZELLockGuard guard(d);
    ScaleVertices(d.vertices, ratio);
    ScaleVertices(d.controlVertices, ratio);
    ScaleVertices(d.baseVertices, ratio);
    ScaleVertices(d.baseControlPoints, ratio);
    ScaleVertices(d.decimatedVertices, ratio);
    modelVertices = d.vertices;
  }

  // AxesOf counts vertices, not area, so the hull's few large triangles are divided before its
  // axes are taken.
  RefineMesh(pendingVertices, pendingTriangles, static_cast<unsigned int>(engine.GetRefineTriangleTarget()));
  if (maxError > 0) {
    // The allowed error is relative to the hull's size: a maxError of 0.001 on a diagonal of 300
    // permits 0.3.
    ZELDecimator decimator(0, pendingDiagonal * maxError, 0.1f, false);
    decimator.Decimate(pendingVertices, pendingTriangles);
  }
  reporter.NextInterval(100);

  const PrincipalAxes model = AxesOf(modelVertices);
  const PrincipalAxes hull = AxesOf(pendingVertices);
  const double n1 = static_cast<double>(modelVertices.size());
  Trace("evals1 %lf %lf %lf", model.values[0] / n1, model.values[1] / n1, model.values[2] / n1);
  Trace("nvertices1 %ld", static_cast<long>(modelVertices.size()));
  Trace("evals2 %lf %lf %lf", hull.values[0], hull.values[1], hull.values[2]);
  Trace("nvertices2 %ld", static_cast<long>(pendingVertices.size()));

  hvector<ZELSimpleRasterPolygon> targets;
  for (const ZELPolygonSet2D& set : std::as_const(silhouettes)) {
    // One target per silhouette, in the same order as the cameras, which the cost relies on to
    // pair them.
    ZELSimpleRasterPolygon polygon(static_cast<int>(set.GetBoundingBox().minY), true);
    RasterisePolygonSet(set, polygon);
    targets.push_back(polygon);
  }
  Trace("calculated rastered targets");
  Trace("attached to mesh");
  Trace("negAreaWeighting = %lf", negAreaWeighting);
  Trace("constructed silhouette difference fucntion");

  // Axes fix an orientation only up to their signs. Of the eight sign choices these four have
  // determinant +1: no change, and a half turn about the third, first and second axis. The other
  // four would mirror the model.
  static constexpr double signs[4][3] = {{1, 1, 1}, {-1, -1, 1}, {1, -1, -1}, {-1, 1, -1}};
  std::array<CVGEuclideanTransformation3D, 4> scored;
  std::array<double, 4> scoredCosts{};
  for (int k = 0; k < 4; ++k) {
    CVGFixedSizeMatrix<3, 3> S = CVGFixedSizeMatrix<3, 3>::Identity();
    for (int i = 0; i < 3; ++i) S.SetElement(i, i, signs[k][i]);
    // Transpose(E) takes the model into its own axes, S flips them, and the hull's E carries them
    // into the hull's frame. Orthonormalise then removes the rounding left by the products.
    CVGRotationMatrix33 R(hull.E * S * model.E.Transpose());
    R.Orthonormalise();
    // Chosen so that the model's centroid lands on the hull's: R c + t gives the hull centroid.
    const CVGVector3 t = hull.centroid - R * model.centroid;
    const CVGEuclideanTransformation3D candidate(R, t);
    // Each candidate is scored about itself, so that a half turn needs no
    // infinite parameter.
    ZELAlignmentCost cost(cameras, targets, modelVertices, modelTriangles, static_cast<int>(cameras.size()),
                          negAreaWeighting, R);
    // Replaces the zeros the subset was built with; otherwise each entry would name camera 0. The
    // subset is as large as the camera list, so all candidates are compared on the same views.
    cost.Function().ChooseCameras();
    const double value = EvaluateCostAtTransformation(candidate, cost);
    Trace("area = %lf", value);
    scored[static_cast<std::size_t>(k)] = candidate;
    scoredCosts[static_cast<std::size_t>(k)] = value;
  }
  const std::array<int, 4> order = ZELCandidateOrder(scoredCosts);
  Trace("best is %d", order[0]);
  std::array<CVGEuclideanTransformation3D, 4> candidates;
  std::array<double, 4> candidateCosts{};
  // Transforms and costs are reordered together, so costs[k] belongs to viewTransforms[k].
  for (std::size_t k = 0; k < 4; ++k) {
    candidates[k] = scored[static_cast<std::size_t>(order[k])];
    candidateCosts[k] = scoredCosts[static_cast<std::size_t>(order[k])];
  }
  {
    ZELLockGuard guard(d);
    for (std::size_t k = 0; k < 4; ++k) d.viewTransforms[k] = candidates[k];
    d.mergeScale = 9.0;
  }
  if (costs)
    for (std::size_t k = 0; k < 4; ++k) costs[k] = candidateCosts[k];
  return 4;
}
