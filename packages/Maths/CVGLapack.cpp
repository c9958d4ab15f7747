/*
 * Runs LAPACK and BLAS routines so that bad arguments and failed computations end in the caller's
 * own exception. A wrapper tests its sizes and spans with Require, allocates workspace where the
 * routine takes it, and hands Run a lambda holding the Fortran call. Run and xerbla_ share one
 * record per thread: Run empties it before the call, xerbla_ fills it during the call, and Run
 * takes it afterwards and raises on it or on a non-zero info. Several routines work in place, so a
 * caller that still needs its input passes a copy.
 */
#include "Maths/CVGLapack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/CVGException.h"

namespace {

// One record per thread, so an error reported on one thread cannot fail a call running on another.
thread_local CVGLapackArgumentError lastArgumentError{};

}  // namespace

// Takes the place of the library's handler, which would end the process.
extern "C" void xerbla_(const char* routine, const int* argument, std::size_t routineLength) {
  // Zero-filled first: with at most 15 of the 16 characters copied below, the name stays
  // terminated.
  CVGLapackArgumentError record{};
  // Fortran passes the name blank-padded and unterminated, so the length comes from the hidden
  // argument; a null name counts as empty.
  std::size_t length = routine ? std::min(routineLength, sizeof record.routine - 1) : 0;
  while (length > 0 && routine[length - 1] == ' ') --length;
  if (length > 0) std::memcpy(record.routine, routine, length);
  // An unusable position becomes -1 and not 0, because Run reads 0 as nothing recorded and would
  // let the error pass.
  record.argument = (argument && *argument > 0) ? *argument : -1;
  lastArgumentError = record;
}

CVGLapackArgumentError CVGLapackTakeArgumentError() {
  CVGLapackArgumentError record = lastArgumentError;
  lastArgumentError = CVGLapackArgumentError{};
  return record;
}

// Two kinds throw inside the switch; FailedCheck leaves it and ends in CVG_FAIL, which must not
// return since the method is declared noreturn.
void CVGLapackFailure::Raise() const {
  switch (kind) {
    case Kind::Singular:
      throw CVGSingularMatrixException(text);
    case Kind::NotPositiveDefinite:
      throw CVGNotPositiveDefiniteMatrixException(text);
    case Kind::FailedCheck:
      break;
  }
  CVG_FAIL(text);
}

