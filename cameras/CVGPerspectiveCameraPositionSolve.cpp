/*
 * Finds the pose of a camera with known intrinsics from world points and their pixels. The
 * three-point solver turns a sample into candidate poses by intersecting two conics in depth
 * ratios and aligning the resulting camera-space triangle with the world one. The sampling frame
 * pairs up the input and passes it to the run together with a solver and a scorer, whose best
 * count persists between calls. The refinement starts from an existing pose and fits six
 * parameters, three for a rotation relative to that pose and three for the translation.
 */
#include "cameras/CVGPerspectiveCameraPositionSolve.h"

#include <cmath>
#include <limits>
#include <utility>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "Numerics/CVGNonlinearModelFitter.h"
#include "Numerics/CVGRootFinder.h"

CVGFixedSizeMatrix<3, 3> RotationFromParameters(double a, double b, double c) {
  // s is at least 1, so the division is always defined. (0, 0, 0) gives the identity and (0, 0, 1)
  // gives s = 2 and a quarter turn about z; a half turn is only approached as the parameters grow.
  const double s = 1 + a * a + b * b + c * c;
  CVGFixedSizeMatrix<3, 3> R(1 + a * a - b * b - c * c, 2 * (a * b - c), 2 * (a * c + b),
                             2 * (a * b + c), 1 - a * a + b * b - c * c, 2 * (b * c - a),
                             2 * (a * c - b), 2 * (b * c + a), 1 - a * a - b * b + c * c);
  R /= s;
  return R;
}

namespace {

CVGVector3 Unit(const CVGVector3& v) { return v / v.Length(); }

// R and t with R (Pk - cw) + cc = Qk for two congruent triangles.
CVGEuclideanTransformation3D AlignTriangles(const CVGVector3 P[3], const CVGVector3 Q[3]) {
  const CVGVector3 cw = (P[0] + P[1] + P[2]) * (1.0 / 3.0);
  const CVGVector3 cc = (Q[0] + Q[1] + Q[2]) * (1.0 / 3.0);
  // Builds an orthonormal frame from two edge vectors by Gram-Schmidt. The three corners must not
  // lie on one line, or the second vector has no direction.
  auto frame = [](const CVGVector3& a, const CVGVector3& b, CVGVector3 e[3]) {
    e[0] = Unit(a);
    e[1] = Unit(b - b.Dot(e[0]) * e[0]);
    e[2] = Cross(e[0], e[1]);
  };
  CVGVector3 e[3], f[3];
  frame(P[0] - cw, P[1] - cw, e);
  frame(Q[0] - cc, Q[1] - cc, f);
  CVGFixedSizeMatrix<3, 3> R;
  // The sum of f_i e_i^T carries each world axis e_i to the camera axis f_i.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R(i, j) = f[0][i] * e[0][j] + f[1][i] * e[1][j] + f[2][i] * e[2][j];
  return CVGEuclideanTransformation3D(R, cc - R * cw);
}

}  // namespace

