// The calibration-mat fixture renderer: its truth against the camera
// library, its pixels against its truth, degradations, objects, EXIF, the
// mesh readers on damaged input, and the command line.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>

#include "cameras/CVGCameraModel.h"
#include "core/CVGPrivateTemp.h"
#include "imaging/CVGImageIO.h"
#include "imaging/ImageCameraInfo.h"
#include "tests/support/FileText.h"
#include "tests/support/MatFixture.h"

namespace {

using namespace matfixture;
using RGB8 = CVGPixelOf<CVGRGBCl, char>;

// Builds mat scenes in memory, renders them or asks only for their truth, and holds pixels, truth
// and camera projection against one another. Tests that need a view start from MatScene and change
// fields before calling SceneTruth or RenderScene, since both work from the scene they are given.
// Pixel checks go through Grey and MeasureDot, which turn ink coverage back into a position and an
// area. Tests that write files do so inside a TempFolder, and the command line is run through
// RenderFixtureStatus. The tests share no state, so they can run in any order.
Scene MatScene(int width, int height, double focal35, double azimuth, double elevation, double roll,
               double share) {
  Scene scene;
  scene.width = width;
  scene.height = height;
  // The longer side is passed, so a portrait scene gets the same focal length in pixels as its
  // landscape twin.
  const double f = FocalPixelsFrom35mm(focal35, std::max(width, height));
  // The distance is solved for this very focal length and these angles. Changing either
  // afterwards, without solving again, loses the requested share of the image width.
  scene.camera = LookAtCamera(width, height, f, azimuth, elevation, roll,
                              DistanceForMatWidth(width, height, f, azimuth, elevation, roll, share));
  return scene;
}

// Unweighted mean of the three channels, to match the means of the paper and ink colours that the
// tests work out the same way.
double Grey(const CVGGenericImage2D& image, int x, int y) {
  const RGB8 p = CVGMemoryArray2D<RGB8>(image).GetPixel(x, y);
  return (p.r + p.g + p.b) / 3.0;
}

TEST(RenderFixture, TruthIsTheCameraLibraryProjection) {
  // The fixed seed repeats the same 40 scenes on each run of a build, so a failing trial number
  // can be run again.
  std::mt19937 random(18);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    // Focal lengths run from 24 to 100, elevations from 20 to 70 degrees, rolls from -30 to 30 and
    // mat shares from 0.5 to 0.95.
    Scene scene = MatScene(trial % 2 ? 2048 : 1536, trial % 2 ? 1536 : 1024, 24 + 76 * unit(random),
                           360 * unit(random), 20 + 50 * unit(random), -30 + 60 * unit(random),
                           0.5 + 0.45 * unit(random));
    // Unequal focal lengths, and below a shifted principal point, catch code that mixes up the
    // axes or assumes the image centre. Trials 0, 15 and 30 have both.
    if (trial % 3 == 0) scene.camera.fy = scene.camera.fx * 1.003;
    if (trial % 5 == 0) scene.camera.x0 += 7.25;
    const Truth truth = SceneTruth(scene);
    const CVGPerspectiveCameraModel camera = CameraModelOf(scene.camera);
    // Fatal, because an empty list of dots would let the loop below pass without checking
    // anything.
    ASSERT_EQ(truth.dots.size(), 60u);
    for (const DotTruth& dot : truth.dots) {
      const CVGPoint2D p = camera.Project(CVGPoint3D(dot.matX, dot.matY, 0));
      EXPECT_NEAR(dot.projectedCentre[0], p.x, 1e-9);
      EXPECT_NEAR(dot.projectedCentre[1], p.y, 1e-9);
    }
    // The camera stands above the mat: the z-up mat frame.
    const CVGPoint3D centre = camera.CameraCentre();
    EXPECT_GT(centre.z, 0);
    EXPECT_NEAR(truth.cameraCentre[0], centre.x, 1e-9);
    EXPECT_NEAR(truth.cameraCentre[2], centre.z, 1e-9);
  }
}

