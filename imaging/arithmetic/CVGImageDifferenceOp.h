#pragma once
// The difference of two images, first minus second, channel by channel.
//
// Both inputs are brought to the larger of their precisions first; the
// output may have any precision of the first input's colour class. The
// difference of 8-bit or int inputs is exact (formed in 64 bits): an 8-bit
// output clamps it to 0..255, an int output saturates it. Float and double
// inputs subtract in their own type; the result reaches an 8-bit or int
// output by CVGConvertChannel (clamped or truncated, NaN gives 0).

#include "imaging/arithmetic/CVGBinaryImageOp.h"

class CVGImageDifferenceOp : public CVGBinaryImageOp {
public:
  static constexpr const char* kName = "CVGImageDifferenceOp";
  template <class PIn, class POut>
  static constexpr bool kServes = CVGSameColourClass<PIn, POut>;

  // DoApply(in1, in2, out).
  void Apply(CVGGenericImage2D in1, CVGGenericImage2D in2, CVGGenericImage2D& out) override;
  // in1's colour class, storage kind and size; the larger precision, at
  // least int.
  CVGGenericImage2D CreateOutput(CVGGenericImage2D in1, CVGGenericImage2D in2) override;
  CVGImageDifferenceOp* Clone() const override;

  // The shared checks and promotion (CVGBinaryImageOp), then the dispatch.
  void DoApply(CVGGenericImage2D in1, CVGGenericImage2D in2, CVGGenericImage2D& out);

  // The typed difference of two images of pixel type PIn into an output of
  // pixel type POut (a memory body for the memory form).
  template <CVGPixelType PIn, CVGPixelType POut>
  void Subtract(CVGArray2D<PIn> first, CVGArray2D<PIn> second, CVGGenericImage2D& out);
  template <CVGPixelType PIn, CVGPixelType POut>
  void Subtract(CVGMemoryArray2D<PIn> first, CVGMemoryArray2D<PIn> second, CVGGenericImage2D& out);

  // The dispatch's entries: Subtract.
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGArray2D<PIn> first, CVGArray2D<PIn> second, CVGGenericImage2D& out) {
    Subtract<PIn, POut>(first, second, out);
  }
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGMemoryArray2D<PIn> first, CVGMemoryArray2D<PIn> second,
                  CVGGenericImage2D& out) {
    Subtract<PIn, POut>(first, second, out);
  }

  // RGB 8-bit minus RGB 8-bit into an RGB int memory image, without the
  // dispatch.
  void ApplyRGB8(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> first,
                 CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> second, CVGGenericImage2D& out);
};
