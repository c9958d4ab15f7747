/*
 * Carries a control mesh through Loop subdivision and its limit step, and runs the same linear
 * maps backwards to fit control points to given limit points. Each operation takes the current
 * workspace (points plus triangles), builds new lists beside it and assigns them at the end, so it
 * reads only old positions. The weights come from per-thread tables indexed by valence, and the
 * valences are recounted before they are used. The fit hands the forward and transposed passes to
 * an iterative solver as callbacks, which use the workspace as scratch space.
 */
#include "mesh/ZELSubdivisionConverter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/CVGException.h"
#include "core/Trace.h"
#include "Numerics/CVGBiconjugateGradient.h"

namespace {

using Point = ZELSubdivisionConverter::Point;

// Cosine rows up to this valence are kept in the table.
constexpr int kLargestStoredCosineRow = 255;

// Weight of one neighbour when an old point moves. For n = 6 the cosine is 1/2, so c = 3/8 + 1/8 =
// 1/2 and the result is (5/8 - 1/4) / 6 = 1/16: the point keeps 1 - 6/16 = 5/8. The early return
// avoids dividing by zero.
double Beta(int n) {
  if (n == 0) return 0.0;
  const double c = 3.0 / 8.0 + std::cos(2.0 * std::numbers::pi / n) / 4.0;
  return (5.0 / 8.0 - c * c) / n;
}

// Neighbour weight of the limit position. With n = 6 and beta = 1/16 it is 0.5 / (3 + 3) = 1/12,
// so the point keeps half of itself.
double Chi(double beta, int n) { return n == 0 ? 0.0 : 8.0 * beta / (3.0 + 8.0 * n * beta); }

double Cosine(int n, int k) { return std::cos(2.0 * std::numbers::pi * k / n); }

struct LoopTables {
  std::vector<double> beta;
  std::vector<double> chi;
  std::vector<std::vector<double>> cosines;
  bool built = false;
};

// This thread's tables, built for valences 0 to 19 on first use.
LoopTables& Tables() {
  thread_local LoopTables tables;
  if (!tables.built) {
    // Set before the builders run because each of them calls Tables() again; setting it afterwards
    // would recurse without end.
    tables.built = true;
    BuildLoopVertexWeights(20);
    BuildLoopLimitWeights(20);
    BuildLoopTangentCosines(20);
  }
  return tables;
}

[[noreturn]] void ProgrammingError(const char* message) {
  Trace("%s", message);
  throw CVGException("programming error");
}

// Must run before a valence is cast to size_t, where a negative one would turn into a huge index.
void CheckValence(int n) {
  if (n < 0) throw CVGException("programming error");
}

// Valences of count points under tris; throws for a corner outside them.
void Count(const CVGVecExt<ZELSimpleTriangle>& tris, std::size_t count, std::vector<int>& valences) {
  valences.assign(count, 0);
  for (const ZELSimpleTriangle& t : tris)
    for (int c = 0; c < 3; ++c) {
      // The passes index points and weights by triangle corners without further checks, so they
      // rely on a count having run first.
      if (t[c] < 0 || static_cast<std::size_t>(t[c]) >= count)
        ProgrammingError("error in CountValences: a triangle names a point outside the workspace");
      ++valences[static_cast<std::size_t>(t[c])];
    }
}

Point Scaled(const Point& p, double s) { return {s * p.x, s * p.y, s * p.z}; }

void AddScaled(Point& into, const Point& p, double s) {
  into.x += s * p.x;
  into.y += s * p.y;
  into.z += s * p.z;
}

// The edge points of one step, found by the edge's smaller end: each point
// has slots for the edges it is the smaller end of.
class EdgePoints {
public:
  // Lays the slots of all points out in one array: counts go one place to the right, and a running
  // sum turns them into offsets. Triangles (0,1,2) and (0,2,3) give start = 0, 4, 5, 6, 6. An edge
  // shared by two triangles reserves two slots but fills one, so point 0 uses three of its four.
  EdgePoints(const CVGVecExt<ZELSimpleTriangle>& tris, std::size_t pointCount)
      : start(pointCount + 1, 0), used(pointCount, 0), other(3 * tris.size()), index(3 * tris.size()) {
    for (const ZELSimpleTriangle& t : tris)
      for (int c = 0; c < 3; ++c) ++start[static_cast<std::size_t>(std::min(t[c], t[(c + 1) % 3])) + 1];
    for (std::size_t v = 0; v < pointCount; ++v) start[v + 1] += start[v];
  }

