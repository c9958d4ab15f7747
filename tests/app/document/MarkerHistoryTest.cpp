/*
 * Checks that markers and curve points placed through a project image reach the engine in image
 * coordinates and come back in display coordinates, and that marker edits undo and redo in groups.
 * An item passes its edits to the engine, while its owner holds one marker history shared by the
 * items of all its photographs. Each edit outside an open group forms a group of its own, and the
 * history's position counts the groups currently done. The last tests cover the camera solve,
 * which asks for the lens in a dialog after a failure and then tries once more.
 */
#include "app/document/MarkerHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/document/ZELProjectImage.h"
#include "engine/ZEL.h"
#include "tests/support/MarkerScene.h"
#include "tests/support/MarkerSceneChecks.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

// Stands in for the document behind the items. It remembers what the tests look at, the modified
// flag and the items made current, and gives fixed answers for the rest. The marker history comes
// from the base class.
class MarkerHistoryTestOwner : public CZELProjectImageOwner {
public:
  // Once set, the flag stays set: a later call with false does not clear it, so a test can ask
  // whether any edit reported a change.
  void SetModifiedFlag(bool modified) override { modified_ = modified_ || modified; }
  void UpdateAllViews(const void*, int, CZELProjectImage*) override {}
  void GetProjectImageSize(int& w, int& h) override { w = h = 0; }
  bool CalculateCameras(const std::vector<CZELProjectImage*>&) override { return true; }
  // Makes the item's image current in the engine, as the document would.
  bool MakeImageCurrent(CZELProjectImage* item) override {
    // Recorded at each call, even for an item that is already current, so the list's length tells
    // how often an item asked its owner.
    madeCurrent_.push_back(item);
    item->GetEngine()->Data().currentImageIndex = item->GetImageIndex();
    return true;
  }
  bool modified_ = false;
  std::vector<CZELProjectImage*> madeCurrent_;
};

// Photographs of 640 x 480 in one engine, an item for each.
struct MarkerHistoryTestPhotos {
  // Item i stands for engine image i, because the images are added in the same order. The size is
  // set by hand since the turn between display and image coordinates depends on it, and an item of
  // size zero places no marker.
  explicit MarkerHistoryTestPhotos(int count) {
    for (int i = 0; i < count; ++i) {
      engine.AddImage("/shots/marker.png");
      items.push_back(std::make_unique<CZELProjectImage>(&owner, &engine, i));
      items.back()->SetSize(640, 480);
    }
  }
  CMarkerHistory& History() { return owner.MarkerHistory(); }
  // (x, y) of marker n on image i in display coordinates, or NaN for none.
  std::pair<float, float> At(int i, int n) const {
    float x = 0, y = 0;
    if (!items[static_cast<std::size_t>(i)]->FindMarker(n, x, y)) return {NAN, NAN};
    return {x, y};
  }

  // The owner and the engine come before the items, which hold pointers to both: members are
  // destroyed in reverse order, so the items go first, while both still exist.
  MarkerHistoryTestOwner owner;
  ZEL engine;
  std::vector<std::unique_ptr<CZELProjectImage>> items;
};

// Also fails when the marker is missing: At then gives NaN, and a NaN is never near a number.
void ExpectMarkerAt(const MarkerHistoryTestPhotos& photos, int i, int n, float x, float y) {
  const auto [ax, ay] = photos.At(i, n);
  EXPECT_NEAR(ax, x, 1e-3) << "image " << i << " marker " << n;
  EXPECT_NEAR(ay, y, 1e-3) << "image " << i << " marker " << n;
}

}  // namespace

