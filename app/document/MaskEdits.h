#pragma once
// The pixel work behind a project image's hand-edited mask, over plain byte
// buffers: display turns, run-length undo records and their history, the
// bounded flood fill and the outline line walk. No toolkit, no engine.
//
// Masks are one byte per image pixel, row-major: 0 unmasked, 1 masked.
// While a fill runs, bit 7 marks the barrier pixels of outline curves.
//
// Two coordinate types meet here:
//  - DisplayPixel: integer column and row of the photograph as shown, after
//    its turn of o quarter turns clockwise, row 0 at the top;
//  - DisplayPoint: the real-valued display position that markers and curves
//    use, x to the right and y upwards from the lower-left corner of the
//    shown image. Pixel (x, y) has its centre at (x + 0.5, display height -
//    y - 0.5).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct DisplayPixel {
  int x = 0;
  int y = 0;
};

struct DisplayPoint {
  float x = 0;
  float y = 0;
};

// Image pixel coordinates: column to the right, row downwards.
struct ImagePixel {
  int column = 0;
  int row = 0;
};

// Real-valued image position, pixel x to the right and y downwards from the
// top-left corner of the image.
struct ImagePoint {
  float x = 0;
  float y = 0;
};

// Display size of a width x height image turned by orientation (0 to 3).
int DisplayWidthOf(int width, int height, int orientation);
int DisplayHeightOf(int width, int height, int orientation);

// The image pixel that display pixel p shows.
ImagePixel DisplayToImagePixel(DisplayPixel p, int width, int height, int orientation);
// Its row-major index (row x width + column), as a 64-bit number.
std::int64_t DisplayToImageIndex(DisplayPixel p, int width, int height, int orientation);

// The real-valued mapping of marker and curve positions.
ImagePoint DisplayPointToImage(DisplayPoint p, int width, int height, int orientation);
DisplayPoint ImagePointToDisplay(ImagePoint p, int width, int height, int orientation);
// The centre of a display pixel as a DisplayPoint.
DisplayPoint PixelCentre(DisplayPixel p, int width, int height, int orientation);

// A display rectangle (left, top, right, bottom; right column and bottom row
// left out) as the inclusive image bounds of the pixels it covers, for the
// shrink-wrap step, each pair in the order the turn gives (the masker orders
// them). An empty rectangle (right <= left or bottom <= top) gives -1 for
// all four, meaning the whole image.
struct ImageBounds {
  int x0 = -1, x1 = -1, y0 = -1, y1 = -1;
};
ImageBounds DisplayRectToImageBounds(int left, int top, int right, int bottom, int width, int height,
                                     int orientation);

// Smallest and largest display column and row of the unmasked (0) pixels,
// largest included, when they span more than one column and one row;
// otherwise, and without a mask, (0, 0, display width, display height).
struct DisplayRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
DisplayRect UnmaskedDisplayBounds(const std::uint8_t* mask, int width, int height, int orientation);

// ---- run-length records of a step's changes
//
// Counts describe the pixels in row-major order as alternating runs, first
// unchanged (possibly of length 0), then changed, and so on. 255 continues
// the run in the next count; 0 to 254 end it. The last run is written only
// when it is not empty.
constexpr std::uint8_t kMaskRunContinue = 255;

std::vector<std::uint8_t> EncodeMaskChanges(const std::uint8_t* before, const std::uint8_t* after,
                                            std::size_t count);
// Every byte of a changed run becomes its logical negation (0 -> 1, else 0).
// Counts reaching past count bytes are cut at the end of the buffer.
void ApplyMaskChanges(const std::vector<std::uint8_t>& runs, std::uint8_t* mask, std::size_t count);

// ---- fill and outlines

constexpr std::uint8_t kMaskBarrierBit = 0x80;
constexpr std::uint8_t kMaskKeepLowBits = 0x7F;

// Sets the 4-connected region of pixels whose value is exactly 1 - value
// and which holds the seed to value (0 or 1); nothing when the seed's value
// is not 1 - value or the seed lies outside. Barrier pixels never match.
// Breadth first; pixels are set as they are queued, so none is queued twice
// and the queue never holds more than the region. Returns the number of
// pixels set.
std::size_t FloodFillMaskRegion(std::uint8_t* mask, int width, int height, ImagePixel seed,
                                std::uint8_t value);

// Integer line walk from (x0, y0) up to, not including, (x1, y1): each pixel
// visited inside the image becomes set | (old & keep). The axis of the larger
// delta steps; on equal deltas the vertical axis does.
void DrawMaskLine(int x0, int y0, int x1, int y1, std::uint8_t* mask, int width, int height,
                  std::uint8_t keep, std::uint8_t set);

// Outline curves: a polyline of display points in 1/16 pixel. Each point
// is divided by 16 (integer division), turned into an image pixel, and the
// segments are walked with DrawMaskLine setting bit 7 (clear false) or
// clearing it (clear true), the low seven bits kept. Fewer than two points
// draw nothing.
struct SubPixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
void DrawMaskOutline(const std::vector<SubPixelPoint>& polyline, bool clear, std::uint8_t* mask, int width,
                     int height, int orientation);

// Display pixels [begin, end) of one display row.
struct MaskSpan {
  int row = 0;
  int begin = 0;
  int end = 0;
  friend bool operator==(const MaskSpan&, const MaskSpan&) = default;
};

// ---- the undo history of one image's mask

struct MaskUndoRecord {
  // The mask when the step began; released at the commit.
  std::vector<std::uint8_t> snapshot;
  bool open = false;
  // The image's has-mask flag when the step began and after it.
  bool hasMaskBefore = false;
  bool hasMaskAfter = false;
  std::vector<std::uint8_t> runs;
};

class MaskUndoHistory {
public:
  enum class CommitResult {
    Nothing,    // no records at all
    Committed,  // the open step was kept
    Dropped,    // the open step changed nothing and was removed
    NotOpen     // the last step was already committed
  };

  // Opens a step: drops every redo record, then appends a record holding a
  // copy of mask (count bytes; zeros when mask is null) and the flag.
  void Push(const std::uint8_t* mask, std::size_t count, bool hasMask);
  // Closes the open step against mask (zeros when null): its changes become
  // runs and the snapshot goes. A step that changed neither a pixel nor the
  // flag is removed. Then at most limit steps stay before the position.
  CommitResult Commit(const std::uint8_t* mask, std::size_t count, bool hasMaskAfter, int limit);

  bool CanUndo() const { return position > 0 && !records.back().open; }
  bool CanRedo() const { return position < static_cast<int>(records.size()); }
  // Steps back: the record before the position is applied to mask; false,
  // touching nothing, when there is nothing to undo. hasMask receives the
  // flag as it was before that step.
  bool Undo(std::uint8_t* mask, std::size_t count, bool& hasMask);
  // Steps forward; hasMask receives the flag after the step.
  bool Redo(std::uint8_t* mask, std::size_t count, bool& hasMask);

  // Drops records from the end until at most position + n remain.
  void DiscardRedo(int n);
  // When the position is n or more, drops the oldest position - n records.
  void Limit(int n);
  // No redo, and at most 2 steps.
  void Trim() {
    DiscardRedo(0);
    Limit(2);
  }
  void Clear() {
    records.clear();
    position = 0;
  }

  int Position() const { return position; }
  int Size() const { return static_cast<int>(records.size()); }
  const MaskUndoRecord& Record(int i) const { return records[static_cast<std::size_t>(i)]; }
  // Bytes held by snapshots and runs.
  std::size_t HeldBytes() const;

private:
  std::deque<MaskUndoRecord> records;
  int position = 0;
};
