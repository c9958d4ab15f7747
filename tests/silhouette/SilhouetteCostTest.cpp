// The silhouette costs of a rigid motion: against object masks that the
// fixture renderer draws with the same cameras, against a brute-force span
// comparison, and against an independent axis-angle rotation and point
// projection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "cameras/CVGTransformation.h"
#include "core/CVGRandom.h"
#include "silhouette/ZELSilhouetteDifferenceFunction.h"
#include "silhouette/ZELSilhouetteRasteriser.h"
#include "tests/silhouette/AnalyticViews.h"
#include "tests/silhouette/MaskSpans.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"

namespace {

using matfixture::CameraModelOf;
using Mask = CVGMemoryArray2D<char>;

// Counts its rasterisations.
class SpyRasteriser : public ZELSilhouetteRasteriser {
public:
  SpyRasteriser() : ZELSilhouetteRasteriser(1.0) {}
  // Overrides the virtual call that the cost function makes through its rasteriser pointer, then
  // forwards to the real rasteriser, so the costs stay genuine while the calls are counted.
  void RasteriseSilhouette(const CVGCameraModel* camera, ZELSimpleRasterPolygon& polygon) override {
    ++calls;
    ZELSilhouetteRasteriser::RasteriseSilhouette(camera, polygon);
  }
  // Keeps adding up over the object's life. Scene::Moved also draws through the same spy, so a
  // test sets this to 0 just before the evaluation it wants to measure.
  int calls = 0;
};

// Packs the six parameters in the order the cost reads them: the rotation vector first, then the
// translation. The rotation vector is the axis times tan(angle / 2), so a = 0.1 alone turns by 2
// atan(0.1), about 0.199 radians.
CVGVector Motion(double a, double b, double c, double tx, double ty, double tz) {
  CVGVector x(6);
  const double v[6] = {a, b, c, tx, ty, tz};
  for (int i = 0; i < 6; ++i) x.SetElement(i, v[i]);
  return x;
}

// Spans of one row as (enter, leave) pairs.
std::vector<std::pair<double, double>> Spans(const ZELSimpleRasterPolygon& p, int r) {
  std::vector<std::pair<double, double>> spans;
  // Rows outside the polygon's range must be turned away before HasNodes and GetRow see them,
  // because callers loop over the union of two polygons' rows.
  if (r < p.FirstRow() || r > p.LastRow() || !p.HasNodes(r)) return spans;
  std::vector<double> ends;
  for (const auto& node : p.GetRow(r)) ends.push_back(node.x);
  // Nodes are paired in stored order, so a row has to alternate enter and leave from left to
  // right. Writing k + 1 < size avoids the unsigned wrap of size - 1 on an empty row, and an
  // unpaired last node is dropped.
  for (std::size_t k = 0; k + 1 < ends.size(); k += 2) spans.push_back({ends[k], ends[k + 1]});
  return spans;
}

// Length of the part of the a-spans outside every b-span: every boundary
// cuts the row into pieces, each tested at its midpoint.
double OnlyIn(const std::vector<std::pair<double, double>>& a, const std::vector<std::pair<double, double>>& b) {
  // For a = {0..10} and b = {4..6} the cuts are 0, 4, 6, 10 and the midpoints 2, 5, 8. The middle
  // piece lies in b, so the result is 4 + 4 = 8.
  std::vector<double> cuts;
  for (const auto& s : a) cuts.insert(cuts.end(), {s.first, s.second});
  for (const auto& s : b) cuts.insert(cuts.end(), {s.first, s.second});
  std::sort(cuts.begin(), cuts.end());
  auto inside = [](const std::vector<std::pair<double, double>>& spans, double x) {
    for (const auto& s : spans)
      if (x > s.first && x < s.second) return true;
    return false;
  };
  double length = 0;
  // A boundary shared by both lists appears twice and gives a piece of length 0, which adds
  // nothing whichever way its midpoint is judged. With no spans at all the loop does not run and
  // the length is 0.
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const double mid = 0.5 * (cuts[k] + cuts[k + 1]);
    if (inside(a, mid) && !inside(b, mid)) length += cuts[k + 1] - cuts[k];
  }
  return length;
}

// Sums span lengths with each row counting as one unit high, the same measure as OnlyIn, so that
// the ratio of the two is a fraction of the silhouette.
double Area(const ZELSimpleRasterPolygon& p) {
  double area = 0;
  for (int r = p.FirstRow(); r <= p.LastRow(); ++r)
    for (const auto& s : Spans(p, r)) area += s.second - s.first;
  return area;
}

