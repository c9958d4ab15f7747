#include "silhouette/ZELSharpnessMap.h"

#include <algorithm>
#include <cmath>

#include "core/Trace.h"
#include "silhouette/ZELBoundaryTracer.h"

namespace {

using Point = CVGFixedSizeVector<2>;
using Node = ZELCurvRasterPolygon::Node;
using Row = ZELCurvRasterPolygon::Row;

const double kInvRoot2 = 1.0 / std::sqrt(2.0);

Point UnitPointOrZero(const Point& v) {
  const double length = v.Length();
  if (!(length > 0.0) || !std::isfinite(length)) return {0.0, 0.0};
  return {v.x / length, v.y / length};
}

bool Finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The crossings of the row line nearest to a point of the scan plane (row r
// lies at v = r): prev is the
// last with x <= u and next the first with x > u (-1 where missing).
struct RowLookup {
  const Row* row = nullptr;
  int prev = -1;
  int next = -1;
  double u = 0.0;

  const Node* At(int i) const {
    return row != nullptr && i >= 0 && i < static_cast<int>(row->size()) ? &(*row)[static_cast<std::size_t>(i)]
                                                                           : nullptr;
  }
};

template <class Raster>
RowLookup LookUp(const Raster& raster, const Point& scanPoint) {
  RowLookup look;
  look.u = scanPoint.x;
  const double row = std::floor(scanPoint.y + 0.5);
  if (!(row >= raster.FirstRow() && row <= raster.LastRow())) return look;
  look.row = &raster.GetRow(static_cast<int>(row));
  const auto after = std::upper_bound(look.row->begin(), look.row->end(), look.u,
                                      [](double u, const auto& node) { return u < node.x; });
  const int index = static_cast<int>(after - look.row->begin());
  look.prev = index - 1;
  look.next = index < static_cast<int>(look.row->size()) ? index : -1;
  return look;
}

bool Opening(const Node* n) { return n != nullptr && n->kind == 0; }
bool Closing(const Node* n) { return n != nullptr && n->kind == 1; }

// One corner test of three loop points: keeps the largest cosine of the angle
// at q and the sine of the turn there.
void CornerTest(const Point& p, const Point& q, const Point& r, double& best, double& sine) {
  const Point e{q.x - p.x, q.y - p.y};
  const Point g{q.x - r.x, q.y - r.y};
  const double c = e.Length() * g.Length();
  if (std::abs(c) < 1e-12) return;
  const double cosine = e.Dot(g) / c;
  if (cosine > best) {
    best = cosine;
    sine = -(e.x * g.y - e.y * g.x) / c;
  }
}

double SharpnessOf(double best, double sine, int a, int m) {
  double value = a > m ? static_cast<double>(a) / m : (best + 1.0) * 0.5;
  return sine < 0.0 ? -value : value;
}

}  // namespace

int ClassifyScanDirection(const Point& d) {
  const double k = 1.0 + std::sqrt(2.0);
  const double ax = std::abs(d.x), ay = std::abs(d.y);
  if (ax > ay) {
    if (ax > k * ay) return 0;
  } else if (ay > k * ax) {
    return 1;
  }
  auto sign = [](double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
  return sign(d.x) == sign(d.y) ? 2 : 3;
}

Point ToScanFrame(const Point& p, int j, double h) {
  switch (j) {
    case 0:
      return {p.x, p.y / h};
    case 1:
      return {p.y, -p.x / h};
    case 2:
      return {(p.x + p.y) * kInvRoot2, (p.y - p.x) * kInvRoot2 / h};
    default:
      return {(p.x - p.y) * kInvRoot2, (p.x + p.y) * kInvRoot2 / h};
  }
}

int ScaleIndex(double scale) {
  int i = 0;
  while (i + 1 < ZELSharpnessMap::kScales && std::ldexp(1.0, i + 1) <= scale) ++i;
  return i;
}

std::vector<CurvNodeData> ComputeLoopCurvature(const ZELLoop2D& loop, int a) {
  const int n = static_cast<int>(loop.size());
  std::vector<CurvNodeData> data(static_cast<std::size_t>(n));
  if (n == 0) return data;
  // Loops of fewer than 8 points would give m = 0: no window at all.
  const int m = std::max(n / 4 - 1, 1);
  const int d = std::min(m, a);
  auto at = [&](int i) -> const Point& {
    const int k = ((i % n) + n) % n;
    return loop[static_cast<std::size_t>(k)];
  };
  for (int i = 0; i < n; ++i) {
    CurvNodeData& out = data[static_cast<std::size_t>(i)];
    out.position = static_cast<float>(i);
    out.loopLength = static_cast<float>(n);
    double best = -1.0, sine = 0.0;
    CornerTest(at(i - 2 * d), at(i - d), at(i), best, sine);
    CornerTest(at(i - d), at(i), at(i + d), best, sine);
    CornerTest(at(i), at(i + d), at(i + 2 * d), best, sine);
    out.sharpness = SharpnessOf(best, sine, a, m);
    CornerTest(at(i - 2 * d), at(i), at(i + 2 * d), best, sine);
    out.wideSharpness = SharpnessOf(best, sine, a, m);
    const Point& ahead = at(i + d);
    const Point& behind = at(i - d);
    out.tangent = UnitPointOrZero({ahead.x - behind.x, ahead.y - behind.y});
    const Point& ahead2 = at(i + 2 * d);
    const Point& behind2 = at(i - 2 * d);
    out.wideTangent = UnitPointOrZero({ahead2.x - behind2.x, ahead2.y - behind2.y});
  }
  return data;
}

bool AreFarApartOnOutline(const CurvNodeData& a, const CurvNodeData& b, double limit) {
  if (a.loopLength != b.loopLength) return true;
  const double apart = std::abs(static_cast<double>(a.position) - b.position);
  return std::min(apart, a.loopLength - apart) > limit;
}

ZELSharpnessMap::ZELSharpnessMap(const CVGMemoryArray2D<char>& mask) {
  hvector<ZELLoop2D> loops;
  ZELBoundaryTracer tracer(1, 0, 2.0, 3);
  tracer.TraceToLoops(mask, loops);
  loopCount = static_cast<int>(loops.size());
  Trace("found %d loops", loopCount);

  for (int s = 0; s < kScales; ++s) {
    const int h = 1 << s;
    std::vector<ZELLoop2D> kept;
    for (const ZELLoop2D& loop : loops) {
      const std::size_t n = loop.size();
      if (n < static_cast<std::size_t>(4 * h)) continue;
      ZELLoop2D sub;
      for (std::size_t k = 0; k < n; k += static_cast<std::size_t>(h)) sub.push_back(loop[k]);
      kept.push_back(sub);
    }
    loopsAtScale.push_back(static_cast<int>(kept.size()));

    double xMin = 1e6, yMin = 1e6, xMax = -1e6, yMax = -1e6;
    for (const ZELLoop2D& loop : kept)
      for (const Point& p : loop) {
        xMin = std::min(xMin, p.x);
        xMax = std::max(xMax, p.x);
        yMin = std::min(yMin, p.y);
        yMax = std::max(yMax, p.y);
      }
    const Point corners[4] = {{xMin, yMin}, {xMax, yMin}, {xMax, yMax}, {xMin, yMax}};
    std::vector<ZELCurvRasterPolygon> rasters;
    for (int j = 0; j < kDirections; ++j) {
      double vMin = ToScanFrame(corners[0], j, h).y;
      for (const Point& c : corners) vMin = std::min(vMin, ToScanFrame(c, j, h).y);
      rasters.emplace_back(static_cast<int>(std::floor(vMin)), false);
      if (s == 0 && j == 0) silhouette = ZELSimpleRasterPolygon(static_cast<int>(std::floor(vMin)), false);
    }

    const int a = s == 0 ? 2 : 1;
    for (const ZELLoop2D& loop : kept) {
      const std::vector<CurvNodeData> data = ComputeLoopCurvature(loop, a);
      const std::size_t n = loop.size();
      for (int j = 0; j < kDirections; ++j) {
        ZELCurvRasterPolygon& raster = rasters[static_cast<std::size_t>(j)];
        for (std::size_t k = 1; k <= n; ++k) {
          const Point& p0 = loop[k - 1];
          const Point& p1 = loop[k % n];
          raster.AddEdge(ToScanFrame(p0, j, h), ToScanFrame(p1, j, h), data[k - 1], data[k % n]);
          if (s == 0 && j == 0) silhouette.AddEdge(p0, p1);
        }
      }
    }
    for (ZELCurvRasterPolygon& raster : rasters) raster.ResolveSpans();
    if (s == 0) silhouette.ResolveSpans();
    scales.push_back(std::move(rasters));
  }
}

ZELSharpnessMap::~ZELSharpnessMap() = default;

Point ZELSharpnessMap::LocateSilhouetteEdge(const Point& point, const Point& direction, double reach,
                                            double scale, bool& found, Point& target, double& distance,
                                            double& sharpness) const {
  sharpness = 0.0;
  found = false;
  double offset = -reach;
  bool backwards = false;
  const Node* chosen = nullptr;
  int h = 1;
  if (Finite(point) && Finite(direction) && std::isfinite(scale)) {
    const int j = ClassifyScanDirection(direction);
    const int i = ScaleIndex(scale);
    h = 1 << i;
    const RowLookup look = LookUp(Raster(i, j), ToScanFrame(point, j, h));
    backwards = ToScanFrame(direction, j, 1.0).x < 0;
    const Node* prev = look.At(look.prev);
    const Node* next = look.At(look.next);
    const Node* low = nullptr;
    const Node* high = nullptr;
    if (!backwards) {
      if (Closing(next))
        high = next;
      else if (Opening(next))
        high = look.At(look.next + 1);
      if (Closing(prev)) low = prev;
    } else {
      if (Opening(prev))
        low = prev;
      else if (Closing(prev))
        low = look.At(look.prev - 1);
      if (Opening(next)) high = next;
    }
    if (low != nullptr && high != nullptr) {
      const double dLow = std::abs(low->x - look.u), dHigh = std::abs(high->x - look.u);
      if (dLow < 0.8 * dHigh)
        chosen = low;
      else if (dHigh < 0.8 * dLow)
        chosen = high;
    } else {
      chosen = low != nullptr ? low : high;
    }
    if (chosen != nullptr) {
      offset = chosen->x - look.u;
      found = std::abs(offset) <= reach;
      if (!found) offset = std::copysign(reach, offset);
    }
  }
  distance = backwards ? -offset : offset;
  target = {point.x + distance * direction.x, point.y + distance * direction.y};
  if (!found) return {0.0, 0.0};
  // The weight of the double window grows from 0 at the scale's step to 1
  // at the next one.
  const double f = std::clamp((scale - h) / h, 0.0, 1.0);
  const CurvNodeData& c = chosen->data;
  sharpness = BlendSharpness(f, c.sharpness, c.wideSharpness);
  return UnitPointOrZero({(1.0 - f) * c.tangent.x + f * c.wideTangent.x, (1.0 - f) * c.tangent.y + f * c.wideTangent.y});
}

Point ZELSharpnessMap::LocateSilhouetteEdge(const Point& point, const Point& direction, double reach,
                                            double scale, bool& found, Point& target,
                                            double& distance) const {
  double sharpness;
  return LocateSilhouetteEdge(point, direction, reach, scale, found, target, distance, sharpness);
}

bool ZELSharpnessMap::IsInsideSilhouette(const Point& point) const {
  if (!Finite(point)) return false;
  const RowLookup look = LookUp(Raster(0, 0), point);
  return Opening(look.At(look.prev));
}

bool ZELSharpnessMap::MeasureSilhouetteSpan(const Point& point, const Point& direction, double scale,
                                            double& width, double& gap) const {
  width = 0.0;
  gap = 0.0;
  if (!Finite(point) || !Finite(direction) || !std::isfinite(scale)) return false;
  const int j = ClassifyScanDirection(direction);
  const int i = ScaleIndex(scale);
  const int h = 1 << i;
  const RowLookup look = LookUp(Raster(i, j), ToScanFrame(point, j, h));
  const Node* prev = look.At(look.prev);
  const Node* next = look.At(look.next);
  if (Closing(prev) && next != nullptr) gap = std::abs(next->x - prev->x);
  const Node* opening = nullptr;
  const Node* closing = nullptr;
  auto startingAtNext = [&] {
    opening = next;
    closing = look.At(look.next + 1);
  };
  auto endingAtPrev = [&] {
    opening = look.At(look.prev - 1);
    closing = prev;
  };
  if (Closing(prev) && Opening(next)) {
    if (std::abs(look.u - next->x) <= std::abs(look.u - prev->x))
      startingAtNext();
    else
      endingAtPrev();
  } else if (Closing(prev)) {
    endingAtPrev();
  } else if (Opening(next)) {
    startingAtNext();
  } else {
    opening = prev;
    closing = next;
  }
  if (opening == nullptr || closing == nullptr) return false;
  const double limit = 10.0 * scale;
  if (std::abs(opening->x - look.u) > limit || std::abs(closing->x - look.u) > limit) return false;
  width = std::abs(closing->x - opening->x);
  return AreFarApartOnOutline(opening->data, closing->data, 8.0 * scale / h);
}
