#pragma once
// Weighted least-squares fitting of model parameters: minimises
// chi^2 = (y - F(q))^T W (y - F(q)) over q.

#include "Maths/CVGMatrix.h"
#include "Numerics/CVGFunction.h"

class CVGNonlinearModelFitter {
public:
  virtual ~CVGNonlinearModelFitter() = default;

  /* 0 */ virtual CVGNonlinearModelFitter* Clone() const = 0;
  /* 1 */ virtual void Fit(const CVGDifferentiableVectorFunction& F, const CVGVector& y,
                           const CVGMatrix& W) = 0;
  /* 2 */ virtual void SetStartParameters(const CVGVector& q) { start = q; }  // shared
  /* 3 */ virtual CVGVector GetStartParameters() const { return start; }
  /* 4 */ virtual CVGVector GetParameters() const { return fitted; }
  /* 5 */ virtual double GetChiSquared() const { return chiSquared; }

protected:
  CVGVector start;
  CVGVector fitted;
  double chiSquared = 0.0;
};

// Levenberg-Marquardt with a diagonal damping term. The normal equations take
// the form of the Jacobian: dense symmetric ones (solved by Cholesky) for a
// dense Jacobian, border-block-diagonal ones (the block solver) for a
// structure-from-motion Jacobian.
class CVGLevenbergMarquardtNonlinearModelFitter : public CVGNonlinearModelFitter {
public:
  CVGLevenbergMarquardtNonlinearModelFitter() = default;

  CVGNonlinearModelFitter* Clone() const override;
  // Starts from the start parameters. F has one input per parameter and one
  // output per target value; W is n x n (a CVGDiagonalMatrix as a rule).
  // Reports one iteration of an unnamed reporter per step, stops early when
  // the progress manager's cancel flag is set ("ABORTED"), and traces
  // "old Chi^2" and "new Chi^2". An exception from the first evaluation, the
  // Jacobian, the normal matrix or a solve leaves the previous results.
  void Fit(const CVGDifferentiableVectorFunction& F, const CVGVector& y,
           const CVGMatrix& W) override;

  // r := y - s; g := W r (resized to n); chi2 := r . g.
  static void ChiSquared(const CVGVector& y, const CVGVector& s, const CVGMatrix& W,
                         double& chi2, CVGVector& g);

  double initialDamping = 1e-6;
  // A step improves significantly when chi^2 drops by more than this times
  // sqrt(2n), n the number of target values.
  double significanceFactor = 3.0;
  double dampingFactor = 8.0;
  double dampingLimit = 1e10;
  int maxIterations = 30;
};
