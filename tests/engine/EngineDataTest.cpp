// Engine data: the per-image lists, the working set, the model lists, the
// solve-state copy and the deletion order of the objects the data owns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"

namespace {


// Copies the list into a std::vector, so that EXPECT_EQ can compare it with a literal list of
// expected indices and print both on a mismatch.
std::vector<int> Values(const hvector<int>& list) { return {list.begin(), list.end()}; }

// Every per-image list has the image count.
void ExpectConsistent(const ZELPrivateData& d) {
  // The path list sets the expected length, so a list that an addition or removal forgot shows up
  // as a size mismatch. The checks are not fatal: one run reports every list that is out of step.
  const std::size_t n = d.paths.size();
  EXPECT_EQ(d.flags.size(), n);
  EXPECT_EQ(d.cameras.size(), n);
  EXPECT_EQ(d.masks.size(), n);
  EXPECT_EQ(d.patternMatPoints.size(), n);
  EXPECT_EQ(d.patternImagePoints.size(), n);
  EXPECT_EQ(d.weights.size(), n);
  EXPECT_EQ(d.priorities.size(), n);
  EXPECT_EQ(d.names.size(), n);
  EXPECT_EQ(d.silhouettePaths.size(), n);
  EXPECT_EQ(d.markup.size(), n);
}

TEST(EngineData, NewDataIsEmpty) {
  ZELPrivateData d;
  EXPECT_EQ(d.GetImageCount(), 0);
  // -1 stands for "no current image"; 0 would already name the first photograph.
  EXPECT_EQ(d.currentImageIndex, -1);
  EXPECT_EQ(d.currentImage.Width(), 0);
  EXPECT_EQ(d.currentMask.Height(), 0);
  EXPECT_TRUE(d.vertices.empty());
  EXPECT_TRUE(d.textureMaps.empty());
  EXPECT_EQ(d.GetWorkingImageCount(), 0);
  EXPECT_FALSE(d.texturePatches);
  EXPECT_FALSE(d.paint);
  EXPECT_FALSE(d.optimiser);
  EXPECT_EQ(d.renderContext, nullptr);
  // View transforms start as the identity rather than as zero matrices; one diagonal element and
  // one translation component stand for the rest.
  for (const auto& T : d.viewTransforms) {
    EXPECT_EQ(T.Rotation()(0, 0), 1.0);
    EXPECT_EQ(T.Translation().z, 0.0);
  }
}

TEST(EngineData, AddImageFillsEveryList) {
  ZELPrivateData d;
  for (int k = 0; k < 3; ++k) {
    ZELImageRecord record;
    record.path = CVGString(("photo" + std::to_string(k) + ".jpg").c_str());
    record.flags = k;
    EXPECT_EQ(d.AddImage(record), k);
  }
  ExpectConsistent(d);
  // A new image gets minus its one-based position as priority, so images 0 and 2 have -1 and -3.
  // The record sets no silhouette path here, and the list then holds the image's own path.
  EXPECT_EQ(d.priorities[0], -1.0);
  EXPECT_EQ(d.priorities[2], -3.0);
  EXPECT_STREQ(TextOf(d.names[2]), "");
  EXPECT_STREQ(TextOf(d.silhouettePaths[2]), "photo2.jpg");
  EXPECT_EQ(d.flags[1], 1);
  EXPECT_EQ(d.weights[2], 0.0);
  EXPECT_EQ(d.markup[2].clusterId, -1);
  EXPECT_TRUE(d.markup[2].markerIds.empty());
}

// A reference model of the per-image lists: one record per photograph.
struct ReferenceImage {
  std::string path;
  int flags;
  // Fixed when the image is added and not renumbered when others are removed, so it can differ
  // from what the image's present position would give.
  double priority;
  double cameraX;
};

// Random add/remove sequences against the reference, through the facade.
TEST(EngineData, RandomAddRemoveSequencesMatchReference) {
  // A fixed seed repeats the same sequence of additions and removals, so a failure can be
  // reproduced.
  CVGRandom::Seed(7);
  for (int run = 0; run < 20; ++run) {
    ZEL zel;
    ZELPrivateData& d = zel.Data();
    std::vector<ReferenceImage> reference;
    int current = -1;
    int added = 0;
    for (int step = 0; step < 60; ++step) {
      // An empty list forces an addition, because a removal takes a random number modulo the list
      // size. Otherwise about two steps in three add, so the list tends to grow over the 60 steps.
      const bool add = reference.empty() || CVGRandom::Next() % 3 != 0;
      if (add) {
        const std::string path = "img" + std::to_string(added++) + ".png";
        const int n = static_cast<int>(reference.size());
        const int i = zel.AddImage(CVGString(path.c_str()));
        ASSERT_EQ(i, n);
        d.flags[static_cast<std::size_t>(i)] = CVGRandom::Next() & 0x7f;
        CVGPerspectiveCameraModel camera;
        camera.SetPose(CVGEuclideanTransformation3D(CVGFixedSizeMatrix<3, 3>::Identity(),
                                                    CVGVector3(added, 0, 0)));
        d.cameras[static_cast<std::size_t>(i)] = camera;
        // The priority comes from the count before the addition. After adding three images (-1,
        // -2, -3) and removing the first, n is 2 and the next image gets -3 again, so priorities
        // need not be unique. The camera's x is the running number of the addition, which does not
        // repeat within a run and so reveals a camera list that shifted differently from the
        // paths.
        reference.push_back({path, d.flags[static_cast<std::size_t>(i)], -(n + 1.0), double(added)});
      } else {
        const int i = CVGRandom::Next() % static_cast<int>(reference.size());
        // Links and marker maps are emptied by any removal.
        d.cameraLinks[{0, 1}] = ZELCameraLink();
        d.markerPointMaps.push_back(std::make_unique<ZELPrivateData::MarkerPointMap>());
        zel.RemoveImage(i);
        reference.erase(reference.begin() + i);
        // Removing the current image leaves none current, and removing an earlier one moves the
        // index down with its photograph. With no current image, -1 is neither equal to nor above
        // any valid i, so it stays.
        if (current == i)
          current = -1;
        else if (current > i)
          --current;
        EXPECT_TRUE(d.cameraLinks.empty());
        EXPECT_TRUE(d.markerPointMaps.empty());
      }
      if (!reference.empty() && CVGRandom::Next() % 4 == 0) {
        // The index is written straight into the engine data and later read through the facade. It
        // is picked only while images exist, so it is valid when set, and later removals have to
        // keep it so.
        current = CVGRandom::Next() % static_cast<int>(reference.size());
        d.currentImageIndex = current;
      }
      ASSERT_EQ(zel.GetImageCount(), static_cast<int>(reference.size()));
      ExpectConsistent(d);
      EXPECT_EQ(zel.GetCurrentImageIndex(), current);
      // Each list is compared element by element, since lists of equal length could still have
      // lost the wrong entry.
      for (std::size_t k = 0; k < reference.size(); ++k) {
        EXPECT_EQ(TextOf(d.paths[k]), reference[k].path);
        EXPECT_EQ(TextOf(d.silhouettePaths[k]), reference[k].path);
        EXPECT_EQ(d.flags[k], reference[k].flags);
        EXPECT_EQ(d.priorities[k], reference[k].priority);
        EXPECT_EQ(d.cameras[k].Pose().Translation().x, reference[k].cameraX);
      }
    }
  }
}

// Whether some image's PATH and SILHOUETTE differ follows every write to
// either list (element writes, additions, removals, whole lists), though
// the answer is kept between writes.
TEST(EngineData, MixedPathsFollowEveryWrite) {
  ZELPrivateData d;
  EXPECT_FALSE(d.HasMixedPaths());
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    ZELImageRecord record;
    record.path = CVGString(name);
    d.AddImage(std::move(record));
    EXPECT_FALSE(d.HasMixedPaths());
  }
  d.silhouettePaths[1] = CVGString("b.png");
  EXPECT_TRUE(d.HasMixedPaths());
  // The second call must give the same answer from the kept result, with no write in between.
  EXPECT_TRUE(d.HasMixedPaths());
  // An empty silhouette path does not count as a difference, although the strings differ. Image 1
  // therefore stops making the data mixed.
  d.silhouettePaths[1] = CVGString("");  // used for texture only
  EXPECT_FALSE(d.HasMixedPaths());
  d.paths[2] = CVGString("other.jpg");
  EXPECT_TRUE(d.HasMixedPaths());
  // Image 2 was the only one whose two paths differed, so the kept answer has to be dropped on
  // removal as well as on element writes.
  d.RemoveImage(2);
  EXPECT_FALSE(d.HasMixedPaths());
  // The change is made in a separate list, which leaves the engine's answer alone until the whole
  // list is assigned. That assignment must itself make the kept answer stale.
  hvector<CVGString> silhouettes = d.silhouettePaths;
  silhouettes[0] = CVGString("a.png");
  d.silhouettePaths = silhouettes;
  EXPECT_TRUE(d.HasMixedPaths());
  ZELImageRecord same;
  same.path = CVGString("d.jpg");
  d.AddImage(std::move(same));
  // Image 0 still has a.jpg against a.png, so adding an image whose paths agree must not turn the
  // answer back to false.
  EXPECT_TRUE(d.HasMixedPaths());
  // A write through front() has to be noticed just like one through the index operator.
  d.silhouettePaths.front() = CVGString("a.jpg");
  EXPECT_FALSE(d.HasMixedPaths());
}

