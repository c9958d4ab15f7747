// Box cells, the split rule, and the cube characterisation and exact vertex
// search on analytic silhouettes (quadrilaterals placed in the images of
// known cameras, no tracing).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "silhouette/ZELCharacteriseCube.h"
#include "silhouette/ZELProcessPolygons.h"
#include "silhouette/ZELRectangularBox.h"
#include "tests/silhouette/AnalyticViews.h"
#include "tests/support/TraceCapture.h"

namespace {

using analyticviews::Point;
using analyticviews::Vec;

ZELRectangularBox Cell(Vec centre, Vec size, std::vector<int> cameras) {
  ZELRectangularBox cell;
  cell.SetCentre(centre);
  cell.SetSize(size);
  hvector<int> list;
  for (int c : cameras) list.push_back(c);
  cell.SetCameraList(list);
  return cell;
}

std::vector<int> List(const ZELRectangularBox& cell) {
  const hvector<int> list = cell.GetCameraList();
  return std::vector<int>(list.begin(), list.end());
}

TEST(BoxCell, CornersCopiesAndProjection) {
  const ZELRectangularBox cell = Cell(Vec(1, 2, 3), Vec(0.5, 1, 2), {0, 1});
  const Vec c000 = cell.GetCorner(0, 0, 0), c111 = cell.GetCorner(1, 1, 1), c100 = cell.GetCorner(1, 0, 0);
  EXPECT_EQ(std::make_tuple(c000.x, c000.y, c000.z), std::make_tuple(0.75, 1.5, 2.0));
  EXPECT_EQ(std::make_tuple(c111.x, c111.y, c111.z), std::make_tuple(1.25, 2.5, 4.0));
  EXPECT_EQ(std::make_tuple(c100.x, c100.y, c100.z), std::make_tuple(1.25, 1.5, 2.0));
  for (int n = 0; n < 8; ++n) {
    const Vec a = cell.GetCorner(n), b = cell.GetCorner(n / 4, n / 2 % 2, n % 2);
    EXPECT_EQ(std::make_tuple(a.x, a.y, a.z), std::make_tuple(b.x, b.y, b.z));
  }

  ZELRectangularBox copy = cell;
  copy.SetCameraList(hvector<int>(1, 7));
  EXPECT_EQ(List(cell), (std::vector<int>{0, 1}));
  EXPECT_EQ(List(copy), (std::vector<int>{7}));

  // A cell of no extent projects to one point.
  const CVGPerspectiveCameraModel camera = analyticviews::View(30, 40, 5);
  const ZELRectangularBox point = Cell(Vec(0.1, 0.2, 0.3), Vec(0, 0, 0), {0});
  const ZELBoundingBox box = point.GetProjectedBoundingBox(camera);
  const CVGPoint2D image = camera.Project(CVGPoint3D(0.1, 0.2, 0.3));
  EXPECT_EQ(std::make_tuple(box.maxX, box.maxY, box.minX, box.minY),
            std::make_tuple(image.x, image.y, image.x, image.y));

  // A corner behind the camera: the line on standard error, then the rethrow.
  const ZELRectangularBox around = Cell(camera.CameraCentre().Vector(), Vec(1, 1, 1), {0});
  CVGPoint2D out[8];
  testing::internal::CaptureStderr();
  try {
    around.Project(camera, out);
    ADD_FAILURE() << "no error";
  } catch (const CVGPointBehindCameraException& e) {
    EXPECT_STREQ(e.what(), "ZELRectangularBox::Project");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Handling exception ", 0), 0u);
}

TEST(BoxCell, SplitsAlongTheLongestAxisWithTiesToYThenX) {
  const struct {
    Vec size;
    int axis;
  } cases[] = {{Vec(1, 1, 1), 1}, {Vec(2, 1, 1), 0}, {Vec(1, 1, 2), 2}, {Vec(2, 1, 2), 0},
               {Vec(1, 2, 2), 1}, {Vec(2, 2, 1), 1}, {Vec(1, 2, 3), 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(SplitAxis(c.size), c.axis) << c.size.x << " " << c.size.y << " " << c.size.z;
    const ZELRectangularBox cell = Cell(Vec(1, 2, 3), c.size, {4, 5});
    ZELRectangularBox upper, lower;
    SplitCell(cell, upper, lower);
    for (int a = 0; a < 3; ++a) {
      const double half = a == c.axis ? c.size[a] / 2 : c.size[a];
      EXPECT_EQ(upper.GetSize()[a], half);
      EXPECT_EQ(lower.GetSize()[a], half);
      EXPECT_EQ(upper.GetCentre()[a], cell.GetCentre()[a] + (a == c.axis ? c.size[a] / 4 : 0));
      EXPECT_EQ(lower.GetCentre()[a], cell.GetCentre()[a] - (a == c.axis ? c.size[a] / 4 : 0));
    }
    EXPECT_TRUE(upper.GetCameraList().SharesBodyWith(cell.GetCameraList()));
  }
}

TEST(BoxCell, SectionAndClippingHelpers) {
  const ZELRectangularBox cell = Cell(Vec(0, 0, 0), Vec(2, 2, 2), {});
  // A horizontal plane crosses the four vertical edges in section order.
  std::vector<Vec> corners;
  double box[6] = {7, 7, 7, 7, 7, 7};
  IntersectPlaneWithBox(Vec(0, 0, 1), 0.5, cell, corners, box);
  ASSERT_EQ(corners.size(), 4u);
  const double expected[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[i].x, expected[i][0]);
    EXPECT_EQ(corners[i].y, expected[i][1]);
    EXPECT_DOUBLE_EQ(corners[i].z, 0.5);
  }
  EXPECT_EQ(std::vector<double>(box, box + 6), (std::vector<double>{1, 1, 0.5, -1, -1, 0.5}));
  // A plane missing the cell leaves the box as it was.
  IntersectPlaneWithBox(Vec(0, 0, 1), 5, cell, corners, box);
  EXPECT_TRUE(corners.empty());
  EXPECT_EQ(box[0], 1);

  Vec first, last;
  EXPECT_TRUE(IntersectLineWithBox(CVGLine3D(CVGPoint3D(0, 0.5, 0.25), Vec(1, 0, 0)), Vec(-1, -1, -1),
                                   Vec(1, 1, 1), first, last));
  EXPECT_EQ(std::make_tuple(first.x, first.y, first.z), std::make_tuple(-1.0, 0.5, 0.25));
  EXPECT_EQ(std::make_tuple(last.x, last.y, last.z), std::make_tuple(1.0, 0.5, 0.25));
  EXPECT_FALSE(IntersectLineWithBox(CVGLine3D(CVGPoint3D(0, 3, 0), Vec(1, 0, 0)), Vec(-1, -1, -1),
                                    Vec(1, 1, 1), first, last));

  // The quadrilateral test by crossings.
  const Point q0(0, 0), q1(2, 0), q2(2, 2), q3(0, 2);
  EXPECT_TRUE(PointInQuadrilateral(Point(1, 1), q0, q1, q2, q3));
  EXPECT_FALSE(PointInQuadrilateral(Point(3, 1), q0, q1, q2, q3));
  EXPECT_FALSE(PointInQuadrilateral(Point(-1, 1), q0, q1, q2, q3));
}

// Three cameras about the origin: A high above, B from the -x side, C from
// the -y side, and a small cell about the origin.
struct Trio {
  hvector<CVGPerspectiveCameraModel> cameras;
  CVGPerspectiveCameraModel A = analyticviews::View(0, 80, 5);
  CVGPerspectiveCameraModel B = analyticviews::View(180, 5, 5);
  CVGPerspectiveCameraModel C = analyticviews::View(270, 10, 5);
  Trio() {
    cameras.push_back(A);
    cameras.push_back(B);
    cameras.push_back(C);
  }
};

// A silhouette whose vertex 1 is the image of X: a square of side 5000 px
// stretching away from it; its edges 0 and 1 meet there.
ZELPolygonSet2D CornerAt(const CVGPerspectiveCameraModel& camera, Vec X) {
  const Point p = camera.Project(CVGPoint3D(X)).Vector();
  return analyticviews::Polygon({p + Point(-5000, 0), p, p + Point(0, -5000), p + Point(-5000, -5000)});
}

// A silhouette with one long edge (edge 0) along the image of the line
// through Y1 and Y2, its corners far away.
ZELPolygonSet2D EdgeThrough(const CVGPerspectiveCameraModel& camera, Vec Y1, Vec Y2) {
  const Point a = camera.Project(CVGPoint3D(Y1)).Vector(), b = camera.Project(CVGPoint3D(Y2)).Vector();
  Point d = b - a;
  d /= d.Length();
  const Point n(-d.y, d.x);
  return analyticviews::Polygon({a - 5000 * d, a + 5000 * d, a + 5000 * d + 5000 * n, a - 5000 * d + 5000 * n});
}

ZELPolygonSet2D Everything() {
  return analyticviews::Polygon({Point(-1e5, -1e5), Point(-1e5, 1e5), Point(1e5, 1e5), Point(1e5, -1e5)});
}

// A strip: two parallel long edges crossing the image about the image of Y
// along the image of direction D.
ZELPolygonSet2D Strip(const CVGPerspectiveCameraModel& camera, Vec Y, Vec D, double halfWidth) {
  const Point a = camera.Project(CVGPoint3D(Y)).Vector(), b = camera.Project(CVGPoint3D(Y + D)).Vector();
  Point d = b - a;
  d /= d.Length();
  const Point n(-d.y, d.x);
  return analyticviews::Polygon({a - 5000 * d - halfWidth * n, a + 5000 * d - halfWidth * n,
                                 a + 5000 * d + halfWidth * n, a - 5000 * d + halfWidth * n});
}

std::vector<std::array<int, 6>> Flat(const std::vector<ZELVertexPlanes>& records) {
  std::vector<std::array<int, 6>> out;
  for (const ZELVertexPlanes& r : records)
    out.push_back({r.planes[0].first, r.planes[0].second, r.planes[1].first, r.planes[1].second,
                   r.planes[2].first, r.planes[2].second});
  return out;
}

TEST(CubeCharacterisation, PreClassifyRejectsUnseenCellsAndKeepsTouchingOnes) {
  Trio t;
  hvector<ZELPolygonSet2D> silhouettes(3, Everything());
  const ZELRectangularBox small = Cell(Vec(0, 0, 0), Vec(0.1, 0.1, 0.1), {0, 1, 2});
  // Camera B's centre is at x = -5: a cell beyond it is behind B.
  const ZELRectangularBox behindB = Cell(Vec(-7, 0, 0.5), Vec(0.5, 0.5, 0.5), {0, 1, 2});
  // A cell about B's centre: some corners behind B.
  const ZELRectangularBox aroundB = Cell(t.B.CameraCentre().Vector(), Vec(0.5, 0.5, 0.5), {0, 1, 2});
  // The rectangle of C's silhouette only touches the small cell's image at
  // its right side.
  const ZELBoundingBox image = small.GetProjectedBoundingBox(t.C);
  auto touching = silhouettes;
  touching[2] = analyticviews::Polygon({Point(image.maxX, image.minY), Point(image.maxX + 50, image.minY),
                                        Point(image.maxX + 50, image.maxY), Point(image.maxX, image.maxY)});
  auto apart = touching;
  apart[2] = analyticviews::Polygon({Point(image.maxX + 1, image.minY), Point(image.maxX + 50, image.minY),
                                     Point(image.maxX + 50, image.maxY), Point(image.maxX + 1, image.maxY)});
  const struct {
    const char* name;
    hvector<ZELPolygonSet2D> silhouettes;
    ZELRectangularBox cell;
    bool keep, undecided;
  } cases[] = {
      {"seen by all", silhouettes, small, true, false},
      {"behind one camera", silhouettes, behindB, false, false},
      {"a corner behind one camera", silhouettes, aroundB, false, true},
      {"a corner behind one camera, missing another's rectangle", apart, aroundB, false, false},
      {"touching a rectangle", touching, small, true, false},
      {"apart from a rectangle", apart, small, false, false},
  };
  for (const auto& c : cases) {
    ZELCharacteriseCube I(t.cameras, c.silhouettes, 0);
    bool undecided = !c.undecided;
    EXPECT_EQ(I.PreClassify(c.cell, undecided), c.keep) << c.name;
    EXPECT_EQ(undecided, c.undecided) << c.name;
  }
  // A silhouette without contours: every cell misses its (empty) rectangle.
  auto empty = silhouettes;
  empty[1] = ZELPolygonSet2D();
  ZELCharacteriseCube I(t.cameras, empty, 0);
  bool undecided = true;
  EXPECT_FALSE(I.PreClassify(small, undecided));
  EXPECT_FALSE(undecided);
}

TEST(CubeCharacterisation, EdgeLimitChoosesExactSearchOrCounting) {
  // One camera whose silhouette is a small polygon of n edges inside the
  // cell's image: n = 31 goes to the exact search, n = 32 is counted.
  const CVGPerspectiveCameraModel camera = analyticviews::View(0, 60, 5);
  hvector<CVGPerspectiveCameraModel> cameras(1, camera);
  const ZELRectangularBox cell = Cell(Vec(0, 0, 0), Vec(0.4, 0.4, 0.4), {0});
  const Point centre = camera.Project(CVGPoint3D(0, 0, 0)).Vector();
  for (const int n : {31, 32}) {
    std::vector<Point> points;
    for (int i = 0; i < n; ++i) {
      const double a = -2 * M_PI * i / n;
      points.push_back(centre + Point(3 * std::cos(a), 3 * std::sin(a)));
    }
    hvector<ZELPolygonSet2D> silhouettes(1, analyticviews::Polygon(points));
    ZELCharacteriseCube H(cameras, silhouettes, 32);
    ZELRectangularBox copy = cell;
    bool undecided = true;
    std::vector<ZELVertexPlanes> records;
    EXPECT_FALSE(H.DetermineVertex3D(copy, undecided, records));
    EXPECT_FALSE(undecided);
    EXPECT_EQ(H.ExactSearches(), n == 31 ? 1 : 0) << n;
    EXPECT_EQ(H.VertexCount(), n == 31 ? -1 : 2) << n;
  }
}

TEST(CubeCharacterisation, CountingResolvesOneTripleAndShortensTheCameraList) {
  Trio t;
  const Vec X(0, 0, 0);
  hvector<ZELPolygonSet2D> silhouettes;
  silhouettes.push_back(CornerAt(t.A, X));
  silhouettes.push_back(EdgeThrough(t.B, X, X + Vec(0, 0.3, 1)));
  silhouettes.push_back(Everything());
  const ZELRectangularBox cell = Cell(Vec(0.01, -0.02, 0.015), Vec(0.1, 0.1, 0.1), {0, 1, 2});
  ZELCharacteriseCube H(t.cameras, silhouettes, 3);

  ZELRectangularBox inside = cell;
  bool undecided = true;
  std::vector<ZELVertexPlanes> records;
  EXPECT_TRUE(H.DetermineVertex3D(inside, undecided, records));
  EXPECT_FALSE(undecided);
  EXPECT_EQ(H.ExactSearches(), 0);
  EXPECT_EQ(Flat(records), (std::vector<std::array<int, 6>>{{0, 0, 0, 1, 1, 0}}));
  // C contains the image: it leaves the cell's list, and the halves inherit
  // the shortened list.
  EXPECT_EQ(List(inside), (std::vector<int>{0, 1}));
  ZELRectangularBox upper, lower;
  SplitCell(inside, upper, lower);
  EXPECT_EQ(List(lower), (std::vector<int>{0, 1}));
  EXPECT_EQ(List(cell), (std::vector<int>{0, 1, 2}));

  // Pairs follow the cell's camera list.
  ZELRectangularBox reordered = Cell(cell.GetCentre(), cell.GetSize(), {1, 2, 0});
  EXPECT_TRUE(H.DetermineVertex3D(reordered, undecided, records));
  EXPECT_EQ(Flat(records), (std::vector<std::array<int, 6>>{{1, 0, 0, 0, 0, 1}}));

  // Below the size floor the cell goes to the exact search whatever its
  // candidate count, with a trace line.
  {
    TraceCapture trace;
    ZELCharacteriseCube floored(t.cameras, silhouettes, 3);
    floored.SetSizeFloor(0.2);
    ZELRectangularBox small = cell;
    EXPECT_TRUE(floored.DetermineVertex3D(small, undecided, records));
    EXPECT_EQ(floored.ExactSearches(), 1);
    EXPECT_EQ(floored.FloorCells(), 1);
    EXPECT_EQ(Flat(records), (std::vector<std::array<int, 6>>{{0, 0, 0, 1, 1, 0}}));
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "cell at size floor: 3 edges"),
              trace.lines.end());
  }

