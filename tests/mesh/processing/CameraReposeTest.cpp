// Camera re-pose by a weighted rigid fit, against a closed-form fit written
// here (the unit-quaternion eigenvector method), and through the cameras'
// projections before and after.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "cameras/CVGTransformation.h"
#include "core/CVGException.h"
#include "mesh/processing/ZELCameraRepose.h"

namespace {

using Matrix = CVGFixedSizeMatrix<3, 3>;

Matrix AxisAngle(CVGVector3 axis, double angle) {
  axis /= axis.Length();
  const double c = std::cos(angle), s = std::sin(angle), C = 1 - c;
  const double x = axis.x, y = axis.y, z = axis.z;
  return Matrix(c + x * x * C, x * y * C - z * s, x * z * C + y * s, y * x * C + z * s, c + y * y * C,
                y * z * C - x * s, z * x * C - y * s, z * y * C + x * s, c + z * z * C);
}

// A camera 10 units from the origin, turned a little, looking at it.
CVGPerspectiveCameraModel TestCamera() {
  const Matrix R = AxisAngle({0.3, -0.5, 0.2}, 0.2);
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, {0.2, -0.1, 10.0}),
                                   CVGIntrinsicMatrix(800, 800, 400, 300));
}

// The largest eigenvector of a symmetric 4 x 4 matrix by cyclic Jacobi
// rotations.
std::array<double, 4> LargestEigenvector(std::array<std::array<double, 4>, 4> a) {
  std::array<std::array<double, 4>, 4> v{};
  for (int i = 0; i < 4; ++i) v[i][i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
    if (off < 1e-30) break;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) {
        if (std::abs(a[p][q]) < 1e-300) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 4; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 4; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (a[i][i] > a[best][best]) best = i;
  return {v[0][best], v[1][best], v[2][best], v[3][best]};
}

// The weighted rigid motion (R, t) with B ~ R A + t, by the unit quaternion
// that maximises sum w B . (R A).
void QuaternionFit(const std::vector<CVGPoint3D>& A, const std::vector<CVGPoint3D>& B,
                   const std::vector<float>& w, Matrix& R, CVGVector3& t) {
  double W = 0;
  CVGVector3 a(0, 0, 0), b(0, 0, 0);
  for (std::size_t i = 0; i < A.size(); ++i) {
    W += w[i];
    a += double(w[i]) * A[i].Vector();
    b += double(w[i]) * B[i].Vector();
  }
  a /= W;
  b /= W;
  double S[3][3] = {};
  for (std::size_t i = 0; i < A.size(); ++i) {
    const CVGVector3 x = A[i] - CVGPoint3D(a), y = B[i] - CVGPoint3D(b);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) S[r][c] += w[i] * x[r] * y[c];
  }
  const double xx = S[0][0], xy = S[0][1], xz = S[0][2], yx = S[1][0], yy = S[1][1], yz = S[1][2],
               zx = S[2][0], zy = S[2][1], zz = S[2][2];
  const std::array<double, 4> q = LargestEigenvector({{{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                                                       {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                                                       {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                                                       {xy - yx, zx + xz, yz + zy, -xx - yy + zz}}});
  const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  R = Matrix(q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2),
             2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1),
             2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
  t = b - R * a;
}

void ExpectPose(const CVGPerspectiveCameraModel& camera, const Matrix& R, const CVGVector3& t,
                double tolerance) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(camera.Pose().Rotation()(i, j), R(i, j), tolerance) << i << j;
    EXPECT_NEAR(camera.Pose().Translation()[i], t[i], tolerance) << i;
  }
}

struct PairSet {
  std::vector<CVGPoint3D> current, target;
  std::vector<float> weights;
};

