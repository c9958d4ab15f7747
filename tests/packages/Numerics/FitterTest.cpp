/*
 * Pins down the step sequence of the Levenberg-Marquardt fitter as well as its result. A model
 * that is linear in its parameters logs the points at which it is evaluated, so the tests can
 * count trials and compare the first steps with a damped solve done here. In a fresh log the first
 * entry is the start and the later ones are trials. Further tests cover the threshold for an
 * improvement, cancelling, repeated fits, a failing first evaluation and weights.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "Numerics/CVGNonlinearModelFitter.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "tests/support/TraceCapture.h"

namespace {

// F(q)_i = sum_k q_k basis_k(x_i), with its exact Jacobian; records the points
// at which it is evaluated, and may throw at chosen evaluations.
class LinearModel : public __CVGDifferentiableVectorFunction {
public:
  using Basis = std::vector<std::function<double(double)>>;
  LinearModel(std::vector<double> xs, Basis basis, std::shared_ptr<std::vector<CVGVector>> log,
              std::vector<int> throwAt = {})
      : x(std::move(xs)), basis(std::move(basis)), log(std::move(log)), throwAt(std::move(throwAt)) {
    // The parameter basis hides the member and has already been moved from, so its size would no
    // longer be reliable; this-> reaches the member that now holds the functions.
    SetNumInputs(static_cast<int>(this->basis.size()));
    SetNumOutputs(static_cast<int>(x.size()));
  }
  CVGVector Evaluate(const CVGVector& q) const override {
    // The index of this call is the length of the shared log, not a count kept in the object. The
    // point is logged before the throw, so a failing evaluation counts too and the next call gets
    // the next index.
    const int call = static_cast<int>(log->size());
    log->push_back(q);
    for (int t : throwAt)
      if (t == call) throw CVGException("cannot evaluate");
    CVGVector out(NumOutputs());
    for (int i = 0; i < NumOutputs(); ++i) {
      double s = 0;
      for (int k = 0; k < NumInputs(); ++k) s += q.GetElement(k) * basis[k](x[i]);
      out.SetElement(i, s);
    }
    return out;
  }
  CVGMatrix Jacobian(const CVGVector&) const override {
    CVGMatrix J(NumOutputs(), NumInputs());
    for (int i = 0; i < NumOutputs(); ++i)
      for (int k = 0; k < NumInputs(); ++k) J.SetElement(i, k, basis[k](x[i]));
    return J;
  }
  // The copy shares the log pointer, so evaluations of a clone land in the same log and continue
  // the same numbering.
  __CVGVectorFunction* Clone() const override { return new LinearModel(*this); }

  std::vector<double> x;
  Basis basis;
  std::shared_ptr<std::vector<CVGVector>> log;
  // Positions in the log at which Evaluate throws. With a log that already has entries, the
  // numbering goes on from its current size.
  std::vector<int> throwAt;
};

CVGVector Vec(const std::vector<double>& v) {
  CVGVector r(static_cast<int>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r.SetElement(static_cast<int>(i), v[i]);
  return r;
}

CVGDiagonalMatrix Identity(int n) {
  CVGDiagonalMatrix W(n);
  W.SetIdentity();
  return W;
}

// The step q + (J^T J + lambda I)^-1 J^T (y - J q) of a line fit, solved in
// long double.
std::vector<long double> LineStep(const std::vector<double>& x, const std::vector<double>& y,
                                  long double a, long double b, long double lambda) {
  long double sxx = 0, sx = 0, n = 0, rx = 0, r1 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Residual at the current parameters; the solve below yields a correction to (a, b), not new
    // values from scratch.
    const long double r = y[i] - (a * x[i] + b);
    sxx += (long double)x[i] * x[i];
    sx += x[i];
    n += 1;
    rx += r * x[i];
    r1 += r;
  }
  // J^T J of a line is {{sxx, sx}, {sx, n}}, with the damping added to both diagonal entries,
  // solved by Cramer's rule. For x = 0..9 and y = 2.5x - 1 from (0, 0) without damping: det = 285
  // * 10 - 45^2 = 825, a = (10 * 667.5 - 45 * 102.5) / 825 = 2.5 and b = (285 * 102.5 - 45 *
  // 667.5) / 825 = -1.
  const long double m00 = sxx + lambda, m01 = sx, m11 = n + lambda;
  const long double det = m00 * m11 - m01 * m01;
  return {a + (m11 * rx - m01 * r1) / det, b + (m00 * r1 - m01 * rx) / det};
}

// The order fixes the meaning of the parameters: index 0 is the slope and index 1 the constant
// term, as in LineStep.
const LinearModel::Basis kLine = {[](double x) { return x; }, [](double) { return 1.0; }};

TEST(LevenbergMarquardt, EdgeCases) {
  const std::vector<double> xs = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<double> ys;
  for (double x : xs) ys.push_back(2.5 * x - 1.0);

  struct Case {
    const char* name;
    std::vector<double> start;
    // Index 0 would be the evaluation at the start, so {1} makes the first trial fail.
    std::vector<int> throwAt;
    int trials;  // evaluations after the first
  };
  // Exact fit: every step lands on the start (branch of no improvement) and
  // the damping climbs from 1e-6 to 1e10 in 18 steps. Line fit: the first
  // step is significant (damping / 8), every later one multiplies by 8: 20
  // steps. A failing trial counts as worse and the fit goes on.
  const std::vector<Case> cases = {
      {"exact fit", {2.5, -1.0}, {}, 18},
      {"line fit", {0.0, 0.0}, {}, 20},
      {"throwing trial", {0.0, 0.0}, {1}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<std::vector<CVGVector>>();
    const CVGDifferentiableVectorFunction F(new LinearModel(xs, kLine, log, c.throwAt));
    CVGLevenbergMarquardtNonlinearModelFitter fitter;
    fitter.SetStartParameters(Vec(c.start));
    fitter.Fit(F, Vec(ys), Identity(static_cast<int>(xs.size())));
    // Minus one for the evaluation at the start. In the throwing case the failed trial raises the
    // damping to 8e-6, the next one is significant and brings it back to 1e-6, and 18 more
    // multiply it past 1e10: 1 + 1 + 18 = 20.
    EXPECT_EQ(static_cast<int>(log->size()) - 1, c.trials);
    EXPECT_LT(fitter.GetChiSquared(), 1e-16);
    EXPECT_NEAR(fitter.GetParameters().GetElement(0), 2.5, 1e-9);
    EXPECT_NEAR(fitter.GetParameters().GetElement(1), -1.0, 1e-9);
    // The exact fit starts on the solution, so its steps carry no information about the damping.
    if (c.start[0] == 0.0) {
      // Trial 1 follows trial 0 with the damping divided by 8, or, after a
      // failed trial 0, from the start with the damping multiplied by 8.
      const bool failed = !c.throwAt.empty();
      const std::vector<long double> first = LineStep(xs, ys, 0, 0, 1e-6L);
      // Entry 0 is the start, entry 1 is trial 0 and entry 2 is trial 1. In the throwing case
      // entry 1 is present as well, because the model logs before it throws.
      const CVGVector& t0 = (*log)[1];
      EXPECT_NEAR(t0.GetElement(0), (double)first[0], 1e-12);
      EXPECT_NEAR(t0.GetElement(1), (double)first[1], 1e-12);
      // After a successful trial the reference starts from the logged point t0 rather than from
      // first, so the small difference between the two does not carry over into the second
      // comparison.
      const std::vector<long double> second =
          failed ? LineStep(xs, ys, 0, 0, 8e-6L) : LineStep(xs, ys, t0.GetElement(0), t0.GetElement(1), 1.25e-7L);
      EXPECT_NEAR((*log)[2].GetElement(0), (double)second[0], 1e-12);
      EXPECT_NEAR((*log)[2].GetElement(1), (double)second[1], 1e-12);
    }
  }
}

TEST(LevenbergMarquardt, ThresholdOfSignificantImprovement) {
  // 50 values, one parameter: chi^2(q) = sum (y - q)^2, threshold 3 sqrt(100)
  // = 30. A first drop of 29 is accepted with the damping multiplied by 8 (18
  // steps to the limit), a drop of 31 divides it (20 steps).
  std::vector<double> xs(50), ys(50);
  for (int i = 0; i < 50; ++i) {
    xs[static_cast<std::size_t>(i)] = i;
    // Half the values are 4.5 and half 3.5, so the best constant is 4 and the remaining chi^2 is
    // 50 * 0.25 = 12.5.
    ys[static_cast<std::size_t>(i)] = 4.0 + (i % 2 == 0 ? 0.5 : -0.5);
  }
  const LinearModel::Basis constant = {[](double) { return 1.0; }};
  for (const auto& [drop, trials] : std::vector<std::pair<double, int>>{{29, 18}, {31, 20}}) {
    SCOPED_TRACE(drop);
    auto log = std::make_shared<std::vector<CVGVector>>();
    const CVGDifferentiableVectorFunction F(new LinearModel(xs, constant, log));
    CVGLevenbergMarquardtNonlinearModelFitter fitter;
    // An offset d from the mean adds 50 d^2 to chi^2, as the alternating parts cancel. For a drop
    // of 29, d = sqrt(0.58), about 0.76, and the fit starts at chi^2 = 41.5.
    fitter.SetStartParameters(Vec({4.0 + std::sqrt(drop / 50)}));
    fitter.Fit(F, Vec(ys), Identity(50));
    EXPECT_EQ(static_cast<int>(log->size()) - 1, trials);
    EXPECT_NEAR(fitter.GetParameters().GetElement(0), 4.0, 1e-6);
    EXPECT_NEAR(fitter.GetChiSquared(), 12.5, 1e-6);
  }
}

TEST(LevenbergMarquardt, CancelAtTheFirstCheckTakesNoStep) {
  const std::vector<double> xs = {0, 1, 2, 3};
  const std::vector<double> ys = {1, 3, 5, 7};
  auto log = std::make_shared<std::vector<CVGVector>>();
  const CVGDifferentiableVectorFunction F(new LinearModel(xs, kLine, log));
  CVGLevenbergMarquardtNonlinearModelFitter fitter;
  const CVGVector start = Vec({0.5, 0.5});
  fitter.SetStartParameters(start);
  TraceCapture trace;
  {
    // This scope has to enclose both the cancel and the fit: the request must still stand when the
    // fitter makes its first check.
    CVGIntervalProgressReporter outer("outer");  // a cancel before the first Begin is cleared
    CVGProgressManager::Instance().Cancel();
    fitter.Fit(F, Vec(ys), Identity(4));
  }
  EXPECT_EQ(log->size(), 1u);
  // A fatal check, since the lines are indexed below.
  ASSERT_EQ(trace.lines.size(), 3u);
  // The number is cut out by length alone; the comparison that follows is what proves the line
  // really begins with the expected words.
  const std::string value = trace.lines[0].substr(std::string("old Chi^2 ").size());
  EXPECT_EQ(trace.lines[0], "old Chi^2 " + value);
  EXPECT_EQ(trace.lines[1], "ABORTED");
  EXPECT_EQ(trace.lines[2], "new Chi^2 " + value);
  EXPECT_EQ(fitter.GetParameters().GetElement(0), 0.5);
  EXPECT_EQ(fitter.GetParameters().GetElement(1), 0.5);
  // An exact comparison works because chi^2 at the start is 0.25 + 4 + 12.25 + 25 = 41.5, which
  // has few digits and is exact in binary, so it survives being printed and parsed.
  EXPECT_EQ(fitter.GetChiSquared(), std::stod(value));
}

TEST(LevenbergMarquardt, EachFitStartsFromTheStartParameters) {
  const std::vector<double> xs = {0, 1, 2, 3, 4};
  const std::vector<double> ys = {1.1, 2.9, 5.2, 6.8, 9.1};
  auto log = std::make_shared<std::vector<CVGVector>>();
  const CVGDifferentiableVectorFunction F(new LinearModel(xs, kLine, log));
  CVGLevenbergMarquardtNonlinearModelFitter fitter;
  fitter.SetStartParameters(Vec({0.0, 0.0}));
  fitter.Fit(F, Vec(ys), Identity(5));
  // Copied before the log is cleared, because the second fit writes to the same log.
  const std::vector<CVGVector> first = *log;
  const double a = fitter.GetParameters().GetElement(0), chi2 = fitter.GetChiSquared();
  log->clear();
  // If the second fit began at the previous result instead of the start parameters, its first
  // logged point would already differ. The arithmetic is repeated identically, so the checks ask
  // for equality without a tolerance.
  fitter.Fit(F, Vec(ys), Identity(5));
  ASSERT_EQ(log->size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ((*log)[i].GetElement(0), first[i].GetElement(0));
  EXPECT_EQ(fitter.GetParameters().GetElement(0), a);
  EXPECT_EQ(fitter.GetChiSquared(), chi2);
}

TEST(LevenbergMarquardt, FailureOfTheFirstEvaluationKeepsThePreviousResult) {
  const std::vector<double> xs = {0, 1, 2};
  const std::vector<double> ys = {1, 2, 3};
  auto log = std::make_shared<std::vector<CVGVector>>();
  CVGLevenbergMarquardtNonlinearModelFitter fitter;
  fitter.SetStartParameters(Vec({0.0, 0.0}));
  fitter.Fit(CVGDifferentiableVectorFunction(new LinearModel(xs, kLine, log)), Vec(ys), Identity(3));
  const double a = fitter.GetParameters().GetElement(0);
  // The log already holds the entries of the first fit, so its current size is the index of the
  // next evaluation, the one at the start of the failing fit.
  const CVGDifferentiableVectorFunction failing(new LinearModel(xs, kLine, log, {(int)log->size()}));
  EXPECT_THROW(fitter.Fit(failing, Vec(ys), Identity(3)), CVGException);
  EXPECT_EQ(fitter.GetParameters().GetElement(0), a);
}

TEST(LevenbergMarquardt, NonUnitWeights) {
  // Weighted line fit against the closed-form weighted least squares.
  const std::vector<double> xs = {0, 1, 2, 3, 4, 5};
  const std::vector<double> ys = {0.3, 1.1, 2.4, 2.9, 4.2, 4.8};
  // Unequal weights, so that a fit which ignored them would end at a different line.
  const std::vector<double> w = {1, 4, 0.5, 2, 3, 0.25};
  CVGDiagonalMatrix W(6);
  for (int i = 0; i < 6; ++i) W.SetElement(i, w[static_cast<std::size_t>(i)]);
  auto log = std::make_shared<std::vector<CVGVector>>();
  CVGLevenbergMarquardtNonlinearModelFitter fitter;
  fitter.SetStartParameters(Vec({0.0, 0.0}));
  fitter.Fit(CVGDifferentiableVectorFunction(new LinearModel(xs, kLine, log)), Vec(ys), W);
  long double sw = 0, swx = 0, swy = 0, swxx = 0, swxy = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    sw += w[i];
    swx += w[i] * xs[i];
    swy += w[i] * ys[i];
    swxx += w[i] * xs[i] * xs[i];
    swxy += w[i] * xs[i] * ys[i];
  }
  // Solution of {{swxx, swx}, {swx, sw}} (a, b) = (swxy, swy). Here sw = 10.75, swx = 24.25, swy =
  // 25.5, swxx = 78.25 and swxy = 80.6, giving a = 248.075 / 253.125, about 0.980, and b about
  // 0.161. Damping changes the path of the fit but not this end point, where the weighted gradient
  // is zero.
  const long double a = (sw * swxy - swx * swy) / (sw * swxx - swx * swx);
  const long double b = (swy - a * swx) / sw;
  EXPECT_NEAR(fitter.GetParameters().GetElement(0), (double)a, 1e-9);
  EXPECT_NEAR(fitter.GetParameters().GetElement(1), (double)b, 1e-9);
}

}  // namespace
