#pragma once
// A finished texture map held against what the scene knows: a layout with
// one triangle per cell of a grid, the albedo at every surface point, and
// per photograph its camera, object mask and triangle met at every pixel.

#include <memory>
#include <optional>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "engine/ZELTexturedLoad.h"
#include "imaging/CVGGenericImage2D.h"
#include "tests/support/MatFixture.h"

namespace texturetruth {

using RGBImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;

// Triangle t in cell (t mod columns, t / columns) of a square grid of
// columns = ceil(sqrt(n)) cells across a size x size map, as the right
// triangle (x + 2, y + 2), (x + c - 2, y + 2), (x + 2, y + c - 2), c the cell.
struct Layout {
  int mapSize = 0;
  int cell = 0;
  std::shared_ptr<ZELTriangleCornerMap> corners;
};
Layout GridLayout(int triangles, int mapSize);

struct View {
  CVGPerspectiveCameraModel camera;
  RGBImage photo;
  CVGMemoryArray2D<char> mask;  // 0 on the object
  matfixture::TriangleIdImage ids;
};

struct Figures {
  double albedoError = 0;   // mean absolute error per channel over well-seen texels
  long long albedoSamples = 0;
  int stuckCells = 0;       // seen cells wholly at (128, 128, 128) or (128, 0, 0)
  int seenCells = 0;
  double worstUnseen = 0;   // largest channel gap of an unseen cell's mean to its seen edge neighbours' means
  // Largest channel gap across the edges an unseen cell shares with seen
  // ones: the mean of its texels along those edges, 2 texels in, against the
  // mean of the neighbours' texels along the same edges. Unlike the cell
  // means, this leaves out how far the albedo itself runs between centroids.
  double worstUnseenEdge = 0;
  int unseenCells = 0;
  double psnr = 0;          // the map seen again through every camera, dB
  long long psnrPixels = 0;
};

// The map's texel (tx, ty) of the layout's frame (read-backs count rows from
// the bottom).
CVGPixelOf<CVGRGBCl, char> TexelAt(const RGBImage& map, int tx, int ty);

// Well seen: some camera meets the triangle's centroid and sees its face at
// cos >= 0.3. The albedo error is left at 0 without an albedo. The PSNR runs
// over object pixels whose 5 x 5 neighbourhood is all object.
// The albedo painted into every cell of the layout and 2 texels around it,
// as a map in read-back row order: the map a perfect texturer would make.
RGBImage PaintAlbedo(const matfixture::Mesh& mesh, const Layout& layout, const matfixture::Albedo& albedo);

Figures Measure(const matfixture::Mesh& mesh, const Layout& layout, const std::vector<View>& views,
                const std::optional<matfixture::Albedo>& albedo, const RGBImage& map);

}  // namespace texturetruth
