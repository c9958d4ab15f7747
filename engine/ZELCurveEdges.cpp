/*
 * Looks for the places where image colours change fastest near a curve and turns them into
 * directions and control-point corrections. FindCurveEdgePoint is the base step and scans one
 * short line. FindEdgeDirection adds up its strengths along rays taken from the direction table,
 * while FitCurveSegmentToEdges treats the points it returns as offsets and multiplies them by the
 * matrices from CurveFitTables. Both tables are built on first use and only read afterwards, so
 * the calls need no set order. An image that HasEdgeImage rejects yields strength 0, a zero
 * direction or zero corrections.
 */
#include "engine/ZELCurveEdges.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/CVGException.h"

namespace {

constexpr int kDirections = 90;  // 4-degree steps
constexpr int kMaxEdgeSamples = 17;

using Directions = std::array<ZELCurveVector, kDirections>;

// Entry k points at 4k degrees, so 90 entries make one full turn: k = 0 is (1, 0) and k = 45 is
// (-1, 0) up to rounding. kDirections and the factor 4.0 must change together.
const Directions& DirectionTable() {
  static const Directions table = [] {
    Directions t;
    for (int k = 0; k < kDirections; ++k) {
      const double angle = k * 4.0 * std::numbers::pi / 180.0;
      t[static_cast<std::size_t>(k)] = {std::cos(angle), std::sin(angle)};
    }
    return t;
  }();
  return table;
}

// Sample count for the half-length h: trunc(2h + 0.5) within 5 .. 17, odd.
int EdgeSampleCount(double h) {
  // h = 3 gives trunc(6.5) = 6, raised to 7. An odd count puts a sample on the middle of the line,
  // the fallback of FindCurveEdgePoint. NaN fails c >= 5 and gives 5, and the cap comes before the
  // cast because converting an out-of-range double to int is undefined.
  const double c = std::trunc(2.0 * h + 0.5);
  int count = !(c >= 5.0) ? 5 : c > kMaxEdgeSamples ? kMaxEdgeSamples : static_cast<int>(c);
  if (count % 2 == 0) ++count;
  return count;
}

template <class Row>
CVGMatrix TabulateCubic(int n, const char* name, Row row) {
  // A single row would make the division by n - 1 below a division by zero.
  if (n < 2) throw CVGException(name);
  CVGMatrix m(n, 4);
  for (int k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / (n - 1);
    const std::array<double, 4> values = row(t);
    for (int j = 0; j < 4; ++j) m.SetElement(k, j, values[static_cast<std::size_t>(j)]);
  }
  return m;
}

}  // namespace

CVGMatrix BernsteinMatrix(int n) {
  return TabulateCubic(n, "BernsteinMatrix", [](double t) {
    const double s = 1.0 - t;
    return std::array<double, 4>{s * s * s, 3.0 * t * s * s, 3.0 * t * t * s, t * t * t};
  });
}

CVGMatrix BernsteinDerivativeMatrix(int n) {
  return TabulateCubic(n, "BernsteinDerivativeMatrix", [](double t) {
    const double s = 1.0 - t;
    return std::array<double, 4>{-3.0 * s * s, 3.0 * s * s - 6.0 * t * s, 6.0 * t * s - 3.0 * t * t,
                                 3.0 * t * t};
  });
}

const ZELCurveFitTables& CurveFitTables() {
  static const ZELCurveFitTables tables = [] {
    constexpr int n = ZELCurveFitTables::kSamples;
    ZELCurveFitTables t{};
    const CVGMatrix b = BernsteinMatrix(n);
    const CVGMatrix d = BernsteinDerivativeMatrix(n);
    const CVGMatrix bt = b.Transpose();
    // b is 17 x 4, so solve is 4 x 17: applied to 17 sample offsets it yields the four point moves
    // that reproduce them best.
    const CVGMatrix solve = (bt * b).Inverse() * bt;
    CVGMatrix b2(n, 2);
    for (int k = 0; k < n; ++k) {
      b2.SetElement(k, 0, b.GetElement(k, 2));
      b2.SetElement(k, 1, b.GetElement(k, 3));
    }
    const CVGMatrix b2t = b2.Transpose();
    // Solved separately because fixing P0 and P1 changes the best moves of P2 and P3; the last two
    // rows of solve would assume that all four points move.
    const CVGMatrix solveEnd = (b2t * b2).Inverse() * b2t;
    for (int k = 0; k < n; ++k) {
      for (int j = 0; j < 4; ++j) {
        t.basis[k][j] = b.GetElement(k, j);
        t.derivative[k][j] = d.GetElement(k, j);
        t.solve[j][k] = solve.GetElement(j, k);
      }
      for (int j = 0; j < 2; ++j) t.solveEnd[j][k] = solveEnd.GetElement(j, k);
    }
    return t;
  }();
  return tables;
}

