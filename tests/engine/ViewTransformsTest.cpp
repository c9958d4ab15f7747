// Camera poses at the facade, view vectors, the merge transformation, the
// separation of coincident cameras and the export rotation.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "tests/support/CameraGeometryFixtures.h"
#include "tests/support/TraceCapture.h"

namespace {

// Writes the rotation row by row, element (r, c) at R[3 * r + c], the layout the facade's double
// arrays use.
void ToRows(const CVGEuclideanTransformation3D& T, double R[9], double t[3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[3 * r + c] = T.Rotation()(r, c);
  for (int k = 0; k < 3; ++k) t[k] = T.Translation()[k];
}

// Compares with R read row by row. A tol of 0.0 demands equal values, since EXPECT_NEAR passes
// only when the difference is at most tol.
void ExpectPose(const double R[9], const double t[3], const CVGEuclideanTransformation3D& T, double tol) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(R[3 * r + c], T.Rotation()(r, c), tol) << r << c;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[k], T.Translation()[k], tol);
}

// Counts whole-line matches; a line that merely contains text adds nothing.
int CountLines(const TraceCapture& trace, const std::string& text) {
  int n = 0;
  for (const std::string& line : trace.Lines()) n += line == text;
  return n;
}

TEST(ViewVectors, LookAtEdgeCases) {
  const float eye[3] = {0, 0, 0}, target[3] = {0, 0, 1};
  // The first up vector is perpendicular to the view, the second, (0, 1, 1), leans towards the
  // target. Its part along the view drops out, leaving (0, 1, 0), so both must give the identity.
  for (const float up : {0.0f, 1.0f}) {
    const float upVector[3] = {0, 1, up};
    double R[9], t[3];
    LookAtToRigidTransform(eye, target, upVector, R, t);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(R[k], k % 4 == 0 ? 1.0 : 0.0, 1e-15);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(t[k], 0.0);
  }
}

// A camera with the identity pose looks along +z, yet forward comes back as (0, 0, -1): it points
// opposite to the view.
TEST(ViewVectors, ViewVectorEdgeCases) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double zero[3] = {0, 0, 0}, back[3] = {0, 0, -5};
  float eye[3], forward[3], up[3];
  RigidTransformToViewVectors(eye, forward, up, I, zero);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(eye[k], 0.0f);
    EXPECT_EQ(forward[k], k == 2 ? -1.0f : 0.0f);
    EXPECT_EQ(up[k], k == 1 ? 1.0f : 0.0f);
  }
  RigidTransformToViewVectors(eye, forward, up, I, back);
  // The eye is -R^T t, so t = (0, 0, -5) puts it at z = 5.
  EXPECT_EQ(eye[2], 5.0f);
}