TEST(RenderFixture, DistortedTruthFollowsTheRadialModel) {
  Scene scene = MatScene(1536, 1024, 28, 40, 35, 10, 0.9);
  scene.camera.k1 = -0.05;
  scene.camera.k2 = 0.01;
  const CVGPerspectiveCameraModel camera = CameraModelOf(scene.camera);
  const Camera& c = scene.camera;
  for (const DotTruth& dot : SceneTruth(scene).dots) {
    const CVGPoint2D p = camera.Project(CVGPoint3D(dot.matX, dot.matY, 0));
    const double du = p.x - c.x0, dv = p.y - c.y0;
    // Each offset is divided by its own focal length, so r2 is in the lens model's units and not
    // in pixels.
    const double r2 = (du / c.fx) * (du / c.fx) + (dv / c.fy) * (dv / c.fy);
    // With r2 = 0.25 this gives 1 - 0.0125 + 0.000625 = 0.988125, a pull of about 1.2% towards the
    // principal point.
    const double D = 1 + c.k1 * r2 + c.k2 * r2 * r2;
    EXPECT_NEAR(dot.projectedCentre[0], c.x0 + du * D, 1e-9);
    EXPECT_NEAR(dot.projectedCentre[1], c.y0 + dv * D, 1e-9);
  }
}

TEST(RenderFixture, LookAtCameraAndMatWidth) {
  const Scene scene = MatScene(2048, 1536, 50, 120, 55, 0, 0.6);
  double lo = 1e9, hi = -1e9;
  // Steps of 0.1 degree miss an extreme of the rim by about 0.05 degree at most. That costs some
  // 4e-7 of the half width, within the 1e-6 allowed below.
  for (int i = 0; i < 3600; ++i) {
    const double a = i * 2 * std::numbers::pi / 3600;
    std::array<double, 2> uv{};
    ASSERT_TRUE(ProjectPoint(scene.camera, {std::cos(a), std::sin(a), 0}, uv));
    lo = std::min(lo, uv[0]);
    hi = std::max(hi, uv[0]);
  }
  EXPECT_NEAR((hi - lo) / 2048, 0.6, 1e-6);
  // The target is seen at the principal point; the mat's +z is the image's up.
  std::array<double, 2> centre{}, above{};
  ASSERT_TRUE(ProjectPoint(scene.camera, {0, 0, 0}, centre));
  ASSERT_TRUE(ProjectPoint(scene.camera, {0, 0, 0.1}, above));
  // Pixel centres lie at whole numbers, so the middle of 2048 columns is (2048 - 1) / 2 = 1023.5,
  // and of 1536 rows 767.5.
  EXPECT_NEAR(centre[0], 1023.5, 1e-9);
  EXPECT_NEAR(centre[1], 767.5, 1e-9);
  // Image rows count downwards, so a point higher above the mat has the smaller v.
  EXPECT_LT(above[1], centre[1]);
  EXPECT_NEAR(above[0], centre[0], 1e-6);
}

// Darkness-weighted centroid and area of the dot near its truth.
struct Measured {
  double x = 0, y = 0, area = 0;
};

// Sums pixel positions weighted by darkness and divides by the total weight. Paper and ink must
// differ and the window must hold some darkness, as both serve as divisors.
Measured MeasureDot(const CVGGenericImage2D& image, const DotTruth& dot, double paper, double ink) {
  // The radius of a circle of equal area, widened for discs seen as ellipses and for soft edges:
  // an area of 314 gives 10, so a reach of 18. A much larger reach would take in neighbouring
  // dots.
  const double reach = 1.6 * std::sqrt(dot.area / std::numbers::pi) + 2;
  Measured m;
  double sum = 0;
  const int x0 = std::max(0, static_cast<int>(dot.discCentroid[0] - reach));
  // The cast drops the fraction, so one is added to keep the last column that the reach touches.
  // The min and max keep the window inside the image.
  const int x1 = std::min(image.Width() - 1, static_cast<int>(dot.discCentroid[0] + reach) + 1);
  const int y0 = std::max(0, static_cast<int>(dot.discCentroid[1] - reach));
  const int y1 = std::min(image.Height() - 1, static_cast<int>(dot.discCentroid[1] + reach) + 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      if (std::hypot(x - dot.discCentroid[0], y - dot.discCentroid[1]) > reach) continue;
      // With paper 200 and ink 25, a grey of 112.5 counts as half a pixel of ink. The clamp stops
      // pixels brighter than paper from pulling the centroid with negative weights.
      const double w = std::clamp((paper - Grey(image, x, y)) / (paper - ink), 0.0, 1.0);
      sum += w;
      m.x += w * x;
      m.y += w * y;
    }
  m.x /= sum;
  m.y /= sum;
  // Full ink weighs 1 and a half-covered edge pixel 0.5, so the sum is itself the area in pixels.
  m.area = sum;
  return m;
}