TEST(MarkerItem, PositionsRoundTripThroughTheEngineInEveryTurn) {
  // Each of the four orientations gets fresh photographs, so the marker count and the history
  // groups start from nothing.
  for (int o = 0; o < 4; ++o) {
    SCOPED_TRACE(o);
    MarkerHistoryTestPhotos photos(1);
    CZELProjectImage& item = *photos.items[0];
    // The turn is set before the marker, whose position is given in the display coordinates of
    // that turn.
    item.SetOrientation(o);
    // With -1 for the number the item chooses one and returns it; a result of -1 would mean that
    // nothing was placed.
    const int n = item.SetMarker(100.25f, 37.5f, -1);
    ASSERT_NE(n, -1);
    EXPECT_TRUE(photos.owner.modified_);
    ExpectMarkerAt(photos, 0, n, 100.25f, 37.5f);
    ASSERT_EQ(item.GetMarkerCount(), 1);
    int id = -1;
    float x = 0, y = 0;
    item.GetMarkerAt(0, id, x, y);
    EXPECT_EQ(id, n);
    EXPECT_NEAR(x, 100.25f, 1e-3);
    EXPECT_NEAR(y, 37.5f, 1e-3);
    // The engine holds it at the image position the turn gives.
    const ZELFloatVector2* positions = nullptr;
    const int* ids = nullptr;
    int count = 0;
    photos.engine.GetMarkers(0, positions, ids, count);
    const ImagePoint expected = DisplayPointToImage({100.25f, 37.5f}, 640, 480, o);
    EXPECT_NEAR(positions[0].x, expected.x, 1e-3);
    EXPECT_NEAR(positions[0].y, expected.y, 1e-3);

    // Two pixels outside the display: nothing moves, and the old position's
    // delete stays recorded, so undoing it sets the same place again.
    const float outside = static_cast<float>(item.GetDisplayWidth()) + 2.f;
    EXPECT_EQ(item.SetMarker(outside, 10.f, n), -1);
    ExpectMarkerAt(photos, 0, n, 100.25f, 37.5f);
    ASSERT_EQ(photos.History().Groups().size(), 2u);
    EXPECT_EQ(photos.History().Groups()[1].size(), 1u);
    // Undoing a delete puts the marker back, so its number is returned. Undoing the placement of a
    // new marker gives -1 instead.
    EXPECT_EQ(photos.History().UndoMarkerEdit(), n);
    ExpectMarkerAt(photos, 0, n, 100.25f, 37.5f);
  }
}

TEST(MarkerItem, QueriesWithoutMarkers) {
  MarkerHistoryTestPhotos photos(1);
  CZELProjectImage& item = *photos.items[0];
  // Distinct start values show that a failed range query leaves its outputs alone. FindMarker
  // differs: on failure it sets both coordinates to 0, as the checks below show.
  int smallest = 42, largest = 43;
  EXPECT_FALSE(item.GetMarkerIdRange(smallest, largest));
  EXPECT_EQ(smallest, 42);
  EXPECT_EQ(largest, 43);
  float x = 1, y = 1;
  EXPECT_FALSE(item.FindMarker(3, x, y));
  EXPECT_EQ(x, 0.f);
  EXPECT_EQ(y, 0.f);
  // Placed out of order, with the smallest number in the middle, so the range must come from
  // comparing the numbers and not from the order of placing.
  item.SetMarker(10, 10, 7);
  item.SetMarker(20, 20, 3);
  item.SetMarker(30, 30, 12);
  EXPECT_TRUE(item.GetMarkerIdRange(smallest, largest));
  EXPECT_EQ(smallest, 3);
  EXPECT_EQ(largest, 12);
  EXPECT_TRUE(item.HasMarker(7));
  EXPECT_FALSE(item.HasMarker(8));
}