  // The point of edge a-b, or -1.
  int Find(int a, int b) const {
    const auto lo = static_cast<std::size_t>(std::min(a, b));
    const int hi = std::max(a, b);
    // Only the filled slots are scanned; the reserved ones behind them hold no edge yet. The cost
    // grows with the number of edges whose smaller end is this point.
    for (std::size_t s = start[lo], e = start[lo] + used[lo]; s < e; ++s)
      if (other[s] == hi) return index[s];
    return -1;
  }
  // Call only after Find has returned -1 for the edge. One entry per edge can't outgrow the slots,
  // since each appearance of the edge in a triangle reserved one.
  void Add(int a, int b, int point) {
    const auto lo = static_cast<std::size_t>(std::min(a, b));
    const std::size_t s = start[lo] + used[lo]++;
    other[s] = std::max(a, b);
    index[s] = point;
  }

private:
  std::vector<std::size_t> start;
  std::vector<std::size_t> used;
  std::vector<int> other;
  std::vector<int> index;
};

}  // namespace

// ---- tables

void BuildLoopVertexWeights(int count) {
  LoopTables& t = Tables();
  // Sets the size exactly, so a smaller count shrinks the table. A later lookup beyond the end
  // grows it again.
  t.beta.resize(static_cast<std::size_t>(std::max(count, 0)));
  for (int n = 0; n < count; ++n) t.beta[static_cast<std::size_t>(n)] = Beta(n);
}

void BuildLoopLimitWeights(int count) {
  // Chi is computed from beta, so both tables must cover the same valences first.
  BuildLoopVertexWeights(count);
  LoopTables& t = Tables();
  t.chi.resize(t.beta.size());
  for (int n = 0; n < count; ++n) t.chi[static_cast<std::size_t>(n)] = Chi(t.beta[static_cast<std::size_t>(n)], n);
}

void BuildLoopTangentCosines(int count) {
  LoopTables& t = Tables();
  // Row n sits at index n and has n entries, row 0 being empty. Existing rows are left alone, and
  // a count below the present size does nothing.
  while (t.cosines.size() < static_cast<std::size_t>(std::max(count, 0))) {
    const int n = static_cast<int>(t.cosines.size());
    std::vector<double> row(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) row[static_cast<std::size_t>(k)] = Cosine(n, k);
    t.cosines.push_back(std::move(row));
  }
}

double LoopVertexWeight(int n) {
  CheckValence(n);
  LoopTables& t = Tables();
  // Growing to 2n + 1 makes index n valid even for n = 0 and spares a rebuild for each slightly
  // larger valence: asking for 20 gives 41 entries.
  if (static_cast<std::size_t>(n) >= t.beta.size()) BuildLoopVertexWeights(2 * n + 1);
  return t.beta[static_cast<std::size_t>(n)];
}

double LoopLimitWeight(int n) {
  CheckValence(n);
  LoopTables& t = Tables();
  if (static_cast<std::size_t>(n) >= t.chi.size()) BuildLoopLimitWeights(2 * n + 1);
  return t.chi[static_cast<std::size_t>(n)];
}

double LoopTangentCosine(int n, int k) {
  CheckValence(n);
  if (k < 0 || k >= n) throw CVGException("programming error");
  // Tested before the table is touched, so a large valence can't trigger growth. The largest
  // growth from here is 511 rows, for n = 255.
  if (n > kLargestStoredCosineRow) return Cosine(n, k);
  LoopTables& t = Tables();
  if (static_cast<std::size_t>(n) >= t.cosines.size()) BuildLoopTangentCosines(2 * n + 1);
  return t.cosines[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)];
}

ZELLoopTableSizes LoopTableSizes() {
  const LoopTables& t = Tables();
  return {t.beta.size(), t.chi.size(), t.cosines.size()};
}

// ---- converter

ZELSubdivisionConverter::ZELSubdivisionConverter(const hvector<ZELFloatVector3>& vertices,
                                                 const hvector<ZELSimpleTriangle>& tris)
    : controlVertices(vertices), controlTriangles(tris) {}

