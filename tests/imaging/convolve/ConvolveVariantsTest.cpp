// Every variant of the inner loops that this processor runs gives the same
// bytes as the baseline: the loops alone on runs of every length around
// their vector blocks, rounded products of bytes at float's edges, and the
// operators over the convolution table; every variant stores sums into
// bytes as the channel rule converts them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ConvolveTestSupport.h"
#include "core/CVGThreadPool.h"
#include "imaging/CVGChannelConvert.h"
#include "imaging/CVGKernelVariants.h"
#include "imaging/convolve/CVGConvolveKernels.h"
#include "imaging/convolve/CVGRealConvolveOp.h"
#include "imaging/convolve/CVGRealXConvolveOp.h"
#include "imaging/convolve/CVGRealYConvolveOp.h"

using namespace convolve_test;

namespace {

// The variants other than the baseline that this processor runs.
std::vector<CVGKernelVariant> Wider() {
  std::vector<CVGKernelVariant> v = CVGKernelVariants::Available();
  v.erase(v.begin());
  return v;
}

using CVGConvolveKernels::ByteProducts;

// The forms of rounded products of bytes that this processor runs.
std::vector<ByteProducts> Forms() {
  std::vector<ByteProducts> forms;
  for (ByteProducts form : {ByteProducts::PowerOfTwo, ByteProducts::Split})
    if (CVGConvolveKernels::RunsByteProducts(form)) forms.push_back(form);
  return forms;
}

// Both forms for 8-bit channels, whose rounded products they form; the
// processor's form alone (it plays no part) for the others.
template <class T>
std::vector<ByteProducts> FormsOf() {
  return std::is_same_v<T, std::uint8_t> ? Forms() : std::vector<ByteProducts>{ByteProducts::PowerOfTwo};
}

const char* FormName(ByteProducts form) { return form == ByteProducts::Split ? "split" : "power of two"; }

// The bytes that `run` writes with the given variant and form of rounded
// products of bytes, on one thread.
template <class R>
R With(CVGKernelVariant variant, const std::function<R()>& run, ByteProducts form = ByteProducts::PowerOfTwo) {
  CVGThreadPool single(1);
  const CVGThreadPool::Use pool(single);
  const CVGKernelVariants::Use use(variant);
  const CVGConvolveKernels::UseByteProducts products(form);
  return run();
}

template <class T>
std::vector<T> RandomValues(std::size_t count, std::uint32_t seed) {
  CVGRandom::Seed(seed);
  std::vector<T> v(count);
  for (T& x : v) x = RandomChannel<T>();
  return v;
}

template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(KernelVariants, UseHoldsAVariantOnItsThreadAndRestores) {
  const std::vector<CVGKernelVariant> available = CVGKernelVariants::Available();
  ASSERT_FALSE(available.empty());
  EXPECT_EQ(available.front(), CVGKernelVariant::Base);
  const CVGKernelVariant widest = available.back();
  EXPECT_EQ(CVGKernelVariants::Current(), widest);
  {
    const CVGKernelVariants::Use base(CVGKernelVariant::Base);
    EXPECT_EQ(CVGKernelVariants::Current(), CVGKernelVariant::Base);
    {
      const CVGKernelVariants::Use inner(widest);
      EXPECT_EQ(CVGKernelVariants::Current(), widest);
    }
    EXPECT_EQ(CVGKernelVariants::Current(), CVGKernelVariant::Base);
  }
  EXPECT_EQ(CVGKernelVariants::Current(), widest);
  EXPECT_STREQ(CVGKernelVariants::Name(CVGKernelVariant::Avx2), "avx2");
  const ByteProducts processors = CVGConvolveKernels::CurrentByteProducts();
  EXPECT_TRUE(CVGConvolveKernels::RunsByteProducts(processors));
  for (ByteProducts form : Forms()) {
    const CVGConvolveKernels::UseByteProducts use(form);
    EXPECT_EQ(CVGConvolveKernels::CurrentByteProducts(), form);
  }
  EXPECT_EQ(CVGConvolveKernels::CurrentByteProducts(), processors);
}

// Run lengths 0 .. 80 and one past a block of 256 pixels, so that every
// remainder of the vector blocks of every variant occurs.
std::vector<int> Lengths() {
  std::vector<int> n;
  for (int i = 0; i <= 80; ++i) n.push_back(i);
  n.push_back(3 * 256 + 5);
  return n;
}

// AddTap, SumTaps, SumTapsAt and SumTapsAtPair on one channel type, plain and
// rounded, with 1, 2, 5 and 9 taps and strides of 1 and 3.
template <class T>
void CheckSums() {
  const std::vector<double> k = {0.0625, -0.3, 0.7071067811865476, 1.0 / 3.0, 0.25, 2.5, -1e-3, 0.1, 0.2};
  const int longest = Lengths().back();
  const std::vector<T> src = RandomValues<T>(static_cast<std::size_t>(longest + 10 * 3 + 8), 11);
  const std::vector<double> wide = RandomValues<double>(static_cast<std::size_t>(longest + 16) * 10, 12);
  const std::vector<double> start = RandomValues<double>(static_cast<std::size_t>(longest), 13);
  std::vector<const double*> rows;
  for (int j = 0; j < 10; ++j) rows.push_back(wide.data() + j * (longest + 16) + j % 3);
  for (ByteProducts form : FormsOf<T>())
    for (CVGKernelVariant variant : Wider())
      for (bool rounded : {false, true})
        for (int n : Lengths()) {
          const auto un = static_cast<std::size_t>(n);
          const std::string where = std::string(CVGKernelVariants::Name(variant)) + ", " + FormName(form) +
                                    (rounded ? ", rounded" : ", plain") + ", " + Name<CVGPixelOf<CVGItCl, T>>() +
                                    ", n " + std::to_string(n);
          const std::function<std::vector<double>()> add = [&] {
            std::vector<double> acc(start.begin(), start.begin() + n);
            CVGConvolveKernels::AddTap(acc.data(), src.data() + 1, n, k[2], rounded);
            return acc;
          };
          EXPECT_TRUE(SameBytes(With(variant, add), With(CVGKernelVariant::Base, add))) << "AddTap, " << where;
          for (int taps : {1, 2, 5, 9})
            for (int stride : {1, 3}) {
              const std::function<std::vector<double>()> sum = [&] {
                std::vector<double> out(un);
                CVGConvolveKernels::SumTaps(out.data(), src.data() + 1, n, stride, k.data(), taps, rounded);
                return out;
              };
              EXPECT_TRUE(SameBytes(With(variant, sum, form), With(CVGKernelVariant::Base, sum)))
                  << "SumTaps, " << taps << " taps, stride " << stride << ", " << where;
            }
          if constexpr (std::is_same_v<T, std::uint8_t>) {
            // The same bytes widened to double, as the row and 2-D passes
            // hand them over.
            const std::vector<double> widened(src.begin(), src.end());
            std::vector<const double*> byteRows;
            for (int j = 0; j < 9; ++j) byteRows.push_back(widened.data() + 1 + j * 3);
            for (int taps : {1, 2, 5, 9}) {
              const std::function<std::vector<double>()> ofBytes = [&] {
                std::vector<double> out(2 * un);
                CVGConvolveKernels::SumTapsOfBytes(out.data(), widened.data() + 1, n, 3, k.data(), taps, rounded);
                CVGConvolveKernels::SumTapsAtOfBytes(out.data() + n, byteRows.data(), n, k.data(), taps, rounded);
                return out;
              };
              EXPECT_TRUE(SameBytes(With(variant, ofBytes, form), With(CVGKernelVariant::Base, ofBytes)))
                  << "SumTapsOfBytes and SumTapsAtOfBytes, " << taps << " taps, " << where;
            }
          }
          if constexpr (std::is_same_v<T, double>) {
            for (int taps : {1, 2, 5, 9}) {
              const std::function<std::vector<double>()> at = [&] {
                std::vector<double> out(un);
                CVGConvolveKernels::SumTapsAt(out.data(), rows.data(), n, k.data(), taps, rounded);
                return out;
              };
              EXPECT_TRUE(SameBytes(With(variant, at), With(CVGKernelVariant::Base, at)))
                  << "SumTapsAt, " << taps << " taps, " << where;
              const std::function<std::vector<double>()> pair = [&] {
                std::vector<double> out(2 * un);
                CVGConvolveKernels::SumTapsAtPair(out.data(), out.data() + n, rows.data(), n, k.data(), taps, rounded);
                return out;
              };
              EXPECT_TRUE(SameBytes(With(variant, pair), With(CVGKernelVariant::Base, pair)))
                  << "SumTapsAtPair, " << taps << " taps, " << where;
            }
          }
        }
}

TEST(KernelVariants, SumsMatchBaseline) {
  if (Wider().empty()) GTEST_SKIP() << "this processor runs the baseline alone";
  CheckSums<std::uint8_t>();
  CheckSums<int>();
  CheckSums<float>();
  CheckSums<double>();
}

// Rounded products of bytes where the wider variants may round without
// converting: each byte value 0 .. 255 against taps whose products fall on
// ties between two floats (1 + 2^-24 and 1 + 3 * 2^-24 tie down and up for
// a byte of 1), negative taps (the sign of a zero product), and taps at and
// beyond the ends of float's normal range, where products would be float
// subnormals, overflow or NaN: every variant gives the baseline's bytes,
// which converts each product to float and back.
TEST(KernelVariants, RoundedByteProductsMatchBaselineAtFloatsEdges) {
  if (Wider().empty()) GTEST_SKIP() << "this processor runs the baseline alone";
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::uint8_t> bytes(256 + 8 * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 7) % 256);
  const std::vector<double> widened(bytes.begin(), bytes.end());
  const std::vector<std::vector<double>> tapSets = {
      {1.0 + 0x1p-24, 1.0 + 3 * 0x1p-24, -(1.0 + 0x1p-24), 0.1, -0.0},
      {0x1p-126, 0x1.8p-126, 0x1p119, -0x1p119, 0.0},
      {0x1.00001p-140, 0.5},
      {0x1p-127, 1.0},
      {0x1p125, 1.0},
      {3.4e38, 1.0},
      {inf, 1.0},
      {nan, 1.0},
      {1.0, -inf},
  };
  std::vector<const double*> rows;
  for (int j = 0; j < 5; ++j) rows.push_back(widened.data() + j * 3);
  for (const std::vector<double>& k : tapSets) {
    const int taps = static_cast<int>(k.size());
    const std::function<std::vector<double>()> run = [&] {
      std::vector<double> out(3 * 256);
      CVGConvolveKernels::SumTaps(out.data(), bytes.data(), 256, 3, k.data(), taps, true);
      CVGConvolveKernels::SumTapsOfBytes(out.data() + 256, widened.data(), 256, 3, k.data(), taps, true);
      CVGConvolveKernels::SumTapsAtOfBytes(out.data() + 512, rows.data(), 256, k.data(), taps, true);
      return out;
    };
    const std::vector<double> base = With(CVGKernelVariant::Base, run);
    for (ByteProducts form : Forms())
      for (CVGKernelVariant variant : Wider())
        EXPECT_TRUE(SameBytes(With(variant, run, form), base))
            << CVGKernelVariants::Name(variant) << ", " << FormName(form) << ", taps from " << k[0];
  }
}

