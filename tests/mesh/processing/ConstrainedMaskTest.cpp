// The processor fill of a mesh's coverage and the constrained masks built
// from it: a square seen straight on covers exactly the pixels whose centres
// it holds, the constrained mask equals a brute-force "mask OR no covered
// pixel within two pixels", and the optimiser matches such masks only when
// asked to constrain the mesh inside.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "cameras/CVGTransformation.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "silhouette/ZELSharpnessMap.h"
#include "tests/support/MeshFixtures.h"

namespace {

using Mask = CVGMemoryArray2D<char>;

// Looks down the z axis from height 5: (X, Y, 0) lands on pixel
// (20 + 10 X, 20 + 10 Y).
CVGPerspectiveCameraModel DownCamera() {
  const double columns[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t[3] = {0, 0, 5};
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(columns, t), CVGIntrinsicMatrix(-50, -50, 20, 20));
}

int At(const Mask& m, int x, int y) { return m.ConstRow(y)[x].value; }

TEST(ConstrainedMask, ProcessorFillCoversPixelCentresInsideTriangles) {
  TestMesh square;
  // The square 0.02 to 1.02 in both directions: pixels 20.2 to 30.2.
  for (const auto& [x, y] : {std::pair{0.02f, 0.02f}, {1.02f, 0.02f}, {1.02f, 1.02f}, {0.02f, 1.02f}})
    square.vertices.push_back({x, y, 0.0f});
  square.triangles.push_back(ZELSimpleTriangle{0, 1, 2});
  square.triangles.push_back(ZELSimpleTriangle{0, 3, 2});  // the other way round
  Mask out;
  ZELCpuCoverageRenderer().RenderCoverage(DownCamera(), 40, 36, square.vertices, square.triangles, out, 1, 0);
  ASSERT_EQ(out.Width(), 40);
  ASSERT_EQ(out.Height(), 36);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 40; ++x) {
      // Centre x within [20.2, 30.2].
      const bool covered = x >= 21 && x <= 30 && y >= 21 && y <= 30;
      ASSERT_EQ(At(out, x, y), covered ? 0 : 1) << x << ", " << y;
    }
}

// A sphere of radius 0.8 about (0.5, 0.5, 0): a disc of radius 8 px about
// (25, 25).
TestMesh Ball() { return Placed(Icosphere(3), 0.8, 0.5, 0.5, 0.0); }

// An object mask: a disc of radius 12 about (26, 24) and a blob far off.
Mask ObjectMask(int w, int h) {
  Mask mask(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool object = std::hypot(x - 26, y - 24) < 12 || std::hypot(x - 52, y - 10) < 4;
      mask.Row(y)[x].value = object ? 0 : 1;
    }
  return mask;
}

TEST(ConstrainedMask, MatchesBruteForceDilation) {
  const int w = 64, h = 48;
  const TestMesh ball = Ball();
  const Mask mask = ObjectMask(w, h);
  ZELCpuCoverageRenderer renderer;
  const Mask result = BuildConstrainedMask(ball.vertices, ball.triangles, DownCamera(), mask, renderer);
  Mask coverage;
  renderer.RenderCoverage(DownCamera(), w, h, ball.vertices, ball.triangles, coverage, 1, 0);
  int cut = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool near = false;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int u = x + dx, v = y + dy;
          if (u >= 0 && v >= 0 && u < w && v < h && At(coverage, u, v) == 0) near = true;
        }
      const int expected = At(mask, x, y) | (near ? 0 : 1);
      ASSERT_EQ(At(result, x, y), expected) << x << ", " << y;
      if (At(mask, x, y) == 0 && expected == 1) ++cut;
    }
  // The blob and the ring of the disc beyond the ball's outline are cut.
  EXPECT_GT(cut, 50);
}

TEST(ConstrainedMask, OptimiserMatchesConstrainedMasksOnlyWhenAsked) {
  const TestMesh ball = Ball();
  const Mask mask = ObjectMask(64, 48);
  const hvector<CVGPerspectiveCameraModel> cameras(1, DownCamera());
  const hvector<CVGPackedArray2D<char>> masks(1, CVGPackedArray2D<char>(mask));
  for (const bool constrain : {false, true}) {
    ZELSmoothMesh optimiser(cameras, masks, false, 2, constrain);
    optimiser.InitialiseSnake(ball.vertices, ball.triangles);
    ASSERT_EQ(optimiser.MapCount(), 1);
    ZELCpuCoverageRenderer renderer;
    const Mask expected =
        constrain ? BuildConstrainedMask(ball.vertices, ball.triangles, DownCamera(), mask, renderer) : mask;
    const Mask matched = optimiser.ConstrainedMasks()[0].Unpack();
    int differing = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) differing += At(matched, x, y) != At(expected, x, y);
    EXPECT_EQ(differing, 0) << "constrain " << constrain;
    // The constrained map sees less object than the mask's map.
    const bool inBlob = optimiser.ConstrainedMap(0).IsInsideSilhouette(CVGVector2(52, 10));
    EXPECT_EQ(inBlob, !constrain);
    EXPECT_TRUE(optimiser.MaskMap(0).IsInsideSilhouette(CVGVector2(52, 10)));
  }
}

}  // namespace