ZELSubdivisionConverter::~ZELSubdivisionConverter() = default;

void ZELSubdivisionConverter::CheckControlCount(std::size_t count, const char* message) const {
  if (count != 0 && count != controlVertices.size()) ProgrammingError(message);
}

void ZELSubdivisionConverter::SetupWorkspaceVertices(const hvector<ZELFloatVector3>& list) {
  // Checked before anything is assigned, because the control triangles index this list and need
  // the full number of points.
  CheckControlCount(list.size(), "error in SetupWorkspaceVertices");
  hvector<Point> widened;
  auto& w = widened.Write();
  w.reserve(list.size());
  for (const ZELFloatVector3& v : list.Read()) w.push_back({v.x, v.y, v.z});
  points = widened;
  // Without points the triangles must go too, or their corners would name points that don't exist.
  triangles = list.empty() ? hvector<ZELSimpleTriangle>() : controlTriangles;
}

void ZELSubdivisionConverter::SetWorkspaceFromVector(std::size_t length, const double* values) {
  const std::size_t count = length / 3;
  CheckControlCount(count, "error in SetupWorkspaceVertices");
  hvector<Point> list;
  auto& w = list.Write();
  w.reserve(count);
  for (std::size_t i = 0; i < count; ++i) w.push_back({values[3 * i], values[3 * i + 1], values[3 * i + 2]});
  points = list;
  triangles = count == 0 ? hvector<ZELSimpleTriangle>() : controlTriangles;
}

// The caller provides room for three doubles per workspace point. The count check also catches a
// workspace that is still at another subdivision level.
void ZELSubdivisionConverter::UnpackWorkspaceData(std::size_t length, double* out) const {
  const auto& p = points.Read();
  if (length / 3 != p.size()) ProgrammingError("error in UnpackWorkspaceData");
  for (std::size_t i = 0; i < p.size(); ++i) {
    out[3 * i] = p[i].x;
    out[3 * i + 1] = p[i].y;
    out[3 * i + 2] = p[i].z;
  }
}

void ZELSubdivisionConverter::SetWorkspacePoints(const hvector<Point>& list) {
  if (list.size() != points.size()) ProgrammingError("error in SetWorkspacePoints");
  points = list;
}

// The returned reference is to the member that later passes overwrite, so read it before the next
// subdivision, smoothing or restriction.
const std::vector<int>& ZELSubdivisionConverter::CountValences() {
  Count(triangles.Read(), points.size(), valences);
  return valences;
}

hvector<ZELFloatVector3> ZELSubdivisionConverter::GetVertices() const {
  hvector<ZELFloatVector3> list;
  auto& w = list.Write();
  w.reserve(points.size());
  for (const Point& p : points.Read())
    w.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  return list;
}

// Works in a single sweep over the triangles, which gathers the neighbours of old points, creates
// or completes edge points and emits the four finer triangles.
void ZELSubdivisionConverter::SubdivideOnce() {
  CountValences();
  const auto& tris = triangles.Read();
  const auto& p = points.Read();
  const std::size_t count = p.size();

  std::vector<double> beta(count);
  hvector<Point> refined;
  auto& out = refined.Write();
  // Room for the 3T/2 edges of a closed mesh. An open mesh has more and may reallocate, which is
  // why points in out are reached by index and not by a kept reference.
  out.reserve(count + 3 * tris.size() / 2 + 3);
  for (std::size_t v = 0; v < count; ++v) {
    beta[v] = LoopVertexWeight(valences[v]);
    // Only the point's own share; the neighbours' shares are added as the triangles are visited.
    out.push_back(Scaled(p[v], 1.0 - valences[v] * beta[v]));
  }

  EdgePoints edges(tris, count);
  hvector<ZELSimpleTriangle> finer;
  auto& f = finer.Write();
  f.reserve(4 * tris.size());
  for (const ZELSimpleTriangle& t : tris) {
    int e[3];
    for (int c = 0; c < 3; ++c) {
      const int a = t[c], b = t[(c + 1) % 3], opposite = t[(c + 2) % 3];
      const Point& pa = p[static_cast<std::size_t>(a)];
      const Point& pb = p[static_cast<std::size_t>(b)];
      const Point& pc = p[static_cast<std::size_t>(opposite)];
      // Each triangle adds just the neighbour that follows a. On a closed, consistently oriented
      // mesh every neighbour follows a in exactly one triangle, so none is missed or counted
      // twice.
      AddScaled(out[static_cast<std::size_t>(a)], pb, beta[static_cast<std::size_t>(a)]);
      int index = edges.Find(a, b);
      if (index == -1) {
        index = static_cast<int>(out.size());
        // The first triangle on an edge gives weights 3/7, 3/7 and 1/7, which already sum to 1, so
        // an edge with no second triangle needs no later correction.
        out.push_back({(3.0 * (pa.x + pb.x) + pc.x) / 7.0, (3.0 * (pa.y + pb.y) + pc.y) / 7.0,
                       (3.0 * (pa.z + pb.z) + pc.z) / 7.0});
        edges.Add(a, b, index);
      } else {
        Point& q = out[static_cast<std::size_t>(index)];
        // Scaling by 7/8 turns 3/7 into 3/8 and 1/7 into 1/8, leaving 1/8 for the second opposite
        // corner.
        q = Scaled(q, 7.0 / 8.0);
        AddScaled(q, pc, 1.0 / 8.0);
      }
      e[c] = index;
    }
    // RestrictOnce depends on this order: it finds the old corners at position 0 of the first
    // triangle, 1 of the second and 2 of the third.
    f.push_back({t[0], e[0], e[2]});
    f.push_back({e[0], t[1], e[1]});
    f.push_back({e[2], e[1], t[2]});
    f.push_back({e[1], e[2], e[0]});
  }
  // Assigned last because p and tris refer to the old lists throughout the loop.
  points = refined;
  triangles = finer;
}

