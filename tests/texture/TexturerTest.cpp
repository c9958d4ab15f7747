// The texture builder: regions and shifted cameras, cutting a view's region
// out of its photograph, target ownership, the build step and texture
// coordinates from the best target.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TexturerFixture.h"
#include "core/CVGException.h"
#include "engine/ZELPhotographLoading.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/TraceCapture.h"
#include "texture/ZELMapTexModel.h"

namespace {

using Texturer = RenderModelTest;
using RGB = CVGPixelOf<CVGRGBCl, char>;
using Grey = CVGPixelOf<CVGItCl, char>;

// Stands on the negative z axis and looks at the origin, so points with z = 0 lie at depth
// distance. Image x runs against world x: with the defaults, x = 0.6 lands on column 320 - 500 *
// 0.6 / 6 = 270.
CVGPerspectiveCameraModel FrontCamera(double distance = 6, double x0 = 320, double y0 = 240) {
  return LookAtCamera(CVGPoint3D(0, 0, -distance), CVGPoint3D(0, 0, 0), CVGVector3(0, 1, 0), 500, 500, x0, y0);
}

// Red depends on the column and green on the row. The casts wrap modulo 256, so red at column 100
// is 300 - 256 = 44, but as 3 and 5 are odd no two pixels share both values while each side is at
// most 256. A cut taken from a shifted place therefore shows up as a mismatch.
ZELTexturer::RGBImage Photo(int w, int h) {
  ZELTexturer::RGBImage image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.SetPixel(x, y, RGB(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                               static_cast<std::uint8_t>((x * y) & 0xFF)));
  return image;
}

// A texture map that counts its deletions.
class DeletionCountingMap : public ZELSTLMapTexModel {
public:
  DeletionCountingMap(int size, std::shared_ptr<const ZELTriangleCornerMap> corners, int* deletions)
      : ZELSTLMapTexModel(size, size, std::move(corners)), deletions(deletions) {}
  // Counts without a null check, so unlike the recording target this map needs a counter.
  ~DeletionCountingMap() override { ++*deletions; }

private:
  int* deletions;
};

// Compares whole lines, so a message with different numbers or extra text does not match.
bool HasLine(const TraceCapture& trace, const std::string& line) {
  return std::find(trace.lines.begin(), trace.lines.end(), line) != trace.lines.end();
}

// Region bounds: the width is the smallest multiple of 32 above the columns
// needed; rows run one past the truncated bottom.
TEST(TexturerRegions, RegionTable) {
  struct Case {
    double minX, maxX, minY, maxY;
    int margin;
    int x0, width, y0, y1;
  };
  // In the first row 10.4 - 3 truncates to 7 and 70.2 + 3 to 73, which makes 67 columns and a
  // width of 96. The second row needs exactly 64 and still gets 96, because the multiple must be
  // greater than the need, not equal to it. Downwards, 20.5 + 3 truncates to 23 and one more row
  // gives 24.
  const Case cases[] = {
      {10.4, 70.2, 5.0, 20.5, 3, 7, 96, 2, 24},    // 67 columns needed
      {10.4, 67.5, 5.0, 20.5, 3, 7, 96, 2, 24},    // 64 columns
      {10.4, 66.5, 5.0, 20.5, 3, 7, 64, 2, 24},    // 63 columns
      {-50.0, 10.0, -9.0, -1.0, 2, 0, 32, 0, 2},   // clamped at 0
      {-1e15, 1e15, -1e15, 1e15, 1, 0, 1000000032, 0, 1000000001},  // held to 1e9
  };
  for (const Case& c : cases) {
    const ZELTexturer::ROI r = ZELTexturer::MakeRegion(c.minX, c.maxX, c.minY, c.maxY, c.margin);
    EXPECT_EQ(r.x0, c.x0) << c.maxX;
    EXPECT_EQ(r.width, c.width) << c.maxX;
    // Both ends are inclusive: columns 7 to 102 make a width of 96.
    EXPECT_EQ(r.x1, r.x0 + r.width - 1);
    EXPECT_EQ(r.y0, c.y0) << c.maxX;
    EXPECT_EQ(r.y1, c.y1) << c.maxX;
    EXPECT_EQ(r.height, r.y1 - r.y0 + 1);
  }
}

// Regions against a brute-force projection of every vertex, the shifted
// cameras, and the canvas size they ask for.
TEST(TexturerRegions, RegionsAndShiftedCamerasFollowTheProjections) {
  const auto surface = MakeSurface(Sphere(CVGPoint3D(0.3, -0.2, 0.1), 1.0, 8, 12));
  MemoryInput input;
  input.views.push_back({FrontCamera(), {}, {}});
  input.views.push_back({LookAtCamera(CVGPoint3D(4, 1, -3), CVGPoint3D(0, 0, 0), CVGVector3(0, 1, 0), 800, 780,
                                      100, 50),
                         {}, {}});
  // The order is reversed on purpose of the check below: region i belongs to input view views[i],
  // so code that used i itself as the view number would compare the wrong cameras.
  const int views[] = {1, 0};
  ZELTexturer texturer(&input, views, views + 2, surface.get(), 768, true, 1, true);
  // Fills the regions and shifted cameras that are read below, so it has to run first.
  const int size = texturer.ComputeCanvasSize();
  ASSERT_EQ(texturer.Regions().size(), 2u);

  int largest = 0;
  for (int i = 0; i < 2; ++i) {
    const CVGPerspectiveCameraModel camera = input.views[static_cast<std::size_t>(views[i])].camera;
    // The ranges start inverted, so the first vertex replaces both ends of each.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9, nearD = 1e9, farD = -1e9;
    for (int v = 0; v < surface->GetVertexCount(); ++v) {
      const CVGPoint3D X(surface->GetVertex(v));
      const CVGPoint2D p = camera.Project(X);
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
      nearD = std::min(nearD, camera.Depth(X)), farD = std::max(farD, camera.Depth(X));
    }
    // The detail size is truncated and one pixel added: about 1.67 pixels for the camera at
    // distance 6 give a margin of 2.
    const int margin = static_cast<int>(ZELTexturer::DetailPixels(texturer.BoxMax(), texturer.BoxMin(), camera)) + 1;
    const ZELTexturer::ROI expected = ZELTexturer::MakeRegion(minX, maxX, minY, maxY, margin);
    const ZELTexturer::ROI& r = texturer.Regions()[static_cast<std::size_t>(i)];
    EXPECT_EQ(r.x0, expected.x0);
    EXPECT_EQ(r.x1, expected.x1);
    EXPECT_EQ(r.y0, expected.y0);
    EXPECT_EQ(r.y1, expected.y1);
    // Holds because nothing has been clipped to a photograph yet; LoadROI may later leave a width
    // that is no multiple of 32.
    EXPECT_EQ(r.width % 32, 0);
    EXPECT_DOUBLE_EQ(r.nearDepth, nearD);
    EXPECT_DOUBLE_EQ(r.farDepth, farD);
    // The canvas size is a single number, the longest side of any region, so each region fits into
    // a square of that side.
    largest = std::max({largest, r.width, r.height});
    // The shifted camera maps into the region.
    const CVGPerspectiveCameraModel& shifted = texturer.Cameras()[static_cast<std::size_t>(i)];
    // Moving the camera to the region's corner must subtract x0 and y0 from a projection and
    // change nothing else; every seventh vertex is tried.
    for (int v = 0; v < surface->GetVertexCount(); v += 7) {
      const CVGPoint3D X(surface->GetVertex(v));
      EXPECT_NEAR(shifted.Project(X).x, camera.Project(X).x - r.x0, 1e-9);
      EXPECT_NEAR(shifted.Project(X).y, camera.Project(X).y - r.y0, 1e-9);
    }
  }
  EXPECT_EQ(size, largest);
  // One hundredth of a 2.0 model at distance 6 with f = 500: about 1.67 px.
  EXPECT_NEAR(ZELTexturer::DetailPixels(CVGPoint3D(1, 1, 1), CVGPoint3D(-1, -1, -1), FrontCamera()),
              500 * 0.02 / 6, 0.02);
}

// The second camera stands at z = -0.5, so the part of the unit sphere nearer than that lies
// behind it. The targets must already belong to the texturer when the projection throws, or nobody
// would delete them.
TEST_F(Texturer, VertexBehindACameraThrowsAndTheTexturerStillDestroysItsTargets) {
  const auto surface = MakeSurface(Sphere(CVGPoint3D(0, 0, 0), 1.0, 6, 8));
  MemoryInput input;
  input.views.push_back({FrontCamera(), {}, {}});
  input.views.push_back({FrontCamera(0.5), {}, {}});  // inside the sphere
  const int views[] = {0, 1};
  int deletions = 0;
  {
    // The block ends the texturer's life before the deletions are counted.
    ZELTexturer texturer(&input, views, views + 2, surface.get(), 768, true, 1, true);
    ZELTexturer::TargetList targets;
    targets.push_back(new RecordingTarget(64, 64, &deletions));
    try {
      texturer.SetTextureModels(targets);
      FAIL() << "no exception";
    } catch (const CVGPointBehindCameraException& e) {
      EXPECT_STREQ(e.what(), "CVGProjectiveImagingCalibratedCameraModel::Project");
    }
  }
  EXPECT_EQ(deletions, 1);
}

// Cameras and meshes that make no sense. A camera that cannot image (a focal
// length 0 or not finite, a principal point or pose not finite) and a surface
// with no vertices or with a vertex that is no point are refused when the
// targets are set, each with its cause, and the texturer still deletes its
// targets. Triangles without area and vertices without triangles are no
// fault of the set-up: the texture is made, of the target's size, with
// finite texture coordinates, and black, as nothing is there to cover, which
// the final fill reports by throwing. The well-formed row shows that the
// same set-up covers texels.
TEST_F(Texturer, MalformedCamerasAndMeshes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto sphere = MakeSurface(Sphere(CVGPoint3D(0, 0, 0), 1.0, 6, 8));
  Mesh flat;  // zero-area triangles only
  // Three points on one line, then a triangle that names the same vertex three times.
  flat.vertices = {CVGPoint3D(0, 0, 0), CVGPoint3D(0.5, 0, 0), CVGPoint3D(1, 0, 0)};
  flat.triangles = {{0, 1, 2}, {0, 0, 0}};
  const auto degenerate = MakeSurface(flat);
  const auto empty = MakeSurface(Mesh{});
  Mesh nanMesh = Sphere(CVGPoint3D(0, 0, 0), 1.0, 6, 8);
  // One bad coordinate in one vertex is enough for the refusal. It is set before MakeSurface, and
  // a NaN stays a NaN when cast to float.
  nanMesh.vertices[3].y = nan;
  const auto nanVertex = MakeSurface(nanMesh);
  Mesh loose;  // vertices, no triangles
  loose.vertices = {CVGPoint3D(0, 0, 0), CVGPoint3D(0.5, 0.2, 0)};
  const auto noTriangles = MakeSurface(loose);

  // A 64 x 48 photograph that the unit sphere fills well from distance 6.
  const CVGPerspectiveCameraModel good =
      LookAtCamera(CVGPoint3D(0, 0, -6), CVGPoint3D(0, 0, 0), CVGVector3(0, 1, 0), 60, 60, 32, 24);
  // Changes a copy of the good camera, so a row differs from the well-formed one just in its
  // intrinsics and the pose stays usable.
  auto withIntrinsics = [&](double f, double x0) {
    CVGPerspectiveCameraModel c = good;
    c.SetIntrinsics(CVGIntrinsicMatrix(f, f, x0, 24));
    return c;
  };
  // The rotation is the identity, which leaves the translation as the sole source of a non-finite
  // pose.
  auto withTranslation = [&](double ty, double tz) {
    CVGPerspectiveCameraModel c = good;
    const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double t[3] = {0, ty, tz};
    c.SetPose(CVGEuclideanTransformation3D(R, t));
    return c;
  };
  const std::string badCamera = "camera has a zero or non-finite focal length, or a non-finite principal point or pose";
  struct Case {
    const char* name;
    CVGPerspectiveCameraModel camera;
    // Points into the surfaces made above, which have to live until the loop is done.
    const ZELArrayTriangulation* surface;
    std::string error;  // empty: a texture is made
    bool covers = false;
  };
  const Case cases[] = {
      {"well formed", good, sphere.get(), "", true},
      {"nan focal", withIntrinsics(nan, 32), sphere.get(), badCamera},
      {"infinite focal", withIntrinsics(inf, 32), sphere.get(), badCamera},
      {"zero focal", withIntrinsics(0, 32), sphere.get(), badCamera},
      {"infinite principal point", withIntrinsics(60, inf), sphere.get(), badCamera},
      {"nan translation", withTranslation(nan, 6), sphere.get(), badCamera},
      {"nan depth", withTranslation(0, nan), sphere.get(), badCamera},
      {"infinite depth", withTranslation(0, inf), sphere.get(), badCamera},
      {"nan vertex", good, nanVertex.get(), "surface to texture has a vertex that is not a finite point"},
      {"empty mesh", good, empty.get(), "surface to texture has no vertices"},
      {"zero-area mesh", good, degenerate.get(), ""},
      {"vertices without triangles", good, noTriangles.get(), ""},
  };
  const int mapSize = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryInput input;
    input.views.push_back({c.camera, Photo(64, 48), {}});
    const int views[] = {0};
    // Each triangle its own small cell of the map.
    auto corners = std::make_shared<ZELTriangleCornerMap>();
    // Cells are 4 texels apart and the legs 3 long, so neighbours do not touch. Triangle 17 falls
    // in column 1, row 1, with corners (5, 5), (8, 5) and (5, 8). Sixteen cells fill a row of the
    // 64-texel map: the last one runs from 61 to 64.
    for (int t = 0; t < c.surface->GetTriangleCount(); ++t) {
      ZELTriple<CVGPoint2D> k;
      k[0] = CVGPoint2D(1 + (t % 16) * 4, 1 + (t / 16) * 4);
      k[1] = CVGPoint2D(k[0].x + 3, k[0].y);
      k[2] = CVGPoint2D(k[0].x, k[0].y + 3);
      (*corners)[t] = k;
    }
    int deletions = 0;
    {
      // Lives in its own block so that the count after it includes the texturer's destructor, for
      // refused and finished set-ups alike.
      ZELTexturer texturer(&input, views, views + 1, c.surface, mapSize, false, 1, false);
      ZELTexturer::TargetList targets;
      targets.push_back(new DeletionCountingMap(mapSize, corners, &deletions));
      if (!c.error.empty()) {
        try {
          texturer.SetTextureModels(targets);
          // Records the failure and goes on; FAIL would return from the test and skip the
          // remaining rows.
          ADD_FAILURE() << "no exception, expected " << c.error;
        } catch (const CVGException& e) {
          EXPECT_EQ(e.what(), c.error);
        }
      } else {
        texturer.SetTextureModels(targets);
        ASSERT_TRUE(texturer.BuildTextures());
        // The coordinates go into a fresh triangulation with the same vertices and triangles, as
        // the surface itself is const.
        ZELArrayTriangulation textured(c.surface->GetVertexList(), c.surface->GetTriangleList());
        texturer.GetTexturedSurface(textured);
        // Triangles without area still get coordinates; the list stays empty just where there is
        // no triangle at all.
        EXPECT_EQ(textured.GetTexCoords().empty(), c.surface->GetTriangleCount() == 0);
        for (const ZELFloatVector2& uv : textured.GetTexCoords())
          EXPECT_TRUE(std::isfinite(uv.x) && std::isfinite(uv.y)) << uv.x << " " << uv.y;
        // The call does the work and its result says whether to go on, so the body is empty.
        // Interpolation must wait until it has returned false.
        while (texturer.MergeImages()) {
        }
        // With nothing covered the final fill throws, every map made.
        if (c.covers) {
          texturer.InterpolateTextureMap(true);
        } else {
          // The maps must be readable even after this exception, since the size and colour checks
          // below serve both outcomes.
          EXPECT_THROW(texturer.InterpolateTextureMap(true), CVGException);
        }
        const std::vector<ZELTexturer::RGBImage> maps = texturer.GetTextureMaps();
        ASSERT_EQ(maps.size(), 1u);
        EXPECT_EQ(maps[0].Width(), mapSize);
        EXPECT_EQ(maps[0].Height(), mapSize);
        long lit = 0;
        // Adds 1 for each pixel with a channel other than 0, so a single coloured texel is enough
        // to count as covered.
        for (const RGB* p = maps[0].cbegin(); p != maps[0].cend(); ++p) lit += p->r != 0 || p->g != 0 || p->b != 0;
        if (c.covers) {
          EXPECT_GT(lit, 0);
        } else {
          EXPECT_EQ(lit, 0);
        }
      }
    }
    EXPECT_EQ(deletions, 1);
  }
}

