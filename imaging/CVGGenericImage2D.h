#pragma once
// The image model: copy-on-write handles to image bodies of eight pixel types.
//
// Bodies
//   __CVGGenericImage2D      abstract; the type-independent operations
//   __CVGArray2D<P>          abstract; typed pixel access for pixel type P
//   __CVGMemoryArray2D<P>    the memory body (storage kind 0): width x height
//                            pixels row after row, no gap, plus a row table
//
// Handles (each holds nothing but a CVGHandle to a body; copying shares it)
//   CVGGenericImage2D        any body, or none
//   CVGArray2D<T>            a typed view of a body of pixel type T
//   CVGMemoryArray2D<T>      a typed view of a memory body
// T is a pixel type, or a channel type naming the intensity pixel of that
// type (CVGMemoryArray2D<char> is the 8-bit intensity memory image). Building
// one handle from another shares the body and tests nothing: the caller picks
// the view from ColourClass, Precision and StorageKind.
//
// Pixel (x, y) is column x, row y; it is element y * width + x of a memory
// body's storage. Pixel access tests no bounds. Every write goes through
// Detach, which clones a shared body first. New pixels (constructors, Resize)
// are zero. A negative width or height throws CVGException "illegal image
// sizes".

#include <cstddef>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGHandle.h"
#include "imaging/CVGGenericPixel.h"
#include "imaging/CVGPixel.h"

class __CVGGenericImage2D {
public:
  virtual ~__CVGGenericImage2D() = default;

  // The pixel wrapped in a generic pixel of this body's class and precision.
  virtual CVGGenericPixel GetGenericPixel(int x, int y) const = 0;
  // Stores the generic pixel's value read as this body's pixel type, without
  // conversion: the caller converts first (ToPrecision).
  virtual void SetGenericPixel(int x, int y, CVGGenericPixel value) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int FirstColumn() const = 0;
  virtual int LastColumn() const = 0;
  virtual int FirstRow() const = 0;
  virtual int LastRow() const = 0;
  virtual int ColourClass() const = 0;
  virtual int Precision() const = 0;
  virtual int StorageKind() const = 0;
  // New bodies owned by the caller: a copy, and one of the same type and
  // size with zero pixels.
  virtual __CVGGenericImage2D* CloneGeneric() const = 0;
  virtual __CVGGenericImage2D* NewSameSizeGeneric() const = 0;

  // For CVGHandle::Detach.
  __CVGGenericImage2D* Clone() const { return CloneGeneric(); }

protected:
  __CVGGenericImage2D() = default;
  __CVGGenericImage2D(const __CVGGenericImage2D&) = default;
  __CVGGenericImage2D& operator=(const __CVGGenericImage2D&) = default;
};

// Throws CVGException "illegal image sizes" when width or height is negative.
void CVGCheckImageSize(int width, int height);

template <CVGPixelType P>
class __CVGArray2D : public __CVGGenericImage2D {
public:
  using Pixel = P;

  virtual P GetPixel(int x, int y) const = 0;
  virtual void SetPixel(int x, int y, const P& p) = 0;
  // Keeps the first pixels in storage order; added pixels are zero.
  virtual void Resize(int width, int height) = 0;
  virtual void Fill(const P& p) = 0;
  virtual __CVGArray2D* Clone() const = 0;
  virtual __CVGArray2D* NewSameSize() const = 0;

  CVGGenericPixel GetGenericPixel(int x, int y) const override { return GetPixel(x, y); }
  void SetGenericPixel(int x, int y, CVGGenericPixel value) override {
    P p;
    SetPixel(x, y, value.Get(p));
  }
  int FirstColumn() const override { return 0; }
  int LastColumn() const override { return Width() - 1; }
  int FirstRow() const override { return 0; }
  int LastRow() const override { return Height() - 1; }
  int ColourClass() const override { return CVGPixelTraits<P>::kColourClass; }
  int Precision() const override { return CVGPixelTraits<P>::kPrecision; }
  __CVGGenericImage2D* CloneGeneric() const override { return Clone(); }
  __CVGGenericImage2D* NewSameSizeGeneric() const override { return NewSameSize(); }
};

