#pragma once
// Uncrossing of closed loops: every loop is cut at its crossings and touches
// with itself and the others, the pieces are re-joined so that each new loop
// follows one boundary between regions of constant winding, and each new
// loop gets a class, the larger winding number of the regions on its two
// sides (a loop of positive signed area counting -1 for the points it
// encloses, any other loop +1).
//
// Outlines traced from masks (y down) have their subject islands as loops of
// positive area: UncrossPolygonSet keeps class 0, the outline of winding
// >= 1 when positive loops count +1. Outlines of camera-facing triangles
// keep class 1.
//
// Failures of the link structure ("links error", "bogus links",
// "degenerate") are traced as "ERROR - <reason>" and thrown as CVGException
// with the reason; nothing is written to the output then.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELBoundingBox.h"
#include "geometry/ZELEdgeSet2D.h"  // Point2DEqual
#include "silhouette/ZELClosedContour.h"

class ZELPolygonSet2D;

// One passage of a loop through a crossing or touch with another passage.
struct ZELCrossLink {
  int loop;                    // the loop whose link set holds the link
  int otherLoop;               // the loop crossed or touched
  double position;             // segment index plus parameter on loop
  double otherPosition;        // the same on otherLoop
  CVGFixedSizeVector<2> point; // the crossing point
  bool firstFlag;              // flags that differ mark a crossing,
  bool secondFlag;             // equal flags a touch that is dropped
  bool degenerate;

  // Set order: position, then other loop, then other position.
  friend bool operator<(const ZELCrossLink& a, const ZELCrossLink& b) {
    if (a.position != b.position) return a.position < b.position;
    if (a.otherLoop != b.otherLoop) return a.otherLoop < b.otherLoop;
    return a.otherPosition < b.otherPosition;
  }
};

class ZELLoopUncrosser {
public:
  using Point = CVGFixedSizeVector<2>;
  using LinkSet = std::set<ZELCrossLink>;

  // Segment k of a loop of n points runs from point k to point (k + 1) mod n.
  struct SegmentPair {
    int loop;
    int segment;
  };

  ZELLoopUncrosser() = default;
  virtual ~ZELLoopUncrosser() = default;
  ZELLoopUncrosser(const ZELLoopUncrosser&) = delete;
  ZELLoopUncrosser& operator=(const ZELLoopUncrosser&) = delete;

  // Appends the uncrossed loops to out: first the input loops that cross
  // nothing, in order, then the re-traced ones. Throws CVGException "out of
  // range" for a non-finite coordinate or one beyond +-2^30.
  void UncrossLoops(const hvector<ZELSimpleClosedContour>& loops,
                    hvector<ZELSimpleClosedContour>& out);
  // Removes coincident pairs of opposite orientation from loops and writes
  // one class per remaining loop into classes (cleared first).
  void ClassifyLoops(hvector<ZELSimpleClosedContour>& loops, std::vector<int>& classes);

  // The rectangle that ClipToRectangle clips to.
  void SetClipRectangle(const ZELBoundingBox& rectangle) { clipRectangle = rectangle; }
  // The part of the contours' region (the region on the right of every
  // contour, x to the right and y up) inside the clip rectangle. Contours
  // whose boxes lie strictly inside come back unchanged and in order;
  // contours whose boxes miss it are dropped.
  hvector<ZELSimpleClosedContour> ClipToRectangle(const hvector<ZELSimpleClosedContour>& contours);

  // Every link the last re-tracing passed through, in the order used.
  const hvector<ZELCrossLink>& CrossLinks() const noexcept { return crossLinks; }
  // The number of segment pairs whose grown boxes overlapped in the last
  // UncrossLoops: the pairs tested exactly.
  long long CandidatePairs() const noexcept { return candidatePairs; }

protected:
  enum class LinkStage { Found, Resolved };
  // Called with the link sets after the segment pairs were tested (Found)
  // and after the passages of multi-passage points were matched and the
  // touches dropped (Resolved). Does nothing here.
  virtual void InspectLinks(LinkStage, std::vector<LinkSet>&) {}

private:
  static void OnOverlap(void* self, void* a, void* b);
  void IntersectSegments(const SegmentPair& a, const SegmentPair& b);
  void AddLinkPair(int loopA, int loopB, double positionA, double positionB, const Point& point,
                   bool firstA, bool secondA);
  void AddLinkPairWithFlags(int loopA, int loopB, double positionA, double positionB,
                            const Point& point, bool flagsA, bool flagsB);
  void FixPosition(double& position, int loop) const;
  void RemoveDegenerateLinks();
  void RetraceLoops(const hvector<ZELSimpleClosedContour>& loops,
                    hvector<ZELSimpleClosedContour>& out, int onlyLoop);
  [[noreturn]] static void Fail(const char* reason);
  void ListLinks() const;

  std::vector<LinkSet> linkSets;
  hvector<ZELCrossLink> crossLinks;
  const hvector<ZELSimpleClosedContour>* input = nullptr;
  ZELBoundingBox clipRectangle;
  long long candidatePairs = 0;
};

// UncrossLoops into a new list, ClassifyLoops, then the loops whose absolute
// signed area is at least 0.1 and whose class is loopClass, in order.
hvector<ZELSimpleClosedContour> UncrossContours(ZELLoopUncrosser& uncrosser,
                                                hvector<ZELSimpleClosedContour> contours,
                                                int loopClass);

// Moves every vertex of every contour of traced by less than 0.01 in x and y
// (two draws of the program's generator per point, the y draw first), keeps
// the class-0 loops of the uncrossing and appends them to out as contours.
// The quad tree of out is not built. On failure out is unchanged.
void UncrossPolygonSet(const ZELPolygonSet2D& traced, ZELPolygonSet2D& out);
// The same with the caller's uncrosser.
void UncrossPolygonSet(ZELLoopUncrosser& uncrosser, const ZELPolygonSet2D& traced,
                       ZELPolygonSet2D& out);

// UncrossPolygonSet (*traced[k], out[k]) for every k, side by side on the
// calling thread's pool, with the results and generator draws of the calls
// made one after another in k order: view k draws on from where the views
// before it left the calling thread's generator, which ends where the last
// view leaves it. A view whose uncrossing throws a std::exception keeps
// out[k] as it was and gets the exception's text in failures[k] (empty for
// the others); other exceptions pass once the views started have ended.
// With an override in place on the calling thread (ZELUncrossOverride) the
// calls are made through it there, one after another. out and failures are
// sized as traced.
void UncrossPolygonSets(const std::vector<const ZELPolygonSet2D*>& traced, std::vector<ZELPolygonSet2D>& out,
                        std::vector<std::string>& failures);

// While an object lives, UncrossPolygonSet (traced, out) on the thread that
// made it calls the given function instead: the way to show how model
// building and the top-view merge take an uncrossing that fails. Objects
// nest; each restores the one before it.
class ZELUncrossOverride {
public:
  using Function = std::function<void(const ZELPolygonSet2D& traced, ZELPolygonSet2D& out)>;
  explicit ZELUncrossOverride(Function function);
  ~ZELUncrossOverride();
  ZELUncrossOverride(const ZELUncrossOverride&) = delete;
  ZELUncrossOverride& operator=(const ZELUncrossOverride&) = delete;

private:
  Function function;
  const Function* previous;
};
