// Six orthographic targets around a surface, as the project loader makes
// them for a textured project with six orthographic maps.

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "RenderModelFixture.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELOrthoTexModel.h"
#include "texture/ZELTextureLoadSupport.h"

namespace {

using OrthoViews = RenderModelTest;

// The loader calls take hvector arguments, so the lists the tests write as std::vector are copied
// over element by element, in order.
template <class T>
hvector<T> H(const std::vector<T>& values) {
  hvector<T> out;
  for (const T& v : values) out.push_back(v);
  return out;
}

// The eight corners of the box (0, 0, 0) - (10, 20, 30), as a mesh.
struct BoxMesh {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  BoxMesh() {
    // The bits of k choose the corner: bit 0 sets x, bit 1 y and bit 2 z, so k = 5 gives (10, 0,
    // 30).
    for (int k = 0; k < 8; ++k)
      vertices.push_back({k & 1 ? 10.0f : 0.0f, k & 2 ? 20.0f : 0.0f, k & 4 ? 30.0f : 0.0f});
    // Four triangles do not close the box, but between them they use all eight corners, so the
    // triangles span the same extent as the vertices.
    triangles = H<ZELSimpleTriangle>({{0, 1, 3}, {4, 7, 5}, {0, 6, 2}, {1, 5, 7}});
  }
};

TEST_F(OrthoViews, SixTargetsAroundTheBox) {
  const BoxMesh box;
  // The sizes all differ, so a target given another's size, or its width and height swapped,
  // fails. The loop below checks the first six pairs; the seventh matters only for the canvas
  // check at the end.
  const std::vector<unsigned int> widths = {40, 41, 42, 43, 44, 45, 46};
  const std::vector<unsigned int> heights = {50, 51, 52, 53, 54, 55, 300};
  ZELTextureLoadSupport support;
  const auto models = support.MakeOrthographicModels(box.vertices, box.triangles, H(widths), H(heights));
  ASSERT_EQ(models.size(), 6u);

  // hX 5.2, hY 10.4, hZ 15.6 (0.52 of each extent), centre (5, 10, 15).
  struct Row {
    std::string along;
    std::array<double, 3> centre, up;
    // Half sizes of the view box, compared with signs: left is positive and right negative, while
    // bottom is negative and top positive. nearDepth is checked through the far depth, which is
    // its negative.
    double left, bottom, nearDepth;
  };
  const Row rows[6] = {
      {"+z", {5, 10, 30}, {0, -1, 0}, 5.2, 10.4, 15.6}, {"-z", {5, 10, 0}, {0, -1, 0}, 5.2, 10.4, 15.6},
      {"+x", {10, 10, 15}, {0, 0, 1}, 10.4, 15.6, 5.2}, {"-x", {0, 10, 15}, {0, 0, 1}, 10.4, 15.6, 5.2},
      {"-y", {5, 0, 15}, {0, 0, 1}, 5.2, 15.6, 10.4},   {"+y", {5, 20, 15}, {0, 0, 1}, 5.2, 15.6, 10.4},
  };
  for (std::size_t k = 0; k < 6; ++k) {
    const Row& row = rows[k];
    SCOPED_TRACE(row.along);
    auto* target = dynamic_cast<ZELOrthoTexModel*>(models[k].get());
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetWidth(), int(widths[k]));
    EXPECT_EQ(target->GetHeight(), int(heights[k]));
    EXPECT_EQ(target->GetZoom(), 1.0);
    EXPECT_NEAR(target->BoxLeft(), row.left, 1e-12);
    EXPECT_NEAR(target->BoxRight(), -row.left, 1e-12);
    EXPECT_NEAR(target->BoxBottom(), -row.bottom, 1e-12);
    EXPECT_NEAR(target->BoxTop(), row.bottom, 1e-12);
    EXPECT_NEAR(target->GetFarDepth(), -row.nearDepth, 1e-12);
    for (int i = 0; i < 3; ++i) {
      // All six targets share the box's middle as their eye; only the centre, on the face looked
      // at, and the up vector tell them apart.
      EXPECT_EQ(target->Eye()[i], (std::array<double, 3>{5, 10, 15})[std::size_t(i)]);
      EXPECT_EQ(target->Centre()[i], row.centre[std::size_t(i)]);
      EXPECT_EQ(target->Up()[i], row.up[std::size_t(i)]);
    }

    // Through the projection the box fills the middle 1/1.04 of the target
    // both ways (the 4 % margin), its corners at the edges of that span.
    double low[2] = {1e9, 1e9}, high[2] = {-1e9, -1e9};
    for (std::size_t v = 0; v < 8; v += 1) {
      const ZELFloatVector3 p = box.vertices[v];
      const CVGPoint3D X(p.x, p.y, p.z);
      CVGPoint2D out[3];
      // One corner is passed as all three points of the triangle, so reading out[0] is enough.
      target->ProjectToImage(0, X, X, X, out);
      for (int a = 0; a < 2; ++a) {
        low[a] = std::min(low[a], out[0][a]);
        high[a] = std::max(high[a], out[0][a]);
      }
    }
    for (int a = 0; a < 2; ++a) {
      // For +z the box is 10 wide in a target 10.4 wide, so x runs from about 0.0192 to 0.9808.
      EXPECT_NEAR(low[a], 0.5 - 0.5 / 1.04, 1e-6) << a;
      EXPECT_NEAR(high[a], 0.5 + 0.5 / 1.04, 1e-6) << a;
    }
  }
  // The canvas holds the largest given side, the seventh map's included.
  int cw = 0, ch = 0;
  GetGLCanvasSize(cw, ch);
  // 300 is given only as a height, so testing the smaller side shows that the canvas width reaches
  // it too.
  EXPECT_GE(std::min(cw, ch), 300);
}

