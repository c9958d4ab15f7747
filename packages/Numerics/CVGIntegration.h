#pragma once
// Definite integrals of a real function of one variable by Simpson's rule.
// Any callable double(double) may be integrated; the routines keep no state
// between calls, so integrals may run on several threads at once.

#include <cmath>

#include "Numerics/CVGNumericalMethods.h"

// Stage n of the extended trapezoidal rule for the integral of f over [a, b].
// The stages of one integral are taken in order n = 1, 2, 3, ...: s carries
// the previous stage's value in (unused for n = 1) and the new one out.
// Stage n >= 2 evaluates f at 2^(n-2) new points.
template <class Function>
double TrapezoidStage(Function& f, double a, double b, int n, double& s) {
  if (n == 1) {
    s = 0.5 * (b - a) * (f(a) + f(b));
    return s;
  }
  const long points = 1L << (n - 2);
  const double count = static_cast<double>(points);
  const double spacing = (b - a) / count;
  double x = a + 0.5 * spacing;
  double sum = 0.0;
  for (long j = 0; j < points; ++j, x += spacing) sum += f(x);
  s = 0.5 * (s + (b - a) * sum / count);
  return s;
}

// The integral of f from a to b, refined until two Simpson estimates agree
// to 1e-6 relative (at most 20 stages, 2^19 + 1 evaluations). An integral
// that does not settle reports "Too many steps in routine qsimp" through
// NumericalMethodError.
template <class Function>
double qsimp(Function&& f, double a, double b) {
  constexpr double tolerance = 1.0e-6;
  constexpr int maxStages = 20;
  double os = -1.0e30;
  double ost = -1.0e30;
  double st = 0.0;
  for (int j = 1; j <= maxStages; ++j) {
    TrapezoidStage(f, a, b, j, st);
    const double s = (4.0 * st - ost) * (1.0 / 3.0);
    if (tolerance * std::fabs(os) > std::fabs(s - os)) return s;
    if (s == 0.0 && os == 0.0 && j > 6) return s;
    os = s;
    ost = st;
  }
  NumericalMethodError("Too many steps in routine qsimp");
}
