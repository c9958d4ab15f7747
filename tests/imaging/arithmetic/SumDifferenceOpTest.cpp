// Tables shared by the two-input operators (difference and sum): reference
// tables over every pair, promotion, copy-on-write, checks of the inputs,
// flag recovery and threads.

#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "ArithmeticReference.h"
#include "ArithmeticTestImages.h"
#include "imaging/arithmetic/CVGImageDifferenceOp.h"
#include "imaging/arithmetic/CVGImageSumOp.h"

using namespace arith_test;

namespace {

// Describes subtraction to the shared tests. Integer channels are subtracted exactly in 64 bits,
// so 2147483647 - (-1) reaches RefStoreExact as 2147483648. Real channels are subtracted in the
// pixel's own type, so a float difference is rounded to float even when the output is double.
struct Difference {
  using Op = CVGImageDifferenceOp;
  // Says whether a second input larger than the first is accepted. The tests also read it to tell
  // the two operators apart when they choose an expected value.
  static constexpr bool kSecondMayBeLarger = false;
  template <class To, class T>
  static To Ref(T a, T b) {
    if constexpr (std::is_integral_v<T>)
      return RefStoreExact<To>(static_cast<long long>(a) - static_cast<long long>(b));
    else
      return RefStoreReal<To>(static_cast<T>(a - b));
  }
};

// Differs from Difference in one rule besides the sign: an integer sum passes through RefWrap32
// before it is stored, and this happens whatever the output type is.
struct Sum {
  using Op = CVGImageSumOp;
  static constexpr bool kSecondMayBeLarger = true;
  template <class To, class T>
  static To Ref(T a, T b) {
    if constexpr (std::is_integral_v<T>)
      return RefStoreExact<To>(RefWrap32(static_cast<long long>(a) + static_cast<long long>(b)));
    else
      return RefStoreReal<To>(static_cast<T>(a + b));
  }
};

// Applies Ref channel by channel. Both pixels have one type, because the operators bring mixed
// inputs to a common precision first. To is given explicitly, while T is deduced from the channel
// values.
template <class Traits, CVGPixelType POut, CVGPixelType PIn>
POut RefPixel(const PIn& a, const PIn& b) {
  using To = typename CVGPixelTraits<POut>::Channel;
  if constexpr (CVGPixelTraits<PIn>::kChannels == 1)
    return POut(Traits::template Ref<To>(a.value, b.value));
  else
    return POut(Traits::template Ref<To>(a.r, b.r), Traits::template Ref<To>(a.g, b.g),
                Traits::template Ref<To>(a.b, b.b));
}

// Holds no state; GoogleTest runs each TYPED_TEST below once per entry of Ops, with TypeParam set
// to Difference or Sum.
template <class Traits>
class SumAndDifference : public ::testing::Test {};

struct OpNames {
  template <class T>
  static std::string GetName(int) {
    // Whatever is not Difference is named Sum, so a third entry in Ops would need a branch of its
    // own here.
    return std::is_same_v<T, Difference> ? "Difference" : "Sum";
  }
};
using Ops = ::testing::Types<Difference, Sum>;
TYPED_TEST_SUITE(SumAndDifference, Ops, OpNames);

// Every served pair (8 input types x 4 output precisions) in the memory form
// and the general form, against the reference; outputs start at another size.
TYPED_TEST(SumAndDifference, ReferenceTableOverEveryPairAndForm) {
  using Op = typename TypeParam::Op;
  ForEachPixelType([&]<class PIn>(CVGPixelTag<PIn>) {
    using T = typename CVGPixelTraits<PIn>::Channel;
    // Both lists are read at the same index, so entry i of the first meets entry i of the second.
    // Row 1 passes PixelFrom indexes from w on, past the end of the first list.
    const ChannelPairs<T> pairs = PairsFor<T>();
    const int w = static_cast<int>(pairs.first.size()), h = 2;
    auto a = [&](int x, int y) {
      return PixelFrom<PIn>(pairs.first, static_cast<std::size_t>(y * w + x));
    };
    auto b = [&](int x, int y) {
      return PixelFrom<PIn>(pairs.second, static_cast<std::size_t>(y * w + x));
    };
    ForEachPixelType([&]<class POut>(CVGPixelTag<POut>) {
      // Pairs of different colour classes have no reference value and are dropped at compile time.
      if constexpr (CVGSameColourClass<PIn, POut>) {
        for (int kind = 0; kind <= 1; ++kind) {
          CVGGenericImage2D first = MakeImage<PIn>(kind, w, h, a);
          CVGGenericImage2D second = MakeImage<PIn>(kind, w, h, b);
          CVGGenericImage2D out = MakeImage<POut>(kind, 3, 5);
          Op().Apply(first, second, out);
          ASSERT_EQ(out.Width(), w);
          ASSERT_EQ(out.Height(), h);
          ASSERT_EQ(out.StorageKind(), kind);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              const POut want = RefPixel<TypeParam, POut>(a(x, y), b(x, y));
              const POut got = PixelAt<POut>(out, x, y);
              EXPECT_TRUE(SamePixel(got, want))
                  << "in " << CVGPixelTraits<PIn>::kColourClass << "/"
                  << CVGPixelTraits<PIn>::kPrecision << " out precision "
                  << CVGPixelTraits<POut>::kPrecision << " kind " << kind << " at " << x << ": got "
                  << Show(got) << ", want " << Show(want);
            }
        }
      }
    });
  });
}

