// The conversion operators beyond the pair tables: pinned conversions,
// copy on write, the crop's rectangles, the typed entries' checks, and the
// per-thread dispatch flag.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <limits>
#include <new>
#include <string>
#include <thread>

#include "imaging/CVGGenericPixel.h"
#include "imaging/CVGImageAllocator.h"
#include "imaging/CVGKernelVariants.h"
#include "imaging/CVGSetPrecisionOp.h"
#include "imaging/CVGSubImageExtractOp.h"
#include "imaging/CVGToGreyscaleOp.h"
#include "core/CVGThreadPool.h"
#include "tests/imaging/ConversionOpsFixture.h"

namespace {

using namespace convtest;

// Feeds small images with known values through the operators' Apply, Convert, CreateOutput and
// typed entries, and reads the results back as doubles, so that one table can cover several
// precisions. Body identity and use counts show when an output shares its pixels and when a write
// separates them. Kind-1 images stand in where a test has to count pixel reads or run code in the
// middle of a dispatch, through the hook that HookedOutput sets on Resize.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kIntMax = std::numeric_limits<int>::max();
constexpr double kIntMin = std::numeric_limits<int>::min();

// Typed write access to a generic image's own body (a typed view would be a
// second holder, and writing through it would copy).
template <class P>
__CVGArray2D<P>* Pixels(CVGGenericImage2D& image) {
  // The cast is unchecked, so P must be the image's real pixel type. WritableBody gives a shared
  // image a body of its own first, which SharedBodiesAreSeparatedOnWrite relies on.
  return static_cast<__CVGArray2D<P>*>(image.WritableBody());
}

// A 1 x 1 image of the intensity (or RGB, all channels v) type of the
// precision, holding v.
CVGGenericImage2D Single(int colourClass, int precision, double v) {
  CVGGenericImage2D image = MakeGenericImage2D(colourClass, precision, 0, 1, 1);
  CVGSelectPixelType(colourClass, precision, [&]<class P>(CVGPixelTag<P>) {
    using T = typename CVGPixelTraits<P>::Channel;
    // The value must fit the source type, since converting an out-of-range double to an integer is
    // undefined. Rows with NaN, infinity or 3e9 therefore start from precision 3 or 4.
    const T c = static_cast<T>(v);
    if constexpr (CVGPixelTraits<P>::kChannels == 3)
      Pixels<P>(image)->SetPixel(0, 0, P(c, c, c));
    else
      Pixels<P>(image)->SetPixel(0, 0, P(c));
  });
  return image;
}

double FirstChannel(const CVGGenericImage2D& image) { return Read(image).At(0, 0)[0]; }

// Goes through double, which holds every 8-bit, int and float value exactly, so reading the
// channel adds no rounding of its own.
double FirstChannel(const CVGGenericPixel& p) {
  CVGPixelOf<CVGRGBCl, double> d;
  return p.ToPrecision(4).Get(d).r;
}

// Checks that three routes agree on each conversion: a single generic pixel, the precision
// operator, and for grey images the greyscale operator too.
TEST(ConversionOps, PinnedChannelConversions) {
  struct Row {
    int from;  // precision of the source value
    double value;
    int to;
    double expected;
  };
  // Converting to an integer drops the fraction and then stops at the ends of the range, so -2.7
  // becomes -2 and 300 becomes 255 in 8 bits. A float has 24 bits of precision: 16777217 lies
  // halfway between 16777216 and 16777218 and goes to the even 16777216, while 16777219 goes up to
  // 16777220.
  const Row rows[] = {
      // into 8-bit
      {3, -0.5, 1, 0}, {4, -0.5, 1, 0}, {3, 3.99, 1, 3}, {4, 3.99, 1, 3}, {3, 255.9, 1, 255},
      {4, 255.9, 1, 255}, {3, 300.0, 1, 255}, {4, 300.0, 1, 255}, {3, kNaN, 1, 0},
      {4, kNaN, 1, 0}, {2, -1, 1, 0}, {2, 255, 1, 255}, {2, 256, 1, 255}, {3, kInf, 1, 255},
      {4, -kInf, 1, 0}, {4, 3e9, 1, 255}, {3, -3e9, 1, 0},
      // into int
      {3, 2.7, 2, 2}, {4, 2.7, 2, 2}, {3, -2.7, 2, -2}, {4, -2.7, 2, -2}, {3, kNaN, 2, 0},
      {4, kNaN, 2, 0}, {3, kInf, 2, kIntMax}, {4, -kInf, 2, kIntMin}, {3, 3e9, 2, kIntMax},
      {4, 3e9, 2, kIntMax}, {3, -3e9, 2, kIntMin}, {4, -3e9, 2, kIntMin},
      {4, 2147483647.9, 2, kIntMax}, {4, -2147483648.9, 2, kIntMin},
      // into float: ties to even
      {2, 16777217, 3, 16777216}, {4, 16777217, 3, 16777216}, {2, 16777219, 3, 16777220},
      // from 8-bit: unsigned
      {1, 200, 2, 200}, {1, 200, 3, 200}, {1, 200, 4, 200},
  };
  for (const Row& r : rows) {
    for (int colourClass : {2, 3}) {
      SCOPED_TRACE(std::to_string(r.value) + " from " + std::to_string(r.from) + " to " +
                   std::to_string(r.to) + " class " + std::to_string(colourClass));
      const CVGGenericImage2D in = Single(colourClass, r.from, r.value);
      EXPECT_TRUE(Same(FirstChannel(in.GetGenericPixel(0, 0).ToPrecision(r.to)), r.expected));

      // Starts without a body, so the operator creates an output of the target precision. An
      // existing output would keep its own type.
      CVGGenericImage2D viaOp;
      CVGSetPrecisionOp(r.to).Apply(in, viaOp);
      EXPECT_EQ(viaOp.Precision(), r.to);
      const Plain got = Read(viaOp);
      for (int c = 0; c < got.channels; ++c) EXPECT_TRUE(Same(got.At(0, 0)[c], r.expected));

      // For a grey input the greyscale operator only changes the precision. RGB is left out
      // because its weighted mean can fall just below the value, as 100, 100, 100 giving 99 does.
      if (colourClass == 2) {
        CVGGenericImage2D grey = MakeGenericImage2D(2, r.to, 0, 0, 0);
        CVGToGreyscaleOp().Apply(in, grey);
        EXPECT_TRUE(Same(FirstChannel(grey), r.expected));
      }
    }
  }
}

TEST(ConversionOps, GreyscaleMeans) {
  struct Row {
    int inPrecision;
    double r, g, b;
    int outPrecision;
    double expected;
  };
  // The weight is slightly less than one third and the mean is truncated. 10, 20, 30 gives
  // 19.999999999999996, which lands as 19 in 8 bits, while for 3, 3, 3 the rounding of the sum
  // brings it back to exactly 3. A single NaN channel makes the whole mean NaN, which lands as 0.
  const Row rows[] = {
      {1, 7, 7, 7, 1, 6}, {1, 100, 100, 100, 1, 99}, {1, 10, 20, 30, 1, 19}, {1, 1, 1, 1, 1, 1},
      {1, 3, 3, 3, 1, 3}, {1, 250, 251, 252, 1, 251}, {1, 255, 255, 255, 1, 255},
      {1, 0, 0, 0, 1, 0}, {1, 255, 0, 0, 1, 85}, {1, 255, 0, 0, 2, 85}, {1, 255, 0, 0, 3, 85},
      {1, 255, 0, 0, 4, 85}, {1, 10, 20, 30, 4, 19.999999999999996},
      {1, 10, 20, 30, 3, static_cast<float>(19.999999999999996)}, {4, -3.5, -3.5, -3.5, 1, 0},
      {4, -3.5, -3.5, -3.5, 2, -3}, {4, 300, 300, 300, 1, 255}, {4, kNaN, 1, 1, 1, 0},
      {4, kNaN, 1, 1, 2, 0}, {3, kInf, 0, 0, 2, kIntMax}, {4, -kInf, 0, 0, 1, 0},
      {4, 3e9, 3e9, 3e9, 2, kIntMax}, {3, -3e9, -3e9, -3e9, 2, kIntMin},
      {2, 2147483647, 2147483647, 2147483647, 2, 2147483646},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.r) + ", " + std::to_string(r.g) + ", " + std::to_string(r.b) +
                 " to precision " + std::to_string(r.outPrecision));
    CVGGenericImage2D in = MakeGenericImage2D(3, r.inPrecision, 0, 1, 1);
    CVGSelectPixelType(3, r.inPrecision, [&]<class P>(CVGPixelTag<P>) {
      using T = typename CVGPixelTraits<P>::Channel;
      // The pixel type is chosen at run time, so this lambda is compiled for the grey types as
      // well. The test keeps the three-channel constructor away from them.
      if constexpr (CVGPixelTraits<P>::kChannels == 3)
        Pixels<P>(in)->SetPixel(
            0, 0, P(static_cast<T>(r.r), static_cast<T>(r.g), static_cast<T>(r.b)));
    });
    // The output starts at 3 x 3, so a width of 1 afterwards shows that it took the input's size.
    CVGGenericImage2D out = MakeGenericImage2D(2, r.outPrecision, 0, 3, 3);
    CVGToGreyscaleOp().Apply(in, out);
    EXPECT_EQ(out.Width(), 1);
    EXPECT_TRUE(Same(FirstChannel(out), r.expected)) << FirstChannel(out);
  }
}

