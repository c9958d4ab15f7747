#include "cameras/CVG2ViewRelationship.h"

#include <cmath>

#include "Maths/CVGRotationMatrix33.h"
#include "Maths/CVGSmallSolvers.h"
#include "core/CVGException.h"
#include "core/Trace.h"

CVGPoint2DBilinearPair CVGPoint2DBilinearPair::FromPoints(const CVGPoint2D& p1,
                                                          const CVGPoint2D& p2) {
  CVGPoint2DBilinearPair pair;
  pair.terms = {p2.x * p1.x, p2.x * p1.y, p2.x, p2.y * p1.x, p2.y * p1.y, p2.y, p1.x, p1.y};
  return pair;
}

CVGFixedSizeMatrix<3, 3> CrossProductMatrix(const CVGVector3& t) {
  return CVGFixedSizeMatrix<3, 3>(0.0, -t.z, t.y, t.z, 0.0, -t.x, -t.y, t.x, 0.0);
}

double CVGProjectiveImaging2ViewBilinear::Residual(const CVGPoint2DBilinearPair& pair) const {
  const CVGFixedSizeMatrix<3, 3>& F = *this;
  double e = F(2, 2);
  for (int k = 0; k < 8; ++k) e += pair.terms[k] * F(k / 3, k % 3);
  const CVGVector3 x1(pair.terms[6], pair.terms[7], 1.0);
  const CVGVector3 x2(pair.terms[2], pair.terms[5], 1.0);
  const CVGVector3 g = F.Transpose() * x2;
  const CVGVector3 h = F * x1;
  return e * e / (g.x * g.x + g.y * g.y + h.x * h.x + h.y * h.y);
}

double CVGProjectiveImaging2ViewBilinear::ResidualOfPoints(const CVGPoint2D& p1,
                                                           const CVGPoint2D& p2) const {
  return Residual(CVGPoint2DBilinearPair::FromPoints(p1, p2));
}

CVGLine2D CVGProjectiveImaging2ViewBilinear::EpipolarLineInFirstImage(const CVGPoint2D& p2) const {
  const CVGVector3 l = Transpose() * HomogeneousImagePoint(p2);
  return CVGLine2D(l.x, l.y, l.z);
}

CVGLine2D CVGProjectiveImaging2ViewBilinear::EpipolarLineInSecondImage(const CVGPoint2D& p1) const {
  const CVGFixedSizeMatrix<3, 3>& F = *this;
  const CVGVector3 l = F * HomogeneousImagePoint(p1);
  return CVGLine2D(l.x, l.y, l.z);
}

CVGPoint2D CVGProjectiveImaging2ViewBilinear::EpipoleInFirstImage() const {
  const CVGFixedSizeMatrix<3, 3>& F = *this;
  const double g = F(0, 0) * F(1, 1) - F(0, 1) * F(1, 0);
  return CVGPoint2D((F(0, 1) * F(1, 2) - F(0, 2) * F(1, 1)) / g,
                    (F(0, 2) * F(1, 0) - F(0, 0) * F(1, 2)) / g);
}

CVGPoint2D CVGProjectiveImaging2ViewBilinear::EpipoleInSecondImage() const {
  const CVGFixedSizeMatrix<3, 3>& F = *this;
  const double g = F(0, 0) * F(1, 1) - F(1, 0) * F(0, 1);
  return CVGPoint2D((F(1, 0) * F(2, 1) - F(2, 0) * F(1, 1)) / g,
                    (F(2, 0) * F(0, 1) - F(0, 0) * F(2, 1)) / g);
}

