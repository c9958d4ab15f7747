#pragma once
// Spatial objects: 2-D and 3-D points, infinite 2-D and 3-D lines and the
// plane, with one virtual interface for distances, closest points,
// intersections and printing.
//
// Degenerate input is not tested: equal points given to SetThroughPoints,
// three collinear points given to a plane, or the homogeneous line
// (0, 0, c) give non-finite coordinates.

#include <iosfwd>

#include "geometry/CVGFixedSize.h"

class CVGPoint2D;
class CVGPoint3D;
class CVGPlane3D;

class CVGSpatialObject {
public:
  virtual ~CVGSpatialObject() = default;
  virtual double DistanceFromOrigin() const = 0;
  virtual int SpaceDimension() const = 0;
  virtual int ObjectDimension() const = 0;
  virtual void Print(std::ostream&) const {}

protected:
  CVGSpatialObject() = default;
  CVGSpatialObject(const CVGSpatialObject&) = default;
  CVGSpatialObject& operator=(const CVGSpatialObject&) = default;
};

class CVGSpatialObject2D : public CVGSpatialObject {
public:
  int SpaceDimension() const override { return 2; }
  virtual CVGPoint2D ClosestPoint(const CVGPoint2D& p) const = 0;
  virtual CVGPoint2D PointNearestOrigin() const = 0;
  virtual double DistanceTo(const CVGPoint2D& p) const = 0;
};

class CVGSpatialObject3D : public CVGSpatialObject {
public:
  int SpaceDimension() const override { return 3; }
  virtual CVGPoint3D ClosestPoint(const CVGPoint3D& p) const = 0;
  virtual CVGPoint3D PointNearestOrigin() const = 0;
  virtual double DistanceTo(const CVGPoint3D& p) const = 0;
};

class CVGPoint2D : public CVGSpatialObject2D, public CVGFixedSizeVector<2> {
public:
  // Coordinates unset.
  CVGPoint2D() = default;
  CVGPoint2D(double px, double py) : CVGFixedSizeVector<2>(px, py) {}
  explicit CVGPoint2D(const CVGFixedSizeVector<2>& v) : CVGFixedSizeVector<2>(v) {}
  CVGPoint2D(const CVGPoint2D&) = default;
  CVGPoint2D& operator=(const CVGPoint2D&) = default;
  CVGPoint2D& operator=(const CVGFixedSizeVector<2>& v) {
    CVGFixedSizeVector<2>::operator=(v);
    return *this;
  }

  double DistanceFromOrigin() const override { return Length(); }
  int ObjectDimension() const override { return 0; }
  // "CVGPoint2D(x, y)" and a line end.
  void Print(std::ostream& out) const override;
  CVGPoint2D ClosestPoint(const CVGPoint2D&) const override { return *this; }
  CVGPoint2D PointNearestOrigin() const override { return *this; }
  double DistanceTo(const CVGPoint2D& p) const override { return (p - *this).Length(); }

  const CVGFixedSizeVector<2>& Vector() const { return *this; }
};

class CVGPoint3D : public CVGSpatialObject3D, public CVGFixedSizeVector<3> {
public:
  // Coordinates unset.
  CVGPoint3D() = default;
  CVGPoint3D(double px, double py, double pz) : CVGFixedSizeVector<3>(px, py, pz) {}
  explicit CVGPoint3D(const CVGFixedSizeVector<3>& v) : CVGFixedSizeVector<3>(v) {}
  CVGPoint3D(const CVGPoint3D&) = default;
  CVGPoint3D& operator=(const CVGPoint3D&) = default;
  CVGPoint3D& operator=(const CVGFixedSizeVector<3>& v) {
    CVGFixedSizeVector<3>::operator=(v);
    return *this;
  }

