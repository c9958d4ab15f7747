/*
 * Checks rigid transformations by comparing whole-object results with what they do to single
 * points. Random poses, cameras and unit normals go through composition, inversion and the camera,
 * plane and line operations, and the expected value is rebuilt from the rotation, the translation
 * or TransformPoint. The tests reseed the generator with 1 before drawing, so their inputs do not
 * depend on which tests ran before. Near comparisons allow for rounding, while exact ones mark
 * values that must be carried over or computed identically.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/CameraGeometryFixtures.h"
#include "cameras/CVGTransformation.h"

namespace {

void ExpectIdentity(const CVGEuclideanTransformation3D& T) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(T.Rotation()(i, j), i == j ? 1.0 : 0.0, 1e-12);
    EXPECT_NEAR(T.Translation()[i], 0.0, 1e-12);
  }
}

void ExpectSameProjections(const CVGPerspectiveCameraModel& a, const CVGPerspectiveCameraModel& b,
                           const CVGPoint3D& X) {
  const CVGPoint2D pa = a.Project(X), pb = b.Project(X);
  // Looser than the 1e-12 used for poses, because projection scales rounding errors by the focal
  // length and divides by depth.
  EXPECT_NEAR(pa.x, pb.x, 1e-7);
  EXPECT_NEAR(pa.y, pb.y, 1e-7);
}

TEST(Transformation, ComposeWithInverseIsIdentity) {
  CVGRandom::Seed(1);
  for (int trial = 0; trial < 20; ++trial) {
    const CVGEuclideanTransformation3D T = RandomPose();
    ExpectIdentity(T.Compose(T.Inverse()));
    ExpectIdentity(T.Inverse().Compose(T));
    // Compose applies this first.
    const CVGEuclideanTransformation3D U = RandomPose();
    const CVGPoint3D X(RandomVector(3));
    // T.Compose(U) must equal T followed by U. Two random poses do not commute in general, so a
    // swapped order shows up here.
    const CVGPoint3D a = T.Compose(U).TransformPoint(X);
    const CVGPoint3D b = U.TransformPoint(T.TransformPoint(X));
    EXPECT_NEAR((a - b).Length(), 0.0, 1e-12);
  }
  const CVGEuclideanTransformation3D identity;
  const CVGPoint3D X(1, -2, 3);
  EXPECT_EQ((identity.TransformPoint(X) - X).Length(), 0.0);
  EXPECT_EQ(identity.TransformationKind(), 0);
  EXPECT_EQ(identity.SpaceDimension(), 3);
}

TEST(Transformation, CamerasFollowTheTransformation) {
  CVGRandom::Seed(1);
  for (int trial = 0; trial < 20; ++trial) {
    const CVGPerspectiveCameraModel cam = RandomCamera();
    const CVGEuclideanTransformation3D T = RandomPose(0.5);
    CVGPerspectiveCameraModel moved;
    T.ApplyToCamera(cam, moved);
    // Exact equality: moving a camera changes its pose, and the intrinsics must come through
    // without any arithmetic.
    EXPECT_EQ(moved.Intrinsics().Fx(), cam.Intrinsics().Fx());
    EXPECT_EQ(moved.Intrinsics().PrincipalPoint().y, cam.Intrinsics().PrincipalPoint().y);
    CVGPerspectiveCameraModel back;
    T.ApplyInverseToCamera(moved, back);
    // Identity leaves the camera as it is.
    CVGPerspectiveCameraModel same;
    CVGEuclideanTransformation3D().ApplyToCamera(cam, same);
    for (int k = 0; k < 5; ++k) {
      const CVGPoint3D X = RandomPointInFront(cam);
      ExpectSameProjections(back, cam, X);
      ExpectSameProjections(same, cam, X);
      // moved sees X where cam sees T(X).
      const CVGPoint3D Y = T.Inverse().TransformPoint(X);
      const CVGPoint2D pm = moved.Project(Y), pc = cam.Project(T.TransformPoint(Y));
      EXPECT_NEAR(pm.x, pc.x, 1e-7);
      EXPECT_NEAR(pm.y, pc.y, 1e-7);
    }
  }
}

TEST(Transformation, ComposeCameraPoseReexpressesThePose) {
  CVGRandom::Seed(1);
  const CVGPerspectiveCameraModel cam = RandomCamera();
  const CVGEuclideanTransformation3D frame = RandomPose();
  // The intrinsics 1, 2, 3, 4 differ from those of cam, so the check below notices if composing
  // poses also copies the camera matrix.
  CVGPerspectiveCameraModel out(CVGEuclideanTransformation3D(), CVGIntrinsicMatrix(1, 2, 3, 4));
  ComposeCameraPose(frame, cam, out);
  EXPECT_EQ(out.Intrinsics().Fx(), 1.0);  // untouched
  const CVGPoint3D X = RandomPointInFront(cam);
  const CVGPoint3D expected = frame.TransformPoint(cam.Pose().TransformPoint(X));
  EXPECT_NEAR((out.Pose().TransformPoint(X) - expected).Length(), 0.0, 1e-12);
}

TEST(Transformation, PlanesTurnWithTheRotation) {
  CVGRandom::Seed(1);
  const CVGEuclideanTransformation3D T = RandomPose();
  std::vector<CVGVector3> normals = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                     {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int k = 0; k < 20; ++k) {
    CVGVector3 n = RandomVector(1);
    normals.push_back(n / n.Length());
  }
  for (const CVGVector3& n : normals) {
    const CVGPlane3D plane(n, Uniform(0.5, 3));
    const CVGPlane3D moved = T.TransformPlane(plane);
    // The normal is R n, reversed when the distance would be negative.
    CVGVector3 expected = T.Rotation() * n;
    // The image of the nearest point lies on the moved plane, so its dot product with R n is the
    // signed distance. With normal and nearest point (0, 0, 1), no rotation and translation (0, 0,
    // -3), d is -2: the normal becomes (0, 0, -1) and the distance 2.
    const double d = expected.Dot(T.TransformPoint(plane.PointNearestOrigin()).Vector());
    if (d < 0) expected.Negate();
    EXPECT_NEAR((moved.Normal() - expected).Length(), 0.0, 1e-12);
    EXPECT_NEAR(moved.DistanceFromOrigin(), std::fabs(d), 1e-12);
    CVGPlane3D inPlace = plane;
    T.TransformPlaneInPlace(inPlace);
    EXPECT_EQ((inPlace.Normal() - moved.Normal()).Length(), 0.0);
  }
}

TEST(Transformation, LineThroughTheOrigin) {
  CVGRandom::Seed(1);
  const CVGEuclideanTransformation3D T = RandomPose();
  // The direction has length 2 on purpose: the expected direction below is the rotated unit
  // vector, so the length must be normalised away.
  const CVGLine3D L(CVGPoint3D(0, 0, 0), CVGVector3(0, 0, 2));
  const CVGLine3D moved = T.TransformLine(L);
  EXPECT_NEAR(moved.DistanceTo(CVGPoint3D(T.Translation())), 0.0, 1e-12);
  EXPECT_NEAR(moved.DistanceTo(T.TransformPoint(CVGPoint3D(0, 0, 5))), 0.0, 1e-12);
  const CVGVector3 d = T.Rotation() * CVGVector3(0, 0, 1);
  EXPECT_NEAR((moved.Direction() - d).Length(), 0.0, 1e-12);
  CVGLine3D inPlace = L;
  T.TransformLineInPlace(inPlace);
  EXPECT_EQ((inPlace.Direction() - moved.Direction()).Length(), 0.0);
}

}  // namespace
