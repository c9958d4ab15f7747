// The random-sampling frame with counting stand-ins for the subset solver and
// the scorer, and the closed-form cubic of the seven-point solver.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "cameras/CVGEssentialMatrixSolve.h"
#include "cameras/CVGRANSAC.h"

namespace {

using Data = hvector<int>;

// Returns `perSample` candidates per sample, numbered by call.
class CountingSolver : public CVGRANSACSubsetSolver<Data, int> {
public:
  // In each initialiser the outer name is the member and the inner one the parameter.
  CountingSolver(int size, int perSample) : size(size), perSample(perSample) {}
  int SubsetSize() const override { return size; }
  int MaxSolutions() const override { return perSample; }
  void SolveSubset(const Data&, const int* sample, int& count, int* candidates) override {
    // Copies the indices, so the record of a sample does not depend on the caller's array after
    // the call. It reads exactly size entries.
    samples.emplace_back(sample, sample + size);
    // Calls is raised only after this loop, so the first sample yields 0, 1, 2 and the second 100,
    // 101, 102. The numbers stay distinct while perSample is at most 100.
    for (int k = 0; k < perSample; ++k) candidates[k] = 100 * calls + k;
    count = perSample;
    ++calls;
  }
  int size, perSample, calls = 0;
  std::vector<std::vector<int>> samples;
};

// Scores a candidate with score(candidate).
class CountingScorer : public CVGRANSACConsensusScorer<Data, int> {
public:
  // A plain function pointer accepts only lambdas without captures.
  explicit CountingScorer(double (*score)(int)) : score(score) {}
  void Reset() override {
    ++resets;
    // Starting again at zero lets a test tell that scoring followed the last reset.
    countsAfterReset = 0;
  }
  double Count(const Data&, const int& candidate) override {
    ++countsAfterReset;
    return score(candidate);
  }
  double (*score)(int);
  int resets = 0, countsAfterReset = 0;
};

Data Records(int n) { return Data(n, 0); }

TEST(RansacFrame, NoIterationsCallsOnlyReset) {
  CountingSolver solver(3, 2);
  CountingScorer scorer([](int) { return 1.0; });
  // An arbitrary value that no candidate takes, to show that the output is left alone.
  int out = -7;
  CVGRANSACRun(Records(10), solver, scorer, 0, out);
  EXPECT_EQ(scorer.resets, 1);
  EXPECT_EQ(solver.calls, 0);
  EXPECT_EQ(scorer.countsAfterReset, 0);
  EXPECT_EQ(out, -7);
}

TEST(RansacFrame, SampleOfAllRecordsIsAPermutation) {
  CountingSolver solver(5, 1);
  CountingScorer scorer([](int) { return 1.0; });
  int out = 0;
  CVGRANSACRun(Records(5), solver, scorer, 50, out);
  ASSERT_EQ(solver.samples.size(), 50u);
  // A repeated index would leave fewer than five members in the set, so equality rules out
  // duplicates as well as gaps.
  for (const auto& s : solver.samples)
    EXPECT_EQ(std::set<int>(s.begin(), s.end()), (std::set<int>{0, 1, 2, 3, 4}));
}

TEST(RansacFrame, RunsRepeatAndFirstSamplesFollowTheGenerator) {
  const int n = 37, s = 4;
  CountingSolver a(s, 1), b(s, 1);
  // The candidates are 0, 100, ..., 1900. The remainder is highest, 12, for 1000, so the winner is
  // neither the first nor the last.
  CountingScorer scorer([](int c) { return static_cast<double>(c % 13); });
  int outA = 0, outB = 0;
  CVGRANSACRun(Records(n), a, scorer, 20, outA);
  // Nothing reseeds the generator between the two runs, so equal samples show that each run starts
  // it from the same state itself.
  CVGRANSACRun(Records(n), b, scorer, 20, outB);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(outA, outB);

  // The generator's formula, seeded with 1, and index = trunc(r n 2^-15).
  std::uint32_t state = 1;
  // Unsigned arithmetic wraps modulo 2^32, as the formula needs. From state 1 the first values of
  // r are 41, 18467, 6334 and 26500, which give the sample 0, 20, 7, 29. The largest r, 32767,
  // gives 36, still a valid index.
  auto draw = [&] {
    state = state * 214013u + 2531011u;
    const int r = static_cast<int>((state >> 16) & 32767u);
    return static_cast<int>(std::trunc(r * (n / 32768.0)));
  };
  for (int it = 0; it < 3; ++it) {
    std::vector<int> expected;
    // A repeated index is dropped and drawn again. The state runs on into the next sample, so one
    // extra draw shifts all that follow.
    while (static_cast<int>(expected.size()) < s) {
      const int index = draw();
      if (std::find(expected.begin(), expected.end(), index) == expected.end())
        expected.push_back(index);
    }
    EXPECT_EQ(a.samples[static_cast<std::size_t>(it)], expected) << "iteration " << it;
  }
}

TEST(RansacFrame, StrictlyHigherScoresReplaceTheBest) {
  {
    CountingSolver solver(2, 3);
    CountingScorer scorer([](int) { return 5.0; });  // all equal: the first stays
    int out = -1;
    CVGRANSACRun(Records(6), solver, scorer, 4, out);
    EXPECT_EQ(out, 0);
  }
  {
    CountingSolver solver(2, 3);
    // Candidate 102 (third of the second sample) scores highest.
    CountingScorer scorer([](int c) { return c == 102 ? 9.0 : 1.0; });
    int out = -1;
    CVGRANSACRun(Records(6), solver, scorer, 4, out);
    EXPECT_EQ(out, 102);
    // Four samples of three candidates, all scored after a single reset.
    EXPECT_EQ(scorer.countsAfterReset, 12);
  }
}

TEST(RansacFrame, NoScoreAboveZeroLeavesTheOutput) {
  CountingSolver solver(2, 2);
  // Odd candidates score 0, even ones -1 or, if divisible by 3, NaN. Candidate 0 therefore brings
  // NaN first, before any other score has been compared.
  CountingScorer scorer([](int c) {
    return c % 2 ? 0.0 : (c % 3 ? -1.0 : std::numeric_limits<double>::quiet_NaN());
  });
  int out = -42;
  CVGRANSACRun(Records(8), solver, scorer, 30, out);
  EXPECT_EQ(out, -42);
  EXPECT_EQ(solver.calls, 30);
}

TEST(RansacFrame, TooFewRecordsAreRefusedBeforeDrawing) {
  // Six is the largest size that falls short of the seven records a sample needs.
  for (const int n : {0, 1, 6}) {
    CountingSolver solver(7, 1);
    CountingScorer scorer([](int) { return 1.0; });
    CVGRandom::Seed(77);
    const int expectedNext = [] {
      CVGRandom::Seed(77);
      return CVGRandom::Next();
    }();
    // Taking expectedNext used up a draw, so the generator is set back before the run.
    CVGRandom::Seed(77);
    int out = 3;
    try {
      CVGRANSACRun(Records(n), solver, scorer, 10, out);
      ADD_FAILURE() << "no exception for n = " << n;
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "not enough correspondences");
    }
    EXPECT_EQ(CVGRandom::Next(), expectedNext);  // neither reseeded nor drawn
    EXPECT_EQ(solver.calls, 0);
    // Even the reset is skipped here, unlike in a run of zero iterations.
    EXPECT_EQ(scorer.resets, 0);
    EXPECT_EQ(out, 3);
  }
}

