// Outline curves on images: adding points with the polygon and curve tools,
// deleting curves, and the curve edit history.
//
// A curve is stored as runs in the image's markup: indices into curvePoints,
// first anchor, then per segment its two control points and its end anchor;
// a finished run is followed by -1 and only the last run may be open.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELCurveEdges.h"

namespace {

using Vec = ZELCurveVector;
using Markup = ZELPrivateData::ImageMarkup;

constexpr unsigned char kCornerBit = 0x01;
// Has the corner bit clear, so a test with kCornerBit is false for control points.
constexpr unsigned char kControlPoint = 2;
constexpr int kMaxHistory = 999;
constexpr int kMaxFitIterations = 20;
constexpr int kMinFitIterations = 7;
// Share of each correction applied per iteration. The factor 5.0 / 3.0 in FitSegments is its
// reciprocal and must change with it.
constexpr double kStep = 0.6;

struct Run {
  int id = -1;
  std::vector<int> indices;
  bool finished = false;

  // Compares indices, not positions: a closed run reuses the index of its first anchor. A lone
  // anchor does not count as closed.
  bool Closed() const { return indices.size() > 1 && indices.front() == indices.back(); }
};

// The r-th run takes the r-th entry of curveIds, or -1 when that list is too short. A -1 directly
// after another -1 yields an empty finished run, which keeps the later ids matched to their runs.
std::vector<Run> SplitRuns(const Markup& m) {
  std::vector<Run> runs;
  bool inRun = false;
  for (const int index : m.curveIndices) {
    if (!inRun) {
      const std::size_t r = runs.size();
      runs.push_back({r < m.curveIds.size() ? m.curveIds[r] : -1, {}, false});
      inRun = true;
    }
    if (index == -1) {
      runs.back().finished = true;
      inRun = false;
    } else {
      runs.back().indices.push_back(index);
    }
  }
  return runs;
}

// Inverse of SplitRuns. Only the last run may be unfinished: without its -1 an earlier one would
// merge with the run after it, and the ids would shift.
void StoreRuns(Markup& m, const std::vector<Run>& runs) {
  hvector<int> indices;
  hvector<int> ids;
  for (const Run& run : runs) {
    for (const int index : run.indices) indices.push_back(index);
    if (run.finished) indices.push_back(-1);
    ids.push_back(run.id);
  }
  m.curveIndices = indices;
  m.curveIds = ids;
}

// The bound is on the squared distance, so points closer than 0.001 coincide.
bool Coincide(const Vec& a, const Vec& b) { return (a - b).SquaredLength() < 1e-6; }

Vec ToVec(const ZELFloatVector2& p) { return {p.x, p.y}; }
ZELFloatVector2 ToFloat(const Vec& v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }
bool IsZero(const Vec& v) { return v.x == 0.0 && v.y == 0.0; }

// Step 1 of adding a point: puts the runs of other curves first, all
// finished, and a run of id last and open. Returns true when the click only
// re-opened a run (on its last anchor, or reversed on its first).
bool BringCurveToEnd(Markup& m, int id, const Vec& q) {
  std::vector<Run> runs = SplitRuns(m);
  // Nothing needs moving when the curve's open run is already last; the caller then extends or
  // finishes it.
  if (runs.empty() || (runs.back().id == id && !runs.back().finished)) return false;
  std::vector<Run> ordered;
  std::vector<Run> mine;
  for (Run& run : runs) {
    if (run.id == id) {
      mine.push_back(std::move(run));
    } else {
      // Another curve may have been left open; it has to be finished here because it no longer
      // ends the list.
      run.finished = true;
      ordered.push_back(std::move(run));
    }
  }
  // The curve has no run yet. All stored runs are now finished, which makes the caller start a new
  // one.
  if (mine.empty()) {
    StoreRuns(m, ordered);
    return false;
  }
  auto anchor = [&](int index) { return ToVec(m.curvePoints[static_cast<std::size_t>(index)]); };
  // If the click matches no free end, the curve's first run is the one opened and the caller
  // carries on from its last anchor. A match on a last anchor is looked for in all runs before any
  // first anchor, since it needs no reversal.
  std::size_t chosen = 0;
  bool reopened = false;
  bool reverse = false;
  for (std::size_t k = 0; k < mine.size() && !reopened; ++k) {
    const Run& run = mine[k];
    if (!run.Closed() && !run.indices.empty() && Coincide(q, anchor(run.indices.back()))) {
      chosen = k;
      reopened = true;
    }
  }
  for (std::size_t k = 0; k < mine.size() && !reopened; ++k) {
    const Run& run = mine[k];
    if (!run.Closed() && !run.indices.empty() && Coincide(q, anchor(run.indices.front()))) {
      chosen = k;
      reopened = reverse = true;
    }
  }
  Run open = std::move(mine[chosen]);
  mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(chosen));
  // Reversing the whole list keeps the layout valid: A, c1, c2, B becomes B, c2, c1, A, with each
  // control point still beside its own anchor.
  if (reverse) std::reverse(open.indices.begin(), open.indices.end());
  open.finished = false;
  for (Run& run : mine) {
    run.finished = true;
    ordered.push_back(std::move(run));
  }
  ordered.push_back(std::move(open));
  StoreRuns(m, ordered);
  return reopened;
}

