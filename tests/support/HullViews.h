#pragma once
// Views for the visual-hull tool, its tests and its benchmark: cameras of
// render-fixture truth files, object masks, the silhouettes traced from them
// as model building traces them, a voxel carving over the same masks as an
// independent reference, the containment of a true surface in a hull, and
// the hull written as OBJ.
//
// Pixel frame: the fixture's, pixel centres at integers. The tracer's
// outlines run through the centres of the background pixels next to the
// object, half a pixel outside its boundary.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "imaging/CVGGenericImage2D.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"

namespace hullviews {

struct View {
  std::string name;
  CVGPerspectiveCameraModel camera;
  CVGMemoryArray2D<char> mask;  // 0 on the object, 1 elsewhere
};

// K, R (rows) and t of a render-fixture truth; JsonError when one is missing.
CVGPerspectiveCameraModel CameraFromTruth(const tooljson::Value& truth);

// Every STEM.json of the folder (in name order) with its mask STEM.pgm or
// STEM.png (render-fixture --mask or --object-mask: the object 255, the rest 0, of the
// truth's size). Throws std::runtime_error naming the file at fault.
std::vector<View> LoadViews(const std::filesystem::path& folder);

// Traced at tolerance 0.1 without filtering (loops of at least 10 pixels),
// then uncrossed; quad tree built.
ZELPolygonSet2D TraceSilhouette(const CVGMemoryArray2D<char>& mask);

// Voxels of side h over [lo, hi] (n along the longest side) whose centre
// lies on an object pixel in every view.
struct Carving {
  double volume = 0;
  double voxel = 0;
  long long kept = 0;
};
Carving VoxelCarve(const std::vector<View>& views, int n, const CVGFixedSizeVector<3>& lo,
                   const CVGFixedSizeVector<3>& hi);

// Points on the true surface (each vertex and samplesPerTriangle seeded
// points of each triangle) against a closed hull: inside, or how far
// outside in pixels (distance to the hull times the largest focal length
// over depth among the views).
struct Containment {
  long long samples = 0;
  long long inside = 0;
  double maxOutsidePixels = 0;
};
Containment CheckContainment(const matfixture::Mesh& truth, const std::vector<View>& views,
                             const hvector<ZELFloatVector3>& vertices,
                             const hvector<ZELSimpleTriangle>& triangles, int samplesPerTriangle);

// The mesh's vertices placed as render-fixture's --mesh places them.
matfixture::Mesh Placed(const matfixture::Mesh& mesh, double scale, const std::array<double, 3>& offset);

// Closed test objects with outward triangles: a unit icosphere split levels
// times; an axis-aligned box; a torus about the z axis; an L-shaped block
// (a 2 x 2 square less its 1 x 1 quarter at +x +y, scaled by size, height h,
// standing on z = 0); and two meshes as one.
matfixture::Mesh SphereMesh(int levels);
matfixture::Mesh BoxMesh(const std::array<double, 3>& lo, const std::array<double, 3>& hi);
matfixture::Mesh TorusMesh(double major, double minor, int nu, int nv);
matfixture::Mesh LBlockMesh(double size, double height);
matfixture::Mesh Joined(const matfixture::Mesh& a, const matfixture::Mesh& b);

// Writes "v" and "f" lines (indices from 1), atomically; throws on failure.
void WriteObj(const std::filesystem::path& path, const hvector<ZELFloatVector3>& vertices,
              const hvector<ZELSimpleTriangle>& triangles);

// The mesh drawn through the camera: 0 at every pixel a projected triangle
// covers, 1 elsewhere.
CVGMemoryArray2D<char> DrawMeshMask(const hvector<ZELFloatVector3>& vertices,
                                    const hvector<ZELSimpleTriangle>& triangles,
                                    const CVGPerspectiveCameraModel& camera, int width, int height);

// Whether a pixel of another value lies within r pixels of (x, y) (a square
// window).
bool NearOtherValue(const CVGMemoryArray2D<char>& mask, int x, int y, int r);

}  // namespace hullviews
