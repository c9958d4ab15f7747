// The camera weight map: triangle weights and flags, the edge image of a
// cube seen from a corner against its analytic outline, a set-up that does
// not depend on the canvas's history, changed-pixel weights, and weights
// projected into a map against a CPU bilinear sample and cleared wherever
// unseen triangles lie.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "TexturerFixture.h"
#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/TraceCapture.h"
#include "texture/ZELCameraWeightMap.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELPerspTexModel.h"
#include "texture/ZELWeightFilters.h"

namespace {

using CameraWeightMap = RenderModelTest;
using Grey = CVGPixelOf<CVGItCl, char>;

constexpr double kFocal = 300, kDistance = 6;
constexpr int kSide = 160;

CVGPerspectiveCameraModel Camera(const CVGPoint3D& eye = CVGPoint3D(0, 0, -kDistance)) {
  return LookAtCamera(eye, CVGPoint3D(0, 0, 0), CVGVector3(0, 1, 0), kFocal, kFocal, kSide / 2.0, kSide / 2.0);
}

std::unique_ptr<ZELPerspTexModel> View(const CVGPerspectiveCameraModel& camera) {
  EnsureGLCanvas(256, 256);
  return std::make_unique<ZELPerspTexModel>(camera, kSide, kSide, 2, 10, 1.0);
}

// Turns every triangle of mesh to face the view.
void FaceTheView(Mesh& mesh, ZELTextureRenderModel& view) {
  for (auto& t : mesh.triangles) {
    bool front = false;
    view.GetProjectedArea(mesh.vertices[static_cast<std::size_t>(t[0])], mesh.vertices[static_cast<std::size_t>(t[1])],
                          mesh.vertices[static_cast<std::size_t>(t[2])], 0, front, 1.0);
    if (!front) std::swap(t[1], t[2]);
  }
}

// A square of two triangles at depth z, x and y from -h to h.
Mesh Square(double h, double z) {
  Mesh m;
  m.vertices = {CVGPoint3D(-h, -h, z), CVGPoint3D(h, -h, z), CVGPoint3D(h, h, z), CVGPoint3D(-h, h, z)};
  m.triangles = {{0, 1, 2}, {0, 2, 3}};
  return m;
}

std::uint8_t At(const ZELGreyImage& image, int x, int y) { return image.ConstRow(y)[x].value; }

// The pixel of the read-back where a model point lands.
void Window(const ZELCameraWeightMap& map, const CVGPoint3D& X, int& c, int& r) {
  const CVGPoint2D p = Apply(map.windowProjection, X);
  c = static_cast<int>(std::floor(p.x));
  r = static_cast<int>(std::floor(p.y));
}

// Face-on at the magnification maxWeight describes: relative weight 1, grey
// 255 with offset 0. Just below the offset: grey 1 and the front bit goes,
// to come back when the triangle is fully seen.
TEST_F(CameraWeightMap, FaceOnAndGrazingWeights) {
  Mesh square = Square(0.5, 0);
  auto view = View(Camera());
  FaceTheView(square, *view);
  const auto surface = MakeSurface(square);
  const double magnification = (kFocal / kDistance) * (kFocal / kDistance);
  int c = 0, r = 0;

  ZELCameraWeightMap faceOn(magnification, 0.0, 1, 0);
  faceOn.SetupForMesh(*view, 1.0, 1.5, *surface);
  Window(faceOn, CVGPoint3D(0.1, 0.2, 0), c, r);
  EXPECT_EQ(At(faceOn.weightImage, c, r), 255);
  EXPECT_NEAR(faceOn.triangleWeights[0], 1.0, 1e-6);
  EXPECT_EQ(faceOn.triangleFlags[0], ZELCameraWeightMap::Front);

  // Relative weight 0.5 against an offset just above it.
  ZELCameraWeightMap grazing(2 * magnification, 0.5 + 1e-6, 1, 0);
  grazing.SetupForMesh(*view, 1.0, 1.5, *surface);
  EXPECT_EQ(At(grazing.weightImage, c, r), 1);
  EXPECT_FLOAT_EQ(grazing.triangleWeights[0], static_cast<float>(1.01 / 255));
  EXPECT_EQ(grazing.triangleFlags[0], ZELCameraWeightMap::Front | ZELCameraWeightMap::FullySeen);
  EXPECT_EQ(grazing.triangleFlags[1], ZELCameraWeightMap::Front | ZELCameraWeightMap::FullySeen);
}

// A grazing triangle partly hidden by an occluder becomes unseen, and the
// face-on triangles beside it get an edge along their shared border.
TEST_F(CameraWeightMap, APartlyHiddenGrazingTriangleIsUnseenWithEdges) {
  Mesh m;
  // Face-on square (x from -1 to 0) and a steep wing (x from 0 to 0.3, going
  // far back) sharing the edge x = 0.
  m.vertices = {CVGPoint3D(-1, -0.6, 0), CVGPoint3D(0, -0.6, 0), CVGPoint3D(0, 0.6, 0), CVGPoint3D(-1, 0.6, 0),
                CVGPoint3D(0.3, -0.6, 3), CVGPoint3D(0.3, 0.6, 3)};
  m.triangles = {{0, 1, 2}, {0, 2, 3}, {1, 4, 5}, {1, 5, 2}};
  auto view = View(Camera());
  FaceTheView(m, *view);
  const int occluderFirst = static_cast<int>(m.triangles.size());
  AddBox(m, CVGPoint3D(0.05, -0.2, -2.2), CVGPoint3D(0.3, 0.2, -2.0));  // over part of the wing
  const auto surface = MakeSurface(m);
  const double magnification = (kFocal / kDistance) * (kFocal / kDistance);
  ZELCameraWeightMap map(magnification, 0.3, 1, 0);
  map.SetupForMesh(*view, 1.0, 1.5, *surface);
  for (int t : {2, 3}) {
    EXPECT_EQ(map.triangleFlags[static_cast<std::size_t>(t)] & ZELCameraWeightMap::StateBits,
              ZELCameraWeightMap::Unseen) << t;
  }
  EXPECT_NE(map.triangleFlags[0] & ZELCameraWeightMap::Front, 0);
  // The shared border, away from the occluder, is drawn black.
  int c = 0, r = 0;
  Window(map, CVGPoint3D(0, 0.45, 0), c, r);
  int darkest = 255;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) darkest = std::min<int>(darkest, At(map.edgeImage, c + dx, r + dy));
  EXPECT_EQ(darkest, 0);
  // The middle of the face-on square is no edge.
  Window(map, CVGPoint3D(-0.5, 0, 0), c, r);
  EXPECT_EQ(At(map.edgeImage, c, r), 255);
  EXPECT_GE(occluderFirst, 4);
}

