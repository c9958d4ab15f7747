// The optimiser's silhouette check against object masks rendered by the
// fixture renderer from known meshes and cameras: the true mesh agrees with
// its masks, a shrunken mesh is pushed outwards by the amount it shrank, a
// disturbed camera is pulled back, and the cases that contribute nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "cameras/CVGTransformation.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGThreadPool.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELKeyPointDetector.h"
#include "silhouette/ZELRasterPolygon.h"
#include "silhouette/ZELSharpnessMap.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/OptimiserScene.h"

namespace {

using Mask = CVGMemoryArray2D<char>;
using Matrix = CVGFixedSizeMatrix<3, 3>;

constexpr int kWidth = 800, kHeight = 600;
constexpr double kFocal = 900, kDistance = 3.0;

Mask RenderMask(const TestMesh& mesh, const matfixture::Camera& camera, int width, int height) {
  return matfixture::MeshMask(optimiserscene::ToFixture(mesh), camera, width, height, 4);
}

// A unit icosphere scaled per axis and moved.
TestMesh Ellipsoid(double a, double b, double c, const CVGVector3& centre) {
  TestMesh mesh = Icosphere(3);
  for (ZELFloatVector3& v : mesh.vertices)
    v = {static_cast<float>(centre.x + a * v.x), static_cast<float>(centre.y + b * v.y),
         static_cast<float>(centre.z + c * v.z)};
  return mesh;
}

// Vertices scaled about a centre.
TestMesh Scaled(const TestMesh& mesh, const CVGVector3& centre, double s) {
  TestMesh out;
  out.triangles = mesh.triangles;
  for (const ZELFloatVector3& v : std::as_const(mesh.vertices))
    out.vertices.push_back({static_cast<float>(centre.x + s * (v.x - centre.x)),
                            static_cast<float>(centre.y + s * (v.y - centre.y)),
                            static_cast<float>(centre.z + s * (v.z - centre.z))});
  return out;
}

struct Views {
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<CVGPackedArray2D<char>> masks;
  std::vector<Mask> images;
};

// Camera k of 12: 6 at 20 degrees and 6 at 50 degrees elevation, the rings
// turned against each other.
matfixture::Camera RingCamera(int k) {
  const int ring = k / 6;
  return matfixture::LookAtCamera(kWidth, kHeight, kFocal, (k % 6) * 60.0 + ring * 30.0, ring == 0 ? 20.0 : 50.0,
                                  0, kDistance);
}

Views RenderViews(const TestMesh& mesh, const std::vector<int>& which) {
  Views views;
  for (int k : which) {
    const matfixture::Camera c = RingCamera(k);
    views.cameras.push_back(matfixture::CameraModelOf(c));
    views.images.push_back(RenderMask(mesh, c, kWidth, kHeight));
    views.masks.push_back(CVGPackedArray2D<char>(views.images.back()));
  }
  return views;
}

const std::vector<int> kAllViews = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const CVGVector3 kCentre(0.0, 0.0, 0.35);
constexpr double kRadius = 0.3;

const TestMesh& Sphere() {
  static const TestMesh mesh = Ellipsoid(kRadius, kRadius, kRadius, kCentre);
  return mesh;
}
// The sphere seen by the ring cameras listed.
Views SphereViews(const std::vector<int>& which = kAllViews) { return RenderViews(Sphere(), which); }

double TurnDegrees(const Matrix& a, const Matrix& b) {
  const Matrix d = a.Transpose() * b;
  const double c = std::clamp((d(0, 0) + d(1, 1) + d(2, 2) - 1) / 2, -1.0, 1.0);
  return std::acos(c) * 180 / std::numbers::pi;
}

// The check's inputs for a mesh: normals and scales.
double Check(ZELSmoothMesh& optimiser, const TestMesh& mesh, const ZELDoubleVectors* normalsIn = nullptr) {
  ZELDoubleVectors normals;
  ComputeVertexNormals(normals, mesh.vertices, mesh.triangles);
  if (normalsIn) normals = *normalsIn;
  optimiser.ComputeVertexScales(mesh.vertices, mesh.triangles);
  return optimiser.CheckSilhouettes(normals, mesh.vertices, mesh.triangles);
}

double OutlineLength(const Mask& mask) {
  hvector<hvector<CVGFixedSizeVector<2>>> loops;
  ZELBoundaryTracer(1, 0, 2.0, 3).TraceToLoops(mask, loops);
  double length = 0.0;
  for (const auto& loop : loops)
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const auto& p = loop[k];
      const auto& q = loop[(k + 1) % loop.size()];
      length += std::hypot(q.x - p.x, q.y - p.y);
    }
  return length;
}