TEST(RenderFixture, PixelsAgreeWithTruth) {
  // Coverage-weighted dots reproduce the projected discs' area and centroid,
  // with and without lens distortion (inverted per sample).
  for (double k1 : {0.0, 0.05, -0.05}) {
    SCOPED_TRACE(k1);
    Scene scene = MatScene(1536, 1024, 35, 200, 50, 5, 0.8);
    scene.camera.k1 = k1;
    const Render render = RenderScene(scene);
    const double paper = (scene.paper.r + scene.paper.g + scene.paper.b) / 3;
    const double ink = (scene.ink.r + scene.ink.g + scene.ink.b) / 3;
    int measured = 0;
    for (const DotTruth& dot : render.truth.dots) {
      // A dot that is cut or hidden shows only part of its ink and cannot match its whole disc.
      if (!dot.visible) continue;
      ++measured;
      const Measured m = MeasureDot(render.image, dot, paper, ink);
      EXPECT_NEAR(m.x, dot.discCentroid[0], 0.03) << dot.cell;
      EXPECT_NEAR(m.y, dot.discCentroid[1], 0.03) << dot.cell;
      // One per cent plus one pixel, so small dots get room for rounding: a dot of 400 pixels may
      // be off by 5.
      EXPECT_NEAR(m.area, dot.area, 0.01 * dot.area + 1.0) << dot.cell;
    }
    // Keeps the skip above from emptying the test: at most 4 of the mat's 60 dots may go
    // unmeasured.
    EXPECT_GE(measured, 56);
  }
}

TEST(RenderFixture, DotsOutsideTheFrameAreNotVisible) {
  Scene scene = MatScene(1536, 1024, 35, 0, 45, 0, 0.9);
  // Replaces the camera but keeps the focal length from MatScene. The counts at the end make sure
  // that this view both keeps and loses dots.
  scene.camera = LookAtCamera(1536, 1024, scene.camera.fx, 0, 45, 0, 1.6, 0.9, 0.3);
  const Truth truth = SceneTruth(scene);
  int visible = 0, cut = 0;
  for (const DotTruth& dot : truth.dots) {
    // A margin of 5 pixels inside the outermost pixel centres, 1535 and 1023. Only visible dots
    // are held to it; a dot that is not visible may still have its centre in the frame.
    const bool inFrame = dot.discCentroid[0] > 5 && dot.discCentroid[0] < 1530 &&
                         dot.discCentroid[1] > 5 && dot.discCentroid[1] < 1018;
    if (dot.visible) {
      ++visible;
      EXPECT_TRUE(inFrame) << dot.cell;
      EXPECT_EQ(dot.visibleFraction, 1.0);
    } else {
      ++cut;
    }
  }
  EXPECT_GT(visible, 10);
  EXPECT_GT(cut, 5);
}

