/*
 * Turns closed contours that cross themselves or one another into loops that do not. UncrossLoops
 * gathers overlapping segment pairs through a box sweep, records meetings as links in linkSets
 * (one ordered set per loop), reduces points where several paths cross to one link per path, and
 * re-traces the loops by changing path at links. ClassifyLoops then numbers the results by
 * nesting, and the contour helpers keep one class. ClipToRectangle feeds its own links to the same
 * re-tracing. The working state lives in the object, so one uncrosser serves one call at a time.
 */
#include "silhouette/ZELLoopUncrosser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "geometry/CVGPlanarTests.h"
#include "geometry/ZELBoxSweep.h"
#include "silhouette/ZELPolygonSet2D.h"

namespace {

using Point = CVGFixedSizeVector<2>;

int Orientation(const Point& a, const Point& b, const Point& c) {
  return ZELTriangleOrientation(a, b, c);
}

// The side of p against the path q -> r -> s: +1 on its right (x to the
// right, y up), -1 on its left, 0 on one of its two legs. legInCollinear
// tells whether p lies on the line of the leg q -> r.
int CornerSide(const Point& p, const Point& q, const Point& r, const Point& s,
               bool* legInCollinear = nullptr) {
  // A positive orientation puts the third point on the right. Where the path turns left or runs
  // straight (a <= 0), the right side is whatever lies right of either leg; where it turns right,
  // a point must be right of both.
  const int a = Orientation(q, r, s);
  const int b = Orientation(q, r, p);
  const int c = Orientation(r, s, p);
  if (legInCollinear) *legInCollinear = b == 0;
  if (b != 0 && c != 0) {
    const bool right = (a <= 0 && (b > 0 || c > 0)) || (a > 0 && b > 0 && c > 0);
    return right ? 1 : -1;
  }
  // Here p lies on the line of a leg. For q (0,0), r (1,0), s (1,1), a left turn, p (0.5,0) is
  // left of the second leg and gives 1 - 1 = 0, on the leg; p (2,0) is right of it and gives 1 - 0
  // = 1.
  return (a <= 0 ? 1 : 0) - (b + c < 1 ? 1 : 0);
}

// The parameter of p projected on segment q -> r when p lies on its line
// strictly between its ends; -1 otherwise.
double InteriorParameter(const Point& p, const Point& q, const Point& r) {
  if (Orientation(q, r, p) != 0) return -1.0;
  const Point d = r - q;
  const double length2 = d.SquaredLength();
  if (length2 == 0.0) return -1.0;
  const double t = (p - q).Dot(d) / length2;
  return t > 0.0 && t < 1.0 ? t : -1.0;
}

// Differing flags mean that the other path changes sides here, a crossing; equal flags mark a mere
// touch, which RemoveDegenerateLinks drops in the end.
bool OnlyFlag(const ZELCrossLink& link) { return link.firstFlag != link.secondFlag; }

constexpr double kRange = 1073741824.0;  // 2^30: integer boxes stay in an int

}  // namespace

void ZELLoopUncrosser::Fail(const char* reason) {
  Trace("ERROR - %s", reason);
  throw CVGException(reason);
}

void ZELLoopUncrosser::ListLinks() const {
  for (const LinkSet& set : linkSets)
    for (const ZELCrossLink& l : set) {
      std::string words;
      if (l.degenerate) words += "degenerate ";
      if (l.firstFlag) words += "in  ";
      if (l.secondFlag) words += "out ";
      Trace("%d %f <-> %d %f at %f %f %s", l.loop, l.position, l.otherLoop, l.otherPosition,
            l.point.x, l.point.y, words.c_str());
    }
}

void ZELLoopUncrosser::UncrossLoops(const hvector<ZELSimpleClosedContour>& loops,
                                    hvector<ZELSimpleClosedContour>& out) {
  // Clears input on each way out, exceptions included, since it points to the caller's list.
  struct Reset {
    const hvector<ZELSimpleClosedContour>*& input;
    ~Reset() { input = nullptr; }
  } reset{input};

  std::size_t segments = 0;
  for (const ZELSimpleClosedContour& loop : loops) {
    segments += loop.Points().size();
    for (const Point& p : loop.Points())
      if (!(std::abs(p.x) <= kRange && std::abs(p.y) <= kRange)) throw CVGException("out of range");
  }
  if (segments > static_cast<std::size_t>(INT_MAX)) throw CVGException("out of memory");
  std::vector<SegmentPair> pairs;
  // The sweep is given pointers into pairs, so the vector must not reallocate while boxes are
  // added.
  pairs.reserve(segments);
  ZELBoxSweep sweep(static_cast<int>(segments));
  for (int l = 0; l < static_cast<int>(loops.size()); ++l) {
    const hvector<Point>& points = loops[static_cast<std::size_t>(l)].Points();
    const int n = static_cast<int>(points.size());
    for (int k = 0; k < n; ++k) {
      const Point& p = points[static_cast<std::size_t>(k)];
      const Point& q = points[static_cast<std::size_t>((k + 1) % n)];
      // Rounded outwards and widened by one, so that segments which only touch still overlap. A
      // segment from (0.2, 3.0) to (2.5, 1.1) gets the box -1, 0, 4, 4.
      const int box[4] = {static_cast<int>(std::floor(std::min(p.x, q.x))) - 1,
                          static_cast<int>(std::floor(std::min(p.y, q.y))) - 1,
                          static_cast<int>(std::ceil(std::max(p.x, q.x))) + 1,
                          static_cast<int>(std::ceil(std::max(p.y, q.y))) + 1};
      pairs.push_back({l, k});
      sweep.AddBox(box, &pairs.back());
    }
  }
  linkSets.assign(loops.size(), LinkSet());
  input = &loops;
  candidatePairs = 0;
  sweep.FindOverlaps(&ZELLoopUncrosser::OnOverlap, this);
  InspectLinks(LinkStage::Found, linkSets);
  RemoveDegenerateLinks();
  InspectLinks(LinkStage::Resolved, linkSets);

  // Built aside, so that a failure leaves out as it was.
  hvector<ZELSimpleClosedContour> result;
  // Loops without links are copied first and the re-traced ones follow. The sets are checked
  // before RetraceLoops, which uses up the links.
  bool linked = false;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    if (linkSets[l].empty())
      result.push_back(loops[l]);
    else
      linked = true;
  }
  if (linked) RetraceLoops(loops, result, -1);
  for (const ZELSimpleClosedContour& loop : std::as_const(result)) out.push_back(loop);
}

