#pragma once
// Convolution of every row (CVGRealXConvolveOp, the x pass of a separable
// filter) or every column (CVGRealYConvolveOp, the y pass) of an image with a
// one-dimensional real kernel.
//
// Tap j weighs the pixel at offset j - h along the axis, h = (n - 1) / 2 (a
// correlation; the kernel is not mirrored); an even kernel's last tap is
// never used. The h pixels at each end of the axis are zero, and so is every
// pixel when the kernel has no taps or 2h is at least the image's extent
// along the axis. No normalisation.
//
// Arithmetic (per channel): a kernel of exactly three taps on memory images
// computes in float (double for double channels), taps included:
// (k0 a + k1 b) + k2 c. Every other case sums in double from the first tap,
// each product formed in double; for RGB pixels of 8-bit, int or float
// channels each product is first rounded to float. The sum becomes an output
// channel by CVGConvertChannel.
//
// Serves every pair of pixel types of one colour class; a pair that changes
// the colour class leaves the output untouched. The two axes are two
// operator classes, each with its own dispatch.

#include "core/CVGHandle.h"
#include "imaging/CVGUnaryImageOp.h"

enum class CVGConvolveAxis { Rows, Columns };

template <CVGConvolveAxis A>
class CVGRealLineConvolveOp : public CVGUnaryImageOp {
public:
  static constexpr const char* kName =
      A == CVGConvolveAxis::Rows ? "CVGRealXConvolveOp" : "CVGRealYConvolveOp";
  template <class PIn, class POut>
  static constexpr bool kServes = CVGSameColourClass<PIn, POut>;

  // Shares the kernel's taps; any number of taps is accepted.
  explicit CVGRealLineConvolveOp(CVGHandle<CVGVecExt<double>> kernel);
  ~CVGRealLineConvolveOp() override;

  void Apply(CVGGenericImage2D in, CVGGenericImage2D& out) override;
  // The input's colour class, storage kind and size; precision at least float.
  CVGGenericImage2D CreateOutput(CVGGenericImage2D in) override;
  CVGUnaryImageOp* Clone() const override;

  void DoApply(CVGGenericImage2D in, CVGGenericImage2D& out);

  // The convolution of one served pair, without the dispatch. The input must
  // be an image of pixel type PIn; the output one of POut or empty (it then
  // receives a new memory image). Afterwards out holds a private image of the
  // input's size. Instantiated for the 32 served pairs.
  template <class PIn, class POut>
  void ApplyTyped(CVGArray2D<PIn> in, CVGGenericImage2D& out);

  const CVGHandle<CVGVecExt<double>>& Kernel() const noexcept { return m_kernel; }

private:
  CVGHandle<CVGVecExt<double>> m_kernel;
};

extern template class CVGRealLineConvolveOp<CVGConvolveAxis::Rows>;
extern template class CVGRealLineConvolveOp<CVGConvolveAxis::Columns>;