void CVGPerspectiveCameraPositionSolve3Point::SolveSubset(const CVGPoint3D2DSet& data,
                                                          const int* sample, int& count,
                                                          CVGPerspectiveCameraModel* candidates) {
  count = 0;
  CVGVector3 r[3], P[3];
  for (int k = 0; k < 3; ++k) {
    const CVGPoint3D2D& record = data[static_cast<std::size_t>(sample[k])];
    const CVGPoint2D x = m_intrinsics.UndistortPoint(record.pixel);
    r[k] = CVGVector3(x.x, x.y, 1.0);
    P[k] = record.world.Vector();
  }
  const double a0 = r[0].SquaredLength(), a1 = r[1].SquaredLength(), a2 = r[2].SquaredLength();
  // Minus the dot products, so that a squared distance reads |u r0 - v r1|^2 = u^2 a0 + v^2 a1 + 2
  // u v p01.
  const double p01 = -r[0].Dot(r[1]), p02 = -r[0].Dot(r[2]), p12 = -r[1].Dot(r[2]);
  const double G = (P[0] - P[1]).SquaredLength();
  const double F = (P[1] - P[2]).SquaredLength();
  const double K = (P[2] - P[0]).SquaredLength();

  // With depths l0, l1, l2 along the rays, u = l0 / l2 and v = l1 / l2, the three side lengths
  // give two conics in (u, v) once l2 is eliminated. The cubic in M finds a combination, second +
  // M first, that splits into two lines.
  const double C = p12 * p12 * a0, D = p01 * p01 * a2, W = p02 * p02 * a1;
  const double V = p12 * p02 * p01, I = a0 * a1 * a2, d = F - G;
  CVGVector coefficients(4);
  coefficients.SetElement(3, G * F * C - F * F * D + F * I * d);
  coefficients.SetElement(2, G * C * (K - G) - 2 * G * F * V - F * D * (F + 2 * K) +
                                 K * I * (2 * F - G) + I * (G - F) * (G - F));
  coefficients.SetElement(1, G * d * W - 2 * G * K * V + I * (K - G) * (K - G) -
                                 K * D * (K + 2 * F) + F * I * (2 * K - G));
  coefficients.SetElement(0, K * (I * (K - G) + G * W) - K * K * D);
  const double infinity = std::numeric_limits<double>::infinity();
  const hvector<double> roots =
      CVGPolynomialRootFinder1D().RealRoots(-infinity, infinity, CVGPolynomial(coefficients));
  if (roots.empty()) return;
  const double M = roots[0];

  // Coefficients of that combination: A for u^2, 2B for uv, 2Cq for u, 2E for v and H for the
  // constant. J is A times the v^2 coefficient.
  const double A = (M * F + K - G) * a0;
  const double B = (M * F + K) * p01;
  const double Cq = -G * p02;
  const double E = -M * G * p12;
  const double H = -G * (M + 1) * a2;
  const double J = (K + M * d) * a1 * A;
  // Negative values under the roots mean that the two lines are not real, so the sample yields no
  // candidate.
  if (B * B < J || Cq * Cq < A * H) return;
  const double V1 = std::sqrt(B * B - J);
  double W1 = std::sqrt(Cq * Cq - A * H);
  // The product V1 W1 must equal B Cq - A E for the two lines to multiply back to the conic, which
  // fixes the sign of W1 relative to V1.
  if (A * E > B * Cq) W1 = -W1;
  const std::pair<double, double> ratios[2] = {{(V1 - B) / A, (W1 - Cq) / A},
                                               {(-B - V1) / A, (-Cq - W1) / A}};

  for (const auto& [mu, nu] : ratios) {
    // Puts u = mu v + nu into first - M second. On the line second = -M first, so this is (1 +
    // M^2) times the first conic and has the same roots in v.
    const double a = mu * (2 * p01 + a0 * mu) * F -
                     (mu * (2 * K * p01 + a0 * mu * (K - G)) + K * a1) * M + d * a1;
    const double b = 2 * F * nu * (a0 * mu + p01) -
                     (2 * nu * (K * p01 + a0 * mu * (K - G)) - 2 * G * mu * p02) * M - 2 * G * p12;
    const double c = nu * nu * F * a0 - (a0 * nu * nu * (K - G) - 2 * nu * G * p02 - G * a2) * M -
                     G * a2;
    const double delta = b * b - 4 * a * c;
    // The negated test also skips a NaN discriminant. Tangency is skipped too, so a line adds
    // either two candidates or none.
    if (!(delta > 0) || a == 0) continue;
    const double root = std::sqrt(delta);
    for (const double z : {(root - b) / (2 * a), (-root - b) / (2 * a)}) {
      const double u = z * mu + nu, v = z;
      // The ratios fix only the shape; the length of side P0 P1, squared in G, restores the scale.
      const double l2 = std::sqrt(G / (v * v * a1 + u * u * a0 + 2 * u * v * p01));
      const CVGVector3 Q[3] = {u * l2 * r[0], v * l2 * r[1], l2 * r[2]};
      candidates[count++] = CVGPerspectiveCameraModel(AlignTriangles(P, Q), m_intrinsics);
    }
  }
}

void CVGPerspectiveCameraPositionSolveNPointRANSAC::Solve(const hvector<CVGPoint3D>& points,
                                                          const hvector<CVGPoint2D>& pixels,
                                                          CVGPerspectiveCameraModel& camera) {
  if (pixels.size() < points.size())
    throw CVGException("CVGPerspectiveCameraPositionSolveNPointRANSAC: fewer pixels than points");
  CVGPoint3D2DSet data;
  data.reserve(points.size());
  // Pixels beyond the number of points are ignored.
  for (std::size_t i = 0; i < points.size(); ++i) data.push_back({points[i], pixels[i]});
  CVGRANSACRun(std::as_const(data), m_solver, m_scorer, m_iterations, camera);
}

