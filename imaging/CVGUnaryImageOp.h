#pragma once
// The one-input image operator interface.
//
// An operator is a small value object: built where it is needed, applied to
// any number of images, holding nothing between applies but its parameters.
// Apply takes the input by value (a handle sharing the caller's body) and
// writes or replaces the caller's output handle.
//
// A concrete operator Op derives from CVGUnaryImageOp and provides:
//   static constexpr const char* kName = "CVGSomethingOp";
//   template <class PIn, class POut> static constexpr bool kServes = ...;
//   ApplyTyped<PIn, POut>(CVGArray2D<PIn>, CVGGenericImage2D&)  (general form)
//   ApplyTyped<PIn, POut>(CVGMemoryArray2D<PIn>, CVGGenericImage2D&)  (optional)
//   void Apply(CVGGenericImage2D in, CVGGenericImage2D& out) override;  // DoApply
//   void DoApply(CVGGenericImage2D in, CVGGenericImage2D& out);
//   CVGUnaryImageOp* Clone() const override;
// with Apply, DoApply and the explicit instantiations of ApplyTyped in Op's
// own .cpp. DoApply is as a rule one call of DispatchApply (below), which
// keeps the rules every operator shares:
// - an input without a body is a programming error (traced, then
//   CVGException "programming error");
// - an output without a body is first made with the operator's virtual
//   CreateOutput(input);
// - then the typed dispatch of CVGImageDispatch.h: an unserved pair leaves the
//   output exactly as it was.
// Typed entries called directly check once per call that the output has
// their pixel type (CVGRequirePixelType) and skip the dispatch and its flag.

#include "imaging/CVGGenericImage2D.h"
#include "imaging/CVGImageDispatch.h"

class CVGUnaryImageOp {
public:
  virtual ~CVGUnaryImageOp();

  virtual void Apply(CVGGenericImage2D input, CVGGenericImage2D& output) = 0;
  // The image the operator writes into when the caller gives none. Default:
  // a new image of the input's pixel type, storage kind and size, pixels
  // zero.
  virtual CVGGenericImage2D CreateOutput(CVGGenericImage2D input);
  // A new heap copy of the operator, owned by the caller.
  virtual CVGUnaryImageOp* Clone() const = 0;

protected:
  CVGUnaryImageOp() = default;
  CVGUnaryImageOp(const CVGUnaryImageOp&) = default;
  CVGUnaryImageOp& operator=(const CVGUnaryImageOp&) = default;

  // The shared start of every apply: refuses an input without a body, makes
  // a missing output with CreateOutput.
  void PrepareApply(const CVGGenericImage2D& input, CVGGenericImage2D& output,
                    const char* opName);

  // The body of a DoApply: PrepareApply, then the typed dispatch over Op's
  // served pairs. Call it from Op's .cpp only, so that the leaves are
  // instantiated there. Returns whether the selection ran (callers ignore
  // it).
  template <class Op>
  static bool DispatchApply(Op& op, const CVGGenericImage2D& input, CVGGenericImage2D& output) {
    static_cast<CVGUnaryImageOp&>(op).PrepareApply(input, output, Op::kName);
    return CVGDispatchUnary(op, input, output);
  }
};

