#pragma once
// Small symmetric positive-definite systems in packed storage (the upper
// triangle column by column, element (i, j), i <= j, at i + j (j + 1) / 2),
// and the linear least-squares accumulator of the camera solvers.

#include <algorithm>

#include "core/CVGException.h"

// Solves A x = b in place by Cholesky factorisation: packed becomes the
// factor U (A = U^T U) and b the solution. Throws
// CVGNotPositiveDefiniteMatrixException "LinearSolveIP", leaving b, when A
// holds a value that is not finite or a pivot is not positive at the level
// of rounding (below 1e-12 of its diagonal element): a singular system.
void LinearSolveIP(int n, double* packed, double* b);
// The same on copies: x := A^-1 b.
void LinearSolve(int n, const double* packed, const double* b, double* x);

// Accumulates equations a . x = f of N unknowns into the normal equations.
template <int N>
class CVGLinearLeastSquares {
public:
  static constexpr int kPacked = N * (N + 1) / 2;

  CVGLinearLeastSquares() { Clear(); }

  void Clear() {
    std::fill(normal, normal + kPacked, 0.0);
    std::fill(rhs, rhs + N, 0.0);
    std::fill(solution, solution + N, 0.0);
    sumOfSquares = 0.0;
    count = 0;
    solved = false;
    changed = false;
  }

  // normal += a a^T, rhs += f a, sum += f^2.
  void Add(const double* a, double f) {
    for (int j = 0; j < N; ++j)
      for (int i = 0; i <= j; ++i) normal[i + j * (j + 1) / 2] += a[i] * a[j];
    for (int i = 0; i < N; ++i) rhs[i] += f * a[i];
    sumOfSquares += f * f;
    ++count;
    changed = true;
  }

  // Solves a copy of the normal equations. Throws
  // CVGNotPositiveDefiniteMatrixException "LinearSolveIP" when they are
  // singular or hold no equation; the solution then keeps its value.
  const double* Solve() {
    if (count == 0) throw CVGNotPositiveDefiniteMatrixException("LinearSolveIP");
    double x[N];
    LinearSolve(N, normal, rhs, x);
    std::copy(x, x + N, solution);
    solved = true;
    changed = false;
    return solution;
  }

  const double* Solution() const { return solution; }
  int Count() const { return count; }
  double SumOfSquares() const { return sumOfSquares; }

private:
  double normal[kPacked];
  double rhs[N];
  double sumOfSquares;
  double solution[N];
  int count;
  bool solved;
  bool changed;
};
