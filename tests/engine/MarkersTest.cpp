// Markers on images: ids issued and freed, moves, colouring of the current
// image, the marker lists as read back, undo-shaped edit sequences and the
// cluster id query.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/ZEL.h"

namespace {

using Pixel = ZELPrivateData::RGBPixel;

struct Marker {
  int id;
  float x;
  float y;
  friend bool operator==(const Marker&, const Marker&) = default;
};

std::vector<Marker> Markers(const ZEL& zel, int i) {
  const ZELFloatVector2* positions = nullptr;
  const int* ids = nullptr;
  int count = -1;
  const int result = zel.GetMarkers(i, positions, ids, count);
  EXPECT_EQ(result, count);
  std::vector<Marker> out;
  for (int k = 0; k < count; ++k) out.push_back({ids[k], positions[k].x, positions[k].y});
  return out;
}

// An engine with n images; image 0 is current with a black 20 x 10 picture.
struct MarkerEngine {
  ZEL zel;
  explicit MarkerEngine(int n = 2) {
    for (int i = 0; i < n; ++i) zel.AddImage(CVGString("image.jpg"));
    ZELPrivateData& d = zel.Data();
    d.currentImage = ZELPrivateData::RGBImage(20, 10);
    d.currentImageIndex = 0;
  }
  int Next() { return zel.Data().nextMarkerId; }
  // The coloured pixels of the current image.
  std::vector<std::pair<int, int>> Blue() const {
    std::vector<std::pair<int, int>> out;
    const ZELPrivateData::RGBImage& image = zel.Data().currentImage;
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x) {
        const Pixel p = image.ConstRow(y)[x];
        if (p == Pixel(0, 0, 255)) out.emplace_back(x, y);
        else EXPECT_EQ(p, Pixel(0, 0, 0)) << x << "," << y;
      }
    return out;
  }
};

TEST(Markers, NewIdsAreIssuedAndTrailingIdsFreed) {
  MarkerEngine e;
  EXPECT_EQ(e.zel.SetMarker(1, 1, 1, -1), 0);
  EXPECT_EQ(e.zel.SetMarker(1, 2, 2, -1), 1);
  EXPECT_EQ(e.zel.DeleteMarker(1, 1), 1);
  EXPECT_EQ(e.zel.SetMarker(1, 3, 3, -1), 1);
  // Deleting a lower id while a higher one is placed changes nothing.
  EXPECT_EQ(e.zel.DeleteMarker(1, 0), 2);
  EXPECT_EQ(e.zel.SetMarker(0, 4, 4, -1), 2);
  EXPECT_EQ(Markers(e.zel, 1), (std::vector<Marker>{{1, 3, 3}}));
  EXPECT_EQ(Markers(e.zel, 0), (std::vector<Marker>{{2, 4, 4}}));
}

TEST(Markers, DeletingTheHighestIdFreesEveryUnusedTrailingId) {
  struct Case {
    std::vector<std::pair<int, int>> placed;  // (image, id)
    int next;
    int deleteImage, deleteId;
    int expectedNext;
  };
  const Case cases[] = {
      {{{0, 5}}, 6, 0, 5, 0},                  // nothing below: back to 0
      {{{0, 5}, {1, 2}}, 6, 0, 5, 3},          // down to one above id 2
      {{{0, 5}, {1, 5}}, 6, 0, 5, 6},          // image 1 still holds 5
      {{{1, 5}}, 6, 0, 5, 6},                  // image 0 lacks 5: held elsewhere
      {{{0, 3}, {1, 5}}, 6, 0, 3, 6},          // not the highest id
      {{}, 6, 0, 5, 0},                         // an id no image holds still shrinks
      {{}, 0, 0, -1, 0},                        // a negative id on an empty project
  };
  for (const Case& c : cases) {
    MarkerEngine e;
    for (const auto& [image, id] : c.placed) e.zel.SetMarker(image, 1, 1, id);
    e.zel.Data().nextMarkerId = c.next;
    EXPECT_EQ(e.zel.DeleteMarker(c.deleteImage, c.deleteId), c.expectedNext)
        << "delete " << c.deleteId << " with next " << c.next;
    EXPECT_EQ(e.Next(), c.expectedNext);
  }
}

