/*
 * Holds the part of a two-input operation that does not depend on pixel type. PrepareApply checks
 * the inputs, makes a missing output and hands back both inputs at one precision, ready for the
 * typed dispatch. MakeOutputFor chooses the default result type, and derived operators reach it
 * with their own minimum precision.
 */
#include "imaging/arithmetic/CVGBinaryImageOp.h"

#include <algorithm>

#include "imaging/CVGImageAllocator.h"
#include "imaging/CVGSetPrecisionOp.h"

CVGBinaryImageOp::~CVGBinaryImageOp() = default;

CVGGenericImage2D CVGBinaryImageOp::CreateOutput(CVGGenericImage2D in1, CVGGenericImage2D in2) {
  return MakeOutputFor(in1, in2, 1, "CVGBinaryImageOp");
}

CVGGenericImage2D CVGBinaryImageOp::MakeOutputFor(const CVGGenericImage2D& in1,
                                                  const CVGGenericImage2D& in2, int minPrecision,
                                                  const char* opName) {
  CVGRequireBody(in1, opName, "first input image without a body");
  CVGRequireBody(in2, opName, "second input image without a body");
  const int p = std::max({in1.Precision(), in2.Precision(), minPrecision});
  return MakeGenericImage2D(in1.ColourClass(), p, in1.StorageKind(), in1.Width(), in1.Height());
}

std::pair<CVGGenericImage2D, CVGGenericImage2D> CVGBinaryImageOp::PrepareApply(
    const CVGGenericImage2D& in1, const CVGGenericImage2D& in2, CVGGenericImage2D& out,
    bool secondMayBeLarger, const char* opName) {
  // Both bodies are checked first, since the colour class, size and precision are read from them
  // below.
  CVGRequireBody(in1, opName, "first input image without a body");
  CVGRequireBody(in2, opName, "second input image without a body");
  // The dispatch reads the second input as the first one's pixel type.
  if (in2.ColourClass() != in1.ColourClass()) throw CVGException("illegal image sizes");
  CVGRequireSecondInputSize(in1, in2, secondMayBeLarger);
  // Runs after the checks, so rejected inputs leave out unassigned. The call is virtual: a derived
  // operator's override picks the type.
  if (!out.HasBody()) out = CreateOutput(in1, in2);
  // An input already at the common precision is passed on as it is.
  const int p = std::max(in1.Precision(), in2.Precision());
  // No minimum applies here: two inputs of precision 1 stay at 1 even where the operator's default
  // output has precision 2.
  CVGSetPrecisionOp promote(p);
  return {in1.Precision() == p ? in1 : ApplyToNew(promote, in1),
          in2.Precision() == p ? in2 : ApplyToNew(promote, in2)};
}

CVGGenericImage2D ApplyToNew(CVGSetPrecisionOp& op, CVGGenericImage2D in) { return op.Convert(in); }

void CVGRequireSecondInputSize(const CVGGenericImage2D& first, const CVGGenericImage2D& second,
                               bool secondMayBeLarger) {
  // With a 4 x 3 first image, a 5 x 3 second passes only if larger ones are allowed; 5 x 2 fails
  // either way.
  const bool fits = secondMayBeLarger
                        ? second.Width() >= first.Width() && second.Height() >= first.Height()
                        : second.Width() == first.Width() && second.Height() == first.Height();
  if (!fits) throw CVGException("illegal image sizes");
}
