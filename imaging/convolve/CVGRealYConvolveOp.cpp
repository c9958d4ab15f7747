/*
 * Convolves the columns of an image with a one-dimensional kernel, by a three-tap loop over memory
 * rows or by a general loop summing in double. ApplyTyped checks the call and passes the stored
 * kernel to ConvolveY, which settles the output before choosing the loop. The operator keeps
 * nothing but the kernel handle, which Clone passes on.
 */
#include "imaging/convolve/CVGRealYConvolveOp.h"

#include "imaging/convolve/CVGConvolveLoops.h"

using namespace CVGConvolveLoops;

namespace {

// Three taps on memory images: rows in memory, three at a time, in the real type of PIn.
template <class PIn, class POut>
void ConvolveY3Tap(CVGHandle<CVGVecExt<double>> kernel, CVGMemoryArray2D<PIn> in,
                   CVGGenericImage2D& out) {
  // Works on the image bodies directly, without MemoryInput or WithMemoryOutput, so it may be
  // reached only when both storage kinds are 0.
  Columns3Tap(*in.MemoryBody(), *static_cast<__CVGMemoryArray2D<POut>*>(out.WritableBody()),
           TapsOf(kernel));
}

// Any kernel, any storage: double sums.
template <class PIn, class POut>
void ConvolveYNTap(CVGHandle<CVGVecExt<double>> kernel, CVGArray2D<PIn> in, CVGGenericImage2D& out) {
  const MemoryInput<PIn> source(in);
  WithMemoryOutput<POut>(out, in.Width(), in.Height(), [&](__CVGMemoryArray2D<POut>& target) {
    // The target exists only for the duration of this callback's call, so all column work has to
    // finish inside it.
    ColumnsGeneral(*source, target, TapsOf(kernel));
  });
}

template <class PIn, class POut>
void ConvolveY(CVGHandle<CVGVecExt<double>> kernel, CVGArray2D<PIn> in, CVGGenericImage2D& out) {
  // Must stay ahead of the test below: the choice of loop depends on the storage kind out has once
  // it is ready to be written.
  PrepareOutput<POut>(out, in.Width(), in.Height());
  if (TapsOf(kernel).count == 3 && in.StorageKind() == 0 && out.StorageKind() == 0)
    ConvolveY3Tap<PIn, POut>(kernel, CVGMemoryArray2D<PIn>(in), out);
  else
    ConvolveYNTap<PIn, POut>(kernel, in, out);
}

}  // namespace

CVGRealYConvolveOp::CVGRealYConvolveOp(CVGHandle<CVGVecExt<double>> kernel) : m_kernel(kernel) {}

CVGRealYConvolveOp::~CVGRealYConvolveOp() = default;

void CVGRealYConvolveOp::Apply(CVGGenericImage2D in, CVGGenericImage2D& out) { DoApply(in, out); }

void CVGRealYConvolveOp::DoApply(CVGGenericImage2D in, CVGGenericImage2D& out) {
  DispatchApply(*this, in, out);
}

CVGGenericImage2D CVGRealYConvolveOp::CreateOutput(CVGGenericImage2D in) {
  return MakeConvolveOutput(in, kName);
}

CVGUnaryImageOp* CVGRealYConvolveOp::Clone() const { return new CVGRealYConvolveOp(m_kernel); }

template <class PIn, class POut>
void CVGRealYConvolveOp::ApplyTyped(CVGArray2D<PIn> in, CVGGenericImage2D& out) {
  CheckTypedCall<PIn, POut>(in, out, kName);
  ConvolveY<PIn, POut>(m_kernel, in, out);
}

TAVO_CONVOLVE_INSTANTIATE(CVGRealYConvolveOp)
