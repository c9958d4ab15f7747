#pragma once
// The OpenGL half of the render models: clearing, colours, triangle batches
// and source images that texture the triangles, on the shared canvas.
//
// Sources up to the driver's largest texture side (GL_MAX_TEXTURE_SIZE) go
// into the canvas's shared texture when they are set. Larger sources, and
// sources above 1024 pixels a side whose texture the driver refuses, are kept
// (sharing the caller's pixels) and a tile around each triangle is uploaded
// when that triangle is drawn. A source above 1024 pixels that is uploaded
// whole gets black texels right of its last column and below its last row,
// as a tile reaching the source's end does. The shared texture is
// overwritten by any other model's upload: a model sharing the canvas sets
// its source again before it draws.
//
// Setting a source makes the current colour white, so that its pixels are
// drawn unchanged.
//
// Texture coordinates address texel corners: normalised coordinate x / W is
// the left edge of source column x.
//
// The target, its projection and its read-back are the subclasses'.

#include "texture/ZELTextureRenderModel.h"

class ZELGLTextureRenderModel : public ZELTextureRenderModel {
public:
  void Clear() override;
  void ClearToColour(int colour) override;
  void SetSourceGreyImage(const ZELGreyImage& image) override;
  void SetSourceColourImage(const ZELColourImage& image) override;
  void SetProjectedSourceGreyImage(const ZELGreyImage& image, const double P[12]) override;
  void SetProjectedSourceColourImage(const ZELColourImage& image, const double P[12]) override;
  void BeginTriangles() override;
  void SetGreyColour(double v) override;
  void SetColour(int colour) override;
  // The triangle key is not used here. A triangle with a non-finite texture
  // point draws nothing.
  void DrawTexturedTriangle(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                            const CVGPoint2D& t0, const CVGPoint2D& t1, const CVGPoint2D& t2,
                            int triangle) override;
  void DrawTriangleWithId(const CVGPoint3D& p0, const CVGPoint3D& p1, const CVGPoint3D& p2,
                          int triangle) override;
  void EndTriangles() override;

  // Makes the canvas current and loads the GL state and projection of the
  // target; clears hasSource.
  virtual void SetupGL() = 0;

  // Loads width x height pixels (format GL_RED or GL_RGB, tightly packed)
  // into the shared texture at texel (0, 0), scaled down when the texture
  // cannot hold them, and sets the texture matrix so that a coordinate in
  // source pixels reaches the texel holding that pixel. Refused sizes are
  // halved; below min(width, 32) texels wide it throws CVGException "can't
  // allocate a texture map". Other canvas failures pass through.
  void LoadSourceTexture(unsigned int format, const unsigned char* pixels, int width, int height);

  // Sources up to this side are uploaded whole, scaled down when the driver
  // refuses their texture.
  static constexpr int kSmallSourceSide = 1024;
  // The largest source side uploaded whole: GL_MAX_TEXTURE_SIZE of the
  // current context, or the tests' smaller limit; at least kSmallSourceSide.
  static int WholeSourceSide();
  // A limit below the driver's for the tests (0 restores the driver's).
  static void SetWholeSourceSideForTesting(int side);

protected:
  ZELGLTextureRenderModel() = default;

  // The current source when it is drawn tile by tile, else empty.
  ZELGreyImage greySource;
  ZELColourImage colourSource;
  int sourceWidth = 0;
  int sourceHeight = 0;
  // The source was set without projection: second coordinates count from
  // its last row.
  bool flipSource = false;

private:
  template <class Image>
  void SetSource(const Image& image, const double* P, bool colour);
  // Uploads a source above kSmallSourceSide whole; false when the driver
  // refuses a texture that holds it.
  bool LoadLargeSource(unsigned int format, const unsigned char* pixels, int width, int height);
};
