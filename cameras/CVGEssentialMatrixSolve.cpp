#include "cameras/CVGEssentialMatrixSolve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

int SolveCubic(double a, double b, double c, double roots[3]) {
  const double Q = (a * a - 3 * b) / 9;
  const double R = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
  if (R * R >= Q * Q * Q) {
    const double D = R * R - Q * Q * Q > 0 ? std::sqrt(R * R - Q * Q * Q) : 0.0;
    const double A = R > 0 ? -std::pow(R + D, 1.0 / 3.0) : std::pow(D - R, 1.0 / 3.0);
    const double B = A != 0.0 ? Q / A : 0.0;
    roots[0] = A + B - a / 3;
    roots[1] = roots[2] = std::numeric_limits<double>::infinity();
    return 1;
  }
  const double theta = std::acos(R / std::sqrt(Q * Q * Q));
  const double s = -2 * std::sqrt(Q);
  const double pi2 = 2 * std::numbers::pi;
  roots[0] = s * std::cos(theta / 3) - a / 3;
  roots[1] = s * std::cos((theta + pi2) / 3) - a / 3;
  roots[2] = s * std::cos((theta - pi2) / 3) - a / 3;
  // By increasing absolute value, equal ones kept in place (a stable sort of
  // three without a buffer).
  for (int i = 1; i < 3; ++i) {
    const double x = roots[i];
    int j = i;
    for (; j > 0 && std::fabs(x) < std::fabs(roots[j - 1]); --j) roots[j] = roots[j - 1];
    roots[j] = x;
  }
  return 3;
}

namespace {

// u . (v x w) of three columns.
double Det3(const CVGVector3& u, const CVGVector3& v, const CVGVector3& w) {
  return u.Dot(Cross(v, w));
}

CVGVector3 Column(const CVGFixedSizeMatrix<3, 3>& m, int k) {
  return CVGVector3(m(0, k), m(1, k), m(2, k));
}

bool IsFinite(const CVGFixedSizeMatrix<3, 3>& m) {
  return std::all_of(m.Data(), m.Data() + 9, [](double v) { return std::isfinite(v); });
}

// Two orthonormal vectors spanning the null space of the 7 x 9 system whose
// rows are the seven records followed by 1: Householder reflections reduce
// the system's transpose to triangular form, and the last two columns of
// their product are orthogonal to every row. (With fewer than seven
// independent rows they are two vectors of the larger null space.) Returns
// false when a row is not finite.
bool NullSpace(const CVGPoint2DBilinearPair* const pairs[7], double f1[9], double f2[9]) {
  double w[7][9];
  for (int k = 0; k < 7; ++k) {
    for (int i = 0; i < 8; ++i) w[k][i] = pairs[k]->terms[static_cast<std::size_t>(i)];
    w[k][8] = 1.0;
    for (int i = 0; i < 8; ++i)
      if (!std::isfinite(w[k][i])) return false;
  }
  // Reflection k is I - v v^T / h on components k .. 8, v kept in w[k][k ..
  // 8]; h = 0 marks a column that needed none.
  double h[7];
  for (int k = 0; k < 7; ++k) {
    double* v = w[k];
    double norm = 0.0;
    for (int i = k; i < 9; ++i) norm += v[i] * v[i];
    norm = std::sqrt(norm);
    if (norm == 0.0) {
      h[k] = 0.0;
      continue;
    }
    const double alpha = v[k] >= 0.0 ? -norm : norm;
    v[k] -= alpha;
    h[k] = -alpha * v[k];  // v^T v / 2
    for (int j = k + 1; j < 7; ++j) {
      double dot = 0.0;
      for (int i = k; i < 9; ++i) dot += v[i] * w[j][i];
      const double f = dot / h[k];
      for (int i = k; i < 9; ++i) w[j][i] -= f * v[i];
    }
  }
  double* out[2] = {f1, f2};
  for (int c = 0; c < 2; ++c) {
    double* x = out[c];
    for (int i = 0; i < 9; ++i) x[i] = i == 7 + c ? 1.0 : 0.0;
    for (int k = 6; k >= 0; --k) {
      if (h[k] == 0.0) continue;
      const double* v = w[k];
      double dot = 0.0;
      for (int i = k; i < 9; ++i) dot += v[i] * x[i];
      const double f = dot / h[k];
      for (int i = k; i < 9; ++i) x[i] -= f * v[i];
    }
  }
  return true;
}

// The seven-point estimate from seven records. Returns false, leaving E,
// when no candidate is finite.
bool SevenPoint(const CVGPoint2DBilinearPair* const pairs[7], CVGEssentialMatrix& E) {
  // Any basis of the null space spans the same matrices, and so gives the
  // same candidates up to scale and round-off.
  double v1[9], v2[9];
  if (!NullSpace(pairs, v1, v2)) return false;
  // Read row by row.
  const CVGFixedSizeMatrix<3, 3> F1(v1[0], v1[1], v1[2], v1[3], v1[4], v1[5], v1[6], v1[7], v1[8]);
  const CVGFixedSizeMatrix<3, 3> F2(v2[0], v2[1], v2[2], v2[3], v2[4], v2[5], v2[6], v2[7], v2[8]);
  const CVGFixedSizeMatrix<3, 3> D = F1 + (-1.0) * F2;

  const CVGVector3 D0 = Column(D, 0), D1 = Column(D, 1), D2 = Column(D, 2);
  const CVGVector3 B0 = Column(F2, 0), B1 = Column(F2, 1), B2 = Column(F2, 2);
  const double c3 = Det3(D0, D1, D2);
  const double c2 = Det3(D0, D1, B2) + Det3(D0, B1, D2) + Det3(B0, D1, D2);
  const double c1 = Det3(D0, B1, B2) + Det3(B0, D1, B2) + Det3(B0, B1, D2);
  const double c0 = Det3(B0, B1, B2);
  double roots[3];
  const int count = SolveCubic(c2 / c3, c1 / c3, c0 / c3, roots);

  CVGEssentialMatrix candidates[3];
  int found = 0;
  for (int k = 0; k < count; ++k) {
    const double alpha = roots[k];
    const CVGFixedSizeMatrix<3, 3> F = alpha * F1 + (1.0 - alpha) * F2;
    if (!IsFinite(F)) continue;
    candidates[found] = CVGEssentialMatrix(F);
    candidates[found].MakeEssential();
    ++found;
  }
  if (found == 0) return false;

  int chosen = 0;
  if (found > 1) {
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k < found; ++k) {
      double sum = 0.0;
      for (int j = 0; j < 7; ++j) sum += candidates[k].Residual(*pairs[j]);
      if (!(sum >= best)) {
        best = sum;
        chosen = k;
      }
    }
  }
  E = candidates[chosen];
  return true;
}

}  // namespace

