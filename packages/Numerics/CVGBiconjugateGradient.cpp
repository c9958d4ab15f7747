/*
 * Solves A x = b by preconditioned biconjugate gradients, reaching the matrix and the
 * preconditioner only through two callbacks. Two recurrences run side by side: r, z and p with A,
 * and rr, zz and pp with its transpose; dot products across the pair give the step ak and the
 * direction factor bk. The vector z has two roles, the preconditioned residual at the start of a
 * pass and A p in its middle, so the callbacks must keep their order.
 */
#include "Numerics/CVGBiconjugateGradient.h"

#include <cmath>
#include <limits>

#include "core/Trace.h"

double linbcg_norm(long n, const dvector& v, int itol) {
  if (itol <= 3) {
    double sum = 0.0;
    for (long i = 1; i <= n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
  }
  // Starting at index 1 is valid for n = 0 too, because the return then skips the read. For v =
  // (3, -4) this branch gives 4, the 2-norm above 5.
  long largest = 1;
  for (long i = 1; i <= n; ++i)
    if (std::fabs(v[i]) > std::fabs(v[largest])) largest = i;
  return n > 0 ? std::fabs(v[largest]) : 0.0;
}

namespace {

double Dot(long n, const dvector& a, const dvector& b) {
  double sum = 0.0;
  for (long i = 1; i <= n; ++i) sum += a[i] * b[i];
  return sum;
}

bool AllZero(long n, const dvector& v) {
  for (long i = 1; i <= n; ++i)
    if (v[i] != 0.0) return false;
  return true;
}

// A quotient that the iteration may divide by, or step with.
bool Usable(double value) { return value != 0.0 && std::isfinite(value); }

}  // namespace

void linbcg(long n, const dvector& b, dvector& x, int itol, double tol, int itmax, int* iter,
            double* err, LinbcgCallback asolve, LinbcgCallback atimes, void* user,
            LinbcgWorkspace* workspace) {
  if (itol < 1 || itol > 4) NumericalMethodError("illegal itol in linbcg");
  constexpr double eps = 1.0e-14;

  *iter = 0;
  *err = 0.0;
  if (AllZero(n, b)) {
    for (long i = 1; i <= n; ++i) x[i] = 0.0;
    return;
  }

  LinbcgWorkspace local;
  LinbcgWorkspace& work = workspace != nullptr ? *workspace : local;
  // Only vectors with other bounds are reallocated; contents left by an earlier solve are
  // overwritten before use.
  for (dvector* v : {&work.p, &work.pp, &work.r, &work.rr, &work.z, &work.zz})
    if (v->Low() != 1 || v->High() != n) *v = dvector(1, n);
  dvector &p = work.p, &pp = work.pp, &r = work.r, &rr = work.rr, &z = work.z, &zz = work.zz;
  atimes(n, x, r, 0, user);
  // r holds A x here, so this turns it into the residual; the transposed recurrence starts from
  // the same vector.
  for (long j = 1; j <= n; ++j) {
    r[j] = b[j] - r[j];
    rr[j] = r[j];
  }
  if (AllZero(n, r)) return;

  double bnrm = 0.0;
  double znrm = 0.0;
  if (itol == 1) {
    bnrm = linbcg_norm(n, b, itol);
  } else {
    asolve(n, b, z, 0, user);
    bnrm = linbcg_norm(n, z, itol);
    if (itol >= 3) {
      asolve(n, r, z, 0, user);
      znrm = linbcg_norm(n, z, itol);
    }
  }
  asolve(n, r, z, 0, user);
  if (!Usable(bnrm)) {
    *err = std::numeric_limits<double>::infinity();
    Trace("linbcg: unusable right-hand side norm %e", bnrm);
    return;
  }
  *err = itol <= 2 ? linbcg_norm(n, r, itol) / bnrm : znrm / bnrm;

  double bkden = 0.0;
  while (*iter <= itmax) {
    // Kept so that a breakdown can report completed iterations only.
    const int done = *iter;
    ++*iter;
    asolve(n, rr, zz, 1, user);
    const double bknum = Dot(n, z, rr);
    if (*iter == 1) {
      for (long j = 1; j <= n; ++j) {
        p[j] = z[j];
        pp[j] = zz[j];
      }
    } else {
      // The new dot product over the previous pass's: 2 after 8 gives bk = 0.25.
      const double bk = Usable(bkden) ? bknum / bkden : 0.0;
      if (!Usable(bkden) || !std::isfinite(bk)) {
        *iter = done;
        Trace("linbcg: breakdown after %d iterations (bk %e over %e)", done, bknum, bkden);
        return;
      }
      for (long j = 1; j <= n; ++j) {
        p[j] = bk * p[j] + z[j];
        pp[j] = bk * pp[j] + zz[j];
      }
    }
    bkden = bknum;
    atimes(n, p, z, 0, user);
    const double akden = Dot(n, z, pp);
    const double ak = Usable(akden) ? bknum / akden : 0.0;
    bool finiteStep = Usable(akden) && std::isfinite(ak);
    // Tries the whole step before x changes, so a breakdown leaves x at its last finite iterate.
    for (long j = 1; finiteStep && j <= n; ++j) finiteStep = std::isfinite(x[j] + ak * p[j]);
    if (!finiteStep) {
      *iter = done;
      Trace("linbcg: breakdown after %d iterations (ak %e over %e)", done, bknum, akden);
      return;
    }
    atimes(n, pp, zz, 1, user);
    for (long j = 1; j <= n; ++j) {
      x[j] += ak * p[j];
      r[j] -= ak * z[j];
      rr[j] -= ak * zz[j];
    }
    // Turns z from A p back into the preconditioned residual, which the next pass's bknum needs.
    asolve(n, r, z, 0, user);
    if (itol <= 2) {
      *err = linbcg_norm(n, r, itol) / bnrm;
    } else {
      const double previous = znrm;
      znrm = linbcg_norm(n, z, itol);
      // A fall of znrm from 8 to 2 scales the step length by 2/6. Nearly equal norms would make
      // that quotient explode, so the plain ratio is stored and the tolerance test skipped.
      if (std::fabs(previous - znrm) > eps * znrm) {
        const double dxnrm = std::fabs(ak) * linbcg_norm(n, p, itol);
        *err = znrm / std::fabs(previous - znrm) * dxnrm;
      } else {
        *err = znrm / bnrm;
        continue;
      }
      const double xnrm = linbcg_norm(n, x, itol);
      if (*err <= 0.5 * xnrm) {
        if (xnrm > 0.0) *err /= xnrm;
      } else {
        *err = znrm / bnrm;
        continue;
      }
    }
    if (*err <= tol) break;
  }
}
