/*
 * Computes closest points, distances and intersections for infinite lines and planes, and prints
 * these shapes. Lines keep a unit direction and their point nearest the origin; planes keep a unit
 * normal, a signed distance along it and the matching nearest point. The formulas rely on those
 * unit lengths, so degenerate input such as two equal points yields NaN values rather than an
 * error. Nearly parallel intersections and the length of a line throw.
 */
#include "geometry/CVGSpatialObject.h"

#include <cmath>
#include <ostream>

#include "core/CVGException.h"

void CVGFixedSizeVector<2>::Print(std::ostream& out) const {
  out << "CVGVector2" << std::endl << x << ' ' << y << ' ';
}

void CVGFixedSizeVector<3>::Print(std::ostream& out) const {
  out << "CVGVector3" << std::endl << x << ' ' << y << ' ' << z << ' ';
}

void CVGPoint2D::Print(std::ostream& out) const {
  out << "CVGPoint2D(" << x << ", " << y << ")" << std::endl;
}

void CVGPoint3D::Print(std::ostream& out) const {
  out << "CVGPoint3D(" << x << ", " << y << ", " << z << ")" << std::endl;
}

// CVGLine2D

CVGLine2D::CVGLine2D(double a, double b, double c) {
  // The line is a x + b y + c = 0. m_dir must be set before SetPointNearestOrigin, which projects
  // with it. For 3, 4, -10 the direction is (0.8, -0.6), s is 0.4 and the point is (1.2, 1.6), 2
  // away from the origin.
  m_dir = CVGVector2(b, -a);
  m_dir /= m_dir.Length();
  const double s = -c / (a * a + b * b);
  SetPointNearestOrigin(CVGVector2(s * a, s * b));
}

void CVGLine2D::SetThroughPoints(const CVGPoint2D& p, const CVGPoint2D& q) {
  m_dir = q - p;
  m_dir /= m_dir.Length();
  SetPointNearestOrigin(p);
}

void CVGLine2D::SetPointNearestOrigin(const CVGFixedSizeVector<2>& p) {
  // Removes the part of p that runs along the unit direction; the rest is perpendicular to the
  // line, so any point of the line gives the same result up to rounding.
  m_ptNrstOrg = p - p.Dot(m_dir) * m_dir;
}

void CVGLine2D::Print(std::ostream& out) const {
  out << "CVGLine2D: m_dir: ";
  m_dir.Print(out);
  out << std::endl << " m_ptNrstOrg: ";
  m_ptNrstOrg.Vector().Print(out);
  out << std::endl << std::endl;
}

CVGPoint2D CVGLine2D::ClosestPoint(const CVGPoint2D& p) const {
  const double t = (p - m_ptNrstOrg).Dot(m_dir);
  return CVGPoint2D(m_ptNrstOrg + t * m_dir);
}

double CVGLine2D::DistanceTo(const CVGPoint2D& p) const {
  return std::fabs((p - m_ptNrstOrg).Dot(Normal()));
}

double CVGLine2D::Length() const {
  throw CVGInfiniteCurveLengthException("CVGLine2D is infinite in length");
}

// CVGLine3D

CVGLine3D::CVGLine3D(const CVGPoint3D& p, const CVGVector3& direction) {
  SetDirection(direction);
  SetPointNearestOrigin(p);
}

void CVGLine3D::SetDirection(const CVGVector3& direction) {
  m_dir = direction / direction.Length();
}

void CVGLine3D::SetPointNearestOrigin(const CVGFixedSizeVector<3>& p) {
  m_ptNrstOrg = p - p.Dot(m_dir) * m_dir;
}

void CVGLine3D::Print(std::ostream& out) const {
  out << "CVGLine3D: ";
  m_dir.Print(out);
  out << std::endl << " m_ptNrstOrg: ";
  m_ptNrstOrg.Vector().Print(out);
  out << std::endl << std::endl;
}

CVGPoint3D CVGLine3D::ClosestPoint(const CVGPoint3D& p) const {
  const double t = (p - m_ptNrstOrg).Dot(m_dir);
  return CVGPoint3D(m_ptNrstOrg + t * m_dir);
}

double CVGLine3D::DistanceTo(const CVGPoint3D& p) const {
  // With a unit direction, the cross product's length is the offset times the sine of its angle to
  // the line, which is the perpendicular distance.
  return Cross(p - m_ptNrstOrg, m_dir).Length();
}

double CVGLine3D::Length() const {
  throw CVGInfiniteCurveLengthException("CVGLine3D is infinite in length");
}

CVGPlane3D CVGLine3D::PerpendicularPlane(const CVGPoint3D& p) const {
  CVGPlane3D plane(m_dir, m_dir.Dot(p));
  // Keeps the distance from being negative, so the plane's normal may point against the line's
  // direction.
  if (plane.DistanceFromOrigin() < 0.0) plane.Reverse();
  return plane;
}

// CVGPlane3D