// A small sphere on the mat seen by ring cameras, with its rendered masks.
struct Scene {
  TestMesh mesh = Placed(Icosphere(3), 0.3, 0.02, -0.03, 0.3);
  std::vector<matfixture::Camera> views;
  hvector<CVGPerspectiveCameraModel> cameras;
  // Stays empty until Render is called; tests that compare the model with its own silhouettes
  // leave it so. The entries follow the order of views and cameras, and a second Render would
  // append a second set.
  hvector<ZELSimpleRasterPolygon> rendered;

  // Spreads the cameras evenly in azimuth and alternates the elevation: a count of 4 gives
  // azimuths 10, 100, 190, 280 at elevations 25, 45, 25, 45.
  explicit Scene(int count) {
    for (int i = 0; i < count; ++i)
      views.push_back(matfixture::LookAtCamera(200, 160, 220, 360.0 * i / count + 10, 25 + 20 * (i % 2), 0, 3.0));
    for (const auto& v : views) cameras.push_back(CameraModelOf(v));
  }
  void Render() {
    for (const auto& v : views) {
      matfixture::Scene scene;
      // Width and height have to repeat the 200 x 160 given to LookAtCamera, or the mask's pixels
      // would not line up with what the camera model projects.
      scene.width = 200;
      scene.height = 160;
      scene.camera = v;
      scene.supersampling = 4;
      matfixture::MeshObject object;
      for (const ZELFloatVector3& p : std::as_const(mesh.vertices)) object.mesh.vertices.push_back({p.x, p.y, p.z});
      for (const ZELSimpleTriangle& t : std::as_const(mesh.triangles))
        object.mesh.triangles.push_back({t[0], t[1], t[2]});
      scene.meshes.push_back(object);
      rendered.push_back(maskspans::MaskRaster(matfixture::RenderScene(scene).mask));
    }
  }
  // The model's own silhouettes after the motion x.
  hvector<ZELSimpleRasterPolygon> Moved(ZELSilhouetteRasteriser& r, const CVGVector& x) const {
    // Leaves the mesh where it is and applies the motion to each camera instead, so one mesh set
    // in the rasteriser serves every pose. Each call adds one rasterisation per camera to a spy's
    // count.
    hvector<ZELSimpleRasterPolygon> out;
    const CVGEuclideanTransformation3D motion(
        ZELMotionRotation(x.GetElement(0), x.GetElement(1), x.GetElement(2)),
        CVGVector3(x.GetElement(3), x.GetElement(4), x.GetElement(5)));
    for (std::size_t j = 0; j < cameras.size(); ++j) {
      CVGPerspectiveCameraModel moved = cameras[j];
      motion.ApplyToCamera(cameras[j], moved);
      ZELSimpleRasterPolygon p(0, true);
      r.RasteriseSilhouette(&moved, p);
      out.push_back(p);
    }
    return out;
  }
};

hvector<unsigned int> All(std::size_t n) {
  hvector<unsigned int> s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<unsigned int>(i));
  return s;
}

TEST(SilhouetteCost, RotationIsAxisAngleOfTwiceTheArcTangent) {
  // The vectors cover no rotation, single axes, a mixed axis, a large turn and a tiny one. For {2,
  // -1, 3} the norm is sqrt(14), which makes the angle about 150 degrees.
  const double vectors[][3] = {{0, 0, 0}, {0.1, 0, 0}, {0, -0.4, 0}, {0.2, 0.3, -0.5}, {2, -1, 3}, {-0.01, 0.02, 0.005}};
  for (const auto& v : vectors) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double theta = 2 * std::atan(n);
    // The axis stays zero for the zero vector, where dividing by n would give NaN. With theta = 0
    // the formula below then reduces to the identity.
    double k[3] = {0, 0, 0};
    if (n > 0)
      for (int i = 0; i < 3; ++i) k[i] = v[i] / n;
    // R = cos I + sin [k]x + (1 - cos) k k^T
    const double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    const CVGFixedSizeMatrix<3, 3> R = ZELMotionRotation(v[0], v[1], v[2]);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // For {0.1, 0, 0} the cosine is 0.99 / 1.01 = 0.980 and the sine 0.2 / 1.01 = 0.198, so
        // R(2, 1) should be +0.198 and R(1, 2) its negative. A swapped sign, that is a transposed
        // matrix, would fail here.
        const double expected =
            (i == j ? std::cos(theta) : 0.0) + std::sin(theta) * K[i][j] + (1 - std::cos(theta)) * k[i] * k[j];
        EXPECT_NEAR(R(i, j), expected, 1e-12) << v[0] << " " << v[1] << " " << v[2] << " at " << i << j;
      }
  }
}

