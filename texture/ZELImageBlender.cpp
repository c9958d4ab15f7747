/*
 * Blends same-sized images into one picture pixel by pixel, each pixel guided by an integer
 * weight. Both blenders keep only a running colour and one integer per pixel, so an image can be
 * let go once it is added. The linear one holds a weighted mean and the sum of weights; the
 * non-linear one holds the best weight so far and leans towards the stronger image, so its result
 * depends on the order of the calls. The first Add fixes the size, and GetImage can be called
 * between Adds for the picture so far. Add changes this state without a lock, so calls on one
 * blender must not overlap.
 */
#include "texture/ZELImageBlender.h"

#include <array>
#include <climits>
#include <cstddef>

#include "core/CVGException.h"
#include "core/CVGThreadPool.h"

namespace {

// The weight table used when the caller passes none; built once, never
// written afterwards.
const int* IdentityTable() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = i;
    return t;
  }();
  return table.data();
}

bool SameSize(const CVGGenericImage2D& a, const CVGGenericImage2D& b) {
  return a.Width() == b.Width() && a.Height() == b.Height();
}

// The nearest level, halves up; beyond 0 .. 255 the nearest end. Rounding
// rather than truncating keeps a mean of many views from losing a fraction
// of a level each time one is added.
std::uint8_t RoundToByte(float v) {
  // Written as a negation so that NaN also gives 0. The two end tests keep the cast in range:
  // 109.5 becomes 110, while 254.4 still becomes 254.
  if (!(v > 0.0f)) return 0;
  if (v >= 254.5f) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

}  // namespace

// ---- linear blender -------------------------------------------------------------

ZELImageBlender::ZELImageBlender(int threshold_, int colour)
    : threshold(threshold_),
      background(static_cast<std::uint8_t>(colour & 0xFF), static_cast<std::uint8_t>((colour >> 8) & 0xFF),
                 static_cast<std::uint8_t>((colour >> 16) & 0xFF)) {}

// Replaces both images, so a call midway drops everything blended so far. Add calls it by itself
// while the blender is empty.
void ZELImageBlender::Init(int width, int height) {
  blendedColour = RGBImage(width, height);
  weightSum = IntImage(width, height);
}

void ZELImageBlender::Add(const RGBImage& image, const WeightImage& weights, const int* table) {
  // The table is indexed by the raw weight, so a caller's table needs an entry for every weight
  // value that occurs in the image.
  if (table == nullptr) table = IdentityTable();
  // Every check before the first change.
  if (!SameSize(image, weights) || (blendedColour.Width() != 0 && !SameSize(image, blendedColour)))
    throw CVGException("bad call to image blender");
  if (blendedColour.Width() == 0) Init(image.Width(), image.Height());

  const int w = image.Width(), h = image.Height();
  RGBPixel* colours = blendedColour.begin();
  CVGPixelOf<CVGItCl, int>* sums = weightSum.begin();
  // Every pixel on its own: the rows are shared out among the threads.
  CVGParallelRows(h, static_cast<std::size_t>(w) * static_cast<std::size_t>(h), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const RGBPixel* in = image.ConstRow(y);
      const auto* weightRow = weights.ConstRow(y);
      for (int x = 0; x < w; ++x) {
        const float weight = static_cast<float>(table[weightRow[x].value]);
        // Skipping weights of zero or less keeps the sum from falling and keeps 0 / 0 out of the
        // share below.
        if (!(weight > 0.0f)) continue;
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
        const float total = static_cast<float>(sums[i].value) + weight;
        // The weighted mean C W / W' + c w / W', written as C + (c - C) w / W'
        // so that a colour blended with itself stays exactly that colour.
        const float share = weight / total;
        // With colour 100 and sum 100, an incoming 130 of weight 50 has share 50 / 150 and gives
        // 110. While the sum is 0 the share is 1, so the incoming colour is taken whole.
        RGBPixel& out = colours[i];
        out.r = RoundToByte(static_cast<float>(out.r) + static_cast<float>(in[x].r - out.r) * share);
        out.g = RoundToByte(static_cast<float>(out.g) + static_cast<float>(in[x].g - out.g) * share);
        out.b = RoundToByte(static_cast<float>(out.b) + static_cast<float>(in[x].b - out.b) * share);
        // 2147483520 is the largest float below 2^31; anything above it would overflow the cast to
        // int. A sum that reaches INT_MAX stays there, and later images still blend with a tiny
        // share.
        sums[i].value = total >= 2147483520.0f ? INT_MAX : static_cast<int>(total);
      }
    }
  });
}

