/*
 * Tests how a preview is placed and filled. The first test checks the centred rectangle alone; the
 * second builds an image from a fake host's layer and compares sampled pixels with the functions
 * that painted it, then makes a channel fail in two ways.
 */
#include <gtest/gtest.h>

#include "plugin/Preview.h"
#include "tests/plugin/PluginFixtures.h"

namespace {

using namespace plugin_test;

TEST(Preview, FitRect) {
  struct Case {
    Rect source, target, fitted;
  };
  // In the second row the target is 510 x 320, so the height limits: 320 * 300 / 600 = 160 wide,
  // and (510 - 160) / 2 = 175 moves the left edge from 16 to 191.
  const Case cases[] = {
      {{0, 0, 400, 300}, {0, 0, 200, 150}, {0, 0, 200, 150}},
      {{0, 0, 300, 600}, {16, 10, 526, 330}, {191, 10, 351, 330}},  // portrait: centred across
      {{0, 0, 1000, 100}, {0, 0, 100, 100}, {0, 45, 100, 55}},      // wide: centred down
      {{7, 9, 107, 109}, {0, 0, 40, 20}, {10, 0, 30, 20}},
      {{0, 0, 10, 10}, {5, 5, 5, 40}, {5, 5, 5, 5}},  // an empty target
  };
  for (const Case& c : cases) EXPECT_EQ(FitRect(c.source, c.target), c.fitted) << c.fitted.left;
}

TEST(Preview, ActiveLayerScaledIntoTheFittedSize) {
  FakeHost host;
  host.bounds = {0, 0, 300, 600};
  FakeLayer& layer = host.AddLayer("Portrait");
  layer.channels.push_back(std::make_unique<FunctionChannel>(17, GreenAt));  // another kind: ignored
  const auto image = BuildPreviewImage(host, {16, 10, 526, 330});
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 160);
  ASSERT_EQ(image->height, 320);
  for (int y : {0, 77, 319})
    for (int x : {0, 33, 159}) {
      const std::size_t at = (static_cast<std::size_t>(y) * 160 + x) * 3;
      // Each preview pixel takes one source pixel with the fraction cut off, so x = 159 reads
      // column 298.
      const int sx = x * 300 / 160, sy = y * 600 / 320;
      EXPECT_EQ(image->pixels[at], RedAt(sx, sy));
      EXPECT_EQ(image->pixels[at + 1], GreenAt(sx, sy));
      EXPECT_EQ(image->pixels[at + 2], BlueAt(sx, sy));
    }

  // A channel that cannot be read leaves no preview; a failing read leaves
  // its samples white.
  layer.channels[1]->failAtRead = 1;
  const auto white = BuildPreviewImage(host, {0, 0, 30, 60});
  ASSERT_TRUE(white.has_value());
  EXPECT_EQ(white->pixels[1], 255);
  layer.channels[1]->readable = false;
  EXPECT_FALSE(BuildPreviewImage(host, {0, 0, 30, 60}).has_value());
  FakeHost empty;
  EXPECT_FALSE(BuildPreviewImage(empty, {0, 0, 30, 60}).has_value());
}

}  // namespace