TEST(ViewVectors, LookAtRoundTripOnRandomInputs) {
  CVGRandom::Seed(3);
  for (int trial = 0; trial < 200; ++trial) {
    float eye[3], target[3], up[3];
    CVGVector3 e = RandomVector(10), f, u;
    // Redraws near-degenerate inputs: a target almost at the eye, a very short up, or an up within
    // about 11.5 degrees of the view line (sine below 0.2), where the rotation is badly
    // determined.
    do {
      f = RandomVector(10);
      u = RandomVector(1);
    } while (f.Length() < 0.5 || u.Length() < 0.2 || Cross(f, u).Length() < 0.2 * f.Length() * u.Length());
    // The inputs are rounded to float here, which is why checks against them allow far more than
    // double rounding.
    for (int k = 0; k < 3; ++k) {
      eye[k] = static_cast<float>(e[k]);
      target[k] = static_cast<float>(e[k] + f[k]);
      up[k] = static_cast<float>(u[k]);
    }
    double R[9], t[3];
    LookAtToRigidTransform(eye, target, up, R, t);
    // R is a rotation.
    const CVGFixedSizeMatrix<3, 3> M(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]);
    const CVGFixedSizeMatrix<3, 3> MMt = M * M.Transpose();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(MMt(i, j), i == j ? 1.0 : 0.0, 1e-12);
    // The target lies straight ahead on the camera's +z axis.
    const CVGVector3 Xc = M * CVGVector3(target[0], target[1], target[2]) + CVGVector3(t[0], t[1], t[2]);
    EXPECT_NEAR(Xc.x, 0.0, 1e-5);
    EXPECT_NEAR(Xc.y, 0.0, 1e-5);
    EXPECT_GT(Xc.z, 0.0);

    float eye2[3], forward[3], up2[3];
    RigidTransformToViewVectors(eye2, forward, up2, R, t);
    // Built from the rounded floats, not from f, so the comparison uses the direction the function
    // was given.
    const CVGVector3 dir = CVGVector3(target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]);
    const CVGVector3 d = dir / dir.Length();
    const CVGVector3 u2(up2[0], up2[1], up2[2]);
    for (int k = 0; k < 3; ++k) {
      // The tolerance grows with the coordinate, as float spacing does.
      EXPECT_NEAR(eye2[k], eye[k], 1e-4 * (1 + std::fabs(eye[k])));
      EXPECT_NEAR(forward[k], -d[k], 1e-6);
    }
    // up comes back made perpendicular to the view, on the side of the given up.
    EXPECT_NEAR(u2.Dot(d), 0.0, 1e-6);
    EXPECT_NEAR(u2.Length(), 1.0, 1e-6);
    EXPECT_GT(u2.Dot(CVGVector3(up[0], up[1], up[2])), 0.0);
    // The cross product is normal to the plane of both up vectors; its being perpendicular to d
    // shows that the view lies in that plane, so up was only tilted, not turned sideways.
    EXPECT_NEAR(Cross(u2, CVGVector3(up[0], up[1], up[2])).Dot(d), 0.0, 1e-5);
  }
}

// Three photographs with random cameras. AddImage makes the entry that the camera is then stored
// in, and the fixed seed repeats the same poses in each test.
class FacadePoses : public ::testing::Test {
protected:
  void SetUp() override {
    CVGRandom::Seed(11);
    for (int k = 0; k < 3; ++k) {
      zel.AddImage(CVGString("p"));
      zel.Data().cameras[std::size_t(k)] = RandomCamera();
    }
  }
  ZEL zel;
};

TEST_F(FacadePoses, ComposeCameraTransforms) {
  const CVGEuclideanTransformation3D T = RandomPose();
  double R[9], t[3];
  ToRows(T, R, t);
  // R and t are both input and output, so they are refilled before the next call. From a camera to
  // itself the two poses cancel and T comes back.
  zel.ComposeCameraTransforms(R, t, 1, 1);
  ExpectPose(R, t, T, 1e-12);

  // Into another camera's frame: X -> pose_b(pose_a^-1(T(X))).
  ToRows(T, R, t);
  zel.ComposeCameraTransforms(R, t, 0, 2);
  const CVGEuclideanTransformation3D result(
      CVGFixedSizeMatrix<3, 3>(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]),
      CVGVector3(t[0], t[1], t[2]));
  const auto& cams = zel.Data().cameras;
  for (int trial = 0; trial < 5; ++trial) {
    const CVGPoint3D X(RandomVector(3));
    const CVGPoint3D expected =
        cams[2].Pose().TransformPoint(cams[0].GetInversePose().TransformPoint(T.TransformPoint(X)));
    EXPECT_NEAR((result.TransformPoint(X) - expected).Length(), 0.0, 1e-10);
  }
}

TEST_F(FacadePoses, MergedPoseOfTopViewAndOfOrdinaryView) {
  const CVGEuclideanTransformation3D T = RandomPose();
  double R[9], t[3], R2[9], t2[3];
  ToRows(T, R, t);
  zel.SetTopView(1, true);
  // Picks the merge transformation M that gives camera 1 the pose T, so M composed with that
  // camera's pose must return T.
  zel.SetMergeTransformationFromCamera(1, R, t);
  zel.GetMergedCameraPose(1, R2, t2);
  ExpectPose(R2, t2, T, 1e-12);
  // An ordinary view shows its own pose, whatever the merge transformation.
  zel.GetMergedCameraPose(0, R2, t2);
  ExpectPose(R2, t2, zel.Data().cameras[0].Pose(), 0.0);
  // The merged pose is the camera's pose after the merge transformation.
  const CVGEuclideanTransformation3D M = RandomPose();
  zel.Data().mergeTransformation = M;
  zel.GetMergedCameraPose(1, R2, t2);
  const CVGEuclideanTransformation3D& P = zel.Data().cameras[1].Pose();
  ExpectPose(R2, t2, M.Compose(P), 1e-12);
}

