// Old multi-map projects turned into texture patches: six orthographic maps
// of flat colours and one map of a linear ramp over a sphere, loaded through
// the project loader; the atlas's texels against the old maps, its texel
// area, cancels at every checkpoint, the rebuild afterwards, and input that
// the conversion refuses or skips.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "RenderModelFixture.h"
#include "TexturedEngine.h"
#include "core/CVGProgress.h"
#include "tests/support/ScratchFolder.h"
#include "texture/ZELConvertToPatches.h"
#include "texture/ZELTextureLoadSupport.h"

namespace {

using Pixel = ZELPrivateData::RGBPixel;

constexpr int kRampSide = 192;
constexpr int kOrthoSide = 64;

// The ramp of map 6 at image column x and row y (linear in both).
std::array<double, 3> Ramp(double x, double y) { return {x + 20, y + 30, 230 - x}; }

Pixel OrthoColour(int map) {
  return {static_cast<std::uint8_t>(30 * map + 20), static_cast<std::uint8_t>(200 - 25 * map),
          static_cast<std::uint8_t>(100 + 10 * map)};
}

// The ortho direction of map i (+z, -z, +x, -x, -y, +y).
int OrthoMapFor(const ZELFloatVector3& n) {
  const double ax[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
  if (ax[2] >= ax[0] && ax[2] >= ax[1]) return n.z > 0 ? 0 : 1;
  if (ax[0] >= ax[1]) return n.x > 0 ? 2 : 3;
  return n.y < 0 ? 4 : 5;
}

// The old model: a sphere whose triangles are grouped by map; every third
// triangle on map 6, placed in its own 16-texel cell of the ramp; the rest
// on the orthographic map facing it.
struct OldModel {
  PatchMesh mesh;
  std::vector<int> owner;  // per triangle of the grouped list, its map
  // Per triangle on map 6: the ramp-map texel point of each vertex.
  std::map<int, std::map<int, CVGPoint2D>> rampPoints;  // triangle -> vertex -> point
};

OldModel MakeOld(ZELPrivateData& d) {
  OldModel old;
  const PatchMesh sphere = Icosphere(2);
  std::vector<std::vector<ZELSimpleTriangle>> groups(7);
  for (std::size_t t = 0; t < sphere.triangles.size(); ++t) {
    const ZELSimpleTriangle& tri = sphere.triangles[t];
    const ZELFloatVector3 a = sphere.vertices[static_cast<std::size_t>(tri[0])];
    const ZELFloatVector3 b = sphere.vertices[static_cast<std::size_t>(tri[1])];
    const ZELFloatVector3 c = sphere.vertices[static_cast<std::size_t>(tri[2])];
    groups[t % 3 == 0 ? 6 : static_cast<std::size_t>(OrthoMapFor(a + b + c))].push_back(tri);
  }
  old.mesh.vertices = sphere.vertices;
  d.vertices = sphere.vertices;
  d.texCoords.push_back({0.0f, 0.0f});
  int cell = 0;
  for (int m = 0; m < 7; ++m) {
    for (const ZELSimpleTriangle& tri : groups[static_cast<std::size_t>(m)]) {
      const int t = static_cast<int>(d.triangles.size());
      d.triangles.push_back(tri);
      old.mesh.triangles.push_back(tri);
      old.owner.push_back(m);
      if (m < 6) {
        d.texCoordTriangles.push_back({0, 0, 0});
        continue;
      }
      const double cx = 16.0 * (cell % 12) + 2;
      const double cy = 16.0 * (cell / 12) + 2;
      ++cell;
      const CVGPoint2D corners[3] = {{cx, cy}, {cx + 12, cy}, {cx, cy + 12}};
      ZELSimpleTriangle uv;
      for (int k = 0; k < 3; ++k) {
        uv[k] = static_cast<int>(d.texCoords.size());
        d.texCoords.push_back({static_cast<float>(corners[k][0] / kRampSide), static_cast<float>(corners[k][1] / kRampSide)});
        old.rampPoints[t][tri[k]] = corners[k];
      }
      d.texCoordTriangles.push_back(uv);
    }
    d.mapTriangleCounts.push_back(static_cast<unsigned int>(groups[static_cast<std::size_t>(m)].size()));
    const int side = m < 6 ? kOrthoSide : kRampSide;
    ZELPrivateData::RGBImage map(side, side);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        if (m < 6) {
          map.SetPixel(x, y, OrthoColour(m));
        } else {
          const auto r = Ramp(x, y);
          map.SetPixel(x, y, Pixel(static_cast<std::uint8_t>(r[0]), static_cast<std::uint8_t>(r[1]),
                                   static_cast<std::uint8_t>(r[2])));
        }
      }
    d.textureMaps.push_back(map);
  }
  d.textureMapSize = d.BuildTextureArrays();
  d.hasModel = true;
  d.textured = true;
  return old;
}

// The texture stage's load support without the conversion, so that a test
// can run it itself on what the loader hands over.
class LoadWithoutConversion final : public ZELTexturedLoad {
public:
  void RebuildFromPatches(ZEL& engine) override { support.RebuildFromPatches(engine); }
  std::vector<ZELOwned<ZELTextureRenderModel>> MakeOrthographicModels(
      const hvector<ZELFloatVector3>& v, const hvector<ZELSimpleTriangle>& t, const hvector<unsigned int>& w,
      const hvector<unsigned int>& h) override {
    return support.MakeOrthographicModels(v, t, w, h);
  }
  ZELOwned<ZELTextureRenderModel> MakeMapModel(int w, int h, std::shared_ptr<const ZELTriangleCornerMap> c) override {
    return support.MakeMapModel(w, h, std::move(c));
  }
  void ConvertToTexturePatches(ZELPrivateData&) override {}

private:
  ZELTextureLoadSupport support;
};

// Cancels the running operation once its progress reaches a percentage.
class CancelAt final : public CVGProgressObserver {
public:
  explicit CancelAt(int p) : percent(p) { CVGProgressManager::Instance().AddObserver(this, 0); }
  ~CancelAt() override {
    CVGProgressManager::Instance().RemoveObserver(this);
    CVGProgressManager::Instance().cancelFlag = false;
  }
  void Update(CVGProgressState* source) override {
    if (source->GetPercent() >= percent) CVGProgressManager::Instance().Cancel();
  }

private:
  int percent;
};

class ConvertToPatches : public RenderModelTest {
protected:
  void SetUp() override {
    RenderModelTest::SetUp();
    ZEL source;
    old = MakeOld(source.Data());
    file = folder.path / "old.zel";
    source.SaveProject(file);
  }
  // A fresh engine with the old project loaded; the conversion has run
  // unless convert is false.
  ZEL& Load(bool convert) {
    zel = std::make_unique<ZEL>();
    ZELInstallTextureStage(zel->Data());
    if (!convert) zel->Data().texturedLoad = std::make_shared<LoadWithoutConversion>();
    zel->LoadProject(file);
    return *zel;
  }