// Seeded points about the origin (not in one plane), their images under a
// known motion with optional noise, and weights from 0.1 to 2.
PairSet Moved(unsigned seed, int count, const Matrix& R, const CVGVector3& t, double noise) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> coordinate(-1.5, 1.5), weight(0.1, 2.0);
  std::normal_distribution<double> jitter(0.0, noise > 0 ? noise : 1.0);
  PairSet set;
  for (int i = 0; i < count; ++i) {
    const CVGPoint3D A(coordinate(random), coordinate(random), coordinate(random));
    CVGVector3 B = R * A.Vector() + t;
    if (noise > 0) B += CVGVector3(jitter(random), jitter(random), jitter(random));
    set.current.push_back(A);
    set.target.push_back(CVGPoint3D(B));
    set.weights.push_back(static_cast<float>(weight(random)));
  }
  return set;
}

TEST(CameraRepose, FitMatchesTheQuaternionMethod) {
  struct Case {
    unsigned seed;
    double angle;
    double noise;
  };
  for (const Case& c : {Case{1, 0.02, 0.0}, Case{2, 0.4, 0.0}, Case{3, 2.5, 0.0}, Case{4, 0.05, 0.01},
                        Case{5, 1.0, 0.05}}) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << " noise " << c.noise);
    const Matrix motion = AxisAngle({std::sin(c.seed), std::cos(c.seed), 0.7}, c.angle);
    const CVGVector3 shift(0.1 * c.seed, -0.2, 0.15);
    PairSet set = Moved(c.seed, 25, motion, shift, c.noise);
    const PairSet original = set;

    Matrix Rq;
    CVGVector3 tq;
    QuaternionFit(set.current, set.target, set.weights, Rq, tq);
    if (c.noise == 0) {
      for (int i = 0; i < 9; ++i) ASSERT_NEAR(Rq.Data()[i], motion.Data()[i], 1e-9);
    }
    const CVGPerspectiveCameraModel before = TestCamera();
    CVGPerspectiveCameraModel camera = before;
    FitRotationSVD(set.current, set.target, set.weights, camera);
    const Matrix& R = before.Pose().Rotation();
    ExpectPose(camera, R * Rq, before.Pose().Translation() + R * tq, 1e-9);

    // The camera now sees every current point where it saw the target.
    if (c.noise == 0) {
      for (std::size_t i = 0; i < original.current.size(); ++i) {
        const CVGPoint2D now = camera.Project(original.current[i]);
        const CVGPoint2D then = before.Project(original.target[i]);
        EXPECT_NEAR(now.x, then.x, 1e-9);
        EXPECT_NEAR(now.y, then.y, 1e-9);
      }
    }
  }
}

TEST(CameraRepose, EdgeCases) {
  const CVGPerspectiveCameraModel before = TestCamera();
  const Matrix& R = before.Pose().Rotation();
  const CVGVector3& t = before.Pose().Translation();
  const PairSet base = Moved(7, 12, Matrix::Identity(), {0, 0, 0}, 0.0);

  {
    SCOPED_TRACE("targets equal to the current points");
    PairSet set = base;
    CVGPerspectiveCameraModel camera = before;
    FitRotationSVD(set.current, set.target, set.weights, camera);
    ExpectPose(camera, R, t, 1e-12);
  }
  {
    SCOPED_TRACE("targets shifted by v");
    const CVGVector3 v(0.3, -0.7, 0.25);
    PairSet set = base;
    for (CVGPoint3D& p : set.target) p += v;
    CVGPerspectiveCameraModel camera = before;
    FitRotationSVD(set.current, set.target, set.weights, camera);
    ExpectPose(camera, R, t + R * v, 1e-12);
  }
  {
    SCOPED_TRACE("all weights 0");
    PairSet set = Moved(8, 12, AxisAngle({1, 0, 0}, 0.3), {1, 2, 3}, 0.0);
    for (float& w : set.weights) w = 0.0f;
    CVGPerspectiveCameraModel camera = before;
    FitRotationSVD(set.current, set.target, set.weights, camera);
    ExpectPose(camera, R, t, 0.0);
  }
  {
    SCOPED_TRACE("no pairs");
    PairSet set;
    CVGPerspectiveCameraModel camera = before;
    FitRotationSVD(set.current, set.target, set.weights, camera);
    ExpectPose(camera, R, t, 0.0);
  }
  {
    SCOPED_TRACE("mirrored targets");
    PairSet set = base;
    for (CVGPoint3D& p : set.target) p.z = -p.z;
    CVGPerspectiveCameraModel camera = before;
    FitRotationSVD(set.current, set.target, set.weights, camera);
    const Matrix& Rn = camera.Pose().Rotation();
    EXPECT_NEAR(Rn.Determinant(), 1.0, 1e-12);
    const Matrix I = Rn * Rn.Transpose();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(I(i, j), i == j ? 1.0 : 0.0, 1e-12);
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::isfinite(Rn.Data()[i]));
  }
  for (const char* name : {"one pair", "coincident current points", "coincident targets"}) {
    SCOPED_TRACE(name);
    PairSet set;
    if (std::string(name) == "one pair") {
      set.current = {CVGPoint3D(0.1, 0.2, 0.3)};
      set.target = {CVGPoint3D(0.4, 0.2, 0.1)};
      set.weights = {1.0f};
    } else {
      set = base;
      auto& collapsed = std::string(name) == "coincident current points" ? set.current : set.target;
      for (CVGPoint3D& p : collapsed) p = CVGPoint3D(0.5, 0.5, 0.5);
    }
    CVGPerspectiveCameraModel camera = before;
    FitRotationSVD(set.current, set.target, set.weights, camera);
    ExpectPose(camera, R, t, 0.0);
  }
}

