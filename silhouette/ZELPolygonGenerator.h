#pragma once
// Turns planes, and the vertices where triples of them meet, into a closed
// polyhedral surface: vertex positions from their three planes, the boundary
// loops of each plane's face walked from the vertices' lines, loops sorted
// into outer boundaries and holes, and each face tessellated.
//
// Use: AddPlane and AddVertex in any order (every plane a vertex names must
// be set before generate), one generate, then the getters. The output lists
// are shared handles; the getters copy nothing.

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "core/CVGHandle.h"
#include "geometry/CVGFixedSize.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "silhouette/ZELTriangulator.h"

// Per face its loops of vertex indices: the outer loop first, then its holes.
using ZELPolygonLoops = hvector<hvector<int>>;

// The five lists of a hull build.
class ZELMeshArrays {
public:
  // Shares the five lists given.
  void Assign(hvector<ZELFloatVector3> v, hvector<ZELSimpleTriangle> t, hvector<ZELPolygonLoops> p,
              hvector<CVGFixedSizeVector<3>> n, hvector<double> d);
  hvector<ZELFloatVector3> GetVertices() const { return vertices; }
  hvector<ZELSimpleTriangle> GetTriangles() const { return triangles; }
  hvector<ZELPolygonLoops> GetPolygons() const { return polygons; }
  hvector<CVGFixedSizeVector<3>> GetPolygonNormals() const { return polygonNormals; }
  hvector<double> GetPolygonDistances() const { return polygonDistances; }

protected:
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  hvector<ZELPolygonLoops> polygons;
  hvector<CVGFixedSizeVector<3>> polygonNormals;
  hvector<double> polygonDistances;
};

// One plane N . x = d with its in-plane axes and the lines of its vertices.
struct ZELGeneratorPlane {
  // p -> (q, v): vertex v lies where this plane meets planes p and q.
  std::multimap<int, std::pair<int, int>> edgeMap;
  double U[3] = {0.0, 0.0, 0.0};
  double V[3] = {0.0, 0.0, 0.0};
  double N[3] = {0.0, 0.0, 0.0};
  double d = 0.0;
};

// One boundary loop of a plane while it is walked.
struct ZELGeneratorPolygon {
  std::vector<CVGFixedSizeVector<2>> points;
  std::vector<int> indices;
  double box[4] = {0.0, 0.0, 0.0, 0.0};  // maximum u, maximum v, minimum u, minimum v
  double doubledArea = 0.0;
  ZELGeneratorPolygon* container = nullptr;
  bool hole = false;
  std::vector<ZELGeneratorPolygon*> holes;
  int plane = 0;
};

class ZELPolygonGenerator : public TriangleAcceptor {
public:
  // The triangulator is lent, not owned; it must outlive the generator.
  explicit ZELPolygonGenerator(PolygonTriangulator* triangulator);

  void Accept(int i, int j, int k) override;

  // The normal is scaled to unit length; d is kept.
  void AddPlane(int index, const double normal[3], double d);
  // Declares the vertex at planes a, b and c; a repeated plane or a known
  // triple adds nothing.
  void AddVertex(int a, int b, int c);
  // Throws ZELTriangulationException on inconsistent input, a singular vertex
  // or a failed tessellation (after the trace warning of the failing plane);
  // the lists keep what was appended before the failure.
  void generate();

  hvector<ZELFloatVector3> GetVertices() const { return vertices; }
  hvector<ZELSimpleTriangle> GetTriangles() const { return triangles; }
  hvector<ZELPolygonLoops> GetPolygons() const { return polygons; }
  hvector<CVGFixedSizeVector<3>> GetPolygonNormals() const { return polygonNormals; }
  hvector<double> GetPolygonDistances() const { return polygonDistances; }

private:
  void ComputeVertexPositions();
  void WalkPlane(int k);
  void TriangulateLoops(int k, std::vector<ZELGeneratorPolygon>& loops);
  CVGFixedSizeVector<2> InPlane(const ZELGeneratorPlane& plane, int vertex) const;

  std::vector<int> idMap;
  std::vector<ZELGeneratorPlane> planes;
  std::map<CVGOrderedTriple<int>, int> vertexMap;
  PolygonTriangulator* triangulator;
  hvector<ZELFloatVector3> vertices;
  // The solved positions before rounding to float: the faces are projected
  // into their planes from these, so that rounding cannot make a face's
  // boundary cross itself where two of its stretches pass very close.
  std::vector<std::array<double, 3>> exactPositions;
  hvector<ZELSimpleTriangle> triangles;
  hvector<ZELPolygonLoops> polygons;
  hvector<CVGFixedSizeVector<3>> polygonNormals;
  hvector<double> polygonDistances;
};
