#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Maths/CVGLapack.h"
#include "core/CVGException.h"

namespace {

// The reference handler would end the process here; ours records and returns.
TEST(LapackBinding, IllegalArgumentReturns) {
  CVGLapackTakeArgumentError();
  const char trans = 'N';
  const int m = 3, n = 5, nrhs = 1, lda = 3, ldb = 3, lwork = 64;
  std::vector<double> a(15, 1.0), b(5, 1.0), work(64);
  int info = 0;
  dgels_(&trans, &m, &n, &nrhs, a.data(), &lda, b.data(), &ldb, work.data(), &lwork, &info, 1);
  EXPECT_EQ(info, -8);
  const CVGLapackArgumentError record = CVGLapackTakeArgumentError();
  EXPECT_STREQ(record.routine, "DGELS");
  EXPECT_EQ(record.argument, 8);
  EXPECT_EQ(CVGLapackTakeArgumentError().argument, 0);  // taking clears it
}

// A violated check throws the caller's failure without calling the routine.
TEST(LapackBinding, ChecksBeforeTheCall) {
  const CVGLapackFailure singular{CVGLapackFailure::Kind::Singular, "op"};
  const CVGLapackFailure notPD{CVGLapackFailure::Kind::NotPositiveDefinite, "pd"};
  std::vector<double> a(4, 1.0), b(2, 1.0);
  std::vector<int> pivots(2);
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"short matrix", [&] { CVGLapack::Gesv(singular, 3, 1, a, 3, pivots, b, 3); }},
      {"lda below rows", [&] { CVGLapack::Getrf(singular, 2, 2, a, 1, pivots); }},
      {"ldb below max(m,n)", [&] { CVGLapack::Gels(singular, 'N', 1, 2, 1, a, 1, b, 1, 8); }},
      {"bad uplo", [&] { CVGLapack::Potrf(notPD, 'X', 2, a, 2); }},
      {"negative order", [&] { CVGLapack::Syev(singular, 'N', 'L', -1, a, 1, b, 8); }},
      {"short vectors", [&] { CVGLapack::Spev(singular, 'V', 'U', 2, a, b, b, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.call(), CVGMathsException);
    EXPECT_EQ(CVGLapackTakeArgumentError().argument, 0);
  }
  testing::internal::CaptureStderr();
  EXPECT_THROW(CVGLapack::Gemm({CVGLapackFailure::Kind::FailedCheck, "bad shape"}, 'N', 'N', 2, 2,
                               2, 1.0, a, 2, b, 2, 0.0, a, 2),
               CVGAssertException);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bad shape"), std::string::npos);
}

// Short workspaces are raised to the documented minimum: DGELS with many
// right-hand sides needs more than 32 m + n.
TEST(LapackBinding, WorkspaceRaisedToMinimum) {
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular, "gels"};
  const int m = 2, n = 1, nrhs = 200;
  std::vector<double> a = {3.0, 4.0};
  std::vector<double> b(static_cast<std::size_t>(m * nrhs));
  for (int j = 0; j < nrhs; ++j) {
    b[static_cast<std::size_t>(2 * j)] = 3.0 * j;
    b[static_cast<std::size_t>(2 * j + 1)] = 4.0 * j;
  }
  CVGLapack::Gels(failure, 'N', m, n, nrhs, a, m, b, m, 32 * m + n);
  for (int j = 0; j < nrhs; ++j) EXPECT_NEAR(b[static_cast<std::size_t>(2 * j)], j, 1e-12 * (j + 1));
}

// The packed eigen-solver's short path for small matrices gives what dspev
// gives, bit for bit: full-rank and rank-deficient matrices (as the
// seven-point solve builds them), a zero matrix, and matrices dspev would
// scale first (these take the library call itself).
TEST(LapackBinding, PackedEigenMatchesDspevBitForBit) {
  const CVGLapackFailure failure{CVGLapackFailure::Kind::Singular, "spev"};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  struct Case {
    int n, rank;
    double scale;
  };
  const Case cases[] = {{2, 2, 1.0},  {3, 3, 1.0},     {3, 2, 1.0},    {4, 4, 3e5},   {9, 9, 1.0},
                        {9, 7, 1.0},  {9, 7, 1e-140},  {9, 7, 1e140},  {9, 0, 1.0},   {9, 7, 1e-250},
                        {9, 7, 1e250}, {16, 16, 1.0},  {17, 17, 1.0}};
  for (const Case& c : cases)
    for (int trial = 0; trial < 50; ++trial) {
      SCOPED_TRACE(testing::Message() << "n " << c.n << " rank " << c.rank << " scale " << c.scale
                                      << " trial " << trial);
      // A sum of rank outer products of random rows, upper triangle packed.
      std::vector<double> packed(static_cast<std::size_t>(c.n * (c.n + 1) / 2), 0.0);
      for (int r = 0; r < c.rank; ++r) {
        std::vector<double> row(static_cast<std::size_t>(c.n));
        for (double& v : row) v = uniform(random);
        for (int j = 0; j < c.n; ++j)
          for (int i = 0; i <= j; ++i)
            packed[static_cast<std::size_t>(i + j * (j + 1) / 2)] +=
                c.scale * row[static_cast<std::size_t>(i)] * row[static_cast<std::size_t>(j)];
      }
      std::vector<double> ours = packed, theirs = packed;
      std::vector<double> w1(static_cast<std::size_t>(c.n)), w2 = w1;
      std::vector<double> z1(static_cast<std::size_t>(c.n * c.n)), z2 = z1;
      std::vector<double> work(static_cast<std::size_t>(3 * c.n));
      CVGLapack::Spev(failure, 'V', 'U', c.n, ours, w1, z1, c.n);
      const char jobz = 'V', uplo = 'U';
      int info = 0;
      dspev_(&jobz, &uplo, &c.n, theirs.data(), w2.data(), z2.data(), &c.n, work.data(), &info, 1, 1);
      ASSERT_EQ(info, 0);
      EXPECT_EQ(std::memcmp(w1.data(), w2.data(), w1.size() * sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(z1.data(), z2.data(), z1.size() * sizeof(double)), 0);
    }
}

}  // namespace
