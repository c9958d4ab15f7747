// The size of the Copy View picture: the project's image size for a model
// inside the frame, else the pane's aspect.

#include <gtest/gtest.h>

#include <vector>

#include "views/CopyViewSize.h"

TEST(CopyViewSize, ImageSizeInsideTheFramePaneAspectOutside) {
  struct Case {
    CCopyViewBounds bounds;
    int paneWidth, paneHeight;
    bool inside;
  };
  const std::vector<Case> cases = {
      {{10.0, 5.0, 300.0, 230.0}, 500, 250, true},  {{0.5, 0.5, 319.5, 239.5}, 200, 300, true},
      {{0.0, 5.0, 300.0, 230.0}, 500, 250, false},  {{10.0, 5.0, 320.0, 230.0}, 500, 250, false},
      {{-40.0, 5.0, 300.0, 230.0}, 200, 300, false}, {{10.0, -1.0, 300.0, 260.0}, 641, 317, false},
      {{10.0, 5.0, 300.0, 240.0}, 320, 240, false}};
  const int w = 320, h = 240;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bounds.minX << " " << c.bounds.maxY << " pane " << c.paneWidth << "x"
                                    << c.paneHeight);
    const CCopyViewSize size = CopyViewSize(w, h, c.bounds, c.paneWidth, c.paneHeight);
    if (c.inside) {
      EXPECT_EQ(size.width, w);
      EXPECT_EQ(size.height, h);
      continue;
    }
    const double paneAspect = static_cast<double>(c.paneWidth) / c.paneHeight;
    if (paneAspect > static_cast<double>(w) / h) {
      // Wider than the photographs: full height, width a multiple of 8 just
      // under the pane's aspect.
      EXPECT_EQ(size.height, h);
      EXPECT_EQ(size.width % 8, 0);
      EXPECT_LT(size.width, h * paneAspect);
      EXPECT_GT(size.width, h * paneAspect - 9.0);
    } else {
      EXPECT_EQ(size.width, w);
      EXPECT_NEAR(size.height, w / paneAspect, 1.0);
      EXPECT_LE(size.height, w / paneAspect);
    }
  }
}
