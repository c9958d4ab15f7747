#pragma once
// Costs of a rigid motion of the model against image silhouettes: the model
// is moved by the motion, rasterised in each camera and compared with that
// camera's silhouette. The point-weighted form adds the reprojection error of
// known 3-D points and scores every camera.
//
// Parameters (6): a, b, c, the rotation about (a, b, c) by 2 atan |(a, b, c)|
// (x = 0 is the identity), then the translation. The motion moves a model
// point X to R X + t; the cameras are moved with it instead of the model.
//
// Evaluations remember their last parameters and value: the same x again
// answers without rasterising, even after the lists or the rasteriser's mesh
// changed (make a new function then). A motion that puts a model point or a
// corner of the model's box behind a camera costs 100; every cost is at most
// 100. One thread at a time; the borrowed rasteriser must outlive the
// function.

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/CVGSpatialObject.h"
#include "Numerics/CVGFunction.h"
#include "silhouette/ZELRasterPolygon.h"

class ZELSilhouetteRasteriser;

// The rotation of the first three parameters.
CVGFixedSizeMatrix<3, 3> ZELMotionRotation(double a, double b, double c);

class __ZELSilhouetteDifferenceFunction : public __CVGDifferentiableFunction {
public:
  // Shares the lists; subset holds camera indices, its length the subset
  // size. w weights the image area that the model leaves uncovered.
  __ZELSilhouetteDifferenceFunction(hvector<CVGPerspectiveCameraModel> cameras,
                                    hvector<ZELSimpleRasterPolygon> silhouettes,
                                    ZELSilhouetteRasteriser* rasteriser, hvector<unsigned int> subset,
                                    double w);

  // The mean over the subset of the per-view differences (model-only area +
  // w x image-only area) / max(1, w) / image area.
  double Evaluate(const CVGVector& x) const override;
  __CVGFunction* Clone() const override;  // shares every list

  // Subset sizes at least the camera count take every camera in order;
  // smaller ones draw distinct cameras from the program's generator.
  void ChooseCameras();

  const hvector<unsigned int>& Subset() const { return subset; }
  // One entry per camera; the last evaluation's difference of each view used.
  const CVGVector& PerViewDifferences() const { return perView; }

protected:
  // Replaces the polygon by the model's silhouette in the camera moved by
  // (R, t), and returns its difference from silhouette j.
  double ViewDifference(const CVGFixedSizeMatrix<3, 3>& R, const CVGVector3& t, std::size_t j,
                        double weight) const;
  // The cached value when x is the last evaluation's; else false.
  bool Cached(const CVGVector& x, double& value) const;
  void Remember(const CVGVector& x, double value) const;

  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<ZELSimpleRasterPolygon> silhouettes;
  ZELSilhouetteRasteriser* rasteriser;
  mutable CVGVector lastParameters;
  mutable double lastValue = 0.0;
  mutable bool valueValid = false;
  mutable CVGVector perView;
  double w;
  hvector<unsigned int> subset;
};

class __ZELPointWeightedSilhouetteDifferenceFunction : public __ZELSilhouetteDifferenceFunction {
public:
  // Entry i of camera j's 2-D list is the image position of entry i of its
  // 3-D list; entries past the shorter list are ignored. Image distances of
  // the point term are divided by N.
  __ZELPointWeightedSilhouetteDifferenceFunction(hvector<CVGPerspectiveCameraModel> cameras,
                                                 hvector<hvector<CVGPoint3D>> points3D,
                                                 hvector<hvector<CVGPoint2D>> points2D,
                                                 hvector<ZELSimpleRasterPolygon> silhouettes,
                                                 ZELSilhouetteRasteriser* rasteriser, double subsetLength,
                                                 double pointWeighting, int N);

  // Silhouette term (every camera, w = 0.5) + 0.5 x point term (the mean over
  // cameras with points of the root-mean-square reprojection error / N). A
  // point term above the point weighting costs 100 without rasterising.
  double Evaluate(const CVGVector& x) const override;
  __CVGFunction* Clone() const override;

  double GetPointTerm() const { return pointTerm; }
  double GetSilhouetteTerm() const { return silhouetteTerm; }
  // The ceiling of the point term.
  void SetPointWeighting(double value);
  double GetPointWeighting() const { return pointWeighting; }

private:
  hvector<hvector<CVGPoint3D>> points3D;
  hvector<hvector<CVGPoint2D>> points2D;
  double pointWeighting;
  int N;
  mutable double pointTerm = 0.0;
  mutable double silhouetteTerm = 0.0;
};

class ZELSilhouetteDifferenceFunction : public CVGDifferentiableFunction {
public:
  ZELSilhouetteDifferenceFunction(hvector<CVGPerspectiveCameraModel> cameras,
                                  hvector<ZELSimpleRasterPolygon> silhouettes,
                                  ZELSilhouetteRasteriser* rasteriser, hvector<unsigned int> subset, double w);
  // Adopts the implementation.
  explicit ZELSilhouetteDifferenceFunction(__ZELSilhouetteDifferenceFunction* adopted);

  // Redraws the camera subset (on a private copy when the body is shared).
  void ChooseCameras();
  const __ZELSilhouetteDifferenceFunction& Implementation() const;
};

class ZELPointWeightedSilhouetteDifferenceFunction : public ZELSilhouetteDifferenceFunction {
public:
  // The base subset gets (int) subsetLength entries, all 0; w is 0.5.
  ZELPointWeightedSilhouetteDifferenceFunction(hvector<CVGPerspectiveCameraModel> cameras,
                                               hvector<hvector<CVGPoint3D>> points3D,
                                               hvector<hvector<CVGPoint2D>> points2D,
                                               hvector<ZELSimpleRasterPolygon> silhouettes,
                                               ZELSilhouetteRasteriser* rasteriser, double subsetLength,
                                               double pointWeighting, int N);

  // The body shared by this handle and its copies.
  __ZELPointWeightedSilhouetteDifferenceFunction& Implementation() const;
};