void CVGEssentialMatrixSolveNPointRANSAC::Solve(const hvector<CVGPoint2D>& points1,
                                                const hvector<CVGPoint2D>& points2,
                                                CVGEssentialMatrix& E) {
  if (points2.size() < points1.size())
    throw CVGException("CVGEssentialMatrixSolveNPointRANSAC: fewer second points than first");
  CVGPoint2DBilinearSet data;
  data.reserve(points1.size());
  for (std::size_t i = 0; i < points1.size(); ++i)
    data.push_back(CVGPoint2DBilinearPair::FromPoints(points1[i], points2[i]));
  CVGRANSACRun(std::as_const(data), m_solver, m_scorer, m_iterations, E);
}

void CVGEssentialMatrixSolve7PointLinear::Solve(const hvector<CVGPoint2D>& points1,
                                                const hvector<CVGPoint2D>& points2,
                                                CVGEssentialMatrix& E) {
  if (points1.size() < 7 || points2.size() < 7)
    throw CVGException("CVGEssentialMatrixSolve7PointLinear: fewer than seven pairs");
  CVGPoint2DBilinearPair records[7];
  const CVGPoint2DBilinearPair* pairs[7];
  for (std::size_t k = 0; k < 7; ++k) {
    records[k] = CVGPoint2DBilinearPair::FromPoints(points1[k], points2[k]);
    pairs[k] = &records[k];
  }
  if (!SevenPoint(pairs, E)) throw CVGSingularMatrixException("DecomposeSVD");
}

void CVGEssentialMatrixSolve7PointLinear::SolveSubset(const CVGPoint2DBilinearSet& data,
                                                      const int* sample, int& count,
                                                      CVGEssentialMatrix* candidates) {
  const CVGPoint2DBilinearPair* pairs[7];
  for (int k = 0; k < 7; ++k) pairs[k] = &data[static_cast<std::size_t>(sample[k])];
  count = SevenPoint(pairs, candidates[0]) ? 1 : 0;
}