// A texturer set up over one view of a small quad near the photograph's
// right edge, its region computed, ready for LoadROI.
struct RoiScene {
  // The texturer is given the addresses of input, views and surface, so a scene must stay where it
  // was built. Members are destroyed in reverse order, which ends the texturer, declared last,
  // before the things it points to.
  MemoryInput input;
  std::unique_ptr<ZELArrayTriangulation> surface;
  int views[1] = {0};
  std::unique_ptr<ZELTexturer> texturer;

  // The quad spans x in [xa, xb] and y in [-0.3, 0.3] at depth 6.
  RoiScene(double xa, double xb, CVGGenericImage2D mask, CVGGenericImage2D photo = Photo(160, 120)) {
    Mesh quad;
    quad.vertices = {CVGPoint3D(xa, -0.3, 0), CVGPoint3D(xb, -0.3, 0), CVGPoint3D(xb, 0.3, 0), CVGPoint3D(xa, 0.3, 0)};
    quad.triangles = {{0, 1, 2}, {0, 2, 3}};
    surface = MakeSurface(quad);
    // The principal point is the centre of the default 160 x 120 photograph. A quad from x = -0.9
    // to 0.9 therefore covers columns 80 - 75 = 5 to 80 + 75 = 155, and y from -0.3 to 0.3 covers
    // rows 35 to 85, before the margin is added.
    input.views.push_back({FrontCamera(6, 80, 60), photo, mask});
    texturer = std::make_unique<ZELTexturer>(&input, views, views + 1, surface.get(), 64, false, 1, false);
    // LoadROI starts from the region computed here. No photograph is needed for it, so a scene
    // without one can still be built.
    texturer->ComputeCanvasSize();
  }
  // Refers to the texturer's own region, which LoadROI rewrites; copy it to keep the values from
  // before the cut.
  const ZELTexturer::ROI& Region() const { return texturer->Regions()[0]; }
};