void ZELLoopUncrosser::OnOverlap(void* self, void* a, void* b) {
  auto* uncrosser = static_cast<ZELLoopUncrosser*>(self);
  ++uncrosser->candidatePairs;
  uncrosser->IntersectSegments(*static_cast<const SegmentPair*>(a),
                               *static_cast<const SegmentPair*>(b));
}

void ZELLoopUncrosser::FixPosition(double& position, int loop) const {
  const int n = (*input)[static_cast<std::size_t>(loop)].Size();
  // The whole part of a position is the segment index, the fraction the way along it. On a loop of
  // 4 points, 3 + s with s just below 1 may round to 4.0, which is vertex 0 again.
  if (std::floor(position) >= n) {
    Trace("overflow %f %d", position, n);
    position = 0.0;
  }
}

void ZELLoopUncrosser::AddLinkPair(int loopA, int loopB, double positionA, double positionB,
                                   const Point& point, bool firstA, bool secondA) {
  FixPosition(positionA, loopA);
  FixPosition(positionB, loopB);
  linkSets[static_cast<std::size_t>(loopA)].insert(
      {loopA, loopB, positionA, positionB, point, firstA, secondA, false});
  // Seen from B the sides swap: where B goes from A's right to its left, A goes from B's left to
  // its right.
  linkSets[static_cast<std::size_t>(loopB)].insert(
      {loopB, loopA, positionB, positionA, point, !firstA, !secondA, false});
}

// Records a touch: each link gets two equal flags, so neither counts as a crossing. The flags
// still enter the counts in RemoveDegenerateLinks at points where other paths cross.
void ZELLoopUncrosser::AddLinkPairWithFlags(int loopA, int loopB, double positionA,
                                            double positionB, const Point& point, bool flagsA,
                                            bool flagsB) {
  FixPosition(positionA, loopA);
  FixPosition(positionB, loopB);
  linkSets[static_cast<std::size_t>(loopA)].insert(
      {loopA, loopB, positionA, positionB, point, flagsA, flagsA, false});
  linkSets[static_cast<std::size_t>(loopB)].insert(
      {loopB, loopA, positionB, positionA, point, flagsB, flagsB, false});
}