TEST(SilhouetteCheck, TrueMeshAgreesWithItsMasks) {
  const Views views = SphereViews();
  const TestMesh& mesh = Sphere();
  ZELSmoothMesh optimiser(views.cameras, views.masks, false, 2, false);
  optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);
  ASSERT_EQ(optimiser.MapCount(), 12);
  const double total = Check(optimiser, mesh);
  // Per view: the mesh's outline against the map's silhouette, below the
  // length of the mask's outline; the views add up to the check's total.
  double sum = 0.0;
  ZELKeyPointDetector detector;
  detector.SetMesh(mesh.vertices, mesh.triangles);
  for (std::size_t i = 0; i < views.cameras.size(); ++i) {
    ZELSimpleRasterPolygon outline(0, true);
    detector.RasteriseSilhouette(&views.cameras[i], outline);
    const double area = CompareRasterPolygons(outline, optimiser.ConstrainedMap(static_cast<int>(i)).Silhouette(), 1.0);
    const double length = OutlineLength(views.images[i]);
    EXPECT_LT(area, length) << "view " << i << ": area " << area << " px, outline " << length << " px";
    sum += area;
  }
  EXPECT_NEAR(total, sum, 1e-6 * sum);
  // Offsets of the outline vertices, back-projected: within a pixel.
  int outline = 0;
  double worst = 0.0;
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    if (optimiser.SampleCounts()[v] == 0.0) continue;
    ++outline;
    const CVGVector3 P(mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z);
    double nearest = 1e30;
    for (const CVGPerspectiveCameraModel& camera : std::as_const(views.cameras))
      nearest = std::min(nearest, (P - camera.CameraCentre().Vector()).Length());
    worst = std::max(worst, std::abs(optimiser.VertexOffsets()[v]) * kFocal / nearest);
  }
  EXPECT_GT(outline, 100);
  EXPECT_LT(worst, 1.0) << "largest outline offset, pixels";
  double turn = 0.0;
  for (std::size_t i = 0; i < views.cameras.size(); ++i)
    turn = std::max(turn, TurnDegrees(views.cameras[i].Pose().Rotation(),
                                      optimiser.Cameras()[i].Pose().Rotation()));
  EXPECT_LT(turn, 0.02) << "largest camera turn, degrees";
}

TEST(SilhouetteCheck, ShrunkenMeshIsPushedOutwards) {
  const Views views = SphereViews();
  const TestMesh mesh = Scaled(Sphere(), kCentre, 0.9);
  ZELSmoothMesh optimiser(views.cameras, views.masks, false, 2, false);
  optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);
  const double area = Check(optimiser, mesh);
  EXPECT_GT(area, 0.0);
  std::vector<double> offsets;
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
    if (optimiser.SampleCounts()[v] > 0.0) {
      offsets.push_back(optimiser.VertexOffsets()[v]);
      EXPECT_GT(offsets.back(), 0.0) << v;
    }
  ASSERT_GT(offsets.size(), 100u);
  std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
  const double median = offsets[offsets.size() / 2];
  EXPECT_NEAR(median, 0.1 * kRadius, 0.2 * 0.1 * kRadius) << "median outline offset";
}

struct Recovery {
  double rotation0 = 0, centre0 = 0, rotation = 0, centre = 0;
};