TEST(CameraRepose, CorrespondencePairs) {
  const CVGPerspectiveCameraModel camera = TestCamera();
  const CVGPoint3D C = camera.CameraCentre();
  const CVGVector3 axis(camera.Pose().Rotation()(2, 0), camera.Pose().Rotation()(2, 1),
                        camera.Pose().Rotation()(2, 2));
  hvector<CVGPoint3D> model;
  hvector<CVGPoint2D> image;
  // On the optical axis, in front; the photograph shows it 3 px off.
  model.push_back(CVGPoint3D(C.Vector() + 8.0 * axis));
  image.push_back(CVGPoint2D(403.0, 300.0));
  // Behind the camera: counted, not paired.
  model.push_back(CVGPoint3D(C.Vector() - 2.0 * axis));
  image.push_back(CVGPoint2D(100.0, 100.0));
  // Off axis, where the photograph shows it.
  model.push_back(CVGPoint3D(0.4, -0.3, 0.5));
  image.push_back(camera.Project(model[2]));
  model.push_back(CVGPoint3D(-0.6, 0.2, -0.1));
  image.push_back(camera.Project(model[3]));

  std::vector<CVGPoint3D> current = {CVGPoint3D(1, 1, 1), CVGPoint3D(2, 2, 2)};
  std::vector<CVGPoint3D> target = current;
  std::vector<float> weights = {1.5f, 2.5f};
  AddCorrespondencePairs(current, target, weights, model, image, camera);
  ASSERT_EQ(current.size(), 5u);
  ASSERT_EQ(target.size(), 5u);
  ASSERT_EQ(weights.size(), 5u);
  for (int i = 2; i < 5; ++i) EXPECT_FLOAT_EQ(weights[i], 0.1f * 4.0f / 4.0f);
  EXPECT_EQ(current[2].Vector().x, model[0].x);
  // The axis point's target lies on the ray of its image point.
  const CVGPoint2D seen = camera.Project(target[2]);
  EXPECT_NEAR(seen.x, 403.0, 1e-9);
  EXPECT_NEAR(seen.y, 300.0, 1e-9);
  // Points already where the photograph shows them do not move.
  for (int i = 3; i < 5; ++i) EXPECT_NEAR((target[i] - current[i]).Length(), 0.0, 1e-12);

  // No model points: nothing is added.
  AddCorrespondencePairs(current, target, weights, {}, {}, camera);
  EXPECT_EQ(weights.size(), 5u);
}

