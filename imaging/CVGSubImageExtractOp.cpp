/*
 * Cuts a rectangle with inclusive bounds out of an image and zeroes the part that lies outside the
 * input. Apply and DoApply lead to DispatchApply, which makes a missing output and selects an
 * ApplyTyped. That checks the pixel types, lets Extract cut the rectangle in the input's own
 * precision, and has CVGSetPrecisionOp convert the result into the output. A memory output of the
 * same pixel type with a single holder skips the temporary and is written in place.
 */
#include "imaging/CVGSubImageExtractOp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "imaging/CVGImageAllocator.h"
#include "imaging/CVGSetPrecisionOp.h"

namespace {

// The part of first..last that lies in 0..size-1, as [lo, hi]; empty when
// lo > hi.
struct Span {
  int lo, hi;
  bool Empty() const { return lo > hi; }
};

// With size 10, -2..3 gives [0, 3], while 12..15 gives [12, 9], which is empty.
Span Inside(int first, int last, int size) {
  return {std::max(first, 0), std::min(last, size - 1)};
}

}  // namespace

int CVGSubImageExtractOp::Extent(int first, int last) {
  // The difference is taken in 64 bits because it can leave the int range: first -2147483648 and
  // last 0 give 2147483649, which throws. Reversed bounds such as 5..2 give -2 and become 0.
  const std::int64_t n = static_cast<std::int64_t>(last) - first + 1;
  if (n > std::numeric_limits<int>::max()) throw CVGException("illegal image sizes");
  return n < 0 ? 0 : static_cast<int>(n);
}

void CVGSubImageExtractOp::Apply(CVGGenericImage2D input, CVGGenericImage2D& output) {
  DoApply(input, output);
}

CVGGenericImage2D CVGSubImageExtractOp::CreateOutput(CVGGenericImage2D input) {
  CVGRequireBody(input, kName, "input image without a body");
  return MakeGenericImage2D(input.ColourClass(), input.Precision(), input.StorageKind(),
                            Extent(firstColumn, lastColumn), Extent(firstRow, lastRow));
}

CVGUnaryImageOp* CVGSubImageExtractOp::Clone() const { return new CVGSubImageExtractOp(*this); }

void CVGSubImageExtractOp::DoApply(CVGGenericImage2D input, CVGGenericImage2D& output) {
  DispatchApply(*this, input, output);
}

template <CVGPixelType P>
void CVGSubImageExtractOp::Extract(CVGMemoryArray2D<P> input, int firstColumn, int lastColumn,
                                   int firstRow, int lastRow, CVGMemoryArray2D<P>& destination) {
  // Both extents are computed before the destination is touched, so bounds that throw leave it
  // unchanged.
  const int width = Extent(firstColumn, lastColumn);
  const int height = Extent(firstRow, lastRow);
  __CVGMemoryArray2D<P>* out = destination.WritableMemoryBody();
  out->Resize(width, height);
  if (width == 0 || height == 0) return;
  const Span xs = Inside(firstColumn, lastColumn, input.Width());
  const Span ys = Inside(firstRow, lastRow, input.Height());
  // When the rectangle lies wholly inside the input, the row copies overwrite every pixel and the
  // zero fill can be skipped.
  const bool whole = !xs.Empty() && !ys.Empty() && xs.lo == firstColumn && xs.hi == lastColumn &&
                     ys.lo == firstRow && ys.hi == lastRow;
  if (!whole) out->Fill(P{});
  // Without overlap the zeroes are the complete result. Going on would also turn a negative span
  // width into a huge byte count.
  if (xs.Empty() || ys.Empty()) return;
  const std::size_t bytes = static_cast<std::size_t>(xs.hi - xs.lo + 1) * sizeof(P);
  // Columns -2..3 of an input 10 wide give xs = [0, 3], so each copied row puts four pixels at
  // output columns 2..5, after two zeroes.
  for (int y = ys.lo; y <= ys.hi; ++y)
    std::memcpy(out->Row(y - firstRow) + (xs.lo - firstColumn), input.ConstRow(y) + xs.lo, bytes);
}

