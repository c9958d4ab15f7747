/*
 * Searches a box cell for points where three planes, each through a camera centre and a silhouette
 * edge, meet on the visual hull. PreClassify stands apart: it projects the corners itself and
 * changes no member. DetermineVertex3D first has ProjectCorners fill the corner images, then
 * collects nearby silhouette edges and either hands them to FindVertices or settles the cell by
 * counting. The image tests and counters read those stored corner images, so each needs
 * ProjectCorners to have run for the same cell. Corner images, edge sets and counts live in the
 * object, so two threads must not run DetermineVertex3D on one object.
 */
#include "silhouette/ZELCharacteriseCube.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "core/Trace.h"
#include "geometry/CVGPlanarTests.h"

namespace {

using Point = CVGFixedSizeVector<2>;
using Vec = CVGFixedSizeVector<3>;

// The six faces as corners in cyclic order: x low, x high, z low, z high,
// y low, y high.
constexpr int kFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 4, 6, 2},
                              {1, 5, 7, 3}, {0, 1, 5, 4}, {3, 2, 6, 7}};
// The twelve edges.
constexpr int kEdges[12][2] = {{0, 1}, {0, 2}, {0, 4}, {1, 5}, {1, 3}, {2, 6},
                               {2, 3}, {3, 7}, {4, 6}, {4, 5}, {5, 7}, {7, 6}};
// The edges in the order of the plane section.
constexpr int kSectionEdges[12][2] = {{1, 0}, {3, 1}, {2, 3}, {0, 2}, {5, 4}, {7, 5},
                                      {6, 7}, {4, 6}, {4, 0}, {1, 5}, {3, 7}, {2, 6}};

// The comparisons are strict, so a point lying exactly on a face does not count as contained.
bool CellContainsClosed(const ZELRectangularBox& cell, const Vec& X) {
  const Vec c = cell.GetCentre(), s = cell.GetSize();
  return std::fabs(X.x - c.x) < s.x / 2 && std::fabs(X.y - c.y) < s.y / 2 &&
         std::fabs(X.z - c.z) < s.z / 2;
}

}  // namespace

// The even-odd count needs no particular winding or convexity of the four corners, which matters
// because a projected face may turn either way.
bool PointInQuadrilateral(const Point& point, const Point& q0, const Point& q1, const Point& q2,
                          const Point& q3) {
  const Point far(1e30, 0.0);
  int count = 0;
  if (SegmentsCross(point, far, q0, q1)) ++count;
  if (SegmentsCross(point, far, q1, q2)) ++count;
  if (SegmentsCross(point, far, q2, q3)) ++count;
  if (SegmentsCross(point, far, q3, q0)) ++count;
  return count % 2 == 1;
}

// The box holds maxima in entries 0 to 2 and minima in 3 to 5, the layout the overlap test in
// FindVertices reads.
void IntersectPlaneWithBox(const Vec& n, double d, const ZELRectangularBox& cell,
                           std::vector<Vec>& corners, double box[6]) {
  corners.clear();
  for (const auto& edge : kSectionEdges) {
    const Vec A = cell.GetCorner(edge[0]);
    const Vec B = cell.GetCorner(edge[1]);
    const double dA = n.Dot(A), dB = n.Dot(B);
    // A corner exactly on the plane counts as not above it, so the ends of a crossed edge have
    // different values and the division is never by zero. With d = 2, dA = 1 and dB = 5 the
    // crossing lies a quarter of the way from A to B.
    if ((dA > d) != (dB > d)) corners.push_back(A + ((d - dA) / (dB - dA)) * (B - A));
  }
  if (corners.empty()) return;
  for (int a = 0; a < 3; ++a) box[a] = box[3 + a] = corners[0][a];
  for (const Vec& p : corners)
    for (int a = 0; a < 3; ++a) {
      box[a] = std::max(box[a], p[a]);
      box[3 + a] = std::min(box[3 + a], p[a]);
    }
}

