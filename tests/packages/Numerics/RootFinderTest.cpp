/*
 * Checks the polynomial root finder for the number, order and accuracy of the roots it returns.
 * Fixed tables cover small polynomials and the degenerate inputs, while the seeded test expands
 * known roots into a cubic and expects the finder to recover them. RealRoots works on an interval;
 * the complex functions return every root, with an imaginary part of exactly zero marking a real
 * one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "Numerics/CVGRootFinder.h"
#include "core/CVGRandom.h"

namespace {

// Coefficients run from the constant term upwards: {-1, 0, 1} is x^2 - 1.
CVGPolynomial Poly(std::initializer_list<double> c) {
  CVGVector v(static_cast<int>(c.size()));
  int i = 0;
  for (double x : c) v.SetElement(i++, x);
  return CVGPolynomial(v);
}

std::vector<double> Real(const hvector<double>& h) { return {h.begin(), h.end()}; }

TEST(RootFinder, RealRootsTable) {
  const CVGPolynomialRootFinder1D finder;
  struct Case {
    const char* name;
    double lo, hi;
    CVGPolynomial p;
    std::vector<double> roots;
  };
  // Roots are listed in the order the finder returns them: the plus root of a quadratic first,
  // three real cubic roots by growing magnitude, as in 1, 2, -3. For x^3 - 1 the complex pair is
  // left out.
  const std::vector<Case> cases = {
      {"x^2 - 1", -10, 10, Poly({-1, 0, 1}), {1, -1}},
      {"x^2 - 1 above 0", 0, 10, Poly({-1, 0, 1}), {1}},
      {"x^2 - 1 bounds are strict", -1, 1, Poly({-1, 0, 1}), {}},
      {"x^2 + 1", -10, 10, Poly({1, 0, 1}), {}},
      {"x^3 - 7x + 6", -10, 10, Poly({6, -7, 0, 1}), {1, 2, -3}},
      {"2x - 3", -10, 10, Poly({-3, 2}), {1.5}},
      {"x^3 - 1", -10, 10, Poly({-1, 0, 0, 1}), {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> got = Real(finder.RealRoots(c.lo, c.hi, c.p));
    // A size mismatch must end the test here, because the loop indexes both lists by the same
    // position.
    ASSERT_EQ(got.size(), c.roots.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.roots[i], 1e-12);
  }
}

TEST(RootFinder, ComplexRootsByDegree) {
  const CVGPolynomialRootFinder1D finder;
  // x^3 - 1: the real root first, then the pair with the plus sign first.
  const hvector<std::complex<double>> cube = finder.CubicRoots(Poly({-1, 0, 0, 1}));
  ASSERT_EQ(cube.size(), 3u);
  EXPECT_NEAR(cube[0].real(), 1.0, 1e-15);
  EXPECT_EQ(cube[0].imag(), 0.0);
  EXPECT_NEAR(cube[1].real(), -0.5, 1e-15);
  EXPECT_NEAR(cube[1].imag(), 0.8660254037844386, 1e-15);
  EXPECT_NEAR(cube[2].real(), -0.5, 1e-15);
  EXPECT_NEAR(cube[2].imag(), -0.8660254037844386, 1e-15);

  // Degree four yields one zero entry per root and no solution: this polynomial is 1 at x = 0.
  const hvector<std::complex<double>> four = finder.ComplexRoots(Poly({1, 2, 3, 4, 5}));
  ASSERT_EQ(four.size(), 4u);
  for (const auto& z : four) EXPECT_EQ(z, std::complex<double>(0, 0));

  // The stored length sets the degree. {1, 2, 3, 0} counts as a cubic with leading coefficient
  // zero and gives an empty list; it is not passed on as a quadratic.
  EXPECT_TRUE(finder.CubicRoots(Poly({1, 2, 3, 0})).empty());
  EXPECT_TRUE(finder.ComplexRoots(Poly({1, 2, 3, 0})).empty());
  EXPECT_TRUE(finder.ComplexRoots(Poly({4})).empty());

  // No guard for a zero leading coefficient of a quadratic.
  const hvector<std::complex<double>> q = finder.QuadraticRoots(Poly({1, 2, 0}));
  ASSERT_EQ(q.size(), 2u);
  EXPECT_FALSE(std::isfinite(q[0].real()) && std::isfinite(q[1].real()));

  // x^2 - 2x + 5 has the roots 1 ± sqrt(1 - 5) = 1 ± 2i, exact in doubles, with the plus sign
  // first.
  const hvector<std::complex<double>> pair = finder.QuadraticRoots(Poly({5, -2, 1}));
  EXPECT_EQ(pair[0], std::complex<double>(1, 2));
  EXPECT_EQ(pair[1], std::complex<double>(1, -2));
}

TEST(RootFinder, SeededCubicsFromKnownRoots) {
  const CVGPolynomialRootFinder1D finder;
  CVGRandom::Seed(1);
  auto uniform = [] { return 2.0 * CVGRandom::Next() / CVGRandom::Max - 1.0; };
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    // Lies between 0.5 and 4.5, so the leading coefficient never vanishes.
    const double scale = 0.5 + 2 * (uniform() + 1);  // leading coefficient
    std::vector<std::complex<double>> roots;
    if (trial % 2 == 0) {
      // Three real roots at least 0.2 apart.
      double r0 = 3 * uniform(), r1, r2;
      // The minimum gap keeps double roots out; near one, the roots lose accuracy and the sign of
      // the discriminant becomes unreliable.
      do r1 = 3 * uniform(); while (std::fabs(r1 - r0) < 0.2);
      do r2 = 3 * uniform(); while (std::fabs(r2 - r0) < 0.2 || std::fabs(r2 - r1) < 0.2);
      roots = {r0, r1, r2};
    } else {
      const double r = 3 * uniform(), re = 3 * uniform(), im = 0.2 + std::fabs(2 * uniform());
      roots = {r, {re, im}, {re, -im}};
    }
    // scale (x - r0)(x - r1)(x - r2).
    const std::complex<double> s1 = roots[0] + roots[1] + roots[2];
    const std::complex<double> s2 = roots[0] * roots[1] + roots[0] * roots[2] + roots[1] * roots[2];
    const std::complex<double> s3 = roots[0] * roots[1] * roots[2];
    // Roots 1, 2, -3 give s1 = 0, s2 = -7, s3 = -6 and, with scale 1, the coefficients {6, -7, 0,
    // 1} of the table above.
    const CVGPolynomial p = Poly({-scale * s3.real(), scale * s2.real(), -scale * s1.real(), scale});
    const double a = -s1.real(), b = s2.real(), c = -s3.real();
    // Uses the monic coefficients, so scale plays no part. For x^3 - 7x + 6 it is 4 * 343 - 27 *
    // 36 = 400, positive, hence three real roots.
    const double discriminant =
        18 * a * b * c - 4 * a * a * a * c + a * a * b * b - 4 * b * b * b - 27 * c * c;

    const hvector<std::complex<double>> got = finder.CubicRoots(p);
    ASSERT_EQ(got.size(), 3u);
    const int realCount = static_cast<int>(
        std::count_if(got.begin(), got.end(), [](auto z) { return z.imag() == 0.0; }));
    EXPECT_EQ(realCount, discriminant > 0 ? 3 : 1);
    for (const std::complex<double>& expected : roots) {
      // Matches by nearest root because the finder's order differs from that of the list. The
      // known roots are at least 0.2 apart, so with three results one result cannot serve two of
      // them.
      double best = 1e300;
      for (const auto& z : got) best = std::min(best, std::abs(z - expected));
      EXPECT_LT(best, 1e-9);
    }
    if (realCount == 3) {
      EXPECT_TRUE(std::fabs(got[0].real()) <= std::fabs(got[1].real()) &&
                  std::fabs(got[1].real()) <= std::fabs(got[2].real()));
    }
  }
}

TEST(RootFinder, NonFiniteCubicGivesNothing) {
  const CVGPolynomialRootFinder1D finder;
  EXPECT_TRUE(finder.CubicRoots(Poly({NAN, 1, 0, 1})).empty());
}

}  // namespace