// An ellipsoid seen by 12 cameras, one of them turned by 1 degree and moved
// by 2 % of its distance, with mat points as correspondences; five calls.
Recovery RecoverDisturbedCamera() {
  Recovery result;
  const TestMesh mesh = Ellipsoid(0.35, 0.25, 0.2, {0.05, -0.03, 0.3});
  const Views views = RenderViews(mesh, kAllViews);
  // Mat points on two rings and their images in every true camera.
  hvector<hvector<CVGPoint2D>> imagePoints;
  hvector<hvector<CVGPoint3D>> modelPoints;
  for (const CVGPerspectiveCameraModel& camera : std::as_const(views.cameras)) {
    hvector<CVGPoint2D> image;
    hvector<CVGPoint3D> model;
    for (int k = 0; k < 24; ++k) {
      const double a = 2 * std::numbers::pi * k / 24, r = k % 2 ? 0.6 : 0.85;
      model.push_back(CVGPoint3D(r * std::cos(a), r * std::sin(a), 0.0));
      image.push_back(camera.Project(model.back()));
    }
    imagePoints.push_back(image);
    modelPoints.push_back(model);
  }
  // Camera 3 turned by 1 degree about its centre and moved by 2 % of its
  // distance.
  const int disturbed = 3;
  const CVGPerspectiveCameraModel truth = views.cameras[disturbed];
  const CVGPoint3D trueCentre = truth.CameraCentre();
  hvector<CVGPerspectiveCameraModel> cameras = views.cameras;
  {
    const CVGVector3 axis = CVGVector3(0.3, 1.0, -0.4) / CVGVector3(0.3, 1.0, -0.4).Length();
    const double angle = std::numbers::pi / 180;
    const double c = std::cos(angle), s = std::sin(angle), C = 1 - c;
    const Matrix turn(c + axis.x * axis.x * C, axis.x * axis.y * C - axis.z * s, axis.x * axis.z * C + axis.y * s,
                      axis.y * axis.x * C + axis.z * s, c + axis.y * axis.y * C, axis.y * axis.z * C - axis.x * s,
                      axis.z * axis.x * C - axis.y * s, axis.z * axis.y * C + axis.x * s, c + axis.z * axis.z * C);
    const Matrix R = turn * truth.Pose().Rotation();
    const CVGVector3 centre = trueCentre.Vector() + 0.02 * kDistance * CVGVector3(0.6, -0.48, 0.64);
    cameras[disturbed].SetPose(CVGEuclideanTransformation3D(R, -1.0 * (R * centre)));
  }
  ZELSmoothMesh optimiser(cameras, views.masks, false, 2, false);
  optimiser.SetCorrespondences(imagePoints, modelPoints);
  optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);
  auto errors = [&](double& rotation, double& centre) {
    const CVGPerspectiveCameraModel& now = optimiser.Cameras()[disturbed];
    rotation = TurnDegrees(now.Pose().Rotation(), truth.Pose().Rotation());
    centre = (now.CameraCentre() - trueCentre).Length();
  };
  double rotation0, centre0;
  errors(rotation0, centre0);
  EXPECT_NEAR(rotation0, 1.0, 1e-9);
  EXPECT_NEAR(centre0, 0.02 * kDistance, 1e-9);
  double previousArea = 1e300;
  for (int call = 0; call < 5; ++call) {
    const double area = Check(optimiser, mesh);
    double rotation, centre;
    errors(rotation, centre);
    std::printf("call %d: area difference %.1f px, rotation error %.4f deg, centre error %.5f\n", call, area,
                rotation, centre);
    // The outline comes much closer at the first re-pose and stays there:
    // the area difference levels off near 3300 px (the raster outlines of
    // all views: the traced outlines run through the background pixels
    // beside the subject, and their points lie on the row lines, which a
    // row takes below an edge's upper end), where it may rise by up to 4 %
    // (3204 to 3312 px at the second call, then 3308 and 3303) while the
    // camera goes on towards the truth.
    if (call == 1) {
      EXPECT_LT(area, 0.5 * previousArea) << "call " << call;
    } else if (call > 1) {
      EXPECT_LT(area, 1.04 * previousArea) << "call " << call;
    }
    previousArea = area;
  }
  errors(result.rotation, result.centre);
  result.rotation0 = rotation0;
  result.centre0 = centre0;
  return result;
}

