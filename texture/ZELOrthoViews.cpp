// Six orthographic targets around the surface.

#include <algorithm>
#include <array>
#include <memory>

#include "core/CVGException.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELOrthoTexModel.h"
#include "texture/ZELTexturer.h"

// Appends six views, one towards each face of the bounding box, and sets the map size and canvas
// to suit. Entries past the sixth make no view, but they are still checked and can still raise the
// map size.
void ZELTexturer::SetupOrthoViews(hvector<unsigned int> widths, hvector<unsigned int> heights, bool) {
  if (widths.size() < 6 || heights.size() < 6) throw CVGException("inconsistent zel data");
  // The one-surface constructor takes no map size: the largest given side is
  // the one the loader has just made the project's map size.
  const auto cap = static_cast<unsigned int>(std::max(GetGLCanvasSizeCap(), 1));
  unsigned int largest = 0;
  for (const hvector<unsigned int>* sides : {&widths, &heights})
    for (const unsigned int side : std::as_const(*sides)) {
      if (side < 1 || side > cap) throw CVGException("illegal texture map size");
      largest = std::max(largest, side);
    }

  ComputeBoundingBox();
  // Half of each extent plus a margin: an extent of 100 gives 52, so the view spans 104.
  const double hX = 0.52 * (boxMax.x - boxMin.x);
  const double hY = 0.52 * (boxMax.y - boxMin.y);
  const double hZ = 0.52 * (boxMax.z - boxMin.z);
  const CVGPoint3D C((boxMin.x + boxMax.x) / 2, (boxMin.y + boxMax.y) / 2, (boxMin.z + boxMax.z) / 2);

  textureMapSize = static_cast<int>(largest);
  SetCanvasSize(std::max(ComputeCanvasSize(), textureMapSize));

  struct View {
    CVGPoint3D centre;
    std::array<double, 3> up;
    double leftRight, bottomTop, nearFar;
  };
  const View views[6] = {
      {CVGPoint3D(C.x, C.y, boxMax.z), {0, -1, 0}, hX, hY, hZ},  // along +z
      {CVGPoint3D(C.x, C.y, boxMin.z), {0, -1, 0}, hX, hY, hZ},  // along -z
      {CVGPoint3D(boxMax.x, C.y, C.z), {0, 0, 1}, hY, hZ, hX},   // along +x
      {CVGPoint3D(boxMin.x, C.y, C.z), {0, 0, 1}, hY, hZ, hX},   // along -x
      {CVGPoint3D(C.x, boxMin.y, C.z), {0, 0, 1}, hX, hZ, hY},   // along -y
      {CVGPoint3D(C.x, boxMax.y, C.z), {0, 0, 1}, hX, hZ, hY},   // along +y
  };
  std::vector<std::unique_ptr<ZELOrthoTexModel>> made;
  for (std::size_t k = 0; k < 6; ++k) {
    const View& v = views[k];
    // Each view looks from the box's centre C towards one face, with left and right swapped and
    // near and far swapped. Points on that face then get a smaller depth than points behind C, so
    // the face appears as if seen from outside the box.
    made.push_back(std::make_unique<ZELOrthoTexModel>(
        v.leftRight, -v.leftRight, -v.bottomTop, v.bottomTop, v.nearFar, -v.nearFar, C, v.centre, v.up.data(),
        static_cast<int>(std::as_const(widths)[k]), static_cast<int>(std::as_const(heights)[k]), 1.0));
  }
  auto& list = textureModels.Write();
  // Reserving first means no push_back has to grow the list between release() and the pointer
  // being stored.
  list.reserve(list.size() + made.size());
  for (auto& target : made) list.push_back(target.release());
}
