/*
 * Convolves the rows of an image with a one-dimensional kernel, choosing on each call between a
 * three-tap loop and a general one that sums in double. ApplyTyped checks the call and enters
 * ConvolveX, which prepares the output, looks at tap count and storage, and hands over to one of
 * the two helpers.
 */
#include "imaging/convolve/CVGRealXConvolveOp.h"

#include "imaging/convolve/CVGConvolveLoops.h"

using namespace CVGConvolveLoops;

namespace {

// Three taps on memory images: rows in memory, in the real type of PIn.
template <class PIn, class POut>
void ConvolveX3Tap(CVGHandle<CVGVecExt<double>> kernel, CVGMemoryArray2D<PIn> in,
                   CVGGenericImage2D& out) {
  // The downcast relies on ConvolveX having prepared out for POut and found its storage kind to be
  // 0; no check is made here.
  Rows3Tap(*in.MemoryBody(), *static_cast<__CVGMemoryArray2D<POut>*>(out.WritableBody()),
           TapsOf(kernel));
}

// Any kernel, any storage: double sums.
template <class PIn, class POut>
void ConvolveXNTap(CVGHandle<CVGVecExt<double>> kernel, CVGArray2D<PIn> in, CVGGenericImage2D& out) {
  // Declared outside the callback because the callback dereferences it, so it has to live until
  // WithMemoryOutput returns.
  const MemoryInput<PIn> source(in);
  WithMemoryOutput<POut>(out, in.Width(), in.Height(), [&](__CVGMemoryArray2D<POut>& target) {
    RowsGeneral(*source, target, TapsOf(kernel));
  });
}

template <class PIn, class POut>
void ConvolveX(CVGHandle<CVGVecExt<double>> kernel, CVGArray2D<PIn> in, CVGGenericImage2D& out) {
  PrepareOutput<POut>(out, in.Width(), in.Height());
  // The storage of out is tested only after PrepareOutput has run. Three taps with either image
  // outside memory take the general path, as does every other tap count.
  if (TapsOf(kernel).count == 3 && in.StorageKind() == 0 && out.StorageKind() == 0)
    ConvolveX3Tap<PIn, POut>(kernel, CVGMemoryArray2D<PIn>(in), out);
  else
    ConvolveXNTap<PIn, POut>(kernel, in, out);
}

}  // namespace

CVGRealXConvolveOp::CVGRealXConvolveOp(CVGHandle<CVGVecExt<double>> kernel) : m_kernel(kernel) {}

CVGRealXConvolveOp::~CVGRealXConvolveOp() = default;

void CVGRealXConvolveOp::Apply(CVGGenericImage2D in, CVGGenericImage2D& out) { DoApply(in, out); }

void CVGRealXConvolveOp::DoApply(CVGGenericImage2D in, CVGGenericImage2D& out) {
  DispatchApply(*this, in, out);
}

CVGGenericImage2D CVGRealXConvolveOp::CreateOutput(CVGGenericImage2D in) {
  return MakeConvolveOutput(in, kName);
}

CVGUnaryImageOp* CVGRealXConvolveOp::Clone() const { return new CVGRealXConvolveOp(m_kernel); }

template <class PIn, class POut>
void CVGRealXConvolveOp::ApplyTyped(CVGArray2D<PIn> in, CVGGenericImage2D& out) {
  CheckTypedCall<PIn, POut>(in, out, kName);
  ConvolveX<PIn, POut>(m_kernel, in, out);
}

TAVO_CONVOLVE_INSTANTIATE(CVGRealXConvolveOp)
