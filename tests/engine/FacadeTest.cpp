// The engine facade: defaults, clearing a project, settings accessors, image
// operations and the path helpers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "core/CVGFileFailure.h"
#include "engine/ZEL.h"
#include "tests/support/CameraInfoFixtures.h"
#include "tests/support/FileText.h"

namespace {


// Drives the ZEL engine facade through GoogleTest and reads the results back both through its
// getters and through the ZELPrivateData that Data() exposes, so the two views are held to the
// same state. PopulateEverything fills an engine, which the clearing test then clears and checks
// against literals, against a fresh engine and against what was put in. Lens calibrations pass
// through two stages: staging stores a candidate, and applying makes it the active one that is
// saved, loaded and reported. Tests that need files work in scratch folders of their own. This
// first test pins the defaults as exact literals, so changing a default means changing it here
// too.
TEST(Facade, Defaults) {
  ZEL zel;
  const ZELPrivateData& d = zel.Data();
  EXPECT_EQ(zel.GetImageCount(), 0);
  // Minus one stands for no current image, since 0 is already the index of the first photograph.
  EXPECT_EQ(zel.GetCurrentImageIndex(), -1);
  EXPECT_TRUE(d.autoMerge);
  EXPECT_EQ(d.startHeight, 0.3);
  EXPECT_EQ(d.lowerBound, 0.0);
  EXPECT_EQ(d.nTextures, 8);
  EXPECT_EQ(d.nCorrespondences, 8);
  // Exact equality with the double 1.04 holds only if the default is kept in double precision;
  // 1.04f widened to double is a different number.
  EXPECT_EQ(zel.GetLensFocalLength(), 1.04);
  EXPECT_EQ(zel.GetCcdSize(), 1.0);
  EXPECT_EQ(d.nx, 80);
  EXPECT_EQ(d.ny, 80);
  EXPECT_EQ(d.nz, 80);
  EXPECT_EQ(d.maxVertices, 1000);
  EXPECT_EQ(zel.GetMaxTriangles(), 4000);
  EXPECT_EQ(zel.GetInitTriangles(), 0);
  EXPECT_EQ(zel.GetMaxSurfaceError(), 0.0f);
  EXPECT_EQ(zel.GetTextureQuality(), 90);
  EXPECT_EQ(zel.GetGeometryQuality(), 90);
  EXPECT_EQ(d.patternThreshold, 0.5f);
  EXPECT_EQ(zel.GetBackgroundThreshold(), 1.5f);
  EXPECT_EQ(d.renderContext, nullptr);
  EXPECT_FALSE(d.paint);
  EXPECT_FALSE(d.optimiser);
  EXPECT_FALSE(d.texturePatches);
  EXPECT_FALSE(d.useGLHardwareAcceleration);
  EXPECT_TRUE(d.pasteOption);
  EXPECT_EQ(d.optimisationState, -1);
  EXPECT_EQ(zel.GetDecimationThreshold(), 2.0);
  EXPECT_TRUE(zel.GetToneCorrectTexture());
  EXPECT_TRUE(zel.GetColourNormalisation());
  EXPECT_TRUE(zel.GetAutoMaskOption());
  EXPECT_TRUE(zel.GetUseSubsampledImages());
  EXPECT_TRUE(zel.GetAllowHoles());
  EXPECT_EQ(d.textureOption, 1);
  EXPECT_EQ(zel.GetTextureMapSize(), 768);
  EXPECT_TRUE(zel.GetTextureBoosting());
  EXPECT_EQ(d.mergeScale, 9.0);
  EXPECT_EQ(d.negAreaWeighting, 100.0);
  EXPECT_TRUE(zel.GetProjectFolder().empty());
  EXPECT_EQ(zel.GetTextureChunkCount(), 4);
  EXPECT_EQ(d.exportTextureOption, 4);
  EXPECT_EQ(zel.GetBackgroundColour(), 0);
  // Colours are packed with the setter's first component in the lowest byte: 128 + 256 * 128 +
  // 65536 * 255 = 16744576. By the same sum the mask colour is 65536 * 255, and the line colour
  // has 255 in each of the three bytes.
  EXPECT_EQ(zel.GetClipPlaneColour(), 16744576);
  EXPECT_EQ(zel.GetMaskColour(), 16711680);
  EXPECT_EQ(zel.GetLineColour(), 16777215);
  EXPECT_EQ(zel.GetSolidColour(), 224 + 256 * 224 + 65536 * 224);
  EXPECT_EQ(zel.GetMatUnits(), 100.0);
  // What ClearProject sets.
  EXPECT_EQ(d.imageWidth, 1024);
  EXPECT_EQ(d.imageHeight, 1024);
  EXPECT_FALSE(d.imageSizeKnown);
  EXPECT_FALSE(d.usingUserIntrinsics);
  EXPECT_EQ(zel.GetDataSource(), 0);
  EXPECT_EQ(zel.GetMatThickness(), 0.0f);
  EXPECT_FALSE(d.allCamerasSolved);
  EXPECT_FALSE(d.imageLensCorrected);
  EXPECT_TRUE(d.lensCorrectionEnabled);
  EXPECT_EQ(d.principalPointX, 0.5);
  EXPECT_EQ(d.principalPointY, 0.5);
  EXPECT_FALSE(zel.HasModel());
  EXPECT_FALSE(zel.IsTextured());
  EXPECT_FALSE(zel.GetCamerasRecalculated());
  // A free function, so the limit belongs to no single engine.
  EXPECT_EQ(GetMaxTextureMapSize(), 1600);
  EXPECT_EQ(zel.GetRefineTriangleTarget(), 100000);
}

// Filler for several vertex lists. Two points suffice, because the clearing test asks only whether
// those lists are empty afterwards.
hvector<ZELFloatVector3> SomeVertices() {
  hvector<ZELFloatVector3> v;
  v.push_back({1, 2, 3});
  v.push_back({4, 5, 6});
  return v;
}

// Two lens calibrations alike in all that is seen of them.
void ExpectSameCalibration(const ZELCalibrationData& a, const ZELCalibrationData& b) {
  EXPECT_EQ(a.IsCalibrated(), b.IsCalibrated());
  // Lists are compared by length alone. That settles the matter when one side is a fresh engine's
  // empty calibration, but would not tell apart two filled lists of equal length.
  EXPECT_EQ(a.ActiveItems().size(), b.ActiveItems().size());
  EXPECT_EQ(a.ActiveWidth(), b.ActiveWidth());
  EXPECT_EQ(a.ActiveHeight(), b.ActiveHeight());
  EXPECT_STREQ(TextOf(a.ActiveIdentity()), TextOf(b.ActiveIdentity()));
  EXPECT_EQ(a.StagedItems().size(), b.StagedItems().size());
  EXPECT_EQ(a.StagedWidth(), b.StagedWidth());
  EXPECT_EQ(a.StagedHeight(), b.StagedHeight());
  EXPECT_STREQ(TextOf(a.StagedIdentity()), TextOf(b.StagedIdentity()));
  EXPECT_EQ(a.CalibrationImages().size(), b.CalibrationImages().size());
  // The camera database path is deliberately not compared here: ClearProject keeps it, and the
  // clearing test checks it separately.
  EXPECT_STREQ(TextOf(a.FileName()), TextOf(b.FileName()));
}

// Every member given a value that neither the defaults nor ClearProject give.
void PopulateEverything(ZEL& zel) {
  ZELPrivateData& d = zel.Data();
  // The photographs must come first: the names, weights, pattern points, markup and flags below
  // are written by index, which relies on AddImage having made their entries.
  for (int k = 0; k < 3; ++k) zel.AddImage(CVGString(("p" + std::to_string(k)).c_str()));
  d.names[0] = CVGString("name");
  d.weights[1] = 2.0;
  d.patternImagePoints[0].push_back(CVGPoint2D(1, 2));
  d.patternMatPoints[0].push_back(CVGPoint3D(1, 2, 3));
  // The path lies in a folder that is not expected to exist, so there is a record to clear without
  // a real file behind it.
  d.subsampler.RecordWorkingCopy(CVGString("/nonexistent/tavo-working-copy.ppm"), CVGString("p0"));
  d.currentPolyVertices = SomeVertices();
  // An empty polygon list still makes the outer list non-empty, which is what the later check
  // needs.
  d.currentPolygons.push_back(hvector<hvector<int>>());
  d.currentNormals.push_back(CVGFixedSizeVector<3>(0, 0, 1));
  d.currentDistToOrigins.push_back(1.0);
  d.markup[0].markerIds.push_back(5);
  d.nextMarkerId = 6;
  d.nextCurveId = 7;
  d.currentImageIndex = 1;
  d.flags[0] = 0x1f;
  d.cameraLinks[{0, 1}].weight = 0.3;
  d.markerPointMaps.push_back(std::make_unique<ZELPrivateData::MarkerPointMap>());
  // The indices 0, 1, 0 stay within the two points of SomeVertices. The triangle is degenerate,
  // which does not matter as the geometry is only checked for being gone.
  d.SetModelGeometry(hvector<ZELSimpleTriangle>(1, ZELSimpleTriangle(0, 1, 0)), SomeVertices());
  d.textured = true;
  d.camerasRecalculated = true;
  // Unlike the geometry around it, this entry is expected to outlive ClearProject; the test finds
  // one face afterwards.
  d.faces.push_back(ZELFace());
  d.decimatedVertices = SomeVertices();
  d.baseTriangles.push_back({0, 1, 1});
  d.textureMaps.push_back(ZELPrivateData::RGBImage(2, 2));
  d.texturePixels.push_back(nullptr);
  // The curve history is a set of parallel lists. One entry goes into each, so their lengths agree
  // with one another and with the position of 1 set below.
  d.curveHistoryImages.push_back(1);
  d.curveHistoryPoints.push_back(hvector<ZELFloatVector2>());
  d.curveHistoryIndices.push_back(hvector<int>());
  d.curveHistoryIds.push_back(hvector<int>());
  d.curveHistoryFlags.push_back(hvector<unsigned char>());
  d.curveHistoryNextIds.push_back(3);
  d.curveHistoryPosition = 1;
  d.undoTriangleCounts.push_back(9);
  d.undoPosition = 1;
  d.lowerBound = -0.25;
  d.decimationSequence.push_back(1);
  d.imageWidth = 640;
  d.imageHeight = 480;
  d.imageSizeKnown = true;
  d.usingUserIntrinsics = true;
  d.dataSource = 3;
  d.matThickness = 0.5f;
  d.matUnitsMM = 250.0;
  d.pointCloudPositions = SomeVertices();
  d.pointCloudNormals = SomeVertices();
  d.pointCloudColours.push_back(ZELPrivateData::RGBPixel(1, 2, 3));
  d.pointCloudCameras.push_back(0);
  d.viewDependentImage = ZELPrivateData::RGBImage(3, 3);
  d.projectFolder = "/projects/a";
  d.allCamerasSolved = true;
  d.imageLensCorrected = true;
  // The default is true, so false is the value that can reveal a missing reset. A member left at
  // its default would pass the test even if ClearProject ignored it.
  d.lensCorrectionEnabled = false;
  d.principalPointX = 0.4;
  d.principalPointY = 0.6;
  // What a project file brings and a run leaves behind.
  zel.SetLensFocalLength(5.0f);
  zel.SetCcdSize(7.0f);
  // The default resolution is 80 on each axis; nx, ny and nz are later compared with those of a
  // fresh engine.
  zel.SetGridResolution(33);
  d.maxVertices = 7;
  d.startHeight = 0.7;
  d.nTextures = 3;
  d.nCorrespondences = 5;
  d.patternThreshold = 0.25f;
  d.initTriangles = 99;
  d.useGLHardwareAcceleration = true;
  d.optimisationState = 2;
  // The cache is looked up by path, and the clearing test asks for this same "p0" afterwards.
  d.imageCache.AddImage(CVGString("p0"), ZELPrivateData::RGBImage(16, 16));
  zel.SetAllowHoles(false);
  // A lens calibration as a project file installs it, with grid
  // photographs and a staged run.
  {
    ZELCalibrationData::ItemList items(1, ZELCalibrationData::ZELFixedIntrinsics{});
    items[0].f = 1.25;
    items[0].exifF = 35.0;
    zel.Calibration().StageCalibration(CVGString("X 100 (ACME)"), 3000, 2000, items);
    // Applying turns the staged 3000 x 2000 set into the active one. The second staging then
    // leaves a 300 x 200 candidate beside it, so ClearProject has both an active and a staged set
    // to drop.
    zel.Calibration().ApplyCalibration();
    zel.Calibration().StageCalibration(CVGString("X 200 (ACME)"), 300, 200, items);
    // Added after applying, because ApplyLensCalibration is expected to empty the list of grid
    // photographs. In this order the list is still filled when the project is cleared.
    zel.AddCalibrationImage(CVGString("grid1.jpg"));
    zel.Calibration().SetCameraDatabasePath("/nonexistent/tavo-cameras.txt");
  }
  // Members ClearProject leaves.
  d.currentImage = ZELPrivateData::RGBImage(4, 3);
  d.currentMask = ZELPrivateData::MaskImage(4, 3);
  d.workingPaths.push_back(CVGString("w"));
  d.workingImageIndices.push_back(2);
  // A translation with three different components lets the test read y = 2 from this transform and
  // z = 3 from the copy in viewTransforms, and so recognise both as kept.
  d.mergeTransformation = CVGEuclideanTransformation3D(CVGFixedSizeMatrix<3, 3>::Identity(),
                                                       CVGVector3(1, 2, 3));
  d.viewTransforms[2] = d.mergeTransformation;
  zel.SetTextureMapSize(1024);
  zel.SetMaskColour(1, 2, 3);
  zel.SetDecimationThreshold(0.25);
  d.mergeScale = 3.0;
}

// Checks in three groups: members put back to stated values, members equal to those of a fresh
// engine, and members left alone. A new member needs a telling value in PopulateEverything as well
// as a line in one of these groups, otherwise its reset is not really tested.
TEST(Facade, ClearProjectResetsExactlyTheNamedMembers) {
  ZEL zel;
  PopulateEverything(zel);
  zel.ClearProject();
  const ZELPrivateData& d = zel.Data();
  // Reset.
  EXPECT_EQ(zel.GetImageCount(), 0);
  EXPECT_TRUE(d.names.empty());
  EXPECT_TRUE(d.silhouettePaths.empty());
  EXPECT_TRUE(d.cameras.empty());
  EXPECT_TRUE(d.weights.empty());
  EXPECT_TRUE(d.priorities.empty());
  EXPECT_TRUE(d.masks.empty());
  EXPECT_TRUE(d.patternImagePoints.empty());
  EXPECT_TRUE(d.patternMatPoints.empty());
  EXPECT_TRUE(d.subsampler.TempFiles().empty());
  EXPECT_TRUE(d.currentPolyVertices.empty());
  EXPECT_TRUE(d.currentPolygons.empty());
  EXPECT_TRUE(d.currentNormals.empty());
  EXPECT_TRUE(d.currentDistToOrigins.empty());
  EXPECT_TRUE(d.markup.empty());
  EXPECT_EQ(d.nextMarkerId, 0);
  EXPECT_EQ(d.nextCurveId, 0);
  EXPECT_EQ(d.currentImageIndex, -1);
  EXPECT_TRUE(d.flags.empty());
  EXPECT_TRUE(d.cameraLinks.empty());
  EXPECT_TRUE(d.markerPointMaps.empty());
  EXPECT_FALSE(d.hasModel);
  EXPECT_FALSE(d.textured);
  EXPECT_FALSE(d.camerasRecalculated);
  EXPECT_TRUE(d.vertices.empty());
  EXPECT_TRUE(d.triangles.empty());
  EXPECT_TRUE(d.decimatedVertices.empty());
  EXPECT_TRUE(d.baseTriangles.empty());
  EXPECT_TRUE(d.controlVertices.empty());
  EXPECT_TRUE(d.textureMaps.empty());
  EXPECT_TRUE(d.texturePixels.empty());
  EXPECT_TRUE(d.curveHistoryImages.empty());
  EXPECT_TRUE(d.curveHistoryPoints.empty());
  EXPECT_TRUE(d.curveHistoryIndices.empty());
  EXPECT_TRUE(d.curveHistoryIds.empty());
  EXPECT_TRUE(d.curveHistoryFlags.empty());
  EXPECT_TRUE(d.curveHistoryNextIds.empty());
  EXPECT_EQ(d.curveHistoryPosition, 0);
  EXPECT_TRUE(d.undoTriangleCounts.empty());
  EXPECT_EQ(d.undoPosition, 0);
  EXPECT_EQ(d.lowerBound, 0.0);
  EXPECT_TRUE(d.decimationSequence.empty());
  EXPECT_EQ(d.imageWidth, 1024);
  EXPECT_EQ(d.imageHeight, 1024);
  EXPECT_FALSE(d.imageSizeKnown);
  EXPECT_FALSE(d.usingUserIntrinsics);
  EXPECT_EQ(d.dataSource, 0);
  EXPECT_EQ(d.matThickness, 0.0f);
  EXPECT_EQ(d.matUnitsMM, 100.0);
  EXPECT_TRUE(d.pointCloudPositions.empty());
  EXPECT_TRUE(d.pointCloudNormals.empty());
  EXPECT_TRUE(d.pointCloudColours.empty());
  EXPECT_TRUE(d.pointCloudCameras.empty());
  // The image was 3 x 3 before, so a width of 0 shows that it was dropped.
  EXPECT_EQ(d.viewDependentImage.Width(), 0);
  EXPECT_TRUE(d.projectFolder.empty());
  EXPECT_FALSE(d.allCamerasSolved);
  EXPECT_FALSE(d.imageLensCorrected);
  EXPECT_TRUE(d.lensCorrectionEnabled);
  EXPECT_EQ(d.principalPointX, 0.5);
  EXPECT_EQ(d.principalPointY, 0.5);
  // As in a fresh engine.
  const ZEL fresh;
  // These members are compared with a live engine instead of literals, so a changed default is
  // followed here without an edit.
  const ZELPrivateData& f = fresh.Data();
  EXPECT_EQ(zel.GetLensFocalLength(), fresh.GetLensFocalLength());
  EXPECT_EQ(zel.GetCcdSize(), fresh.GetCcdSize());
  EXPECT_EQ(d.nx, f.nx);
  EXPECT_EQ(d.ny, f.ny);
  EXPECT_EQ(d.nz, f.nz);
  EXPECT_EQ(d.maxVertices, f.maxVertices);
  EXPECT_EQ(d.startHeight, f.startHeight);
  EXPECT_EQ(d.nTextures, f.nTextures);
  EXPECT_EQ(d.nCorrespondences, f.nCorrespondences);
  EXPECT_EQ(d.patternThreshold, f.patternThreshold);
  EXPECT_EQ(d.initTriangles, f.initTriangles);
  EXPECT_EQ(d.useGLHardwareAcceleration, f.useGLHardwareAcceleration);
  EXPECT_EQ(d.optimisationState, f.optimisationState);
  EXPECT_FALSE(d.imageCache.HasImage(CVGString("p0")));
  EXPECT_EQ(zel.GetAllowHoles(), fresh.GetAllowHoles());
  EXPECT_FALSE(zel.HasLensCalibration());
  ExpectSameCalibration(zel.Calibration(), fresh.Calibration());
  // The data holds a pointer to the engine's own calibration object. Clearing must leave it
  // pointing there, or readers of the data and callers of Calibration() would see different
  // calibrations.
  EXPECT_EQ(d.calibration, &zel.Calibration());
  EXPECT_EQ(zel.Calibration().CameraDatabasePath(), "/nonexistent/tavo-cameras.txt");
  // Kept.
  EXPECT_EQ(d.faces.size(), 1u);
  EXPECT_EQ(d.currentImage.Width(), 4);
  EXPECT_EQ(d.currentMask.Height(), 3);
  EXPECT_EQ(zel.GetWorkingImageCount(), 1);
  EXPECT_EQ(d.workingImageIndices[0], 2);
  EXPECT_EQ(d.mergeTransformation.Translation().y, 2.0);
  EXPECT_EQ(d.viewTransforms[2].Translation().z, 3.0);
  EXPECT_EQ(zel.GetTextureMapSize(), 1024);
  // 1 + 512 + 196608 = 197121, the value set before the clearing.
  EXPECT_EQ(zel.GetMaskColour(), 1 + 2 * 256 + 3 * 65536);
  EXPECT_EQ(zel.GetDecimationThreshold(), 0.25);
  EXPECT_EQ(d.mergeScale, 3.0);
}

TEST(Facade, SettingsAccessors) {
  ZEL zel;
  zel.SetCcdSize(2.0f);
  EXPECT_EQ(zel.GetCcdSize(), 2.0);
  // Setting the CCD size has a side effect: it marks the intrinsics as supplied by the user, which
  // is false in a fresh engine.
  EXPECT_TRUE(zel.Data().usingUserIntrinsics);
  zel.SetLensFocalLength(0.1f);
  // The setter takes a float and the getter gives a double. 0.1f widened is slightly more than
  // 0.1, so the expected value needs the same widening; 2.0f above is exact and needs none.
  EXPECT_EQ(zel.GetLensFocalLength(), static_cast<double>(0.1f));
  zel.ResetLensDefaults(7);
  EXPECT_EQ(zel.GetLensFocalLength(), 1.04);
  EXPECT_EQ(zel.GetCcdSize(), 1.0);
  zel.SetBackgroundColour(10, 20, 30);
  // 10 + 5120 + 1966080 = 1971210. Three different components would expose a swapped byte order.
  EXPECT_EQ(zel.GetBackgroundColour(), 10 + 20 * 256 + 30 * 65536);
  zel.SetBackgroundThreshold(0.75f);
  EXPECT_EQ(zel.GetBackgroundThreshold(), 0.75f);
  zel.SetMaxSurfaceError(0.01f);
  EXPECT_EQ(zel.GetMaxSurfaceError(), 0.01f);
  // AddImage returns the index of the new photograph, here 0, which serves directly as the index
  // for the priority.
  zel.SetImagePriority(0 + zel.AddImage(CVGString("a")), 2.5f);
  EXPECT_EQ(zel.GetImagePriority(0), 2.5);
  zel.SetImagePriority(0, 0.1f);
  EXPECT_EQ(zel.GetImagePriority(0), static_cast<double>(0.1f));
}

TEST(Facade, ImageFlagsAndPaths) {
  ZEL zel;
  for (const char* p : {"a.jpg", "b.jpg", "c.jpg"}) zel.AddImage(CVGString(p));
  zel.SetTopView(0, true);
  zel.SetTopView(1, true);
  // Rejecting does not remove the top-view mark, but the image no longer counts as pending or
  // active. Images 0 and 1 are both marked, yet the count below is 1.
  zel.SetImageRejected(1, true);
  EXPECT_TRUE(zel.IsPendingTopView(0));
  EXPECT_FALSE(zel.IsPendingTopView(1));
  EXPECT_EQ(zel.CountActiveTopViews(), 1);
  // The second argument narrows the question to one image: -1 accepts image 0 without narrowing, 0
  // accepts it as itself, and 2 refuses it.
  EXPECT_TRUE(zel.Data().IsSelectedTopView(0, -1));
  EXPECT_TRUE(zel.Data().IsSelectedTopView(0, 0));
  EXPECT_FALSE(zel.Data().IsSelectedTopView(0, 2));
  zel.SetTopView(0, false);
  EXPECT_FALSE(zel.IsTopView(0));
  // Comparing the whole flag word shows that image 1 kept exactly its two marks while the mark of
  // image 0 was removed.
  EXPECT_EQ(zel.Data().flags[1], ZELPrivateData::TopView | ZELPrivateData::Rejected);

  // Adding photographs does not select one, so the current index is still -1 and the call must not
  // touch any image's flags.
  zel.SetCurrentImageHasMask(true);  // none current: nothing
  EXPECT_FALSE(zel.HasMask(0) || zel.HasMask(1) || zel.HasMask(2));
  zel.Data().currentImageIndex = 2;
  zel.SetCurrentImageHasMask(true);
  EXPECT_TRUE(zel.HasMask(2));
  zel.SetCurrentImageHasMask(false);
  EXPECT_FALSE(zel.HasMask(2));

  // The mark is stored inverted, as NotMatImage, so a new photograph with no flags set counts as a
  // mat image.
  EXPECT_TRUE(zel.IsMatImage(2));
  zel.SetMatImage(2, false);
  EXPECT_FALSE(zel.IsMatImage(2));
  // Equality of the whole word also shows that switching the mask on and off above left no bit
  // behind.
  EXPECT_EQ(zel.Data().flags[2], ZELPrivateData::NotMatImage);
  zel.SetMatImage(2, true);
  EXPECT_TRUE(zel.IsMatImage(2));

  zel.SetImageName(1, CVGString("second"));
  zel.SetSilhouettePath(1, CVGString("b.pgm"));
  zel.SetImagePath(1, CVGString("b2.jpg"));
  EXPECT_STREQ(TextOf(zel.GetImageName(1)), "second");
  EXPECT_STREQ(TextOf(zel.GetSilhouettePath(1)), "b.pgm");
  EXPECT_STREQ(TextOf(zel.GetImagePath(1)), "b2.jpg");
  EXPECT_FALSE(zel.IsCameraSolved(1));

  // A new photograph has an empty 0 x 0 mask and a default camera.
  const auto& mask = zel.Data().masks[0];
  // An assertion that ends the test, because the lines below dereference the body.
  ASSERT_TRUE(mask.HasBody());
  EXPECT_EQ(mask.Body()->Width(), 0);
  EXPECT_EQ(mask.Body()->RunCount(), 0u);
  EXPECT_EQ(zel.Data().cameras[0].Pose().Rotation()(1, 1), 1.0);

  // The working copy comes first and its original second. Looking up the copy gives the original,
  // and a path that was not recorded comes back unchanged.
  zel.Data().subsampler.RecordWorkingCopy(CVGString("/nonexistent/tavo-w0.ppm"), CVGString("a.jpg"));
  EXPECT_STREQ(TextOf(zel.GetOriginalImagePath(CVGString("/nonexistent/tavo-w0.ppm"))), "a.jpg");
  EXPECT_STREQ(TextOf(zel.GetOriginalImagePath(CVGString("other.jpg"))), "other.jpg");
}

// Writes through a buffer handed out by the engine must reach the current image or mask, but not a
// copy of it taken earlier.
TEST(Facade, CurrentBuffersArePrivate) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  std::uint8_t* pixels = nullptr;
  // Starting at -1 shows that the call writes both sizes even when there is no image.
  int w = -1, h = -1;
  zel.GetCurrentImageBuffer(pixels, w, h);
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);

  d.currentImage = ZELPrivateData::RGBImage(3, 2);
  // The copy is taken before the buffer is requested. This is the order that matters, since pixel
  // storage shared between the two would let the write below show up in the holder.
  const ZELPrivateData::RGBImage holder = d.currentImage;
  zel.GetCurrentImageBuffer(pixels, w, h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  // Three bytes per pixel, row by row: pixel (2, 1) in a width of 3 is pixel 5, so its green is
  // byte 16 of 18.
  pixels[3 * (1 * 3 + 2) + 1] = 200;  // green of pixel (2, 1)
  EXPECT_EQ(d.currentImage.GetPixel(2, 1).g, 200);
  EXPECT_EQ(holder.GetPixel(2, 1).g, 0);

  d.currentMask = ZELPrivateData::MaskImage(4, 5);
  const ZELPrivateData::MaskImage maskHolder = d.currentMask;
  zel.GetCurrentMaskBuffer(pixels, w, h);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 5);
  // The mask has one byte per pixel: row 4 times width 4 plus column 3 is byte 19, the last of 20.
  pixels[4 * 4 + 3] = 1;
  EXPECT_EQ(d.currentMask.GetPixel(3, 4).value, 1);
  EXPECT_EQ(maskHolder.GetPixel(3, 4).value, 0);
}

