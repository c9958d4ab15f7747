/*
 * Measures a mesh: the diagonal of its bounding box, and for a single triangle a normal whose
 * length carries the area.
 */
#include "mesh/ZELObjectSize.h"

#include <algorithm>
#include <cmath>

double ZELObjectSize(const hvector<ZELFloatVector3>& vertices) {
  float lo[3] = {1e6f, 1e6f, 1e6f};
  float hi[3] = {-1e6f, -1e6f, -1e6f};
  for (const ZELFloatVector3& v : vertices)
    for (int k = 0; k < 3; ++k) {
      // A NaN coordinate fails both comparisons and leaves the bounds as they were.
      lo[k] = std::min(lo[k], v[k]);
      hi[k] = std::max(hi[k], v[k]);
    }
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double extent = static_cast<double>(hi[k]) - lo[k];
    sum += extent * extent;
  }
  return std::sqrt(sum);
}

void TriangleNormal(const ZELFloatVector3* vertices, const std::int32_t* triangle, double normal[3]) {
  const ZELFloatVector3& a = vertices[triangle[0]];
  const ZELFloatVector3& b = vertices[triangle[1]];
  const ZELFloatVector3& c = vertices[triangle[2]];
  const double u[3] = {static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y,
                       static_cast<double>(a.z) - b.z};
  const double v[3] = {static_cast<double>(b.x) - c.x, static_cast<double>(b.y) - c.y,
                       static_cast<double>(b.z) - c.z};
  // For a = (0,0,0), b = (1,0,0), c = (0,1,0), u is (-1,0,0) and v is (1,-1,0), which gives
  // (0,0,1). Two coinciding corners give the zero vector.
  normal[0] = u[1] * v[2] - u[2] * v[1];
  normal[1] = u[2] * v[0] - u[0] * v[2];
  normal[2] = u[0] * v[1] - u[1] * v[0];
}
