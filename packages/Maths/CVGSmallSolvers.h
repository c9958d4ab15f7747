#pragma once
// Decompositions of tiny fixed-size matrices without LAPACK: the two-view
// step calls them thousands of times per image pair, where the library's
// call overhead outweighs the arithmetic.
//
// Matrices are column by column (element (i, j) at index i + N j), as in
// CVGRotationMatrix33.h. Both solvers are backward stable: the results
// agree with LAPACK's to round-off relative to the matrix norm. They keep no
// state between calls and throw CVGSingularMatrixException, named after the
// solver, when the input is not finite (the eigen-solver also when its
// iteration fails to converge, which LAPACK reports alike).

// A = U diag(s) V^T for a 3 x 3 matrix by one-sided Jacobi rotations.
// s descending and non-negative; U and V orthogonal, column k of each the
// singular vectors of s[k]; V is a rotation (det V = +1), so det U has the
// sign of det A. Where singular values are zero, the missing columns of U
// complete it to an orthonormal basis.
void SingularValueDecomposition3x3(const double a[9], double s[3], double u[9], double v[9]);

// Eigenvalues and eigenvectors of a symmetric N x N matrix given as its
// packed upper triangle (column by column: (0,0), (0,1), (1,1), (0,2), ...),
// by Householder reduction to tridiagonal form and implicit QL iterations.
// Values in decreasing order (equal values in the order the iteration left
// them); vector k, of unit length and arbitrary sign, at vectors[N k ..
// N k + N - 1]. The input is not changed. Built for N = 3 and N = 9.
template <int N>
void FixedSymmetricEigen(const double* packed, double* values, double* vectors);

extern template void FixedSymmetricEigen<3>(const double*, double*, double*);
extern template void FixedSymmetricEigen<9>(const double*, double*, double*);
