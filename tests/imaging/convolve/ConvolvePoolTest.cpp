// The convolution operators on one thread and split over pools of 2, 3 and 8
// threads, against the per-pixel references, byte for byte: every served
// pair, odd sizes down to 1 x 1, kernels of 1, 3, 9 and 15 taps, and the
// Gaussian blur's kernels over rows long enough for the wide loops.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "ConvolveTestSupport.h"
#include "core/CVGThreadPool.h"
#include "imaging/convolve/CVGRealConvolveOp.h"
#include "imaging/convolve/CVGRealXConvolveOp.h"
#include "imaging/convolve/CVGRealYConvolveOp.h"

using namespace convolve_test;

namespace {

// Pools that split any loop of more than one row.
std::vector<CVGThreadPool*> Pools() {
  static CVGThreadPool one(1), two(2, 1), three(3, 1), eight(8, 1);
  return {&one, &two, &three, &eight};
}

std::vector<double> Taps(int n, int seed) {
  std::vector<double> k;
  for (int j = 0; j < n; ++j) k.push_back(0.37 * ((j * 7 + seed) % 11) / n - 0.06 * ((j + seed) % 3));
  return k;
}

struct PoolSize {
  int w, h;
};
const PoolSize kPoolSizes[] = {{1, 1}, {1, 9}, {17, 1}, {23, 17}, {40, 31}};

CVGMemoryArray2D<double> KernelOf(int kw, int kh) {
  CVGMemoryArray2D<double> k(kw, kh);
  const std::vector<double> taps = Taps(kw * kh, kw + 3 * kh);
  for (int j = 0; j < kh; ++j)
    for (int i = 0; i < kw; ++i)
      k.SetPixel(i, j, CVGPixelOf<CVGItCl, double>(taps[static_cast<std::size_t>(j * kw + i)]));
  return k;
}

}  // namespace

TEST(ConvolvePool, SeparableMatchesRowThenColumnReference) {
  const int tapCounts[][2] = {{1, 1}, {3, 3}, {9, 9}, {15, 15}, {3, 9}, {9, 3}, {15, 1}};
  ForEachServedPair([&]<class PIn, class POut>(Tag<PIn>, Tag<POut>) {
    using D = CVGPixelOf<typename CVGPixelTraits<PIn>::Colour, double>;
    for (const auto& [nx, ny] : tapCounts)
      for (const PoolSize size : kPoolSizes) {
        const std::vector<double> kx = Taps(nx, 1), ky = Taps(ny, 2);
        const CVGMemoryArray2D<PIn> in = RandomImage<PIn>(size.w, size.h, static_cast<std::uint32_t>(nx + size.w));
        const CVGMemoryArray2D<D> rows = Reference1D<PIn, D>(in, kx, true, nx == 3);
        const CVGMemoryArray2D<POut> expected = Reference1D<D, POut>(rows, ky, false, ny == 3);
        const CVGRealConvolveOp op(MakeKernel(kx), MakeKernel(ky));
        for (CVGThreadPool* pool : Pools()) {
          const CVGThreadPool::Use use(*pool);
          CVGGenericImage2D out = CVGMemoryArray2D<POut>(1, 1);
          CVGRealConvolveOp(op.KernelX(), op.KernelY()).Apply(in, out);
          EXPECT_TRUE(SameImage<POut>(out, expected))
              << Name<PIn>() << " -> " << Name<POut>() << ", taps " << nx << " x " << ny << ", size " << size.w
              << " x " << size.h << ", threads " << pool->Threads();
        }
      }
  });
}

namespace {

// Gaussian taps of the given sigma (cell integrals, 2 ceil(3 sigma) + 1 of
// them, summing to one), as the blur uses them.
std::vector<double> GaussianTaps(double sigma) {
  const int half = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k;
  double sum = 0;
  for (int j = -half; j <= half; ++j) {
    const double cell = std::erf((j + 0.5) / (sigma * std::sqrt(2.0))) - std::erf((j - 0.5) / (sigma * std::sqrt(2.0)));
    k.push_back(cell);
    sum += cell;
  }
  for (double& t : k) t /= sum;
  return k;
}

}  // namespace