TEST(EngineData, RemoveImageCurrentIndexRule) {
  struct Case {
    int current, removed, expected;
  };
  // Each case starts from five images. Removing 2 turns current 4 into 3 and leaves current 1
  // alone; removing the current image gives -1 even at index 0, where later images move into its
  // place.
  for (const Case c : {Case{4, 2, 3}, Case{2, 2, -1}, Case{-1, 2, -1}, Case{1, 2, 1}, Case{0, 0, -1}}) {
    ZEL zel;
    for (int k = 0; k < 5; ++k) zel.AddImage(CVGString("x"));
    zel.Data().currentImageIndex = c.current;
    zel.RemoveImage(c.removed);
    EXPECT_EQ(zel.GetCurrentImageIndex(), c.expected) << c.current << " " << c.removed;
  }
}

TEST(EngineData, SelectWorkingImagesTable) {
  using F = ZELPrivateData::ImageFlag;
  struct Case {
    int flags;
    bool hasPath;
    bool taken;  // with (CameraSolved | HasMask) and the silhouette predicate
  };
  // Both required flags must be set, so either one alone is not enough. TopView and Rejected
  // exclude an image even when both are present, while Merged and NotMatImage do not.
  const std::vector<Case> cases = {
      {F::CameraSolved | F::HasMask, true, true},
      {F::CameraSolved, true, false},
      {F::HasMask, true, false},
      {F::CameraSolved | F::HasMask | F::TopView, true, false},
      {F::CameraSolved | F::HasMask | F::Rejected, true, false},
      {F::CameraSolved | F::HasMask | F::Merged | F::NotMatImage, true, true},
      {F::CameraSolved | F::HasMask, false, true},  // no path: has a silhouette
      {0, true, false},
  };
  ZELPrivateData d;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    ZELImageRecord record;
    record.path = CVGString(cases[k].hasPath ? ("p" + std::to_string(k)).c_str() : "");
    record.flags = cases[k].flags;
    // The mask width encodes the image index plus one, so a working mask can be traced back to its
    // image: image 5 has a mask 6 wide.
    record.mask = CVGPackedArray2D<char>(CVGMemoryArray2D<char>(int(k) + 1, 1));
    d.AddImage(record);
  }
  // The silhouette of image 0 goes: not taken with the predicate.
  d.silhouettePaths[0] = CVGString("");
  d.SelectWorkingImages(F::CameraSolved | F::HasMask,
                        [](const ZELPrivateData& data, int i) { return data.HasSilhouette(i); });
  std::vector<int> expected;
  // Starts at 1 because image 0 has just lost its silhouette, although its table row says taken.
  // The expected selection is images 5 and 6.
  for (std::size_t k = 1; k < cases.size(); ++k)
    if (cases[k].taken) expected.push_back(int(k));
  EXPECT_EQ(Values(d.workingImageIndices), expected);
  ASSERT_EQ(d.workingMasks.size(), expected.size());
  for (std::size_t w = 0; w < expected.size(); ++w) {
    EXPECT_EQ(d.workingMasks[w].Body()->Width(), expected[w] + 1);
    EXPECT_STREQ(TextOf(d.workingPaths[w]), TextOf(d.paths[std::size_t(expected[w])]));
  }
  // Without a predicate image 0 is taken again; the current mask is stored first.
  d.currentImageIndex = 0;
  // The 7 by 3 size differs from the 1 by 1 mask stored for image 0. Finding it in both the stored
  // and the working list shows that the edited mask was written back before the selection read the
  // masks.
  d.currentMask = CVGMemoryArray2D<char>(7, 3);
  d.SelectWorkingImages(F::CameraSolved | F::HasMask);
  EXPECT_EQ(d.workingImageIndices[0], 0);
  EXPECT_EQ(d.masks[0].Body()->Width(), 7);
  EXPECT_EQ(d.workingMasks[0].Body()->Height(), 3);
}