TEST(RenderFixture, ObjectsHideDotsAndShowTheirColour) {
  Scene scene = MatScene(1024, 768, 35, 0, 30, 0, 0.9);
  Box box;
  box.centre = {0.3, 0, 0.3};
  // Half the height equals the centre's z, so the box stands on the mat and its top lies at 0.6.
  // The ball likewise touches the mat, with its top at 0.4.
  box.halfSize = {0.15, 0.5, 0.3};
  scene.boxes.push_back(box);
  Sphere ball;
  ball.centre = {-0.2, 0.75, 0.2};
  ball.radius = 0.2;
  scene.spheres.push_back(ball);
  MeshObject mesh;
  // A tetrahedron whose corners run anticlockwise seen from outside. Scaled by 0.2, its three legs
  // start at the offset below.
  mesh.mesh = ParseOFF("OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n");
  mesh.scale = 0.2;
  mesh.offset = {-0.1, -0.7, 0};
  scene.meshes.push_back(mesh);
  const Render render = RenderScene(scene);
  int hidden = 0;
  for (const DotTruth& dot : render.truth.dots) {
    // Counts partly covered dots too, so this can exceed the number of dots fully out of sight.
    if (dot.visibleFraction < 1) ++hidden;
    // Dots behind the box (camera on the +x side, looking towards -x).
    if (dot.matX < 0 && std::abs(dot.matY) < 0.3) {
      EXPECT_FALSE(dot.visible) << dot.cell;
    }
  }
  EXPECT_GT(hidden, 4);
  // The box's top face: a pixel there is the box's colour, shaded.
  std::array<double, 2> top{}, ballTop{}, meshPoint{};
  ASSERT_TRUE(ProjectPoint(scene.camera, {0.3, 0, 0.6}, top));
  ASSERT_TRUE(ProjectPoint(scene.camera, {-0.2, 0.75, 0.4}, ballTop));
  // In the mesh's own units this is (0.15, 0.15, 0.5). These add up to 0.8, below 1, so the point
  // lies inside the solid and its pixel shows a face in front of it.
  ASSERT_TRUE(ProjectPoint(scene.camera, {-0.1 + 0.03, -0.7 + 0.03, 0.1}, meshPoint));
  const CVGMemoryArray2D<RGB8> image(render.image);
  // Two rows further down stays on the top face. The ball needs a similar step to get clear of its
  // outline.
  const RGB8 boxPixel = image.GetPixel(static_cast<int>(std::lround(top[0])), static_cast<int>(std::lround(top[1])) + 2);
  // Shading changes the brightness, so the test asks which channel leads and by how much, not for
  // an exact colour.
  EXPECT_GT(boxPixel.r, boxPixel.b + 40);
  const RGB8 ballPixel = image.GetPixel(static_cast<int>(std::lround(ballTop[0])), static_cast<int>(std::lround(ballTop[1])) + 3);
  EXPECT_GT(ballPixel.b, ballPixel.r + 40);
  const RGB8 meshPixel = image.GetPixel(static_cast<int>(std::lround(meshPoint[0])), static_cast<int>(std::lround(meshPoint[1])));
  EXPECT_GT(meshPixel.g, meshPixel.b + 20);
}