// 8-bit RGB to 8-bit grey, the loop that photographs take, against the mean
// written per pixel: odd sizes, sums on multiples of three, every thread
// count and every variant of the loop.
TEST(ConversionOps, ByteGreyscaleMatchesPerPixelMean) {
  CVGThreadPool one(1), two(2, 1), three(3, 1), eight(8, 1);
  // A single pixel, a single column, a single row, and two sizes with 29 and 19 rows, which do not
  // divide evenly by 2, 3 or 8 threads.
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 7}, {33, 1}, {37, 29}, {256, 19}};
  for (const auto& [w, h] : sizes) {
    CVGMemoryArray2D<R8> in(w, h);
    // Seeded from the size alone, so a failing size gives the same pixels on every run. The
    // unsigned arithmetic below wraps, which is well defined.
    std::uint32_t state = static_cast<std::uint32_t>(w * 131 + h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        state = state * 1664525u + 1013904223u;
        // On every other pixel b completes the sum to a multiple of three: r = g = 10 leaves (765
        // - 20) % 3 = 1, so b is 1, 4, 7 and so on. There the true mean is a whole number, and the
        // last bit of the rounding decides between n and n - 1. The largest such b is 2 + 3 * 79 =
        // 239, so it fits a byte.
        const auto r = static_cast<std::uint8_t>(state >> 24), g = static_cast<std::uint8_t>(state >> 16);
        // Every other pixel sums to a multiple of three.
        const auto b = static_cast<std::uint8_t>((x + y) % 2 ? (state >> 8) & 255 : (765 - r - g) % 3 + 3 * ((state >> 8) % 80));
        in.SetPixel(x, y, R8(r, g, b));
      }
    CVGMemoryArray2D<G8> expected(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const R8 p = in.GetPixel(x, y);
        // The operator's own weight, added in the order blue, green, red. Dividing the integer sum
        // by three would not do as a reference: it gives 7 for 7, 7, 7, where the weighted sum
        // gives 6.
        const double w3 = CVGToGreyscaleOp::kWeight;
        const double mean = (static_cast<double>(p.b) * w3 + static_cast<double>(p.g) * w3) + static_cast<double>(p.r) * w3;
        expected.SetPixel(x, y, G8(static_cast<std::uint8_t>(std::trunc(mean))));
      }
    const auto check = [&](const std::string& how) {
      CVGGenericImage2D out = CVGMemoryArray2D<G8>(1, 1);
      CVGToGreyscaleOp().Apply(in, out);
      const CVGMemoryArray2D<G8> grey(out);
      // ASSERT_EQ leaves only this lambda, so the remaining thread counts and variants still run.
      ASSERT_EQ(grey.Width(), w);
      // With both end iterators given, std::equal also compares the lengths, so a wrong height
      // fails here although only the width is checked above.
      EXPECT_TRUE(std::equal(grey.cbegin(), grey.cend(), expected.cbegin(), expected.cend(),
                             [](G8 a, G8 b) { return a.value == b.value; }))
          << w << " x " << h << ", " << how;
    };
    for (CVGThreadPool* pool : {&one, &two, &three, &eight}) {
      const CVGThreadPool::Use use(*pool);
      check(std::to_string(pool->Threads()) + " threads");
    }
    // Every variant of the loop that this processor runs.
    const CVGThreadPool::Use use(one);
    // The pool is held at one thread here, so the loop variant is the only thing that changes
    // between these checks.
    for (CVGKernelVariant v : CVGKernelVariants::Available()) {
      const CVGKernelVariants::Use variant(v);
      check(CVGKernelVariants::Name(v));
    }
  }
}