void ZELSubdivisionConverter::SmoothVertices() { Smooth(false); }

void ZELSubdivisionConverter::SmoothVerticesTransposed() { Smooth(true); }

// Each point keeps 1 - n chi(n) of itself; along every directed edge g -> h
// of a triangle, chi of the edge's start weighs h into g, or, transposed,
// g into h.
void ZELSubdivisionConverter::Smooth(bool transposed) {
  CountValences();
  const auto& tris = triangles.Read();
  const auto& p = points.Read();
  std::vector<double> chi(p.size());
  hvector<Point> smoothed;
  auto& out = smoothed.Write();
  out.reserve(p.size());
  for (std::size_t v = 0; v < p.size(); ++v) {
    chi[v] = LoopLimitWeight(valences[v]);
    out.push_back(Scaled(p[v], 1.0 - valences[v] * chi[v]));
  }
  for (const ZELSimpleTriangle& t : tris)
    for (int c = 0; c < 3; ++c) {
      const auto g = static_cast<std::size_t>(t[c]);
      const auto h = static_cast<std::size_t>(t[(c + 1) % 3]);
      // Each point starts as many directed edges as its valence, so the transposed form hands out
      // all of a point's value and keeps the sum over the points. The plain form instead has
      // weights summing to 1 at each receiving point.
      if (transposed)
        AddScaled(out[h], p[g], chi[g]);
      else
        AddScaled(out[g], p[h], chi[g]);
    }
  points = smoothed;
}

