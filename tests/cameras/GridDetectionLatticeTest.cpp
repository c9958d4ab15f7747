// The lens-grid detector on blob lists built directly: the lattice walk
// against a recursive reference, a walk far deeper than a small thread
// stack, the neighbour size rules, corner completion and the turn rule.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "cameras/ZELGridPatternDetector.h"
#include "core/CVGRandom.h"

namespace {

double Uniform(double lo, double hi) {
  // The value comes from one shared generator, so after CVGRandom::Seed the result depends on how
  // many draws came before. Adding, dropping or reordering a call changes the lattice of a given
  // seed.
  return lo + (hi - lo) * CVGRandom::Next() / static_cast<double>(CVGRandom::Max);
}

struct LatticeShape {
  int columns = 12, rows = 9;
  double spacing = 20;
  double angle = 0;       // radians
  double jitter = 0;      // pixels, each axis
  double holes = 0;       // share of dots left out
  double perspective = 0; // spacing grows by this share per row
};

// Blobs of 100 +- 15 pixels on a rotated, perspective-stretched, jittered
// lattice with holes, in row order of the image like the blob finder's.
std::vector<MatBlob> Lattice(const LatticeShape& s) {
  std::vector<MatBlob> blobs;
  const double c = std::cos(s.angle), sn = std::sin(s.angle);
  for (int r = 0; r < s.rows; ++r)
    for (int k = 0; k < s.columns; ++k) {
      // With holes at 0 the test stops before drawing, so such a lattice spends no random numbers
      // on holes and has exactly columns x rows dots.
      if (s.holes > 0 && Uniform(0, 1) < s.holes) continue;
      const double scale = 1 + s.perspective * r;
      const double x = (k - s.columns / 2.0) * s.spacing * scale + Uniform(-s.jitter, s.jitter);
      // Row r sits at the running sum of the growing spacing, close to r + perspective * r * r / 2
      // spacings. With perspective 0.02, row 10 has column spacing 1.2 times the base and lies 11
      // base spacings down.
      const double y = r * s.spacing * (1 + s.perspective * r / 2) + Uniform(-s.jitter, s.jitter);
      // Sizes stay near 85 to 115, a ratio of at most about 1.35, so the neighbour size limits of
      // half and double do not break up these lattices.
      blobs.push_back({CVGPoint2D(5000 + c * x - sn * y, 5000 + sn * x + c * y),
                       85 + static_cast<int>(Uniform(0, 30))});
    }
  // Flooring y puts dots whose centres fall in the same pixel row in order of x, even when their y
  // differs by a fraction.
  std::sort(blobs.begin(), blobs.end(), [](const MatBlob& a, const MatBlob& b) {
    return std::make_pair(std::floor(a.centre.y), a.centre.x) <
           std::make_pair(std::floor(b.centre.y), b.centre.x);
  });
  return blobs;
}

// The walk as plain recursion.
void RecursiveLink(std::vector<ConnectedBlob*>& list, ConnectedBlob* n, CVGPoint2D a, CVGPoint2D b) {
  // a and b are the current row and column directions. A step replaces the direction it ran along
  // with the step just taken, so the walk follows a lattice whose spacing and angle drift.
  if (n->visitCount != 0) return;
  list.push_back(n);
  ++n->visitCount;
  // A dot that is not a lattice node is listed and labelled but not walked from, which ends the
  // walk at the edge and at holes.
  if (!n->marked) return;
  for (ConnectedBlob* m : n->neighbour) {
    // Visited dots are skipped before the labels are written, so the first path to reach a dot
    // decides its column and row.
    if (m == nullptr || m->visitCount != 0) continue;
    const CVGPoint2D d(m->centre.x - n->centre.x, m->centre.y - n->centre.y);
    const double db = d.x * b.x + d.y * b.y, da = d.x * a.x + d.y * a.y;
    m->column = n->column;
    m->row = n->row;
    // The larger projection picks the axis, and a tie counts as a column step. With a = (20, 0), b
    // = (0, 20) and d = (1, -19), db is -380 and da is 20, so the column goes up by one and b
    // becomes (-1, 19), turned round to keep its sense.
    if (std::fabs(db) >= std::fabs(da)) {
      m->column = n->column + (db > 0 ? -1 : 1);
      RecursiveLink(list, m, a, db > 0 ? d : CVGPoint2D(-d.x, -d.y));
    } else {
      m->row = n->row + (da > 0 ? 1 : -1);
      RecursiveLink(list, m, da > 0 ? d : CVGPoint2D(-d.x, -d.y), b);
    }
  }
}

// Every walk of the extraction's start rule, as dot numbers in visit order.
template <class Walk>
std::vector<std::vector<int>> WalkAll(std::vector<ConnectedBlob>& dots, Walk walk) {
  std::vector<std::vector<int>> walks;
  for (ConnectedBlob& p : dots) {
    // Dots reached by an earlier walk are passed over, so one walk comes out per connected piece.
    // A marked dot must have all four neighbours set, as they are dereferenced below.
    if (!p.marked || p.visitCount != 0) continue;
    const CVGPoint2D a(p.neighbour[0]->centre.x - p.centre.x, p.neighbour[0]->centre.y - p.centre.y);
    CVGPoint2D b(0, 0);
    double largest = -1000000;
    for (int k = 1; k < 4; ++k) {
      const CVGPoint2D d(p.neighbour[k]->centre.x - p.centre.x, p.neighbour[k]->centre.y - p.centre.y);
      // The cross product is largest for the neighbour a quarter turn from a. For a = (20, 0), the
      // steps (0, 20), (-20, 0) and (0, -20) give 400, 0 and -400, so b = (0, 20).
      if (a.x * d.y - a.y * d.x > largest) {
        largest = a.x * d.y - a.y * d.x;
        b = d;
      }
    }
    p.column = p.row = 0;
    std::vector<int> order;
    // Index numbers instead of pointers let walks over two separate dot vectors be compared.
    for (const ConnectedBlob* dot : walk(&p, a, b)) order.push_back(static_cast<int>(dot - dots.data()));
    walks.push_back(order);
  }
  return walks;
}

TEST(GridLatticeWalk, ExplicitStackMatchesRecursionOnJitteredLatticesWithHoles) {
  int nodes = 0, pieces = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // Seeding inside the loop makes a failing seed repeatable without running the ones before it.
    CVGRandom::Seed(seed);
    LatticeShape shape;
    shape.columns = 8 + static_cast<int>(Uniform(0, 30));
    shape.rows = 6 + static_cast<int>(Uniform(0, 24));
    shape.spacing = Uniform(12, 40);
    shape.angle = Uniform(-3.2, 3.2);
    shape.jitter = Uniform(0, 0.12) * shape.spacing;
    shape.holes = Uniform(0, 0.15);
    shape.perspective = Uniform(0, 0.02);
    const std::vector<MatBlob> blobs = Lattice(shape);

    // Walking changes visitCount, column and row, and the neighbour pointers lead into their own
    // vector, so both walks need a separately built set.
    std::vector<ConnectedBlob> explicitDots, recursiveDots;
    ZELGridPatternDetector::SetUpConnections(blobs, 4000, explicitDots);
    ZELGridPatternDetector::SetUpConnections(blobs, 4000, recursiveDots);

    const auto explicitWalks = WalkAll(explicitDots, [](ConnectedBlob* p, CVGPoint2D a, CVGPoint2D b) {
      ConnectedBlobList list;
      LinkGridNodes(list, p, a, b);
      return std::vector<ConnectedBlob*>(list.begin(), list.end());
    });
    const auto recursiveWalks = WalkAll(recursiveDots, [](ConnectedBlob* p, CVGPoint2D a, CVGPoint2D b) {
      std::vector<ConnectedBlob*> list;
      RecursiveLink(list, p, a, b);
      return list;
    });
    ASSERT_EQ(explicitWalks, recursiveWalks);
    // Equal visit order does not prove equal labels, so column, row and visit count are compared
    // dot by dot as well.
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      EXPECT_EQ(explicitDots[i].column, recursiveDots[i].column) << "dot " << i;
      EXPECT_EQ(explicitDots[i].row, recursiveDots[i].row) << "dot " << i;
      EXPECT_EQ(explicitDots[i].visitCount, recursiveDots[i].visitCount) << "dot " << i;
      nodes += explicitDots[i].marked ? 1 : 0;
    }
    pieces += static_cast<int>(explicitWalks.size());
  }
  // The lattices are mostly nodes, and holes split some into pieces.
  EXPECT_GT(nodes, 3000);
  EXPECT_GT(pieces, 80);
}

