/*
 * Tests numerical derivatives, shared function bodies and polynomials through the handle classes.
 * Two adapters wrap a std::function in a body that implements just evaluation and cloning, so the
 * derivatives come from the base class and can be held against hand-written formulas. A handle is
 * built from a body allocated with new, and a copy of the handle shares that body until SetStep
 * separates them. The last test checks the report made when a body implements no evaluation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Numerics/CVGFunction.h"
#include "core/CVGException.h"

namespace {

CVGVector Vec(std::initializer_list<double> values) {
  CVGVector v(static_cast<int>(values.size()));
  int i = 0;
  for (double x : values) v.SetElement(i++, x);
  return v;
}

using Scalar = std::function<double(const std::vector<double>&)>;
using Grad = std::function<std::vector<double>(const std::vector<double>&)>;

// Body that turns a callable on std::vector into a scalar function. It leaves Gradient to the base
// class, which is what the gradient test is after.
class Lambda : public __CVGDifferentiableFunction {
public:
  // The dimension has to be the number of elements the callable reads, because Evaluate passes on
  // exactly the elements of x and the callables index without a check.
  Lambda(int n, Scalar f) : f(std::move(f)) { SetDimension(n); }
  double Evaluate(const CVGVector& x) const override {
    std::vector<double> v(static_cast<std::size_t>(x.Size()));
    for (int i = 0; i < x.Size(); ++i) v[static_cast<std::size_t>(i)] = x.GetElement(i);
    return f(v);
  }
  __CVGFunction* Clone() const override { return new Lambda(*this); }
  Scalar f;
};

struct GradientCase {
  const char* name;
  int n;
  Scalar f;
  Grad g;
  std::vector<double> at;
};

TEST(Function, GradientMatchesAnalytic) {
  const std::vector<GradientCase> cases = {
      {"x^2 + 3y", 2, [](auto& x) { return x[0] * x[0] + 3 * x[1]; },
       [](auto& x) { return std::vector<double>{2 * x[0], 3.0}; }, {1.0, 2.0}},
      {"sin x cos y", 2, [](auto& x) { return std::sin(x[0]) * std::cos(x[1]); },
       [](auto& x) {
         return std::vector<double>{std::cos(x[0]) * std::cos(x[1]), -std::sin(x[0]) * std::sin(x[1])};
       },
       {0.3, -1.1}},
      {"exp(x y) + z^3", 3, [](auto& x) { return std::exp(x[0] * x[1]) + x[2] * x[2] * x[2]; },
       [](auto& x) {
         const double e = std::exp(x[0] * x[1]);
         return std::vector<double>{x[1] * e, x[0] * e, 3 * x[2] * x[2]};
       },
       {0.5, 0.2, -2.0}},
      {"log(1 + x^2)", 1, [](auto& x) { return std::log(1 + x[0] * x[0]); },
       [](auto& x) { return std::vector<double>{2 * x[0] / (1 + x[0] * x[0])}; }, {0.7}},
  };
  for (const GradientCase& c : cases) {
    SCOPED_TRACE(c.name);
    CVGDifferentiableFunction f(new Lambda(c.n, c.f));
    // The step matters for the tolerance of 1e-7 below. A one-sided difference of x^2 with this
    // step is off by the step itself, 1e-6, and would fail; a central difference has no such
    // first-order error.
    f.SetStep(1e-6);
    CVGVector x(c.n);
    for (int i = 0; i < c.n; ++i) x.SetElement(i, c.at[static_cast<std::size_t>(i)]);
    const CVGVector g = f.Gradient(x);
    const std::vector<double> expected = c.g(c.at);
    // Fatal on a mismatch, because the loop below reads c.n elements of both vectors.
    ASSERT_EQ(g.Size(), c.n);
    for (int i = 0; i < c.n; ++i)
      EXPECT_NEAR(g.GetElement(i), expected[static_cast<std::size_t>(i)], 1e-7);
  }
}

class VectorLambda : public __CVGDifferentiableVectorFunction {
public:
  using Fn = std::function<std::vector<double>(const std::vector<double>&)>;
  // n and m are declared sizes; Evaluate sizes its result by what the callable returns, so m must
  // equal that length.
  VectorLambda(int n, int m, Fn f) : f(std::move(f)) {
    SetNumInputs(n);
    SetNumOutputs(m);
  }
  CVGVector Evaluate(const CVGVector& x) const override {
    std::vector<double> v(static_cast<std::size_t>(x.Size()));
    for (int i = 0; i < x.Size(); ++i) v[static_cast<std::size_t>(i)] = x.GetElement(i);
    const std::vector<double> r = f(v);
    CVGVector out(static_cast<int>(r.size()));
    for (std::size_t i = 0; i < r.size(); ++i) out.SetElement(static_cast<int>(i), r[i]);
    return out;
  }
  __CVGVectorFunction* Clone() const override { return new VectorLambda(*this); }
  Fn f;
};

TEST(Function, JacobianMatchesAnalytic) {
  struct Case {
    const char* name;
    int n, m;
    VectorLambda::Fn f;
    // One row per output and one column per input. For the first case at (2, 3) this is {{3, 2},
    // {1, 1}}.
    std::function<std::vector<std::vector<double>>(const std::vector<double>&)> J;  // rows
    std::vector<double> at;
  };
  const std::vector<Case> cases = {
      {"(x0 x1, x0 + x1)", 2, 2, [](auto& x) { return std::vector<double>{x[0] * x[1], x[0] + x[1]}; },
       [](auto& x) { return std::vector<std::vector<double>>{{x[1], x[0]}, {1, 1}}; }, {2, 3}},
      {"polar", 2, 2,
       [](auto& x) { return std::vector<double>{x[0] * std::cos(x[1]), x[0] * std::sin(x[1])}; },
       [](auto& x) {
         return std::vector<std::vector<double>>{{std::cos(x[1]), -x[0] * std::sin(x[1])},
                                                 {std::sin(x[1]), x[0] * std::cos(x[1])}};
       },
       {1.5, 0.4}},
      {"3 outputs of 1 input", 1, 3,
       [](auto& x) { return std::vector<double>{x[0] * x[0], std::exp(x[0]), 1 / x[0]}; },
       [](auto& x) {
         return std::vector<std::vector<double>>{{2 * x[0]}, {std::exp(x[0])}, {-1 / (x[0] * x[0])}};
       },
       {0.8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVGDifferentiableVectorFunction F(new VectorLambda(c.n, c.m, c.f));
    F.SetStep(1e-6);
    CVGVector x(c.n);
    for (int i = 0; i < c.n; ++i) x.SetElement(i, c.at[static_cast<std::size_t>(i)]);
    const CVGMatrix J = F.Jacobian(x);
    const auto expected = c.J(c.at);
    // The case with one input and three outputs is not square, so a transposed result is caught
    // here before any element is read.
    ASSERT_EQ(J.NumRows(), c.m);
    ASSERT_EQ(J.NumCols(), c.n);
    for (int j = 0; j < c.m; ++j)
      for (int i = 0; i < c.n; ++i)
        EXPECT_NEAR(J.GetElement(j, i), expected[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)],
                    1e-7);
  }
}

TEST(Function, SetStepDetachesSharedBody) {
  CVGDifferentiableVectorFunction F(
      new VectorLambda(1, 1, [](auto& x) { return std::vector<double>{x[0] * x[0]}; }));
  CVGDifferentiableVectorFunction G(F);
  // F and G share one body up to this point. Changing G must give it a body of its own, otherwise
  // the step of F would change as well.
  G.SetStep(0.5);
  EXPECT_EQ(F.DifferentiableBody().Step(), 1e-6);
  // With this step the Jacobian check at x = 3 works out as (3.5^2 - 2.5^2) / (2 * 0.5) = 6, equal
  // to the derivative 2x.
  EXPECT_EQ(G.DifferentiableBody().Step(), 0.5);
  // Central differences are exact for a quadratic whatever the step.
  EXPECT_DOUBLE_EQ(G.Jacobian(Vec({3.0})).GetElement(0, 0), 6.0);
}

TEST(Polynomial, ValueDerivativeAndDegree) {
  // Coefficients run from the constant term upwards, so at x = 3 the value is 1 + 2 * 9 = 19 and
  // the derivative 4x is 12.
  const CVGPolynomial p(Vec({1, 0, 2}));  // 1 + 2x^2
  EXPECT_EQ(p(3.0), 19.0);
  // A vector with one element takes the same route as the plain number.
  EXPECT_EQ(p(Vec({3.0})), 19.0);
  EXPECT_EQ(p.PolynomialBody().Derivative1D(3.0), 12.0);
  EXPECT_EQ(p.Degree(), 2);
  // The caller owns the returned polynomial, hence the unique_ptr. The derivative 4x has the
  // coefficients {0, 4}.
  const std::unique_ptr<__CVGPolynomial> d(p.PolynomialBody().DerivativePolynomial());
  const CVGVector c = d->Coefficients();
  ASSERT_EQ(c.Size(), 2);
  EXPECT_EQ(c.GetElement(0), 0.0);
  EXPECT_EQ(c.GetElement(1), 4.0);
  EXPECT_EQ(p.Gradient(Vec({3.0})).GetElement(0), 12.0);

  const CVGPolynomial constant(Vec({5}));
  EXPECT_EQ(constant.PolynomialBody().Derivative1D(2.0), 0.0);
  // The derivative of a constant is the polynomial 0 with one coefficient, not an empty list, so
  // the degree stays at 0.
  const std::unique_ptr<__CVGPolynomial> zero(constant.PolynomialBody().DerivativePolynomial());
  EXPECT_EQ(zero->Degree(), 0);
  EXPECT_EQ(zero->Coefficients().GetElement(0), 0.0);

  // A polynomial seen as a plain function shares its body.
  const CVGFunction f = p;
  // Going back from the plain handle recovers the polynomial type; equal bodies show that nothing
  // was cloned on the way there or back.
  const CVGPolynomial again(f);
  EXPECT_EQ(again.Body(), p.Body());
}

TEST(Function, OneVariableEntryWithoutImplementationFailsItsCheck) {
  // Implements Clone and neither form of evaluation, so a call ends in the default of the base
  // class.
  class OnlyVector : public __CVGFunction {
  public:
    __CVGFunction* Clone() const override { return new OnlyVector(*this); }
  };
  const CVGFunction f(new OnlyVector);
  // Capturing has to start before the calls, because the report is written to stderr when the
  // check fails.
  testing::internal::CaptureStderr();
  EXPECT_THROW(f(1.0), CVGAssertException);
  EXPECT_THROW(f(Vec({1.0})), CVGAssertException);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line =
      "failed at line 90 in packages\\Numerics\\src\\__CVGFunction - Programming error: tried to "
      "evaluate a function as 1D but no implementation found\n";
  // The scalar and the vector call end in the same failed check, so the same line appears twice.
  EXPECT_EQ(err, line + line);
}

}  // namespace
