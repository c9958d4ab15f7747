/*
 * Thins a closed polygon to the vertices needed within a tolerance. The live vertices form a ring
 * in prev and next, while order ranks them by the deviation their removal would cause. Each
 * removal relinks the ring and re-costs only the two neighbours, measured against the input points
 * and not the thinned outline, so deviations from earlier removals stay counted.
 */
#include "silhouette/ZELSimplifyPolygon.h"

#include <set>
#include <utility>
#include <vector>

double SquaredDistanceToSegment(const CVGFixedSizeVector<2>& p, const CVGFixedSizeVector<2>& a,
                                const CVGFixedSizeVector<2>& b) {
  CVGFixedSizeVector<2> ab, ap;
  // ab is a minus b, so the foot of the perpendicular is a - t ab, with t running from 0 at a to 1
  // at b.
  ab.SetDifference(a, b);
  ap.SetDifference(a, p);
  const double length2 = ab.SquaredLength();
  CVGFixedSizeVector<2> d;
  if (length2 == 0.0) {
    d.SetDifference(p, a);
    return d.SquaredLength();
  }
  const double t = ap.Dot(ab) / length2;
  if (t < 0.0) {
    d.SetDifference(p, a);
  } else if (t > 1.0) {
    d.SetDifference(b, p);
  } else {
    d = CVGFixedSizeVector<2>(p.x - (a.x - t * ab.x), p.y - (a.y - t * ab.y));
  }
  return d.SquaredLength();
}

void SimplifyClosedPolygon(const CVGFixedSizeVector<2>* first, const CVGFixedSizeVector<2>* last,
                           std::list<int>& kept, double tolerance) {
  kept.clear();
  const int n = static_cast<int>(last - first);
  const double tol2 = tolerance * tolerance;
  if (n == 0) return;
  // The kept vertices as a ring, and the removal candidates by (cost, index).
  std::vector<int> prev(static_cast<std::size_t>(n)), next(static_cast<std::size_t>(n));
  std::vector<double> cost(static_cast<std::size_t>(n));
  std::set<std::pair<double, int>> order;
  for (int i = 0; i < n; ++i) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
    cost[i] = SquaredDistanceToSegment(first[i], first[prev[i]], first[next[i]]);
    order.emplace(cost[i], i);
  }
  // The largest deviation from chord a-b of the input vertices strictly
  // between a and b (wrapping); 0 when there are none.
  auto chordCost = [&](int a, int b) {
    double worst = 0.0;
    for (int i = (a + 1) % n; i != b; i = (i + 1) % n) {
      const double d = SquaredDistanceToSegment(first[i], first[a], first[b]);
      if (d > worst) worst = d;
    }
    return worst;
  };
  // The set entry is found by its old cost, so it must be erased before cost[i] changes.
  auto setCost = [&](int i, double c) {
    order.erase({cost[i], i});
    cost[i] = c;
    order.emplace(c, i);
  };
  int remaining = n;
  std::vector<char> removed(static_cast<std::size_t>(n), 0);
  // For (0,0), (1,0), (2,0), (2,2), (0,2) and tolerance 1, index 1 costs 0 and goes; the other
  // four then cost 2 each, so the loop stops.
  while (remaining >= 4) {
    // Taken as a copy, because the erase below destroys the set element.
    const auto [c, i] = *order.begin();
    if (c > tol2) break;
    order.erase(order.begin());
    removed[i] = 1;
    --remaining;
    const int pred = prev[i], nxt = next[i];
    next[pred] = nxt;
    prev[nxt] = pred;
    const int prevprev = prev[pred], nextnext = next[nxt];
    setCost(pred, chordCost(prevprev, nxt));
    setCost(nxt, chordCost(pred, nextnext));
  }
  for (int i = 0; i < n; ++i) {
    if (!removed[i]) kept.push_back(i);
  }
}
