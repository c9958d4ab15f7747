// The optimiser's resampling: the detail the working images show around an
// edge, and the pass that splits, collapses and flattens edges by it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "mesh/ZELArrayTriangulation.h"
#include "mesh/ZELDecimator.h"
#include "mesh/ZELSubdivideMesh.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "silhouette/ZELSharpnessMap.h"

namespace {

double Distance(const hvector<ZELFloatVector3>& vertices, int a, int b) {
  return (ZELVertexPosition(vertices, b) - ZELVertexPosition(vertices, a)).Length();
}

CVGVector2 ProjectPoint(const CVGVector3& p, const CVGPerspectiveCameraModel& camera) {
  return camera.Project(CVGPoint3D(p)).Vector();
}

// The image direction in which the normal points: minus the first two
// components of the normal in the camera frame, unit when not tiny.
CVGVector2 ImageNormalDirection(const CVGVector3& normal, const CVGPerspectiveCameraModel& camera) {
  const CVGVector3 r = camera.Pose().Rotation() * normal;
  CVGVector2 u(-r.x, -r.y);
  const double length = u.Length();
  if (length > 1e-6) u /= length;
  return u;
}

// The normal of the plane through the camera centre that touches the
// silhouette at x along the image direction t.
CVGVector3 SilhouettePlaneNormal(const CVGPerspectiveCameraModel& camera, const CVGVector2& x,
                                 const CVGVector2& t) {
  // ImageToCamera yields rays in the camera frame, so both are turned back into the model's frame
  // before their cross product is taken. Rays that coincide give a zero vector, which is returned
  // unscaled.
  const CVGFixedSizeMatrix<3, 3> Rt = camera.Pose().Rotation().Transpose();
  const CVGVector3 r1 = Rt * camera.ImageToCamera(CVGPoint2D(x.x, x.y)).Vector();
  const CVGVector3 r2 = Rt * camera.ImageToCamera(CVGPoint2D(x.x + t.x, x.y + t.y)).Vector();
  CVGVector3 P = Cross(r1, r2);
  const double length = P.Length();
  if (length > 0.0) P /= length;
  return P;
}

// Three steps from the vertex, each to the neighbour lying farthest along
// n_v x direction (the lowest index on a tie). The neighbours are gathered in
// a buffer of the calling thread, sorted and made unique, so that they are
// walked in ascending order without a set per step.
int WalkAcrossSurface(const ZELArrayTriangulation& topology, const CVGVector3& direction,
                      const ZELDoubleVectors& normals, const hvector<ZELFloatVector3>& vertices, int v) {
  thread_local hvector<int> fan;
  thread_local std::vector<int> neighbours;
  for (int step = 0; step < 3; ++step) {
    topology.GetVertexTriangles(v, fan);
    neighbours.clear();
    for (int t : std::as_const(fan)) {
      int corners[3];
      topology.GetTriangle(t, corners);
      for (int corner : corners)
        if (corner != v) neighbours.push_back(corner);
    }
    std::sort(neighbours.begin(), neighbours.end());
    neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
    const CVGVector3 across = Cross(normals[static_cast<std::size_t>(v)], direction);
    const CVGVector3 p = ZELVertexPosition(vertices, v);
    int best = v;
    double most = 0.0;
    // The first neighbour is taken even when it lies backwards, so a step stays put only when the
    // vertex has no neighbours. The strict comparison over ascending indices is what settles ties.
    for (int w : neighbours) {
      const double along = (ZELVertexPosition(vertices, w) - p).Dot(across);
      if (best == v || along > most) {
        best = w;
        most = along;
      }
    }
    v = best;
  }
  return v;
}

// Z times the ratio, squared when below 1.
double RatioWeight(double Z, double ratio) { return Z * (ratio >= 1.0 ? ratio : ratio * ratio); }

}  // namespace