namespace {

// Eigenvalues of F F^T, largest first, and the unit eigenvector of the
// smallest. The fixed-size solvers here and in MakeEssential replace LAPACK
// on these tiny matrices (the two-view step calls them for every RANSAC
// candidate); failures keep the names the LAPACK-based solvers gave them.
CVGVector3 LeftNullVector(const CVGFixedSizeMatrix<3, 3>& F, double* values) {
  const CVGFixedSizeMatrix<3, 3> S = F * F.Transpose();
  double packed[6] = {S(0, 0), S(0, 1), S(1, 1), S(0, 2), S(1, 2), S(2, 2)};
  double vectors[9];
  try {
    FixedSymmetricEigen<3>(packed, values, vectors);
  } catch (const CVGSingularMatrixException&) {
    throw CVGSingularMatrixException("EigenSymmetric3x3");
  }
  return CVGVector3(vectors[6], vectors[7], vectors[8]);
}

// Two unit vectors completing the unit vector n to a right-handed
// orthonormal basis (b1, b2, n), without a branch near any axis.
void CompleteBasis(const CVGVector3& n, CVGVector3& b1, CVGVector3& b2) {
  const double sign = std::copysign(1.0, n.z);
  const double a = -1.0 / (sign + n.z);
  const double b = n.x * n.y * a;
  b1 = CVGVector3(1.0 + sign * n.x * n.x * a, sign * b, -sign * n.x);
  b2 = CVGVector3(b, sign + n.y * n.y * a, -n.y);
}

CVGVector3 ToUnitLength(const CVGVector3& v) { return (1.0 / v.Length()) * v; }

// The projection of a matrix that is rank 2 up to round-off, as the seven-
// point step's candidates and essential matrices are, without a general
// decomposition. With F = sum s_k u_k v_k^T (s descending), the projection
// [t]x U' V'^T from t = u3 and the decomposition of [t]x F is
// -(u1 v1^T + u2 v2^T), whatever signs the solvers give their vectors.
// The cofactor matrix of F is s1 s2 u3 v3^T plus terms of s3, so it gives u3
// and v3 by alternating products, each multiplying their error by s3 / s2;
// in bases of their orthogonal planes F is a 2 x 2 matrix M, whose orthogonal
// polar factor is (M + sign(det M) cof M) over its norm.
// Returns false, writing nothing, for any matrix not clearly of rank 2 (s3
// above 1e-6 s2, or s2 below 1e-4 s1), or not finite; such matrices take the
// general path. normF is the sum of F's squared elements.
bool ProjectRankTwo(const CVGFixedSizeMatrix<3, 3>& F, double normF, CVGFixedSizeMatrix<3, 3>& E) {
  const CVGVector3 r0(F(0, 0), F(0, 1), F(0, 2)), r1(F(1, 0), F(1, 1), F(1, 2)), r2(F(2, 0), F(2, 1), F(2, 2));
  // Rows of the cofactor matrix.
  CVGVector3 c[3] = {Cross(r1, r2), Cross(r2, r0), Cross(r0, r1)};
  const double normC = c[0].Dot(c[0]) + c[1].Dot(c[1]) + c[2].Dot(c[2]);
  const double det = r0.Dot(c[0]);
  // normC is about (s1 s2)^2, normF about s1^2 + s2^2, det s1 s2 s3.
  if (!(normC > 1e-8 * normF * normF) || !(std::fabs(det) * std::sqrt(normF) <= 1e-6 * normC)) return false;
  // Scaled to about unit norm, so that the products below keep their size.
  const double inverse = 1.0 / std::sqrt(normC);
  for (CVGVector3& row : c) row *= inverse;
  const auto C = [&](const CVGVector3& x) { return CVGVector3(c[0].Dot(x), c[1].Dot(x), c[2].Dot(x)); };
  const auto Ct = [&](const CVGVector3& y) { return y.x * c[0] + y.y * c[1] + y.z * c[2]; };
  // From the cofactor matrix's largest column.
  CVGVector3 u;
  double largest = -1.0;
  for (int j = 0; j < 3; ++j) {
    const CVGVector3 column(c[0][j], c[1][j], c[2][j]);
    if (column.Dot(column) > largest) largest = column.Dot(column), u = column;
  }
  const CVGVector3 v = ToUnitLength(Ct(C(Ct(u))));
  u = ToUnitLength(C(v));
  CVGVector3 p1, p2, q1, q2;
  CompleteBasis(u, p1, p2);
  CompleteBasis(v, q1, q2);
  const CVGVector3 Fq1 = F * q1, Fq2 = F * q2;
  const double m11 = p1.Dot(Fq1), m12 = p1.Dot(Fq2), m21 = p2.Dot(Fq1), m22 = p2.Dot(Fq2);
  double a, b, g, h;  // the polar factor (a b; g h)
  if (m11 * m22 - m12 * m21 >= 0.0) {
    a = h = m11 + m22;
    b = m12 - m21;
    g = -b;
  } else {
    a = m11 - m22;
    b = g = m12 + m21;
    h = -a;
  }
  const double scale = -1.0 / std::sqrt(a * a + b * b);
  if (!std::isfinite(scale)) return false;
  a *= scale, b *= scale, g *= scale, h *= scale;
  // -(p1 p2) Q (q1 q2)^T
  const CVGVector3 w1 = a * p1 + g * p2, w2 = b * p1 + h * p2;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) E(i, j) = w1[i] * q1[j] + w2[i] * q2[j];
  return true;
}