TEST(EngineData, AcceptedAndSolvedFilters) {
  using F = ZELPrivateData::ImageFlag;
  ZELPrivateData d;
  const int flags[] = {F::CameraSolved, F::Rejected | F::CameraSolved, 0, F::CameraSolved, F::CameraSolved};
  const char* paths[] = {"a", "b", "c", "", "e"};
  for (int k = 0; k < 5; ++k) {
    ZELImageRecord record;
    record.path = CVGString(paths[k]);
    record.flags = flags[k];
    d.AddImage(record);
  }
  d.silhouettePaths[4] = CVGString("");
  hvector<int> accepted;
  d.GetAcceptedImages(accepted);
  // Only the rejected image 1 is dropped here; image 2 stays although its camera is not solved.
  EXPECT_EQ(Values(accepted), (std::vector<int>{0, 2, 3, 4}));
  // The filter changes the list it is given, so each variant works on its own copy of the accepted
  // images.
  hvector<int> withPath = accepted;
  // With true, an image needs a solved camera and a path: from 0, 2, 3, 4 the unsolved 2 and the
  // pathless 3 go.
  d.FilterSolvedImages(withPath, true);
  EXPECT_EQ(Values(withPath), (std::vector<int>{0, 4}));
  hvector<int> withSilhouette = accepted;
  // With false, the silhouette rule replaces the path rule. Image 3 stays because an empty path
  // counts as having a silhouette, and image 4 goes because it has a path but no silhouette.
  d.FilterSolvedImages(withSilhouette, false);
  EXPECT_EQ(Values(withSilhouette), (std::vector<int>{0, 3}));
  EXPECT_TRUE(d.HasSilhouette(3));   // empty path
  EXPECT_FALSE(d.HasSilhouette(4));  // path, no silhouette
}

