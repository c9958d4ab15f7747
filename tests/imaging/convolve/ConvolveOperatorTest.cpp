// The convolution operators as callers see them: output creation, the typed
// dispatch, the separable and two-dimensional modes, the callers' scenarios,
// copy on write, and threads.

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

#include "ConvolveTestSupport.h"
#include "imaging/CVGImageAllocator.h"
#include "imaging/convolve/CVGRealConvolveOp.h"
#include "imaging/convolve/CVGRealXConvolveOp.h"
#include "imaging/convolve/CVGRealYConvolveOp.h"

using namespace convolve_test;

namespace {

// Builds a w x h kernel image. Positions beyond the end of values get 0.1 * (i + 1) - 0.07 * j, a
// pattern without symmetry, so a mirrored or transposed kernel would change the results: (2, 0)
// holds 0.3 but (0, 2) holds -0.04.
CVGMemoryArray2D<double> KernelImage(int w, int h, const std::vector<double>& values = {}) {
  CVGMemoryArray2D<double> k(w, h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // Row-major index: values lists the top row first, from left to right.
      const std::size_t n = static_cast<std::size_t>(j * w + i);
      k.SetPixel(i, j, CVGPixelOf<CVGItCl, double>(n < values.size() ? values[n] : 0.1 * (i + 1) - 0.07 * j));
    }
  return k;
}

// The three operators, built from one kernel.
template <class F>
void ForEachOperator(const Kernel& k, F&& f) {
  // The separable operator uses k for rows and columns. The 2-D one ignores k and takes the
  // default 3 x 3 pattern, so callbacks can compare behaviour across the four operators but not
  // pixel values.
  CVGRealXConvolveOp x(k);
  CVGRealYConvolveOp y(k);
  CVGRealConvolveOp separable(k);
  CVGRealConvolveOp twoD(KernelImage(3, 3));
  // The operators are locals of this function, so f must not keep the reference. The casts give f
  // the base type in all four calls.
  f(static_cast<CVGUnaryImageOp&>(x), "row");
  f(static_cast<CVGUnaryImageOp&>(y), "column");
  f(static_cast<CVGUnaryImageOp&>(separable), "separable");
  f(static_cast<CVGUnaryImageOp&>(twoD), "2-D");
}

// Passes only when the call throws a CVGException with exactly this text. Another exception type
// is not caught here and fails the test through the framework.
void ExpectProgrammingError(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "programming error");
  }
}

TEST(ConvolveOperator, CreateOutputRaisesPrecisionToFloat) {
  ForEachOperator(MakeKernel({1, 2, 1}), [](CVGUnaryImageOp& op, const char* name) {
    // Precisions 1 and 2 rise to 3, while 3 and 4 stay as they are, so a double input is not
    // narrowed. The colour class carries over.
    const struct {
      int colourClass, precision, expected;
    } cases[] = {{2, 1, 3}, {2, 2, 3}, {2, 3, 3}, {2, 4, 4}, {3, 1, 3}, {3, 2, 3}, {3, 3, 3}, {3, 4, 4}};
    for (const auto& c : cases) {
      const CVGGenericImage2D out = op.CreateOutput(MakeGenericImage2D(c.colourClass, c.precision, 0, 640, 480));
      EXPECT_EQ(out.ColourClass(), c.colourClass) << name;
      EXPECT_EQ(out.Precision(), c.expected) << name;
      EXPECT_EQ(out.Width(), 640);
      EXPECT_EQ(out.Height(), 480);
      EXPECT_EQ(out.StorageKind(), 0);
    }
    // The factory makes no kind-1 image; the output is then a memory image.
    const CVGGenericImage2D fromTest = op.CreateOutput(MakeTestImage<C32>(4, 3));
    ASSERT_TRUE(fromTest.HasBody());
    EXPECT_EQ(fromTest.Precision(), 3);
    EXPECT_EQ(fromTest.Width(), 4);
  });
}

