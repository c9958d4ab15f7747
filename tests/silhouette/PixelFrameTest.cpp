// One pixel frame for masks, the tracer, the cameras, the rasterisers and
// the coverage renderers: pixel centres at integers. A 3 x 3 square of
// subject pixels (columns and rows 2 to 4) is traced, a square seen by a
// camera over exactly those pixels is projected, rendered by the fixture
// renderer, rasterised and drawn by the coverage renderers (the processor's
// and the canvas's), and the traced and projected outlines are rasterised
// back; every stage names the same pixels by the same numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "silhouette/ZELRasterPolygon.h"
#include "silhouette/ZELSilhouetteRasteriser.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/MatFixture.h"
#include "texture/ZELGLCoverageRenderer.h"

namespace {

using PixelFrameMask = CVGMemoryArray2D<char>;
using PixelFramePoint = CVGFixedSizeVector<2>;

// What one stage says about the square: x and y ranges (pixel columns and
// rows, points or span ends, as the stage has them).
struct PixelFrameRow {
  std::string stage;
  double left, right, top, bottom;
};

// The 7 x 7 mask: 1 (background) everywhere but the subject (0) at columns
// and rows 2 to 4.
PixelFrameMask PixelFrameSquareMask() {
  PixelFrameMask mask(7, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) mask.Row(y)[x].value = (x >= 2 && x <= 4 && y >= 2 && y <= 4) ? 0 : 1;
  return mask;
}

// The range of the pixels that hold value.
PixelFrameRow PixelFrameRangeOf(const std::string& stage, const PixelFrameMask& mask, std::uint8_t value) {
  PixelFrameRow row{stage, 1e9, -1e9, 1e9, -1e9};
  for (int y = 0; y < mask.Height(); ++y)
    for (int x = 0; x < mask.Width(); ++x)
      if (mask.ConstRow(y)[x].value == value) {
        row.left = std::min<double>(row.left, x);
        row.right = std::max<double>(row.right, x);
        row.top = std::min<double>(row.top, y);
        row.bottom = std::max<double>(row.bottom, y);
      }
  return row;
}

PixelFrameRow PixelFrameRangeOf(const std::string& stage, const std::vector<PixelFramePoint>& points) {
  PixelFrameRow row{stage, 1e9, -1e9, 1e9, -1e9};
  for (const PixelFramePoint& p : points) {
    row.left = std::min(row.left, p.x);
    row.right = std::max(row.right, p.x);
    row.top = std::min(row.top, p.y);
    row.bottom = std::max(row.bottom, p.y);
  }
  return row;
}

// The rows that hold a span, and the span ends.
PixelFrameRow PixelFrameRangeOf(const std::string& stage, const ZELSimpleRasterPolygon& raster) {
  PixelFrameRow row{stage, 1e9, -1e9, 1e9, -1e9};
  for (int r = raster.FirstRow(); r <= raster.LastRow(); ++r) {
    if (!raster.HasNodes(r)) continue;
    const ZELSimpleRasterPolygon::Row& nodes = raster.GetRow(r);
    row.left = std::min(row.left, nodes.front().x);
    row.right = std::max(row.right, nodes.back().x);
    row.top = std::min<double>(row.top, r);
    row.bottom = std::max<double>(row.bottom, r);
  }
  return row;
}

// The pixels whose centres lie inside a span of their row, as a mask.
PixelFrameMask PixelFrameCentresInside(const ZELSimpleRasterPolygon& raster, int width, int height) {
  PixelFrameMask mask(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bool inside = false;
      if (raster.HasNodes(y)) {
        const ZELSimpleRasterPolygon::Row& nodes = raster.GetRow(y);
        for (std::size_t k = 0; k + 1 < nodes.size(); k += 2)
          inside = inside || (nodes[k].x < x && x < nodes[k + 1].x);
      }
      mask.Row(y)[x].value = inside ? 0 : 1;
    }
  return mask;
}

// The points of the loops that the tracer (inside 1, outside 0, as every
// caller runs it) walks through the pixels of value inside next to the others,
// leaving out the loop that closes a region along the image's border.
std::vector<PixelFramePoint> PixelFrameTrace(const PixelFrameMask& mask, std::uint8_t inside) {
  PixelFrameMask copy(mask.Width(), mask.Height());
  for (int y = 0; y < mask.Height(); ++y)
    for (int x = 0; x < mask.Width(); ++x) copy.Row(y)[x].value = mask.ConstRow(y)[x].value == inside ? 1 : 0;
  ZELBoundaryTracer tracer(1, 0, 0.0, 1);
  hvector<hvector<PixelFramePoint>> loops;
  tracer.TraceToLoops(copy, loops);
  std::vector<PixelFramePoint> points;
  for (const hvector<PixelFramePoint>& loop : std::as_const(loops)) {
    const bool within = std::all_of(loop.begin(), loop.end(), [&](const PixelFramePoint& p) {
      return p.x >= 0 && p.y >= 0 && p.x < mask.Width() && p.y < mask.Height();
    });
    if (within) points.insert(points.end(), loop.begin(), loop.end());
  }
  return points;
}

// One closed contour through the points, rasterised.
ZELSimpleRasterPolygon PixelFrameRasterise(const std::vector<PixelFramePoint>& points, bool polarity) {
  ZELPolygonSet2D set;
  set.BeginContour(points[0]);
  for (std::size_t k = 1; k < points.size(); ++k) set.AddPoint(points[k]);
  set.CloseContour();
  set.BuildQuadTree();
  ZELSimpleRasterPolygon raster(0, polarity);
  RasterisePolygonSet(set, raster);
  return raster;
}

bool PixelFrameSameMask(const PixelFrameMask& a, const PixelFrameMask& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && std::equal(a.cbegin(), a.cend(), b.cbegin());
}

// The canvas is released around the test.
class PixelFrame : public GLCanvasFixture {};

TEST_F(PixelFrame, OneSquareHasTheSameCoordinatesEverywhere) {
  const PixelFrameMask mask = PixelFrameSquareMask();

  // A camera at the origin looking along +z with its principal point on
  // pixel (3, 3): the square of half side 0.125 at depth 8 covers 1.5 to 4.5
  // in x and y, the outer edges of the pixels 2 to 4.
  matfixture::Camera fixtureCamera;
  fixtureCamera.fx = fixtureCamera.fy = 96;
  fixtureCamera.x0 = fixtureCamera.y0 = 3;
  const CVGPerspectiveCameraModel camera = matfixture::CameraModelOf(fixtureCamera);
  const double h = 0.125, depth = 8;
  const double corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  hvector<ZELFloatVector3> vertices;
  matfixture::Mesh fixtureSquare;
  std::vector<PixelFramePoint> projected;
  for (const auto& c : corners) {
    vertices.push_back({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(depth)});
    fixtureSquare.vertices.push_back({c[0], c[1], depth});
    projected.push_back(camera.Project(CVGPoint3D(c[0], c[1], depth)).Vector());
  }
  // Both triangles face the camera.
  hvector<ZELSimpleTriangle> triangles;
  triangles.push_back({0, 2, 1});
  triangles.push_back({0, 3, 2});
  fixtureSquare.triangles = {{0, 2, 1}, {0, 3, 2}};
  const CVGPoint2D centre = camera.Project(CVGPoint3D(0, 0, depth));
  EXPECT_EQ(centre.x, 3.0);
  EXPECT_EQ(centre.y, 3.0);

  // The fixture renderer draws the square over exactly the mask's pixels.
  const PixelFrameMask rendered = matfixture::MeshMask(fixtureSquare, fixtureCamera, 7, 7, 4);
  EXPECT_TRUE(PixelFrameSameMask(rendered, mask));

  // The square's outline through the mesh rasteriser, and as a polygon set.
  ZELSilhouetteRasteriser rasteriser(1.0);
  rasteriser.SetMesh(vertices, triangles);
  ZELSimpleRasterPolygon meshRaster(0, true);
  rasteriser.RasteriseSilhouette(&camera, meshRaster);
  const ZELSimpleRasterPolygon outlineRaster = PixelFrameRasterise(projected, true);
  EXPECT_TRUE(PixelFrameSameMask(PixelFrameCentresInside(meshRaster, 7, 7), mask));
  EXPECT_TRUE(PixelFrameSameMask(PixelFrameCentresInside(outlineRaster, 7, 7), mask));

  // The square's coverage, 0 where it covers a pixel, as the mesh optimiser
  // and the image-space operations draw it: on the processor and on the
  // offscreen canvas. The square's edges run through no pixel centre, so a
  // renderer that samples elsewhere than at the centres shows it.
  PixelFrameMask cpuCoverage, glCoverage;
  ZELCpuCoverageRenderer().RenderCoverage(camera, 7, 7, vertices, triangles, cpuCoverage, 1, 0);
  ZELGLCoverageRenderer().RenderCoverage(camera, 7, 7, vertices, triangles, glCoverage, 1, 0);
  EXPECT_TRUE(PixelFrameSameMask(cpuCoverage, mask));
  EXPECT_TRUE(PixelFrameSameMask(glCoverage, mask));

  // The traced subject border rasterised back (the outer border of a region
  // runs the other way round from the hole the subject makes in the
  // background, hence polarity false): its points are pixel centres, and a
  // row line through them belongs to the rows below an edge's upper end, so
  // its spans run from centre 2 to centre 4 in rows 3 and 4.
  const std::vector<PixelFramePoint> subjectBorder = PixelFrameTrace(mask, 0);
  const ZELSimpleRasterPolygon tracedRaster = PixelFrameRasterise(subjectBorder, false);

  const PixelFrameRow table[] = {
      PixelFrameRangeOf("mask: subject pixels", mask, 0),
      PixelFrameRangeOf("fixture render of the square: subject pixels", rendered, 0),
      PixelFrameRangeOf("tracer: the subject's border pixels", subjectBorder),
      PixelFrameRangeOf("tracer, as model building runs it: background beside the subject",
                        PixelFrameTrace(mask, 1)),
      PixelFrameRangeOf("camera: the square's corners", projected),
      PixelFrameRangeOf("mesh raster of the square: span ends, rows", meshRaster),
      PixelFrameRangeOf("polygon-set raster of the corners: span ends, rows", outlineRaster),
      PixelFrameRangeOf("mesh raster: pixel centres inside the spans", PixelFrameCentresInside(meshRaster, 7, 7), 0),
      PixelFrameRangeOf("traced border rasterised: span ends, rows", tracedRaster),
      PixelFrameRangeOf("processor coverage of the square: covered pixels", cpuCoverage, 0),
      PixelFrameRangeOf("canvas coverage of the square: covered pixels", glCoverage, 0),
  };
  const PixelFrameRow expected[] = {
      {"", 2, 4, 2, 4},     {"", 2, 4, 2, 4},     {"", 2, 4, 2, 4}, {"", 1, 5, 1, 5}, {"", 1.5, 4.5, 1.5, 4.5},
      {"", 1.5, 4.5, 2, 4}, {"", 1.5, 4.5, 2, 4}, {"", 2, 4, 2, 4}, {"", 2, 4, 3, 4}, {"", 2, 4, 2, 4},
      {"", 2, 4, 2, 4},
  };
  std::printf("%-70s %6s %6s %6s %6s\n", "stage", "left", "right", "top", "bottom");
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const PixelFrameRow& row = table[i];
    std::printf("%-70s %6.2f %6.2f %6.2f %6.2f\n", row.stage.c_str(), row.left, row.right, row.top, row.bottom);
    EXPECT_NEAR(row.left, expected[i].left, 1e-9) << row.stage;
    EXPECT_NEAR(row.right, expected[i].right, 1e-9) << row.stage;
    EXPECT_NEAR(row.top, expected[i].top, 1e-9) << row.stage;
    EXPECT_NEAR(row.bottom, expected[i].bottom, 1e-9) << row.stage;
  }
}

}  // namespace
