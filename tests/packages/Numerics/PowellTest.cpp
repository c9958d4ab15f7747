/*
 * Checks the Powell minimiser and the Brent line search on small functions whose minima or noise
 * are known in advance. A test wraps a lambda in PlainLambda, hands it to a CVGFunction, and then
 * either steps the optimiser by hand or lets Optimise run the whole search. Stepping by hand needs
 * the start point set first, then Initialise, then Powell until it returns true. The noisy test
 * also depends on the shared CVGRandom state, so it seeds that before each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "Numerics/CVGOptimizer.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"

namespace {

// Clone copies the std::function together with its captures, so a clone keeps working after the
// original object is gone.
class PlainLambda : public __CVGFunction {
public:
  explicit PlainLambda(std::function<double(const CVGVector&)> f) : f(std::move(f)) {}
  double Evaluate(const CVGVector& x) const override { return f(x); }
  __CVGFunction* Clone() const override { return new PlainLambda(*this); }
  std::function<double(const CVGVector&)> f;
};

CVGVector Vec(double x, double y) {
  CVGVector v(2);
  v.SetElement(0, x);
  v.SetElement(1, y);
  return v;
}

TEST(Powell, QuadraticConvergesInAFewIterations) {
  const CVGFunction f(new PlainLambda([](const CVGVector& v) {
    const double x = v.GetElement(0), y = v.GetElement(1);
    return (x - 1) * (x - 1) + 10 * (y + 2) * (y + 2);
  }));
  CVGPowellOptimizer opt(1e-5);
  opt.SetStartParameters(Vec(0, 0));
  opt.Initialise(f);
  // The start value is (0-1)^2 + 10*(0+2)^2 = 1 + 40, exact in doubles, so plain equality holds.
  // It also shows that Initialise evaluates the start point before any step.
  EXPECT_EQ(opt.GetValue(), 41.0);
  // Starts at 1 because the call that returns true ends the loop without passing the increment.
  int iterations = 1;
  while (!opt.Powell(f)) ++iterations;
  EXPECT_LE(iterations, 4);
  EXPECT_NEAR(opt.GetParameters().GetElement(0), 1.0, 1e-6);
  EXPECT_NEAR(opt.GetParameters().GetElement(1), -2.0, 1e-6);

  // The same optimiser runs again after the manual steps, so state left by them must not disturb a
  // full Optimise.
  EXPECT_TRUE(opt.Optimise(f));
  EXPECT_NEAR(opt.GetResultParameters().GetElement(0), 1.0, 1e-6);
  EXPECT_NEAR(opt.GetResultParameters().GetElement(1), -2.0, 1e-6);
  EXPECT_NEAR(opt.GetResultValue(), 0.0, 1e-10);
  // The start point is shared, never written.
  EXPECT_EQ(opt.GetStartParameters().GetElement(0), 0.0);
}

TEST(Powell, RosenbrockReachesItsMinimum) {
  // A curved valley along y = x^2 with its minimum 0 at (1, 1). Moves along the axes alone make
  // slow progress here, so the search has to build better directions.
  const CVGFunction f(new PlainLambda([](const CVGVector& v) {
    const double x = v.GetElement(0), y = v.GetElement(1);
    return (1 - x) * (1 - x) + 100 * (y - x * x) * (y - x * x);
  }));
  CVGPowellOptimizer opt(1e-10);
  opt.SetStartParameters(Vec(-1.2, 1));
  EXPECT_TRUE(opt.Optimise(f));
  // Near the minimum the value changes with the square of the distance, so the parameters are
  // checked far more loosely than the tolerance passed to the optimiser.
  EXPECT_NEAR(opt.GetResultParameters().GetElement(0), 1.0, 1e-3);
  EXPECT_NEAR(opt.GetResultParameters().GetElement(1), 1.0, 1e-3);
}

TEST(Powell, EqualDecreasesReplaceTheLowestIndex) {
  // Two separable halves on a value grid give both axis searches the same
  // decrease (exactly 1); a valley along the diagonal beyond (1.1, 1.1) makes
  // the iteration replace a direction by the overall displacement.
  auto g = [](double u) { return std::round(u * u * 1024.0) / 1024.0; };
  // From (0, 0) the value is g(-1) + g(-1) = 2. The x search takes it to 1 and the y search to 0.
  // The rounding in g absorbs small errors in each line minimum, which keeps the two decreases
  // exactly equal.
  const CVGFunction f(new PlainLambda([g](const CVGVector& v) {
    const double x = v.GetElement(0), y = v.GetElement(1);
    // Doubling the step from (0, 0) to (1, 1) lands on (2, 2), where the value is 1 + 1 - 5 * 0.9
    // = -2.5. That is well below the 0 at (1, 1), so going further along the diagonal pays off.
    return g(x - 1) + g(y - 1) - 5 * std::max(0.0, std::min(x, y) - 1.1);
  }));
  CVGPowellOptimizer opt(1e-5);
  opt.SetStartParameters(Vec(0, 0));
  opt.Initialise(f);
  EXPECT_FALSE(opt.Powell(f));
  // Column j holds direction j. After the replacement column 0 is the former y axis (0, 1) and
  // column 1 is the diagonal; had the tie gone to the higher index, column 0 would still be (1,
  // 0).
  const CVGMatrix xi = opt.GetDirections();
  // Direction 0 (the first of the equal ones) took the last direction's place.
  EXPECT_EQ(xi.GetElement(0, 0), 0.0);
  EXPECT_EQ(xi.GetElement(1, 0), 1.0);
  // g is flat for about 0.022 either side of its minimum, so the two components agree only
  // roughly. The next check rules out a zero direction, which would pass this one.
  EXPECT_NEAR(xi.GetElement(0, 1), xi.GetElement(1, 1), 0.05);
  EXPECT_GT(std::fabs(xi.GetElement(0, 1)), 0.1);
}

TEST(Powell, GetParametersKeepsTheOlderPoint) {
  const CVGFunction f(new PlainLambda([](const CVGVector& v) {
    const double x = v.GetElement(0), y = v.GetElement(1);
    return (x - 3) * (x - 3) + (y - 4) * (y - 4) + x * y;
  }));
  CVGPowellOptimizer opt(1e-8);
  opt.SetStartParameters(Vec(0, 0));
  opt.Initialise(f);
  const CVGVector before = opt.GetParameters();
  // The optimiser hands out a share of its current point, not a copy, so Powell has to move to a
  // body of its own before it writes the new point.
  EXPECT_TRUE(before.SharesBodyWith(opt.GetParameters()));
  opt.Powell(f);
  EXPECT_EQ(before.GetElement(0), 0.0);
  EXPECT_EQ(before.GetElement(1), 0.0);
  EXPECT_FALSE(before.SharesBodyWith(opt.GetParameters()));
  EXPECT_NE(opt.GetParameters().GetElement(0), 0.0);
}

TEST(Powell, StopsAfterTwoHundredIterations) {
  // Noise far above the tolerance: the relative decrease never gets small.
  const CVGFunction f(new PlainLambda([](const CVGVector& v) {
    const double x = v.GetElement(0), y = v.GetElement(1);
    return x * x + y * y + 10.0 * CVGRandom::Next() / CVGRandom::Max;
  }));
  CVGRandom::Seed(1);
  CVGPowellOptimizer opt(1e-5);
  opt.SetStartParameters(Vec(3, -2));
  opt.Initialise(f);
  // Exactly 200 calls are allowed to return false; the next one must throw instead of stepping
  // again.
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(opt.Powell(f)) << i;
  EXPECT_EQ(opt.GetIterationCount(), 200);
  EXPECT_THROW(opt.Powell(f), CVGTooManyIterationsException);

  // Seeding again gives Optimise the same noise as the manual run, so it reaches the limit too.
  CVGRandom::Seed(1);
  try {
    opt.Optimise(f);
    FAIL() << "no exception";
  } catch (const CVGTooManyIterationsException& e) {
    EXPECT_STREQ(e.what(), "in CVGPowellOptimizer::Powell");
  }
  EXPECT_EQ(opt.GetIterationCount(), 200);
  // The results are filled in even when Optimise leaves by exception, so a caller that catches it
  // can still read the last point and value.
  EXPECT_TRUE(opt.GetResultParameters().SharesBodyWith(opt.GetParameters()));
  EXPECT_EQ(opt.GetResultValue(), opt.GetValue());
}

TEST(Powell, BrentGivesUpAfterItsIterationLimit) {
  const CVGFunction f(new PlainLambda([](const CVGVector& v) {
    const double x = v.GetElement(0);
    return (x - 0.3) * (x - 0.3);
  }));
  // With origin 0 and direction 1 the line parameter is x itself, so xmin can be compared with 0.3
  // directly. The bracket -1, 0, 1 has values 1.69, 0.09 and 0.49, lowest in the middle.
  CVGVector p(1, 0.0), xi(1, 1.0);
  double xmin = 0;
  testing::internal::CaptureStderr();
  EXPECT_THROW(brent(-1, 0, 1, f, 1e-12, xmin, p, xi, 1e-20, 0.381966, 2), CVGAssertException);
  // The whole message is compared, including its line number and backslashes, so these are fixed
  // text.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed at line 130 in packages\\Numerics\\src\\CVGOptimizerFunctions - Too many "
            "iterations in brent\n");
  EXPECT_NEAR(brent(-1, 0, 1, f, 1e-8, xmin, p, xi, 1e-10, 0.381966, 100), 0.0, 1e-12);
  EXPECT_NEAR(xmin, 0.3, 1e-6);
}

}  // namespace