void ZELImageBlender::GetImage(RGBImage& colour, WeightImage& mask) const {
  const int w = blendedColour.Width(), h = blendedColour.Height();
  RGBImage outColour(w, h);
  WeightImage outMask(w, h);
  RGBPixel* c = outColour.begin();
  auto* m = outMask.begin();
  const RGBPixel* blended = blendedColour.cbegin();
  const auto* sums = weightSum.cbegin();
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  for (std::size_t i = 0; i < n; ++i) {
    // The test is strict: a pixel whose sum equals the threshold still counts as uncovered and
    // gets the background colour and mask 0.
    const bool covered = threshold < sums[i].value;
    c[i] = covered ? blended[i] : background;
    m[i].value = covered ? 1 : 0;
  }
  colour = outColour;
  mask = outMask;
}

// ---- non-linear blender ---------------------------------------------------------

ZELNonLinearImageBlender::ZELNonLinearImageBlender(RGBPixel background_, int divisor_)
    : background(background_), divisor(divisor_ < 1 ? 1 : divisor_) {}

void ZELNonLinearImageBlender::Init(int width_, int height_) {
  blendedColour = RGBImage(width_, height_);
  blendedColour.Fill(RGBPixel(128, 128, 128));
  bestWeight = IntImage(width_, height_);
  width = width_;
  height = height_;
}

void ZELNonLinearImageBlender::Add(const RGBImage& image, const WeightImage& weights, const int* table) {
  if (table == nullptr) table = IdentityTable();
  // Tested before Init and before any pixel changes, so a refused image leaves the blender as it
  // was.
  if (!SameSize(image, weights) ||
      (blendedColour.Width() != 0 && (image.Width() != width || image.Height() != height)))
    throw CVGException("RGB image wrong size for image blender");
  if (blendedColour.Width() == 0) Init(image.Width(), image.Height());

  RGBPixel* colours = blendedColour.begin();
  CVGPixelOf<CVGItCl, int>* best = bestWeight.begin();
  CVGParallelRows(height, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const RGBPixel* in = image.ConstRow(y);
      const auto* weightRow = weights.ConstRow(y);
      for (int x = 0; x < width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        const int g = best[i].value;
        const int b = weightRow[x].value;
        const int h = table[b];
        RGBPixel& out = colours[i];
        // With no positive best weight yet, the pixel takes the incoming colour even at weight 0.
        // If the table's weight is not positive either, the next Add overwrites that colour and
        // GetImage shows the background meanwhile.
        if (g <= 0) {
          best[i].value = h;
          out = in[x];
          continue;
        }
        // This tests the raw weight, so a raw 0 leaves an already covered pixel alone whatever the
        // table gives for 0.
        if (b == 0) continue;
        const double gh = static_cast<double>(h) + 0.5;
        // Equal weights give w = 0.5, a plain mean. The divisor sets how sharply the stronger
        // image wins: with best weight 100 and divisor 1, a weight of 101 gives about 1.13 and
        // replaces the colour, while 99 gives about -0.14 and changes nothing. With divisor 255, w
        // is simply the new weight's share of the two.
        const double w = (gh / ((static_cast<double>(g) + 0.5) + gh) - 0.5) * 255.0 / divisor + 0.5;
        if (w >= 1.0) {
          out = in[x];
        } else if (w > 0.0) {
          // The mean (1 - w) C + w c, written as C + w (c - C) and rounded
          // to the nearest level, halves up; it lies between C and c.
          auto move = [w](std::uint8_t& to, std::uint8_t from) {
            const int difference = static_cast<int>(from) - static_cast<int>(to);
            to = static_cast<std::uint8_t>(static_cast<double>(to) + w * difference + 0.5);
          };
          move(out.r, in[x].r);
          move(out.g, in[x].g);
          move(out.b, in[x].b);
        }
        // The best weight only rises, so a weaker image may tint the colour without making the
        // pixel easier for later images to win.
        if (h > g) best[i].value = h;
      }
    }
  });
}

void ZELNonLinearImageBlender::GetImage(RGBImage& colour, WeightImage& mask) const {
  RGBImage outColour(width, height);
  WeightImage outMask(width, height);
  RGBPixel* c = outColour.begin();
  auto* m = outMask.begin();
  const RGBPixel* blended = blendedColour.cbegin();
  const auto* best = bestWeight.cbegin();
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < n; ++i) {
    const bool covered = best[i].value > 0;
    c[i] = covered ? blended[i] : background;
    m[i].value = covered ? 1 : 0;
  }
  colour = outColour;
  mask = outMask;
}
