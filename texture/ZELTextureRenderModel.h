#pragma once
// The one drawing abstraction of texture generation.
//
// A render model owns a target: an image seen through a projection (a
// photograph's camera, an orthographic view) or a texture map of the model.
// Callers hand it triangles as three model-space corners plus the triangle's
// key (its index in the caller's triangle list unless the caller says
// otherwise), and the model draws them into the target flat in a colour,
// textured from a source image, or depth-tested, and reads the target back.
// It also answers where corners land in the target, how large a triangle is
// there, which way it faces, and how much of it is hidden.
//
// Conventions:
// - A 3x4 projection is 12 doubles column by column (element (r, c) at
//   r + 3c); a point X projects to (u / w, v / w) with (u, v, w) = P (X, 1).
// - Packed colours are ints 0x00BBGGRR (red in the low byte).
// - Normalised source coordinates run from 0 to 1 across the source: pixel
//   (x, y) of a W x H source is at (x / W, y / H), except for a source set
//   without projection, whose second coordinate counts from the last row
//   (1 - y / H).
//
// Every model draws on the shared offscreen canvas (platform/gl/GLCanvas.h).
// The operations that begin a drawing sequence (the constructors, the source
// setters, BeginSolidColour, BeginDepthOnly) make the canvas current on the
// calling thread; the others rely on that. A model and the canvas are used by
// one thread at a time.
//
// Usual orders of use:
// 1. Flat: ClearToColour or Clear; BeginSolidColour; BeginTriangles;
//    SetColour; DrawTriangleWithId ...; EndTriangles; ReadIndexImage or
//    ReadColourImage.
// 2. Photograph into the target: SetProjectedSourceColourImage (or
//    SetCameraSourceImage); Clear; BeginTriangles; DrawTriangleWithId ...;
//    EndTriangles; ReadColourImage. A begin operation in between would drop
//    the source (it clears hasSource).
// 3. Explicit texture coordinates: SetSourceColourImage or
//    SetSourceGreyImage; BeginTriangles; DrawTexturedTriangle ...;
//    EndTriangles; read back.
// 4. Visibility: BeginDepthOnly; Clear; BeginTriangles; DrawTriangleWithId
//    for the whole surface; EndTriangles; BeginVisibilityPass; then
//    GetTriangleWeight or GetOcclusionInfo per triangle of interest, or
//    GetOcclusionInfoForTriangles for many.
// 5. Lines over a surface: BeginDepthTestedDrawing; ClearToColour;
//    SetColour; BeginLines; DrawLine ...; EndLines; read back.
//
// Models are owned by whoever made them and deleted through the virtual
// destructor; a list of models says who deletes them.

#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "geometry/CVGSpatialObject.h"
#include "imaging/CVGGenericImage2D.h"

using ZELGreyImage = CVGMemoryArray2D<char>;
using ZELColourImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;

// The footprint of one visibility test.
struct GreyImagePair {
  // Over the footprint rectangle: 1 where the triangle is visible, else 0.
  ZELGreyImage visibleMask;
  // Over the same rectangle: 1 where nearer geometry hides it, else 0.
  ZELGreyImage occludedMask;
  // The rectangle's lower-left pixel in the zoomed target as drawn (rows
  // counted upwards); meaningful only when the masks are not empty.
  int footprintX = 0;
  int footprintY = 0;
};

// One triangle handed to a visibility test: its corners and its key.
struct ZELTriangleCorners {
  CVGPoint3D p[3];
  int key = 0;
};

// The answer of one visibility test.
struct ZELOcclusionResult {
  GreyImagePair pair;
  int visible = 0;
  int occluded = 0;
};

class ZELTextureRenderModel {
public:
  ZELTextureRenderModel() = default;
  ZELTextureRenderModel(const ZELTextureRenderModel&) = delete;
  ZELTextureRenderModel& operator=(const ZELTextureRenderModel&) = delete;
  virtual ~ZELTextureRenderModel() = default;

