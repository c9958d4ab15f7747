#pragma once
// The mesh over a shared vertex list and a private triangle list, with its
// texture coordinates, faces and texture groups.

#include "geometry/ZELFloatVector2.h"
#include "geometry/ZELFloatVector3.h"
#include "geometry/ZELSimpleTriangle.h"
#include "mesh/ZELTriangulation.h"

class ZELArrayTriangulation : public ZELTexturedTriangulation {
public:
  // The vertex list stays shared with the caller; the triangle list is made
  // private. Both topology tables are built before the constructor returns.
  ZELArrayTriangulation(hvector<ZELFloatVector3> vertexList,
                        hvector<ZELSimpleTriangle> triangleList);
  ~ZELArrayTriangulation() override;

  int GetCornerVertex(int t, int k) const override { return triangleData[t][k]; }
  CVGFixedSizeVector<3> GetCornerPoint(int t, int k) const override {
    return GetVertex(GetCornerVertex(t, k));
  }
  CVGFixedSizeVector<3> GetVertex(int v) const override {
    const ZELFloatVector3& p = vertexData[v];
    return {p.x, p.y, p.z};
  }
  void GetTriangle(int t, int (&corners)[3]) const override {
    for (int k = 0; k < 3; ++k) corners[k] = triangleData[t][k];
  }
  void GetTrianglePoints(int t, ZELTriple<CVGPoint3D>& points) const override {
    for (int k = 0; k < 3; ++k) points[k] = GetCornerPoint(t, k);
  }
  int FirstTriangle() const override { return 0; }
  int EndTriangle() const override { return triangleCount; }
  bool NextTriangle(int& t) const override { return ++t < triangleCount; }
  int FirstVertex() const override { return 0; }
  int EndVertex() const override { return vertexCount; }
  bool NextVertex(int& v) const override { return ++v < vertexCount; }
  bool IsValidTriangle(int t) const override { return t >= 0 && t < triangleCount; }
  bool IsValidVertex(int v) const override { return v >= 0 && v < vertexCount; }
  int GetTriangleCount() const override { return triangleCount; }
  int NumTriangles() const override { return triangleCount; }
  int GetVertexCount() const override { return vertexCount; }
  int NumVertices() const override { return vertexCount; }

  int AddTexCoord(const CVGFixedSizeVector<2>& uv) override;
  void SetTextureCount(int n) override;
  // Throws CVGException for a triangle without a face.
  void SetFace(int t, int c0, int c1, int c2, int texture) override;
  // Faces with a texture number outside 0 to texture count - 1 are dropped
  // with their triangles.
  void BuildTextureGroups() override;
  hvector<unsigned int> GetTextureIds() const override { return textureIds; }
  CVGFixedSizeVector<2> GetTexCoord(int i) const override {
    return texCoords[static_cast<std::size_t>(i)].ToDouble();
  }
  bool TexCoordEquals(int i, const CVGFixedSizeVector<2>& uv) const override;

  int GetTextureCount() const { return textureCount; }

  // Shares of the mesh's lists. After grouping: the regrouped triangles, per
  // triangle its texture-coordinate indices, and per texture map the first of
  // its texture-coordinate triangles and their number.
  hvector<ZELFloatVector3> GetVertexList() const { return vertices; }
  hvector<ZELSimpleTriangle> GetTriangleList() const { return triangles; }
  hvector<ZELFloatVector2> GetTexCoords() const { return texCoords; }
  hvector<ZELSimpleTriangle> GetTexCoordTriangles() const { return texCoordTriangles; }
  hvector<const ZELSimpleTriangle*> GetTextureTriangles() const { return textureTriangles; }
  hvector<unsigned int> GetTextureTriangleCounts() const { return textureTriangleCounts; }

private:
  void GroupFacesByTexture(const hvector<ZELFace>& faceTable);
  void CacheTriangles();

  const ZELFloatVector3* vertexData = nullptr;
  int vertexCount = 0;
  const ZELSimpleTriangle* triangleData = nullptr;
  int triangleCount = 0;
  hvector<ZELFace> faces;
  hvector<unsigned int> textureIds;
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  hvector<ZELFloatVector2> texCoords;
  hvector<ZELSimpleTriangle> texCoordTriangles;
  hvector<const ZELSimpleTriangle*> textureTriangles;
  hvector<unsigned int> textureTriangleCounts;
  int textureCount = 0;
};
