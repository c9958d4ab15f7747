// The fixture renderer's object masks: the mask file and the PNG alpha read
// back by the engine as the rendered mask, a box's mask against the coverage
// of its projected faces, the truth's object list, and trace-mask on a
// rendered mask.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/ZEL.h"
#include "tests/support/FileText.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/ToolRun.h"

namespace {

using namespace matfixture;
using Mask = CVGMemoryArray2D<char>;

// Compares object masks made by the renderer with what the engine loads, with plain geometry and
// with traced outlines. In memory 0 marks the subject and 1 the background, and the checks below
// rest on that. The first and last tests run the tools on scratch files and read the results back,
// while the middle one renders in process and uses the hull helpers as a reference independent of
// the renderer. Flattening a mask to bytes lets it be compared whole with a buffer filled from a
// PGM.
std::vector<std::uint8_t> Bytes(const Mask& mask) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(mask.cbegin());
  return {p, p + static_cast<std::size_t>(mask.Width()) * mask.Height()};
}

// The convex hull of points, counter-clockwise in (x, y).
std::vector<std::array<double, 2>> Hull(std::vector<std::array<double, 2>> p) {
  // Sorting by x, then y, lets the hull be built as two chains: the lower from left to right, then
  // the upper back again.
  std::sort(p.begin(), p.end());
  // Positive when o, a, b turn counter-clockwise, zero when they lie on one line.
  auto cross = [](const auto& o, const auto& a, const auto& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
  };
  std::vector<std::array<double, 2>> hull(2 * p.size());
  std::size_t k = 0;
  // Popping while the turn is not strictly counter-clockwise also drops collinear and repeated
  // points, so no hull edge has zero length and the division in InsideDistance holds.
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
    hull[k++] = p[i];
  }
  // The limit t keeps this pass from popping the finished lower chain, whose last point is where
  // the upper one starts.
  for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], p[i - 1]) <= 0) --k;
    hull[k++] = p[i - 1];
  }
  // The upper chain ends on the first point again, so that repeat is cut off.
  hull.resize(k - 1);
  return hull;
}

// Signed distance of q to the hull's outline, positive inside.
double InsideDistance(const std::vector<std::array<double, 2>>& hull, double x, double y) {
  double d = 1e300;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const auto& a = hull[i];
    const auto& b = hull[(i + 1) % hull.size()];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    // Cross product over edge length is the distance to the edge's line, positive on its left,
    // which is inside for a counter-clockwise hull. For the edge (0,0) to (2,0) and the point
    // (1,3) it is 6 / 2 = 3. The smallest over the edges counts; outside near a corner its size
    // can fall short of the true distance, never exceed it.
    d = std::min(d, (ex * (y - a[1]) - ey * (x - a[0])) / std::hypot(ex, ey));
  }
  return d;
}

// Begins with a space because it is appended straight to the picture's path. The first test
// repeats these numbers in its own Scene, so the two must change together. --box takes the centre,
// then the half sizes.
const char* const BoxScene = " --size 200x150 --focal 260 --distance 3.2 --azimuth 25 --elevation 35"
                             " --box 0.1,-0.05,0.3,0.3,0.2,0.3";