// Seen from a corner, a cube's edge image is black on its outline and white
// away from it.
TEST_F(CameraWeightMap, CornerViewedCubeEdgesFollowTheOutline) {
  Mesh cube;
  AddBox(cube, CVGPoint3D(-0.7, -0.7, -0.7), CVGPoint3D(0.7, 0.7, 0.7));
  const auto surface = MakeSurface(cube);
  auto view = View(Camera(CVGPoint3D(-3.5, -3.2, -3.6)));
  ZELCameraWeightMap map((kFocal / kDistance) * (kFocal / kDistance), 0.05, 1, 0);
  map.SetupForMesh(*view, 1.0, 1.5, *surface);

  // The outline: the convex hull of the projected corners.
  std::vector<CVGPoint2D> p;
  for (const CVGPoint3D& v : cube.vertices) p.push_back(Apply(map.windowProjection, v));
  std::sort(p.begin(), p.end(), [](const CVGPoint2D& a, const CVGPoint2D& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  std::vector<CVGPoint2D> hull;
  auto cross = [](const CVGPoint2D& o, const CVGPoint2D& a, const CVGPoint2D& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t start = hull.size();
    for (const CVGPoint2D& q : p) {
      while (hull.size() >= start + 2 && cross(hull[hull.size() - 2], hull.back(), q) <= 0) hull.pop_back();
      hull.push_back(q);
    }
    hull.pop_back();
    std::reverse(p.begin(), p.end());
  }
  ASSERT_EQ(hull.size(), 6u);
  auto distance = [&](double x, double y) {
    double best = 1e9;
    for (std::size_t i = 0; i < hull.size(); ++i) {
      const CVGPoint2D& a = hull[i];
      const CVGPoint2D& b = hull[(i + 1) % hull.size()];
      const double dx = b.x - a.x, dy = b.y - a.y;
      const double s = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      best = std::min(best, std::hypot(x - a.x - s * dx, y - a.y - s * dy));
    }
    return best;
  };
  int black = 0, white = 0;
  for (int r = 0; r < map.edgeImage.Height(); ++r)
    for (int c = 0; c < map.edgeImage.Width(); ++c) {
      const double d = distance(c + 0.5, r + 0.5);
      // Wide lines leave their outer joins open at the outline's corners.
      bool nearCorner = false;
      for (const CVGPoint2D& q : hull) nearCorner = nearCorner || std::hypot(c + 0.5 - q.x, r + 0.5 - q.y) < 1.5;
      if (d <= 1.0 && !nearCorner) {
        ++black;
        EXPECT_EQ(At(map.edgeImage, c, r), 0) << c << "," << r;
      } else if (d > 2.5) {
        ++white;
        EXPECT_EQ(At(map.edgeImage, c, r), 255) << c << "," << r;
      }
    }
  EXPECT_GT(black, 200);
  EXPECT_GT(white, 10000);
}

// The canvas is shared: the same set-up on a fresh canvas and again after
// it (whose edge pass left thick lines and whose tests left their depth
// function behind) gives the same weights and the same triangle states, and
// so does a set-up on 2 or 8 threads.
TEST_F(CameraWeightMap, ASetUpDoesNotDependOnWhatTheCanvasDrewBeforeOrOnTheThreads) {
  Mesh m = Sphere(CVGPoint3D(0, 0, 0), 1.2, 10, 16);
  AddBox(m, CVGPoint3D(-0.3, -1.5, -2.2), CVGPoint3D(0.1, 0.2, -1.8));
  const auto surface = MakeSurface(m);
  auto view = View(Camera());
  const double magnification = (kFocal / kDistance) * (kFocal / kDistance);
  std::vector<std::vector<std::uint8_t>> weights;
  std::vector<std::vector<unsigned char>> flags;
  std::vector<std::vector<float>> triangleWeights;
  for (const int threads : {1, 1, 2, 8}) {
    CVGThreadPool pool(threads, 1);
    const CVGThreadPool::Use use(pool);
    ZELCameraWeightMap map(magnification, 0.05, 1, 0);
    map.SetupForMesh(*view, 1.0, 1.5, *surface);
    map.Finalize();
    const auto* p = reinterpret_cast<const std::uint8_t*>(map.finalWeights.cbegin());
    weights.emplace_back(p, p + static_cast<std::size_t>(map.finalWeights.Width()) * map.finalWeights.Height());
    flags.emplace_back(map.triangleFlags.begin(), map.triangleFlags.end());
    triangleWeights.push_back(map.triangleWeights);
  }
  for (std::size_t run = 1; run < weights.size(); ++run) {
    std::size_t differ = 0, states = 0;
    for (std::size_t i = 0; i < weights[0].size(); ++i) differ += weights[0][i] != weights[run][i];
    for (std::size_t t = 0; t < flags[0].size(); ++t) states += flags[0][t] != flags[run][t];
    EXPECT_EQ(differ, 0u) << "run " << run;
    EXPECT_EQ(states, 0u) << "run " << run;
    EXPECT_EQ(triangleWeights[0], triangleWeights[run]) << "run " << run;
  }
}

// A view set up under changed pixels: subsampling 2 is refused before
// anything is drawn; at 1 the weights are 0 or 255 only.
TEST_F(CameraWeightMap, ChangedPixels) {
  Mesh square = Square(0.8, 0);
  auto view = View(Camera());
  FaceTheView(square, *view);
  const auto surface = MakeSurface(square);
  ZELCameraWeightMap::GreyImage changed(kSide, kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) changed.SetPixel(x, y, Grey(x < 90 ? 255 : 0));

  ZELCameraWeightMap refused(2500, 0.0, 2, 0);
  try {
    refused.SetupForChangedPixels(*view, *surface, changed);
    FAIL() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "subsampling not yet implemented");
  }
  EXPECT_EQ(refused.weightImage.Width(), 0);
  EXPECT_TRUE(refused.triangleFlags.empty());

  ZELCameraWeightMap map(2500, 0.0, 1, 0);
  map.SetupForChangedPixels(*view, *surface, changed);
  int full = 0;
  const ZELCameraWeightMap::GreyImage w = map.GetFinalWeights();
  for (int y = 0; y < w.Height(); ++y)
    for (int x = 0; x < w.Width(); ++x) {
      const int v = At(w, x, y);
      ASSERT_TRUE(v == 0 || v == 255) << v;
      if (v == 255) {
        ++full;
        EXPECT_LT(x, 90);
      }
    }
  EXPECT_GT(full, 1000);
  EXPECT_TRUE(map.finalized);
}

// A scene with all three states: a tilted grid behind a box.
struct ProjectScene {
  Mesh mesh;
  std::unique_ptr<ZELArrayTriangulation> surface;
  std::shared_ptr<ZELTriangleCornerMap> corners = std::make_shared<ZELTriangleCornerMap>();
  static constexpr int kMap = 128, kCell = 12;

  explicit ProjectScene(ZELTextureRenderModel& view) {
    const int n = 6;
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const double x = -1 + 2.0 * i / n, y = -1 + 2.0 * j / n;
        mesh.vertices.emplace_back(x, y, 0.3 * x);
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int a = j * (n + 1) + i;
        mesh.triangles.push_back({a, a + 1, a + n + 2});
        mesh.triangles.push_back({a, a + n + 2, a + n + 1});
      }
    FaceTheView(mesh, view);
    AddBox(mesh, CVGPoint3D(-0.25, -0.3, -2.6), CVGPoint3D(0.45, 0.4, -2.0));
    surface = MakeSurface(mesh);
    // Each triangle its own right triangle in a 12-texel cell.
    for (int t = 0; t < static_cast<int>(mesh.triangles.size()); ++t) {
      const double x = (t % 10) * kCell, y = (t / 10) * kCell;
      ZELTriple<CVGPoint2D> c;
      c[0] = CVGPoint2D(x + 1, y + 1);
      c[1] = CVGPoint2D(x + kCell - 1, y + 1);
      c[2] = CVGPoint2D(x + 1, y + kCell - 1);
      (*corners)[t] = c;
    }
  }
};