TEST(RenderFixture, DeterministicAndDegraded) {
  Scene scene = MatScene(640, 480, 35, 10, 45, 0, 0.8);
  // Rendered before the noise is switched on, as the reference from which the noise is measured
  // below.
  const Render clean = RenderScene(scene);
  scene.noiseSigma = 4;
  scene.seed = 7;
  const Render a = RenderScene(scene), b = RenderScene(scene);
  scene.seed = 8;
  const Render c = RenderScene(scene);
  const CVGMemoryArray2D<RGB8> ia(a.image), ib(b.image), ic(c.image), clean8(clean.image);
  EXPECT_TRUE(std::equal(ia.cbegin(), ia.cend(), ib.cbegin()));
  // Only the seed differs between these two, so equal pixels would mean that it is ignored.
  EXPECT_FALSE(std::equal(ia.cbegin(), ia.cend(), ic.cbegin()));
  // Noise of sigma 4 levels.
  double sum = 0, sum2 = 0;
  const std::size_t n = static_cast<std::size_t>(640) * 480;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(ia.cbegin()[i].g) - clean8.cbegin()[i].g;
    sum += d;
    sum2 += d * d;
  }
  // Over 307200 pixels the mean of such noise strays by only about 4 / 554 = 0.007, so 0.1 leaves
  // ample room.
  EXPECT_NEAR(sum / n, 0, 0.1);
  // The root mean square equals sigma here because the mean was just found to be close to 0.
  EXPECT_NEAR(std::sqrt(sum2 / n), 4, 0.3);

  // A gradient from 0.8 to 1.2 along x, and blur keeping the dots' centroids.
  Scene graded = MatScene(640, 480, 35, 10, 90 - 1e-7, 0, 0.6);
  graded.gradient = 0.2;
  graded.paper = {200, 200, 200};
  graded.blurSigma = 1.5;
  const Render g = RenderScene(graded);
  EXPECT_NEAR(Grey(g.image, 0, 240), 0.8 * 150, 1.5);      // table at the left edge
  EXPECT_NEAR(Grey(g.image, 639, 240), 1.2 * 150, 1.5);    // and at the right
  for (const DotTruth& dot : g.truth.dots) {
    if (!dot.visible) continue;
    // The gradient's factor at the dot's column: 1 at the middle, 319.5, and 1.1 at column 479.25.
    const double f = 1 + 0.2 * (dot.discCentroid[0] - 319.5) / 319.5;
    // Light scales paper and ink alike, so both references take the factor; otherwise the weights
    // would not run from 0 to 1.
    const Measured m = MeasureDot(g.image, dot, 200 * f, 25 * f);
    // Looser than the 0.03 used without a gradient, because the light still varies across a dot
    // while f is taken at its centre.
    EXPECT_NEAR(m.x, dot.discCentroid[0], 0.15) << dot.cell;
    EXPECT_NEAR(m.y, dot.discCentroid[1], 0.15) << dot.cell;
  }
}

TEST(RenderFixture, LensGridAndLargeDots) {
  Scene scene = MatScene(800, 800, 35, 0, 90 - 1e-7, 0, 0.6);
  scene.figure = Figure::LensGrid;
  Truth truth = SceneTruth(scene);
  // Nine columns by twelve rows, 2/9 apart and centred on the origin, so the first dot lies 4
  // steps out in x and 5.5 in y.
  ASSERT_EQ(truth.dots.size(), 108u);
  EXPECT_NEAR(truth.dots[0].matX, -8.0 / 9, 1e-12);
  EXPECT_NEAR(truth.dots[0].matY, -5.5 * 2 / 9, 1e-12);
  scene.landscapeGrid = true;
  truth = SceneTruth(scene);
  // A quarter turn takes (x, y) to (-y, x), so the first dot's -5.5 steps in y become +5.5 in x.
  EXPECT_NEAR(truth.dots[0].matX, 5.5 * 2 / 9, 1e-12);
  EXPECT_NEAR(truth.dots[0].matY, -8.0 / 9, 1e-12);

  Scene mat = MatScene(800, 600, 35, 0, 60, 0, 0.8);
  mat.allDotsLarge = true;
  const Truth large = SceneTruth(mat);
  for (const DotTruth& dot : large.dots) {
    EXPECT_TRUE(dot.large);
    EXPECT_NEAR(dot.radius, 0.12224 * 0.65 / 2, 1e-6);
  }
  mat.allDotsLarge = false;
  const Truth printed = SceneTruth(mat);
  // Small dots have 0.66 of the large radius: about 0.0262 against 0.0397. Dot 0 is printed large
  // and dot 1 small.
  EXPECT_NEAR(printed.dots[1].radius, 0.66 * 0.12224 * 0.65 / 2, 1e-6);
  EXPECT_FALSE(printed.dots[1].large);
  EXPECT_TRUE(printed.dots[0].large);
}

