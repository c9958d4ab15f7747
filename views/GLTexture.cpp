// Textures for images of any size, whole, in cells or sampled down, filled
// in bands of rows.

#include "views/GLTexture.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/Trace.h"

namespace {

// Uploads images into OpenGL textures and maps image coordinates onto them. Upload checks the
// sizes, decides whether the storage can be reused and passes the band to UploadCells or
// UploadSingle; if a grid cannot be made, the single texture takes over. rowsDone carries the
// position between bands and returns to 0 once the image is complete. For a grid, SelectCell must
// choose a cell before Bind and ApplyTextureMatrix can address it. This limit, when above 0,
// lowers the driver's own in MaxTextureSize and the proxy check.
std::atomic<int> g_textureTestLimit{0};

// Reading the error flag also clears it. The error is only traced; the caller carries on.
void TraceTextureError() {
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) Trace("%s", reinterpret_cast<const char*>(gluErrorString(error)));
}

// Whether the driver takes a texture of width x height (level 0).
bool TextureProxyAccepts(int width, int height, GLenum format) {
  const int injected = g_textureTestLimit.load();
  if (injected > 0 && (width > injected || height > injected)) return false;
  // A proxy target allocates nothing. When the driver refuses the size, the queried width and
  // height come back as 0, so comparing them with the request gives the answer.
  glTexImage2D(GL_PROXY_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE,
               nullptr);
  GLint w = 0;
  GLint h = 0;
  glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  return w == width && h == height;
}

// Applies to the texture bound at the time, so bind first. The linear minifying filter matters:
// GL's default expects mipmaps, which are not made here. Alignment 1 is needed because RGB rows
// need not be a multiple of 4 bytes long.
void SetTextureParameters() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

int TextureRound(float value) { return static_cast<int>(std::lround(value)); }

}  // namespace

void GLTextureTesting::SetMaxTextureSize(int texels) { g_textureTestLimit.store(std::max(0, texels)); }

int CGLTexture::MaxTextureSize() {
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  const int injected = g_textureTestLimit.load();
  if (injected > 0 && injected < size) size = injected;
  return size;
}

// Each side starts at the minimum and doubles until it covers the image or reaches the cap: 3000 x
// 1000 with a cap of 2048 gives 2048 x 1024. A result smaller than the image tells the caller to
// use cells or sample down. width and height are changed only on success.
bool CGLTexture::FitTextureSize(int& width, int& height, int limit, int minimum) {
  const int glLimit = MaxTextureSize();
  const int cap = (limit >= minimum && limit <= glLimit) ? limit : glLimit;
  int w = minimum;
  while (w < width && w < cap) w *= 2;
  int h = minimum;
  while (h < height && h < cap) h *= 2;
  for (;;) {
    if (TextureProxyAccepts(w, h, GL_RGB)) {
      width = w;
      height = h;
      return true;
    }
    w /= 2;
    if (w <= minimum) return false;
    h /= 2;
    if (h <= minimum) return false;
  }
}

bool CGLTexture::Upload(const UploadParams& params) {
  const int width = params.imageWidth ? *params.imageWidth : params.rowLength;
  const int height = params.imageHeight ? *params.imageHeight : params.height;
  if (width <= 0 || height <= 0 || params.rowLength < width) return false;
  int rows = params.rowCount ? *params.rowCount : height;
  if (rows < 0) return false;
  // The last band may be longer than what is left of the image; the surplus is cut off.
  rows = std::min(rows, height - rowsDone);

  int limit = MaxTextureSize();
  if (params.maximumSize > 0 && params.maximumSize < limit) limit = params.maximumSize;
  if (limit < kMinimumSize) return false;

  const GLenum format = params.pixels ? GL_RGB : GL_RGBA;

  // The same image size reuses the storage; anything else starts afresh.
  bool fresh = IsEmpty() || width != allocatedWidth || height != allocatedHeight;
  if (fresh) {
    // The old textures go before new ones are made, otherwise their names would be lost.
    if (!IsEmpty()) Release();
    allocatedWidth = width;
    allocatedHeight = height;
  }
  Trace("Updating textures = %d image width %d height %d", fresh ? 0 : 1, width, height);

  // A texture made afresh: its size fitted to the limit, the rows counted again.
  const auto startAfresh = [&] {
    int w = width;
    int h = height;
    if (!FitTextureSize(w, h, limit, kMinimumSize)) return false;
    textureWidth = w;
    textureHeight = h;
    rowsDone = 0;
    // Counted again from the request, because the earlier value was trimmed against the old
    // rowsDone.
    rows = std::min(params.rowCount ? *params.rowCount : height, height);
    return true;
  };
  if (fresh) {
    if (!startAfresh()) return false;
    Trace("** texsize %d %d", textureWidth, textureHeight);
  }

  // An update keeps the layout chosen when the storage was made: a single texture never turns into
  // a grid between bands. Cells are used only where the fitted texture is smaller than the image
  // on a side longer than 1024 pixels.
  const bool wantCells = params.cellsAllowed && (fresh || !cells.empty()) &&
                         ((textureWidth < width && width > 1024) || (textureHeight < height && height > 1024));
  if (wantCells) {
    bool fallBack = false;
    const bool done = UploadCells(params, fresh, width, height, rows, limit, format, fallBack);
    // fallBack tells a grid that cannot be made from an ordinary failure such as an abort, which
    // is returned as it is.
    if (!fallBack) return done;
    // The cells are abandoned: one texture sampled down, made afresh.
    fresh = true;
    allocatedWidth = width;
    allocatedHeight = height;
    // UploadCells may have set the texture size to the cell size, so it is fitted again here.
    if (!startAfresh()) return false;
  }
  return UploadSingle(params, fresh, width, height, rows, format);
}

