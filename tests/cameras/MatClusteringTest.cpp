// Mat dot clustering and ordering: the documented cases, degenerate input,
// and random blob sets against a plain transcription of the clustering.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "cameras/ZELMatPatternDetector.h"
#include "core/CVGProgress.h"

namespace {

using Clusters = std::vector<MatCluster>;

// A blob's place in this list is the index that a cluster's dots refer to. The pixel count of 20
// is the same for every blob, so only positions tell them apart.
std::vector<MatBlob> Blobs(const std::vector<CVGPoint2D>& centres) {
  std::vector<MatBlob> blobs;
  for (const CVGPoint2D& c : centres) blobs.push_back(MatBlob{c, 20});
  return blobs;
}

std::vector<MatBlob> OnXAxis(const std::vector<double>& xs) {
  std::vector<CVGPoint2D> centres;
  for (double x : xs) centres.emplace_back(x, 0.0);
  return Blobs(centres);
}

// The error is printed to four decimals, so expected texts match only to that precision. An empty
// list gives an empty string, which the cases use for "no cluster".
std::string Describe(const Clusters& clusters) {
  std::string s;
  for (const MatCluster& c : clusters) {
    char text[96];
    std::snprintf(text, sizeof text, "[%d: %d %d %d %d e=%.4f]", c.label, c.dots[0], c.dots[1],
                  c.dots[2], c.dots[3], c.error);
    s += text;
  }
  return s;
}

const CVGMemoryArray2D<char> kPhoto1024(1024, 1024);  // tolerance 2, cell 20

TEST(MatClustering, Settings) {
  const MatDetectionSettings a = MatDetectionSettings::ForImage(1024, 1024);
  EXPECT_EQ(a.MatLineTolerance, 2.0);
  EXPECT_EQ(a.MatCellSize, 20);
  EXPECT_EQ(a.MatMinimumBlobSize, 25);
  // The shorter side sets the scale: 1536 / 512 gives the tolerance 3, where 2048 would give 4.
  // The whole-number settings drop their fraction, so a short side of 51 gives cell size 0 and 52
  // gives 1.
  const MatDetectionSettings b = MatDetectionSettings::ForImage(2048, 1536);
  EXPECT_EQ(b.MatLineTolerance, 3.0);
  EXPECT_EQ(b.MatCellSize, 30);
  EXPECT_EQ(b.MatMinimumBlobSize, 37);
  EXPECT_EQ(MatDetectionSettings::ForImage(51, 400).MatCellSize, 0);
  EXPECT_EQ(MatDetectionSettings::ForImage(52, 400).MatCellSize, 1);
  EXPECT_EQ(MatLensFactor, 0.9375);
}

TEST(MatClustering, FindClustersCases) {
  // The cross ratio of dots A, B, C, D is |BD| |AC| / (|BC| |AD|). Equal spacing gives 20 * 20 /
  // (10 * 30) = 4/3, the target, and 0, 10, 20, 35 gives 500 / 350 = 1.4286. The value is computed
  // rather than typed as 0.0952 because the equal-error case needs the same double that the
  // clustering gets.
  const double e35 = std::fabs((25.0 * 20.0) / (10.0 * 35.0) - 4.0 / 3.0);  // 0.0952
  const double e3141 = std::fabs((21.41 * 20.0) / (10.0 * 31.41) - 4.0 / 3.0);  // 0.0299
  struct Case {
    const char* name;
    std::vector<MatBlob> blobs;
    Clusters before;
    std::string expected;
  };
  // An error of 0.1 or more is refused: 0, 10, 20, 40 gives 1.5, which is 0.1667 off. The blob at
  // (15, 3) is outside the line tolerance of 2 but inside the lens, whose half-width there is 30 /
  // 8 = 3.75, so it spoils the four. In the X and Y case the new error 0.0299 lies between 0.05
  // and 0.01: X is erased before Y blocks the newcomer, and X does not come back. Dots numbered
  // 100 and up name no blob of the case and serve only as indices to compare.
  const Case cases[] = {
      {"four equally spaced", OnXAxis({0, 10, 20, 30}), {}, "[-1: 0 1 2 3 e=0.0000]"},
      {"listed out of order", OnXAxis({10, 0, 30, 20}), {}, "[-1: 1 0 3 2 e=0.0000]"},
      {"cross ratio 1.5", OnXAxis({0, 10, 20, 40}), {}, ""},
      {"cross ratio 1.4286", OnXAxis({0, 10, 20, 35}), {}, "[-1: 0 1 2 3 e=0.0952]"},
      {"five in a row", OnXAxis({0, 10, 20, 30, 40}), {}, "[-1: 0 1 2 3 e=0.0000]"},
      {"a fifth blob in the lens, off the line",
       Blobs({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {15, 3}}), {}, ""},
      {"inner dots just inside the tolerance",
       Blobs({{0, 0}, {10, 1.999}, {20, 1.999}, {30, 0}}), {}, "[-1: 0 1 2 3 e=0.0133]"},
      {"an inner dot exactly at the tolerance", Blobs({{0, 0}, {10, 2}, {20, 0}, {30, 0}}), {},
       ""},
      {"a larger error found earlier is replaced", OnXAxis({0, 10, 20, 30}),
       {{-1, {3, 7, 8, 9}, 0.05}}, "[-1: 0 1 2 3 e=0.0000]"},
      {"an equal error found earlier stays", OnXAxis({0, 10, 20, 35}),
       {{-1, {9, 8, 7, 0}, e35}}, "[-1: 9 8 7 0 e=0.0952]"},
      {"a smaller error found earlier stays", OnXAxis({0, 10, 20, 35}),
       {{-1, {2, 7, 8, 9}, 0.01}}, "[-1: 2 7 8 9 e=0.0100]"},
      {"X removed, Y stays, the new cluster is not added", OnXAxis({0, 10, 20, 31.41}),
       {{-1, {0, 100, 101, 102}, 0.05}, {-1, {3, 103, 104, 105}, 0.01}},
       "[-1: 3 103 104 105 e=0.0100]"},
      {"clusters sharing nothing are kept", OnXAxis({0, 10, 20, 31.41}),
       {{4, {100, 101, 102, 103}, 0.0}}, "[4: 100 101 102 103 e=0.0000][-1: 0 1 2 3 e=0.0299]"},
      {"three blobs", OnXAxis({0, 10, 20}), {}, ""},
      {"no blob", {}, {}, ""},
      {"coinciding centres", Blobs({{5, 5}, {5, 5}, {5, 5}, {5, 5}}), {}, ""},
  };
  EXPECT_NEAR(e3141, 0.0299, 1e-4);
  for (const Case& c : cases) {
    // FindClusters edits the list in place, taking earlier clusters into account, so each case
    // works on a copy of its starting list.
    Clusters clusters = c.before;
    ZELMatPatternDetector::FindClusters(kPhoto1024, c.blobs, clusters);
    EXPECT_EQ(Describe(clusters), c.expected) << c.name;
  }
}

// Of two overlapping candidates the smaller error wins, found first or not.
TEST(MatClustering, SmallerErrorWinsWhicheverIsFoundFirst) {
  // A row along x (error 0) and one along y (error 0.0952) share blob 3.
  std::vector<CVGPoint2D> all = {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {30, 10}, {30, 20}, {30, 35}};
  Clusters clusters;
  ZELMatPatternDetector::FindClusters(kPhoto1024, Blobs(all), clusters);
  EXPECT_EQ(Describe(clusters), "[-1: 0 1 2 3 e=0.0000]");

  // Reversing turns index k into 6 - k, so the shared blob is still 3 and the row along x becomes
  // 3 to 6. Pair (0, 3) now yields the error 0.0952 first, and pair (3, 6) with error 0 must later
  // push it out.
  std::reverse(all.begin(), all.end());  // the worse cluster is found first
  clusters.clear();
  ZELMatPatternDetector::FindClusters(kPhoto1024, Blobs(all), clusters);
  EXPECT_EQ(Describe(clusters), "[-1: 3 4 5 6 e=0.0000]");
}

// Inner dots equally far from the first end, mirrored about the line: B is
// the one met first in the scan, whichever of the two that is.
TEST(MatClustering, EqualDistancesFromTheFirstEnd) {
  const CVGMemoryArray2D<char> photo(2048, 2048);  // tolerance 4
  // Both inner dots are 10 from the first end and about 2.56 off the line. That is beyond the
  // tolerance of 2 for a 1024 photograph, hence the larger one here.
  const double y = 10 * std::sin(std::acos(0.9666));
  // Flipping the sign swaps which side of the line blob 1 lies on. The result must stay 0 1 2 3
  // both times, so the tie is settled by index and not by geometry.
  for (double sign : {1.0, -1.0}) {
    Clusters clusters;
    ZELMatPatternDetector::FindClusters(
        photo, Blobs({{0, 0}, {9.666, sign * y}, {9.666, -sign * y}, {30, 0}}), clusters);
    EXPECT_EQ(Describe(clusters), "[-1: 0 1 2 3 e=0.0005]") << sign;
  }
}

TEST(MatClustering, CancelEmptiesTheList) {
  // The list starts with a cluster so that the test shows cancelling also drops what was there
  // before the call.
  Clusters clusters = {{-1, {0, 1, 2, 3}, 0.0}};
  {
    CVGIntervalProgressReporter detection("detection");  // the step around clustering
    CVGProgressManager::Instance().Cancel();
    ZELMatPatternDetector::FindClusters(kPhoto1024, OnXAxis({0, 10, 20, 30}), clusters);
  }
  // The progress manager is one shared instance. A flag left set would carry the cancellation into
  // tests that run later in the same process.
  CVGProgressManager::Instance().cancelFlag = false;
  EXPECT_TRUE(clusters.empty());
}

// Measured from (500, 500), which is exactly cell (25, 25) at the cell size of 20.
CVGPoint2D Polar(double r, double degrees) {
  const double a = degrees * std::numbers::pi / 180;
  return CVGPoint2D(500 + r * std::cos(a), 500 + r * std::sin(a));
}

// Each of the three groups is listed from the inside out, so ordering has to reverse it to put the
// dot farthest from the common point first. Lines more than one cell from that point are dropped,
// which removes label 7 at a distance of 400. Label 8 at exactly 20 is kept, and label 9, whose
// ends are both 200 away, keeps its order. Labels pass through unchanged.
TEST(MatClustering, OrderClustersVotesAndOrders) {
  std::vector<CVGPoint2D> centres;
  Clusters clusters;
  for (double direction : {0.0, 60.0, 120.0}) {
    const int first = static_cast<int>(centres.size());
    for (double r : {100.0, 130.0, 160.0, 190.0}) centres.push_back(Polar(r, direction));
    clusters.push_back({-1, {first, first + 1, first + 2, first + 3}, 0.0});
  }
  auto add = [&](std::vector<CVGPoint2D> dots, int label) {
    const int first = static_cast<int>(centres.size());
    centres.insert(centres.end(), dots.begin(), dots.end());
    clusters.push_back({label, {first, first + 1, first + 2, first + 3}, 0.0});
  };
  add({{200, 900}, {230, 900}, {260, 900}, {290, 900}}, 7);   // far from the common point
  add({{700, 520}, {730, 520}, {760, 520}, {790, 520}}, 8);   // exactly one cell away
  add({{500, 300}, {500, 400}, {500, 600}, {500, 700}}, 9);   // ends equally far
  const std::vector<MatBlob> blobs = Blobs(centres);

  // 1024 / 20 gives 51 whole cells per side. The votes are cast by hand here so that the common
  // point can be checked apart from OrderClusters.
  CVGMemoryArray2D<char> votes(51, 51);
  for (const MatCluster& c : clusters) {
    const CVGPoint2D& p = centres[static_cast<std::size_t>(c.dots[0])];
    const CVGPoint2D& q = centres[static_cast<std::size_t>(c.dots[1])];
    AccumulateLine(votes, CVGPoint2D(p.x / 20, p.y / 20), CVGPoint2D(q.x / 20, q.y / 20));
  }
  EXPECT_EQ(votes.GetPixel(25, 25).value, 4);  // three groups and the vertical line
  const std::optional<CVGPoint2D> brightest = FindBrightestPixel(votes);
  ASSERT_TRUE(brightest);
  EXPECT_EQ(brightest->x, 25.0);
  EXPECT_EQ(brightest->y, 25.0);

  ZELMatPatternDetector::OrderClusters(kPhoto1024, blobs, clusters);
  EXPECT_EQ(Describe(clusters),
            "[-1: 3 2 1 0 e=0.0000][-1: 7 6 5 4 e=0.0000][-1: 11 10 9 8 e=0.0000]"
            "[8: 19 18 17 16 e=0.0000][9: 20 21 22 23 e=0.0000]");
}

TEST(MatClustering, OrderClustersWithoutCellsOrVotes) {
  const std::vector<MatBlob> blobs = OnXAxis({10, 15, 20, 25});
  Clusters clusters = {{-1, {0, 1, 2, 3}, 0.0}};
  ZELMatPatternDetector::OrderClusters(CVGMemoryArray2D<char>(40, 40), blobs, clusters);
  EXPECT_TRUE(clusters.empty());  // cell size 0

  // A line that misses the vote image: no cell holds a vote.
  const std::vector<MatBlob> outside = Blobs({{-100, -15}, {-90, -15}, {-80, -15}, {-70, -15}});
  // In cells the line lies at y = -15 / 20 = -0.75, which rounds to row -1. Truncating instead
  // would put its votes in row 0 and the list would not end up empty.
  clusters = {{-1, {0, 1, 2, 3}, 0.0}};
  ZELMatPatternDetector::OrderClusters(kPhoto1024, outside, clusters);
  EXPECT_TRUE(clusters.empty());

  clusters.clear();
  ZELMatPatternDetector::OrderClusters(kPhoto1024, blobs, clusters);
  EXPECT_TRUE(clusters.empty());
}

TEST(MatClustering, AccumulateLine) {
  CVGMemoryArray2D<char> votes(8, 6);
  // Prints one digit per column, so a row reads as a picture as long as no cell has more than nine
  // votes.
  auto row = [&](int y) {
    std::string s;
    for (int x = 0; x < votes.Width(); ++x) s += std::to_string(votes.GetPixel(x, y).value);
    return s;
  };
  AccumulateLine(votes, CVGPoint2D(2, 2), CVGPoint2D(2, 2));  // no line
  for (int y = 0; y < 6; ++y) EXPECT_EQ(row(y), "00000000");

  // The two points only fix the line, which is drawn across the whole image. Here y = 0.5 + 0.5 x,
  // so the columns round to rows 1, 1, 2, 2, 3, 3, 4, 4.
  AccumulateLine(votes, CVGPoint2D(1, 1), CVGPoint2D(3, 2));  // shallow: one per column
  EXPECT_EQ(row(0), "00000000");
  EXPECT_EQ(row(1), "11000000");  // x = 0: y = 0.5 rounds up
  EXPECT_EQ(row(2), "00110000");
  EXPECT_EQ(row(3), "00001100");
  EXPECT_EQ(row(4), "00000011");

  // Steep, through points outside the image, on a copy: the shared body is
  // copied before the first vote.
  CVGMemoryArray2D<char> copy = votes;
  // A steep line votes once per row. Cell (7, 4) already held a vote from the shallow line and
  // reaches 2, while the original image must keep its 0 at (7, 0).
  AccumulateLine(copy, CVGPoint2D(6.5, -20), CVGPoint2D(6.5, -21));
  EXPECT_EQ(copy.GetPixel(7, 0).value, 1);  // 6.5 rounds away from zero
  EXPECT_EQ(copy.GetPixel(7, 4).value, 2);
  EXPECT_EQ(votes.GetPixel(7, 0).value, 0);

  // Wholly outside, and not a number: nothing.
  CVGMemoryArray2D<char> none(8, 6);
  AccumulateLine(none, CVGPoint2D(-10, -50), CVGPoint2D(-9, -50));
  AccumulateLine(none, CVGPoint2D(0, 1e300), CVGPoint2D(1, 1e300));  // beyond int
  AccumulateLine(none, CVGPoint2D(std::nan(""), 0), CVGPoint2D(1, 1));
  EXPECT_FALSE(FindBrightestPixel(none));
}

TEST(MatClustering, VotesSaturateAt255) {
  // 300 clusters on one line through (500, 500): every one is kept.
  std::vector<CVGPoint2D> centres;
  Clusters clusters;
  for (int i = 0; i < 300; ++i) {
    const int first = static_cast<int>(centres.size());
    for (double r : {100.0, 130.0, 160.0, 190.0}) centres.push_back(Polar(r, 30));
    clusters.push_back({-1, {first + 3, first + 2, first + 1, first}, 0.0});
  }
  CVGMemoryArray2D<char> votes(51, 51);
  for (int i = 0; i < 300; ++i)
    AccumulateLine(votes, CVGPoint2D(25, 25), CVGPoint2D(30, 28));
  // A vote is held in eight bits, so 300 votes must stop at 255; wrapping round would leave 44.
  EXPECT_EQ(votes.GetPixel(25, 25).value, 255);
  // Every cell on the line holds 255, so the tie goes to the first in row order. The slope is 3/5,
  // and at x = 0 the line is at y = 25 - 15 = 10.
  EXPECT_EQ(FindBrightestPixel(votes)->x, 0.0);  // the first 255 in row order
  EXPECT_EQ(FindBrightestPixel(votes)->y, 10.0);

  ZELMatPatternDetector::OrderClusters(kPhoto1024, Blobs(centres), clusters);
  ASSERT_EQ(clusters.size(), 300u);
  // Centres are added four at a time, so the outermost dot of each cluster has an index with
  // remainder 3. The clusters were already listed outermost first and must stay that way.
  for (const MatCluster& c : clusters) EXPECT_EQ(c.dots[0] % 4, 3);
}

TEST(MatClustering, SmallPhotograph) {
  // Tolerance 0.078, cell size 0.
  const CVGMemoryArray2D<char> photo(40, 40);
  const std::vector<MatBlob> blobs = OnXAxis({5, 10, 15, 20});
  Clusters clusters;
  ZELMatPatternDetector::FindClusters(photo, blobs, clusters);
  EXPECT_EQ(Describe(clusters), "[-1: 0 1 2 3 e=0.0000]");
  // Finding clusters needs only the tolerance, but ordering needs cells to vote in, so a cell size
  // of 0 empties the list.
  ZELMatPatternDetector::OrderClusters(photo, blobs, clusters);
  EXPECT_TRUE(clusters.empty());
}

// The clustering steps as written: every pair, an index-order scan of the
// other blobs that stops at the third one in the lens.
Clusters ReferenceFindClusters(const std::vector<MatBlob>& blobs, double tolerance) {
  Clusters clusters;
  const int n = static_cast<int>(blobs.size());
  auto P = [&](int k) { return blobs[static_cast<std::size_t>(k)].centre; };
  // The order of the pairs is part of the result: on equal errors the cluster found earlier stays,
  // so another order could keep different clusters.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const CVGPoint2D a = P(i), d = P(j);
      // Coinciding ends define no line and would make the length in the cross ratio's divisor
      // zero.
      if (a.x == d.x && a.y == d.y) continue;
      CVGLine2D line;
      line.SetThroughPoints(a, d);
      const CVGVector2 normal = line.Normal();
      const double length = (d - a).Length();
      const CVGPoint2D m((a.x + d.x) / 2, (a.y + d.y) / 2);
      // The lens is the overlap of two circles centred h to either side of the midpoint. Its
      // half-width is r - h = length / 8, and its half-length is the root of r² - h², with 1.0625²
      // - 0.9375² = 0.25, so half the length: its tips are the two end dots.
      const double h = MatLensFactor * length, r = 0.125 * length + h;
      const CVGPoint2D c1(m + h * normal), c2(m - h * normal);
      int inLens = 0;
      std::vector<int> candidates;
      for (int k = 0; k < n && inLens < 3; ++k) {
        if (k == i || k == j) continue;
        if (!((P(k) - c1).Length() < r && (P(k) - c2).Length() < r)) continue;
        // Counted before the line test, so a blob in the lens but off the line still counts
        // against the pair.
        ++inLens;
        if (line.DistanceTo(P(k)) < tolerance) candidates.push_back(k);
      }
      if (inLens != 2 || candidates.size() != 2) continue;
      int b = candidates[0], c = candidates[1];
      // The comparison is strict, so at equal distances B remains the one with the lower index.
      if ((P(c) - a).Length() < (P(b) - a).Length()) std::swap(b, c);
      const double x = ((d - P(b)).Length() * (P(c) - a).Length()) /
                       ((P(c) - P(b)).Length() * (d - a).Length());
      const double e = std::fabs(x - 4.0 / 3.0);
      // Written as a negation so that a NaN is refused too. Coinciding B and C make the divisor
      // zero, and the infinity or NaN that follows ends here.
      if (!(e < 0.1)) continue;
      bool wanted = true;
      // The index advances only past a cluster that is kept, because erasing moves the next one
      // into the same place.
      for (std::size_t k = 0; k < clusters.size();) {
        const MatCluster& o = clusters[k];
        const bool shares = std::any_of(o.dots, o.dots + 4, [&](int dot) {
          return dot == i || dot == j || dot == b || dot == c;
        });
        if (!shares) {
          ++k;
        } else if (o.error > e) {
          clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
          // Clusters erased earlier in this loop stay erased although the new one is not added,
          // and those after this one are not looked at.
          wanted = false;
          break;
        }
      }
      if (wanted) clusters.push_back({-1, {i, b, c, j}, e});
    }
  return clusters;
}

