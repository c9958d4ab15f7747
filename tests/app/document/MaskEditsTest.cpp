/*
 * Checks mask editing on images with one byte per pixel: turning display positions into image
 * ones, packing the difference of two masks into runs, undoing and redoing steps, and filling
 * inside outlines. Two slow but simple helpers, an array rotation and a fill by sweeps, give
 * second answers to compare the tested functions with. A plain mask byte is 0 for unmasked or 1
 * for masked, and an outline adds a high bit to it. Random trials seed CVGRandom first, so a
 * failing trial can be repeated.
 */
#include "app/document/MaskEdits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "core/CVGRandom.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The image turned one quarter clockwise: the result is height wide.
std::vector<int> RotateClockwise(const std::vector<int>& image, int& width, int& height) {
  std::vector<int> out(image.size());
  const int newWidth = height;
  // Column r of the old image, read from the bottom up, becomes row r of the new one. With width 5
  // and height 3, out[0] takes image[2 * 5 + 0], the bottom left pixel.
  for (int r = 0; r < width; ++r)
    for (int c = 0; c < newWidth; ++c) out[r * newWidth + c] = image[(height - 1 - c) * width + r];
  std::swap(width, height);
  return out;
}

Bytes RandomMask(std::size_t n, int density) {
  Bytes mask(n);
  for (auto& b : mask) b = CVGRandom::Next() % 100 < density ? 1 : 0;
  return mask;
}

// Region growing by repeated sweeps: the 4-connected pixels of value match
// joined to the seed.
Bytes ReferenceFill(Bytes mask, int width, int height, ImagePixel seed, std::uint8_t value) {
  // A fill with 0 replaces ones and a fill with 1 replaces zeros. A byte with the barrier bit
  // equals neither, so it stops the growth.
  const std::uint8_t match = value == 0 ? 1 : 0;
  if (mask[seed.row * width + seed.column] != match) return mask;
  std::vector<char> in(mask.size(), 0);
  in[seed.row * width + seed.column] = 1;
  for (bool grew = true; grew;) {
    grew = false;
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) {
        const int i = r * width + c;
        if (in[i] || mask[i] != match) continue;
        // The column tests keep i - 1 and i + 1 in the same row; without them the last pixel of a
        // row would touch the first of the next.
        if ((c > 0 && in[i - 1]) || (c + 1 < width && in[i + 1]) || (r > 0 && in[i - width]) ||
            (r + 1 < height && in[i + width])) {
          in[i] = 1;
          grew = true;
        }
      }
  }
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (in[i]) mask[i] = value;
  return mask;
}

}  // namespace

// ---- display turns

TEST(DisplayTurn, MatchesAnIndependentRotationOfTheArray) {
  const int W = 5, H = 3;
  std::vector<int> image(W * H);
  std::iota(image.begin(), image.end(), 0);
  std::vector<int> rotated = image;
  int rw = W, rh = H;
  // o counts clockwise quarter turns; rotated, rw and rh advance by one turn at the end of each
  // pass to stay in step.
  for (int o = 0; o < 4; ++o) {
    ASSERT_EQ(DisplayWidthOf(W, H, o), rw);
    ASSERT_EQ(DisplayHeightOf(W, H, o), rh);
    std::vector<int> seen;
    for (int y = 0; y < rh; ++y)
      for (int x = 0; x < rw; ++x) {
        const std::int64_t index = DisplayToImageIndex({x, y}, W, H, o);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, W * H);
        EXPECT_EQ(image[index], rotated[y * rw + x]) << "o " << o << " at " << x << "," << y;
        seen.push_back(static_cast<int>(index));
      }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, image) << "not a permutation for o " << o;
    rotated = RotateClockwise(rotated, rw, rh);
  }

  // One turn maps display (x, y) to column y, row height - 1 - x, so the top left display pixel
  // comes from row 3000 - 1 - 0 = 2999.
  const ImagePixel corner = DisplayToImagePixel({0, 0}, 4000, 3000, 1);
  EXPECT_EQ(corner.column, 0);
  EXPECT_EQ(corner.row, 2999);
  EXPECT_EQ(DisplayWidthOf(4000, 3000, 1), 3000);
  EXPECT_EQ(DisplayHeightOf(4000, 3000, 1), 4000);
}