// Finds how segment C -> F of loop A meets Q -> P of loop B. Apart from shared runs, a meeting at
// a vertex is recorded by the pair in which a segment starts there; pairs that merely end at the
// point return without a link, else the same meeting would be stored several times. Plain
// crossings come last.
void ZELLoopUncrosser::IntersectSegments(const SegmentPair& a, const SegmentPair& b) {
  const int A = a.loop, B = b.loop, i = a.segment, j = b.segment;
  const hvector<Point>& la = (*input)[static_cast<std::size_t>(A)].Points();
  const hvector<Point>& lb = (*input)[static_cast<std::size_t>(B)].Points();
  const int nA = static_cast<int>(la.size()), nB = static_cast<int>(lb.size());
  auto at = [](const hvector<Point>& l, int n, int k) -> const Point& {
    return l[static_cast<std::size_t>(((k % n) + n) % n)];
  };
  if (A == B && (i == j || j == (i + 1) % nA || i == (j + 1) % nA)) return;

  const Point& C = at(la, nA, i);
  const Point& F = at(la, nA, i + 1);
  const Point& aBefore = at(la, nA, i - 1);
  const Point& aAfter = at(la, nA, i + 2);
  const Point& Q = at(lb, nB, j);
  const Point& P = at(lb, nB, j + 1);
  const Point& bBefore = at(lb, nB, j - 1);
  const Point& bAfter = at(lb, nB, j + 2);

  // A shared run in opposite directions: links at its two ends only, each in
  // one set, so that the re-tracing leaves the run there.
  if (Point2DEqual(C, P) && Point2DEqual(F, Q)) {
    // With equal neighbours the run goes on past C, and a further pair handles its end. Otherwise
    // a path arriving on A at C changes to B at j + 1, past the run. With j = 5 and nB = 6 that is
    // position 0.
    if (!Point2DEqual(aBefore, bAfter)) {
      const int side = CornerSide(bAfter, aBefore, C, F);
      linkSets[static_cast<std::size_t>(A)].insert(
          {A, B, static_cast<double>(i), static_cast<double>((j + 1) % nB), C, side == 1,
           side != 1, false});
    }
    if (!Point2DEqual(aAfter, bBefore)) {
      const int side = CornerSide(bBefore, C, F, aAfter);
      linkSets[static_cast<std::size_t>(B)].insert(
          {B, A, static_cast<double>(j), static_cast<double>((i + 1) % nA), F, side != 1,
           side == 1, false});
    }
    return;
  }

  // A touch at X: A runs aIn -> X -> aOut, B runs bIn -> X -> bOut.
  auto touch = [&](const Point& aIn, const Point& X, const Point& aOut, const Point& bIn,
                   const Point& bOut, double positionA, double positionB) {
    bool inCollinear1 = false, inCollinear2 = false;
    int s1 = CornerSide(bIn, aIn, X, aOut, &inCollinear1);
    int s2 = CornerSide(bOut, aIn, X, aOut, &inCollinear2);
    if (s1 != 0 && s2 != 0) {
      // Different sides make a crossing. The same side makes a touch, and B's flag is then worked
      // out from B's own path, as A may lie on either side of it.
      if (s1 != s2) {
        AddLinkPair(A, B, positionA, positionB, X, s1 == 1, s2 == 1);
      } else {
        const int sideB = CornerSide(aIn, bIn, X, bOut);
        AddLinkPairWithFlags(A, B, positionA, positionB, X, s1 == 1, sideB == 1);
      }
      return;
    }
    if (s1 == 0 && s2 == 0) return;
    // B leaves or joins A's path along one of its legs: it must run against
    // A there, else the two loops continue along one line.
    const bool before = s1 == 0;
    const Point d = before ? X - bIn : bOut - X;
    const bool legIn = before ? inCollinear1 : inCollinear2;
    const Point l = legIn ? X - aIn : aOut - X;
    // For paths in opposite directions the dot product is negative. The shared leg then takes the
    // side opposite to B's other leg, so the two flags differ and the link counts as a crossing.
    if (d.Dot(l) >= 0.0) Fail("degenerate");
    if (before)
      s1 = -s2;
    else
      s2 = -s1;
    AddLinkPair(A, B, positionA, positionB, X, s1 == 1, s2 == 1);
  };

  if (Point2DEqual(C, Q)) {
    // The first two cases are opposite runs, whose end here is recorded by the shared-run branch
    // of a neighbouring pair; in the third both paths arrive along the same segment.
    if (Point2DEqual(aBefore, P) || Point2DEqual(bBefore, F) || Point2DEqual(aBefore, bBefore))
      return;
    touch(aBefore, C, F, bBefore, P, i, j);
    return;
  }
  if (const double t = InteriorParameter(C, Q, P); t > 0.0) {
    touch(aBefore, C, F, Q, P, i, j + t);
    return;
  }
  if (const double s = InteriorParameter(Q, C, F); s > 0.0) {
    touch(C, Q, F, bBefore, P, i + s, j);
    return;
  }

  if (Point2DEqual(C, P) || Point2DEqual(F, P) || Point2DEqual(F, Q)) return;
  // An end point on the other segment's line is either where the following segment starts,
  // recorded by that pair, or off the segment, in which case nothing crosses.
  if (Orientation(Q, P, F) == 0 || Orientation(C, F, P) == 0) return;
  double s = 0.0, t = 0.0;
  if (!SegmentIntersection(C, F, Q, P, &s, &t)) return;
  Point crossing = F - C;
  crossing *= s;
  crossing += C;
  AddLinkPair(A, B, i + s, j + t, crossing, true, false);
}