struct DeepRun {
  std::vector<MatBlob> blobs;
  std::vector<ConnectedBlob> dots;
};

void* RunDetection(void* arg) {
  auto* run = static_cast<DeepRun*>(arg);
  // The results go back through run->dots, which the test reads after joining the thread.
  ZELGridPatternDetector::SetUpConnections(run->blobs, 100000, run->dots);
  ZELGridPatternDetector::ExtractGrid(run->dots);
  return nullptr;
}

TEST(GridLatticeWalk, TwoHundredThousandDotsOnASmallStack) {
  CVGRandom::Seed(1);
  LatticeShape shape;
  shape.columns = 500;
  shape.rows = 400;
  shape.spacing = 10;
  shape.angle = 0.3;
  shape.jitter = 0.5;
  DeepRun run;
  run.blobs = Lattice(shape);
  ASSERT_EQ(run.blobs.size(), 200000u);

  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 256 KiB is 262144 bytes. At 100 bytes a frame, recursion would run out after about 2600
  // levels, far fewer than the 200000 dots here.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, RunDetection, &run), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);

  // Everything but the two corners the completion does not add.
  int marked = 0, c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  for (const ConnectedBlob& dot : run.dots) {
    if (!dot.marked) continue;
    ++marked;
    c0 = std::min(c0, dot.column);
    c1 = std::max(c1, dot.column);
    r0 = std::min(r0, dot.row);
    r1 = std::max(r1, dot.row);
  }
  EXPECT_EQ(marked, 199998);
  // -249 to 250 is 500 columns and -199 to 200 is 400 rows, so the ranges are centred with the odd
  // one on the positive side.
  EXPECT_EQ(c0, -249);
  EXPECT_EQ(c1, 250);
  EXPECT_EQ(r0, -199);
  EXPECT_EQ(r1, 200);
}

