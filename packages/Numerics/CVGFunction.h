#pragma once
// Function objects: scalar functions of one or several variables with a
// numerical gradient, vector-valued functions with a numerical Jacobian, and
// polynomials. Like matrices they are values: a front end holds a
// copy-on-write handle to a polymorphic body. A cost function derives a body
// from __CVGDifferentiableFunction or __CVGDifferentiableVectorFunction and
// overrides the evaluation (and, when it can, the derivatives).
//
// Evaluation does not change a body, so one body may serve several handles.

#include "Maths/CVGMatrix.h"
#include "core/CVGHandle.h"

class __CVGFunction {
public:
  __CVGFunction() = default;
  __CVGFunction(const __CVGFunction&) = default;
  __CVGFunction& operator=(const __CVGFunction&) = delete;

  /* 0 */ virtual ~__CVGFunction() = default;
  // Default: a failed check ("Programming error: ...").
  /* 1 */ virtual double Evaluate1D(double x) const;
  /* 2 */ virtual double operator()(double x) const;  // Evaluate1D(x)
  /* 3 */ virtual double Evaluate(const CVGVector& x) const;  // Evaluate1D(x[0])
  /* 4 */ virtual double operator()(const CVGVector& x) const;  // Evaluate(x)
  /* 5 */ virtual __CVGFunction* Clone() const = 0;

  void SetDimension(int n) { dimension = n; }
  int Dimension() const { return dimension; }

private:
  int dimension = 0;  // the number of input variables
};

class __CVGDifferentiableFunction : public __CVGFunction {
public:
  // Central differences: component i is (f(x + h/2 e_i) - f(x - h/2 e_i)) / h.
  /* 6 */ virtual CVGVector Gradient(const CVGVector& x) const;

  void SetStep(double h) { step = h; }
  double Step() const { return step; }

private:
  double step = 1e-6;
};

// c0 + c1 x + ... + cn x^n; one variable.
class __CVGPolynomial : public __CVGDifferentiableFunction {
public:
  explicit __CVGPolynomial(const CVGVector& coefficients);

  double Evaluate1D(double x) const override;
  using __CVGFunction::operator();                        // (double): Evaluate1D(x)
  double operator()(const CVGVector& x) const override;  // Evaluate1D(x[0])
  __CVGFunction* Clone() const override;                  // shares the coefficients
  CVGVector Gradient(const CVGVector& x) const override;  // (Derivative1D(x[0]))

  virtual double Derivative1D(double x) const;
  // Coefficients i c_i; the zero polynomial for degree 0.
  virtual __CVGPolynomial* DerivativePolynomial() const;
  virtual CVGVector Coefficients() const;  // shared
  virtual int Degree() const;              // coefficient count - 1

private:
  CVGVector coefficients;
};

class __CVGVectorFunction {
public:
  __CVGVectorFunction() = default;
  __CVGVectorFunction(const __CVGVectorFunction&) = default;
  __CVGVectorFunction& operator=(const __CVGVectorFunction&) = delete;

  /* 0 */ virtual ~__CVGVectorFunction() = default;
  // As many values as there are outputs.
  /* 1 */ virtual CVGVector Evaluate(const CVGVector& x) const = 0;
  /* 2 */ virtual CVGVector operator()(const CVGVector& x) const;  // Evaluate(x)
  /* 3 */ virtual __CVGVectorFunction* Clone() const = 0;

  void SetNumOutputs(int m) { outputs = m; }
  int NumInputs() const { return inputs; }
  int NumOutputs() const { return outputs; }

protected:
  void SetNumInputs(int n) { inputs = n; }  // set by the derived class

private:
  int inputs = 0;
  int outputs = 0;
};

class __CVGDifferentiableVectorFunction : public __CVGVectorFunction {
public:
  // Dense outputs x inputs; column i by central differences with step h.
  /* 4 */ virtual CVGMatrix Jacobian(const CVGVector& x) const;
  /* 5 */ virtual CVGMatrix ComputeJacobian(const CVGVector& x) const;  // Jacobian(x)

  void SetStep(double h) { step = h; }
  double Step() const { return step; }

private:
  double step = 1e-6;
};

// Front ends.

class CVGFunction {
public:
  CVGFunction() = default;                      // no body
  explicit CVGFunction(__CVGFunction* adopted);  // takes ownership
  virtual ~CVGFunction() = default;
  CVGFunction(const CVGFunction&) = default;
  CVGFunction& operator=(const CVGFunction&) = default;

  /* 0 */ virtual double operator()(double x) const;
  /* 1 */ virtual double operator()(const CVGVector& x) const;

  const __CVGFunction* Body() const { return handle.Body(); }

protected:
  CVGHandle<__CVGFunction> handle;
};

class CVGDifferentiableFunction : public CVGFunction {
public:
  CVGDifferentiableFunction() = default;
  explicit CVGDifferentiableFunction(__CVGDifferentiableFunction* adopted);

  CVGVector Gradient(const CVGVector& x) const;
  // Detaches, then sets the body's step.
  void SetStep(double h);
};

class CVGPolynomial : public CVGDifferentiableFunction {
public:
  explicit CVGPolynomial(const CVGVector& coefficients);
  // Shares the body of f, which must hold a polynomial.
  explicit CVGPolynomial(const CVGFunction& f);

  CVGVector Coefficients() const;
  int Degree() const;
  const __CVGPolynomial& PolynomialBody() const;
};

class CVGVectorFunction : public CVGHandle<__CVGVectorFunction> {
public:
  explicit CVGVectorFunction(__CVGVectorFunction* adopted);  // takes ownership

  CVGVector operator()(const CVGVector& x) const { return (*body)(x); }
  int NumInputs() const { return body->NumInputs(); }
  int NumOutputs() const { return body->NumOutputs(); }
};

class CVGDifferentiableVectorFunction : public CVGVectorFunction {
public:
  explicit CVGDifferentiableVectorFunction(__CVGDifferentiableVectorFunction* adopted);

  CVGMatrix Jacobian(const CVGVector& x) const;
  // Detaches (through the body's Clone), then sets the body's step.
  void SetStep(double h);
  const __CVGDifferentiableVectorFunction& DifferentiableBody() const;
};
