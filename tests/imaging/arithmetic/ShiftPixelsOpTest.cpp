/*
 * Checks the operator that adds one offset pixel to an image and writes the sum to a second image.
 * RefShift and OffsetPixel feed a table over input type, output type, offset type and storage
 * kind; the pinned rows then fix rounding and saturation by hand. Further tests cover the
 * precision chosen for offset and output, the directly called memory routines, resizing, and the
 * split between mismatches that throw and those that are skipped. The last two use a hook on the
 * output's Resize to fail or pause a dispatch midway.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "ArithmeticReference.h"
#include "ArithmeticTestImages.h"
#include "imaging/arithmetic/CVGArithmeticChannel.h"
#include "imaging/arithmetic/CVGShiftPixelsOp.h"

using namespace arith_test;

namespace {

// One channel plus one offset value, from the rules.
template <class To, class T, class O>
To RefShift(T c, O offset) {
  // An integer pixel and an integer offset are summed exactly in 64 bits, so 2147483647 + 1 is
  // 2147483648 until it is stored. An integer pixel with a real offset is summed in double. A
  // float pixel takes the offset down to float first and adds in float, even when the output is
  // double.
  if constexpr (std::is_integral_v<T> && std::is_integral_v<O>)
    return RefStoreExact<To>(static_cast<long long>(c) + offset);
  else if constexpr (std::is_integral_v<T>)
    return RefStoreReal<To>(static_cast<double>(c) + offset);
  else if constexpr (std::is_same_v<T, float>)
    return RefStoreReal<To>(static_cast<float>(c + static_cast<float>(offset)));
  else
    return RefStoreReal<To>(c + static_cast<double>(offset));
}

// The offset takes the colour class of the input image but keeps a precision of its own. Grey uses
// r alone, so only the first number of each triple in the table reaches grey pixels.
template <CVGPixelType P, class O>
CVGPixel<typename CVGPixelTraits<P>::Colour, O> OffsetPixel(O r, O g, O b) {
  if constexpr (CVGPixelTraits<P>::kChannels == 1)
    return CVGPixel<CVGItCl, O>(r);
  else
    return CVGPixel<CVGRGBCl, O>(r, g, b);
}

// Every served pair, int and double offsets, both forms, against the
// reference; outputs start at another size.
TEST(ShiftPixelsOp, ReferenceTableOverEveryPairOffsetAndForm) {
  // The ends of the int range and reals as large as 1e20 push sums beyond what the 8-bit and int
  // outputs can hold.
  const int intOffsets[][3] = {{10, -5, 0}, {-2, 128, -128}, {2147483647, 1, -2147483647 - 1}};
  const double realOffsets[][3] = {{0.7, -0.5, 0.9}, {0.25, -1e10, 1.5}, {-0.1, 300.0, 1e20}};
  ForEachPixelType([&]<class PIn>(CVGPixelTag<PIn>) {
    using T = typename CVGPixelTraits<PIn>::Channel;
    const std::vector<T> values = PairsFor<T>().first;
    const int w = static_cast<int>(values.size()), h = 2;
    auto at = [&](int x, int y) {
      return PixelFrom<PIn>(values, static_cast<std::size_t>(y * w + x));
    };
    ForEachPixelType([&]<class POut>(CVGPixelTag<POut>) {
      // Pairs that cross between grey and RGB are dropped at compile time; SizesClassesAndBodies
      // covers what Apply does with them.
      if constexpr (CVGSameColourClass<PIn, POut>) {
        using To = typename CVGPixelTraits<POut>::Channel;
        auto check = [&](auto offset) {
          for (int kind = 0; kind <= 1; ++kind) {
            CVGGenericImage2D in = MakeImage<PIn>(kind, w, h, at);
            CVGGenericImage2D out = MakeImage<POut>(kind, 1, 3);
            CVGShiftPixelsOp(offset).Apply(in, out);
            ASSERT_EQ(out.Width(), w);
            ASSERT_EQ(out.Height(), h);
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) {
                const POut want = CVGZipChannels<POut>(
                    at(x, y), offset, [](auto c, auto o) { return RefShift<To>(c, o); });
                const POut got = PixelAt<POut>(out, x, y);
                EXPECT_TRUE(SamePixel(got, want))
                    << "in " << CVGPixelTraits<PIn>::kColourClass << "/"
                    << CVGPixelTraits<PIn>::kPrecision << " out precision "
                    << CVGPixelTraits<POut>::kPrecision << " kind " << kind << " at " << x
                    << ": got " << Show(got) << ", want " << Show(want);
              }
          }
        };
        for (const auto& o : intOffsets) check(OffsetPixel<PIn>(o[0], o[1], o[2]));
        for (const auto& o : realOffsets) check(OffsetPixel<PIn>(o[0], o[1], o[2]));
      }
    });
  });
}

// One sum written in doubles, which hold each 8-bit and int value exactly, so a single row type
// serves the four precisions: 1 is 8-bit, 2 int, 3 float and 4 double.
struct ShiftRow {
  const char* name;
  int inPrecision, outPrecision;
  bool intOffset;
  double value, offset, expected;
};

// Fractions are cut toward zero: -7 + 0.9 = -6.1 gives -6, and 7 + 0.9 gives 7. Integer sums do
// not wrap: 2147483647 + 1 saturates in an int output but arrives as 2147483648 in a double one.
TEST(ShiftPixelsOp, PinnedRows) {
  const ShiftRow rows[] = {
      {"8-bit 250 + 10 into 8-bit", 1, 1, true, 250, 10, 255},
      {"8-bit 3 + -5 into 8-bit", 1, 1, true, 3, -5, 0},
      {"8-bit 100 + 0.7 into 8-bit", 1, 1, false, 100, 0.7, 100},
      {"8-bit 0 + -0.5 into 8-bit", 1, 1, false, 0, -0.5, 0},
      {"int -7 + 0.9 into int", 2, 2, false, -7, 0.9, -6},
      {"int 7 + 0.9 into int", 2, 2, false, 7, 0.9, 7},
      {"float 1.5 + 0.25 into float", 3, 3, false, 1.5, 0.25, 1.75},
      {"float 1.5 + 0.25 into double", 3, 4, false, 1.5, 0.25, 1.75},
      {"float 1.5 + 0.25 into int", 3, 2, false, 1.5, 0.25, 1},
      {"float 1.5 + 0.25 into 8-bit", 3, 1, false, 1.5, 0.25, 1},
      {"float -1.5 + 0 into int", 3, 2, true, -1.5, 0, -1},
      {"float -1.5 + 0 into 8-bit", 3, 1, true, -1.5, 0, 0},
      {"int 2147483647 + 1 into int saturates", 2, 2, true, 2147483647.0, 1, 2147483647.0},
      {"int 2147483647 + 1 into double", 2, 4, true, 2147483647.0, 1, 2147483648.0},
      {"int -2147483648 + -1 into int saturates", 2, 2, true, -2147483648.0, -1, -2147483648.0},
      {"double 3e9 + 0.5 into int saturates", 4, 2, false, 3e9, 0.5, 2147483647.0},
  };
  for (int colourClass = 2; colourClass <= 3; ++colourClass)
    for (int kind = 0; kind <= 1; ++kind)
      for (const ShiftRow& row : rows) {
        // The offset must have the image's colour class, since Apply refuses another. Converting
        // each branch to CVGGenericPixel gives the conditional one common type.
        const CVGGenericPixel offset =
            colourClass == 2
                ? (row.intOffset ? CVGGenericPixel(GreyInt(static_cast<int>(row.offset)))
                                 : CVGGenericPixel(GreyDouble(row.offset)))
                : (row.intOffset ? CVGGenericPixel(RGBInt(static_cast<int>(row.offset),
                                                          static_cast<int>(row.offset),
                                                          static_cast<int>(row.offset)))
                                 : CVGGenericPixel(RGBDouble(row.offset, row.offset, row.offset)));
        CVGGenericImage2D in = MakeUniform(kind, colourClass, row.inPrecision, row.value);
        CVGGenericImage2D out = MakeUniform(kind, colourClass, row.outPrecision, 0, 3, 3);
        CVGShiftPixelsOp(offset).Apply(in, out);
        ASSERT_EQ(out.Width(), 1);
        for (int c = 0; c < (colourClass == 2 ? 1 : 3); ++c)
          EXPECT_EQ(ChannelAt(out, 0, 0, c), row.expected)
              << row.name << ", class " << colourClass << ", kind " << kind;
      }
}

// 8-bit offsets become int without sign; float offsets become double exactly.
TEST(ShiftPixelsOp, ConstructorRaisesTheOffsetPrecision) {
  const CVGShiftPixelsOp byte(Grey8(200));
  EXPECT_EQ(byte.Offset().Precision(), 2);
  GreyInt asInt;
  EXPECT_EQ(byte.Offset().Get(asInt).value, 200);
  const CVGShiftPixelsOp real(RGBFloat(0.1f, -2.5f, 3.0f));
  EXPECT_EQ(real.Offset().Precision(), 4);
  RGBDouble asDouble;
  // The expected red is the float 0.1f widened, which is not the double 0.1: widening keeps the
  // float's rounding error.
  EXPECT_EQ(real.Offset().Get(asDouble), RGBDouble(static_cast<double>(0.1f), -2.5, 3.0));
  EXPECT_EQ(CVGShiftPixelsOp(GreyInt(-3)).Offset().Precision(), 2);
  EXPECT_EQ(CVGShiftPixelsOp(RGBDouble(1, 2, 3)).Offset().Precision(), 4);

  // An 8-bit pixel of 200 with the 8-bit offset 200 into int: 400.
  CVGGenericImage2D in = MakeUniform(0, 2, 1, 200);
  CVGShiftPixelsOp op(Grey8(200));
  // The int offset makes CreateOutput choose int, so 200 + 200 is stored as 400 instead of being
  // cut to 255.
  CVGGenericImage2D out = op.CreateOutput(in);
  op.Apply(in, out);
  EXPECT_EQ(out.Precision(), 2);
  EXPECT_EQ(ChannelAt(out, 0, 0, 0), 400);

  // The clone has to carry the raised int offset, not the 8-bit pixel the operator was built from.
  std::unique_ptr<CVGUnaryImageOp> clone(op.Clone());
  auto* shift = dynamic_cast<CVGShiftPixelsOp*>(clone.get());
  ASSERT_NE(shift, nullptr);
  EXPECT_EQ(shift->Offset().Precision(), 2);
  EXPECT_EQ(shift->Offset().Get(asInt).value, 200);
}

TEST(ShiftPixelsOp, CreateOutput) {
  struct Case {
    bool intOffset;
    int inPrecision, outPrecision;
  };
  // The output precision is the larger of the input's and a floor set by the offset: int for an
  // integer offset, float for a real one. The floor is float although a real offset is held as
  // double, so 8-bit input with offset 0.5 gives float, not double.
  const Case cases[] = {{true, 1, 2},  {true, 2, 2},  {true, 3, 3},  {true, 4, 4},
                        {false, 1, 3}, {false, 2, 3}, {false, 3, 3}, {false, 4, 4}};
  for (const Case& c : cases)
    for (int colourClass = 2; colourClass <= 3; ++colourClass) {
      // The offset's colour class plays no part.
      const CVGShiftPixelsOp op =
          c.intOffset ? CVGShiftPixelsOp(RGBInt(1, 2, 3)) : CVGShiftPixelsOp(GreyDouble(0.5));
      // CreateOutput is called on a copy, so copying must keep the offset's precision too.
      CVGShiftPixelsOp copy = op;
      CVGGenericImage2D out =
          copy.CreateOutput(MakeGenericImage2D(colourClass, c.inPrecision, 0, 6, 4));
      EXPECT_EQ(out.ColourClass(), colourClass);
      EXPECT_EQ(out.Precision(), c.outPrecision) << c.intOffset << " " << c.inPrecision;
      EXPECT_EQ(out.Width(), 6);
      EXPECT_EQ(out.Height(), 4);
    }
}

// The three memory instances texture generation calls directly.
TEST(ShiftPixelsOp, NamedInstances) {
  CVGShiftPixelsOp lift(RGB8(128, 128, 128));
  CVGGenericImage2D bytes = CVGMemoryArray2D<RGB8>(4, 4);
  // Adds 128 and clamps to bytes: -200 gives -72 and then 0, while 200 gives 328 and then 255. The
  // output starts at 4 x 4 and has to shrink to the input's size.
  lift.ApplyRGBIntToRGB8(CVGMemoryArray2D<RGBInt>(MakeImage<RGBInt>(
                             0, 1, 1, [](int, int) { return RGBInt(-200, 0, 200); })),
                         bytes);
  ASSERT_EQ(bytes.Width(), 1);
  EXPECT_EQ(PixelAt<RGB8>(bytes, 0, 0), RGB8(0, 128, 255));

  CVGShiftPixelsOp lower(RGBInt(-128, -128, -128));
  CVGGenericImage2D ints = CVGMemoryArray2D<RGBInt>(0, 0);
  // The opposite shift goes into int and needs no clamp: byte 10 becomes -118 and 255 becomes 127.
  lower.ApplyRGB8ToRGBInt(
      CVGMemoryArray2D<RGB8>(MakeImage<RGB8>(
          0, 2, 1, [](int x, int) { return x ? RGB8(255, 0, 128) : RGB8(10, 20, 30); })),
      ints);
  EXPECT_EQ(PixelAt<RGBInt>(ints, 0, 0), RGBInt(-118, -108, -98));
  EXPECT_EQ(PixelAt<RGBInt>(ints, 1, 0), RGBInt(127, -128, 0));

  // In place on an 8-bit grey image, with another holder of the old pixels.
  const std::uint8_t before[] = {0, 1, 2, 3, 255};
  const std::uint8_t after[] = {0, 0, 0, 1, 253};
  CVGGenericImage2D grey = MakeImage<Grey8>(0, 5, 1, [&](int x, int) { return Grey8(before[x]); });
  const CVGGenericImage2D sharer = grey;
  // Input and output share one body with sharer, so the result must go to a body of its own. With
  // offset -2, the bytes 0 and 1 both end at 0.
  CVGShiftPixelsOp(GreyInt(-2)).ApplyGrey8(CVGMemoryArray2D<char>(grey), grey);
  EXPECT_FALSE(grey.SharesBodyWith(sharer));
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(PixelAt<Grey8>(grey, x, 0).value, after[x]);
    EXPECT_EQ(PixelAt<Grey8>(sharer, x, 0).value, before[x]);
  }

  // Each checks its output's pixel type and storage.
  CVGGenericImage2D wrongType = CVGMemoryArray2D<GreyInt>(1, 1);
  // Has the right pixel type but other storage, so it exercises the storage check by itself.
  CVGGenericImage2D notInMemory = MakeTestImage<Grey8>(1, 1);
  for (auto* bad : {&wrongType, &notInMemory}) {
    ExpectCVGException(
        [&] { CVGShiftPixelsOp(GreyInt(-2)).ApplyGrey8(CVGMemoryArray2D<char>(sharer), *bad); },
        "programming error");
  }
}

TEST(ShiftPixelsOp, SizesClassesAndBodies) {
  for (int kind = 0; kind <= 1; ++kind) {
    CVGShiftPixelsOp op(GreyInt(5));
    // An output of another size takes the input's size.
    CVGGenericImage2D in =
        MakeImage<GreyInt>(kind, 3, 2, [](int x, int y) { return GreyInt(x + 10 * y); });
    CVGGenericImage2D out = MakeImage<GreyInt>(kind, 7, 7);
    op.Apply(in, out);
    ASSERT_EQ(out.Width(), 3);
    ASSERT_EQ(out.Height(), 2);
    EXPECT_EQ(PixelAt<GreyInt>(out, 2, 1).value, 17);
    EXPECT_EQ(in.UseCount(), 1);

    // An output of the other colour class is left as it was; the next apply runs.
    CVGGenericImage2D rgb =
        MakeImage<RGBFloat>(kind, 1, 1, [](int, int) { return RGBFloat(1, 2, 3); });
    const __CVGGenericImage2D* body = rgb.Body();
    // An output of the wrong colour class is skipped without an exception, unlike an offset of the
    // wrong class, which throws.
    op.Apply(in, rgb);
    EXPECT_EQ(rgb.Body(), body);
    EXPECT_EQ(PixelAt<RGBFloat>(rgb, 0, 0), RGBFloat(1, 2, 3));
    op.Apply(in, out);
    EXPECT_EQ(PixelAt<GreyInt>(out, 0, 0).value, 5);

    // A 0 x 0 input gives a 0 x 0 output.
    CVGGenericImage2D empty = MakeImage<GreyInt>(kind, 0, 0);
    // At this point out is 3 x 2 from the call before, so it has to be resized down to nothing.
    op.Apply(empty, out);
    EXPECT_EQ(out.Width(), 0);
    EXPECT_EQ(out.Height(), 0);
  }

  // One image as input and output.
  CVGGenericImage2D same =
      MakeImage<RGBDouble>(0, 2, 1, [](int x, int) { return RGBDouble(x, 0.5, -1); });
  const CVGGenericImage2D sharer = same;
  // Pixel (1, 0) goes from (1, 0.5, -1) to (2, 1.5, 0) in same, while sharer keeps the old body
  // and its values.
  CVGShiftPixelsOp(RGBDouble(1, 1, 1)).Apply(same, same);
  EXPECT_EQ(PixelAt<RGBDouble>(same, 1, 0), RGBDouble(2, 1.5, 0));
  EXPECT_EQ(PixelAt<RGBDouble>(sharer, 1, 0), RGBDouble(1, 0.5, -1));
}

TEST(ShiftPixelsOp, ProgrammingErrors) {
  CVGGenericImage2D grey = MakeUniform(0, 2, 1, 7);
  CVGGenericImage2D rgb = MakeUniform(0, 3, 1, 7);
  CVGGenericImage2D greyOut = MakeUniform(0, 2, 2, 0);
  CVGGenericImage2D rgbOut = MakeUniform(0, 3, 2, 0);
  // An offset of the other colour class than the image.
  ExpectCVGException([&] { CVGShiftPixelsOp(RGBInt(1, 2, 3)).Apply(grey, greyOut); },
                     "programming error");
  ExpectCVGException([&] { CVGShiftPixelsOp(GreyDouble(1)).Apply(rgb, rgbOut); },
                     "programming error");
  EXPECT_EQ(greyOut.Width(), 1);
  // Images without bodies: the input is refused, the output is made.
  CVGGenericImage2D none;
  ExpectCVGException([&] { CVGShiftPixelsOp(GreyInt(1)).Apply(none, greyOut); },
                     "programming error");
  CVGGenericImage2D made;
  // With an 8-bit input and a real offset, the output made here is float, the same choice
  // CreateOutput makes, so 7 + 0.5 keeps its fraction.
  CVGShiftPixelsOp(GreyDouble(0.5)).Apply(grey, made);
  ASSERT_TRUE(made.HasBody());
  EXPECT_EQ(made.Precision(), 3);
  EXPECT_EQ(ChannelAt(made, 0, 0, 0), 7.5);
}

TEST(ShiftPixelsOp, FlagRecoversAfterAnAllocationFailure) {
  CVGGenericImage2D in = MakeUniform(0, 2, 1, 4, 2, 2);
  CVGGenericImage2D failing = MakeTestImage<Grey8>(1, 1);
  // The 2 x 2 input forces a Resize on the 1 x 1 output, and the hook throws from there. The
  // second Apply uses a new operator, so only state outliving a single object could stop it from
  // turning 4 into 5.
  TestBodyOf<Grey8>(failing)->onResize =
      std::make_shared<std::function<void()>>([] { throw std::bad_alloc(); });
  EXPECT_THROW(CVGShiftPixelsOp(GreyInt(1)).Apply(in, failing), std::bad_alloc);
  CVGGenericImage2D out = MakeUniform(0, 2, 1, 0);
  CVGShiftPixelsOp(GreyInt(1)).Apply(in, out);
  EXPECT_EQ(ChannelAt(out, 1, 1, 0), 5);
}

TEST(ShiftPixelsOp, ConcurrentApplyOnAnotherThreadRuns) {
  std::barrier inside(2), release(2);
  CVGGenericImage2D heldIn = MakeUniform(0, 2, 1, 4, 2, 2);
  CVGGenericImage2D heldOut = MakeTestImage<Grey8>(1, 1);
  // Thread A stops inside its output's Resize: the first barrier tells the main thread that A is
  // there, the second lets A go on. The hook has no first-call guard, so it counts on running
  // once; a second run would wait for a partner that never comes.
  TestBodyOf<Grey8>(heldOut)->onResize = std::make_shared<std::function<void()>>([&] {
    inside.arrive_and_wait();
    release.arrive_and_wait();
  });
  std::thread a([&] { CVGShiftPixelsOp(GreyInt(1)).Apply(heldIn, heldOut); });
  inside.arrive_and_wait();
  CVGGenericImage2D in =
      MakeImage<Grey8>(0, 3, 1, [](int x, int) { return Grey8(static_cast<std::uint8_t>(x)); });
  CVGGenericImage2D out = MakeUniform(0, 2, 1, 0);
  // Runs wholly between the two meetings, while A is still in its dispatch. heldOut is read only
  // after the join, when A has finished writing it.
  CVGShiftPixelsOp(GreyInt(10)).Apply(in, out);
  release.arrive_and_wait();
  a.join();
  ASSERT_EQ(out.Width(), 3);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(ChannelAt(out, x, 0, 0), 10 + x);
  EXPECT_EQ(ChannelAt(heldOut, 1, 1, 0), 5);
}

}  // namespace
