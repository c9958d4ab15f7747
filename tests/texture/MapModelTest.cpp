// Map models: re-keying, triangles without a position, malformed positions.

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "RenderModelFixture.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"

namespace {

using MapModel = RenderModelTest;

// The corner order is kept, and the tests rely on it: the re-keying test tells its entries apart
// by the x of corner 1.
ZELTriple<CVGPoint2D> Corners(double x0, double y0, double x1, double y1, double x2, double y2) {
  ZELTriple<CVGPoint2D> t;
  t[0] = CVGPoint2D(x0, y0);
  t[1] = CVGPoint2D(x1, y1);
  t[2] = CVGPoint2D(x2, y2);
  return t;
}

TEST_F(MapModel, ReKeyingKeepsPositionsUnderNewNumbers) {
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  (*corners)[2] = Corners(0, 0, 4, 0, 0, 4);
  (*corners)[9] = Corners(1, 1, 9, 1, 1, 9);
  (*corners)[3] = Corners(2, 2, 3, 2, 2, 3);
  // Both models are given the same shared map, so a re-keying done in place would show in the
  // other model and in corners itself.
  ZELSTLMapTexModel model(16, 16, corners);
  ZELSTLMapTexModel other(16, 16, corners);

  // The place in the list is the new number and the value is the old one. Old 2 becomes 1 and old
  // 9 becomes 2. Old 5 has no entry, so new 0 gets none, and old 3 is not named and drops out,
  // which leaves two entries.
  const int renumbering[] = {5, 2, 9};
  model.SetTriangleTexCoords(hvector<int>(renumbering, renumbering + 3));
  const ZELTriangleCornerMap& now = *model.TriangleTexCoords();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now.at(1)[1].x, 4.0);
  EXPECT_EQ(now.at(2)[1].x, 9.0);
  // Other holders keep the old map.
  EXPECT_EQ(corners->size(), 3u);
  EXPECT_EQ(other.TriangleTexCoords()->size(), 3u);

  // An empty list empties this model's map only.
  other.SetTriangleTexCoords(hvector<int>());
  EXPECT_TRUE(other.TriangleTexCoords()->empty());
  EXPECT_EQ(model.TriangleTexCoords()->size(), 2u);
  EXPECT_EQ(corners->size(), 3u);

  // Only the map models re-key.
  ZELSTLMapTexModel& base = model;
  // The one-element list holds just 5. The model's numbers are 1 and 2 by now, so nothing is
  // carried over and the map ends empty. If the call through the base type did not reach the map
  // model, two entries would remain.
  static_cast<ZELTextureRenderModel&>(base).SetTriangleTexCoords(hvector<int>(renumbering, renumbering + 1));
  EXPECT_TRUE(model.TriangleTexCoords()->empty());
}

// Every number answers as its map says: numbered densely, spread out, or
// below 0, and again after a re-keying.
TEST_F(MapModel, PositionsAnswerAsTheirMap) {
  // The first numbering leaves out 3, which is asked for below, so a hole inside a dense range is
  // tried too. The last one is a map with no entries.
  const std::vector<std::vector<int>> numberings = {{0, 1, 2, 4, 5}, {3, 100000, 2000000}, {-7, 0, 6}, {}};
  for (const std::vector<int>& keys : numberings) {
    auto corners = std::make_shared<ZELTriangleCornerMap>();
    // The six values scale differently with k, so an entry or a corner mixed up with another
    // shows. For k = 5 they are (5, 1.25), (6.5, -5) and (5e-9, 15). The tiny value would not
    // survive rounding to float, and the comparison below is exact.
    for (const int k : keys) (*corners)[k] = Corners(k, 0.25 * k, k + 1.5, -k, 1e-9 * k, k * 3.0);
    ZELSTLMapTexModel model(16, 16, corners);
    // The map is fetched again on each call, so the same check serves before and after the
    // re-keying. A failing ASSERT leaves just this lambda, and the test goes on to its next step.
    const auto same = [&](const char* when) {
      const ZELTriangleCornerMap& now = *model.TriangleTexCoords();
      // Numbers around the edges of the numberings: -8 lies just below -7, 7 just above 6, 99999
      // just below 100000 and 2000001 just above 2000000. The numbers that are in the map are
      // added after them.
      std::vector<int> asked = {-8, -1, 0, 1, 3, 7, 99999, 2000001, std::numeric_limits<int>::max()};
      for (const auto& [k, c] : now) asked.push_back(k);
      const CVGPoint3D p(0, 0, 0);
      for (const int k : asked) {
        // The start values make it visible when a triangle is reported as found but its corners
        // are not written.
        CVGPoint2D out[3] = {CVGPoint2D(-5, -5), CVGPoint2D(-5, -5), CVGPoint2D(-5, -5)};
        const bool found = model.ProjectToTexture(k, p, p, p, out);
        const auto entry = now.find(k);
        ASSERT_EQ(found, entry != now.end()) << when << " triangle " << k;
        for (int i = 0; found && i < 3; ++i) {
          EXPECT_EQ(out[i].x, entry->second[i].x) << when << " triangle " << k;
          EXPECT_EQ(out[i].y, entry->second[i].y) << when << " triangle " << k;
        }
      }
    };
    same("built");
    // In the first numbering this moves 2 to 0, 5 to 1 and 0 to 4. In the second, 100000 moves to
    // 3 and nothing else stays. The -1 matches no entry in any of them, and the empty map stays
    // empty.
    const int renumbering[] = {2, 5, -1, 100000, 0};
    model.SetTriangleTexCoords(hvector<int>(renumbering, renumbering + 5));
    same("re-keyed");
  }
}

