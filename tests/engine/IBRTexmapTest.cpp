// View-dependent texture maps: copies and the map nearest to a view.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/ZEL.h"
#include "engine/ZELIBRTexmap.h"

namespace {

struct Dir {
  double x, y, z;
};

// Supplies only an image and carries no direction, so the nearest-map search has nothing to
// compare for it.
class NoDirection : public ZELViewDependentTexmap {
public:
  RGBImage& Image() override { return image; }
  RGBImage image;
};

// Clears the list first, so that position i in directions is also index i in the engine's list;
// the expected values below rely on that.
void SetMaps(ZEL& zel, const std::vector<Dir>& directions) {
  auto& maps = zel.Data().viewDependentMaps;
  maps.clear();
  for (const Dir& d : directions) {
    auto map = std::make_unique<ZELIBRTexmap>();
    map->direction = CVGPoint3D(d.x, d.y, d.z);
    maps.push_back(std::move(map));
  }
}

TEST(IBRTexmap, NearestMapToAView) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string what;
    std::vector<Dir> maps;
    std::vector<float> view;
    // Index into maps of the chosen map, or -1 when none can be chosen.
    int expected;
  };
  const std::vector<Case> cases = {
      {"no maps", {}, {0, 0, -1}, -1},
      {"the map facing the view: against the view vector", {{0, 0, -1}, {0, 0, 1}}, {0, 0, -3}, 1},
      {"the view vector's length does not matter", {{0, 0, -1}, {0, 0, 1}}, {0, 0, 1e-6f}, 0},
      {"equal directions: the first", {{1, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, -2, 0}, 1},
      {"the largest dot product wins", {{1, 0, 0}, {0.6, 0.8, 0}, {0, 1, 0}}, {-1, -1, 0}, 1},
      {"even a map facing away beats none", {{1, 0, 0}}, {1, 0, 0}, 0},
      {"a zero view", {{1, 0, 0}}, {0, 0, 0}, -1},
      {"a non-finite view", {{1, 0, 0}}, {nan, 0, 1}, -1},
  };
  ZEL zel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetMaps(zel, c.maps);
    // The score is the dot product of a map's direction with the negated view. For view (-1, -1,
    // 0) the negated vector is (1, 1, 0), the three maps score 1, 1.4 and 1, and index 1 wins.
    EXPECT_EQ(zel.FindNearestIBRTexmap(c.view.data()), c.expected);
  }
}

TEST(IBRTexmap, MapsWithoutADirectionAreSkipped) {
  ZEL zel;
  auto& maps = zel.Data().viewDependentMaps;
  maps.push_back(std::make_unique<NoDirection>());
  auto map = std::make_unique<ZELIBRTexmap>();
  map->direction = CVGPoint3D(0, 0, 1);
  maps.push_back(std::move(map));
  const float view[3] = {0, 0, 1};
  // The skipped map still counts in the numbering, so the answer is 1 and not 0. The remaining map
  // scores -1 here, which is enough when nothing else competes.
  EXPECT_EQ(zel.FindNearestIBRTexmap(view), 1);
}

TEST(IBRTexmap, CopiesShareImagesAndCopyTheRest) {
  ZELIBRTexmap a;
  a.image = ZELIBRColorImage(4, 2);
  a.secondImage = ZELIBRColorImage(1, 1);
  a.direction = CVGPoint3D(1, 2, 3);
  a.flag = 7;
  a.bytes = {1, 2, 3};
  a.first = 4;
  a.second = 5;
  ZELIBRTexmap b(a);
  // Equal memory bodies mean both objects refer to the same pixels, not to equal copies.
  EXPECT_EQ(b.image.MemoryBody(), a.image.MemoryBody());
  EXPECT_EQ(b.secondImage.MemoryBody(), a.secondImage.MemoryBody());
  EXPECT_EQ(b.direction.z, 3.0);
  EXPECT_EQ(b.bytes, a.bytes);
  // Writing through the copy shows that the byte list, unlike the images, has storage of its own.
  b.bytes[0] = 9;
  EXPECT_EQ(a.bytes[0], 1);
  EXPECT_EQ(b.flag, 7);
  EXPECT_EQ(b.first + b.second, 9);
  // Through the engine's interface, the first image.
  ZELViewDependentTexmap& base = b;
  EXPECT_EQ(base.Image().MemoryBody(), a.image.MemoryBody());
}

}  // namespace
