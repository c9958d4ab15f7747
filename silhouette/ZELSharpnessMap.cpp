/*
 * Answers where a mask's outline lies near a point, how sharply it bends there and how wide the
 * region beside it is. Construction does the heavy work: the mask is traced to loops, these are
 * thinned for each scale, curvature is computed per point, and the edges are rasterised in four
 * rotated frames, resolved and flattened. A query picks a direction and a scale, takes the point
 * into that frame and finds the neighbouring crossings of one row by binary search. The flat
 * indexes must describe the same resolved rows as the rasters.
 */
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
// lies at v = r), read from a raster's flat index: prev is the last with
// x <= u and next the first with x > u (-1 where missing). Only the data of a
// crossing is read from the raster's own rows.
struct RowLookup {
  const Row* row = nullptr;
  const double* xs = nullptr;
  const unsigned char* kinds = nullptr;
  // The zero size and the -1 indexes make every Has, Opening and Closing test fail, so a point off
  // the raster needs no separate check.
  int size = 0;
  int prev = -1;
  int next = -1;
  double u = 0.0;

  bool Has(int i) const { return i >= 0 && i < size; }
  bool Opening(int i) const { return Has(i) && kinds[i] == 0; }
  bool Closing(int i) const { return Has(i) && kinds[i] == 1; }
  double X(int i) const { return xs[i]; }
  const CurvNodeData& Data(int i) const { return (*row)[static_cast<std::size_t>(i)].data; }
};

RowLookup LookUp(const ZELCurvRasterPolygon& raster, const ZELSharpnessMap::FlatRaster& flat,
                 const Point& scanPoint) {
  RowLookup look;
  look.u = scanPoint.x;
  // Rounds to the nearest row: 2.4 gives row 2, 2.5 gives row 3. The range is tested on the
  // double, so a huge value never reaches the cast.
  const double row = std::floor(scanPoint.y + 0.5);
  if (!(row >= raster.FirstRow() && row <= raster.LastRow())) return look;
  const int r = static_cast<int>(row);
  look.row = &raster.GetRow(r);
  const std::size_t at = static_cast<std::size_t>(r - raster.FirstRow());
  const int begin = flat.starts[at];
  look.xs = flat.xs.data() + begin;
  look.kinds = flat.kinds.data() + begin;
  look.size = flat.starts[at + 1] - begin;
  // Crossings equal to u count as prev. With xs 2 and 7, u = 2 gives prev 0 and next 1, while u =
  // 8 gives prev 1 and next -1.
  const int index = static_cast<int>(std::upper_bound(look.xs, look.xs + look.size, look.u) - look.xs);
  look.prev = index - 1;
  look.next = index < look.size ? index : -1;
  return look;
}

// One corner test of three loop points: keeps the largest cosine of the angle
// at q and the sine of the turn there.
void CornerTest(const Point& p, const Point& q, const Point& r, double& best, double& sine) {
  const Point e{q.x - p.x, q.y - p.y};
  const Point g{q.x - r.x, q.y - r.y};
  const double c = e.Length() * g.Length();
  if (std::abs(c) < 1e-12) return;
  // Both vectors end at q, so a straight run gives -1, a right angle 0 and a fold back 1.
  const double cosine = e.Dot(g) / c;
  if (cosine > best) {
    best = cosine;
    // Positive when the path turns from +x towards +y: (0, 0), (1, 0), (1, 1) gives 1.
    sine = -(e.x * g.y - e.y * g.x) / c;
  }
}

// Maps the cosine range -1 to 1 onto 0 to 1. With a = 2 and m = 1 the size is 2 instead, above
// anything an angle can give.
double SharpnessOf(double best, double sine, int a, int m) {
  double value = a > m ? static_cast<double>(a) / m : (best + 1.0) * 0.5;
  return sine < 0.0 ? -value : value;
}

}  // namespace

// The factor k is the tangent of 67.5 degrees, so each direction owns an equal share of the
// circle. (5, 2) gives 0 because 5 > 4.83, while (2, 1) falls through to the diagonals and gives
// 2.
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

// Each case is a rotation without mirroring, hence the -p.x in case 1, so one polarity setting
// fits all four frames. Only v is divided by h: rows lie h pixels apart while u keeps pixel
// lengths.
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
  // Short loops cut the window: 8 points give m = 1, so a = 2 becomes d = 1.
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
    // The corner is tried at i - d, i and i + d, so a bend slightly beside the point still
    // registers.
    CornerTest(at(i - 2 * d), at(i - d), at(i), best, sine);
    CornerTest(at(i - d), at(i), at(i + d), best, sine);
    CornerTest(at(i), at(i + d), at(i + 2 * d), best, sine);
    out.sharpness = SharpnessOf(best, sine, a, m);
    // best and sine carry over from the short window, so the wide value is never smaller in size.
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