// A pair that changes the colour class leaves the output as it was; the next
// served Apply of the same class works; the input's count is unchanged.
TEST(ConvolveOperator, DispatchRefusesColourChangesSilently) {
  ForEachOperator(MakeKernel({0.25, 0.5, 0.25}), [](CVGUnaryImageOp& op, const char* name) {
    ForEachPixelType([&]<class PIn>(Tag<PIn>) {
      ForEachPixelType([&]<class POut>(Tag<POut>) {
        // Pairs within one colour class are dropped at compile time, so the body runs only for
        // pairs that change the class.
        if constexpr (!CVGSameColourClass<PIn, POut>) {
          const CVGMemoryArray2D<PIn> in = RandomImage<PIn>(5, 4, 1);
          // out will share this image's body, so a stray write would change both. The pixel check
          // below therefore compares with a fresh RandomImage made from the same arguments, which
          // yields the same pixels.
          const CVGMemoryArray2D<POut> original = RandomImage<POut>(2, 3, 2);
          CVGGenericImage2D out = original;
          const auto* body = out.Body();
          // Read before the calls; an equal count afterwards shows that the operator kept no
          // handle to the input.
          const int count = in.UseCount();
          EXPECT_NO_THROW(op.Apply(in, out)) << name;
          EXPECT_EQ(out.Body(), body) << name << " " << Name<PIn>() << " -> " << Name<POut>();
          EXPECT_TRUE(SameImage<POut>(out, RandomImage<POut>(2, 3, 2)));
          EXPECT_EQ(in.UseCount(), count);

          // The same operator object is used again, so a refused pair must not leave it in a state
          // that spoils the next call.
          CVGGenericImage2D served = op.CreateOutput(in);
          op.Apply(in, served);
          EXPECT_EQ(served.Width(), 5) << name;
          EXPECT_EQ(in.UseCount(), count);
        }
      });
    });
  });
}

TEST(ConvolveOperator, EmptyAndWrongTypedImages) {
  const CVGMemoryArray2D<char> in = RandomImage<I8>(6, 5, 3);
  ForEachOperator(MakeKernel({1, 1, 1}), [&](CVGUnaryImageOp& op, const char* name) {
    // Apply makes a missing output with CreateOutput.
    CVGGenericImage2D out;
    op.Apply(in, out);
    ASSERT_TRUE(out.HasBody()) << name;
    EXPECT_EQ(out.Precision(), 3);
    EXPECT_EQ(out.Width(), 6);
    // The target is valid, so the error can only come from the input without a body.
    CVGGenericImage2D none, target = CVGMemoryArray2D<float>(1, 1);
    ExpectProgrammingError([&] { op.Apply(none, target); });
  });
  // The typed entries: a missing output becomes a memory image of their
  // output type; a wrong-typed image is refused.
  auto typed = [&](auto& op) {
    CVGGenericImage2D out;
    op.template ApplyTyped<I8, I8>(in, out);
    EXPECT_EQ(out.Precision(), 1);
    EXPECT_EQ(out.Height(), 5);
    // The size already matches the input, which leaves the pixel type as the only reason to
    // refuse. The precision check afterwards shows that the image was not replaced by one of the
    // right type.
    CVGGenericImage2D wrong = CVGMemoryArray2D<float>(6, 5);
    ExpectProgrammingError([&] { op.template ApplyTyped<I8, I8>(in, wrong); });
    EXPECT_EQ(wrong.Precision(), 3);
    // The conversions to CVGArray2D run inside the lambdas, so an error raised by the conversion
    // counts as well as one raised by ApplyTyped.
    ExpectProgrammingError([&] { op.template ApplyTyped<IF, I8>(CVGArray2D<IF>(in), out); });
    ExpectProgrammingError([&] { op.template ApplyTyped<I8, I8>(CVGArray2D<I8>(CVGGenericImage2D()), out); });
  };
  CVGRealXConvolveOp x(MakeKernel({1, 1, 1}));
  CVGRealYConvolveOp y(MakeKernel({1, 1, 1}));
  CVGRealConvolveOp s(MakeKernel({1, 1, 1}));
  CVGRealConvolveOp d(KernelImage(3, 3));
  // s and d have the same class but cover its two modes, separable and two-dimensional.
  typed(x), typed(y), typed(s), typed(d);
}