// Against the renderer's masks: small where the model stands, growing with a
// sideways translation; exactly 0 against the model's own silhouettes.
TEST(SilhouetteCost, RenderedTargetsAndKnownTranslation) {
  Scene scene(6);
  scene.Render();
  SpyRasteriser rasteriser;
  rasteriser.SetMesh(scene.mesh.vertices, scene.mesh.triangles);
  ZELSilhouetteDifferenceFunction f(scene.cameras, scene.rendered, &rasteriser, All(6), 1.0);
  // Not expected to be 0: the targets come from sampled pixel masks, while the model is drawn as a
  // raster polygon, so the outlines differ slightly even at the right pose.
  const double atRest = f(Motion(0, 0, 0, 0, 0, 0));
  EXPECT_LT(atRest, 0.04);
  double previous = atRest;
  for (double shift : {0.01, 0.03, 0.08, 0.2}) {
    const double cost = f(Motion(0, 0, 0, shift, 0, 0));
    // Each shift must beat the one before by a margin, not merely beat the rest pose, so a cost
    // that flattens out within this range fails.
    EXPECT_GT(cost, previous + 0.01) << shift;
    previous = cost;
  }
  // A tilt about the mat's x axis swings the raised sphere sideways.
  EXPECT_GT(f(Motion(0.1, 0, 0, 0, 0, 0)), atRest + 0.05);

  // These targets come from the same rasteriser and cameras as the cost's own drawing, so the
  // spans agree exactly and the comparison with 0 needs no tolerance.
  const hvector<ZELSimpleRasterPolygon> own = scene.Moved(rasteriser, Motion(0, 0, 0, 0, 0, 0));
  ZELSilhouetteDifferenceFunction exact(scene.cameras, own, &rasteriser, All(6), 0.5);
  EXPECT_EQ(exact(Motion(0, 0, 0, 0, 0, 0)), 0.0);
}

// w = 1 and 2 against a brute-force span comparison of the moved model's
// silhouettes with the model's own at rest; a repeated x rasterises nothing.
TEST(SilhouetteCost, WeightsAgainstBruteForceAndCache) {
  Scene scene(4);
  SpyRasteriser rasteriser;
  rasteriser.SetMesh(scene.mesh.vertices, scene.mesh.triangles);
  const hvector<ZELSimpleRasterPolygon> targets = scene.Moved(rasteriser, Motion(0, 0, 0, 0, 0, 0));
  const CVGVector x = Motion(0.02, -0.01, 0.03, 0.04, -0.02, 0.01);
  const hvector<ZELSimpleRasterPolygon> moved = scene.Moved(rasteriser, x);
  for (double w : {1.0, 2.0}) {
    double expected = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      double modelOnly = 0, imageOnly = 0;
      // Takes the union of both row ranges, since a row that just one silhouette reaches still
      // counts in full as a difference.
      const int first = std::min(moved[j].FirstRow(), targets[j].FirstRow());
      const int last = std::max(moved[j].LastRow(), targets[j].LastRow());
      for (int r = first; r <= last; ++r) {
        modelOnly += OnlyIn(Spans(moved[j], r), Spans(targets[j], r));
        imageOnly += OnlyIn(Spans(targets[j], r), Spans(moved[j], r));
      }
      // Dividing by max(1, w) keeps the larger of the two weights at 1. With w = 2, 30 model-only,
      // 20 image-only and a target area of 1000, one of the four cameras adds (30 + 40) / 2 / 1000
      // / 4 = 0.00875.
      expected += (modelOnly + w * imageOnly) / std::max(1.0, w) / Area(targets[j]) / 4;
    }
    // Makes sure the motion causes a real mismatch; otherwise a cost stuck at 0 could agree with
    // an expected value near 0.
    ASSERT_GT(expected, 0.05);
    // Built anew for each weight, so the first evaluation has no remembered x and must draw all
    // four cameras.
    ZELSilhouetteDifferenceFunction f(scene.cameras, targets, &rasteriser, All(4), w);
    rasteriser.calls = 0;
    EXPECT_NEAR(f(x), expected, 1e-9 * expected) << w;
    EXPECT_EQ(rasteriser.calls, 4);
    EXPECT_NEAR(f(x), expected, 1e-9 * expected);
    EXPECT_EQ(rasteriser.calls, 4) << "a repeated x rasterised again";
  }
}

