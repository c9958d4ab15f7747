#pragma once
// The pixel loops of the arithmetic operators, used only by their .cpp
// files: out(x, y) = f(first(x, y), second(x, y)) for two inputs, or
// f(in(x, y)) for one (f maps whole pixels), out resized to the (first)
// input's size.
//
// Each call checks once that the images have the pixel types of the instance
// (memory bodies for the memory form) and that a second input is as large as
// the first (exactly as large unless secondMayBeLarger). The output is made
// the only holder of its body before it is written, so an output that shares
// a body with an input is computed from the unchanged input.

#include <cstddef>

#include "imaging/CVGGenericImage2D.h"
#include "imaging/CVGImageDispatch.h"
#include "imaging/arithmetic/CVGArithmeticChannel.h"
#include "imaging/arithmetic/CVGBinaryImageOp.h"

template <CVGPixelType POut, CVGPixelType PA, CVGPixelType PB, class F>
void CVGCombineImages(const CVGMemoryArray2D_Pixel<PA>& first,
                      const CVGMemoryArray2D_Pixel<PB>& second, CVGGenericImage2D& out,
                      bool secondMayBeLarger, const char* opName, F f) {
  CVGRequirePixelType<PA>(first, opName, true);
  CVGRequirePixelType<PB>(second, opName, true);
  CVGRequirePixelType<POut>(out, opName, true);
  CVGRequireSecondInputSize(first, second, secondMayBeLarger);
  const int w = first.Width();
  const int h = first.Height();
  auto* o = static_cast<__CVGMemoryArray2D<POut>*>(out.WritableBody());
  o->Resize(w, h);
  if (second.Width() == w) {
    // The first w x h pixels of both are the same rows.
    const PA* a = first.cbegin();
    const PB* b = second.cbegin();
    POut* d = o->Data();
    const std::size_t n = o->PixelCount();
    for (std::size_t i = 0; i < n; ++i) d[i] = CVGZipChannels<POut>(a[i], b[i], f);
  } else {
    for (int y = 0; y < h; ++y) {
      const PA* a = first.ConstRow(y);
      const PB* b = second.ConstRow(y);
      POut* d = o->Row(y);
      for (int x = 0; x < w; ++x) d[x] = CVGZipChannels<POut>(a[x], b[x], f);
    }
  }
}

template <CVGPixelType POut, CVGPixelType PA, CVGPixelType PB, class F>
void CVGCombineImages(const CVGArray2D_Pixel<PA>& first, const CVGArray2D_Pixel<PB>& second,
                      CVGGenericImage2D& out, bool secondMayBeLarger, const char* opName, F f) {
  CVGRequirePixelType<PA>(first, opName, false);
  CVGRequirePixelType<PB>(second, opName, false);
  CVGRequirePixelType<POut>(out, opName, false);
  CVGRequireSecondInputSize(first, second, secondMayBeLarger);
  const int w = first.Width();
  const int h = first.Height();
  auto* o = static_cast<__CVGArray2D<POut>*>(out.WritableBody());
  o->Resize(w, h);
  const __CVGArray2D<PA>* a = first.TypedBody();
  const __CVGArray2D<PB>* b = second.TypedBody();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      o->SetPixel(x, y, CVGZipChannels<POut>(a->GetPixel(x, y), b->GetPixel(x, y), f));
}

template <CVGPixelType POut, CVGPixelType PIn, class F>
void CVGMapImage(const CVGMemoryArray2D_Pixel<PIn>& in, CVGGenericImage2D& out, const char* opName,
                 F f) {
  CVGRequirePixelType<PIn>(in, opName, true);
  CVGRequirePixelType<POut>(out, opName, true);
  auto* o = static_cast<__CVGMemoryArray2D<POut>*>(out.WritableBody());
  o->Resize(in.Width(), in.Height());
  const PIn* s = in.cbegin();
  POut* d = o->Data();
  const std::size_t n = o->PixelCount();
  for (std::size_t i = 0; i < n; ++i) d[i] = f(s[i]);
}

template <CVGPixelType POut, CVGPixelType PIn, class F>
void CVGMapImage(const CVGArray2D_Pixel<PIn>& in, CVGGenericImage2D& out, const char* opName, F f) {
  CVGRequirePixelType<PIn>(in, opName, false);
  CVGRequirePixelType<POut>(out, opName, false);
  const int w = in.Width();
  const int h = in.Height();
  auto* o = static_cast<__CVGArray2D<POut>*>(out.WritableBody());
  o->Resize(w, h);
  const __CVGArray2D<PIn>* s = in.TypedBody();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) o->SetPixel(x, y, f(s->GetPixel(x, y)));
}
