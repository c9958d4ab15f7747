/*
 * Convolves an image with a real kernel, either as a row pass followed by a column pass or as one
 * two-dimensional window sum. The constructor used fixes the mode in m_separable, which ApplyTyped
 * and Clone branch on. Apply goes through DoApply to the dispatcher, and ApplyTyped is the entry
 * for a known pair of pixel types. Both paths prepare the output first, then run their loops on a
 * memory view of the input and a memory target.
 */
#include "imaging/convolve/CVGRealConvolveOp.h"

#include "imaging/CVGImageAllocator.h"
#include "imaging/convolve/CVGConvolveLoops.h"

using namespace CVGConvolveLoops;

// The two line kernels become empty vectors rather than null handles, so KernelX() and KernelY()
// still refer to a vector in this mode.
CVGRealConvolveOp::CVGRealConvolveOp(CVGMemoryArray2D<double> kernel)
    : m_kernel2D(kernel),
      m_kernelX(new CVGVecExt<double>()),
      m_kernelY(new CVGVecExt<double>()),
      m_separable(false) {}

CVGRealConvolveOp::CVGRealConvolveOp(CVGHandle<CVGVecExt<double>> kernelX,
                                     CVGHandle<CVGVecExt<double>> kernelY)
    : m_kernelX(kernelX), m_kernelY(kernelY), m_separable(true) {}

CVGRealConvolveOp::CVGRealConvolveOp(CVGHandle<CVGVecExt<double>> kernel)
    : CVGRealConvolveOp(kernel, kernel) {}

CVGRealConvolveOp::~CVGRealConvolveOp() = default;

void CVGRealConvolveOp::Apply(CVGGenericImage2D in, CVGGenericImage2D& out) { DoApply(in, out); }

void CVGRealConvolveOp::DoApply(CVGGenericImage2D in, CVGGenericImage2D& out) {
  DispatchApply(*this, in, out);
}

CVGGenericImage2D CVGRealConvolveOp::CreateOutput(CVGGenericImage2D in) {
  return MakeConvolveOutput(in, kName);
}

CVGUnaryImageOp* CVGRealConvolveOp::Clone() const {
  // The mode is not copied but follows from the constructor chosen, so this branch is what keeps a
  // clone in the mode of its source.
  if (m_separable) return new CVGRealConvolveOp(m_kernelX, m_kernelY);
  return new CVGRealConvolveOp(m_kernel2D);
}

template <class PIn, class POut>
void CVGRealConvolveOp::ApplyTyped(CVGArray2D<PIn> in, CVGGenericImage2D& out) {
  CheckTypedCall<PIn, POut>(in, out, kName);
  if (m_separable)
    ConvolveSeparable<PIn, POut>(m_kernelX, m_kernelY, in, out);
  else
    Convolve2D<PIn, POut>(m_kernel2D, in, out);
}

template <class In, class Out>
void CVGRealConvolveOp::ConvolveSeparable(CVGHandle<CVGVecExt<double>> kernelX,
                                          CVGHandle<CVGVecExt<double>> kernelY,
                                          CVGArray2D<In> in, CVGGenericImage2D& out) {
  const int w = in.Width(), h = in.Height();
  // Has to precede the StorageKind() test on out below, which must see the output as it will be
  // written.
  PrepareOutput<Out>(out, w, h);
  const Taps kx = TapsOf(kernelX), ky = TapsOf(kernelY);
  // The three-tap arithmetic where the row pass (into its double rows) and
  // the column pass (into the output) would each take it on their own.
  const bool rowThree = kx.count == 3 && in.StorageKind() == 0;
  const bool colThree = ky.count == 3 && out.StorageKind() == 0;
  const MemoryInput<In> source(in);
  WithMemoryOutput<Out>(out, w, h, [&](__CVGMemoryArray2D<Out>& target) {
    SeparableLoops(*source, target, kx, ky, rowThree, colThree);
  });
}

template <class In, class Out>
void CVGRealConvolveOp::Convolve2D(CVGMemoryArray2D<double> kernel, CVGArray2D<In> in,
                                   CVGGenericImage2D& out) {
  const int w = in.Width(), h = in.Height();
  PrepareOutput<Out>(out, w, h);
  // A kernel without a body leaves both sizes at 0 and taps empty, and the loops are still run so
  // that the output gets its zeros.
  int kw = 0, kh = 0;
  std::vector<double> taps;
  if (kernel.HasBody()) {
    kw = kernel.Width();
    kh = kernel.Height();
    // Flattened row by row, tap (i, j) at j * kw + i: in a kernel 5 wide and 3 high, (2, 1) lands
    // at 7. The factors are widened before multiplying so that the product is not formed in int.
    taps.resize(static_cast<std::size_t>(kw) * static_cast<std::size_t>(kh));
    for (int j = 0; j < kh; ++j)
      for (int i = 0; i < kw; ++i)
        taps[static_cast<std::size_t>(j) * static_cast<std::size_t>(kw) + static_cast<std::size_t>(i)] =
            kernel.GetPixel(i, j).value;
  }
  const MemoryInput<In> source(in);
  WithMemoryOutput<Out>(out, w, h, [&](__CVGMemoryArray2D<Out>& target) {
    Convolve2DLoops(*source, target, taps, kw, kh);
  });
}

TAVO_CONVOLVE_INSTANTIATE(CVGRealConvolveOp)