void ZELSubdivisionConverter::RestrictOnce() {
  const auto& fine = triangles.Read();
  const auto& f = points.Read();
  if (fine.size() % 4 != 0) ProgrammingError("error in RestrictOnce: not a subdivided mesh");
  // Here only the corner check matters; the counts are replaced by those of the coarse mesh below.
  Count(fine, f.size(), valences);

  hvector<ZELSimpleTriangle> coarseTriangles;
  auto& coarse = coarseTriangles.Write();
  coarse.reserve(fine.size() / 4);
  int largest = -1;
  for (std::size_t g = 0; g < fine.size(); g += 4) {
    coarse.push_back({fine[g][0], fine[g + 1][1], fine[g + 2][2]});
    // Old points are numbered before edge points, so the highest old corner plus one gives the
    // number of coarse points.
    largest = std::max({largest, fine[g][0], fine[g + 1][1], fine[g + 2][2]});
  }
  const auto count = static_cast<std::size_t>(largest + 1);
  // The weights must be those of the forward step, which took them from the coarse valences.
  Count(coarse, count, valences);

  std::vector<double> beta(count);
  hvector<Point> restricted;
  auto& out = restricted.Write();
  out.reserve(count);
  for (std::size_t v = 0; v < count; ++v) {
    beta[v] = LoopVertexWeight(valences[v]);
    out.push_back(Scaled(f[v], 1.0 - valences[v] * beta[v]));
  }
  for (std::size_t g = 0; g < fine.size(); g += 4) {
    const ZELSimpleTriangle& t = coarse[g / 4];
    // The edge point of the edge ending at corner k: e2, e0, e1.
    const int edgePoint[3] = {fine[g][2], fine[g][1], fine[g + 1][2]};
    for (int k = 0; k < 3; ++k) {
      const auto vk = static_cast<std::size_t>(t[k]);
      const auto next = static_cast<std::size_t>(t[(k + 1) % 3]);
      const Point& e = f[static_cast<std::size_t>(edgePoint[k])];
      // Returns an edge point's value by the weights that made it. The two triangles at an edge
      // run along it in opposite directions, so each end receives 3/8 once and each opposite
      // corner 1/8 once, 1 in total.
      AddScaled(out[vk], e, 3.0 / 8.0);
      AddScaled(out[next], e, 1.0 / 8.0);
      // The weight belongs to the point giving the value, not to the one receiving it; that is
      // what makes this the transpose of the forward step.
      AddScaled(out[vk], f[next], beta[next]);
    }
  }
  points = restricted;
  triangles = coarseTriangles;
}

void ZELSubdivisionConverter::ComputeLimitNormals(const ZELTriangulation& mesh, hvector<Point>& normals) const {
  const auto& p = points.Read();
  if (static_cast<std::size_t>(mesh.GetVertexCount()) != p.size()) ProgrammingError("error in ComputeLimitNormals");
  auto& n = normals.Write();
  n.assign(p.size(), Point(0.0, 0.0, 0.0));
  hvector<int> ring;
  int v = mesh.FirstVertex();
  // The loop below handles a vertex before it tests for the next, so a mesh with no vertex to
  // visit must leave here.
  if (v >= mesh.EndVertex()) return;
  do {
    mesh.GetVertexNeighbours(v, ring);
    const auto& r = ring.Read();
    const int size = static_cast<int>(r.size());
    Point t1(0.0, 0.0, 0.0), t2(0.0, 0.0, 0.0);
    for (int k = 0; k < size; ++k) {
      const Point& q = p[static_cast<std::size_t>(r[static_cast<std::size_t>(k)])];
      AddScaled(t1, q, LoopTangentCosine(size, k));
      // The second tangent uses the cosines shifted by one ring entry; the modulo keeps the index
      // below size, as LoopTangentCosine demands.
      AddScaled(t2, q, LoopTangentCosine(size, (k + 1) % size));
    }
    // This is t2 x t1, so the side the normal points to follows the ring order. A ring (1,0,0),
    // (0,1,0), (-1,0,0), (0,-1,0) gives t1 = (2,0,0), t2 = (0,-2,0) and c = (0,0,4).
    Point c(t2.y * t1.z - t2.z * t1.y, t2.z * t1.x - t2.x * t1.z, t2.x * t1.y - t2.y * t1.x);
    const double length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    if (length > 1e-20) c = Scaled(c, 1.0 / length);
    n[static_cast<std::size_t>(v)] = c;
  } while (mesh.NextVertex(v));
}

// ---- the engine's subdivider

void ZELSubdivideBaseMesh(const hvector<ZELFloatVector3>& baseVertices,
                          const hvector<ZELSimpleTriangle>& baseTriangles,
                          hvector<ZELFloatVector3>& controlPoints, int levels,
                          hvector<ZELFloatVector3>& vertices, hvector<ZELSimpleTriangle>& triangles) {
  ZELSubdivisionConverter converter(baseVertices, baseTriangles);
  converter.SetupWorkspaceVertices(baseVertices);
  if (controlPoints.empty()) {
    converter.SmoothVertices();
    controlPoints = converter.GetVertices();
    // Smoothing has moved the workspace to the limit positions; subdivision has to start from the
    // base vertices again.
    converter.SetupWorkspaceVertices(baseVertices);
  }
  for (int i = 0; i < levels; ++i) converter.SubdivideOnce();
  converter.SmoothVertices();
  vertices = converter.GetVertices();
  triangles = converter.GetTriangles();
}

