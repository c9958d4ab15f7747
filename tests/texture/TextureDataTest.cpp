// The texture builder's photographs from a real engine: cameras, masks and
// colour images through ZELTextureData, from memory and from the fixture
// renderer's files, also while a GUI thread reads the current image under
// the engine lock.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "RenderModelFixture.h"
#include "tests/support/FileText.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "texture/ZELPerspTexModel.h"
#include "texture/ZELTextureData.h"
#include "texture/ZELTexturer.h"

namespace {

using RGB = CVGPixelOf<CVGRGBCl, char>;
using Grey = CVGPixelOf<CVGItCl, char>;

constexpr int kWidth = 96, kHeight = 72;

// Photograph k: pixel (0, 0) names it.
ZELPrivateData::RGBImage Photo(int k) {
  ZELPrivateData::RGBImage image(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      image.SetPixel(x, y, RGB(static_cast<std::uint8_t>(40 * k + 10), static_cast<std::uint8_t>(x * 2),
                               static_cast<std::uint8_t>(y * 3)));
  return image;
}

CVGPerspectiveCameraModel Camera(double shift) {
  const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t[3] = {shift, 0, 6};
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(R, t),
                                   CVGIntrinsicMatrix(200, 210, kWidth / 2.0, kHeight / 2.0));
}

struct EngineScene {
  ScratchFolder folder;
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  ZELPrivateData::MaskImage mask{kWidth, kHeight};

  EngineScene() {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) mask.SetPixel(x, y, Grey(x < kWidth / 3 ? 1 : 0));
    for (int k = 0; k < 3; ++k) {
      const std::filesystem::path file = folder.path / ("photo" + std::to_string(k) + ".png");
      CVGImageIO::Save(Photo(k), file, 90);
      ZELImageRecord record;
      record.path = CVGString(file.string().c_str());
      record.flags = ZELPrivateData::CameraSolved | (k < 2 ? ZELPrivateData::HasMask : 0);
      record.camera = Camera(0.1 * k);
      if (k < 2) record.mask = ZELPrivateData::PackedMask(mask);
      d.AddImage(record);
    }
  }
};

TEST(TextureData, CamerasMasksAndPhotographsFromTheEngine) {
  EngineScene scene;
  ZELTextureData input(&scene.d);
  for (int k = 0; k < 3; ++k) {
    const CVGPerspectiveCameraModel c = input.GetCamera(k);
    const CVGPerspectiveCameraModel& stored = scene.d.cameras[static_cast<std::size_t>(k)];
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.Pose().Translation()[i], stored.Pose().Translation()[i]);
      for (int j = 0; j < 3; ++j) EXPECT_EQ(c.Pose().Rotation()(i, j), stored.Pose().Rotation()(i, j));
    }
    EXPECT_EQ(c.Intrinsics().Fx(), stored.Intrinsics().Fx());
    EXPECT_EQ(c.Intrinsics().Fy(), stored.Intrinsics().Fy());
    EXPECT_EQ(c.Intrinsics().PrincipalPoint().x, stored.Intrinsics().PrincipalPoint().x);
    EXPECT_EQ(c.Intrinsics().PrincipalPoint().y, stored.Intrinsics().PrincipalPoint().y);
  }
  const ZELPrivateData::MaskImage mask(input.GetMask(1));
  ASSERT_EQ(mask.Width(), kWidth);
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(mask.GetPixel(x, 5).value, x < kWidth / 3 ? 1 : 0);
  const CVGGenericImage2D none = input.GetMask(2);
  EXPECT_TRUE(!none.HasBody() || none.Width() == 0);

  const ZELPrivateData::RGBImage photo(input.GetColourImage(2));
  EXPECT_EQ(scene.d.currentImageIndex, 2);
  EXPECT_TRUE(photo.SharesBodyWith(scene.d.currentImage));
  const ZELPrivateData::RGBImage expected = Photo(2);
  ASSERT_EQ(photo.Width(), kWidth);
  ASSERT_EQ(photo.Height(), kHeight);
  for (int y = 0; y < kHeight; y += 5)
    for (int x = 0; x < kWidth; x += 3) ASSERT_EQ(photo.GetPixel(x, y), expected.GetPixel(x, y));

  EXPECT_THROW(input.GetCamera(3), CVGException);
  EXPECT_THROW(input.GetColourImage(-1), CVGException);
}