// Gives the factor by which PlanResample multiplies the edge's length. It is the largest reading
// over the cameras of silhouette bend and span width, then of the crease where silhouette planes
// meet; the outline vote can raise it at the end. An edge with no reading gets 0. It needs a
// normal for both end vertices.
double ZELSmoothMesh::EdgeDetailFactor(int a, int b, const ZELArrayTriangulation& topology,
                                       const ZELDoubleVectors& normals,
                                       const hvector<ZELFloatVector3>& vertices,
                                       const hvector<ZELSimpleTriangle>&) const {
  const CVGVector3 pa = ZELVertexPosition(vertices, a), pb = ZELVertexPosition(vertices, b);
  const CVGVector3 m = 0.5 * (pa + pb);
  const double L = (pb - pa).Length();
  const CVGVector3& na = normals[static_cast<std::size_t>(a)];
  const CVGVector3& nb = normals[static_cast<std::size_t>(b)];
  CVGVector3 n = na + nb;
  if (n.Length() > 1e-10) n /= n.Length();
  CVGVector3 v = pb - pa;
  if (L > 1e-10) v /= L;
  // Removing the part along the mean normal leaves the edge's direction within the surface, so the
  // alignments measured below do not depend on a tilt out of it.
  v -= v.Dot(n) * n;
  if (v.Length() > 1e-10) v /= v.Length();

  double G = 0.0, outlineVote = 0.0, outlineBest = -1e6;
  CVGVector3 F(0.0, 0.0, 0.0);
  std::vector<CVGVector3> planes, views;

  // Cameras beyond the last silhouette map are passed over, since there is nothing to measure them
  // against.
  const std::size_t count = std::min(cameras.size(), maskMaps.size());
  for (std::size_t i = 0; i < count; ++i) {
    const CVGPerspectiveCameraModel& camera = cameras[i];
    const ZELSharpnessMap& map = *maskMaps[i];
    const CVGVector2 qa = ProjectPoint(pa, camera), qb = ProjectPoint(pb, camera);
    const CVGVector2 q = 0.5 * (qa + qb);
    const CVGVector2 u = ImageNormalDirection(n, camera);
    const CVGVector3 C = camera.CameraCentre().Vector();
    const double D = (m - C).Length();
    const CVGVector3 j = (m - C) / D;
    // Close to 1 where the surface faces the camera and close to 0 where it is seen edge-on.
    const double c = std::abs(j.Dot(n));
    const double f = std::abs(camera.Intrinsics().Fx());
    // The edge's approximate length in the image, ignoring foreshortening, plus one so that search
    // ranges never shrink to nothing. With L = 0.1, f = 1000 and D = 2 it is 51.
    const double X = L * f / D + 1.0;
    // Perpendicular to both the normal and the viewing ray, this is the direction a silhouette
    // takes across the surface here. g is then 1 for an edge running along it and 0 for an edge
    // crossing it squarely.
    CVGVector3 s = Cross(n, j);
    if (s.Length() > 0.0) s /= s.Length();
    const double g = std::abs(s.Dot(v));

    // The silhouette near the midpoint.
    bool foundMid = false;
    CVGVector2 x(0.0, 0.0);
    double dMid = 0.0, kMid = 0.0;
    const CVGVector2 t = map.LocateSilhouetteEdge(q, u, X, 0.75 * X, foundMid, x, dMid, kMid);
    if (foundMid) {
      const CVGVector3 P = SilhouettePlaneNormal(camera, x, t);
      CVGVector3 w = Cross(P, j);
      // The sign of the cross product is arbitrary, so each direction is turned to agree with the
      // running sum; otherwise opposite signs would cancel. The first one meets a zero sum and is
      // kept as it is.
      if (w.Dot(F) < 0.0) w = -1.0 * w;
      F += w;
      planes.push_back(P);
      views.push_back(j);
    }

    // How sharply the silhouette bends along the edge.
    if (g > 0.5) {
      double k = foundMid ? kMid : 0.0;
      double dEnd[2] = {0.0, 0.0};
      const int ends[2] = {a, b};
      const CVGVector2 qEnd[2] = {qa, qb};
      for (int e = 0; e < 2; ++e) {
        bool found = false;
        CVGVector2 point(0.0, 0.0);
        double sharpness = 0.0;
        map.LocateSilhouetteEdge(qEnd[e], ImageNormalDirection(normals[static_cast<std::size_t>(ends[e])], camera),
                                 X, 1.5 * X, found, point, dEnd[e], sharpness);
        // Of the readings at the midpoint and the two ends, the one largest in magnitude wins and
        // keeps its sign, which decides below whether the bend counts as concave.
        if (found && std::abs(k) < std::abs(sharpness)) k = sharpness;
      }
      double z = std::abs(2.0 * k);
      if (2.0 * k < 0.0) {
        // A concave reading counts only when the silhouette is found on both
        // sides, three steps away along the silhouette direction.
        const double r = std::max({std::abs(dMid), std::abs(dEnd[0]), std::abs(dEnd[1])}) + 0.5;
        int reached[2];
        // The walk with j moves along s and the walk with -j moves against it. Starting the first
        // at b when the edge a to b points along s, and at a otherwise, leads both walks away from
        // the edge instead of back over it.
        if (s.Dot(v) > 0.0) {
          reached[0] = WalkAcrossSurface(topology, j, normals, vertices, b);
          reached[1] = WalkAcrossSurface(topology, -1.0 * j, normals, vertices, a);
        } else {
          reached[0] = WalkAcrossSurface(topology, j, normals, vertices, a);
          reached[1] = WalkAcrossSurface(topology, -1.0 * j, normals, vertices, b);
        }
        for (int w : reached) {
          bool found = false;
          CVGVector2 point(0.0, 0.0);
          double distance = 0.0, sharpness = 0.0;
          map.LocateSilhouetteEdge(ProjectPoint(ZELVertexPosition(vertices, w), camera),
                                   ImageNormalDirection(normals[static_cast<std::size_t>(w)], camera), r,
                                   1.5 * X, found, point, distance, sharpness);
          // One failed side is enough to drop this camera's bend reading.
          if (!found) z = 0.0;
        }
      }
      G = std::max(G, z * g);
    }

    // An outline running along the edge.
    const CVGVector3 rv = camera.Pose().Rotation() * v;
    // The squared share of the edge's direction that lies parallel to the image. With rv.z = 0.6
    // it is 0.64; the test below wants more than half, an edge less than 45 degrees out of the
    // image plane.
    const double Z = 1.0 - rv.z * rv.z;
    if (c > 0.1 && Z > 0.5) {
      CVGVector2 e(rv.x, rv.y);
      if (e.Length() > 0.0) e /= e.Length();
      double width = 0.0, gap = 0.0;
      const bool found = map.MeasureSilhouetteSpan(q, e, X, width, gap);
      if (gap > 0.0) {
        outlineBest = std::max(outlineBest, RatioWeight(Z, 2.0 * X / std::abs(gap)));
        // A camera that reports a gap votes with twice the weight of one that does not. At c = 0.8
        // it takes off 1.28, which two equally facing cameras without a gap just bring back to
        // zero.
        outlineVote -= 2.0 * c * c;
      } else {
        outlineVote += c * c;
      }
      if (found && c > 0.3 && width != 0.0) G = std::max(G, RatioWeight(Z, 2.0 * X / std::abs(width)));
    }
  }

  // A crease where the silhouette planes of several cameras meet.
  if (planes.size() > 2) {
    // F sums the directions in which each silhouette plane crosses its view, so its unit vector
    // estimates the line that the planes share, the crease.
    CVGVector3 T = F;
    if (T.Length() > 0.0) T /= T.Length();
    CVGVector3 Q(0.0, 0.0, 0.0);
    std::vector<const CVGVector3*> kept;
    // Only planes whose viewing ray and normal both stand more than 60 degrees away from the
    // crease line are kept. The pointers stay valid because planes no longer grows.
    for (std::size_t k = 0; k < planes.size(); ++k)
      if (std::abs(T.Dot(views[k])) < 0.5 && std::abs(T.Dot(planes[k])) < 0.5) {
        Q += planes[k];
        kept.push_back(&planes[k]);
      }
    if (kept.size() > 2 && Q.Length() > 0.0) {
      Q /= Q.Length();
      double hi = -1e300, lo = 1e300;
      for (const CVGVector3* P : kept) {
        hi = std::max(hi, Q.Dot(*P));
        lo = std::min(lo, Q.Dot(*P));
      }
      if (hi > lo && hi > 0.0) {
        // Normals more than 90 degrees from the mean are treated as if at 90, which keeps the
        // square roots and the spread within range.
        lo = std::max(lo, 0.0);
        // This is the cosine of the difference between the nearest and the farthest normal's
        // angles to the mean, from cos(x - y) = sin x sin y + cos x cos y. With hi = 1 and lo =
        // 0.6, V is 0.6 and the factor 1 - V * V is 0.64.
        const double V = std::min(1.0, std::sqrt(std::max(0.0, 1.0 - hi * hi)) *
                                               std::sqrt(std::max(0.0, 1.0 - lo * lo)) +
                                           hi * lo);
        // The cross product lies in the surface at right angles to the crease, so an edge crossing
        // the crease gets the full reading and one running along it gets none.
        G = std::max(G, std::abs(Cross(n, T).Dot(v)) * (1.0 - V * V));
      }
    }
  }

  // A negative vote means at least one gap was seen, so outlineBest holds a real reading here and
  // its starting value cannot be returned.
  if (outlineVote < 0.0 && !(G > outlineBest)) G = outlineBest;
  return G;
}