// A pixel's centre, sent through the floating-point mapping, must fall in the pixel that the
// integer mapping names. Centres lie half a pixel from the edges, so a small rounding error can't
// change the floor.
TEST(DisplayTurn, PixelCentresMeetTheMarkerMapping) {
  for (const auto& [W, H] : {std::pair{5, 3}, std::pair{4, 7}, std::pair{64, 48}})
    for (int o = 0; o < 4; ++o)
      for (int y = 0; y < DisplayHeightOf(W, H, o); ++y)
        for (int x = 0; x < DisplayWidthOf(W, H, o); ++x) {
          const DisplayPoint centre = PixelCentre({x, y}, W, H, o);
          const ImagePoint q = DisplayPointToImage(centre, W, H, o);
          const ImagePixel p = DisplayToImagePixel({x, y}, W, H, o);
          ASSERT_EQ(static_cast<int>(std::floor(q.x)), p.column) << W << "x" << H << " o " << o;
          ASSERT_EQ(static_cast<int>(std::floor(q.y)), p.row) << W << "x" << H << " o " << o;
          EXPECT_NEAR(q.x - std::floor(q.x), 0.5f, 1e-3f);
          const DisplayPoint back = ImagePointToDisplay(q, W, H, o);
          EXPECT_NEAR(back.x, centre.x, 1e-3f);
          EXPECT_NEAR(back.y, centre.y, 1e-3f);
        }
}

// The display rectangle is half-open, while the image bounds include both ends. Unturned, columns
// 1 to 4 and rows 2 to 5 give image columns 1..3 and rows 2..4; after one turn the columns are
// 2..4 and the rows 5 - 3 = 2 to 5 - 1 = 4.
TEST(DisplayTurn, RectangleBoundsAreTheImagePixelsItCovers) {
  const int W = 9, H = 6;
  for (int o = 0; o < 4; ++o) {
    const int left = 1, top = 2, right = 4, bottom = 5;
    const ImageBounds b = DisplayRectToImageBounds(left, top, right, bottom, W, H, o);
    // Every display pixel of the rectangle, and no other, lies inside.
    for (int y = 0; y < DisplayHeightOf(W, H, o); ++y)
      for (int x = 0; x < DisplayWidthOf(W, H, o); ++x) {
        const ImagePixel p = DisplayToImagePixel({x, y}, W, H, o);
        // A turn can reverse an axis, so the two ends of each pair are accepted in either order.
        const bool in = p.column >= std::min(b.x0, b.x1) && p.column <= std::max(b.x0, b.x1) &&
                        p.row >= std::min(b.y0, b.y1) && p.row <= std::max(b.y0, b.y1);
        EXPECT_EQ(in, x >= left && x < right && y >= top && y < bottom) << x << "," << y << " o " << o;
      }
    // One pixel is one pixel.
    const ImageBounds one = DisplayRectToImageBounds(left, top, left + 1, top + 1, W, H, o);
    EXPECT_EQ(one.x0, one.x1) << "o " << o;
    EXPECT_EQ(one.y0, one.y1) << "o " << o;
    // Left equals right, so the rectangle covers no pixel; -1 in each bound stands for that empty
    // result.
    const ImageBounds whole = DisplayRectToImageBounds(3, 3, 3, 8, W, H, o);
    EXPECT_EQ(whole.x0, -1);
    EXPECT_EQ(whole.x1, -1);
    EXPECT_EQ(whole.y0, -1);
    EXPECT_EQ(whole.y1, -1);
  }
}

TEST(DisplayTurn, UnmaskedBounds) {
  const int W = 6, H = 4;
  Bytes mask(W * H, 1);
  // One unmasked column is not an area: the whole display.
  for (int r = 0; r < H; ++r) mask[r * W + 2] = 0;
  DisplayRect rect = UnmaskedDisplayBounds(mask.data(), W, H, 1);
  EXPECT_EQ(std::vector<int>({rect.left, rect.top, rect.right, rect.bottom}), std::vector<int>({0, 0, 4, 6}));
  // A 2 x 3 block at columns 3..4, rows 1..3, turned: display column
  // H - 1 - row, row column.
  std::fill(mask.begin(), mask.end(), 1);
  for (int r = 1; r <= 3; ++r)
    for (int c = 3; c <= 4; ++c) mask[r * W + c] = 0;
  // Rows 1..3 give display columns 3 - 3 = 0 to 3 - 1 = 2, and columns 3..4 become display rows
  // 3..4; right and bottom here name the last unmasked column and row.
  rect = UnmaskedDisplayBounds(mask.data(), W, H, 1);
  EXPECT_EQ(std::vector<int>({rect.left, rect.top, rect.right, rect.bottom}), std::vector<int>({0, 3, 2, 4}));
  rect = UnmaskedDisplayBounds(nullptr, W, H, 0);
  EXPECT_EQ(std::vector<int>({rect.left, rect.top, rect.right, rect.bottom}), std::vector<int>({0, 0, 6, 4}));
}

