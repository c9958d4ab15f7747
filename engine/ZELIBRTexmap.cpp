/*
 * Finds the view-dependent map whose direction has the largest dot product with the reversed,
 * normalized view vector, and returns its index in the whole list, skipped maps included, or -1.
 */
#include "engine/ZELIBRTexmap.h"

#include <cmath>

#include "engine/ZEL.h"

int ZEL::FindNearestIBRTexmap(const float viewVector[3]) const {
  const double v[3] = {viewVector[0], viewVector[1], viewVector[2]};
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Written as a negation so that a NaN length is refused too.
  if (!(length > 0.0) || !std::isfinite(length)) return -1;
  const double d[3] = {-v[0] / length, -v[1] / length, -v[2] / length};
  int best = -1;
  double bestScore = -2.0;
  const auto& maps = data->viewDependentMaps;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    // Only maps that know their direction take part.
    const auto* map = dynamic_cast<const ZELIBRTexmap*>(maps[i].get());
    if (!map) continue;
    const double score = d[0] * map->direction.x + d[1] * map->direction.y + d[2] * map->direction.z;
    // Strictly greater, so the earliest of equally good maps wins.
    if (score > bestScore) {
      bestScore = score;
      best = static_cast<int>(i);
    }
  }
  return best;
}