  double DistanceFromOrigin() const override { return Length(); }
  int ObjectDimension() const override { return 0; }
  // "CVGPoint3D(x, y, z)" and a line end.
  void Print(std::ostream& out) const override;
  CVGPoint3D ClosestPoint(const CVGPoint3D&) const override { return *this; }
  CVGPoint3D PointNearestOrigin() const override { return *this; }
  double DistanceTo(const CVGPoint3D& p) const override { return (p - *this).Length(); }

  const CVGFixedSizeVector<3>& Vector() const { return *this; }
};

// Point differences are vectors.
inline CVGVector2 operator-(const CVGPoint2D& a, const CVGPoint2D& b) {
  return a.Vector() - b.Vector();
}
inline CVGVector3 operator-(const CVGPoint3D& a, const CVGPoint3D& b) {
  return a.Vector() - b.Vector();
}

class CVGCurve2D : public CVGSpatialObject2D {
public:
  int ObjectDimension() const override { return 1; }
  virtual CVGVector2 TangentAt(float t) const = 0;
  virtual CVGVector2 NormalAt(float t) const = 0;
  virtual double CurvatureAt(float t) const = 0;
  virtual double Length() const = 0;
};

class CVGStraightLine2D : public CVGCurve2D {
public:
  virtual CVGVector2 Direction() const = 0;
  virtual CVGVector2 Normal() const = 0;
};

// An infinite line: unit direction and the point nearest the origin.
class CVGLine2D : public CVGStraightLine2D {
public:
  // The x axis.
  CVGLine2D() : m_dir(1.0, 0.0), m_ptNrstOrg(0.0, 0.0) {}
  // Through p and q, directed from p to q.
  CVGLine2D(const CVGPoint2D& p, const CVGPoint2D& q) { SetThroughPoints(p, q); }
  // a x + b y + c = 0; Normal() points along (a, b).
  CVGLine2D(double a, double b, double c);

  void SetThroughPoints(const CVGPoint2D& p, const CVGPoint2D& q);

  double DistanceFromOrigin() const override { return m_ptNrstOrg.Length(); }
  // "CVGLine2D: m_dir: ", direction, " m_ptNrstOrg: ", point, blank line.
  void Print(std::ostream& out) const override;
  CVGPoint2D ClosestPoint(const CVGPoint2D& p) const override;
  CVGPoint2D PointNearestOrigin() const override { return m_ptNrstOrg; }
  double DistanceTo(const CVGPoint2D& p) const override;

  CVGVector2 TangentAt(float) const override { return m_dir; }
  CVGVector2 NormalAt(float) const override { return Normal(); }
  double CurvatureAt(float) const override { return 0.0; }
  // Throws CVGInfiniteCurveLengthException.
  double Length() const override;
  CVGVector2 Direction() const override { return m_dir; }
  // (-dir.y, dir.x)
  CVGVector2 Normal() const override { return CVGVector2(-m_dir.y, m_dir.x); }

private:
  void SetPointNearestOrigin(const CVGFixedSizeVector<2>& p);

  CVGFixedSizeVector<2> m_dir;
  CVGPoint2D m_ptNrstOrg;
};

class CVGCurve3D : public CVGSpatialObject3D {
public:
  int ObjectDimension() const override { return 1; }
  virtual CVGVector3 TangentAt(float t) const = 0;
  virtual double CurvatureAt(float t) const = 0;
  virtual double Length() const = 0;
};

// An infinite line: unit direction and the point nearest the origin.
class CVGLine3D : public CVGCurve3D {
public:
  // The x axis.
  CVGLine3D() : m_dir(1.0, 0.0, 0.0), m_ptNrstOrg(0.0, 0.0, 0.0) {}
  // Through p along direction (normalised here).
  CVGLine3D(const CVGPoint3D& p, const CVGVector3& direction);

  // Normalises the direction; set the point afterwards.
  void SetDirection(const CVGVector3& direction);
  // p is any point of the line.
  void SetPointNearestOrigin(const CVGFixedSizeVector<3>& p);