// ---- runs

TEST(MaskRuns, KnownEncodings) {
  // Counts alternate between unchanged and changed pixels, beginning with unchanged. A count of
  // 255 means the same kind goes on; a smaller one ends the run. Here 10 pixels stay and 600
  // change, written as 255 + 255 + 90.
  Bytes before(610, 0), after(610, 0);
  std::fill(after.begin() + 10, after.end(), 1);
  EXPECT_EQ(EncodeMaskChanges(before.data(), after.data(), 610), Bytes({10, 255, 255, 90}));

  // Exactly 255 changed pixels, then unchanged ones: the changed run is
  // continued by a count of 0 before the kind switches.
  Bytes b2(300, 1), a2(300, 1);
  std::fill(a2.begin(), a2.begin() + 255, 0);
  const Bytes runs = EncodeMaskChanges(b2.data(), a2.data(), 300);
  EXPECT_EQ(runs, Bytes({0, 255, 0, 45}));
  ApplyMaskChanges(runs, b2.data(), b2.size());
  EXPECT_EQ(b2, a2);

  // Nothing changed: only unchanged runs.
  EXPECT_EQ(EncodeMaskChanges(a2.data(), a2.data(), 300), Bytes({255, 45}));
}

// Runs record where pixels changed but not their values, and applying them swaps 0 and 1 there, so
// one list serves both directions.
TEST(MaskRuns, ApplyingOnceGivesTheTargetAndTwiceTheOriginal) {
  CVGRandom::Seed(1);
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t n = 1 + static_cast<std::size_t>(CVGRandom::Next() % 3000);
    const Bytes before = RandomMask(n, CVGRandom::Next() % 100);
    Bytes after = before;
    // A mix of scattered flips and long changed spans crossing 255.
    const int flips = CVGRandom::Next() % 40;
    for (int f = 0; f < flips; ++f) {
      const std::size_t at = static_cast<std::size_t>(CVGRandom::Next()) % n;
      // Spans may overlap; the new value comes from before, not after, so a pixel hit twice stays
      // changed instead of flipping back.
      const std::size_t len = 1 + static_cast<std::size_t>(CVGRandom::Next() % 600);
      for (std::size_t i = at; i < std::min(n, at + len); ++i) after[i] = before[i] ? 0 : 1;
    }
    const Bytes runs = EncodeMaskChanges(before.data(), after.data(), n);
    std::size_t total = 0;
    for (auto c : runs) total += c;
    EXPECT_EQ(total, n);
    Bytes work = before;
    ApplyMaskChanges(runs, work.data(), n);
    ASSERT_EQ(work, after) << "trial " << trial;
    ApplyMaskChanges(runs, work.data(), n);
    ASSERT_EQ(work, before) << "trial " << trial;
  }
}

