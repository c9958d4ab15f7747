#pragma once
// A textured sphere standing on the mat, photographed by the fixture
// renderer with its procedural albedo, unlit, from a ring of cameras and two
// steep ones; the sphere's triangles laid out one per cell of a grid in the
// texture map. The scene knows the truth: the albedo at every surface point
// and the triangle met through every pixel.

#include <memory>
#include <string>
#include <vector>

#include "TexturerFixture.h"
#include "tests/support/MatFixture.h"
#include "tests/support/TextureTruth.h"
#include "texture/ZELMapTexModel.h"

struct MergeSceneOptions {
  int width = 800, height = 600;
  int mapSize = 768;
  int rings = 12, segments = 24;
  bool boxInFront = false;
  std::vector<double> exposures;  // per view; empty: 1
  int viewLimit = 14;
};

class MergeScene {
public:
  explicit MergeScene(const MergeSceneOptions& options);

  // Lays the triangles out on a map of another size; the photographs stay.
  void SetMapSize(int mapSize);

  // A texturer over the scene with one map target; BuildTextures done.
  std::unique_ptr<ZELTexturer> MakeTexturer(bool toneCorrect, bool boosting);

  MergeSceneOptions options;
  Mesh mesh;
  std::unique_ptr<ZELArrayTriangulation> surface;
  matfixture::Mesh fixtureMesh;
  texturetruth::Layout layout;
  std::shared_ptr<ZELTriangleCornerMap> corners;
  matfixture::Albedo albedo;
  matfixture::Colour flat{150, 150, 90};
  std::vector<matfixture::Render> renders;
  std::vector<CVGPerspectiveCameraModel> cameras;
  MemoryInput input;
  std::vector<int> viewIds;
  std::vector<texturetruth::View> truthViews;
};

// The finished map against the scene's truth.
texturetruth::Figures MeasureMap(const MergeScene& scene, const ZELTexturer::RGBImage& map);
