/*
 * Adds a constant pixel to every pixel of an image, with the arithmetic chosen per channel type at
 * compile time. The constructor raises the offset to one of two wide precisions, so the typed code
 * needs only an int and a double form of it. Apply and DoApply lead through the dispatch to
 * ApplyTyped; both its forms end in Shift, which reads the offset once and hands ShiftChannel to
 * the loops of CVGMapImage.
 */
#include "imaging/arithmetic/CVGShiftPixelsOp.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "imaging/CVGImageAllocator.h"
#include "imaging/CVGPixelTypeList.h"
#include "imaging/arithmetic/CVGPixelLoops.h"

namespace {

// One channel plus one offset value, stored as To.
template <class To>
struct ShiftChannel {
  template <class T, class O>
  To operator()(T c, O offset) const {
    if constexpr (std::is_same_v<T, std::uint8_t> && std::is_same_v<To, std::uint8_t> &&
                  std::is_integral_v<O>) {
      // 8-bit to 8-bit: an offset beyond +-256 clamps like +-256, so the sum
      // stays small.
      const int v = c + (offset < -256 ? -256 : offset > 256 ? 256 : offset);
      // 200 + 100 gives 300, stored as 255; 10 - 300 becomes 10 - 256 = -246, stored as 0.
      return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    } else if constexpr (std::is_integral_v<T> && std::is_integral_v<O>) {
      // Widening before the addition keeps the sum from overflowing int: 2147483647 + 1 reaches
      // CVGStoreWide as 2147483648.
      return CVGStoreWide<To>(static_cast<std::int64_t>(c) + offset);
    } else if constexpr (std::is_same_v<T, float>) {
      // The sum is rounded to float even when To is double: 16777216 + 1 stays 16777216.
      return CVGConvertChannel<To>(static_cast<float>(c + static_cast<float>(offset)));
    } else {
      return CVGConvertChannel<To>(static_cast<double>(c) + static_cast<double>(offset));
    }
  }
};

CVGGenericPixel RaisedOffset(const CVGGenericPixel& offset) {
  switch (offset.Precision()) {
    case 1:
      return offset.ToPrecision(2);
    case 3:
      return offset.ToPrecision(4);
    default:
      return offset;
  }
}

}  // namespace

CVGShiftPixelsOp::CVGShiftPixelsOp(CVGGenericPixel offset) : m_offset(RaisedOffset(offset)) {}

void CVGShiftPixelsOp::Apply(CVGGenericImage2D in, CVGGenericImage2D& out) { DoApply(in, out); }

CVGGenericImage2D CVGShiftPixelsOp::CreateOutput(CVGGenericImage2D in) {
  CVGRequireBody(in, kName, "input image without a body");
  // An 8-bit image (1) gives 2 with an int offset and 3 with a double one; a double image (4)
  // stays 4.
  const int p = std::max(in.Precision(), m_offset.Precision() == 2 ? 2 : 3);
  return MakeGenericImage2D(in.ColourClass(), p, in.StorageKind(), in.Width(), in.Height());
}

// The stored offset is already raised, so the constructor leaves it unchanged.
CVGShiftPixelsOp* CVGShiftPixelsOp::Clone() const { return new CVGShiftPixelsOp(m_offset); }

void CVGShiftPixelsOp::DoApply(CVGGenericImage2D in, CVGGenericImage2D& out) {
  DispatchApply(*this, in, out);
}

template <CVGPixelType PIn, CVGPixelType POut, class View>
void CVGShiftPixelsOp::Shift(const View& in, CVGGenericImage2D& out) {
  using C = typename CVGPixelTraits<PIn>::Colour;
  using To = typename CVGPixelTraits<POut>::Channel;
  if (m_offset.ColourClass() != CVGPixelTraits<PIn>::kColourClass)
    CVGProgrammingError(kName, "offset of another colour class than the image");
  // The offset is read once, as int or double channels.
  auto run = [&]<class O>(O) {
    CVGPixel<C, O> offset{};
    m_offset.Get(offset);
    CVGMapImage<POut>(in, out, kName, [&offset](const PIn& p) {
      return CVGZipChannels<POut>(p, offset, ShiftChannel<To>{});
    });
  };
  // Chosen once per image, so the pixel loop has no branch on the offset's type.
  if (m_offset.Precision() == 2)
    run(int{});
  else
    run(double{});
}

template <CVGPixelType PIn, CVGPixelType POut>
void CVGShiftPixelsOp::ApplyTyped(CVGArray2D<PIn> in, CVGGenericImage2D& out) {
  Shift<PIn, POut>(in, out);
}

template <CVGPixelType PIn, CVGPixelType POut>
void CVGShiftPixelsOp::ApplyTyped(CVGMemoryArray2D<PIn> in, CVGGenericImage2D& out) {
  Shift<PIn, POut>(in, out);
}

void CVGShiftPixelsOp::ApplyGrey8(CVGMemoryArray2D<char> in, CVGGenericImage2D& out) {
  ApplyTyped<cvgpx::G8, cvgpx::G8>(in, out);
}

void CVGShiftPixelsOp::ApplyRGBIntToRGB8(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, int>> in,
                                         CVGGenericImage2D& out) {
  ApplyTyped<cvgpx::RI, cvgpx::R8>(in, out);
}

// The int output keeps sums that 8-bit would clamp, such as 200 + 100 = 300.
void CVGShiftPixelsOp::ApplyRGB8ToRGBInt(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> in,
                                         CVGGenericImage2D& out) {
  ApplyTyped<cvgpx::R8, cvgpx::RI>(in, out);
}

// The typed templates are defined in this .cpp, so callers elsewhere need these instances to link.
#define TAVO_SHIFT_PAIR(PIn, POut) TAVO_INSTANTIATE_UNARY_TYPED(CVGShiftPixelsOp, PIn, POut)
TAVO_FOR_EACH_SAME_CLASS_PAIR(TAVO_SHIFT_PAIR)
