/*
 * Packs an 8-bit image into runs of equal bytes and expands such runs into a new image. Both
 * directions treat the pixels as one sequence in storage order, so row ends play no part. The size
 * is kept beside the runs, and Unpack goes by that size and not by the sum of the counts.
 */
#include "imaging/CVGPackedArray2D.h"

#include <algorithm>
#include <cstring>

#include "imaging/CVGImageDispatch.h"

__CVGPackedByteArray2D::__CVGPackedByteArray2D(int w, int h) : width(w), height(h) {
  CVGCheckImageSize(w, h);
}

__CVGPackedByteArray2D::__CVGPackedByteArray2D(const CVGMemoryArray2D<char>& image)
    : width(image.Width()), height(image.Height()) {
  const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(image.cbegin());
  const std::uint8_t* end = reinterpret_cast<const std::uint8_t*>(image.cend());
  while (p != end) {
    const std::uint8_t value = *p;
    // A run stops after 255 pixels because its count is one byte, so 600 equal pixels become runs
    // of 255, 255 and 90. The loop condition leaves at least one pixel, so no run is empty.
    const std::uint8_t* runEnd = p + std::min<std::ptrdiff_t>(255, end - p);
    const std::uint8_t* q = p + 1;
    while (q != runEnd && *q == value) ++q;
    runs.push_back({static_cast<std::uint8_t>(q - p), value});
    p = q;
  }
}

void __CVGPackedByteArray2D::AppendRun(const std::uint8_t& value, unsigned count) {
  const std::uint8_t v = value;  // value may refer into the run list
  while (count > 0) {
    const unsigned n = std::min(count, 255u);
    runs.push_back({static_cast<std::uint8_t>(n), v});
    count -= n;
  }
}

void __CVGPackedByteArray2D::Reserve(std::size_t count) { runs.reserve(count); }

__CVGPackedByteArray2D* __CVGPackedByteArray2D::Clone() const {
  throw CVGException("run time error in CVGPackedArray2D");
}

CVGPackedByteArray2D::CVGPackedByteArray2D(CVGMemoryArray2D<char> image)
    : handle(new __CVGPackedByteArray2D(image)) {}

CVGMemoryArray2D<char> CVGPackedByteArray2D::Unpack() const {
  const __CVGPackedByteArray2D* body = handle.Body();
  if (body == nullptr) CVGProgrammingError("CVGPackedArray2D", "unpacking an empty packed array");
  CVGMemoryArray2D<char> image(body->Width(), body->Height());
  auto* out = reinterpret_cast<std::uint8_t*>(image.begin());
  const std::size_t total = image.MemoryBody()->PixelCount();
  std::size_t pos = 0;
  for (const CVGPackedRun& run : body->Runs()) {
    if (pos == total) break;
    // Cuts the run that crosses the end of the image: with 6 pixels and runs of 4 and 5, the
    // second writes only 2, which keeps memset inside the buffer.
    const std::size_t n = std::min<std::size_t>(run.count, total - pos);
    std::memset(out + pos, run.value, n);
    pos += n;
  }
  return image;  // pixels no run reached stay zero
}