namespace {

// The solver's callbacks: its vectors run from 1 to n, the converter's
// arrays from 0.
void NormalMatrixProduct(long n, const dvector& v, dvector& out, int, void* user) {
  // The unnamed int is ignored: on a closed, consistently oriented mesh this matrix equals its own
  // transpose, and the preconditioner below is diagonal.
  static_cast<ZELSubdivisionConverter*>(user)->ApplyNormalMatrix(static_cast<std::size_t>(n), v.data(),
                                                                 out.data());
}

void PreconditionerProduct(long n, const dvector& v, dvector& out, int, void* user) {
  static_cast<ZELSubdivisionConverter*>(user)->ApplyPreconditioner(static_cast<std::size_t>(n), v.data(),
                                                                   out.data());
}

}  // namespace

double ZELSubdivisionConverter::FitControlPoints(int levels, const hvector<Point>& targets) {
  if (targets.size() != points.size()) ProgrammingError("error in FitControlPoints");
  const std::size_t N = controlVertices.size();
  const long n = static_cast<long>(3 * N);
  dvector rhs(1, n), x(1, n);
  // The solver's callbacks read the number of steps from this member, so it must be set before the
  // solve.
  levelCount = levels;

  // The right-hand side is the transposed map applied to the targets. The forward map subdivides
  // and then smooths, so the transpose smooths first and then restricts, starting on the fine
  // triangles.
  points = targets;
  SmoothVerticesTransposed();
  for (int l = 0; l < levels; ++l) RestrictOnce();
  UnpackWorkspaceData(3 * N, rhs.data());

  SetupWorkspaceVertices(controlVertices);
  UnpackWorkspaceData(3 * N, x.data());

  Trace("starting to solve... ");
  int iterations = 0;
  double error = 0.0;
  linbcg(n, rhs, x, 1, 1e-6, 300, &iterations, &error, PreconditionerProduct, NormalMatrixProduct, this);
  Trace("%d iterations to solver with error %e", iterations, error);

  // The callbacks leave intermediate results in the workspace, so the solution has to be loaded
  // back explicitly.
  SetWorkspaceFromVector(3 * N, x.data());
  if (N == 0) return 0.0;
  double sum = 0.0;
  const auto& control = controlVertices.Read();
  for (std::size_t i = 0; i < N; ++i) {
    // The solver's vector starts at 1: point 0 occupies entries 1 to 3, point 1 entries 4 to 6.
    const double dx = x[static_cast<long>(3 * i + 1)] - control[i].x;
    const double dy = x[static_cast<long>(3 * i + 2)] - control[i].y;
    const double dz = x[static_cast<long>(3 * i + 3)] - control[i].z;
    sum += dx * dx + dy * dy + dz * dz;
  }
  return sum / static_cast<double>(N);
}

// Loading the input also restores the control triangles, so each call starts at the coarse level
// whatever the previous one left. As many restrictions as subdivisions bring the point count back
// to what the unpacking expects.
void ZELSubdivisionConverter::ApplyNormalMatrix(std::size_t length, const double* in, double* out) {
  SetWorkspaceFromVector(length, in);
  for (int l = 0; l < levelCount; ++l) SubdivideOnce();
  SmoothVertices();
  SmoothVerticesTransposed();
  for (int l = 0; l < levelCount; ++l) RestrictOnce();
  UnpackWorkspaceData(length, out);
}

void ZELSubdivisionConverter::ApplyPreconditioner(std::size_t length, const double* in, double* out) {
  SetWorkspaceFromVector(length, in);
  CountValences();
  // With valence n, a point's share is n/3 control triangles, each becoming 4^levels fine ones
  // with about half a point apiece, so n * 4^levels / 6 estimates its fine points. Valence 6 and
  // two levels give 16.
  const double growth = std::pow(4.0, static_cast<double>(levelCount)) / 6.0;
  hvector<Point> divided;
  auto& w = divided.Write();
  const auto& p = points.Read();
  w.reserve(p.size());
  for (std::size_t v = 0; v < p.size(); ++v) {
    // A point of no triangle stays where it is in the fit; dividing by its
    // valence 0 would make it infinite.
    const int valence = std::max(valences[v], 1);
    w.push_back(Scaled(p[v], 1.0 / (valence * growth)));
  }
  points = divided;
  UnpackWorkspaceData(length, out);
}
