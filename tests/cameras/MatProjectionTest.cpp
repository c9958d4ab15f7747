// Mats seen through seeded cameras, with centre noise and distractor blobs.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "tests/support/MatProjection.h"

namespace {

struct Outcome {
  int groups = 0;       // fully visible groups
  int missed = 0;       // of those, found in no cluster
  int misordered = 0;   // found more than once, or not outermost first
  int distractors = 0;  // clusters holding a distractor
};

Outcome Detect(const ProjectedMat& mat, const CVGGenericImage2D& photo) {
  std::vector<MatCluster> clusters;
  ZELMatPatternDetector::FindClusters(photo, mat.blobs, clusters);
  ZELMatPatternDetector::OrderClusters(photo, mat.blobs, clusters);
  Outcome outcome;
  outcome.groups = static_cast<int>(mat.visibleGroups.size());
  for (const std::array<int, 4>& group : mat.visibleGroups) {
    std::array<int, 4> sorted = group;
    std::sort(sorted.begin(), sorted.end());
    int found = 0, inOrder = 0;
    for (const MatCluster& c : clusters) {
      std::array<int, 4> dots = {c.dots[0], c.dots[1], c.dots[2], c.dots[3]};
      inOrder += dots == group;
      std::sort(dots.begin(), dots.end());
      found += dots == sorted;
    }
    if (found == 0) ++outcome.missed;
    if (found > 1 || inOrder != found) ++outcome.misordered;
  }
  for (const MatCluster& c : clusters)
    if (std::any_of(c.dots, c.dots + 4,
                    [&](int k) { return mat.source[static_cast<std::size_t>(k)] < 0; }))
      ++outcome.distractors;
  return outcome;
}

// Drops the distractors that form a line of four with the mat's cross ratio,
// alone or with mat dots: the clustering cannot tell such lines from groups.
void DropLineFormingDistractors(ProjectedMat& mat, const CVGGenericImage2D& photo) {
  for (;;) {
    std::vector<MatCluster> clusters;
    ZELMatPatternDetector::FindClusters(photo, mat.blobs, clusters);
    std::vector<int> drop;
    for (const MatCluster& c : clusters)
      for (int k : c.dots)
        if (mat.source[static_cast<std::size_t>(k)] < 0) drop.push_back(k);
    if (drop.empty()) return;
    RemoveBlobs(mat, drop);
  }
}

struct Totals {
  int poses = 0, groups = 0, missed = 0, misordered = 0, distractors = 0, distractorBlobs = 0;
};

// 500 seeded poses over four mat layouts (the printed one, the detector's
// radii and two others), 0.3 px centre noise and 0 to 300 distractors.
template <class Check>
Totals RunPoses(int count, bool dropLines, Check check) {
  const CVGMemoryArray2D<char> photo(1536, 1024);
  const MatLayout layouts[] = {PrintedMatLayout(), {0.86, 0.12}, {0.95, 0.15}, {0.7, 0.06}};
  Totals totals;
  for (std::uint64_t seed = 1; totals.poses < count; ++seed) {
    const MatPose pose = RandomMatPose(seed);
    const int distractors = static_cast<int>((seed * 37) % 301);
    ProjectedMat mat = ProjectMat(layouts[seed % 4], pose, 0.3, distractors, seed);
    // The common point must be seen for the vote.
    if (mat.centre.x < 20 || mat.centre.y < 20 || mat.centre.x > 1516 || mat.centre.y > 1004)
      continue;
    if (dropLines) DropLineFormingDistractors(mat, photo);
    ++totals.poses;
    totals.distractorBlobs +=
        static_cast<int>(std::count(mat.source.begin(), mat.source.end(), -1));
    const Outcome outcome = Detect(mat, photo);
    totals.groups += outcome.groups;
    totals.missed += outcome.missed;
    totals.misordered += outcome.misordered;
    totals.distractors += outcome.distractors;
    check(seed, outcome);
  }
  return totals;
}

// Every group found is found once and ordered outermost first, and no
// cluster holds a distractor. A group can still be lost without any
// distractor: dots of different groups may line up with the mat's cross
// ratio and a smaller error, remove the group's cluster, and then be removed
// in turn by a neighbouring group sharing one of their dots. That is rare
// (9 of 7374 groups here).
TEST(MatClustering, ProjectedMats) {
  const Totals totals = RunPoses(500, true, [](std::uint64_t seed, const Outcome& outcome) {
    EXPECT_EQ(outcome.misordered, 0) << "seed " << seed;
    EXPECT_EQ(outcome.distractors, 0) << "seed " << seed;
  });
  EXPECT_GT(totals.groups, 500 * 8);
  EXPECT_GT(totals.distractorBlobs, 500 * 100);
  EXPECT_LE(totals.missed * 500, totals.groups);  // at most 0.2 %
  std::printf("%d poses, %d visible groups, %d missed, %d distractors\n", totals.poses,
              totals.groups, totals.missed, totals.distractorBlobs);
}

// Uniform clutter, lines of four included: a distractor line through the
// common point survives ordering, and one sharing a dot with a group and
// fitting better takes that group's place before ordering drops it. Both are
// rare; this measures how rare.
TEST(MatClustering, ProjectedMatsInUniformClutter) {
  const Totals totals = RunPoses(200, false, [](std::uint64_t, const Outcome&) {});
  std::printf("%d poses, %d visible groups, %d missed, %d clusters with distractors\n",
              totals.poses, totals.groups, totals.missed, totals.distractors);
  EXPECT_EQ(totals.misordered, 0);
  EXPECT_LT(totals.missed * 100, totals.groups);
  EXPECT_LT(totals.distractors * 10, totals.poses);
}

}  // namespace
