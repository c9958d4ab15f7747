#pragma once
// Bilinear relations of two views: x2^T F x1 = 0 for corresponding points,
// x = (x, y, 1). The fundamental matrix relates pixels, the essential matrix
// normalised camera coordinates.

#include <array>

#include "cameras/CVGTransformation.h"
#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/CVGSpatialObject.h"

// The products of one point pair (x1, y1) <-> (x2, y2), the coefficients of
// F(0,0) .. F(2,1) in x2^T F x1: x2 x1, x2 y1, x2, y2 x1, y2 y1, y2, x1, y1.
struct CVGPoint2DBilinearPair {
  std::array<double, 8> terms{};

  static CVGPoint2DBilinearPair FromPoints(const CVGPoint2D& p1, const CVGPoint2D& p2);
};

using CVGPoint2DBilinearSet = hvector<CVGPoint2DBilinearPair>;

// (x, y, 1)
inline CVGVector3 HomogeneousImagePoint(const CVGPoint2D& p) { return CVGVector3(p.x, p.y, 1.0); }

class CVG2ViewRelationship {
public:
  virtual ~CVG2ViewRelationship() = default;
  virtual int RelationCode() const { return 1; }
  virtual int RelationKind() const = 0;
};

class CVG2ViewBilinear : public CVG2ViewRelationship {};

// Holds F; built without values F is zero.
class CVGProjectiveImaging2ViewBilinear : public CVG2ViewBilinear,
                                           public CVGFixedSizeMatrix<3, 3> {
public:
  CVGProjectiveImaging2ViewBilinear() : CVGFixedSizeMatrix<3, 3>(0, 0, 0, 0, 0, 0, 0, 0, 0) {}
  explicit CVGProjectiveImaging2ViewBilinear(const CVGFixedSizeMatrix<3, 3>& F)
      : CVGFixedSizeMatrix<3, 3>(F) {}

  // The squared Sampson distance e^2 / (g0^2 + g1^2 + h0^2 + h1^2), e =
  // x2^T F x1, g = F^T x2, h = F x1; a zero denominator is not guarded.
  virtual double Residual(const CVGPoint2DBilinearPair& pair) const;
  virtual double ResidualOfPoints(const CVGPoint2D& p1, const CVGPoint2D& p2) const;
  // F^T x2
  virtual CVGLine2D EpipolarLineInFirstImage(const CVGPoint2D& p2) const;
  // F x1
  virtual CVGLine2D EpipolarLineInSecondImage(const CVGPoint2D& p1) const;
  // F e = 0 from the first two rows; infinite at g = 0.
  virtual CVGPoint2D EpipoleInFirstImage() const;
  // F^T e = 0 from the first two columns.
  virtual CVGPoint2D EpipoleInSecondImage() const;

  const CVGFixedSizeMatrix<3, 3>& Matrix() const { return *this; }
};

class CVGFundamentalMatrix : public CVGProjectiveImaging2ViewBilinear {
public:
  using CVGProjectiveImaging2ViewBilinear::CVGProjectiveImaging2ViewBilinear;
  int RelationKind() const override { return 2; }
};

class CVGEssentialMatrix : public CVGProjectiveImaging2ViewBilinear {
public:
  using CVGProjectiveImaging2ViewBilinear::CVGProjectiveImaging2ViewBilinear;
  int RelationKind() const override { return 0; }

  // Replaces F by [t]x U V^T, t the left null vector of F and U, V from the
  // SVD of [t]x F. Throws CVGSingularMatrixException ("DecomposeSVD" for the
  // SVD, the eigen-solver's name for S = F F^T) and then leaves F as it was.
  void MakeEssential();
  // The rotation R and unit translation t of the second camera relative to
  // the first (X2 = R X1 + t) from corresponding normalised points. Throws as
  // MakeEssential, writing nothing;
  // CVGException when points2 is shorter than points1.
  void Decompose(const hvector<CVGPoint2D>& points1, const hvector<CVGPoint2D>& points2,
                 CVGEuclideanTransformation3D& out) const;
};

// [t]x: rows (0, -t2, t1), (t2, 0, -t0), (-t1, t0, 0).
CVGFixedSizeMatrix<3, 3> CrossProductMatrix(const CVGVector3& t);
