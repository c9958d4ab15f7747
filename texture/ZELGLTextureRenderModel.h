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

// A source image above ZELGLTextureRenderModel::kSmallSourceSide held in a
// texture of its own on the canvas, so that several targets can draw from it
// without uploading it again. Its texels are those the shared texture holds
// after the image is set there as a source (the image at texel (0, 0), black
// right of its last column and below its last row). It lasts until it is
// destroyed or the canvas's context goes; destroying it makes the canvas
// current on the calling thread.
class ZELGLKeptSource {
public:
  ZELGLKeptSource() = default;
  ZELGLKeptSource(const ZELGLKeptSource&) = delete;
  ZELGLKeptSource& operator=(const ZELGLKeptSource&) = delete;
  ~ZELGLKeptSource();

  // Uploads the image into a texture of its own (the canvas must be
  // current). False, holding nothing, when the image is not above
  // kSmallSourceSide on some side or above WholeSourceSide on either, or when
  // the driver refuses the texture. The image's pixels are shared, not
  // copied.
  bool Keep(const ZELGreyImage& image);
  bool Keep(const ZELColourImage& image);
  // The texture exists in the canvas's current context.
  bool Usable() const;
  int Width() const { return width; }
  int Height() const { return height; }
  // Uploads the image's width x height corner at pixel (0, 0) into the
  // shared texture at texel (0, 0), growing the texture to hold it: the
  // shared texture then holds in that corner what setting the whole image as
  // a source would have left there.
  void LeaveCornerInSharedTexture(int width, int height) const;
  // Deletes the texture (making the canvas current) and lets go of the image.
  void Release();

private:
  friend class ZELGLTextureRenderModel;
  bool Upload(unsigned int format, const unsigned char* pixels, int width, int height);

  ZELGreyImage grey;
  ZELColourImage colour;
  unsigned int format = 0;
  unsigned int name = 0;
  int generation = -1;
  int width = 0;
  int height = 0;
  int textureWidth = 0;
  int textureHeight = 0;
};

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
  void EndTrianglesWithoutWaiting() override;

  // Makes the canvas current and loads the GL state and projection of the
  // target; clears hasSource.
  virtual void SetupGL() = 0;

  // SetSourceGreyImage or SetSourceColourImage of the kept image, drawing
  // from its own texture. Throws CVGException "no kept source" when it is
  // not usable.
  void SetKeptSource(const ZELGLKeptSource& source);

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
