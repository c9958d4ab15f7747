/*
 * Draws a random scene of cameras and points, projects it, and gives the projection's value and
 * analytic derivatives as a function of one flat parameter vector. MakeProblem seeds the generator
 * and fixes the scene. Pack and Perturbed then turn poses and points into vectors, which Function
 * unpacks again through Pose and Point. Pack, NumParameters, CameraIndex and PointIndex encode the
 * same layout and must change together. The random helpers share one generator, so the order of
 * calls after MakeProblem decides the noise drawn.
 */
#include "tests/support/PinholeBundle.h"

#include <algorithm>
#include <cmath>

#include "Maths/CVGSFMJacobianMatrix.h"
#include "core/CVGRandom.h"

namespace bundle {

namespace {

double Uniform() { return 2.0 * CVGRandom::Next() / CVGRandom::Max - 1.0; }

// Box-Muller: two uniform draws give one normal value. The added 0.5 keeps a draw of 0 from
// reaching log(0).
double Gaussian() {
  double u;
  do u = (CVGRandom::Next() + 0.5) / (CVGRandom::Max + 1.0); while (u <= 0.0);
  const double v = (CVGRandom::Next() + 0.5) / (CVGRandom::Max + 1.0);
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

std::size_t U(int v) { return static_cast<std::size_t>(v); }

}  // namespace

Problem MakeProblem(int cameras, int points, int views, unsigned seed) {
  CVGRandom::Seed(seed);
  Problem p;
  // The ranges keep the points in front of the cameras: a point lies at most sqrt(12) = 3.46 from
  // the origin and tz is at least 9, so its depth stays above 5.5.
  for (int c = 0; c < cameras; ++c)
    p.cameras.push_back({0.3 * Uniform(), 0.3 * Uniform(), 0.3 * Uniform(), Uniform(), Uniform(),
                         10.0 + Uniform()});
  for (int q = 0; q < points; ++q) p.points.push_back({2 * Uniform(), 2 * Uniform(), 2 * Uniform()});
  if (views <= 0 || views > cameras) views = cameras;
  std::vector<std::vector<int>> seenBy(U(points));
  for (int q = 0; q < points; ++q) {
    std::vector<int> order(U(cameras));
    for (int c = 0; c < cameras; ++c) order[U(c)] = c;
    // A Fisher-Yates shuffle, so the first views entries are distinct cameras chosen at random.
    for (int k = cameras - 1; k > 0; --k)
      std::swap(order[U(k)], order[U(CVGRandom::Next() % (k + 1))]);
    // Moves camera 0 to the front for the first point, so that the cut to views entries cannot
    // drop it.
    if (q == 0) std::swap(order[0], *std::find(order.begin(), order.end(), 0));
    seenBy[U(q)].assign(order.begin(), order.begin() + views);
  }
  for (int c = 0; c < cameras; ++c)
    for (int q = 0; q < points; ++q)
      if (std::find(seenBy[U(q)].begin(), seenBy[U(q)].end(), c) != seenBy[U(q)].end())
        p.observations.emplace_back(c, q);
  return p;
}

// The 7 are camera 0's six values and point 0's Z, which fix the position, orientation and scale
// that projections leave open. For 3 cameras and 10 points: 18 + 30 - 7 = 41.
int NumParameters(const Problem& p) {
  return 6 * static_cast<int>(p.cameras.size()) + 3 * static_cast<int>(p.points.size()) - 7;
}

// The vector's size comes from p, so cameras and points must have the same counts as p, with at
// least one point.
CVGVector Pack(const Problem& p, const std::vector<std::array<double, 6>>& cameras,
               const std::vector<std::array<double, 3>>& points) {
  CVGVector q(NumParameters(p));
  int i = 0;
  for (std::size_t c = 1; c < cameras.size(); ++c)
    for (double v : cameras[c]) q.SetElement(i++, v);
  q.SetElement(i++, points[0][0]);
  q.SetElement(i++, points[0][1]);
  for (std::size_t k = 1; k < points.size(); ++k)
    for (double v : points[k]) q.SetElement(i++, v);
  return q;
}

CVGVector Perturbed(const Problem& p, double rotation, double translation, double point) {
  auto cameras = p.cameras;
  auto points = p.points;
  for (std::size_t c = 1; c < cameras.size(); ++c)
    for (int k = 0; k < 6; ++k) cameras[c][U(k)] += (k < 3 ? rotation : translation) * Uniform();
  // Point 0's Z is skipped because Pack drops it and Point reads it from the problem.
  for (std::size_t k = 0; k < points.size(); ++k)
    for (int j = 0; j < 3; ++j)
      if (k > 0 || j < 2) points[k][U(j)] += point * Uniform();
  return Pack(p, cameras, points);
}

// Divides M by the quaternion's squared norm s, so any a, b, c gives a rotation. For (1, 0, 0), s
// = 2 and R is a quarter turn about X. A null dR skips the derivatives.
void Rotation(double a, double b, double c, double R[9], double dR[3][9]) {
  const double s = 1 + a * a + b * b + c * c;
  const double M[9] = {1 + a * a - b * b - c * c, 2 * (a * b - c), 2 * (a * c + b),
                       2 * (a * b + c), 1 - a * a + b * b - c * c, 2 * (b * c - a),
                       2 * (a * c - b), 2 * (b * c + a), 1 - a * a - b * b + c * c};
  for (int k = 0; k < 9; ++k) R[k] = M[k] / s;
  if (dR == nullptr) return;
  // Half the derivatives of M by a, b and c; the factor 2 is applied below.
  const double Ma[9] = {a, b, c, b, -a, -1, c, 1, -a};
  const double Mb[9] = {-b, a, 1, a, b, c, -1, c, -b};
  const double Mc[9] = {-c, -1, a, 1, -c, b, a, b, c};
  const double* Mt[3] = {Ma, Mb, Mc};
  const double t[3] = {a, b, c};
  // Quotient rule for M / s: the derivative of s by t[d] is 2 t[d], and M / s is already R.
  for (int d = 0; d < 3; ++d)
    for (int k = 0; k < 9; ++k) dR[d][k] = 2 / s * (Mt[d][k] - t[d] * R[k]);
}

CVGVector Observations(const Problem& p, double sigma) {
  Function f(p, true);
  std::vector<std::array<double, 6>> cameras = p.cameras;
  const CVGVector q = Pack(p, cameras, p.points);
  CVGVector y = f.Evaluate(q);
  if (sigma > 0)
    for (int i = 0; i < y.Size(); ++i) y.SetElement(i, y.GetElement(i) + sigma * Gaussian());
  return y;
}

// Keeps its own copy of the problem. Clones share that copy and the log, so evaluations of a clone
// are recorded too.
Function::Function(const Problem& p, bool denseJacobian, std::shared_ptr<std::vector<CVGVector>> l)
    : problem(std::make_shared<const Problem>(p)), dense(denseJacobian), log(std::move(l)) {
  SetNumInputs(NumParameters(p));
  SetNumOutputs(2 * static_cast<int>(p.observations.size()));
}

// Point 0 takes two places, so later points start one place earlier than a plain stride of 3
// gives. With 3 cameras, points 0, 1 and 2 start at 12, 14 and 17.
int Function::PointIndex(int point) const {
  const int base = 6 * (static_cast<int>(problem->cameras.size()) - 1);
  return point == 0 ? base : base + 2 + 3 * (point - 1);
}

// Camera 0 has no place in q; CameraIndex would give -6 for it.
std::array<double, 6> Function::Pose(const CVGVector& q, int camera) const {
  if (camera == 0) return problem->cameras[0];
  std::array<double, 6> pose;
  for (int k = 0; k < 6; ++k) pose[U(k)] = q.GetElement(CameraIndex(camera) + k);
  return pose;
}

std::array<double, 3> Function::Point(const CVGVector& q, int point) const {
  const int i = PointIndex(point);
  if (point == 0) return {q.GetElement(i), q.GetElement(i + 1), problem->points[0][2]};
  return {q.GetElement(i), q.GetElement(i + 1), q.GetElement(i + 2)};
}

CVGVector Function::Evaluate(const CVGVector& q) const {
  if (log) log->push_back(q);
  const Problem& p = *problem;
  CVGVector out(NumOutputs());
  std::vector<std::array<double, 9>> rotations(p.cameras.size());
  for (std::size_t c = 0; c < p.cameras.size(); ++c) {
    const std::array<double, 6> pose = Pose(q, static_cast<int>(c));
    Rotation(pose[0], pose[1], pose[2], rotations[c].data(), nullptr);
  }
  for (std::size_t j = 0; j < p.observations.size(); ++j) {
    const auto [c, k] = p.observations[j];
    const std::array<double, 6> pose = Pose(q, c);
    const std::array<double, 3> X = Point(q, k);
    const double* R = rotations[U(c)].data();
    double Xc[3];
    for (int r = 0; r < 3; ++r) Xc[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + pose[U(3 + r)];
    out.SetElement(static_cast<int>(2 * j), p.x0 - p.focal * Xc[0] / Xc[2]);
    out.SetElement(static_cast<int>(2 * j + 1), p.y0 - p.focal * Xc[1] / Xc[2]);
  }
  return out;
}

// Each row of nine holds derivatives by rotation (0 to 2), translation (3 to 5) and point (6 to
// 8). Held parameters are included; Jacobian leaves them out.
std::array<double, 18> Function::Block(const CVGVector& q, int j) const {
  const Problem& p = *problem;
  const auto [c, k] = p.observations[U(j)];
  const std::array<double, 6> pose = Pose(q, c);
  const std::array<double, 3> X = Point(q, k);
  double R[9], dR[3][9];
  Rotation(pose[0], pose[1], pose[2], R, dR);
  double Xc[3];
  for (int r = 0; r < 3; ++r) Xc[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + pose[U(3 + r)];
  const double f = p.focal, z = Xc[2], z2 = z * z;
  std::array<double, 18> b{};
  // Chain rule on -f X / z: a change dX of the camera-space point moves u by f X dz / z2 - f dx /
  // z, and v likewise with Y.
  for (int d = 0; d < 3; ++d) {
    double dX[3];
    for (int r = 0; r < 3; ++r) dX[r] = dR[d][3 * r] * X[0] + dR[d][3 * r + 1] * X[1] + dR[d][3 * r + 2] * X[2];
    b[U(d)] = f * Xc[0] * dX[2] / z2 - f * dX[0] / z;
    b[U(9 + d)] = f * Xc[1] * dX[2] / z2 - f * dX[1] / z;
  }
  // Translation adds directly to the camera-space point, so tx moves only u and ty only v, while
  // tz moves both through the depth.
  b[3] = -f / z;
  b[4] = 0;
  b[5] = f * Xc[0] / z2;
  b[12] = 0;
  b[13] = -f / z;
  b[14] = f * Xc[1] / z2;
  // The camera-space point changes with world coordinate i by column i of R.
  for (int i = 0; i < 3; ++i) {
    b[U(6 + i)] = f * R[6 + i] * Xc[0] / z2 - f * R[i] / z;
    b[U(15 + i)] = f * R[6 + i] * Xc[1] / z2 - f * R[3 + i] / z;
  }
  return b;
}

CVGMatrix Function::Jacobian(const CVGVector& q) const {
  const Problem& p = *problem;
  const int C = static_cast<int>(p.cameras.size()), P = static_cast<int>(p.points.size());
  const int m = static_cast<int>(p.observations.size());
  if (dense) {
    CVGMatrix J(2 * m, NumInputs(), 0.0);
    for (int j = 0; j < m; ++j) {
      const auto [c, k] = p.observations[U(j)];
      const std::array<double, 18> b = Block(q, j);
      for (int row = 0; row < 2; ++row) {
        if (c > 0)
          for (int i = 0; i < 6; ++i) J.SetElement(2 * j + row, CameraIndex(c) + i, b[U(9 * row + i)]);
        // Point 0 has two columns; a third would overwrite point 1's X.
        for (int i = 0; i < (k == 0 ? 2 : 3); ++i)
          J.SetElement(2 * j + row, PointIndex(k) + i, b[U(9 * row + 6 + i)]);
      }
    }
    return J;
  }
  CVGSFMJacobianMatrix J(C, 6, P);
  // Here the blocks go in whole, so the held parameters are declared to the matrix instead of
  // being skipped as in the dense case.
  J.FixCameraParameters(0, 0, 5);
  J.FixPointParameters(0, 2, 2);
  CVGMatrix block(2, 9);
  for (int j = 0; j < m; ++j) {
    const std::array<double, 18> b = Block(q, j);
    for (int row = 0; row < 2; ++row)
      for (int i = 0; i < 9; ++i) block.SetElement(row, i, b[U(9 * row + i)]);
    J.SetBlock(p.observations[U(j)].first, p.observations[U(j)].second, block);
  }
  return J;
}

}  // namespace bundle