// One image as input and output: the result lands in that handle, computed
// from the unchanged input; other sharers keep the input. An output of
// another size takes the input's.
TEST(ConvolveOperator, CopyOnWriteAndResizing) {
  ForEachOperator(MakeKernel({0.2, 0.5, 0.3}), [](CVGUnaryImageOp& op, const char* name) {
    const CVGMemoryArray2D<float> source = RandomImage<IF>(7, 6, 11);
    // Narrower and taller than the 7 x 6 input, so both dimensions have to change. The result also
    // serves as the reference for the in-place call.
    CVGGenericImage2D separate = CVGMemoryArray2D<float>(2, 40);
    op.Apply(source, separate);
    EXPECT_EQ(separate.Width(), 7) << name;
    EXPECT_EQ(separate.Height(), 6) << name;

    // Built anew from the same arguments instead of copied from source, so source has its own body
    // and stays a valid reference if the shared one is written to.
    CVGGenericImage2D image = RandomImage<IF>(7, 6, 11);
    const CVGGenericImage2D sharer = image;
    op.Apply(image, image);
    EXPECT_TRUE(SameImage<IF>(image, separate)) << name;
    EXPECT_TRUE(SameImage<IF>(sharer, source)) << name;
    EXPECT_FALSE(image.SharesBodyWith(sharer));
  });
}

// --- Separable mode ---------------------------------------------------------

TEST(ConvolveSeparable, EqualsRowThenColumnTypedCalls) {
  const double third = 1.0 / 3.0;
  // The pairs cover unequal lengths, weights that are not exact in binary, an even length beside a
  // single tap, and an empty row kernel.
  const std::pair<Kernel, Kernel> kernels[] = {
      {MakeKernel({0.25, 0.5, 0.25}), MakeKernel({0.1, -0.2, 0.7, 0.3, 0.05})},
      {MakeKernel({third, third, third}), MakeKernel({third, third, third})},
      {MakeKernel({1, 2, 3, 4}), MakeKernel({2})},
      {MakeKernel({}), MakeKernel({1, 0, 0})},
  };
  ForEachServedPair([&]<class PIn, class POut>(Tag<PIn>, Tag<POut>) {
    using D = CVGPixelOf<typename CVGPixelTraits<PIn>::Colour, double>;
    for (const auto& [kx, ky] : kernels)
      for (bool general : {false, true}) {
        CVGArray2D<PIn> in = RandomImage<PIn>(9, 8, 5);
        if (general) in = ToTestBody<PIn>(in);
        // The expected image is made in two steps: the row pass writes a double image of the same
        // colour class, and the column pass converts to POut. Narrowing to POut thus happens once,
        // at the end, and the separable operator must match it exactly.
        CVGGenericImage2D intermediate, expected, actual;
        CVGRealXConvolveOp(kx).ApplyTyped<PIn, D>(in, intermediate);
        CVGRealYConvolveOp(ky).ApplyTyped<D, POut>(CVGArray2D<D>(intermediate), expected);
        CVGRealConvolveOp op(kx, ky);
        // The assignment gives the output its pixel type before the dispatch sees it. An output
        // without a body would be made by CreateOutput instead, in float or double whatever POut
        // is.
        op.Apply(in, actual = CVGMemoryArray2D<POut>(1, 1));
        EXPECT_TRUE(SameImage<POut>(actual, expected)) << Name<PIn>() << " -> " << Name<POut>();
      }
  });
}