double CVGPerspectiveCameraModelCountInlierPoints::Count(const CVGPoint3D2DSet& data,
                                                         const CVGPerspectiveCameraModel& camera) {
  int remaining = static_cast<int>(data.size());
  int count = 0;
  for (const CVGPoint3D2D& record : data) {
    const double e = camera.SquaredProjectionError(record.world, record.pixel);
    if (0 <= e && e < m_threshold) {
      ++count;
    } else if (--remaining <= m_best) {
      break;
    }
  }
  // The best carries over to the next candidate, so Reset has to come before scoring a different
  // data set.
  if (count > m_best) m_best = count;
  return count;
}

__CVGPerspectiveCameraPositionFunction::__CVGPerspectiveCameraPositionFunction(
    const hvector<CVGPoint3D>& points, const CVGPerspectiveCameraModel& camera)
    : m_points(points), m_camera(camera), m_R0(camera.Pose().Rotation()) {
  SetNumInputs(6);
  SetNumOutputs(2 * static_cast<int>(points.size()));
  SetStep(0.001);
}

CVGPerspectiveCameraModel __CVGPerspectiveCameraPositionFunction::CameraAt(const CVGVector& p) const {
  CVGPerspectiveCameraModel camera = m_camera;
  // The increment multiplies the starting rotation from the left, so zero rotation parameters
  // reproduce the starting pose.
  camera.SetPose(CVGEuclideanTransformation3D(
      RotationFromParameters(p.GetElement(0), p.GetElement(1), p.GetElement(2)) * m_R0,
      CVGVector3(p.GetElement(3), p.GetElement(4), p.GetElement(5))));
  return camera;
}

CVGVector __CVGPerspectiveCameraPositionFunction::Evaluate(const CVGVector& p) const {
  const CVGPerspectiveCameraModel camera = CameraAt(p);
  CVGVector out(NumOutputs());
  int i = 0;
  for (const CVGPoint3D& X : m_points) {
    const CVGPoint2D u = camera.Project(X);
    // x and y alternate in point order; Solve fills the measured vector in the same layout.
    out.SetElement(i++, u.x);
    out.SetElement(i++, u.y);
  }
  return out;
}

__CVGVectorFunction* __CVGPerspectiveCameraPositionFunction::Clone() const {
  return new __CVGPerspectiveCameraPositionFunction(*this);
}

void CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt::Solve(
    const hvector<CVGPoint3D>& points, const hvector<CVGPoint2D>& pixels,
    CVGPerspectiveCameraModel& camera) {
  const int n = static_cast<int>(points.size());
  if (n == 0) throw CVGException("CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt: no points");
  if (static_cast<int>(pixels.size()) < n)
    throw CVGException("CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt: fewer pixels than points");
  for (int i = 0; i < n; ++i) {
    const CVGPoint3D& X = points[static_cast<std::size_t>(i)];
    const CVGPoint2D& u = pixels[static_cast<std::size_t>(i)];
    // One sum tests all five coordinates, since an infinity or NaN in any of them makes it
    // non-finite; opposite infinities add to NaN.
    if (!std::isfinite(X.x + X.y + X.z + u.x + u.y))
      throw CVGException("CVGPerspectiveCameraPositionSolveNPointLevenbergMarquardt: coordinates not finite");
  }

  const CVGVector3& t = camera.Pose().Translation();
  // The first three parameters stay 0, because the function already holds the starting rotation.
  CVGVector start(6, 0.0);
  start.SetElement(3, t.x);
  start.SetElement(4, t.y);
  start.SetElement(5, t.z);
  auto* body = new __CVGPerspectiveCameraPositionFunction(points, camera);
  const CVGDifferentiableVectorFunction function(body);

  CVGVector y(2 * n);
  for (int i = 0; i < n; ++i) {
    y.SetElement(2 * i, pixels[static_cast<std::size_t>(i)].x);
    y.SetElement(2 * i + 1, pixels[static_cast<std::size_t>(i)].y);
  }
  CVGDiagonalMatrix weights(2 * n);
  // Unit weights make every pixel coordinate count equally.
  weights.SetIdentity();

  CVGLevenbergMarquardtNonlinearModelFitter fitter;
  fitter.SetStartParameters(start);
  fitter.Fit(function, y, weights);
  // Reached only if Fit returns, so an exception leaves the caller's camera as it was.
  camera = body->CameraAt(fitter.GetParameters());
}
