/*
 * Supplies textures to the render model and draws triangles with them in immediate-mode OpenGL. A
 * source image takes one of three routes: uploaded whole to the shared texture, uploaded ahead of
 * time to a texture of its own in ZELGLKeptSource, or held in memory and cut into a tile for each
 * triangle. Whichever route is taken, the texture matrix lets drawing code give coordinates in
 * source pixels. A source has to be set before a Begin/End triangle pair, since its uploads are
 * illegal inside glBegin; only the tile route uploads in mid-batch, closing and reopening the
 * batch around it.
 */
#include "texture/ZELGLTextureRenderModel.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/CVGException.h"
#include "imaging/CVGSubImageExtractOp.h"
#include "platform/gl/GLCanvas.h"

namespace {

// Upper limit on the side of a source uploaded whole, shared by all models; 0 means no limit
// beyond GL's own.
std::atomic<int> g_wholeSourceTestLimit{0};

// Red sits in the low byte: 0x030201 gives r = 1, g = 2, b = 3. Bits above the 24th are ignored.
void ColourOf(int colour, GLubyte& r, GLubyte& g, GLubyte& b) {
  r = static_cast<GLubyte>(colour & 0xFF);
  g = static_cast<GLubyte>((colour >> 8) & 0xFF);
  b = static_cast<GLubyte>((colour >> 16) & 0xFF);
}

// The inclusive tile bounds [first, last] along one axis of a kept source of
// size n around the texture range [low, high], with a margin of 2 pixels.
// Sets reachesEnd when the tile ends at the source's last pixel. Both bounds
// lie inside the source, first <= last.
void TileBounds(double low, double high, int n, int& first, int& last, bool& reachesEnd) {
  const double lastPixel = n - 1;
  // Clamping is done in double, before the casts, because converting an out-of-range double to int
  // is undefined. With n = 100, the range 10.3 to 20.2 gives 8 to 23; the range 50 to 97.5 reaches
  // 100, so it ends at 99 and sets reachesEnd.
  double a = std::max(std::floor(low) - 2.0, 0.0);
  double b = std::ceil(high) + 2.0;
  if (b >= lastPixel) {
    reachesEnd = true;
    b = lastPixel;
  }
  // A range wholly below 0 collapses to pixel 0, and one wholly past the end to the last pixel, so
  // a tile has at least one pixel.
  b = std::max(b, 0.0);
  a = std::min(a, b);
  first = static_cast<int>(a);
  last = static_cast<int>(b);
}

// 600 gives 1024 and 1024 stays as it is; anything below 2 gives 1. The cap at 2^30 keeps the
// doubling from overflowing int.
int PowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p *= 2;
  return p;
}

// The texturing state every source is drawn with.
void BeginSourceTexture() {
  glShadeModel(GL_FLAT);
  glEnable(GL_TEXTURE_2D);
  // Modulation multiplies each texel by the current colour, so white must be current for the
  // source to appear unchanged.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

// The texture matrix that takes a coordinate in source pixels (a width x
// height source held as uw x uh texels of a tw x th texture) to the texel
// holding that pixel.
void EndSourceTexture(int uw, int uh, int width, int height, int tw, int th) {
  // The caller's matrix mode is put back afterwards, so its next matrix call does not land on the
  // texture matrix.
  GLint mode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // Source pixels go to texels, then to the 0 to 1 range GL expects. A 3000-wide source shrunk to
  // 1024 texels in a 1024 texture takes x = 1500 to texel 512, hence 0.5; unshrunk, only the
  // division by the texture size has an effect.
  glScaled(static_cast<double>(uw) / width, static_cast<double>(uh) / height, 1.0);
  glScaled(1.0 / tw, 1.0 / th, 1.0);
  glMatrixMode(static_cast<GLenum>(mode));

  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_GEN_Q);
}

}  // namespace

ZELGLKeptSource::~ZELGLKeptSource() {
  try {
    Release();
  } catch (const CVGException&) {
    // The canvas is held by another thread: the texture goes with its context.
  }
}

