/*
 * Converts an image's channels to the precision given at construction. Convert creates an empty
 * output and passes both images to DoApply, whose dispatch leads to the ApplyTyped forms: one goes
 * through GetPixel and SetPixel, the other runs over a contiguous block.
 */
#include "imaging/CVGSetPrecisionOp.h"

#include "imaging/CVGImageAllocator.h"

void CVGSetPrecisionOp::Apply(CVGGenericImage2D input, CVGGenericImage2D& output) {
  DoApply(input, output);
}

CVGGenericImage2D CVGSetPrecisionOp::CreateOutput(CVGGenericImage2D input) {
  CVGRequireBody(input, kName, "input image without a body");
  // The size can stay 0 x 0 because ApplyTyped resizes the output before writing to it.
  return MakeGenericImage2D(input.ColourClass(), target, input.StorageKind(), 0, 0);
}

CVGUnaryImageOp* CVGSetPrecisionOp::Clone() const { return new CVGSetPrecisionOp(*this); }

void CVGSetPrecisionOp::DoApply(CVGGenericImage2D input, CVGGenericImage2D& output) {
  DispatchApply(*this, input, output);
}

CVGGenericImage2D CVGSetPrecisionOp::Convert(CVGGenericImage2D input) {
  CVGGenericImage2D output = CreateOutput(input);
  DoApply(input, output);
  return output;
}

template <CVGPixelType PIn, CVGPixelType POut>
void CVGSetPrecisionOp::ApplyTyped(CVGArray2D<PIn> input, CVGGenericImage2D& output) {
  CVGRequirePixelType<PIn>(input, kName, false);
  CVGRequirePixelType<POut>(output, kName, false);
  // Compares with target and not with POut: when target is 3, a float input replaces even an int
  // output, which then shares the input's body.
  if (CVGPixelTraits<PIn>::kPrecision == target) {
    output = input;
    return;
  }
  const int width = input.Width();
  const int height = input.Height();
  // The cast relies on the pixel type check of output above.
  auto* out = static_cast<__CVGArray2D<POut>*>(output.WritableBody());
  out->Resize(width, height);
  const __CVGArray2D<PIn>* in = input.TypedBody();
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) out->SetPixel(x, y, CVGConvertPixel<POut>(in->GetPixel(x, y)));
}

template <CVGPixelType PIn, CVGPixelType POut>
void CVGSetPrecisionOp::ApplyTyped(CVGMemoryArray2D<PIn> input, CVGGenericImage2D& output) {
  CVGRequirePixelType<PIn>(input, kName, true);
  CVGRequirePixelType<POut>(output, kName, true);
  if (CVGPixelTraits<PIn>::kPrecision == target) {
    output = input;
    return;
  }
  auto* out = static_cast<__CVGMemoryArray2D<POut>*>(output.WritableBody());
  out->Resize(input.Width(), input.Height());
  const PIn* src = input.cbegin();
  POut* dst = out->Data();
  // Counted after Resize, so source and destination have equally many pixels and one index serves
  // both.
  const std::size_t n = out->PixelCount();
  for (std::size_t i = 0; i < n; ++i) dst[i] = CVGConvertPixel<POut>(src[i]);
}

#define TAVO_PRECISION_PAIR(PIn, POut) TAVO_INSTANTIATE_UNARY_TYPED(CVGSetPrecisionOp, PIn, POut)
// The templates are defined in this source file, so other files can link only to the pairs
// instantiated here.
TAVO_FOR_EACH_SAME_CLASS_PAIR(TAVO_PRECISION_PAIR)