// Decides splits, collapses and flat triangles without changing the mesh. An edge's weight W is
// its length times its detail factor: it is split when longer than A with W above Hi, and offered
// for collapse when shorter than A / 2 or with W below Lo.
ZELResamplePlan PlanResample(double A, double B, const ZELEdgeDetail& detail,
                             const hvector<ZELFloatVector3>& vertices,
                             const hvector<ZELSimpleTriangle>& triangles) {
  const std::clock_t start = std::clock();
  const ZELArrayTriangulation topology(vertices, triangles);
  // The gap between the limits keeps a split from being undone at once. With B = 3 they are 2 and
  // 4.5: an edge of weight 4.6 splits into halves of about 2.3 at an unchanged factor, still above
  // 2.
  const double Lo = B * 2.0 / 3.0, Hi = B * 1.5;
  const std::size_t V = vertices.size();
  // Indexed by vertex + 1: b + 1 pairs the vertex with b, -(a + 1) marks the
  // second end of a pairing made at a.
  std::vector<int> partner(V + 1, 0);
  std::vector<float> best(V + 1, static_cast<float>(Lo * 1e6));
  ZELResamplePlan plan;

  // The detail factors, the costly part, are measured side by side over the
  // thread pool a batch of triangles at a time; the judging then walks the
  // batch in order, as the plan depends on it.
  constexpr std::size_t kBatch = 1024;
  const std::size_t count = triangles.size();
  std::vector<double> weights(3 * std::min(count, kBatch));
  CVGThreadPool& pool = CVGThreadPool::Current();
  CVGIterativeProgressReporter progress(static_cast<int>(count), "");
  for (std::size_t begin = 0; begin < count; begin += kBatch) {
    const std::size_t size = std::min(kBatch, count - begin);
    const int parts = static_cast<int>(std::min<std::size_t>(size, 4 * static_cast<std::size_t>(pool.Threads())));
    pool.Run(parts, [&](int part) {
      // Neighbouring parts share their cut, so the batch is covered without gaps or overlaps. Ten
      // triangles in four parts are cut at 0, 2, 5, 7 and 10, and each part writes only its own
      // triangles' slots.
      const std::size_t from = begin + size * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
      const std::size_t to = begin + size * static_cast<std::size_t>(part + 1) / static_cast<std::size_t>(parts);
      for (std::size_t i = from; i < to; ++i) {
        // Leaving early may leave slots unfilled or holding the previous batch's values; the
        // ordered loop checks for cancellation and throws before it reads them.
        if (CVGProgressManager::Instance().IsCancelled()) return;
        const ZELSimpleTriangle& t = triangles[i];
        for (int k = 0; k < 3; ++k) {
          // In a closed, consistently wound mesh an edge runs from lower to higher index in just
          // one of its two triangles, so it is measured once. The judging loop must skip by the
          // same rule, as the other slots hold no current value.
          const int a = t[k], b = t[(k + 1) % 3];
          if (a <= b)
            weights[3 * (i - begin) + static_cast<std::size_t>(k)] = Distance(vertices, a, b) * detail(a, b, topology);
        }
      }
    });
    for (std::size_t i = begin; i < begin + size; ++i) {
      const ZELSimpleTriangle& t = triangles[i];
      progress.NextIteration();
      if (CVGProgressManager::Instance().IsCancelled()) throw CVGException("task aborted before done");
      bool touched = false;
      double lengths[3];
      int longest = 0;
      for (int k = 0; k < 3; ++k) {
        lengths[k] = Distance(vertices, t[k], t[(k + 1) % 3]);
        if (lengths[k] > lengths[longest]) longest = k;
      }
      for (int k = 0; k < 3; ++k) {
        const int a = t[k], b = t[(k + 1) % 3];
        if (a > b) continue;
        const double L = lengths[k];
        const double W = weights[3 * (i - begin) + static_cast<std::size_t>(k)];
        if (L > A && W > Hi) {
          plan.splits.insert({a, b});
          touched = true;
          ++plan.splitCount;
        }
        // Written as a negated comparison so that a weight that is not a number also marks the
        // triangle as touched, though it can never win a pairing below.
        if (L < A / 2.0 || !(W >= Lo)) {
          touched = true;
          const std::size_t ia = static_cast<std::size_t>(a) + 1, ib = static_cast<std::size_t>(b) + 1;
          // A vertex has at most one partner, and a new pairing must beat the best weight seen at
          // both ends. That makes the plan depend on the order of the triangles, hence the
          // single-threaded walk.
          if (W < best[ia] && W < best[ib]) {
            // Both ends' former partners are released first. For a = 4 and b = 9 the entries
            // become partner[5] = 10 and partner[10] = -5, so the absolute value is the partner's
            // slot whichever end is asked. A released vertex keeps its best weight and pairs again
            // only at a smaller one.
            if (partner[ia] != 0) partner[static_cast<std::size_t>(std::abs(partner[ia]))] = 0;
            if (partner[ib] != 0) partner[static_cast<std::size_t>(std::abs(partner[ib]))] = 0;
            partner[ia] = b + 1;
            partner[ib] = -(a + 1);
            best[ib] = static_cast<float>(W);
            best[ia] = best[ib];
          }
        }
      }
      if (!touched) {
        const double LR = lengths[longest];
        const double others = lengths[(longest + 1) % 3] + lengths[(longest + 2) % 3];
        // The longest side nearly equals the other two together, so the triangle is almost a line.
        // Sides 10, 5.05 and 5.04 qualify, as 10.1 exceeds 10.09. Its long side is split here, and
        // the corner opposite is recorded so that ResampleMesh can merge it with the new midpoint.
        if (LR * 1.01 > others) {
          const int p = t[longest], q = t[(longest + 1) % 3];
          plan.splits.insert({std::min(p, q), std::max(p, q)});
          plan.flats.push_back({std::min(p, q), std::max(p, q), t[(longest + 2) % 3]});
        }
      }
    }
  }
  Trace("Measured in %f secs", static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);

  // Only the positive end of a pairing is listed, so each pair appears once and no vertex is in
  // two of these collapses.
  for (std::size_t i = 0; i < V; ++i)
    if (partner[i + 1] > 0) plan.collapses.push_back({static_cast<int>(i), partner[i + 1] - 1});
  Trace("deleted %d out of %d", static_cast<int>(plan.collapses.size()), 3 * static_cast<int>(triangles.size()));
  Trace("subdivide %d not %d", static_cast<int>(plan.splits.size()), plan.splitCount);
  return plan;
}