TEST(EngineData, SortImagesByPriorityTable) {
  struct Case {
    std::vector<double> priorities;
    std::vector<int> list;
    std::vector<int> expected;
  };
  // The lowest priority comes first: -3, -2, -1 puts image 1 before 2 and 0. In the third case,
  // 1e-12 is far below the spacing of floats near 1, so images 0 and 1 tie and 0 stays ahead;
  // compared as doubles, image 1 would lead. In the fifth, images 3 and 0 tie at 3 and keep the
  // list's order, 3 before 0.
  const std::vector<Case> cases = {
      {{-1, -3, -2}, {0, 1, 2}, {1, 2, 0}},
      // Equal priorities keep their order in the list.
      {{-1, -1, -1}, {2, 0, 1}, {2, 0, 1}},
      // Compared as floats: -1 and -1 - 1e-12 tie, so the list order stays.
      {{-1.0, -1.0 - 1e-12, 5.0}, {0, 2, 1}, {0, 1, 2}},
      {{-1.0, -1.0 - 1e-12}, {1, 0}, {1, 0}},
      {{3, -10000, 0.5, 3}, {3, 2, 1, 0}, {1, 2, 3, 0}},
      {{1}, {}, {}},
  };
  for (const Case& c : cases) {
    ZELPrivateData d;
    // Only the priorities are filled, so sorting must work without the other per-image lists.
    for (double p : c.priorities) d.priorities.push_back(p);
    hvector<int> list;
    for (int i : c.list) list.push_back(i);
    d.SortImagesByPriority(list);
    EXPECT_EQ(Values(list), c.expected);
  }
}

hvector<ZELFloatVector3> Vertices(int n) {
  hvector<ZELFloatVector3> list;
  // Each vertex carries its own index as x, which keeps the entries distinguishable.
  for (int k = 0; k < n; ++k) list.push_back({float(k), 0.0f, 0.0f});
  return list;
}