TEST(SilhouetteCost, EdgeValues) {
  Scene scene(3);
  SpyRasteriser rasteriser;
  rasteriser.SetMesh(scene.mesh.vertices, scene.mesh.triangles);
  const hvector<ZELSimpleRasterPolygon> targets = scene.Moved(rasteriser, Motion(0, 0, 0, 0, 0, 0));

  // An empty subset costs nothing and draws nothing.
  rasteriser.calls = 0;
  // The cost averages over the chosen cameras, so with none chosen it has to return 0 explicitly
  // rather than divide by zero.
  EXPECT_EQ(ZELSilhouetteDifferenceFunction(scene.cameras, targets, &rasteriser, hvector<unsigned int>(), 1.0)(
                Motion(0, 0, 0, 0.1, 0, 0)),
            0.0);
  EXPECT_EQ(rasteriser.calls, 0);

  // The model moved past a camera: exactly the maximum.
  const CVGVector3 c = scene.cameras[1].CameraCentre();
  ZELSilhouetteDifferenceFunction f(scene.cameras, targets, &rasteriser, All(3), 1.0);
  // The shift runs along the line from the origin through camera 1 and 30 percent past it, which
  // leaves the model behind a camera that looks back at the mat. The whole cost is then 100, not a
  // mean with the other cameras.
  EXPECT_EQ(f(Motion(0, 0, 0, 1.3 * c.x, 1.3 * c.y, 1.3 * c.z)), 100.0);

  // A zero-area target: the maximum while the model shows, 0 when the model
  // is empty too.
  hvector<ZELSimpleRasterPolygon> empty(3, ZELSimpleRasterPolygon(0, true));
  // The target's area is the divisor of the cost, so an empty target needs a fixed answer in place
  // of a division by zero.
  EXPECT_EQ(ZELSilhouetteDifferenceFunction(scene.cameras, empty, &rasteriser, All(3), 1.0)(Motion(0, 0, 0, 0, 0, 0)),
            100.0);
  ZELSilhouetteRasteriser nothing(1.0);
  nothing.SetMesh(hvector<ZELFloatVector3>(), hvector<ZELSimpleTriangle>());
  EXPECT_EQ(ZELSilhouetteDifferenceFunction(scene.cameras, empty, &nothing, All(3), 1.0)(Motion(0, 0, 0, 0, 0, 0)),
            0.0);
}

TEST(SilhouetteCost, ChooseCameras) {
  struct Case {
    int cameras, subset;
  };
  // Covers a subset larger than the camera count, a true random draw, an equal size and an empty
  // subset.
  for (const Case& c : {Case{10, 30}, Case{100, 30}, Case{5, 5}, Case{8, 0}}) {
    SCOPED_TRACE(c.cameras);
    hvector<CVGPerspectiveCameraModel> cameras(c.cameras, analyticviews::View(0, 30, 3));
    hvector<ZELSimpleRasterPolygon> targets(c.cameras, ZELSimpleRasterPolygon(0, true));
    // The null rasteriser is fine because the cost is not evaluated here. The starting subset is
    // all zeros, so its size sets how many cameras to draw, and entries left unchanged would show
    // up as duplicates.
    ZELSilhouetteDifferenceFunction f(cameras, targets, nullptr, hvector<unsigned int>(c.subset, 0u), 1.0);
    const ZELSilhouetteDifferenceFunction before = f;  // shares the body
    // Fixes the random draw so that the check on the largest index below gives the same result on
    // each run.
    CVGRandom::Seed(7);
    f.ChooseCameras();
    const hvector<unsigned int>& s = f.Implementation().Subset();
    // Choosing cameras must give f a body of its own before writing, or this copy would change
    // with it.
    EXPECT_EQ(before.Implementation().Subset().size(), static_cast<std::size_t>(c.subset));
    if (c.subset > 0) {
      EXPECT_EQ(before.Implementation().Subset()[0], 0u) << "the shared body changed";
    }
    // With as many places as cameras or more, the subset becomes every index once in ascending
    // order: 30 places for 10 cameras shrink to 10.
    if (c.subset >= c.cameras) {
      ASSERT_EQ(s.size(), static_cast<std::size_t>(c.cameras));
      for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i], i);
      continue;
    }
    ASSERT_EQ(s.size(), static_cast<std::size_t>(c.subset));
    std::set<unsigned int> distinct;
    for (std::size_t i = 0; i < s.size(); ++i) {
      EXPECT_LT(s[i], static_cast<unsigned int>(c.cameras));
      distinct.insert(s[i]);
    }
    EXPECT_EQ(distinct.size(), s.size());
    // The case with subset 0 also gets here, and its empty set has no last element to read. For 30
    // out of 100, drawing from the first 30 alone could reach 29 at most.
    if (c.subset > 1) {
      EXPECT_GT(*distinct.rbegin(), static_cast<unsigned int>(c.subset)) << "not drawn over all";
    }
  }
}