// Inputs of two precisions meet at the larger one; results equal those of
// inputs already at that precision.
TYPED_TEST(SumAndDifference, MixedPrecisionsArePromotedToTheLarger) {
  using Op = typename TypeParam::Op;
  CVGGenericImage2D c = MakeImage<Grey8>(
      0, 3, 1, [](int x, int) { return Grey8(static_cast<std::uint8_t>(100 * x + 1)); });
  CVGGenericImage2D f = MakeImage<GreyFloat>(
      0, 3, 1, [](int x, int) { return GreyFloat(0.25f + static_cast<float>(x)); });
  Op op;
  CVGGenericImage2D out = op.CreateOutput(c, f);
  ASSERT_EQ(out.Precision(), 3);
  op.Apply(c, f, out);
  for (int x = 0; x < 3; ++x) {
    // The columns pair 1 with 0.25, 101 with 1.25 and 201 with 2.25. These sums and differences
    // are exact in float, such as 102.25 and 99.75 in the middle, so they can be compared for
    // equality.
    const float cv = static_cast<float>(100 * x + 1), fv = 0.25f + static_cast<float>(x);
    EXPECT_EQ(PixelAt<GreyFloat>(out, x, 0).value,
              (TypeParam::kSecondMayBeLarger ? cv + fv : cv - fv));
  }

  // int with double: the int image is promoted to double.
  CVGGenericImage2D i =
      MakeImage<RGBInt>(0, 1, 1, [](int, int) { return RGBInt(16777217, -3, 5); });
  CVGGenericImage2D d =
      MakeImage<RGBDouble>(0, 1, 1, [](int, int) { return RGBDouble(0.5, 0.5, 0.5); });
  CVGGenericImage2D outD = op.CreateOutput(i, d);
  op.Apply(i, d, outD);
  // The red channel shows that nothing goes through float, which would turn 16777217 into
  // 16777216: the sum must be 16777217.5 and the difference 16777216.5.
  const double s = TypeParam::kSecondMayBeLarger ? 0.5 : -0.5;
  EXPECT_EQ(PixelAt<RGBDouble>(outD, 0, 0), RGBDouble(16777217 + s, -3 + s, 5 + s));
}