TEST_F(OrthoViews, BadSizesThrowAndMakeNothing) {
  const BoxMesh box;
  const unsigned int tooLarge = static_cast<unsigned int>(GetGLCanvasSizeCap()) + 1;
  struct Case {
    std::vector<unsigned int> widths, heights;
    std::string message;
  };
  // In order: too few targets, lists of unequal length with one below six, a zero size, a zero in
  // the unused seventh height, and a side one above the cap. The fourth case has six widths and
  // seven heights yet reports the size, so a surplus entry is still checked.
  const std::vector<Case> cases = {
      {{8, 8, 8, 8, 8}, {8, 8, 8, 8, 8}, "inconsistent zel data"},
      {{8, 8, 8, 8, 8, 8}, {8, 8, 8, 8, 8}, "inconsistent zel data"},
      {{8, 8, 0, 8, 8, 8}, {8, 8, 8, 8, 8, 8}, "illegal texture map size"},
      {{8, 8, 8, 8, 8, 8}, {8, 8, 8, 8, 8, 8, 0}, "illegal texture map size"},
      {{8, 8, 8, 8, 8, tooLarge}, {8, 8, 8, 8, 8, 8}, "illegal texture map size"},
  };
  ZELTextureLoadSupport support;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ThrownMessage([&] {
                support.MakeOrthographicModels(box.vertices, box.triangles, H(c.widths), H(c.heights));
              }),
              c.message);
  }
}

TEST_F(OrthoViews, MapModelSharesTheCornerMap) {
  auto corners = std::make_shared<ZELTriangleCornerMap>();
  ZELTextureLoadSupport support;
  const auto model = support.MakeMapModel(32, 16, corners);
  auto* map = dynamic_cast<ZELSTLMapTexModel*>(model.get());
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetWidth(), 32);
  EXPECT_EQ(map->GetHeight(), 16);
  // Comparing the pointers proves that the model holds the caller's map itself and not an equal
  // copy.
  EXPECT_EQ(map->TriangleTexCoords().get(), corners.get());
}

}  // namespace