bool CGLTexture::UploadCells(const UploadParams& params, bool fresh, int width, int height, int rows, int limit,
                             unsigned int format, bool& fallBack) {
  // The smallest number of columns whose share fits the limit: 5000 pixels at a limit of 2048 give
  // 3, since 5000 / 2 = 2500 is too wide and 5000 / 3 = 1666 fits.
  int columns = 1;
  while (width / columns > limit) ++columns;
  int gridRows = 1;
  while (height / gridRows > limit) ++gridRows;
  // Beyond the largest grid a cell's share would exceed its texture and be
  // cut: such images are sampled down instead.
  if (columns > kMaxCells || gridRows > kMaxCells) {
    if (!cells.empty()) Release();
    fallBack = true;
    return false;
  }
  cellColumns = columns;
  cellRows = gridRows;
  textureWidth = limit;
  textureHeight = limit;
  // In a grid, name is the selected cell's texture; it stays 0 until SelectCell picks one.
  name = 0;
  downsampled = false;
  const int cellWidth = width / columns;
  const int cellHeight = height / gridRows;
  Trace("width %d height %d cellwidth %d cellheight %d", width, height, cellWidth, cellHeight);

  // Column by column: the cell at (c, r) has index c * gridRows + r, and SelectCell relies on the
  // same order.
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < gridRows; ++r) {
      const int x0 = c * cellWidth;
      // A cell takes as many pixels as its texture holds, beyond its own share where the image
      // goes on. With 5000 pixels in 3 columns, cell 0 holds 0..2047 though its share ends at
      // 1665, and the last one starts at 3332 and includes the 2 pixels left over by the division.
      const int x1 = std::min(x0 + limit, width);
      // Grid row 0 is the bottom of the image, as v = 0 is, while image rows count from the top.
      // With 3000 rows in 2 grid rows, r = 0 starts at row 1500.
      const int y0 = (gridRows - 1 - r) * cellHeight;
      const int y1 = std::min(y0 + limit, height);
      if (fresh) {
        GLuint cellName = 0;
        glGenTextures(1, &cellName);
        bool made = cellName != 0 && TextureProxyAccepts(limit, limit, format);
        if (made) {
          glBindTexture(GL_TEXTURE_2D, cellName);
          Trace("push back %u", cellName);
          // Stored before the size is checked, so that Release also deletes this cell if the check
          // fails.
          cells.push_back(cellName);
          SetTextureParameters();
          glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), limit, limit, 0, format, GL_UNSIGNED_BYTE,
                       nullptr);
          GLint w = 0;
          GLint h = 0;
          glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
          glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
          made = w == limit && h == limit;
        } else if (cellName != 0) {
          // This name never entered cells, so Release would not find it.
          glDeleteTextures(1, &cellName);
        }
        if (!made) {
          Trace("run out of GL resources - resort to downsampling!");
          Release();
          fallBack = true;
          return false;
        }
      } else {
        // Checked before each cell of an update. rowsDone has not moved yet, so the band does not
        // count as uploaded.
        if (params.abort && params.abort->load()) {
          Trace("aborted cell update");
          return false;
        }
        glBindTexture(GL_TEXTURE_2D, cells[static_cast<std::size_t>(c * gridRows + r)]);
      }

      // The last texel row is kept for the copy of the first row, whichever
      // band comes first.
      const int first = std::max(y0, rowsDone);
      // The part of the band that falls into this cell. For a cell from row 1500, with rowsDone
      // 1400 and 200 rows, first is 1500 and end is 1600: rows 100..199 of the buffer go to the
      // top of the cell. A band that misses the cell gives first >= end.
      const int end = std::min({rowsDone + rows, y1, y0 + limit - 1});
      if (params.pixels && first < end) {
        const std::uint8_t* source =
            params.pixels + (static_cast<std::size_t>(first - rowsDone) * params.rowLength + x0) * 3;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Only part of each buffer row is uploaded; GL needs the full row length to find the next
        // one.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, params.rowLength);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first - y0, x1 - x0, end - first, GL_RGB, GL_UNSIGNED_BYTE, source);
        // Copies of the cell's first row and column along the far edges, so
        // that repeating filters blend matching texels there.
        if (first == y0) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, limit - 1, x1 - x0, 1, GL_RGB, GL_UNSIGNED_BYTE, source);
        // Must follow the main upload, which fills the last column too when the cell is limit
        // pixels wide.
        glTexSubImage2D(GL_TEXTURE_2D, 0, limit - 1, first - y0, 1, end - first, GL_RGB, GL_UNSIGNED_BYTE, source);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      }
    }
  }
  // The part of a cell's texture that its share covers: 1666 / 2048 is about 0.813. The overlap
  // beyond it serves only the filter.
  scaleS = std::min(1.0f, static_cast<float>(cellWidth) / static_cast<float>(textureWidth));
  scaleT = std::min(1.0f, static_cast<float>(cellHeight) / static_cast<float>(textureHeight));
  // Forgetting the selection makes the next SelectCell set name again.
  selectedColumn = -1;
  selectedRow = -1;
  rowsDone += rows;
  // Back to the top once the image is complete, so that the next upload of the same size refills
  // it from row 0.
  if (rowsDone >= height) rowsDone = 0;
  return true;
}

