#pragma once
// Cuts a rectangle out of an image: columns first..last and rows first..last
// (inclusive) of the input become the output, the input's pixel (first
// column, first row) its pixel (0, 0). The output keeps its own precision
// (the pixels are converted on the way, as CVGSetPrecisionOp does); an
// output of the other colour class is left as it was.
//
// The rectangle is not clipped: the output always has the requested size
// (width last - first + 1, or 0 when last < first - 1) and frame; pixels of
// the rectangle that lie outside the input are zero, and only the part
// inside the input is read.

#include "imaging/CVGPixelTypeList.h"
#include "imaging/CVGUnaryImageOp.h"

class CVGSubImageExtractOp : public CVGUnaryImageOp {
public:
  static constexpr const char* kName = "CVGSubImageExtractOp";
  template <class PIn, class POut>
  static constexpr bool kServes = CVGSameColourClass<PIn, POut>;

  CVGSubImageExtractOp(int firstColumn, int lastColumn, int firstRow, int lastRow)
      : firstColumn(firstColumn), lastColumn(lastColumn), firstRow(firstRow), lastRow(lastRow) {}

  int FirstColumn() const noexcept { return firstColumn; }
  int LastColumn() const noexcept { return lastColumn; }
  int FirstRow() const noexcept { return firstRow; }
  int LastRow() const noexcept { return lastRow; }

  void Apply(CVGGenericImage2D input, CVGGenericImage2D& output) override;
  // An image of the input's pixel type and storage kind and the rectangle's
  // size.
  CVGGenericImage2D CreateOutput(CVGGenericImage2D input) override;
  CVGUnaryImageOp* Clone() const override;

  // Makes a missing output with CreateOutput, then dispatches.
  void DoApply(CVGGenericImage2D input, CVGGenericImage2D& output);

  // Typed extraction for one pair of one colour class; output must have
  // pixel type POut (and be a memory body for the memory form).
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGArray2D<PIn> input, CVGGenericImage2D& output);
  template <CVGPixelType PIn, CVGPixelType POut>
  void ApplyTyped(CVGMemoryArray2D<PIn> input, CVGGenericImage2D& output);

  // The memory forms for 8-bit RGB and 8-bit intensity images, whose output
  // has the input's pixel type.
  void ApplyToRGBChar(CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> input,
                      CVGGenericImage2D& output);
  void ApplyToGreyChar(CVGMemoryArray2D<CVGPixelOf<CVGItCl, char>> input,
                       CVGGenericImage2D& output);

  // Copies the rectangle of input into destination (made private and sized
  // to the rectangle), by row blocks for memory images and pixel by pixel
  // otherwise.
  template <CVGPixelType P>
  static void Extract(CVGMemoryArray2D<P> input, int firstColumn, int lastColumn, int firstRow,
                      int lastRow, CVGMemoryArray2D<P>& destination);
  template <CVGPixelType P>
  static void Extract(CVGArray2D<P> input, int firstColumn, int lastColumn, int firstRow,
                      int lastRow, CVGArray2D<P>& destination);

  // The size of the rectangle first..last: last - first + 1, at least 0.
  // Throws CVGException "illegal image sizes" beyond the int range.
  static int Extent(int first, int last);

private:
  int firstColumn;
  int lastColumn;
  int firstRow;
  int lastRow;
};
