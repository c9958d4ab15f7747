// The linear and non-linear blenders of texture merging.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "texture/ZELImageBlender.h"
#include "tests/texture/TextureImages.h"

namespace {

using namespace teximg;

// Runs call and needs a CVGException whose whole message equals text; a part match is not enough.
// Both failures are non-fatal, so the checks after it still run, and an exception of another type
// is not caught here and reaches the test framework.
void ExpectThrowsText(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const CVGException& e) {
    EXPECT_EQ(e.what(), text);
  }
}

// One named check. The function takes no arguments and the lambdas capture nothing, so each case
// builds its own blender and the order of the cases does not matter.
struct EdgeCase {
  const char* name;
  std::function<void()> check;
};

TEST(ImageBlender, EdgeCases) {
  // The size must match the number of entries. With a larger size the spare elements would hold an
  // empty function, and calling that in the loop below throws std::bad_function_call.
  const std::array<EdgeCase, 7> cases{{
      {"linear all-zero weights change nothing, not even the sums",
       [] {
         ZELImageBlender blender(0, 0);
         blender.Add(Filled(3, 2, RGB(10, 20, 30)), Filled(3, 2, 7));
         const auto colours = Pixels(blender.BlendedColour());
         const auto sums = Pixels(blender.WeightSum());
         // The second view differs in colour, so a blender that divided by a changed sum or copied
         // the colour in spite of weight 0 would show up against the saved pixels.
         blender.Add(Filled(3, 2, RGB(200, 200, 200)), Filled(3, 2, 0));
         EXPECT_EQ(Pixels(blender.BlendedColour()), colours);
         EXPECT_EQ(Pixels(blender.WeightSum()), sums);
       }},
      {"linear equal weights average and the threshold decides coverage",
       [] {
         // Two views of weight 10 sum to 20, and the thresholds lie on both sides of that.
         // Coverage needs a sum strictly above the threshold: 19 covers the pixel, 20 does not.
         for (int threshold : {0, 19, 20, 25}) {
           // The background is a packed integer with red in the lowest byte, so this sum is RGB(1,
           // 2, 3), the colour expected below where the pixel is uncovered.
           ZELImageBlender blender(threshold, 1 + 256 * 2 + 65536 * 3);
           blender.Add(Filled(2, 2, RGB(0, 0, 0)), Filled(2, 2, 10));
           blender.Add(Filled(2, 2, RGB(200, 200, 200)), Filled(2, 2, 10));
           EXPECT_EQ(At(blender.WeightSum(), 1, 1), 20);
           RGBImage colour;
           Grey mask;
           blender.GetImage(colour, mask);
           const bool covered = threshold < 20;
           EXPECT_EQ(At(mask, 1, 1), covered ? 1 : 0) << threshold;
           // The covered colour is the weighted mean (0 * 10 + 200 * 10) / 20 = 100.
           EXPECT_EQ(colour.GetPixel(1, 1), covered ? RGB(100, 100, 100) : RGB(1, 2, 3)) << threshold;
         }
       }},
      {"linear threshold 0 covers every weighted pixel, background elsewhere",
       [] {
         ZELImageBlender blender(0, 0x30201A);  // red 0x1A, green 0x20, blue 0x30
         // Only the middle pixel gets a weight, the smallest one possible. Its neighbours keep a
         // sum of 0, which is not above the threshold 0, so they take the background.
         Grey weights = Filled(3, 1, 0);
         Set(weights, 1, 0, 1);
         blender.Add(Filled(3, 1, RGB(9, 9, 9)), weights);
         RGBImage colour;
         Grey mask;
         blender.GetImage(colour, mask);
         EXPECT_EQ(Pixels(mask), Pixels(FromRows({{0, 1, 0}})));
         EXPECT_EQ(colour.GetPixel(0, 0), RGB(0x1A, 0x20, 0x30));
         EXPECT_EQ(colour.GetPixel(1, 0), RGB(9, 9, 9));
       }},
      {"non-linear takes the first colour at weight 0 but reports it uncovered",
       [] {
         ZELNonLinearImageBlender blender(RGB(5, 6, 7), 25);
         // The stored colour and the reported one differ here: BlendedColour shows what was taken,
         // while GetImage puts the background wherever the mask is 0.
         blender.Add(Filled(1, 1, RGB(50, 60, 70)), Filled(1, 1, 0));
         EXPECT_EQ(blender.BlendedColour().GetPixel(0, 0), RGB(50, 60, 70));
         RGBImage colour;
         Grey mask;
         blender.GetImage(colour, mask);
         EXPECT_EQ(At(mask, 0, 0), 0);
         EXPECT_EQ(colour.GetPixel(0, 0), RGB(5, 6, 7));
         // Any real weight beats the colour taken at weight 0 outright: red becomes 80, not a mix
         // of 50 and 80. A best weight of 3 is already enough for coverage, so the 25 given to the
         // constructor is no coverage threshold.
         blender.Add(Filled(1, 1, RGB(80, 90, 100)), Filled(1, 1, 3));
         blender.GetImage(colour, mask);
         EXPECT_EQ(At(mask, 0, 0), 1);
         EXPECT_EQ(colour.GetPixel(0, 0), RGB(80, 90, 100));
       }},
      {"non-linear equal weights move halfway, to the nearest level, halves up",
       [] {
         ZELNonLinearImageBlender blender(RGB(0, 0, 0), 25);
         blender.Add(Filled(1, 1, RGB(10, 41, 200)), Filled(1, 1, 40));
         // Equal weights give s = 40.5 / 81 = 0.5, so the fraction moved is one half whatever the
         // divisor. Red rises while green and blue fall, which tells halves up apart from rounding
         // towards the new colour.
         blender.Add(Filled(1, 1, RGB(21, 20, 31)), Filled(1, 1, 40));
         // 15.5, 30.5 and 115.5
         EXPECT_EQ(blender.BlendedColour().GetPixel(0, 0), RGB(16, 31, 116));
         EXPECT_EQ(At(blender.BestWeight(), 0, 0), 40);
       }},
      {"non-linear weight byte 0 on a weighted pixel changes nothing",
       [] {
         // The table maps byte 0 to a large weight: still nothing changes.
         std::array<int, 256> table{};
         // All other bytes map to themselves, so the first view keeps its weight 9. If the test
         // for zero were made on the table's result instead of the byte, the second view would
         // come in with 1000 and win.
         for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = i == 0 ? 1000 : i;
         ZELNonLinearImageBlender blender(RGB(0, 0, 0), 1);
         blender.Add(Filled(1, 1, RGB(1, 2, 3)), Filled(1, 1, 9), table.data());
         blender.Add(Filled(1, 1, RGB(200, 200, 200)), Filled(1, 1, 0), table.data());
         EXPECT_EQ(blender.BlendedColour().GetPixel(0, 0), RGB(1, 2, 3));
         EXPECT_EQ(At(blender.BestWeight(), 0, 0), 9);
       }},
      {"non-linear Init fills grey whatever the background",
       [] {
         ZELNonLinearImageBlender blender(RGB(1, 2, 3), 25);
         // Init alone gives the blender its size and its grey. No view has been added, so GetImage
         // still reports the background at every pixel it is asked for here.
         blender.Init(2, 3);
         EXPECT_EQ(Pixels(blender.BlendedColour()), Pixels(Filled(2, 3, RGB(128, 128, 128))));
         RGBImage colour;
         Grey mask;
         blender.GetImage(colour, mask);
         EXPECT_EQ(colour.GetPixel(1, 2), RGB(1, 2, 3));
       }},
  }};
  for (const EdgeCase& c : cases) {
    // Ties the case name to any failure inside check, whose own messages do not say which case is
    // running.
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// Every pair of weights g (column) and h (row) from 1 to 255: the new colour
// replaces the old where s = (h + 0.5) / (g + h + 1) >= 0.5 + d / 510, is
// ignored where s <= 0.5 - d / 510, and in between moves the fraction
// (s - 0.5) 255 / d + 0.5 of the way, to the nearest level.
TEST(ImageBlender, NonLinearBandEdges) {
  // One pixel for each pair of weights, so a single pair of Add calls covers them all. Weight 0 is
  // left out because it follows rules of its own, tested in the edge cases.
  const int n = 255;
  Grey first(n, n), second(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      Set(first, x, y, x + 1);
      Set(second, x, y, y + 1);
    }
  // The divisor sets the width of the mixing band. For d = 25 it runs from about 0.451 to 0.549;
  // for d = 1 it is little more than the equal weights.
  for (int d : {1, 20, 25}) {
    SCOPED_TRACE(d);
    ZELNonLinearImageBlender blender(RGB(0, 0, 0), 25);
    // Replaces the 25 from the constructor, and has to come before the views are added, since the
    // band is applied as each one is merged.
    blender.SetDivisor(d);
    // Black first and white second make each channel a direct reading of the fraction moved: 255
    // times that fraction.
    blender.Add(Filled(n, n, RGB(0, 0, 0)), first);
    blender.Add(Filled(n, n, RGB(255, 255, 255)), second);
    int replaced = 0, kept = 0, partial = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const long g = x + 1, h = y + 1;
        // s compared with 0.5 +- d / 510 in integers: 510 (2h + 1) vs
        // 2 (255 +- d) (g + h + 1).
        const long lhs = 510 * (2 * h + 1);
        // Integers keep the choice of branch free of floating-point error. With g = 10, h = 20 and
        // d = 20, lhs is 510 * 41 = 20910 and upper is 2 * 275 * 31 = 17050, so the new colour
        // must have replaced the old.
        const long upper = 2 * (255 + d) * (g + h + 1);
        const long lower = 2 * (255 - d) * (g + h + 1);
        // On an edge the blender's own arithmetic may fall to either side, so the pair is left out
        // of the colour check, the counts and the best weight check.
        if (lhs == upper || lhs == lower) continue;  // exactly on an edge
        const int value = blender.BlendedColour().GetPixel(x, y).r;
        if (lhs > upper) {
          ASSERT_EQ(value, 255) << g << " " << h;
          ++replaced;
        } else if (lhs < lower) {
          ASSERT_EQ(value, 0) << g << " " << h;
          ++kept;
        } else {
          const double share = (static_cast<double>(h) + 0.5) / static_cast<double>(g + h + 1);
          // For g = 100, h = 105 and d = 25 the share is 105.5 / 206 = 0.5121, the fraction 0.6238
          // and the expected level 159.07, so 159 is accepted.
          const double moved = 255.0 * ((share - 0.5) * 255.0 / d + 0.5);
          ASSERT_LE(std::abs(value - moved), 0.5 + 1e-9) << g << " " << h;
          // The tolerance above would accept both 127 and 128 for 127.5, so the tie needs a check
          // of its own.
          if (g == h) {
            ASSERT_EQ(value, 128);  // 127.5, halves up
          }
          ++partial;
        }
        // The best weight is the larger of the two in all three branches, even where the colours
        // were mixed or the old one was kept.
        ASSERT_EQ(At(blender.BestWeight(), x, y), std::max(g, h));
      }
    // Each divisor must reach all three branches; otherwise the assertions above could pass
    // without having tested one of them.
    EXPECT_GT(replaced, 0);
    EXPECT_GT(kept, 0);
    EXPECT_GT(partial, 0);
  }
}

// The linear blender keeps one level per channel between views, so each view
// added rounds once: the error of that rounding then shrinks as later views
// add weight. With W_k the weight sum after view k of n, the merged colour
// lies within 0.5 * (W_2 + ... + W_n) / W_n of the exact weighted mean (the
// first view is taken as it is): within half a level for one or two views,
// exact for views of one colour, and never always one way.
double RoundingBound(const std::vector<int>& weightSums) {
  double bound = 0.0;
  // A half-level error made at view k carries weight W_k in the final mean, hence the factor W_k /
  // W_n. Sums of 3, 8 and 15 give 0.5 * (8 + 15) / 15 = 0.77. Starting at 1 skips the unrounded
  // first view, and an empty or one-element list returns 0 without calling back().
  for (std::size_t k = 1; k < weightSums.size(); ++k)
    bound += 0.5 * weightSums[k] / static_cast<double>(weightSums.back());
  return bound;
}

TEST(ImageBlender, WeightedMeansOfConstantImages) {
  struct View {
    int colour, weight;
  };
  // Weights in these cases are at least 1, so the total is above 0 from the first view on and the
  // division for the mean is defined.
  struct MeanCase {
    const char* name;
    std::vector<View> views;
  };
  const std::vector<MeanCase> cases{
      {"one view", {{77, 5}}},
      {"two views, even division", {{0, 10}, {200, 10}}},
      {"two views, thirds", {{0, 1}, {100, 2}}},
      {"two views, uneven weights", {{10, 3}, {11, 4}}},
      {"two views, a half", {{0, 1}, {255, 1}}},
      {"two views, a heavy one", {{254, 255}, {0, 1}}},
      {"five views, even division", {{10, 7}, {20, 7}, {30, 7}, {40, 7}, {50, 7}}},
      {"eight views of one colour, weights uneven", {{99, 1}, {99, 255}, {99, 3}, {99, 7}, {99, 128}, {99, 2}, {99, 9}, {99, 200}}},
      {"six views, uneven division", {{0, 3}, {1, 5}, {0, 7}, {1, 11}, {0, 13}, {1, 17}}},
      {"eight views, uneven division", {{200, 9}, {13, 4}, {77, 250}, {255, 1}, {0, 30}, {128, 128}, {31, 6}, {90, 77}}},
  };
  for (const MeanCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZELImageBlender blender(0, 0);
    double weighted = 0.0;
    int total = 0;
    std::vector<int> sums;
    bool oneColour = true;
    for (const View& v : c.views) {
      // Red the colour, green its mirror, blue the colour again.
      blender.Add(Filled(2, 1, RGB(static_cast<std::uint8_t>(v.colour), static_cast<std::uint8_t>(255 - v.colour),
                                   static_cast<std::uint8_t>(v.colour))),
                  Filled(2, 1, v.weight));
      weighted += static_cast<double>(v.colour) * v.weight;
      total += v.weight;
      sums.push_back(total);
      oneColour = oneColour && v.colour == c.views.front().colour;
      const double mean = weighted / total;
      // While all views so far share one colour, no error is allowed. That works because weighted
      // is then an exact multiple of total, so the mean itself carries no floating-point error.
      const double bound = oneColour ? 0.0 : RoundingBound(sums) + 1e-4;
      const RGB merged = blender.BlendedColour().GetPixel(1, 0);
      EXPECT_LE(std::abs(merged.r - mean), bound) << "after view " << sums.size() << ": " << mean;
      // Green runs opposite to red, so a rounding that leaned one way would bring one of them
      // nearer its limit and push the other away.
      EXPECT_LE(std::abs(merged.g - (255.0 - mean)), bound) << "after view " << sums.size();
      EXPECT_EQ(merged.b, merged.r);
      EXPECT_EQ(At(blender.WeightSum(), 1, 0), total);
    }
    // States the half-level promise for one or two views directly, without RoundingBound or its
    // small slack. For colours 0 and 255 at weight 1 the mean is 127.5, and 127 and 128 both pass.
    if (c.views.size() <= 2) {
      const double mean = weighted / total;
      EXPECT_LE(std::abs(blender.BlendedColour().GetPixel(0, 0).r - mean), 0.5);
    }
  }
}

// Over many pixels, each given its own colour in every view, the error of the
// merged colour against the exact weighted mean averages out near zero
// however many views are added: rounding has no direction. (Truncation lost
// about a quarter of a level per view added.)
TEST(ImageBlender, NoDriftAsViewsAreAdded) {
  const int w = 64, h = 64, views = 16;
  std::mt19937 random(23);
  ZELImageBlender blender(0, 0);
  // Channels are interleaved: channel c of pixel i is at i * 3 + c. These totals are kept outside
  // the blender and unrounded, as the exact reference.
  std::vector<double> weighted(static_cast<std::size_t>(w * h * 3), 0.0);
  std::vector<double> total(static_cast<std::size_t>(w * h), 0.0);
  std::vector<std::vector<int>> sums(static_cast<std::size_t>(w * h));
  for (int view = 1; view <= views; ++view) {
    const RGBImage colour = RandomRGB(w, h, random);
    // The lower limit of 1 keeps total above 0 for the division below.
    const Grey weights = RandomGrey(w, h, random, 1, 255);
    blender.Add(colour, weights);
    // Signed errors cancel when rounding has no direction and pile up when it has one. The sum
    // starts afresh for each view, but the error measured is that of the whole merge so far.
    double signedError = 0.0;
    // Holds the largest excess over the bound, so 0 or less means every pixel kept within it. The
    // bound differs by pixel because each has its own weight history.
    double worstOverBound = -1.0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y * w + x);
        const int weight = ByteAt(weights, x, y);
        total[i] += weight;
        sums[i].push_back(static_cast<int>(total[i]));
        const RGB in = colour.GetPixel(x, y);
        const RGB out = blender.BlendedColour().GetPixel(x, y);
        const int inChannels[3] = {in.r, in.g, in.b};
        const int outChannels[3] = {out.r, out.g, out.b};
        const double bound = RoundingBound(sums[i]) + 1e-4;
        for (int c = 0; c < 3; ++c) {
          weighted[i * 3 + static_cast<std::size_t>(c)] += static_cast<double>(inChannels[c]) * weight;
          const double error = outChannels[c] - weighted[i * 3 + static_cast<std::size_t>(c)] / total[i];
          signedError += error;
          worstOverBound = std::max(worstOverBound, std::abs(error) - bound);
        }
      }
    // The mean is over 64 * 64 * 3 = 12288 channel values, enough for random rounding errors to
    // average out well below the limit of 0.05.
    signedError /= static_cast<double>(w * h * 3);
    EXPECT_LT(std::abs(signedError), 0.05) << "after view " << view;
    EXPECT_LE(worstOverBound, 0.0) << "after view " << view;
  }
}