// Leaves at most one link per loop position. Where several paths cross in one point, the links
// between them offer more than one way on, so the paths through it are gathered and each arrival
// is matched with one departure.
void ZELLoopUncrosser::RemoveDegenerateLinks() {
  struct Passage {
    int loop;
    double position;
    Point point;
  };
  auto linksAt = [this](int loop, double position) {
    LinkSet& set = linkSets[static_cast<std::size_t>(loop)];
    // INT_MIN and -HUGE_VAL sort before the links at this position, so lower_bound lands on the
    // first of them.
    const ZELCrossLink key{loop, INT_MIN, position, -HUGE_VAL, {0.0, 0.0}, false, false, false};
    auto first = set.lower_bound(key);
    auto last = first;
    while (last != set.end() && last->position == position) ++last;
    return std::make_pair(first, last);
  };

  for (int l = 0; l < static_cast<int>(linkSets.size()); ++l) {
    // Listed beforehand, because resolving a point erases and inserts links in this very set.
    std::vector<double> positions;
    for (const ZELCrossLink& link : linkSets[static_cast<std::size_t>(l)])
      if (positions.empty() || positions.back() != link.position) positions.push_back(link.position);

    for (double position : positions) {
      auto [first, last] = linksAt(l, position);
      int crossing = 0;
      for (auto it = first; it != last; ++it) crossing += OnlyFlag(*it) ? 1 : 0;
      // One crossing link is already unambiguous; points resolved through an earlier loop also
      // arrive here with a single link.
      if (crossing < 2) continue;

      // Every passage through the point, reached through crossing links.
      std::vector<Passage> passages;
      auto collect = [&](LinkSet::iterator from, LinkSet::iterator to) {
        for (auto it = from; it != to; ++it) {
          if (!OnlyFlag(*it)) continue;
          bool known = false;
          for (const Passage& p : passages)
            known = known || (p.loop == it->otherLoop && p.position == it->otherPosition);
          if (!known) passages.push_back({it->otherLoop, it->otherPosition, it->point});
        }
      };
      collect(first, last);
      // passages grows during the walk, so this runs until the links lead to no new passage; the
      // starting one is reached through its partners' links back.
      for (std::size_t k = 0; k < passages.size(); ++k) {
        auto [f, e] = linksAt(passages[k].loop, passages[k].position);
        collect(f, e);
      }

      // Entering and leaving counts of each passage.
      const std::size_t n = passages.size();
      // Ranks the arriving and departing arms by how many other paths have them on their right. If
      // A has B and C arriving on its right and leaving on its left, and B has C likewise,
      // entering is 1, 2, 3 and leaving 3, 2, 1 for A, B, C: A goes on along C, B along itself, C
      // along A.
      std::vector<int> entering(n, 1), leaving(n, 1);
      for (const Passage& from : passages) {
        auto [f, e] = linksAt(from.loop, from.position);
        for (auto it = f; it != e; ++it)
          for (std::size_t k = 0; k < n; ++k)
            if (it->otherLoop == passages[k].loop && it->otherPosition == passages[k].position) {
              entering[k] += it->firstFlag ? 1 : 0;
              leaving[k] += it->secondFlag ? 1 : 0;
            }
      }

      // Each passage goes on along the first free passage, in (loop,
      // position) order, whose leaving count matches its entering count.
      std::vector<std::size_t> order(n);
      for (std::size_t k = 0; k < n; ++k) order[k] = k;
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (passages[a].loop != passages[b].loop) return passages[a].loop < passages[b].loop;
        return passages[a].position < passages[b].position;
      });
      std::vector<bool> taken(n, false);
      for (std::size_t q = 0; q < n; ++q) {
        std::size_t match = n;
        for (std::size_t k : order)
          if (!taken[k] && leaving[k] == entering[q]) {
            match = k;
            break;
          }
        if (match == n) {
          ListLinks();
          Fail("links error");
        }
        taken[match] = true;
        const Passage& from = passages[q];
        auto [f, e] = linksAt(from.loop, from.position);
        LinkSet& set = linkSets[static_cast<std::size_t>(from.loop)];
        set.erase(f, e);
        // The counts were taken before the first erase, so replacing links here cannot disturb
        // them. The flags false and true make the new link pass OnlyFlag below.
        set.insert({from.loop, passages[match].loop, from.position, passages[match].position,
                    from.point, false, true, false});
      }
    }
  }

  for (LinkSet& set : linkSets) std::erase_if(set, [](const ZELCrossLink& l) { return !OnlyFlag(l); });
}

// Traces new contours until the start sets are empty. A link leads to otherLoop at otherPosition;
// that loop is followed to its next link, which is used up and leads on. Each step erases one
// link, so tracing ends, either back at the starting link or with a failure on an empty set. With
// onlyLoop of 0 or more, tracing starts from that loop's links alone.
void ZELLoopUncrosser::RetraceLoops(const hvector<ZELSimpleClosedContour>& loops,
                                    hvector<ZELSimpleClosedContour>& out, int onlyLoop) {
  crossLinks.clear();
  const int first = onlyLoop >= 0 ? onlyLoop : 0;
  const int last = onlyLoop >= 0 ? onlyLoop + 1 : static_cast<int>(loops.size());
  for (int k = first; k < last; ++k) {
    LinkSet& startSet = linkSets[static_cast<std::size_t>(k)];
    while (!startSet.empty()) {
      std::vector<Point> points;
      const ZELCrossLink start = *startSet.begin();
      ZELCrossLink current = start;
      for (;;) {
        const int L = current.otherLoop;
        LinkSet& set = linkSets[static_cast<std::size_t>(L)];
        if (set.empty()) Fail("bogus links");
        const double entry = current.otherPosition;
        const ZELCrossLink key{L, current.loop, entry, current.position, {0.0, 0.0},
                               false, false, false};
        // The exit is the first link strictly after the entry; past the last link the search wraps
        // to the loop's first.
        auto it = set.lower_bound(key);
        while (it != set.end() && it->position == entry) ++it;
        if (it == set.end()) it = set.begin();
        const ZELCrossLink exit = *it;
        set.erase(it);

        const hvector<Point>& along = loops[static_cast<std::size_t>(L)].Points();
        const int n = static_cast<int>(along.size());
        const int from = static_cast<int>(std::floor(entry));
        const int to = static_cast<int>(std::floor(exit.position));
        // Appends the vertices after the entry up to the exit. With n = 5, entry 3.25 and exit 1.5
        // give vertices 4, 0, 1. Entry 2.75 and exit 2.25 share a segment but need the whole round
        // 3, 4, 0, 1, 2, which is why the loop tests at its end.
        if (n > 0 && !(from == to && entry <= exit.position)) {
          int index = from;
          do {
            index = (index + 1) % n;
            points.push_back(along[static_cast<std::size_t>(index)]);
          } while (index != to % n);
        }
        // The walk has already appended an exit that sits on a vertex, so the point is not added
        // twice.
        if (exit.position != entry && (points.empty() || !Point2DEqual(points.back(), exit.point))) {
          points.push_back(exit.point);
          crossLinks.push_back(exit);
        }
        current = exit;
        if (exit.loop == start.loop && exit.position == start.position) break;
      }
      while (points.size() > 1 && Point2DEqual(points.back(), points.front())) points.pop_back();
      if (points.size() >= 3) {
        ZELSimpleClosedContour contour;
        for (const Point& p : points) contour.AppendPoint(p, -1);
        out.push_back(contour);
      }
    }
  }
}