bool IntersectLineWithBox(const CVGLine3D& line, const Vec& m, const Vec& M, Vec& first,
                          Vec& last) {
  const Vec P = line.PointNearestOrigin().Vector();
  const Vec D = line.Direction();
  int hits = 0;
  for (int i = 0; i < 3; ++i) {
    // A line parallel to this pair of faces has no single crossing with them; the other axes still
    // find its hits and check this coordinate against the box.
    if (D[i] == 0.0) continue;
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    for (const double v : {m[i], M[i]}) {
      const double t = (v - P[i]) / D[i];
      Vec X = P + t * D;
      // The hit must lie within the face in the other two coordinates; the borders count, so a
      // line through a box edge is reported by both faces that share it.
      if (X[j] < m[j] || X[j] > M[j] || X[k] < m[k] || X[k] > M[k]) continue;
      // Puts the hit exactly on the face, free of the rounding in P + t * D.
      X[i] = v;
      // Hits arrive in axis order, not in order along the line. On the main diagonal of the unit
      // box there are six, the first being (0,0,0) and the one kept last (1,1,1).
      if (hits == 0) {
        first = X;
      } else {
        last = X;
      }
      ++hits;
    }
  }
  // A line that touches the box at one point only enters and leaves there.
  if (hits == 1) last = first;
  return hits > 0;
}

ZELCharacteriseCube::ZELCharacteriseCube(const hvector<CVGPerspectiveCameraModel>& cameraList,
                                         const hvector<ZELPolygonSet2D>& silhouetteList, int limit)
    : edgeLimit(limit), cameras(cameraList), silhouettes(silhouetteList) {
  // The lists are indexed by camera number, not by position in a cell's camera list, so they span
  // all cameras and keep their size from cell to cell.
  for (auto& list : corners) list.assign(cameras.size(), Point(0.0, 0.0));
}

const CVGPerspectiveCameraModel& ZELCharacteriseCube::Camera(int c) const {
  return std::as_const(cameras)[static_cast<std::size_t>(c)];
}

const ZELPolygonSet2D& ZELCharacteriseCube::Silhouette(int c) const {
  return std::as_const(silhouettes)[static_cast<std::size_t>(c)];
}

// Only cameras in the cell's list are refreshed; the entries of the others still belong to earlier
// cells and must not be read.
void ZELCharacteriseCube::ProjectCorners(const ZELRectangularBox& cell) {
  vertexCount = -1;
  crossingCount = -1;
  projectionsValid = true;
  CVGPoint2D images[8];
  const hvector<int> list = cell.GetCameraList();
  for (const int c : list) {
    try {
      cell.Project(Camera(c), images);
    } catch (const CVGPointBehindCameraException&) {
      // Stops at the first failing camera, which leaves later entries stale, so callers must check
      // projectionsValid before using the corner images.
      projectionsValid = false;
      return;
    }
    for (int n = 0; n < 8; ++n) corners[n][static_cast<std::size_t>(c)] = images[n];
  }
}

// The cell is convex, so the images of its six faces together cover its whole image when all
// corners are in front of the camera.
bool ZELCharacteriseCube::InFaceImage(const Point& point, int c) const {
  const auto at = [&](int n) { return corners[n][static_cast<std::size_t>(c)]; };
  for (const auto& face : kFaces)
    if (PointInQuadrilateral(point, at(face[0]), at(face[1]), at(face[2]), at(face[3]))) return true;
  return false;
}

bool ZELCharacteriseCube::CrossesCellEdge(const Point& p, const Point& q, int c) const {
  for (const auto& edge : kEdges)
    if (SegmentsCross(p, q, corners[edge[0]][static_cast<std::size_t>(c)],
                      corners[edge[1]][static_cast<std::size_t>(c)]))
      return true;
  return false;
}