double Bilinear(const ZELGreyImage& image, double u, double v) {
  const double x = u - 0.5, y = v - 0.5;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int c, int r) {
    c = std::clamp(c, 0, image.Width() - 1);
    r = std::clamp(r, 0, image.Height() - 1);
    return static_cast<double>(At(image, c, r));
  };
  return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// Projected weights: texels of fully seen triangles equal a bilinear sample
// of the final weights at the affinely interpolated corner projections;
// texels of unseen triangles are 0.
TEST_F(CameraWeightMap, ProjectedWeightsMatchABilinearSample) {
  for (const int S : {1, 3}) {
    auto view = View(Camera());
    ProjectScene scene(*view);
    ZELCameraWeightMap map((kFocal / kDistance) * (kFocal / kDistance), 0.05, S, 0);
    map.SetupForMesh(*view, 2.0, 1.5, *scene.surface);
    ZELSTLMapTexModel target(ProjectScene::kMap, ProjectScene::kMap, scene.corners);
    ZELCameraWeightMap::GreyImage out;
    map.ProjectWeights(target, *scene.surface, out);
    ASSERT_EQ(out.Width(), ProjectScene::kMap);
    const ZELCameraWeightMap::GreyImage finalWeights = map.GetFinalWeights();
    const double s = S;
    int seen = 0, unseen = 0, partly = 0, compared = 0;
    for (int t = 0; t < scene.surface->GetTriangleCount(); ++t) {
      const int state = map.triangleFlags[static_cast<std::size_t>(t)] & ZELCameraWeightMap::StateBits;
      if (state == ZELCameraWeightMap::PartlyHidden) {
        ++partly;
        continue;
      }
      state == ZELCameraWeightMap::FullySeen ? ++seen : ++unseen;
      CVGPoint2D g[3];
      for (int k = 0; k < 3; ++k) {
        const CVGPoint2D w = Apply(map.windowProjection, CVGPoint3D(scene.surface->GetCornerPoint(t, k)));
        g[k] = CVGPoint2D(w.x / s, w.y / s);
      }
      const ZELTriple<CVGPoint2D>& c = scene.corners->at(t);
      for (int ty = static_cast<int>(c[0].y); ty < static_cast<int>(c[2].y); ++ty)
        for (int tx = static_cast<int>(c[0].x); tx < static_cast<int>(c[1].x); ++tx) {
          // Barycentric coordinates of the texel centre; 1.5 texels inside.
          const double a = (tx + 0.5 - c[0].x) / (c[1].x - c[0].x);
          const double b = (ty + 0.5 - c[0].y) / (c[2].y - c[0].y);
          const double margin = 1.5 / (c[1].x - c[0].x);
          if (a < margin || b < margin || a + b > 1 - 1.5 * margin) continue;
          const int value = At(out, tx, ProjectScene::kMap - 1 - ty);
          if (state != ZELCameraWeightMap::FullySeen) {
            EXPECT_EQ(value, 0) << "unseen " << t;
            continue;
          }
          const double u = (1 - a - b) * g[0].x + a * g[1].x + b * g[2].x;
          const double v = (1 - a - b) * g[0].y + a * g[1].y + b * g[2].y;
          ++compared;
          EXPECT_NEAR(value, Bilinear(finalWeights, u, v), 2.0) << "S " << S << " t " << t << " " << tx << "," << ty;
        }
    }
    EXPECT_GT(seen, 20) << S;
    EXPECT_GT(unseen, 5) << S;
    EXPECT_GT(partly, 0) << S;
    EXPECT_GT(compared, 300) << S;
    // The visible list is stable.
    const hvector<int> first = map.GetVisibleTriangles();
    const hvector<int> second = map.GetVisibleTriangles();
    EXPECT_EQ(std::vector<int>(first.begin(), first.end()), std::vector<int>(second.begin(), second.end()));
    EXPECT_EQ(first.size(), static_cast<std::size_t>(seen + partly));
  }
}