TEST(RenderFixtureMask, FileAndAlphaReadBackAsTheRenderedMask) {
  photo_test::PrivateTmpDir tmp;
  const std::string png = tmp.File("view.png").string(), pgm = tmp.File("mask.pgm").string();
  const std::string truthFile = tmp.File("truth.json").string();
  const ToolRun run = RunTool(std::string(TAVO_RENDER_FIXTURE) + " " + png + BoxScene +
                              " --sphere -0.5,0.4,0.2,0.2 --mask " + pgm + " --alpha-mask --truth " + truthFile);
  ASSERT_EQ(run.status, 0);

  // The same scene rendered here gives the expected mask.
  Scene scene;
  scene.width = 200;
  scene.height = 150;
  scene.camera = LookAtCamera(200, 150, 260, 25, 35, 0, 3.2);
  Box box;
  box.centre = {0.1, -0.05, 0.3};
  box.halfSize = {0.3, 0.2, 0.3};
  scene.boxes.push_back(box);
  Sphere ball;
  ball.centre = {-0.5, 0.4, 0.2};
  ball.radius = 0.2;
  scene.spheres.push_back(ball);
  const Mask expected = RenderScene(scene).mask;
  const std::vector<std::uint8_t> expectedBytes = Bytes(expected);
  // Bounds of 2000 and 15000 out of 30000 pixels rule out a nearly empty or mostly filled mask,
  // which would make the comparisons below say little.
  const long long objectPixels = std::count(expectedBytes.begin(), expectedBytes.end(), 0);
  ASSERT_GT(objectPixels, 2000);
  ASSERT_LT(objectPixels, 200 * 150 / 2);

  ZEL zel;
  zel.SetProjectFolder(tmp.path);
  zel.SetUseSubsampledImages(false);
  // 7 is neither mask value, so a pixel the loader left unwritten would show up as a difference.
  std::vector<std::uint8_t> fromFile(200 * 150, 7);
  zel.LoadPGMMask(pgm, fromFile.data(), 200, 150);
  EXPECT_EQ(fromFile, expectedBytes);

  // Only the PNG is handed over here, so this checks the alpha route apart from the PGM one.
  const int i = zel.AddImage(png.c_str());
  zel.LoadImage(i);
  EXPECT_TRUE(zel.Data().flags[static_cast<std::size_t>(i)] & ZELPrivateData::HasMask);
  EXPECT_EQ(Bytes(zel.Data().currentMask), expectedBytes);

  const tooljson::Value truth = tooljson::Parse(ReadFileText(truthFile));
  EXPECT_EQ(truth["mask"].text, pgm);
  EXPECT_TRUE(truth["alpha_mask"].Bool());
  // The truth gives the level used in the written mask, 255 for the object, while the same pixels
  // are 0 once loaded.
  EXPECT_EQ(truth["mask_values"]["object"].Int(), 255);
  const tooljson::Value& objects = truth["objects"];
  ASSERT_EQ(objects.Size(), 2u);
  EXPECT_EQ(objects[0]["type"].text, "box");
  EXPECT_EQ(objects[0]["centre"].Numbers(3), (std::vector<double>{0.1, -0.05, 0.3}));
  EXPECT_EQ(objects[0]["half_size"].Numbers(3), (std::vector<double>{0.3, 0.2, 0.3}));
  EXPECT_EQ(objects[1]["type"].text, "sphere");
  EXPECT_EQ(objects[1]["radius"].Number(), 0.2);
}

// A box's mask equals the coverage of its projected faces (the convex hull of
// its projected corners) at pixel centres, except within a pixel of the
// outline; in several views, rolled and tilted.
TEST(RenderFixtureMask, BoxMaskIsItsProjectedCoverage) {
  struct View {
    double azimuth, elevation, roll;
  };
  for (const View& v : {View{25, 35, 0}, View{110, 15, -20}, View{250, 70, 45}}) {
    SCOPED_TRACE(v.azimuth);
    Scene scene;
    scene.width = 180;
    scene.height = 140;
    scene.supersampling = 4;
    scene.camera = LookAtCamera(180, 140, 240, v.azimuth, v.elevation, v.roll, 3.0);
    Box box;
    box.centre = {0.05, 0.1, 0.25};
    box.halfSize = {0.35, 0.2, 0.25};
    scene.boxes.push_back(box);
    const Mask mask = RenderScene(scene).mask;
    std::vector<std::array<double, 2>> corners;
    // The three bits of c choose the sign along x, y and z. For c = 5 they give +, -, +, so the
    // corner is (0.40, -0.10, 0.50).
    for (int c = 0; c < 8; ++c) {
      std::array<double, 2> uv;
      ASSERT_TRUE(ProjectPoint(scene.camera, {box.centre[0] + ((c & 1) ? 1 : -1) * box.halfSize[0],
                                              box.centre[1] + ((c & 2) ? 1 : -1) * box.halfSize[1],
                                              box.centre[2] + ((c & 4) ? 1 : -1) * box.halfSize[2]},
                               uv));
      corners.push_back(uv);
    }
    const auto hull = Hull(corners);
    int checked = 0;
    for (int y = 0; y < scene.height; ++y)
      for (int x = 0; x < scene.width; ++x) {
        const double d = InsideDistance(hull, x, y);
        // Within a pixel of the outline, rounding may put a pixel on either side, so those are
        // left out.
        if (std::abs(d) <= 1.0) continue;
        ++checked;
        ASSERT_EQ(mask.ConstRow(y)[x].value, d > 0 ? 0 : 1) << x << "," << y;
      }
    // At least nine tenths of the 25200 pixels, more than 22680, must have been compared, so the
    // skipped band cannot hollow out the test.
    EXPECT_GT(checked, 180 * 140 * 9 / 10);
  }
}