// A folder of its own for one test, deleted with its contents when the object goes out of scope,
// also when an ASSERT leaves the test early.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::filesystem::path file;
    const int fd = CVGCreatePrivateFile(CVGEnsurePrivateTempFolder(), "render-test", "", file);
    // EXPECT and not ASSERT, since a fatal assertion returns from the function and cannot be used
    // in a constructor.
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The file served only to obtain an unused name. It has to go first, because a directory
    // cannot be created where a file stands.
    std::filesystem::remove(file);
    path = file;
    std::filesystem::create_directory(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

TEST(RenderFixture, WritesPngAndJpegWithExif) {
  TempFolder folder;
  Scene scene = MatScene(400, 300, 35, 10, 45, 0, 0.8);
  scene.exif.write = true;
  scene.exif.focalMm = 6.1;
  scene.exif.focal35mm = 34;
  scene.exif.sensorWidthMm = 6.4;
  scene.exif.make = "Brelmont";
  scene.exif.model = "Fixture 1";
  const Render render = RenderScene(scene);
  WriteImage(render, scene, folder.path / "mat.png");
  WriteImage(render, scene, folder.path / "mat.jpg", 95);
  const CVGMemoryArray2D<RGB8> png(CVGImageIO::Load(folder.path / "mat.png"));
  const CVGMemoryArray2D<RGB8> original(render.image);
  // PNG is lossless, so pixels must match exactly. The JPEG is held only to its size and its EXIF
  // data.
  EXPECT_TRUE(std::equal(png.cbegin(), png.cend(), original.cbegin()));
  const CVGGenericImage2D jpeg = CVGImageIO::Load(folder.path / "mat.jpg");
  EXPECT_EQ(jpeg.Width(), 400);
  EXPECT_EQ(jpeg.Height(), 300);
  ImageCameraInfo info;
  ASSERT_TRUE(ReadImageCameraInfo((folder.path / "mat.jpg").c_str(), info));
  // EXIF stores the focal length as a fraction, hence a tolerance, but the 35 mm equivalent as a
  // whole number, which must match exactly.
  EXPECT_NEAR(info.FocalLengthMm, 6.1, 1e-4);
  EXPECT_EQ(info.FocalLength35mm, 34);
  EXPECT_NEAR(info.SensorWidthMm, 6.4, 1e-3);
  EXPECT_STREQ(info.MakeText.data(), "Brelmont");
  EXPECT_STREQ(info.ModelText.data(), "Fixture 1");
  EXPECT_THROW(WriteImage(render, scene, folder.path / "mat.bmp"), MatFixtureError);
}

// Shadows: only the mat, the table and the card darken, by the shadow's
// share, and the shadow of the box's top centre lies where the light puts it.
TEST(RenderFixture, ShadowsFallAlongTheLight) {
  Scene scene = MatScene(640, 480, 35, 225, 40, 0, 0.8);
  // One sample per pixel makes a pixel either wholly lit or wholly shadowed. Averaged edge pixels
  // would fail the exact halving below.
  scene.supersampling = 1;
  Box box;
  box.centre = {0, 0, 0.3};
  box.halfSize = {0.15, 0.15, 0.3};
  scene.boxes.push_back(box);
  scene.table = {180, 170, 160};
  const Render plain = RenderScene(scene);
  scene.shadow = 0.5;
  const Render shaded = RenderScene(scene);
  const CVGMemoryArray2D<RGB8> a(plain.image), b(shaded.image);
  int darkened = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const RGB8 p = a.GetPixel(x, y), q = b.GetPixel(x, y);
      if (p == q) continue;
      ++darkened;
      ASSERT_NE(shaded.classes.GetPixel(x, y).value, static_cast<std::uint8_t>(PixelClass::Object));
      EXPECT_NEAR(q.g, 0.5 * p.g, 1.0) << x << "," << y;
    }
  EXPECT_GT(darkened, 500);
  // The light direction (0.4, 0.3, 0.85) made unit length: 0.16 + 0.09 + 0.7225 = 0.9725.
  const double l[3] = {0.4 / std::sqrt(0.9725), 0.3 / std::sqrt(0.9725), 0.85 / std::sqrt(0.9725)};
  // Distance along the light from the box's top, at 0.6, down to the mat. The shadow then lands at
  // about (-0.28, -0.21), outside the box's footprint of 0.15.
  const double t = 0.6 / l[2];
  std::array<double, 2> uv{};
  ASSERT_TRUE(ProjectPoint(scene.camera, {-t * l[0], -t * l[1], 0}, uv));
  const int u = static_cast<int>(std::lround(uv[0])), v = static_cast<int>(std::lround(uv[1]));
  ASSERT_NE(shaded.classes.GetPixel(u, v).value, static_cast<std::uint8_t>(PixelClass::Object));
  EXPECT_NEAR(b.GetPixel(u, v).g, 0.5 * a.GetPixel(u, v).g, 1.0);
  // Needed beside the check above, whose tolerance of one level would accept an unchanged pixel if
  // it were nearly black.
  EXPECT_LT(b.GetPixel(u, v).g, a.GetPixel(u, v).g);
}

