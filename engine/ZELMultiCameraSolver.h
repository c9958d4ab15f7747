#pragma once
// One focal length for every camera located from the mat: from the
// photographs' metadata focal lengths with a sensor width from the metadata
// or estimated from the calibrated cameras, else the rating-weighted average
// of the calibrated focal lengths. Cameras located from markers take no part
// and keep their poses.

#include "cameras/CVGCameraModel.h"

class ZELPrivateData;

class ZELMultiCameraSolver {
public:
  ZELMultiCameraSolver(double tolerance, int iterations, int minimumConsensus)
      : tolerance(tolerance), iterations(iterations), minimumConsensus(minimumConsensus) {}

  // The metadata route with the metadata's sensor width, then with the
  // estimated one, then the weighted average. Throws nothing of its own.
  void Solve(ZELPrivateData& data) const;
  // mode 1 may take the metadata's sensor width (when within 5 % of the
  // estimate), mode 0 always takes the estimate. False, cameras unchanged,
  // when a taking-part photograph has no metadata focal length, no weight is
  // positive, or (mode 1) a camera fails to re-solve; LENS_MM and CCD_MAX_MM
  // keep the values set before a failed re-solve.
  bool ResolveWithExifCcd(ZELPrivateData& data, int mode) const;
  // The weighted average focal length in pixels; CVGException "can not
  // estimate focal length" without weight.
  double EstimateFocalLength(const ZELPrivateData& data) const;
  // Re-solves with K the taking-part cameras weighing less than half the
  // largest weight; unsolved cameras take K and the identity pose.
  void SolveAllWithIntrinsics(ZELPrivateData& data, const CVGIntrinsicMatrix& K) const;

  static bool IsSolvedMatCamera(const ZELPrivateData& data, int i);
  // K with fy scaled to image i's pixel aspect (as its camera carries it).
  static CVGIntrinsicMatrix ForImage(const ZELPrivateData& data, int i, const CVGIntrinsicMatrix& K);

private:
  double tolerance;
  int iterations;
  int minimumConsensus;
};
