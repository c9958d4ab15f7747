// Camera poses at the facade, view vectors, the merge transformation and the
// separation of coincident cameras.

#include <cmath>

#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "engine/ZEL.h"

namespace {

// Rotation row by row and translation, as the facade passes them.
CVGEuclideanTransformation3D FromRows(const double R[9], const double t[3]) {
  return CVGEuclideanTransformation3D(
      CVGFixedSizeMatrix<3, 3>(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]),
      CVGVector3(t[0], t[1], t[2]));
}

void ToRows(const CVGEuclideanTransformation3D& T, double R[9], double t[3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[3 * r + c] = T.Rotation()(r, c);
  t[0] = T.Translation().x;
  t[1] = T.Translation().y;
  t[2] = T.Translation().z;
}

CVGVector3 Normalised(const CVGVector3& v) { return v / v.Length(); }

}  // namespace

// Replaces (R, t) by T composed with the inverse pose of a and then the pose of b. With a equal to
// b the two cancel, and R and t come back unchanged up to rounding.
void ZEL::ComposeCameraTransforms(double R[9], double t[3], int a, int b) const {
  // The views ask while the optimiser's worker may write its cameras back
  // (under the lock, into a fresh list).
  ZELLockGuard guard(*data);
  const CVGEuclideanTransformation3D T = FromRows(R, t);
  const CVGEuclideanTransformation3D A = Data().cameras[Index(a)].GetInversePose();
  const CVGEuclideanTransformation3D& B = Data().cameras[Index(b)].Pose();
  ToRows(T.Compose(A).Compose(B), R, t);
}

void ZEL::GetMergedCameraPose(int i, double R[9], double t[3]) const {
  ZELLockGuard guard(*data);
  // A copy, so that the merge transformation moves only the pose handed out and the stored camera
  // stays as it is.
  CVGPerspectiveCameraModel camera = Data().cameras[Index(i)];
  if (Data().IsTopView(i)) Data().mergeTransformation.ApplyToCamera(camera, camera);
  ToRows(camera.Pose(), R, t);
}

void ZEL::GetTransformI(int k, double R[9], double t[3]) const {
  Trace("index in gettransformi %d", k);
  ToRows(Data().viewTransforms[Index(k)], R, t);
}

void ZEL::SetMergeTransformation(const double* R, const double* t) {
  // If either pointer is null, the default-constructed transformation is set; one part alone is
  // ignored.
  CVGEuclideanTransformation3D T;
  if (R != nullptr && t != nullptr) T = FromRows(R, t);
  data->SetMergeTransformation(T);
}

void ZEL::SetMergeTransformationFromCamera(int i, const double R[9], const double t[3]) {
  // Solves "T composed with the pose of camera i equals (R, t)" for T, hence the inverse pose on
  // the right.
  const CVGEuclideanTransformation3D T =
      FromRows(R, t).Compose(Data().cameras[Index(i)].GetInversePose());
  data->SetMergeTransformation(T);
}

void RigidTransformToViewVectors(float eye[3], float forward[3], float up[3], const double R[9],
                                 const double t[3]) {
  // The eye is -R^T t, forward the negated third row and up the second. R identity and t = (0, 0,
  // -5) give eye (0, 0, 5), forward (0, 0, -1), up (0, 1, 0).
  for (int c = 0; c < 3; ++c) {
    // Column c of R^T is row c of R read down: (R^T t)_c = sum_r R(r, c) t_r.
    const double centre = -(R[c] * t[0] + R[3 + c] * t[1] + R[6 + c] * t[2]);
    eye[c] = static_cast<float>(centre);
    forward[c] = static_cast<float>(-R[6 + c]);
    up[c] = static_cast<float>(R[3 + c]);
  }
}

// The third row points from eye to target, the opposite sign to the forward vector of
// RigidTransformToViewVectors. Eye (0, 0, -5), target at the origin and up (0, 1, 0) give the
// identity and t = (0, 0, 5). Eye and target must differ and up must not be parallel to the line
// between them, or a zero vector is normalised.
void LookAtToRigidTransform(const float eye[3], const float target[3], const float up[3], double R[9],
                            double t[3]) {
  const CVGVector3 e(eye[0], eye[1], eye[2]);
  const CVGVector3 f = Normalised(CVGVector3(target[0], target[1], target[2]) - e);
  CVGVector3 u = Normalised(CVGVector3(up[0], up[1], up[2]));
  // Takes out the part of up that lies along f, so that the three rows are perpendicular.
  u = Normalised(u - u.Dot(f) * f);
  const CVGVector3 s = Cross(u, f);
  const CVGVector3 rows[3] = {s, u, f};
  for (int r = 0; r < 3; ++r) {
    R[3 * r] = rows[r].x;
    R[3 * r + 1] = rows[r].y;
    R[3 * r + 2] = rows[r].z;
    t[r] = -rows[r].Dot(e);
  }
}