TEST(ConvolveSeparable, KernelsAreSharedAndCounted) {
  Kernel kx = MakeKernel({1, 2, 1}), ky = MakeKernel({1, 0, -1});
  {
    CVGRealConvolveOp one(kx);
    // One count is kx itself and two belong to the operator, which holds the same kernel for rows
    // and for columns.
    EXPECT_EQ(kx.UseCount(), 3);
    EXPECT_TRUE(one.IsSeparable());
    CVGRealConvolveOp two(kx, ky);
    // The two-kernel form adds one count to each kernel: kx goes from 3 to 4 and ky from 1 to 2.
    EXPECT_EQ(kx.UseCount(), 4);
    EXPECT_EQ(ky.UseCount(), 2);
    CVGRealXConvolveOp rows(ky);
    CVGRealYConvolveOp columns(ky);
    EXPECT_EQ(ky.UseCount(), 4);

    // Applies the operator once before cloning, so that the counts below also cover an operator
    // that has been used. The unique_ptr supplies a modifiable output that lives until the end of
    // the statement.
    two.Apply(RandomImage<IF>(5, 5, 1), *std::make_unique<CVGGenericImage2D>());
    std::unique_ptr<CVGUnaryImageOp> clone(two.Clone());
    // A reference dynamic_cast throws if Clone returned another class, which fails the test.
    auto& c = dynamic_cast<CVGRealConvolveOp&>(*clone);
    EXPECT_TRUE(c.IsSeparable());
    EXPECT_TRUE(c.KernelX().SharesBodyWith(kx));
    EXPECT_TRUE(c.KernelY().SharesBodyWith(ky));
    // The clone adds one count per kernel and no copy of the weights; ky stands at 5 here and
    // reaches 6 with the row clone.
    EXPECT_EQ(kx.UseCount(), 5);

    std::unique_ptr<CVGUnaryImageOp> rowClone(rows.Clone());
    EXPECT_TRUE(dynamic_cast<CVGRealXConvolveOp&>(*rowClone).Kernel().SharesBodyWith(ky));
    EXPECT_EQ(ky.UseCount(), 6);

    const CVGMemoryArray2D<double> image = KernelImage(3, 3);
    CVGRealConvolveOp twoD(image);
    EXPECT_EQ(image.UseCount(), 2);
    std::unique_ptr<CVGUnaryImageOp> twoDClone(twoD.Clone());
    auto& d = dynamic_cast<CVGRealConvolveOp&>(*twoDClone);
    EXPECT_FALSE(d.IsSeparable());
    EXPECT_TRUE(d.Kernel2D().SharesBodyWith(image));
    EXPECT_EQ(image.UseCount(), 3);
  }
  // All operators and clones are gone at the end of the block, so only the local handles may
  // remain.
  EXPECT_EQ(kx.UseCount(), 1);
  EXPECT_EQ(ky.UseCount(), 1);
}

// The precision pins: float three-tap sums against double sums, and RGB
// products rounded to float.
TEST(ConvolveSeparable, PrecisionPins) {
  const double third = 1.0 / 3.0;
  CVGMemoryArray2D<char> sevens(5, 5);
  sevens.Fill(CVGPixelOf<CVGItCl, char>(7));
  CVGRealConvolveOp threeTap(MakeKernel({third, third, third}));
  // The same sevens and the same kernel go through both body forms. The memory form sums in float
  // and reaches 7; the general form sums in double, ends just below 7, and the 8-bit store cuts it
  // to 6. A change that makes the two agree breaks this pin.
  CVGGenericImage2D fast = CVGMemoryArray2D<char>(1, 1), general = CVGMemoryArray2D<char>(1, 1);
  threeTap.Apply(sevens, fast);
  threeTap.Apply(ToTestBody<I8>(sevens), general);
  EXPECT_EQ(CVGArray2D<I8>(fast).GetPixel(2, 2).value, 7);
  EXPECT_EQ(CVGArray2D<I8>(general).GetPixel(2, 2).value, 6);

  CVGMemoryArray2D<C8> grey254(6, 6);
  grey254.Fill({254, 254, 254});
  // The zero weight adds nothing to a sum but makes the kernel four taps long. 254 / 3 rounds to
  // about 84.666664 as a float, so three products give about 253.99999, which is cut to 253.
  CVGRealConvolveOp fourTaps(MakeKernel({third, third, third, 0}));
  CVGGenericImage2D out = CVGMemoryArray2D<C8>(1, 1);
  fourTaps.Apply(grey254, out);
  EXPECT_EQ(CVGArray2D<C8>(out).GetPixel(2, 3), (C8(253, 253, 253)));
  EXPECT_EQ(CVGArray2D<C8>(out).GetPixel(0, 3), (C8(0, 0, 0)));
}

