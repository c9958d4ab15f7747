/*
 * Convolves the lines of an image along the axis given by the template parameter A, so that rows
 * and columns share one body of code. Apply leads through DoApply to the dispatcher, while
 * ApplyTyped checks its arguments and passes the stored kernel to ConvolveLines.
 */
#include "imaging/convolve/CVGRealLineConvolveOp.h"

#include "imaging/convolve/CVGConvolveLoops.h"

using namespace CVGConvolveLoops;

template <CVGConvolveAxis A>
CVGRealLineConvolveOp<A>::CVGRealLineConvolveOp(CVGHandle<CVGVecExt<double>> kernel) : m_kernel(kernel) {}

template <CVGConvolveAxis A>
CVGRealLineConvolveOp<A>::~CVGRealLineConvolveOp() = default;

template <CVGConvolveAxis A>
void CVGRealLineConvolveOp<A>::Apply(CVGGenericImage2D in, CVGGenericImage2D& out) {
  DoApply(in, out);
}

template <CVGConvolveAxis A>
void CVGRealLineConvolveOp<A>::DoApply(CVGGenericImage2D in, CVGGenericImage2D& out) {
  DispatchApply(*this, in, out);
}

template <CVGConvolveAxis A>
CVGGenericImage2D CVGRealLineConvolveOp<A>::CreateOutput(CVGGenericImage2D in) {
  return MakeConvolveOutput(in, kName);
}

template <CVGConvolveAxis A>
CVGUnaryImageOp* CVGRealLineConvolveOp<A>::Clone() const {
  // Inside the template the bare class name means the instance for the same A, so a clone keeps
  // its axis.
  return new CVGRealLineConvolveOp(m_kernel);
}

template <CVGConvolveAxis A>
template <class PIn, class POut>
void CVGRealLineConvolveOp<A>::ApplyTyped(CVGArray2D<PIn> in, CVGGenericImage2D& out) {
  CheckTypedCall<PIn, POut>(in, out, kName);
  ConvolveLines<A, PIn, POut>(m_kernel, in, out);
}

// These match the extern template declarations in the header. Instantiating the class does not
// instantiate the member template ApplyTyped, which is why its pixel pairs are listed separately
// below.
template class CVGRealLineConvolveOp<CVGConvolveAxis::Rows>;
template class CVGRealLineConvolveOp<CVGConvolveAxis::Columns>;
using CVGRealXConvolveOp = CVGRealLineConvolveOp<CVGConvolveAxis::Rows>;
using CVGRealYConvolveOp = CVGRealLineConvolveOp<CVGConvolveAxis::Columns>;
TAVO_CONVOLVE_INSTANTIATE(CVGRealXConvolveOp)
TAVO_CONVOLVE_INSTANTIATE(CVGRealYConvolveOp)