TEST(ConversionOps, MissingOutputsAreCreated) {
  const CVGGenericImage2D rgb = SampleImage<RD>(Kind::Memory);
  // An output without a body gets its type from the operator and the input: grey at the input's
  // precision for greyscale, the input's colour class at the target precision for a precision
  // change, and the input's type for a crop.
  CVGGenericImage2D grey;
  CVGToGreyscaleOp().Apply(rgb, grey);
  EXPECT_EQ(grey.ColourClass(), 2);
  EXPECT_EQ(grey.Precision(), 4);
  EXPECT_EQ(grey.Width(), rgb.Width());

  CVGGenericImage2D narrowed;
  CVGSetPrecisionOp(1).Apply(rgb, narrowed);
  EXPECT_EQ(narrowed.ColourClass(), 3);
  EXPECT_EQ(narrowed.Precision(), 1);
  EXPECT_EQ(narrowed.Height(), 2);

  CVGGenericImage2D cut;
  // Both ends of a range count, so columns 3 to 6 are 6 - 3 + 1 = 4 columns.
  CVGSubImageExtractOp(3, 6, 0, 1).Apply(rgb, cut);
  EXPECT_EQ(cut.Width(), 4);
  EXPECT_EQ(cut.Precision(), 4);

  // CreateOutput already gives the image the size of the crop, 4 x 2, and not that of the 10 x 10
  // input.
  const CVGGenericImage2D made = CVGSubImageExtractOp(3, 6, 0, 1).CreateOutput(
      CVGMemoryArray2D<RF>(10, 10));
  EXPECT_EQ(made.ColourClass(), 3);
  EXPECT_EQ(made.Precision(), 3);
  EXPECT_EQ(made.Width(), 4);
  EXPECT_EQ(made.Height(), 2);

  // Convert: a new image, or the input's own body at its own precision.
  CVGSetPrecisionOp toDouble(4);
  // rgb is already RGB double, so converting to precision 4 has nothing to do and returns the same
  // body.
  EXPECT_TRUE(toDouble.Convert(rgb).SharesBodyWith(rgb));
  const CVGGenericImage2D ints = CVGSetPrecisionOp(2).Convert(rgb);
  EXPECT_FALSE(ints.SharesBodyWith(rgb));
  EXPECT_EQ(ints.Precision(), 2);

  // Clone returns a bare pointer that the caller owns. The casts check that the copy has the
  // operator's own type, and the getters that its settings came along.
  std::unique_ptr<CVGUnaryImageOp> clone(CVGSetPrecisionOp(3).Clone());
  EXPECT_EQ(dynamic_cast<CVGSetPrecisionOp&>(*clone).TargetPrecision(), 3);
  std::unique_ptr<CVGUnaryImageOp> crop(CVGSubImageExtractOp(1, 2, 3, 4).Clone());
  EXPECT_EQ(dynamic_cast<CVGSubImageExtractOp&>(*crop).LastRow(), 4);
  std::unique_ptr<CVGUnaryImageOp> grey2(CVGToGreyscaleOp().Clone());
  EXPECT_NE(dynamic_cast<CVGToGreyscaleOp*>(grey2.get()), nullptr);
}