// Tests all cameras, not just the cell's list. False with undecided clear means outside, false
// with undecided set means some camera has corners both before and behind it, and true means the
// cell deserves a vertex search.
bool ZELCharacteriseCube::PreClassify(const ZELRectangularBox& cell, bool& undecided) {
  undecided = false;
  const int n = static_cast<int>(cameras.size());
  for (int c = 0; c < n; ++c) {
    bool anyInFront = false, allInFront = true, noCornerInRectangle = true;
    const ZELBoundingBox R = Silhouette(c).GetBoundingBox();
    for (int k = 0; k < 8; ++k) {
      CVGPoint2D image;
      try {
        image = Camera(c).Project(CVGPoint3D(cell.GetCorner(k)));
      } catch (const CVGPointBehindCameraException&) {
        allInFront = false;
        continue;
      }
      anyInFront = true;
      if (noCornerInRectangle && R.minX < image.x && image.x < R.maxX && R.minY < image.y &&
          image.y < R.maxY)
        noCornerInRectangle = false;
    }
    // One camera with the whole cell behind it is enough to reject the cell, whatever the earlier
    // cameras said.
    if (!anyInFront) {
      undecided = false;
      return false;
    }
    if (!allInFront) {
      // Goes on instead of returning, since a later camera may still prove the cell outside and
      // clear the doubt.
      undecided = true;
      continue;
    }
    // A corner inside the silhouette's rectangle already proves overlap. Without one the boxes
    // must be compared, because a large cell image can enclose the whole silhouette. Boxes that
    // merely touch count as overlapping.
    if (noCornerInRectangle) {
      const ZELBoundingBox P = cell.GetProjectedBoundingBox(Camera(c));
      if (R.maxX < P.minX || R.minX > P.maxX || R.maxY < P.minY || R.minY > P.maxY) {
        undecided = false;
        return false;
      }
    }
  }
  return !undecided;
}

void ZELCharacteriseCube::CountSilhouetteVertices(const std::vector<int>& edges, int c,
                                                  std::pair<int, int>& pair) {
  const ZELPolygonSet2D& silhouette = Silhouette(c);
  int count = 0, found = -1;
  for (const int e : edges) {
    Point p0, p1;
    silhouette.GetEdge(e, p0, p1);
    // Only the end point of each edge is tested, so a vertex shared by two edges of the set is
    // counted once.
    if (InFaceImage(p1, c)) {
      ++count;
      found = e;
      if (count > 1) break;
    }
  }
  if (count == 1) {
    vertexCount = 1;
    // The vertex found is where this edge ends and the next one starts, so these two edges give
    // the two planes through it.
    pair = {found, silhouette.NextEdgeInContour(found)};
  } else {
    vertexCount = count == 0 ? 0 : 2;
    pair = {-1, -1};
  }
}

void ZELCharacteriseCube::CountCrossingEdges(const std::vector<int>& edges, int c, int& edge) {
  const ZELPolygonSet2D& silhouette = Silhouette(c);
  int count = 0, found = -1;
  for (const int e : edges) {
    Point p0, p1;
    silhouette.GetEdge(e, p0, p1);
    if (CrossesCellEdge(p0, p1, c)) {
      ++count;
      found = e;
      if (count > 1) break;
    }
  }
  crossingCount = std::min(count, 2);
  edge = count == 1 ? found : -1;
}

bool ZELCharacteriseCube::AreAdjacentEdges(int e1, int e2, int c) const {
  const ZELPolygonSet2D& silhouette = Silhouette(c);
  return silhouette.NextEdgeInContour(e1) == e2 || silhouette.NextEdgeInContour(e2) == e1;
}