CVGPlane3D::CVGPlane3D(const CVGPoint3D& a, const CVGPoint3D& b, const CVGPoint3D& c) {
  CVGVector3 u = a - b;
  u /= u.Length();
  CVGVector3 v = c - b;
  v /= v.Length();
  m_n = Cross(u, v);
  m_n /= m_n.Length();
  m_distance = m_n.Dot(b);
  m_ptNrstOrg = m_distance * m_n;
  // m_ptNrstOrg stays right because both of its factors change sign. For (1, 0, -2), (0, 0, -2),
  // (0, 1, -2) the normal (0, 0, 1) with distance -2 becomes (0, 0, -1) with 2.
  if (!(m_distance >= 0.0)) Reverse();
}

// Stores the arguments as given: the normal must already have unit length, and a negative distance
// is not reversed.
CVGPlane3D::CVGPlane3D(const CVGVector3& unitNormal, double distance)
    : m_ptNrstOrg(distance * unitNormal), m_n(unitNormal), m_distance(distance) {}

void CVGPlane3D::Print(std::ostream& out) const {
  out << "CVGPlane3D: m_ptNrstOrg: ";
  m_ptNrstOrg.Vector().Print(out);
  out << std::endl << " m_n: ";
  m_n.Print(out);
  out << std::endl << std::endl;
}

CVGPoint3D CVGPlane3D::ClosestPoint(const CVGPoint3D& p) const {
  const double t = (p - m_ptNrstOrg).Dot(m_n);
  return CVGPoint3D(p - t * m_n);
}

double CVGPlane3D::DistanceTo(const CVGPoint3D& p) const {
  return std::fabs((p - m_ptNrstOrg).Dot(m_n));
}

void CVGPlane3D::Reverse() {
  m_n.Negate();
  m_distance = -m_distance;
}

bool CVGPlane3D::CrossesSegment(const CVGPoint3D& a, const CVGPoint3D& b) const {
  const double sa = (a - m_ptNrstOrg).Dot(m_n);
  const double sb = (b - m_ptNrstOrg).Dot(m_n);
  // An end point on the plane is no crossing; DistanceToSegment still returns 0 for it through
  // DistanceTo.
  return (sa > 0.0 && sb < 0.0) || (sa < 0.0 && sb > 0.0);
}

bool CVGPlane3D::IntersectsRay(const CVGPoint3D& start, const CVGVector3& direction) const {
  // The first factor is the signed distance from start to the plane, the second the ray's movement
  // along the normal; equal signs mean the plane lies ahead. direction needs no unit length.
  return (m_ptNrstOrg - start).Dot(m_n) * direction.Dot(m_n) > 0.0;
}

bool CVGPlane3D::Intersect(const CVGPlane3D& plane, CVGLine3D& out) const {
  const CVGVector3& nA = m_n;
  const CVGVector3& nB = plane.m_n;
  CVGVector3 d = Cross(nA, nB);
  const double length = d.Length();
  // Both normals are unit vectors, so length is the sine of the angle between the planes.
  if (length < 1e-6)
    throw CVGParallelDegeneracyException(
        "called CVGPlane3D::Intersect with plane parallel to plane\n");
  d /= length;
  // Rows d, nA, nB; right-hand side (0, dA, dB). The inverse's columns are
  // the cross products of pairs of rows over the determinant.
  const double det = d.Dot(Cross(nA, nB));
  // For the planes x = 2 and y = 3, d is (0, 0, 1), det is 1 and the point is (2, 3, 0).
  const CVGVector3 point = (m_distance * Cross(nB, d) + plane.m_distance * Cross(d, nA)) / det;
  // The direction goes first, since the next call projects with it.
  out.SetDirection(d);
  out.SetPointNearestOrigin(point);
  return true;
}

bool CVGPlane3D::Intersect(const CVGLine3D& line, CVGPoint3D& out) const {
  const CVGVector3 v = line.Direction();
  const double b = v.Dot(m_n);
  if (std::fabs(b) < 1e-6)
    throw CVGParallelDegeneracyException(
        "called CVGPlane3D::Intersect with line parallel to plane\n");
  const CVGPoint3D q = line.PointNearestOrigin();
  // c is how far q lies past the plane, measured along the line. For the plane z = 5, q = (1, 0,
  // 0) and v = (0, 0, 1), c is -5 and out is (1, 0, 5).
  const double c = (q - m_ptNrstOrg).Dot(m_n) / b;
  out = q - c * v;
  return true;
}

double CVGPlane3D::DistanceToSegment(const CVGPoint3D& a, const CVGPoint3D& b) const {
  if (CrossesSegment(a, b)) return 0.0;
  return std::fmin(DistanceTo(a), DistanceTo(b));
}

double CVGPlane3D::DistanceToRay(const CVGPoint3D& start, const CVGVector3& direction) const {
  if (IntersectsRay(start, direction)) return 0.0;
  // A ray that runs parallel to the plane or away from it is nearest at its start.
  return DistanceTo(start);
}