// The disturbed camera after five calls: the outline pairs pull it towards
// a pose that fits the outline, the mat points (together ten times the
// weight of the outline pairs) towards the true pose.
TEST(SilhouetteCheck, DisturbedCameraMovesTowardsTheTruth) {
  const Recovery r = RecoverDisturbedCamera();
  EXPECT_LT(r.rotation, r.rotation0);
  EXPECT_LT(r.centre, r.centre0);
}

// Recovery within five calls: rotation error cut by 80 %, centre error by
// 50 % (1 degree to 0.16, 0.060 to 0.023 mat units). The outline pairs lie
// at nearly one depth, where a turn of the camera and a sideways move look
// alike: the mat points, outweighing them, tell the two apart.
TEST(SilhouetteCheck, DisturbedCameraRecoversWithinFiveCalls) {
  const Recovery r = RecoverDisturbedCamera();
  EXPECT_LT(r.rotation, 0.2 * r.rotation0);
  EXPECT_LT(r.centre, 0.5 * r.centre0);
}

// The camera's pose is left exactly as it was.
void ExpectSamePose(const CVGPerspectiveCameraModel& a, const CVGPerspectiveCameraModel& b) {
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a.Pose().Rotation().Data()[i], b.Pose().Rotation().Data()[i]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.Pose().Translation()[i], b.Pose().Translation()[i]);
}

TEST(SilhouetteCheck, CasesThatContributeNothing) {
  const Views views = SphereViews({0});
  const TestMesh& mesh = Sphere();
  hvector<CVGPerspectiveCameraModel> one;
  one.push_back(views.cameras[0]);
  const CVGPerspectiveCameraModel& camera = views.cameras[0];
  const CVGVector3 axis(camera.Pose().Rotation()(2, 0), camera.Pose().Rotation()(2, 1),
                        camera.Pose().Rotation()(2, 2));
  // Correspondences that would move the camera if they weighed anything.
  hvector<hvector<CVGPoint2D>> image;
  hvector<hvector<CVGPoint3D>> model;
  image.push_back({});
  model.push_back({});
  for (int k = 0; k < 8; ++k) {
    model[0].push_back(CVGPoint3D(0.7 * std::cos(k), 0.7 * std::sin(k), 0.0));
    const CVGPoint2D p = camera.Project(model[0].back());
    image[0].push_back(CVGPoint2D(p.x + 5.0, p.y - 3.0));
  }

  ZELDoubleVectors trueNormals;
  ComputeVertexNormals(trueNormals, mesh.vertices, mesh.triangles);
  ZELDoubleVectors facing(trueNormals.size(), axis), inward = trueNormals;
  for (CVGVector3& n : inward) n.Negate();

  // A sheet in the plane x = 0 whose triangles face away from the camera
  // (at +x): it has no outline edges for it.
  TestMesh sheet = Grid(4, 4);
  for (ZELFloatVector3& v : sheet.vertices) v = {0.0f, 0.1f * (v.y - 2.0f), 0.3f + 0.1f * (v.x - 2.0f)};
  ZELDoubleVectors sheetNormals;
  ComputeVertexNormals(sheetNormals, sheet.vertices, sheet.triangles);
  ASSERT_LT(sheetNormals[0].Dot(camera.CameraCentre().Vector()), 0.0);

  struct Case {
    const char* name;
    const TestMesh* mesh;
    const ZELDoubleVectors* normals;
  };
  for (const Case& c : {Case{"normals along the viewing axis", &mesh, &facing},
                        Case{"projected normals on the wrong side", &mesh, &inward},
                        Case{"no key edges", &sheet, &sheetNormals}}) {
    for (bool withCorrespondences : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (withCorrespondences ? ", with correspondences" : ""));
      hvector<CVGPackedArray2D<char>> mask;
      mask.push_back(views.masks[0]);
      ZELSmoothMesh optimiser(one, mask, false, 2, false);
      if (withCorrespondences) optimiser.SetCorrespondences(image, model);
      optimiser.InitialiseSnake(c.mesh->vertices, c.mesh->triangles);
      const double area = Check(optimiser, *c.mesh, c.normals);
      for (double k : optimiser.SampleCounts()) EXPECT_EQ(k, 0.0);
      ExpectSamePose(optimiser.Cameras()[0], camera);
      if (c.mesh == &sheet) {
        // The camera contributes its silhouette's whole area.
        EXPECT_NEAR(area, RasterPolygonArea(optimiser.ConstrainedMap(0).Silhouette()), 1e-9);
      }
    }
  }
}