void SeparateCoincidentCamera(CVGPerspectiveCameraModel& camera,
                              const hvector<CVGPerspectiveCameraModel>& cameras) {
  const CVGPoint3D centre = camera.CameraCentre();
  const CVGFixedSizeMatrix<3, 3>& rotation = camera.Pose().Rotation();
  bool coincides = false;
  for (const CVGPerspectiveCameraModel& other : cameras) {
    const CVGPoint3D otherCentre = other.CameraCentre();
    const CVGVector3 offset = CVGVector3(otherCentre) - CVGVector3(centre);
    // Written as a negation so that a not-a-number distance also skips the camera.
    if (!(offset.Length() < 1e-6)) continue;
    const CVGFixedSizeMatrix<3, 3>& otherRotation = other.Pose().Rotation();
    bool aligned = true;
    for (int k = 0; k < 3 && aligned; ++k) {
      double dot = 0.0;
      for (int j = 0; j < 3; ++j) dot += otherRotation(j, k) * rotation(j, k);
      // All three columns must agree; 0.999999 allows about 0.08 degrees between a pair.
      aligned = dot >= 0.999999;
    }
    if (aligned) {
      coincides = true;
      break;
    }
  }
  if (!coincides) return;
  Trace("adding noise to camera");
  // Maps 0 to -1e-6, half of Max to 0 and Max to 1e-6, the same scale as the distance test above.
  const auto draw = [] {
    const double r = CVGRandom::Next();
    return 2.0 * (r / CVGRandom::Max - 0.5) * 1e-6;
  };
  // Separate statements fix the order of the draws; another order would give other offsets for the
  // same random sequence.
  const double dz = draw();
  const double dy = draw();
  const double dx = draw();
  const CVGVector3& t = camera.Pose().Translation();
  camera.SetPose(CVGEuclideanTransformation3D(rotation, CVGVector3(t.x + dx, t.y + dy, t.z + dz)));
}

void MakeUniqueCameraSet(hvector<CVGPerspectiveCameraModel>& cameras) {
  Trace("Start making unique camera set...");
  for (std::size_t a = 0; a < cameras.size(); ++a) {
    cameras.Write();
    CVGPerspectiveCameraModel camera = std::as_const(cameras)[a];
    const CVGPerspectiveCameraModel* first = std::as_const(cameras).data();
    // Each camera is compared with the earlier ones only, whose noise is already in: camera 0
    // meets an empty list and stays put, camera 2 meets 0 and 1.
    const hvector<CVGPerspectiveCameraModel> earlier(first, first + a);
    SeparateCoincidentCamera(camera, earlier);
    cameras[a].SetPose(camera.Pose());
    cameras[a].SetIntrinsics(camera.Intrinsics());
  }
  Trace("Done making unique camera set.");
}

// Forward and up are used as given, so they must be perpendicular unit vectors for R to be a
// rotation: forward (0, 0, -1) and up (0, 1, 0) give the identity. Without them the rows stand for
// a view along -x with z up. v is zeroed only in that case and otherwise left alone.
void BuildRotationMatrix(double R[3][3], double v[3], bool present, const float* forward,
                         const float* up) {
  CVGVector3 rows[3] = {CVGVector3(0.0, 1.0, 0.0), CVGVector3(0.0, 0.0, 1.0),
                        CVGVector3(1.0, 0.0, 0.0)};
  if (present && forward != nullptr && up != nullptr) {
    const CVGVector3 q(up[0], up[1], up[2]);
    const CVGVector3 r(-static_cast<double>(forward[0]), -static_cast<double>(forward[1]),
                       -static_cast<double>(forward[2]));
    rows[0] = Cross(q, r);
    rows[1] = q;
    rows[2] = r;
  } else {
    v[0] = v[1] = v[2] = 0.0;
  }
  for (int r = 0; r < 3; ++r) {
    R[r][0] = rows[r].x;
    R[r][1] = rows[r].y;
    R[r][2] = rows[r].z;
  }
}
