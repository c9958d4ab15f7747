// The radial-distortion fit of one focal length: k1, k2 and the poses of the
// views by Levenberg-Marquardt at a fixed focal length and principal point,
// over the predicted image points of the grids.

#include <algorithm>
#include <cmath>
#include <exception>

#include "Maths/CVGBorderBlockDiagonalMatrix.h"
#include "Maths/CVGRotationMatrix33.h"
#include "Numerics/CVGNonlinearModelFitter.h"
#include "cameras/CVGPerspectiveCameraPositionSolve.h"
#include "cameras/ZELCalibrationData.h"
#include "cameras/ZELRadialMovingCamera.h"
#include "core/CVGException.h"
#include "core/Trace.h"

namespace {

// The prediction for a point not in front of its camera. It is finite, so the error sum stays a
// number, and huge beside the fit's image coordinates, which are divided by the longer image side:
// one such point adds about 2e12 to the sum of squares.
constexpr double BehindCamera = 1000000.0;

}  // namespace

// ---- the residual function ---------------------------------------------------------

__ZELRadialMovingCamera::__ZELRadialMovingCamera(const hvector<hvector<CVGPoint3D>>& grids,
                                                 double f, double px, double py, bool fitF,
                                                 bool fitX, bool fitY, bool fitSecond)
    : focalLength(f),
      principalX(px),
      principalY(py),
      fitFocalLength(fitF),
      fitPrincipalX(fitX),
      fitPrincipalY(fitY),
      fitK2(fitSecond),
      gridPoints(grids),
      viewCount(static_cast<int>(grids.size())),
      intrinsicTerms(1 + fitF + fitX + fitY + fitSecond) {
  int points = 0;
  for (const hvector<CVGPoint3D>& view : gridPoints) points += static_cast<int>(view.size());
  // Must agree with what Evaluate reads: the fitted intrinsic values, then six pose values per
  // view. With k1 and k2 fitted, three views give 2 + 18 = 20 inputs.
  SetNumInputs(intrinsicTerms + 6 * viewCount);
  SetNumOutputs(2 * points);
  SetStep(0.001);
}

CVGVector __ZELRadialMovingCamera::Evaluate(const CVGVector& p) const {
  // k advances only past values that are fitted, so the order of these reads fixes the layout that
  // the start vector in FitRadialDistortion has to follow.
  int k = 0;
  const double f = fitFocalLength ? p.GetElement(k++) : focalLength;
  const double x0 = fitPrincipalX ? p.GetElement(k++) : principalX;
  const double y0 = fitPrincipalY ? p.GetElement(k++) : principalY;
  const double k1 = p.GetElement(k++);
  const double k2 = fitK2 ? p.GetElement(k++) : 0.0;
  const CVGIntrinsicMatrix K(f, f, x0, y0);

  CVGVector out(NumOutputs());
  int at = 0;
  for (int i = 0; i < viewCount; ++i) {
    const int o = intrinsicTerms + 6 * i;
    const CVGEuclideanTransformation3D pose(
        RotationFromParameters(p.GetElement(o), p.GetElement(o + 1), p.GetElement(o + 2)),
        CVGVector3(p.GetElement(o + 3), p.GetElement(o + 4), p.GetElement(o + 5)));
    const CVGPerspectiveCameraModel camera(pose, K);
    for (const CVGPoint3D& X : gridPoints[static_cast<std::size_t>(i)]) {
      const CVGPoint3D Xc = pose.TransformPoint(X);
      double u = BehindCamera, v = BehindCamera;
      // A NaN depth fails this test too and keeps the BehindCamera prediction.
      if (Xc.z > 0.0) {
        const CVGPoint2D pinhole = camera.CameraToImage(Xc);
        const double du = pinhole.x - x0, dv = pinhole.y - y0;
        // Dividing by f makes k1 and k2 independent of the unit of the image coordinates. With f =
        // 1.2, du = 0.3, dv = 0, k1 = -0.2 and k2 = 0, r2 is 0.0625, D is 0.9875 and u becomes x0
        // + 0.29625.
        const double r2 = (du / f) * (du / f) + (dv / f) * (dv / f);
        const double D = 1.0 + k1 * r2 + k2 * r2 * r2;
        u = x0 + du * D;
        v = y0 + dv * D;
      }
      out.SetElement(at++, u);
      out.SetElement(at++, v);
    }
  }
  return out;
}

__CVGVectorFunction* __ZELRadialMovingCamera::Clone() const { return new __ZELRadialMovingCamera(*this); }

CVGDifferentiableVectorFunction CreateRadialMovingCamera(const hvector<hvector<CVGPoint3D>>& grids,
                                                         double f, double px, double py, bool fitF,
                                                         bool fitX, bool fitY, bool fitK2) {
  return CVGDifferentiableVectorFunction(new __ZELRadialMovingCamera(grids, f, px, py, fitF, fitX, fitY, fitK2));
}

// ---- the fit ------------------------------------------------------------------------

double CalibrationRunFocalLength(double focalSum, double weightSum, int cameras, int longerSide,
                                 bool missingFocalLength, bool& resolve) {
  double F = focalSum / weightSum;
  resolve = false;
  if (!missingFocalLength) return F;
  if (cameras == 1) missingFocalLength = false;
  const double M = longerSide;
  // A NaN mean, as 0 / 0 gives, compares as not below and is replaced by the cap of ten longer
  // sides.
  const bool below = F < 10.0 * M;
  if (!below) F = 10.0 * M;
  // With a focal length missing and a longer side of 4000 the cap is 40000. A mean of 5000 is kept
  // and sets resolve for two cameras but not for one; a mean of 50000 becomes 40000 and sets
  // resolve in both cases.
  resolve = !(below && !missingFocalLength);
  return F;
}

