#pragma once
// The render model whose target is an image seen through a projection,
// drawn on the canvas at a zoom that fits, with depth passes and the
// per-triangle visibility weighting.
//
// Read-backs are zoomedWidth x zoomedHeight images in canvas order (bottom
// row first); windowProjection gives a model point's column and row in them.
// Subclasses supply SetProjection and call UpdateProjections at the end of
// their constructors.
//
// Visibility: each tested triangle is drawn in two colours of a 24-bit
// counter, once whatever the depth and once against the depth of the whole
// surface drawn in the depth pass; the pixels of each colour are counted
// over the triangle's footprint.

#include <cstdint>

#include "texture/ZELGLTextureRenderModel.h"

class ZELGLLinearTexModel : public ZELGLTextureRenderModel {
public:
  void BeginSolidColour(int colour) override;
  void BeginDepthOnly() override;
  void BeginDepthTestedDrawing() override;
  void BeginLines(int width) override;
  void DrawLine(const CVGPoint3D& p0, const CVGPoint3D& p1) override;
  void EndLines() override;
  void ReadColourImage(ZELColourImage& image) override;
  void ReadIndexImage(ZELGreyImage& image) override;
  void BeginVisibilityPass() override;
  // Area / divisor times (visible / (visible + hidden))^90; a front-facing
  // triangle with no visible pixel weighs 1e-10 of its area, a back-facing
  // one 0; no pixel at all: 0.
  double GetTriangleWeight(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                           int triangle, double divisor) override;
  void GetOcclusionInfo(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                        int triangle, GreyImagePair& pair, int& visible, int& occluded) override;
  // Tests many triangles per read-back, each with a bit of its own among
  // those whose pixels may meet.
  void GetOcclusionInfoForTriangles(const std::vector<ZELTriangleCorners>& triangles,
                                    std::vector<ZELOcclusionResult>& results,
                                    bool partlyHiddenMasksOnly = false) override;
  // The answers of GetOcclusionInfoForTriangles from one read-back of the
  // stored depth instead of drawn tests: each triangle's pixels (those whose
  // centres the filled triangle covers, and the one-pixel outline along its
  // edges) are found and depth-tested against the read-back here, under the
  // projection in force for the tests. They match the drawn tests except
  // where the rasterisers part: pixel centres on an edge, the ends of the
  // outline and depth ties within a unit of the depth buffer. A triangle
  // with a corner at or behind the eye, or beyond the near or far plane, is
  // tested by drawing as before. Results do not depend on the thread count.
  void GetOcclusionInfoFromDepth(const std::vector<ZELTriangleCorners>& triangles,
                                 std::vector<ZELOcclusionResult>& results, bool partlyHiddenMasksOnly = false);
  // Through textureProjection; always true.
  bool ProjectToTexture(int triangle, const CVGPoint3D& p0, const CVGPoint3D& p1,
                        const CVGPoint3D& p2, CVGPoint2D out[3]) override;
  // Through imageProjection.
  void ProjectToImage(int triangle, const CVGPoint3D& p0, const CVGPoint3D& p1,
                      const CVGPoint3D& p2, CVGPoint2D out[3]) override;
  bool IsLinear() override { return true; }
  double GetZoom() override { return zoom; }
  int GetWidth() override { return m_width; }
  int GetHeight() override { return m_height; }
  void SetupGL() override;

  // Loads the target's projection into the GL projection matrix (reset to
  // identity by the caller and selected), near and far moved by depthShift;
  // leaves the modelview matrix selected.
  virtual void SetProjection(double depthShift) = 0;

  // Recomputes the four projections from the GL state after SetupGL.
  void UpdateProjections();
  void GetWindowProjection(double out[12]) const;

  int GetZoomedWidth() const { return zoomedWidth; }
  int GetZoomedHeight() const { return zoomedHeight; }
  double GetNearDepth() const { return nearDepth; }
  double GetFarDepth() const { return farDepth; }
  double GetDepthOffset() const { return depthOffset; }
  const double* GetTextureProjection() const { return textureProjection; }
  const double* GetImageProjection() const { return imageProjection; }
  const double* GetNormalisedProjection() const { return normalisedProjection; }

  // The next occlusion test's first colour (the counter value, 1 to
  // 2^24 - 1), for tests of the counter's wrap.
  void SetOcclusionCounter(std::uint32_t value) { idColour = value & 0xFFFFFF; }

protected:
  // Fits the target on the canvas: the zoom halves until the target drawn
  // at it fits. Throws CVGException "no offscreen canvas" without a canvas
  // of at least 1 x 1, and "illegal image sizes" for a size below 1 or a
  // zoom that is not a positive number.
  ZELGLLinearTexModel(int width, int height, double zoom, double nearDepth, double farDepth);

  int m_width = 0;
  int m_height = 0;
  int zoomedWidth = 0;
  int zoomedHeight = 0;
  // Already lowered by depthOffset.
  double nearDepth = 0.0;
  double farDepth = 0.0;
  double requestedNear = 0.0;
  double zoom = 1.0;
  double modelviewMatrix[16] = {};
  double projectionMatrix[16] = {};
  int viewportBox[4] = {0, 0, 0, 0};
  // The occlusion test's colour counter (red in the low byte).
  std::uint32_t idColour = 1;
  // Model point to (xn, 1 - yn), (xn, yn) the position in the zoomed target
  // over its size, yn counted up from the canvas's bottom row.
  double imageProjection[12] = {};
  // Model point to (xn, yn).
  double normalisedProjection[12] = {};
  // Model point to (m_width xn, m_height (1 - yn)): target pixels counted
  // from the top row.
  double textureProjection[12] = {};
  // Model point to (zoomedWidth xn, zoomedHeight yn): pixels of the target as
  // drawn, the columns and rows of the read-backs.
  double windowProjection[12] = {};
  // 0.004 of the depth range passed to the constructor.
  double depthOffset = 0.0;

private:
  // The rectangle of the zoomed target that an occlusion test reads (its
  // lower-left pixel and size); false when it lies outside the target. With
  // drawn, also the inclusive bounds (x0, y0, x1, y1) within the target of
  // the pixels the test can draw: the corners' box plus 1.5 pixels, which
  // holds the filled triangle and its one-pixel outline; x1 < x0 when none.
  bool OcclusionFootprint(const CVGPoint3D* const corners[3], int& fx, int& fy, int& w, int& h,
                          int* drawn = nullptr) const;
  // Loads identity into the projection matrix and SetProjection(shift).
  void LoadProjection(double shift);
};
