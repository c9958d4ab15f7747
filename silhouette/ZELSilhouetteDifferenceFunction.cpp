/*
 * Scores a six-parameter rigid motion by how far the moved model's outlines disagree with the
 * image silhouettes. Evaluate first asks Cached, then turns x into R and t, sums ViewDifference
 * over the cameras, caps the result and stores it through Remember. The point-weighted body
 * measures reprojection error beforehand and skips rasterising when that is too large. Const
 * evaluations rewrite the mutable members, so read the getters right after the evaluation they
 * belong to. The handle classes at the end forward to these bodies.
 */
#include "silhouette/ZELSilhouetteDifferenceFunction.h"

#include <algorithm>
#include <cmath>

#include "cameras/CVGTransformation.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"
#include "silhouette/ZELSilhouetteRasteriser.h"

namespace {

constexpr double kMaximumCost = 100.0;

// Fills a new vector element by element, so the remembered parameters stay put if the caller later
// changes its own.
CVGVector Copy(const CVGVector& x) {
  CVGVector out(x.Size());
  for (int i = 0; i < x.Size(); ++i) out.SetElement(i, x.GetElement(i));
  return out;
}

}  // namespace

// The matrix of the quaternion (1, a, b, c), divided by its squared length s. As s is at least 1,
// the division needs no guard. For a = 1, b = c = 0, s is 2 and the rows are (1, 0, 0), (0, 0,
// -1), (0, 1, 0): a quarter turn about x.
CVGFixedSizeMatrix<3, 3> ZELMotionRotation(double a, double b, double c) {
  const double s = 1.0 + a * a + b * b + c * c;
  return CVGFixedSizeMatrix<3, 3>(
      (1 + a * a - b * b - c * c) / s, 2 * (a * b - c) / s, 2 * (a * c + b) / s,  //
      2 * (a * b + c) / s, (1 - a * a + b * b - c * c) / s, 2 * (b * c - a) / s,  //
      2 * (a * c - b) / s, 2 * (b * c + a) / s, (1 - a * a - b * b + c * c) / s);
}

// perView is sized through this->cameras because the parameter of that name has already been moved
// from; this relies on cameras being declared before perView.
__ZELSilhouetteDifferenceFunction::__ZELSilhouetteDifferenceFunction(
    hvector<CVGPerspectiveCameraModel> cameras, hvector<ZELSimpleRasterPolygon> silhouettes,
    ZELSilhouetteRasteriser* rasteriser, hvector<unsigned int> subset, double w)
    : cameras(std::move(cameras)),
      silhouettes(std::move(silhouettes)),
      rasteriser(rasteriser),
      lastParameters(6, 0.0),
      perView(static_cast<int>(this->cameras.size()), 0.0),
      w(w),
      subset(std::move(subset)) {
  SetDimension(6);
  SetStep(1e-8);
}

// The match is exact: a change of 1e-8 in one parameter gives squared = 1e-16 and a miss. value is
// written only on a hit, so Evaluate can pass the variable it then sums into. A NaN parameter
// misses too.
bool __ZELSilhouetteDifferenceFunction::Cached(const CVGVector& x, double& value) const {
  if (!valueValid || x.Size() != lastParameters.Size()) return false;
  double squared = 0.0;
  for (int i = 0; i < x.Size(); ++i) {
    const double d = x.GetElement(i) - lastParameters.GetElement(i);
    squared += d * d;
  }
  if (squared != 0.0) return false;
  value = lastValue;
  return true;
}

void __ZELSilhouetteDifferenceFunction::Remember(const CVGVector& x, double value) const {
  lastValue = value;
  valueValid = true;
  lastParameters = Copy(x);
}

// Dividing by the image area makes large and small views comparable. With weight 0.5, a model-only
// area of 10, an image-only area of 20 and an image area of 100 give (10 + 0.5 * 20) / 100 = 0.2.
// A point behind the camera leaves as an exception, which both Evaluate methods turn into the
// maximum cost.
double __ZELSilhouetteDifferenceFunction::ViewDifference(const CVGFixedSizeMatrix<3, 3>& R, const CVGVector3& t,
                                                         std::size_t j, double weight) const {
  CVGPerspectiveCameraModel moved = cameras[j];
  CVGEuclideanTransformation3D(R, t).ApplyToCamera(cameras[j], moved);
  ZELSimpleRasterPolygon model(0, true);
  rasteriser->RasteriseSilhouette(&moved, model);
  const ZELSimpleRasterPolygon& image = silhouettes[j];
  const double area = RasterPolygonArea(image);
  // An empty image silhouette matches only an empty model silhouette.
  if (area <= 0.0) return RasterPolygonArea(model) > 0.0 ? kMaximumCost : 0.0;
  return CompareRasterPolygons(model, image, weight) / area;
}

