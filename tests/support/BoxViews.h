#pragma once
// Photographs that see a box standing on the mat: each photograph's mask of
// the box and its true camera, all solved and recalculated, so that a build
// of the wireframe succeeds.

#include <cstddef>

#include "engine/ZELPrivateData.h"
#include "tests/support/MatFixture.h"

namespace boxviews {

inline void SeeABoxOnTheMat(ZELPrivateData& data, std::size_t photos, int width, int height) {
  matfixture::Mesh box;
  for (int i = 0; i < 8; ++i) box.vertices.push_back({i & 1 ? 0.3 : -0.3, i & 2 ? 0.2 : -0.2, i & 4 ? 0.4 : 0.0});
  box.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (std::size_t i = 0; i < photos; ++i) {
    const matfixture::Camera camera =
        matfixture::LookAtCamera(width, height, 150, 10 + 360.0 * i / photos, 35, 0, 3.0);
    data.cameras[i] = matfixture::CameraModelOf(camera);
    data.masks[i] = ZELPrivateData::PackedMask(matfixture::MeshMask(box, camera, width, height));
    data.flags[i] |= ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
  }
  data.lensMM = 35.0;
  data.allCamerasSolved = true;
  data.camerasRecalculated = true;
}

}  // namespace boxviews