// A pixel that only ever receives one colour keeps it exactly, whatever the
// weights and table.
TEST(ImageBlender, ConstantColourStaysExact) {
  std::mt19937 random(7);
  const RGBImage colour = RandomRGB(64, 64, random);
  std::array<int, 256> table{};
  // Entries for bytes 1 to 255 run from 38 to 9435, so no weight becomes 0, and they go far beyond
  // a byte. The i % 5 term keeps the table from being a plain scaling.
  for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = i * 37 + (i % 5);
  // The casts give both list elements the same type, which the deduction of the braced list needs.
  // The first pass runs without a table.
  for (const int* t : {static_cast<const int*>(nullptr), static_cast<const int*>(table.data())}) {
    ZELImageBlender linear(0, 0);
    ZELNonLinearImageBlender nonLinear(RGB(0, 0, 0), 25);
    for (int round = 0; round < 30; ++round) {
      const Grey weights = RandomGrey(64, 64, random, 1, 255);
      linear.Add(colour, weights, t);
      nonLinear.Add(colour, weights, t);
    }
    EXPECT_EQ(Pixels(linear.BlendedColour()), Pixels(colour));
    EXPECT_EQ(Pixels(nonLinear.BlendedColour()), Pixels(colour));
  }
}

// Both blenders share their rows out among the threads: 1, 2 and 8 threads
// give the same colours, sums and best weights over a run of random views.
TEST(ImageBlender, ThreadCountChangesNothing) {
  struct Result {
    std::vector<RGB> linear, nonLinear;
    std::vector<int> sums, best;
  };
  // Seeds its own generator, so each call blends the same views and only the thread count differs.
  // The pool is declared before the Use that refers to it and therefore outlives it.
  auto blend = [](int threads) {
    CVGThreadPool pool(threads, 1);
    const CVGThreadPool::Use use(pool);
    std::mt19937 random(19);
    std::array<int, 256> table{};
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = i * 9 + 3;
    ZELImageBlender linear(0, 128);
    ZELNonLinearImageBlender nonLinear(RGB(128, 128, 128), 20);
    for (int round = 0; round < 12; ++round) {
      // 37 rows do not divide evenly among 2 or 8 threads, so the shares are unequal. Weights here
      // include 0, which brings in the pixels that are to be left alone.
      const RGBImage colour = RandomRGB(61, 37, random);
      const Grey weights = RandomGrey(61, 37, random, 0, 255);
      // Rounds 0, 3, 6 and 9 go through the table, the others without it, so both paths add to the
      // same sums.
      const int* t = round % 3 == 0 ? table.data() : nullptr;
      linear.Add(colour, weights, t);
      nonLinear.Add(colour, weights, t);
    }
    Result r{Pixels(linear.BlendedColour()), Pixels(nonLinear.BlendedColour()), {}, {}};
    for (const auto* p = linear.WeightSum().cbegin(); p != linear.WeightSum().cend(); ++p) r.sums.push_back(p->value);
    for (const auto* p = nonLinear.BestWeight().cbegin(); p != nonLinear.BestWeight().cend(); ++p) r.best.push_back(p->value);
    return r;
  };
  const Result one = blend(1);
  for (const int threads : {2, 8}) {
    const Result r = blend(threads);
    EXPECT_EQ(r.linear, one.linear) << threads;
    EXPECT_EQ(r.nonLinear, one.nonLinear) << threads;
    EXPECT_EQ(r.sums, one.sums) << threads;
    EXPECT_EQ(r.best, one.best) << threads;
  }
}