// The builder cuts a view's region out of an engine photograph and its mask.
TEST(TextureData, TheBuilderCutsRegionsFromEnginePhotographs) {
  EngineScene scene;
  ZELTextureData input(&scene.d);
  hvector<ZELFloatVector3> v;
  for (const auto& p : {ZELFloatVector3{-0.6f, -0.5f, 0}, ZELFloatVector3{0.6f, -0.5f, 0},
                        ZELFloatVector3{0.6f, 0.5f, 0.2f}, ZELFloatVector3{-0.6f, 0.5f, 0}})
    v.push_back(p);
  hvector<ZELSimpleTriangle> t;
  t.push_back(ZELSimpleTriangle(0, 1, 2));
  t.push_back(ZELSimpleTriangle(0, 2, 3));
  const ZELArrayTriangulation surface(v, t);
  const int views[] = {1, 0};
  ZELTexturer texturer(&input, views, views + 2, &surface, 64, false, 1, false);
  texturer.ComputeCanvasSize();
  ZELTexturer::RGBImage colour;
  ZELTexturer::GreyImage mask;
  texturer.LoadROI(colour, mask);
  const ZELTexturer::ROI& r = texturer.Regions()[0];
  ASSERT_EQ(colour.Width(), r.width);
  ASSERT_EQ(mask.Height(), r.height);
  EXPECT_EQ(scene.d.currentImageIndex, 1);
  for (int x = 0; x < r.width; ++x)
    EXPECT_EQ(mask.GetPixel(x, r.height / 2).value, x + r.x0 < kWidth / 3 ? 255 : 0) << x;
  EXPECT_EQ(colour.GetPixel(r.width - 3, r.height / 2), Photo(1).GetPixel(r.x0 + r.width - 3, r.y0 + r.height / 2));
}

// A GUI thread reads the current image under the engine lock while the
// adapter makes every view current in turn: it always sees a whole
// photograph.
TEST(TextureData, AGuiThreadReadsTheCurrentImageWhileViewsLoad) {
  EngineScene scene;
  ZELTextureData input(&scene.d);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread gui([&] {
    while (!done.load()) {
      ZELLockGuard guard(scene.d);
      const ZELPrivateData::RGBImage& image = scene.d.currentImage;
      if (image.Width() == 0) continue;
      // The image cache keeps photographs as JPEG: levels move a little.
      const int r = image.GetPixel(0, 0).r;
      const int k = (r + 10) / 40;
      if (image.Width() != kWidth || image.Height() != kHeight || k < 0 || k > 2 || std::abs(r - (40 * k + 10)) > 4)
        ++torn;
      ++reads;
    }
  });
  for (int round = 0; round < 20; ++round)
    for (int k = 0; k < 3; ++k) {
      const ZELPrivateData::RGBImage photo(input.GetColourImage(k));
      EXPECT_NEAR(photo.GetPixel(0, 0).r, 40 * k + 10, 4);
    }
  done = true;
  gui.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

// The views ask the engine which photograph is current, and its size, while
// the texture stage's worker makes each view current in turn: the getters
// read under the engine lock (under ThreadSanitizer, an unlocked read is a
// race), and always answer a photograph of the project.
TEST(TextureData, TheViewsGettersReadTheCurrentImageWhileViewsLoad) {
  EngineScene scene;
  ZELTextureData input(&scene.d);
  std::atomic<bool> done{false};
  int reads = 0, wrong = 0;
  std::thread worker([&] {
    for (int round = 0; round < 20; ++round)
      for (int k = 0; k < 3; ++k) input.GetColourImage(k);
    done = true;
  });
  while (!done.load() || reads == 0) {
    const int index = scene.engine.GetCurrentImageIndex();
    int width = 0, height = 0;
    scene.engine.GetCurrentImageSize(width, height);
    if (index < -1 || index > 2) ++wrong;
    if (index >= 0 && (width != kWidth || height != kHeight)) ++wrong;
    ++reads;
  }
  worker.join();
  EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
}

// Three views of a cube standing on the mat, written by the fixture
// renderer (photographs with the object mask as alpha, truth files, triangle
// ids), read back by a real engine, and handed to the builder by the
// adapter: cameras as the truth has them, masks and photographs as rendered,
// regions around every object pixel, and each target seeing exactly the
// triangles that show in its view.
using TextureDataFixtureViews = RenderModelTest;

CVGPerspectiveCameraModel CameraFromTruthFile(const std::filesystem::path& file) {
  const tooljson::Value truth = tooljson::Parse(ReadFileText(file));
  double columns[9], t[3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) columns[r + 3 * c] = truth["R"][static_cast<std::size_t>(r)][static_cast<std::size_t>(c)].Number();
    t[r] = truth["t"][static_cast<std::size_t>(r)].Number();
  }
  const tooljson::Value& K = truth["K"];
  return CVGPerspectiveCameraModel(CVGEuclideanTransformation3D(columns, t),
                                   CVGIntrinsicMatrix(K[0][0].Number(), K[1][1].Number(), K[0][2].Number(), K[1][2].Number()));
}

