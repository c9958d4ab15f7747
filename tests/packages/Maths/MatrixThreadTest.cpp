// Solves on four threads at once, failing ones included.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Maths/CVGLapack.h"
#include "MatrixTestSupport.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"

namespace {

using namespace mtest;

// Runs one set of solves on a single thread and then on four threads at once, and requires equal
// results everywhere. RunSolves fills one Results with the solutions, the number of solves that
// threw, and whether the thread's LAPACK argument record held what was expected. The test keeps
// the single-threaded Results as its reference; each thread compares its own rounds with it and
// counts mismatches, which are checked after the join.
struct Results {
  std::vector<double> solve, leastSquares, eigen, pd;
  int failures = 0;
  bool recordsClean = true;
};

Results RunSolves(const CVGMatrix& a, const CVGMatrix& tall, const CVGSymmetricMatrix& spd,
            const CVGMatrix& singular, bool illegalCalls) {
  Results r;
  r.solve = Bytes(a.LinearSolve(CVGVector(a.NumRows(), 1.0)));
  r.leastSquares = Bytes(tall.LinearSolve(CVGVector(tall.NumRows(), 1.0)));
  r.eigen = Bytes(spd.EigenValues());
  r.pd = Bytes(spd.LinearSolvePD(CVGVector(spd.NumRows(), 1.0)));
  try {
    singular.Inverse();
  } catch (const CVGSingularMatrixException&) {
    ++r.failures;
  }
  try {
    // In the test this transpose is 20 x 40, with fewer equations than unknowns, and must throw as
    // well. Together with the singular inverse, that makes failures 2 for each call.
    tall.Transpose().LinearSolve(CVGVector(tall.NumCols(), 1.0));
  } catch (const CVGSingularMatrixException&) {
    ++r.failures;
  }
  if (illegalCalls) {
    // An illegal argument on this thread is seen here and nowhere else.
    const char trans = 'N';
    const int m = 3, n = 5, nrhs = 1, ld = 3, lwork = 64;
    std::vector<double> x(15), b(5), work(64);
    int info = 0;
    // Here ldb, the eighth argument, is 3 but must be at least max(m, n) = 5, hence info = -8. The
    // final 1 is the hidden length of the trans string.
    dgels_(&trans, &m, &n, &nrhs, x.data(), &ld, b.data(), &ld, work.data(), &lwork, &info, 1);
    const CVGLapackArgumentError e = CVGLapackTakeArgumentError();
    r.recordsClean = r.recordsClean && info == -8 && e.argument == 8;
  } else {
    // Threads alternate between the branches, so a record left over from the previous round would
    // show up here too.
    r.recordsClean = r.recordsClean && CVGLapackTakeArgumentError().argument == 0;
  }
  return r;
}

TEST(MatrixThreads, ConcurrentSolvesMatchSingleThread) {
  CVGRandom::Seed(99);
  const CVGMatrix a = RandomDense(30, 30), tall = RandomDense(40, 20);
  const CVGSymmetricMatrix spd = RandomSPD(25, 0, 25.0);
  CVGMatrix singular = RandomDense(10, 10);
  for (int i = 0; i < 10; ++i) singular.SetElement(i, 4, 0.0);
  const Results expected = RunSolves(a, tall, spd, singular, false);
  ASSERT_EQ(expected.failures, 2);

  constexpr int kThreads = 4, kRounds = 30;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread keeps its own handles to the shared bodies.
      const CVGMatrix ma = a, mt = tall, ms = singular;
      const CVGSymmetricMatrix mspd = spd;
      for (int round = 0; round < kRounds; ++round) {
        const Results got = RunSolves(ma, mt, mspd, ms, (t + round) % 2 == 0);
        if (got.solve != expected.solve || got.leastSquares != expected.leastSquares ||
            got.eigen != expected.eigen || got.pd != expected.pd || got.failures != 2 ||
            !got.recordsClean)
          ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << t;
}

}  // namespace