// The fitted positions of the segment being added and of the one before it.
struct SegmentFit {
  Vec p, c1Prev, c2Prev;  // previous segment (p, c1Prev, c2Prev, pe)
  Vec pe, c1, c2, q;      // new segment
};

struct FitOptions {
  bool hasPrevious = false;
  bool fitPrevious = false;  // not between two corners
  bool smooth = false;       // smooth junction at pe
  bool edgeAtPe = false;     // an edge direction was found at pe
  bool closing = false;
  bool curveMode = false;  // corner flag clear
  Vec start{0.0, 0.0};     // start direction of a run being closed
};

// Moves both segments onto the colour edges of the image.
void FitSegments(SegmentFit& f, const FitOptions& o, const ZELRGBImage& image) {
  const Vec zero(0.0, 0.0);
  for (int iteration = 0; iteration < kMaxFitIterations; ++iteration) {
    Vec dC2Prev = zero, dPePrev = zero, dPeNew = zero, dC1 = zero, dC2 = zero, dQ = zero;
    // With a previous segment the first pass skips the image, so a smooth junction is aligned
    // before the edge search starts from it.
    if (!o.hasPrevious || iteration > 0) {
      const auto fresh = FitCurveSegmentToEdges(f.pe, f.c1, f.c2, f.q, image, false);
      dPeNew = fresh[0];
      dC1 = fresh[1];
      dC2 = fresh[2];
      dQ = fresh[3];
      if (o.fitPrevious) {
        const auto previous = FitCurveSegmentToEdges(f.p, f.c1Prev, f.c2Prev, f.pe, image, true);
        dC2Prev = previous[2];
        dPePrev = previous[3];
      }
    }
    // The anchor between the segments takes the mean of both fits; a control
    // point beside a smooth junction moves with it.
    if (o.hasPrevious) {
      // When the previous segment is not fitted, the shared anchor stays where it is.
      const Vec dPe = o.fitPrevious ? (dPePrev + dPeNew) * 0.5 : zero;
      // Must run before both anchor corrections are overwritten. If the fits ask for 2 and 0, pe
      // moves by 1; c1 gets 1 more and c2Prev 1 less, so each keeps the offset from pe that its
      // own fit asked for.
      if (o.smooth) {
        dC1 += dPe - dPeNew;
        dC2Prev += dPe - dPePrev;
      }
      dPePrev = dPeNew = dPe;
    }
    if (o.closing) {
      // q is pinned to the run's first anchor, so its correction is taken off c2 instead, which
      // keeps the change in the end tangent.
      dC2 -= dQ;
      dQ = zero;
      const Vec toStart = f.q - f.c2;
      // If the curve arrives within 60 degrees of the start direction, c2 may only slide along
      // that direction, so the fit cannot turn the end tangent away from it. A zero start never
      // passes the test.
      if (o.curveMode && toStart.Dot(o.start) > 0.5 * toStart.Length()) dC2 = o.start * dC2.Dot(o.start);
    }
    f.c2Prev += kStep * dC2Prev;
    f.pe += kStep * dPeNew;
    f.c1 += kStep * dC1;
    f.c2 += kStep * dC2;
    f.q += kStep * dQ;

    if (o.smooth) {
      Vec g = f.pe - f.c2Prev;
      const Vec h = f.c1 - f.pe;
      double gLength = g.Length();
      const double hLength = h.Length();
      // A quarter of the longer handle is the least divisor used below, so a very short handle has
      // less say in the common direction: lengths 12 and 1 give m = 3 and weights 1 and 1/3.
      const double m = std::max(gLength, hLength) / 4.0;
      // Without an edge at pe, a third of the previous chord stands in for the incoming handle,
      // both for the direction and for the new place of c2Prev.
      if (!o.edgeAtPe && hLength > m) {
        g = (f.pe - f.p) / 3.0;
        gLength = g.Length();
      }
      if (m > 0.0) {
        // Both handles are projected onto their common direction d, which puts c2Prev, pe and c1
        // on one line. For g = (3, 0) and h = (0, 3), d is the diagonal and the handles become
        // (1.5, 1.5) on either side of pe. If g and h nearly cancel, d stays tiny and both handles
        // shrink towards pe.
        Vec d = g / std::max(m, gLength) + h / std::max(m, hLength);
        if (d.SquaredLength() > 1e-10) d /= d.Length();
        const Vec c2Prev = f.pe - d * g.Dot(d);
        const Vec c1 = f.pe + d * h.Dot(d);
        // These moves were applied in full, so they are scaled by 1 / 0.6 to cancel the kStep
        // factor in the convergence test.
        dC2Prev += (c2Prev - f.c2Prev) * (5.0 / 3.0);
        dC1 += (c1 - f.c1) * (5.0 / 3.0);
        f.c2Prev = c2Prev;
        f.c1 = c1;
      }
    }

    const double moved = dC2Prev.SquaredLength() + dPePrev.SquaredLength() + dPeNew.SquaredLength() +
                         dC1.SquaredLength() + dC2.SquaredLength() + dQ.SquaredLength();
    // Stops once the combined movement of an iteration is below 0.0001, but not before the
    // seventh, because the first may not have looked at the image at all.
    if (iteration + 1 >= kMinFitIterations && kStep * std::sqrt(moved) < 1e-4) break;
  }
}

}  // namespace