// The optimiser's acceptance of a re-pose. Outline pairs that a move fits
// exactly do not buy a move away from the mat points that the photograph
// shows; a move onto the mat points is kept even against outline pairs that
// preferred the camera where it was; and a move that takes a mat point
// behind the camera is refused.
TEST(CameraRepose, AcceptanceKeepsTheMatPoints) {
  const CVGPerspectiveCameraModel truth = TestCamera();
  CVGPerspectiveCameraModel moved = truth;
  moved.SetPose(CVGEuclideanTransformation3D(AxisAngle({1, 0.4, -0.3}, 0.004) * truth.Pose().Rotation(),
                                             truth.Pose().Translation() + CVGVector3(0.01, -0.02, 0.0)));
  hvector<CVGPoint3D> model;
  hvector<CVGPoint2D> image;
  for (int k = 0; k < 12; ++k) {
    model.push_back(CVGPoint3D(std::cos(k * 0.5), std::sin(k * 0.5), 0.1 * (k % 3)));
    image.push_back(truth.Project(model[model.size() - 1]));
  }
  // Outline points near the origin; the move from truth to moved carries
  // each one onto its target: A -> Rf A + tf.
  const Matrix Rf = truth.Pose().Rotation().Transpose() * moved.Pose().Rotation();
  const CVGVector3 tf = truth.Pose().Rotation().Transpose() * (moved.Pose().Translation() - truth.Pose().Translation());
  std::vector<CVGPoint3D> current, target;
  std::vector<float> weights;
  for (int k = 0; k < 20; ++k) {
    current.push_back(CVGPoint3D(0.3 * std::cos(k), 0.3 * std::sin(k), 0.05 * k));
    target.push_back(CVGPoint3D(Rf * current.back().Vector() + tf));
    weights.push_back(1.0f);
  }
  const std::size_t outline = current.size();
  std::vector<CVGPoint3D> pairedCurrent = current, pairedTarget = target;
  std::vector<float> pairedWeights = weights;
  AddCorrespondencePairs(pairedCurrent, pairedTarget, pairedWeights, model, image, truth, 10.0);
  EXPECT_FALSE(ReposeLowersError(pairedCurrent, pairedTarget, pairedWeights, outline, model, image, truth, moved));

  // From the moved camera back onto the mat points, against outline pairs
  // that ask for no move at all.
  std::vector<CVGPoint3D> still = current;
  std::vector<float> stillWeights = weights;
  std::vector<CVGPoint3D> stillTarget = current;
  AddCorrespondencePairs(still, stillTarget, stillWeights, model, image, moved, 10.0);
  EXPECT_TRUE(ReposeLowersError(still, stillTarget, stillWeights, outline, model, image, moved, truth));

  // A mat point just in front of the truth camera that the move puts behind it.
  hvector<CVGPoint3D> near = model;
  hvector<CVGPoint2D> nearImage = image;
  const CVGVector3 axis(truth.Pose().Rotation()(2, 0), truth.Pose().Rotation()(2, 1), truth.Pose().Rotation()(2, 2));
  near.push_back(CVGPoint3D(truth.CameraCentre().Vector() + 0.01 * axis));
  nearImage.push_back(truth.Project(near[near.size() - 1]));
  CVGPerspectiveCameraModel forward = moved;
  forward.SetPose(CVGEuclideanTransformation3D(moved.Pose().Rotation(),
                                               moved.Pose().Translation() - 0.05 * (moved.Pose().Rotation() * axis)));
  ASSERT_NO_THROW(moved.Project(near[near.size() - 1]));
  ASSERT_THROW(forward.Project(near[near.size() - 1]), CVGPointBehindCameraException);
  still = current;
  stillTarget = current;
  stillWeights = weights;
  AddCorrespondencePairs(still, stillTarget, stillWeights, near, nearImage, moved, 10.0);
  EXPECT_FALSE(ReposeLowersError(still, stillTarget, stillWeights, outline, near, nearImage, moved, forward));
}

}  // namespace