TEST_F(FacadePoses, RowOrderAtTheFacade) {
  // A rotation about z by 30 degrees, with a distinct translation.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  // The sine sits at (0, 1) and (1, 0) with opposite signs, so reading by columns would swap -0.5
  // and 0.5 and fail the checks.
  const double R[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  const double t[3] = {1, 2, 3};
  zel.SetMergeTransformation(R, t);
  const CVGEuclideanTransformation3D& M = zel.Data().mergeTransformation;
  EXPECT_EQ(M.Rotation()(0, 1), -s);
  EXPECT_EQ(M.Rotation()(1, 0), s);
  EXPECT_EQ(M.Translation().y, 2.0);
  // A point moves by R X + t with R read row by row.
  const CVGPoint3D X = M.TransformPoint(CVGPoint3D(1, 0, 0));
  EXPECT_NEAR(X.x, c + 1, 1e-15);
  EXPECT_NEAR(X.y, s + 2, 1e-15);

  // Slot 3 can be used although the fixture adds just three photographs, 0 to 2.
  zel.Data().viewTransforms[3] = M;
  TraceCapture trace;
  double R2[9], t2[3];
  zel.GetTransformI(3, R2, t2);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(R2[k], R[k]);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(t2[k], t[k]);
  EXPECT_EQ(CountLines(trace, "index in gettransformi 3"), 1);

  // A missing part resets to the identity.
  zel.SetMergeTransformation(R, nullptr);
  EXPECT_EQ(zel.Data().mergeTransformation.Rotation()(0, 1), 0.0);
  EXPECT_EQ(zel.Data().mergeTransformation.Translation().z, 0.0);
  // Set again so the next reset starts from a value other than the identity; otherwise the checks
  // would pass without it.
  zel.SetMergeTransformation(R, t);
  zel.SetMergeTransformation(nullptr, t);
  EXPECT_EQ(zel.Data().mergeTransformation.Rotation()(0, 0), 1.0);
  EXPECT_EQ(zel.Data().mergeTransformation.Translation().x, 0.0);
}

TEST(UniqueCameras, TwoIdenticalCamerasOnlyTheSecondMoves) {
  CVGRandom::Seed(5);
  const CVGPerspectiveCameraModel camera = RandomCamera();
  hvector<CVGPerspectiveCameraModel> cameras(2, camera);
  const hvector<CVGPerspectiveCameraModel> before = cameras;
  // The offset is drawn from the program's generator, z first, then y, x.
  CVGRandom::Seed(99);
  double expected[3];
  // A draw of 0 gives -1e-6, one of 32767 gives 1e-6. The order of the axes matters because each
  // draw advances the generator.
  for (int axis : {2, 1, 0}) expected[axis] = 2.0 * (CVGRandom::Next() / 32767.0 - 0.5) * 1e-6;
  // Same seed again, so that MakeUniqueCameraSet meets the draws predicted above; nothing may draw
  // in between.
  CVGRandom::Seed(99);
  TraceCapture trace;
  MakeUniqueCameraSet(cameras);
  EXPECT_EQ(CountLines(trace, "adding noise to camera"), 1);
  EXPECT_EQ(CountLines(trace, "Start making unique camera set..."), 1);
  EXPECT_EQ(CountLines(trace, "Done making unique camera set."), 1);
  // The caller's other handle keeps the old list.
  EXPECT_EQ(before[1].Pose().Translation().x, camera.Pose().Translation().x);
  const CVGVector3& t0 = cameras[0].Pose().Translation();
  const CVGVector3& t1 = cameras[1].Pose().Translation();
  const CVGVector3& t = camera.Pose().Translation();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t0[k], t[k]);
    EXPECT_LE(std::fabs(t1[k] - t[k]), 1e-6 + 1e-15);
    // Zero tolerance: the prediction must follow the function's arithmetic to the last bit.
    EXPECT_NEAR(t1[k], t[k] + expected[k], 0.0);
  }
  EXPECT_NE(t1.x, t.x);
  for (int k = 0; k < 9; ++k)
    EXPECT_EQ(cameras[1].Pose().Rotation().Data()[k], camera.Pose().Rotation().Data()[k]);
  EXPECT_EQ(cameras[1].Intrinsics().Fx(), camera.Intrinsics().Fx());
}

