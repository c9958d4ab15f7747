#pragma once
// Multiplies every channel of every pixel of an image in place by a constant
// factor, an integer or a real number chosen at construction.
//
// Per channel, by the channel type and the mode:
//   8-bit   integer: p * n exactly, clamped to 0..255
//           real:    p * f rounded to float, clamped to 0..255, truncated
//   int     integer: p * n modulo 2^32 (wraps)
//           real:    intensity: p * f in double, truncated toward zero;
//                    RGB: p * f rounded to float, then truncated; outside the
//                    int range it saturates, NaN gives 0
//   float   p * n or p * f, rounded to float
//   double  p * n or p * f

#include "imaging/CVGGenericImage2D.h"
#include "imaging/arithmetic/CVGInPlaceImageOp.h"

class CVGScaleInPlaceOp : public CVGInPlaceImageOp {
public:
  static constexpr const char* kName = "CVGScaleInPlaceOp";
  template <class P>
  static constexpr bool kServes = true;

  // Real mode.
  explicit CVGScaleInPlaceOp(double factor) noexcept;
  // Integer mode.
  explicit CVGScaleInPlaceOp(int factor) noexcept;

  // Dispatch(image).
  void Apply(CVGGenericImage2D& image) override;
  CVGScaleInPlaceOp* Clone() const override;

  // Scales image (which must hold a body) in place, by the typed routine of
  // its pixel type; a shared body is copied first, so other holders keep the
  // old pixels. An image whose codes name no pixel type is left as it is.
  void Dispatch(CVGGenericImage2D& image);

  bool IntegerMode() const noexcept { return integerMode; }
  int IntegerFactor() const noexcept { return intFactor; }
  double RealFactor() const noexcept { return realFactor; }

  // Typed routines, reached through the dispatch: the memory form walks the
  // pixel block, the general form goes pixel by pixel.
  template <CVGPixelType P>
  void ApplyTyped(CVGMemoryArray2D<P>& image) const;
  template <CVGPixelType P>
  void ApplyTyped(CVGArray2D<P>& image) const;

private:
  template <CVGPixelType P>
  P Scale(const P& p) const;
  void ScaleGeneric(CVGGenericImage2D& image) const;

  double realFactor;
  int intFactor;
  bool integerMode;
};