// Sums of rounded products of bytes against the sum written per element
// (each product converted to float and back, added in double from +0, taps
// in order), bit for bit, in every variant and form: a symmetric kernel; a
// first tap with and without its sign bit, +0 and -0, over runs of zero
// bytes, where only a sum from +0 gives +0 when every product is -0.
TEST(KernelVariants, RoundedSumsOfBytesMatchTheSumPerElement) {
  std::vector<std::uint8_t> bytes(3 * 300 + 8 * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = i % 50 < 30 ? 0 : static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
  const std::vector<double> widened(bytes.begin(), bytes.end());
  const std::vector<std::vector<double>> tapSets = {
      {0.0276, 0.0663, 0.1238, 0.1802, 0.2042, 0.1802, 0.1238, 0.0663, 0.0276},
      {-0.5, -0.25, -0.125},
      {-0.0, -0.25, 0.75},
      {0.0, -0.25, 0.75},
      {0.3, -0.7, 1.0 / 3.0, 0.1},
  };
  const int lengths[] = {1, 7, 16, 33, 64, 3 * 257 + 2};
  for (const std::vector<double>& k : tapSets) {
    const int taps = static_cast<int>(k.size());
    std::vector<const double*> rows;
    for (int j = 0; j < taps; ++j) rows.push_back(widened.data() + j * 3);
    for (int n : lengths) {
      const auto un = static_cast<std::size_t>(n);
      std::vector<double> expected(3 * un);
      for (std::size_t i = 0; i < un; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < k.size(); ++j)
          sum += static_cast<double>(static_cast<float>(widened[i + 3 * j] * k[j]));
        expected[i] = expected[un + i] = expected[2 * un + i] = sum;
      }
      const std::function<std::vector<double>()> run = [&] {
        std::vector<double> out(3 * un);
        CVGConvolveKernels::SumTaps(out.data(), bytes.data(), n, 3, k.data(), taps, true);
        CVGConvolveKernels::SumTapsOfBytes(out.data() + n, widened.data(), n, 3, k.data(), taps, true);
        CVGConvolveKernels::SumTapsAtOfBytes(out.data() + 2 * n, rows.data(), n, k.data(), taps, true);
        return out;
      };
      for (ByteProducts form : Forms())
        for (CVGKernelVariant variant : CVGKernelVariants::Available())
          EXPECT_TRUE(SameBytes(With(variant, run, form), expected))
              << CVGKernelVariants::Name(variant) << ", " << FormName(form) << ", taps from " << k[0] << ", n " << n;
    }
  }
}