  // B's plane nearly parallel to A's ray: it still crosses the cell, but
  // meets the ray far outside: the record is made and not reported.
  silhouettes[1] = EdgeThrough(t.B, X + Vec(0, 0.02, 0), X + Vec(0, 0.03, 1));
  ZELCharacteriseCube H2(t.cameras, silhouettes, 3);
  ZELRectangularBox outside = cell;
  EXPECT_FALSE(H2.DetermineVertex3D(outside, undecided, records));
  EXPECT_FALSE(undecided);
  EXPECT_EQ(records.size(), 1u);
}

TEST(CubeCharacterisation, CountingFinishesOrSplitsByTheCamerasThatCut) {
  Trio t;
  const ZELRectangularBox cell = Cell(Vec(0, 0, 0), Vec(0.2, 0.2, 0.2), {0, 1, 2});
  const ZELPolygonSet2D stripB = Strip(t.B, Vec(0, 0, 0), Vec(0, 1, 0.2), 2);
  const ZELPolygonSet2D stripC = Strip(t.C, Vec(0, 0, 0), Vec(1, 0, 0.3), 2);
  const ZELPolygonSet2D stripA = Strip(t.A, Vec(0, 0, 0), Vec(1, 1, 0), 2);
  // A camera that sees the cell as a hexagon, and a silhouette inside the
  // hexagon's rectangle but outside the hexagon: a small square in a corner
  // of the rectangle.
  const CVGPerspectiveCameraModel oblique = analyticviews::View(45, 35, 5);
  const ZELBoundingBox box = cell.GetProjectedBoundingBox(oblique);
  const Point corner(box.minX + 0.5, box.minY + 0.5);
  const ZELPolygonSet2D offImage =
      analyticviews::Polygon({corner, corner + Point(0, 0.3), corner + Point(0.3, 0.3), corner + Point(0.3, 0)});
  const struct {
    const char* name;
    std::vector<ZELPolygonSet2D> silhouettes;
    bool oblique;
    bool undecided;
  } cases[] = {
      {"two edge-only cameras", {Everything(), stripB, stripC}, false, false},
      {"three edge-only cameras", {stripA, stripB, stripC}, false, true},
      {"outside a silhouette", {offImage, stripB, stripC}, true, false},
  };
  for (const auto& c : cases) {
    hvector<ZELPolygonSet2D> silhouettes;
    for (const auto& s : c.silhouettes) silhouettes.push_back(s);
    hvector<CVGPerspectiveCameraModel> cameras = t.cameras;
    if (c.oblique) cameras[0] = oblique;
    ZELCharacteriseCube H(cameras, silhouettes, 0);
    ZELRectangularBox copy = cell;
    bool undecided = !c.undecided;
    std::vector<ZELVertexPlanes> records;
    EXPECT_FALSE(H.DetermineVertex3D(copy, undecided, records)) << c.name;
    EXPECT_EQ(undecided, c.undecided) << c.name;
    EXPECT_TRUE(records.empty()) << c.name;
  }
}