TEST(MaskRuns, CountsPastTheBufferStopAtItsEnd) {
  Bytes mask(10, 0);
  // Two pixels are kept, then the first 255 is cut off after the remaining eight; the later counts
  // have nothing left to change.
  ApplyMaskChanges({2, 255, 255, 3}, mask.data(), mask.size());
  EXPECT_EQ(mask, Bytes({0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
}

// ---- history

TEST(MaskHistory, StepsUndoRedoAndLimits) {
  const std::size_t n = 40;
  Bytes mask(n, 0);
  MaskUndoHistory history;
  std::vector<Bytes> states{mask};
  for (int step = 0; step < 17; ++step) {
    // Push takes the mask before the edit and Commit the mask after it, so the edit must come
    // between them. Commit's last argument is the most steps to keep.
    history.Push(mask.data(), n, true);
    mask[static_cast<std::size_t>(step)] = 1;
    EXPECT_EQ(history.Commit(mask.data(), n, true, 16), MaskUndoHistory::CommitResult::Committed);
    states.push_back(mask);
  }
  // The 17th step dropped the oldest.
  EXPECT_EQ(history.Size(), 16);
  EXPECT_EQ(history.Position(), 16);
  bool flag = false;
  // Seventeen steps with room for sixteen lose the one from states[0] to states[1], so undo leads
  // from states[17] down to states[1].
  for (int i = 16; i > 0; --i) {
    ASSERT_TRUE(history.Undo(mask.data(), n, flag));
    EXPECT_EQ(mask, states[static_cast<std::size_t>(i)]);
  }
  // At the start of the history undo does nothing.
  flag = false;
  EXPECT_FALSE(history.Undo(mask.data(), n, flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(mask, states[1]);
  for (int i = 2; i <= 17; ++i) {
    ASSERT_TRUE(history.Redo(mask.data(), n, flag));
    EXPECT_EQ(mask, states[static_cast<std::size_t>(i)]);
  }
  EXPECT_FALSE(history.Redo(mask.data(), n, flag));
  EXPECT_EQ(mask, states[17]);

  // Leaving the image: two steps, no redo.
  ASSERT_TRUE(history.Undo(mask.data(), n, flag));
  // The undo leaves 15 steps behind the position and one ahead. Trim drops the one ahead and keeps
  // the two latest behind, so two more undos lead from states[16] to states[14].
  history.Trim();
  EXPECT_EQ(history.Size(), 2);
  EXPECT_EQ(history.Position(), 2);
  EXPECT_FALSE(history.CanRedo());
  ASSERT_TRUE(history.Undo(mask.data(), n, flag));
  ASSERT_TRUE(history.Undo(mask.data(), n, flag));
  EXPECT_EQ(mask, states[14]);
  EXPECT_FALSE(history.Undo(mask.data(), n, flag));

  // A new step drops the redo records.
  history.Push(mask.data(), n, true);
  // The 17 steps set pixels 0 to 16, so pixel 39 is a real change and the step isn't dropped as
  // empty.
  mask[39] = 1;
  history.Commit(mask.data(), n, true, 16);
  EXPECT_EQ(history.Size(), 1);
  EXPECT_FALSE(history.CanRedo());
}

// Commit on an empty history reports Nothing, while Commit after a finished step reports NotOpen:
// a step must first be opened by Push.
TEST(MaskHistory, CommitCases) {
  Bytes mask(20, 0);
  MaskUndoHistory history;
  EXPECT_EQ(history.Commit(mask.data(), 20, true, 16), MaskUndoHistory::CommitResult::Nothing);
  // A step that changes nothing is removed.
  history.Push(mask.data(), 20, true);
  EXPECT_FALSE(history.CanUndo());
  EXPECT_EQ(history.Commit(mask.data(), 20, true, 16), MaskUndoHistory::CommitResult::Dropped);
  EXPECT_EQ(history.Size(), 0);
  // A step from no mask at all: the snapshot is zeros.
  history.Push(nullptr, 20, false);
  std::fill(mask.begin(), mask.end(), 1);
  EXPECT_EQ(history.Commit(mask.data(), 20, true, 16), MaskUndoHistory::CommitResult::Committed);
  EXPECT_EQ(history.Commit(mask.data(), 20, true, 16), MaskUndoHistory::CommitResult::NotOpen);
  // Once committed, a step holds its runs alone; the full snapshot from Push no longer counts
  // towards the held bytes.
  EXPECT_EQ(history.HeldBytes(), history.Record(0).runs.size());
  bool flag = true;
  ASSERT_TRUE(history.Undo(mask.data(), 20, flag));
  EXPECT_EQ(mask, Bytes(20, 0));
  EXPECT_FALSE(flag);
}

TEST(MaskHistory, HasMaskFlagFollowsUndoAndRedo) {
  // A clear step: the mask had ones and the flag; afterwards zeros and no
  // flag. Undo brings both back, redo takes both away.
  Bytes mask(12, 1);
  MaskUndoHistory history;
  history.Push(mask.data(), 12, true);
  std::fill(mask.begin(), mask.end(), 0);
  history.Commit(mask.data(), 12, false, 16);
  bool flag = false;
  ASSERT_TRUE(history.Undo(mask.data(), 12, flag));
  EXPECT_TRUE(flag);
  EXPECT_EQ(mask, Bytes(12, 1));
  ASSERT_TRUE(history.Redo(mask.data(), 12, flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(mask, Bytes(12, 0));

  // Clearing an all-zero mask that counted as a mask changes only the flag:
  // the step is kept so that undo gives the flag back.
  history.Clear();
  // The redo left the mask all zeros, so the flags given to Push and Commit, true and then false,
  // are the only difference.
  history.Push(mask.data(), 12, true);
  EXPECT_EQ(history.Commit(mask.data(), 12, false, 16), MaskUndoHistory::CommitResult::Committed);
  ASSERT_TRUE(history.Undo(mask.data(), 12, flag));
  EXPECT_TRUE(flag);
}

// ---- fill and outlines

TEST(MaskFill, MatchesRegionGrowingOnRandomMasks) {
  CVGRandom::Seed(7);
  for (int trial = 0; trial < 40; ++trial) {
    const int W = 1 + CVGRandom::Next() % 40, H = 1 + CVGRandom::Next() % 30;
    Bytes mask = RandomMask(static_cast<std::size_t>(W * H), 20 + CVGRandom::Next() % 60);
    // Some barrier pixels too.
    for (auto& b : mask)
      if (CVGRandom::Next() % 10 == 0) b |= kMaskBarrierBit;
    // ImagePixel takes the column first. The seed may land on a barrier or on a pixel already at
    // the value; the mask must then stay as it is and the count be 0.
    const ImagePixel seed{CVGRandom::Next() % W, CVGRandom::Next() % H};
    const std::uint8_t value = static_cast<std::uint8_t>(trial % 2);
    const Bytes original = mask;
    const Bytes expected = ReferenceFill(mask, W, H, seed, value);
    const std::size_t set = FloodFillMaskRegion(mask.data(), W, H, seed, value);
    ASSERT_EQ(mask, expected) << "trial " << trial;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) changed += mask[i] != original[i] ? 1 : 0;
    EXPECT_EQ(set, changed);
  }
}

TEST(MaskFill, SeedAlreadyAtTheValueOrOutsideChangesNothing) {
  Bytes mask(16, 0);
  mask[5] = 1;
  const Bytes copy = mask;
  // Column 1, row 1 is index 1 * 4 + 1 = 5, already 1. The last two seeds lie just past the right
  // edge and just above the top.
  EXPECT_EQ(FloodFillMaskRegion(mask.data(), 4, 4, {1, 1}, 1), 0u);
  EXPECT_EQ(FloodFillMaskRegion(mask.data(), 4, 4, {0, 0}, 0), 0u);
  EXPECT_EQ(FloodFillMaskRegion(mask.data(), 4, 4, {4, 0}, 1), 0u);
  EXPECT_EQ(FloodFillMaskRegion(mask.data(), 4, 4, {0, -1}, 1), 0u);
  EXPECT_EQ(mask, copy);
}

TEST(MaskFill, SquareOutlineBoundsTheFillAndClearingRestoresTheBytes) {
  // A turned image (12 wide, 20 high; shown 20 x 12) holding a pattern that
  // the outline's bit 7 must not destroy.
  const int W = 12, H = 20, o = 1;
  Bytes mask(W * H, 0);
  for (int i = 0; i < W * H; ++i) mask[i] = (i % 7 == 0) ? 1 : 0;
  // Keep the inside free of ones so the fill reaches all of it.
  for (int y = 3; y <= 8; ++y)
    for (int x = 4; x <= 11; ++x) mask[DisplayToImageIndex({x, y}, W, H, o)] = 0;
  const Bytes original = mask;
  // Corners (3, 2) - (12, 9) in display pixels, given in 1/16 pixel with
  // fractions that the integer division drops.
  const std::vector<SubPixelPoint> square{
      {3 * 16 + 5, 2 * 16 + 15}, {12 * 16 + 1, 2 * 16}, {12 * 16 + 9, 9 * 16 + 3}, {3 * 16, 9 * 16 + 12}, {3 * 16 + 5, 2 * 16 + 15}};
  // With false the outline gets the barrier bit, with true it loses it. The first corner, (53, 47)
  // in sixteenths, gives 53 / 16 = 3 and 47 / 16 = 2; the list repeats it at the end to close the
  // square.
  DrawMaskOutline(square, false, mask.data(), W, H, o);
  const std::size_t filled = FloodFillMaskRegion(mask.data(), W, H, DisplayToImagePixel({6, 5}, W, H, o), 1);
  EXPECT_EQ(filled, 8u * 6u);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      const std::int64_t i = DisplayToImageIndex({x, y}, W, H, o);
      const bool inside = x > 3 && x < 12 && y > 2 && y < 9;
      const bool onOutline = (x >= 3 && x <= 12 && (y == 2 || y == 9)) || (y >= 2 && y <= 9 && (x == 3 || x == 12));
      if (inside)
        EXPECT_EQ(mask[i], 1) << x << "," << y;
      else if (onOutline)
        EXPECT_EQ(mask[i], original[i] | kMaskBarrierBit) << x << "," << y;
      else
        EXPECT_EQ(mask[i], original[i]) << x << "," << y;
    }
  // Clearing must take off the high bit alone: ones of the i % 7 pattern that lie under the
  // outline have to survive it.
  DrawMaskOutline(square, true, mask.data(), W, H, o);
  Bytes expected = original;
  for (int y = 3; y <= 8; ++y)
    for (int x = 4; x <= 11; ++x) expected[DisplayToImageIndex({x, y}, W, H, o)] = 1;
  EXPECT_EQ(mask, expected);
}

TEST(MaskFill, DiagonalOutlineBlocksTheFourConnectedFill) {
  const int N = 10;
  Bytes mask(N * N, 0);
  // The end, (10, 10), lies outside the image, so leaving out the end pixel still gives the whole
  // diagonal. Its pixels touch by corners only, yet a 4-connected fill can't slip between them and
  // stays on the seed's side, where the column exceeds the row.
  DrawMaskOutline({{0, 0}, {N * 16, N * 16}}, false, mask.data(), N, N, 0);
  FloodFillMaskRegion(mask.data(), N, N, {7, 2}, 1);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      const std::uint8_t expected = c == r ? kMaskBarrierBit : (c > r ? 1 : 0);
      EXPECT_EQ(mask[r * N + c], expected) << c << "," << r;
    }
}

// A line includes its start and leaves out its end, so a delta of (5, 2) draws five pixels and (0,
// 0) draws none.
TEST(MaskLine, OctantsAndEqualDeltas) {
  struct Case {
    int dx, dy;
    std::vector<std::pair<int, int>> pixels;  // offsets from the start, in order
  };
  const std::vector<Case> cases{
      {5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {-5, 2, {{0, 0}, {-1, 0}, {-2, 1}, {-3, 1}, {-4, 2}}},
      {5, -2, {{0, 0}, {1, 0}, {2, -1}, {3, -1}, {4, -2}}},
      {-5, -2, {{0, 0}, {-1, 0}, {-2, -1}, {-3, -1}, {-4, -2}}},
      {2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
      {-2, 5, {{0, 0}, {0, 1}, {-1, 2}, {-1, 3}, {-2, 4}}},
      {2, -5, {{0, 0}, {0, -1}, {1, -2}, {1, -3}, {2, -4}}},
      {-2, -5, {{0, 0}, {0, -1}, {-1, -2}, {-1, -3}, {-2, -4}}},
      // Equal deltas step vertically: the first step already moves both.
      {3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {-3, 3, {{0, 0}, {-1, 1}, {-2, 2}}},
      // One pixel of minor delta over a long major: the walk switches rows
      // once the error turns positive.
      {4, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
      {0, 0, {}},
  };
  const int N = 13, x0 = 6, y0 = 6;
  for (const Case& c : cases) {
    // The low bits of 0x41 must survive while the line adds the high one, which makes 0xC1.
    Bytes mask(N * N, 0x41);
    DrawMaskLine(x0, y0, x0 + c.dx, y0 + c.dy, mask.data(), N, N, kMaskKeepLowBits, kMaskBarrierBit);
    Bytes expected(N * N, 0x41);
    for (const auto& [ox, oy] : c.pixels) expected[(y0 + oy) * N + x0 + ox] = 0xC1;
    EXPECT_EQ(mask, expected) << "delta " << c.dx << "," << c.dy;
  }
  // Pixels outside the image are skipped, the rest still drawn.
  Bytes small(4, 0);
  // Keeping no bits and setting 1 writes plain ones. The line covers x = -2 to 2, of which 0 and 1
  // lie in the image.
  DrawMaskLine(-2, 0, 3, 0, small.data(), 2, 2, 0, 1);
  EXPECT_EQ(small, Bytes({1, 1, 0, 0}));
}