int ZEL::AddCurvePoint(int i, float x, float y, int curveId, bool corner) {
  Trace("add curve %d %f %f", curveId, double(x), double(y));
  // Comes before the new id is drawn and before any list changes, so undo also restores
  // nextCurveId. Clicks that only re-open or finish a run get a history entry as well.
  SaveCurveState(i);
  ZELPrivateData& d = *data;
  int id = curveId;
  if (id == -1) id = d.nextCurveId++;
  Markup& m = d.markup[Index(i)];
  Vec q(x, y);

  if (BringCurveToEnd(m, id, q)) return id;

  auto point = [&](int index) { return ToVec(std::as_const(m.curvePoints)[Index(index)]); };
  auto flagOf = [&](int index) { return std::as_const(m.curvePointFlags)[Index(index)]; };
  const std::vector<Run> runs = SplitRuns(m);

  // Finishing: a click on the open run's last anchor.
  if (!runs.empty() && !runs.back().finished && runs.back().id == id &&
      Coincide(q, point(runs.back().indices.back()))) {
    // A run of one anchor has no segment, so its index and id are removed instead of finished. Its
    // point stays in curvePoints, where no run refers to it.
    if (runs.back().indices.size() == 1) {
      m.curveIndices.pop_back();
      m.curveIds.pop_back();
    } else {
      m.curveIndices.push_back(-1);
    }
    return id;
  }

  // A new run.
  if (runs.empty() || runs.back().finished) {
    // The index is the size before the push. Points and flags grow together, so one index serves
    // both lists.
    m.curveIndices.push_back(static_cast<int>(m.curvePoints.size()));
    m.curvePoints.push_back(ToFloat(q));
    m.curvePointFlags.push_back(corner ? kCornerBit : 0);
    m.curveIds.push_back(id);
    return id;
  }

  // A new segment of the open run.
  const std::vector<int>& run = runs.back().indices;
  const int peIndex = run.back();
  const int psIndex = run.front();
  const Vec ps = point(psIndex);
  FitOptions o;
  SegmentFit f;
  f.pe = point(peIndex);
  // The limit is a distance of 0.01, wider than that of Coincide; q then snaps exactly to the
  // first anchor.
  o.closing = (q - ps).SquaredLength() < 1e-4;
  if (o.closing) {
    Trace("CLOSING");
    q = ps;
    if (run.size() >= 2) {
      const Vec v = point(run[1]) - ps;
      // If the first control point lies on the anchor, start stays zero and the tangent
      // constraints that use it drop out.
      if (v.SquaredLength() > 1e-10) o.start = v / v.Length();
    }
    corner = corner || (flagOf(psIndex) & kCornerBit) != 0;
  }
  o.curveMode = !corner;
  const bool peCorner = (flagOf(peIndex) & kCornerBit) != 0;
  // A segment between two corners stays straight: its handles remain a third of the chord. From
  // (0, 0) to (9, 0) the control points become (3, 0) and (6, 0).
  bool fitting = !(peCorner && corner);

  const Vec chord = q - f.pe;
  const double length = chord.Length();
  const ZELRGBImage& image = d.currentImage;
  Vec incoming = chord / 3.0;
  Vec outgoing = chord / 3.0;
  if (fitting) {
    // Both searches prefer the chord direction and reach about 0.3 of its length, 30 for a chord
    // of 100. If neither finds an edge, the segment is stored unfitted.
    const Vec atQ = FindEdgeDirection(q, 0.2 * length, image, chord);
    const Vec atPe = FindEdgeDirection(f.pe, 0.2 * length, image, chord);
    if (!IsZero(atQ)) incoming = atQ * (length / 3.0);
    if (!IsZero(atPe)) outgoing = atPe * (length / 3.0);
    o.edgeAtPe = !IsZero(atPe);
    fitting = !IsZero(atQ) || o.edgeAtPe;
  }
  // The absolute value is needed because the sign of incoming is settled only below; here just the
  // line it lies on matters.
  if (o.closing && o.curveMode && std::abs(incoming.Dot(o.start)) > 0.5 * incoming.Length()) {
    incoming = o.start * (length / 3.0);
    Trace("constrained end tangent!");
  }
  // c1 has to lie on the side of pe that faces q, and c2 on the side of q that faces pe.
  if (outgoing.Dot(chord) < 0.0) outgoing = -outgoing;
  if (incoming.Dot(-chord) < 0.0) incoming = -incoming;
  f.c1 = f.pe + outgoing;
  f.c2 = q + incoming;
  f.q = q;

  const std::size_t n = run.size();
  // A run holds 1, 4, 7 and so on indices, so four or more mean that a whole segment ends at pe.
  o.hasPrevious = n >= 4;
  if (o.hasPrevious) {
    f.p = point(run[n - 4]);
    f.c1Prev = point(run[n - 3]);
    f.c2Prev = point(run[n - 2]);
    o.fitPrevious = !(peCorner && (flagOf(run[n - 4]) & kCornerBit) != 0);
    Vec previous = f.pe - f.c2Prev;
    // A control point lying on pe gives no direction, so the next point back is tried. If all of
    // them coincide, the length is zero and the junction is not smooth.
    if (previous.SquaredLength() == 0.0) previous = f.pe - f.c1Prev;
    if (previous.SquaredLength() == 0.0) previous = f.pe - f.p;
    const double previousLength = previous.Length();
    // Smooth needs a non-corner anchor and less than 60 degrees between the arriving and leaving
    // directions.
    o.smooth = !peCorner && previousLength > 0.0 &&
               (previous / previousLength).Dot(outgoing) > 0.5 * outgoing.Length();
  }

  if (fitting) {
    FitSegments(f, o, image);
    // Of the previous segment only c2Prev and the shared anchor are written back. The anchor is
    // also written without a previous segment, as the fit may then move the run's first point.
    if (o.hasPrevious) m.curvePoints[Index(run[n - 2])] = ToFloat(f.c2Prev);
    m.curvePoints[Index(peIndex)] = ToFloat(f.pe);
  }

  const int c1Index = static_cast<int>(m.curvePoints.size());
  m.curvePoints.push_back(ToFloat(f.c1));
  m.curvePoints.push_back(ToFloat(f.c2));
  m.curvePointFlags.push_back(kControlPoint);
  m.curvePointFlags.push_back(kControlPoint);
  m.curveIndices.push_back(c1Index);
  m.curveIndices.push_back(c1Index + 1);
  if (o.closing) {
    // Reusing the first anchor's index is what makes Run::Closed true. With points 0 to 3 stored,
    // a closing segment makes the run 0 1 2 3 4 5 0 -1, while an ordinary one ends in 4 5 6.
    m.curveIndices.push_back(psIndex);
    m.curveIndices.push_back(-1);
  } else {
    m.curveIndices.push_back(c1Index + 2);
    m.curvePoints.push_back(ToFloat(f.q));
    m.curvePointFlags.push_back(corner ? kCornerBit : 0);
  }
  return id;
}