namespace {

// Point-in-loop queries on a long loop: its edges filed in bands along y, so
// that a query looks only at the edges whose y range holds the point's y.
// Every other edge lies wholly above or below the point and neither crosses
// its ray nor holds it, so the answers are those of
// ZELSimpleClosedContour::ContainsPoint.
class LoopUncrosserBands {
public:
  // Needs at least one point. With 80 points and y from 0 to 10 there are 20 bands of height 0.5,
  // and an edge from y 1.2 to 2.1 is filed in bands 2, 3 and 4. A flat loop gets a single band.
  explicit LoopUncrosserBands(const hvector<Point>& loop) : points(loop) {
    const std::size_t n = points.size();
    minY = maxY = points[0].y;
    for (const Point& p : points) {
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
    const std::size_t count = std::max<std::size_t>(1, n / 4);
    height = (maxY - minY) / static_cast<double>(count);
    if (!(height > 0.0) || !std::isfinite(height)) height = 0.0;
    bands.assign(height > 0.0 ? count : 1, {});
    for (std::size_t k = 0; k < n; ++k) {
      const double y0 = points[k].y, y1 = points[(k + 1) % n].y;
      const std::size_t lo = Band(std::min(y0, y1)), hi = Band(std::max(y0, y1));
      for (std::size_t b = lo; b <= hi; ++b) bands[b].push_back(static_cast<int>(k));
    }
  }

  bool ContainsPoint(const Point& point, bool& onBoundary) const {
    onBoundary = false;
    if (!(point.y >= minY && point.y <= maxY)) return false;
    const std::size_t n = points.size();
    int crossings = 0;
    // Edges and queries use the same Band, which does not decrease as y grows, so an edge whose
    // range holds point.y is sure to be filed in this band.
    for (const int k : bands[Band(point.y)]) {
      const std::size_t i = static_cast<std::size_t>(k);
      if (!ZELCountEdgeCrossing(points[i], points[(i + 1) % n], point, crossings)) {
        onBoundary = true;
        return false;
      }
    }
    return crossings % 2 == 1;
  }

private:
  std::size_t Band(double y) const {
    if (height == 0.0) return 0;
    const double b = std::floor((y - minY) / height);
    return static_cast<std::size_t>(std::clamp(b, 0.0, static_cast<double>(bands.size() - 1)));
  }

  hvector<Point> points;  // shares the loop's list, which erasing moves
  double minY = 0.0, maxY = 0.0, height = 0.0;
  std::vector<std::vector<int>> bands;
};

// Loops of more points than this get bands for their point queries.
constexpr std::size_t kLoopUncrosserBandedLoop = 64;

}  // namespace

// A loop's class sums the loops around it, -1 for one of positive area and +1 otherwise, with 1
// added if its own area is not positive. A lone positive loop gets 0, a negative one inside it -1
// + 1 = 0, a positive one inside it -1, and a lone negative one 1. Coincident loops of opposite
// sign are erased from loops, and classes stays parallel to what remains.
void ZELLoopUncrosser::ClassifyLoops(hvector<ZELSimpleClosedContour>& loops,
                                     std::vector<int>& classes) {
  classes.clear();
  const std::size_t count = loops.size();
  // Boxes and point queries by the loops' first positions; erasing keeps the
  // order, so first positions stay in list order.
  std::vector<ZELBoundingBox> boxes(count);
  bool finite = true;
  for (std::size_t i = 0; i < count; ++i) {
    boxes[i] = loops[i].GetBoundingBox();
    finite = finite && std::isfinite(boxes[i].minX) && std::isfinite(boxes[i].minY) &&
             std::isfinite(boxes[i].maxX) && std::isfinite(boxes[i].maxY);
  }
  std::vector<std::unique_ptr<LoopUncrosserBands>> bands(count);
  const auto contains = [&](int id, const ZELSimpleClosedContour& loop, const Point& p, bool& onBoundary) {
    const std::size_t at = static_cast<std::size_t>(id);
    if (!finite || loop.Points().size() <= kLoopUncrosserBandedLoop) return loop.ContainsPoint(p, onBoundary);
    if (!bands[at]) bands[at] = std::make_unique<LoopUncrosserBands>(loop.Points());
    return bands[at]->ContainsPoint(p, onBoundary);
  };

  // Whether r lies inside a; coincident when every point of each lies on
  // the other. Loops that do not cross lie each on one side of the other,
  // so any point of r off a's boundary answers; when all of r's vertices lie
  // on a (r may then still lie outside a, in a notch between touches), the
  // mid-points of r's edges are tried before a's points.
  auto inside = [&](int rid, const ZELSimpleClosedContour& r, int aid, const ZELSimpleClosedContour& a,
                    bool& coincident) {
    coincident = false;
    bool onBoundary = false;
    for (const Point& p : r.Points()) {
      const bool in = contains(aid, a, p, onBoundary);
      if (!onBoundary) return in;
    }
    const hvector<Point>& rp = r.Points();
    for (std::size_t k = 0; k < rp.size(); ++k) {
      const Point m = (rp[k] + rp[(k + 1) % rp.size()]) * 0.5;
      const bool in = contains(aid, a, m, onBoundary);
      if (!onBoundary) return in;
    }
    for (const Point& p : a.Points()) {
      const bool in = contains(rid, r, p, onBoundary);
      // A point of a inside r means that r cannot lie inside a, hence the negation.
      if (!onBoundary) return !in;
    }
    coincident = true;
    return false;
  };

  // The loops whose boxes may hold a box: a grid over all boxes, each loop
  // filed in the cells its box covers (loops covering many cells in one
  // list); a box that holds another covers the cell of its lower corner.
  double lowX = 0.0, lowY = 0.0, cellW = 1.0, cellH = 1.0;
  std::size_t side = 1;
  std::vector<std::vector<int>> cells(1);
  std::vector<int> wide;
  if (finite && count > 0) {
    double highX = boxes[0].maxX, highY = boxes[0].maxY;
    lowX = boxes[0].minX;
    lowY = boxes[0].minY;
    for (const ZELBoundingBox& b : boxes) {
      lowX = std::min(lowX, b.minX);
      lowY = std::min(lowY, b.minY);
      highX = std::max(highX, b.maxX);
      highY = std::max(highY, b.maxY);
    }
    side = std::clamp<std::size_t>(static_cast<std::size_t>(std::sqrt(static_cast<double>(count))), 1, 1024);
    cellW = (highX - lowX) / static_cast<double>(side);
    cellH = (highY - lowY) / static_cast<double>(side);
    if (!(cellW > 0.0) || !std::isfinite(cellW) || !(cellH > 0.0) || !std::isfinite(cellH)) side = 1;
    cells.assign(side * side, {});
  }
  const auto cellOf = [&](double v, double low, double size) {
    if (side == 1) return std::size_t{0};
    const double c = std::floor((v - low) / size);
    return static_cast<std::size_t>(std::clamp(c, 0.0, static_cast<double>(side - 1)));
  };
  if (finite) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t x0 = cellOf(boxes[i].minX, lowX, cellW), x1 = cellOf(boxes[i].maxX, lowX, cellW);
      const std::size_t y0 = cellOf(boxes[i].minY, lowY, cellH), y1 = cellOf(boxes[i].maxY, lowY, cellH);
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > 64) {
        wide.push_back(static_cast<int>(i));
        continue;
      }
      for (std::size_t y = y0; y <= y1; ++y)
        for (std::size_t x = x0; x <= x1; ++x) cells[y * side + x].push_back(static_cast<int>(i));
    }
  }

  std::vector<int> ids(count);  // the first position of the loop at each position
  for (std::size_t i = 0; i < count; ++i) ids[i] = static_cast<int>(i);
  std::vector<char> removed(count, 0);
  std::vector<int> candidates;
  std::size_t r = 0;
  while (r < loops.size()) {
    ZELSimpleClosedContour& loop = loops[r];
    const int rid = ids[r];
    const ZELBoundingBox rb = boxes[static_cast<std::size_t>(rid)];
    candidates.clear();
    if (finite) {
      const std::vector<int>& cell = cells[cellOf(rb.minY, lowY, cellH) * side + cellOf(rb.minX, lowX, cellW)];
      // A loop is filed either once in this cell or in wide, so it cannot be counted twice.
      // Sorting restores the list order.
      candidates.insert(candidates.end(), cell.begin(), cell.end());
      candidates.insert(candidates.end(), wide.begin(), wide.end());
      std::sort(candidates.begin(), candidates.end());
    } else {
      candidates = ids;
    }
    int w = 0;
    bool erased = false;
    for (const int aid : candidates) {
      if (aid == rid || removed[static_cast<std::size_t>(aid)]) continue;
      const ZELBoundingBox& ab = boxes[static_cast<std::size_t>(aid)];
      if (!(ab.minX <= rb.minX && ab.minY <= rb.minY && ab.maxX >= rb.maxX && ab.maxY >= rb.maxY))
        continue;
      // ids stays sorted through the erasures, so the search turns a first position into the
      // current index.
      const std::size_t a = static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), aid) - ids.begin());
      ZELSimpleClosedContour& other = loops[a];
      bool coincident = false;
      bool in = inside(rid, loop, aid, other, coincident);
      if (coincident) {
        if ((loop.GetArea() > 0.0) != (other.GetArea() > 0.0)) {
          // The pair cancels out: to a loop inside both it gave -1 and +1, so classes recorded
          // earlier stay right. The higher index goes first to keep the lower one valid, and the
          // references loop and other must not be used after this.
          loops.erase(std::max(a, r));
          loops.erase(std::min(a, r));
          ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(std::max(a, r)));
          ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(std::min(a, r)));
          removed[static_cast<std::size_t>(aid)] = removed[static_cast<std::size_t>(rid)] = 1;
          // Loop a was classified already, so its entry goes, and r steps back to the loop that
          // moved into place.
          if (a < r) {
            classes.erase(classes.begin() + static_cast<std::ptrdiff_t>(a));
            --r;
          }
          erased = true;
          break;
        }
        in = r < a;
      }
      if (in) w += other.GetArea() > 0.0 ? -1 : 1;
    }
    if (erased) continue;
    classes.push_back(loop.GetArea() > 0.0 ? w : w + 1);
    ++r;
  }
}

