#pragma once
// The preconditioned biconjugate-gradient solver of a sparse linear system
// A x = b that is given only through two callbacks.

#include "Numerics/CVGNumericalMethods.h"

// Callback signatures; vectors are indexed from 1 to n. transpose is 0 or 1.
// atimes: out := A v (transpose 0) or A^T v (transpose 1).
// asolve: out := P^-1 v or P^-T v for a preconditioner P close to A.
using LinbcgCallback = void (*)(long n, const dvector& v, dvector& out, int transpose, void* user);

// The six work vectors of linbcg. A caller that solves repeatedly may keep
// one and pass it to every call, so that the vectors are allocated once.
struct LinbcgWorkspace {
  dvector p{1, 0}, pp{1, 0}, r{1, 0}, rr{1, 0}, z{1, 0}, zz{1, 0};
};

// Solves A x = b. b and x hold n values (indices 1 to n); x holds the start
// value and receives the solution. itol selects the stopping test (1: |r|/|b|,
// 2: |P^-1 r|/|P^-1 b|, 3 and 4: an estimate of the error in x, with the
// 2-norm or, for 4, the largest magnitude); the loop stops when the error is
// at most tol or after itmax + 1 iterations. *iter receives the iterations
// done and *err the last error estimate.
//
// b = 0 gives x = 0, and a start value with no residual is kept; both return
// with *iter = 0 and *err = 0. A zero or non-finite denominator or step ends
// the iteration with the last finite iterate (traced). An itol outside 1 to 4
// reports "illegal itol in linbcg" through NumericalMethodError.
void linbcg(long n, const dvector& b, dvector& x, int itol, double tol, int itmax, int* iter,
            double* err, LinbcgCallback asolve, LinbcgCallback atimes, void* user,
            LinbcgWorkspace* workspace = nullptr);

// For itol 1 to 3 the 2-norm of v[1..n]; for itol 4 the largest |v[i]|.
double linbcg_norm(long n, const dvector& v, int itol);