TEST(Markers, AnExistingIdMovesAndKeepsItsFlagByte) {
  MarkerEngine e;
  e.zel.SetMarker(1, 1, 1, 4);
  e.zel.SetMarker(1, 2, 2, 7);
  e.zel.Data().markup[1].markerFlags[0] = ZELPrivateData::MarkerOutlier;
  EXPECT_EQ(e.zel.SetMarker(1, 5.5f, 6.5f, 4), 4);
  EXPECT_EQ(Markers(e.zel, 1), (std::vector<Marker>{{4, 5.5f, 6.5f}, {7, 2, 2}}));
  EXPECT_EQ(e.zel.Data().markup[1].markerFlags[0], ZELPrivateData::MarkerOutlier);
  // Removing a marker moves the later ones down with their flag bytes.
  e.zel.Data().markup[1].markerFlags[1] = 0x02;
  e.zel.DeleteMarker(1, 4);
  EXPECT_EQ(Markers(e.zel, 1), (std::vector<Marker>{{7, 2, 2}}));
  ASSERT_EQ(e.zel.Data().markup[1].markerFlags.size(), 1u);
  EXPECT_EQ(e.zel.Data().markup[1].markerFlags[0], 0x02);
  // Deleting an id the image lacks removes nothing.
  e.zel.DeleteMarker(1, 3);
  EXPECT_EQ(Markers(e.zel, 1).size(), 1u);
}

TEST(Markers, MarkersOnTheCurrentImageColourTheirPixel) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y;
    std::vector<std::pair<int, int>> blue;
  };
  const Case cases[] = {
      {10.9f, 3.2f, {{10, 3}}}, {-0.5f, 3.0f, {{0, 3}}}, {-1.5f, 3.0f, {}},
      {19.99f, 9.99f, {{19, 9}}}, {20.0f, 3.0f, {}},      {3.0f, 10.0f, {}},
      {3.0f, -1.0f, {}},          {1e20f, 3.0f, {}},      {-1e20f, -1e20f, {}},
      {inf, 3.0f, {}},            {nan, nan, {}},
  };
  for (const Case& c : cases) {
    MarkerEngine e;
    EXPECT_EQ(e.zel.SetMarker(0, c.x, c.y, -1), 0);
    EXPECT_EQ(e.Blue(), c.blue) << c.x << " " << c.y;
    // Stored all the same.
    ASSERT_EQ(Markers(e.zel, 0).size(), 1u);
  }
  // Another image's markers colour nothing.
  MarkerEngine e;
  e.zel.SetMarker(1, 5, 5, -1);
  EXPECT_TRUE(e.Blue().empty());
}

TEST(Markers, UndoShapedSequencesNeverReuseAnIdInUse) {
  // The marker history puts a deleted marker back with its old id; the next
  // new marker must not take that id.
  {
    MarkerEngine e;
    EXPECT_EQ(e.zel.SetMarker(0, 1, 1, -1), 0);
    EXPECT_EQ(e.zel.DeleteMarker(0, 0), 0);
    EXPECT_EQ(e.zel.SetMarker(0, 1, 1, 0), 0);  // undo of the delete
    EXPECT_EQ(e.zel.SetMarker(1, 2, 2, -1), 1);
  }
  {
    // Undo of two placings, then redo of both, then a new marker.
    MarkerEngine e;
    e.zel.SetMarker(0, 1, 1, -1);
    e.zel.SetMarker(1, 1, 1, -1);
    e.zel.DeleteMarker(1, 1);
    e.zel.DeleteMarker(0, 0);
    EXPECT_EQ(e.Next(), 0);
    e.zel.SetMarker(0, 1, 1, 0);
    e.zel.SetMarker(1, 1, 1, 1);
    EXPECT_EQ(e.zel.SetMarker(0, 3, 3, -1), 2);
  }
  {
    // An explicit id far above the counter, as loading would.
    MarkerEngine e;
    EXPECT_EQ(e.zel.SetMarker(0, 1, 1, 7), 7);
    EXPECT_EQ(e.zel.SetMarker(1, 1, 1, -1), 8);
    // An explicit id below the counter leaves it.
    EXPECT_EQ(e.zel.SetMarker(1, 1, 1, 3), 3);
    EXPECT_EQ(e.Next(), 9);
  }
}

TEST(Markers, EditsLeaveASavedCopyOfTheMarkupAlone) {
  MarkerEngine e;
  e.zel.SetMarker(1, 1, 1, -1);
  ZELPrivateData saved;
  saved.CopySolveState(e.zel.Data());
  e.zel.SetMarker(1, 9, 9, 0);
  e.zel.SetMarker(1, 2, 2, -1);
  e.zel.DeleteMarker(1, 0);
  ASSERT_EQ(saved.markup[1].markerIds.size(), 1u);
  EXPECT_EQ(saved.markup[1].markerPositions[0].x, 1.0f);
}

TEST(Markers, ClusterIdOfAnImage) {
  MarkerEngine e(3);
  e.zel.Data().markup[1].clusterId = 2;
  EXPECT_EQ(e.zel.GetImageClusterId(0), -1);
  EXPECT_EQ(e.zel.GetImageClusterId(1), 2);
  for (const int i : {7, 3, -1}) EXPECT_EQ(e.zel.GetImageClusterId(i), -1) << i;
  ZEL empty;
  EXPECT_EQ(empty.GetImageClusterId(0), -1);
}

}  // namespace