// Takes a plain function pointer, so a lambda passed here must not capture anything.
ZELTexturer::GreyImage Bytes(int w, int h, std::uint8_t (*f)(int, int)) {
  ZELTexturer::GreyImage m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.SetPixel(x, y, Grey(f(x, y)));
  return m;
}

// The cut of the photograph: clipped to it, its size stored back, and the
// object's pixels as in the photograph.
TEST(TexturerLoadROI, ClipsToThePhotographAndRecomputesTheSize) {
  // u = 80 - 500 x / 6: the quad from x = -0.3 to -1.5 spans columns 105 to
  // 205, past the right edge (159).
  RoiScene scene(-1.5, -0.3, CVGGenericImage2D());
  const ZELTexturer::ROI before = scene.Region();
  // Makes sure the region really overhangs the photograph; otherwise the clipping checks would
  // pass without any clipping.
  ASSERT_GT(before.x1, 159);
  ZELTexturer::RGBImage colour;
  ZELTexturer::GreyImage mask;
  // Has to exist before LoadROI runs, or the line it writes would be missed.
  TraceCapture trace;
  scene.texturer->LoadROI(colour, mask);
  const ZELTexturer::ROI& r = scene.Region();
  EXPECT_EQ(r.x1, 159);
  EXPECT_EQ(r.x0, before.x0);
  EXPECT_EQ(r.width, 160 - r.x0);
  EXPECT_EQ(r.height, r.y1 - r.y0 + 1);
  EXPECT_EQ(colour.Width(), r.width);
  EXPECT_EQ(colour.Height(), r.height);
  EXPECT_EQ(mask.Width(), r.width);
  char line[128];
  // The traced line mixes two states: the bounds are the clipped ones, while the size in
  // parentheses is the one from before clipping.
  std::snprintf(line, sizeof line, "load ROI: %d %d %d %d (%d %d)", r.x0, 159, r.y0, r.y1, before.width, before.height);
  EXPECT_TRUE(HasLine(trace, line)) << line;
  // No mask: all object, the cut is the photograph away from the cut's edge.
  const ZELTexturer::RGBImage photo(scene.input.views[0].photo);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      EXPECT_EQ(mask.GetPixel(x, y).value, 0);
      // The outer two pixels on each side are left unchecked, so a change of colour there does not
      // fail the test.
      if (x >= 2 && y >= 2 && x < r.width - 2 && y < r.height - 2) {
        ASSERT_EQ(colour.GetPixel(x, y), photo.GetPixel(x + r.x0, y + r.y0)) << x << "," << y;
      }
    }
}