  double DistanceFromOrigin() const override { return m_ptNrstOrg.Length(); }
  // "CVGLine3D: ", direction, " m_ptNrstOrg: ", point, blank line.
  void Print(std::ostream& out) const override;
  CVGPoint3D ClosestPoint(const CVGPoint3D& p) const override;
  CVGPoint3D PointNearestOrigin() const override { return m_ptNrstOrg; }
  double DistanceTo(const CVGPoint3D& p) const override;

  CVGVector3 TangentAt(float) const override { return m_dir; }
  double CurvatureAt(float) const override { return 0.0; }
  // Throws CVGInfiniteCurveLengthException.
  double Length() const override;
  CVGVector3 Direction() const { return m_dir; }
  // The plane through p with normal m_dir, reversed when its distance from
  // the origin would be negative.
  CVGPlane3D PerpendicularPlane(const CVGPoint3D& p) const;

private:
  CVGFixedSizeVector<3> m_dir;
  CVGPoint3D m_ptNrstOrg;
};

class CVGSurface3D : public CVGSpatialObject3D {
public:
  int ObjectDimension() const override { return 2; }
  virtual CVGVector3 NormalAt(const CVGPoint3D& p) const = 0;
};

// A plane {x : x . m_n = distance}; m_ptNrstOrg = distance * m_n.
class CVGPlane3D : public CVGSurface3D {
public:
  // The plane z = 0.
  CVGPlane3D() : m_ptNrstOrg(0.0, 0.0, 0.0), m_n(0.0, 0.0, 1.0), m_distance(0.0) {}
  // Through a, b and c; reversed so that the distance is not negative. For a
  // plane through the origin the normal follows the order of the points.
  CVGPlane3D(const CVGPoint3D& a, const CVGPoint3D& b, const CVGPoint3D& c);
  // {x : x . unitNormal = distance}, taken as given.
  CVGPlane3D(const CVGVector3& unitNormal, double distance);
  CVGPlane3D(const CVGPlane3D&) = default;
  CVGPlane3D& operator=(const CVGPlane3D&) = default;

  double DistanceFromOrigin() const override { return m_distance; }
  // "CVGPlane3D: m_ptNrstOrg: ", point, " m_n: ", normal, blank line.
  void Print(std::ostream& out) const override;
  CVGPoint3D ClosestPoint(const CVGPoint3D& p) const override;
  CVGPoint3D PointNearestOrigin() const override { return m_ptNrstOrg; }
  double DistanceTo(const CVGPoint3D& p) const override;

  CVGVector3 NormalAt(const CVGPoint3D&) const override { return m_n; }
  CVGVector3 Normal() const { return m_n; }
  // Negates normal and distance; the point nearest the origin stays.
  void Reverse();
  CVGPlane3D TangentPlaneAt(const CVGPoint3D&) const { return *this; }
  // Planes always meet (parallel ones at infinity).
  bool Intersects(const CVGPlane3D&) const { return true; }
  // a and b strictly on opposite sides.
  bool CrossesSegment(const CVGPoint3D& a, const CVGPoint3D& b) const;
  // The half-line from start along direction meets the plane strictly ahead.
  bool IntersectsRay(const CVGPoint3D& start, const CVGVector3& direction) const;
  // Throw CVGParallelDegeneracyException for parallel planes, or a line
  // parallel to the plane; return true otherwise.
  bool Intersect(const CVGPlane3D& plane, CVGLine3D& out) const;
  bool Intersect(const CVGLine3D& line, CVGPoint3D& out) const;
  double Distance(const CVGPlane3D&) const { return 0.0; }
  double DistanceToSegment(const CVGPoint3D& a, const CVGPoint3D& b) const;
  double DistanceToRay(const CVGPoint3D& start, const CVGVector3& direction) const;

private:
  CVGPoint3D m_ptNrstOrg;
  CVGFixedSizeVector<3> m_n;
  double m_distance;
};