TEST(ConversionOps, EmptyHandlesAndWrongTypesAreProgrammingErrors) {
  // Expects a CVGException with exactly this text. An exception of another type is not caught here
  // and fails the test by escaping from it.
  auto expectError = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "programming error");
    }
  };
  CVGGenericImage2D out = CVGMemoryArray2D<char>(1, 1);
  expectError([&] { CVGToGreyscaleOp().Apply(CVGGenericImage2D(), out); });
  expectError([&] { CVGSetPrecisionOp(1).Convert(CVGGenericImage2D()); });
  expectError([&] { CVGToGreyscaleOp().CreateOutput(CVGGenericImage2D()); });
  expectError([&] { CVGSubImageExtractOp(0, 0, 0, 0).CreateOutput(CVGGenericImage2D()); });
  expectError([&] { CVGSubImageExtractOp(0, 0, 0, 0).Apply(CVGGenericImage2D(), out); });
  // A target precision that names no type makes no output.
  CVGGenericImage2D none;
  expectError([&] { CVGSetPrecisionOp(7).Apply(CVGMemoryArray2D<char>(1, 1), none); });

  // One good input against outputs that each break one condition of the typed memory entries: the
  // wrong pixel type, a body that is not a memory array, and no body at all.
  const CVGMemoryArray2D<R8> rgb(2, 2);
  CVGGenericImage2D greyInt = CVGMemoryArray2D<int>(0, 0);
  CVGGenericImage2D kindOne = MakeTestImage<G8>(0, 0);
  CVGGenericImage2D empty;
  expectError([&] { CVGToGreyscaleOp().ApplyTyped<R8, G8>(rgb, greyInt); });
  expectError([&] { CVGToGreyscaleOp().ApplyTyped<R8, G8>(rgb, kindOne); });
  expectError([&] { CVGToGreyscaleOp().ApplyTyped<R8, G8>(rgb, empty); });
  expectError([&] { CVGSetPrecisionOp(2).ApplyTyped<R8, RI>(rgb, greyInt); });
  expectError([&] { CVGSubImageExtractOp(0, 0, 0, 0).ApplyToRGBChar(rgb, greyInt); });
  expectError([&] { CVGSubImageExtractOp(0, 0, 0, 0).ApplyToGreyChar(CVGMemoryArray2D<char>(1, 1), kindOne); });
  // The general form takes the kind-1 image.
  CVGToGreyscaleOp().ApplyTyped<R8, G8>(CVGArray2D<R8>(rgb), kindOne);
  EXPECT_EQ(kindOne.Width(), 2);
  // The refused calls above were handed this image as well, so its width of 0 shows that they
  // threw before resizing it.
  EXPECT_EQ(greyInt.Width(), 0);
}

