/*
 * Blends the curvature data of an edge's two ends into the data of one crossing. The constructor
 * settles once how the two loop positions are unwrapped, so each call only has to weigh the ends.
 */
#include "silhouette/ZELRasterPolygon.h"

#include <cmath>

namespace {

// v / |v|; a zero (or not finite) length leaves the zero vector.
CVGFixedSizeVector<2> UnitOrZero(const CVGFixedSizeVector<2>& v) {
  const double length = v.Length();
  if (!(length > 0.0) || !std::isfinite(length)) return {0.0, 0.0};
  return {v.x / length, v.y / length};
}

CVGFixedSizeVector<2> Mix(double t, const CVGFixedSizeVector<2>& p, const CVGFixedSizeVector<2>& q) {
  return {t * p.x + (1.0 - t) * q.x, t * p.y + (1.0 - t) * q.y};
}

}  // namespace

double BlendSharpness(double f, double p, double q) {
  if ((p >= 0.0) == (q >= 0.0)) return p * (1.0 - f) + q * f;
  return f >= 0.5 ? q : p;
}

CurvNodeInterpolate::CurvNodeInterpolate(const CurvNodeData& lowerData, const CurvNodeData& upperData)
    : lower(lowerData), upper(upperData), a(lowerData.position), b(upperData.position) {
  // Unwrap the short way round the loop.
  const double length = lowerData.loopLength;
  // With length 100, ends at 0 and 99 are nearer across the loop's start, so a becomes 100 and the
  // blend stays between 99 and 100.
  const double apart = std::abs(b - a);
  if (apart > length - apart) {
    if (b > a)
      a += length;
    else
      b += length;
  }
}

CurvNodeData CurvNodeInterpolate::operator()(double t) const {
  // BlendSharpness weighs its second argument by f, so f is the upper end's share.
  const double f = 1.0 - t;
  CurvNodeData out;
  out.position = static_cast<float>(t * a + (1.0 - t) * b);
  out.loopLength = lower.loopLength;
  out.sharpness = BlendSharpness(f, lower.sharpness, upper.sharpness);
  out.wideSharpness = BlendSharpness(f, lower.wideSharpness, upper.wideSharpness);
  out.tangent = UnitOrZero(Mix(t, lower.tangent, upper.tangent));
  out.wideTangent = UnitOrZero(Mix(t, lower.wideTangent, upper.wideTangent));
  return out;
}