hvector<ZELSimpleTriangle> Triangles(int n) {
  hvector<ZELSimpleTriangle> list;
  for (int k = 0; k < n; ++k) list.push_back({0, 1, 2});
  return list;
}

TEST(EngineData, GetVerticesSwitchesToDecimatedLists) {
  ZELPrivateData d;
  d.SetModelGeometry(Triangles(4), Vertices(6));
  // Sharing a body is a stronger check than equal contents: the getter has to hand out the very
  // list, not a copy of it.
  EXPECT_TRUE(d.GetVertices().SharesBodyWith(d.vertices));
  EXPECT_TRUE(d.GetTriangles().SharesBodyWith(d.triangles));
  // The two getters switch independently. One decimated vertex redirects the vertices only, and
  // the triangles follow once their own decimated list has an entry.
  d.decimatedVertices.push_back({1, 2, 3});
  EXPECT_TRUE(d.GetVertices().SharesBodyWith(d.decimatedVertices));
  EXPECT_TRUE(d.GetTriangles().SharesBodyWith(d.triangles));
  d.decimatedTriangles.push_back({0, 0, 0});
  EXPECT_TRUE(d.GetTriangles().SharesBodyWith(d.decimatedTriangles));
  d.ResetDecimation();
  EXPECT_TRUE(d.GetVertices().SharesBodyWith(d.vertices));
  // With no base triangles, the highest detail is the vertex count, here 6.
  EXPECT_EQ(d.maxDetail, 6);
}

TEST(EngineData, SetModelGeometryTable) {
  struct Case {
    int vertexCount, triangleCount, baseTriangleCount;
    int maxDetail, currentDetail;
  };
  // Without base triangles the highest detail is the vertex count and the current detail is 0.
  // With 50 base triangles the highest detail is 800 instead of 100, and the current detail starts
  // at 50.
  for (const Case c : {Case{100, 196, 0, 100, 0}, Case{100, 196, 50, 800, 50}, Case{0, 0, 0, 0, 0}}) {
    ZELPrivateData d;
    d.baseTriangles = Triangles(c.baseTriangleCount);
    d.baseVertices = Vertices(c.baseTriangleCount);
    // The decimated lists, the sequence, the normals and the textured flag are filled beforehand
    // as remains of an earlier model. New geometry must discard them, or they would describe
    // vertices that no longer exist.
    d.decimatedVertices = Vertices(3);
    d.decimatedTriangles = Triangles(1);
    d.decimationSequence.push_back(4);
    d.vertexNormals = Vertices(2);
    d.textured = true;
    const hvector<ZELFloatVector3> v = Vertices(c.vertexCount);
    const hvector<ZELSimpleTriangle> t = Triangles(c.triangleCount);
    d.SetModelGeometry(t, v);
    EXPECT_EQ(d.maxDetail, c.maxDetail);
    EXPECT_EQ(d.currentDetail, c.currentDetail);
    EXPECT_TRUE(d.vertices.SharesBodyWith(v));
    EXPECT_TRUE(d.triangles.SharesBodyWith(t));
    EXPECT_TRUE(d.decimatedVertices.empty());
    EXPECT_TRUE(d.decimatedTriangles.empty());
    EXPECT_TRUE(d.decimationSequence.empty());
    EXPECT_TRUE(d.vertexNormals.empty());
    EXPECT_TRUE(d.hasModel);
    EXPECT_FALSE(d.textured);
    // The control mesh is taken from the base mesh when there is one, and otherwise from the new
    // geometry itself. In both cases it shares the list's storage instead of copying it.
    if (c.baseTriangleCount > 0) {
      EXPECT_TRUE(d.controlTriangles.SharesBodyWith(d.baseTriangles));
      EXPECT_TRUE(d.controlVertices.SharesBodyWith(d.baseVertices));
    } else {
      EXPECT_TRUE(d.controlTriangles.SharesBodyWith(t));
      EXPECT_TRUE(d.controlVertices.SharesBodyWith(v));
    }
  }
}

