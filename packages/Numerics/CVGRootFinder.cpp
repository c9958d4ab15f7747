/*
 * Computes polynomial roots in closed form. ComplexRoots picks the formula by degree, and
 * RealRoots keeps those of its results that are real and strictly inside the interval. CubicRoots
 * divides by the leading coefficient and compares R^2 with Q^3 to choose between one real root
 * with a conjugate pair and three real roots. Coefficients are indexed by their power of x.
 */
#include "Numerics/CVGRootFinder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

// Powers beyond the stored vector read as 0, so a polynomial of lower degree can be passed to the
// formulas.
double Coefficient(const CVGVector& c, int i) { return i < c.Size() ? c.GetElement(i) : 0.0; }

}  // namespace

hvector<double> CVGPolynomialRootFinder1D::RealRoots(double lo, double hi,
                                                     const CVGFunction& polynomial) const {
  hvector<double> result;
  // The exact test works because real roots carry an imaginary part of exactly zero: the square
  // root of a non-negative discriminant has none, and CubicRoots stores 0.0.
  for (const std::complex<double>& root : ComplexRoots(polynomial))
    if (root.imag() == 0.0 && lo < root.real() && root.real() < hi) result.push_back(root.real());
  return result;
}

hvector<std::complex<double>> CVGPolynomialRootFinder1D::ComplexRoots(
    const CVGFunction& polynomial) const {
  const CVGPolynomial p(polynomial);
  const int d = p.Degree();
  if (d <= 0) return {};
  if (d == 1) {
    const CVGVector c = p.Coefficients();
    return hvector<std::complex<double>>(1, {-c.GetElement(0) / c.GetElement(1), 0.0});
  }
  if (d == 2) return QuadraticRoots(p);
  if (d == 3) return CubicRoots(p);
  return hvector<std::complex<double>>(d, {0.0, 0.0});
}

hvector<std::complex<double>> CVGPolynomialRootFinder1D::QuadraticRoots(
    const CVGFunction& polynomial) const {
  const CVGVector c = CVGPolynomial(polynomial).Coefficients();
  const double a = Coefficient(c, 2), b = Coefficient(c, 1), k = Coefficient(c, 0);
  // x^2 - 3x + 2 gives D = 1 and the roots 2 and 1, in that order.
  const double D = b * b - 4 * a * k;
  const std::complex<double> s = std::sqrt(std::complex<double>(D, 0.0));
  hvector<std::complex<double>> roots;
  roots.push_back((-b + s) / (2 * a));
  roots.push_back((-b - s) / (2 * a));
  return roots;
}

hvector<std::complex<double>> CVGPolynomialRootFinder1D::CubicRoots(
    const CVGFunction& polynomial) const {
  const CVGVector coefficients = CVGPolynomial(polynomial).Coefficients();
  const double c3 = Coefficient(coefficients, 3);
  if (c3 == 0.0) return {};
  const double a = Coefficient(coefficients, 2) / c3;
  const double b = Coefficient(coefficients, 1) / c3;
  const double c = Coefficient(coefficients, 0) / c3;
  const double Q = (a * a - 3 * b) * 0.1111111111111111;
  const double R = (2 * a * a * a - 9 * a * b + 27 * c) * 0.018518518518518517;
  const double Q3 = Q * Q * Q;
  hvector<std::complex<double>> roots;

  if (R * R >= Q3) {  // one real root
    const double e = R * R - Q3 > 0 ? std::sqrt(R * R - Q3) : 0.0;
    // The sign is chosen so that e and |R| add up, which avoids cancellation and keeps the base of
    // pow non-negative. For x^3 - 1, R = -0.5 and e = 0.5 give A = 1, B = 0 and the real root 1.
    const double A = R > 0 ? -std::pow(e + R, 0.3333333333333333) : std::pow(e - R, 0.3333333333333333);
    // A is 0 for a triple root, where Q is 0 too.
    const double B = A != 0.0 ? Q / A : 0.0;
    roots.push_back({A + B - a / 3, 0.0});
    roots.push_back({-(A + B) / 2 - a / 3, 0.8660254037844386 * (A - B)});
    roots.push_back({-(A + B) / 2 - a / 3, -(0.8660254037844386 * (A - B))});
    return roots;
  }
  // NaN fails this comparison as well as the one above, which leaves the list empty.
  if (Q3 > 0 && Q > 0) {  // three real roots
    const double t = std::acos(R / std::sqrt(Q3));
    const double s = -2 * std::sqrt(Q);
    // For x^3 - 6x^2 + 11x - 6, Q = 1/3 and R = 0 give 1, 3, 2 here, sorted to 1, 2, 3 below.
    std::array<double, 3> x{s * std::cos(t / 3) - a / 3,
                            s * std::cos((t + 6.283185307179586) / 3) - a / 3,
                            s * std::cos((t - 6.283185307179586) / 3) - a / 3};
    if (std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); })) {
      std::fputs("something wrong with cubic", stderr);
      return {};
    }
    std::stable_sort(x.begin(), x.end(),
                     [](double u, double v) { return std::fabs(u) < std::fabs(v); });
    for (double v : x) roots.push_back({v, 0.0});
  }
  return roots;
}
