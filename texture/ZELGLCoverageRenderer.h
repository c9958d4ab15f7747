#pragma once
// The model's coverage through a camera rendered on the shared offscreen
// canvas (RenderVisibilityImage): the coverage renderer that the texture
// stage installs in the engine data for the mesh optimiser.

#include "engine/ZELStageObjects.h"

class ZELGLCoverageRenderer : public ZELCoverageRenderer {
public:
  void RenderCoverage(const CVGPerspectiveCameraModel& camera, int width, int height,
                      const hvector<ZELFloatVector3>& vertices,
                      const hvector<ZELSimpleTriangle>& triangles, CVGMemoryArray2D<char>& out,
                      int background, int foreground) override;
};
