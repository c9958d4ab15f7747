/*
 * Solves small packed symmetric eigenproblems and uses them to convert a 3 x 3 rotation into other
 * forms. One template serves sizes 3 and 4. ToQuaternion builds a 4 x 4 matrix from the rotation's
 * elements and takes the eigenvector of its largest eigenvalue, scalar part first. The axis-angle
 * and Rodrigues forms are computed from that quaternion, so a failed decomposition affects them
 * too. Orthonormalise works apart from this path and replaces the matrix by a rotation obtained
 * from its singular value decomposition.
 */
#include "Maths/CVGRotationMatrix33.h"

#include <cmath>
#include <span>

#include "Maths/CVGLapack.h"
#include "core/CVGException.h"

namespace {

// DSPEV, then a selection sort by decreasing value: for each position k the
// largest remaining value (of equal ones the later) is swapped into k with
// its vector.
template <int N>
void PackedEigen(const char* name, double* packed, double* values, double* vectors) {
  constexpr int packedSize = N * (N + 1) / 2;
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular, name};
  for (int i = 0; i < packedSize; ++i)
    if (!std::isfinite(packed[i])) failure.Raise();
  // The vectors go to a local array, one per column, and are copied out only after the solve and
  // the sort. DSPEV destroys packed, so callers cannot reuse it.
  double z[N * N];
  CVGLapack::Spev(failure, 'V', 'U', N, std::span<double>(packed, packedSize),
                  std::span<double>(values, N), std::span<double>(z, N * N), N);
  // DSPEV returns ascending values, so 1, 2, 3 becomes 3, 2, 1 with a single swap at k = 0.
  for (int k = 0; k < N; ++k) {
    int best = k;
    for (int j = k + 1; j < N; ++j)
      if (values[j] >= values[best]) best = j;
    if (best != k) {
      std::swap(values[k], values[best]);
      for (int i = 0; i < N; ++i) std::swap(z[i + N * k], z[i + N * best]);
    }
  }
  for (int i = 0; i < N * N; ++i) vectors[i] = z[i];
}

}  // namespace

void EigenSymmetric3x3(double* packed, double* values, double* vectors) {
  PackedEigen<3>("EigenSymmetric3x3", packed, values, vectors);
}

void SymmetricEigen4(double* packed, double* values, double* vectors) {
  PackedEigen<4>("SymmetricEigen4", packed, values, vectors);
}

// The arguments follow the upper triangle column by column: element (i, j) with i <= j lands at i
// + j (j + 1) / 2, so k12 goes to 1 + 3 = 4.
void FillPackedSymmetric4(double* out, double k00, double k01, double k11, double k02, double k12,
                          double k22, double k03, double k13, double k23, double k33) {
  const double values[10] = {k00, k01, k11, k02, k12, k22, k03, k13, k23, k33};
  for (int i = 0; i < 10; ++i) out[i] = values[i];
}

std::array<double, 4> CVGRotationMatrix33::ToQuaternion() const {
  const CVGRotationMatrix33& m = *this;
  double packed[10];
  // For a rotation with unit quaternion q this matrix is 4 q q^T - I, whose largest eigenvalue 3
  // belongs to q. The identity gives diag(3, -1, -1, -1) and q = (1, 0, 0, 0) up to sign; the sign
  // is not normalised.
  FillPackedSymmetric4(packed, m(0, 0) + m(1, 1) + m(2, 2), m(2, 1) - m(1, 2),
                       m(0, 0) - m(1, 1) - m(2, 2), m(0, 2) - m(2, 0), m(0, 1) + m(1, 0),
                       m(1, 1) - m(0, 0) - m(2, 2), m(1, 0) - m(0, 1), m(0, 2) + m(2, 0),
                       m(1, 2) + m(2, 1), m(2, 2) - m(0, 0) - m(1, 1));
  double values[4], vectors[16];
  SymmetricEigen4(packed, values, vectors);
  return {vectors[0], vectors[1], vectors[2], vectors[3]};
}

void CVGRotationMatrix33::ToAxisAngle(double& angle, CVGVector3& axis) const {
  const std::array<double, 4> q = ToQuaternion();
  const double t = q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (t > 0.0) {
    const double s = std::sqrt(t);
    // s is the sine of the half angle and is positive here, so the angle lies between 0 and 2 pi.
    // A negative q[0] gives an angle above pi about the opposite axis, which is the same rotation.
    angle = 2.0 * std::atan2(s, q[0]);
    axis = CVGVector3(q[1] / s, q[2] / s, q[3] / s);
  } else {
    angle = 0.0;
    axis = CVGVector3(1.0, 0.0, 0.0);
  }
}

// Yields the axis times the tangent of the half angle. The sign of q cancels in the quotients;
// they grow without bound towards a half turn, where q[0] is 0.
void CVGRotationMatrix33::ToRodrigues(double& r1, double& r2, double& r3) const {
  const std::array<double, 4> q = ToQuaternion();
  r1 = q[1] / q[0];
  r2 = q[2] / q[0];
  r3 = q[3] / q[0];
}

void CVGRotationMatrix33::Orthonormalise() {
  // DGESVD overwrites its input, so it gets a copy and the matrix keeps its value until the final
  // assignment.
  double a[9], s[3], u[9], vt[9];
  for (int i = 0; i < 9; ++i) a[i] = Data()[i];
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular, "DecomposeSVD"};
  CVGLapack::Gesvd(failure, 'A', 'A', 3, 3, a, 3, s, u, 3, vt, 3, 12);
  CVGFixedSizeMatrix<3, 3> U, Vt;
  for (int i = 0; i < 9; ++i) {
    U.Data()[i] = u[i];
    Vt.Data()[i] = vt[i];
  }
  // A negative product means U Vt is a reflection. For diag(1, 1, -1) the product U Vt has
  // determinant -1, and flipping the column of the smallest singular value restores +1 with the
  // least change.
  if (U.Determinant() * Vt.Determinant() <= 0.0) {
    // The singular values descend: flip the last column of U.
    for (int i = 0; i < 3; ++i) U(i, 2) = -U(i, 2);
  }
  static_cast<CVGFixedSizeMatrix<3, 3>&>(*this) = U * Vt;
}
