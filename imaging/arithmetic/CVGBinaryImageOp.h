#pragma once
// The two-input image operator interface.
//
// Calling order: out = CreateOutput(in1, in2), then Apply(in1, in2, out); a
// caller that wants another result type passes an output of that type. The
// arithmetic operators (difference, sum) share their DoApply through
// DispatchApply below:
// - an input without a body is a programming error (traced, then
//   CVGException "programming error"); an output without a body is first
//   made with the operator's CreateOutput;
// - the second input must have the first's colour class and size (the sum
//   accepts a larger second input), else CVGException "illegal image sizes";
// - both inputs are brought to the larger of their two precisions (an input
//   already there is passed on as the caller's own body);
// - then the typed dispatch over the first input and the output: an output of
//   the other colour class is left exactly as it was.

#include <utility>

#include "imaging/CVGGenericImage2D.h"
#include "imaging/CVGImageDispatch.h"

class CVGSetPrecisionOp;

class CVGBinaryImageOp {
public:
  // Writes the operator's result for in1 and in2 into out.
  virtual void Apply(CVGGenericImage2D in1, CVGGenericImage2D in2, CVGGenericImage2D& out) = 0;
  // Default output: in1's colour class, storage kind and size, at the larger
  // of the two precisions. Only in2's precision is read.
  virtual CVGGenericImage2D CreateOutput(CVGGenericImage2D in1, CVGGenericImage2D in2);
  virtual ~CVGBinaryImageOp();
  // A new operator of the same class, owned by the caller.
  virtual CVGBinaryImageOp* Clone() const = 0;

protected:
  CVGBinaryImageOp() = default;
  CVGBinaryImageOp(const CVGBinaryImageOp&) = default;
  CVGBinaryImageOp& operator=(const CVGBinaryImageOp&) = default;

  // MakeGenericImage2D(class, max(precisions, minPrecision), kind, width,
  // height), everything but the second precision taken from in1.
  static CVGGenericImage2D MakeOutputFor(const CVGGenericImage2D& in1, const CVGGenericImage2D& in2,
                                         int minPrecision, const char* opName);

  // The checks and the promotion that start every apply; returns the
  // promoted inputs.
  std::pair<CVGGenericImage2D, CVGGenericImage2D> PrepareApply(const CVGGenericImage2D& in1,
                                                               const CVGGenericImage2D& in2,
                                                               CVGGenericImage2D& out,
                                                               bool secondMayBeLarger,
                                                               const char* opName);

  // The body of a DoApply: PrepareApply, then the two-input dispatch over
  // Op's served pairs. Call it from Op's .cpp only, so that the leaves are
  // instantiated there.
  template <class Op>
  static bool DispatchApply(Op& op, const CVGGenericImage2D& in1, const CVGGenericImage2D& in2,
                            CVGGenericImage2D& out, bool secondMayBeLarger) {
    auto inputs = static_cast<CVGBinaryImageOp&>(op).PrepareApply(in1, in2, out, secondMayBeLarger,
                                                                  Op::kName);
    return CVGDispatchBinary(op, inputs.first, inputs.second, out);
  }
};

// The input at op's target precision as a new image (the input's own body
// when it already has that precision): CVGSetPrecisionOp::Convert.
CVGGenericImage2D ApplyToNew(CVGSetPrecisionOp& op, CVGGenericImage2D in);

// Throws CVGException "illegal image sizes" unless the second image is as
// wide and as high as the first (exactly so unless secondMayBeLarger).
void CVGRequireSecondInputSize(const CVGGenericImage2D& first, const CVGGenericImage2D& second,
                               bool secondMayBeLarger);