// Mask bytes as signed values: 1..127 are background (255), 0 and 128..255
// the object (0); background colours are filled from the object's.
TEST(TexturerLoadROI, MaskBytesAndTheBackgroundFill) {
  // Left of column 100 the byte is 1, so background. To the right 200 and 0 alternate like a
  // chessboard, and both must count as object: read as a signed byte, 200 is 200 - 256 = -56,
  // which is not positive.
  const auto stored = Bytes(160, 120, [](int x, int y) -> std::uint8_t {
    if (x < 100) return 1;
    return (x + y) % 2 ? 200 : 0;
  });
  RoiScene scene(-0.9, 0.9, stored);
  ZELTexturer::RGBImage colour;
  ZELTexturer::GreyImage mask;
  scene.texturer->LoadROI(colour, mask);
  const ZELTexturer::ROI& r = scene.Region();
  const ZELTexturer::RGBImage photo(scene.input.views[0].photo);
  int background = 0, kept = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const int px = x + r.x0, py = y + r.y0;
      // The stored bytes are reduced to two values, so 200 and 0 can no longer be told apart in
      // the result.
      ASSERT_EQ(mask.GetPixel(x, y).value, px < 100 ? 255 : 0) << px;
      // Colours in columns 98 to 101, two on either side of the mask's boundary, are not checked.
      if (px < 98) {
        // Background pixels take object colours, not their own.
        ++background;
        // A filled colour may equal the photograph's by chance, so matches are counted and not
        // forbidden.
        if (colour.GetPixel(x, y) == photo.GetPixel(px, py)) ++kept;
      } else if (px >= 102 && x < r.width - 2 && y >= 2 && y < r.height - 2) {
        ASSERT_EQ(colour.GetPixel(x, y), photo.GetPixel(px, py)) << px << "," << py;
      }
    }
  // The quad gives roughly 93 background columns by 51 rows, some 4700 pixels, so the limit below
  // allows about 94 chance matches. The lower bound keeps that limit from being met by an almost
  // empty sample.
  ASSERT_GT(background, 1000);
  EXPECT_LT(kept, background / 50);
}

