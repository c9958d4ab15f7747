#pragma once
// Pieces of the top-view merge that camera alignment shares.

#include "cameras/CVGTransformation.h"
#include "Numerics/CVGOptimizer.h"
#include "silhouette/ZELSilhouetteDifferenceFunction.h"

// The six parameters of a motion: the rotation vector of its rotation, then
// its translation.
CVGVector ZELMotionParameters(const CVGEuclideanTransformation3D& motion);
// The motion of six parameters.
CVGEuclideanTransformation3D ZELParameterMotion(const CVGVector& x);

// Seeds the optimiser with the transformation's parameters and initialises
// it on the function; always true.
bool OptimiseMergePose(const CVGEuclideanTransformation3D& transformation, const CVGFunction& function,
                       CVGPowellOptimizer& optimiser);

// Whether a merge that took the cost from initialScore to newScore counts as
// a success: the new cost must be below 0.6 of the initial one.
inline bool ZELMergeImproved(double initialScore, double newScore) { return 0.6 * initialScore > newScore; }
