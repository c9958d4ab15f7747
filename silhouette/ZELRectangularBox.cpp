/*
 * Works out a box's corners, their images and the rectangle these cover.
 */
#include "silhouette/ZELRectangularBox.h"

#include <iostream>

CVGFixedSizeVector<3> ZELRectangularBox::GetCorner(int i, int j, int k) const {
  return {centre.x + (i - 0.5) * size.x, centre.y + (j - 0.5) * size.y,
          centre.z + (k - 0.5) * size.z};
}

void ZELRectangularBox::Project(const CVGProjectiveImagingCalibratedCameraModel& camera,
                                CVGPoint2D out[8]) const {
  try {
    for (int n = 0; n < 8; ++n) out[n] = camera.Project(CVGPoint3D(GetCorner(n)));
  } catch (const CVGPointBehindCameraException& e) {
    // The message is written first because the new exception replaces it; images stored before the
    // failing corner stay in out.
    std::cerr << "Handling exception " << e.what() << std::endl;
    throw CVGPointBehindCameraException("ZELRectangularBox::Project");
  }
}

ZELBoundingBox ZELRectangularBox::GetProjectedBoundingBox(
    const CVGProjectiveImagingCalibratedCameraModel& camera) const {
  // An exception from Project passes through, so a rectangle is returned only when all eight
  // corners project.
  CVGPoint2D images[8];
  Project(camera, images);
  ZELBoundingBox box{images[0].x, images[0].y, images[0].x, images[0].y};
  for (int n = 1; n < 8; ++n) box.Include(images[n]);
  return box;
}