double __ZELSilhouetteDifferenceFunction::Evaluate(const CVGVector& x) const {
  double cost = 0.0;
  if (Cached(x, cost)) return cost;
  const CVGFixedSizeMatrix<3, 3> R = ZELMotionRotation(x.GetElement(0), x.GetElement(1), x.GetElement(2));
  const CVGVector3 t(x.GetElement(3), x.GetElement(4), x.GetElement(5));
  const std::size_t k = subset.size();
  try {
    for (std::size_t i = 0; i < k; ++i) {
      const std::size_t j = subset[i];
      CVG_ASSERT(j < cameras.size() && j < silhouettes.size(), "camera subset out of range");
      const double difference = ViewDifference(R, t, j, w);
      // Filed by position in the subset, not by camera index: with subset {4, 2}, entry 0 is
      // camera 4's difference.
      if (static_cast<int>(i) < perView.Size()) perView.SetElement(static_cast<int>(i), difference);
      // Dividing each term instead of the finished sum lets an empty subset give 0 without a
      // division by zero.
      cost += difference / static_cast<double>(k);
    }
  } catch (const CVGPointBehindCameraException&) {
    cost = kMaximumCost;
  }
  cost = std::min(cost, kMaximumCost);
  Remember(x, cost);
  return cost;
}

__CVGFunction* __ZELSilhouetteDifferenceFunction::Clone() const {
  return new __ZELSilhouetteDifferenceFunction(*this);
}

void __ZELSilhouetteDifferenceFunction::ChooseCameras() {
  const std::size_t n = cameras.size();
  const std::size_t k = subset.size();
  // The subset takes size n here: 10 entries with 6 cameras become 0 to 5.
  if (k >= n) {
    hvector<unsigned int> all;
    for (std::size_t i = 0; i < n; ++i) all.push_back(static_cast<unsigned int>(i));
    subset = all;
    return;
  }
  hvector<unsigned int> drawn;
  for (std::size_t i = 0; i < k; ++i) {
    unsigned int r = 0;
    bool repeated = true;
    while (repeated) {
      // The + 1.0 keeps the quotient below 1, so r stays in 0 .. n - 1; working in double avoids
      // integer overflow.
      r = static_cast<unsigned int>(static_cast<double>(CVGRandom::Next()) * static_cast<double>(n) /
                                    (CVGRandom::Max + 1.0));
      repeated = false;
      // Since k < n, an unused index remains and redrawing can end; the number of generator draws
      // varies.
      for (std::size_t m = 0; m < i; ++m) repeated = repeated || drawn[m] == r;
    }
    drawn.push_back(r);
  }
  subset = drawn;
}

// The cast drops fractions, so 3.9 gives 3 entries, and a negative length gives none. The zeros
// only set the size that ChooseCameras works with; this class's Evaluate does not read the subset.
__ZELPointWeightedSilhouetteDifferenceFunction::__ZELPointWeightedSilhouetteDifferenceFunction(
    hvector<CVGPerspectiveCameraModel> cameras, hvector<hvector<CVGPoint3D>> points3D,
    hvector<hvector<CVGPoint2D>> points2D, hvector<ZELSimpleRasterPolygon> silhouettes,
    ZELSilhouetteRasteriser* rasteriser, double subsetLength, double pointWeighting, int N)
    : __ZELSilhouetteDifferenceFunction(std::move(cameras), std::move(silhouettes), rasteriser,
                                        hvector<unsigned int>(std::max(0, static_cast<int>(subsetLength)), 0u),
                                        0.5),
      points3D(std::move(points3D)),
      points2D(std::move(points2D)),
      pointWeighting(pointWeighting),
      N(N) {}

