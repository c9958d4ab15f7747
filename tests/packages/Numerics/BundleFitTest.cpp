/*
 * Checks least-squares fits of a seeded bundle problem against references the tests can compute.
 * One test holds the analytic Jacobian against the base class's numerical one, one runs the same
 * fit through two forms of the function and compares the logged evaluation points, and one fits
 * exact and noisy observations and checks the outcome. Start parameters go in before Fit; chi^2
 * and the fitted parameters are read after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "Numerics/CVGNonlinearModelFitter.h"
#include "tests/support/PinholeBundle.h"

namespace {

CVGDiagonalMatrix IdentityWeights(int n) {
  CVGDiagonalMatrix W(n);
  W.SetIdentity();
  return W;
}

TEST(BundleFit, AnalyticBlocksMatchNumericalDerivatives) {
  const bundle::Problem p = bundle::MakeProblem(3, 5, 0, 7);
  const CVGVector q = bundle::Perturbed(p, 0.05, 0.2, 0.2);
  bundle::Function analytic(p, true);
  const CVGMatrix J = analytic.Jacobian(q);
  analytic.SetStep(1e-6);
  // The qualified name bypasses virtual dispatch, so the base class version runs here instead of
  // the override used for J; it works with the step set just before.
  const CVGMatrix numeric = analytic.__CVGDifferentiableVectorFunction::Jacobian(q);
  for (int r = 0; r < J.NumRows(); ++r)
    for (int c = 0; c < J.NumCols(); ++c)
      EXPECT_NEAR(J.GetElement(r, c), numeric.GetElement(r, c),
                  1e-5 * (1 + std::fabs(J.GetElement(r, c))))
          << r << ", " << c;
}

TEST(BundleFit, DenseAndStructuredPathsTakeTheSameSteps) {
  const bundle::Problem p = bundle::MakeProblem(4, 25, 3, 11);
  const CVGVector start = bundle::Perturbed(p, 0.02, 0.1, 0.1);
  const CVGVector y = bundle::Observations(p, 0.5);
  const int n = y.Size();

  // Shared with the function object, so the evaluation points stay readable after the temporary
  // passed to Fit is gone.
  auto denseLog = std::make_shared<std::vector<CVGVector>>();
  auto blockLog = std::make_shared<std::vector<CVGVector>>();
  CVGLevenbergMarquardtNonlinearModelFitter dense, structured;
  dense.SetStartParameters(start);
  structured.SetStartParameters(start);
  dense.Fit(CVGDifferentiableVectorFunction(new bundle::Function(p, true, denseLog)), y, IdentityWeights(n));
  structured.Fit(CVGDifferentiableVectorFunction(new bundle::Function(p, false, blockLog)), y,
                 IdentityWeights(n));

  ASSERT_EQ(denseLog->size(), blockLog->size());
  // Keeps the comparison from being trivial: more than three points means the start and at least
  // three trials.
  ASSERT_GT(denseLog->size(), 3u);
  for (std::size_t k = 0; k < denseLog->size(); ++k)
    for (int i = 0; i < start.Size(); ++i) {
      const double a = (*denseLog)[k].GetElement(i), b = (*blockLog)[k].GetElement(i);
      // Relative above 1 and absolute below: for a = 200 the allowed gap is 2e-7.
      EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, std::fabs(a))) << "evaluation " << k << ", " << i;
    }
  EXPECT_NEAR(dense.GetChiSquared(), structured.GetChiSquared(), 1e-9 * dense.GetChiSquared());
}

TEST(BundleFit, RecoversTheScene) {
  const bundle::Problem p = bundle::MakeProblem(20, 30, 0, 5);
  const CVGVector start = bundle::Perturbed(p, 0.02, 0.1, 0.1);
  const int P = bundle::NumParameters(p);
  for (const double sigma : {0.0, 0.5}) {
    SCOPED_TRACE(sigma);
    const CVGVector y = bundle::Observations(p, sigma);
    const int n = y.Size();
    CVGLevenbergMarquardtNonlinearModelFitter fitter;
    fitter.SetStartParameters(start);
    fitter.Fit(CVGDifferentiableVectorFunction(new bundle::Function(p, false)), y, IdentityWeights(n));
    if (sigma == 0.0) {
      EXPECT_LT(fitter.GetChiSquared() / n, 1e-12);
      const CVGVector truth = bundle::Pack(p, p.cameras, p.points);
      for (int i = 0; i < P; ++i) EXPECT_NEAR(fitter.GetParameters().GetElement(i), truth.GetElement(i), 1e-6);
    } else {
      // The residual of a least-squares fit keeps n - P of the n degrees of
      // freedom of the noise.
      const double rms = std::sqrt(fitter.GetChiSquared() / n);
      // Chi^2 is expected near sigma^2 (n - P). With n = 4P this gives 0.5 * sqrt(0.75) = 0.433;
      // with n = 2P it would be 0.354 and miss the bound of 0.4 below.
      const double expected = sigma * std::sqrt(double(n - P) / n);
      EXPECT_NEAR(rms, expected, 0.1 * expected);
      EXPECT_GT(rms, 0.4);
    }
  }
}

}  // namespace
