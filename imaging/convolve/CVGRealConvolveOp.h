#pragma once
// Convolution of an image with a real kernel, in one of two modes fixed when
// the operator is built:
// - separable (from one or two kernels of taps): the rows are convolved with
//   the x kernel into a double image of the input's colour class, which the
//   columns are then convolved from with the y kernel into the output
//   (CVGRealXConvolveOp and CVGRealYConvolveOp, with their arithmetic);
// - two-dimensional (from a kernel image, Kw columns by Kh rows): every
//   output pixel whose window lies inside the image is the sum, over kernel
//   columns i (outer) and rows j (inner), of K(i, j) times the input pixel
//   (x - hx + i, y - hy + j), hx = (Kw - 1) / 2, hy = (Kh - 1) / 2, in
//   double (RGB products of 8-bit, int or float channels rounded to float
//   first); every other pixel is zero. The kernel is not mirrored; an even
//   size drops its last column or row. A kernel without columns or rows, or
//   one at least as large as the image, gives an all-zero output.
//
// The separable mode gives exactly what the row pass into a double image
// followed by the column pass from it gives, but keeps only a few of those
// double rows at a time. An operator holds no state between applications.
// Serves every pair of pixel types of one colour class; a pair that changes
// the colour class leaves the output untouched.

#include "core/CVGHandle.h"
#include "imaging/CVGUnaryImageOp.h"

class CVGRealConvolveOp : public CVGUnaryImageOp {
public:
  static constexpr const char* kName = "CVGRealConvolveOp";
  template <class PIn, class POut>
  static constexpr bool kServes = CVGSameColourClass<PIn, POut>;

  // Two-dimensional mode; shares the kernel image.
  explicit CVGRealConvolveOp(CVGMemoryArray2D<double> kernel);
  // Separable mode; shares the two kernels.
  CVGRealConvolveOp(CVGHandle<CVGVecExt<double>> kernelX, CVGHandle<CVGVecExt<double>> kernelY);
  // Separable mode with the same taps along x and y.
  explicit CVGRealConvolveOp(CVGHandle<CVGVecExt<double>> kernel);
  ~CVGRealConvolveOp() override;

  void Apply(CVGGenericImage2D in, CVGGenericImage2D& out) override;
  // The input's colour class, storage kind and size; precision at least float.
  CVGGenericImage2D CreateOutput(CVGGenericImage2D in) override;
  // Shares the kernels.
  CVGUnaryImageOp* Clone() const override;

  void DoApply(CVGGenericImage2D in, CVGGenericImage2D& out);

  // The convolution of one served pair in the operator's mode, without the
  // dispatch. The input must be an image of pixel type PIn; the output one of
  // POut or empty (it then receives a new memory image). Afterwards out holds
  // a private image of the input's size. Instantiated for the 32 served pairs.
  template <class PIn, class POut>
  void ApplyTyped(CVGArray2D<PIn> in, CVGGenericImage2D& out);

  bool IsSeparable() const noexcept { return m_separable; }
  const CVGMemoryArray2D<double>& Kernel2D() const noexcept { return m_kernel2D; }
  const CVGHandle<CVGVecExt<double>>& KernelX() const noexcept { return m_kernelX; }
  const CVGHandle<CVGVecExt<double>>& KernelY() const noexcept { return m_kernelY; }

private:
  template <class In, class Out>
  static void ConvolveSeparable(CVGHandle<CVGVecExt<double>> kernelX,
                                CVGHandle<CVGVecExt<double>> kernelY, CVGArray2D<In> in,
                                CVGGenericImage2D& out);
  template <class In, class Out>
  static void Convolve2D(CVGMemoryArray2D<double> kernel, CVGArray2D<In> in,
                         CVGGenericImage2D& out);

  CVGMemoryArray2D<double> m_kernel2D;
  CVGHandle<CVGVecExt<double>> m_kernelX;
  CVGHandle<CVGVecExt<double>> m_kernelY;
  bool m_separable;
};