TEST(RenderFixture, BadScenesAreRefused) {
  Scene scene = MatScene(100, 100, 35, 0, 45, 0, 0.8);
  // Takes its scene by value, and each case starts again from the good one, so a refusal can come
  // only from the field just changed.
  auto refused = [](Scene s) { EXPECT_THROW(RenderScene(s), MatFixtureError); };
  Scene s = scene;
  s.width = 0;
  refused(s);
  s = scene;
  s.camera.fx = -1;
  refused(s);
  s = scene;
  // NaN compares false with any number, so simple range comparisons may miss it.
  s.camera.R[4] = std::nan("");
  refused(s);
  s = scene;
  s.supersampling = 0;
  refused(s);
  s = scene;
  // At 1.0 the light would fall to 1 - 1 = 0 at one edge.
  s.gradient = 1.0;
  refused(s);
  s = scene;
  s.shadow = 1.5;
  refused(s);
}

TEST(MeshFiles, ValidFiles) {
  const Mesh quad = ParseOFF("OFF # a square\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3 255 0 0\n");
  EXPECT_EQ(quad.vertices.size(), 4u);
  ASSERT_EQ(quad.triangles.size(), 2u);
  // Faces are split as a fan from their first corner: 0 1 2, then 0 2 3. The colour after the
  // indices is ignored.
  EXPECT_EQ(quad.triangles[1], (std::array<int, 3>{0, 2, 3}));
  const Mesh inline_ = ParseOFF("OFF 3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 2 1 0\n");
  EXPECT_EQ(inline_.triangles.size(), 1u);
  const Mesh obj = ParseOBJ(
      "# cube corner\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\nv 0 1 0\n"
      "f 1/1/1 2/1/1 3/1/1\nf -4//1 -2//1 -1//1\ng rest\nusemtl none\n");
  EXPECT_EQ(obj.vertices.size(), 4u);
  ASSERT_EQ(obj.triangles.size(), 2u);
  // OBJ indices start at 1 and negative ones count back from the latest vertex: with four
  // vertices, -4, -2 and -1 become 0, 2 and 3.
  EXPECT_EQ(obj.triangles[1], (std::array<int, 3>{0, 2, 3}));
}