// Clips the contours by treating the rectangle as one more loop, number N. Contours strictly
// inside are copied, those apart from it are dropped, and the others get links where they cross
// its edges. The corners run clockwise with y up, so the inside is on the right of each edge.
// RetraceLoops then starts from the rectangle's links.
hvector<ZELSimpleClosedContour> ZELLoopUncrosser::ClipToRectangle(
    const hvector<ZELSimpleClosedContour>& contours) {
  hvector<ZELSimpleClosedContour> list = contours;
  const int N = static_cast<int>(list.size());
  const ZELBoundingBox R = clipRectangle;
  ZELSimpleClosedContour rectangle;
  for (const Point& p : {Point{R.minX, R.minY}, Point{R.minX, R.maxY}, Point{R.maxX, R.maxY},
                         Point{R.maxX, R.minY}})
    rectangle.AppendPoint(p, -1);
  list.push_back(rectangle);
  linkSets.assign(static_cast<std::size_t>(N) + 1, LinkSet());
  const hvector<Point>& q = rectangle.Points();

  auto overlaps = [&R](const ZELBoundingBox& b) {
    return R.maxX >= b.minX && R.minX <= b.maxX && R.maxY >= b.minY && R.minY <= b.maxY;
  };
  auto strictlyInside = [&R](const ZELBoundingBox& b) {
    return R.maxX > b.maxX && R.maxY > b.maxY && R.minX < b.minX && R.minY < b.minY;
  };

  hvector<ZELSimpleClosedContour> output;
  for (int j = 0; j < N; ++j) {
    ZELSimpleClosedContour contour = list[static_cast<std::size_t>(j)];
    if (contour.Size() == 0) continue;
    const ZELBoundingBox B = contour.GetBoundingBox();
    if (strictlyInside(B)) {
      output.push_back(contour);
      continue;
    }
    if (!overlaps(B)) continue;
    const hvector<Point>& p = contour.Points();
    const int n = static_cast<int>(p.size());
    for (int k = 0; k < n; ++k) {
      const Point& p0 = p[static_cast<std::size_t>(k)];
      const Point& p1 = p[static_cast<std::size_t>((k + 1) % n)];
      const ZELBoundingBox segment = MakeSegmentBox2D(p0.x, p1.x, p0.y, p1.y);
      if (!overlaps(segment) || strictlyInside(segment)) continue;
      for (int v = 0; v < 4; ++v) {
        const Point& q0 = q[static_cast<std::size_t>(v)];
        const Point& q1 = q[static_cast<std::size_t>((v + 1) % 4)];
        double s = 0.0, t = 0.0;
        if (!SegmentIntersection(q0, q1, p0, p1, &s, &t)) continue;
        Point crossing = q1 - q0;
        crossing *= s;
        crossing += q0;
        // Positive when the contour segment ends on the inner side of this edge, so the contour
        // enters here. The rectangle gets links at entries alone: tracing takes the contour from
        // an entry to its next link, the exit, then the rectangle to the next entry.
        const int o = Orientation(q0, q1, p1);
        linkSets[static_cast<std::size_t>(j)].insert(
            {j, N, k + t, v + s, crossing, o > 0, o <= 0, false});
        if (o > 0)
          linkSets[static_cast<std::size_t>(N)].insert(
              {N, j, v + s, k + t, crossing, false, true, false});
      }
    }
  }
  // Without a link on the rectangle, one corner decides for the whole of it whether the contours
  // cover it.
  if (!linkSets[static_cast<std::size_t>(N)].empty()) {
    // list is local, so input must be cleared before it goes out of scope.
    input = &list;
    struct Reset {
      const hvector<ZELSimpleClosedContour>*& input;
      ~Reset() { input = nullptr; }
    } reset{input};
    RetraceLoops(list, output, N);
  } else if (PointInContourSet(Point{R.maxX, R.minY}, list)) {
    output.push_back(rectangle);
  }
  return output;
}

