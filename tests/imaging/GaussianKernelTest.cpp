// The sampled Gaussian kernel against the closed form of its taps.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <thread>
#include <vector>

#include "core/CVGException.h"
#include "imaging/subsampler/CVGGaussianKernel.h"

namespace {

// Taps of half width n: the Gaussian's integral over each pixel through erf,
// normalised.
std::vector<double> ClosedFormTaps(double sigma, int n) {
  std::vector<double> taps;
  // The integral of a Gaussian from a to b is half of erf(b * scale) - erf(a * scale). The factor
  // of one half is left out here, because the division by the sum cancels it.
  const double scale = 1.0 / (sigma * std::numbers::sqrt2);
  for (int i = -n; i <= n; ++i)
    taps.push_back(std::erf((i + 0.5) * scale) - std::erf((i - 0.5) * scale));
  // The sum also takes in the tails cut off beyond n + 0.5, so the expected taps add up to 1 for a
  // narrow kernel too.
  const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
  for (double& t : taps) t /= sum;
  return taps;
}

std::vector<double> Taps(const CVGGaussianKernel& k) { return {k.begin(), k.end()}; }

TEST(GaussianKernel, TapsMatchClosedForm) {
  struct Case {
    double sigma;
    int n;          // as given
    int halfWidth;  // as built
  };
  // With n = 0 the half widths follow 2 * sigma rounded to the nearest integer, halves upwards:
  // 1.25 gives 2.5 and so 3, 3.3 gives 6.6 and so 7. A positive n is taken as it is, even where it
  // cuts the curve short, as for sigma 2.0 with n = 1.
  const Case cases[] = {{1.0, 0, 2}, {0.7, 0, 1}, {2.0, 1, 1}, {0.25, 0, 1}, {0.3, 3, 3},
                        {1.25, 0, 3}, {2.0, 0, 4}, {3.3, 0, 7}, {8.0, 0, 16}, {5.0, 20, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " n " << c.n);
    const CVGGaussianKernel kernel(c.sigma, c.n);
    ASSERT_EQ(kernel.size(), static_cast<std::size_t>(2 * c.halfWidth + 1));
    EXPECT_EQ(kernel.Sigma(), c.sigma);
    const std::vector<double> expected = ClosedFormTaps(c.sigma, c.halfWidth);
    const std::vector<double> taps = Taps(kernel);
    for (std::size_t i = 0; i < taps.size(); ++i) {
      EXPECT_NEAR(taps[i], expected[i], 1e-7) << "tap " << i;
      // Mirrored taps must be equal bit for bit, while the closed form is met only within 1e-7.
      EXPECT_EQ(taps[i], taps[taps.size() - 1 - i]) << "tap " << i;
    }
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-12);
  }
}

TEST(GaussianKernel, UnitSigmaHasFiveTapsOfKnownSize) {
  const CVGGaussianKernel kernel(1.0);
  ASSERT_EQ(kernel.size(), 5u);
  EXPECT_NEAR(kernel[2], 0.388, 5e-4);
  EXPECT_NEAR(kernel[0], 0.061, 5e-4);
  EXPECT_NEAR(kernel[4], 0.061, 5e-4);
}

TEST(GaussianKernel, CopySharesTapsUntilWritten) {
  CVGGaussianKernel kernel(1.5);
  CVGGaussianKernel copy = kernel;
  hvector<double> asList = kernel;
  EXPECT_TRUE(copy.SharesBodyWith(kernel));
  EXPECT_TRUE(asList.SharesBodyWith(kernel));

  // Sigma 1.5 gives half width 3, so index 3 is the centre of seven taps. The read goes through a
  // const view, so that the write to the copy below is what parts the two bodies.
  const double centre = std::as_const(kernel)[3];
  copy[3] = 0.0;
  EXPECT_FALSE(copy.SharesBodyWith(kernel));
  EXPECT_EQ(std::as_const(kernel)[3], centre);
  EXPECT_EQ(asList[3], centre);
}

TEST(GaussianKernel, RejectsBadSigmaAndHalfWidth) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN fails every ordered comparison, and -0.0 equals zero though its sign bit is set. The last
  // two are size cases: 2 * 2e9 does not fit an int, and neither does 2 * n + 1 for the largest
  // int.
  const struct {
    double sigma;
    int n;
  } bad[] = {{0.0, 0}, {-1.0, 0}, {-0.0, 3}, {nan, 0}, {inf, 0}, {-inf, 2}, {1.0, -1},
             {2e9, 0}, {1.0, std::numeric_limits<int>::max()}};
  for (const auto& c : bad) {
    SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " n " << c.n);
    try {
      CVGGaussianKernel kernel(c.sigma, c.n);
      ADD_FAILURE() << "no exception";
    } catch (const CVGNumericsException& e) {
      EXPECT_STREQ(e.what(), "CVGGaussianKernel");
    }
  }
}

TEST(GaussianKernel, ThreadsBuildingAtOnceGetSingleThreadTaps) {
  const double sigmas[] = {0.6, 1.0, 2.5, 4.0, 7.5};
  std::vector<std::vector<double>> reference;
  // Built before a thread starts, so these taps come from one thread alone.
  for (double s : sigmas) reference.push_back(Taps(CVGGaussianKernel(s)));

  // Sized before the threads start and not resized after, so each thread appends to its own
  // element without a lock.
  std::vector<std::vector<std::vector<double>>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (std::size_t i = 0; i < std::size(sigmas); ++i) {
          // Each thread walks the sigmas from another start.
          const std::size_t k = (i + t) % std::size(sigmas);
          std::vector<double> taps = Taps(CVGGaussianKernel(sigmas[k]));
          // Round 0 records the taps. A later round that differs appends an empty entry, which
          // pushes the count past five and is reported after the join.
          if (round == 0) results[t].push_back(std::move(taps));
          else if (taps != reference[k]) results[t].push_back({});
        }
    });
  }
  for (std::thread& th : threads) th.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    ASSERT_EQ(results[t].size(), std::size(sigmas)) << "thread " << t << " saw different taps";
    // Thread t began at sigma t, so its entry i belongs to sigma (i + t) % 5: thread 2 starts with
    // 2.5.
    for (std::size_t i = 0; i < std::size(sigmas); ++i)
      EXPECT_EQ(results[t][i], reference[(i + t) % std::size(sigmas)]);
  }
}

}  // namespace