ZELEdgePoint FindCurveEdgePoint(const ZELCurveVector& p, const ZELCurveVector& n, double h,
                                const ZELRGBImage& image) {
  if (!HasEdgeImage(image)) return {p, 0.0};
  if (h >= 34.0) h = 34.0;
  // The count reaches 17 at h = 7.75, so longer lines are only sampled more coarsely: at the cap
  // of 34 the samples lie 68 / 16 = 4.25 apart.
  const int count = EdgeSampleCount(h);
  const ZELCurveVector a = p + h * n;
  const ZELCurveVector ab = (p - h * n) - a;
  const ZELCurveVector side = ZELCurveVector(-n.y, n.x) * (0.1 * h + 1.5);

  // Mean colour of each sample and its two neighbours across the line.
  std::array<ZELFloatVector3, kMaxEdgeSamples> colours;
  auto samplePoint = [&](int k) { return a + (static_cast<double>(k) / (count - 1)) * ab; };
  for (int k = 0; k < count; ++k) {
    const ZELCurveVector s = samplePoint(k);
    const ZELFloatVector3 c0 = SampleImageAtPoint(image, s.x, s.y);
    const ZELFloatVector3 c1 = SampleImageAtPoint(image, s.x + side.x, s.y + side.y);
    const ZELFloatVector3 c2 = SampleImageAtPoint(image, s.x - side.x, s.y - side.y);
    ZELFloatVector3& c = colours[static_cast<std::size_t>(k)];
    c.x = static_cast<float>((double(c0.x) + c1.x + c2.x) / 3.0);
    c.y = static_cast<float>((double(c0.y) + c1.y + c2.y) / 3.0);
    c.z = static_cast<float>((double(c0.z) + c1.z + c2.z) / 3.0);
  }

  int best = (count - 1) / 2;
  double bestStrength = 0.0;
  // The gradient at k compares the samples on both sides of it, so the two end samples can never
  // be chosen.
  for (int k = 1; k < count - 1; ++k) {
    const ZELFloatVector3& before = colours[static_cast<std::size_t>(k - 1)];
    const ZELFloatVector3& after = colours[static_cast<std::size_t>(k + 1)];
    const double dr = double(after.x) - before.x;
    const double dg = double(after.y) - before.y;
    const double db = double(after.z) - before.z;
    const double g = std::sqrt(dr * dr + dg * dg + db * db);
    // Written as a negation so that a NaN gradient is skipped too.
    if (!(g > 4.0)) continue;
    const ZELFloatVector3& c = colours[static_cast<std::size_t>(k)];
    const double mean = (double(c.x) + c.y + c.z) / 3.0;
    // The factor runs from 1.0 for black down to about 0.7 for white: a contrast of 40 counts 40
    // at mean 0 and 34 at mean 128. On equal strengths the earlier sample stays.
    const double strength = g * ((1.0 - mean / 256.0) * 0.3 + 0.7);
    if (strength > bestStrength) {
      bestStrength = strength;
      best = k;
    }
  }
  return {samplePoint(best), bestStrength};
}