TEST(TexturerLoadROI, AMaskOfAnotherSizeIsScaledToThePhotographFirst) {
  // Blocks of 3 x 4 mask pixels alternate between 0 and 1: (3, 0) gives 1, and (5, 4) gives 1 + 1
  // = 2, so 0. At half the photograph's size, a mask cut before it is scaled would put the blocks
  // in other places.
  const auto half = Bytes(80, 60, [](int x, int y) -> std::uint8_t { return (x / 3 + y / 4) % 2; });
  RoiScene scene(-0.9, 0.9, half);
  ZELTexturer::RGBImage colour;
  ZELTexturer::GreyImage mask;
  scene.texturer->LoadROI(colour, mask);
  const ZELTexturer::ROI& r = scene.Region();
  // The expected mask is scaled over the whole photograph and then read at the region's offset,
  // which is the order LoadROI has to keep.
  std::vector<std::uint8_t> scaled(160 * 120);
  ScaleMaskUp(half, scaled.data(), 160, 120);
  ASSERT_EQ(mask.Width(), r.width);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const int px = x + r.x0, py = y + r.y0;
      // The bounds are tested before the index is used. Rows are stored one after another, so
      // pixel (5, 35) is at 35 * 160 + 5 = 5605.
      const int expected = (px < 160 && py < 120 && scaled[static_cast<std::size_t>(py * 160 + px)] != 0) ? 255 : 0;
      ASSERT_EQ(mask.GetPixel(x, y).value, expected) << px << "," << py;
    }
}

TEST(TexturerLoadROI, AFailingFillKeepsTheCut) {
  // With a 1 everywhere there is no object pixel to take colours from. LoadROI must not let that
  // failure out, and the photograph's own colours have to remain.
  const auto background = Bytes(160, 120, [](int, int) -> std::uint8_t { return 1; });
  RoiScene scene(-0.9, 0.9, background);
  ZELTexturer::RGBImage colour;
  ZELTexturer::GreyImage mask;
  scene.texturer->LoadROI(colour, mask);
  const ZELTexturer::ROI& r = scene.Region();
  const ZELTexturer::RGBImage photo(scene.input.views[0].photo);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const bool inside = x + r.x0 < 160 && y + r.y0 < 120;
      ASSERT_EQ(colour.GetPixel(x, y), inside ? photo.GetPixel(x + r.x0, y + r.y0) : RGB(0, 0, 0));
    }
}

TEST(TexturerLoadROI, AViewOutsideItsPhotographIsEmpty) {
  // Columns from about 330 on: right of the 160-column photograph.
  RoiScene scene(-4.0, -3.0, CVGGenericImage2D());
  // Both images start with pixels, so their zero size afterwards shows that LoadROI emptied them.
  ZELTexturer::RGBImage colour = Photo(4, 4);
  ZELTexturer::GreyImage mask(4, 4);
  TraceCapture trace;
  scene.texturer->LoadROI(colour, mask);
  EXPECT_EQ(colour.Width() * colour.Height(), 0);
  EXPECT_EQ(mask.Width() * mask.Height(), 0);
  // A miss is no error: nothing is thrown, and the stored region itself shrinks to nothing.
  EXPECT_EQ(scene.Region().width, 0);
  EXPECT_EQ(scene.Region().height, 0);
  EXPECT_TRUE(HasLine(trace, "view 0 misses its photograph"));
}

