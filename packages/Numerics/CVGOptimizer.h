#pragma once
// Minimisers of scalar functions of several variables, and Powell's
// direction-set method with its one-dimensional line searches.

#include "Maths/CVGMatrix.h"
#include "Numerics/CVGFunction.h"

class CVGOptimizer {
public:
  CVGOptimizer(int maxIterations, double tolerance)
      : maxIterations(maxIterations), tolerance(tolerance) {}
  virtual ~CVGOptimizer() = default;

  /* 0 */ virtual bool Optimise(const CVGFunction& f) = 0;
  /* 1 */ virtual CVGOptimizer* Clone() const = 0;

  void SetStartParameters(const CVGVector& p) { start = p; }  // shared
  CVGVector GetStartParameters() const { return start; }
  // The point and value that the last Optimise ended with.
  CVGVector GetResultParameters() const { return result; }
  double GetResultValue() const { return resultValue; }
  int GetMaxIterations() const { return maxIterations; }
  double GetTolerance() const { return tolerance; }

protected:
  CVGVector start;
  CVGVector result;
  double resultValue = 0.0;
  int maxIterations;
  double tolerance;  // relative decrease of the value that counts as convergence
};

class CVGPowellOptimizer : public CVGOptimizer {
public:
  explicit CVGPowellOptimizer(double tolerance);  // at most 200 iterations

  // Initialise, then Powell until it converges; true. When Powell throws
  // CVGTooManyIterationsException the current point and value become the
  // result and the exception is rethrown.
  bool Optimise(const CVGFunction& f) override;
  CVGOptimizer* Clone() const override;  // vectors and matrix shared

  // Current point := the start parameters, directions := identity, count 0.
  void Initialise(const CVGFunction& f);
  // One iteration; true when converged. An iteration that does not converge
  // counts; the call after the maximum count throws
  // CVGTooManyIterationsException "in CVGPowellOptimizer::Powell".
  bool Powell(const CVGFunction& f);

  CVGVector GetParameters() const { return p; }  // shares the current point
  double GetValue() const { return fret; }
  int GetIterationCount() const { return iteration; }
  CVGMatrix GetDirections() const { return xi; }  // shared, one per column

private:
  CVGVector p;    // current point
  CVGVector pt;   // point at the start of the current iteration
  CVGMatrix xi;   // directions, one per column
  int iteration = 0;
  double fret = 0.0;  // f(p)
};

// Minimises f(p + t xi) over t: then xi := t_min xi, p := p + xi and fret the
// minimum value.
void LineMinimise(CVGVector& p, CVGVector& xi, double& fret, const CVGFunction& f, double tol);

// From a and b, brackets a minimum of f(p + t xi): on return f(b) lies below
// f(a) and f(c).
void BracketMinimum(double& a, double& b, double& c, double& fa, double& fb, double& fc,
                    const CVGFunction& f, const CVGVector& p, const CVGVector& xi, double gold,
                    double glimit, double tiny);

// Brent's method on the bracket (a, b, c); returns the minimum value and puts
// its abscissa in xmin. More than itmax iterations fail the check "Too many
// iterations in brent".
double brent(double a, double b, double c, const CVGFunction& f, double tol, double& xmin,
             const CVGVector& p, const CVGVector& xi, double zeps, double cgold, int itmax);
