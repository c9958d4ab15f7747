/*
 * Reduces RGB pixels to the mean of their channels and converts intensity pixels to another
 * precision. DoApply dispatches to an ApplyTyped, which shares the input when the pixel types
 * already match and otherwise resizes the output and fills it. The memory form has separate paths
 * for 8-bit RGB, a banded kernel for 8-bit grey and a product table for other precisions; these
 * must keep the arithmetic of Value so that the results agree.
 */
#include "imaging/CVGToGreyscaleOp.h"

#include <array>

#include "core/CVGThreadPool.h"
#include "imaging/CVGImageAllocator.h"
#include "imaging/CVGKernelVariants.h"

namespace {

// An intensity input of the output's precision is shared instead.
template <class PIn, class POut>
constexpr bool kShares = std::is_same_v<PIn, POut>;

// b * w for every byte b: the products of the 8-bit RGB mean, exactly as the
// formula forms them.
const std::array<double, 256>& ByteProducts() {
  // Built on the first call and reused afterwards; the language makes the initialisation of a
  // local static thread-safe.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = b * CVGToGreyscaleOp::kWeight;
    return t;
  }();
  return table;
}

// The mean of 8-bit RGB into 8-bit grey: means of bytes lie in 0..255, so
// no clamp, the truncation alone.
template <int kVectorBytes>
TAVO_ALWAYS_INLINE void MeanBytes(std::uint8_t* __restrict out, const std::uint8_t* __restrict in,
                                  std::size_t n) noexcept {
  constexpr double w = CVGToGreyscaleOp::kWeight;
  // The byte at offset 2 is added first, as Value does with b, because another order of additions
  // can round differently and change the truncated result. A pixel with 200 in one channel and 0
  // in the others gives 66.67, stored as 66.
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(static_cast<int>(
        (static_cast<double>(in[3 * i + 2]) * w + static_cast<double>(in[3 * i + 1]) * w) +
        static_cast<double>(in[3 * i]) * w));
}
TAVO_KERNEL(GreyFromRGB8, (std::uint8_t * out, const std::uint8_t* in, std::size_t n), (out, in, n), MeanBytes)

}  // namespace

void CVGToGreyscaleOp::Apply(CVGGenericImage2D input, CVGGenericImage2D& output) {
  DoApply(input, output);
}

CVGGenericImage2D CVGToGreyscaleOp::CreateOutput(CVGGenericImage2D input) {
  CVGRequireBody(input, kName, "input image without a body");
  // The size can be 0 x 0 because ApplyTyped resizes the output to the input.
  return MakeGenericImage2D(2, input.Precision(), input.StorageKind(), 0, 0);
}

CVGUnaryImageOp* CVGToGreyscaleOp::Clone() const { return new CVGToGreyscaleOp(*this); }

void CVGToGreyscaleOp::DoApply(CVGGenericImage2D input, CVGGenericImage2D& output) {
  DispatchApply(*this, input, output);
}

template <CVGPixelType PIn, CVGPixelType POut>
void CVGToGreyscaleOp::ApplyTyped(CVGArray2D<PIn> input, CVGGenericImage2D& output) {
  CVGRequirePixelType<PIn>(input, kName, false);
  CVGRequirePixelType<POut>(output, kName, false);
  if constexpr (kShares<PIn, POut>) {
    // The output handle now refers to the input's body; its former body is not written to.
    output = input;
  } else {
    using T = typename CVGPixelTraits<POut>::Channel;
    const int width = input.Width();
    const int height = input.Height();
    // The cast relies on the pixel type check above.
    auto* out = static_cast<__CVGArray2D<POut>*>(output.WritableBody());
    out->Resize(width, height);
    const __CVGArray2D<PIn>* in = input.TypedBody();
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < height; ++y)
        out->SetPixel(x, y, POut(CVGConvertChannel<T>(Value(in->GetPixel(x, y)))));
  }
}

template <CVGPixelType PIn, CVGPixelType POut>
void CVGToGreyscaleOp::ApplyTyped(CVGMemoryArray2D<PIn> input, CVGGenericImage2D& output) {
  CVGRequirePixelType<PIn>(input, kName, true);
  CVGRequirePixelType<POut>(output, kName, true);
  if constexpr (kShares<PIn, POut>) {
    output = input;
  } else {
    using T = typename CVGPixelTraits<POut>::Channel;
    auto* out = static_cast<__CVGMemoryArray2D<POut>*>(output.WritableBody());
    out->Resize(input.Width(), input.Height());
    const PIn* src = input.cbegin();
    POut* dst = out->Data();
    const std::size_t n = out->PixelCount();
    if constexpr (std::is_same_v<PIn, cvgpx::R8> && std::is_same_v<POut, cvgpx::G8>) {
      // In bands of rows over the pool; every pixel stands alone.
      const std::uint8_t* in = &src->r;
      std::uint8_t* out8 = &dst->value;
      const int width = input.Width();
      // For width 640, rows 10 to 20 cover pixels 6400 to 12800, and their input starts at byte
      // 19200. The factors are widened before multiplying so that large images don't overflow int.
      CVGParallelRows(input.Height(), n, [&](int y0, int y1) {
        const std::size_t begin = static_cast<std::size_t>(y0) * static_cast<std::size_t>(width);
        const std::size_t end = static_cast<std::size_t>(y1) * static_cast<std::size_t>(width);
        GreyFromRGB8(out8 + begin, in + 3 * begin, end - begin);
      });
    } else if constexpr (std::is_same_v<PIn, cvgpx::R8>) {
      // The table is fetched once, outside the loop, and the sum keeps the order b, g, r of Value.
      const double* w = ByteProducts().data();
      for (std::size_t i = 0; i < n; ++i)
        dst[i] = POut(CVGConvertChannel<T>((w[src[i].b] + w[src[i].g]) + w[src[i].r]));
    } else {
      for (std::size_t i = 0; i < n; ++i) dst[i] = POut(CVGConvertChannel<T>(Value(src[i])));
    }
  }
}

#define TAVO_GREYSCALE_PAIR(PIn, POut) TAVO_INSTANTIATE_UNARY_TYPED(CVGToGreyscaleOp, PIn, POut)
TAVO_FOR_EACH_PAIR_INTO_GREY(TAVO_GREYSCALE_PAIR)
