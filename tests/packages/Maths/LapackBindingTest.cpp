#include <gtest/gtest.h>

#include <functional>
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

}  // namespace
