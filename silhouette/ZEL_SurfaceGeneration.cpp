// Surface generation: the engine operations that turn the masks and cameras
// of a project into its model, and the vertex-list helpers they share.

#include <array>

#include "engine/ZELPrivateData.h"

std::array<double, 3> GetVertexBoundsCentre(const hvector<ZELFloatVector3>& vertices) {
  double low[3];
  double high[3];
  GetVertexBounds(vertices, low, high);
  return {0.5 * (low[0] + high[0]), 0.5 * (low[1] + high[1]), 0.5 * (low[2] + high[2])};
}

void ScaleVertices(hvector<ZELFloatVector3>& vertices, double factor) {
  for (ZELFloatVector3& v : vertices)
    for (int k = 0; k < 3; ++k) v[k] = static_cast<float>(v[k] * factor);
}

bool HasPositiveDeterminant(const double m[9]) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  return det > 0.0;
}
