/*
 * Maps between the turned display and the stored image, and edits a mask held as one byte per
 * pixel, row by row in image order. Positions from the display pass through the quarter-turn
 * functions before they touch the mask. An edit is bracketed by the history: Push keeps a full
 * copy before it, Commit reduces that copy to runs of changed pixels, and Undo and Redo both flip
 * the pixels of those runs. The buffers belong to the caller, who must pass the size they really
 * have.
 */
#include "app/document/MaskEdits.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The remainder of a negative number is negative in C++, so 4 is added before the second one: -1
// gives 3, and 5 gives 1.
int Turn(int orientation) { return ((orientation % 4) + 4) % 4; }

// cos and sin of the display turn.
constexpr int kCos[4] = {1, 0, -1, 0};
// Whole numbers for the four quarter turns, free of the rounding that computed sines would bring.
constexpr int kSin[4] = {0, 1, 0, -1};

}  // namespace

int DisplayWidthOf(int width, int height, int orientation) {
  return Turn(orientation) % 2 == 0 ? width : height;
}

int DisplayHeightOf(int width, int height, int orientation) {
  return Turn(orientation) % 2 == 0 ? height : width;
}

ImagePixel DisplayToImagePixel(DisplayPixel p, int width, int height, int orientation) {
  switch (Turn(orientation)) {
    case 1:
      // A 4 by 3 image shown at turn 1 is 3 wide and 4 high. Display pixel (0, 0) comes from
      // column 0, row 2, and (2, 3) from column 3, row 0.
      return {p.y, height - 1 - p.x};
    case 2:
      return {width - 1 - p.x, height - 1 - p.y};
    case 3:
      return {width - 1 - p.y, p.x};
    default:
      return {p.x, p.y};
  }
}

std::int64_t DisplayToImageIndex(DisplayPixel p, int width, int height, int orientation) {
  const ImagePixel q = DisplayToImagePixel(p, width, height, orientation);
  // Widened before the multiplication, so the index of a very large image does not overflow int.
  // The pixel is not checked against the image; the caller keeps it inside.
  return static_cast<std::int64_t>(q.row) * width + q.column;
}

// Display points count y upwards from the bottom edge, image points downwards from the top. The
// point is scaled to -0.5..0.5 around the centre, turned there and scaled to the image's sides,
// which must not be zero. In a 4 by 3 image at turn 1, (0.5, 3.5) gives u = -1/3 and v = 0.375,
// hence (0.5, 2.5), the centre of column 0, row 2.
ImagePoint DisplayPointToImage(DisplayPoint p, int width, int height, int orientation) {
  const int o = Turn(orientation);
  const float c = static_cast<float>(kCos[o]);
  const float s = static_cast<float>(kSin[o]);
  const float u = p.x / static_cast<float>(DisplayWidthOf(width, height, o)) - 0.5f;
  const float v = p.y / static_cast<float>(DisplayHeightOf(width, height, o)) - 0.5f;
  return {(c * u - s * v + 0.5f) * static_cast<float>(width),
          (0.5f - (c * v + s * u)) * static_cast<float>(height)};
}

// The inverse of DisplayPointToImage: the same centring with the opposite turn, so the signs of s
// are swapped. Change the two together.
DisplayPoint ImagePointToDisplay(ImagePoint p, int width, int height, int orientation) {
  const int o = Turn(orientation);
  const float c = static_cast<float>(kCos[o]);
  const float s = static_cast<float>(kSin[o]);
  const float l = p.x / static_cast<float>(width) - 0.5f;
  const float m = 0.5f - p.y / static_cast<float>(height);
  return {static_cast<float>(DisplayWidthOf(width, height, o)) * (c * l + s * m + 0.5f),
          static_cast<float>(DisplayHeightOf(width, height, o)) * (c * m - s * l + 0.5f)};
}

