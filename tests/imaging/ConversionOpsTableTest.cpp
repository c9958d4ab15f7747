// Every operator over all 64 pairs of input and output pixel types, in every
// combination of memory and kind-1 bodies, against references computed here
// from the operators' formulas.

#include <gtest/gtest.h>

#include "imaging/CVGSetPrecisionOp.h"
#include "imaging/CVGSubImageExtractOp.h"
#include "imaging/CVGToGreyscaleOp.h"
#include "tests/imaging/ConversionOpsFixture.h"

namespace {

using namespace convtest;

// Runs each operator over the table of pixel type pairs and body kinds and compares the output
// with values worked out here. A traits type per operator says how to make it, whether the output
// shares the input's body, and what the pixels should be. RunPairTable asks the operator's own
// kServes which checks a pair gets: the expected result, or an untouched output followed by a pair
// that works. CheckFalseCodes lets a kind-1 body report type codes that no pixel type has.
template <class P>
constexpr int kPrec = CVGPixelTraits<P>::kPrecision;

// Each channel of the input landed in the output's precision.
template <class POut>
Plain Landed(const Plain& in, int x0, int y0, int w, int h) {
  // The window must lie inside the input, since At does not check its indexes. Channels the input
  // lacks stay 0 and are not compared by Equal.
  Plain out;
  out.w = w;
  out.h = h;
  out.channels = in.channels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::array<double, 3> p{};
      for (int c = 0; c < in.channels; ++c) p[c] = Land(in.At(x0 + x, y0 + y)[c], kPrec<POut>);
      out.px.push_back(p);
    }
  return out;
}

struct Precision {
  template <class PIn, class POut>
  static CVGSetPrecisionOp Make() {
    return CVGSetPrecisionOp(kPrec<POut>);
  }
  // When input and output types are equal there is nothing to convert, so the output is expected
  // to hold the input's own body.
  template <class PIn, class POut>
  static constexpr bool kShares = std::is_same_v<PIn, POut>;
  // The served pair that follows an unserved one.
  template <class PIn>
  using FollowUp = PIn;
  template <class PIn, class POut>
  static Plain Expected(const Plain& in) {
    return Landed<POut>(in, 0, 0, in.w, in.h);
  }
};

struct Greyscale {
  template <class PIn, class POut>
  static CVGToGreyscaleOp Make() {
    return CVGToGreyscaleOp();
  }
  template <class PIn, class POut>
  static constexpr bool kShares = std::is_same_v<PIn, POut>;
  // A grey type with the input's channel type. Expected yields one channel, so the follow-up
  // output has to be grey whether the input is grey or RGB.
  template <class PIn>
  using FollowUp = CVGPixel<CVGItCl, typename CVGPixelTraits<PIn>::Channel>;
  template <class PIn, class POut>
  static Plain Expected(const Plain& in) {
    // As a double this lies just below one third, and the sum runs blue, green, red. Both matter,
    // because the result is truncated: three times 7 comes out just under 7 and lands as 6 in 8
    // bits.
    const double w = 0.3333333333333333;
    Plain out;
    out.w = in.w;
    out.h = in.h;
    out.channels = 1;
    for (const auto& p : in.px) {
      const double v = in.channels == 3 ? (p[2] * w + p[1] * w) + p[0] * w : p[0];
      out.px.push_back({Land(v, kPrec<POut>), 0, 0});
    }
    return out;
  }
};

struct Crop {
  template <class PIn, class POut>
  static CVGSubImageExtractOp Make() {
    // Columns 1 to 4 and rows 0 to 1, both ends included, give the 4 x 2 window of Expected. The
    // shortest sample list has 6 values, so the window fits every input.
    return CVGSubImageExtractOp(1, 4, 0, 1);
  }
  template <class PIn, class POut>
  static constexpr bool kShares = false;
  template <class PIn>
  using FollowUp = PIn;
  template <class PIn, class POut>
  static Plain Expected(const Plain& in) {
    return Landed<POut>(in, 1, 0, 4, 2);
  }
};

