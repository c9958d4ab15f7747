// Detail values, the texture and markup arrays the views read, and the
// decimation and view-selection calls made through recording fakes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "engine/ZELSettings.h"

namespace {

// Builds synthetic meshes, loads them into a ZEL engine and checks the answers of its queries,
// decimation and view selection. The query tests fill the engine's private lists directly and
// compare counts, values and pointers. For decimation and view selection, a factory is placed in
// the engine data; the engine asks it for a worker, and both write to a log held by the factory.
// The test keeps its own shared pointer to the factory, so the log can be read after the call.
// Extra list handles held across calls show whether a list was copied or left shared.
hvector<ZELFloatVector3> QueryVertices(int n) {
  hvector<ZELFloatVector3> list;
  for (int k = 0; k < n; ++k) list.push_back({float(k), float(k % 7), float(k % 3)});
  return list;
}

// Triangle k uses vertices k to k + 2, unchecked against any vertex list: 196 triangles reach
// index 197 although the tests pair them with 100 vertices. Such a mesh suits counting and the
// recording fakes, not code that follows the indices.
hvector<ZELSimpleTriangle> QueryTriangles(int n) {
  hvector<ZELSimpleTriangle> list;
  for (int k = 0; k < n; ++k) list.push_back({k, k + 1, k + 2});
  return list;
}

// Detail is a vertex count, and one vertex is worth two triangles. With V vertices and T triangles
// shown, the expected values follow T - 2 * (V - detail) one way and (2 * V + count - T) / 2 the
// other.
TEST(ModelQueries, DetailConversionTable) {
  struct Case {
    int vertexCount, triangleCount;  // the shown (decimated, when given) model
    int baseTriangles;
    int detail, triangles;  // DetailToTriangleCount(detail) == triangles
    int backDetail;         // TriangleCountToDetail(triangles)
  };
  // Detail 90 gives 196 - 2 * (100 - 90) = 176, and 176 leads back to (200 + 176 - 196) / 2 = 90.
  // Detail 0 gives -4: the result is not cut off at zero.
  const Case cases[] = {
      {100, 196, 0, 90, 176, 90},
      {100, 196, 0, 100, 196, 100},
      {100, 196, 0, 0, -4, 0},
      {20, 30, 5, 12, 12, 12},  // with a base mesh both return their argument
  };
  for (const Case& c : cases) {
    ZEL zel;
    ZELPrivateData& d = zel.Data();
    d.SetModelGeometry(QueryTriangles(c.triangleCount), QueryVertices(c.vertexCount));
    d.baseTriangles = QueryTriangles(c.baseTriangles);
    EXPECT_EQ(zel.DetailToTriangleCount(c.detail), c.triangles);
    EXPECT_EQ(zel.TriangleCountToDetail(c.triangles), c.backDetail);
  }
  ZEL zel;
  zel.Data().SetModelGeometry(QueryTriangles(196), QueryVertices(100));
  // (200 + 175 - 196) / 2 is 89.5, so an odd difference does not survive the round trip.
  EXPECT_EQ(zel.TriangleCountToDetail(175), 89);  // rounded toward zero
  // The top of the MAX_TRIANGLES row asks for more detail than there is,
  // without overflow: (200 + 2147483647 - 196) / 2; a detail that far is
  // more triangles than an int holds, taken to its top.
  const int top = static_cast<int>(ZELSetting(ZELSettingId::MaxTriangles).held.high);
  ASSERT_EQ(top, std::numeric_limits<int>::max());
  EXPECT_EQ(zel.TriangleCountToDetail(top), 1073741825);
  EXPECT_EQ(zel.DetailToTriangleCount(top), top);
  // Twice the lowest int less 4 lies below the int range, so the result stays at the bottom. The
  // reverse conversion halves its sum and fits: (200 - 2147483648 - 196) / 2 = -1073741822.
  EXPECT_EQ(zel.DetailToTriangleCount(std::numeric_limits<int>::min()), std::numeric_limits<int>::min());
  EXPECT_EQ(zel.TriangleCountToDetail(std::numeric_limits<int>::min()), -1073741822);
  EXPECT_EQ(zel.GetCurrentDetail(), 0);
  EXPECT_EQ(zel.GetMaxDetail(), 100);
  // Decimated: the shown counts are the decimated lists'.
  zel.Data().decimatedVertices = QueryVertices(50);
  zel.Data().decimatedTriangles = QueryTriangles(96);
  // The decimated lists are filled by hand here, so the current detail has to be set to match
  // their 50 vertices.
  zel.Data().currentDetail = 50;
  EXPECT_EQ(zel.GetCurrentDetail(), 50);
  // Now V is 50 and T is 96: 96 - 2 * (50 - 60) = 116, and (100 + 95 - 96) / 2 = 49.5 becomes 49.
  EXPECT_EQ(zel.DetailToTriangleCount(60), 116);
  EXPECT_EQ(zel.TriangleCountToDetail(95), 49);
  // With a base mesh, the number of base triangles.
  zel.Data().baseTriangles = QueryTriangles(12);
  // The base mesh takes precedence over the currentDetail of 50 set above.
  EXPECT_EQ(zel.GetCurrentDetail(), 12);
}

TEST(ModelQueries, ImageSizeTextureDataCurvesAndPointCloud) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  int w = 0, h = 0;
  zel.GetCurrentImageSize(w, h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 1024);

