#pragma once
// Colour-edge search on RGB photographs for the outline-curve tools: the
// strongest edge along a short line, the direction of the edge through a
// point, and least-squares corrections that pull a cubic Bezier segment onto
// the edges.
//
// Every function here is re-entrant: the direction table and the fitting
// matrices are built once and never changed, the sample buffer lives on the
// caller's stack. An image narrower or lower than 2 pixels holds no edges.

#include <array>

#include "Maths/CVGMatrix.h"
#include "geometry/CVGFixedSize.h"
#include "imaging/ZELImageSampling.h"

using ZELCurveVector = CVGFixedSizeVector<2>;

// Rows k = 0 .. n - 1 for t = k / (n - 1): the four cubic Bernstein
// polynomials, and their derivatives. n must be at least 2.
CVGMatrix BernsteinMatrix(int n);
CVGMatrix BernsteinDerivativeMatrix(int n);

// The 17-point tables of the segment fit, built on first use.
struct ZELCurveFitTables {
  static constexpr int kSamples = 17;
  double basis[kSamples][4];       // BernsteinMatrix(17)
  double derivative[kSamples][4];  // BernsteinDerivativeMatrix(17)
  double solve[4][kSamples];       // (B^T B)^-1 B^T
  double solveEnd[2][kSamples];    // the same for the last two columns of B only
};
const ZELCurveFitTables& CurveFitTables();

struct ZELEdgePoint {
  ZELCurveVector point;
  double strength = 0.0;  // 0 when no edge was found
};

// The strongest colour edge on the line from p + h n to p - h n (n a unit
// normal, h capped at 34), sampled at 5 to 17 points. Darker edges weigh more.
// With no edge: the middle sample (p) with strength 0.
ZELEdgePoint FindCurveEdgePoint(const ZELCurveVector& p, const ZELCurveVector& n, double h,
                                const ZELRGBImage& image);

// Whether the best weighted direction score is taken as an edge direction.
constexpr bool IsEdgeDirectionAccepted(double bestScore, double meanScore) {
  return bestScore >= 20.0 && bestScore >= 2.2 * meanScore;
}

// The unit direction, at 4-degree steps, along which an edge leaves p within
// about 1.5 r; zero when none stands out. A non-zero preferred direction
// excludes the directions against it and favours those along it.
ZELCurveVector FindEdgeDirection(const ZELCurveVector& p, double r, const ZELRGBImage& image,
                                 const ZELCurveVector& preferred);

// Least-squares corrections of the segment's four points that move its 17
// samples onto the edges across it. Constrained: only P2 and P3 move, the
// corrections of P0 and P1 are zero.
std::array<ZELCurveVector, 4> FitCurveSegmentToEdges(const ZELCurveVector& p0,
                                                     const ZELCurveVector& p1,
                                                     const ZELCurveVector& p2,
                                                     const ZELCurveVector& p3,
                                                     const ZELRGBImage& image, bool constrained);

// Whether the image is large enough to be searched for edges.
inline bool HasEdgeImage(const ZELRGBImage& image) {
  return image.HasBody() && image.Width() >= 2 && image.Height() >= 2;
}
