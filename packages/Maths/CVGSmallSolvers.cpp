#include "Maths/CVGSmallSolvers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/CVGException.h"

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// A unit vector orthogonal to the unit vector u: the axis least aligned with
// u, with its component along u removed.
void Orthogonal(const double u[3], double out[3]) {
  int axis = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(u[i]) < std::fabs(u[axis])) axis = i;
  double e[3] = {0.0, 0.0, 0.0};
  e[axis] = 1.0;
  const double d = u[axis];
  double n = 0.0;
  for (int i = 0; i < 3; ++i) {
    out[i] = e[i] - d * u[i];
    n += out[i] * out[i];
  }
  n = std::sqrt(n);
  for (int i = 0; i < 3; ++i) out[i] /= n;
}

// x times 2^k, as std::ldexp gives it: a product with a power of two rounds
// once, like ldexp, so where 2^k is a normal number the multiplication
// stands in for the library call.
double ScaleByPowerOfTwo(double x, double factor, int k) {
  return k >= -1022 && k <= 1023 ? x * factor : std::ldexp(x, k);
}

double PowerOfTwo(int k) { return k >= -1022 && k <= 1023 ? std::ldexp(1.0, k) : 0.0; }

// Sorts order[0 .. n-1] so that before(order[i], order[j]) never holds for
// i < j, keeping the order of equal entries (as std::stable_sort does, without
// its buffer).
template <class Before>
void StableInsertionSort(int* order, int n, Before before) {
  for (int i = 1; i < n; ++i) {
    const int x = order[i];
    int j = i;
    for (; j > 0 && before(x, order[j - 1]); --j) order[j] = order[j - 1];
    order[j] = x;
  }
}

}  // namespace

void SingularValueDecomposition3x3(const double a[9], double s[3], double u[9], double v[9]) {
  double largest = 0.0;
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(a[i])) throw CVGSingularMatrixException("SingularValueDecomposition3x3");
    largest = std::max(largest, std::fabs(a[i]));
  }
  // Scaled by a power of two (exactly) so that squares neither overflow nor
  // vanish.
  int exponent = 0;
  if (largest > 0.0) std::frexp(largest, &exponent);
  double w[9];
  const double down = PowerOfTwo(-exponent);
  for (int i = 0; i < 9; ++i) w[i] = ScaleByPowerOfTwo(a[i], down, -exponent);
  double rv[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  // Columns count as orthogonal when their cosine is below a few rounding
  // errors of the dot product: a tighter test may never be met. Each
  // rotation is exact in exact arithmetic, so a sweep limit (never reached in
  // practice) still leaves a decomposition whose columns are orthogonal to
  // within that test's size.
  constexpr double kOrthogonal = 4.0 * kEpsilon;
  // |gamma| > kOrthogonal sqrt(alpha beta), decided on the squares where they
  // lie clearly apart (2^-40 relative, far beyond the few rounding errors of
  // either side), and by the square root itself only close to the bound, so
  // that the answer is always the square root's.
  const auto Rotates = [](double alpha, double beta, double gamma) {
    const double product = alpha * beta;
    if (product >= 0x1p-600) {
      const double bound = kOrthogonal * kOrthogonal * product;
      const double square = gamma * gamma;
      if (square > bound * (1.0 + 0x1p-40)) return true;
      if (square < bound * (1.0 - 0x1p-40)) return false;
    }
    return std::fabs(gamma) > kOrthogonal * std::sqrt(product);
  };
  constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  bool converged = false;
  for (int sweep = 0; sweep < 32 && !converged; ++sweep) {
    converged = true;
    for (const auto& pair : kPairs) {
      double* wp = w + 3 * pair[0];
      double* wq = w + 3 * pair[1];
      const double alpha = wp[0] * wp[0] + wp[1] * wp[1] + wp[2] * wp[2];
      const double beta = wq[0] * wq[0] + wq[1] * wq[1] + wq[2] * wq[2];
      const double gamma = wp[0] * wq[0] + wp[1] * wq[1] + wp[2] * wq[2];
      if (!Rotates(alpha, beta, gamma)) continue;
      converged = false;
      const double zeta = (beta - alpha) / (2.0 * gamma);
      const double t = std::fabs(zeta) > 1e150
                           ? 0.5 / zeta
                           : std::copysign(1.0, zeta) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
      const double c = 1.0 / std::sqrt(1.0 + t * t);
      const double sn = c * t;
      double* vp = rv + 3 * pair[0];
      double* vq = rv + 3 * pair[1];
      for (int i = 0; i < 3; ++i) {
        const double x = wp[i], y = wq[i];
        wp[i] = c * x - sn * y;
        wq[i] = sn * x + c * y;
        const double p = vp[i], q = vq[i];
        vp[i] = c * p - sn * q;
        vq[i] = sn * p + c * q;
      }
    }
  }

  double norm[3];
  for (int k = 0; k < 3; ++k)
    norm[k] = std::sqrt(w[3 * k] * w[3 * k] + w[3 * k + 1] * w[3 * k + 1] + w[3 * k + 2] * w[3 * k + 2]);
  int order[3] = {0, 1, 2};
  StableInsertionSort(order, 3, [&](int x, int y) { return norm[x] > norm[y]; });

  const double up = PowerOfTwo(exponent);
  for (int k = 0; k < 3; ++k) {
    const int from = order[k];
    s[k] = ScaleByPowerOfTwo(norm[from], up, exponent);
    for (int i = 0; i < 3; ++i) {
      v[i + 3 * k] = rv[i + 3 * from];
      u[i + 3 * k] = norm[from] > 0.0 ? w[i + 3 * from] / norm[from] : 0.0;
    }
  }
  // Columns for singular values that are zero; the third always as the cross
  // product, turned towards what the rotations left in its column.
  if (!(norm[order[0]] > 0.0)) {
    u[0] = 1.0;
    u[1] = 0.0;
    u[2] = 0.0;
  }
  if (!(norm[order[1]] > 0.0)) Orthogonal(u, u + 3);
  const double* u0 = u;
  const double* u1 = u + 3;
  double cross[3] = {u0[1] * u1[2] - u0[2] * u1[1], u0[2] * u1[0] - u0[0] * u1[2],
                     u0[0] * u1[1] - u0[1] * u1[0]};
  const double along = cross[0] * u[6] + cross[1] * u[7] + cross[2] * u[8];
  const double sign = along < 0.0 ? -1.0 : 1.0;
  for (int i = 0; i < 3; ++i) u[6 + i] = sign * cross[i];

  const double detV = v[0] * (v[4] * v[8] - v[5] * v[7]) - v[3] * (v[1] * v[8] - v[2] * v[7]) +
                      v[6] * (v[1] * v[5] - v[2] * v[4]);
  if (detV < 0.0)
    for (int i = 6; i < 9; ++i) {
      v[i] = -v[i];
      u[i] = -u[i];
    }
}

