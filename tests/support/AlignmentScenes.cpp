/*
 * Builds scenes in which one object is rendered in two placements, and loads them into engine data
 * as photographs with known cameras and masks. An L-block joined to a blob goes through OFF text
 * to become the object; a fixed rotation, plus the lift that puts its lowest vertex at z = 0,
 * gives the true motion. The object and its moved copy are rendered from rings of cameras, and
 * LoadScene passes the resulting views and a refined model to the engine. The remaining functions
 * measure how far a found motion is from the true one, in degrees and in mat units.
 */
#include "tests/support/AlignmentScenes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "imaging/CVGGenericImage2D.h"
#include "mesh/ZELSubdivideMesh.h"

namespace alignmentscenes {

namespace {

// Cameras stand at equal steps of azimuth, with even k at 25 degrees of elevation and odd k at 40.
// With count 5 and offset 17 the azimuths are 17, 89, 161, 233 and 305. A count of 0 gives an
// empty list.
std::vector<hullviews::View> RenderViews(const matfixture::Mesh& mesh, int count, double azimuthOffset,
                                         const Options& options, const char* prefix) {
  std::vector<hullviews::View> views;
  for (int k = 0; k < count; ++k) {
    matfixture::Scene scene;
    scene.width = options.width;
    scene.height = options.height;
    scene.supersampling = options.supersampling;
    const double elevation = (k % 2 == 0) ? 25.0 : 40.0;
    scene.camera = matfixture::LookAtCamera(options.width, options.height, options.focal,
                                            azimuthOffset + 360.0 * k / count, elevation, 0, options.distance, 0,
                                            0);
    matfixture::MeshObject object;
    object.mesh = mesh;
    scene.meshes.push_back(object);
    const matfixture::Render render = matfixture::RenderScene(scene);
    hullviews::View view;
    view.name = std::string(prefix) + std::to_string(k);
    view.camera = matfixture::CameraModelOf(scene.camera);
    view.mask = render.mask;
    views.push_back(view);
  }
  return views;
}

}  // namespace

matfixture::Mesh BlobMesh(int levels) {
  matfixture::Mesh mesh = hullviews::SphereMesh(levels);
  for (auto& v : mesh.vertices) {
    // For a unit vertex the factor in brackets stays between 0.75 and 1.55, so r lies between 0.15
    // and 0.31 and is never negative, which would turn the surface inside out.
    const double r = 0.2 * (1.0 + 0.25 * std::sin(3 * v[0] + 1) * std::cos(2 * v[1]) + 0.3 * v[2] * v[2]);
    // The lowest part dips below z = 0.2, the top of the block, so the two shapes overlap instead
    // of just touching. At v = (0, 0, -1), r is about 0.302 and z is 0.2 - 0.4 * 0.302, about
    // 0.08.
    v = {-0.2 + r * v[0], -0.2 + r * v[1], 0.2 + 0.6 * r + r * v[2]};
  }
  return mesh;
}

std::string OffText(const matfixture::Mesh& mesh) {
  std::string out = "OFF\n" + std::to_string(mesh.vertices.size()) + " " + std::to_string(mesh.triangles.size()) +
                    " 0\n";
  char line[128];
  for (const auto& v : mesh.vertices) {
    // Seventeen significant digits bring a double back exactly when the text is parsed. Three such
    // numbers take at most 24 characters each, so the line fits its buffer.
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", v[0], v[1], v[2]);
    out += line;
  }
  for (const auto& t : mesh.triangles) {
    std::snprintf(line, sizeof line, "3 %d %d %d\n", t[0], t[1], t[2]);
    out += line;
  }
  return out;
}

matfixture::Mesh ObjectMesh(int blobLevels) {
  return matfixture::ParseOFF(OffText(hullviews::Joined(hullviews::LBlockMesh(0.4, 0.2), BlobMesh(blobLevels))));
}

matfixture::Mesh Moved(const matfixture::Mesh& mesh, const CVGEuclideanTransformation3D& T) {
  matfixture::Mesh out = mesh;
  for (auto& v : out.vertices) {
    const CVGVector3 p = T.Rotation() * CVGVector3(v[0], v[1], v[2]) + T.Translation();
    v = {p.x, p.y, p.z};
  }
  return out;
}

CVGEuclideanTransformation3D TurnMotion(Turn turn, const matfixture::Mesh& object) {
  CVGFixedSizeMatrix<3, 3> R;
  CVGVector3 shift(0, 0, 0);
  if (turn == Turn::HalfTurn) {
    // Maps (x, y, z) to (x, -y, -z): two axes change sign, so this is a proper rotation and not a
    // mirror image.
    R = CVGFixedSizeMatrix<3, 3>(1, 0, 0, 0, -1, 0, 0, 0, -1);
    shift = CVGVector3(0.12, -0.08, 0);
  } else {
    // 120 degrees about (1, -1, 1) / sqrt(3): a cyclic change of axes.
    const double a = 2 * M_PI / 3, c = std::cos(a), s = std::sin(a), n = std::sqrt(3.0);
    const double u[3] = {1 / n, -1 / n, 1 / n};
    // Rodrigues' formula for the unit axis u. With c = -0.5 and u[i] * u[i] = 1/3 the diagonal is
    // -0.5 + 0.5 = 0, and up to rounding the matrix takes (x, y, z) to (-y, -z, x).
    R = CVGFixedSizeMatrix<3, 3>(c + u[0] * u[0] * (1 - c), u[0] * u[1] * (1 - c) - u[2] * s,
                                 u[0] * u[2] * (1 - c) + u[1] * s, u[1] * u[0] * (1 - c) + u[2] * s,
                                 c + u[1] * u[1] * (1 - c), u[1] * u[2] * (1 - c) - u[0] * s,
                                 u[2] * u[0] * (1 - c) - u[1] * s, u[2] * u[1] * (1 - c) + u[0] * s,
                                 c + u[2] * u[2] * (1 - c));
    shift = CVGVector3(-0.06, 0.1, 0);
  }
  double lowest = 1e300;
  // Heights are taken after the rotation but before the shift, so adding -lowest puts the lowest
  // vertex at z = 0. The object needs at least one vertex, or lowest stays at 1e300.
  for (const auto& v : object.vertices) lowest = std::min(lowest, (R * CVGVector3(v[0], v[1], v[2])).z);
  return CVGEuclideanTransformation3D(R, CVGVector3(shift.x, shift.y, -lowest));
}

Scene RenderTurnedScene(Turn turn, const Options& options) {
  Scene scene;
  scene.object = ObjectMesh();
  scene.truth = TurnMotion(turn, scene.object);
  if (options.modelViews > 0) scene.modelViews = RenderViews(scene.object, options.modelViews, 0, options, "model");
  // The offset of 17 degrees keeps the default five pending cameras away from the azimuths of
  // twelve model views, which are multiples of 30.
  scene.pendingViews = RenderViews(Moved(scene.object, scene.truth), options.pendingViews, 17, options, "pending");
  return scene;
}

void SetModel(ZELPrivateData& d, const matfixture::Mesh& mesh) {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  for (const auto& v : mesh.vertices)
    vertices.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
  for (const auto& t : mesh.triangles) triangles.push_back({t[0], t[1], t[2]});
  d.SetModelGeometry(triangles, vertices);
  // SetModelGeometry is called before the lock is taken; the guard covers just the flag.
  ZELLockGuard guard(d);
  d.hasModel = true;
}

void LoadScene(ZELPrivateData& d, const Scene& scene, const Options& options) {
  auto add = [&](const hullviews::View& view, int flags) {
    ZELImageRecord record;
    record.flags = flags;
    record.path = CVGString((view.name + ".png").c_str());
    record.camera = view.camera;
    record.mask = CVGPackedArray2D<char>(view.mask);
    d.AddImage(record);
  };
  for (const auto& view : scene.modelViews) add(view, ZELPrivateData::CameraSolved | ZELPrivateData::HasMask);
  for (const auto& view : scene.pendingViews)
    add(view, ZELPrivateData::CameraSolved | ZELPrivateData::HasMask | ZELPrivateData::TopView);
  d.imageWidth = options.width;
  d.imageHeight = options.height;
  d.decimationThreshold = 0.0;
  d.maxError = 0.0f;
  d.matUnitsMM = 50.0;
  d.negAreaWeighting = 100.0;
  d.mergeScale = 9.0;
  SetModel(d, scene.object);
  // Vertices spread evenly over the surface, as over a model built from
  // photographs.
  hvector<ZELFloatVector3> vertices = d.vertices;
  hvector<ZELSimpleTriangle> triangles = d.triangles;
  // The geometry stored by SetModel is copied out, refined in the copies and stored again.
  // hasModel is already set by then.
  RefineMesh(vertices, triangles, 20000);
  d.SetModelGeometry(triangles, vertices);
}

double RotationDifferenceDegrees(const CVGEuclideanTransformation3D& a, const CVGEuclideanTransformation3D& b) {
  const CVGFixedSizeMatrix<3, 3> D = a.Rotation() * b.Rotation().Transpose();
  const double trace = D.GetElement(0, 0) + D.GetElement(1, 1) + D.GetElement(2, 2);
  // The trace of a rotation by angle t is 1 + 2 cos t, so a trace of 0 gives acos(-0.5) = 120
  // degrees. Rounding can push the cosine just past 1 for equal rotations, and without the clamp
  // acos would return NaN.
  return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180.0 / M_PI;
}

double CentreDistance(const matfixture::Mesh& mesh, const CVGEuclideanTransformation3D& a,
                      const CVGEuclideanTransformation3D& b) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const auto& v : mesh.vertices)
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], v[i]);
      hi[i] = std::max(hi[i], v[i]);
    }
  const CVGVector3 c((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
  // Comparing where the box centre lands, not the two translations, keeps a small difference in
  // rotation from being magnified by the object's distance from the origin.
  const CVGVector3 d = (a.Rotation() * c + a.Translation()) - (b.Rotation() * c + b.Translation());
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

double ObjectSize(const matfixture::Mesh& mesh) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const auto& v : mesh.vertices)
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], v[i]);
      hi[i] = std::max(hi[i], v[i]);
    }
  // The mesh must have vertices: with none, the starting extremes would give a huge size instead
  // of zero.
  return std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
}

double TurnedEngine::Size() const { return ObjectSize(scene.object); }

}  // namespace alignmentscenes