// Two inputs already at the common precision reach the typed routine as the
// caller's own bodies; an int input beside a double one does not (it is
// copied to double), while the double input does.
TYPED_TEST(SumAndDifference, PromotionCopiesOnlyWhatItMustConvert) {
  using Op = typename TypeParam::Op;
  // Reports how many handles share each input's body at the moment the typed routine resizes its
  // output. The images come in by value, so the caller's handle and this lambda's already make two
  // before the operator adds its own. The hook refers to locals of this call and stays installed
  // afterwards, so each call needs a fresh output.
  auto countsSeenByRoutine = [](CVGGenericImage2D in1, CVGGenericImage2D in2, CVGGenericImage2D out,
                                const auto& outBody) {
    std::pair<int, int> counts{0, 0};
    outBody->onResize = std::make_shared<std::function<void()>>([&] {
      counts = {in1.UseCount(), in2.UseCount()};
    });
    Op().Apply(in1, in2, out);
    return counts;
  };
  CVGGenericImage2D a8 = MakeImage<Grey8>(0, 2, 2), b8 = MakeImage<Grey8>(0, 2, 2);
  CVGGenericImage2D outInt = MakeTestImage<GreyInt>(1, 1);
  const auto [ca, cb] = countsSeenByRoutine(a8, b8, outInt, TestBodyOf<GreyInt>(outInt));
  EXPECT_EQ(ca, cb);
  // More than 2 means that the operator's own handles point at the caller's body, so the routine
  // was not given a copy.
  EXPECT_GT(ca, 2);

  CVGGenericImage2D i = MakeImage<GreyInt>(0, 2, 2), d = MakeImage<GreyDouble>(0, 2, 2);
  CVGGenericImage2D outDouble = MakeTestImage<GreyDouble>(1, 1);
  const auto [ci, cd] = countsSeenByRoutine(i, d, outDouble, TestBodyOf<GreyDouble>(outDouble));
  EXPECT_EQ(cd, ca);
  // The routine holds the converted copy of the int image, which leaves fewer handles on the
  // original. The double image has the same count as an input in the case without promotion.
  EXPECT_LT(ci, cd);
  // Nothing of the promotion is left behind.
  EXPECT_EQ(a8.UseCount(), 1);
  EXPECT_EQ(i.UseCount(), 1);
  EXPECT_EQ(d.UseCount(), 1);
}

// One image as both inputs and as output: the result is computed from the old
// pixels, and other holders of the old body keep them.
TYPED_TEST(SumAndDifference, OneImageAsBothInputsAndOutput) {
  using Op = typename TypeParam::Op;
  for (int kind = 0; kind <= 1; ++kind) {
    CVGGenericImage2D a =
        MakeImage<RGBInt>(kind, 2, 2, [](int x, int y) { return RGBInt(x, y, -7); });
    const CVGGenericImage2D sharer = a;
    // Apply takes its inputs by value, so their handles keep the old body alive while a receives a
    // new one. Pixel (1, 1, -7) gives (2, 2, -14) as a sum and zeros as a difference, which is the
    // factor k below.
    Op().Apply(a, a, a);
    EXPECT_FALSE(a.SharesBodyWith(sharer));
    const int k = TypeParam::kSecondMayBeLarger ? 2 : 0;
    EXPECT_EQ(PixelAt<RGBInt>(a, 1, 1), RGBInt(k, k, -7 * k));
    EXPECT_EQ(PixelAt<RGBInt>(sharer, 1, 1), RGBInt(1, 1, -7));
    EXPECT_EQ(sharer.UseCount(), 1);
  }
}

