// Simpson integration, the error report and one-based vectors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "Numerics/CVGIntegration.h"
#include "Numerics/CVGNumericalMethods.h"
#include "core/CVGException.h"

namespace {

// A report is this head, the message on a line of its own, and the tail.
const std::string kReportHead = "Numerical Recipes run-time error...\n";
const std::string kReportTail = "...now exiting to system...\n";

// The stage at which qsimp returned, from the number of evaluations it made.
int StageOfEvaluations(long evaluations) {
  // Stage 1 takes the two end points, and each later stage adds the midpoints of the intervals so
  // far: 1, 2, 4 and so on. The totals are 2, 3, 5, 9, that is 2^(k-1) + 1 from stage 2 on, so 5
  // evaluations mean stage 3 and 65 mean stage 7. A count that fits no stage up to 20 gives -1.
  long total = 2;  // stage 1
  for (int stage = 1; stage <= 20; ++stage) {
    if (total == evaluations) return stage;
    total += 1L << (stage - 1);
  }
  return -1;
}

TEST(Integration, KnownIntegralsAndStages) {
  struct Case {
    const char* name;
    double (*f)(double);
    double a, b, expected, tolerance;
    int stage;  // 0: not pinned
  };
  // The integral of exp(-x^2/2) from -a to a is sqrt(2 pi) erf(a / sqrt 2), here with a = 0.5.
  const double gaussianHalf =
      std::sqrt(2.0 * std::numbers::pi) * std::erf(0.5 / std::numbers::sqrt2);
  const Case cases[] = {
      {"constant 3 over [0, 2]", [](double) { return 3.0; }, 0.0, 2.0, 6.0, 1e-12, 3},
      {"x^2 over [0, 3]", [](double x) { return x * x; }, 0.0, 3.0, 9.0, 1e-12, 3},
      {"zero function", [](double) { return 0.0; }, -1.0, 4.0, 0.0, 0.0, 7},
      {"a = b", [](double x) { return std::exp(x); }, 1.5, 1.5, 0.0, 0.0, 7},
      {"exp(-x^2/2) over [-0.5, 0.5]", [](double x) { return std::exp(-x * x / 2.0); }, -0.5, 0.5,
       gaussianHalf, 1e-7, 0},
      {"reversed limits", [](double x) { return x; }, 2.0, 0.0, -2.0, 1e-12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long evaluations = 0;
    // The wrapper counts calls, which is how the test learns the stage without access to the
    // inside of qsimp.
    const double result = qsimp(
        [&](double x) {
          ++evaluations;
          return c.f(x);
        },
        c.a, c.b);
    EXPECT_NEAR(result, c.expected, c.tolerance);
    if (c.stage > 0) {
      EXPECT_EQ(StageOfEvaluations(evaluations), c.stage);
    }
  }
  EXPECT_NEAR(gaussianHalf, 0.9599, 5e-5);
}

TEST(Integration, TrapezoidStagesRefineInOrder) {
  // The stages of x^3 over [0, 2] (exact 4): 8, 5, 4.25, 4.0625.
  auto cube = [](double x) { return x * x * x; };
  // Carries the estimate from one stage to the next, so n must run upwards from 1. Stage 3 adds
  // f(0.5) + f(1.5) = 3.5 and gives (5 + 2 * 3.5 / 2) / 2 = 4.25.
  double s = 0.0;
  const double expected[] = {8.0, 5.0, 4.25, 4.0625};
  for (int n = 1; n <= 4; ++n) EXPECT_DOUBLE_EQ(TrapezoidStage(cube, 0.0, 2.0, n, s), expected[n - 1]);
}

TEST(Integration, IntegralThatNeverSettlesThrowsAfterReporting) {
  long evaluations = 0;
  testing::internal::CaptureStderr();
  try {
    qsimp(
        [&](double) {
          ++evaluations;
          // Ordered comparisons with NaN are false, so no test for convergence can succeed and the
          // stages run out at the limit.
          return std::numeric_limits<double>::quiet_NaN();
        },
        0.0, 1.0);
    ADD_FAILURE() << "no exception";
  } catch (const CVGNumericsException& e) {
    EXPECT_STREQ(e.what(), "Too many steps in routine qsimp");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            kReportHead + "Too many steps in routine qsimp\n" + kReportTail);
  EXPECT_EQ(evaluations, (1L << 19) + 1);  // 2 + 1 + 2 + ... + 2^18
}

TEST(NumericalMethods, ErrorReportsThreeLinesAndThrowsOwnedCopy) {
  std::string message = "built at run time";
  testing::internal::CaptureStderr();
  try {
    NumericalMethodError(message.c_str());
  } catch (const CVGNumericsException& e) {
    // Overwriting the source buffer shows that the exception holds its own copy of the text, not
    // the pointer it was given.
    message.assign("overwritten");
    EXPECT_STREQ(e.what(), "built at run time");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            kReportHead + "built at run time\n" + kReportTail);
}

TEST(NumericalMethods, VectorIndexedFromItsFirstIndex) {
  // Both bounds are inclusive, so 5..9 has five elements, and v[5] is the first one in data().
  dvector v(5, 9);
  EXPECT_EQ(v.size(), 5u);
  for (long i = 5; i <= 9; ++i) EXPECT_EQ(v[i], 0.0);
  for (long i = 5; i <= 9; ++i) v[i] = static_cast<double>(i);
  EXPECT_EQ(v.data()[0], 5.0);
  EXPECT_EQ(v.data()[4], 9.0);

  // An upper bound one below the lower is the valid empty range.
  dvector empty(1, 0);
  EXPECT_EQ(empty.size(), 0u);

  testing::internal::CaptureStderr();
  // The range 3..0 would have -2 elements; the one below it would have one more than the largest
  // long.
  EXPECT_THROW(dvector(3, 0), CVGNumericsException);
  EXPECT_THROW(dvector(0, std::numeric_limits<long>::max()), CVGNumericsException);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("allocation failure in dvector()\n"), std::string::npos);
}

}  // namespace