TEST(UniqueCameras, DistinctCamerasStay) {
  CVGRandom::Seed(8);
  const CVGPerspectiveCameraModel a = RandomCamera();
  // Same centre, turned: not coincident. Same rotation, centre 2e-6 away: not coincident.
  CVGPerspectiveCameraModel turned = a;
  // Turning on the right of the inverse pose's rotation changes the camera's orientation but
  // leaves its translation, the camera centre, alone.
  turned.SetInversePose(CVGEuclideanTransformation3D(
      a.GetInversePose().Rotation() * CVGFixedSizeMatrix<3, 3>(0, -1, 0, 1, 0, 0, 0, 0, 1),
      a.GetInversePose().Translation()));
  CVGPerspectiveCameraModel shifted = a;
  shifted.SetInversePose(CVGEuclideanTransformation3D(
      a.GetInversePose().Rotation(), a.GetInversePose().Translation() + CVGVector3(2e-6, 0, 0)));
  // The null entry stands for a list of one camera, with nothing to compare.
  const CVGPerspectiveCameraModel* seconds[] = {&turned, &shifted, nullptr};
  for (const CVGPerspectiveCameraModel* second : seconds) {
    hvector<CVGPerspectiveCameraModel> cameras(1, a);
    if (second != nullptr) cameras.push_back(*second);
    const hvector<CVGPerspectiveCameraModel> before = cameras;
    TraceCapture trace;
    MakeUniqueCameraSet(cameras);
    EXPECT_EQ(CountLines(trace, "adding noise to camera"), 0);
    for (std::size_t k = 0; k < cameras.size(); ++k)
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cameras[k].Pose().Translation()[i], before[k].Pose().Translation()[i]);
  }
}

TEST(UniqueCameras, EachCameraIsComparedWithTheEarlierOnes) {
  // Three identical cameras: the second and the third move, and end apart.
  CVGRandom::Seed(21);
  const CVGPerspectiveCameraModel camera = RandomCamera();
  hvector<CVGPerspectiveCameraModel> cameras(3, camera);
  TraceCapture trace;
  MakeUniqueCameraSet(cameras);
  // The first camera stays put, so both later copies match it and draw their own offsets.
  EXPECT_EQ(CountLines(trace, "adding noise to camera"), 2);
  EXPECT_EQ(cameras[0].Pose().Translation().x, camera.Pose().Translation().x);
  const CVGVector3 d12 = cameras[1].Pose().Translation() - cameras[2].Pose().Translation();
  EXPECT_GT(d12.Length(), 0.0);
}

TEST(ExportRotation, BuildRotationMatrixTable) {
  // v starts at 7 to show whether the call writes it.
  double R[3][3], v[3] = {7, 7, 7};
  const float forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
  BuildRotationMatrix(R, v, true, forward, up);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(R[r][c], r == c ? 1.0 : 0.0);
  EXPECT_EQ(v[0], 7.0);  // not written
  // These rows come back, and v is zeroed, when the flag is false, forward is null or up is null,
  // in the order of the variants.
  const double startRows[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  for (int variant = 0; variant < 3; ++variant) {
    BuildRotationMatrix(R, v, variant != 0, variant == 1 ? nullptr : forward,
                        variant == 2 ? nullptr : up);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(R[r][c], startRows[r][c]);
    for (double x : v) EXPECT_EQ(x, 0.0);
  }
  // Another view: along +x with up z gives rows (q x r, q, r) for r = -forward.
  const float f2[3] = {1, 0, 0}, u2[3] = {0, 0, 1};
  BuildRotationMatrix(R, v, true, f2, u2);
  // Here r = (-1, 0, 0) and q = (0, 0, 1), so the first row q x r is (0, -1, 0).
  const double expected[3][3] = {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(R[r][c], expected[r][c]) << r << c;
}

}  // namespace
