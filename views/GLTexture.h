#pragma once
// A photograph or texture map of any size as OpenGL 1.1 textures: one
// power-of-two texture holding the whole image, a grid of up to 8 x 8 cell
// textures at the largest size, or one texture holding the image sampled
// down to the largest size. Images also arrive in bands of rows while they
// load.
//
// Texture coordinates given for an image run 0..1 over it (v = 0 at its
// bottom row, v = 1 at its top row); ApplyTextureMatrix maps them onto the
// part of the texture (or of the selected cell) that the image occupies.
//
// Every call needs the owning context current. The record is a plain value:
// copying it copies the texture names, not the textures, and destroying it
// deletes nothing; the owner calls Release while its context is current.

#include <atomic>
#include <cstdint>
#include <vector>

class CGLTexture {
public:
  struct UploadParams {
    // Pixels per row of the supplied buffer; also the image width when no
    // width is given.
    int rowLength = 0;
    // Image height when no height is given.
    int height = 0;
    // 8-bit RGB rows, top row first, rowLength pixels apart; null: make the
    // storage only (RGBA).
    const std::uint8_t* pixels = nullptr;
    // Upper bound for the texture size; 0: only the GL limit.
    int maximumSize = 0;
    // Whether a grid of cell textures may hold a large image.
    bool cellsAllowed = false;
    // When set during an update of cells or a downsampled upload, the upload
    // stops and returns false.
    const std::atomic<bool>* abort = nullptr;
    // Rows in the supplied buffer (one band); null: the whole image.
    const int* rowCount = nullptr;
    // Full image size; null: rowLength and height.
    const int* imageWidth = nullptr;
    const int* imageHeight = nullptr;
  };

  // The largest grid side.
  static constexpr int kMaxCells = 8;
  // The smallest texture side.
  static constexpr int kMinimumSize = 64;

  // Uploads the next band (or the whole image). False when nothing usable
  // was made: a GL limit below the minimum, a size that no texture takes, an
  // abort, or bad parameters.
  bool Upload(const UploadParams& params);
  // Binds the current texture with repeating wrap; without one, only forgets
  // the selected cell.
  void Bind();
  // Loads the texture matrix of the image (and of the selected cell); the
  // matrix mode is restored.
  void ApplyTextureMatrix() const;
  // Selects the cell that holds image point (u, v), clamped into the grid.
  // False when there are no cells or that cell is already selected.
  bool SelectCell(float u, float v);
  // Deletes the textures; the record becomes empty (the sizes it was made
  // for are kept).
  void Release();
  // An RGBA texture of colour's size: red, green and blue from colour (RGB
  // rows, top first), alpha from alpha (one byte per pixel, same size).
  // False when the sizes do not match or no texture can be made.
  bool LoadFromBitmaps(int width, int height, const std::uint8_t* colour, const std::uint8_t* alpha);

  // Fits width x height to the smallest power-of-two texture (at least
  // minimum) that holds it within the limit (the GL limit when the given one
  // lies outside minimum..GL limit) and that the driver takes; halves both
  // sides while it refuses. False when nothing is taken.
  static bool FitTextureSize(int& width, int& height, int limit, int minimum = kMinimumSize);
  // The largest texture side: GL_MAX_TEXTURE_SIZE, or the injected limit.
  static int MaxTextureSize();

  bool IsEmpty() const { return name == 0 && cells.empty(); }
  unsigned int GetName() const { return name; }
  float GetScaleS() const { return scaleS; }
  float GetScaleT() const { return scaleT; }
  int GetCellColumns() const { return cellColumns; }
  int GetCellRows() const { return cellRows; }
  const std::vector<unsigned int>& GetCells() const { return cells; }
  int GetSelectedColumn() const { return selectedColumn; }
  int GetSelectedRow() const { return selectedRow; }
  int GetTextureWidth() const { return textureWidth; }
  int GetTextureHeight() const { return textureHeight; }
  int GetAllocatedWidth() const { return allocatedWidth; }
  int GetAllocatedHeight() const { return allocatedHeight; }
  int GetRowsDone() const { return rowsDone; }
  // Whether the texture holds the image sampled down.
  bool IsDownsampled() const { return downsampled; }

private:
  bool UploadCells(const UploadParams& params, bool fresh, int width, int height, int rows, int limit,
                   unsigned int format, bool& fallBack);
  bool UploadSingle(const UploadParams& params, bool fresh, int width, int height, int rows, unsigned int format);

  unsigned int name = 0;
  float scaleS = 1.0f;
  float scaleT = 1.0f;
  std::vector<unsigned int> cells;
  int selectedColumn = -1;
  int selectedRow = -1;
  int cellColumns = 1;
  int cellRows = 1;
  int allocatedWidth = 0;
  int allocatedHeight = 0;
  int textureWidth = 0;
  int textureHeight = 0;
  int rowsDone = 0;
  bool downsampled = false;
};

// A smaller texture limit than the driver's, for the tests; 0 restores the
// driver's. Textures above it are refused as if by the driver.
namespace GLTextureTesting {
void SetMaxTextureSize(int texels);
}
