#pragma once
// The sum of two images, channel by channel.
//
// Both inputs are brought to the larger of their precisions first; the
// second input may be larger than the first (its top-left part is read);
// the output may have any precision of the first input's colour class.
// Sums of 8-bit and int channels are int sums that wrap modulo 2^32
// (2147483647 + 1 gives -2147483648); float and double channels add in
// their own type. Sums reach the output channel by CVGConvertChannel (8-bit
// clamps to 0..255, int truncates and saturates, NaN gives 0).

#include "imaging/arithmetic/CVGBinaryImageOp.h"

class CVGImageSumOp : public CVGBinaryImageOp {
public:
  static constexpr const char* kName = "CVGImageSumOp";
  template <class PIn, class POut>
  static constexpr bool kServes = CVGSameColourClass<PIn, POut>;

  // DoApply(in1, in2, out).
  void Apply(CVGGenericImage2D in1, CVGGenericImage2D in2, CVGGenericImage2D& out) override;
  // in1's colour class, storage kind and size; the larger precision, at
  // least int.
  CVGGenericImage2D CreateOutput(CVGGenericImage2D in1, CVGGenericImage2D in2) override;
  CVGImageSumOp* Clone() const override;

  // The shared checks and promotion (CVGBinaryImageOp), then the dispatch.
  void DoApply(CVGGenericImage2D in1, CVGGenericImage2D in2, CVGGenericImage2D& out);

  // The typed sum: inputs of pixel types P1 and P2 of one colour class (the
  // channels add by the usual arithmetic conversions: 8-bit + int is an int
  // sum), output of pixel type PO (a memory body for the memory form).
  template <CVGPixelType P1, CVGPixelType P2, CVGPixelType PO>
  void AddArrays(CVGArray2D<P1> in1, CVGArray2D<P2> in2, CVGGenericImage2D& out);
  template <CVGPixelType P1, CVGPixelType P2, CVGPixelType PO>
  void AddArrays(CVGMemoryArray2D<P1> in1, CVGMemoryArray2D<P2> in2, CVGGenericImage2D& out);

  // The dispatch's entries: AddArrays of two inputs of one pixel type.
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGArray2D<PIn> in1, CVGArray2D<PIn> in2, CVGGenericImage2D& out) {
    AddArrays<PIn, PIn, POut>(in1, in2, out);
  }
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGMemoryArray2D<PIn> in1, CVGMemoryArray2D<PIn> in2, CVGGenericImage2D& out) {
    AddArrays<PIn, PIn, POut>(in1, in2, out);
  }

  // RGB 8-bit plus RGB int into an RGB 8-bit memory image (clamped), without
  // the dispatch.
  void ApplyRGB8IntToRGB8(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> in1,
                          CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, int>> in2, CVGGenericImage2D& out);
};
