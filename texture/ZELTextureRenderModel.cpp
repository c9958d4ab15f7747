/*
 * Supplies the default behaviour that concrete render models inherit, built on the virtual methods
 * they implement. The batch occlusion test calls GetOcclusionInfo per triangle, so a model that
 * overrides only the single test gets the batch too; with neither overridden, a non-empty list
 * throws at its first triangle. No body here sets hasSource or sourceProjection itself.
 */
#include "texture/ZELTextureRenderModel.h"

#include <cmath>

#include "core/CVGException.h"

void ZELTextureRenderModel::GetOcclusionInfo(const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&,
                                             int, GreyImagePair&, int&, int&) {
  throw CVGException("GetOcclusionInfo not implemented");
}

double ZELTextureRenderModel::GetProjectedArea(const CVGPoint3D& p0, const CVGPoint3D& p1,
                                               const CVGPoint3D& p2, int triangle, bool& frontFacing,
                                               double divisor) {
  CVGPoint2D q[3];
  if (!ProjectToTexture(triangle, p0, p1, p2, q)) {
    frontFacing = false;
    return 0.0;
  }
  // Half the cross product of the two edges from q[0]: corners (0,0), (4,0), (0,3) give 6, and
  // swapping the last two gives -6.
  const double a =
      ((q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[1].y - q[0].y) * (q[2].x - q[0].x)) * 0.5;
  // Taken before the division, so the divisor's sign cannot change the facing; a zero area counts
  // as not front-facing.
  frontFacing = a > 0.0;
  return std::fabs(a / divisor);
}

void ZELTextureRenderModel::SetTriangleTexCoords(hvector<int>) {}

void ZELTextureRenderModel::SetCameraSourceImage(const ZELColourImage& image,
                                                 const CVGPerspectiveCameraModel& camera) {
  // The camera names pixel (x, y) by its centre; the source texture holds
  // it over x .. x + 1 and y .. y + 1, so the camera's point (x, y) is the
  // texture's (x + 0.5, y + 0.5).
  const CVGProjectiveCameraModel projective = camera.GetProjectiveCameraModel();
  double P[12];
  for (int c = 0; c < 4; ++c) {
    const double w = projective.Element(2, c);
    // Adding half of row 2 to row 0 shifts the result after the divide: u = 20, w = 2 moves from
    // 10 to 21 / 2 = 10.5.
    P[3 * c] = projective.Element(0, c) + 0.5 * w;
    P[3 * c + 1] = projective.Element(1, c) + 0.5 * w;
    P[3 * c + 2] = w;
  }
  SetProjectedSourceColourImage(image, P);
}

CVGPoint2D ZELTextureRenderModel::Project(const double P[12], const CVGPoint3D& X) {
  const double u = P[0] * X.x + P[3] * X.y + P[6] * X.z + P[9];
  const double v = P[1] * X.x + P[4] * X.y + P[7] * X.z + P[10];
  const double w = P[2] * X.x + P[5] * X.y + P[8] * X.z + P[11];
  return CVGPoint2D(u / w, v / w);
}

void ZELTextureRenderModel::GetOcclusionInfoForTriangles(const std::vector<ZELTriangleCorners>& triangles,
                                                         std::vector<ZELOcclusionResult>& results,
                                                         bool partlyHiddenMasksOnly) {
  // Replaces whatever a reused vector held, so counts and masks start from their defaults.
  results.assign(triangles.size(), ZELOcclusionResult());
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const ZELTriangleCorners& t = triangles[i];
    ZELOcclusionResult& r = results[i];
    GetOcclusionInfo(t.p[0], t.p[1], t.p[2], t.key, r.pair, r.visible, r.occluded);
    // Wholly visible, wholly hidden and zero-pixel triangles all lose their masks here.
    if (partlyHiddenMasksOnly && !(r.visible > 0 && r.occluded > 0)) {
      r.pair.visibleMask = ZELGreyImage();
      r.pair.occludedMask = ZELGreyImage();
    }
  }
}