ZELCurveVector FindEdgeDirection(const ZELCurveVector& p, double r, const ZELRGBImage& image,
                                 const ZELCurveVector& preferred) {
  const ZELCurveVector none(0.0, 0.0);
  if (!HasEdgeImage(image)) return none;
  const double d = std::max(2.0, 1.5 * r);
  const double h = std::max(1.0, d / 6.0);
  // d is at least 2, so n is at least 2 and the divisions by n are valid. r = 10 gives d = 15, h =
  // 2.5 and points 1.5 apart.
  const int n = static_cast<int>(std::min(10.0, std::trunc(d)));

  const double preferredLength = preferred.Length();
  const bool hasPreferred = preferredLength > 0.0 && std::isfinite(preferredLength);
  const ZELCurveVector unitPreferred = hasPreferred ? preferred / preferredLength : none;

  double bestWeighted = -1.0;
  ZELCurveVector best = none;
  double total = 0.0;
  int tried = 0;
  for (const ZELCurveVector& u : DirectionTable()) {
    const double along = u.Dot(unitPreferred);
    if (hasPreferred && along < 0.0) continue;
    const ZELCurveVector normal(-u.y, u.x);
    double sum = 0.0;
    for (int j = 0; j <= n; ++j)
      sum += FindCurveEdgePoint(p + (static_cast<double>(j) / n * d) * u, normal, h, image).strength;
    const double score = sum / n;
    // along is the cosine to the preferred direction: a parallel ray keeps its full score, a
    // perpendicular one 0.8 of it.
    const double weighted = hasPreferred ? score * (0.8 + 0.2 * along) : score;
    if (weighted > bestWeighted) {
      bestWeighted = weighted;
      best = u;
    }
    total += score;
    ++tried;
  }
  // The mean is taken over unweighted scores of the directions tried: with a mean of 12 the best
  // must reach 26.4, with a mean of 5 the floor of 20 decides.
  if (tried == 0 || !IsEdgeDirectionAccepted(bestWeighted, total / tried)) return none;
  return best;
}

std::array<ZELCurveVector, 4> FitCurveSegmentToEdges(const ZELCurveVector& p0,
                                                     const ZELCurveVector& p1,
                                                     const ZELCurveVector& p2,
                                                     const ZELCurveVector& p3,
                                                     const ZELRGBImage& image, bool constrained) {
  std::array<ZELCurveVector, 4> corrections{};
  corrections.fill(ZELCurveVector(0.0, 0.0));
  if (!HasEdgeImage(image)) return corrections;

  constexpr int n = ZELCurveFitTables::kSamples;
  const ZELCurveFitTables& tables = CurveFitTables();
  const std::array<const ZELCurveVector*, 4> points{&p0, &p1, &p2, &p3};
  const double h = 0.02 * (p3 - p0).Length() + 1.0;

  std::array<ZELCurveVector, n> residuals;
  for (int k = 0; k < n; ++k) {
    ZELCurveVector at(0.0, 0.0);
    ZELCurveVector tangent(0.0, 0.0);
    for (int j = 0; j < 4; ++j) {
      at += tables.basis[k][j] * *points[static_cast<std::size_t>(j)];
      tangent += tables.derivative[k][j] * *points[static_cast<std::size_t>(j)];
    }
    const double length = tangent.Length();
    // A zero tangent gives a zero normal; all samples then fall on one spot, no gradient appears
    // and the residual is zero.
    const ZELCurveVector normal =
        length > 0.0 ? ZELCurveVector(-tangent.y / length, tangent.x / length) : ZELCurveVector(0.0, 0.0);
    // Where no edge is found the residual is zero, which still takes part in the fit and holds the
    // curve in place there.
    residuals[static_cast<std::size_t>(k)] = FindCurveEdgePoint(at, normal, h, image).point - at;
  }

  auto apply = [&](const double(&row)[n]) {
    ZELCurveVector c(0.0, 0.0);
    for (int k = 0; k < n; ++k) c += row[k] * residuals[static_cast<std::size_t>(k)];
    return c;
  };
  if (constrained) {
    corrections[2] = apply(tables.solveEnd[0]);
    corrections[3] = apply(tables.solveEnd[1]);
  } else {
    for (int j = 0; j < 4; ++j) corrections[static_cast<std::size_t>(j)] = apply(tables.solve[j]);
  }
  return corrections;
}