// Unseen triangles that share texels with seen ones still clear them: drawing
// every unseen triangle in 0 again over the projected weights changes
// nothing. Triangles share cells in threes: two on either side of the
// cell's diagonal and one over them, shifted by a texel.
TEST_F(CameraWeightMap, ProjectedWeightsAreClearedWhereverUnseenTrianglesLie) {
  auto view = View(Camera());
  ProjectScene scene(*view);
  const int count = scene.surface->GetTriangleCount();
  const double k = ProjectScene::kCell;
  for (int t = 0; t < count; ++t) {
    const int cell = t % 30;
    const double x = (cell % 10) * k + (t / 60) * 1.0, y = (cell / 10) * k;
    ZELTriple<CVGPoint2D> c;
    if ((t / 30) % 2 == 0) {
      c[0] = CVGPoint2D(x + 1, y + 1), c[1] = CVGPoint2D(x + k - 1, y + 1), c[2] = CVGPoint2D(x + 1, y + k - 1);
    } else {
      c[0] = CVGPoint2D(x + k - 1, y + 1), c[1] = CVGPoint2D(x + k - 1, y + k - 1), c[2] = CVGPoint2D(x + 1, y + k - 1);
    }
    (*scene.corners)[t] = c;
  }
  ZELCameraWeightMap map((kFocal / kDistance) * (kFocal / kDistance), 0.05, 1, 0);
  map.SetupForMesh(*view, 2.0, 1.5, *scene.surface);
  ZELSTLMapTexModel target(ProjectScene::kMap, ProjectScene::kMap, scene.corners);
  ZELCameraWeightMap::GreyImage out;
  map.ProjectWeights(target, *scene.surface, out);

  int unseen = 0;
  target.BeginDepthOnly();
  target.SetGreyColour(0);
  target.BeginTriangles();
  ZELTriple<CVGPoint3D> p;
  for (int t = 0; t < count; ++t)
    if ((map.triangleFlags[static_cast<std::size_t>(t)] & ZELCameraWeightMap::StateBits) == ZELCameraWeightMap::Unseen) {
      scene.surface->GetTrianglePoints(t, p);
      target.DrawTriangleWithId(p[0], p[1], p[2], t);
      ++unseen;
    }
  target.EndTriangles();
  ZELCameraWeightMap::GreyImage again;
  target.ReadIndexImage(again);
  EXPECT_GT(unseen, 5);
  int lit = 0, differ = 0;
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x) {
      lit += At(out, x, y) != 0;
      differ += At(out, x, y) != At(again, x, y);
    }
  EXPECT_GT(lit, 300);
  EXPECT_EQ(differ, 0);
}

