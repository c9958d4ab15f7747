/*
 * Fits model parameters by damped least squares. ChiSquared turns a model output into the weighted
 * residual g and chi^2; Fit multiplies g by the transposed Jacobian to get the right side of the
 * normal equations, solves them for a step and evaluates the model at the trial point. The outcome
 * decides whether that point is taken and how the damping changes. The results are stored after
 * the loop, so a cancelled fit still delivers its last accepted point.
 */
#include "Numerics/CVGNonlinearModelFitter.h"

#include <cmath>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "Maths/CVGSymmetricMatrix.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"

CVGNonlinearModelFitter* CVGLevenbergMarquardtNonlinearModelFitter::Clone() const {
  return new CVGLevenbergMarquardtNonlinearModelFitter(*this);
}

// Fit reuses g to form J^T W r. For y = (3, 5), s = (1, 4) and W the identity, r and g are (2, 1)
// and chi2 is 5.
void CVGLevenbergMarquardtNonlinearModelFitter::ChiSquared(const CVGVector& y, const CVGVector& s,
                                                           const CVGMatrix& W, double& chi2,
                                                           CVGVector& g) {
  const int n = y.Size();
  CVG_ASSERT(s.Size() == n && W.NumRows() == n && W.NumCols() == n, "matrix shapes do not agree");
  CVGVector r(n);
  for (int i = 0; i < n; ++i) r.SetElement(i, y.GetElement(i) - s.GetElement(i));
  if (g.Size() != n) g.Resize(n);
  g.SetProduct(W, r);
  chi2 = r.Dot(g);
}

namespace {

// q + delta, delta read as a column.
CVGVector Step(const CVGVector& q, const CVGMatrix& delta) {
  const int n = q.Size();
  CVGVector h(n);
  for (int i = 0; i < n; ++i) h.SetElement(i, q.GetElement(i) + delta.GetElement(i, 0));
  return h;
}

}  // namespace

void CVGLevenbergMarquardtNonlinearModelFitter::Fit(const CVGDifferentiableVectorFunction& F,
                                                    const CVGVector& y, const CVGMatrix& W) {
  const int n = y.Size();
  const int P = F.NumInputs();
  CVG_ASSERT(P > 0 && start.Size() == P && F.NumOutputs() == n && W.NumRows() == n &&
                 W.NumCols() == n,
             "matrix shapes do not agree");
  const double threshold = significanceFactor * std::sqrt(2.0 * n);

  CVGVector q = start;
  CVGVector g;
  double chi2 = 0.0;
  ChiSquared(y, F(q), W, chi2, g);
  Trace("old Chi^2 %f", chi2);

  CVGMatrix J = F.Jacobian(q);
  CVG_ASSERT(J.NumRows() == n && J.NumCols() == P, "matrix shapes do not agree");
  CVGMatrix N = J.WeightedNormalMatrix(W);
  CVGMatrix m = CVGVector(P);
  J.TransposeMultiplyInto(g, m);

  CVGDiagonalMatrix D(P);
  D.SetIdentity();
  D *= initialDamping;

  CVGIterativeProgressReporter reporter(maxIterations, "");
  CVGProgressManager& manager = CVGProgressManager::Instance();
  for (int k = 0;;) {
    reporter.NextIteration();
    if (manager.cancelFlag.load()) {
      Trace("ABORTED");
      break;
    }
    N += D;
    const CVGMatrix delta = CVGSymmetricMatrix(N).LinearSolvePD(m);
    const CVGVector h = Step(q, delta);

    // A trial point where F cannot be evaluated counts as worse.
    double newchi = 2 * chi2;
    try {
      ChiSquared(y, F(h), W, newchi, g);
    } catch (...) {
      newchi = 2 * chi2;
    }

    if (newchi < chi2 - threshold) {  // significant improvement
      chi2 = newchi;
      q = h;
      J = F.Jacobian(q);
      N = J.WeightedNormalMatrix(W);
      J.TransposeMultiplyInto(g, m);
      D /= dampingFactor;
    } else if (newchi > chi2) {  // worse
      // The same D that was added must come out before it grows, or the next N += D would start
      // from a damped matrix. m is left alone: it still belongs to q, although g may now hold the
      // trial point's residual.
      N -= D;
      D *= dampingFactor;
    } else {  // a small improvement, or none
      chi2 = newchi;
      q = h;
      J = F.Jacobian(q);
      N = J.WeightedNormalMatrix(W);
      J.TransposeMultiplyInto(g, m);
      D *= dampingFactor;
    }
    ++k;
    // D stays a multiple of the identity, so one element speaks for the diagonal. From 1e-6 with
    // factor 8, 18 steps in a row without a significant improvement bring it to 1.8e10, past the
    // limit of 1e10.
    if (D.GetElement(0, 0) >= dampingLimit || k >= maxIterations) break;
  }

  fitted = q;
  chiSquared = chi2;
  Trace("new Chi^2 %f", chi2);
  reporter.End();
}