TEST(ExactVertexSearch, FindsTheVertexOfOneSilhouetteCornerAndOneEdge) {
  Trio t;
  const Vec X(0, 0, 0);
  hvector<ZELPolygonSet2D> silhouettes;
  silhouettes.push_back(CornerAt(t.A, X));
  silhouettes.push_back(EdgeThrough(t.B, X, X + Vec(0, 0.3, 1)));
  silhouettes.push_back(Everything());
  ZELCharacteriseCube H(t.cameras, silhouettes, 32);
  std::vector<ZELVertexPlanes> records;
  bool undecided = true;
  ZELRectangularBox cell = Cell(Vec(0.01, -0.02, 0.015), Vec(0.1, 0.1, 0.1), {0, 1, 2});
  EXPECT_TRUE(H.DetermineVertex3D(cell, undecided, records));
  EXPECT_EQ(H.ExactSearches(), 1);
  EXPECT_EQ(Flat(records), (std::vector<std::array<int, 6>>{{0, 0, 0, 1, 1, 0}}));

  // On a cell face: the closed clipping lets the cells on both sides find
  // it; which of them does depends on rounding at the face, and each that
  // does reports the same record.
  int reported = 0;
  for (const double side : {-1.0, 1.0}) {
    ZELRectangularBox half = Cell(Vec(side * 0.05, 0.013, -0.021), Vec(0.1, 0.1, 0.1), {0, 1, 2});
    if (!H.DetermineVertex3D(half, undecided, records)) continue;
    ++reported;
    EXPECT_EQ(Flat(records), (std::vector<std::array<int, 6>>{{0, 0, 0, 1, 1, 0}})) << side;
  }
  EXPECT_GE(reported, 1);

  // B's silhouette edge ends before the image of the vertex: the ray meets
  // its plane beyond the edge, and no record names that edge.
  const Point a = t.B.Project(CVGPoint3D(X + Vec(0, 0.015, 0.05))).Vector();
  const Point b = t.B.Project(CVGPoint3D(X)).Vector();
  Point d = b - a;
  d /= d.Length();
  const Point n(d.y, -d.x);
  silhouettes[1] = analyticviews::Polygon({a + 5000 * n, a, a - 5000 * d, a - 5000 * d + 5000 * n});
  ZELCharacteriseCube shortEdge(t.cameras, silhouettes, 32);
  cell = Cell(Vec(0.01, -0.02, 0.015), Vec(0.1, 0.1, 0.1), {0, 1, 2});
  shortEdge.DetermineVertex3D(cell, undecided, records);
  for (const auto& r : Flat(records)) EXPECT_FALSE(r[4] == 1 && r[5] == 1);
}

