/*
 * Exercises the dispatch of one-input image operators through a small operator that adds 1 to int
 * intensity images. Apply hands the generic images to DispatchApply, which picks the typed
 * overload for memory or general storage, and both overloads end in Run. The call counters show
 * which path was taken, or that none was. The tests cover a missing output, a missing input, an
 * unserved pixel pair, an apply from inside the dispatch, and cloning.
 */
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "imaging/CVGUnaryImageOp.h"
#include "tests/support/TestImageBody.h"

namespace {

using GreyInt = CVGPixelOf<CVGItCl, int>;

// Writes input + 1 into an int output; serves intensity int to intensity int
// only. Counts its typed calls and may apply itself from inside.
class AddOneOp : public CVGUnaryImageOp {
public:
  static constexpr const char* kName = "AddOneOp";
  // Pairs for which this is false never reach ApplyTyped, so the output stays untouched.
  template <class PIn, class POut>
  static constexpr bool kServes = std::is_same_v<PIn, GreyInt> && std::is_same_v<POut, GreyInt>;

  void Apply(CVGGenericImage2D in, CVGGenericImage2D& out) override { DoApply(in, out); }
  void DoApply(CVGGenericImage2D in, CVGGenericImage2D& out) { DispatchApply(*this, in, out); }
  CVGUnaryImageOp* Clone() const override { return new AddOneOp(*this); }

  template <class PIn, class POut>
  void ApplyTyped(CVGArray2D<PIn> in, CVGGenericImage2D& out) {
    ++generalCalls;
    Run(in, out);
  }
  template <class PIn, class POut>
  void ApplyTyped(CVGMemoryArray2D<PIn> in, CVGGenericImage2D& out) {
    ++memoryCalls;
    Run(in, out);
  }

  int generalCalls = 0;
  int memoryCalls = 0;
  bool reenter = false;

private:
  void Run(const CVGArray2D<GreyInt>& in, CVGGenericImage2D& out) {
    if (reenter) {
      // A second handle on the output goes to the nested call, so out itself is not passed while
      // Run is still using it.
      CVGGenericImage2D inner = out;
      Apply(in, inner);  // refused: this class is already dispatching here
    }
    CVGArray2D<GreyInt> view(out);
    // Drops out's handle before resizing, so view does not share the body with it while it is
    // resized and written; the last line hands the result back.
    out = CVGGenericImage2D();
    view.Resize(in.Width(), in.Height());
    for (int y = 0; y < in.Height(); ++y)
      for (int x = 0; x < in.Width(); ++x) view.SetPixel(x, y, GreyInt(in.GetPixel(x, y).value + 1));
    out = view;
  }
};

// Values count up row by row, so pixel (x, y) holds y * w + x.
CVGMemoryArray2D<int> Ramp(int w, int h) {
  CVGMemoryArray2D<int> image(w, h);
  for (int i = 0; i < w * h; ++i) image.begin()[i].value = i;
  return image;
}

TEST(UnaryImageOp, MissingOutputIsMadeByCreateOutput) {
  AddOneOp op;
  CVGGenericImage2D out;
  op.Apply(Ramp(3, 2), out);
  ASSERT_TRUE(out.HasBody());
  EXPECT_EQ(out.Width(), 3);
  EXPECT_EQ(out.Height(), 2);
  // Pixel (2, 1) of the 3 x 2 ramp is 1 x 3 + 2 = 5, plus 1.
  EXPECT_EQ(CVGArray2D<int>(out).GetPixel(2, 1).value, 6);
  EXPECT_EQ(op.memoryCalls, 1);
  EXPECT_EQ(op.generalCalls, 0);
}

TEST(UnaryImageOp, DefaultCreateOutputHasTheInputsTypeAndSize) {
  AddOneOp op;
  const CVGGenericImage2D rgb = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, float>>(4, 5);
  const CVGGenericImage2D made = op.CreateOutput(rgb);
  EXPECT_FALSE(made.SharesBodyWith(rgb));
  EXPECT_EQ(made.UseCount(), 1);
  EXPECT_EQ(made.ColourClass(), 3);
  EXPECT_EQ(made.Precision(), 3);
  EXPECT_EQ(made.StorageKind(), 0);
  EXPECT_EQ(made.Width(), 4);
  EXPECT_EQ(made.Height(), 5);
  // An input of storage kind 1 gets an output of kind 1, not a memory image.
  const CVGGenericImage2D general = op.CreateOutput(MakeTestImage<GreyInt>(2, 2));
  EXPECT_EQ(general.StorageKind(), 1);
}

TEST(UnaryImageOp, InputWithoutBodyIsAProgrammingError) {
  AddOneOp op;
  CVGGenericImage2D out = Ramp(1, 1);
  try {
    op.Apply(CVGGenericImage2D(), out);
    ADD_FAILURE() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "programming error");
  }
  // The failed call must leave the old output value in place.
  EXPECT_EQ(CVGArray2D<int>(out).GetPixel(0, 0).value, 0);
  // The flag was not left set.
  op.Apply(Ramp(1, 1), out);
  EXPECT_EQ(CVGArray2D<int>(out).GetPixel(0, 0).value, 1);
}

TEST(UnaryImageOp, UnservedPairsAndReentryLeaveTheOutput) {
  AddOneOp op;
  // Int input with float output is not a served pair, so body, size and counters must all stay as
  // they were.
  CVGGenericImage2D out = CVGMemoryArray2D<float>(2, 2);
  const auto* body = out.Body();
  op.Apply(Ramp(3, 3), out);
  EXPECT_EQ(out.Body(), body);
  EXPECT_EQ(out.Width(), 2);
  EXPECT_EQ(op.memoryCalls + op.generalCalls, 0);

  // A served pair right after works; an apply from inside the dispatch does
  // nothing and leaves the next apply working.
  op.reenter = true;
  CVGGenericImage2D served = Ramp(1, 1);
  op.Apply(Ramp(2, 1), served);
  // A nested call that got through would have raised one of the counters; the general one is
  // checked below.
  EXPECT_EQ(op.memoryCalls, 1);
  EXPECT_EQ(CVGArray2D<int>(served).GetPixel(1, 0).value, 2);
  op.reenter = false;
  op.Apply(MakeTestImage<GreyInt>(1, 1), served);
  EXPECT_EQ(op.generalCalls, 1);
  EXPECT_EQ(served.Width(), 1);
}

TEST(UnaryImageOp, CloneThroughTheBase) {
  std::unique_ptr<CVGUnaryImageOp> op = std::make_unique<AddOneOp>();
  // Clone returns a raw pointer that the caller owns, so it goes straight into a unique_ptr.
  std::unique_ptr<CVGUnaryImageOp> copy(op->Clone());
  ASSERT_NE(dynamic_cast<AddOneOp*>(copy.get()), nullptr);
  CVGGenericImage2D out;
  copy->Apply(Ramp(1, 1), out);
  EXPECT_EQ(CVGArray2D<int>(out).GetPixel(0, 0).value, 1);
}

}  // namespace