bool ZELCalibrationData::FitRadialDistortion(const hvector<hvector<CVGPoint3D>>& grids,
                                             const hvector<hvector<CVGPoint2D>>& images,
                                             const hvector<CVGPerspectiveCameraModel>& cameras,
                                             ZELFixedIntrinsics& item) const {
  Trace("Calibrating for radial distortion at fixed focal length");
  try {
    const int n = static_cast<int>(grids.size());
    if (n < 1 || images.size() != grids.size() || cameras.size() != grids.size())
      throw CVGException("views do not agree");
    if (stagedWidth < 1 || stagedHeight < 1) throw CVGException("no image size");
    const double S = std::max(stagedWidth, stagedHeight);

    // The first camera supplies the intrinsics for all views, and its Fx serves both axes; Fy is
    // merely traced.
    const CVGIntrinsicMatrix& K = cameras[0].Intrinsics();
    const double x0 = K.PrincipalPoint().x, y0 = K.PrincipalPoint().y;
    Trace("input fx = %f, fy = %f, x0 = %f, y0 = %f", K.Fx(), K.Fy(), x0, y0);
    // The focal length, principal point and image points must all be divided by the same S, or the
    // predictions would not match y. For a 4000 pixel side, Fx = 3000 becomes 0.75.
    const double fn = K.Fx() / S, x0n = x0 / S, y0n = y0 / S;

    // Elements 0 and 1 are k1 and k2, which start at zero, an undistorted lens. The pose of view i
    // starts at 2 + 6i, where Evaluate looks for it when k1 and k2 are the only fitted intrinsic
    // values.
    CVGVector start(6 * n + 2, 0.0);
    for (int i = 0; i < n; ++i) {
      const CVGEuclideanTransformation3D& pose = cameras[static_cast<std::size_t>(i)].Pose();
      double g[3];
      CVGRotationMatrix33(pose.Rotation()).ToRodrigues(g[0], g[1], g[2]);
      const CVGVector3& t = pose.Translation();
      const double values[6] = {g[0], g[1], g[2], t.x, t.y, t.z};
      for (int k = 0; k < 6; ++k) start.SetElement(2 + 6 * i + k, values[k]);
    }

    const CVGDifferentiableVectorFunction F = CreateRadialMovingCamera(grids, fn, x0n, y0n, false, false, false, true);
    CVGVector y(F.NumOutputs());
    int at = 0;
    for (int i = 0; i < n; ++i) {
      const hvector<CVGPoint2D>& view = images[static_cast<std::size_t>(i)];
      // Checked per view, before its points are stored: equal totals could still hide two views
      // whose points pair up wrongly, and a longer list could run past the end of y.
      if (view.size() != grids[static_cast<std::size_t>(i)].size()) throw CVGException("point lists differ in length");
      for (const CVGPoint2D& p : view) {
        y.SetElement(at++, p.x / S);
        y.SetElement(at++, p.y / S);
      }
    }
    CVGDiagonalMatrix W(y.Size());
    W.SetIdentity();
    Trace("test range %d = %d", y.Size(), F.NumOutputs());

    CVGVector residual;
    double e0 = 0.0, e1 = 0.0;
    CVGLevenbergMarquardtNonlinearModelFitter::ChiSquared(y, F(start), W, e0, residual);
    Trace("FITTING");
    CVGLevenbergMarquardtNonlinearModelFitter fitter;
    fitter.SetStartParameters(start);
    fitter.Fit(F, y, W);
    // The poses are refined along with the distortion so that their errors do not distort k1 and
    // k2, but the fitted poses are not handed back.
    const CVGVector fitted = fitter.GetParameters();
    CVGLevenbergMarquardtNonlinearModelFitter::ChiSquared(y, F(fitted), W, e1, residual);
    Trace("e0 = %f e1 = %f", e0, e1);

    ZELFixedIntrinsics result = item;
    result.f = fn;
    result.aspect = 1.0;
    result.k1 = fitted.GetElement(0);
    result.k2 = fitted.GetElement(1);
    // The half pixel moves from pixel centres to image edges: in a width of 4000, x0 = 1999.5
    // gives exactly 0.5.
    result.x0 = (x0 + 0.5) / stagedWidth;
    result.y0 = (y0 + 0.5) / stagedHeight;
    // q is half the shorter side over the focal length, so the normalised coefficients apply to
    // radii in units of half the shorter side. For 4000 by 3000 pixels and fn = 0.75, q is 0.5,
    // and k1 = -0.2 gives k1Norm = -0.05.
    const double q = std::min(stagedWidth, stagedHeight) / (2.0 * fn * S);
    result.k1Norm = q * q * result.k1;
    result.k2Norm = q * q * q * q * result.k2;
    result.rescale = ComputeRescaleFactor(result.k1Norm, result.k2Norm);
    Trace("RADIAL distortion %e %e", result.k1Norm, result.k2Norm);
    // A fit that ran away (a camera turned by half a turn has no Gibbs vector)
    // is no calibration.
    for (double v : {result.f, result.k1, result.k2, result.x0, result.y0, result.k1Norm, result.k2Norm, result.rescale})
      if (!std::isfinite(v)) throw CVGException("fit is not finite");
    // item is written here alone, after the finiteness check, so a false return leaves the
    // caller's values as they were.
    item = result;
    return true;
  } catch (const std::exception& e) {
    Trace("caught %s", e.what());
    return false;
  }
}