TEST(ImageBlender, SizeErrorsChangeNothing) {
  std::mt19937 random(3);
  const RGBImage image = RandomRGB(4, 3, random);
  const Grey weights = RandomGrey(4, 3, random);

  ZELImageBlender linear(0, 0);
  linear.Add(image, weights);
  ZELNonLinearImageBlender nonLinear(RGB(0, 0, 0), 25);
  nonLinear.Add(image, weights);
  // Snapshots taken before the refused calls, to show that a size error is found before any pixel
  // is written.
  const auto linearColour = Pixels(linear.BlendedColour());
  const auto linearSums = Pixels(linear.WeightSum());
  const auto nonLinearColour = Pixels(nonLinear.BlendedColour());
  const auto nonLinearBest = Pixels(nonLinear.BestWeight());

  // Image of another size; weights of another size than the image.
  ExpectThrowsText([&] { linear.Add(RandomRGB(5, 3, random), RandomGrey(5, 3, random)); },
                   "bad call to image blender");
  // The weights are larger than the image, not smaller, so a check that merely asked for enough of
  // them would let this through.
  ExpectThrowsText([&] { linear.Add(image, RandomGrey(40, 3, random)); }, "bad call to image blender");
  ExpectThrowsText([&] { nonLinear.Add(RandomRGB(4, 2, random), RandomGrey(4, 2, random)); },
                   "RGB image wrong size for image blender");
  // The non-linear blender gives the same text for wrong weights as for a wrong image, unlike the
  // linear one's wording.
  ExpectThrowsText([&] { nonLinear.Add(image, RandomGrey(4, 30, random)); },
                   "RGB image wrong size for image blender");
  EXPECT_EQ(Pixels(linear.BlendedColour()), linearColour);
  EXPECT_EQ(Pixels(linear.WeightSum()), linearSums);
  EXPECT_EQ(Pixels(nonLinear.BlendedColour()), nonLinearColour);
  EXPECT_EQ(Pixels(nonLinear.BestWeight()), nonLinearBest);

  // An empty blender is not sized by a refused first Add.
  ZELImageBlender emptyLinear(0, 0);
  ZELNonLinearImageBlender emptyNonLinear(RGB(0, 0, 0), 25);
  // The image alone would be a valid first view, so the weights must be checked before the blender
  // takes its size from it.
  EXPECT_THROW(emptyLinear.Add(image, RandomGrey(2, 3, random)), CVGException);
  EXPECT_THROW(emptyNonLinear.Add(image, RandomGrey(4, 1, random)), CVGException);
  EXPECT_EQ(emptyLinear.BlendedColour().Width(), 0);
  EXPECT_EQ(emptyNonLinear.Width(), 0);
}

// Blenders copied from one prototype share no writes.
TEST(ImageBlender, CopiesShareNoWrites) {
  ZELImageBlender prototype(0, 0);
  prototype.Init(2, 2);
  // Copied after Init so that there are pixels to share. An empty prototype would leave the copy
  // to make its own on the first Add, and the test would prove nothing.
  ZELImageBlender copy = prototype;
  copy.Add(Filled(2, 2, RGB(90, 90, 90)), Filled(2, 2, 5));
  // The linear blender starts from black with sums of 0, not from the grey of the non-linear one,
  // so any write through the copy would be visible here.
  EXPECT_EQ(Pixels(prototype.BlendedColour()), Pixels(Filled(2, 2, RGB(0, 0, 0))));
  EXPECT_EQ(At(prototype.WeightSum(), 0, 0), 0);
  EXPECT_EQ(copy.BlendedColour().GetPixel(0, 0), RGB(90, 90, 90));
}

}  // namespace