TEST(TexturerLoadROI, AMissingPhotographThrows) {
  // The second empty image replaces the default photograph, so the failure comes from fetching the
  // colour image and not from the missing mask.
  RoiScene scene(-0.9, 0.9, CVGGenericImage2D(), CVGGenericImage2D());
  ZELTexturer::RGBImage colour;
  ZELTexturer::GreyImage mask;
  EXPECT_THROW(scene.texturer->LoadROI(colour, mask), CVGException);
}

// Bisection agrees with a linear search on ascending lists of every length
// up to 40.
TEST(TexturerSurface, FindIndexWeightEqualsALinearSearch) {
  // The fixed seed gives the same lists on each run.
  TestRandom random(7);
  for (int length = 0; length <= 40; ++length) {
    ZELTexturer::IndexWeightList list;
    int index = -1;
    for (int i = 0; i < length; ++i) {
      // Each step is at least 1, so indices rise strictly and no key occurs twice. Larger steps
      // leave gaps: steps 1, 3 and 2 give 0, 3 and 5, and the keys between them must not be found.
      index += 1 + static_cast<int>(random.Uniform(0, 3));
      list.push_back({index, 1.0 + i});
    }
    // Reaches two places beyond either end. For the empty list index is still -1, so the keys -2
    // to 1 are looked up in it.
    for (int key = -2; key <= index + 2; ++key) {
      const ZELTexturer::IndexWeight* expected = nullptr;
      // Must be a reference: the address of the list's own element is compared, and null stands
      // for a key that is absent.
      for (const auto& e : list)
        if (e.index == key) expected = &e;
      EXPECT_EQ(ZELTexturer::FindIndexWeight(list, key), expected) << length << " " << key;
    }
  }
}

ZELTriple<CVGPoint2D> Corners(double x0, double y0, double x1, double y1, double x2, double y2) {
  ZELTriple<CVGPoint2D> t;
  t[0] = CVGPoint2D(x0, y0);
  t[1] = CVGPoint2D(x1, y1);
  t[2] = CVGPoint2D(x2, y2);
  return t;
}

// Triangles seen by one view face-on (all at one depth), textured into two
// maps.
struct SurfaceScene {
  MemoryInput input;
  std::unique_ptr<ZELArrayTriangulation> surface;
  int views[1] = {0};

  explicit SurfaceScene(const Mesh& mesh) {
    surface = MakeSurface(mesh);
    input.views.push_back({FrontCamera(), Photo(64, 48), {}});
  }
};

// Right triangles with legs of 0.5, starting at x = -1, 0 and 1. They share no vertices, so
// triangle k owns the vertices 3k to 3k + 2 and can be assigned independently of the others.
Mesh ThreeTriangles() {
  Mesh m;
  for (int k = 0; k < 3; ++k) {
    const double x = -1.0 + k;
    m.vertices.emplace_back(x, 0, 0);
    m.vertices.emplace_back(x + 0.5, 0, 0);
    m.vertices.emplace_back(x, 0.5, 0);
    m.triangles.push_back({3 * k, 3 * k + 1, 3 * k + 2});
  }
  return m;
}

// Ties go to the lower target, a triangle no target sees to target 0.
TEST_F(Texturer, EachTriangleGoesToTheTargetThatSeesItBest) {
  // Triangle 0 covers 50 square texels in a and 200 in b, so b takes it. Triangle 1 covers 50 in
  // both and stays with a. Triangle 2 is in neither map and falls to target 0.
  SurfaceScene scene(ThreeTriangles());
  auto a = std::make_shared<ZELTriangleCornerMap>();
  auto b = std::make_shared<ZELTriangleCornerMap>();
  (*a)[0] = Corners(0, 0, 10, 0, 0, 10);
  (*b)[0] = Corners(0, 0, 20, 0, 0, 20);  // larger in b
  (*a)[1] = Corners(30, 30, 40, 30, 30, 40);
  (*b)[1] = Corners(30, 30, 40, 30, 30, 40);  // a tie
  ZELTexturer texturer(&scene.input, scene.views, scene.views + 1, scene.surface.get(), 64, false, 1, false);
  ZELTexturer::TargetList targets;
  targets.push_back(new ZELSTLMapTexModel(64, 64, a));
  targets.push_back(new ZELSTLMapTexModel(64, 64, b));
  texturer.SetTextureModels(targets);
  ASSERT_TRUE(texturer.BuildTextures());
  // A target lists just the triangles its map has corners for, so triangle 2 is in neither list
  // although it is given a texture later.
  ASSERT_EQ(texturer.VisibleTriangles()[0].size(), 2u);
  ASSERT_EQ(texturer.VisibleTriangles()[1].size(), 2u);

  ZELArrayTriangulation textured(scene.surface->GetVertexList(), scene.surface->GetTriangleList());
  TraceCapture trace;
  texturer.GetTexturedSurface(textured);
  // Texture 0 holds triangles 1 and 2, texture 1 triangle 0, in that order.
  const hvector<unsigned int> counts = textured.GetTextureTriangleCounts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(counts[1], 1u);
  // One flat list grouped by texture; the counts 2 and 1 divide it into {1, 2} and {0}.
  const hvector<unsigned int> ids = textured.GetTextureIds();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[1], 2u);
  EXPECT_EQ(ids[2], 0u);
  EXPECT_TRUE(HasLine(trace, "error permutation 0 is 1"));
  // Triangle 0's coordinates come from b.
  CVGPoint2D expected[3];
  ZELTriple<CVGPoint3D> p;
  scene.surface->GetTrianglePoints(0, p);
  std::as_const(texturer.TextureModels())[1]->ProjectToImage(0, p[0], p[1], p[2], expected);
  // Coordinate triangles follow the grouped order, not the surface's, so triangle 0 is found at
  // place 2.
  const ZELSimpleTriangle tc = textured.GetTexCoordTriangles()[2];
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(textured.GetTexCoord(tc[k])[0], expected[k].x, 1e-6);
    EXPECT_NEAR(textured.GetTexCoord(tc[k])[1], expected[k].y, 1e-6);
  }
}