// --- The callers' scenarios ------------------------------------------------

// Masking: intensity float to intensity float with (0.33 x3).
TEST(ConvolveSeparable, MaskingFloatRamp) {
  CVGMemoryArray2D<float> ramp(6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) ramp.SetPixel(x, y, CVGPixelOf<CVGItCl, float>(0.5f * x + 3.0f * y));
  CVGRealConvolveOp op(MakeKernel({0.33, 0.33, 0.33}));
  CVGGenericImage2D out = CVGMemoryArray2D<float>(6, 4);
  op.ApplyTyped<IF, IF>(ramp, out);
  // Inside the zero frame each pixel is the mean of its 3 x 3 neighbourhood times 0.99 * 0.99 =
  // 0.9801. At (1, 1) the mean is 3.5, giving about 3.43035. The comparison is exact, so the
  // digits also pin the order of rounding.
  const float expected[4][6] = {{0, 0, 0, 0, 0, 0},
                                {0, 3.4303503f, 3.92040014f, 4.41044998f, 4.9005003f, 0},
                                {0, 6.37065029f, 6.86070013f, 7.35074997f, 7.84080029f, 0},
                                {0, 0, 0, 0, 0, 0}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(CVGArray2D<IF>(out).GetPixel(x, y).value, expected[y][x]) << x << "," << y;
}

// Texture generation: an 8-bit 0/1 map blurred in place with
// (0.33666666666666667 x3); only a pixel with all nine neighbours set stays 1.
TEST(ConvolveSeparable, TextureMapInPlace) {
  CVGMemoryArray2D<char> map(7, 6);
  for (int y = 1; y <= 3; ++y)
    for (int x = 2; x <= 4; ++x) map.SetPixel(x, y, CVGPixelOf<CVGItCl, char>(1));
  map.SetPixel(5, 4, CVGPixelOf<CVGItCl, char>(1));
  const CVGMemoryArray2D<char> before = map;
  // Slightly more than a third, so that nine set pixels give 1.01 * 1.01 = 1.0201 and survive the
  // cut to 8-bit. Eight of nine give about 0.907, which becomes 0.
  const double t = 0.33666666666666667;
  CVGRealConvolveOp op(MakeKernel({t, t, t}));
  CVGGenericImage2D image = map;
  op.ApplyTyped<I8, I8>(CVGArray2D<I8>(image), image);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(CVGArray2D<I8>(image).GetPixel(x, y).value, (x == 3 && y == 2) ? 1 : 0) << x << "," << y;
  EXPECT_EQ(map.GetPixel(5, 4).value, 1);  // the sharer keeps its pixels
  EXPECT_TRUE(SameImage<I8>(map, before));
}

// Two threads apply separate operators of one class through Apply at once:
// thread A is held inside its dispatch (its output's Resize waits) while
// thread B applies its own operator to completion.
TEST(ConvolveSeparable, ThreadsApplySeparateOperatorsAtOnce) {
  const Kernel k = MakeKernel({0.25, 0.5, 0.25});
  const CVGMemoryArray2D<float> inA = RandomImage<IF>(40, 30, 1), inB = RandomImage<IF>(50, 20, 2);
  // Computed one after the other, before any thread starts, as references for the concurrent runs.
  CVGGenericImage2D expectedA, expectedB;
  CVGRealConvolveOp(k).Apply(inA, expectedA);
  CVGRealConvolveOp(k).Apply(inB, expectedB);

  // aInside opens when A has reached its Resize, and bDone when B has finished. Both have a count
  // of one, so the hook must run only once: counting a latch below zero is undefined.
  std::latch aInside(1), bDone(1);
  // outA starts at 1 x 1 while inA is 40 x 30, so Apply has to resize it and thereby runs the
  // hook.
  CVGGenericImage2D outA = MakeTestImage<IF>(1, 1), outB;
  TestBodyOf<IF>(outA)->onResize = std::make_shared<std::function<void()>>([&] {
    aInside.count_down();
    bDone.wait();
  });
  CVGRealConvolveOp opA(k), opB(k);
  std::thread a([&] { opA.Apply(inA, outA); });
  // B starts only after A is inside its dispatch, so the overlap does not depend on timing. If
  // operators shared a lock during dispatch, B would wait for A and A for bDone, and the test
  // would hang instead of failing.
  aInside.wait();
  std::thread b([&] {
    opB.Apply(inB, outB);
    bDone.count_down();
  });
  b.join();
  a.join();
  EXPECT_TRUE(SameImage<IF>(outB, expectedB));
  EXPECT_TRUE(SameImage<IF>(outA, expectedA));
}

// --- Two-dimensional mode ---------------------------------------------------

TEST(Convolve2D, EveryPairMatchesReference) {
  // Odd, even and mixed sizes. Against the image sizes below, 5 x 5 is larger than the 4 x 4
  // image, and the 1 x 6 and 0 x 3 images leave little or nothing to compute.
  const CVGMemoryArray2D<double> kernels[] = {KernelImage(3, 5), KernelImage(4, 4), KernelImage(1, 1),
                                              KernelImage(2, 3), KernelImage(5, 5)};
  ForEachServedPair([&]<class PIn, class POut>(Tag<PIn>, Tag<POut>) {
    for (const auto& k : kernels)
      for (auto [w, h] : {std::pair{9, 7}, std::pair{4, 4}, std::pair{1, 6}, std::pair{0, 3}})
        for (bool general : {false, true}) {
          CVGArray2D<PIn> in = RandomImage<PIn>(w, h, 21);
          if (general) in = ToTestBody<PIn>(in);
          // The output has the same body form as the input and starts at 2 x 2, so Apply must
          // resize it in each case.
          CVGGenericImage2D out = general ? MakeTestImage<POut>(2, 2) : CVGGenericImage2D(CVGMemoryArray2D<POut>(2, 2));
          CVGRealConvolveOp(k).Apply(in, out);
          EXPECT_TRUE(SameImage<POut>(out, Reference2D<PIn, POut>(in, k)))
              << Name<PIn>() << " -> " << Name<POut>() << ", kernel " << k.Width() << "x" << k.Height() << ", image "
              << w << "x" << h;
        }
  });
}

// The edge cases of the two-dimensional mode on a numbered image.
TEST(Convolve2D, EdgeCases) {
  // Pixel values run from 1 to 66 without repeats and are never 0, so a result names its source
  // pixel and a 0 can only mean the frame.
  CVGMemoryArray2D<double> in(6, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 6; ++x) in.SetPixel(x, y, CVGPixelOf<CVGItCl, double>(10 * y + x + 1));
  auto run = [&](const CVGMemoryArray2D<double>& k) {
    CVGGenericImage2D out = CVGMemoryArray2D<double>(1, 1);
    CVGRealConvolveOp(k).Apply(in, out);
    return CVGArray2D<ID>(out);
  };
  auto value = [&](int x, int y) { return in.GetPixel(x, y).value; };

  const auto identity = run(KernelImage(3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0}));
  // The only weight sits on the left, so each pixel takes its left neighbour; a mirrored kernel
  // would take the right one. With one row there is no frame at top or bottom.
  const auto shift = run(KernelImage(3, 1, {1, 0, 0}));
  const auto single = run(KernelImage(1, 1, {2}));
  // An even size loses its last column and row, so 2 x 2 acts as 1 x 1 with weight 3. The 100s
  // would show up at once if they were read.
  const auto twoByTwo = run(KernelImage(2, 2, {3, 100, 100, 100}));
  const auto frame = run(KernelImage(3, 5, std::vector<double>(15, 1)));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 6; ++x) {
      // The interior for a 3 x 3 kernel, which leaves a frame one pixel wide.
      const bool inner = x >= 1 && x <= 4 && y >= 1 && y <= 5;
      EXPECT_EQ(identity.GetPixel(x, y).value, inner ? value(x, y) : 0);
      EXPECT_EQ(shift.GetPixel(x, y).value, x >= 1 && x <= 4 ? value(x - 1, y) : 0);  // not mirrored
      EXPECT_EQ(single.GetPixel(x, y).value, 2 * value(x, y));
      EXPECT_EQ(twoByTwo.GetPixel(x, y).value, 3 * value(x, y));
      // Sums of positive pixels cannot be 0, so zeros must match the frame exactly: one column for
      // width 3 and two rows for height 5.
      EXPECT_EQ(frame.GetPixel(x, y).value == 0, !(x >= 1 && x <= 4 && y >= 2 && y <= 4));
    }
  // A 4 x 4 kernel uses its first 3 x 3 values; a frame one pixel wide.
  const auto four = run(KernelImage(4, 4, {0, 0, 0, 9, 0, 1, 0, 9, 0, 0, 0, 9, 9, 9, 9, 9}));
  EXPECT_EQ(four.GetPixel(2, 3).value, value(2, 3));
  EXPECT_EQ(four.GetPixel(0, 3).value, 0);
  EXPECT_EQ(four.GetPixel(5, 3).value, 0);

  // RGB channels do not mix; RGB float products round to float, intensity
  // float products do not.
  CVGMemoryArray2D<CF> red(3, 3);
  red.Fill({0.1f, 0, 0});
  CVGMemoryArray2D<float> grey(3, 3);
  grey.Fill(CVGPixelOf<CVGItCl, float>(0.1f));
  const auto k = KernelImage(1, 1, {0.3});
  CVGGenericImage2D rgbOut = CVGMemoryArray2D<CD>(1, 1), greyOut = CVGMemoryArray2D<double>(1, 1);
  CVGRealConvolveOp(k).Apply(red, rgbOut);
  CVGRealConvolveOp(k).Apply(grey, greyOut);
  const CD p = CVGArray2D<CD>(rgbOut).GetPixel(1, 1);
  // The product is formed in double, rounded to float and widened again for the double output.
  EXPECT_EQ(p.r, static_cast<double>(static_cast<float>(static_cast<double>(0.1f) * 0.3)));
  EXPECT_EQ(p.g, 0.0);
  EXPECT_EQ(p.b, 0.0);
  EXPECT_EQ(CVGArray2D<ID>(greyOut).GetPixel(1, 1).value, static_cast<double>(0.1f) * 0.3);
  // Shows that the float rounding is visible with these numbers. Without it, the two product
  // checks above could not tell the two ways of rounding apart.
  EXPECT_NE(p.r, static_cast<double>(0.1f) * 0.3);
}

