// Points, lines and planes: the documented cases and seeded random checks.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "core/CVGException.h"
#include "geometry/CVGSpatialObject.h"

namespace {

// Values as the default stream formatting writes them, -0 written as 0.
std::string Text(double v) {
  std::ostringstream out;
  // Adding 0.0 turns -0 into +0 and leaves other values alone. The default six significant digits
  // also hide small rounding errors from the text comparisons.
  out << v + 0.0;
  return out.str();
}
std::string Text(const CVGVector2& v) { return "(" + Text(v.x) + ", " + Text(v.y) + ")"; }
std::string Text(const CVGVector3& v) {
  return "(" + Text(v.x) + ", " + Text(v.y) + ", " + Text(v.z) + ")";
}
template <class T>
std::string Printed(const T& object) {
  std::ostringstream out;
  object.Print(out);
  return out.str();
}

// run builds its objects and returns their values as text. expected is compared with that text or,
// when run throws, with the exception's name and message as the loop below writes them.
struct EdgeCase {
  const char* name;
  std::function<std::string()> run;
  const char* expected;
};

const CVGPlane3D kPlaneZ1(CVGPoint3D(0, 0, 1), CVGPoint3D(1, 0, 1), CVGPoint3D(0, 1, 1));

TEST(SpatialObject, DocumentedCases) {
  const EdgeCase cases[] = {
      {"line through two points",
       [] {
         // The line is y = 1, so its nearest point to the origin is (0, 1). The point (2, 5) lies
         // 4 above it, with its foot at (2, 1).
         CVGLine2D l(CVGPoint2D(1, 1), CVGPoint2D(3, 1));
         return Text(l.Direction()) + Text(l.PointNearestOrigin()) + Text(l.DistanceFromOrigin()) +
                " d=" + Text(l.DistanceTo(CVGPoint2D(2, 5))) +
                " c=" + Text(l.ClosestPoint(CVGPoint2D(2, 5)));
       },
       "(1, 0)(0, 1)1 d=4 c=(2, 1)"},
      {"line print",
       [] { return Printed(CVGLine2D(CVGPoint2D(1, 1), CVGPoint2D(3, 1))); },
       "CVGLine2D: m_dir: CVGVector2\n1 0 \n m_ptNrstOrg: CVGVector2\n0 1 \n\n"},
      {"homogeneous line y = 2",
       [] {
         // The arguments are the coefficients of a x + b y + c = 0: here y - 2 = 0, with normal
         // (0, 1).
         CVGLine2D l(0.0, 1.0, -2.0);
         return Text(l.Direction()) + Text(l.PointNearestOrigin()) + Text(l.Normal());
       },
       "(1, 0)(0, 2)(0, 1)"},
      {"plane z = 1, every order of its points",
       [] {
         // The four orders wind both ways round, yet each must give the normal that points away
         // from the origin, which keeps the distance at +1.
         const CVGPoint3D a(0, 0, 1), b(1, 0, 1), c(0, 1, 1);
         std::string s;
         for (const auto& p : {CVGPlane3D(a, b, c), CVGPlane3D(a, c, b), CVGPlane3D(b, a, c),
                               CVGPlane3D(c, b, a)})
           s += Text(p.Normal()) + Text(p.DistanceFromOrigin()) + " ";
         return s;
       },
       "(0, 0, 1)1 (0, 0, 1)1 (0, 0, 1)1 (0, 0, 1)1 "},
      {"plane z = -1",
       [] {
         // Away from the origin now means downwards, so the normal is (0, 0, -1) and the distance
         // stays positive.
         CVGPlane3D p(CVGPoint3D(0, 0, -1), CVGPoint3D(1, 0, -1), CVGPoint3D(0, 1, -1));
         return Text(p.Normal()) + Text(p.DistanceFromOrigin()) + Text(p.PointNearestOrigin());
       },
       "(0, 0, -1)1(0, 0, -1)"},
      {"plane print",
       [] { return Printed(CVGPlane3D(CVGVector3(0, 0, 1), 2.0)); },
       "CVGPlane3D: m_ptNrstOrg: CVGVector3\n0 0 2 \n m_n: CVGVector3\n0 0 1 \n\n"},
      {"closest point on a plane",
       [] {
         return Text(kPlaneZ1.ClosestPoint(CVGPoint3D(2, 3, 5))) +
                Text(kPlaneZ1.DistanceTo(CVGPoint3D(2, 3, 5)));
       },
       "(2, 3, 1)4"},
      {"line along z meets z = 1",
       [] {
         CVGPoint3D out;
         const bool met = kPlaneZ1.Intersect(CVGLine3D(CVGPoint3D(0, 0, 0), CVGVector3(0, 0, 1)), out);
         return Text(out) + (met ? " true" : " false");
       },
       "(0, 0, 1) true"},
      {"line along x is parallel to z = 1",
       [] {
         // Intersect is expected to throw here, so the text "no throw" appears in the result only
         // when it did not.
         CVGPoint3D out;
         kPlaneZ1.Intersect(CVGLine3D(CVGPoint3D(0, 0, 0), CVGVector3(1, 0, 0)), out);
         return std::string("no throw");
       },
       "CVGParallelDegeneracyException: called CVGPlane3D::Intersect with line parallel to plane\n"},
      {"planes z = 1 and x = 2",
       [] {
         CVGPlane3D x2(CVGPoint3D(2, 0, 0), CVGPoint3D(2, 1, 0), CVGPoint3D(2, 0, 1));
         CVGLine3D line;
         kPlaneZ1.Intersect(x2, line);
         CVGVector3 d = line.Direction();
         // The line where two planes meet has no preferred sense, so the direction is turned to
         // positive y before it is compared.
         if (d.y < 0) d.Negate();
         return Text(d) + Text(line.PointNearestOrigin());
       },
       "(0, 1, 0)(2, 0, 1)"},
      {"parallel planes",
       [] {
         CVGLine3D line;
         kPlaneZ1.Intersect(CVGPlane3D(CVGVector3(0, 0, 1), 3.0), line);
         return std::string("no throw");
       },
       "CVGParallelDegeneracyException: called CVGPlane3D::Intersect with plane parallel to "
       "plane\n"},
      {"point print", [] { return Printed(CVGPoint2D(1.5, -2)); }, "CVGPoint2D(1.5, -2)\n"},
      {"3-D point print", [] { return Printed(CVGPoint3D(1, 0.25, -3)); },
       "CVGPoint3D(1, 0.25, -3)\n"},
      {"3-D line print",
       [] { return Printed(CVGLine3D(CVGPoint3D(0, 2, 5), CVGVector3(0, 0, 3))); },
       "CVGLine3D: CVGVector3\n0 0 1 \n m_ptNrstOrg: CVGVector3\n0 2 0 \n\n"},
      {"2-D line length",
       [] { return Text(CVGLine2D().Length()); },
       "CVGInfiniteCurveLengthException: CVGLine2D is infinite in length"},
      {"3-D line length",
       [] { return Text(CVGLine3D().Length()); },
       "CVGInfiniteCurveLengthException: CVGLine3D is infinite in length"},
      {"plane through the origin follows the point order",
       [] {
         // At distance 0 no side faces away from the origin, so the point order decides the sign.
         // Seen from the middle point o, x cross y is +z, and swapping the outer two gives -z.
         const CVGPoint3D o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
         return Text(CVGPlane3D(x, o, y).Normal()) + Text(CVGPlane3D(y, o, x).Normal());
       },
       "(0, 0, 1)(0, 0, -1)"},
      {"perpendicular plane keeps a non-negative distance",
       [] {
         // The plane is z = -2. Its normal is turned against the line's direction, to (0, 0, -1),
         // so that the distance is 2 and not -2.
         CVGLine3D l(CVGPoint3D(0, 0, 0), CVGVector3(0, 0, 1));
         const CVGPlane3D below = l.PerpendicularPlane(CVGPoint3D(4, 4, -2));
         return Text(below.Normal()) + Text(below.DistanceFromOrigin());
       },
       "(0, 0, -1)2"},
      {"ray and segment queries",
       [] {
         const CVGPoint3D a(0, 0, 0), b(0, 0, 3);
         // The digits 1010 say that a segment from z = 0 to 3 crosses, one that only ends on the
         // plane does not, a ray upwards hits and a ray downwards misses. The distances are 0 for
         // the crossing segment, 1.5 from the end at z = 2.5, and 1 from the origin, where the
         // downward ray starts.
         return std::to_string(kPlaneZ1.CrossesSegment(a, b)) +
                std::to_string(kPlaneZ1.CrossesSegment(a, CVGPoint3D(0, 0, 1))) +
                std::to_string(kPlaneZ1.IntersectsRay(a, CVGVector3(0, 0, 1))) +
                std::to_string(kPlaneZ1.IntersectsRay(a, CVGVector3(0, 0, -1))) + " " +
                Text(kPlaneZ1.DistanceToSegment(a, b)) + " " +
                Text(kPlaneZ1.DistanceToSegment(CVGPoint3D(0, 0, 4), CVGPoint3D(1, 1, 2.5))) +
                " " + Text(kPlaneZ1.DistanceToRay(a, CVGVector3(0, 0, -1)));
       },
       "1010 0 1.5 1"},
      {"dimensions",
       [] {
         std::string s;
         // The array owns these objects until the loop deletes them. Deleting through the base
         // pointer is defined only while CVGSpatialObject has a virtual destructor.
         const CVGSpatialObject* objects[] = {new CVGPoint2D(0, 0), new CVGLine2D(),
                                              new CVGPoint3D(0, 0, 0), new CVGLine3D(),
                                              new CVGPlane3D()};
         for (const CVGSpatialObject* o : objects) {
           // Each pair of digits is the dimension of the space, then that of the object: 21 is a
           // line in the plane, 32 a plane in space.
           s += std::to_string(o->SpaceDimension()) + std::to_string(o->ObjectDimension()) + " ";
           delete o;
         }
         return s;
       },
       "20 21 30 31 32 "},
  };
  for (const EdgeCase& c : cases) {
    std::string got;
    // These two exception types become part of the compared text. Another type would leave the
    // loop and end the test before the remaining cases ran.
    try {
      got = c.run();
    } catch (const CVGParallelDegeneracyException& e) {
      got = std::string("CVGParallelDegeneracyException: ") + e.what();
    } catch (const CVGInfiniteCurveLengthException& e) {
      got = std::string("CVGInfiniteCurveLengthException: ") + e.what();
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Equal points give a zero difference, points on one line a zero cross product, and a = b = 0 a
// zero normal. None of them can be normalised, and the result is expected to be NaN and not an
// exception, so callers have to check for it.
TEST(SpatialObject, DegenerateInputGivesNonFiniteValues) {
  const CVGLine2D samePoints(CVGPoint2D(1, 2), CVGPoint2D(1, 2));
  EXPECT_TRUE(std::isnan(samePoints.Direction().x));
  const CVGPlane3D collinear(CVGPoint3D(0, 0, 0), CVGPoint3D(1, 1, 1), CVGPoint3D(2, 2, 2));
  EXPECT_TRUE(std::isnan(collinear.Normal().x));
  const CVGLine2D noLine(0.0, 0.0, 1.0);
  EXPECT_TRUE(std::isnan(noLine.PointNearestOrigin().x));
}

TEST(FixedSize, MatrixLayoutAndProducts) {
  CVGFixedSizeMatrix<3, 3> m;
  // SetElements takes the values row by row, while Data() holds them column by column: element
  // (row, column) is at column * 3 + row, so (2, 1) below is at 5.
  m.SetElements(1, 2, 3, 4, 5, 6, 7, 8, 10);
  EXPECT_EQ(m.Data()[1], 4.0);  // element (1, 0)
  EXPECT_EQ(m.Data()[3], 2.0);  // element (0, 1)
  m.SetElement(2, 1, -8);
  EXPECT_EQ(m.Data()[5], -8.0);
  // Each component is a row sum; the last is 7 - 8 + 10 = 9 after the change above.
  EXPECT_EQ(Text(m * CVGVector3(1, 1, 1)), "(6, 15, 9)");
  const CVGFixedSizeMatrix<3, 3> sum = m + 2.0 * CVGFixedSizeMatrix<3, 3>::Identity();
  EXPECT_EQ(sum(0, 0), 3.0);
  EXPECT_EQ(sum(2, 2), 12.0);
  CVGFixedSizeMatrix<3, 3> halved = sum;
  halved /= 2.0;
  EXPECT_EQ(halved(1, 1), 3.5);
  const CVGFixedSizeMatrix<3, 3> p = m * m.Transpose();
  // Element (0, 1) of m times its transpose is the dot product of rows 0 and 1, so the changed row
  // 2 plays no part.
  EXPECT_EQ(p(0, 1), 1 * 4 + 2 * 5 + 3 * 6);
  double m4[16] = {};
  SetMatrix4Element(m4, 1, 2, 9.0);
  // The 4x4 array is also stored by columns: row 1, column 2 is at 2 * 4 + 1 = 9.
  EXPECT_EQ(m4[9], 9.0);
}

// Seeded random lines and planes: intersections lie on both objects, the
// closest point minimises the distance, three-point planes are not behind the
// origin.
TEST(SpatialObject, RandomIntersectionsAndClosestPoints) {
  std::mt19937_64 random(1906);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  // C++ leaves the order in which these arguments are evaluated open, so compilers may draw
  // different points from one seed. The checks below must therefore hold for any points, not for
  // particular ones.
  auto point3 = [&] { return CVGPoint3D(u(random), u(random), u(random)); };
  auto point2 = [&] { return CVGPoint2D(u(random), u(random)); };
  for (int trial = 0; trial < 2000; ++trial) {
    const CVGPlane3D a(point3(), point3(), point3());
    const CVGPlane3D b(point3(), point3(), point3());
    ASSERT_GE(a.DistanceFromOrigin(), 0.0);
    EXPECT_NEAR(a.Normal().Length(), 1.0, 1e-12);
    EXPECT_NEAR(a.PointNearestOrigin().Length(), a.DistanceFromOrigin(), 1e-9);

    const CVGPoint3D q = point3();
    const CVGPoint3D foot = a.ClosestPoint(q);
    EXPECT_NEAR(a.DistanceTo(foot), 0.0, 1e-9);
    // q falls on either side of the plane, so this also requires DistanceTo to be unsigned.
    EXPECT_NEAR((q - foot).Length(), a.DistanceTo(q), 1e-9);

    CVGLine3D line(point3(), CVGVector3(u(random), u(random), u(random)));
    CVGPoint3D hit;
    // The error of the hit grows as the line nears parallel, by up to about 1000 times at this
    // limit, so such lines are skipped and the tolerance below is 1e-6, not 1e-9.
    if (std::fabs(line.Direction().Dot(a.Normal())) > 1e-3) {
      ASSERT_TRUE(a.Intersect(line, hit));
      EXPECT_NEAR(a.DistanceTo(hit), 0.0, 1e-6);
      EXPECT_NEAR(line.DistanceTo(hit), 0.0, 1e-6);
    }
    CVGLine3D meet;
    // For unit normals this length is the sine of the angle between the planes; nearly parallel
    // pairs are skipped for the same reason.
    if (Cross(a.Normal(), b.Normal()).Length() > 1e-3) {
      ASSERT_TRUE(a.Intersect(b, meet));
      // Two distinct points on both planes would fix the line; the third and the spread in t also
      // expose a slightly wrong direction.
      for (double t : {-5.0, 0.0, 7.0}) {
        const CVGPoint3D on(meet.PointNearestOrigin() + t * meet.Direction());
        EXPECT_NEAR(a.DistanceTo(on), 0.0, 1e-6);
        EXPECT_NEAR(b.DistanceTo(on), 0.0, 1e-6);
      }
      EXPECT_NEAR(meet.PointNearestOrigin().Dot(meet.Direction()), 0.0, 1e-9);
    }

    // The foot of the perpendicular is no farther than points beside it.
    const CVGPoint3D r = point3();
    const CVGPoint3D near3 = line.ClosestPoint(r);
    EXPECT_NEAR((r - near3).Length(), line.DistanceTo(r), 1e-9);
    // A step of 1e-3 along the line lengthens a distance d to sqrt(d * d + 1e-6). At d = 10 that
    // adds about 5e-8, far above rounding error, so a plain comparison works.
    for (double step : {-1e-3, 1e-3}) {
      const CVGPoint3D beside(near3 + step * line.Direction());
      EXPECT_LE((r - near3).Length(), (r - beside).Length());
    }
    const CVGLine2D l2(point2(), point2());
    const CVGPoint2D s = point2();
    const CVGPoint2D near2 = l2.ClosestPoint(s);
    EXPECT_NEAR(l2.DistanceTo(near2), 0.0, 1e-9);
    EXPECT_NEAR((s - near2).Length(), l2.DistanceTo(s), 1e-9);
    for (double step : {-1e-3, 1e-3}) {
      const CVGPoint2D beside(near2 + step * l2.Direction());
      EXPECT_LE((s - near2).Length(), (s - beside).Length());
    }
    EXPECT_NEAR(l2.PointNearestOrigin().Dot(l2.Direction()), 0.0, 1e-9);
  }
}

}  // namespace
