/*
 * Scatters repeatable points over a triangle mesh in proportion to area, and measures how far
 * points lie from a mesh. Samples of one surface passed to MeanDistance with another give a
 * one-sided distance, so swapping the surfaces can change the result. Both distance functions try
 * every triangle for each point.
 */
#include "tests/support/SurfaceSamples.h"

namespace surfacesamples {

std::vector<Point3> SampleSurface(const SurfaceMesh& m, int count) {
  // Running sums of area: areas 1 and 3 give 1 and 4, so a pick of 2 lands in the second triangle,
  // which is chosen three times in four.
  std::vector<double> cumulative;
  double total = 0;
  for (const auto& t : m.triangles) {
    const Point3 n = Cross(Sub(m.vertices[t[1]], m.vertices[t[0]]), Sub(m.vertices[t[2]], m.vertices[t[0]]));
    total += 0.5 * std::sqrt(Dot(n, n));
    cumulative.push_back(total);
  }
  std::vector<Point3> out;
  // No triangles, or only degenerate ones, give no samples.
  if (total <= 0) return out;
  // The fixed start makes the same mesh and count yield the same points.
  std::uint64_t state = 1;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits over 2^53 give a double from 0 up to but not including 1.
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int k = 0; k < count; ++k) {
    const double pick = next() * total;
    const std::size_t i = static_cast<std::size_t>(
        std::min<std::ptrdiff_t>(std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin(),
                                 static_cast<std::ptrdiff_t>(cumulative.size()) - 1));
    double u = next(), v = next();
    // Folds the far half of the parallelogram back into the triangle, keeping the spread even:
    // 0.75 and 0.5 become 0.25 and 0.5.
    if (u + v > 1) {
      u = 1 - u;
      v = 1 - v;
    }
    const auto& t = m.triangles[i];
    const Point3 &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
    out.push_back({a[0] + u * (b[0] - a[0]) + v * (c[0] - a[0]), a[1] + u * (b[1] - a[1]) + v * (c[1] - a[1]),
                   a[2] + u * (b[2] - a[2]) + v * (c[2] - a[2])});
  }
  return out;
}

// No samples give 0, while samples against a mesh without triangles give infinity.
double MeanDistance(const std::vector<Point3>& samples, const SurfaceMesh& m) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (const Point3& p : samples) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& t : m.triangles) {
      const Point3 q = ClosestOnTriangle(p, m.vertices[t[0]], m.vertices[t[1]], m.vertices[t[2]]);
      best = std::min(best, Dot(Sub(p, q), Sub(p, q)));
    }
    sum += std::sqrt(best);
  }
  return sum / static_cast<double>(samples.size());
}

Nearest NearestOnMesh(const Point3& p, const SurfaceMesh& m) {
  Nearest best;
  double bestSquared = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < m.triangles.size(); ++i) {
    const auto& t = m.triangles[i];
    const Point3 q = ClosestOnTriangle(p, m.vertices[t[0]], m.vertices[t[1]], m.vertices[t[2]]);
    const double d = Dot(Sub(p, q), Sub(p, q));
    // Strict, so on a tie the lowest triangle index wins. Without triangles the distance ends as
    // infinity.
    if (d < bestSquared) {
      bestSquared = d;
      best.triangle = static_cast<int>(i);
      best.point = q;
    }
  }
  best.distance = std::sqrt(bestSquared);
  return best;
}

}  // namespace surfacesamples