// Kernels with no columns or rows, or larger than the image: all zero, and
// nothing outside the images is touched (kind-1 bodies check every access).
TEST(Convolve2D, EmptyAndOversizedKernelsGiveZeros) {
  // The first three have no weights at all. The others are too large for a 4 x 4 image: 5 x 5
  // needs a frame of two on each side, which leaves no interior.
  const CVGMemoryArray2D<double> kernels[] = {KernelImage(0, 3), KernelImage(3, 0), KernelImage(0, 0),
                                              KernelImage(11, 11), KernelImage(1, 21), KernelImage(5, 5)};
  for (const auto& k : kernels)
    for (bool general : {false, true}) {
      CVGArray2D<C32> in = RandomImage<C32>(4, 4, 8);
      if (general) in = ToTestBody<C32>(in);
      CVGGenericImage2D out = general ? MakeTestImage<C8>(7, 7) : CVGGenericImage2D(CVGMemoryArray2D<C8>(7, 7));
      CVGRealConvolveOp(k).Apply(in, out);
      EXPECT_TRUE(SameImage<C8>(out, CVGMemoryArray2D<C8>(4, 4))) << k.Width() << "x" << k.Height();
    }
  // The extra parentheses keep this from being parsed as a function declaration. The kernel handle
  // has no body and is expected to act like an empty kernel.
  CVGRealConvolveOp bodiless((CVGMemoryArray2D<double>(CVGGenericImage2D())));
  CVGGenericImage2D out;
  bodiless.Apply(RandomImage<I8>(3, 3, 1), out);
  EXPECT_TRUE(SameImage<IF>(out, CVGMemoryArray2D<float>(3, 3)));
}