TEST(ExactVertexSearch, OneCameraAloneGivesNoVertex) {
  // A small triangle of camera 0 inside the cell's image; the other
  // cameras' silhouettes contain it.
  Trio t;
  const Point c = t.A.Project(CVGPoint3D(0, 0, 0)).Vector();
  hvector<ZELPolygonSet2D> silhouettes;
  silhouettes.push_back(analyticviews::Polygon({c, c + Point(0, 3), c + Point(3, 0)}));
  silhouettes.push_back(Everything());
  silhouettes.push_back(Everything());
  ZELCharacteriseCube H(t.cameras, silhouettes, 32);
  ZELRectangularBox cell = Cell(Vec(0, 0, 0), Vec(0.4, 0.4, 0.4), {0, 1, 2});
  bool undecided = true;
  std::vector<ZELVertexPlanes> records;
  EXPECT_FALSE(H.DetermineVertex3D(cell, undecided, records));
  EXPECT_TRUE(records.empty());
}

TEST(ExactVertexSearch, RecordsOfACellFollowThePlaneOrder) {
  // A cell holding a whole projected box: every vertex comes out of one
  // exact search, ordered by plane position (camera list, then edge).
  const analyticviews::Object box = analyticviews::Box(Vec(-0.2, -0.15, 0), Vec(0.25, 0.2, 0.3));
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<ZELPolygonSet2D> silhouettes;
  for (const double azimuth : {10.0, 100.0, 190.0, 280.0}) {
    cameras.push_back(analyticviews::View(azimuth, 30, 4));
    silhouettes.push_back(analyticviews::ConvexSilhouette(cameras.back(), box.points));
  }
  ZELCharacteriseCube H(cameras, silhouettes, 1000);
  ZELRectangularBox cell = Cell(Vec(0, 0, 0.1), Vec(1, 1, 1), {0, 1, 2, 3});
  bool undecided = true;
  std::vector<ZELVertexPlanes> records;
  ASSERT_TRUE(H.DetermineVertex3D(cell, undecided, records));
  const auto flat = Flat(records);
  EXPECT_GT(flat.size(), 8u);
  for (const auto& r : flat) {
    EXPECT_LT(std::make_pair(r[0], r[1]), std::make_pair(r[2], r[3]));
    EXPECT_LT(std::make_pair(r[2], r[3]), std::make_pair(r[4], r[5]));
    EXPECT_FALSE(r[0] == r[2] && r[2] == r[4]);
  }
  EXPECT_TRUE(std::is_sorted(flat.begin(), flat.end()));
}

}  // namespace