TEST(CurveItem, PointsGoToTheCurrentImageAndComeBackInDisplayCoordinates) {
  MarkerHistoryTestPhotos photos(2);
  CZELProjectImage& first = *photos.items[0];
  CZELProjectImage& second = *photos.items[1];
  // A turned image makes display and image positions differ, so a conversion left out on the way
  // in or out would show.
  second.SetOrientation(1);
  EXPECT_FALSE(second.CanUndoCurveEdit());

  // Not current: the owner makes it current before the point goes in.
  const int curve = second.AddCurvePoint(100.f, 50.f, -1, 1);
  ASSERT_EQ(photos.owner.madeCurrent_, (std::vector<CZELProjectImage*>{&second}));
  // Passing the number of an existing curve extends that curve and returns the same number, where
  // -1 began a new one.
  EXPECT_EQ(second.AddCurvePoint(200.f, 60.f, curve, 1), curve);
  EXPECT_EQ(photos.owner.madeCurrent_.size(), 1u);  // already current
  EXPECT_TRUE(second.CanUndoCurveEdit());
  EXPECT_FALSE(first.CanRedoCurveEdit());

  // Filled with junk beforehand: the lists must be replaced, not appended to, or the size compared
  // with the engine's count below would be wrong.
  std::vector<DisplayPoint> points{{9, 9}, {9, 9}, {9, 9}, {9, 9}, {9, 9}};
  std::vector<int> indices, ids;
  second.GetCurvePolylines(points, indices, ids);
  // The clicked points begin and end the segment (its control points lie
  // between them).
  ASSERT_GE(points.size(), 2u);
  EXPECT_NEAR(points.front().x, 100.f, 1e-3);
  EXPECT_NEAR(points.front().y, 50.f, 1e-3);
  EXPECT_NEAR(points.back().x, 200.f, 1e-3);
  EXPECT_NEAR(points.back().y, 60.f, 1e-3);
  // The engine holds image positions; its lists pass through unchanged.
  const ZELFloatVector2* enginePoints = nullptr;
  const int* engineIndices = nullptr;
  const int* engineIds = nullptr;
  int pointCount = 0, indexCount = 0, idCount = 0;
  photos.engine.GetCurves(1, enginePoints, pointCount, engineIndices, indexCount, engineIds, idCount);
  ASSERT_EQ(points.size(), static_cast<std::size_t>(pointCount));
  // Goes the other way round: each returned display point is turned back into an image position
  // and must match the engine's point at the same index.
  for (int i = 0; i < pointCount; ++i) {
    const ImagePoint expected = DisplayPointToImage(points[static_cast<std::size_t>(i)], 640, 480, 1);
    EXPECT_NEAR(enginePoints[i].x, expected.x, 1e-3) << i;
    EXPECT_NEAR(enginePoints[i].y, expected.y, 1e-3) << i;
  }
  EXPECT_EQ(indices, std::vector<int>(engineIndices, engineIndices + indexCount));
  EXPECT_EQ(ids, std::vector<int>(engineIds, engineIds + idCount));
  EXPECT_FALSE(ids.empty());

  // The other image has none; the lists shrink to nothing.
  first.GetCurvePolylines(points, indices, ids);
  EXPECT_TRUE(points.empty());
  EXPECT_TRUE(indices.empty());
  EXPECT_TRUE(ids.empty());

  second.UndoCurveEdit();
  EXPECT_TRUE(second.CanRedoCurveEdit());
  second.RedoCurveEdit();
  EXPECT_FALSE(second.CanRedoCurveEdit());
  second.DeleteSelectedCurve(curve);
  second.GetCurvePolylines(points, indices, ids);
  // Either no curve is left at all or the deleted one is not among those listed; both count as
  // deleted.
  EXPECT_TRUE(ids.empty() || std::find(ids.begin(), ids.end(), curve) == ids.end());
  // Clearing drops the steps still waiting to be undone, such as the points added above, without
  // needing to undo them.
  second.ClearCurveHistory();
  EXPECT_FALSE(second.CanUndoCurveEdit());
}

// Both images carry a marker 5, so undoing the placement on image 0 must remove that one and leave
// its namesake on image 1.
TEST(MarkerHistory, PlacingANewMarkerUndoesToNothing) {
  MarkerHistoryTestPhotos photos(2);
  photos.items[1]->SetMarker(50, 60, 5);
  const int n = photos.items[0]->SetMarker(10, 20, 5);
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(photos.History().CanUndoMarkerEdit());
  EXPECT_EQ(photos.History().UndoMarkerEdit(), -1);
  EXPECT_FALSE(photos.items[0]->HasMarker(5));
  ExpectMarkerAt(photos, 1, 5, 50, 60);
  EXPECT_TRUE(photos.History().CanRedoMarkerEdit());
  EXPECT_EQ(photos.History().RedoMarkerEdit(), 5);
  ExpectMarkerAt(photos, 0, 5, 10, 20);
  // At the ends both do nothing.
  EXPECT_FALSE(photos.History().CanRedoMarkerEdit());
  EXPECT_EQ(photos.History().RedoMarkerEdit(), -1);
  // Two groups were recorded, one for each placement. The undo took the position from 2 to 1 and
  // the redo back to 2; the refused redo did not move it.
  EXPECT_EQ(photos.History().Position(), 2);
}

