#pragma once
// Typed dispatch of image operators.
//
// Operators receive CVGGenericImage2D handles whose pixel types are known
// only at run time and do their work in member templates written once over
// the pixel types. The dispatch reads the codes of each image, one image and
// one property at a time (input colour class, input precision, output colour
// class, output precision), and calls the operator's typed routine for
// exactly that pair of pixel types. At the leaf the storage kinds choose the
// form: the memory form (typed views of memory bodies) when every image
// involved is a memory body (kind 0), else the general form (CVGArray2D views,
// pixel access through the body's virtual operations).
//
// What an operator class Op provides (operators declare no flags and no
// dispatch code of their own):
//
//   static constexpr const char* kName = "CVGSomethingOp";   // for traces
//
//   // Unary shape: which (input, output) pairs it serves, at compile time.
//   template <class PIn, class POut> static constexpr bool kServes = ...;
//   // General form; a memory form overload taking CVGMemoryArray2D<PIn> is
//   // optional (without one the general form serves memory bodies too).
//   template <class PIn, class POut>
//   void ApplyTyped(CVGArray2D<PIn> in, CVGGenericImage2D& out);
//
//   // Binary shape: the same, with a second input that the dispatch never
//   // examines; it is viewed with the first input's pixel type PIn.
//   template <class PIn, class POut>
//   void ApplyTyped(CVGArray2D<PIn> in1, CVGArray2D<PIn> in2, CVGGenericImage2D& out);
//
//   // In-place shape: which pixel types it serves, and the typed routine on
//   // the caller's image (CVGArray2D<P>& or CVGMemoryArray2D<P>&).
//   template <class P> static constexpr bool kServes = ...;
//   template <class P> void ApplyTyped(CVGArray2D<P>& image);
//
// An operator's DoApply calls CVGDispatchUnary / CVGDispatchBinary /
// CVGDispatchInPlace from its own .cpp, so that all its leaves are
// instantiated there and nowhere else.
//
// Rules the dispatch keeps:
// - A pair (or pixel type) that Op does not serve, and a colour class or
//   precision code outside 2..3 / 1..4, is an empty leaf: nothing is read or
//   written, no error is raised, the output keeps its body, size and pixels.
// - Each operator class has one re-entry flag per thread, set for the length
//   of a dispatch by a scope guard (also cleared when a worker throws). A
//   dispatch of Op entered on a thread already inside a dispatch of Op does
//   nothing and returns false. Dispatches on other threads, and of other
//   operator classes, are independent. Direct calls of the typed routines do
//   not touch the flag.
// - An image without a body (input, output, or the in-place image) is a
//   programming error: a trace line names the operator and CVGException
//   "programming error" is thrown. Operators that create their output make
//   it with CreateOutput before dispatching.
// - The dispatch returns true when the selection ran (whether or not a typed
//   routine did); callers ignore it. Only handles are copied; the input's
//   reference count is the same afterwards.

#include <type_traits>

#include "imaging/CVGGenericImage2D.h"

template <class P>
struct CVGPixelTag {
  using type = P;
};

// Calls f(CVGPixelTag<P>{}) for the pixel type P of the two codes. Returns
// false, calling nothing, when the codes name no pixel type.
template <class F>
bool CVGSelectPixelType(int colourClass, int precision, F&& f) {
  auto byPrecision = [&]<class C>(C) {
    switch (precision) {
      case 1: f(CVGPixelTag<CVGPixelOf<C, char>>{}); return true;
      case 2: f(CVGPixelTag<CVGPixelOf<C, int>>{}); return true;
      case 3: f(CVGPixelTag<CVGPixelOf<C, float>>{}); return true;
      case 4: f(CVGPixelTag<CVGPixelOf<C, double>>{}); return true;
      default: return false;
    }
  };
  switch (colourClass) {
    case 2: return byPrecision(CVGItCl{});
    case 3: return byPrecision(CVGRGBCl{});
    default: return false;
  }
}

// Traces "<opName>: <what>" and throws CVGException "programming error".
[[noreturn]] void CVGProgrammingError(const char* opName, const char* what);

inline void CVGRequireBody(const CVGGenericImage2D& image, const char* opName, const char* role) {
  if (!image.HasBody()) CVGProgrammingError(opName, role);
}

// For the typed entries called directly: the image must have a body of pixel
// type P, and a memory body for the memory forms.
template <CVGPixelType P>
void CVGRequirePixelType(const CVGGenericImage2D& image, const char* opName, bool memoryForm) {
  if (!image.HasBody()) CVGProgrammingError(opName, "image without a body");
  if (image.ColourClass() != CVGPixelTraits<P>::kColourClass ||
      image.Precision() != CVGPixelTraits<P>::kPrecision)
    CVGProgrammingError(opName, "image of another pixel type than the typed entry's");
  if (memoryForm && image.StorageKind() != 0)
    CVGProgrammingError(opName, "memory form given an image that is not in memory");
}