template <class Traits>
void RunPairTable() {
  for (Kind inKind : {Kind::Memory, Kind::Test})
    for (Kind outKind : {Kind::Memory, Kind::Test})
      ForEachPixel([&]<class PIn>(PIn) {
        ForEachPixel([&]<class POut>(POut) {
          SCOPED_TRACE(Name<PIn>() + " (" + KindName(inKind) + ") to " + Name<POut>() + " (" +
                       KindName(outKind) + ")");
          auto op = Traits::template Make<PIn, POut>();
          const CVGGenericImage2D in = SampleImage<PIn>(inKind);
          const Plain inPlain = Read(in);
          CVGGenericImage2D out = MarkerImage<POut>(outKind);
          // The body's address shows later whether an unserved pair left the output alone, which
          // equal pixels would not prove.
          const __CVGGenericImage2D* before = out.Body();
          const Plain marker = Read(out);
          op.Apply(in, out);
          if constexpr (decltype(op)::template kServes<PIn, POut>) {
            constexpr bool shares = Traits::template kShares<PIn, POut>;
            EXPECT_TRUE(Equal(Read(out), Traits::template Expected<PIn, POut>(inPlain)));
            EXPECT_EQ(out.ColourClass(), CVGPixelTraits<POut>::kColourClass);
            EXPECT_EQ(out.Precision(), kPrec<POut>);
            EXPECT_EQ(out.SharesBodyWith(in), shares);
            // A shared body has two holders, in and out. Otherwise the operator must have let go
            // of the input when Apply returns.
            EXPECT_EQ(in.UseCount(), shares ? 2 : 1);
          } else {
            EXPECT_EQ(out.Body(), before);
            EXPECT_TRUE(Equal(Read(out), marker));
            EXPECT_EQ(in.UseCount(), 1);
            // The next apply of the class, with a served pair, works.
            using PNext = typename Traits::template FollowUp<PIn>;
            // Starts empty, so the expected pixels can only come from the second apply.
            CVGGenericImage2D next = MakeImage<PNext>(outKind, 0, 0);
            op.Apply(in, next);
            EXPECT_TRUE(Equal(Read(next), Traits::template Expected<PIn, PNext>(inPlain)));
          }
        });
      });
}

TEST(ConversionPairs, Precision) { RunPairTable<Precision>(); }
TEST(ConversionPairs, Greyscale) { RunPairTable<Greyscale>(); }
TEST(ConversionPairs, Crop) { RunPairTable<Crop>(); }

// Codes outside the known ones select nothing, on the input or the output.
template <class Op>
void CheckFalseCodes(Op op) {
  struct Row {
    const char* name;
    bool onInput;
    int colourClass, precision;
  };
  for (const Row& r : {Row{"input class 7", true, 7, 0}, Row{"input precision 9", true, 0, 9},
                       Row{"output class 7", false, 7, 0}, Row{"output precision 9", false, 0, 9}}) {
    SCOPED_TRACE(r.name);
    // The side with the false codes is the kind-1 image, because its reported codes can be set.
    CVGGenericImage2D in = SampleImage<GI>(r.onInput ? Kind::Test : Kind::Memory);
    CVGGenericImage2D out = MarkerImage<GI>(r.onInput ? Kind::Memory : Kind::Test);
    auto* body = TestBodyOf<GI>(r.onInput ? in : out);
    body->reportedColourClass = r.colourClass;
    body->reportedPrecision = r.precision;
    const __CVGGenericImage2D* before = out.Body();
    const Plain marker = Read(MarkerImage<GI>(Kind::Memory));
    op.Apply(in, out);
    EXPECT_EQ(out.Body(), before);
    EXPECT_EQ(out.Width(), 2);
    EXPECT_EQ(out.Height(), 1);
    // MarkerImage holds 42 and 43, so pixel (1, 0) is still 43 if nothing was written.
    EXPECT_EQ(static_cast<const __CVGArray2D<GI>*>(out.Body())->GetPixel(1, 0).value, 43);
    // A false input must not be read at all. For a false output the one read is the GetPixel just
    // above, so these two checks have to stay in this order.
    EXPECT_EQ(TestBodyOf<GI>(r.onInput ? in : out)->reads, r.onInput ? 0 : 1);
    // And the class still works afterwards.
    CVGGenericImage2D next = CVGMemoryArray2D<int>(0, 0);
    op.Apply(SampleImage<GI>(Kind::Memory), next);
    EXPECT_GT(next.Width(), 0);
  }
}

TEST(ConversionPairs, FalseCodesChangeNothing) {
  CheckFalseCodes(CVGSetPrecisionOp(2));
  CheckFalseCodes(CVGToGreyscaleOp());
  CheckFalseCodes(CVGSubImageExtractOp(0, 1, 0, 0));
}

}  // namespace