template <CVGPixelType P>
void CVGSubImageExtractOp::Extract(CVGArray2D<P> input, int firstColumn, int lastColumn,
                                   int firstRow, int lastRow, CVGArray2D<P>& destination) {
  const int width = Extent(firstColumn, lastColumn);
  const int height = Extent(firstRow, lastRow);
  __CVGArray2D<P>* out = destination.WritableTypedBody();
  out->Resize(width, height);
  const Span xs = Inside(firstColumn, lastColumn, input.Width());
  const Span ys = Inside(firstRow, lastRow, input.Height());
  const __CVGArray2D<P>* in = input.TypedBody();
  for (int i = 0; i < width; ++i) {
    const int x = firstColumn + i;
    for (int j = 0; j < height; ++j) {
      const int y = firstRow + j;
      // The test comes before GetPixel, so no coordinate outside the input is read; an empty span
      // makes it false throughout.
      const bool inside = x >= xs.lo && x <= xs.hi && y >= ys.lo && y <= ys.hi;
      out->SetPixel(i, j, inside ? in->GetPixel(x, y) : P{});
    }
  }
}

template <CVGPixelType PIn, CVGPixelType POut>
void CVGSubImageExtractOp::ApplyTyped(CVGArray2D<PIn> input, CVGGenericImage2D& output) {
  CVGRequirePixelType<PIn>(input, kName, false);
  CVGRequirePixelType<POut>(output, kName, false);
  // The factory makes memory bodies only, so the temporary is one.
  CVGArray2D<PIn> extracted = CVGMemoryArray2D<PIn>();
  Extract<PIn>(input, firstColumn, lastColumn, firstRow, lastRow, extracted);
  CVGSetPrecisionOp(CVGPixelTraits<POut>::kPrecision).ApplyTyped<PIn, POut>(extracted, output);
}

template <CVGPixelType PIn, CVGPixelType POut>
void CVGSubImageExtractOp::ApplyTyped(CVGMemoryArray2D<PIn> input, CVGGenericImage2D& output) {
  CVGRequirePixelType<PIn>(input, kName, true);
  CVGRequirePixelType<POut>(output, kName, true);
  if constexpr (std::is_same_v<PIn, POut>) {
    if (output.UseCount() == 1) {
      // An output that no one else holds (so not the input either) takes the
      // rows directly, in its own storage, through a view that holds its body
      // alone while it runs.
      CVGMemoryArray2D<PIn> view(output);
      output = CVGGenericImage2D();
      // The destructor hands the body back even when Extract throws, for example on illegal sizes.
      // It is declared after view and so runs while view still exists.
      struct Restore {
        CVGGenericImage2D& output;
        const CVGGenericImage2D& view;
        ~Restore() { output = view; }
      } restore{output, view};
      Extract<PIn>(input, firstColumn, lastColumn, firstRow, lastRow, view);
      return;
    }
  }
  // Reached when the precisions differ or someone else, perhaps the input, shares the output's
  // body; the temporary keeps the cut apart from both.
  CVGMemoryArray2D<PIn> extracted;
  Extract<PIn>(input, firstColumn, lastColumn, firstRow, lastRow, extracted);
  CVGSetPrecisionOp(CVGPixelTraits<POut>::kPrecision).ApplyTyped<PIn, POut>(extracted, output);
}

void CVGSubImageExtractOp::ApplyToRGBChar(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> input,
                                          CVGGenericImage2D& output) {
  ApplyTyped<cvgpx::R8, cvgpx::R8>(input, output);
}

void CVGSubImageExtractOp::ApplyToGreyChar(CVGMemoryArray2D<CVGPixelOf<CVGItCl, char>> input,
                                           CVGGenericImage2D& output) {
  ApplyTyped<cvgpx::G8, cvgpx::G8>(input, output);
}

// The ApplyTyped templates are defined in this .cpp, so the pairs used elsewhere must be
// instantiated here.
#define TAVO_EXTRACT_PAIR(PIn, POut) TAVO_INSTANTIATE_UNARY_TYPED(CVGSubImageExtractOp, PIn, POut)
TAVO_FOR_EACH_SAME_CLASS_PAIR(TAVO_EXTRACT_PAIR)

#define TAVO_EXTRACT_TYPE(P)                                                                   \
  template void CVGSubImageExtractOp::Extract<P>(CVGMemoryArray2D<P>, int, int, int, int,      \
                                                 CVGMemoryArray2D<P>&);                         \
  template void CVGSubImageExtractOp::Extract<P>(CVGArray2D<P>, int, int, int, int, CVGArray2D<P>&);
TAVO_EXTRACT_TYPE(cvgpx::G8)
TAVO_EXTRACT_TYPE(cvgpx::GI)
TAVO_EXTRACT_TYPE(cvgpx::GF)
TAVO_EXTRACT_TYPE(cvgpx::GD)
TAVO_EXTRACT_TYPE(cvgpx::R8)
TAVO_EXTRACT_TYPE(cvgpx::RI)
TAVO_EXTRACT_TYPE(cvgpx::RF)
TAVO_EXTRACT_TYPE(cvgpx::RD)
