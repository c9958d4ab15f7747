#include "imaging/CVGUnaryImageOp.h"

CVGUnaryImageOp::~CVGUnaryImageOp() = default;

CVGGenericImage2D CVGUnaryImageOp::CreateOutput(CVGGenericImage2D input) {
  return CVGGenericImage2D(input.Body()->NewSameSizeGeneric());
}

void CVGUnaryImageOp::PrepareApply(const CVGGenericImage2D& input, CVGGenericImage2D& output,
                                   const char* opName) {
  CVGRequireBody(input, opName, "input image without a body");
  if (!output.HasBody()) output = CreateOutput(input);
}
