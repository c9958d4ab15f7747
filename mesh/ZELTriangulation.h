#pragma once
// The triangle-mesh interface with its neighbour and vertex-fan tables, and
// the textured extension.
//
// Edge k of a triangle (a, b, c) leaves corner k towards the following
// corner: edge 0 joins a and b, edge 1 joins b and c, edge 2 joins c and a.

#include <cstdint>
#include <set>

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/CVGSpatialObject.h"

// Three values of one type.
template <class T>
struct ZELTriple {
  T v[3];

  T& operator[](int i) { return v[i]; }
  const T& operator[](int i) const { return v[i]; }
};

// The texture face of one triangle.
struct ZELFace {
  std::int32_t vertices[3] = {0, 0, 0};
  std::int32_t texCoords[3] = {0, 0, 0};
  // Texture map of the triangle; -1 until set, which grouping drops.
  std::int32_t texture = -1;
};

class ZELTriangulation {
public:
  // Nothing is built until BuildTopology runs.
  ZELTriangulation(bool buildNeighbours, bool buildVertexFans);
  virtual ~ZELTriangulation();
  ZELTriangulation(const ZELTriangulation&) = delete;
  ZELTriangulation& operator=(const ZELTriangulation&) = delete;

  // Access and iteration. Indices are not checked.
  virtual int GetCornerVertex(int t, int k) const = 0;
  virtual CVGFixedSizeVector<3> GetCornerPoint(int t, int k) const = 0;
  virtual CVGFixedSizeVector<3> GetVertex(int v) const = 0;
  virtual void GetTriangle(int t, int (&corners)[3]) const = 0;
  virtual void GetTrianglePoints(int t, ZELTriple<CVGPoint3D>& points) const = 0;
  virtual int FirstTriangle() const = 0;
  virtual int EndTriangle() const = 0;
  virtual bool NextTriangle(int& t) const = 0;
  virtual int FirstVertex() const = 0;
  virtual int EndVertex() const = 0;
  virtual bool NextVertex(int& v) const = 0;
  virtual bool IsValidTriangle(int t) const = 0;
  virtual bool IsValidVertex(int v) const = 0;
  virtual int GetTriangleCount() const = 0;
  virtual int NumTriangles() const = 0;
  virtual int GetVertexCount() const = 0;
  virtual int NumVertices() const = 0;

  // Builds the requested tables for the current triangle order. A corner
  // naming no vertex of the mesh throws CVGException "bad wireframe".
  virtual void BuildTopology();
  // The triangle across edge k of t; -1 at a border and on an edge of three
  // or more triangles.
  virtual int GetNeighbour(int t, int k) const;
  // The neighbours of t that exist, in edge order.
  virtual void GetNeighbours(int t, hvector<int>& out) const;
  // The triangles around v, walked backwards from the forward end of its fan.
  // Empty for a vertex of no triangle.
  virtual void GetVertexTriangles(int v, hvector<int>& out) const;
  // For each triangle of v's fan in walk order, the vertex following v.
  virtual void GetVertexNeighbours(int v, hvector<int>& out) const;
  // Adds every other vertex of the triangles around v; out is not cleared.
  virtual void GetVertexNeighbourSet(int v, std::set<int>& out) const;

protected:
  void BuildNeighbourTable();
  void BuildVertexFanTable();

private:
  // Walks v's fan from triangle start, forwards (across the edge from v to
  // the following corner) or backwards, calling visit(t, corners, corner of
  // v) for each triangle; returns the number visited. Ends at a border, back
  // at the start, or after as many steps as there are triangles.
  template <class Visit>
  int WalkVertexFan(int v, int start, bool forwards, Visit&& visit) const;
  // v's fan-table entry; throws CVGException for a vertex outside the table.
  int FanEntry(int v) const;

  bool buildNeighbours;
  bool buildVertexFans;
  hvector<ZELTriple<int>> neighbours;
  hvector<int> vertexFans;
};

class ZELTexturedTriangulation : public ZELTriangulation {
public:
  using ZELTriangulation::ZELTriangulation;

  // Appends (u, v) as floats; returns its index.
  virtual int AddTexCoord(const CVGFixedSizeVector<2>& uv) = 0;
  // Sets the number of texture maps and gives every triangle an unset face.
  virtual void SetTextureCount(int n) = 0;
  // Face of triangle t: its vertex indices now, three texture-coordinate
  // indices and its texture map.
  virtual void SetFace(int t, int c0, int c1, int c2, int texture) = 0;
  // Reorders the triangles by texture map (stably) from the face table and
  // empties it. The topology tables are left as they were.
  virtual void BuildTextureGroups() = 0;
  // After grouping, per triangle the index it had before. Here: empty.
  virtual hvector<unsigned int> GetTextureIds() const;
  virtual CVGFixedSizeVector<2> GetTexCoord(int i) const = 0;
  // Whether texture coordinate i lies within 1e-6 of uv in u and in v.
  virtual bool TexCoordEquals(int i, const CVGFixedSizeVector<2>& uv) const = 0;
};
