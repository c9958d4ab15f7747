#include "mesh/ZELTriangleIntersection.h"

namespace {

struct DV3 {
  double x, y, z;
};

DV3 Load(const double p[3]) { return {p[0], p[1], p[2]}; }
DV3 Sub(const DV3& a, const DV3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
DV3 Cross(const DV3& a, const DV3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const DV3& a, const DV3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
void Store(const DV3& v, double out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Where the edge from e to f crosses the plane through a with normal n.
DV3 Crossing(const DV3& e, const DV3& f, const DV3& a, const DV3& n) {
  const DV3 ef = Sub(e, f);
  const double alpha = Dot(Sub(e, a), n) / Dot(ef, n);
  return {e.x - alpha * ef.x, e.y - alpha * ef.y, e.z - alpha * ef.z};
}

// The interval test on triangles in standard form: a1 alone on its side of
// plane 2 and a2 alone on its side of plane 1 (or on the planes), both
// oriented so that the two intervals on the common line can be compared by
// two orientation signs.
int Interval(const DV3& a1, const DV3& b1, const DV3& c1, const DV3& a2, const DV3& b2,
             const DV3& c2, const DV3& n1, const DV3& n2, double source[3], double target[3]) {
  const DV3 v = Sub(a2, a1);
  DV3 u = Sub(b1, a1);
  DV3 w = Sub(c2, a1);
  if (Dot(v, Cross(u, w)) > 0.0) {
    u = Sub(c1, a1);
    if (Dot(v, Cross(u, w)) > 0.0) return 0;
    w = Sub(b2, a1);
    if (Dot(v, Cross(u, w)) > 0.0) {
      Store(Crossing(a1, c1, a2, n2), source);
      Store(Crossing(a2, c2, a1, n1), target);
    } else {
      Store(Crossing(a2, b2, a1, n1), source);
      Store(Crossing(a2, c2, a1, n1), target);
    }
    return 1;
  }
  w = Sub(b2, a1);
  if (Dot(v, Cross(u, w)) < 0.0) return 0;
  u = Sub(c1, a1);
  if (Dot(v, Cross(u, w)) >= 0.0) {
    Store(Crossing(a1, c1, a2, n2), source);
    Store(Crossing(a1, b1, a2, n2), target);
  } else {
    Store(Crossing(a2, b2, a1, n1), source);
    Store(Crossing(a1, b1, a2, n2), target);
  }
  return 1;
}

// Second permutation: chooses the corners of the interval step from the
// signs of the second triangle's distances to plane 1. Three zero distances
// go with the last row; the coplanar case is decided before this.
int Permuted(const DV3& p1, const DV3& q1, const DV3& r1, const DV3& p2, const DV3& q2,
             const DV3& r2, double d1, double d2, double d3, const DV3& n1, const DV3& n2,
             double source[3], double target[3]) {
  if (d1 > 0.0) {
    if (d2 > 0.0) return Interval(p1, r1, q1, r2, p2, q2, n1, n2, source, target);
    if (d3 > 0.0) return Interval(p1, r1, q1, q2, r2, p2, n1, n2, source, target);
    return Interval(p1, q1, r1, p2, q2, r2, n1, n2, source, target);
  }
  if (d1 < 0.0) {
    if (d2 < 0.0) return Interval(p1, q1, r1, r2, p2, q2, n1, n2, source, target);
    if (d3 < 0.0) return Interval(p1, q1, r1, q2, r2, p2, n1, n2, source, target);
    return Interval(p1, r1, q1, p2, q2, r2, n1, n2, source, target);
  }
  if (d2 < 0.0) {
    if (d3 >= 0.0) return Interval(p1, r1, q1, q2, r2, p2, n1, n2, source, target);
    return Interval(p1, q1, r1, p2, q2, r2, n1, n2, source, target);
  }
  if (d2 > 0.0) {
    if (d3 > 0.0) return Interval(p1, r1, q1, p2, q2, r2, n1, n2, source, target);
    return Interval(p1, q1, r1, q2, r2, p2, n1, n2, source, target);
  }
  if (d3 > 0.0) return Interval(p1, q1, r1, r2, p2, q2, n1, n2, source, target);
  return Interval(p1, r1, q1, r2, p2, q2, n1, n2, source, target);
}

double Orient2D(const double a[2], const double b[2], const double c[2]) {
  return (a[0] - c[0]) * (b[1] - c[1]) - (a[1] - c[1]) * (b[0] - c[0]);
}

// p1 lies in the region of the corner p2 of the second triangle.
int VertexTest(const double p1[2], const double q1[2], const double r1[2], const double p2[2],
               const double q2[2], const double r2[2]) {
  if (Orient2D(r2, p2, q1) >= 0.0) {
    if (Orient2D(r2, q2, q1) <= 0.0) {
      if (Orient2D(p1, p2, q1) > 0.0) return Orient2D(p1, q2, q1) <= 0.0 ? 1 : 0;
      return Orient2D(p1, p2, r1) >= 0.0 && Orient2D(q1, r1, p2) >= 0.0 ? 1 : 0;
    }
    return Orient2D(p1, q2, q1) <= 0.0 && Orient2D(r2, q2, r1) <= 0.0 &&
                   Orient2D(q1, r1, q2) >= 0.0
               ? 1
               : 0;
  }
  if (Orient2D(r2, p2, r1) < 0.0) return 0;
  if (Orient2D(q1, r1, r2) >= 0.0) return Orient2D(p1, p2, r1) >= 0.0 ? 1 : 0;
  return Orient2D(q1, r1, q2) >= 0.0 && Orient2D(r2, r1, q2) >= 0.0 ? 1 : 0;
}

// p1 lies in the region of the edge p2-q2 of the second triangle.
int EdgeTest(const double p1[2], const double q1[2], const double r1[2], const double p2[2],
             const double /*q2*/[2], const double r2[2]) {
  if (Orient2D(r2, p2, q1) >= 0.0) {
    if (Orient2D(p1, p2, q1) >= 0.0) return Orient2D(p1, q1, r2) >= 0.0 ? 1 : 0;
    return Orient2D(q1, r1, p2) >= 0.0 && Orient2D(r1, p1, p2) >= 0.0 ? 1 : 0;
  }
  if (!(Orient2D(r2, p2, r1) >= 0.0 && Orient2D(p1, p2, r1) >= 0.0)) return 0;
  return Orient2D(p1, r1, r2) >= 0.0 || Orient2D(q1, r1, r2) >= 0.0 ? 1 : 0;
}

}  // namespace

int CounterClockwiseTriangleOverlap2D(const double p1[2], const double q1[2], const double r1[2],
                                      const double p2[2], const double q2[2], const double r2[2]) {
  if (Orient2D(p2, q2, p1) >= 0.0) {
    if (Orient2D(q2, r2, p1) >= 0.0) {
      if (Orient2D(r2, p2, p1) >= 0.0) return 1;
      return EdgeTest(p1, q1, r1, p2, q2, r2);
    }
    if (Orient2D(r2, p2, p1) >= 0.0) return EdgeTest(p1, q1, r1, r2, p2, q2);
    return VertexTest(p1, q1, r1, p2, q2, r2);
  }
  if (Orient2D(q2, r2, p1) >= 0.0) {
    if (Orient2D(r2, p2, p1) >= 0.0) return EdgeTest(p1, q1, r1, q2, r2, p2);
    return VertexTest(p1, q1, r1, q2, r2, p2);
  }
  return VertexTest(p1, q1, r1, r2, p2, q2);
}

int TriangleOverlap2D(const double p1[2], const double q1[2], const double r1[2],
                      const double p2[2], const double q2[2], const double r2[2]) {
  if (Orient2D(p1, q1, r1) < 0.0) {
    if (Orient2D(p2, q2, r2) < 0.0) return CounterClockwiseTriangleOverlap2D(p1, r1, q1, p2, r2, q2);
    return CounterClockwiseTriangleOverlap2D(p1, r1, q1, p2, q2, r2);
  }
  if (Orient2D(p2, q2, r2) < 0.0) return CounterClockwiseTriangleOverlap2D(p1, q1, r1, p2, r2, q2);
  return CounterClockwiseTriangleOverlap2D(p1, q1, r1, p2, q2, r2);
}

int CoplanarTriangleOverlap(const double p1[3], const double q1[3], const double r1[3],
                            const double p2[3], const double q2[3], const double r2[3],
                            const double n1[3]) {
  const double nx = n1[0] < 0.0 ? -n1[0] : n1[0];
  const double ny = n1[1] < 0.0 ? -n1[1] : n1[1];
  const double nz = n1[2] < 0.0 ? -n1[2] : n1[2];
  double P1[2], Q1[2], R1[2], P2[2], Q2[2], R2[2];
  // Projecting along x or y mirrors the plane; exchanging the first two
  // corners of each triangle keeps the published orientation.
  auto project = [](const double* a, int i, int j, double out[2]) {
    out[0] = a[i];
    out[1] = a[j];
  };
  if (nx > nz && nx >= ny) {
    project(q1, 2, 1, P1), project(p1, 2, 1, Q1), project(r1, 2, 1, R1);
    project(q2, 2, 1, P2), project(p2, 2, 1, Q2), project(r2, 2, 1, R2);
  } else if (ny > nz && ny >= nx) {
    project(q1, 0, 2, P1), project(p1, 0, 2, Q1), project(r1, 0, 2, R1);
    project(q2, 0, 2, P2), project(p2, 0, 2, Q2), project(r2, 0, 2, R2);
  } else {
    project(p1, 0, 1, P1), project(q1, 0, 1, Q1), project(r1, 0, 1, R1);
    project(p2, 0, 1, P2), project(q2, 0, 1, Q2), project(r2, 0, 1, R2);
  }
  return TriangleOverlap2D(P1, Q1, R1, P2, Q2, R2);
}

int TriangleTriangleIntersection(const double p1in[3], const double q1in[3], const double r1in[3],
                                 const double p2in[3], const double q2in[3], const double r2in[3],
                                 int* coplanar, double source[3], double target[3]) {
  const DV3 p1 = Load(p1in), q1 = Load(q1in), r1 = Load(r1in);
  const DV3 p2 = Load(p2in), q2 = Load(q2in), r2 = Load(r2in);

  // The first triangle against the second one's plane.
  const DV3 n2 = Cross(Sub(p2, r2), Sub(q2, r2));
  const double dp1 = Dot(Sub(p1, r2), n2);
  const double dq1 = Dot(Sub(q1, r2), n2);
  const double dr1 = Dot(Sub(r1, r2), n2);
  if (dp1 * dq1 > 0.0 && dp1 * dr1 > 0.0) return 0;

  // The second triangle against the first one's plane.
  const DV3 n1 = Cross(Sub(q1, p1), Sub(r1, p1));
  const double dp2 = Dot(Sub(p2, r1), n1);
  const double dq2 = Dot(Sub(q2, r1), n1);
  const double dr2 = Dot(Sub(r2, r1), n1);
  if (dp2 * dq2 > 0.0 && dp2 * dr2 > 0.0) return 0;

  if (dp1 == 0.0 && dq1 == 0.0 && dr1 == 0.0) {
    *coplanar = 1;
    const double n1a[3] = {n1.x, n1.y, n1.z};
    return CoplanarTriangleOverlap(p1in, q1in, r1in, p2in, q2in, r2in, n1a);
  }

  // Rotate the first triangle so that its corner alone on one side of plane
  // 2 comes first; mirror the second triangle when that corner is below.
  auto run = [&](const DV3& a, const DV3& b, const DV3& c, bool mirror) {
    if (mirror) return Permuted(a, b, c, p2, r2, q2, dp2, dr2, dq2, n1, n2, source, target);
    return Permuted(a, b, c, p2, q2, r2, dp2, dq2, dr2, n1, n2, source, target);
  };
  if (dp1 > 0.0) {
    if (dq1 > 0.0) return run(r1, p1, q1, true);
    if (dr1 > 0.0) return run(q1, r1, p1, true);
    return run(p1, q1, r1, false);
  }
  if (dp1 < 0.0) {
    if (dq1 < 0.0) return run(r1, p1, q1, false);
    if (dr1 < 0.0) return run(q1, r1, p1, false);
    return run(p1, q1, r1, true);
  }
  if (dq1 < 0.0) {
    if (dr1 >= 0.0) return run(q1, r1, p1, true);
    return run(p1, q1, r1, false);
  }
  if (dq1 > 0.0) {
    if (dr1 > 0.0) return run(p1, q1, r1, true);
    return run(q1, r1, p1, false);
  }
  if (dr1 > 0.0) return run(r1, p1, q1, false);
  return run(r1, p1, q1, true);
}