DisplayPoint PixelCentre(DisplayPixel p, int width, int height, int orientation) {
  // Display pixels count rows from the top but display points from the bottom, hence the
  // subtraction. The half moves from the pixel's edge to its middle.
  return {static_cast<float>(p.x) + 0.5f,
          static_cast<float>(DisplayHeightOf(width, height, orientation) - p.y) - 0.5f};
}

ImageBounds DisplayRectToImageBounds(int left, int top, int right, int bottom, int width, int height,
                                     int orientation) {
  if (right <= left || bottom <= top) return {};
  const int W = width;
  const int H = height;
  // The rectangle leaves out its right column and bottom row, as every
  // display rectangle does; the masker's bounds take theirs in.
  const int last = right - 1;
  const int lowest = bottom - 1;
  // The corners follow the formulas of DisplayToImagePixel. At odd turns the larger value of each
  // pair comes first: in a 4 by 3 image at turn 1, the rectangle 0, 0, 2, 2 gives columns 1 to 0
  // and rows 2 to 1.
  switch (Turn(orientation)) {
    case 1:
      return {lowest, top, H - left - 1, H - last - 1};
    case 2:
      return {W - last - 1, W - left - 1, H - lowest - 1, H - top - 1};
    case 3:
      return {W - top - 1, W - lowest - 1, last, left};
    default:
      return {left, last, top, lowest};
  }
}

DisplayRect UnmaskedDisplayBounds(const std::uint8_t* mask, int width, int height, int orientation) {
  const int dw = DisplayWidthOf(width, height, orientation);
  const int dh = DisplayHeightOf(width, height, orientation);
  const DisplayRect whole{0, 0, dw, dh};
  if (mask == nullptr) return whole;
  // The limits start inside out, so a mask without a zero pixel fails the test after the loops and
  // the whole display is returned.
  int minX = dw, minY = dh, maxX = -1, maxY = -1;
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      if (mask[DisplayToImageIndex({x, y}, width, height, orientation)] != 0) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  if (minX < maxX && minY < maxY) return {minX, minY, maxX, maxY};
  return whole;
}

// ---- runs

std::vector<std::uint8_t> EncodeMaskChanges(const std::uint8_t* before, const std::uint8_t* after,
                                            std::size_t count) {
  std::vector<std::uint8_t> runs;
  bool changed = false;
  unsigned run = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool differs = before[i] != after[i];
    if (differs != changed) {
      // Runs alternate between equal and changed pixels, starting with equal. 0 0 1 1 becoming 0 1
      // 0 1 gives 1, 2, 1. When the first pixel differs, a run of 0 is written first to keep the
      // alternation.
      runs.push_back(static_cast<std::uint8_t>(run));
      changed = differs;
      run = 0;
    }
    // A full run is written with the continue value, meaning that the same state goes on. If the
    // state changes right after it, the next entry is a 0, which lets ApplyMaskChanges switch.
    if (++run == kMaskRunContinue) {
      runs.push_back(kMaskRunContinue);
      run = 0;
    }
  }
  if (run != 0) runs.push_back(static_cast<std::uint8_t>(run));
  return runs;
}

void ApplyMaskChanges(const std::vector<std::uint8_t>& runs, std::uint8_t* mask, std::size_t count) {
  bool changed = false;
  std::size_t at = 0;
  for (const std::uint8_t n : runs) {
    // Clamped to the mask given, which may be smaller than the one the runs were made from.
    const std::size_t end = std::min(count, at + n);
    if (changed) {
      // Flipping between 0 and 1 is its own inverse, so one set of runs serves both undo and redo.
      // It restores exactly only a mask that holds just 0 and 1.
      for (std::size_t i = at; i < end; ++i) mask[i] = mask[i] == 0 ? 1 : 0;
    }
    at = end;
    if (n != kMaskRunContinue) changed = !changed;
  }
}

// ---- fill and outlines

