#include "imaging/CVGToGreyscaleOp.h"

#include <array>

#include "imaging/CVGImageAllocator.h"

namespace {

// An intensity input of the output's precision is shared instead.
template <class PIn, class POut>
constexpr bool kShares = std::is_same_v<PIn, POut>;

// b * w for every byte b: the products of the 8-bit RGB mean, exactly as the
// formula forms them.
const std::array<double, 256>& ByteProducts() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = b * CVGToGreyscaleOp::kWeight;
    return t;
  }();
  return table;
}

}  // namespace

void CVGToGreyscaleOp::Apply(CVGGenericImage2D input, CVGGenericImage2D& output) {
  DoApply(input, output);
}

CVGGenericImage2D CVGToGreyscaleOp::CreateOutput(CVGGenericImage2D input) {
  CVGRequireBody(input, kName, "input image without a body");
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
    output = input;
  } else {
    using T = typename CVGPixelTraits<POut>::Channel;
    const int width = input.Width();
    const int height = input.Height();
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
      // Means of bytes lie in 0..255: no clamp, the truncation alone.
      const std::uint8_t* in = &src->r;
      std::uint8_t* out8 = &dst->value;
      for (std::size_t i = 0; i < n; ++i, in += 3)
        out8[i] = static_cast<std::uint8_t>(static_cast<int>(
            (static_cast<double>(in[2]) * kWeight + static_cast<double>(in[1]) * kWeight) +
            static_cast<double>(in[0]) * kWeight));
    } else if constexpr (std::is_same_v<PIn, cvgpx::R8>) {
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