// The cameras' terms are measured over the thread pool and added in camera
// order: the same area, offsets, weights and re-posed cameras on one, two
// and eight threads.
TEST(SilhouetteCheck, SameTermOnAnyNumberOfThreads) {
  const Views views = SphereViews({0, 3, 5, 8, 11});
  const TestMesh mesh = Scaled(Sphere(), kCentre, 0.9);
  struct Result {
    double area = 0.0;
    std::vector<double> offsets, weights, counts;
    hvector<CVGPerspectiveCameraModel> cameras;
  };
  std::vector<Result> results;
  for (const int threads : {1, 2, 8}) {
    CVGThreadPool pool(threads);
    const CVGThreadPool::Use use(pool);
    ZELSmoothMesh optimiser(views.cameras, views.masks, false, 2, false);
    optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);
    Result r;
    r.area = Check(optimiser, mesh);
    r.offsets = optimiser.VertexOffsets();
    r.weights = optimiser.VertexWeights();
    r.counts = optimiser.SampleCounts();
    r.cameras = optimiser.Cameras();
    results.push_back(r);
  }
  ASSERT_GT(results[0].area, 0.0);
  for (std::size_t k = 1; k < results.size(); ++k) {
    SCOPED_TRACE(k == 1 ? "two threads" : "eight threads");
    EXPECT_EQ(results[k].area, results[0].area);
    EXPECT_EQ(results[k].offsets, results[0].offsets);
    EXPECT_EQ(results[k].weights, results[0].weights);
    EXPECT_EQ(results[k].counts, results[0].counts);
    for (std::size_t c = 0; c < results[0].cameras.size(); ++c)
      ExpectSamePose(std::as_const(results[k].cameras)[c], std::as_const(results[0].cameras)[c]);
  }
}

TEST(SilhouetteCheck, CancelLeavesLaterCamerasUntouched) {
  const Views views = SphereViews({0, 3, 8, 11});
  const TestMesh mesh = Scaled(Sphere(), kCentre, 0.95);
  // Four cameras on two threads, in batches of two: the check reaches 50 %
  // as the first batch ends.
  CVGThreadPool pool(2);
  const CVGThreadPool::Use use(pool);
  const hvector<CVGPerspectiveCameraModel> cameras = views.cameras;
  const hvector<CVGPackedArray2D<char>> masks = views.masks;
  ZELSmoothMesh optimiser(cameras, masks, false, 2, false);
  optimiser.InitialiseSnake(mesh.vertices, mesh.triangles);

  class CancelAt : public CVGProgressObserver {
  public:
    explicit CancelAt(int percent) : percent(percent) { CVGProgressManager::Instance().AddObserver(this, 0); }
    ~CancelAt() override {
      CVGProgressManager::Instance().RemoveObserver(this);
      CVGProgressManager::Instance().cancelFlag = false;
    }
    void Update(CVGProgressState* source) override {
      if (source->GetPercent() >= percent) CVGProgressManager::Instance().Cancel();
    }
    int percent;
  };
  double area = -1.0;
  {
    CancelAt cancel(50);
    area = Check(optimiser, mesh);
  }
  EXPECT_EQ(area, 0.0);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const CVGPerspectiveCameraModel& before = cameras[static_cast<std::size_t>(i)];
    const CVGPerspectiveCameraModel& after = optimiser.Cameras()[static_cast<std::size_t>(i)];
    if (i < 2) {
      EXPECT_GT(TurnDegrees(before.Pose().Rotation(), after.Pose().Rotation()) +
                    (before.CameraCentre() - after.CameraCentre()).Length(),
                0.0);
    } else {
      ExpectSamePose(before, after);
    }
  }
  // The next call runs to the end.
  EXPECT_GT(Check(optimiser, mesh), 0.0);
}