// Store into every channel type from sums that hold the conversions' edges
// (NaN, infinities, the ends of the 8-bit and int ranges, halves, -0).
template <class T>
void CheckStore(const std::vector<double>& sums) {
  for (CVGKernelVariant variant : Wider())
    for (int n : Lengths()) {
      if (n > static_cast<int>(sums.size())) continue;
      const std::function<std::vector<T>()> store = [&] {
        std::vector<T> out(static_cast<std::size_t>(n));
        CVGConvolveKernels::Store(out.data(), sums.data(), n);
        return out;
      };
      EXPECT_TRUE(SameBytes(With(variant, store), With(CVGKernelVariant::Base, store)))
          << "Store into " << Name<CVGPixelOf<CVGItCl, T>>() << ", " << CVGKernelVariants::Name(variant) << ", n "
          << n;
    }
}

// Every variant, the baseline among them, stores each sum as
// CVGConvertChannel converts it, on every run length.
TEST(KernelVariants, StoresConvertEachSumAsTheChannelRuleDoes) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double edges[] = {nan, inf, -inf, -0.0, 0.0, -0.5, 0.5, 0.99, 1.0, 127.5, 254.99, 255.0, 255.5, 256.0,
                          -1.0, 1e10, -1e10, 2147483648.0, -2147483649.0, 1e300};
  std::vector<double> sums = RandomValues<double>(static_cast<std::size_t>(Lengths().back()), 22);
  for (std::size_t i = 0; i < sums.size(); i += 2) sums[i] = edges[(i / 2) % std::size(edges)];
  for (CVGKernelVariant variant : CVGKernelVariants::Available())
    for (int n : Lengths()) {
      const std::function<std::vector<std::uint8_t>()> store = [&] {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
        CVGConvolveKernels::Store(out.data(), sums.data(), n);
        return out;
      };
      const std::vector<std::uint8_t> out = With(variant, store);
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], CVGConvertChannel<std::uint8_t>(sums[static_cast<std::size_t>(i)]))
            << CVGKernelVariants::Name(variant) << ", n " << n << ", sum " << sums[static_cast<std::size_t>(i)];
    }
}