// The old source is released first, so a refused upload leaves this object empty instead of
// holding the previous image. The pixels are retained beside the texture because
// LeaveCornerInSharedTexture uploads from them.
bool ZELGLKeptSource::Keep(const ZELGreyImage& image) {
  Release();
  if (!Upload(GL_RED, reinterpret_cast<const unsigned char*>(image.cbegin()), image.Width(), image.Height()))
    return false;
  grey = image;
  return true;
}

bool ZELGLKeptSource::Keep(const ZELColourImage& image) {
  Release();
  if (!Upload(GL_RGB, reinterpret_cast<const unsigned char*>(image.cbegin()), image.Width(), image.Height()))
    return false;
  colour = image;
  return true;
}

// A texture name means something only in the context that made it, so a changed canvas generation
// makes the source unusable even though name is still set.
bool ZELGLKeptSource::Usable() const { return name != 0 && generation == GetGLCanvasGeneration(); }

bool ZELGLKeptSource::Upload(unsigned int format_, const unsigned char* pixels, int w, int h) {
  constexpr int small = ZELGLTextureRenderModel::kSmallSourceSide;
  const int side = ZELGLTextureRenderModel::WholeSourceSide();
  if ((w <= small && h <= small) || w > side || h > side) return false;
  const int tw = PowerOfTwoAtLeast(w);
  const int th = PowerOfTwoAtLeast(h);
  // The proxy target tests whether GL would accept this size without allocating anything; a
  // refused size reads back as 0.
  glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGB, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  GLint proxyWidth = 0;
  GLint proxyHeight = 0;
  glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
  glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &proxyHeight);
  if (proxyWidth != tw || proxyHeight != th) return false;

  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLint rowLength = 0;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  // Clears errors left by earlier calls, so that the check after the allocation reports only what
  // happened from here on.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint made = 0;
  glGenTextures(1, &made);
  glBindTexture(GL_TEXTURE_2D, made);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  // The default minifying filter needs mipmaps, and none are uploaded; without this setting the
  // texture would be incomplete and not be applied.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const bool allocated = glGetError() == GL_NO_ERROR;
  if (allocated) {
    // Black around the image, as in a fresh shared texture, from one small
    // buffer in bands of rows.
    const int bandRows = std::max(1, std::min(th, (1 << 20) / (3 * tw)));
    // A band holds about 1 MB at most, unless a single row is larger. For 1024 x 1024 that is 341
    // rows, so the loop writes three full bands and a last one of 1 row.
    const std::vector<GLubyte> black(static_cast<std::size_t>(tw) * static_cast<std::size_t>(bandRows) * 3);
    for (int row = 0; row < th; row += bandRows)
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, tw, std::min(bandRows, th - row), GL_RGB, GL_UNSIGNED_BYTE,
                      black.data());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format_, GL_UNSIGNED_BYTE, pixels);
  } else {
    glDeleteTextures(1, &made);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (!allocated) return false;
  // Set only once the upload has gone through: from here Usable() holds and Release() has a
  // texture to delete.
  name = made;
  generation = GetGLCanvasGeneration();
  format = format_;
  width = w;
  height = h;
  textureWidth = tw;
  textureHeight = th;
  return true;
}

// Copies the first w columns and h rows of the kept image to the origin of the shared texture,
// with the size cut down to the image's own. Throws when the source is not usable and does nothing
// for an empty size.
void ZELGLKeptSource::LeaveCornerInSharedTexture(int w, int h) const {
  if (!Usable()) throw CVGException("no kept source");
  w = std::min(w, width);
  h = std::min(h, height);
  if (w < 1 || h < 1) return;
  EnsureGLTexture(w, h);
  const unsigned char* pixels = format == GL_RGB ? reinterpret_cast<const unsigned char*>(colour.cbegin())
                                                 : reinterpret_cast<const unsigned char*>(grey.cbegin());
  GLint rowLength = 0;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The row length makes GL step by whole image rows: for a corner 10 wide in an image 600 wide it
  // reads 10 pixels and then moves on 600. The caller's value is restored below.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
}

void ZELGLKeptSource::Release() {
  // A name from an earlier canvas generation is just forgotten: in the new context the same number
  // could belong to another texture.
  if (name != 0 && generation == GetGLCanvasGeneration()) {
    MakeGLCanvasCurrent();
    glDeleteTextures(1, &name);
  }
  name = 0;
  generation = -1;
  grey = ZELGreyImage();
  colour = ZELColourImage();
  width = height = textureWidth = textureHeight = 0;
}