void ZEL::DeleteCurve(int i, int curveId) {
  SaveCurveState(i);
  Markup& m = data->markup[Index(i)];
  std::vector<Run> runs = SplitRuns(m);
  // Removes every run of the curve but leaves its points and flags in place, so the indices held
  // by other curves stay valid.
  std::erase_if(runs, [&](const Run& run) { return run.id == curveId; });
  StoreRuns(m, runs);
}

// Stores the image's curves as they are before an edit. The history lists are parallel, so each
// step here has to treat them alike.
void ZEL::SaveCurveState(int i) {
  ZELPrivateData& d = *data;
  const std::size_t position =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(d.curveHistoryPosition, 0)), 0,
                              d.curveHistoryImages.size());
  // A new edit after an undo discards the entries from the current position on, and with them the
  // redo path.
  auto keep = [&](auto& list) {
    if (list.size() > position) list.erase(position, list.size());
  };
  keep(d.curveHistoryImages);
  keep(d.curveHistoryPoints);
  keep(d.curveHistoryFlags);
  keep(d.curveHistoryIndices);
  keep(d.curveHistoryIds);
  keep(d.curveHistoryNextIds);
  d.curveHistoryRedo.resize(std::min(d.curveHistoryRedo.size(), position));

  const Markup& m = std::as_const(d.markup)[Index(i)];
  d.curveHistoryImages.push_back(i);
  d.curveHistoryPoints.push_back(m.curvePoints);
  d.curveHistoryFlags.push_back(m.curvePointFlags);
  d.curveHistoryIndices.push_back(m.curveIndices);
  d.curveHistoryIds.push_back(m.curveIds);
  d.curveHistoryNextIds.push_back(d.nextCurveId);
  d.curveHistoryPosition = static_cast<int>(position) + 1;
  d.curveHistoryRedo.resize(d.curveHistoryImages.size());

  // Dropping the oldest entry shifts the others down by one, so the position moves with them.
  while (d.curveHistoryImages.size() > static_cast<std::size_t>(kMaxHistory)) {
    d.curveHistoryImages.erase(0);
    d.curveHistoryPoints.erase(0);
    d.curveHistoryFlags.erase(0);
    d.curveHistoryIndices.erase(0);
    d.curveHistoryIds.erase(0);
    d.curveHistoryNextIds.erase(0);
    d.curveHistoryRedo.erase(d.curveHistoryRedo.begin());
    --d.curveHistoryPosition;
  }
}

