#pragma once
// Alignment of photographs added after the model was built (the object
// turned over and photographed again): the costs of a rigid motion of the
// model into their frame, and the rules of the coarse-to-fine refinement.
//
// The silhouette cost's six parameters hold Gibbs parameters, which are
// infinite at a half turn, and turning an object over is close to one. So
// every cost here works about a base rotation R0: the model handed to the
// rasteriser is turned by R0 and the parameters describe R R0^T. The moved
// model, and so the cost of a given motion, does not depend on R0.

#include <array>
#include <memory>
#include <vector>

#include "cameras/CVGTransformation.h"
#include "core/CVGHandle.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "silhouette/ZELSilhouetteDifferenceFunction.h"
#include "silhouette/ZELSilhouetteRasteriser.h"

// The silhouette difference of the model moved by a motion, over fixed
// cameras and targets, worked about a base rotation.
class ZELAlignmentCost {
public:
  // The model's lists are copied turned by base; subsetSize cameras are
  // scored per evaluation (every one, in order, when it is at least the
  // camera count); w weights the uncovered target area.
  ZELAlignmentCost(const hvector<CVGPerspectiveCameraModel>& cameras,
                   const hvector<ZELSimpleRasterPolygon>& targets, const hvector<ZELFloatVector3>& vertices,
                   const hvector<ZELSimpleTriangle>& triangles, int subsetSize, double w,
                   const CVGFixedSizeMatrix<3, 3>& base);
  ZELAlignmentCost(const ZELAlignmentCost&) = delete;
  ZELAlignmentCost& operator=(const ZELAlignmentCost&) = delete;

  // The six parameters of a motion: those of R R0^T, then t.
  CVGVector Parameters(const CVGEuclideanTransformation3D& motion) const;
  // The motion of six parameters: (R(p) R0, t).
  CVGEuclideanTransformation3D Motion(const CVGVector& x) const;

  ZELSilhouetteDifferenceFunction& Function() { return function; }
  const CVGFixedSizeMatrix<3, 3>& Base() const { return base; }
  // Evaluations of the function and of its copies so far.
  long long Evaluations() const { return evaluations; }

private:
  CVGFixedSizeMatrix<3, 3> base;
  hvector<ZELFloatVector3> turned;
  hvector<ZELSimpleTriangle> triangles;
  std::unique_ptr<ZELSilhouetteRasteriser> rasteriser;
  long long evaluations = 0;
  ZELSilhouetteDifferenceFunction function;
};

// The function's value at the six parameters of the motion (the Gibbs
// parameters of its rotation, then its translation).
double EvaluateCostAtTransformation(const CVGEuclideanTransformation3D& motion, const CVGFunction& function);
// The same worked about the cost's base rotation.
double EvaluateCostAtTransformation(const CVGEuclideanTransformation3D& motion, ZELAlignmentCost& cost);

// The vertex targets of the refinement's levels, coarsest first: with s the
// starting scale, floor(V / s^2) while s >= 1, s dividing by 3 each level.
std::vector<int> ZELAlignmentLevelTargets(int vertexCount, double scale);
// The number of progress steps of a run at the scale: floor(log3 s + 1.5).
int ZELAlignmentProgressSteps(double scale);

// Whether a level ends after the iteration whose largest image displacement
// (pixels) was appended last to history. Three in a row below 1 pixel end it
// (converged); so does the 31st iteration. *progress (when given) is
// multiplied by 0.6 for a newest entry below 1 and again when the one
// before it is below 1 too.
bool ZELAlignmentLevelEnds(const std::vector<double>& history, double* progress = nullptr);
// Whether the level ended converged (the last three entries below 1 pixel).
bool ZELAlignmentConverged(const std::vector<double>& history);

class ZEL;
class ZELPrivateData;

// One level of a refinement run, for tools and benchmarks.
struct ZELAlignmentLevelReport {
  double scale = 0;          // the silhouettes' reduction
  int targetVertices = 0;    // of the level's model
  int iterations = 0;        // Powell iterations
  std::vector<double> displacements;  // largest corner displacement per iteration, pixels of the level
  double cost = 0;           // the optimiser's value at the level's end
  long long evaluations = 0; // cost evaluations
  double seconds = 0;
  bool restarted = false;    // the level started from the start transformation
  CVGEuclideanTransformation3D start;  // where the level's optimiser started
};

// The places of the four candidates, scored in turn: a candidate costing
// less than every one before it (and less than 1e6) swaps places with
// entry 0, so entry 0 ends cheapest and a tie keeps the earlier candidate.
// order[i] is the candidate that ends in entry i.
std::array<int, 4> ZELCandidateOrder(const std::array<double, 4>& costs);

// ZEL::CalculateInitialTransform; costs (when given) receives the cost of
// each view transform in its final place.
int ZELCalculateInitialTransform(ZEL& engine, double* costs);
// Packs the engine's current mask back into its image's slot, under the lock.
void ZELStoreCurrentMask(ZELPrivateData& d);
// ZEL::MergeAll; report (when given) receives one entry per level run.
void ZELMergeAll(ZEL& engine, std::vector<ZELAlignmentLevelReport>* report);