void ZELGLTextureRenderModel::SetKeptSource(const ZELGLKeptSource& source) {
  if (!source.Usable()) throw CVGException("no kept source");
  // As SetSource without projection, with the upload already done.
  SetupGL();
  glColor3ub(255, 255, 255);
  sourceWidth = source.width;
  sourceHeight = source.height;
  // Empty tile images tell DrawTexturedTriangle that the bound texture already holds the whole
  // source.
  greySource = ZELGreyImage();
  colourSource = ZELColourImage();
  hasSource = true;
  flipSource = true;
  BeginSourceTexture();
  glBindTexture(GL_TEXTURE_2D, source.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  EndSourceTexture(source.width, source.height, source.width, source.height, source.textureWidth,
                   source.textureHeight);
}

void ZELGLTextureRenderModel::Clear() {
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Unlike Clear, leaves the depth buffer as it is and sets alpha to 1.
void ZELGLTextureRenderModel::ClearToColour(int colour) {
  GLubyte r, g, b;
  ColourOf(colour, r, g, b);
  glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// P selects how texture coordinates arise: with it, DrawTriangleWithId projects the model points
// into the source; without it, callers pass coordinates whose y is flipped when drawn. The size
// then selects the route: small sources and those that fit are uploaded at once, the rest are kept
// for tiling.
template <class Image>
void ZELGLTextureRenderModel::SetSource(const Image& image, const double* P, bool colour) {
  SetupGL();
  // Textures are modulated by the current colour: a source is drawn as it
  // is whatever colour a flat pass (a black line pass, say) left behind.
  glColor3ub(255, 255, 255);
  const int w = image.Width();
  const int h = image.Height();
  if (w < 1 || h < 1) throw CVGException("empty source image");
  sourceWidth = w;
  sourceHeight = h;
  greySource = ZELGreyImage();
  colourSource = ZELColourImage();
  hasSource = true;
  if (P != nullptr) {
    // diag(1 / width, 1 / height, 1) P
    for (int c = 0; c < 4; ++c) {
      // P is stored by columns, three entries each. Dividing its first two rows by the size gives
      // normalised coordinates, which DrawTexturedTriangle multiplies back: pixel 300 of 600
      // becomes 0.5 and then 300 again.
      sourceProjection[3 * c] = P[3 * c] / sourceWidth;
      sourceProjection[3 * c + 1] = P[3 * c + 1] / sourceHeight;
      sourceProjection[3 * c + 2] = P[3 * c + 2];
    }
    flipSource = false;
  } else {
    flipSource = true;
  }
  // GL_RED fills the red channel alone; green and blue of a grey source are 0.
  const unsigned format = colour ? GL_RGB : GL_RED;
  const auto* pixels = reinterpret_cast<const unsigned char*>(image.cbegin());
  if (w <= kSmallSourceSide && h <= kSmallSourceSide) {
    LoadSourceTexture(format, pixels, w, h);
  } else if (w <= WholeSourceSide() && h <= WholeSourceSide() && LoadLargeSource(format, pixels, w, h)) {
    // Uploaded whole.
  } else if constexpr (std::is_same_v<Image, ZELColourImage>) {
    colourSource = image;
  } else {
    greySource = image;
  }
}

void ZELGLTextureRenderModel::SetSourceGreyImage(const ZELGreyImage& image) {
  SetSource(image, nullptr, false);
}

void ZELGLTextureRenderModel::SetSourceColourImage(const ZELColourImage& image) {
  SetSource(image, nullptr, true);
}

void ZELGLTextureRenderModel::SetProjectedSourceGreyImage(const ZELGreyImage& image,
                                                          const double P[12]) {
  SetSource(image, P, false);
}

void ZELGLTextureRenderModel::SetProjectedSourceColourImage(const ZELColourImage& image,
                                                            const double P[12]) {
  SetSource(image, P, true);
}

// GL's texture limit, lowered by the test limit but not raised by it: with a GL limit of 4096, a
// test limit of 8192 changes nothing. The result does not fall below kSmallSourceSide.
int ZELGLTextureRenderModel::WholeSourceSide() {
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  const int injected = g_wholeSourceTestLimit.load();
  if (injected > 0 && injected < size) size = injected;
  return std::max(static_cast<int>(size), kSmallSourceSide);
}

void ZELGLTextureRenderModel::SetWholeSourceSideForTesting(int side) {
  // Zero or a negative side removes the limit.
  g_wholeSourceTestLimit.store(std::max(0, side));
}

// Returns false only when the shared texture cannot be had at full size, which makes SetSource
// fall back to tiles; other errors propagate. Reserving the full size first keeps
// LoadSourceTexture from shrinking the image.
bool ZELGLTextureRenderModel::LoadLargeSource(unsigned int format, const unsigned char* pixels, int width,
                                              int height) {
  try {
    EnsureGLTexture(width, height);
  } catch (const CVGException& e) {
    if (std::strcmp(e.what(), "lack of resources") != 0) throw;
    return false;
  }
  LoadSourceTexture(format, pixels, width, height);
  // Black beyond the last column and row, as in the fresh texture that a
  // tile reaching the source's end goes into: linear filtering at the
  // source's far edges reads black, not what an earlier upload left there.
  int tw = 0, th = 0;
  GetGLTextureSize(tw, th);
  // Long enough for either strip, corner pixel included, at 3 bytes a pixel. A 600 x 400 source in
  // a 1024 x 512 texture gets a column of 401 rows at x = 600 and a row of 601 columns at y = 400.
  const std::vector<unsigned char> black(static_cast<std::size_t>(std::max(width, height) + 1) * 3, 0);
  if (tw > width) glTexSubImage2D(GL_TEXTURE_2D, 0, width, 0, 1, std::min(height + 1, th), format, GL_UNSIGNED_BYTE, black.data());
  if (th > height) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, height, std::min(width + 1, tw), 1, format, GL_UNSIGNED_BYTE, black.data());
  return true;
}

void ZELGLTextureRenderModel::LoadSourceTexture(unsigned int format, const unsigned char* pixels,
                                                int width, int height) {
  BeginSourceTexture();

  const int side = WholeSourceSide();
  int tw = std::min(width, side);
  int th = std::min(height, side);
  // Halving may go down to 32 texels across, or to the source's own width if that is less; below
  // that the load is given up with an exception.
  const int narrowest = std::min(width, 32);
  for (;;) {
    bool allocated = false;
    try {
      EnsureGLTexture(tw, th);
      allocated = true;
    } catch (const CVGException& e) {
      // The message text is the only thing that tells a shortage, which a smaller texture may
      // cure, from other failures, so it must match the text thrown.
      if (std::strcmp(e.what(), "lack of resources") != 0) throw;
      GetGLTextureSize(tw, th);
      tw /= 2;
      th /= 2;
    }
    if (tw < narrowest) throw CVGException("can't allocate a texture map");
    if (allocated) break;
  }

  // The texture obtained can differ in size from the one requested, and both the scaling test and
  // the texture matrix need its real size.
  GetGLTextureSize(tw, th);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // gluScaleImage writes its result under the pack settings, so the scaled rows come out without
  // padding only with this alignment.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  int uw = width;
  int uh = height;
  // If either side falls short, the image is resampled to fill the whole texture in both
  // directions, and uw and uh then record that all its texels are in use.
  if (tw < width || th < height) {
    std::vector<unsigned char> scaled(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th) * 3);
    gluScaleImage(format, width, height, GL_UNSIGNED_BYTE, pixels, tw, th, GL_UNSIGNED_BYTE,
                  scaled.data());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, format, GL_UNSIGNED_BYTE, scaled.data());
    uw = tw;
    uh = th;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
  }

  EndSourceTexture(uw, uh, width, height, tw, th);
}