TEST(ConversionOps, CopyOnWrite) {
  const CVGGenericImage2D source = SampleImage<GF>(Kind::Memory);
  const Plain sourcePixels = Read(source);
  struct Row {
    const char* name;
    std::function<void(const CVGGenericImage2D& in, CVGGenericImage2D& out)> apply;
    // A plain function pointer is enough because the makers capture nothing.
    CVGGenericImage2D (*makeOutput)();
  };
  // No output here has the source's type, grey float, so none may end up sharing the source's
  // body. That is why its use count has to stay 1.
  const Row rows[] = {
      {"precision", [](auto& in, auto& out) { CVGSetPrecisionOp(2).Apply(in, out); },
       [] { return CVGGenericImage2D(CVGMemoryArray2D<int>(3, 3)); }},
      {"greyscale", [](auto& in, auto& out) { CVGToGreyscaleOp().Apply(in, out); },
       [] { return CVGGenericImage2D(CVGMemoryArray2D<char>(3, 3)); }},
      {"crop", [](auto& in, auto& out) { CVGSubImageExtractOp(1, 2, 0, 1).Apply(in, out); },
       [] { return CVGGenericImage2D(CVGMemoryArray2D<double>(3, 3)); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The output shares its body with another image: that one keeps its
    // size and pixels; the input is read only.
    CVGGenericImage2D out = r.makeOutput();
    // The second holder of the output's body. An operator that resized or wrote in place would
    // change this image too.
    const CVGGenericImage2D other = out;
    const Plain otherPixels = Read(other);
    r.apply(source, out);
    EXPECT_FALSE(out.SharesBodyWith(other));
    EXPECT_TRUE(Equal(Read(other), otherPixels));
    // The output has moved to a body of its own, which leaves this image as the single holder of
    // the old one.
    EXPECT_EQ(other.UseCount(), 1);
    EXPECT_EQ(source.UseCount(), 1);
    EXPECT_TRUE(Equal(Read(source), sourcePixels));
  }
}

TEST(ConversionOps, OneImageAsInputAndOutput) {
  // Precision: the image keeps its type and values.
  CVGGenericImage2D image = SampleImage<RI>(Kind::Memory);
  // Holds the same body, so any write in place would show up here.
  const CVGGenericImage2D sharer = image;
  const Plain pixels = Read(image);
  CVGSetPrecisionOp(4).Apply(image, image);
  EXPECT_EQ(image.Precision(), 2);
  EXPECT_TRUE(Equal(Read(image), pixels));
  EXPECT_TRUE(Equal(Read(sharer), pixels));

  // Greyscale of an intensity image of its own precision: unchanged.
  CVGGenericImage2D grey = SampleImage<GD>(Kind::Memory);
  const Plain greyPixels = Read(grey);
  // Sharing the input's body with the output means giving the image its own body again. The count
  // must end at 1, with nothing released too early and no holder left over.
  CVGToGreyscaleOp().Apply(grey, grey);
  EXPECT_EQ(grey.UseCount(), 1);
  EXPECT_TRUE(Equal(Read(grey), greyPixels));

  // Crop: the image holds the rectangle; a sharer keeps the whole.
  CVGGenericImage2D whole = SampleImage<R8>(Kind::Memory);
  const CVGGenericImage2D keeper = whole;
  const Plain wholePixels = Read(whole);
  // The output is the input, so the pixels must be taken before the image shrinks to 2 x 1.
  // Columns 2 to 3 of row 1 end up at (0, 0) and (1, 0).
  CVGSubImageExtractOp(2, 3, 1, 1).Apply(whole, whole);
  const Plain cut = Read(whole);
  ASSERT_EQ(cut.w, 2);
  ASSERT_EQ(cut.h, 1);
  EXPECT_EQ(cut.At(0, 0), wholePixels.At(2, 1));
  EXPECT_EQ(cut.At(1, 0), wholePixels.At(3, 1));
  EXPECT_TRUE(Equal(Read(keeper), wholePixels));
}

TEST(ConversionOps, SharedBodiesAreSeparatedOnWrite) {
  // Precision and greyscale at the input's own precision share its body.
  CVGMemoryArray2D<char> in(2, 2);
  in.SetPixel(1, 1, G8(9));
  CVGGenericImage2D byPrecision = CVGMemoryArray2D<char>(5, 5);
  CVGSetPrecisionOp(1).Apply(in, byPrecision);
  CVGGenericImage2D byGrey;
  CVGToGreyscaleOp().Apply(in, byGrey);
  EXPECT_TRUE(byPrecision.SharesBodyWith(in));
  EXPECT_TRUE(byGrey.SharesBodyWith(in));
  // The holders are in, byPrecision and byGrey.
  EXPECT_EQ(in.UseCount(), 3);
  // Writing gives byPrecision a copy of its own first, so in keeps its 9 and only byGrey still
  // shares with it.
  Pixels<G8>(byPrecision)->SetPixel(1, 1, G8(1));
  EXPECT_EQ(in.GetPixel(1, 1).value, 9);
  EXPECT_EQ(in.UseCount(), 2);

  // An existing output of the input's type, target another precision: the
  // pixels are copied and the output keeps its type.
  CVGGenericImage2D same = CVGMemoryArray2D<char>(1, 1);
  // The output already has a type, and that type decides over the target precision of 3. The
  // input's type is the same, but the pixels are copied and not shared.
  CVGSetPrecisionOp(3).Apply(in, same);
  EXPECT_FALSE(same.SharesBodyWith(in));
  EXPECT_EQ(same.Precision(), 1);
  EXPECT_EQ(CVGArray2D<char>(same).GetPixel(1, 1).value, 9);

  // A crop of the whole input is a new body.
  CVGGenericImage2D copy = CVGMemoryArray2D<char>(0, 0);
  // Even when the rectangle covers everything, a crop copies, so the write below must not reach
  // the input.
  CVGSubImageExtractOp(0, 1, 0, 1).Apply(in, copy);
  EXPECT_FALSE(copy.SharesBodyWith(in));
  Pixels<G8>(copy)->SetPixel(1, 1, G8(3));
  EXPECT_EQ(CVGArray2D<char>(copy).GetPixel(1, 1).value, 3);
  EXPECT_EQ(in.GetPixel(1, 1).value, 9);
}

// Grey 8-bit 10 x 10 with pixel (x, y) = 10 y + x.
CVGMemoryArray2D<char> Tens() {
  CVGMemoryArray2D<char> image(10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) image.SetPixel(x, y, G8(static_cast<std::uint8_t>(10 * y + x)));
  return image;
}

TEST(ConversionOps, CropRectangles) {
  struct Row {
    const char* name;
    int firstColumn, lastColumn, firstRow, lastRow;
  };
  // The size is last - first + 1, and at least 0, so the inverted columns 6 to 2 give a width of 0
  // and not -3. Parts outside the input become 0: columns -2 to 1 with rows -3 to 0 make a 4 x 4
  // output in which just (0, 0) and (1, 0) of the input appear.
  const Row rows[] = {
      {"inside", 2, 5, 3, 7},         {"whole", 0, 9, 0, 9},
      {"one pixel", 4, 4, 6, 6},      {"no columns", 3, 2, 1, 4},
      {"no rows", 1, 4, 6, 5},        {"partly left and above", -2, 1, -3, 0},
      {"partly right and below", 8, 12, 7, 11}, {"around", -1, 10, -1, 10},
      {"wholly outside", 11, 13, -5, -4},      {"columns inverted", 6, 2, 0, 3},
      {"rows inverted", 0, 2, 9, 1},            {"both inverted", 5, 0, 5, 0},
  };
  for (const Row& r : rows) {
    for (Kind inKind : {Kind::Memory, Kind::Test}) {
      for (int outPrecision : {1, 4}) {
        SCOPED_TRACE(std::string(r.name) + " from " + KindName(inKind) + " into precision " +
                     std::to_string(outPrecision));
        CVGGenericImage2D in = Tens();
        // Filling the kind-1 body only writes to it, so its read count is still 0 when the crop
        // starts.
        if (inKind == Kind::Test) {
          CVGGenericImage2D body = MakeTestImage<G8>(10, 10);
          for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
              Pixels<G8>(body)->SetPixel(x, y, CVGArray2D<char>(in).GetPixel(x, y));
          in = body;
        }
        const CVGSubImageExtractOp op(r.firstColumn, r.lastColumn, r.firstRow, r.lastRow);
        // No row of the table yields 7 x 3, so an output that was not resized is noticed.
        CVGGenericImage2D out = MakeGenericImage2D(2, outPrecision, 0, 7, 3);
        CVGSubImageExtractOp(op).Apply(in, out);
        const int w = std::max(0, r.lastColumn - r.firstColumn + 1);
        const int h = std::max(0, r.lastRow - r.firstRow + 1);
        ASSERT_EQ(out.Width(), w);
        ASSERT_EQ(out.Height(), h);
        EXPECT_EQ(out.Precision(), outPrecision);
        const Plain got = Read(out);
        long inside = 0;
        for (int j = 0; j < h; ++j)
          for (int i = 0; i < w; ++i) {
            const int x = r.firstColumn + i, y = r.firstRow + j;
            const bool in10 = x >= 0 && x < 10 && y >= 0 && y < 10;
            inside += in10;
            EXPECT_EQ(got.At(i, j)[0], in10 ? 10 * y + x : 0) << i << ", " << j;
          }
        // Only the part inside the input is read (the kind-1 body throws
        // outside and counts its reads).
        if (inKind == Kind::Test) {
          // Each pixel inside the input is read exactly once: 100 reads for "around", although its
          // output has 144 pixels.
          EXPECT_EQ(TestBodyOf<G8>(in)->reads, inside);
        }
        const CVGGenericImage2D made = CVGSubImageExtractOp(op).CreateOutput(in);
        if (inKind == Kind::Memory) {
          EXPECT_EQ(made.Width(), w);
          EXPECT_EQ(made.Height(), h);
        }
      }
    }
  }
  // This range spans 2^32 columns. In 32 bits the count would wrap to 0 and pass for an empty
  // crop, so it has to be refused.
  EXPECT_THROW(CVGSubImageExtractOp(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0, 0)
                   .CreateOutput(Tens()),
               CVGException);
}

TEST(ConversionOps, CropCharEntries) {
  CVGGenericImage2D out = CVGMemoryArray2D<char>(0, 0);
  CVGSubImageExtractOp(2, 5, 3, 7).ApplyToGreyChar(Tens(), out);
  ASSERT_EQ(out.Width(), 4);
  ASSERT_EQ(out.Height(), 5);
  // Each value of Tens names its place: 32 is column 2 of row 3, and 75 is column 5 of row 7, the
  // two corners of the rectangle.
  EXPECT_EQ(CVGArray2D<char>(out).GetPixel(0, 0).value, 32);
  EXPECT_EQ(CVGArray2D<char>(out).GetPixel(3, 4).value, 75);

  CVGMemoryArray2D<R8> rgb(3, 2);
  // Pixel (2, 1) is the last one of the crop over columns 1 to 2 of row 1, where it becomes (1,
  // 0).
  rgb.SetPixel(2, 1, R8(1, 2, 3));
  CVGGenericImage2D cut = CVGMemoryArray2D<R8>(9, 9);
  CVGSubImageExtractOp(1, 2, 1, 1).ApplyToRGBChar(rgb, cut);
  ASSERT_EQ(cut.Width(), 2);
  ASSERT_EQ(cut.Height(), 1);
  EXPECT_EQ(CVGArray2D<R8>(cut).GetPixel(1, 0), R8(1, 2, 3));
}

// A kind-1 output whose next Resize runs hook.
template <class P>
CVGGenericImage2D HookedOutput(std::function<void()> hook) {
  CVGGenericImage2D image = MakeTestImage<P>(1, 1);
  // Set once the image has its 1 x 1 size, so creating the image does not run the hook.
  TestBodyOf<P>(image)->onResize = std::make_shared<std::function<void()>>(std::move(hook));
  return image;
}

TEST(ConversionOps, FlagRecoversAfterAWorkerThrows) {
  struct Row {
    const char* name;
    std::function<void(CVGGenericImage2D& out)> apply;
    std::function<CVGGenericImage2D()> makeFailing;
  };
  // Thrown from the output's Resize, which is after the dispatch has picked the pixel types and
  // before it has finished.
  const auto fail = [] { throw std::bad_alloc(); };
  // For precision and greyscale the failing output must differ in type from the input. With equal
  // types the body would be shared and Resize, and so the hook, might not run.
  const Row rows[] = {
      {"precision", [](auto& out) { CVGSetPrecisionOp(2).Apply(SampleImage<G8>(Kind::Memory), out); },
       [&] { return HookedOutput<GI>(fail); }},
      {"greyscale", [](auto& out) { CVGToGreyscaleOp().Apply(SampleImage<R8>(Kind::Memory), out); },
       [&] { return HookedOutput<G8>(fail); }},
      {"crop", [](auto& out) { CVGSubImageExtractOp(0, 2, 0, 1).Apply(SampleImage<G8>(Kind::Memory), out); },
       [&] { return HookedOutput<GD>(fail); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CVGGenericImage2D failing = r.makeFailing();
    EXPECT_THROW(r.apply(failing), std::bad_alloc);
    CVGGenericImage2D out;
    // The same operator on the same thread has to work again after the exception cut its last
    // dispatch short. The new output has no body, so a width above 1 can only come from this call.
    r.apply(out);
    ASSERT_TRUE(out.HasBody());
    EXPECT_GT(out.Width(), 1);
  }
}

TEST(ConversionOps, DispatchFlagIsPerThread) {
  // Thread A stops inside a greyscale dispatch (in its output's Resize)
  // while thread B greyscales another image.
  std::latch aInside(1), bDone(1);
  CVGGenericImage2D outA = HookedOutput<G8>([&] {
    aInside.count_down();
    bDone.wait();
  });
  const CVGGenericImage2D inA = SampleImage<R8>(Kind::Memory);
  std::thread a([&] { CVGToGreyscaleOp().Apply(inA, outA); });
  // B may start only once A is inside its dispatch, otherwise the two could run one after the
  // other and the test would prove nothing.
  aInside.wait();

  const CVGGenericImage2D inB = SampleImage<RI>(Kind::Memory);
  CVGGenericImage2D outB;
  std::thread b([&] { CVGToGreyscaleOp().Apply(inB, outB); });
  b.join();
  // Released after B has been joined, so B's whole dispatch falls within A's. If B had to wait for
  // A, the join above would never return.
  bDone.count_down();
  a.join();

  ASSERT_TRUE(outB.HasBody());
  // The reference comes from the typed entry, which is told its pixel types and does not have to
  // select them.
  EXPECT_TRUE(Equal(Read(outB), [&] {
    CVGGenericImage2D ref = CVGMemoryArray2D<int>(0, 0);
    CVGToGreyscaleOp().ApplyTyped<RI, GI>(CVGMemoryArray2D<RI>(inB), ref);
    return Read(ref);
  }()));
  EXPECT_EQ(Read(outB).At(1, 0)[0], -2);  // (-7, -1, 0): -2.67 truncated
  // A was held up halfway, yet it must still finish with its own input's size. An output is only
  // written, so its read count stays 0.
  EXPECT_EQ(outA.Width(), inA.Width());
  EXPECT_EQ(TestBodyOf<G8>(outA)->reads, 0);
}

}  // namespace