// A clean lattice of 100-pixel dots, spacing 20, row by row.
std::vector<MatBlob> Plain(int columns, int rows) {
  // Dot (r, k) has index r * columns + k, which the tests use to address dots: in 5 x 5, 12 is the
  // centre and 13 its right neighbour.
  std::vector<MatBlob> blobs;
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < columns; ++k) blobs.push_back({CVGPoint2D(100 + 20 * k, 100 + 20 * r), 100});
  return blobs;
}

TEST(GridLatticeRules, NeighbourSizeRatios) {
  // The centre dot of a 5 x 5 lattice against its right neighbour's size.
  const struct {
    // Against the centre's 100 pixels, a neighbour must be less than twice as large and at least
    // half as large: 200 fails and 199 passes, 50 passes and 49 fails.
    int size;
    bool taken;
  } cases[] = {{200, false}, {199, true}, {100, true}, {50, true}, {49, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "neighbour of " << c.size << " pixels");
    std::vector<MatBlob> blobs = Plain(5, 5);
    blobs[13].pixelCount = c.size;
    std::vector<ConnectedBlob> dots;
    ZELGridPatternDetector::SetUpConnections(blobs, 1000, dots);
    const ConnectedBlob& centre = dots[12];
    // Neighbours are pointers into dots, so the search compares addresses.
    const bool taken = std::find(std::begin(centre.neighbour), std::end(centre.neighbour),
                                 &dots[13]) != std::end(centre.neighbour);
    EXPECT_EQ(taken, c.taken);
    // Losing this one neighbour also stops the centre from being a lattice node.
    EXPECT_EQ(centre.marked, c.taken);
  }
}

TEST(GridLatticeRules, CornerDotsUpToFourTimesTheirEdgeNeighboursAreCompleted) {
  // 7 x 6 dots: 20 nodes, 18 edge dots, 4 corners of which two are completed.
  const struct {
    // 40 is 20 + 18 + 2, and 38 means neither corner was added. Both limits are inclusive here:
    // 400 is four times the edge dots' 100 and 50 is half of it.
    int cornerSize, pairs;
  } cases[] = {{100, 40}, {400, 40}, {401, 38}, {50, 40}, {49, 38}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "corners of " << c.cornerSize << " pixels");
    std::vector<MatBlob> blobs = Plain(7, 6);
    for (int i : {0, 6, 35, 41}) blobs[static_cast<std::size_t>(i)].pixelCount = c.cornerSize;
    std::vector<ConnectedBlob> dots;
    ZELGridPatternDetector::SetUpConnections(blobs, 1000, dots);
    ZELGridPatternDetector::ExtractGrid(dots);
    // After ExtractGrid, marked covers the edge dots and completed corners too, not just the
    // lattice nodes that SetUpConnections marks.
    const auto pairs = std::count_if(dots.begin(), dots.end(), [](const ConnectedBlob& d) { return d.marked; });
    EXPECT_EQ(pairs, c.pairs);
    int columns[2] = {100, -100}, rows[2] = {100, -100};
    for (const ConnectedBlob& d : dots)
      if (d.marked) {
        columns[0] = std::min(columns[0], d.column);
        columns[1] = std::max(columns[1], d.column);
        rows[0] = std::min(rows[0], d.row);
        rows[1] = std::max(rows[1], d.row);
      }
    // The ranges are the same in all cases, because the edge dots already reach the outer columns
    // and rows without the corners.
    EXPECT_EQ(columns[0], -3);
    EXPECT_EQ(columns[1], 3);
    EXPECT_EQ(rows[0], -2);
    EXPECT_EQ(rows[1], 3);
  }
}