TEST_F(TextureDataFixtureViews, FixtureFilesThroughTheEngineFeedTheBuilder) {
  constexpr int kViews = 3, W = 240, H = 180;
  const ScratchFolder folder;
  matfixture::MeshObject cube;
  const double lo[3] = {-0.4, -0.3, 0.0}, hi[3] = {0.4, 0.3, 0.6};
  for (int k = 0; k < 8; ++k) cube.mesh.vertices.push_back({(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]});
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    cube.mesh.triangles.push_back({f[0], f[1], f[2]});
    cube.mesh.triangles.push_back({f[0], f[2], f[3]});
  }
  cube.albedo.kind = matfixture::Albedo::Kind::HueGradient;
  cube.albedo.axis = {1, 1, 0.5};

  std::vector<matfixture::Render> renders;
  std::vector<matfixture::Camera> fixtureCameras;
  std::vector<std::filesystem::path> photos;
  for (int k = 0; k < kViews; ++k) {
    matfixture::Scene scene;
    scene.width = W;
    scene.height = H;
    scene.supersampling = 3;
    scene.triangleIds = true;
    scene.camera = matfixture::LookAtCamera(W, H, 280, 45 + 90 * k, 35, 0, 3.2);
    scene.meshes.push_back(cube);
    renders.push_back(matfixture::RenderScene(scene));
    fixtureCameras.push_back(scene.camera);
    const std::string stem = "view" + std::to_string(k);
    photos.push_back(folder.path / (stem + ".png"));
    matfixture::WriteImage(renders.back(), scene, photos.back(), 90, true);
    std::ofstream(folder.path / (stem + ".json")) << matfixture::TruthJson(renders.back().truth);
  }

  ZEL engine;
  ZELPrivateData& d = engine.Data();
  for (int k = 0; k < kViews; ++k) {
    ZELImageRecord record;
    record.path = CVGString(photos[static_cast<std::size_t>(k)].string().c_str());
    record.flags = ZELPrivateData::CameraSolved;
    record.camera = CameraFromTruthFile(folder.path / ("view" + std::to_string(k) + ".json"));
    record.mask = ZELPrivateData::PackedMask(ZELPrivateData::MaskImage(0, 0));
    d.AddImage(record);
  }
  for (int k = 0; k < kViews; ++k) {
    d.LoadImage(k);
    d.LoadMaskFromImageFile(k, CVGString(photos[static_cast<std::size_t>(k)].string().c_str()));
  }
  d.LoadImage(0);  // stores the last mask

  ZELTextureData input(&d);
  hvector<ZELFloatVector3> v;
  for (const auto& p : cube.mesh.vertices)
    v.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  hvector<ZELSimpleTriangle> t;
  for (const auto& c : cube.mesh.triangles) t.push_back(ZELSimpleTriangle(c[0], c[1], c[2]));
  const ZELArrayTriangulation surface(v, t);

  using RGB8 = CVGPixelOf<CVGRGBCl, char>;
  for (int k = 0; k < kViews; ++k) {
    SCOPED_TRACE(k);
    const matfixture::Render& render = renders[static_cast<std::size_t>(k)];
    const CVGPerspectiveCameraModel camera = input.GetCamera(k);
    const CVGPerspectiveCameraModel truth = matfixture::CameraModelOf(fixtureCameras[static_cast<std::size_t>(k)]);
    for (const CVGPoint3D& X : {CVGPoint3D(0.4, 0.3, 0.6), CVGPoint3D(-0.4, -0.3, 0)}) {
      EXPECT_NEAR(camera.Project(X).x, truth.Project(X).x, 1e-9);
      EXPECT_NEAR(camera.Project(X).y, truth.Project(X).y, 1e-9);
    }
    const ZELPrivateData::MaskImage mask(input.GetMask(k));
    ASSERT_EQ(mask.Width(), W);
    ASSERT_EQ(mask.Height(), H);
    EXPECT_TRUE(std::equal(mask.cbegin(), mask.cend(), render.mask.cbegin(),
                           [](const auto& a, const auto& b) { return a.value == b.value; }));

    // The view's region holds every object pixel; its cut mask is the
    // rendered mask (255 off the object) and its colours on the object are
    // the engine's photograph, which is the rendered one but for the image
    // cache's JPEG copy, away from the object's edge.
    const int views[] = {k};
    ZELTexturer one(&input, views, views + 1, &surface, 256, false, 1, false);
    one.ComputeCanvasSize();
    ZELTexturer::RGBImage colour;
    ZELTexturer::GreyImage cut;
    one.LoadROI(colour, cut);
    const ZELTexturer::ROI& r = one.Regions()[0];
    ASSERT_EQ(cut.Width(), r.x1 - r.x0 + 1);
    ASSERT_EQ(cut.Height(), r.y1 - r.y0 + 1);
    const CVGMemoryArray2D<RGB8> photo(render.image);
    const ZELPrivateData::RGBImage engineImage(input.GetColourImage(k));
    ASSERT_EQ(engineImage.Width(), W);
    double difference = 0;
    int objectPixels = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool object = render.mask.ConstRow(y)[x].value == 0;
        const bool inside = x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
        if (object) {
          ASSERT_TRUE(inside) << x << "," << y;
        }
        if (!inside) continue;
        ASSERT_EQ(cut.GetPixel(x - r.x0, y - r.y0).value, object ? 0 : 255) << x << "," << y;
        // The background fill may also reach pixels at the object's edge.
        bool interior = object;
        for (int dy = -2; dy <= 2 && interior; ++dy)
          for (int dx = -2; dx <= 2 && interior; ++dx)
            interior = x + dx >= 0 && x + dx < W && y + dy >= 0 && y + dy < H &&
                       render.mask.ConstRow(y + dy)[x + dx].value == 0;
        if (!interior) continue;
        const RGB8 a = colour.GetPixel(x - r.x0, y - r.y0), b = photo.GetPixel(x, y);
        ASSERT_EQ(a, engineImage.GetPixel(x, y)) << x << "," << y;
        difference += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        ++objectPixels;
      }
    EXPECT_GT(objectPixels, 2000);
    EXPECT_LT(difference / (3.0 * objectPixels), 6.0);  // the cache keeps quality 75
  }

  // Every view as a perspective target over its whole photograph: the
  // triangles it weighs at all are those the fixture shows on 20 or more
  // pixels.
  std::vector<int> views(kViews);
  for (int k = 0; k < kViews; ++k) views[static_cast<std::size_t>(k)] = k;
  ZELTexturer all(&input, views.data(), views.data() + kViews, &surface, 256, false, 1, false);
  const int canvas = all.ComputeCanvasSize();
  EnsureGLCanvas(std::max(W, canvas), std::max(H, canvas));
  ZELTexturer::TargetList targets;
  for (int k = 0; k < kViews; ++k) targets.push_back(new ZELPerspTexModel(input.GetCamera(k), W, H, 1, 6, 1.0));
  all.SetTextureModels(targets);
  ASSERT_TRUE(all.BuildTextures());
  for (int k = 0; k < kViews; ++k) {
    SCOPED_TRACE(k);
    std::vector<int> pixels(12, 0);
    for (const std::int32_t id : renders[static_cast<std::size_t>(k)].triangleIds.ids)
      if (id >= 0) ++pixels[static_cast<std::size_t>(id)];
    std::set<int> shown, weighed;
    for (int i = 0; i < 12; ++i)
      if (pixels[static_cast<std::size_t>(i)] >= 20) shown.insert(i);
    double largest = 0;
    for (const auto& entry : all.VisibleTriangles()[static_cast<std::size_t>(k)]) largest = std::max(largest, entry.weight);
    for (const auto& entry : all.VisibleTriangles()[static_cast<std::size_t>(k)])
      if (entry.weight > 1e-6 * largest) weighed.insert(entry.index);
    EXPECT_EQ(shown.size(), 6u);  // the top and two sides
    EXPECT_EQ(weighed, shown);
  }
}

}  // namespace