// An output of the other colour class is left as it was; the next served
// apply works.
TYPED_TEST(SumAndDifference, OutputOfTheOtherColourClassIsLeftAlone) {
  using Op = typename TypeParam::Op;
  for (int kind = 0; kind <= 1; ++kind) {
    CVGGenericImage2D grey = MakeImage<Grey8>(kind, 4, 3, [](int, int) { return Grey8(9); });
    CVGGenericImage2D rgbOut =
        MakeImage<RGBInt>(kind, 2, 1, [](int, int) { return RGBInt(1, 2, 3); });
    const __CVGGenericImage2D* body = rgbOut.Body();
    // Returns without an exception. The unchanged body pointer shows that the output was not
    // replaced, and its width that it was not resized.
    Op().Apply(grey, grey, rgbOut);
    EXPECT_EQ(rgbOut.Body(), body);
    EXPECT_EQ(rgbOut.Width(), 2);
    EXPECT_EQ(PixelAt<RGBInt>(rgbOut, 1, 0), RGBInt(1, 2, 3));

    CVGGenericImage2D rgb = MakeImage<RGB8>(kind, 1, 1, [](int, int) { return RGB8(1, 2, 3); });
    CVGGenericImage2D greyOut =
        MakeImage<GreyDouble>(kind, 1, 1, [](int, int) { return GreyDouble(0.5); });
    Op().Apply(rgb, rgb, greyOut);
    EXPECT_EQ(PixelAt<GreyDouble>(greyOut, 0, 0).value, 0.5);

    CVGGenericImage2D greyIntOut = MakeImage<GreyInt>(kind, 1, 1);
    // The two skipped calls must not block this one, which grows the output from 1 x 1 to 4 x 3
    // and stores 9 + 9 or 9 - 9.
    Op().Apply(grey, grey, greyIntOut);
    EXPECT_EQ(greyIntOut.Width(), 4);
    EXPECT_EQ(PixelAt<GreyInt>(greyIntOut, 3, 2).value, TypeParam::kSecondMayBeLarger ? 18 : 0);
  }
}

// A second input of the other colour class, or of a size the operator cannot
// read, is refused; the output is not touched.
TYPED_TEST(SumAndDifference, MismatchedSecondInputIsRefused) {
  using Op = typename TypeParam::Op;
  struct Case {
    const char* name;
    int colourClass, width, height;
    bool refusedBySum;
  };
  // Sizes are judged against a first input of 4 x 3. The sum accepts a second image that covers
  // the first, such as 5 x 3, and refuses one that falls short in either direction. The difference
  // demands equal sizes, so it refuses all six rows.
  const Case cases[] = {{"other class", 3, 4, 3, true}, {"narrower", 2, 3, 3, true},
                        {"lower", 2, 4, 2, true},       {"wider", 2, 5, 3, false},
                        {"higher", 2, 4, 4, false},     {"larger both ways", 2, 9, 9, false}};
  for (int kind = 0; kind <= 1; ++kind)
    for (const Case& c : cases) {
      CVGGenericImage2D first = MakeImage<GreyInt>(kind, 4, 3);
      CVGGenericImage2D second = c.colourClass == 2 ? MakeImage<GreyInt>(kind, c.width, c.height)
                                                    : MakeImage<RGBInt>(kind, c.width, c.height);
      CVGGenericImage2D out = MakeImage<GreyInt>(kind, 1, 1);
      const bool refused = TypeParam::kSecondMayBeLarger ? c.refusedBySum : true;
      if (!refused) {
        EXPECT_NO_THROW(Op().Apply(first, second, out)) << c.name;
        continue;
      }
      ExpectCVGException([&] { Op().Apply(first, second, out); }, "illegal image sizes", c.name);
      // A resize to the first input would have made the output 4 wide, so a width of 1 shows that
      // the refusal came earlier.
      EXPECT_EQ(out.Width(), 1) << c.name;
    }
}