// The whole plan is made on the unchanged mesh, then splits run before collapses. The planned
// pairs are still used after the split, so subdivision must keep the old vertices' indices.
void ResampleMesh(double A, double B, const ZELEdgeDetail& detail, hvector<ZELFloatVector3>& vertices,
                  hvector<ZELSimpleTriangle>& triangles) {
  const ZELResamplePlan plan = PlanResample(A, B, detail, vertices, triangles);
  hvector<std::pair<int, int>> pairs;
  for (const std::pair<int, int>& pair : plan.collapses) pairs.push_back(pair);
  if (!plan.splits.empty()) {
    ZELEdgeSplitMap made;
    ZELSetSubdivideMesh(&plan.splits).SubdivideEdges(vertices, triangles, made);
    for (const std::array<int, 3>& flat : plan.flats) {
      // The lookup needs the lower index first, the order in which the plan stored the edge. A
      // flat triangle whose edge received no midpoint is left as it is.
      const auto found = made.find({flat[0], flat[1]});
      if (found == made.end() || found->second < 0) continue;
      const int o = flat[2], mid = found->second;
      pairs.push_back({std::min(o, mid), std::max(o, mid)});
    }
  }
  if (!pairs.empty()) CollapseVertexPairs(vertices, triangles, pairs);
}

void ZELSmoothMesh::Resample(double A, double B, const ZELDoubleVectors& normals,
                             hvector<ZELFloatVector3>& vertices,
                             hvector<ZELSimpleTriangle>& triangles) const {
  // The detail callback reads these copies, so it measures the mesh that the normals belong to,
  // whatever ResampleMesh does to its arguments.
  const hvector<ZELFloatVector3> measured = vertices;
  const hvector<ZELSimpleTriangle> measuredTriangles = triangles;
  ResampleMesh(A, B,
               [&](int a, int b, const ZELArrayTriangulation& topology) {
                 // This runs on several pool threads at once, so EdgeDetailFactor must not write
                 // to shared state.
                 return EdgeDetailFactor(a, b, topology, normals, measured, measuredTriangles);
               },
               vertices, triangles);
}