// An outer-product kernel equals the separable operator (double output) to
// 1e-12 relative inside, with identical zero frames.
TEST(Convolve2D, OuterProductMatchesSeparable) {
  const std::vector<double> kx = {0.1, 0.25, 0.3, 0.25, 0.1}, ky = {0.2, 0.6, 0.2};
  std::vector<double> outer;
  // Rows follow ky and columns follow kx, the row-major order KernelImage reads. Position (2, 1)
  // gets 0.3 * 0.6 = 0.18.
  for (double b : ky)
    for (double a : kx) outer.push_back(a * b);
  const CVGMemoryArray2D<double> k2 = KernelImage(5, 3, outer);
  auto compare = [&]<class PIn>(Tag<PIn>) {
    using D = CVGPixelOf<typename CVGPixelTraits<PIn>::Colour, double>;
    const CVGMemoryArray2D<PIn> in = RandomImage<PIn>(23, 17, 4);
    CVGGenericImage2D a = CVGMemoryArray2D<D>(1, 1), b = CVGMemoryArray2D<D>(1, 1);
    CVGRealConvolveOp(k2).Apply(in, a);
    CVGRealConvolveOp(MakeKernel(kx), MakeKernel(ky)).Apply(in, b);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        const D p = CVGArray2D<D>(a).GetPixel(x, y), q = CVGArray2D<D>(b).GetPixel(x, y);
        for (int c = 0; c < kCh<D>; ++c) {
          const double u = Get(p, c), v = Get(q, c);
          // Kernel width 5 gives a frame of two columns and height 3 a frame of one row, so on 23
          // x 17 the interior is x 2 to 20 and y 1 to 15.
          if (x < 2 || x > 20 || y < 1 || y > 15) {
            EXPECT_EQ(u, 0.0);
            EXPECT_EQ(v, 0.0);
          } else {
            // The two modes multiply and add in a different order, so the last bits may differ.
            // The bound is relative above 1 and absolute below, which keeps values near 0 from
            // demanding an impossible match.
            EXPECT_NEAR(u, v, 1e-12 * std::max(1.0, std::abs(v))) << Name<PIn>() << " " << x << "," << y;
          }
        }
      }
  };
  // The RGB case uses double input: RGB float products round to float, an error far above the
  // 1e-12 bound.
  compare(Tag<ID>{});
  compare(Tag<I8>{});
  compare(Tag<CD>{});
}

}  // namespace