TEST(Facade, PathSplitters) {
  // In each row the directory and the file title joined together give back the path, so the
  // directory keeps its closing separator.
  struct Case {
    const char* path;
    const char* withoutExtension;
    const char* directory;
    const char* fileTitle;
  };
  // Slash, backslash and a drive colon all end the directory. The extension starts at the last dot
  // of the file title: "c.d.e" loses only ".e", while the dot in "dir.v2/model" belongs to a
  // folder and removes nothing.
  const Case cases[] = {
      {"/home/u/photo.jpg", "/home/u/photo", "/home/u/", "photo.jpg"},
      {"C:\\Photos\\set 1\\IMG_0001.JPG", "C:\\Photos\\set 1\\IMG_0001", "C:\\Photos\\set 1\\",
       "IMG_0001.JPG"},
      {"C:photo.tif", "C:photo", "C:", "photo.tif"},
      {"D:\\a/b\\c.d.e", "D:\\a/b\\c.d", "D:\\a/b\\", "c.d.e"},
      {"dir.v2/model", "dir.v2/model", "dir.v2/", "model"},
      {"name", "name", "", "name"},
      {"", "", "", ""},
      {"/folder/", "/folder/", "/folder/", ""},
  };
  for (const Case& c : cases) {
    const CVGString path(c.path);
    EXPECT_STREQ(TextOf(GetPathWithoutExtension(path)), c.withoutExtension) << c.path;
    EXPECT_STREQ(TextOf(GetPathDirectory(path)), c.directory) << c.path;
    EXPECT_STREQ(TextOf(GetPathFileTitle(path)), c.fileTitle) << c.path;
  }
  // A default-made string is a separate case from the empty text in the table and must give empty
  // text too.
  EXPECT_STREQ(TextOf(GetPathFileTitle(CVGString())), "");
}

