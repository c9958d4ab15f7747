// Where the texture puts what the photographs show: a flat checker card
// photographed by the fixture renderer through known cameras (pixel centres
// at integers) is textured by merging, and the checker's edges in the map
// are held against the card's own edges carried into the map by its layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "TexturerFixture.h"
#include "tests/support/MatFixture.h"
#include "texture/ZELMapTexModel.h"

namespace {

constexpr int kWidth = 320, kHeight = 240, kMap = 128;
constexpr double kFocal = 400, kDistance = 3.5;
constexpr double kCell = 0.1;
// The card: x from -0.4 to 0.4 and z from 0.05 to 0.85 in the plane y = 0,
// facing -y; laid out in the map at about one texel per photograph pixel.
constexpr double kX0 = -0.4, kX1 = 0.4, kZ0 = 0.05, kZ1 = 0.85;
constexpr double kScale = kFocal / kDistance;  // texels per mat unit
constexpr double kMargin = 18;

CVGPoint2D MapPoint(double x, double z) { return CVGPoint2D(kMargin + (x - kX0) * kScale, kMargin + (z - kZ0) * kScale); }

// The checker's level of one axis' cell (as the fixture's albedo paints it).
double Level(double v) {
  const long long i = static_cast<long long>(std::floor(v / kCell + 1e-9));
  return 40.0 + 25.0 * static_cast<double>(((i % 8) + 8) % 8);
}

// Where the channel crosses the middle of the levels a and b between the
// texel centres along a line of the map, in map units; NaN when it does not.
double Crossing(const std::vector<double>& values, double a, double b, double expected) {
  const double middle = 0.5 * (a + b);
  const int start = std::max(0, static_cast<int>(std::floor(expected)) - 2);
  const int end = std::min(static_cast<int>(values.size()) - 1, static_cast<int>(std::floor(expected)) + 3);
  for (int c = start; c < end; ++c) {
    const double v0 = values[static_cast<std::size_t>(c)], v1 = values[static_cast<std::size_t>(c) + 1];
    if ((v0 - middle) * (v1 - middle) <= 0 && v0 != v1) return c + 0.5 + (middle - v0) / (v1 - v0);
  }
  return std::nan("");
}

struct Offsets {
  double mean = 0, worst = 0;
  int edges = 0;
};

struct Pose {
  double azimuth, elevation;
};

// Textures the card by merging its photographs from the given cameras and
// measures where the checker's edges land in the map: across x in red along
// map rows, across z in blue along map columns, each on lines through the
// middle of a cell of the other axis.
std::array<Offsets, 2> CheckerOffsets(const std::vector<Pose>& poses) {
  std::array<Offsets, 2> across{};
  Mesh card;
  // The map is drawn triangle by triangle with the photograph's coordinates
  // interpolated linearly across each, so a card of two triangles seen
  // askew bends its checker by texels; a model's triangles are small, and
  // so are the card's here.
  const int grid = 8;
  for (int j = 0; j <= grid; ++j)
    for (int i = 0; i <= grid; ++i)
      card.vertices.push_back(CVGPoint3D(kX0 + (kX1 - kX0) * i / grid, 0, kZ0 + (kZ1 - kZ0) * j / grid));
  for (int j = 0; j < grid; ++j)
    for (int i = 0; i < grid; ++i) {
      const int a = j * (grid + 1) + i, b = a + 1, c = a + grid + 2, d = a + grid + 1;
      card.triangles.push_back({a, b, c});
      card.triangles.push_back({a, c, d});
    }
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  for (int t = 0; t < static_cast<int>(card.triangles.size()); ++t) {
    ZELTriple<CVGPoint2D> at;
    for (int k = 0; k < 3; ++k) {
      const CVGPoint3D& p = card.vertices[static_cast<std::size_t>(card.triangles[static_cast<std::size_t>(t)][k])];
      at[k] = MapPoint(p.x, p.z);
    }
    (*corners)[t] = at;
  }

  matfixture::Scene scene;
  scene.width = kWidth;
  scene.height = kHeight;
  scene.lightObjects = false;
  matfixture::MeshObject object;
  for (const CVGPoint3D& p : card.vertices) object.mesh.vertices.push_back({p.x, p.y, p.z});
  for (const auto& t : card.triangles) object.mesh.triangles.push_back(t);
  object.albedo.kind = matfixture::Albedo::Kind::Checker;
  object.albedo.cell = kCell;
  scene.meshes.push_back(object);

  // Principal points away from the centre by fractions of a pixel.
  MemoryInput input;
  std::vector<int> ids;
  for (const Pose& pose : poses) {
    scene.camera = matfixture::LookAtCamera(kWidth, kHeight, kFocal, pose.azimuth, pose.elevation, 0, kDistance);
    scene.camera.x0 += 3.3;
    scene.camera.y0 += 2.6;
    const matfixture::Render render = matfixture::RenderScene(scene);
    ids.push_back(static_cast<int>(input.views.size()));
    input.views.push_back({matfixture::CameraModelOf(scene.camera), render.image, render.mask});
  }

  const std::unique_ptr<ZELArrayTriangulation> surface = MakeSurface(card);
  ZELTexturer texturer(&input, ids.data(), ids.data() + ids.size(), surface.get(), kMap, false, 25, false);
  ZELTexturer::TargetList targets;
  targets.push_back(new ZELSTLMapTexModel(kMap, kMap, corners));
  texturer.SetTextureModels(targets);
  EXPECT_TRUE(texturer.BuildTextures());
  while (texturer.MergeImages()) {
  }
  texturer.InterpolateTextureMap(false);
  const ZELTexturer::RGBImage map = texturer.GetTextureMaps().at(0);
  EXPECT_EQ(map.Width(), kMap);
  if (map.Width() != kMap) return across;
  // Map point (x, y) lies in read-back texel (floor x, kMap - 1 - floor y).
  auto texel = [&](int column, int y) { return map.GetPixel(column, kMap - 1 - y); };

  for (int axis = 0; axis < 2; ++axis) {
    const double lo = axis == 0 ? kX0 : kZ0, hi = axis == 0 ? kX1 : kZ1;
    const double otherLo = axis == 0 ? kZ0 : kX0, otherHi = axis == 0 ? kZ1 : kX1;
    for (double edge = std::ceil(lo / kCell + 0.5) * kCell; edge < hi - 0.5 * kCell; edge += kCell) {
      for (double line = (std::floor(otherLo / kCell) + 1.5) * kCell; line < otherHi - kCell; line += kCell) {
        const CVGPoint2D onLine = axis == 0 ? MapPoint(kX0, line) : MapPoint(line, kZ0);
        const int fixed = static_cast<int>(std::floor(axis == 0 ? onLine.y : onLine.x));
        std::vector<double> values(kMap);
        for (int i = 0; i < kMap; ++i) {
          const auto p = axis == 0 ? texel(i, fixed) : texel(fixed, i);
          values[static_cast<std::size_t>(i)] = axis == 0 ? p.r : p.b;
        }
        const CVGPoint2D truth = axis == 0 ? MapPoint(edge, line) : MapPoint(line, edge);
        const double expected = axis == 0 ? truth.x : truth.y;
        const double found = Crossing(values, Level(edge - 0.5 * kCell), Level(edge + 0.5 * kCell), expected);
        EXPECT_TRUE(std::isfinite(found)) << "axis " << axis << " edge " << edge << " line " << line;
        if (!std::isfinite(found)) continue;
        const double offset = found - expected;
        Offsets& o = across[axis];
        o.mean += offset;
        o.worst = std::max(o.worst, std::fabs(offset));
        ++o.edges;
      }
    }
  }
  for (Offsets& o : across)
    if (o.edges > 0) o.mean /= o.edges;
  return across;
}

// Head-on, askew from either side and from above, and merged from two and
// three photographs: on average the edges lie where the cameras see them.
// One photograph puts every edge within a quarter texel; where photographs
// of unlike sharpness are blended a single edge may move a little more, but
// not on average.
TEST(TextureChecker, EdgesLandWhereTheCamerasSeeThem) {
  struct Case {
    std::vector<Pose> poses;
    double worst;
  };
  const Case cases[] = {{{{-90, 0}}, 0.25},
                        {{{-70, 8}}, 0.25},
                        {{{-120, 0}}, 0.25},
                        {{{-90, 0}, {-70, 8}}, 0.35},
                        {{{-90, 0}, {-60, 0}, {-120, 10}}, 0.45}};
  for (const Case& c : cases) {
    const std::array<Offsets, 2> across = CheckerOffsets(c.poses);
    for (int axis = 0; axis < 2; ++axis) {
      const Offsets& o = across[static_cast<std::size_t>(axis)];
      std::printf("%zu camera(s), first at azimuth %.0f, elevation %.0f: %d edges across %s, mean offset %+.3f texel, "
                  "largest %.3f texel\n",
                  c.poses.size(), c.poses.front().azimuth, c.poses.front().elevation, o.edges, axis == 0 ? "x" : "z",
                  o.mean, o.worst);
      EXPECT_GT(o.edges, 20);
      EXPECT_LE(std::fabs(o.mean), 0.15) << c.poses.size() << " cameras, axis " << axis;
      EXPECT_LE(o.worst, c.worst) << c.poses.size() << " cameras, axis " << axis;
    }
  }
}

}  // namespace