// The re-entry flag of operator class Op on this thread.
template <class Op>
inline thread_local bool tCVGInDispatch = false;

class CVGDispatchScope {
public:
  explicit CVGDispatchScope(bool& flag) noexcept : flag(flag) { flag = true; }
  ~CVGDispatchScope() { flag = false; }
  CVGDispatchScope(const CVGDispatchScope&) = delete;
  CVGDispatchScope& operator=(const CVGDispatchScope&) = delete;

private:
  bool& flag;
};

// One input, one output.
template <class Op>
bool CVGDispatchUnary(Op& op, const CVGGenericImage2D& in, CVGGenericImage2D& out) {
  CVGRequireBody(in, Op::kName, "input image without a body");
  CVGRequireBody(out, Op::kName, "output image without a body");
  bool& flag = tCVGInDispatch<Op>;
  if (flag) return false;
  CVGDispatchScope scope(flag);
  CVGSelectPixelType(in.ColourClass(), in.Precision(), [&]<class PIn>(CVGPixelTag<PIn>) {
    CVGSelectPixelType(out.ColourClass(), out.Precision(), [&]<class POut>(CVGPixelTag<POut>) {
      if constexpr (Op::template kServes<PIn, POut>) {
        if (in.StorageKind() == 0 && out.StorageKind() == 0)
          op.template ApplyTyped<PIn, POut>(CVGMemoryArray2D<PIn>(in), out);
        else
          op.template ApplyTyped<PIn, POut>(CVGArray2D<PIn>(in), out);
      }
    });
  });
  return true;
}

// Two inputs and one output. The selection reads the first input and the
// output only; the second input is viewed with the first one's pixel type
// (the caller guarantees it, e.g. by promoting both inputs first). The memory
// form is taken when all three images are memory bodies.
template <class Op>
bool CVGDispatchBinary(Op& op, const CVGGenericImage2D& in1, const CVGGenericImage2D& in2,
                       CVGGenericImage2D& out) {
  CVGRequireBody(in1, Op::kName, "first input image without a body");
  CVGRequireBody(in2, Op::kName, "second input image without a body");
  CVGRequireBody(out, Op::kName, "output image without a body");
  bool& flag = tCVGInDispatch<Op>;
  if (flag) return false;
  CVGDispatchScope scope(flag);
  CVGSelectPixelType(in1.ColourClass(), in1.Precision(), [&]<class PIn>(CVGPixelTag<PIn>) {
    CVGSelectPixelType(out.ColourClass(), out.Precision(), [&]<class POut>(CVGPixelTag<POut>) {
      if constexpr (Op::template kServes<PIn, POut>) {
        if (in1.StorageKind() == 0 && in2.StorageKind() == 0 && out.StorageKind() == 0)
          op.template ApplyTyped<PIn, POut>(CVGMemoryArray2D<PIn>(in1), CVGMemoryArray2D<PIn>(in2),
                                            out);
        else
          op.template ApplyTyped<PIn, POut>(CVGArray2D<PIn>(in1), CVGArray2D<PIn>(in2), out);
      }
    });
  });
  return true;
}

// Hands the in-place routine's result back to the caller's handle, also
// when the routine throws. At namespace scope: a local class with a
// destructor inside the generic lambdas is not emitted by every compiler.
struct CVGRestoreImage {
  CVGGenericImage2D& image;
  const CVGGenericImage2D& view;
  ~CVGRestoreImage() { image = view; }
};

// One image changed in place. The typed routine gets a typed handle that
// holds the caller's body alone while it runs (so a body the caller does not
// share is written without a copy); the caller's handle takes the result
// back, also when the routine throws.
template <class Op>
bool CVGDispatchInPlace(Op& op, CVGGenericImage2D& image) {
  CVGRequireBody(image, Op::kName, "image without a body");
  bool& flag = tCVGInDispatch<Op>;
  if (flag) return false;
  CVGDispatchScope scope(flag);
  CVGSelectPixelType(image.ColourClass(), image.Precision(), [&]<class P>(CVGPixelTag<P>) {
    if constexpr (Op::template kServes<P>) {
      auto run = [&]<class View>(std::type_identity<View>) {
        View view(image);
        image = CVGGenericImage2D();
        CVGRestoreImage restore{image, view};
        op.template ApplyTyped<P>(view);
      };
      if (image.StorageKind() == 0)
        run(std::type_identity<CVGMemoryArray2D<P>>{});
      else
        run(std::type_identity<CVGArray2D<P>>{});
    }
  });
  return true;
}