  ScratchFolder folder;
  std::filesystem::path file;
  OldModel old;
  std::unique_ptr<ZEL> zel;
};

// The old triangle with the vertices of t.
int OldTriangle(const OldModel& old, const ZELSimpleTriangle& t) {
  std::array<int, 3> key{t[0], t[1], t[2]};
  std::sort(key.begin(), key.end());
  for (std::size_t i = 0; i < old.mesh.triangles.size(); ++i) {
    const ZELSimpleTriangle& o = old.mesh.triangles[i];
    std::array<int, 3> other{o[0], o[1], o[2]};
    std::sort(other.begin(), other.end());
    if (other == key) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

TEST_F(ConvertToPatches, OldMapsComeOverIntoOneAtlasThroughTheProjectLoader) {
  ZEL& e = Load(true);
  ZELPrivateData& d = e.Data();
  ASSERT_TRUE(d.textured);
  ASSERT_EQ(d.textureMaps.size(), 1u);
  const int V = d.textureMaps[0].Width();
  EXPECT_EQ(d.textureMaps[0].Height(), V);
  EXPECT_EQ(d.textureMapSize, V);
  ExpectCoordinatesFromPatches(d);
  ASSERT_EQ(d.triangles.size(), old.mesh.triangles.size());

  // The old texel area: the ramp cells (72 texels each) and the sphere's
  // projections on the six orthographic maps.
  ZELTextureLoadSupport support;
  auto orthos = support.MakeOrthographicModels(old.mesh.vertices, old.mesh.triangles, hvector<unsigned int>(6, kOrthoSide),
                                               hvector<unsigned int>(6, kOrthoSide));
  const auto surface = old.mesh.Triangulation();
  double oldArea = 0.0;
  for (std::size_t t = 0; t < old.owner.size(); ++t) {
    if (old.owner[t] == 6) {
      oldArea += 72.0;
      continue;
    }
    ZELTriple<CVGPoint3D> p;
    surface->GetTrianglePoints(static_cast<int>(t), p);
    bool front = false;
    oldArea += orthos[static_cast<std::size_t>(old.owner[t])]->GetProjectedArea(p[0], p[1], p[2], static_cast<int>(t), front, 1.0);
  }
  double newArea = 0.0;
  for (std::size_t t = 0; t < d.triangles.size(); ++t) {
    CVGPoint2D q[3];
    for (int k = 0; k < 3; ++k) {
      const ZELFloatVector2& uv = d.texCoords[static_cast<std::size_t>(d.texCoordTriangles[t][k])];
      q[k] = CVGPoint2D(uv.x * V, uv.y * V);
    }
    newArea += std::fabs((q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[1].y - q[0].y) * (q[2].x - q[0].x)) / 2;
  }
  EXPECT_NEAR(newArea / oldArea, 1.0, 0.15) << newArea << " texels for " << oldArea;

  // Texels inside each new triangle against its old map: the flat colours
  // within one level, the ramp at the matching old point within one level
  // (the kernel is not exact on a ramp between whole and half pixels).
  const ZELPrivateData::RGBImage& atlas = d.textureMaps[0];
  int rampTexels = 0;
  int flatTexels = 0;
  for (std::size_t t = 0; t < d.triangles.size(); ++t) {
    const ZELSimpleTriangle tri = d.triangles[t];
    const int o = OldTriangle(old, tri);
    ASSERT_GE(o, 0);
    const int m = old.owner[static_cast<std::size_t>(o)];
    CVGPoint2D P[3];
    CVGPoint2D Q[3];
    for (int k = 0; k < 3; ++k) {
      const ZELFloatVector2& uv = d.texCoords[static_cast<std::size_t>(d.texCoordTriangles[t][k])];
      P[k] = CVGPoint2D(uv.x * V, (V - 1) - uv.y * V);
      if (m == 6) {
        const CVGPoint2D s = old.rampPoints.at(o).at(tri[k]);
        Q[k] = CVGPoint2D(s[0], (kRampSide - 1) - s[1]);
      }
    }
    const double e1x = P[1][0] - P[0][0], e1y = P[1][1] - P[0][1];
    const double e2x = P[2][0] - P[0][0], e2y = P[2][1] - P[0][1];
    const double det = e1x * e2y - e1y * e2x;
    ASSERT_NE(det, 0.0);
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({P[0][0], P[1][0], P[2][0]}))));
    const int x1 = std::min(V - 1, static_cast<int>(std::ceil(std::max({P[0][0], P[1][0], P[2][0]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({P[0][1], P[1][1], P[2][1]}))));
    const int y1 = std::min(V - 1, static_cast<int>(std::ceil(std::max({P[0][1], P[1][1], P[2][1]}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double vx = x - P[0][0], vy = y - P[0][1];
        const double a = (vx * e2y - vy * e2x) / det;
        const double b = (e1x * vy - e1y * vx) / det;
        const double c = 1 - a - b;
        if (a < 0.02 || b < 0.02 || c < 0.02) continue;
        const Pixel got = atlas.GetPixel(x, y);
        if (m < 6) {
          const Pixel want = OrthoColour(m);
          EXPECT_LE(std::abs(got.r - want.r), 1);
          EXPECT_LE(std::abs(got.g - want.g), 1);
          EXPECT_LE(std::abs(got.b - want.b), 1);
          ++flatTexels;
          continue;
        }
        const auto want = Ramp(c * Q[0][0] + a * Q[1][0] + b * Q[2][0], c * Q[0][1] + a * Q[1][1] + b * Q[2][1]);
        EXPECT_LE(std::abs(got.r - std::lround(want[0])), 1) << x << ", " << y;
        EXPECT_LE(std::abs(got.g - std::lround(want[1])), 1) << x << ", " << y;
        EXPECT_LE(std::abs(got.b - std::lround(want[2])), 1) << x << ", " << y;
        ++rampTexels;
      }
  }
  EXPECT_GT(rampTexels, 2000);
  EXPECT_GT(flatTexels, 2000);

  // The rebuild from the new patches gives the same coordinates.
  const EngineState converted(d);
  e.LoadTexturedModel(nullptr, 6, true);
  EngineState rebuilt(d);
  ASSERT_EQ(rebuilt.renderModels.size(), 1u);
  rebuilt.renderModels = converted.renderModels;
  rebuilt.mapTriangles = converted.mapTriangles;
  EXPECT_TRUE(rebuilt == converted);
}

TEST_F(ConvertToPatches, ACancelAtAnyCheckpointChangesNothing) {
  // 0: before the patches; 20: while they grow; 70 and 90: between maps
  // being resampled; 97: inside the last map's resampling.
  for (int at : {0, 20, 70, 90, 97}) {
    SCOPED_TRACE(at);
    ZEL& e = Load(false);
    ZELPrivateData& d = e.Data();
    ASSERT_EQ(d.renderModels.size(), 7u);
    const EngineState before(d);
    {
      CancelAt cancel(at);
      ZELTextureLoadSupport().ConvertToTexturePatches(d);
    }
    EXPECT_TRUE(EngineState(d) == before);
  }
}

TEST_F(ConvertToPatches, MalformedInputIsRefusedOrSkipped) {
  struct Case {
    const char* name;
    void (*spoil)(ZELPrivateData&);
    const char* message;  // "" when the conversion goes on
  };
  const Case cases[] = {
      {"counts one over", [](ZELPrivateData& d) { d.mapTriangleCounts[6] += 1; }, "inconsistent zel data"},
      {"count negative",
       [](ZELPrivateData& d) {
         d.mapTriangleCounts[1] += d.mapTriangleCounts[0] + 1;
         d.mapTriangleCounts[0] = static_cast<unsigned int>(-1);
       },
       "inconsistent zel data"},
      {"a map without a model", [](ZELPrivateData& d) { d.renderModels.pop_back(); }, "inconsistent zel data"},
      {"a model without a map",
       [](ZELPrivateData& d) {
         d.textureMaps.pop_back();
         d.BuildTextureArrays();
       },
       "inconsistent zel data"},
      {"map size 0", [](ZELPrivateData& d) { d.textureMapSize = 0; }, "illegal texture map size"},
      {"map size -5", [](ZELPrivateData& d) { d.textureMapSize = -5; }, "illegal texture map size"},
      {"map size 100000", [](ZELPrivateData& d) { d.textureMapSize = 100000; }, "illegal texture map size"},
      {"empty ramp map",
       [](ZELPrivateData& d) {
         d.textureMaps[6] = ZELPrivateData::RGBImage(0, 0);
         d.BuildTextureArrays();
       },
       ""},
      {"coordinates not a number or far out",
       [](ZELPrivateData& d) {
         // The ramp map's model again, with two triangles misplaced.
         auto* model = dynamic_cast<ZELSTLMapTexModel*>(d.renderModels[6].get());
         ASSERT_NE(model, nullptr);
         auto corners = std::make_shared<ZELTriangleCornerMap>(*model->TriangleTexCoords());
         auto it = corners->begin();
         it->second[1] = CVGPoint2D(std::numeric_limits<double>::quiet_NaN(), 3.0);
         (++it)->second[2] = CVGPoint2D(1e30, -1e30);
         d.renderModels[6] = ZELTextureLoadSupport().MakeMapModel(kRampSide, kRampSide, corners);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZEL& e = Load(false);
    ZELPrivateData& d = e.Data();
    c.spoil(d);
    const EngineState before(d);
    EXPECT_EQ(ThrownMessage([&] { ZELTextureLoadSupport().ConvertToTexturePatches(d); }), c.message);
    if (*c.message != '\0') {
      EXPECT_TRUE(EngineState(d) == before);
      continue;
    }
    ASSERT_EQ(d.textureMaps.size(), 1u);
    EXPECT_EQ(d.textureMapSize, d.textureMaps[0].Width());
    ExpectCoordinatesFromPatches(d);
  }
}