template <int N>
void FixedSymmetricEigen(const double* packed, double* values, double* vectors) {
  // z: the full matrix, row by row; reduced in place to the accumulated
  // orthogonal transformation. d, e: diagonal and sub-diagonal.
  double z[N][N], d[N], e[N];
  for (int j = 0; j < N; ++j)
    for (int i = 0; i <= j; ++i) {
      const double x = packed[i + j * (j + 1) / 2];
      if (!std::isfinite(x)) throw CVGSingularMatrixException("FixedSymmetricEigen");
      z[i][j] = z[j][i] = x;
    }

  // Householder reduction of the lower triangle, last row first.
  for (int i = N - 1; i > 0; --i) {
    const int l = i - 1;
    double h = 0.0;
    if (l > 0) {
      double scale = 0.0;
      for (int k = 0; k <= l; ++k) scale += std::fabs(z[i][k]);
      if (scale == 0.0) {
        e[i] = z[i][l];
      } else {
        for (int k = 0; k <= l; ++k) {
          z[i][k] /= scale;
          h += z[i][k] * z[i][k];
        }
        double f = z[i][l];
        double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        z[i][l] = f - g;
        f = 0.0;
        for (int j = 0; j <= l; ++j) {
          z[j][i] = z[i][j] / h;
          g = 0.0;
          for (int k = 0; k <= j; ++k) g += z[j][k] * z[i][k];
          for (int k = j + 1; k <= l; ++k) g += z[k][j] * z[i][k];
          e[j] = g / h;
          f += e[j] * z[i][j];
        }
        const double hh = f / (h + h);
        for (int j = 0; j <= l; ++j) {
          f = z[i][j];
          e[j] = g = e[j] - hh * f;
          for (int k = 0; k <= j; ++k) z[j][k] -= f * e[k] + g * z[i][k];
        }
      }
    } else {
      e[i] = z[i][l];
    }
    d[i] = h;
  }
  d[0] = 0.0;
  e[0] = 0.0;
  // The transformation, first row first.
  for (int i = 0; i < N; ++i) {
    const int l = i - 1;
    if (d[i] != 0.0) {
      for (int j = 0; j <= l; ++j) {
        double g = 0.0;
        for (int k = 0; k <= l; ++k) g += z[i][k] * z[k][j];
        for (int k = 0; k <= l; ++k) z[k][j] -= g * z[k][i];
      }
    }
    d[i] = z[i][i];
    z[i][i] = 1.0;
    for (int j = 0; j <= l; ++j) z[j][i] = z[i][j] = 0.0;
  }

  // Implicit QL iterations with Wilkinson shifts on the tridiagonal matrix.
  for (int i = 1; i < N; ++i) e[i - 1] = e[i];
  e[N - 1] = 0.0;
  for (int l = 0; l < N; ++l) {
    int iterations = 0;
    int m;
    do {
      for (m = l; m < N - 1; ++m) {
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        if (std::fabs(e[m]) <= kEpsilon * dd) break;
      }
      if (m == l) break;
      if (++iterations > 60) throw CVGSingularMatrixException("FixedSymmetricEigen");
      double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
      double r = std::hypot(g, 1.0);
      g = d[m] - d[l] + e[l] / (g + std::copysign(r, g));
      double s = 1.0, c = 1.0, p = 0.0;
      int i = m - 1;
      for (; i >= l; --i) {
        double f = s * e[i];
        const double b = c * e[i];
        r = std::hypot(f, g);
        e[i + 1] = r;
        if (r == 0.0) {
          d[i + 1] -= p;
          e[m] = 0.0;
          break;
        }
        s = f / r;
        c = g / r;
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2.0 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
        for (int k = 0; k < N; ++k) {
          f = z[k][i + 1];
          z[k][i + 1] = s * z[k][i] + c * f;
          z[k][i] = c * z[k][i] - s * f;
        }
      }
      if (r == 0.0 && i >= l) continue;
      d[l] -= p;
      e[l] = g;
      e[m] = 0.0;
    } while (true);
  }

  int order[N];
  for (int k = 0; k < N; ++k) order[k] = k;
  StableInsertionSort(order, N, [&](int x, int y) { return d[x] > d[y]; });
  for (int k = 0; k < N; ++k) {
    values[k] = d[order[k]];
    for (int i = 0; i < N; ++i) vectors[i + N * k] = z[i][order[k]];
  }
}

template void FixedSymmetricEigen<3>(const double*, double*, double*);
template void FixedSymmetricEigen<9>(const double*, double*, double*);
