/*
 * Adds two images channel by channel, with the output's channel type deciding how a sum is stored.
 * Apply runs through DoApply and the shared dispatch to AddArrays, where both inputs have one
 * pixel type. ApplyRGB8IntToRGB8 calls AddArrays directly with inputs of two different types,
 * which the dispatch path would first have promoted to a common precision.
 */
#include "imaging/arithmetic/CVGImageSumOp.h"

#include <type_traits>

#include "imaging/CVGPixelTypeList.h"
#include "imaging/arithmetic/CVGPixelLoops.h"

namespace {

// One channel of in1 + in2, stored as To.
template <class To>
struct SumChannel {
  template <class A, class B>
  To operator()(A a, B b) const {
    using S = decltype(a + b);
    // S is the type after the usual promotions, so two 8-bit channels take the int branch: 200 +
    // 100 gives 300, stored as 255 in 8-bit and 300 in int. CVGWrapAdd avoids signed overflow,
    // which would be undefined.
    if constexpr (std::is_integral_v<S>)
      return CVGConvertChannel<To>(CVGWrapAdd(a, b));
    else
      return CVGConvertChannel<To>(static_cast<S>(a + b));
  }
};

}  // namespace

void CVGImageSumOp::Apply(CVGGenericImage2D in1, CVGGenericImage2D in2, CVGGenericImage2D& out) {
  DoApply(in1, in2, out);
}

CVGGenericImage2D CVGImageSumOp::CreateOutput(CVGGenericImage2D in1, CVGGenericImage2D in2) {
  // With at least int as the default output, sums of 8-bit images above 255 are not clamped.
  return MakeOutputFor(in1, in2, 2, kName);
}

CVGImageSumOp* CVGImageSumOp::Clone() const { return new CVGImageSumOp(); }

void CVGImageSumOp::DoApply(CVGGenericImage2D in1, CVGGenericImage2D in2, CVGGenericImage2D& out) {
  // The true admits a larger second input; the default output still takes its size from in1.
  DispatchApply(*this, in1, in2, out, true);
}

template <CVGPixelType P1, CVGPixelType P2, CVGPixelType PO>
void CVGImageSumOp::AddArrays(CVGArray2D<P1> in1, CVGArray2D<P2> in2, CVGGenericImage2D& out) {
  static_assert(CVGSameColourClass<P1, P2> && CVGSameColourClass<P1, PO>);
  CVGCombineImages<PO>(in1, in2, out, true, kName,
                       SumChannel<typename CVGPixelTraits<PO>::Channel>{});
}

template <CVGPixelType P1, CVGPixelType P2, CVGPixelType PO>
void CVGImageSumOp::AddArrays(CVGMemoryArray2D<P1> in1, CVGMemoryArray2D<P2> in2,
                              CVGGenericImage2D& out) {
  static_assert(CVGSameColourClass<P1, P2> && CVGSameColourClass<P1, PO>);
  CVGCombineImages<PO>(in1, in2, out, true, kName,
                       SumChannel<typename CVGPixelTraits<PO>::Channel>{});
}

void CVGImageSumOp::ApplyRGB8IntToRGB8(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> in1,
                                       CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, int>> in2,
                                       CVGGenericImage2D& out) {
  // The int input may hold negative values: 250 + -20 stores 230, while 250 + 20 is clamped to
  // 255.
  AddArrays<cvgpx::R8, cvgpx::RI, cvgpx::R8>(in1, in2, out);
}

#define TAVO_SUM_ARRAYS(P1, P2, PO)                                                              \
  template void CVGImageSumOp::AddArrays<P1, P2, PO>(CVGArray2D<P1>, CVGArray2D<P2>,             \
                                                     CVGGenericImage2D&);                        \
  template void CVGImageSumOp::AddArrays<P1, P2, PO>(CVGMemoryArray2D<P1>, CVGMemoryArray2D<P2>, \
                                                     CVGGenericImage2D&);
// Adapts the three-type macro to the two-type form that the pair list expects, using PIn for both
// inputs.
#define TAVO_SUM_PAIR(PIn, POut) TAVO_SUM_ARRAYS(PIn, PIn, POut)
// The list yields only inputs of equal type, so the mixed 8-bit and int sum needs the separate
// line after it.
TAVO_FOR_EACH_SAME_CLASS_PAIR(TAVO_SUM_PAIR)
TAVO_SUM_ARRAYS(cvgpx::R8, cvgpx::RI, cvgpx::R8)
