#pragma once
// Checks of repaired meshes: edge use and vertex fans, and a brute-force
// search for triangles that meet where they share nothing, exact in 64-bit
// integers for meshes whose coordinates are integers (|c| <= 1024).

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/CVGHandle.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"

namespace fusechecks {

using I3 = std::array<std::int64_t, 3>;

inline I3 Sub(const I3& a, const I3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline I3 CrossI(const I3& a, const I3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline std::int64_t DotI(const I3& a, const I3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline int Sign(std::int64_t v) { return (v > 0) - (v < 0); }
// Sign of the volume of the tetrahedron a b c d.
inline int Orient(const I3& a, const I3& b, const I3& c, const I3& d) {
  return Sign(DotI(CrossI(Sub(b, a), Sub(c, a)), Sub(d, a)));
}

// 2-D (after dropping axis `drop`).
struct P2 {
  std::int64_t x, y;
};
inline P2 Drop(const I3& p, int drop) {
  return drop == 0 ? P2{p[1], p[2]} : drop == 1 ? P2{p[0], p[2]} : P2{p[0], p[1]};
}
inline int Orient2(const P2& a, const P2& b, const P2& c) {
  return Sign((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}
inline bool OnSegment2(const P2& p, const P2& a, const P2& b) {
  return Orient2(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
         std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}
inline bool Segments2Meet(const P2& p, const P2& q, const P2& a, const P2& b) {
  const int o1 = Orient2(p, q, a), o2 = Orient2(p, q, b), o3 = Orient2(a, b, p), o4 = Orient2(a, b, q);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return OnSegment2(a, p, q) || OnSegment2(b, p, q) || OnSegment2(p, a, b) || OnSegment2(q, a, b);
}
inline bool InTriangle2(const P2& p, const P2& a, const P2& b, const P2& c) {
  const int o1 = Orient2(a, b, p), o2 = Orient2(b, c, p), o3 = Orient2(c, a, p);
  return (o1 >= 0 && o2 >= 0 && o3 >= 0) || (o1 <= 0 && o2 <= 0 && o3 <= 0);
}

inline bool Degenerate(const I3& a, const I3& b, const I3& c) {
  const I3 n = CrossI(Sub(b, a), Sub(c, a));
  return n[0] == 0 && n[1] == 0 && n[2] == 0;
}

// Whether closed segment pq meets the closed, non-degenerate triangle abc.
inline bool SegmentMeetsTriangle(const I3& p, const I3& q, const I3& a, const I3& b, const I3& c) {
  const int s1 = Orient(a, b, c, p), s2 = Orient(a, b, c, q);
  if (s1 * s2 > 0) return false;
  if (s1 == 0 && s2 == 0) {
    const I3 n = CrossI(Sub(b, a), Sub(c, a));
    int drop = 0;
    for (int i = 1; i < 3; ++i)
      if (std::llabs(n[static_cast<std::size_t>(i)]) > std::llabs(n[static_cast<std::size_t>(drop)])) drop = i;
    const P2 P = Drop(p, drop), Q = Drop(q, drop), A = Drop(a, drop), B = Drop(b, drop), C = Drop(c, drop);
    return InTriangle2(P, A, B, C) || InTriangle2(Q, A, B, C) || Segments2Meet(P, Q, A, B) ||
           Segments2Meet(P, Q, B, C) || Segments2Meet(P, Q, C, A);
  }
  const int o1 = Orient(p, q, a, b), o2 = Orient(p, q, b, c), o3 = Orient(p, q, c, a);
  return (o1 >= 0 && o2 >= 0 && o3 >= 0) || (o1 <= 0 && o2 <= 0 && o3 <= 0);
}

// Closed, non-degenerate triangles share a point.
inline bool TrianglesMeet(const std::array<I3, 3>& t, const std::array<I3, 3>& u) {
  for (int k = 0; k < 3; ++k) {
    if (SegmentMeetsTriangle(t[k], t[(k + 1) % 3], u[0], u[1], u[2])) return true;
    if (SegmentMeetsTriangle(u[k], u[(k + 1) % 3], t[0], t[1], t[2])) return true;
  }
  return false;
}

// Direction d lies in the closed cone spanned at a corner by e1 and e2
// (d coplanar with them).
inline bool InCone(const I3& d, const I3& e1, const I3& e2) {
  const I3 n = CrossI(e1, e2);
  return DotI(CrossI(e1, d), n) >= 0 && DotI(CrossI(d, e2), n) >= 0;
}

// Triangles t and u share only corner v (t[0] = u[0] = v): whether they
// meet anywhere else.
inline bool MeetBeyondCorner(const std::array<I3, 3>& t, const std::array<I3, 3>& u) {
  if (SegmentMeetsTriangle(t[1], t[2], u[0], u[1], u[2])) return true;
  if (SegmentMeetsTriangle(u[1], u[2], t[0], t[1], t[2])) return true;
  for (int k = 1; k < 3; ++k) {
    if (Orient(u[0], u[1], u[2], t[k]) == 0 && InCone(Sub(t[k], t[0]), Sub(u[1], u[0]), Sub(u[2], u[0])))
      return true;
    if (Orient(t[0], t[1], t[2], u[k]) == 0 && InCone(Sub(u[k], u[0]), Sub(t[1], t[0]), Sub(t[2], t[0])))
      return true;
  }
  return false;
}

struct Meeting {
  long long pairs = 0;       // pairs without a shared edge that meet beyond a shared vertex
  long long degenerate = 0;  // zero-area triangles (not compared)
};

// Every pair of triangles without a shared edge, compared exactly. The
// coordinates must be integers.
inline Meeting FindMeetings(const hvector<ZELFloatVector3>& vertices, const hvector<ZELSimpleTriangle>& triangles) {
  auto at = [&](int i) {
    const ZELFloatVector3& v = vertices[static_cast<std::size_t>(i)];
    return I3{static_cast<std::int64_t>(v.x), static_cast<std::int64_t>(v.y), static_cast<std::int64_t>(v.z)};
  };
  Meeting result;
  const std::size_t n = triangles.size();
  std::vector<std::array<I3, 3>> corners(n);
  std::vector<char> flat(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) corners[i][static_cast<std::size_t>(k)] = at(triangles[i][k]);
    flat[i] = Degenerate(corners[i][0], corners[i][1], corners[i][2]);
    result.degenerate += flat[i];
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (flat[i]) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (flat[j]) continue;
      int shared = 0, ti = -1, tj = -1;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          if (triangles[i][a] == triangles[j][b]) {
            ++shared;
            ti = a;
            tj = b;
          }
      if (shared >= 2) continue;
      if (shared == 0) {
        result.pairs += TrianglesMeet(corners[i], corners[j]);
        continue;
      }
      auto rotate = [](const std::array<I3, 3>& c, int k) {
        return std::array<I3, 3>{c[static_cast<std::size_t>(k)], c[static_cast<std::size_t>((k + 1) % 3)],
                                 c[static_cast<std::size_t>((k + 2) % 3)]};
      };
      result.pairs += MeetBeyondCorner(rotate(corners[i], ti), rotate(corners[j], tj));
    }
  }
  return result;
}

// Every directed edge used once and met by its opposite, and the triangles
// around each used vertex form one fan.
struct Topology {
  bool orientedClosed = true;
  bool singleFans = true;
};

inline Topology CheckTopology(const hvector<ZELSimpleTriangle>& triangles) {
  std::map<std::pair<int, int>, int> directed;
  std::map<int, std::map<int, int>> fan;  // vertex -> (next corner -> the one after)
  Topology result;
  for (const ZELSimpleTriangle& t : triangles)
    for (int k = 0; k < 3; ++k) {
      ++directed[{t[k], t[(k + 1) % 3]}];
      if (!fan[t[k]].emplace(t[(k + 1) % 3], t[(k + 2) % 3]).second) result.singleFans = false;
    }
  for (const auto& [edge, count] : directed)
    if (count != 1 || !directed.count({edge.second, edge.first})) result.orientedClosed = false;
  for (const auto& [vertex, links] : fan) {
    // Walk the ring from its first neighbour: a single fan visits all.
    int steps = 0;
    int at = links.begin()->first;
    do {
      const auto it = links.find(at);
      if (it == links.end()) break;
      at = it->second;
      ++steps;
    } while (at != links.begin()->first && steps <= static_cast<int>(links.size()));
    if (steps != static_cast<int>(links.size()) || at != links.begin()->first) result.singleFans = false;
  }
  return result;
}

// Six times the signed volume.
inline double Volume6(const hvector<ZELFloatVector3>& v, const hvector<ZELSimpleTriangle>& triangles) {
  double sum = 0.0;
  for (const ZELSimpleTriangle& t : triangles) {
    const ZELFloatVector3 &a = v[static_cast<std::size_t>(t[0])], &b = v[static_cast<std::size_t>(t[1])],
                          &c = v[static_cast<std::size_t>(t[2])];
    sum += static_cast<double>(a.x) * (static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y) +
           static_cast<double>(a.y) * (static_cast<double>(b.z) * c.x - static_cast<double>(b.x) * c.z) +
           static_cast<double>(a.z) * (static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x);
  }
  return sum;
}

}  // namespace fusechecks