hvector<ZELSimpleClosedContour> UncrossContours(ZELLoopUncrosser& uncrosser,
                                                hvector<ZELSimpleClosedContour> contours,
                                                int loopClass) {
  hvector<ZELSimpleClosedContour> uncrossed;
  uncrosser.UncrossLoops(contours, uncrossed);
  std::vector<int> classes;
  uncrosser.ClassifyLoops(uncrossed, classes);
  hvector<ZELSimpleClosedContour> kept;
  for (std::size_t k = 0; k < uncrossed.size(); ++k) {
    ZELSimpleClosedContour& loop = uncrossed[k];
    if (std::abs(loop.GetArea()) >= 0.1 && classes[k] == loopClass) kept.push_back(loop);
  }
  return kept;
}

void UncrossPolygonSet(ZELLoopUncrosser& uncrosser, const ZELPolygonSet2D& traced,
                       ZELPolygonSet2D& out) {
  hvector<ZELSimpleClosedContour> contours;
  int e = 0;
  Point p, q;
  for (unsigned int size : traced.PolygonSizes()) {
    ZELSimpleClosedContour contour;
    for (unsigned int k = 0; k < size; ++k, ++e) {
      traced.GetEdge(e, p, q);
      // Moves each coordinate by at most 0.01 for draws from 0 to 32767: 32767 gives 0.5 * 0.02 =
      // 0.01. Exact coincidences, which IntersectSegments may fail on, become unlikely. Two draws
      // are taken per point, y's first; UncrossPolygonSets depends on that number.
      const int r1 = CVGRandom::Next();
      const int r2 = CVGRandom::Next();
      p.x += (r2 / 32767.0 - 0.5) * 0.02;
      p.y += (r1 / 32767.0 - 0.5) * 0.02;
      contour.AppendPoint(p, -1);
    }
    contours.push_back(contour);
  }
  const hvector<ZELSimpleClosedContour> loops = UncrossContours(uncrosser, contours, 0);
  for (const ZELSimpleClosedContour& loop : loops) {
    const hvector<Point>& points = loop.Points();
    out.BeginContour(points[0]);
    for (std::size_t k = 1; k < points.size(); ++k) out.AddPoint(points[k]);
    out.CloseContour();
  }
}

