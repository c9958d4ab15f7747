/*
 * Subtracts one image from another through a per-channel functor that is chosen by the output's
 * channel type. Apply goes through DoApply to the shared preparation and dispatch, which comes
 * back to the ApplyTyped entries and so to Subtract. ApplyRGB8 enters at Subtract directly for one
 * fixed pair of types.
 */
#include "imaging/arithmetic/CVGImageDifferenceOp.h"

#include <cstdint>
#include <type_traits>

#include "imaging/CVGPixelTypeList.h"
#include "imaging/arithmetic/CVGPixelLoops.h"

namespace {

// One channel of first minus second, stored as To.
template <class To>
struct DifferenceChannel {
  template <class T>
  To operator()(T a, T b) const {
    // 8-bit operands are promoted to int, so 10 - 20 is -10: stored as 0 in 8-bit, as -10 in int.
    // Int operands are widened before subtracting, as -2147483648 - 1 would overflow an int; the
    // 64-bit result then saturates to -2147483648.
    if constexpr (std::is_same_v<T, std::uint8_t>)
      return CVGStoreWide<To>(a - b);  // -255 to 255
    else if constexpr (std::is_integral_v<T>)
      return CVGStoreWide<To>(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b));
    else
      return CVGConvertChannel<To>(static_cast<T>(a - b));
  }
};

}  // namespace

void CVGImageDifferenceOp::Apply(CVGGenericImage2D in1, CVGGenericImage2D in2,
                                 CVGGenericImage2D& out) {
  DoApply(in1, in2, out);
}

CVGGenericImage2D CVGImageDifferenceOp::CreateOutput(CVGGenericImage2D in1, CVGGenericImage2D in2) {
  // The minimum precision of 2 makes the default output at least int, so negative differences of
  // 8-bit images are kept.
  return MakeOutputFor(in1, in2, 2, kName);
}

// The operator has no data members, so a default-constructed one is a complete copy.
CVGImageDifferenceOp* CVGImageDifferenceOp::Clone() const { return new CVGImageDifferenceOp(); }

void CVGImageDifferenceOp::DoApply(CVGGenericImage2D in1, CVGGenericImage2D in2,
                                   CVGGenericImage2D& out) {
  // The false demands inputs of exactly equal size.
  DispatchApply(*this, in1, in2, out, false);
}

template <CVGPixelType PIn, CVGPixelType POut>
void CVGImageDifferenceOp::Subtract(CVGArray2D<PIn> first, CVGArray2D<PIn> second,
                                    CVGGenericImage2D& out) {
  CVGCombineImages<POut>(first, second, out, false, kName,
                         DifferenceChannel<typename CVGPixelTraits<POut>::Channel>{});
}

template <CVGPixelType PIn, CVGPixelType POut>
void CVGImageDifferenceOp::Subtract(CVGMemoryArray2D<PIn> first, CVGMemoryArray2D<PIn> second,
                                    CVGGenericImage2D& out) {
  CVGCombineImages<POut>(first, second, out, false, kName,
                         DifferenceChannel<typename CVGPixelTraits<POut>::Channel>{});
}

void CVGImageDifferenceOp::ApplyRGB8(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> first,
                                     CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> second,
                                     CVGGenericImage2D& out) {
  // Bypasses PrepareApply, so neither its checks nor its promotion happen here; the argument types
  // already fix the precision.
  Subtract<cvgpx::R8, cvgpx::RI>(first, second, out);
}

// Subtract is only declared in the header, so other source files can link only to the pairs
// instantiated here, each in a general and a memory form.
#define TAVO_DIFFERENCE_PAIR(PIn, POut)                                                     \
  template void CVGImageDifferenceOp::Subtract<PIn, POut>(CVGArray2D<PIn>, CVGArray2D<PIn>, \
                                                          CVGGenericImage2D&);              \
  template void CVGImageDifferenceOp::Subtract<PIn, POut>(                                  \
      CVGMemoryArray2D<PIn>, CVGMemoryArray2D<PIn>, CVGGenericImage2D&);
TAVO_FOR_EACH_SAME_CLASS_PAIR(TAVO_DIFFERENCE_PAIR)