// Puts the band into one texture: sampled by nearest pixel when the texture is smaller than the
// image on either side, otherwise copied one to one from the texture's first row and column.
// Without fresh it writes into the texture that name already holds.
bool CGLTexture::UploadSingle(const UploadParams& params, bool fresh, int width, int height, int rows,
                              unsigned int format) {
  cellColumns = 1;
  cellRows = 1;
  if (fresh) {
    GLuint made = 0;
    glGenTextures(1, &made);
    name = made;
    if (name == 0) return false;
  }
  glBindTexture(GL_TEXTURE_2D, name);
  SetTextureParameters();

  if (textureWidth < width || textureHeight < height) {
    downsampled = true;
    Trace("downsizing textures to %d %d", textureWidth, textureHeight);
    // Image pixels per texel. With width - 1 on top, the last texel cannot sample beyond the last
    // pixel.
    const float xs = static_cast<float>(width - 1) / static_cast<float>(textureWidth);
    const float ys = static_cast<float>(height - 1) / static_cast<float>(textureHeight);
    // The texture rows whose image rows lie in this band.
    int first = 0;
    int last = textureHeight - 1;
    if (ys > 0.0f) {
      // The division gives an estimate; the loops then settle on the exact rounding used for
      // sampling. With 3000 rows in 2048, ys is about 1.464. A band from row 1000 starts at an
      // estimate of 682, steps back to 681 and moves on to 683, the first whose source row reaches
      // 1000.
      first = static_cast<int>(std::floor(static_cast<float>(rowsDone) / ys));
      if (first > 0) --first;
      while (first < textureHeight && TextureRound(static_cast<float>(first) * ys) < rowsDone) ++first;
      // The same from the other end: if that band has 500 rows, the estimate 1025 drops to 1023,
      // because row 1024 samples image row 1500. The next band starts at 1024, so bands neither
      // skip nor repeat a texture row.
      last = std::min(static_cast<int>(std::floor(static_cast<float>(rowsDone + rows) / ys + 1.0f)),
                      textureHeight - 1);
      while (last >= 0 && TextureRound(static_cast<float>(last) * ys) >= rowsDone + rows) --last;
    } else if (rowsDone > 0) {
      last = -1;  // every texture row samples the first image row
    }
    Trace("row start %d row end %d nRows %d", first, last, last - first + 1);
    if (fresh) {
      glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), textureWidth, textureHeight, 0, GL_RGB,
                   GL_UNSIGNED_BYTE, nullptr);
    }
    if (params.pixels && first <= last) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(last - first + 1) * textureWidth * 3, 0);
      for (int t = first; t <= last; ++t) {
        if (params.abort && params.abort->load()) {
          Trace("aborted downsample");
          // Unlike an aborted grid update, this starts the image over: the next band is taken as
          // its top rows.
          rowsDone = 0;
          return false;
        }
        const int source = TextureRound(static_cast<float>(t) * ys);
        if (source < rowsDone || source >= rowsDone + rows) continue;
        const std::uint8_t* row = params.pixels + static_cast<std::size_t>(source - rowsDone) * params.rowLength * 3;
        std::uint8_t* out = buffer.data() + static_cast<std::size_t>(t - first) * textureWidth * 3;
        for (int x = 0; x < textureWidth; ++x) {
          const int column = std::min(TextureRound(static_cast<float>(x) * xs), width - 1);
          out[3 * x] = row[3 * column];
          out[3 * x + 1] = row[3 * column + 1];
          out[3 * x + 2] = row[3 * column + 2];
        }
      }
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, textureWidth, last - first + 1, GL_RGB, GL_UNSIGNED_BYTE,
                      buffer.data());
    }
    TraceTextureError();
    // The samples fill the whole texture, so no part has to be cut off.
    scaleS = 1.0f;
    scaleT = 1.0f;
  } else {
    downsampled = false;
    Trace("** width %d height %d w %d h %d", width, height, textureWidth, textureHeight);
    if (fresh) {
      // Small images leave texels unused: they start at zero.
      std::vector<std::uint8_t> zeros;
      if (width <= 63 && height <= 63)
        zeros.assign(static_cast<std::size_t>(textureWidth) * textureHeight * (format == GL_RGB ? 3 : 4), 0);
      glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), textureWidth, textureHeight, 0, format,
                   GL_UNSIGNED_BYTE, zeros.empty() ? nullptr : zeros.data());
      TraceTextureError();
    }
    if (params.pixels && rows > 0) {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, params.rowLength);
      // Here texture rows equal image rows, so the band goes in at rowsDone.
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, rowsDone, width, rows, GL_RGB, GL_UNSIGNED_BYTE, params.pixels);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    // The part of the texture that the image covers: 3000 pixels in 4096 give about 0.732.
    scaleS = std::min(1.0f, static_cast<float>(width) / static_cast<float>(textureWidth));
    scaleT = std::min(1.0f, static_cast<float>(height) / static_cast<float>(textureHeight));
  }
  rowsDone += rows;
  if (rowsDone >= height) rowsDone = 0;
  return true;
}