TEST(EngineData, ClearModelEmptiesEveryModelList) {
  ZELPrivateData d;
  d.baseTriangles = Triangles(2);
  d.baseVertices = Vertices(3);
  d.baseControlPoints = Vertices(3);
  // Comes after the base lists are filled, because the control lists are taken from them at this
  // point; ClearModel then has vertices, triangles, control and base lists to empty.
  d.SetModelGeometry(Triangles(5), Vertices(7));
  d.textured = true;
  d.ClearModel();
  EXPECT_FALSE(d.hasModel);
  EXPECT_FALSE(d.textured);
  for (const auto* list : {&d.vertices, &d.vertexNormals, &d.controlVertices, &d.baseVertices,
                           &d.baseControlPoints, &d.decimatedVertices})
    EXPECT_TRUE(list->empty());
  for (const auto* list : {&d.triangles, &d.controlTriangles, &d.baseTriangles, &d.decimatedTriangles})
    EXPECT_TRUE(list->empty());
}

TEST(EngineData, CopySolveStateIsDeep) {
  ZELPrivateData source;
  for (int k = 0; k < 3; ++k) {
    ZELImageRecord record;
    record.path = CVGString("p");
    record.flags = k;
    source.AddImage(record);
  }
  source.markup[1].markerIds.push_back(42);
  source.cameraLinks[{0, 2}].weight = 0.5;
  source.markerPointMaps.push_back(std::make_unique<ZELPrivateData::MarkerPointMap>());
  source.markerPointMaps.push_back(std::make_unique<ZELPrivateData::MarkerPointMap>());
  (*source.markerPointMaps[0])[7] = CVGFixedSizeVector<3>(1, 2, 3);
  (*source.markerPointMaps[1])[8] = CVGFixedSizeVector<3>(4, 5, 6);
  source.pointCloudPositions.push_back({1, 1, 1});
  source.pointCloudCameras.push_back(2);

  ZELPrivateData target;
  // The target already holds a map, so the copy must replace the old maps. Appending to them would
  // give three instead of two.
  target.markerPointMaps.push_back(std::make_unique<ZELPrivateData::MarkerPointMap>());
  target.CopySolveState(source);
  ASSERT_EQ(target.markerPointMaps.size(), 2u);
  EXPECT_NE(target.markerPointMaps[0].get(), source.markerPointMaps[0].get());
  EXPECT_EQ(target.flags[2], 2);
  EXPECT_EQ(target.cameras.size(), 3u);
  EXPECT_EQ(target.markup[1].markerIds[0], 42);
  EXPECT_EQ(target.cameraLinks.at({0, 2}).weight, 0.5);
  EXPECT_EQ(target.pointCloudPositions.size(), 1u);
  EXPECT_EQ(target.pointCloudCameras[0], 2);

  // Later changes of the source leave the copy.
  (*source.markerPointMaps[0])[7] = CVGFixedSizeVector<3>(9, 9, 9);
  (*source.markerPointMaps[1])[99] = CVGFixedSizeVector<3>(0, 0, 0);
  // Destroys the source's map objects. The target can still read its values only if it owns maps
  // of its own.
  source.markerPointMaps.clear();
  source.markup[1].markerIds[0] = 1;
  source.cameraLinks.clear();
  source.flags[2] = 77;
  source.pointCloudPositions[0] = {5, 5, 5};
  EXPECT_EQ(target.markerPointMaps[0]->at(7).x, 1.0);
  // Key 99 was added to the source's second map after the copy, so the target's map still has its
  // single entry.
  EXPECT_EQ(target.markerPointMaps[1]->size(), 1u);
  EXPECT_EQ(target.markup[1].markerIds[0], 42);
  EXPECT_EQ(target.cameraLinks.size(), 1u);
  EXPECT_EQ(target.flags[2], 2);
  EXPECT_EQ(target.pointCloudPositions[0].x, 1.0f);
}

TEST(EngineData, ClearTexturesAndViewDependentTextures) {
  ZELPrivateData d;
  d.textureMaps.push_back(ZELPrivateData::RGBImage(4, 4));
  d.texturePixels.push_back(nullptr);
  d.textureWidths.push_back(4);
  d.textureHeights.push_back(4);
  d.textured = true;
  d.viewDependentImage = ZELPrivateData::RGBImage(3, 2);
  d.ClearTextures();
  EXPECT_TRUE(d.textureMaps.empty());
  EXPECT_TRUE(d.texturePixels.empty());
  EXPECT_TRUE(d.textureWidths.empty());
  EXPECT_TRUE(d.textureHeights.empty());
  EXPECT_TRUE(d.textured);  // not changed by ClearTextures
  d.ClearViewDependentTextures();
  EXPECT_EQ(d.viewDependentImage.Width(), 0);
  EXPECT_TRUE(d.viewDependentMaps.empty());
}

