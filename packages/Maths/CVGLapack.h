#pragma once
// The binding to LAPACK and BLAS: the only code of the program that calls them.
//
// The routines are declared with the Fortran ABI of Debian's reference build:
// every argument by address, INTEGER as a 32-bit int, and after all other
// arguments one hidden std::size_t length per CHARACTER argument. The lengths
// must be passed: a callee that reads them from a stack slot the caller never
// wrote corrupts the stack once the compiler turns the call into a sibling call.
//
// Callers use the checked wrappers in namespace CVGLapack. Each wrapper checks
// dimensions, leading dimensions (>= max(1, rows)), array extents and workspace
// before the call and throws the caller's failure without calling when a check
// fails; after the call it turns a non-zero status, or an argument that the
// error handler reported, into the same failure.
//
// The error handler xerbla_ is defined beside the wrappers (CVGLapack.cpp), so
// every program that calls a wrapper links it and it takes the place of the
// library's own, which would end the process. It records the routine and the
// argument number for the calling thread and returns; the routine then returns
// a negative status.

#include <cstddef>
#include <span>

extern "C" {
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a,
            const int* lda, double* b, const int* ldb, double* work, const int* lwork, int* info,
            std::size_t transLength);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, std::size_t jobuLength,
             std::size_t jobvtLength);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work,
             const int* lwork, int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
             std::size_t uploLength);
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, int* info, std::size_t uploLength);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info, std::size_t jobzLength,
            std::size_t uploLength);
void dspev_(const char* jobz, const char* uplo, const int* n, double* ap, double* w, double* z,
            const int* ldz, double* work, int* info, std::size_t jobzLength,
            std::size_t uploLength);
void dsptrd_(const char* uplo, const int* n, double* ap, double* d, double* e, double* tau,
             int* info, std::size_t uploLength);
void dopgtr_(const char* uplo, const int* n, const double* ap, const double* tau, double* q,
             const int* ldq, double* work, int* info, std::size_t uploLength);
void dsteqr_(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz,
             double* work, int* info, std::size_t compzLength);
void dpptrf_(const char* uplo, const int* n, double* ap, int* info, std::size_t uploLength);
void dtptrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs,
             const double* ap, double* b, const int* ldb, int* info, std::size_t uploLength,
             std::size_t transLength, std::size_t diagLength);
void dsptrf_(const char* uplo, const int* n, double* ap, int* ipiv, int* info,
             std::size_t uploLength);
void dsptri_(const char* uplo, const int* n, double* ap, const int* ipiv, double* work, int* info,
             std::size_t uploLength);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transaLength,
            std::size_t transbLength);

// Records an illegal argument for the calling thread and returns.
void xerbla_(const char* routine, const int* argument, std::size_t routineLength);
}

// What a wrapper throws when a check fails or the routine reports a status.
struct CVGLapackFailure {
  enum class Kind {
    Singular,             // CVGSingularMatrixException
    NotPositiveDefinite,  // CVGNotPositiveDefiniteMatrixException
    FailedCheck           // the failed-check report, then CVGAssertException
  };
  Kind kind;
  const char* text;  // the exception text, or the reason of the failed check

  [[noreturn]] void Raise() const;
};

// The illegal argument that the error handler last recorded on this thread.
struct CVGLapackArgumentError {
  char routine[16];  // the routine's name without trailing blanks, e.g. "DGELS"
  int argument;      // 1-based argument position; 0 when nothing is recorded
};

// Returns this thread's record and clears it.
CVGLapackArgumentError CVGLapackTakeArgumentError();

namespace CVGLapack {

// Each wrapper calls the routine of the same name with the arguments given
// (see the LAPACK documentation); arrays are passed as spans so that their
// extents can be checked. Work arrays are allocated here: a requested lwork
// below the routine's documented minimum is raised to it.

void Gesv(const CVGLapackFailure& failure, int n, int nrhs, std::span<double> a, int lda,
          std::span<int> ipiv, std::span<double> b, int ldb);

void Gels(const CVGLapackFailure& failure, char trans, int m, int n, int nrhs, std::span<double> a,
          int lda, std::span<double> b, int ldb, int lwork);

void Gesvd(const CVGLapackFailure& failure, char jobu, char jobvt, int m, int n,
           std::span<double> a, int lda, std::span<double> s, std::span<double> u, int ldu,
           std::span<double> vt, int ldvt, int lwork);

void Getrf(const CVGLapackFailure& failure, int m, int n, std::span<double> a, int lda,
           std::span<int> ipiv);

void Getri(const CVGLapackFailure& failure, int n, std::span<double> a, int lda,
           std::span<const int> ipiv, int lwork);

void Potrf(const CVGLapackFailure& failure, char uplo, int n, std::span<double> a, int lda);

void Posv(const CVGLapackFailure& failure, char uplo, int n, int nrhs, std::span<double> a, int lda,
          std::span<double> b, int ldb);

void Syev(const CVGLapackFailure& failure, char jobz, char uplo, int n, std::span<double> a,
          int lda, std::span<double> w, int lwork);

// Packed forms: ap holds n(n + 1)/2 values.
void Spev(const CVGLapackFailure& failure, char jobz, char uplo, int n, std::span<double> ap,
          std::span<double> w, std::span<double> z, int ldz);

void Sptrf(const CVGLapackFailure& failure, char uplo, int n, std::span<double> ap,
           std::span<int> ipiv);

// Cholesky factorisation of a packed positive-definite matrix, in place.
void Pptrf(const CVGLapackFailure& failure, char uplo, int n, std::span<double> ap);

// Solves op(T) X = B for a packed triangular T; diag is 'N' or 'U'.
void Tptrs(const CVGLapackFailure& failure, char uplo, char trans, char diag, int n, int nrhs,
           std::span<const double> ap, std::span<double> b, int ldb);

void Sptri(const CVGLapackFailure& failure, char uplo, int n, std::span<double> ap,
           std::span<const int> ipiv);

// C := alpha op(A) op(B) + beta C, op(X) = X or X^T as trans is 'N' or 'T'.
void Gemm(const CVGLapackFailure& failure, char transa, char transb, int m, int n, int k,
          double alpha, std::span<const double> a, int lda, std::span<const double> b, int ldb,
          double beta, std::span<double> c, int ldc);

}  // namespace CVGLapack
