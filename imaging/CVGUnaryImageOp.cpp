/*
 * Implements the operator defaults: PrepareApply refuses an input without a body, then fills a
 * missing output through the virtual CreateOutput, so a derived operator's override decides its
 * form.
 */
#include "imaging/CVGUnaryImageOp.h"

CVGUnaryImageOp::~CVGUnaryImageOp() = default;

CVGGenericImage2D CVGUnaryImageOp::CreateOutput(CVGGenericImage2D input) {
  CVGRequireBody(input, "CVGUnaryImageOp", "input image without a body");
  return CVGGenericImage2D(input.Body()->NewSameSizeGeneric());
}

void CVGUnaryImageOp::PrepareApply(const CVGGenericImage2D& input, CVGGenericImage2D& output,
                                   const char* opName) {
  CVGRequireBody(input, opName, "input image without a body");
  if (!output.HasBody()) output = CreateOutput(input);
}
