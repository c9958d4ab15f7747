#pragma once
// Pieces of surface generation that its callers and tests reach directly.

#include "cameras/CVGCameraModel.h"
#include "engine/ZELPrivateData.h"

// Models above this many triangles are decimated after the build.
constexpr int SurfaceTriangleLimit = 20000;

// The angle in degrees between the camera's centre, seen from the world
// origin (the mat's centre), and the vertical z axis.
double CameraAngleFromVertical(const CVGPerspectiveCameraModel& camera);

// Marks the top views of the project: every usable mat camera (solved,
// masked, with a silhouette, not rejected) whose angle from the vertical is
// above 70 degrees and that was not merged before gets the top-view bit.
// When fewer than 16 other usable views remain, every top-view bit is
// cleared again. Returns the number of images marked (0 after the clear).
// Takes the engine lock for the flag changes.
int MarkTopViews(ZELPrivateData& data);

// The vertex count a built model of this size is decimated to, V - (T -
// 20000) / 2; 0 when T is at most 20000 (no decimation).
int SurfaceDecimationTarget(int vertexCount, int triangleCount);