namespace {

bool IsImage(const ZELPrivateData& d, int image) { return image >= 0 && image < d.GetImageCount(); }

void SetCurves(Markup& m, const ZELPrivateData::CurveLists& lists) {
  m.curvePoints = lists.points;
  m.curvePointFlags = lists.flags;
  m.curveIndices = lists.indices;
  m.curveIds = lists.ids;
}

// Gives entry k's image its curves and the next curve id of that time; an
// entry whose image no longer exists is skipped.
void RestoreCurveState(ZELPrivateData& d, int k) {
  const std::size_t entry = static_cast<std::size_t>(k);
  const int image = d.curveHistoryImages[entry];
  if (!IsImage(d, image)) return;
  SetCurves(d.markup[static_cast<std::size_t>(image)],
            {d.curveHistoryPoints[entry], d.curveHistoryFlags[entry], d.curveHistoryIndices[entry],
             d.curveHistoryIds[entry]});
  d.nextCurveId = d.curveHistoryNextIds[entry];
}

}  // namespace

void ZEL::UndoCurveEdit() {
  ZELPrivateData& d = *data;
  if (d.curveHistoryPosition <= 0) return;
  const int entries = static_cast<int>(d.curveHistoryImages.size());
  if (d.curveHistoryPosition >= entries) {
    // Record the current state so that redo can come back to it.
    if (IsImage(d, d.curveHistoryImages.back())) {
      SaveCurveState(d.curveHistoryImages.back());
      // Steps back over the entry just recorded. With 2 edits, the save gives 3 entries and
      // position 3, this makes it 2, and the step below selects entry 1. Decrementing stays right
      // at the 999 limit, where the save has already shifted the position.
      --d.curveHistoryPosition;
    }
  }
  --d.curveHistoryPosition;
  // Keep the entry's image as its edit left it, for redo.
  const std::size_t entry = static_cast<std::size_t>(d.curveHistoryPosition);
  const int image = d.curveHistoryImages[entry];
  if (IsImage(d, image)) {
    const Markup& m = std::as_const(d.markup)[Index(image)];
    if (d.curveHistoryRedo.size() <= entry) d.curveHistoryRedo.resize(entry + 1);
    // The next entry may belong to another image: after an edit on image 0 and one on image 1,
    // entry 1 says nothing about image 0, so only this copy can bring back the first edit.
    d.curveHistoryRedo[entry] =
        ZELPrivateData::CurveLists{m.curvePoints, m.curvePointFlags, m.curveIndices, m.curveIds};
  }
  RestoreCurveState(d, d.curveHistoryPosition);
}