TYPED_TEST(SumAndDifference, ImagesWithoutBodies) {
  using Op = typename TypeParam::Op;
  CVGGenericImage2D image =
      MakeImage<GreyFloat>(0, 2, 2, [](int x, int) { return GreyFloat(static_cast<float>(x)); });
  CVGGenericImage2D none;
  CVGGenericImage2D out = MakeImage<GreyFloat>(0, 1, 1);
  ExpectCVGException([&] { Op().Apply(none, image, out); }, "programming error");
  ExpectCVGException([&] { Op().Apply(image, none, out); }, "programming error");
  ExpectCVGException([&] { Op().CreateOutput(none, image); }, "programming error");

  // A missing output is made by CreateOutput: precision at least int.
  CVGGenericImage2D made;
  Op().Apply(image, image, made);
  ASSERT_TRUE(made.HasBody());
  EXPECT_EQ(made.Precision(), 3);
  EXPECT_EQ(made.Width(), 2);
  EXPECT_EQ(PixelAt<GreyFloat>(made, 1, 1).value, TypeParam::kSecondMayBeLarger ? 2.0f : 0.0f);
}

TYPED_TEST(SumAndDifference, CreateOutputAndClone) {
  using Op = typename TypeParam::Op;
  // Class, precision, width and height of the first image, then of the second, followed by the
  // class and precision expected of the output.
  struct Case {
    int c1, p1, w1, h1, c2, p2, w2, h2;
    int colourClass, precision;
  };
  // The output takes class and size from the first image and the larger precision, but at least
  // int: 1 and 1 give 2, while 1 and 3 give 3. Sizes are not compared here, so 640 x 480 beside 10
  // x 10 is accepted even for the difference, whose Apply would refuse it.
  const Case cases[] = {
      {2, 1, 640, 480, 2, 1, 640, 480, 2, 2},  // two 8-bit images give int
      {3, 1, 640, 480, 3, 3, 10, 10, 3, 3},   {2, 4, 7, 5, 2, 2, 7, 5, 2, 4},
      {2, 2, 3, 3, 2, 1, 3, 3, 2, 2},         {3, 3, 2, 9, 2, 4, 1, 1, 3, 4},
  };
  Op op;
  for (const Case& c : cases) {
    CVGGenericImage2D out = op.CreateOutput(MakeGenericImage2D(c.c1, c.p1, 0, c.w1, c.h1),
                                            MakeGenericImage2D(c.c2, c.p2, 0, c.w2, c.h2));
    EXPECT_EQ(out.ColourClass(), c.colourClass);
    EXPECT_EQ(out.Precision(), c.precision);
    EXPECT_EQ(out.Width(), c.w1);
    EXPECT_EQ(out.Height(), c.h1);
    EXPECT_EQ(out.StorageKind(), 0);
  }
  std::unique_ptr<CVGBinaryImageOp> clone(op.Clone());
  EXPECT_NE(dynamic_cast<Op*>(clone.get()), nullptr);
}

// A failure inside the typed routine (the output's Resize) leaves the
// operator usable.
TYPED_TEST(SumAndDifference, FlagRecoversAfterAnAllocationFailure) {
  using Op = typename TypeParam::Op;
  CVGGenericImage2D in = MakeImage<Grey8>(0, 2, 2, [](int, int) { return Grey8(4); });
  CVGGenericImage2D failing = MakeTestImage<GreyInt>(1, 1);
  TestBodyOf<GreyInt>(failing)->onResize =
      std::make_shared<std::function<void()>>([] { throw std::bad_alloc(); });
  // Each Apply works on a temporary operator, so only state shared between objects could carry the
  // failure into the second call.
  EXPECT_THROW(Op().Apply(in, in, failing), std::bad_alloc);

  CVGGenericImage2D out = MakeImage<GreyInt>(0, 1, 1);
  Op().Apply(in, in, out);
  EXPECT_EQ(out.Width(), 2);
  EXPECT_EQ(PixelAt<GreyInt>(out, 1, 1).value, TypeParam::kSecondMayBeLarger ? 8 : 0);
}