// The separable blur at several sigmas (up to 37 taps, past the paired column
// loop's 32) on odd sizes, whose rows hold several runs of sixteen channels
// and a shorter tail, on rows longer than the row pass's blocks, and on an
// image smaller than the kernel.
TEST(ConvolvePool, GaussianBlurMatchesReference) {
  const double sigmas[] = {0.8, 2.0, 3.5, 6.0};
  const PoolSize sizes[] = {{67, 41}, {9, 5}, {300, 9}};
  ForEachServedPair([&]<class PIn, class POut>(Tag<PIn>, Tag<POut>) {
    using D = CVGPixelOf<typename CVGPixelTraits<PIn>::Colour, double>;
    for (const double sigma : sigmas)
      for (const PoolSize size : sizes) {
        const std::vector<double> k = GaussianTaps(sigma);
        const CVGMemoryArray2D<PIn> in =
            RandomImage<PIn>(size.w, size.h, static_cast<std::uint32_t>(size.w + 10 * sigma));
        const CVGMemoryArray2D<D> rows = Reference1D<PIn, D>(in, k, true, false);
        const CVGMemoryArray2D<POut> expected = Reference1D<D, POut>(rows, k, false, false);
        CVGGenericImage2D out = CVGMemoryArray2D<POut>(1, 1);
        CVGRealConvolveOp(MakeKernel(k)).Apply(in, out);
        EXPECT_TRUE(SameImage<POut>(out, expected))
            << Name<PIn>() << " -> " << Name<POut>() << ", sigma " << sigma << ", size " << size.w << " x "
            << size.h;
      }
  });
}

TEST(ConvolvePool, LinesMatchReference) {
  ForEachServedPair([&]<class PIn, class POut>(Tag<PIn>, Tag<POut>) {
    for (int n : {1, 3, 9, 15})
      for (const PoolSize size : kPoolSizes) {
        const std::vector<double> k = Taps(n, 3);
        const CVGMemoryArray2D<PIn> in = RandomImage<PIn>(size.w, size.h, static_cast<std::uint32_t>(n + size.h));
        const CVGMemoryArray2D<POut> alongX = Reference1D<PIn, POut>(in, k, true, n == 3);
        const CVGMemoryArray2D<POut> alongY = Reference1D<PIn, POut>(in, k, false, n == 3);
        for (CVGThreadPool* pool : Pools()) {
          const CVGThreadPool::Use use(*pool);
          CVGGenericImage2D rows = CVGMemoryArray2D<POut>(1, 1), columns = CVGMemoryArray2D<POut>(1, 1);
          CVGRealXConvolveOp(MakeKernel(k)).Apply(in, rows);
          CVGRealYConvolveOp(MakeKernel(k)).Apply(in, columns);
          const std::string where = Name<PIn>() + " -> " + Name<POut>() + ", taps " + std::to_string(n) +
                                    ", threads " + std::to_string(pool->Threads());
          EXPECT_TRUE(SameImage<POut>(rows, alongX)) << "rows, " << where;
          EXPECT_TRUE(SameImage<POut>(columns, alongY)) << "columns, " << where;
        }
      }
  });
}

TEST(ConvolvePool, TwoDimensionalMatchesReference) {
  const int kernelSizes[][2] = {{1, 1}, {3, 3}, {5, 5}, {9, 1}, {1, 15}, {4, 6}};
  ForEachServedPair([&]<class PIn, class POut>(Tag<PIn>, Tag<POut>) {
    for (const auto& [kw, kh] : kernelSizes)
      for (const PoolSize size : kPoolSizes) {
        const CVGMemoryArray2D<double> kernel = KernelOf(kw, kh);
        const CVGMemoryArray2D<PIn> in = RandomImage<PIn>(size.w, size.h, static_cast<std::uint32_t>(kw * kh));
        const CVGMemoryArray2D<POut> expected = Reference2D<PIn, POut>(in, kernel);
        for (CVGThreadPool* pool : Pools()) {
          const CVGThreadPool::Use use(*pool);
          CVGGenericImage2D out = CVGMemoryArray2D<POut>(1, 1);
          CVGRealConvolveOp(kernel).Apply(in, out);
          EXPECT_TRUE(SameImage<POut>(out, expected))
              << Name<PIn>() << " -> " << Name<POut>() << ", kernel " << kw << " x " << kh << ", size " << size.w
              << " x " << size.h << ", threads " << pool->Threads();
        }
      }
  });
}

// Operators applied from several threads at once, each splitting its rows
// over the shared pool or running alone when the pool is busy.
TEST(ConvolvePool, ThreadsShareOnePool) {
  CVGThreadPool pool(4, 1);
  const CVGRealConvolveOp op(MakeKernel(Taps(9, 4)));
  const CVGMemoryArray2D<C8> in = RandomImage<C8>(61, 47, 9);
  CVGGenericImage2D expected = CVGMemoryArray2D<C8>(1, 1);
  {
    const CVGThreadPool::Use alone(*Pools()[0]);
    CVGRealConvolveOp(op.KernelX(), op.KernelY()).Apply(in, expected);
  }
  std::vector<CVGGenericImage2D> outs(4, CVGMemoryArray2D<C8>(1, 1));
  std::vector<std::thread> threads;
  for (CVGGenericImage2D& out : outs)
    threads.emplace_back([&] {
      const CVGThreadPool::Use use(pool);
      CVGRealConvolveOp copy(op.KernelX(), op.KernelY());
      for (int i = 0; i < 5; ++i) copy.Apply(in, out);
    });
  for (std::thread& t : threads) t.join();
  for (const CVGGenericImage2D& out : outs) EXPECT_TRUE(SameImage<C8>(out, expected));
}