void ZEL::RedoCurveEdit() {
  ZELPrivateData& d = *data;
  if (!CanRedoCurveEdit()) return;
  // The edit being redone, then the state before the next one.
  const std::size_t entry = static_cast<std::size_t>(d.curveHistoryPosition);
  const int image = d.curveHistoryImages[entry];
  if (entry < d.curveHistoryRedo.size() && d.curveHistoryRedo[entry] && IsImage(d, image))
    SetCurves(d.markup[Index(image)], *d.curveHistoryRedo[entry]);
  ++d.curveHistoryPosition;
  // Also sets nextCurveId to its value after the redone edit. If the next entry belongs to another
  // image, that image gets its state from before its own edit.
  RestoreCurveState(d, d.curveHistoryPosition);
}

bool ZEL::CanUndoCurveEdit() const { return data->curveHistoryPosition > 0; }

bool ZEL::CanRedoCurveEdit() const {
  const ZELPrivateData& d = *data;
  // The last entry is only a state to return to, not an edit to redo: with 3 entries, redo is
  // possible at positions 0 and 1 but not at 2.
  return d.curveHistoryPosition >= 0 &&
         static_cast<std::size_t>(d.curveHistoryPosition) + 1 < d.curveHistoryImages.size();
}

// Empties the parallel lists and the position together; the curves themselves and nextCurveId stay
// as they are.
void ZEL::ClearCurveEditHistory() {
  ZELPrivateData& d = *data;
  d.curveHistoryImages = hvector<int>();
  d.curveHistoryPoints = hvector<hvector<ZELFloatVector2>>();
  d.curveHistoryFlags = hvector<hvector<unsigned char>>();
  d.curveHistoryIndices = hvector<hvector<int>>();
  d.curveHistoryIds = hvector<hvector<int>>();
  d.curveHistoryNextIds = hvector<int>();
  d.curveHistoryPosition = 0;
  d.curveHistoryRedo.clear();
}