  // Clears the target's colour to black and its depth.
  virtual void Clear() = 0;
  // Clears the target's colour (not its depth) to a packed colour.
  virtual void ClearToColour(int colour) = 0;
  // A source without projection: the caller gives the texture coordinates.
  virtual void SetSourceGreyImage(const ZELGreyImage& image) = 0;
  virtual void SetSourceColourImage(const ZELColourImage& image) = 0;
  // A source with a projection P of model points into source pixels.
  virtual void SetProjectedSourceGreyImage(const ZELGreyImage& image, const double P[12]) = 0;
  virtual void SetProjectedSourceColourImage(const ZELColourImage& image, const double P[12]) = 0;
  // Flat drawing in a packed colour: no texturing, no depth test.
  virtual void BeginSolidColour(int colour) = 0;
  // The depth pass: depth test on, texturing off.
  virtual void BeginDepthOnly() = 0;
  // Drawing tested against the stored depth without writing it.
  virtual void BeginDepthTestedDrawing() = 0;
  virtual void BeginTriangles() = 0;
  // Current colour (v, v, v), v from 0 to 1.
  virtual void SetGreyColour(double v) = 0;
  virtual void SetColour(int colour) = 0;
  // A triangle textured from the source at normalised coordinates t0..t2.
  virtual void DrawTexturedTriangle(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                                    const CVGPoint2D& t0, const CVGPoint2D& t1, const CVGPoint2D& t2,
                                    int triangle) = 0;
  // Textured through the source's projection when a projected source is
  // set, else flat in the current colour.
  virtual void DrawTriangleWithId(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                                  int triangle) = 0;
  // Closes the batch and waits until drawing has finished.
  virtual void EndTriangles() = 0;
  // Closes the batch; the drawing may still be going on, and later
  // operations see it as finished (a read-back waits for it). This body
  // calls EndTriangles.
  virtual void EndTrianglesWithoutWaiting() { EndTriangles(); }
  virtual void BeginLines(int width) = 0;
  virtual void DrawLine(const CVGPoint3D& p0, const CVGPoint3D& p1) = 0;
  virtual void EndLines() = 0;
  // The target as drawn, bottom row first.
  virtual void ReadColourImage(ZELColourImage& image) = 0;
  // The red channel of the target, bottom row first.
  virtual void ReadIndexImage(ZELGreyImage& image) = 0;
  // Prepares per-triangle occlusion tests against the stored depth.
  virtual void BeginVisibilityPass() = 0;
  // How well the target sees the triangle (area / divisor, lowered by
  // hidden pixels).
  virtual double GetTriangleWeight(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                                   int triangle, double divisor) = 0;
  // The triangle's visible and hidden pixels. This body throws CVGException
  // "GetOcclusionInfo not implemented".
  virtual void GetOcclusionInfo(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                                int triangle, GreyImagePair& pair, int& visible, int& occluded);
  // GetOcclusionInfo for each triangle of the list, the answers in list
  // order and equal to those of the calls one by one; a model may test
  // several triangles at once. With partlyHiddenMasksOnly, only the answers
  // with visible and occluded pixels keep their masks (the others' are
  // empty; counts and footprint positions stay). This body makes the calls
  // in turn.
  virtual void GetOcclusionInfoForTriangles(const std::vector<ZELTriangleCorners>& triangles,
                                            std::vector<ZELOcclusionResult>& results,
                                            bool partlyHiddenMasksOnly = false);
  // The triangle's signed area in target pixels (ProjectToTexture) over
  // divisor, as its absolute value; frontFacing when the signed area is
  // positive. 0 and not front-facing when the triangle has no position.
  // It and ProjectToTexture only compute (no GL, no changes to the model):
  // the weight maps call them from several threads at once.
  virtual double GetProjectedArea(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                                  int triangle, bool& frontFacing, double divisor);
  // Where the corners land in the target's pixel grid; false when the
  // triangle has no position there.
  virtual bool ProjectToTexture(int triangle, const CVGPoint3D& p0, const CVGPoint3D& p1,
                                const CVGPoint3D& p2, CVGPoint2D out[3]) = 0;
  // The corners in normalised target coordinates.
  virtual void ProjectToImage(int triangle, const CVGPoint3D& p0, const CVGPoint3D& p1,
                              const CVGPoint3D& p2, CVGPoint2D out[3]) = 0;
  // Re-keys per-triangle texture positions after a renumbering in which new
  // triangle k was old triangle L[k]. This body does nothing.
  virtual void SetTriangleTexCoords(hvector<int> L);
  // True for the image-target models.
  virtual bool IsLinear() = 0;
  // Canvas pixels per target pixel.
  virtual double GetZoom() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;

  // SetProjectedSourceColourImage with the camera's 3x4 matrix in source
  // pixels, moved by half a pixel: the camera's pixel frame has pixel
  // centres at integers, a source's pixel (x, y) spans x .. x + 1.
  void SetCameraSourceImage(const ZELColourImage& image, const CVGPerspectiveCameraModel& camera);

  // Applies a 3x4 projection to a point: (u / w, v / w).
  static CVGPoint2D Project(const double P[12], const CVGPoint3D& X);

protected:
  // Model point to normalised source coordinates; valid while hasSource is
  // set by a projected source.
  double sourceProjection[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool hasSource = false;
};
