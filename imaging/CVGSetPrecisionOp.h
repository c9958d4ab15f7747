#pragma once
// Converts an image to another channel precision, keeping its colour class.
//
// Channels convert by CVGConvertChannel (8-bit clamps, int truncates and
// saturates, float rounds to nearest; NaN gives 0 in 8-bit and int). When
// the input already has the target precision nothing is copied: the output
// shares the input's body. With an existing output of another precision the
// pixels are converted to the output's own precision; an output of the other
// colour class is left as it was.

#include "imaging/CVGPixelTypeList.h"
#include "imaging/CVGUnaryImageOp.h"

class CVGSetPrecisionOp : public CVGUnaryImageOp {
public:
  static constexpr const char* kName = "CVGSetPrecisionOp";
  template <class PIn, class POut>
  static constexpr bool kServes = CVGSameColourClass<PIn, POut>;

  // precision: 1 8-bit, 2 int, 3 float, 4 double.
  explicit CVGSetPrecisionOp(int precision) : target(precision) {}

  int TargetPrecision() const noexcept { return target; }

  void Apply(CVGGenericImage2D input, CVGGenericImage2D& output) override;
  // An empty (0 x 0) image of the input's colour class and storage kind and
  // the target precision.
  CVGGenericImage2D CreateOutput(CVGGenericImage2D input) override;
  CVGUnaryImageOp* Clone() const override;

  // Makes a missing output with CreateOutput, then dispatches.
  void DoApply(CVGGenericImage2D input, CVGGenericImage2D& output);
  // The input at the target precision, as a new image (or the input's own
  // body when its precision is already the target).
  CVGGenericImage2D Convert(CVGGenericImage2D input);

  // Typed conversion for one pair of one colour class; output must have
  // pixel type POut (and be a memory body for the memory form).
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGArray2D<PIn> input, CVGGenericImage2D& output);
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGMemoryArray2D<PIn> input, CVGGenericImage2D& output);

private:
  int target;
};