  int count = -1;
  ZELFloatVector3 dummy;
  ZELFloatVector3 *positions = &dummy, *normals = &dummy;
  // The pointers start out non-null and the count at -1, so the checks below pass only if the call
  // really writes its outputs for an empty cloud. This address is only compared, never read
  // through.
  ZEL::RGBPixel* colours = reinterpret_cast<ZEL::RGBPixel*>(1);
  zel.GetPointCloud(count, positions, normals, colours);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(positions, nullptr);
  EXPECT_EQ(normals, nullptr);
  EXPECT_EQ(colours, nullptr);

  d.pointCloudPositions.push_back({1, 2, 3});
  d.pointCloudNormals.push_back({0, 0, 1});
  d.pointCloudColours.push_back(ZEL::RGBPixel(9, 8, 7));
  // This second handle shares the list's body. GetPointCloud gives out a writable pointer, so it
  // must separate the list first, or a caller's write would also change the holder.
  const hvector<ZELFloatVector3> holder = d.pointCloudPositions;
  zel.GetPointCloud(count, positions, normals, colours);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(positions[0].y, 2.0f);
  EXPECT_EQ(normals[0].z, 1.0f);
  EXPECT_EQ(colours[0].r, 9);
  EXPECT_NE(positions, holder.data());  // made private first

  d.textureMaps.push_back(ZELPrivateData::RGBImage(8, 4));
  d.textureMaps.push_back(ZELPrivateData::RGBImage(2, 2));
  d.texCoords.push_back({0.5f, 0.25f});
  d.texCoords.push_back({1.0f, 0.0f});
  d.mapTriangleCounts.push_back(3);
  d.mapTriangleCounts.push_back(1);
  // Null entries are enough here, since the test compares only the addresses of the pointer tables
  // and never follows an entry.
  d.mapTriangles.push_back(nullptr);
  d.mapTriangles.push_back(nullptr);
  d.textureWidths.push_back(8);
  d.textureWidths.push_back(2);
  d.textureHeights.push_back(4);
  d.textureHeights.push_back(2);
  d.texturePixels.push_back(nullptr);
  d.texturePixels.push_back(nullptr);
  // The triangle counts are also returned through a writable pointer, so this handle serves the
  // same check as the one on the point cloud.
  const hvector<unsigned int> countsHolder = d.mapTriangleCounts;
  int mapCount = 0, texCoordCount = 0;
  const ZELFloatVector2* texCoords = nullptr;
  ZELSimpleTriangle* const* firstTriangles = nullptr;
  unsigned int* triangleCounts = nullptr;
  ZEL::RGBPixel* const* pixels = nullptr;
  const unsigned int *widths = nullptr, *heights = nullptr;
  zel.GetTextureData(mapCount, texCoords, texCoordCount, firstTriangles, triangleCounts, pixels,
                     widths, heights);
  EXPECT_EQ(mapCount, 2);
  EXPECT_EQ(texCoordCount, 2);
  EXPECT_EQ(texCoords[0].y, 0.25f);
  EXPECT_EQ(triangleCounts[1], 1u);
  EXPECT_NE(triangleCounts, countsHolder.data());
  EXPECT_EQ(widths[0], 8u);
  EXPECT_EQ(heights[1], 2u);
  EXPECT_EQ(firstTriangles, d.mapTriangles.data());
  EXPECT_EQ(pixels, d.texturePixels.data());