TEST(TraceMaskTool, PrintsTheContoursOfARenderedMask) {
  photo_test::PrivateTmpDir tmp;
  const std::string png = tmp.File("view.png").string(), pgm = tmp.File("mask.pgm").string();
  // A box and, apart from it, a ball: two outlines.
  ASSERT_EQ(RunTool(std::string(TAVO_RENDER_FIXTURE) + " " + png + BoxScene +
                    " --sphere -0.7,0.5,0.15,0.15 --mask " + pgm + " --truth " + tmp.File("t.json").string())
                .status,
            0);
  // A placeholder size; the block below replaces it with the loaded mask, which must outlive the
  // engine used to read it.
  Mask mask(1, 1);
  {
    ZEL zel;
    std::vector<std::uint8_t> bytes(200 * 150);
    zel.LoadPGMMask(pgm, bytes.data(), 200, 150);
    mask = Mask(200, 150);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<std::uint8_t*>(mask.begin()));
  }
  const ToolRun run = RunTool(std::string(TAVO_TRACE_MASK) + " " + pgm + " --tolerance 0.5 --min-length 4");
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value out = tooljson::Parse(run.out);
  EXPECT_EQ(out["width"].Int(), 200);
  EXPECT_EQ(out["min_length"].Int(), 4);
  const tooljson::Value& contours = out["contours"];
  ASSERT_EQ(contours.Size(), 2u);
  // Starting beyond any pixel coordinate lets the first contour set all four limits; the loop then
  // gathers the box around both.
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  double area = 0;
  for (std::size_t c = 0; c < 2; ++c) {
    // Around subject: clockwise on the screen, positive.
    EXPECT_EQ(contours[c]["encloses"].text, "subject");
    EXPECT_GT(contours[c]["signed_area"].Number(), 0.0);
    EXPECT_GE(contours[c]["size"].Int(), 4);
    area += contours[c]["signed_area"].Number();
    const tooljson::Value& box = contours[c]["box"];
    minX = std::min(minX, box["min_x"].Number());
    minY = std::min(minY, box["min_y"].Number());
    maxX = std::max(maxX, box["max_x"].Number());
    maxY = std::max(maxY, box["max_y"].Number());
  }
  // The outlines run through the background beside the subject: one pixel
  // outside its extent, and around at least its pixels.
  int sx0 = 1000, sy0 = 1000, sx1 = -1, sy1 = -1;
  long long subject = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x)
      if (mask.ConstRow(y)[x].value == 0) {
        ++subject;
        sx0 = std::min(sx0, x), sy0 = std::min(sy0, y), sx1 = std::max(sx1, x), sy1 = std::max(sy1, y);
      }
  // A subject covering columns 50 to 80 should give an outline from 49 to 81.
  EXPECT_NEAR(minX, sx0 - 1, 0.5);
  EXPECT_NEAR(minY, sy0 - 1, 0.5);
  EXPECT_NEAR(maxX, sx1 + 1, 0.5);
  EXPECT_NEAR(maxY, sy1 + 1, 0.5);
  // Tracing one pixel out makes the area exceed the pixel count: a 10 by 10 square gives an
  // outline of up to 11 by 11, so 121 against 100. The factor 1.3 leaves room for that margin on
  // these small shapes.
  EXPECT_GT(area, static_cast<double>(subject));
  EXPECT_LT(area, static_cast<double>(subject) * 1.3);
  const tooljson::Value& all = out["box"];
  // The overall box must equal the union of the contour boxes exactly, with no tolerance.
  EXPECT_EQ(all["min_x"].Number(), minX);
  EXPECT_EQ(all["max_y"].Number(), maxY);

  EXPECT_EQ(RunTool(std::string(TAVO_TRACE_MASK) + " --help").status, 0);
  // Unknown options and values out of range or not whole end with 2; a well-formed command given a
  // file that is no mask ends with 1.
  EXPECT_EQ(RunTool(std::string(TAVO_TRACE_MASK) + " " + pgm + " --bogus 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(std::string(TAVO_TRACE_MASK) + " " + pgm + " --tolerance -1 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(std::string(TAVO_TRACE_MASK) + " " + pgm + " --min-length 2.5 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(std::string(TAVO_TRACE_MASK) + " " + png + " 2>/dev/null").status, 1);  // colour
  // JPEG has no alpha channel, so --alpha-mask with a .jpg target is refused as a usage error.
  EXPECT_EQ(RunTool(std::string(TAVO_RENDER_FIXTURE) + " " + tmp.File("v.jpg").string() +
                    " --alpha-mask 2>/dev/null").status,
            2);
}

}  // namespace
