#pragma once
// Render models whose target is a texture map: each triangle is drawn at its
// position in the map, so a photograph projected onto the triangle (or a
// flat colour, or a weight) lands in the triangle's texels.
//
// Texel coordinates run from 0 to mapWidth and 0 to mapHeight. Texel point
// (x, y) lands at canvas column x and at canvas row mapHeight - y counted
// from the bottom, so row r of a read-back covers the texel rows from
// mapHeight - r - 1 to mapHeight - r. The canvas must be at least the map's
// size when the model draws (there is no zoom).
//
// A triangle without a position is not drawn and has area and weight 0, as
// is a triangle whose position is not a finite point.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ZELTexturedLoad.h"
#include "texture/ZELGLTextureRenderModel.h"

class ZELMapTexModel : public ZELGLTextureRenderModel {
public:
  void BeginSolidColour(int colour) override;
  void BeginDepthOnly() override;
  void BeginDepthTestedDrawing() override {}
  void DrawTexturedTriangle(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                            const CVGPoint2D& t0, const CVGPoint2D& t1, const CVGPoint2D& t2,
                            int triangle) override;
  void DrawTriangleWithId(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                          int triangle) override;
  void BeginLines(int) override {}
  void DrawLine(const CVGPoint3D&, const CVGPoint3D&) override {}
  void EndLines() override {}
  void ReadColourImage(ZELColourImage& image) override;
  void ReadIndexImage(ZELGreyImage& image) override;
  void BeginVisibilityPass() override {}
  // The base rule; 0 and not front-facing for a position that is not
  // finite.
  double GetProjectedArea(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                          int triangle, bool& frontFacing, double divisor) override;
  // The triangle's area in texels over divisor.
  double GetTriangleWeight(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                           int triangle, double divisor) override;
  // A map hides nothing: 1 visible, 0 hidden, empty masks.
  void GetOcclusionInfo(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                        int triangle, GreyImagePair& pair, int& visible, int& occluded) override;
  // ProjectToTexture over the map size; (0, 0) for a triangle without a
  // position.
  void ProjectToImage(int triangle, const CVGPoint3D& p0, const CVGPoint3D& p1,
                      const CVGPoint3D& p2, CVGPoint2D out[3]) override;
  bool IsLinear() override { return false; }
  double GetZoom() override { return 1.0; }
  void SetupGL() override;

protected:
  ZELMapTexModel(int mapWidth, int mapHeight);

  int mapWidth;
  int mapHeight;

private:
  // The triangle's corners in the map as points of the canvas's model
  // space; false when it has no finite position.
  bool MapCorners(int triangle, const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                  CVGPoint3D c[3]);
};

// A map model whose texel positions are looked up per triangle key in a map
// shared with whoever built the texture coordinates (and with other models
// built from it); the shared map is never changed through this model, and
// must not change while the model holds it (the model keeps a table of it).
class ZELSTLMapTexModel : public ZELMapTexModel {
public:
  // A null map is an empty one.
  ZELSTLMapTexModel(int mapWidth, int mapHeight,
                    std::shared_ptr<const ZELTriangleCornerMap> triangleTexCoords);

  bool ProjectToTexture(int triangle, const CVGPoint3D& p0, const CVGPoint3D& p1,
                        const CVGPoint3D& p2, CVGPoint2D out[3]) override;
  // After a renumbering in which new triangle k was old triangle L[k], every
  // triangle keeps its position under its new number; this model gets a
  // private new map, other holders keep the old one.
  void SetTriangleTexCoords(hvector<int> L) override;
  int GetWidth() override { return mapWidth; }
  int GetHeight() override { return mapHeight; }

  const std::shared_ptr<const ZELTriangleCornerMap>& TriangleTexCoords() const {
    return triangleTexCoords;
  }

private:
  // The corners again, indexed by triangle number, for lookups without a
  // tree walk; empty when the numbers are too spread out for a table.
  struct Corners {
    double x[3], y[3];
  };
  void BuildLookup();

  std::shared_ptr<const ZELTriangleCornerMap> triangleTexCoords;
  std::vector<Corners> lookup;
  std::vector<std::uint8_t> present;
};