namespace CVGLapack {
namespace {

constexpr std::size_t kOne = 1;

// Elements that a column-major rows x cols block with leading dimension ld spans.
std::size_t Extent(int ld, int rows, int cols) {
  // Without this return, cols - 1 would turn into a huge unsigned number for cols = 0.
  if (rows <= 0 || cols <= 0) return 0;
  // The last column needs its rows but not the full stride: ld 5, rows 3, cols 4 give 5 * 3 + 3 =
  // 18, not 20. The casts come before the product so that it cannot overflow int.
  return static_cast<std::size_t>(ld) * static_cast<std::size_t>(cols - 1) +
         static_cast<std::size_t>(rows);
}

// LAPACK rejects a leading dimension of 0 even for an empty matrix.
int AtLeastOne(int n) { return std::max(1, n); }

void Require(bool ok, const CVGLapackFailure& failure) {
  if (!ok) failure.Raise();
}

template <class T>
T* Ptr(std::span<T> s) {
  // The dummy stands in for either int or double arrays, so it must be at least as large as one
  // element of T.
  static_assert(sizeof(T) <= sizeof(double));
  // LAPACK never touches an empty array, but gets a valid address for it.
  thread_local double dummy[1];
  return s.empty() ? reinterpret_cast<T*>(dummy) : s.data();
}

// Clears this thread's record, runs the routine and raises the failure on any
// non-zero status or recorded argument error.
template <class Call>
void Run(const CVGLapackFailure& failure, Call&& call) {
  // A record left by an earlier direct call would otherwise fail this one.
  lastArgumentError = CVGLapackArgumentError{};
  int info = 0;
  call(&info);
  // Taken before info is tested, so the record is cleared on the failing path too. It is the sole
  // sign of trouble from a routine without a status, such as dgemm.
  const bool illegal = CVGLapackTakeArgumentError().argument != 0;
  if (info != 0 || illegal) failure.Raise();
}

// These tests accept upper case only, and 'C' is refused here; Tptrs admits it separately.
bool IsTrans(char c) { return c == 'N' || c == 'T'; }
bool IsUplo(char c) { return c == 'U' || c == 'L'; }
bool IsJobz(char c) { return c == 'N' || c == 'V'; }

// The largest of the three wins: a request of 32 with a minimum of 40 gives 40, and a request of 0
// for an empty matrix gives 1, the least lwork LAPACK takes.
std::vector<double> Work(int requested, int minimum) {
  return std::vector<double>(static_cast<std::size_t>(std::max({requested, minimum, 1})));
}

}  // namespace

void Gesv(const CVGLapackFailure& failure, int n, int nrhs, std::span<double> a, int lda,
          std::span<int> ipiv, std::span<double> b, int ldb) {
  Require(n >= 0 && nrhs >= 0 && lda >= AtLeastOne(n) && ldb >= AtLeastOne(n), failure);
  // Comes after the sign checks, so n is known to be non-negative when it is cast to an unsigned
  // size.
  Require(a.size() >= Extent(lda, n, n) && ipiv.size() >= static_cast<std::size_t>(n) &&
              b.size() >= Extent(ldb, n, nrhs),
          failure);
  // On return a holds the LU factors and b the solution. An exactly zero pivot gives a positive
  // info, which Run turns into the failure.
  Run(failure, [&](int* info) { dgesv_(&n, &nrhs, Ptr(a), &lda, Ptr(ipiv), Ptr(b), &ldb, info); });
}

void Gels(const CVGLapackFailure& failure, char trans, int m, int n, int nrhs, std::span<double> a,
          int lda, std::span<double> b, int ldb, int lwork) {
  Require(IsTrans(trans) && m >= 0 && n >= 0 && nrhs >= 0, failure);
  // b carries the right-hand sides in and the solutions out, which have m and n rows in one order
  // or the other, so it needs room for the longer.
  Require(lda >= AtLeastOne(m) && ldb >= AtLeastOne(std::max(m, n)), failure);
  Require(a.size() >= Extent(lda, m, n) && b.size() >= Extent(ldb, std::max(m, n), nrhs), failure);
  const int mn = std::min(m, n);
  // For m = 6, n = 4, nrhs = 2 the minimum is 4 + max(4, 2) = 8.
  std::vector<double> work = Work(lwork, mn + std::max(mn, nrhs));
  const int size = static_cast<int>(work.size());
  Run(failure, [&](int* info) {
    dgels_(&trans, &m, &n, &nrhs, Ptr(a), &lda, Ptr(b), &ldb, work.data(), &size, info, kOne);
  });
}

void Gesvd(const CVGLapackFailure& failure, char jobu, char jobvt, int m, int n,
           std::span<double> a, int lda, std::span<double> s, std::span<double> u, int ldu,
           std::span<double> vt, int ldvt, int lwork) {
  auto isJob = [](char c) { return c == 'A' || c == 'S' || c == 'O' || c == 'N'; };
  // 'O' writes vectors over a, which has room for one of the two sets, so it cannot be given for
  // both.
  Require(isJob(jobu) && isJob(jobvt) && !(jobu == 'O' && jobvt == 'O') && m >= 0 && n >= 0,
          failure);
  const int mn = std::min(m, n);
  Require(lda >= AtLeastOne(m) && a.size() >= Extent(lda, m, n) &&
              s.size() >= static_cast<std::size_t>(mn),
          failure);
  if (jobu == 'A' || jobu == 'S') {
    // With m = 5 and n = 3, 'A' needs 5 columns in u and 'S' needs 3. For 'O' and 'N' u is not
    // referenced, but its leading dimension must still be at least 1.
    const int ucols = jobu == 'A' ? m : mn;
    Require(ldu >= AtLeastOne(m) && u.size() >= Extent(ldu, m, ucols), failure);
  } else {
    Require(ldu >= 1, failure);
  }
  if (jobvt == 'A' || jobvt == 'S') {
    // Here the job changes the number of rows, so unlike ldu the least ldvt depends on it.
    const int vtrows = jobvt == 'A' ? n : mn;
    Require(ldvt >= AtLeastOne(vtrows) && vt.size() >= Extent(ldvt, vtrows, n), failure);
  } else {
    Require(ldvt >= 1, failure);
  }
  // For m = 5, n = 3 this is max(9 + 5, 15) = 15; for m = 10, n = 3 it is max(9 + 10, 15) = 19.
  std::vector<double> work = Work(lwork, std::max(3 * mn + std::max(m, n), 5 * mn));
  const int size = static_cast<int>(work.size());
  Run(failure, [&](int* info) {
    dgesvd_(&jobu, &jobvt, &m, &n, Ptr(a), &lda, Ptr(s), Ptr(u), &ldu, Ptr(vt), &ldvt,
            work.data(), &size, info, kOne, kOne);
  });
}

void Getrf(const CVGLapackFailure& failure, int m, int n, std::span<double> a, int lda,
           std::span<int> ipiv) {
  Require(m >= 0 && n >= 0 && lda >= AtLeastOne(m), failure);
  Require(a.size() >= Extent(lda, m, n) &&
              ipiv.size() >= static_cast<std::size_t>(std::min(m, n)),
          failure);
  // An exactly zero pivot raises here although the factorisation is complete, so a caller does not
  // go on to Getri with it.
  Run(failure, [&](int* info) { dgetrf_(&m, &n, Ptr(a), &lda, Ptr(ipiv), info); });
}

// Expects a and ipiv as Getrf left them, and replaces the factors with the inverse.
void Getri(const CVGLapackFailure& failure, int n, std::span<double> a, int lda,
           std::span<const int> ipiv, int lwork) {
  Require(n >= 0 && lda >= AtLeastOne(n), failure);
  Require(a.size() >= Extent(lda, n, n) && ipiv.size() >= static_cast<std::size_t>(n), failure);
  std::vector<double> work = Work(lwork, n);
  const int size = static_cast<int>(work.size());
  Run(failure,
      [&](int* info) { dgetri_(&n, Ptr(a), &lda, Ptr(ipiv), work.data(), &size, info); });
}

void Potrf(const CVGLapackFailure& failure, char uplo, int n, std::span<double> a, int lda) {
  Require(IsUplo(uplo) && n >= 0 && lda >= AtLeastOne(n) && a.size() >= Extent(lda, n, n),
          failure);
  // Reads and writes the triangle named by uplo; a positive info means that a leading minor is not
  // positive definite.
  Run(failure, [&](int* info) { dpotrf_(&uplo, &n, Ptr(a), &lda, info, kOne); });
}

void Posv(const CVGLapackFailure& failure, char uplo, int n, int nrhs, std::span<double> a, int lda,
          std::span<double> b, int ldb) {
  Require(IsUplo(uplo) && n >= 0 && nrhs >= 0 && lda >= AtLeastOne(n) && ldb >= AtLeastOne(n),
          failure);
  Require(a.size() >= Extent(lda, n, n) && b.size() >= Extent(ldb, n, nrhs), failure);
  Run(failure,
      [&](int* info) { dposv_(&uplo, &n, &nrhs, Ptr(a), &lda, Ptr(b), &ldb, info, kOne); });
}

void Syev(const CVGLapackFailure& failure, char jobz, char uplo, int n, std::span<double> a,
          int lda, std::span<double> w, int lwork) {
  Require(IsJobz(jobz) && IsUplo(uplo) && n >= 0 && lda >= AtLeastOne(n), failure);
  Require(a.size() >= Extent(lda, n, n) && w.size() >= static_cast<std::size_t>(n), failure);
  // For n = 0 this asks for -1, which Work raises to 1.
  std::vector<double> work = Work(lwork, 3 * n - 1);
  const int size = static_cast<int>(work.size());
  Run(failure, [&](int* info) {
    dsyev_(&jobz, &uplo, &n, Ptr(a), &lda, Ptr(w), work.data(), &size, info, kOne, kOne);
  });
}

namespace {
std::size_t PackedSize(int n) {
  // One of n and n + 1 is even, so the halving is exact: n = 4 gives 20 / 2 = 10.
  return n <= 0 ? 0 : static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2;
}
}  // namespace

void Spev(const CVGLapackFailure& failure, char jobz, char uplo, int n, std::span<double> ap,
          std::span<double> w, std::span<double> z, int ldz) {
  Require(IsJobz(jobz) && IsUplo(uplo) && n >= 0, failure);
  Require(ap.size() >= PackedSize(n) && w.size() >= static_cast<std::size_t>(n), failure);
  // z is written only when vectors are wanted, so for 'N' an empty span with ldz 1 passes.
  if (jobz == 'V') {
    Require(ldz >= AtLeastOne(n) && z.size() >= Extent(ldz, n, n), failure);
  } else {
    Require(ldz >= 1, failure);
  }
  // Small matrices with vectors skip dspev's set-up: its largest-element
  // scan decides whether the matrix is scaled first, which never happens
  // between 2^-480 and 2^480 (its bounds are 2^-485 and 2^485), and there its
  // three steps (tridiagonal reduction, the transformation, the QL/QR
  // iteration) are called here alike, with the workspace on the stack. The
  // results are dspev's to the bit.
  constexpr int kSmall = 16;
  if (jobz == 'V' && n >= 2 && n <= kSmall) {
    double largest = 0.0;
    // A NaN loses the comparison and leaves largest unchanged; an infinity fails the range test
    // and goes to dspev.
    for (std::size_t i = 0; i < PackedSize(n); ++i) largest = std::max(largest, std::fabs(ap[i]));
    constexpr double kLow = 0x1p-480, kHigh = 0x1p480;
    if (largest == 0.0 || (largest >= kLow && largest <= kHigh)) {
      // The largest need is dsteqr's 2n - 2 values of work, 30 for n = 16, so 32 suffice.
      double e[kSmall], tau[kSmall], work[2 * kSmall];
      const char compz = 'V';
      Run(failure, [&](int* info) {
        dsptrd_(&uplo, &n, Ptr(ap), Ptr(w), e, tau, info, kOne);
        // The next routine sets info afresh, so going on would hide this failure from Run.
        if (*info != 0) return;
        dopgtr_(&uplo, &n, Ptr(ap), tau, Ptr(z), &ldz, work, info, kOne);
        if (*info != 0) return;
        dsteqr_(&compz, &n, Ptr(w), e, Ptr(z), &ldz, work, info, kOne);
      });
      return;
    }
  }
  std::vector<double> work = Work(0, 3 * n);
  Run(failure, [&](int* info) {
    dspev_(&jobz, &uplo, &n, Ptr(ap), Ptr(w), Ptr(z), &ldz, work.data(), info, kOne, kOne);
  });
}

void Sptrf(const CVGLapackFailure& failure, char uplo, int n, std::span<double> ap,
           std::span<int> ipiv) {
  Require(IsUplo(uplo) && n >= 0 && ap.size() >= PackedSize(n) &&
              ipiv.size() >= static_cast<std::size_t>(n),
          failure);
  // ipiv records the interchanges and the 1 x 1 and 2 x 2 blocks; Sptri needs it unchanged, with
  // the same uplo.
  Run(failure, [&](int* info) { dsptrf_(&uplo, &n, Ptr(ap), Ptr(ipiv), info, kOne); });
}

void Pptrf(const CVGLapackFailure& failure, char uplo, int n, std::span<double> ap) {
  Require(IsUplo(uplo) && n >= 0 && ap.size() >= PackedSize(n), failure);
  Run(failure, [&](int* info) { dpptrf_(&uplo, &n, Ptr(ap), info, kOne); });
}

void Tptrs(const CVGLapackFailure& failure, char uplo, char trans, char diag, int n, int nrhs,
           std::span<const double> ap, std::span<double> b, int ldb) {
  Require(IsUplo(uplo) && (IsTrans(trans) || trans == 'C') && (diag == 'N' || diag == 'U') &&
              n >= 0 && nrhs >= 0 && ldb >= AtLeastOne(n),
          failure);
  Require(ap.size() >= PackedSize(n) && b.size() >= Extent(ldb, n, nrhs), failure);
  // With diag 'N' a zero on the diagonal gives a positive info and raises before b is changed.
  Run(failure, [&](int* info) {
    dtptrs_(&uplo, &trans, &diag, &n, &nrhs, Ptr(ap), Ptr(b), &ldb, info, kOne, kOne, kOne);
  });
}

void Sptri(const CVGLapackFailure& failure, char uplo, int n, std::span<double> ap,
           std::span<const int> ipiv) {
  Require(IsUplo(uplo) && n >= 0 && ap.size() >= PackedSize(n) &&
              ipiv.size() >= static_cast<std::size_t>(n),
          failure);
  std::vector<double> work = Work(0, n);
  Run(failure,
      [&](int* info) { dsptri_(&uplo, &n, Ptr(ap), Ptr(ipiv), work.data(), info, kOne); });
}

void Gemm(const CVGLapackFailure& failure, char transa, char transb, int m, int n, int k,
          double alpha, std::span<const double> a, int lda, std::span<const double> b, int ldb,
          double beta, std::span<double> c, int ldc) {
  Require(IsTrans(transa) && IsTrans(transb) && m >= 0 && n >= 0 && k >= 0, failure);
  // Shapes as stored, before transposition: for m = 2, k = 3 and transa 'T', a is 3 x 2.
  const int arows = transa == 'N' ? m : k, acols = transa == 'N' ? k : m;
  const int brows = transb == 'N' ? k : n, bcols = transb == 'N' ? n : k;
  Require(lda >= AtLeastOne(arows) && ldb >= AtLeastOne(brows) && ldc >= AtLeastOne(m), failure);
  Require(a.size() >= Extent(lda, arows, acols) && b.size() >= Extent(ldb, brows, bcols) &&
              c.size() >= Extent(ldc, m, n),
          failure);
  // dgemm has no info argument, so the pointer is ignored and info stays 0.
  Run(failure, [&](int*) {
    dgemm_(&transa, &transb, &m, &n, &k, &alpha, Ptr(a), &lda, Ptr(b), &ldb, &beta, Ptr(c), &ldc,
           kOne, kOne);
  });
}

}  // namespace CVGLapack