TEST(KernelVariants, StoresMatchBaseline) {
  if (Wider().empty()) GTEST_SKIP() << "this processor runs the baseline alone";
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> edges = {nan,   inf,    -inf,  -0.0,         0.0,           -0.5,         0.5,
                                     254.99, 255.0, 255.5, 256.0,        -1.0,          1e10,         -1e10,
                                     2147483647.5, 2147483648.0, -2147483648.5, -2147483649.0, 3.4e38, 1e300};
  std::vector<double> sums = RandomValues<double>(static_cast<std::size_t>(Lengths().back()), 21);
  for (std::size_t i = 0; i < sums.size(); i += 3) sums[i] = edges[(i / 3) % edges.size()];
  CheckStore<std::uint8_t>(sums);
  CheckStore<int>(sums);
  CheckStore<float>(sums);
  CheckStore<double>(sums);
}

// The operators over the table: every served pair (8-bit, int, float and
// double channels; intensity with plain sums, RGB with rounded ones), row,
// column, separable and two-dimensional kernels, odd widths and heights
// around the blocks, and sizes at which the kernel only just fits.
TEST(KernelVariants, OperatorsMatchBaseline) {
  if (Wider().empty()) GTEST_SKIP() << "this processor runs the baseline alone";
  const std::vector<Kernel> kernels = {MakeKernel({2.5}), MakeKernel({0.1, -0.2, 0.7, 0.3, 0.05}),
                                       MakeKernel({0.0625, 0.125, 0.1875, 0.25, 0.1875, 0.125, 0.0625, 0.03, 0.01}),
                                       MakeKernel({1, 2, 3, 4})};
  CVGMemoryArray2D<double> kernel2D(5, 3);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 5; ++i) kernel2D.SetPixel(i, j, CVGPixelOf<CVGItCl, double>(0.11 * (i + 1) - 0.07 * j));
  const std::pair<int, int> sizes[] = {{1, 9}, {5, 5}, {9, 4}, {17, 11}, {37, 6}, {263, 3}};
  ForEachServedPair([&]<class PIn, class POut>(Tag<PIn>, Tag<POut>) {
    for (const auto& [w, h] : sizes) {
      const CVGMemoryArray2D<PIn> in = RandomImage<PIn>(w, h, static_cast<std::uint32_t>(w * 31 + h));
      std::vector<std::pair<std::string, std::function<CVGGenericImage2D()>>> runs;
      for (std::size_t k = 0; k < kernels.size(); ++k) {
        const std::string taps = std::to_string(TapsOf(kernels[k]).size()) + " taps";
        runs.push_back({"row, " + taps, [&, k] {
                          CVGGenericImage2D out;
                          CVGRealXConvolveOp(kernels[k]).ApplyTyped<PIn, POut>(in, out);
                          return out;
                        }});
        runs.push_back({"column, " + taps, [&, k] {
                          CVGGenericImage2D out;
                          CVGRealYConvolveOp(kernels[k]).ApplyTyped<PIn, POut>(in, out);
                          return out;
                        }});
        runs.push_back({"separable, " + taps, [&, k] {
                          CVGGenericImage2D out;
                          CVGRealConvolveOp(kernels[k], kernels[(k + 1) % kernels.size()]).ApplyTyped<PIn, POut>(in, out);
                          return out;
                        }});
      }
      runs.push_back({"2-D 5 x 3", [&] {
                        CVGGenericImage2D out;
                        CVGRealConvolveOp(kernel2D).ApplyTyped<PIn, POut>(in, out);
                        return out;
                      }});
      for (const auto& [what, run] : runs) {
        const CVGGenericImage2D base = With(CVGKernelVariant::Base, run);
        for (ByteProducts form : FormsOf<Ch<PIn>>())
          for (CVGKernelVariant variant : Wider())
            EXPECT_TRUE(SameImage<POut>(With(variant, run, form), base))
                << CVGKernelVariants::Name(variant) << ", " << FormName(form) << ", " << what << ", " << Name<PIn>()
                << " -> " << Name<POut>() << ", " << w << " x " << h;
      }
    }
  });
}

}  // namespace