  zel.AddImage(CVGString("a"));
  zel.AddImage(CVGString("b"));
  // Markup is indexed by image, so the two images must be added before record 1 can be filled.
  // Image 0 is left without curves for the last call.
  ZELPrivateData::ImageMarkup& record = d.markup[1];
  record.curvePoints.push_back({3, 4});
  record.curveIndices.push_back(0);
  record.curveIndices.push_back(-1);
  record.curveIds.push_back(17);
  const ZELFloatVector2* points = nullptr;
  const int *indices = nullptr, *ids = nullptr;
  int pointCount = 0, indexCount = 0, idCount = 0;
  zel.GetCurves(1, points, pointCount, indices, indexCount, ids, idCount);
  EXPECT_EQ(pointCount, 1);
  EXPECT_EQ(points[0].y, 4.0f);
  EXPECT_EQ(indexCount, 2);
  EXPECT_EQ(indices[1], -1);
  EXPECT_EQ(idCount, 1);
  EXPECT_EQ(ids[0], 17);
  // The counts still hold 1 and 2 from the call before, so the zeros show that an image without
  // curves overwrites them.
  zel.GetCurves(0, points, pointCount, indices, indexCount, ids, idCount);
  EXPECT_EQ(pointCount, 0);
  EXPECT_EQ(indexCount, 0);
}

// A decimator that records its settings and the lists it was given, and
// removes every second triangle.
struct DecimatorLog {
  int calls = 0;
  ZELDecimatorSettings settings;
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
};

class RecordingDecimator : public ZELModelDecimator {
public:
  explicit RecordingDecimator(DecimatorLog& log) : log(log) {}
  // The lists are logged before they are edited, so the log keeps the full input. Of 7 triangles,
  // numbers 0, 2, 4 and 6 are kept, and one vertex is dropped; both changes reach the caller
  // through the references.
  void Decimate(hvector<ZELFloatVector3>& v, hvector<ZELSimpleTriangle>& t) override {
    ++log.calls;
    log.vertices = v;
    log.triangles = t;
    hvector<ZELSimpleTriangle> kept;
    for (std::size_t k = 0; k < t.size(); k += 2) kept.push_back(std::as_const(t)[k]);
    t = kept;
    v.pop_back();
  }
  // A reference into the factory's log, so the factory must outlive the decimators it makes.
  DecimatorLog& log;
};

class RecordingDecimatorFactory : public ZELModelDecimatorFactory {
public:
  std::unique_ptr<ZELModelDecimator> MakeDecimator(const ZELDecimatorSettings& s) override {
    log.settings = s;
    return std::make_unique<RecordingDecimator>(log);
  }
  DecimatorLog log;
};

TEST(ModelQueries, DecimateModelThroughTheDecimator) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  hvector<ZELFloatVector3> v;
  v.push_back({-1, 2, 0});
  v.push_back({3, -1, 1});
  v.push_back({0, 0, 13});
  v.push_back({1, 1, 1});
  d.SetModelGeometry(QueryTriangles(7), v);
  // Clears the factory so that the missing-decimator path is taken, which must throw.
  d.decimatorFactory.reset();
  EXPECT_THROW(d.DecimateModel(0.01f), CVGException);

  auto factory = std::make_shared<RecordingDecimatorFactory>();
  d.decimatorFactory = factory;
  // These handles keep the original bodies alive. If the model's lists still share with them after
  // the call, they were neither replaced nor separated by a write.
  const hvector<ZELFloatVector3> vertexHandle = d.vertices;
  const hvector<ZELSimpleTriangle> triangleHandle = d.triangles;
  // The result is the number of triangles left by the decimator, 4 of 7, although the model itself
  // keeps all 7.
  EXPECT_EQ(d.DecimateModel(0.01f), 4);
  const DecimatorLog& log = factory->log;
  EXPECT_EQ(log.calls, 1);
  // Box (-1, -1, 0) to (3, 2, 13): diagonal sqrt(16 + 9 + 169).
  EXPECT_DOUBLE_EQ(log.settings.costBound, std::sqrt(194.0) * static_cast<double>(0.01f));
  // This is 0.1f widened to double; the exact comparison would fail against a plain 0.1.
  EXPECT_EQ(log.settings.weight, 0.10000000149011612);
  EXPECT_EQ(log.settings.targetVertexCount, 0);
  EXPECT_EQ(log.settings.flag, 0);
  // The decimator worked on copies: the model is unchanged and not shared.
  EXPECT_FALSE(log.vertices.SharesBodyWith(d.vertices));
  EXPECT_FALSE(log.triangles.SharesBodyWith(d.triangles));
  EXPECT_EQ(log.vertices.size(), 4u);
  EXPECT_EQ(log.triangles.size(), 7u);
  EXPECT_TRUE(d.vertices.SharesBodyWith(vertexHandle));
  EXPECT_TRUE(d.triangles.SharesBodyWith(triangleHandle));
  EXPECT_EQ(d.vertices.size(), 4u);
  EXPECT_EQ(d.triangles.size(), 7u);
  EXPECT_EQ(d.vertices[2].z, 13.0f);
}