// The visibility classes of a cube's corners seen by two cameras, against
// the masks' own pixels at the projected corners.
TEST(SilhouetteCheck, VisibilityClassesOfACube) {
  TestMesh cube;
  for (int k = 0; k < 8; ++k)
    cube.vertices.push_back({k & 1 ? 0.25f : -0.25f, k & 2 ? 0.25f : -0.25f, k & 4 ? 0.55f : 0.05f});
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    cube.triangles.push_back({f[0], f[1], f[2]});
    cube.triangles.push_back({f[0], f[2], f[3]});
  }
  const CVGVector3 centre(0, 0, 0.3);
  const std::vector<matfixture::Camera> fixtureCameras = {
      matfixture::LookAtCamera(320, 240, 300, 70, 50, 0, 3.0),
      matfixture::LookAtCamera(320, 240, 300, 200, 15, 0, 3.0)};
  // Both see an enlarged cube, the second one shifted sideways along +y, so
  // that the corners at -y fall outside it there.
  const std::vector<TestMesh> seen = {Scaled(cube, centre, 1.2), Scaled(cube, centre, 1.2)};
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<CVGPackedArray2D<char>> masks;
  std::vector<Mask> images;
  for (int j = 0; j < 2; ++j) {
    TestMesh object = seen[static_cast<std::size_t>(j)];
    if (j == 1)
      for (ZELFloatVector3& v : object.vertices) v.y += 0.3f;
    images.push_back(RenderMask(object, fixtureCameras[static_cast<std::size_t>(j)], 320, 240));
    cameras.push_back(matfixture::CameraModelOf(fixtureCameras[static_cast<std::size_t>(j)]));
    masks.push_back(CVGPackedArray2D<char>(images.back()));
  }
  ZELSmoothMesh optimiser(cameras, masks, false, 2, false);
  optimiser.InitialiseSnake(cube.vertices, cube.triangles);
  ZELDoubleVectors normals;
  ComputeVertexNormals(normals, cube.vertices, cube.triangles);
  const std::vector<int> classes = optimiser.ClassifyVertexVisibility(normals, cube.vertices);
  std::set<int> seenClasses;
  for (int v = 0; v < 8; ++v) {
    double sum = 0;
    int expected = 0;
    for (int j = 0; j < 2; ++j) {
      const CVGPerspectiveCameraModel& camera = cameras[static_cast<std::size_t>(j)];
      const CVGVector3 axis(camera.Pose().Rotation()(2, 0), camera.Pose().Rotation()(2, 1),
                            camera.Pose().Rotation()(2, 2));
      const double m = std::abs(axis.Dot(normals[static_cast<std::size_t>(v)]));
      const CVGPoint2D p = camera.Project(CVGPoint3D(cube.vertices[v].x, cube.vertices[v].y, cube.vertices[v].z));
      const Mask& mask = images[static_cast<std::size_t>(j)];
      const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
      const bool inside = mask.ConstRow(y)[x].value == 0;
      // The fixture keeps every corner clear of the outlines.
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          ASSERT_EQ(mask.ConstRow(y + dy)[x + dx].value == 0, inside) << "corner " << v << " camera " << j;
      if (inside) {
        sum += m * m;
      } else {
        expected = 1;
        sum -= 2 * m * m;
      }
    }
    if (sum < 0) expected = 2;
    EXPECT_EQ(classes[static_cast<std::size_t>(v)], expected) << "corner " << v;
    seenClasses.insert(expected);
  }
  EXPECT_GE(seenClasses.size(), 2u);
}

}  // namespace