// With every weight masked away, no footprint keeps a weight: partly hidden
// triangles become unseen. A mask of another size is ignored.
TEST_F(CameraWeightMap, BackgroundMask) {
  auto view = View(Camera());
  ProjectScene scene(*view);
  {
    TraceCapture trace;
    ZELCameraWeightMap map(2500, 0.05, 1, 0);
    map.backgroundMask = ZELCameraWeightMap::GreyImage(kSide + 1, kSide);
    for (Grey& p : map.backgroundMask) p.value = 1;
    map.SetupForMesh(*view, 1.0, 1.5, *scene.surface);
    EXPECT_EQ(std::count(trace.lines.begin(), trace.lines.end(), std::string("applying background mask!")), 0);
    EXPECT_FALSE(map.footprints.empty());
  }
  TraceCapture trace;
  ZELCameraWeightMap map(2500, 0.05, 1, 0);
  map.backgroundMask = ZELCameraWeightMap::GreyImage(kSide, kSide);
  for (Grey& p : map.backgroundMask) p.value = 1;
  map.SetupForMesh(*view, 1.0, 1.5, *scene.surface);
  EXPECT_EQ(std::count(trace.lines.begin(), trace.lines.end(), std::string("applying background mask!")), 1);
  ASSERT_FALSE(map.footprints.empty());
  const std::vector<int> partly = [&] {
    std::vector<int> v;
    for (const auto& entry : map.footprints) v.push_back(entry.first);
    return v;
  }();
  ZELSTLMapTexModel target(ProjectScene::kMap, ProjectScene::kMap, scene.corners);
  ZELCameraWeightMap::GreyImage out;
  map.ProjectWeights(target, *scene.surface, out);
  EXPECT_TRUE(map.footprints.empty());
  for (int t : partly)
    EXPECT_EQ(map.triangleFlags[static_cast<std::size_t>(t)] & ZELCameraWeightMap::StateBits, ZELCameraWeightMap::Unseen);
  int lit = 0;
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x) lit += At(out, x, y) != 0;
  EXPECT_EQ(lit, 0);
}