template <CVGPixelType P>
class __CVGMemoryArray2D final : public __CVGArray2D<P> {
public:
  __CVGMemoryArray2D() = default;
  __CVGMemoryArray2D(int width, int height) { Resize(width, height); }

  int Width() const override { return width; }
  int Height() const override { return height; }
  int StorageKind() const override { return 0; }

  P GetPixel(int x, int y) const override { return rows[static_cast<std::size_t>(y)][x]; }
  void SetPixel(int x, int y, const P& p) override { rows[static_cast<std::size_t>(y)][x] = p; }
  void Resize(int width, int height) override;
  void Fill(const P& p) override;
  __CVGMemoryArray2D* Clone() const override { return new __CVGMemoryArray2D(*this); }
  __CVGMemoryArray2D* NewSameSize() const override {
    return new __CVGMemoryArray2D(width, height);
  }

  P* Data() noexcept { return pixels.data(); }
  const P* Data() const noexcept { return pixels.data(); }
  std::size_t PixelCount() const noexcept { return pixels.size(); }
  P* Row(int y) noexcept { return rows[static_cast<std::size_t>(y)]; }
  const P* Row(int y) const noexcept { return rows[static_cast<std::size_t>(y)]; }

private:
  __CVGMemoryArray2D(const __CVGMemoryArray2D& other)
      : __CVGArray2D<P>(other), width(other.width), height(other.height) {
    ReserveFor(other.pixels.size());
    pixels = other.pixels;
    RebuildRows();
  }
  void RebuildRows();
  // Room for count pixels; a large block's pages are asked to be large
  // before its pixels are first written.
  void ReserveFor(std::size_t count);

  std::vector<P> pixels;
  std::vector<P*> rows;
  int width = 0;
  int height = 0;
};

class CVGGenericImage2D {
public:
  using Count = CVGHandle<__CVGGenericImage2D>::Count;

  // No body.
  CVGGenericImage2D() = default;
  // Adopts body (may be null); a null count starts a new count of 1.
  explicit CVGGenericImage2D(__CVGGenericImage2D* body, Count* count = nullptr)
      : handle(body, count) {}
  CVGGenericImage2D(const CVGGenericImage2D&) = default;
  CVGGenericImage2D& operator=(const CVGGenericImage2D&) = default;
  virtual ~CVGGenericImage2D() = default;

  bool HasBody() const noexcept { return handle.HasBody(); }
  int UseCount() const noexcept { return handle.UseCount(); }
  bool SharesBodyWith(const CVGGenericImage2D& other) const noexcept {
    return handle.SharesBodyWith(other.handle);
  }
  // Makes the body private to this handle (copies a shared body).
  void Detach() { handle.Detach(); }
  __CVGGenericImage2D* Body() const noexcept { return handle.Body(); }
  __CVGGenericImage2D* WritableBody() { return handle.WritableBody(); }

  // Reading: need a body; no copy.
  int Width() const { return Body()->Width(); }
  int Height() const { return Body()->Height(); }
  int FirstColumn() const { return Body()->FirstColumn(); }
  int LastColumn() const { return Body()->LastColumn(); }
  int FirstRow() const { return Body()->FirstRow(); }
  int LastRow() const { return Body()->LastRow(); }
  int ColourClass() const { return Body()->ColourClass(); }
  int Precision() const { return Body()->Precision(); }
  int StorageKind() const { return Body()->StorageKind(); }
  CVGGenericPixel GetGenericPixel(int x, int y) const { return Body()->GetGenericPixel(x, y); }

  // Writing.
  void SetGenericPixel(int x, int y, CVGGenericPixel value) {
    WritableBody()->SetGenericPixel(x, y, value);
  }

private:
  CVGHandle<__CVGGenericImage2D> handle;
};

// Typed view of a body of pixel type P (use the alias CVGArray2D).
template <CVGPixelType P>
class CVGArray2D_Pixel : public CVGGenericImage2D {
public:
  using Pixel = P;
  using Body_t = __CVGArray2D<P>;

