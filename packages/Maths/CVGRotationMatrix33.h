#pragma once
// Rotation helpers on a plain 3 x 3 matrix (column by column, element (i, j)
// at index i + 3j), and eigen-solvers of small packed symmetric matrices.
//
// Packed symmetric matrices hold the upper triangle column by column:
// 3 x 3 as (0,0), (0,1), (1,1), (0,2), (1,2), (2,2); 4 x 4 as the ten values
// of FillPackedSymmetric4. The eigen-solvers use LAPACK DSPEV, overwrite the
// packed input (pass a scratch copy) and throw CVGSingularMatrixException,
// named after the solver, when it fails or the input is not finite. They keep
// no state between calls.

#include <array>

#include "geometry/CVGFixedSize.h"

class CVGRotationMatrix33 : public CVGFixedSizeMatrix<3, 3> {
public:
  CVGRotationMatrix33() = default;
  CVGRotationMatrix33(const CVGFixedSizeMatrix<3, 3>& m) : CVGFixedSizeMatrix<3, 3>(m) {}

  // The unit quaternion (w, x, y, z) of the rotation: the eigenvector of the
  // largest eigenvalue of the symmetric 4 x 4 matrix built from the elements,
  // with the sign the solver gives it.
  std::array<double, 4> ToQuaternion() const;
  // angle = 2 atan2(|(x, y, z)|, w) about the unit axis (x, y, z)/|(x, y, z)|;
  // angle 0 about (1, 0, 0) when (x, y, z) is zero.
  void ToAxisAngle(double& angle, CVGVector3& axis) const;
  // (x / w, y / w, z / w): infinite for a half turn.
  void ToRodrigues(double& r1, double& r2, double& r3) const;
  // Replaces the matrix by the nearest rotation U D Vt from its singular
  // value decomposition, D flipping the direction of the smallest singular
  // value when det(U) det(Vt) < 0. A failed decomposition throws
  // CVGSingularMatrixException "DecomposeSVD" and leaves the matrix as it was.
  void Orthonormalise();
};

// Eigenvalues in decreasing order (of equal values the one LAPACK gave later
// first); vector k at vectors[3k .. 3k + 2].
void EigenSymmetric3x3(double* packed, double* values, double* vectors);
// The same for 4 x 4: vector k at vectors[4k .. 4k + 3].
void SymmetricEigen4(double* packed, double* values, double* vectors);
// Stores (0,0), (0,1), (1,1), (0,2), (1,2), (2,2), (0,3), (1,3), (2,3), (3,3).
void FillPackedSymmetric4(double* out, double k00, double k01, double k11, double k02, double k12,
                          double k22, double k03, double k13, double k23, double k33);