// The result is a pair: the text without its last extension, then the input unchanged. Without an
// extension both halves are equal, and "ZEL1.a.tmp" loses just ".tmp".
TEST(Facade, StripExtension) {
  const auto a = StripExtension(CVGString("model.tmp"));
  EXPECT_STREQ(TextOf(a.first), "model");
  EXPECT_STREQ(TextOf(a.second), "model.tmp");
  const auto b = StripExtension(CVGString("model"));
  EXPECT_STREQ(TextOf(b.first), "model");
  EXPECT_STREQ(TextOf(b.second), "model");
  const auto c = StripExtension(CVGString("/tmp/ZEL1.a.tmp"));
  EXPECT_STREQ(TextOf(c.first), "/tmp/ZEL1.a");
}

}  // namespace

namespace {

// A private scratch folder for the lens-calibration files of one test.
class LensFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side out of each
    // other's folders.
    folder = std::filesystem::temp_directory_path() /
             ("tavo-engine-lens-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run that ended before TearDown and had the same process id.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Replaces the folder's permissions, leaving access to the owner alone.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Only stages a one-item calibration; it becomes active when the caller applies it. Tests tell
  // calibrations apart by k1Norm, and the values they pass are exact in binary, so they can be
  // compared with EXPECT_EQ.
  static void Stage(ZEL& zel, double k1Norm) {
    ZELCalibrationData::ItemList items;
    ZELCalibrationData::ZELFixedIntrinsics item;
    item.f = 1.25;
    item.exifF = 35.0;
    item.k1Norm = k1Norm;
    items.push_back(item);
    zel.Calibration().StageCalibration(CVGString("X 100 (ACME)"), 3000, 2000, items);
  }

  // Made anew by SetUp for each test and removed with its contents by TearDown.
  std::filesystem::path folder;
};

TEST_F(LensFiles, ApplySaveLoadThroughTheFacade) {
  ZEL zel;
  EXPECT_FALSE(zel.HasLensCalibration());
  zel.AddCalibrationImage(CVGString("grid1.jpg"));
  zel.AddCalibrationImage(CVGString("grid2.jpg"));
  EXPECT_EQ(zel.Calibration().CalibrationImages().size(), 2u);
  // A string without text, empty or default-made, empties the list instead of adding to it.
  for (const CVGString& none : {CVGString(""), CVGString()}) {
    zel.AddCalibrationImage(none);
    EXPECT_TRUE(zel.Calibration().CalibrationImages().empty());
    // Refills the list so that the second kind of empty string also meets a filled one, and so
    // that exactly two entries remain after the loop.
    zel.AddCalibrationImage(CVGString("grid1.jpg"));
    zel.AddCalibrationImage(CVGString("grid2.jpg"));
  }
  EXPECT_EQ(zel.Calibration().CalibrationImages().size(), 2u);
  Stage(zel, -0.125);
  zel.ApplyLensCalibration();
  // Applying a calibration uses up the grid photographs it was gathered from.
  EXPECT_TRUE(zel.Calibration().CalibrationImages().empty());
  EXPECT_TRUE(zel.Calibration().IsCalibrated());
  EXPECT_TRUE(zel.HasLensCalibration());

  const std::filesystem::path file = folder / "lens.txt";
  zel.SaveLensCalibration(file);
  // A successful save makes the file the calibration's current file name; loading does the same in
  // the other engine below.
  EXPECT_EQ(TextOf(zel.Calibration().FileName()), file.string());
  const std::string saved = ReadFileText(file);
  // The closing quote and line break are part of the search, so a longer identity or a number with
  // further digits would not match.
  EXPECT_NE(saved.find("CALIB_IDENTITY: \"X 100 (ACME)\"\n"), std::string::npos);
  EXPECT_NE(saved.find("CALIB_K1_NORM: -0.125\n"), std::string::npos);

  // A cleared project has a fresh engine's calibration (none); the saved one
  // loads into another engine.
  zel.ClearProject();
  EXPECT_FALSE(zel.HasLensCalibration());
  ZEL other;
  other.LoadLensCalibration(file);
  EXPECT_TRUE(other.HasLensCalibration());
  EXPECT_STREQ(TextOf(other.Calibration().ActiveIdentity()), "X 100 (ACME)");
  ASSERT_EQ(other.Calibration().ActiveItems().size(), 1u);
  EXPECT_EQ(other.Calibration().ActiveItems()[0].k1Norm, -0.125);
  EXPECT_EQ(TextOf(other.Calibration().FileName()), file.string());
}

TEST_F(LensFiles, FailuresKeepFilesAndState) {
  ZEL zel;
  Stage(zel, 0.5);
  zel.ApplyLensCalibration();
  const std::filesystem::path file = folder / "lens.txt";
  zel.SaveLensCalibration(file);
  const std::string before = ReadFileText(file);

  // A missing or empty file: "failed to load data" with the file and the
  // cause, a file failure of that file; calibration and file name kept.
  for (const std::filesystem::path& bad : {folder / "missing.txt", folder / "empty.txt"}) {
    const bool empty = bad.filename() == "empty.txt";
    // Only the empty file is created; the missing one must stay absent to bring about ENOENT.
    if (empty) std::ofstream(bad).close();
    try {
      zel.LoadLensCalibration(bad);
      // Reached only when the load did not throw, which would otherwise go unnoticed.
      ADD_FAILURE() << "loaded " << bad;
    } catch (const CVGException& e) {
      EXPECT_EQ(std::string(e.what()),
                "failed to load data: " + bad.string() + ": " + (empty ? "it is empty" : std::strerror(ENOENT)));
      // The file failure is dug out of the general exception and may be null, hence the assertion
      // before its path is read.
      const CVGFileFailure* failure = CVGFileFailureOf(e);
      ASSERT_NE(failure, nullptr);
      EXPECT_EQ(failure->Path(), bad);
    }
    EXPECT_TRUE(zel.Calibration().IsCalibrated());
    EXPECT_EQ(zel.Calibration().ActiveItems()[0].k1Norm, 0.5);
    EXPECT_EQ(TextOf(zel.Calibration().FileName()), file.string());
  }

  // A save into a folder that cannot take it fails and leaves the old file whole.
  Stage(zel, 0.75);
  // The active value is now 0.75 while lens.txt still holds 0.5, so a stray write to the old file
  // would change its text and fail the last check.
  zel.ApplyLensCalibration();
  try {
    // Saving does not create missing folders, so the absent parent gives ENOENT.
    zel.SaveLensCalibration(folder / "no-such-folder" / "lens.txt");
    ADD_FAILURE() << "saved";
  } catch (const CVGException& e) {
    EXPECT_EQ(std::string(e.what()),
              "failed to save: " + (folder / "no-such-folder" / "lens.txt").string() + ": " + std::strerror(ENOENT));
  }
  EXPECT_EQ(ReadFileText(file), before);
}

// The rows spell out one rule: a lens calibration is reported when correction is enabled and
// either a calibration is active or the images are already corrected. With correction disabled the
// answer is no, even when both others hold.
TEST(Facade, HasLensCalibrationTable) {
  struct Case {
    bool enabled, calibrated, corrected, expected;
  };
  for (const Case c : {Case{true, false, false, false}, Case{true, true, false, true},
                       Case{true, false, true, true}, Case{false, true, true, false}}) {
    // A new engine for each row, so that a calibration applied in one row cannot carry over to the
    // next.
    ZEL zel;
    zel.Data().lensCorrectionEnabled = c.enabled;
    zel.Data().imageLensCorrected = c.corrected;
    if (c.calibrated) {
      ZELCalibrationData::ItemList items(1, ZELCalibrationData::ZELFixedIntrinsics());
      zel.Calibration().StageCalibration(CVGString(""), 10, 10, items);
      zel.ApplyLensCalibration();
    }
    EXPECT_EQ(zel.HasLensCalibration(), c.expected);
    EXPECT_EQ(zel.Data().calibration, &zel.Calibration());
  }
}

// The first-photograph question: the engine's lens recognition decides, and
// the wizard's start mode says whether the file names its camera.
TEST(Facade, NeedsLensCorrectionTable) {
  using namespace camerainfo_test;
  TempDir dir;
  const std::string database = dir.File("cameras.txt");
  {
    // The stream lives in its own block, so the file is flushed and closed before the engine reads
    // it. It lists a single camera, the Acme Corp X 100.
    std::ofstream out(database);
    out << "exif_make: Acme Corp\nexif_model: X 100\nccd_width: 7.2\ncalib_measurements: 1\n"
           "f_k1_k2: 7.2 -0.05 0.01\n";
  }
  // Writes a small JPEG and returns its path. The comment goes into a COM segment (0xFE), and make
  // and model go into an EXIF APP1 segment (0xE1) as tags 271 and 272. Empty arguments are left
  // out, and a model is written only together with a make.
  auto jpeg = [&](const std::string& name, const std::string& make, const std::string& model,
                  const std::string& comment) {
    std::vector<std::pair<int, Bytes>> markers;
    if (!comment.empty()) markers.emplace_back(0xFE, ToBytes(comment));
    if (!make.empty()) {
      ExifBuilder exif;
      exif.Ascii(0, 271, make);
      if (!model.empty()) exif.Ascii(0, 272, model);
      markers.emplace_back(0xE1, ExifApp1(exif.Build()));
    }
    WriteJpeg(dir.File(name), 16, 8, markers);
    return dir.File(name);
  };
  struct Case {
    std::string file;
    bool answer;
    int mode;
  };
  // The mode is 1 when the file names its camera, whether or not the database knows it, and 0 for
  // a plain or missing file. The answer is yes for the listed camera, and also for "flat.jpg",
  // whose comment settles it although its camera is not listed.
  const std::vector<Case> cases = {
      {jpeg("known.jpg", "Acme Corp", "X 100", ""), true, 1},
      {jpeg("unknown.jpg", "Other", "Y 7", ""), false, 1},
      {jpeg("plain.jpg", "", "", ""), false, 0},
      {jpeg("flat.jpg", "Other", "Y 7", "No lens distortion"), true, 1},
      {dir.File("missing.jpg"), false, 0},
  };
  ZEL zel;
  // Points recognition at the one-camera database; this has to happen before the first question is
  // asked.
  zel.Calibration().SetCameraDatabasePath(database);
  for (const Case& c : cases) {
    // Neither valid answer is -1, so the check below proves that the mode is written for every
    // row, the missing file included.
    int mode = -1;
    EXPECT_EQ(zel.NeedsLensCorrection(c.file, mode), c.answer) << c.file;
    EXPECT_EQ(mode, c.mode) << c.file;
  }
}

}  // namespace