TEST(MatClustering, RandomBlobSetsMatchThePlainScan) {
  // The fixed seed makes a failing set, named by its number in the message, come up again on the
  // next run.
  std::mt19937_64 random(1110);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int set = 0; set < 300; ++set) {
    std::vector<CVGPoint2D> centres;
    // The narrow spread crowds the lenses with extra blobs, while the wide one leaves more rows
    // undisturbed.
    const double spread = set % 2 == 0 ? 200.0 : 1000.0;
    // Rows of four nearly equally spaced dots, some sharing dots, plus
    // scattered blobs and repeated centres.
    const int rows = set % 6;
    for (int r = 0; r < rows; ++r) {
      const CVGPoint2D start(spread * u(random), spread * u(random));
      const double a = 2 * std::numbers::pi * u(random), step = 5 + 40 * u(random);
      // Every second row has a fifth dot, which gives overlapping fours that compete for the same
      // blobs. Each coordinate is also shifted by up to one pixel, so the errors differ.
      for (int k = 0; k < 4 + (r % 2); ++k)
        centres.emplace_back(start.x + k * step * std::cos(a) + u(random),
                             start.y + k * step * std::sin(a) + u(random));
    }
    const int scattered = static_cast<int>(60 * u(random));
    for (int k = 0; k < scattered; ++k) centres.emplace_back(spread * u(random), spread * u(random));
    if (!centres.empty() && set % 5 == 0) centres.push_back(centres[centres.size() / 2]);
    // Without shuffling, the dots of a row would have consecutive indices, and the effect of scan
    // order would hardly be tried.
    std::shuffle(centres.begin(), centres.end(), random);

    const std::vector<MatBlob> blobs = Blobs(centres);
    Clusters clusters;
    ZELMatPatternDetector::FindClusters(kPhoto1024, blobs, clusters);
    // The tolerance must be the one FindClusters derives from the 1024 pixel photograph, or the
    // two scans would judge different lines.
    const Clusters expected = ReferenceFindClusters(blobs, 2.0);
    // Stops the test on a mismatch, since the loop below indexes both lists by the same k.
    ASSERT_EQ(clusters.size(), expected.size()) << set;
    for (std::size_t k = 0; k < clusters.size(); ++k) {
      EXPECT_TRUE(std::equal(clusters[k].dots, clusters[k].dots + 4, expected[k].dots)) << set;
      // Compared exactly, so the reference must evaluate its distances and cross ratio in the same
      // way as the detector; a rearranged formula could differ in the last bit.
      EXPECT_EQ(clusters[k].error, expected[k].error) << set;
    }
  }
}

}  // namespace