// Two triangles sharing an edge: one coordinate index per vertex where the
// positions agree within 1e-6, two across a seam between targets.
TEST_F(Texturer, SharedVerticesShareCoordinatesExceptAcrossASeam) {
  // The diagonal from vertex 0 to vertex 2 is the shared edge; vertices 1 and 3 belong to one
  // triangle each.
  Mesh m;
  m.vertices = {CVGPoint3D(0, 0, 0), CVGPoint3D(0.5, 0, 0), CVGPoint3D(0.5, 0.5, 0), CVGPoint3D(0, 0.5, 0)};
  m.triangles = {{0, 1, 2}, {0, 2, 3}};
  // Without the seam b stays empty and both triangles go to a. The shared corner is then off by
  // 3e-5 / 64, about 4.7e-7, which is below the tolerance, so 4 coordinates remain. With it,
  // triangle 1 covers 450 square texels in b against 200 in a, and two separate sets of 3 make 6.
  for (const bool seam : {false, true}) {
    SurfaceScene scene(m);
    auto a = std::make_shared<ZELTriangleCornerMap>();
    auto b = std::make_shared<ZELTriangleCornerMap>();
    (*a)[0] = Corners(0, 0, 20, 0, 20, 20);
    (*a)[1] = Corners(0, 0, 20, 20 + 3e-5, 0, 20);  // the shared corner 3e-5 texels off
    if (seam) {
      (*b)[1] = Corners(30, 0, 60, 30, 30, 30);  // larger: b wins triangle 1
    }
    ZELTexturer texturer(&scene.input, scene.views, scene.views + 1, scene.surface.get(), 64, false, 1, false);
    ZELTexturer::TargetList targets;
    targets.push_back(new ZELSTLMapTexModel(64, 64, a));
    targets.push_back(new ZELSTLMapTexModel(64, 64, b));
    texturer.SetTextureModels(targets);
    ASSERT_TRUE(texturer.BuildTextures());
    ZELArrayTriangulation textured(scene.surface->GetVertexList(), scene.surface->GetTriangleList());
    texturer.GetTexturedSurface(textured);
    EXPECT_EQ(textured.GetTexCoords().size(), seam ? 6u : 4u) << seam;
  }
}

TEST_F(Texturer, TargetsAndTheCanvas) {
  const auto surface = MakeSurface(Sphere(CVGPoint3D(0, 0, 0), 1.0, 6, 8));
  MemoryInput input;
  input.views.push_back({FrontCamera(), {}, {}});
  const int views[] = {0};
  int deletions = 0;
  {
    ZELTexturer texturer(&input, views, views + 1, surface.get(), 64, false, 1, false);
    ZELTexturer::TargetList targets;
    // The plain pointers are kept for comparing identity and order later; the texturer becomes the
    // owner.
    ZELTextureRenderModel* wide = new RecordingTarget(300, 100, &deletions);
    ZELTextureRenderModel* tall = new RecordingTarget(50, 700, &deletions);
    targets.push_back(wide);
    targets.push_back(tall);
    const ZELTexturer::TargetList callers = targets;
    texturer.SetTextureModels(targets);
    // The caller's list is emptied, so the targets do not end up with two owners.
    EXPECT_TRUE(targets.empty());
    EXPECT_EQ(callers.size(), 2u);  // the caller's former list is the texturer's now
    ASSERT_EQ(texturer.TextureModels().size(), 2u);
    EXPECT_EQ(texturer.TextureModels()[0], wide);
    int w = 0, h = 0;
    GetGLCanvasSize(w, h);
    EXPECT_GE(std::min(w, h), 700);
    EXPECT_GE(std::min(w, h), texturer.GetCanvasSize());
    // The sphere is only about 170 pixels across in the view, so the 700 reached above must come
    // from the tall target, not from the region.
    EXPECT_LT(texturer.GetCanvasSize(), 700);
    TraceCapture trace;
  }
  EXPECT_EQ(deletions, 2);

  // Small targets: the region sizes the canvas.
  ReleaseGLCanvas();
  // Without the release above, the canvas left by the first half could satisfy the last checks by
  // its size alone.
  ZELTexturer texturer(&input, views, views + 1, surface.get(), 64, false, 1, false);
  ZELTexturer::TargetList targets;
  targets.push_back(new RecordingTarget(8, 8, nullptr));
  texturer.SetTextureModels(targets);
  int w = 0, h = 0;
  GetGLCanvasSize(w, h);
  EXPECT_GE(std::min(w, h), texturer.GetCanvasSize());
  EXPECT_GT(texturer.GetCanvasSize(), 8);
}