// Thread A is held inside a dispatch of the operator while thread B applies
// the same operator class to other images: B's result must be complete.
TYPED_TEST(SumAndDifference, ConcurrentApplyOnAnotherThreadRuns) {
  using Op = typename TypeParam::Op;
  std::barrier inside(2), release(2);
  CVGGenericImage2D heldIn = MakeImage<Grey8>(0, 2, 2, [](int, int) { return Grey8(4); });
  CVGGenericImage2D heldOut = MakeTestImage<GreyInt>(1, 1);
  // Thread A meets the main thread twice from inside its output's Resize. This relies on the hook
  // running once per Apply; a second run would wait for a partner that never comes.
  TestBodyOf<GreyInt>(heldOut)->onResize = std::make_shared<std::function<void()>>([&] {
    inside.arrive_and_wait();
    release.arrive_and_wait();
  });
  std::thread a([&] { Op().Apply(heldIn, heldIn, heldOut); });
  inside.arrive_and_wait();
  CVGGenericImage2D in1 = MakeImage<Grey8>(
      0, 3, 1, [](int x, int) { return Grey8(static_cast<std::uint8_t>(10 * x)); });
  CVGGenericImage2D in2 = MakeImage<Grey8>(0, 3, 1, [](int, int) { return Grey8(1); });
  CVGGenericImage2D out = MakeImage<GreyInt>(0, 1, 1);
  // Has to finish before A is released, so an Apply that waited for A would hang the test. The
  // first column gives 0 - 1 = -1 for the difference, a value only a signed output can hold.
  Op().Apply(in1, in2, out);
  release.arrive_and_wait();
  a.join();
  ASSERT_EQ(out.Width(), 3);
  for (int x = 0; x < 3; ++x)
    EXPECT_EQ(PixelAt<GreyInt>(out, x, 0).value,
              TypeParam::kSecondMayBeLarger ? 10 * x + 1 : 10 * x - 1);
  EXPECT_EQ(PixelAt<GreyInt>(heldOut, 1, 1).value, TypeParam::kSecondMayBeLarger ? 8 : 0);
}

// The default output of the operator interface (the larger precision, no
// lower bound).
class PlainBinaryOp : public CVGBinaryImageOp {
public:
  // Empty because the test below never applies it; the class serves to reach the base class's
  // CreateOutput.
  void Apply(CVGGenericImage2D, CVGGenericImage2D, CVGGenericImage2D&) override {}
  // The caller owns the new object, as with the clones held in unique_ptr above.
  CVGBinaryImageOp* Clone() const override { return new PlainBinaryOp(); }
};

// Class and size come from the first image and precision is the larger of the two, without the
// lift to int that the sum and difference add: two 8-bit inputs give precision 1 here and 2 there.
// The last case pairs RGB int with grey double and still gets RGB double, so differing colour
// classes are not refused at this point.
TEST(SumDifferenceBase, DefaultCreateOutput) {
  PlainBinaryOp op;
  CVGGenericImage2D a =
      op.CreateOutput(MakeGenericImage2D(2, 1, 0, 7, 3), MakeGenericImage2D(2, 3, 0, 1, 1));
  EXPECT_EQ(a.ColourClass(), 2);
  EXPECT_EQ(a.Precision(), 3);
  EXPECT_EQ(a.Width(), 7);
  EXPECT_EQ(a.Height(), 3);
  CVGGenericImage2D b =
      op.CreateOutput(MakeGenericImage2D(3, 1, 0, 640, 480), MakeGenericImage2D(3, 4, 0, 10, 10));
  EXPECT_EQ(b.ColourClass(), 3);
  EXPECT_EQ(b.Precision(), 4);
  EXPECT_EQ(b.Width(), 640);
  EXPECT_EQ(b.Height(), 480);
  CVGGenericImage2D c =
      op.CreateOutput(MakeGenericImage2D(2, 1, 0, 2, 2), MakeGenericImage2D(2, 1, 0, 2, 2));
  EXPECT_EQ(c.Precision(), 1);
  CVGGenericImage2D d =
      op.CreateOutput(MakeGenericImage2D(3, 2, 0, 2, 2), MakeGenericImage2D(2, 4, 0, 1, 1));
  EXPECT_EQ(d.ColourClass(), 3);
  EXPECT_EQ(d.Precision(), 4);
}

}  // namespace