std::size_t FloodFillMaskRegion(std::uint8_t* mask, int width, int height, ImagePixel seed,
                                std::uint8_t value) {
  if (mask == nullptr || width <= 0 || height <= 0) return 0;
  if (seed.column < 0 || seed.row < 0 || seed.column >= width || seed.row >= height) return 0;
  // Only pixels of exactly this value are filled; a pixel of any other value stops the fill.
  const std::uint8_t match = value == 0 ? 1 : 0;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t n = w * static_cast<std::size_t>(height);
  const std::size_t start = static_cast<std::size_t>(seed.row) * w + static_cast<std::size_t>(seed.column);
  if (mask[start] != match) return 0;

  // Breadth first; a pixel is set when queued, so it is queued once and the
  // queue holds at most the region (in practice its frontier: the deque
  // gives back its blocks as they empty).
  std::deque<std::size_t> queue;
  queue.push_back(start);
  mask[start] = value;
  std::size_t set = 1;
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    const std::size_t column = at % w;
    auto visit = [&](std::size_t next) {
      if (mask[next] == match) {
        mask[next] = value;
        queue.push_back(next);
        ++set;
      }
    };
    // The column tests stop the fill from running over a row's end: at width 4, indices 3 and 4
    // are neighbours in memory but not in the image. Diagonal neighbours are not visited, so a
    // line whose pixels touch only at corners still holds the fill.
    if (column > 0) visit(at - 1);
    if (column + 1 < w) visit(at + 1);
    if (at >= w) visit(at - w);
    if (at + w < n) visit(at + w);
  }
  return set;
}

void DrawMaskLine(int x0, int y0, int x1, int y1, std::uint8_t* mask, int width, int height,
                  std::uint8_t keep, std::uint8_t set) {
  const int dx = x1 - x0;
  const int dy = y1 - y0;
  const bool xMajor = std::abs(dx) > std::abs(dy);
  const int d = xMajor ? std::abs(dx) : std::abs(dy);
  const int m = xMajor ? std::abs(dy) : std::abs(dx);
  const int majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const int minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
  int x = x0;
  int y = y0;
  long long error = 2LL * m - d;
  // Bresenham's line: one step along the longer axis each time, and one sideways when the error is
  // positive. From (0, 0) to (4, 2) it sets (0, 0), (1, 0), (2, 1) and (3, 1). The end pixel is
  // left to the next segment, and a line of no length sets nothing.
  for (int i = 0; i < d; ++i) {
    // Pixels outside are skipped while the stepping goes on, so a line that leaves the mask and
    // returns keeps its course.
    if (x >= 0 && y >= 0 && x < width && y < height) {
      std::uint8_t& pixel = mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                 static_cast<std::size_t>(x)];
      pixel = static_cast<std::uint8_t>(set | (pixel & keep));
    }
    int& major = xMajor ? x : y;
    int& minor = xMajor ? y : x;
    major += majorStep;
    if (error > 0) {
      minor += minorStep;
      error -= 2LL * d;
    }
    error += 2LL * m;
  }
}

void DrawMaskOutline(const std::vector<SubPixelPoint>& polyline, bool clear, std::uint8_t* mask, int width,
                     int height, int orientation) {
  if (polyline.size() < 2 || mask == nullptr) return;
  // With clear the same path is drawn with no bit set, so only the bits outside kMaskKeepLowBits
  // are removed.
  const std::uint8_t set = clear ? 0 : kMaskBarrierBit;
  // Points are in sixteenths of a display pixel, so x = 40 lies in column 2. The outline is not
  // closed here: a closed one must repeat its first point at the end.
  for (std::size_t i = 0; i + 1 < polyline.size(); ++i) {
    const ImagePixel a =
        DisplayToImagePixel({polyline[i].x / 16, polyline[i].y / 16}, width, height, orientation);
    const ImagePixel b =
        DisplayToImagePixel({polyline[i + 1].x / 16, polyline[i + 1].y / 16}, width, height, orientation);
    DrawMaskLine(a.column, a.row, b.column, b.row, mask, width, height, kMaskKeepLowBits, set);
  }
}