// Distance across the loop's start counts too: positions 2 and 97 on a loop of 100 are 5 apart,
// not 95.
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
      // Thinning thus leaves at least four points: n = 4h keeps the indexes 0, h, 2h and 3h.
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
    // AddEdge throws for rows below the first one, so each raster's start must be known before any
    // edge is added. The lowest v of the box corners bounds that of all loop points. With no loop
    // kept, the rasters stay without rows and look-ups find nothing.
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
    for (ZELCurvRasterPolygon& raster : rasters) {
      // Flattening has to follow resolving, which reorders and drops nodes: RowLookup::Data uses a
      // flat index to read the raster's own row.
      raster.ResolveSpans();
      FlatRaster& flat = flats.emplace_back();
      flat.starts.reserve(static_cast<std::size_t>(raster.RowCount()) + 1);
      flat.starts.push_back(0);
      for (int r = raster.FirstRow(); r <= raster.LastRow(); ++r) {
        for (const Node& node : raster.GetRow(r)) {
          flat.xs.push_back(node.x);
          flat.kinds.push_back(static_cast<unsigned char>(node.kind));
        }
        // A row ends where the next one starts, so an empty row repeats the value.
        flat.starts.push_back(static_cast<int>(flat.xs.size()));
      }
    }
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
  const CurvNodeData* chosenData = nullptr;
  int h = 1;
  if (Finite(point) && Finite(direction) && std::isfinite(scale)) {
    const int j = ClassifyScanDirection(direction);
    const int i = ScaleIndex(scale);
    h = 1 << i;
    const RowLookup look = LookUp(Raster(i, j), Flat(i, j), ToScanFrame(point, j, h));
    // u does not depend on h, so 1.0 will do. A walk towards smaller u leaves a span at its
    // opening node, which is why the two branches below swap the kinds.
    backwards = ToScanFrame(direction, j, 1.0).x < 0;
    const int prev = look.prev;
    const int next = look.next;
    int low = -1;
    int high = -1;
    if (!backwards) {
      if (look.Closing(next))
        high = next;
      else if (look.Opening(next))
        high = look.Has(next + 1) ? next + 1 : -1;
      if (look.Closing(prev)) low = prev;
    } else {
      if (look.Opening(prev))
        low = prev;
      else if (look.Closing(prev))
        low = look.Has(prev - 1) ? prev - 1 : -1;
      if (look.Opening(next)) high = next;
    }
    int chosen = -1;
    // Both exist only when the point lies in a gap between spans. Distances 7 and 10 choose the
    // first, as 7 < 8; 9 and 10 choose neither, and the edge counts as not found.
    if (low != -1 && high != -1) {
      const double dLow = std::abs(look.X(low) - look.u), dHigh = std::abs(look.X(high) - look.u);
      if (dLow < 0.8 * dHigh)
        chosen = low;
      else if (dHigh < 0.8 * dLow)
        chosen = high;
    } else {
      chosen = low != -1 ? low : high;
    }
    if (chosen != -1) {
      offset = look.X(chosen) - look.u;
      found = std::abs(offset) <= reach;
      if (!found) offset = std::copysign(reach, offset);
      // This points into the map's own rows, so it stays valid after look is gone.
      if (found) chosenData = &look.Data(chosen);
    }
  }
  // offset runs along u but distance along direction, hence the flip. direction is not normalised
  // here, so distance is in pixels only for a unit vector.
  distance = backwards ? -offset : offset;
  target = {point.x + distance * direction.x, point.y + distance * direction.y};
  if (!found) return {0.0, 0.0};
  // The weight of the double window grows from 0 at the scale's step to 1
  // at the next one.
  const double f = std::clamp((scale - h) / h, 0.0, 1.0);
  const CurvNodeData& c = *chosenData;
  // At scale 3, h is 2 and f is 0.5: values of the same sign are averaged, opposite signs give the
  // wide one.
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
  // Direction 0 with h = 1 leaves a point unchanged, so it is passed as it is. A point on an
  // opening crossing is inside, one on a closing crossing outside.
  const RowLookup look = LookUp(Raster(0, 0), Flat(0, 0), point);
  return look.Opening(look.prev);
}

bool ZELSharpnessMap::MeasureSilhouetteSpan(const Point& point, const Point& direction, double scale,
                                            double& width, double& gap) const {
  width = 0.0;
  gap = 0.0;
  if (!Finite(point) || !Finite(direction) || !std::isfinite(scale)) return false;
  const int j = ClassifyScanDirection(direction);
  const int i = ScaleIndex(scale);
  const int h = 1 << i;
  const RowLookup look = LookUp(Raster(i, j), Flat(i, j), ToScanFrame(point, j, h));
  const int prev = look.prev;
  const int next = look.next;
  // Set before the checks below, so gap can be non-zero even when the result is false.
  if (look.Closing(prev) && look.Has(next)) gap = std::abs(look.X(next) - look.X(prev));
  int opening = -1;
  int closing = -1;
  auto startingAtNext = [&] {
    opening = next;
    closing = look.Has(next + 1) ? next + 1 : -1;
  };
  auto endingAtPrev = [&] {
    opening = look.Has(prev - 1) ? prev - 1 : -1;
    closing = prev;
  };
  if (look.Closing(prev) && look.Opening(next)) {
    // A point midway between two spans takes the one at larger u.
    if (std::abs(look.u - look.X(next)) <= std::abs(look.u - look.X(prev)))
      startingAtNext();
    else
      endingAtPrev();
  } else if (look.Closing(prev)) {
    endingAtPrev();
  } else if (look.Opening(next)) {
    startingAtNext();
  } else {
    // Inside a span prev opens it and next closes it; on an empty row both are -1 and the check
    // below returns false.
    opening = prev;
    closing = next;
  }
  if (!look.Has(opening) || !look.Has(closing)) return false;
  const double limit = 10.0 * scale;
  if (std::abs(look.X(opening) - look.u) > limit || std::abs(look.X(closing) - look.u) > limit) return false;
  width = std::abs(look.X(closing) - look.X(opening));
  // The limit counts loop points, which thinning sets h traced points apart: scale 6 has h = 4, so
  // 48 becomes 12.
  return AreFarApartOnOutline(look.Data(opening), look.Data(closing), 8.0 * scale / h);
}