bool ZELCharacteriseCube::DetermineVertex3D(ZELRectangularBox& cell, bool& undecided,
                                            std::vector<ZELVertexPlanes>& records) {
  records.clear();
  ProjectCorners(cell);
  if (!projectionsValid)
    throw CVGPointBehindCameraException("ZELCharacteriseCube::DetermineVertex3D");

  const hvector<int> list = cell.GetCameraList();
  // The storage only grows, so entries past the current list's length may be left from an earlier
  // cell; the loops therefore run over the list, not over the sets.
  if (edgeSets.size() < list.size()) edgeSets.resize(list.size());
  std::vector<std::vector<int>>& sets = edgeSets;
  std::size_t total = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const int c = list[i];
    // The rectangle of the corner images, as GetProjectedBoundingBox gives it.
    const std::size_t at = static_cast<std::size_t>(c);
    ZELBoundingBox box{corners[0][at].x, corners[0][at].y, corners[0][at].x, corners[0][at].y};
    for (int n = 1; n < 8; ++n) box.Include(corners[n][at]);
    Silhouette(c).FindEdgesInBox(box, sets[i]);
    total += sets[i].size();
  }
  const Vec size = cell.GetSize();
  const bool atFloor = std::max({size.x, size.y, size.z}) < sizeFloor;
  // Counts only cells that the edge limit alone would not have sent to the exact search.
  if (atFloor && total >= static_cast<std::size_t>(std::max(edgeLimit, 0))) {
    Trace("cell at size floor: %d edges", static_cast<int>(total));
    ++floorCells;
  }
  // A negative limit is raised to 0 before the unsigned cast, which would otherwise turn it into a
  // huge number. With limit 0 no cell passes on its edge count, and only the size floor leads to
  // the exact search.
  if (atFloor || total < static_cast<std::size_t>(std::max(edgeLimit, 0))) {
    undecided = false;
    ++exactSearches;
    return FindVertices(cell, sets, records);
  }

  // A silhouette vertex stands for two planes and a crossing edge for one, and three planes can
  // fix a point. A complex camera, with two or more vertices or crossings, is counted without its
  // edges being stored.
  int planeCount = 0, vertexCameras = 0, edgeCameras = 0;
  bool complex = false;
  std::vector<std::pair<int, int>> pairs;
  hvector<int> newList = list;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const int c = list[i];
    const ZELPolygonSet2D& silhouette = Silhouette(c);
    if (silhouette.PolygonSizes().empty()) {
      Trace("m_polygonSets[i].PolygonSizes().size()=%d", 0);
      undecided = false;
      return false;
    }
    std::pair<int, int> vertex;
    CountSilhouetteVertices(sets[i], c, vertex);
    if (vertexCount == 1) {
      planeCount += 2;
      ++vertexCameras;
      // The pairs are used only when the total ends at exactly three, so nothing beyond that is
      // stored.
      if (planeCount <= 3) {
        pairs.push_back({c, vertex.first});
        pairs.push_back({c, vertex.second});
      }
    } else if (vertexCount == 2) {
      ++vertexCameras;
      complex = true;
      planeCount += 3;
    } else {
      int edge = -1;
      CountCrossingEdges(sets[i], c, edge);
      if (crossingCount == 2) {
        ++edgeCameras;
        complex = true;
        planeCount += 2;
      } else if (crossingCount == 1) {
        ++edgeCameras;
        planeCount += 1;
        if (planeCount <= 3) pairs.push_back({c, edge});
      } else if (silhouette.IsOutside(corners[0][static_cast<std::size_t>(c)])) {
        // The image lies wholly outside, unless the silhouette's first
        // vertex is inside it (then the silhouette lies within the image).
        CountSilhouetteVertices(std::vector<int>{0}, c, vertex);
        undecided = vertexCount == 1;
        return false;
      } else {
        // With no vertex and no crossing edge, the image is wholly on one side, and one corner has
        // shown it is not outside. This camera cannot cut the cell, so it leaves the list. Write
        // goes to newList while the loop keeps reading list.
        auto& write = newList.Write();
        write.erase(std::find(write.begin(), write.end(), c));
      }
    }
  }
  // Reached only when no camera ended the loop early; those returns leave the cell's list as it
  // was.
  cell.SetCameraList(newList);

  // The complex test is needed because a camera with several vertices adds three planes but no
  // pairs, so the total can be three while pairs is too short to index.
  if (planeCount == 3 && !complex) {
    ZELVertexPlanes record;
    for (int r = 0; r < 3; ++r) record.planes[r] = pairs[static_cast<std::size_t>(r)];
    // Stored before the intersection is tested, so a false return can leave this record behind;
    // the return value tells whether it counts.
    records.push_back(record);
    undecided = false;
    CVGPlane3D planes[3];
    for (int r = 0; r < 3; ++r) {
      Point p0, p1;
      Silhouette(pairs[r].first).GetEdge(pairs[r].second, p0, p1);
      planes[r] = Camera(pairs[r].first).BackProjectLine(CVGLine2D(CVGPoint2D(p0), CVGPoint2D(p1)));
    }
    CVGLine3D line;
    CVGPoint3D X;
    try {
      planes[0].Intersect(planes[1], line);
      planes[2].Intersect(line, X);
    } catch (const CVGParallelDegeneracyException&) {
      return false;
    }
    return CellContainsClosed(cell, X.Vector());
  }
  if (planeCount < 3) {
    undecided = false;
    return false;
  }
  const int m = vertexCameras + edgeCameras;
  // Planes of one camera all pass through its centre, so one camera alone gives no vertex. With
  // two cameras, two of the planes share a camera, and FindVertices pairs those only at a common
  // silhouette vertex. Two cameras with two crossing edges each thus give four planes but no
  // split.
  undecided = m > 2 || (m == 2 && vertexCameras > 0);
  return false;
}