double __ZELPointWeightedSilhouetteDifferenceFunction::Evaluate(const CVGVector& x) const {
  double cost = 0.0;
  if (Cached(x, cost)) return cost;
  const CVGFixedSizeMatrix<3, 3> R = ZELMotionRotation(x.GetElement(0), x.GetElement(1), x.GetElement(2));
  const CVGVector3 t(x.GetElement(3), x.GetElement(4), x.GetElement(5));
  const CVGEuclideanTransformation3D motion(R, t);
  const std::size_t n = cameras.size();
  try {
    double sum = 0.0;
    int counted = 0;
    for (std::size_t j = 0; j < n && j < points3D.size() && j < points2D.size(); ++j) {
      const hvector<CVGPoint3D>& X = points3D[j];
      const hvector<CVGPoint2D>& p = points2D[j];
      const std::size_t m = std::min(X.size(), p.size());
      if (m == 0) continue;
      CVGPerspectiveCameraModel moved = cameras[j];
      motion.ApplyToCamera(cameras[j], moved);
      double e = 0.0;
      for (std::size_t i = 0; i < m; ++i) e += moved.SquaredProjectionError(X[i], p[i]);
      // Squared errors of 1 and 7 over two points give sqrt(8 / 2) = 2; with N = 10 this camera
      // adds 0.2.
      sum += std::sqrt(e / static_cast<double>(m)) / N;
      ++counted;
    }
    pointTerm = counted > 0 ? sum / counted : 0.0;
    // Tested before any rasterising because the point term is the cheaper one. A term equal to the
    // ceiling still passes.
    if (pointTerm > pointWeighting) {
      silhouetteTerm = kMaximumCost;
      cost = kMaximumCost;
    } else {
      double silhouette = 0.0;
      // Indexes the silhouettes without a range check, so there must be one for each camera.
      for (std::size_t j = 0; j < n; ++j) {
        const double difference = ViewDifference(R, t, j, 0.5);
        if (static_cast<int>(j) < perView.Size()) perView.SetElement(static_cast<int>(j), difference);
        silhouette += difference / static_cast<double>(n);
      }
      silhouetteTerm = silhouette;
      cost = silhouetteTerm + 0.5 * pointTerm;
    }
  } catch (const CVGPointBehindCameraException&) {
    cost = kMaximumCost;
  }
  cost = std::min(cost, kMaximumCost);
  Remember(x, cost);
  return cost;
}

__CVGFunction* __ZELPointWeightedSilhouetteDifferenceFunction::Clone() const {
  return new __ZELPointWeightedSilhouetteDifferenceFunction(*this);
}

void __ZELPointWeightedSilhouetteDifferenceFunction::SetPointWeighting(double value) {
  pointWeighting = value;
  Trace("point Weighting = %lf", value);
}

ZELSilhouetteDifferenceFunction::ZELSilhouetteDifferenceFunction(hvector<CVGPerspectiveCameraModel> cameras,
                                                                 hvector<ZELSimpleRasterPolygon> silhouettes,
                                                                 ZELSilhouetteRasteriser* rasteriser,
                                                                 hvector<unsigned int> subset, double w)
    : CVGDifferentiableFunction(new __ZELSilhouetteDifferenceFunction(std::move(cameras), std::move(silhouettes),
                                                                      rasteriser, std::move(subset), w)) {}

ZELSilhouetteDifferenceFunction::ZELSilhouetteDifferenceFunction(__ZELSilhouetteDifferenceFunction* adopted)
    : CVGDifferentiableFunction(adopted) {}

void ZELSilhouetteDifferenceFunction::ChooseCameras() {
  static_cast<__ZELSilhouetteDifferenceFunction*>(handle.WritableBody())->ChooseCameras();
}

const __ZELSilhouetteDifferenceFunction& ZELSilhouetteDifferenceFunction::Implementation() const {
  return *static_cast<const __ZELSilhouetteDifferenceFunction*>(handle.Body());
}

ZELPointWeightedSilhouetteDifferenceFunction::ZELPointWeightedSilhouetteDifferenceFunction(
    hvector<CVGPerspectiveCameraModel> cameras, hvector<hvector<CVGPoint3D>> points3D,
    hvector<hvector<CVGPoint2D>> points2D, hvector<ZELSimpleRasterPolygon> silhouettes,
    ZELSilhouetteRasteriser* rasteriser, double subsetLength, double pointWeighting, int N)
    : ZELSilhouetteDifferenceFunction(new __ZELPointWeightedSilhouetteDifferenceFunction(
          std::move(cameras), std::move(points3D), std::move(points2D), std::move(silhouettes), rasteriser,
          subsetLength, pointWeighting, N)) {}

// The const_cast goes round WritableBody, so SetPointWeighting through this reference reaches
// every handle on the same body. The downcast holds because this class's constructor creates that
// body type.
__ZELPointWeightedSilhouetteDifferenceFunction& ZELPointWeightedSilhouetteDifferenceFunction::Implementation() const {
  return *static_cast<__ZELPointWeightedSilhouetteDifferenceFunction*>(const_cast<__CVGFunction*>(handle.Body()));
}
