#pragma once
// A view-dependent texture map: a texture made for one viewing direction.
// The engine data keeps such maps in the order they were added; the display
// asks for the one whose direction best matches the current view
// (ZEL::FindNearestIBRTexmap).

#include <cstdint>
#include <vector>

#include "engine/ZELStageObjects.h"
#include "geometry/CVGSpatialObject.h"

using ZELIBRColorImage = ZELViewDependentTexmap::RGBImage;

class ZELIBRTexmap : public ZELViewDependentTexmap {
public:
  ZELIBRTexmap() = default;
  ZELIBRTexmap(const ZELIBRTexmap&) = default;
  ZELIBRTexmap& operator=(const ZELIBRTexmap&) = default;
  ~ZELIBRTexmap() override = default;

  RGBImage& Image() override { return image; }

  // Copies share the images and copy the rest.
  ZELIBRColorImage image;
  // The viewing direction the map was made for.
  CVGPoint3D direction{0.0, 0.0, 0.0};
  ZELIBRColorImage secondImage;
  std::uint8_t flag = 0;
  std::vector<std::uint8_t> bytes;
  int first = 0;
  int second = 0;
};