TEST_F(Texturer, DestroyingDeletesTheTargetsOnlyWhileItOwnsThem) {
  const auto surface = MakeSurface(Sphere(CVGPoint3D(0, 0, 0), 1.0, 6, 8));
  MemoryInput input;
  input.views.push_back({FrontCamera(), {}, {}});
  const int views[] = {0};
  int deletions = 0;
  {
    // Outlives the texturer in the inner block, because the messages are written while that is
    // being destroyed.
    TraceCapture trace;
    {
      ZELTexturer texturer(&input, views, views + 1, surface.get(), 64, false, 1, false);
      ZELTexturer::TargetList targets;
      targets.push_back(new RecordingTarget(16, 16, &deletions));
      targets.push_back(new RecordingTarget(16, 16, &deletions));
      texturer.SetTextureModels(targets);
    }
    EXPECT_EQ(deletions, 2);
    // Exactly two such lines, so together with the two checks below no target is reported twice.
    EXPECT_EQ(std::count_if(trace.lines.begin(), trace.lines.end(),
                            [](const std::string& l) { return l.find("texture model.") != std::string::npos; }),
              2);
    EXPECT_TRUE(HasLine(trace, "just deleted 1/2 texture model."));
    EXPECT_TRUE(HasLine(trace, "just deleted 2/2 texture model."));
  }
  deletions = 0;
  // Declared outside the block, so the list is still there when the texturer is gone.
  ZELTexturer::TargetList released;
  {
    ZELTexturer texturer(&input, views, views + 1, surface.get(), 64, false, 1, false);
    ZELTexturer::TargetList targets;
    targets.push_back(new RecordingTarget(16, 16, &deletions));
    texturer.SetTextureModels(targets);
    // Hands the list back and ends the ownership; from here on the caller has to delete the
    // target, as is done at the end.
    released = texturer.ReleaseTextureModels();
    EXPECT_FALSE(texturer.OwnsTextureModels());
  }
  EXPECT_EQ(deletions, 0);
  ASSERT_EQ(released.size(), 1u);
  delete std::as_const(released)[0];
  EXPECT_EQ(deletions, 1);
}

TEST_F(Texturer, BuildTexturesPreparesMergingOnce) {
  const auto surface = MakeSurface(Sphere(CVGPoint3D(0, 0, 0), 1.0, 6, 8));
  MemoryInput input;
  input.views.push_back({FrontCamera(), {}, {}});
  input.views.push_back({FrontCamera(7), {}, {}});
  const int views[] = {1, 0};
  for (const bool boosting : {true, false}) {
    // The divisor 7 is used as given just without boosting; with it the blenders must show 20
    // instead.
    ZELTexturer texturer(&input, views, views + 2, surface.get(), 64, false, 7, boosting);
    ZELTexturer::TargetList targets;
    // Kept to read the counter later; it stays valid while the texturer, its owner, lives.
    auto* recording = new RecordingTarget(16, 16, nullptr);
    targets.push_back(recording);
    targets.push_back(new RecordingTarget(16, 16, nullptr));
    texturer.SetTextureModels(targets);
    ASSERT_TRUE(texturer.BuildTextures());
    // The repeated call must succeed without a second visibility pass and without adding blenders:
    // there is still one for each of the two targets.
    ASSERT_TRUE(texturer.BuildTextures());
    EXPECT_EQ(recording->visibilityPasses, 1);  // the filled list is kept
    EXPECT_EQ(texturer.VisibleTriangles()[0].size(), static_cast<std::size_t>(surface->GetTriangleCount()));
    ASSERT_EQ(texturer.NonLinearBlenders().size(), 2u);
    ASSERT_EQ(texturer.Blenders().size(), 2u);
    for (const auto& b : texturer.NonLinearBlenders()) EXPECT_EQ(b.GetDivisor(), boosting ? 20 : 7);
    // Building leaves the merge at its start: position 0 in the view list, and the pointer on the
    // list's first entry, which is view 1.
    EXPECT_EQ(texturer.CurrentView(), 0);
    EXPECT_EQ(texturer.CurrentImage(), views);
    EXPECT_GT(texturer.MaxViewScale(), 0);
    // Flat faces have less area than the unit sphere's 4 * pi, about 12.57, and the mesh is
    // coarse, hence the wide allowance of 20 percent, about 2.5.
    EXPECT_NEAR(texturer.TotalArea(), 4 * M_PI, 4 * M_PI * 0.2);
  }
}

TEST_F(Texturer, WithoutViewsThereIsNothingToBuild) {
  const auto surface = MakeSurface(Sphere(CVGPoint3D(0, 0, 0), 1.0, 6, 8));
  MemoryInput input;
  const int views[] = {0};
  // Both ends of the range are the same pointer, so it is empty and the number in the array is not
  // used. Even with a target set, no canvas may be made.
  ZELTexturer texturer(&input, views, views, surface.get(), 64, false, 1, false);
  ZELTexturer::TargetList targets;
  targets.push_back(new RecordingTarget(32, 32, nullptr));
  texturer.SetTextureModels(targets);
  EXPECT_FALSE(texturer.BuildTextures());
  EXPECT_FALSE(HasGLCanvas());
}

// The box stays inverted, minimum above maximum, which is how an empty surface can be recognised.
// Its extent would come out as -2e12, so the box must not be used as a size without checking.
TEST(TexturerSurface, AnEmptySurfaceLeavesTheBoxAtItsStartValues) {
  ZELTexturer texturer;
  texturer.ComputeBoundingBox();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(texturer.BoxMin()[k], 1e12);
    EXPECT_EQ(texturer.BoxMax()[k], -1e12);
  }
  EXPECT_EQ(texturer.Surface().GetTriangleCount(), 0);
}

}  // namespace
