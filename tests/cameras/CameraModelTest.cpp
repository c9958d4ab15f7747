/*
 * Checks projection and its inverses on two camera models: a perspective camera built from a pose
 * and intrinsics, and the projective camera derived from it. Fixed inputs come first, with pixels
 * worked out by hand, expected exceptions and the results for degenerate data. Random cameras
 * follow: points and lines are projected, carried back to rays and planes, and measured against
 * the geometry they started from. ReferenceProjection gives a second calculation, so the model is
 * not compared with itself alone. Tests with random data seed CVGRandom first, so they do not
 * depend on which tests ran before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/CameraGeometryFixtures.h"
#include "cameras/CVGCameraModel.h"
#include "core/CVGException.h"

namespace {

// The default pose acts as the identity, so world and camera coordinates agree and expected pixels
// can be worked out by hand.
CVGPerspectiveCameraModel ReferenceCamera() {
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(),
                                   CVGIntrinsicMatrix(1000, 1000, 320, 240));
}

// Other exception types pass through and fail the test. The fallback text cannot equal an expected
// method name, so a call that returns normally fails the comparison too.
template <class F>
std::string ThrownText(F f) {
  try {
    f();
  } catch (const CVGPointBehindCameraException& e) {
    return e.what();
  }
  return "nothing thrown";
}

TEST(CameraModel, ReferenceProjectionAndSigns) {
  const CVGPerspectiveCameraModel cam = ReferenceCamera();
  // Image axes run against the camera axes, hence the minus signs: 320 - 1000 * 0.1 / 2 = 270 and
  // 240 - 1000 * 0.2 / 2 = 140.
  const CVGPoint2D p = cam.Project(CVGPoint3D(0.1, 0.2, 2));
  EXPECT_DOUBLE_EQ(p.x, 270.0);
  EXPECT_DOUBLE_EQ(p.y, 140.0);
  EXPECT_LT(cam.Project(CVGPoint3D(0.5, 0, 3)).x, 320.0);
  EXPECT_LT(cam.Project(CVGPoint3D(0, 0.5, 3)).y, 240.0);
  EXPECT_EQ(cam.ModelKind(), 1);
  EXPECT_EQ(cam.CalibrationKind(), 1);
}

TEST(CameraModel, PointsNotInFrontThrow) {
  const CVGPerspectiveCameraModel cam = ReferenceCamera();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN in any coordinate makes the depth NaN (0 * NaN is NaN).
  for (const CVGPoint3D& X : {CVGPoint3D(0, 0, -1), CVGPoint3D(0, 0, 0), CVGPoint3D(0, 0, nan),
                              CVGPoint3D(nan, 0, 1)}) {
    EXPECT_EQ(ThrownText([&] { cam.Project(X); }),
              "CVGProjectiveImagingCalibratedCameraModel::Project");
    // The error function reports Project's name too, so callers see one message for a bad depth
    // whichever way they came.
    EXPECT_EQ(ThrownText([&] { cam.SquaredProjectionError(X, CVGPoint2D(0, 0)); }),
              "CVGProjectiveImagingCalibratedCameraModel::Project");
  }
  // The direction has no z part, so the whole line stays at depth -5 and no point picked on it can
  // be projected.
  const CVGLine3D throughBack(CVGPoint3D(0, 0, -5), CVGVector3(1, 0, 0));
  EXPECT_EQ(ThrownText([&] { cam.ProjectLine(throughBack); }),
            "CVGProjectiveImagingCalibratedCameraModel::Project");
}

TEST(CameraModel, DefaultsAreValueInitialised) {
  const CVGPerspectiveCameraModel cam;
  EXPECT_EQ(cam.Intrinsics().Fx(), 0.0);
  EXPECT_EQ(cam.Intrinsics().PrincipalPoint().y, 0.0);
  const CVGPoint3D C = cam.CameraCentre();
  EXPECT_EQ(C.x, 0.0);
  EXPECT_EQ(C.z, 0.0);
  // Depth depends on the pose alone, so it works although the focal lengths are still zero.
  EXPECT_EQ(cam.Depth(CVGPoint3D(1, 2, 3)), 3.0);
}

// Degenerate input: documented values, never a crash.
TEST(CameraModel, DegenerateInput) {
  // Zero focal length: every point lands on the principal point, the inverse
  // gives infinities.
  const CVGPerspectiveCameraModel flat(CVGEuclideanTransformation3D(),
                                       CVGIntrinsicMatrix(0, 0, 320, 240));
  const CVGPoint2D p = flat.Project(CVGPoint3D(1, 2, 3));
  EXPECT_EQ(p.x, 320.0);
  EXPECT_EQ(p.y, 240.0);
  // The offset from the principal point is 310 pixels, and a nonzero number over zero is infinite,
  // not NaN.
  EXPECT_TRUE(std::isinf(flat.ImageToCamera(CVGPoint2D(10, 10)).x));
  // CameraToImage tests nothing.
  EXPECT_TRUE(std::isinf(ReferenceCamera().CameraToImage(CVGPoint3D(1, 0, 0)).x));
  // NaN pixels back-project to a NaN ray.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(ReferenceCamera().BackProjectPoint(CVGPoint2D(nan, 0)).Direction().x));
  // Coincident points: the ray of the centre itself has no direction.
  EXPECT_TRUE(std::isnan(ReferenceCamera().ViewingRay(CVGPoint3D(0, 0, 0)).Direction().x));
  // A singular projective camera has no centre.
  const CVGProjectiveCameraModel singular({1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 1});
  try {
    // The left 3 by 3 part has rows (1, 2, 3), (2, 4, 6) and (0, 0, 1). The second is twice the
    // first, so there is no inverse from which to find a centre.
    singular.CameraCentre();
    ADD_FAILURE() << "no exception";
  } catch (const CVGSingularMatrixException& e) {
    EXPECT_STREQ(e.what(), "CVGProjectiveCameraModel::CameraCentre");
  }
  // Back-projection fails in the same way, while projecting the origin just reads the last column
  // (4, 8, 1) and divides: 4 / 1 = 4.
  EXPECT_THROW(singular.BackProjectPoint(CVGPoint2D(1, 1)), CVGSingularMatrixException);
  // Its projection stays defined.
  EXPECT_DOUBLE_EQ(singular.Project(CVGPoint3D(0, 0, 0)).x, 4.0);
}

// P = K [R | t] evaluated independently.
CVGPoint2D ReferenceProjection(const CVGPerspectiveCameraModel& cam, const CVGPoint3D& X) {
  const CVGFixedSizeMatrix<3, 3>& R = cam.Pose().Rotation();
  const CVGVector3& t = cam.Pose().Translation();
  double Xc[3];
  for (int i = 0; i < 3; ++i) Xc[i] = R(i, 0) * X.x + R(i, 1) * X.y + R(i, 2) * X.z + t[i];
  // The negated focal lengths carry the sign convention. With the reference camera, (0.1, 0.2, 2)
  // gives h = (540, 280, 2), which is pixel (270, 140).
  const double K[3][3] = {{-cam.Intrinsics().Fx(), 0, cam.Intrinsics().PrincipalPoint().x},
                          {0, -cam.Intrinsics().Fy(), cam.Intrinsics().PrincipalPoint().y},
                          {0, 0, 1}};
  double h[3];
  for (int i = 0; i < 3; ++i) h[i] = K[i][0] * Xc[0] + K[i][1] * Xc[1] + K[i][2] * Xc[2];
  // The last row of K makes h[2] the camera depth. It is not tested here, so callers must pass
  // points in front of the camera.
  return CVGPoint2D(h[0] / h[2], h[1] / h[2]);
}

TEST(CameraModel, SeededInvariants) {
  CVGRandom::Seed(1);
  for (int trial = 0; trial < 40; ++trial) {
    const CVGPerspectiveCameraModel cam = RandomCamera();
    const CVGProjectiveCameraModel proj = cam.GetProjectiveCameraModel();
    const CVGPoint3D C = cam.CameraCentre();
    // The centre is the point that the pose maps to zero: R C + t = 0 gives C = -R^T t, because
    // the inverse of a rotation is its transpose.
    const CVGVector3 expectC = -(cam.Pose().Rotation().Transpose() * cam.Pose().Translation());
    EXPECT_NEAR((proj.CameraCentre() - CVGPoint3D(expectC)).Length(), 0.0, 1e-9);
    EXPECT_NEAR((C - CVGPoint3D(expectC)).Length(), 0.0, 1e-12);
    EXPECT_NEAR(cam.Depth(C), 0.0, 1e-12);
    EXPECT_NEAR(proj.Depth(C), 0.0, 1e-9);
    EXPECT_EQ(proj.CalibrationKind(), 2);

    for (int k = 0; k < 10; ++k) {
      const CVGPoint3D X = RandomPointInFront(cam);
      const CVGPoint3D Xc = cam.Pose().TransformPoint(X);
      EXPECT_NEAR(cam.Depth(X), Xc.z, 1e-12);
      const CVGPoint2D p = cam.Project(X);
      // The pixel holds no depth, so the way back ends on the plane z = 1, at the camera point
      // divided by its own depth.
      const CVGPoint3D q = cam.ImageToCamera(p);
      EXPECT_NEAR(q.x, Xc.x / Xc.z, 1e-12);
      EXPECT_NEAR(q.y, Xc.y / Xc.z, 1e-12);
      EXPECT_EQ(q.z, 1.0);

      const CVGPoint2D ref = ReferenceProjection(cam, X);
      // The error against pixel (0, 0) is a squared length in pixels and can be large, so the
      // tolerance is relative. The next check, near zero, needs an absolute one.
      EXPECT_NEAR(cam.SquaredProjectionError(X, CVGPoint2D(0, 0)),
                  ref.x * ref.x + ref.y * ref.y, 1e-9 * (ref.x * ref.x + ref.y * ref.y));
      EXPECT_NEAR(cam.SquaredProjectionError(X, ref), 0.0, 1e-14);
      const CVGPoint2D pp = proj.Project(X);
      EXPECT_NEAR(pp.x, p.x, 1e-8);
      EXPECT_NEAR(pp.y, p.y, 1e-8);
      // Depth from the bare matrix must come out in the units of the pose, not scaled by the
      // matrix entries.
      EXPECT_NEAR(proj.Depth(X), Xc.z, 1e-9);

      // Both models are called through the base class, so one set of checks covers each override.
      for (const CVGCameraModel* model : {static_cast<const CVGCameraModel*>(&cam),
                                          static_cast<const CVGCameraModel*>(&proj)}) {
        const CVGLine3D ray = model->BackProjectPoint(p);
        EXPECT_NEAR(ray.DistanceTo(X), 0.0, 1e-9);
        EXPECT_NEAR(ray.DistanceTo(C), 0.0, 1e-9);
      }
      const CVGLine3D viewing = cam.ViewingRay(X);
      EXPECT_NEAR(viewing.DistanceTo(C), 0.0, 1e-12);
      EXPECT_NEAR(viewing.DistanceTo(X), 0.0, 1e-9);

      // A 3-D line in front, its image and back-projection.
      const CVGPoint3D Y = RandomPointInFront(cam);
      const CVGLine3D L(X, Y - X);
      const CVGPoint3D P0 = L.PointNearestOrigin();
      // X and Y lie in front, but the point nearest the origin, or the one a direction further on,
      // may not. ProjectLine throws for points behind the camera, so such lines are skipped.
      if (cam.Depth(P0) <= 0.0 || cam.Depth(CVGPoint3D(P0.Vector() + L.Direction())) <= 0.0)
        continue;
      const CVGLine2D l = cam.ProjectLine(L);
      EXPECT_NEAR(l.DistanceTo(p), 0.0, 1e-6);
      for (const CVGPlane3D& plane : {cam.BackProjectLine(l), proj.BackProjectLine(l),
                                      cam.PlaneThroughLine(L)}) {
        // A plane through the centre and the image line must hold the whole 3-D line; two of its
        // points and the centre are enough to prove it.
        EXPECT_NEAR(plane.DistanceTo(X), 0.0, 1e-8);
        EXPECT_NEAR(plane.DistanceTo(Y), 0.0, 1e-8);
        EXPECT_NEAR(plane.DistanceTo(C), 0.0, 1e-8);
      }
      EXPECT_GE(proj.BackProjectLine(l).DistanceFromOrigin(), 0.0);
    }
  }
}

TEST(CameraModel, ProjectiveBackProjectedPlaneHasNonNegativeDistance) {
  CVGRandom::Seed(1);
  for (int trial = 0; trial < 200; ++trial) {
    const CVGProjectiveCameraModel proj = RandomCamera().GetProjectiveCameraModel();
    const CVGLine2D l(CVGPoint2D(Uniform(0, 640), Uniform(0, 480)),
                      CVGPoint2D(Uniform(0, 640), Uniform(0, 480)));
    const CVGPlane3D plane = proj.BackProjectLine(l);
    // A plane and its negated form describe the same points, so the sign of the distance is a
    // convention that has to hold for lines drawn in either direction.
    EXPECT_GE(plane.DistanceFromOrigin(), 0.0);
    EXPECT_NEAR(plane.DistanceTo(proj.CameraCentre()), 0.0, 1e-9);
  }
}

TEST(CameraModel, PoseAccessAndIntrinsicLines) {
  CVGRandom::Seed(1);
  CVGPerspectiveCameraModel cam = RandomCamera();
  const CVGEuclideanTransformation3D toWorld = cam.GetInversePose();
  CVGPerspectiveCameraModel other;
  other.SetInversePose(toWorld);
  const CVGPoint3D X = RandomPointInFront(cam);
  // The second camera still has zero intrinsics, so the poses are compared by depth and not by
  // pixel.
  EXPECT_NEAR(other.Pose().TransformPoint(X).z, cam.Depth(X), 1e-12);

  // The intrinsic line mappings are exact inverses.
  const CVGIntrinsicMatrix& K = cam.Intrinsics();
  // Two points fix the line in normalised coordinates. It is mapped to pixels, where the tolerance
  // is wider, and back again to pass through the same two points.
  const CVGLine2D l(CVGPoint2D(0.1, -0.2), CVGPoint2D(0.3, 0.4));
  const CVGLine2D image = K.DistortLine(l);
  EXPECT_NEAR(image.DistanceTo(K.TransformPoint(CVGPoint2D(0.3, 0.4))), 0.0, 1e-9);
  const CVGLine2D back = K.UndistortLine(image);
  EXPECT_NEAR(back.DistanceTo(CVGPoint2D(0.1, -0.2)), 0.0, 1e-12);
  EXPECT_NEAR(back.DistanceTo(CVGPoint2D(0.3, 0.4)), 0.0, 1e-12);
  EXPECT_EQ(K.TransformationKind(), 1);
  EXPECT_EQ(K.SpaceDimension(), 2);
}

}  // namespace