// Builds one plane per edge, drops planes that cannot matter, intersects the rest in pairs, then
// joins pairs into triples and tests each point against the cameras. The candidates must be
// aligned with the cell's camera list.
bool ZELCharacteriseCube::FindVertices(const ZELRectangularBox& cell,
                                       const std::vector<std::vector<int>>& candidates,
                                       std::vector<ZELVertexPlanes>& records) {
  const hvector<int> list = cell.GetCameraList();
  std::vector<std::pair<int, int>> pairs;
  std::vector<std::size_t> singleEdge;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const int c = list[i];
    const std::size_t before = pairs.size();
    for (const int e : candidates[i]) {
      Point p0, p1;
      Silhouette(c).GetEdge(e, p0, p1);
      // The candidates come from a rectangle around the cell's image; this keeps those that touch
      // the image itself.
      if (CrossesCellEdge(p0, p1, c) || InFaceImage(p1, c) || InFaceImage(p0, c))
        pairs.push_back({c, e});
    }
    // Remembers cameras whose only nearby edge reaches the cell's image; that single plane is used
    // below to discard others.
    if (candidates[i].size() == 1 && pairs.size() == before + 1) singleEdge.push_back(before);
  }
  if (pairs.size() < 3) return false;

  const std::size_t P = pairs.size();
  std::vector<CVGPlane3D> planes(P);
  std::vector<Vec> normals(P);
  std::vector<double> distances(P);
  std::vector<std::vector<Vec>> sections(P);
  // An empty section gets a box that overlaps nothing.
  std::vector<std::array<double, 6>> boxes(P, {-1e300, -1e300, -1e300, 1e300, 1e300, 1e300});
  for (std::size_t i = 0; i < P; ++i) {
    const auto [c, e] = pairs[i];
    Point p0, p1;
    Silhouette(c).GetEdge(e, p0, p1);
    const CVGPerspectiveCameraModel& camera = Camera(c);
    planes[i] = camera.BackProjectLine(CVGLine2D(CVGPoint2D(p0), CVGPoint2D(p1)));
    const Vec r0 = camera.BackProjectPoint(CVGPoint2D(p0)).Direction();
    const Vec r1 = camera.BackProjectPoint(CVGPoint2D(p1)).Direction();
    // The order r0, r1 fixes which side the normal points to, and the discarding step below
    // depends on that side.
    Vec n = Cross(r0, r1);
    n /= n.Length();
    normals[i] = n;
    distances[i] = n.Dot(camera.CameraCentre().Vector());
    IntersectPlaneWithBox(normals[i], distances[i], cell, sections[i], boxes[i].data());
  }

  std::vector<unsigned char> active(P, 1);
  for (const std::size_t s : singleEdge) {
    if (!active[s]) continue;
    for (std::size_t j = 0; j < P; ++j) {
      if (j == s || !active[j]) continue;
      bool above = false;
      // A plane stays only if some corner of its section through the cell lies on or above plane
      // s. One with an empty section is dropped as well.
      for (const Vec& x : sections[j]) above = above || normals[s].Dot(x) >= distances[s];
      if (!above) active[j] = 0;
    }
  }

  const Vec lo = cell.GetCentre() - cell.GetSize() / 2.0;
  const Vec hi = cell.GetCentre() + cell.GetSize() / 2.0;
  // Keys are plane index pairs with the smaller first; their sorted order is what lets the triple
  // search jump straight to all pairs starting with b.
  std::map<std::pair<int, int>, ZELPlanePairSegment> segments;
  for (std::size_t p = 0; p + 1 < P; ++p) {
    if (!active[p]) continue;
    for (std::size_t q = p + 1; q < P; ++q) {
      if (!active[q]) continue;
      // Planes of different cameras get a cheap box test first. Those of one camera meet in a line
      // through its centre, which matters only where their edges share a silhouette vertex.
      if (pairs[p].first != pairs[q].first) {
        const auto& a = boxes[p];
        const auto& b = boxes[q];
        bool overlap = true;
        for (int k = 0; k < 3; ++k) overlap = overlap && a[k] >= b[3 + k] && b[k] >= a[3 + k];
        if (!overlap) continue;
      } else if (!AreAdjacentEdges(pairs[p].second, pairs[q].second, pairs[p].first)) {
        continue;
      }
      CVGLine3D line;
      try {
        planes[p].Intersect(planes[q], line);
      } catch (const CVGParallelDegeneracyException&) {
        continue;
      }
      Vec first(0.0, 0.0, 0.0), last(0.0, 0.0, 0.0);
      if (!IntersectLineWithBox(line, lo, hi, first, last)) continue;
      ZELPlanePairSegment segment;
      segment.first = static_cast<int>(p);
      segment.second = static_cast<int>(q);
      for (int k = 0; k < 3; ++k) {
        segment.entry[k] = first[k];
        segment.exit[k] = last[k];
      }
      segments.emplace(std::make_pair(static_cast<int>(p), static_cast<int>(q)), segment);
    }
  }

  for (const auto& [key, ab] : segments) {
    const int a = key.first, b = key.second;
    // Indices rise from a to b to c, so each triple comes up once, and all three pairs must have a
    // segment: (0,1), (1,4) and (0,4) give the triple 0, 1, 4.
    for (auto it = segments.lower_bound({b, -1}); it != segments.end() && it->first.first == b; ++it) {
      const int c = it->first.second;
      const int camA = pairs[a].first, camB = pairs[b].first, camC = pairs[c].first;
      if (camA == camB && camB == camC) continue;
      if (segments.find({a, c}) == segments.end()) continue;
      const Vec P1(ab.entry[0], ab.entry[1], ab.entry[2]);
      const Vec P2(ab.exit[0], ab.exit[1], ab.exit[2]);
      const Vec& n = normals[static_cast<std::size_t>(c)];
      const double d = distances[static_cast<std::size_t>(c)];
      const double t1 = n.Dot(P1), t2 = n.Dot(P2);
      // Plane c must separate the two ends of the segment. Equal values fail this test too, which
      // keeps the division below from being by zero.
      if ((d < t1) == (d < t2)) continue;
      const Vec X = P1 + ((d - t1) / (t2 - t1)) * (P2 - P1);
      bool accepted = true;
      for (const int s : list) {
        const int own = (camA == s) + (camB == s) + (camC == s);
        // With two planes from this camera, the point projects onto their common silhouette vertex
        // by construction, so a test could only fail through rounding.
        if (own >= 2) continue;
        CVGPoint2D x;
        try {
          x = Camera(s).Project(CVGPoint3D(X));
        } catch (const CVGPointBehindCameraException&) {
          accepted = false;
          break;
        }
        if (own == 1) {
          const int f = camA == s ? pairs[a].second : camB == s ? pairs[b].second : pairs[c].second;
          Point q0, q1;
          Silhouette(s).GetEdge(f, q0, q1);
          // The point already projects onto the edge's line; a positive product puts it beyond an
          // end. For an edge from (0,0) to (4,0), x = 1 gives -3 and passes, x = 5 gives 5 and
          // fails.
          if ((q0 - x.Vector()).Dot(q1 - x.Vector()) > 0.0) {
            accepted = false;
            break;
          }
        } else if (Silhouette(s).IsOutside(x.Vector())) {
          accepted = false;
          break;
        }
      }
      if (!accepted) continue;
      records.push_back({{pairs[a], pairs[b], pairs[c]}});
    }
  }
  // Looks at the whole list, so the answer is about this cell only if records came in empty, as
  // DetermineVertex3D ensures.
  return !records.empty();
}
