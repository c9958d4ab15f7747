/*
 * Evaluates scalar and vector functions through polymorphic bodies and differentiates them, by
 * central differences in general and exactly for polynomials. Scalar calls funnel from the call
 * operators through Evaluate to Evaluate1D unless a body overrides a stage, so a new function need
 * override only one of them. The front ends forward to the body in their handle, reading it as
 * shared and asking for a writable one before changing the step. The numerical derivatives take
 * their size and step from the body, which must therefore be set up before they are called.
 */
#include "Numerics/CVGFunction.h"

#include <memory>

#include "core/CVGException.h"

namespace {

// x with h added to element i.
CVGVector Shifted(const CVGVector& x, int i, double h) {
  // Copies element by element into a new vector, so the caller's x stays unchanged.
  CVGVector y(x.Size());
  for (int k = 0; k < x.Size(); ++k) y.SetElement(k, x.GetElement(k));
  y.SetElement(i, x.GetElement(i) + h);
  return y;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bodies

double __CVGFunction::Evaluate1D(double) const {
  CVGFailedCheckAt(
      "Programming error: tried to evaluate a function as 1D but no implementation found", 90,
      "packages\\Numerics\\src\\__CVGFunction");
}

double __CVGFunction::operator()(double x) const { return Evaluate1D(x); }

// Reads element 0 only, so a function of several variables has to override this.
double __CVGFunction::Evaluate(const CVGVector& x) const { return Evaluate1D(x.GetElement(0)); }

double __CVGFunction::operator()(const CVGVector& x) const { return Evaluate(x); }

// Costs two evaluations per variable; a body whose dimension was left at 0 yields an empty
// gradient. For f = x * x at x = 3 with h = 0.5, the values 10.5625 and 7.5625 differ by 3, and 3
// / 0.5 = 6.
CVGVector __CVGDifferentiableFunction::Gradient(const CVGVector& x) const {
  const int n = Dimension();
  const double h = Step();
  CVGVector g(n);
  for (int i = 0; i < n; ++i) {
    const double up = (*this)(Shifted(x, i, h / 2));
    const double down = (*this)(Shifted(x, i, -(h / 2)));
    g.SetElement(i, up - down);
  }
  for (int i = 0; i < n; ++i) g.SetElement(i, g.GetElement(i) / h);
  return g;
}

__CVGPolynomial::__CVGPolynomial(const CVGVector& c) : coefficients(c) { SetDimension(1); }

// Keeps a running power of x: coefficients (1, 2, 3) at x = 2 give 1 + 2 * 2 + 3 * 4 = 17. An
// empty coefficient vector counts as the zero polynomial.
double __CVGPolynomial::Evaluate1D(double x) const {
  const int n = coefficients.Size();
  if (n == 0) return 0.0;
  double sum = coefficients.GetElement(0);
  double power = 1.0;
  for (int i = 1; i < n; ++i) {
    power *= x;
    sum += coefficients.GetElement(i) * power;
  }
  return sum;
}

double __CVGPolynomial::operator()(const CVGVector& x) const { return Evaluate1D(x.GetElement(0)); }

__CVGFunction* __CVGPolynomial::Clone() const { return new __CVGPolynomial(*this); }

// Replaces the central differences, so the step has no effect on a polynomial's gradient.
CVGVector __CVGPolynomial::Gradient(const CVGVector& x) const {
  return CVGVector(1, Derivative1D(x.GetElement(0)));
}

double __CVGPolynomial::Derivative1D(double x) const {
  // Covers constants and also the empty polynomial, whose degree is -1.
  if (Degree() <= 0) return 0.0;
  const std::unique_ptr<__CVGPolynomial> d(DerivativePolynomial());
  return d->Evaluate1D(x);
}

// The caller owns the returned body. Coefficients (1, 2, 3) become (2, 6), each moving down one
// place.
__CVGPolynomial* __CVGPolynomial::DerivativePolynomial() const {
  const int n = Degree();
  if (n <= 0) return new __CVGPolynomial(CVGVector(1, 0.0));
  CVGVector d(n);
  for (int i = 1; i <= n; ++i) d.SetElement(i - 1, i * coefficients.GetElement(i));
  return new __CVGPolynomial(d);
}

CVGVector __CVGPolynomial::Coefficients() const { return coefficients; }

int __CVGPolynomial::Degree() const { return coefficients.Size() - 1; }

CVGVector __CVGVectorFunction::operator()(const CVGVector& x) const { return Evaluate(x); }

// Each pair of evaluations fills one whole column, so the cost grows with the inputs and not the
// outputs. Evaluate must return at least NumOutputs values, since that many are read.
CVGMatrix __CVGDifferentiableVectorFunction::Jacobian(const CVGVector& x) const {
  const int n = NumInputs(), m = NumOutputs();
  const double h = Step();
  CVGMatrix J(m, n);
  for (int i = 0; i < n; ++i) {
    const CVGVector up = (*this)(Shifted(x, i, h / 2));
    const CVGVector down = (*this)(Shifted(x, i, -(h / 2)));
    for (int j = 0; j < m; ++j) J.SetElement(j, i, up.GetElement(j) - down.GetElement(j));
  }
  J /= h;
  return J;
}

// The front end calls this entry, so a body can override it with analytic derivatives and still
// have the numerical Jacobian available.
CVGMatrix __CVGDifferentiableVectorFunction::ComputeJacobian(const CVGVector& x) const {
  return Jacobian(x);
}

// ---------------------------------------------------------------------------
// Front ends

CVGFunction::CVGFunction(__CVGFunction* adopted) : handle(adopted) {}

double CVGFunction::operator()(double x) const {
  CVG_ASSERT(handle.HasBody(), "function without a body");
  return (*handle.Body())(x);
}

double CVGFunction::operator()(const CVGVector& x) const {
  CVG_ASSERT(handle.HasBody(), "function without a body");
  return (*handle.Body())(x);
}

CVGDifferentiableFunction::CVGDifferentiableFunction(__CVGDifferentiableFunction* adopted)
    : CVGFunction(adopted) {}

CVGVector CVGDifferentiableFunction::Gradient(const CVGVector& x) const {
  // The handle knows only the base type, so the cast finds out whether the body can be
  // differentiated.
  const auto* f = dynamic_cast<const __CVGDifferentiableFunction*>(handle.Body());
  CVG_ASSERT(f != nullptr, "not a differentiable function");
  return f->Gradient(x);
}

void CVGDifferentiableFunction::SetStep(double h) {
  // Asking for the writable body first keeps the step of other handles that shared it unchanged.
  auto* f = dynamic_cast<__CVGDifferentiableFunction*>(handle.WritableBody());
  CVG_ASSERT(f != nullptr, "not a differentiable function");
  f->SetStep(h);
}

CVGPolynomial::CVGPolynomial(const CVGVector& coefficients)
    : CVGDifferentiableFunction(new __CVGPolynomial(coefficients)) {}

CVGPolynomial::CVGPolynomial(const CVGFunction& f) {
  // Tested before the body is shared, because PolynomialBody casts without a check.
  CVG_ASSERT(dynamic_cast<const __CVGPolynomial*>(f.Body()) != nullptr, "not a polynomial");
  CVGFunction::operator=(f);
}

const __CVGPolynomial& CVGPolynomial::PolynomialBody() const {
  return static_cast<const __CVGPolynomial&>(*handle.Body());
}

CVGVector CVGPolynomial::Coefficients() const { return PolynomialBody().Coefficients(); }

int CVGPolynomial::Degree() const { return PolynomialBody().Degree(); }

CVGVectorFunction::CVGVectorFunction(__CVGVectorFunction* adopted) : CVGHandle(adopted) {}

CVGDifferentiableVectorFunction::CVGDifferentiableVectorFunction(
    __CVGDifferentiableVectorFunction* adopted)
    : CVGVectorFunction(adopted) {}

const __CVGDifferentiableVectorFunction& CVGDifferentiableVectorFunction::DifferentiableBody()
    const {
  // The unchecked cast relies on the constructor, which accepts only differentiable bodies.
  return static_cast<const __CVGDifferentiableVectorFunction&>(*body);
}

CVGMatrix CVGDifferentiableVectorFunction::Jacobian(const CVGVector& x) const {
  return DifferentiableBody().ComputeJacobian(x);
}

void CVGDifferentiableVectorFunction::SetStep(double h) {
  // After a detach the body is a clone, so Clone must return a differentiable body as well for
  // this cast to hold.
  static_cast<__CVGDifferentiableVectorFunction*>(WritableBody())->SetStep(h);
}