void CGLTexture::Bind() {
  if (name == 0) {
    selectedColumn = -1;
    selectedRow = -1;
    return;
  }
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  TraceTextureError();
}

void CGLTexture::ApplyTextureMatrix() const {
  GLint mode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glTranslatef(0.0f, scaleT, 0.0f);
  glScalef(scaleS, -scaleT, 1.0f);
  if (selectedColumn >= 0 && selectedRow >= 0) {
    glScalef(static_cast<float>(cellColumns), static_cast<float>(cellRows), 1.0f);
    glTranslatef(-static_cast<float>(selectedColumn) / static_cast<float>(cellColumns),
                 -static_cast<float>(selectedRow) / static_cast<float>(cellRows), 0.0f);
  }
  glMatrixMode(static_cast<GLenum>(mode));
}

bool CGLTexture::SelectCell(float u, float v) {
  if (cells.empty()) return false;
  int column = static_cast<int>(u * static_cast<float>(cellColumns));
  int row = static_cast<int>(v * static_cast<float>(cellRows));
  if (column == selectedColumn && row == selectedRow) return false;
  // The far edge belongs to the last cell: u = 1 with 3 columns gives 3, clamped to 2.
  column = std::clamp(column, 0, cellColumns - 1);
  row = std::clamp(row, 0, cellRows - 1);
  selectedColumn = column;
  selectedRow = row;
  // Only the record changes; Bind and ApplyTextureMatrix must follow for GL to use the cell.
  name = cells[static_cast<std::size_t>(column * cellRows + row)];
  return true;
}

// With a grid, name is just one of the cells, so only the list is deleted. The allocated size
// stays, but the empty record makes the next Upload start afresh.
void CGLTexture::Release() {
  if (cells.empty()) {
    if (name != 0) {
      Trace("deleting %u", name);
      const GLuint single = name;
      glDeleteTextures(1, &single);
    }
  } else {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      Trace("deleting %d %u", static_cast<int>(i), cells[i]);
      const GLuint cell = cells[i];
      glDeleteTextures(1, &cell);
    }
  }
  name = 0;
  cells.clear();
  cellColumns = 1;
  cellRows = 1;
  selectedColumn = -1;
  selectedRow = -1;
  rowsDone = 0;
  scaleS = 1.0f;
  scaleT = 1.0f;
  downsampled = false;
}

bool CGLTexture::LoadFromBitmaps(int width, int height, const std::uint8_t* colour, const std::uint8_t* alpha) {
  if (width <= 0 || height <= 0 || !colour || !alpha) return false;
  UploadParams params;
  params.rowLength = width;
  params.height = height;
  // Without pixels, Upload only makes RGBA storage; the texels follow below in one piece.
  if (!Upload(params)) return false;
  // The pixels are written at full size, so a texture that would need sampling down is no use
  // here.
  if (textureWidth < width || textureHeight < height) {
    Release();
    return false;
  }
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
    rgba[4 * i] = colour[3 * i];
    rgba[4 * i + 1] = colour[3 * i + 1];
    rgba[4 * i + 2] = colour[3 * i + 2];
    rgba[4 * i + 3] = alpha[i];
  }
  Bind();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  TraceTextureError();
  return true;
}