// ---- history

void MaskUndoHistory::Push(const std::uint8_t* mask, std::size_t count, bool hasMask) {
  // A new step makes the undone ones unreachable, so they go before the record is added.
  DiscardRedo(0);
  MaskUndoRecord record;
  if (mask != nullptr)
    record.snapshot.assign(mask, mask + count);
  else
    record.snapshot.assign(count, 0);
  record.open = true;
  record.hasMaskBefore = hasMask;
  record.hasMaskAfter = hasMask;
  records.push_back(std::move(record));
  ++position;
}

MaskUndoHistory::CommitResult MaskUndoHistory::Commit(const std::uint8_t* mask, std::size_t count,
                                                      bool hasMaskAfter, int limit) {
  if (records.empty()) return CommitResult::Nothing;
  CommitResult result = CommitResult::NotOpen;
  MaskUndoRecord& last = records.back();
  if (last.open) {
    // The mask may have changed size inside the step (a mask made or
    // replaced at another size): compare what both hold, the rest as zeros.
    std::vector<std::uint8_t> now(last.snapshot.size(), 0);
    if (mask != nullptr) std::copy_n(mask, std::min(count, now.size()), now.begin());
    const bool pixelsChanged = !std::equal(now.begin(), now.end(), last.snapshot.begin());
    // From here the runs replace the full copy. Commit must therefore come before Undo: an open
    // record has no runs, so its pixels would not be restored.
    last.runs = EncodeMaskChanges(last.snapshot.data(), now.data(), now.size());
    last.snapshot = {};
    last.open = false;
    last.hasMaskAfter = hasMaskAfter;
    // A step that changed neither a pixel nor the presence of the mask is removed, so that no undo
    // step is spent on it.
    if (!pixelsChanged && last.hasMaskBefore == last.hasMaskAfter) {
      records.pop_back();
      --position;
      result = CommitResult::Dropped;
    } else {
      result = CommitResult::Committed;
    }
  }
  Limit(limit);
  return result;
}

bool MaskUndoHistory::Undo(std::uint8_t* mask, std::size_t count, bool& hasMask) {
  if (!CanUndo() || mask == nullptr) return false;
  --position;
  const MaskUndoRecord& record = records[static_cast<std::size_t>(position)];
  // The mask must be in the state this step left, as flipping restores the old pixels from that
  // state alone.
  ApplyMaskChanges(record.runs, mask, count);
  hasMask = record.hasMaskBefore;
  return true;
}

bool MaskUndoHistory::Redo(std::uint8_t* mask, std::size_t count, bool& hasMask) {
  if (!CanRedo() || mask == nullptr) return false;
  const MaskUndoRecord& record = records[static_cast<std::size_t>(position)];
  ApplyMaskChanges(record.runs, mask, count);
  ++position;
  hasMask = record.hasMaskAfter;
  return true;
}

void MaskUndoHistory::DiscardRedo(int n) {
  // Keeps the applied records and up to n that can be redone: with five records, position 3 and n
  // = 1, four stay.
  const std::size_t keep = static_cast<std::size_t>(std::max(0, position + std::max(0, n)));
  while (records.size() > keep) records.pop_back();
}

void MaskUndoHistory::Limit(int n) {
  n = std::max(0, n);
  if (position < n) return;
  // Only applied records count towards the limit, and the oldest go first: at position 12 with n =
  // 10, two are dropped from the front and position becomes 10. Records waiting for redo stay.
  const int drop = position - n;
  for (int i = 0; i < drop; ++i) records.pop_front();
  position = n;
}

std::size_t MaskUndoHistory::HeldBytes() const {
  std::size_t bytes = 0;
  // An open record counts with its full snapshot, a committed one with its runs.
  for (const MaskUndoRecord& record : records) bytes += record.snapshot.size() + record.runs.size();
  return bytes;
}
