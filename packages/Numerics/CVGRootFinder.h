#pragma once
// Closed-form roots of polynomials up to degree three.

#include <complex>

#include "Numerics/CVGFunction.h"
#include "core/CVGHandle.h"

class CVGRootFinder1D {
public:
  virtual ~CVGRootFinder1D() = default;
  // The real roots x with lo < x < hi, in the order of ComplexRoots.
  virtual hvector<double> RealRoots(double lo, double hi, const CVGFunction& polynomial) const = 0;
};

// The functions passed must hold polynomials (CVGPolynomial).
class CVGPolynomialRootFinder1D : public CVGRootFinder1D {
public:
  hvector<double> RealRoots(double lo, double hi, const CVGFunction& polynomial) const override;
  // One root per degree for degrees 1 to 3 (none when the cubic fails), d
  // zeros for a degree d of 4 or more, none for degree 0.
  virtual hvector<std::complex<double>> ComplexRoots(const CVGFunction& polynomial) const;
  // (-b + s) / 2a and (-b - s) / 2a with s the principal square root of the
  // discriminant; not finite for a = 0.
  virtual hvector<std::complex<double>> QuadraticRoots(const CVGFunction& polynomial) const;
  // Three roots, real ones by increasing absolute value; none when the
  // leading coefficient is 0 or the coefficients are not finite.
  virtual hvector<std::complex<double>> CubicRoots(const CVGFunction& polynomial) const;
};
