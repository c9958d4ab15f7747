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

  // A texturer over the scene with one map target; BuildTextures done.
  std::unique_ptr<ZELTexturer> MakeTexturer(bool toneCorrect, bool boosting);

  // The map's colour at texel centre coordinates (u, v) in the layout's
  // frame, bilinear; the read-back's rows count from the bottom.
  static CVGPixelOf<CVGRGBCl, char> TexelAt(const ZELTexturer::RGBImage& map, int tx, int ty);

  MergeSceneOptions options;
  Mesh mesh;
  std::unique_ptr<ZELArrayTriangulation> surface;
  std::shared_ptr<ZELTriangleCornerMap> corners = std::make_shared<ZELTriangleCornerMap>();
  int cell = 0;
  matfixture::Albedo albedo;
  matfixture::Colour flat{150, 150, 90};
  std::vector<matfixture::Render> renders;
  std::vector<CVGPerspectiveCameraModel> cameras;
  MemoryInput input;
  std::vector<int> viewIds;
};

// Figures of a finished map against the scene's truth.
struct MergeFigures {
  double albedoError = 0;   // mean absolute error per channel, well-seen texels
  long long albedoTexels = 0;
  int stuckCells = 0;       // seen cells wholly at (128, 128, 128) or (128, 0, 0)
  int seenCells = 0;
  double worstUnseen = 0;   // largest channel gap of an unseen cell to its seen neighbours
  int unseenCells = 0;
  double psnr = 0;          // re-rendered map against the photographs' object pixels
  long long psnrPixels = 0;
};

MergeFigures MeasureMap(const MergeScene& scene, const ZELTexturer::RGBImage& map);