// True when F is essential to round-off: 2 F F^T F - trace(F F^T) F, zero
// exactly for the essential matrices, is below 1e-14 |F|^3 in every element.
// Its projection, -(u1 v1^T + u2 v2^T), is then -F over its singular value.
// norm2 gets trace(F F^T), the sum of F's squared elements, either way.
bool IsEssential(const CVGFixedSizeMatrix<3, 3>& F, double& norm2) {
  const CVGFixedSizeMatrix<3, 3> S = F * F.Transpose();
  norm2 = S(0, 0) + S(1, 1) + S(2, 2);
  const CVGFixedSizeMatrix<3, 3> SF = S * F;
  const double bound = 1e-14 * norm2 * std::sqrt(norm2);
  for (int k = 0; k < 9; ++k)
    if (!(std::fabs(2.0 * SF.Data()[k] - norm2 * F.Data()[k]) <= bound)) return false;
  return norm2 > 0.0;
}

}  // namespace

void CVGEssentialMatrix::MakeEssential() {
  double norm2;
  if (IsEssential(*this, norm2)) {
    CVGFixedSizeMatrix<3, 3>::operator=((-std::sqrt(2.0 / norm2)) * Matrix());
    return;
  }
  CVGFixedSizeMatrix<3, 3> projected;
  if (ProjectRankTwo(*this, norm2, projected)) {
    CVGFixedSizeMatrix<3, 3>::operator=(projected);
    return;
  }
  double values[3];
  const CVGVector3 t = LeftNullVector(*this, values);
  const CVGFixedSizeMatrix<3, 3> tx = CrossProductMatrix(t);
  const CVGFixedSizeMatrix<3, 3> A = tx * Matrix();
  double s[3];
  CVGFixedSizeMatrix<3, 3> U, V;
  try {
    SingularValueDecomposition3x3(A.Data(), s, U.Data(), V.Data());
  } catch (const CVGSingularMatrixException&) {
    throw CVGSingularMatrixException("DecomposeSVD");
  }
  CVGFixedSizeMatrix<3, 3>::operator=(tx * (U * V.Transpose()));
}

void CVGEssentialMatrix::Decompose(const hvector<CVGPoint2D>& points1,
                                   const hvector<CVGPoint2D>& points2,
                                   CVGEuclideanTransformation3D& out) const {
  const CVGFixedSizeMatrix<3, 3>& E = *this;
  double values[3];
  const CVGVector3 T = LeftNullVector(E, values);
  Trace("eigenvalues %e %e %e", values[0], values[1], values[2]);
  Trace("Decompose: Ts = %.4f %.4f %.4f", T.x, T.y, T.z);
  const std::size_t n = points1.size();
  if (points2.size() < n) throw CVGException("Decompose: fewer second points than first points");
  double s1 = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const CVGVector3 x1 = HomogeneousImagePoint(points1[j]);
    const CVGVector3 x2 = HomogeneousImagePoint(points2[j]);
    s1 += Cross(T, x2).Dot(E * x1);
  }
  const CVGVector3 T1 = s1 < 0.0 ? -T : T;
  Trace("signTx %f", s1);
  CVGRotationMatrix33 R(CrossProductMatrix(-T1) * E);
  R.Orthonormalise();
  double s2 = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const CVGVector3 x1 = HomogeneousImagePoint(points1[j]);
    const CVGVector3 x2 = HomogeneousImagePoint(points2[j]);
    s2 += Cross(T1, x2).Dot(Cross(x2, R * x1));
  }
  Trace("signT %f", s2);
  out.Set(R, s2 > 0.0 ? T1 : -T1);
}
