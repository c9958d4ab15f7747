#pragma once
// A box cell of the box-cell visual hull: an axis-aligned box in world
// coordinates and the cameras still to be considered for it.
//
// Corner (i, j, k) is centre + ((i - 0.5) size.x, (j - 0.5) size.y,
// (k - 0.5) size.z); lists of corners run 000, 001, 010, 011, 100, 101, 110,
// 111 (i slowest), so corner n has i = n / 4, j = n / 2 % 2, k = n % 2.
// Copies share the camera list until one of them sets its own.

#include "cameras/CVGCameraModel.h"
#include "core/CVGException.h"
#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/CVGSpatialObject.h"
#include "geometry/ZELBoundingBox.h"

class ZELRectangularBox {
public:
  CVGFixedSizeVector<3> GetCorner(int i, int j, int k) const;
  CVGFixedSizeVector<3> GetCorner(int n) const { return GetCorner(n / 4, n / 2 % 2, n % 2); }
  CVGFixedSizeVector<3> GetCentre() const { return centre; }
  CVGFixedSizeVector<3> GetSize() const { return size; }
  void SetCentre(const CVGFixedSizeVector<3>& c) { centre = c; }
  void SetSize(const CVGFixedSizeVector<3>& s) { size = s; }
  double Volume() const { return size.x * size.y * size.z; }

  hvector<int> GetCameraList() const { return cameras; }
  void SetCameraList(const hvector<int>& list) { cameras = list; }

  // The eight corners' images in corner order. A corner behind the camera
  // writes "Handling exception <message>" to standard error and throws
  // CVGPointBehindCameraException "ZELRectangularBox::Project".
  void Project(const CVGProjectiveImagingCalibratedCameraModel& camera, CVGPoint2D out[8]) const;
  // The rectangle of the eight images, started from corner 000's.
  ZELBoundingBox GetProjectedBoundingBox(const CVGProjectiveImagingCalibratedCameraModel& camera) const;

private:
  CVGFixedSizeVector<3> centre{0.0, 0.0, 0.0};
  CVGFixedSizeVector<3> size{0.0, 0.0, 0.0};
  hvector<int> cameras;
};
