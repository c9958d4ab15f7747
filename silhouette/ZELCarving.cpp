// The engine's carving with a top view's silhouette cone, and the move of
// aligned cameras into the model's frame.
//
// Both may run on the optimiser's worker while the views draw: they read
// what they need under the engine lock, work on copies, and publish every
// result by assignment in one hold of the lock.

#include <algorithm>
#include <utility>

#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELSettings.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "silhouette/ZELProcessPolygonsIncremental.h"

namespace {

// The smallest vertex count of a solid: fewer means the carving cut the
// model away.
constexpr std::size_t kMinimumVertices = 4;

}  // namespace

void ZEL::IncrementSurface(int image) {
  ZELPrivateData& d = *data;
  Trace("goodImage=%d", image);
  const std::size_t k = static_cast<std::size_t>(image);
  // The threshold and the photograph the carving takes, before any change.
  ZELCheckSetting(*this, ZELSettingId::DecimationThreshold);
  if (image >= 0 && image < d.GetImageCount()) {
    ZELLockGuard guard(d);
    ZELCheckPhotograph(d, image);
  }
  const double s = d.decimationThreshold + 1.0;
  const double tolerance = std::max(0.1, s);

  hvector<ZELFloatVector3> polyVertices;
  hvector<ZELPolygonLoops> polygons;
  hvector<CVGFixedSizeVector<3>> normals;
  hvector<double> distances;
  CVGMemoryArray2D<char> mask;
  CVGPerspectiveCameraModel camera;
  std::size_t cameraCount = 0;
  {
    ZELLockGuard guard(d);
    polyVertices = d.currentPolyVertices;
    polygons = d.currentPolygons;
    normals = d.currentNormals;
    distances = d.currentDistToOrigins;
    if (k < d.masks.size()) mask = std::as_const(d.masks)[k].Unpack();
    if (k < d.cameras.size()) camera = std::as_const(d.cameras)[k];
    cameraCount = d.cameras.size();
  }

  // The mask cleaned as model building cleans it.
  if (s >= 2)
    BoxFractionFilter(mask, mask, static_cast<int>(2 * s), 1, 0.25);
  else
    BoxFractionFilter(mask, mask, static_cast<int>(s), 1, 0.5);
  Trace("imagecopy dimensions=%d %d", mask.Width(), mask.Height());
  Trace("decimationThreshold=%lf", d.decimationThreshold);

  ZELPolygonSet2D silhouette;
  ZELBoundaryTracer tracer(1, 0, tolerance, 3);
  tracer.TraceToPolygonSet(mask, silhouette);
  silhouette.BuildQuadTree();
  Trace("polygonSet dimensions=%d", silhouette.ContourCount());
  Trace("currentPolyVertices dimensions=%d", static_cast<int>(polyVertices.size()));
  Trace("currentPolygons dimensions=%d", static_cast<int>(polygons.size()));
  Trace("currentNormals dimensions=%d", static_cast<int>(normals.size()));
  Trace("currentDistToOrigins dimensions=%d", static_cast<int>(distances.size()));
  Trace("cameras dimensions=%d", static_cast<int>(cameraCount));

  hvector<ZELFloatVector3> resultVertices;
  hvector<ZELSimpleTriangle> resultTriangles;
  try {
    if (k >= cameraCount) throw CVGException("no camera for the image");
    ZELProcessPolygonsIncremental carving;
    carving.CalculateGeometry(polyVertices, polygons, normals, distances, silhouette, camera);
    // A silhouette that misses the model, or has no contour at all, cuts
    // everything away: that is no model, and the previous one stays.
    if (carving.GetVertices().size() < kMinimumVertices) throw CVGException("the carving left no solid");
    resultVertices = carving.GetVertices();
    resultTriangles = carving.GetTriangles();
  } catch (const std::exception& e) {
    Trace("%s", e.what());
    Trace("ignoring failure in IncrementSurface");
    resultVertices = hvector<ZELFloatVector3>();
    resultTriangles = hvector<ZELSimpleTriangle>();
  }

  {
    ZELLockGuard guard(d);
    if (!resultVertices.empty()) {
      d.vertices = resultVertices;
      d.triangles = resultTriangles;
      d.vertexNormals = hvector<ZELFloatVector3>();
      d.currentPolyVertices = polyVertices;
      d.currentPolygons = polygons;
      d.currentNormals = normals;
      d.currentDistToOrigins = distances;
    }
    d.ResetDecimation();
    d.faces = hvector<ZELFace>();
    d.hasModel = true;
  }
  Trace("vertices dimensions=%d", static_cast<int>(resultVertices.size()));
  Trace("triangles dimensions=%d", static_cast<int>(resultTriangles.size()));
}

void ZEL::ApplyAlignmentTransform(int image) {
  ZELPrivateData& d = *data;
  ZELLockGuard guard(d);
  const CVGEuclideanTransformation3D motion = d.mergeTransformation;
  for (int i = 0; i < static_cast<int>(d.flags.size()); ++i) {
    if (!d.IsSelectedTopView(i, image)) continue;
    const std::size_t k = static_cast<std::size_t>(i);
    CVGPerspectiveCameraModel moved = std::as_const(d.cameras)[k];
    motion.ApplyToCamera(std::as_const(d.cameras)[k], moved);
    d.cameras[k] = moved;
    d.flags[k] = (d.flags[k] & ~ZELPrivateData::TopView) | ZELPrivateData::CameraSolved | ZELPrivateData::Merged;
  }
  d.camerasRecalculated = true;
  for (CVGEuclideanTransformation3D& view : d.viewTransforms) view = CVGEuclideanTransformation3D();
  d.mergeScale = 9.0;
}
