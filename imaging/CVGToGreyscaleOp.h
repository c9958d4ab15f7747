#pragma once
// Turns an image of any pixel type into an intensity image of any precision.
//
// An RGB pixel becomes (b * w + g * w) + r * w in double, with w the double
// nearest to one third (slightly below it), then the output channel by
// CVGConvertChannel; so (7, 7, 7) gives 6 in 8 bits. An intensity pixel keeps
// its value and changes only its precision; an intensity input of the
// output's precision is shared, not copied. An RGB output is left as it was.

#include "imaging/CVGPixelTypeList.h"
#include "imaging/CVGUnaryImageOp.h"

class CVGToGreyscaleOp : public CVGUnaryImageOp {
public:
  static constexpr const char* kName = "CVGToGreyscaleOp";
  template <class PIn, class POut>
  static constexpr bool kServes = CVGPixelTraits<POut>::kColourClass == 2;

  static constexpr double kWeight = 0.3333333333333333;

  void Apply(CVGGenericImage2D input, CVGGenericImage2D& output) override;
  // An empty (0 x 0) intensity image of the input's precision and storage
  // kind.
  CVGGenericImage2D CreateOutput(CVGGenericImage2D input) override;
  CVGUnaryImageOp* Clone() const override;

  // Makes a missing output with CreateOutput, then dispatches.
  void DoApply(CVGGenericImage2D input, CVGGenericImage2D& output);

  // Typed conversion for one pair; output must be an intensity image of
  // pixel type POut (and a memory body for the memory form).
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGArray2D<PIn> input, CVGGenericImage2D& output);
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGMemoryArray2D<PIn> input, CVGGenericImage2D& output);

  // The grey value of one pixel, before conversion to the output channel.
  template <CVGPixelType P>
  static double Value(const P& p) {
    if constexpr (CVGPixelTraits<P>::kChannels == 3)
      return (static_cast<double>(p.b) * kWeight + static_cast<double>(p.g) * kWeight) +
             static_cast<double>(p.r) * kWeight;
    else
      return static_cast<double>(p.value);
  }
};
