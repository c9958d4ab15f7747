// Markers on images: numbered points kept in each image's markup, the same
// id on several images marking one physical point.

#include <climits>
#include <cstddef>
#include <utility>

#include "engine/ZEL.h"

namespace {

// The position of id in the image's marker list, or -1.
int FindMarker(const ZELPrivateData::ImageMarkup& m, int id) {
  for (std::size_t k = 0; k < m.markerIds.size(); ++k)
    if (m.markerIds[k] == id) return static_cast<int>(k);
  return -1;
}

}  // namespace

int ZEL::SetMarker(int i, float x, float y, int id) {
  ZELPrivateData& d = *data;
  if (i == d.currentImageIndex) {
    // Truncation towards zero lands in [0, size) exactly for -1 < x < size;
    // comparing first keeps huge or non-finite positions out of the cast.
    const int width = d.currentImage.Width();
    const int height = d.currentImage.Height();
    if (x > -1.0f && x < static_cast<float>(width) && y > -1.0f && y < static_cast<float>(height)) {
      const int xi = static_cast<int>(x);
      const int yi = static_cast<int>(y);
      if (xi < width && yi < height) {
        d.currentImage.Row(yi)[xi] = RGBPixel(0, 0, 255);
        d.CurrentImageChanged();
      }
    }
  }

  if (id < 0) {
    id = d.nextMarkerId;
    if (d.nextMarkerId < INT_MAX) ++d.nextMarkerId;
  } else if (id >= d.nextMarkerId) {
    // An explicit id (a marker put back by undo) must never be issued again.
    d.nextMarkerId = id < INT_MAX ? id + 1 : INT_MAX;
  }

  ZELPrivateData::ImageMarkup& m = d.markup[Index(i)];
  const int k = FindMarker(m, id);
  if (k >= 0) {
    m.markerPositions[static_cast<std::size_t>(k)] = ZELFloatVector2{x, y};
  } else {
    m.markerPositions.push_back(ZELFloatVector2{x, y});
    m.markerIds.push_back(id);
    m.markerFlags.push_back(0);
  }
  return id;
}

int ZEL::DeleteMarker(int i, int id) {
  ZELPrivateData& d = *data;
  if (const int k = FindMarker(std::as_const(d.markup)[Index(i)], id); k >= 0) {
    ZELPrivateData::ImageMarkup& m = d.markup[Index(i)];
    const auto at = static_cast<std::size_t>(k);
    m.markerPositions.erase(at);
    m.markerIds.erase(at);
    m.markerFlags.erase(at);
  }
  if (id == d.nextMarkerId - 1) {
    // Free every trailing id no image uses: the counter drops to one more
    // than the largest id still placed below it.
    int next = 0;
    for (const ZELPrivateData::ImageMarkup& m : std::as_const(d.markup))
      for (const int placed : m.markerIds)
        if (placed < d.nextMarkerId && placed >= next) next = placed + 1;
    d.nextMarkerId = next;
  }
  return d.nextMarkerId;
}

int ZEL::GetMarkers(int i, const ZELFloatVector2*& positions, const int*& ids, int& count) const {
  const ZELPrivateData::ImageMarkup& m = Data().markup[Index(i)];
  positions = m.markerPositions.data();
  ids = m.markerIds.data();
  count = static_cast<int>(m.markerIds.size());
  return count;
}

int ZEL::GetImageClusterId(int i) const {
  if (i < 0 || i >= GetImageCount()) return -1;
  return Data().markup[Index(i)].clusterId;
}