TEST(EngineData, ClearUndoHistoryDeletesItsFiles) {
  // The process number in the folder name keeps test runs going on at the same time from deleting
  // each other's files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tavo-engine-undo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path model = folder / "ZEL1.tmp";
  const std::filesystem::path texture = folder / "ZEL2.tmp";
  const std::filesystem::path other = folder / "keep.tmp";
  // Each temporary stream is closed at the end of its statement, so the files are complete on disk
  // before the history refers to them.
  for (const auto& p : {model, texture, other}) std::ofstream(p) << "x";
  {
    ZELPrivateData d;
    d.undoModelFiles.push_back(CVGString(model.c_str()));
    // An entry without a file name must be passed over, and the entries after it still handled.
    d.undoModelFiles.push_back(CVGString(""));
    d.undoTextureFiles.push_back(CVGString(texture.c_str()));
    d.undoTriangleCounts.push_back(10);
    d.undoPosition = 1;
    d.ClearUndoHistory();
    EXPECT_TRUE(d.undoModelFiles.empty());
    EXPECT_TRUE(d.undoTextureFiles.empty());
    EXPECT_TRUE(d.undoTriangleCounts.empty());
    EXPECT_EQ(d.undoPosition, 0);
    EXPECT_FALSE(std::filesystem::exists(model));
    EXPECT_FALSE(std::filesystem::exists(texture));
    // A missing file is ignored; the destructor clears the history too.
    d.undoModelFiles.push_back(CVGString(model.c_str()));
    std::ofstream(texture) << "y";
    d.undoTextureFiles.push_back(CVGString(texture.c_str()));
  }
  EXPECT_FALSE(std::filesystem::exists(texture));
  // This file was never entered in the history, so it shows that only listed files are deleted and
  // not everything in the folder.
  EXPECT_TRUE(std::filesystem::exists(other));
  std::filesystem::remove_all(folder);
}

}  // namespace

// Test-only stand-ins for the later stages' objects; each records its deletion.
namespace {
// Shared by all the objects below and not reset on its own, so a test has to clear it before it
// counts deletions.
std::vector<std::string> deletions;
}

class CountingPatchSet : public ZELPatchStore {
public:
  ~CountingPatchSet() override { deletions.push_back("patches"); }
  ZELPatchRecord GetPatchRecord() const override { return {}; }
  void SetPatchRecord(const ZELPatchRecord&) override {}
};
// Defined outside the unnamed namespace, because a class of the same name inside it would be a
// different type from the one the engine data owns.
class ZELPaint3D {
public:
  ~ZELPaint3D() { deletions.push_back("paint"); }
};
class ZELSmoothMesh {
public:
  ~ZELSmoothMesh() { deletions.push_back("optimiser"); }
};
class ZELTextureRenderModel {
public:
  explicit ZELTextureRenderModel(int n) : number(n) {}
  // Virtual, so deleting through a base pointer runs the derived destructor first: object 2
  // records "derived2" and then "render2".
  virtual ~ZELTextureRenderModel() { deletions.push_back("render" + std::to_string(number)); }
  int number;
};