  CVGArray2D_Pixel() = default;
  explicit CVGArray2D_Pixel(__CVGArray2D<P>* body, Count* count = nullptr)
      : CVGGenericImage2D(body, count) {}
  // A view of image's body, whatever its pixel type.
  explicit CVGArray2D_Pixel(const CVGGenericImage2D& image) : CVGGenericImage2D(image) {}

  Body_t* TypedBody() const noexcept { return static_cast<Body_t*>(Body()); }
  Body_t* WritableTypedBody() { return static_cast<Body_t*>(WritableBody()); }

  P GetPixel(int x, int y) const { return TypedBody()->GetPixel(x, y); }
  void SetPixel(int x, int y, const P& p) { WritableTypedBody()->SetPixel(x, y, p); }
  void Resize(int width, int height) { WritableTypedBody()->Resize(width, height); }
  void Fill(const P& p) { WritableTypedBody()->Fill(p); }
};

// Typed view of a memory body of pixel type P (use the alias
// CVGMemoryArray2D). Unlike the other handles, its default constructor makes
// a 0 x 0 body.
template <CVGPixelType P>
class CVGMemoryArray2D_Pixel : public CVGArray2D_Pixel<P> {
public:
  using MemoryBody_t = __CVGMemoryArray2D<P>;
  using Count = CVGGenericImage2D::Count;

  CVGMemoryArray2D_Pixel() : CVGArray2D_Pixel<P>(new MemoryBody_t()) {}
  CVGMemoryArray2D_Pixel(int width, int height)
      : CVGArray2D_Pixel<P>(new MemoryBody_t(width, height)) {}
  explicit CVGMemoryArray2D_Pixel(MemoryBody_t* body, Count* count = nullptr)
      : CVGArray2D_Pixel<P>(body, count) {}
  explicit CVGMemoryArray2D_Pixel(const CVGGenericImage2D& image)
      : CVGArray2D_Pixel<P>(image) {}

  MemoryBody_t* MemoryBody() const noexcept { return static_cast<MemoryBody_t*>(this->Body()); }
  MemoryBody_t* WritableMemoryBody() { return static_cast<MemoryBody_t*>(this->WritableBody()); }

  // Writable pixels (detach first): begin() to end() in storage order.
  P* begin() { return WritableMemoryBody()->Data(); }
  P* end() {
    MemoryBody_t* b = WritableMemoryBody();
    return b->Data() + b->PixelCount();
  }
  P* Row(int y) { return WritableMemoryBody()->Row(y); }
  // Read-only pixels, no copy.
  const P* cbegin() const { return MemoryBody()->Data(); }
  const P* cend() const { return MemoryBody()->Data() + MemoryBody()->PixelCount(); }
  const P* ConstRow(int y) const { return MemoryBody()->Row(y); }
};

template <class T>
using CVGArray2D = CVGArray2D_Pixel<CVGPixelFor<T>>;
template <class T>
using CVGMemoryArray2D = CVGMemoryArray2D_Pixel<CVGPixelFor<T>>;

// The memory bodies and handles are instantiated once, in CVGGenericImage2D.cpp.
#define TAVO_IMAGE_EXTERN(...)                       \
  extern template class __CVGMemoryArray2D<__VA_ARGS__>;      \
  extern template class CVGArray2D_Pixel<__VA_ARGS__>;        \
  extern template class CVGMemoryArray2D_Pixel<__VA_ARGS__>
TAVO_IMAGE_EXTERN(CVGPixelOf<CVGItCl, char>);
TAVO_IMAGE_EXTERN(CVGPixelOf<CVGItCl, int>);
TAVO_IMAGE_EXTERN(CVGPixelOf<CVGItCl, float>);
TAVO_IMAGE_EXTERN(CVGPixelOf<CVGItCl, double>);
TAVO_IMAGE_EXTERN(CVGPixelOf<CVGRGBCl, char>);
TAVO_IMAGE_EXTERN(CVGPixelOf<CVGRGBCl, int>);
TAVO_IMAGE_EXTERN(CVGPixelOf<CVGRGBCl, float>);
TAVO_IMAGE_EXTERN(CVGPixelOf<CVGRGBCl, double>);
#undef TAVO_IMAGE_EXTERN