// Leaves a GL batch open until EndTriangles or EndTrianglesWithoutWaiting. DrawTexturedTriangle
// counts on this when it closes and reopens the batch for a tile.
void ZELGLTextureRenderModel::BeginTriangles() { glBegin(GL_TRIANGLES); }

void ZELGLTextureRenderModel::SetGreyColour(double v) { glColor3d(v, v, v); }

void ZELGLTextureRenderModel::SetColour(int colour) {
  GLubyte r, g, b;
  ColourOf(colour, r, g, b);
  glColor3ub(r, g, b);
}

void ZELGLTextureRenderModel::DrawTexturedTriangle(const CVGPoint3D& p0, const CVGPoint3D& p1,
                                                   const CVGPoint3D& p2, const CVGPoint2D& t0,
                                                   const CVGPoint2D& t1, const CVGPoint2D& t2, int) {
  CVGPoint2D t[3] = {t0, t1, t2};
  for (CVGPoint2D& p : t) {
    // Turns y counted from the bottom into rows counted from the top: y = 0.25 in a source 400
    // high becomes 0.75, then row 300.
    if (flipSource) p.y = 1.0 - p.y;
    p.x *= sourceWidth;
    p.y *= sourceHeight;
    // Leaving before any vertex is sent drops the triangle whole, so the batch stays in step by
    // threes; infinite or NaN values would also spoil the integer tile bounds.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  }

  const bool colourTile = colourSource.Width() > 0;
  if (colourTile || greySource.Width() > 0) {
    const double minX = std::min({t[0].x, t[1].x, t[2].x});
    const double maxX = std::max({t[0].x, t[1].x, t[2].x});
    const double minY = std::min({t[0].y, t[1].y, t[2].y});
    const double maxY = std::max({t[0].y, t[1].y, t[2].y});
    int x0, x1, y0, y1;
    bool reachesEnd = false;
    // Both axes share reachesEnd, which TileBounds sets but does not clear, so touching the end on
    // either one is enough.
    TileBounds(minX, maxX, sourceWidth, x0, x1, reachesEnd);
    TileBounds(minY, maxY, sourceHeight, y0, y1, reachesEnd);
    for (CVGPoint2D& p : t) {
      // The texture will hold just the tile, so coordinates are counted from the tile's first
      // pixel.
      p.x -= x0;
      p.y -= y0;
    }
    // The tile goes in between batches; a tile reaching the source's last
    // column or row goes into a fresh, black texture.
    glEnd();
    if (reachesEnd) DeleteGLTexture();
    if (colourTile) {
      ZELColourImage tile;
      CVGSubImageExtractOp::Extract<CVGPixelOf<CVGRGBCl, char>>(colourSource, x0, x1, y0, y1, tile);
      LoadSourceTexture(GL_RGB, reinterpret_cast<const unsigned char*>(tile.cbegin()), tile.Width(),
                        tile.Height());
    } else {
      ZELGreyImage tile;
      CVGSubImageExtractOp::Extract<CVGPixelOf<CVGItCl, char>>(greySource, x0, x1, y0, y1, tile);
      LoadSourceTexture(GL_RED, reinterpret_cast<const unsigned char*>(tile.cbegin()), tile.Width(),
                        tile.Height());
    }
    // Reopens the batch so that the vertices below, and the glEnd that finishes the batch, have
    // one to belong to.
    glBegin(GL_TRIANGLES);
  }

  const CVGPoint3D* p[3] = {&p0, &p1, &p2};
  for (int i = 0; i < 3; ++i) {
    // glVertex takes the texture coordinate current at that moment, so the coordinate has to come
    // first.
    glTexCoord2d(t[i].x, t[i].y);
    glVertex3d(p[i]->x, p[i]->y, p[i]->z);
  }
}

// With a source set, texture coordinates come from projecting the corners through
// sourceProjection; otherwise the triangle is filled with the current colour.
void ZELGLTextureRenderModel::DrawTriangleWithId(const CVGPoint3D& p0, const CVGPoint3D& p1,
                                                 const CVGPoint3D& p2, int triangle) {
  if (hasSource) {
    DrawTexturedTriangle(p0, p1, p2, Project(sourceProjection, p0), Project(sourceProjection, p1),
                         Project(sourceProjection, p2), triangle);
    return;
  }
  glVertex3d(p0.x, p0.y, p0.z);
  glVertex3d(p1.x, p1.y, p1.z);
  glVertex3d(p2.x, p2.y, p2.z);
}

void ZELGLTextureRenderModel::EndTriangles() {
  glEnd();
  // Blocks until GL has carried out all the drawing issued so far.
  glFinish();
}

// Ends the batch like EndTriangles but returns at once, while the drawing may still be under way.
void ZELGLTextureRenderModel::EndTrianglesWithoutWaiting() { glEnd(); }
