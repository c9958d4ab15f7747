#pragma once
// Run-length packed 8-bit image: the form in which masks are kept.
//
// Runs follow the pixels in storage order (row 0 left to right, then row 1,
// ...); a run may continue from the end of one row into the next. Each run
// is a count of 1 to 255 and the byte value repeated. A packed array is
// built once (packed from an image, or run by run by the project reader) and
// then only shared: its body cannot be cloned, so writing through a handle
// that shares its body throws CVGException "run time error in
// CVGPackedArray2D".

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/CVGHandle.h"
#include "imaging/CVGGenericImage2D.h"

struct CVGPackedRun {
  std::uint8_t count;
  std::uint8_t value;
  friend bool operator==(const CVGPackedRun&, const CVGPackedRun&) = default;
};

class __CVGPackedByteArray2D {
public:
  // No runs yet; a negative size throws CVGException "illegal image sizes".
  __CVGPackedByteArray2D(int width, int height);
  // Packs the pixels of image.
  explicit __CVGPackedByteArray2D(const CVGMemoryArray2D<char>& image);

  // Appends count copies of value as runs of at most 255; a count of 0
  // appends nothing. Runs are never merged with the run before them.
  void AppendRun(const std::uint8_t& value, unsigned count);
  // Room for runs runs in all, so that appending them asks for no more.
  void Reserve(std::size_t runs);

  int Width() const noexcept { return width; }
  int Height() const noexcept { return height; }
  std::size_t RunCount() const noexcept { return runs.size(); }
  const std::vector<CVGPackedRun>& Runs() const noexcept { return runs; }

  // Always throws: a packed body is never copied.
  [[noreturn]] __CVGPackedByteArray2D* Clone() const;

private:
  std::vector<CVGPackedRun> runs;
  int width;
  int height;
};

class CVGPackedByteArray2D {
public:
  using Count = CVGHandle<__CVGPackedByteArray2D>::Count;

  // The empty handle: a placeholder that is never unpacked.
  CVGPackedByteArray2D() : handle(nullptr) {}
  // Adopts body (may be null); a null count starts a new count of 1.
  CVGPackedByteArray2D(__CVGPackedByteArray2D* body, Count* count) : handle(body, count) {}
  // Packs image into a new body.
  explicit CVGPackedByteArray2D(CVGMemoryArray2D<char> image);

  // A new 8-bit image of the packed size, count 1. Pixels that no run covers
  // (a damaged run list) are zero; runs beyond the last pixel are ignored.
  // Unpacking the empty handle throws CVGException "programming error".
  CVGMemoryArray2D<char> Unpack() const;

  bool HasBody() const noexcept { return handle.HasBody(); }
  const __CVGPackedByteArray2D* Body() const noexcept { return handle.Body(); }
  // For appending runs to a body this handle alone holds.
  __CVGPackedByteArray2D* WritableBody() { return handle.WritableBody(); }
  int UseCount() const noexcept { return handle.UseCount(); }

private:
  CVGHandle<__CVGPackedByteArray2D> handle;
};

// The spelled names: CVGPackedArray2D<char> (or <unsigned char>).
template <class T>
struct CVGPackedArray2DFor;
template <>
struct CVGPackedArray2DFor<std::uint8_t> {
  using Handle = CVGPackedByteArray2D;
  using Body = __CVGPackedByteArray2D;
};
template <class T>
using CVGPackedArray2D = typename CVGPackedArray2DFor<CVGChannelOf<T>>::Handle;
template <class T>
using __CVGPackedArray2D = typename CVGPackedArray2DFor<CVGChannelOf<T>>::Body;