TEST(SolveCubic, RootTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b, c;
    int count;
    double roots[3];
  };
  // The coefficients belong to x^3 + a x^2 + b x + c. Roots are expected in order of growing
  // magnitude, with infinity in the unused places.
  const Case cases[] = {
      {-6, 11, -6, 3, {1, 2, 3}},            // (x - 1)(x - 2)(x - 3)
      {0, -7, 6, 3, {1, 2, -3}},             // (x - 1)(x - 2)(x + 3): by |x|
      {0, 1, 1, 1, {-0.6823278038280193, inf, inf}},
      {0, 0, -8, 1, {2, inf, inf}},          // x^3 - 8
      {-3, 3, -1, 1, {1, inf, inf}},         // (x - 1)^3: triple root
  };
  for (const Case& c : cases) {
    double roots[3];
    ASSERT_EQ(SolveCubic(c.a, c.b, c.c, roots), c.count) << c.a << " " << c.b << " " << c.c;
    for (int k = 0; k < 3; ++k) {
      // The difference of two infinities is NaN, so these places are compared for equality
      // instead.
      if (std::isinf(c.roots[k]))
        EXPECT_EQ(roots[k], inf);
      else
        EXPECT_NEAR(roots[k], c.roots[k], 1e-9) << "root " << k;
    }
  }
}

}  // namespace
