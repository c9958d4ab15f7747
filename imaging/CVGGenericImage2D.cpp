#include "imaging/CVGGenericImage2D.h"

#include <algorithm>
#include <cstddef>

#include "platform/LargePages.h"

namespace {

// From this size on, an image's pixels are given large pages.
constexpr std::size_t kLargeImageBytes = std::size_t{4} << 20;

}  // namespace

void CVGCheckImageSize(int width, int height) {
  if (width < 0 || height < 0) throw CVGException("illegal image sizes");
}

template <CVGPixelType P>
void __CVGMemoryArray2D<P>::Resize(int newWidth, int newHeight) {
  if (newWidth == width && newHeight == height) return;
  CVGCheckImageSize(newWidth, newHeight);
  const std::size_t count = static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight);
  if (count < pixels.size()) {
    pixels.resize(count);
  } else {
    ReserveFor(count);
    pixels.resize(count, P{});
  }
  rows.resize(static_cast<std::size_t>(newHeight));
  width = newWidth;
  height = newHeight;
  RebuildRows();
}

template <CVGPixelType P>
void __CVGMemoryArray2D<P>::ReserveFor(std::size_t count) {
  // A photograph-sized block. Fresh pages fault one by one on their first
  // write, and faults on several threads at once (photographs decoded side
  // by side) wait for each other in the system: large pages take a
  // five-hundredth of the faults.
  if (count * sizeof(P) >= kLargeImageBytes) tavo::platform::ReserveLarge(pixels, count);
}

template <CVGPixelType P>
void __CVGMemoryArray2D<P>::Fill(const P& p) {
  std::fill(pixels.begin(), pixels.end(), p);
}

template <CVGPixelType P>
void __CVGMemoryArray2D<P>::RebuildRows() {
  rows.resize(static_cast<std::size_t>(height));
  P* start = pixels.data();
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = start + y * static_cast<std::size_t>(width);
}

#define TAVO_IMAGE_INSTANTIATE(...)         \
  template class __CVGMemoryArray2D<__VA_ARGS__>;    \
  template class CVGArray2D_Pixel<__VA_ARGS__>;      \
  template class CVGMemoryArray2D_Pixel<__VA_ARGS__>
TAVO_IMAGE_INSTANTIATE(CVGPixelOf<CVGItCl, char>);
TAVO_IMAGE_INSTANTIATE(CVGPixelOf<CVGItCl, int>);
TAVO_IMAGE_INSTANTIATE(CVGPixelOf<CVGItCl, float>);
TAVO_IMAGE_INSTANTIATE(CVGPixelOf<CVGItCl, double>);
TAVO_IMAGE_INSTANTIATE(CVGPixelOf<CVGRGBCl, char>);
TAVO_IMAGE_INSTANTIATE(CVGPixelOf<CVGRGBCl, int>);
TAVO_IMAGE_INSTANTIATE(CVGPixelOf<CVGRGBCl, float>);
TAVO_IMAGE_INSTANTIATE(CVGPixelOf<CVGRGBCl, double>);
