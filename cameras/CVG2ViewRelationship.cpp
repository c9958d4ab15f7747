#include "cameras/CVG2ViewRelationship.h"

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

}  // namespace

void CVGEssentialMatrix::MakeEssential() {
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