namespace {
// Kept per thread, and points into a live ZELUncrossOverride. Overrides nest like a stack: each
// must be destroyed on its own thread, in reverse order of creation, for previous to be put back
// rightly.
thread_local const ZELUncrossOverride::Function* uncrossOverride = nullptr;
}

ZELUncrossOverride::ZELUncrossOverride(Function f) : function(std::move(f)), previous(uncrossOverride) {
  uncrossOverride = &function;
}

ZELUncrossOverride::~ZELUncrossOverride() { uncrossOverride = previous; }

void UncrossPolygonSet(const ZELPolygonSet2D& traced, ZELPolygonSet2D& out) {
  if (uncrossOverride != nullptr && *uncrossOverride) {
    (*uncrossOverride)(traced, out);
    return;
  }
  ZELLoopUncrosser uncrosser;
  UncrossPolygonSet(uncrosser, traced, out);
}

void UncrossPolygonSets(const std::vector<const ZELPolygonSet2D*>& traced, std::vector<ZELPolygonSet2D>& out,
                        std::vector<std::string>& failures) {
  const std::size_t n = traced.size();
  out.resize(n);
  failures.assign(n, std::string());
  // A failed set does not stop the others; its message goes to the same index. Tasks write to
  // separate elements, so they need no lock.
  const auto uncross = [&](std::size_t k) {
    try {
      UncrossPolygonSet(*traced[k], out[k]);
    } catch (const std::exception& e) {
      failures[k] = e.what();
    }
  };
  CVGThreadPool& pool = CVGThreadPool::Current();
  // Worker threads would not see this thread's override, so with one in place the sets are done
  // here, in order.
  if ((uncrossOverride != nullptr && *uncrossOverride) || n < 2 || pool.Threads() < 2) {
    for (std::size_t k = 0; k < n; ++k) uncross(k);
    return;
  }
  // Where each view's draws start: the jitter takes two per point, and
  // nothing else of the uncrossing draws.
  std::vector<std::uint32_t> starts(n);
  // Runs the generator ahead as the one-by-one order would, so both ways give the same jitter.
  // After sets of 4 and 3 points, the second starts 8 draws in and a third 14. A set that fails in
  // uncrossing has made its draws by then, so the numbers hold for it too.
  for (std::size_t k = 0; k < n; ++k) {
    starts[k] = CVGRandom::State();
    for (const unsigned int size : traced[k]->PolygonSizes())
      for (unsigned int i = 0; i < 2 * size; ++i) CVGRandom::Next();
  }
  const std::uint32_t end = CVGRandom::State();
  struct Restore {
    std::uint32_t state = CVGRandom::State();
    ~Restore() { CVGRandom::Seed(state); }
  };
  // Leaves the caller's generator where the one-by-one order would have left it, also if Run
  // throws.
  const Restore last{end};
  pool.Run(static_cast<int>(n), [&](int k) {
    const Restore own;
    CVGRandom::Seed(starts[static_cast<std::size_t>(k)]);
    uncross(static_cast<std::size_t>(k));
  });
}