TEST(MeshFiles, DamagedFilesAreRefused) {
  struct Case {
    const char* name;
    bool off;
    const char* text;
    const char* message;
  };
  // Each message pins down which check must fire, so a file refused for another reason still
  // fails. Values that overflow, such as 1e999 or the twenty nines, must be refused as unreadable,
  // not cut to the nearest limit.
  const Case cases[] = {
      {"empty", true, "", "header"},
      {"no header", true, "3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "header"},
      {"no counts", true, "OFF\n", "truncated"},
      {"one count", true, "OFF\n3\n", "bad counts"},
      {"negative vertices", true, "OFF\n-3 1 0\n", "bad counts"},
      {"no faces", true, "OFF\n3 0 0\n0 0 0\n1 0 0\n0 1 0\n", "bad counts"},
      {"count not a number", true, "OFF\nthree 1 0\n", "bad integer"},
      {"huge counts", true, "OFF\n2000000000 2000000000 0\n0 0 0\n", "truncated"},
      {"truncated vertices", true, "OFF\n4 1 0\n0 0 0\n1 0 0\n0 1 0\n", "truncated"},
      {"truncated faces", true, "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "truncated"},
      {"short vertex", true, "OFF\n3 1 0\n0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "three coordinates"},
      {"bad number", true, "OFF\n3 1 0\n0 0 0x\n1 0 0\n0 1 0\n3 0 1 2\n", "bad number"},
      {"not finite", true, "OFF\n3 1 0\n0 0 nan\n1 0 0\n0 1 0\n3 0 1 2\n", "bad number"},
      {"two-corner face", true, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n", "at least three"},
      {"face short of indices", true, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n4 0 1 2\n", "missing vertex"},
      {"index too large", true, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "out of range"},
      {"negative index", true, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n", "out of range"},
      {"obj no faces", false, "v 0 0 0\nv 1 0 0\nv 0 1 0\n", "no faces"},
      {"obj short vertex", false, "v 0 0\nf 1 1 1\n", "three coordinates"},
      {"obj two-corner face", false, "v 0 0 0\nv 1 0 0\nf 1 2\n", "at least three"},
      {"obj index 0", false, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "index 0"},
      {"obj index too large", false, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "out of range"},
      {"obj negative too far", false, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n", "out of range"},
      {"obj bad index", false, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x/1\n", "bad integer"},
      {"obj huge index", false, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n", "bad integer"},
      {"obj bad number", false, "v 0 0 1e999\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "bad number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.off)
        ParseOFF(c.text);
      else
        ParseOBJ(c.text);
      // Reached only if the parser returned normally. It records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << "accepted";
    } catch (const MatFixtureError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(ReadMesh("/nonexistent/mesh.off"), MatFixtureError);
}

// Runs the tool through the shell, so arguments may hold redirections. The wait status is unpacked
// to the exit code; -1 marks an abnormal end and equals none of the expected codes.
int RenderFixtureStatus(const std::string& arguments) {
  const int status = std::system((std::string(TAVO_RENDER_FIXTURE) + " " + arguments).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RenderFixtureTool, WritesImageAndTruth) {
  TempFolder folder;
  const std::string image = (folder.path / "mat.jpg").string(), truth = (folder.path / "mat.json").string();
  ASSERT_EQ(RenderFixtureStatus(image + " --size 480x360 --focal 1200 --elevation 40 --azimuth 100 --mat-width 0.8"
                            " --blur 0.8 --noise 2 --gradient 0.1,30 --quality 80 --exif-35mm 50 --truth " +
                    truth),
            0);
  const CVGGenericImage2D loaded = CVGImageIO::Load(image);
  EXPECT_EQ(loaded.Width(), 480);
  const std::string json = ReadFileText(truth);
  // The principal point follows from the size: (480 - 1) / 2 = 239.5 and (360 - 1) / 2 = 179.5.
  // The search is for exact text, so a change of number format or spacing fails here too.
  EXPECT_NE(json.find("\"K\": [[1200, 0, 239.5], [0, 1200, 179.5], [0, 0, 1]]"), std::string::npos) << json.substr(0, 200);
  EXPECT_NE(json.find("\"group\": 15, \"ring\": 3"), std::string::npos);
  ImageCameraInfo info;
  ASSERT_TRUE(ReadImageCameraInfo(image.c_str(), info));
  EXPECT_EQ(info.FocalLength35mm, 50);

  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool reads it. Index 7 is out of range for three vertices.
  std::ofstream(folder.path / "bad.off") << "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n";
  EXPECT_EQ(RenderFixtureStatus((folder.path / "x.png").string() + " --mesh " + (folder.path / "bad.off").string() +
                    " 2>/dev/null"),
            1);
  EXPECT_FALSE(std::filesystem::exists(folder.path / "x.png"));
  // A size that cannot be parsed is a usage error, status 2. Failures in the work itself, such as
  // the damaged mesh or an unsupported file ending, give 1.
  EXPECT_EQ(RenderFixtureStatus((folder.path / "x.png").string() + " --size 10 2>/dev/null"), 2);
  EXPECT_EQ(RenderFixtureStatus((folder.path / "x.tga").string() + " --size 64x48 2>/dev/null"), 1);
}

}  // namespace