TEST_F(MapModel, TrianglesWithoutPositionDrawNothing) {
  EnsureGLCanvas(32, 32);
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  (*corners)[0] = Corners(2, 2, 12, 2, 2, 12);
  ZELSTLMapTexModel model(32, 32, corners);
  const CVGPoint3D p(0, 0, 0);
  GreyImagePair pair;
  // Both start at the opposite of what is expected, so the first call has to write them. Key 0 has
  // a position and key 4 has none, yet both must give the same answer and leave the mask empty.
  int visible = 0, occluded = 1;
  for (int key : {0, 4}) {
    model.GetOcclusionInfo(p, p, p, key, pair, visible, occluded);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(occluded, 0);
    EXPECT_EQ(pair.visibleMask.Width(), 0);
  }
  // The legs of triangle 0 are 10 long, so its area on the map is 50, and with 2.0 as the last
  // argument half of that is expected.
  EXPECT_DOUBLE_EQ(model.GetTriangleWeight(p, p, p, 0, 2.0), 25.0);
  EXPECT_EQ(model.GetTriangleWeight(p, p, p, 4, 1.0), 0.0);
  CVGPoint2D out[3];
  model.ProjectToImage(0, p, p, p, out);
  // Image positions are fractions of the map size: corner 1 lies at x = 12 on a map 32 wide.
  EXPECT_DOUBLE_EQ(out[1].x, 12.0 / 32);
  model.ProjectToImage(4, p, p, p, out);
  // The sum of squares is 0 just when both coordinates are, and a NaN would fail the comparison.
  for (const CVGPoint2D& q : out) EXPECT_EQ(q.x * q.x + q.y * q.y, 0.0);

  // The clearing has to come before both drawing passes, because the count below takes any pixel
  // that is not 0 as drawn.
  model.Clear();
  model.BeginSolidColour(0xFFFFFF);
  model.BeginTriangles();
  model.DrawTriangleWithId(p, p, p, 4);
  model.EndTriangles();
  model.SetSourceColourImage(ZELColourImage(4, 4));
  model.BeginTriangles();
  model.DrawTexturedTriangle(p, p, p, {0, 0}, {1, 0}, {0, 1}, 4);
  model.EndTriangles();
  ZELGreyImage image;
  model.ReadIndexImage(image);
  // One count covers the solid pass and the textured pass, since nothing is cleared between them.
  int lit = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) lit += image.GetPixel(x, y).value != 0;
  EXPECT_EQ(lit, 0);
}

// Positions that are not finite or far outside draw nothing outside the
// map and do not fail.
TEST_F(MapModel, MalformedPositionsStayInsideTheMap) {
  // The canvas is larger than the 40 by 30 map, so there are pixels beyond the map on which a
  // stray triangle could show.
  EnsureGLCanvas(128, 128);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Triangle 0 has a NaN coordinate and triangle 3 infinite ones. The rest are finite but huge:
  // triangle 2 covers the whole map and far more, and triangle 4 is a thin band that crosses it
  // from side to side. Drawn without a limit to the map, they would reach the rest of the canvas.
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  (*corners)[0] = Corners(nan, 2, 12, 2, 2, 12);
  (*corners)[1] = Corners(-1e30, -1e30, 1e30, 10, 5, 1e30);
  (*corners)[2] = Corners(1e30, 1e30, -1e30, 1e30, 1e30, -1e30);
  (*corners)[3] = Corners(inf, 0, 0, 0, 0, -inf);
  (*corners)[4] = Corners(-1e30, 20, 1e30, 20, 30, 25);
  ZELSTLMapTexModel model(40, 30, corners);
  // Whole canvas black first, then white triangles on the map.
  ZELSTLMapTexModel wholeCanvas(128, 128, nullptr);
  wholeCanvas.Clear();
  const CVGPoint3D p(0, 0, 0);
  model.BeginSolidColour(0xFFFFFF);
  model.BeginTriangles();
  for (int key = 0; key < 5; ++key) model.DrawTriangleWithId(p, p, p, key);
  model.EndTriangles();
  // Read as three rows of four, this takes (x, y, z) to (x, y, 1). The projection itself stays
  // finite, so the map positions are the one malformed input.
  const double P[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  model.SetProjectedSourceColourImage(ZELColourImage(8, 8), P);
  model.BeginTriangles();
  for (int key = 0; key < 5; ++key) model.DrawTriangleWithId(p, p, p, key);
  model.EndTriangles();
  // Starts as true so that the call has to write false for the triangle with the NaN corner, whose
  // area must come out as 0 and not as NaN.
  bool front = true;
  EXPECT_EQ(model.GetProjectedArea(p, p, p, 0, front, 1.0), 0.0);
  EXPECT_FALSE(front);
  EXPECT_EQ(model.GetTriangleWeight(p, p, p, 3, 1.0), 0.0);

  ZELGreyImage image;
  // Read through the model of canvas size, because the drawing model spans just the 40 by 30 map.
  wholeCanvas.ReadIndexImage(image);
  int outside = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x)
      if (x >= 40 || y >= 30) outside += image.GetPixel(x, y).value != 0;
  EXPECT_EQ(outside, 0);
}

}  // namespace
