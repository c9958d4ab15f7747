#pragma once
// Adds one constant pixel, the offset, to every pixel of an image.
//
// The offset is kept at int precision (an 8-bit offset widens without sign:
// 200 stays 200) or double precision (a float offset widens exactly), and
// must have the image's colour class. Per channel:
//   8-bit or int input, int offset:    exact sum (64 bits)
//   8-bit or int input, double offset: double sum
//   float input:                       float sum (offset rounded to float)
//   double input:                      double sum
// An exact sum into 8-bit clamps to 0..255 and into int saturates; a real
// sum is stored by CVGConvertChannel (8-bit clamps and truncates, int
// truncates and saturates, NaN gives 0). The output takes the input's size
// and may have any precision of the input's colour class.

#include "imaging/CVGGenericPixel.h"
#include "imaging/CVGUnaryImageOp.h"

class CVGShiftPixelsOp : public CVGUnaryImageOp {
public:
  static constexpr const char* kName = "CVGShiftPixelsOp";
  template <class PIn, class POut>
  static constexpr bool kServes = CVGSameColourClass<PIn, POut>;

  explicit CVGShiftPixelsOp(CVGGenericPixel offset);

  const CVGGenericPixel& Offset() const noexcept { return m_offset; }

  // DoApply(in, out).
  void Apply(CVGGenericImage2D in, CVGGenericImage2D& out) override;
  // The input's colour class, storage kind and size, at the input's
  // precision but at least int (int offset) or float (double offset).
  CVGGenericImage2D CreateOutput(CVGGenericImage2D in) override;
  CVGShiftPixelsOp* Clone() const override;
  // Makes a missing output with CreateOutput, then dispatches.
  void DoApply(CVGGenericImage2D in, CVGGenericImage2D& out);

  // Typed shifts for one pair of one colour class; the output must have pixel
  // type POut (and be a memory body for the memory form), the offset the
  // image's colour class ("programming error" otherwise).
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGArray2D<PIn> in, CVGGenericImage2D& out);
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGMemoryArray2D<PIn> in, CVGGenericImage2D& out);

  // Memory instances called without the dispatch.
  void ApplyGrey8(CVGMemoryArray2D<char> in, CVGGenericImage2D& out);
  void ApplyRGBIntToRGB8(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, int>> in, CVGGenericImage2D& out);
  void ApplyRGB8ToRGBInt(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> in, CVGGenericImage2D& out);

private:
  template <CVGPixelType PIn, CVGPixelType POut, class View>
  void Shift(const View& in, CVGGenericImage2D& out);

  CVGGenericPixel m_offset;
};