struct SelectorLog {
  int fromModel = 0;
  int fromCameras = 0;
  std::vector<double> prioritiesSeen;
  std::vector<int> imagesSeen;
};

class RecordingSelector : public ZELTextureViewSelector {
public:
  explicit RecordingSelector(SelectorLog& log) : log(log) {}
  // The log is taken before any ranking, so it shows the priorities as the engine prepared them.
  // The entries of images are indices into priorities, and images not listed keep their value.
  void SelectViews(hvector<int>& images, hvector<double>& priorities) override {
    log.imagesSeen.assign(images.begin(), images.end());
    log.prioritiesSeen.assign(priorities.begin(), priorities.end());
    // Ranks the listed images -1, -2, ... in list order.
    double rank = -1.0;
    for (int i : std::as_const(images)) priorities[static_cast<std::size_t>(i)] = rank--;
  }
  SelectorLog& log;
};

// The two overloads differ in whether they receive the model's triangles and vertices; counting
// them separately shows which one the engine chose.
class RecordingSelectorFactory : public ZELTextureViewSelectorFactory {
public:
  std::unique_ptr<ZELTextureViewSelector> MakeSelector(const hvector<CVGPerspectiveCameraModel>&,
                                                       const hvector<ZELSimpleTriangle>&,
                                                       const hvector<ZELFloatVector3>&) override {
    ++log.fromModel;
    return std::make_unique<RecordingSelector>(log);
  }
  std::unique_ptr<ZELTextureViewSelector> MakeSelector(const hvector<int>&,
                                                       const hvector<CVGPerspectiveCameraModel>&) override {
    ++log.fromCameras;
    return std::make_unique<RecordingSelector>(log);
  }
  SelectorLog log;
};

TEST(ModelQueries, SelectTextureViewsThroughTheSelector) {
  ZEL zel;
  ZELPrivateData& d = zel.Data();
  for (int k = 0; k < 5; ++k) zel.AddImage(CVGString("p"));
  // Mixes negative, zero and positive values, because the engine treats them differently before it
  // calls the selector.
  const double given[] = {-1, -2, 0, 3, 0.5};
  for (int k = 0; k < 5; ++k) d.priorities[std::size_t(k)] = given[k];
  hvector<int> images;
  images.push_back(0);
  images.push_back(3);
  EXPECT_THROW(d.SelectTextureViews(images), CVGException);
  // The failed call must leave the priorities untouched, so the check for a factory has to come
  // before they are reset.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(d.priorities[std::size_t(k)], given[k]);

  auto factory = std::make_shared<RecordingSelectorFactory>();
  d.viewSelectorFactory = factory;
  d.SelectTextureViews(images);
  EXPECT_EQ(factory->log.fromCameras, 1);
  EXPECT_EQ(factory->log.fromModel, 0);
  // Values of zero or below are set to -10000 for listed and unlisted images alike, while the
  // positive 3 and 0.5 pass through.
  EXPECT_EQ(factory->log.prioritiesSeen, (std::vector<double>{-10000, -10000, -10000, 3, 0.5}));
  EXPECT_EQ(factory->log.imagesSeen, (std::vector<int>{0, 3}));
  // The selector's ranking stays in the engine data.
  EXPECT_EQ(d.priorities[0], -1.0);
  // Image 3 is second in the list and gets -2, which replaces its positive 3. Image 2 is not
  // listed and stays at -10000.
  EXPECT_EQ(d.priorities[3], -2.0);
  EXPECT_EQ(d.priorities[2], -10000.0);

  // Once the engine has geometry, the same call goes to the overload that takes the model.
  d.SetModelGeometry(QueryTriangles(2), QueryVertices(4));
  d.SelectTextureViews(images);
  EXPECT_EQ(factory->log.fromModel, 1);
}

}  // namespace