// The point term against projections of the moved points by the unmoved
// cameras; its ceiling; cameras without points; extra unmatched points.
TEST(SilhouetteCost, PointWeighted) {
  Scene scene(3);
  SpyRasteriser rasteriser;
  rasteriser.SetMesh(scene.mesh.vertices, scene.mesh.triangles);
  const hvector<ZELSimpleRasterPolygon> targets = scene.Moved(rasteriser, Motion(0, 0, 0, 0, 0, 0));

  hvector<hvector<CVGPoint3D>> points3D(3, hvector<CVGPoint3D>());
  hvector<hvector<CVGPoint2D>> points2D(3, hvector<CVGPoint2D>());
  const CVGPoint3D mat[] = {{0.4, 0.4, 0}, {-0.4, 0.4, 0}, {-0.4, -0.4, 0}, {0.4, -0.4, 0}, {0.1, 0.2, 0}};
  // Camera 1 gets no points, so the expected mean runs over two cameras although three take part
  // in the silhouettes.
  for (std::size_t j : {0u, 2u}) {
    hvector<CVGPoint3D> X;
    hvector<CVGPoint2D> p;
    for (const CVGPoint3D& m : mat) {
      X.push_back(m);
      p.push_back(CVGPoint2D(scene.cameras[j].Project(m)));
    }
    // Points pair up by index, so the unmatched one has to come last, and the mean below divides
    // by 5 rather than 6.
    X.push_back(CVGPoint3D(5, 5, 5));  // no image position: ignored
    points3D[j] = X;
    points2D[j] = p;
  }
  const int N = 200;
  const CVGVector x = Motion(0.01, 0.02, -0.01, 0.03, 0.01, -0.02);
  const CVGFixedSizeMatrix<3, 3> R = ZELMotionRotation(0.01, 0.02, -0.01);
  double expected = 0;
  for (std::size_t j : {0u, 2u}) {
    double e = 0;
    for (const CVGPoint3D& m : mat) {
      const CVGVector3 moved = R * m + CVGVector3(0.03, 0.01, -0.02);
      const CVGPoint2D a = scene.cameras[j].Project(CVGPoint3D(moved)), b = scene.cameras[j].Project(m);
      e += (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
    }
    // The root mean square pixel distance, scaled by N and averaged over the two cameras with
    // points. If both had 4 pixels, each would add 4 / 200 / 2 = 0.01.
    expected += std::sqrt(e / 5) / N / 2;
  }
  ASSERT_GT(expected, 0.01);

  ZELPointWeightedSilhouetteDifferenceFunction f(scene.cameras, points3D, points2D, targets, &rasteriser, 3.7, 1.0, N);
  // No subset is passed to this constructor; the body is expected to use all three cameras by
  // itself.
  EXPECT_EQ(f.Implementation().Subset().size(), 3u);
  const double cost = f(x);
  // The term getters report the latest evaluation, so f(x) has to run first.
  EXPECT_NEAR(f.Implementation().GetPointTerm(), expected, 1e-9);
  EXPECT_GT(f.Implementation().GetSilhouetteTerm(), 0.0);
  EXPECT_NEAR(cost, f.Implementation().GetSilhouetteTerm() + 0.5 * expected, 1e-12);

  // Above the ceiling: the maximum, nothing rasterised.
  ZELPointWeightedSilhouetteDifferenceFunction capped(scene.cameras, points3D, points2D, targets, &rasteriser, 0, 1.0, N);
  // One percent below the point term that x produces, so this motion lies just over the ceiling.
  // The point term must be checked before any drawing for the call count to stay 0.
  capped.Implementation().SetPointWeighting(expected * 0.99);
  rasteriser.calls = 0;
  EXPECT_EQ(capped(x), 100.0);
  EXPECT_EQ(capped.Implementation().GetSilhouetteTerm(), 100.0);
  EXPECT_EQ(rasteriser.calls, 0);

  // No points anywhere: point term 0, the cost is the silhouette term.
  ZELPointWeightedSilhouetteDifferenceFunction bare(scene.cameras, hvector<hvector<CVGPoint3D>>(3, hvector<CVGPoint3D>()),
                                                    hvector<hvector<CVGPoint2D>>(3, hvector<CVGPoint2D>()), targets,
                                                    &rasteriser, 0, 1.0, N);
  // The targets are the model's own silhouettes at rest, so that term is exactly 0, and a mean
  // over no cameras with points must give 0 rather than NaN.
  EXPECT_EQ(bare(Motion(0, 0, 0, 0, 0, 0)), 0.0);
  EXPECT_EQ(bare.Implementation().GetPointTerm(), 0.0);
}

}  // namespace
