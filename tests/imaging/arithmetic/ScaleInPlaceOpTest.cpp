/*
 * Checks the in-place scaling operator against a separate statement of its arithmetic. An int
 * factor selects integer mode, where int channels wrap at 32 bits; a double selects real mode,
 * where they saturate. Both modes clamp 8-bit channels to 0..255. The first test compares whole
 * images with RefScale, and later ones pin worked rows, copy-on-write, cloning and errors. The
 * last two throw from or pause a dispatch through a pixel hook, to show that it does not disturb a
 * later Apply or one on another thread.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "ArithmeticTestImages.h"
#include "imaging/arithmetic/CVGArithmeticChannel.h"
#include "imaging/arithmetic/CVGScaleInPlaceOp.h"

using namespace arith_test;

namespace {

// Reference channel products, straight from the rules: integer mode.
template <class T>
T RefScale(T p, int n) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    // The product is formed in 64 bits, so the clamp sees its true size: 255 x 2^24 is 4278190080
    // and becomes 255, while 255 x -2 is -510 and becomes 0.
    const long long v = static_cast<long long>(p) * n;
    return static_cast<T>(v < 0 ? 0 : v > 255 ? 255 : v);
  } else if constexpr (std::is_same_v<T, int>) {
    // Wraps by hand, since signed overflow in int is undefined. The remainder keeps the product's
    // sign, so a negative one is first moved up by 2^32; the upper half of the range then maps to
    // negative ints. 2147483647 x 2 leaves 4294967294, which becomes -2.
    long long v = (static_cast<long long>(p) * n) % 4294967296LL;
    if (v < 0) v += 4294967296LL;
    return static_cast<int>(v >= 2147483648LL ? v - 4294967296LL : v);
  } else if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(static_cast<double>(p) * n);
  } else {
    return p * n;
  }
}

// Real mode; grey int pixels keep the double product, RGB ones go through float.
template <class T>
T RefScale(T p, double f, bool grey) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    const float v = static_cast<float>(p * f);
    // Written as a negated test so that NaN gives 0 as well as negative products.
    if (!(v >= 0.0f)) return 0;
    return v > 255.0f ? 255 : static_cast<T>(std::trunc(v));
  } else if constexpr (std::is_same_v<T, int>) {
    double v = grey ? p * f : static_cast<double>(static_cast<float>(p * f));
    if (std::isnan(v)) return 0;
    // Truncation and saturation come before the cast, because converting an out-of-range double to
    // int is undefined.
    v = std::trunc(v);
    if (v > 2147483647.0) return std::numeric_limits<int>::max();
    if (v < -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
  } else {
    return static_cast<T>(p * f);
  }
}

// Edge values for each channel type; 16777217 is 2^24 + 1, the smallest positive int a float
// cannot hold. The lists have seven to nine entries, fewer than the 15 pixels of the table's
// images, so PixelFrom is given indexes past their end.
template <class T>
std::vector<T> ChannelValues() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return {0, 1, 3, 99, 100, 200, 255, 128};
  else if constexpr (std::is_same_v<T, int>)
    return {-7, 0, 1, 16777217, 2147483647, -2147483647 - 1, 300, -300, 1000000000};
  else if constexpr (std::is_same_v<T, float>)
    return {-1.5f, 0.0f, 2.9f, 254.9f, 1e30f, -3.25f, 16777215.0f};
  else
    return {-1.5, 0.0, 2.9, 1e300, 0.1, 3e9, -3e9, 16777217.0};
}

template <class P>
void ExpectPixelEq(const P& got, const P& want, const char* what) {
  if constexpr (CVGPixelTraits<P>::kChannels == 1) {
    EXPECT_EQ(got.value, want.value) << what;
  } else {
    EXPECT_EQ(got.r, want.r) << what;
    EXPECT_EQ(got.g, want.g) << what;
    EXPECT_EQ(got.b, want.b) << what;
  }
}

// Every pixel type, both modes and both forms against the reference.
TEST(ScaleInPlaceOp, TableOfEveryPixelTypeModeAndForm) {
  const std::vector<int> intFactors = {2, -3, 0, 16, 1 << 24};
  const std::vector<double> realFactors = {1.5, 0.9, -1.0, 2.56, 0.5, 1.0, 1e10};
  ForEachPixelType([&]<class P>(CVGPixelTag<P>) {
    using T = typename CVGPixelTraits<P>::Channel;
    constexpr bool grey = CVGPixelTraits<P>::kChannels == 1;
    const std::vector<T> values = ChannelValues<T>();
    for (int kind = 0; kind <= 1; ++kind) {
      // Pairs an operator with its matching reference, so one body serves both modes. A failed
      // ASSERT returns from this lambda only, and the remaining factors still run.
      auto check = [&](CVGScaleInPlaceOp op, auto ref) {
        const int w = 5, h = 3;
        auto at = [&](int x, int y) {
          return PixelFrom<P>(values, static_cast<std::size_t>(y * w + x));
        };
        CVGGenericImage2D image = MakeImage<P>(kind, w, h, at);
        op.Apply(image);
        ASSERT_EQ(image.Width(), w);
        ASSERT_EQ(image.StorageKind(), kind);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ExpectPixelEq(PixelAt<P>(image, x, y), CVGMapChannels<P>(at(x, y), ref),
                          op.IntegerMode() ? "integer mode" : "real mode");
      };
      for (int n : intFactors) check(CVGScaleInPlaceOp(n), [n](T c) { return RefScale(c, n); });
      for (double f : realFactors)
        check(CVGScaleInPlaceOp(f), [f](T c) { return RefScale(c, f, grey); });
    }
  });
}

// One product and its result. The flag says which factor counts, n or f; the other is left 0.
struct ScalePinnedRow {
  const char* name;
  bool integer;
  int n;
  double f;
  int in;
  int out;
};

TEST(ScaleInPlaceOp, PinnedValues) {
  // Grey 8-bit rows, then grey int rows.
  const ScalePinnedRow grey8[] = {
      {"100 x 2", true, 2, 0, 100, 200},          {"200 x 2", true, 2, 0, 200, 255},
      {"100 x 1.5", false, 0, 1.5, 100, 150},     {"200 x 1.5", false, 0, 1.5, 200, 255},
      {"3 x 0.9", false, 0, 0.9, 3, 2},           {"200 x -1.0", false, 0, -1.0, 200, 0},
      {"99 x 2.56", false, 0, 2.56, 99, 253},     {"255 x -2", true, -2, 0, 255, 0},
      {"255 x 2^24", true, 1 << 24, 0, 255, 255},
  };
  for (int kind = 0; kind <= 1; ++kind)
    for (const ScalePinnedRow& row : grey8) {
      CVGGenericImage2D image = MakeImage<Grey8>(
          kind, 1, 1, [&](int, int) { return Grey8(static_cast<std::uint8_t>(row.in)); });
      // The conditional chooses between two operators, not two numbers: an int and a double in one
      // conditional would both become double, and integer rows would run in real mode.
      CVGScaleInPlaceOp op = row.integer ? CVGScaleInPlaceOp(row.n) : CVGScaleInPlaceOp(row.f);
      op.Dispatch(image);
      EXPECT_EQ(PixelAt<Grey8>(image, 0, 0).value, row.out) << row.name << " kind " << kind;
    }

  // Truncation goes toward zero, so -7 x 0.5 = -3.5 gives -3, not -4. Int overflow depends on the
  // mode: integer mode wraps to -2 where real mode stops at 2147483647.
  const ScalePinnedRow greyInt[] = {
      {"-7 x 0.5", false, 0, 0.5, -7, -3},
      {"2147483647 x 2 wraps", true, 2, 0, 2147483647, -2},
      {"16777217 x 1.0 in double", false, 0, 1.0, 16777217, 16777217},
      {"2e9 x 1.5 saturates", false, 0, 1.5, 2000000000, 2147483647},
  };
  for (const ScalePinnedRow& row : greyInt) {
    CVGGenericImage2D image =
        MakeImage<GreyInt>(0, 1, 1, [&](int, int) { return GreyInt(row.in); });
    CVGScaleInPlaceOp op = row.integer ? CVGScaleInPlaceOp(row.n) : CVGScaleInPlaceOp(row.f);
    op.Dispatch(image);
    EXPECT_EQ(PixelAt<GreyInt>(image, 0, 0).value, row.out) << row.name;
  }

  // An RGB int pixel goes through floats: 16777217 becomes 16777216.
  CVGGenericImage2D rgb =
      MakeImage<RGBInt>(1, 1, 1, [](int, int) { return RGBInt(16777217, -7, 3); });
  CVGScaleInPlaceOp(1.0).Dispatch(rgb);
  EXPECT_EQ(PixelAt<RGBInt>(rgb, 0, 0), RGBInt(16777216, -7, 3));
}

// The portable-anymap reader's rescale: integer factor 256 / (maxval + 1)
// where that divides, else the real factor 256.0 / (maxval + 1).
TEST(ScaleInPlaceOp, AnymapRescaleRows) {
  struct Row {
    int maxval;
    int sample;
    int expected;
  };
  // Maxval 7 gives the factor 256 / 8 = 32, so 7 becomes 224. 101 does not divide 256, so for
  // maxval 100 the factor 256.0 / 101 turns 100 into 253.47 and 50 into 126.73, and both are
  // truncated.
  const Row rows[] = {{1, 1, 128},     {1, 0, 0},       {7, 7, 224},    {15, 15, 240},
                      {127, 127, 254}, {100, 100, 253}, {100, 50, 126}, {0, 0, 0},
                      {200, 200, 254}, {254, 254, 254}};
  for (const Row& row : rows) {
    const bool integer = 256 % (row.maxval + 1) == 0;
    CVGScaleInPlaceOp op = integer ? CVGScaleInPlaceOp(256 / (row.maxval + 1))
                                   : CVGScaleInPlaceOp(256.0 / (row.maxval + 1));
    const auto s = static_cast<std::uint8_t>(row.sample);
    CVGGenericImage2D grey = MakeImage<Grey8>(0, 2, 1, [&](int, int) { return Grey8(s); });
    CVGGenericImage2D rgb = MakeImage<RGB8>(0, 1, 2, [&](int, int) { return RGB8(s, s, 0); });
    op.Dispatch(grey);
    op.Dispatch(rgb);
    EXPECT_EQ(PixelAt<Grey8>(grey, 1, 0).value, row.expected) << "maxval " << row.maxval;
    const auto e = static_cast<std::uint8_t>(row.expected);
    EXPECT_EQ(PixelAt<RGB8>(rgb, 0, 1), RGB8(e, e, 0)) << "maxval " << row.maxval;
  }
}

TEST(ScaleInPlaceOp, SharersKeepTheirPixelsAndEmptyImagesStayEmpty) {
  for (int kind = 0; kind <= 1; ++kind) {
    CVGGenericImage2D image = MakeImage<Grey8>(
        kind, 2, 2, [](int x, int y) { return Grey8(static_cast<std::uint8_t>(10 * y + x)); });
    // The copy shares the body, so Apply has to detach image before it writes: pixel (1, 1) goes
    // from 11 to 33 in image and stays 11 in sharer.
    const CVGGenericImage2D sharer = image;
    CVGScaleInPlaceOp(3).Apply(image);
    EXPECT_FALSE(image.SharesBodyWith(sharer));
    EXPECT_EQ(PixelAt<Grey8>(image, 1, 1).value, 33);
    EXPECT_EQ(PixelAt<Grey8>(sharer, 1, 1).value, 11);
    EXPECT_EQ(sharer.UseCount(), 1);
    EXPECT_EQ(image.UseCount(), 1);

    CVGGenericImage2D empty = MakeImage<RGBInt>(kind, 0, 0);
    CVGScaleInPlaceOp(2.5).Apply(empty);
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Height(), 0);
  }

  // A body the caller alone holds is scaled where it is.
  CVGGenericImage2D alone = MakeImage<Grey8>(0, 4, 4);
  const __CVGGenericImage2D* before = alone.Body();
  CVGScaleInPlaceOp(2).Apply(alone);
  EXPECT_EQ(alone.Body(), before);
}

TEST(ScaleInPlaceOp, CloneKeepsModeAndFactor) {
  // The operators cloned from are temporaries, gone by the next statement, so each clone must
  // carry its mode and factor itself.
  std::unique_ptr<CVGInPlaceImageOp> integer(CVGScaleInPlaceOp(7).Clone());
  std::unique_ptr<CVGInPlaceImageOp> real(CVGScaleInPlaceOp(0.25).Clone());
  auto* i = dynamic_cast<CVGScaleInPlaceOp*>(integer.get());
  auto* r = dynamic_cast<CVGScaleInPlaceOp*>(real.get());
  ASSERT_TRUE(i && r);
  EXPECT_TRUE(i->IntegerMode());
  EXPECT_EQ(i->IntegerFactor(), 7);
  EXPECT_FALSE(r->IntegerMode());
  EXPECT_EQ(r->RealFactor(), 0.25);
  CVGGenericImage2D image = MakeImage<GreyInt>(0, 1, 1, [](int, int) { return GreyInt(8); });
  // Both calls go through the base class: 8 x 7 = 56 in integer mode, then 56 x 0.25 = 14 in real
  // mode.
  integer->Apply(image);
  real->Apply(image);
  EXPECT_EQ(PixelAt<GreyInt>(image, 0, 0).value, 14);
}

TEST(ScaleInPlaceOp, ImageWithoutBodyIsAProgrammingError) {
  CVGGenericImage2D none;
  ExpectCVGException([&] { CVGScaleInPlaceOp(2).Apply(none); }, "programming error");
}

TEST(ScaleInPlaceOp, FlagRecoversAfterAnAllocationFailure) {
  auto* body = new SetPixelHookBody<Grey8>(2, 2, Grey8(5));
  // The exception leaves from inside the dispatch. The second Apply uses a new operator, so only
  // state that outlives one operator object could spoil it.
  body->onSetPixel = [] { throw std::bad_alloc(); };
  CVGGenericImage2D failing(body);
  EXPECT_THROW(CVGScaleInPlaceOp(2).Apply(failing), std::bad_alloc);

  CVGGenericImage2D next = MakeImage<Grey8>(0, 2, 2, [](int, int) { return Grey8(5); });
  CVGScaleInPlaceOp(2).Apply(next);
  EXPECT_EQ(PixelAt<Grey8>(next, 1, 1).value, 10);
}

// Thread A is held inside a scaling dispatch while thread B scales another
// image: B's result must be complete.
TEST(ScaleInPlaceOp, ConcurrentApplyOnAnotherThreadRuns) {
  std::barrier inside(2);
  std::barrier release(2);
  auto* body = new SetPixelHookBody<Grey8>(2, 2, Grey8(5));
  CVGGenericImage2D held(body);
  bool first = true;
  body->onSetPixel = [&] {
    // Only the first hooked call waits. A later one would wait at a barrier whose other party has
    // already moved on, and thread A would never finish.
    if (!std::exchange(first, false)) return;
    inside.arrive_and_wait();
    release.arrive_and_wait();
  };
  std::thread a([&] { CVGScaleInPlaceOp(2).Apply(held); });
  inside.arrive_and_wait();
  CVGGenericImage2D other =
      MakeImage<Grey8>(0, 3, 1, [](int x, int) { return Grey8(static_cast<std::uint8_t>(x + 1)); });
  // A is let go only after this call, so an Apply that waited for A would hang the test here
  // rather than fail it.
  CVGScaleInPlaceOp(2).Apply(other);
  release.arrive_and_wait();
  a.join();
  for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt<Grey8>(other, x, 0).value, 2 * (x + 1));
  EXPECT_EQ(PixelAt<Grey8>(held, 1, 1).value, 10);
}

}  // namespace