TEST(GridLatticeRules, NoLatticeNodeGivesNoGrid) {
  // None of these has a dot with neighbours on all four sides, which takes at least 3 x 3.
  for (const std::vector<MatBlob>& blobs :
       {std::vector<MatBlob>{}, Plain(1, 1), Plain(2, 2), Plain(9, 1), Plain(3, 2)}) {
    std::vector<ConnectedBlob> dots;
    ZELGridPatternDetector::SetUpConnections(blobs, 1000, dots);
    ZELGridPatternDetector::ExtractGrid(dots);
    for (const ConnectedBlob& d : dots) EXPECT_FALSE(d.marked);
  }
}

// The corner rule on a centred 4 x 3 grid: columns -1 .. 2, rows -1 .. 1,
// corners (-1, -1) and (2, 1). Sizes 0 leave a dot out.
struct CornerCase {
  const char* name;
  int firstCorner, lastCorner;  // pixel counts; 0: absent
  bool firstListed;             // the first corner is already in the grid
  bool innerMissing;            // (0, 0), inside the first corner, is missing
  bool reverse;
};

TEST(GridLatticeRules, TurnRule) {
  const CornerCase cases[] = {
      {"both, first larger", 300, 100, false, false, false},
      {"both, last larger", 100, 300, false, false, true},
      {"both alike", 100, 100, false, false, false},
      {"only the first, small", 100, 0, false, false, true},
      {"only the first, large", 300, 0, false, false, false},
      {"only the last, large", 0, 300, false, false, true},
      {"only the last, small", 0, 100, false, false, false},
      {"neither", 0, 0, false, false, false},
      {"first listed, large", 300, 100, true, false, false},
      {"first listed without its inner dot", 50, 100, true, true, false},
      {"first listed without its inner dot, last large", 50, 300, true, true, true},
  };
  for (const CornerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConnectedBlob> dots;
    // list keeps pointers into dots, so the vector must not reallocate while it is filled; 12 is
    // the full 4 x 3.
    dots.reserve(12);
    ConnectedBlobList list;
    for (int row = -1; row <= 1; ++row)
      for (int column = -1; column <= 2; ++column) {
        ConnectedBlob dot;
        dot.centre = CVGPoint2D(100 + 20 * column, 100 + 20 * row);
        dot.pixelCount = 100;
        dot.column = column;
        dot.row = row;
        const bool first = column == -1 && row == -1, last = column == 2 && row == 1;
        if (first) dot.pixelCount = c.firstCorner;
        if (last) dot.pixelCount = c.lastCorner;
        if (dot.pixelCount == 0) continue;
        if (c.innerMissing && column == 0 && row == 0) continue;
        dots.push_back(dot);
        if ((first && !c.firstListed) || last) {
          // An unlisted corner stays unmarked and out of list, and 99 lies outside the grid, so
          // the check below can recognise it.
          dots.back().column = dots.back().row = 99;  // not yet placed
          continue;
        }
        dots.back().marked = true;
        list.push_back(&dots.back());
      }
    // NeedsReverse can complete corners and relabel dots in place, so the labels given to it are
    // saved first.
    std::vector<ConnectedBlob> before = dots;
    const bool reverse = ZELGridPatternDetector::NeedsReverse(list, dots, -1, 2, -1, 1);
    EXPECT_EQ(reverse, c.reverse);
    for (std::size_t i = 0; i < dots.size(); ++i) {
      const ConnectedBlob& d = dots[i];
      if (before[i].column == 99) {
        if (!d.marked) continue;  // a corner that was not completed
        // The first corner is at x = 80 and the last at x = 140, so 120 tells which one was
        // completed and which label it should have had before any turn.
        before[i].column = d.centre.x > 120 ? 2 : -1;
        before[i].row = d.centre.x > 120 ? 1 : -1;
      }
      // The half turn maps each range onto itself: columns -1, 0, 1, 2 become 2, 1, 0, -1, and
      // rows change sign.
      const int column = reverse ? 1 - before[i].column : before[i].column;
      const int row = reverse ? -before[i].row : before[i].row;
      EXPECT_EQ(d.column, column) << "dot " << i;
      EXPECT_EQ(d.row, row) << "dot " << i;
    }
  }
}

}  // namespace