// A triangle without area weighs 0 and never faces the view.
TEST_F(CameraWeightMap, AZeroAreaTriangleWeighsNothing) {
  Mesh m = Square(0.5, 0);
  auto view = View(Camera());
  FaceTheView(m, *view);
  m.vertices.emplace_back(0.9, 0.9, 0);
  m.triangles.push_back({1, 4, 4});
  const auto surface = MakeSurface(m);
  ZELCameraWeightMap map(2500, 0.05, 1, 0);
  std::vector<float> areas;
  ComputeTriangleAreas(*surface, areas);
  map.triangleWeights.assign(3, 0.0f);
  map.triangleFlags.assign(3, 0);
  map.RenderTriangleWeights(*view, *surface, areas);
  EXPECT_EQ(map.triangleWeights[2], 0.0f);
  EXPECT_EQ(map.triangleFlags[2] & ZELCameraWeightMap::Front, 0);
  EXPECT_NE(map.triangleFlags[0] & ZELCameraWeightMap::Front, 0);
  // The whole set-up runs through it.
  ZELCameraWeightMap whole(2500, 0.05, 1, 0);
  whole.SetupForMesh(*view, 1.0, 1.5, *surface);
  EXPECT_EQ(whole.triangleWeights[2], 0.0f);
}

}  // namespace

namespace {

// Modulation over the pixels both images have: v / 255 of the weight,
// truncated, then 32 more (at most 255) wherever v is not 0; the rest of the
// weights, an earlier copy of them and the modulating image stay as they
// were.
TEST(CameraWeightMapModulation, ScalesTruncatesAndRaisesWhereTheImageIsSet) {
  struct Case {
    int weight, v, expected;
  };
  const Case cases[] = {
      {200, 255, 232}, {200, 0, 0},   {0, 10, 32},    {255, 128, 160},
      {100, 1, 32},    {3, 254, 34},  {250, 254, 255}, {255, 255, 255},
      {128, 64, 64},   {17, 0, 0},    {1, 200, 32},    {254, 127, 158},
  };
  // Weights 5 x 3 (the cases in the first four columns), image 4 x 5.
  ZELCameraWeightMap map(1, 0.05, 1, 0);
  map.finalWeights = ZELGreyImage(5, 3);
  ZELGreyImage a(4, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) a.SetPixel(x, y, Grey(static_cast<std::uint8_t>(y < 3 ? cases[y * 4 + x].v : 99)));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x)
      map.finalWeights.SetPixel(x, y, Grey(static_cast<std::uint8_t>(cases[y * 4 + x].weight)));
    map.finalWeights.SetPixel(4, y, Grey(static_cast<std::uint8_t>(40 + y)));
  }
  const ZELGreyImage before = map.GetFinalWeights();
  const ZELGreyImage modulator = a;
  map.ModulateWeights(a);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const Case& c = cases[y * 4 + x];
      EXPECT_EQ(At(map.finalWeights, x, y), c.expected) << "weight " << c.weight << " v " << c.v;
      EXPECT_EQ(At(before, x, y), c.weight);
    }
    EXPECT_EQ(At(map.finalWeights, 4, y), 40 + y);  // no image pixel there
  }
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(a, x, y), At(modulator, x, y));
}

}  // namespace