TEST(MarkerHistory, ADragUndoesAndRedoesInOneStep) {
  MarkerHistoryTestPhotos photos(1);
  CZELProjectImage& item = *photos.items[0];
  ASSERT_EQ(item.SetMarker(100, 100, 5), 5);
  CMarkerHistory& history = photos.History();
  history.BeginMarkerGroup();
  // Moving an existing marker records a delete and a set. Ten moves, from (110, 105) to (200,
  // 150), would give twenty edits, but within the open group they are merged.
  for (int k = 1; k <= 10; ++k) item.SetMarker(100.f + 10.f * k, 100.f + 5.f * k, 5);
  history.EndMarkerGroup();
  ASSERT_EQ(history.Groups().size(), 2u);
  EXPECT_EQ(history.Groups()[1].size(), 2u);  // the first delete and the newest set
  // The one step goes back past all ten moves to the place before the drag, since the kept delete
  // holds that first position.
  EXPECT_EQ(history.UndoMarkerEdit(), 5);
  ExpectMarkerAt(photos, 0, 5, 100, 100);
  EXPECT_EQ(history.RedoMarkerEdit(), 5);
  ExpectMarkerAt(photos, 0, 5, 200, 150);
  // Undoing both groups removes the marker; nothing was recorded meanwhile.
  history.UndoMarkerEdit();
  EXPECT_EQ(history.UndoMarkerEdit(), -1);
  EXPECT_FALSE(item.HasMarker(5));
  EXPECT_EQ(history.Groups().size(), 2u);
  EXPECT_FALSE(history.CanUndoMarkerEdit());
}

TEST(MarkerHistory, AnEditAfterTwoUndosDropsThem) {
  MarkerHistoryTestPhotos photos(1);
  CZELProjectImage& item = *photos.items[0];
  item.SetMarker(10, 10, 1);
  item.SetMarker(20, 20, 2);
  item.SetMarker(30, 30, 3);
  CMarkerHistory& history = photos.History();
  history.UndoMarkerEdit();
  history.UndoMarkerEdit();
  EXPECT_EQ(history.Position(), 1);
  item.SetMarker(40, 40, 4);
  // Three groups were recorded and two undone, leaving position 1. The new edit first discards the
  // two undone groups and then adds its own, so there are 2 groups and not 4, with nothing left to
  // redo.
  EXPECT_EQ(history.Groups().size(), 2u);
  EXPECT_EQ(history.Position(), 2);
  EXPECT_FALSE(history.CanRedoMarkerEdit());
  EXPECT_EQ(history.Groups()[1][0].marker, 4);
}

TEST(MarkerHistory, DestroyedItems) {
  {
    // Its edits alone in a done group: the group goes, the position with it.
    MarkerHistoryTestPhotos photos(2);
    // Three groups are recorded, for images 0, 1 and 0 again. The undo leaves position 2;
    // destroying item 1 then removes the middle group, so 3 groups become 2 and the position drops
    // to 1. Left at 2 it would equal the group count, and the redo below would find nothing to do.
    photos.items[0]->SetMarker(10, 10, 1);
    photos.items[1]->SetMarker(20, 20, 1);
    photos.items[0]->SetMarker(30, 30, 2);
    photos.History().UndoMarkerEdit();
    photos.items[1].reset();
    EXPECT_EQ(photos.History().Groups().size(), 2u);
    EXPECT_EQ(photos.History().Position(), 1);
    EXPECT_EQ(photos.History().RedoMarkerEdit(), 2);
    ExpectMarkerAt(photos, 0, 2, 30, 30);
  }
  {
    // Destroyed while a group is open: undoing the group skips it and
    // leaves the images it did not touch as they were.
    MarkerHistoryTestPhotos photos(3);
    photos.items[2]->SetMarker(70, 70, 1);
    CMarkerHistory& history = photos.History();
    // The open group mixes edits of two images. When one item is destroyed the group must survive
    // with the other's edits, and hold nothing that leads to the destroyed item.
    history.BeginMarkerGroup();
    photos.items[0]->SetMarker(10, 10, 1);
    photos.items[1]->SetMarker(20, 20, 1);
    photos.items[1].reset();
    history.EndMarkerGroup();
    ASSERT_EQ(history.Groups().size(), 2u);
    EXPECT_EQ(history.UndoMarkerEdit(), -1);
    EXPECT_FALSE(photos.items[0]->HasMarker(1));
    ExpectMarkerAt(photos, 2, 1, 70, 70);
    // The redo sets the surviving item's marker again and returns its number, passing over the
    // destroyed one.
    EXPECT_EQ(history.RedoMarkerEdit(), 1);
    ExpectMarkerAt(photos, 0, 1, 10, 10);
  }
}