namespace {

class RecordingTexmap : public ZELViewDependentTexmap {
public:
  explicit RecordingTexmap(int w = 2, int h = 2) : image(w, h) {}
  ~RecordingTexmap() override { deletions.push_back("texmap"); }
  RGBImage& Image() override { return image; }
  // Public, so that a test can take a second holder of the same pixels and compare bodies
  // afterwards.
  RGBImage image;
};

// A render model of a derived class, deleted through the bound deleter.
class DerivedRenderModel : public ZELTextureRenderModel {
public:
  explicit DerivedRenderModel(int n) : ZELTextureRenderModel(n) {}
  ~DerivedRenderModel() override { deletions.push_back("derived" + std::to_string(number)); }
};

// Fills every owned slot, with three render models in the order 1, 2, 3. The texmap is added after
// the paint and optimiser objects yet is deleted after them in DestructionOrder, so the expected
// order there does not follow from the order of filling.
void Populate(ZELPrivateData& d) {
  d.texturePatches = ZELMakeOwned<ZELPatchStore, CountingPatchSet>();
  d.paint = ZELMakeOwned<ZELPaint3D>();
  d.optimiser = ZELMakeOwned<ZELSmoothMesh>();
  d.viewDependentMaps.push_back(std::make_unique<RecordingTexmap>());
  d.AddTextureRenderModel(ZELMakeOwned<ZELTextureRenderModel>(1));
  std::vector<ZELOwned<ZELTextureRenderModel>> more;
  more.push_back(ZELMakeOwned<ZELTextureRenderModel, DerivedRenderModel>(2));
  more.push_back(ZELMakeOwned<ZELTextureRenderModel>(3));
  // Hands over ownership of models 2 and 3, which are placed behind the model added singly.
  d.AddTextureRenderModels(std::move(more));
}

TEST(EngineDataOwnership, DestructionOrder) {
  deletions.clear();
  {
    ZELPrivateData d;
    Populate(d);
    ASSERT_EQ(d.renderModels.size(), 3u);
    EXPECT_EQ(d.renderModels[1]->number, 2);
  }
  // Render models last first, then the members in reverse order.
  const std::vector<std::string> expected = {"render3", "derived2", "render2", "render1",
                                             "optimiser", "paint", "texmap", "patches"};
  EXPECT_EQ(deletions, expected);
}

TEST(EngineDataOwnership, ClearTexturesDeletesPatchesPaintAndRenderModels) {
  deletions.clear();
  ZELPrivateData d;
  Populate(d);
  d.ClearTextures();
  // Unlike destruction, clearing deletes the patches and paint before the render models, which
  // again go from last to first. The optimiser and the texmap are not deleted.
  const std::vector<std::string> expected = {"patches", "paint", "render3", "derived2", "render2",
                                             "render1"};
  EXPECT_EQ(deletions, expected);
  EXPECT_FALSE(d.texturePatches);
  EXPECT_FALSE(d.paint);
  EXPECT_TRUE(d.renderModels.empty());
  EXPECT_TRUE(d.optimiser);
  // Emptied so that the next comparison sees the texmap alone. The optimiser is deleted only when
  // d goes at the end of the test, which adds another entry after the last check.
  deletions.clear();
  d.ClearViewDependentTextures();
  EXPECT_EQ(deletions, std::vector<std::string>{"texmap"});
}

TEST(EngineDataOwnership, FacadeViewDependentTextureImage) {
  ZEL zel;
  zel.Data().viewDependentMaps.push_back(std::make_unique<RecordingTexmap>(5, 3));
  zel.Data().viewDependentMaps.push_back(std::make_unique<RecordingTexmap>(2, 7));
  // Having maps is not enough: the facade reports a view-dependent texture only once the model is
  // also marked as textured.
  EXPECT_FALSE(zel.HasViewDependentTexture());
  zel.Data().textured = true;
  EXPECT_TRUE(zel.HasViewDependentTexture());
  int w = -1, h = -1;
  // With two maps, -1 and 2 lie just outside the valid range on either side. Both give a null
  // pointer and leave the caller's width and height untouched.
  EXPECT_EQ(zel.GetViewDependentTextureImage(-1, w, h), nullptr);
  EXPECT_EQ(zel.GetViewDependentTextureImage(2, w, h), nullptr);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
  // The pixel block is made private: another holder keeps its pixels.
  auto& map = static_cast<RecordingTexmap&>(*zel.Data().viewDependentMaps[1]);
  // Copying the image shares its pixel block. The facade returns a pointer that can be written
  // through, so it must separate the map's image first, or writes would change this copy as well.
  const ZELPrivateData::RGBImage holder = map.image;
  ZELPrivateData::RGBPixel* pixels = zel.GetViewDependentTextureImage(1, w, h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 7);
  EXPECT_FALSE(map.image.SharesBodyWith(holder));
  // The pointer leads into the map's own block after the separation, so pixels written through it
  // reach the map's image and not some temporary copy.
  EXPECT_EQ(pixels, map.image.cbegin());
}

}  // namespace
