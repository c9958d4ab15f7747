// The row and column operators against per-pixel references, exactly, for
// every served pair, the kernels and sizes that matter, and both paths.

#include <gtest/gtest.h>

#include "ConvolveTestSupport.h"
#include "imaging/convolve/CVGRealXConvolveOp.h"
#include "imaging/convolve/CVGRealYConvolveOp.h"

using namespace convolve_test;

namespace {

struct KernelCase {
  const char* name;
  Kernel kernel;
};

std::vector<KernelCase> KernelTable() {
  const double third = 1.0 / 3.0, t = 0.33666666666666667;
  return {
      {"no vector", Kernel()},
      {"no taps", MakeKernel({})},
      {"(2)", MakeKernel({2})},
      {"(2, 5)", MakeKernel({2, 5})},
      {"(0.25, 0.5, 0.25)", MakeKernel({0.25, 0.5, 0.25})},
      {"(1, 0, 0)", MakeKernel({1, 0, 0})},
      {"(0, 0, 1)", MakeKernel({0, 0, 1})},
      {"(1, 2, 3, 4)", MakeKernel({1, 2, 3, 4})},
      {"5 taps", MakeKernel({0.1, -0.2, 0.7, 0.3, 0.05})},
      {"7 taps", MakeKernel({-0.05, 0.1, 0.2, 0.5, 0.2, 0.1, -0.05})},
      {"(0.33 x3)", MakeKernel({0.33, 0.33, 0.33})},
      {"(0.33666666666666667 x3)", MakeKernel({t, t, t})},
      {"(1/3 x3)", MakeKernel({third, third, third})},
  };
}

const int kSizes[] = {0, 1, 2, 3, 4, 5, 37};

// Where the images live: both in memory (three taps take the three-tap path),
// the input in a kind-1 body, or the output in one (general path).
enum class Storage { Memory, TestInput, TestOutput };

template <class Op, class PIn, class POut>
void CheckOneDimensional(bool alongX) {
  for (const KernelCase& kc : KernelTable()) {
    const std::vector<double> taps = TapsOf(kc.kernel);
    Op op(kc.kernel);
    for (int size : kSizes)
      for (Storage storage : {Storage::Memory, Storage::TestInput, Storage::TestOutput}) {
        const int w = alongX ? size : 3, h = alongX ? 3 : size;
        CVGArray2D<PIn> in = RandomImage<PIn>(w, h, 7u + static_cast<unsigned>(size));
        CVGGenericImage2D out = CVGMemoryArray2D<POut>(2, 9);  // another size
        if (storage == Storage::TestInput) in = ToTestBody<PIn>(in);
        if (storage == Storage::TestOutput) out = MakeTestImage<POut>(1, 1);
        const bool threeTap = taps.size() == 3 && storage == Storage::Memory;
        op.Apply(in, out);
        EXPECT_TRUE(SameImage<POut>(out, Reference1D<PIn, POut>(in, taps, alongX, threeTap)))
            << Name<PIn>() << " -> " << Name<POut>() << ", kernel " << kc.name << ", size " << size
            << ", storage " << static_cast<int>(storage);
        if (storage == Storage::TestOutput) {
          EXPECT_EQ(out.StorageKind(), 1);
        }
      }
  }
}

TEST(ConvolveRows, EveryPairKernelSizeAndPathMatchesReference) {
  ForEachServedPair([]<class PIn, class POut>(Tag<PIn>, Tag<POut>) {
    CheckOneDimensional<CVGRealXConvolveOp, PIn, POut>(true);
  });
}

TEST(ConvolveColumns, EveryPairKernelSizeAndPathMatchesReference) {
  ForEachServedPair([]<class PIn, class POut>(Tag<PIn>, Tag<POut>) {
    CheckOneDimensional<CVGRealYConvolveOp, PIn, POut>(false);
  });
}

// Columns are rows of the transposed image, exactly, on both paths.
TEST(ConvolveColumns, EqualTransposedRows) {
  ForEachServedPair([]<class PIn, class POut>(Tag<PIn>, Tag<POut>) {
    for (const KernelCase& kc : KernelTable())
      for (bool general : {false, true})
        for (auto [w, h] : {std::pair{5, 4}, std::pair{3, 37}, std::pair{7, 2}}) {
          CVGArray2D<PIn> in = RandomImage<PIn>(w, h, 99);
          CVGArray2D<PIn> transposed = Transpose<PIn>(in);
          if (general) {
            in = ToTestBody<PIn>(in);
            transposed = ToTestBody<PIn>(transposed);
          }
          CVGGenericImage2D columns, rows;
          CVGRealYConvolveOp(kc.kernel).ApplyTyped<PIn, POut>(in, columns);
          CVGRealXConvolveOp(kc.kernel).ApplyTyped<PIn, POut>(transposed, rows);
          EXPECT_TRUE(SameImage<POut>(columns, Transpose<POut>(CVGArray2D<POut>(rows))))
              << Name<PIn>() << " -> " << Name<POut>() << ", kernel " << kc.name << ", " << w << "x" << h
              << (general ? ", general" : "");
        }
  });
}

// The two paths differ for 8-bit, int and float channels (float sums against
// double sums) and agree for double channels.
TEST(ConvolveRows, ThreeTapPathAgainstGeneralPath) {
  const double third = 1.0 / 3.0;
  const Kernel k = MakeKernel({third, third, third});
  CVGMemoryArray2D<char> sevens(5, 1);
  sevens.Fill(CVGPixelOf<CVGItCl, char>(7));
  CVGGenericImage2D fast, general;
  CVGRealXConvolveOp(k).ApplyTyped<I8, I8>(sevens, fast);
  CVGRealXConvolveOp(k).ApplyTyped<I8, I8>(ToTestBody<I8>(sevens), general);
  EXPECT_EQ(CVGArray2D<I8>(fast).GetPixel(2, 0).value, 7);
  EXPECT_EQ(CVGArray2D<I8>(general).GetPixel(2, 0).value, 6);

  const CVGMemoryArray2D<CD> rgb = RandomImage<CD>(9, 4, 3);
  CVGGenericImage2D a, b;
  CVGRealXConvolveOp(MakeKernel({0.2, 0.7, 0.1})).ApplyTyped<CD, CD>(rgb, a);
  CVGRealXConvolveOp(MakeKernel({0.2, 0.7, 0.1})).ApplyTyped<CD, CD>(ToTestBody<CD>(rgb), b);
  EXPECT_TRUE(SameImage<CD>(a, b));
}

// Doubles into 8-bit and int: truncated toward zero, held to the type's
// range, NaN to 0 and +-1e10 to the ends, on the general path (one tap) and
// the three-tap path ((0, 1, 0) on doubles); the row repeats the values, so
// that they also fall on the wide stores.
TEST(ConvolveRows, ConversionPins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> pins = {-3.5, 255.5, 254.99, 12.9, 255.0, -0.5, 300, -2.7, 2.7, nan, 1e10, -1e10};
  const std::vector<int> pins8 = {0, 255, 254, 12, 255, 0, 255, 0, 2, 0, 255, 0};
  const std::vector<int> pinsInt = {-3, 255, 254, 12, 255, 0, 300, -2, 2, 0, 2147483647, -2147483647 - 1};
  std::vector<double> values;
  std::vector<int> into8, intoInt;
  for (int r = 0; r < 5; ++r) {
    values.insert(values.end(), pins.begin() + r % 3, pins.end());
    into8.insert(into8.end(), pins8.begin() + r % 3, pins8.end());
    intoInt.insert(intoInt.end(), pinsInt.begin() + r % 3, pinsInt.end());
  }
  const int n = static_cast<int>(values.size());
  CVGMemoryArray2D<double> in(n + 2, 1);
  for (int i = 0; i < n; ++i) in.SetPixel(i + 1, 0, CVGPixelOf<CVGItCl, double>(values[i]));
  for (const Kernel& k : {MakeKernel({1}), MakeKernel({0, 1, 0})}) {
    CVGGenericImage2D c, i;
    CVGRealXConvolveOp(k).ApplyTyped<ID, I8>(in, c);
    CVGRealXConvolveOp(k).ApplyTyped<ID, I32>(in, i);
    for (int x = 0; x < n; ++x) {
      const bool nearNaN = std::isnan(values[x]) || (x > 0 && std::isnan(values[x - 1])) ||
                           (x + 1 < n && std::isnan(values[x + 1]));
      if (nearNaN && TapsOf(k).size() == 3) continue;  // 0 x NaN spreads
      EXPECT_EQ(CVGArray2D<I8>(c).GetPixel(x + 1, 0).value, into8[x]) << values[x];
      EXPECT_EQ(CVGArray2D<I32>(i).GetPixel(x + 1, 0).value, intoInt[x]) << values[x];
    }
  }
  // An 8-bit 200 weighs as 200, on both paths and in both directions.
  CVGMemoryArray2D<char> two(3, 3);
  two.Fill(CVGPixelOf<CVGItCl, char>(200));
  for (const Kernel& k : {MakeKernel({0.5, 0.5, 0.5}), MakeKernel({-1, 0, 0}), MakeKernel({0.5})}) {
    CVGGenericImage2D rows, columns;
    CVGRealXConvolveOp(k).ApplyTyped<I8, ID>(two, rows);
    CVGRealYConvolveOp(k).ApplyTyped<I8, ID>(two, columns);
    const double expected = 200 * (TapsOf(k).size() == 3 ? TapsOf(k)[0] + TapsOf(k)[1] + TapsOf(k)[2] : 0.5);
    EXPECT_EQ(CVGArray2D<ID>(rows).GetPixel(1, 1).value, expected);
    EXPECT_EQ(CVGArray2D<ID>(columns).GetPixel(1, 1).value, expected);
  }
}

// A column 1 ... 5 along y: each row the kernel's weighted sum of its
// neighbours, 0 in the rows at the ends where the kernel does not fit, and
// 0 everywhere for a kernel taller than the column.
TEST(ConvolveColumns, InnerRowsAreWeightedSumsAndEndRowsZero) {
  CVGMemoryArray2D<double> column(1, 5);
  for (int y = 0; y < 5; ++y) column.SetPixel(0, y, CVGPixelOf<CVGItCl, double>(y + 1));
  auto run = [&](Kernel k, const CVGArray2D<ID>& in) {
    CVGGenericImage2D out;
    CVGRealYConvolveOp(k).ApplyTyped<ID, ID>(in, out);
    std::vector<double> v;
    for (int y = 0; y < out.Height(); ++y) v.push_back(CVGArray2D<ID>(out).GetPixel(0, y).value);
    return v;
  };
  EXPECT_EQ(run(MakeKernel({0.25, 0.5, 0.25}), column), (std::vector<double>{0, 2, 3, 4, 0}));
  EXPECT_EQ(run(MakeKernel({1, 0, 0}), column), (std::vector<double>{0, 1, 2, 3, 0}));
  EXPECT_EQ(run(MakeKernel({1, 1, 1, 1, 1}), column), (std::vector<double>{0, 0, 15, 0, 0}));
  EXPECT_EQ(run(MakeKernel({1, 1, 1, 1, 1, 1, 1}), column), (std::vector<double>{0, 0, 0, 0, 0}));
}

// Seven taps on a width of 2 (h = 3 > W) stays inside the row.
TEST(ConvolveRows, KernelWiderThanImageWritesOnlyInside) {
  CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, int>> in(2, 3);
  in.Fill({1, 2, 3});
  CVGGenericImage2D out = MakeTestImage<CVGPixelOf<CVGRGBCl, int>>(5, 5);  // bounds-checked
  CVGRealXConvolveOp(MakeKernel({1, 1, 1, 1, 1, 1, 1})).Apply(in, out);
  EXPECT_EQ(out.Width(), 2);
  EXPECT_EQ(out.Height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(CVGArray2D<C32>(out).GetPixel(x, y), (C32(0, 0, 0)));
}

}  // namespace