TEST(MarkerItem, AnImageWithoutASizePlacesNothing) {
  MarkerHistoryTestPhotos photos(1);
  photos.items[0]->SetSize(0, 0);
  // With no size even the corner (0, 0) is refused, with the same -1 as a point outside the
  // display.
  EXPECT_EQ(photos.items[0]->SetMarker(0, 0, -1), -1);
  EXPECT_EQ(photos.items[0]->GetMarkerCount(), 0);
}

// The solve is tried at most twice. A first throw opens the camera settings dialog: OK stores the
// values and tries again, while Cancel gives up without a message. A second throw shows 35062 and
// gives false.
TEST(MarkerCameraRetry, Table) {
  struct Case {
    const char* name;
    int failures;     // calls that throw before one returns true
    int dialogResult;  // 0: no dialog expected
    bool solved;
    int calls;
    bool error;
  };
  const Case cases[] = {
      {"solves at once", 0, 0, true, 1, false},
      {"throws once, OK", 1, 1, true, 2, false},
      {"throws twice", 2, 1, false, 2, true},
      {"throws once, Cancel", 1, 2, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZEL engine;
    CScriptedPrompter prompter;
    if (c.dialogResult) prompter.ExpectDialog(kDialogCameraSettings, c.dialogResult, DialogValues{{36, 50}, {}});
    if (c.error) prompter.Expect(35062);
    int calls = 0;
    const bool solved = SolveWithCameraSettingsRetry(engine, [&] {
      // Counts the call before deciding, so a throwing call is counted too. With one failure, the
      // first call compares 0 with 1 and throws; the second compares 1 with 1 and returns true.
      if (calls++ < c.failures) throw std::runtime_error("no focal length");
      return true;
    });
    EXPECT_EQ(solved, c.solved);
    EXPECT_EQ(calls, c.calls);
    // Checked after OK even when the second try failed: the dialog's first number becomes the CCD
    // size and its second the focal length.
    if (c.dialogResult == 1) {
      EXPECT_DOUBLE_EQ(engine.GetCcdSize(), 36.0);
      EXPECT_DOUBLE_EQ(engine.GetLensFocalLength(), 50.0);
    }
  }
}

TEST(MarkerCameraRetry, ASceneWithoutFocalLengthsSolvesWithTheLensTheDialogGives) {
  const markerscene::Options options = markerscene::SmallCleanOptions();
  const markerscene::Scene scene = markerscene::Make(options);
  ZEL engine;
  markerscene::Load(engine.Data(), scene);
  // No lens known: the solve throws until the dialog gives one (in the
  // scene's units: the larger side for the CCD size, the focal length in
  // pixels).
  engine.Data().usingUserIntrinsics = false;
  engine.Data().lensMM = 0;
  CScriptedPrompter prompter;
  prompter.ExpectDialog(kDialogCameraSettings, 1, DialogValues{{640, 600}, {}});
  int calls = 0;
  const bool solved = SolveWithCameraSettingsRetry(engine, [&] {
    ++calls;
    return engine.UpdateCamerasFromMarkers(-1, -1);
  });
  EXPECT_TRUE(solved);
  // One call that threw for want of a lens and one after the dialog. A count of 1 would mean that
  // the scene solved without needing the dialog, and the test would prove nothing about it.
  EXPECT_EQ(calls, 2);
  std::vector<CVGPerspectiveCameraModel> cameras;
  for (int i = 0; i < options.cameras; ++i) {
    ASSERT_TRUE(engine.IsCameraSolved(i)) << i;
    cameras.push_back(std::as_const(engine.Data().cameras)[static_cast<std::size_t>(i)]);
  }
  // A solve that merely reports success is not enough: the cameras must also agree with those the
  // scene was made from, which shows that the dialog's lens was really used.
  const markerchecks::CameraErrors errors = markerchecks::CompareCameras(cameras, scene.cameras);
  EXPECT_LT(errors.centre, 0.01);
  EXPECT_LT(errors.rotation, 0.5);
}
