#pragma once
// A textured project as the road leaves it: the engine's own model cut into
// texture patches by the texture stage's patch generator, its triangles in
// patch order, one smooth map and the texture coordinates rebuilt from the
// patches. Tests of the programs that open projects save it and open it
// again.

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "mesh/ZELArrayTriangulation.h"
#include "texture/ZELPatchGenerator.h"
#include "texture/ZELTextureStage.h"

namespace texturedproject {

// Installs the texture stage in engine and textures its model (which must
// have triangles). The map is about mapSize texels a side, or what the
// patches need; returns its side.
inline int TextureTheModel(ZEL& engine, int mapSize = 256) {
  ZELPrivateData& d = engine.Data();
  ZELInstallTextureStage(d);
  auto generator = std::make_unique<ZELPatchGenerator>();
  // About mapSize texels a side; the packing may grow the map.
  generator->targetArea = static_cast<double>(mapSize) * mapSize;
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  {
    ZELLockGuard guard(d);
    vertices = d.vertices;
    triangles = d.triangles;
  }
  if (triangles.empty()) throw std::runtime_error("no model to texture");
  const ZELArrayTriangulation surface(vertices, triangles);
  if (!generator->Generate(surface)) throw std::runtime_error("no texture patches");
  d.SetModelGeometry(generator->triangles, vertices);
  const int side = generator->mapSize;
  {
    ZELLockGuard guard(d);
    d.texturePatches = ZELOwned<ZELPatchStore>(generator.release());
    d.textured = true;
    d.hasModel = true;
    ZELPrivateData::RGBImage map(side, side);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const double u = (x + 0.5) / side, v = (y + 0.5) / side;
        map.SetPixel(x, y,
                     ZELPrivateData::RGBPixel(static_cast<std::uint8_t>(30 + 190 * u), static_cast<std::uint8_t>(40 + 170 * v),
                                              static_cast<std::uint8_t>(128 + 90 * std::sin(6.2831853 * (u + v)))));
      }
    d.textureMaps = hvector<ZELPrivateData::RGBImage>();
    d.textureMaps.push_back(map);
    d.textureMapSize = d.BuildTextureArrays();
  }
  engine.LoadTexturedModel(nullptr, 6, true);
  return side;
}

}  // namespace texturedproject
