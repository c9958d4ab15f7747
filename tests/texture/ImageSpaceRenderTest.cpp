// The model's coverage in image space: RenderVisibilityImage and
// RenderTriangleIds against the fixture renderer's triangle-id images and
// object masks of the same scenes, the crop clamped at the image's edges,
// a canvas too small for the view, the far plane, deleted triangles and a
// vertex behind the camera; and the copy of an RGB image into a 24-bit
// bitmap, read back by the BMP reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "RenderModelFixture.h"
#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "imaging/CDIBSection.h"
#include "imaging/CVGImageIO.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/FileText.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"
#include "texture/ZELGLCoverageRenderer.h"
#include "texture/ZELPerspTexModel.h"
#include "TextureImages.h"

namespace {

using GreyImage = CVGMemoryArray2D<char>;


// Where a rendered coverage disagrees with the truth, and how many of those
// pixels lie farther than the band from the truth's outline (a pixel lies
// within the band when some pixel at most band pixels away, rows and columns,
// has the other truth value).
struct Disagreement {
  long total = 0;
  long offOutline = 0;
  long covered = 0;  // truth pixels on the object
};

Disagreement Compare(const GreyImage& rendered, int foreground, int background,
                     const std::function<bool(int, int)>& truth, int band) {
  const int w = rendered.Width(), h = rendered.Height();
  Disagreement d;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool object = truth(x, y);
      d.covered += object;
      // Values in between (a scaled-up read-back) count for the nearer end.
      const int v = teximg::ByteAt(rendered, x, y);
      const bool drawn = std::abs(v - foreground) < std::abs(v - background);
      if (drawn == object) continue;
      ++d.total;
      bool nearOutline = false;
      for (int dy = -band; dy <= band && !nearOutline; ++dy)
        for (int dx = -band; dx <= band && !nearOutline; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx >= 0 && yy >= 0 && xx < w && yy < h && truth(xx, yy) != object) nearOutline = true;
        }
      d.offOutline += !nearOutline;
    }
  return d;
}

void WriteOff(const TestMesh& mesh, const std::filesystem::path& path) {
  std::ofstream out(path);
  out.imbue(std::locale::classic());
  out.precision(9);
  out << "OFF\n" << mesh.vertices.size() << ' ' << mesh.triangles.size() << " 0\n";
  for (const ZELFloatVector3& v : mesh.vertices) out << v.x << ' ' << v.y << ' ' << v.z << '\n';
  for (const ZELSimpleTriangle& t : mesh.triangles) out << "3 " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
}

// An axis-aligned box of twelve outward triangles.
TestMesh BoxMesh(const float lo[3], const float hi[3]) {
  TestMesh m;
  for (int k = 0; k < 8; ++k)
    m.vertices.push_back({(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]});
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    m.triangles.push_back({f[0], f[1], f[2]});
    m.triangles.push_back({f[0], f[2], f[3]});
  }
  return m;
}

// A scene written by the fixture renderer: the mesh as placed, the camera of
// the truth, the triangle met through every pixel's (c + 0.5, r + 0.5) and
// the object mask by pixel centres.
struct RenderedScene {
  TestMesh mesh;  // world coordinates
  CVGPerspectiveCameraModel camera;
  int width = 0, height = 0;
  matfixture::TriangleIdImage ids;
  GreyImage objectMask;  // 255 object, 0 elsewhere
  bool touchesBorder = false;
};

RenderedScene RenderWithTool(const TestMesh& mesh, double scale, const std::array<double, 3>& offset,
                             const std::string& view) {
  ScratchFolder folder("tavo-image-space");
  const std::filesystem::path off = folder.path / "mesh.off";
  WriteOff(mesh, off);
  std::ostringstream command;
  command.imbue(std::locale::classic());
  command << TAVO_RENDER_FIXTURE << " '" << (folder.path / "view.png").string() << "' --size 320x240 --focal 300 "
          << view << " --supersample 1 --mesh '" << off.string() << ',' << scale << ',' << offset[0] << ','
          << offset[1] << ',' << offset[2] << "' --object-mask '" << (folder.path / "object.pgm").string()
          << "' --triangle-ids '" << (folder.path / "ids.tif").string() << "' --truth '"
          << (folder.path / "truth.json").string() << "'";
  const ToolRun run = RunTool(command.str());
  if (run.status != 0) throw std::runtime_error("render-fixture failed: " + command.str());

  const tooljson::Value truth = tooljson::Parse(ReadFileText(folder.path / "truth.json"));
  RenderedScene scene;
  scene.width = truth["width"].Int();
  scene.height = truth["height"].Int();
  const tooljson::Value& K = truth["K"];
  double R[9], t[3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R[r + 3 * c] = truth["R"][r][c].Number();
    t[r] = truth["t"][r].Number();
  }
  scene.camera = CVGPerspectiveCameraModel(
      CVGEuclideanTransformation3D(R, t),
      CVGIntrinsicMatrix(K[0][0].Number(), K[1][1].Number(), K[0][2].Number(), K[1][2].Number()));
  scene.ids = matfixture::ReadTriangleIds(folder.path / "ids.tif");
  scene.objectMask = GreyImage(CVGImageIO::Load(folder.path / "object.pgm"));
  for (const ZELFloatVector3& v : mesh.vertices)
    scene.mesh.vertices.push_back({static_cast<float>(v.x * scale + offset[0]),
                                   static_cast<float>(v.y * scale + offset[1]),
                                   static_cast<float>(v.z * scale + offset[2])});
  scene.mesh.triangles = mesh.triangles;
  for (int x = 0; x < scene.width; ++x)
    scene.touchesBorder |= scene.ids.At(x, 0) >= 0 || scene.ids.At(x, scene.height - 1) >= 0;
  for (int y = 0; y < scene.height; ++y)
    scene.touchesBorder |= scene.ids.At(0, y) >= 0 || scene.ids.At(scene.width - 1, y) >= 0;
  return scene;
}

// Two scenes made once: a box wholly in view, and a 20480-triangle sphere
// that the image's top and left edges cut (so the crop is clamped).
const RenderedScene& BoxScene() {
  static const RenderedScene scene = [] {
    const float lo[3] = {-0.3f, -0.25f, 0.0f}, hi[3] = {0.3f, 0.25f, 0.6f};
    return RenderWithTool(BoxMesh(lo, hi), 1.0, {0, 0, 0}, "--distance 3");
  }();
  return scene;
}

const RenderedScene& CutSphereScene() {
  static const RenderedScene scene =
      RenderWithTool(Icosphere(5), 0.5, {0, 0, 0.5}, "--distance 3 --target 0.3,1.7");
  return scene;
}

class ImageSpaceRender : public RenderModelTest {};

// The coverage through the optimiser's interface samples the camera's pixel
// centres: it equals the object mask by pixel centres. A render model of
// the whole photograph samples where OpenGL puts its fragment centres: it
// equals the triangles met through the pixels' (c + 0.5, r + 0.5). Each
// parts from its truth only where a sample grazes an edge, and each agrees
// with the other truth except within 1 pixel of the outline.
TEST_F(ImageSpaceRender, CoverageEqualsTheRenderersTrianglesAndObjectMask) {
  struct Case {
    const char* name;
    const RenderedScene& (*scene)();
    bool cut;
  };
  const Case cases[] = {{"box", BoxScene, false}, {"cut sphere", CutSphereScene, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderedScene& scene = c.scene();
    ASSERT_EQ(scene.touchesBorder, c.cut);
    auto byIds = [&](int x, int y) { return scene.ids.At(x, y) >= 0; };
    auto byMask = [&](int x, int y) { return teximg::ByteAt(scene.objectMask, x, y) != 0; };

    std::unique_ptr<ZELCoverageRenderer> renderer = std::make_unique<ZELGLCoverageRenderer>();
    GreyImage visibility(3, 3);
    renderer->RenderCoverage(scene.camera, scene.width, scene.height, scene.mesh.vertices,
                             scene.mesh.triangles, visibility, 1, 0);
    EXPECT_FALSE(HasGLCanvas()) << "the visibility image leaves no canvas behind";
    ASSERT_EQ(visibility.Width(), scene.width);
    ASSERT_EQ(visibility.Height(), scene.height);

    EnsureGLCanvas(scene.width, scene.height);
    ZELPerspTexModel model(scene.camera, scene.width, scene.height, 0.01, 100.0, 1.0);
    GreyImage ids(scene.width, scene.height);
    RenderTriangleIds(&model, scene.mesh.vertices, scene.mesh.triangles, ids, 0, 255);
    ASSERT_EQ(ids.Width(), scene.width);
    ASSERT_EQ(ids.Height(), scene.height);

    struct Output {
      const char* name;
      const GreyImage* image;
      int foreground, background;
      std::function<bool(int, int)> truth, other;
    };
    for (const Output& o : {Output{"visibility image", &visibility, 0, 1, byMask, byIds},
                            Output{"render model", &ids, 255, 0, byIds, byMask}}) {
      SCOPED_TRACE(o.name);
      for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x) {
          const int v = teximg::ByteAt(*o.image, x, y);
          ASSERT_TRUE(v == o.foreground || v == o.background) << x << ',' << y << ": " << v;
        }
      const Disagreement own = Compare(*o.image, o.foreground, o.background, o.truth, 1);
      const Disagreement other = Compare(*o.image, o.foreground, o.background, o.other, 1);
      std::printf("%s, %s: %ld of %ld pixels differ from its own truth, %ld from the other\n", c.name, o.name,
                  own.total, own.covered, other.total);
      EXPECT_GT(own.covered, 2000);
      EXPECT_EQ(own.offOutline, 0);
      // Rasterisation and the ray cast may part only where a pixel's sample
      // grazes an edge.
      EXPECT_LT(own.total, own.covered / 100 + 5);
      EXPECT_EQ(other.offOutline, 0);
    }
  }
}

// A canvas capped below the model's part of the view draws it at zoom 1/2 and scales the
// read-back up: the coverage lands in the same place, within 2 pixels of the
// outline.
TEST_F(ImageSpaceRender, SmallCanvasScalesTheCoverageUpInPlace) {
  const RenderedScene& scene = CutSphereScene();
  SetGLCanvasSizeCap(64);
  GreyImage out;
  RenderVisibilityImage(scene.camera, scene.width, scene.height, scene.mesh.vertices,
                        scene.mesh.triangles, out, 255, 0);
  ASSERT_EQ(out.Width(), scene.width);
  ASSERT_EQ(out.Height(), scene.height);
  const Disagreement d = Compare(out, 0, 255, [&](int x, int y) { return scene.ids.At(x, y) >= 0; }, 2);
  EXPECT_GT(d.covered, 2000);
  EXPECT_EQ(d.offOutline, 0);
}

CVGPerspectiveCameraModel CameraAt(double distance) {
  return LookAtCamera(CVGPoint3D(0, 0, distance), CVGPoint3D(0, 0, 0), CVGVector3(0, 1, 0), 800, 800,
                      99.5, 74.5);
}

long Count(const GreyImage& image, int value) {
  long n = 0;
  for (const auto* p = image.cbegin(); p != image.cend(); ++p) n += static_cast<std::uint8_t>(p->value) == value;
  return n;
}

// A sphere within the far plane, beyond it, with every triangle deleted and
// wholly outside the image, on a unit sphere in a 200 x 150 view: odd grey
// values show that both the background and the object's value reach the
// image.
TEST_F(ImageSpaceRender, FarPlaneDeletedTrianglesAndBoxesOutsideTheImage) {
  const TestMesh sphere = Icosphere(2);
  hvector<ZELSimpleTriangle> deleted = sphere.triangles;
  for (ZELSimpleTriangle& t : deleted.Write()) t[0] = -1;
  hvector<ZELFloatVector3> aside;  // the sphere 40 units to the side
  for (const ZELFloatVector3& v : sphere.vertices) aside.push_back({v.x + 40.0f, v.y, v.z});

  struct Case {
    const char* name;
    double distance;
    const hvector<ZELFloatVector3>& vertices;
    const hvector<ZELSimpleTriangle>& triangles;
    bool drawn;
  };
  const Case cases[] = {
      {"90 units: drawn", 90.0, sphere.vertices, sphere.triangles, true},
      {"150 units: beyond the far plane", 150.0, sphere.vertices, sphere.triangles, false},
      {"every triangle deleted", 20.0, sphere.vertices, deleted, false},
      {"wholly outside the image", 20.0, aside, sphere.triangles, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int created = GLCanvasTesting::CreationCount();
    GreyImage out(200, 150);
    RenderVisibilityImage(CameraAt(c.distance), 200, 150, c.vertices, c.triangles, out, 7, 200);
    ASSERT_EQ(out.Width(), 200);
    ASSERT_EQ(out.Height(), 150);
    if (c.drawn) {
      // A disc of radius 800 / 90 pixels about the centre.
      EXPECT_NEAR(Count(out, 200), std::numbers::pi * (800.0 / 90) * (800.0 / 90), 40.0);
      EXPECT_EQ(Count(out, 200) + Count(out, 7), 200 * 150);
      EXPECT_EQ(teximg::ByteAt(out, 100, 75), 200);
    } else {
      EXPECT_EQ(Count(out, 7), 200 * 150);
    }
    if (c.vertices.SharesBodyWith(aside)) {
      EXPECT_EQ(GLCanvasTesting::CreationCount(), created) << "nothing to draw, no canvas";
    }
    EXPECT_FALSE(HasGLCanvas());
  }
}

// Deleting some triangles draws exactly what the list without them draws.
TEST_F(ImageSpaceRender, DeletedTrianglesAreSkipped) {
  const TestMesh sphere = Icosphere(2);
  hvector<ZELSimpleTriangle> some = sphere.triangles, kept;
  for (std::size_t k = 0; k < some.size(); ++k) {
    if (k % 3 == 0) some.Write()[k][0] = -1;
    else kept.push_back(sphere.triangles[k]);
  }
  GreyImage withDeleted, without;
  RenderVisibilityImage(CameraAt(5.0), 200, 150, sphere.vertices, some, withDeleted, 0, 1);
  RenderVisibilityImage(CameraAt(5.0), 200, 150, sphere.vertices, kept, without, 0, 1);
  EXPECT_GT(Count(without, 1), 1000);
  EXPECT_LT(Count(without, 1), Count(withDeleted, 0) + Count(withDeleted, 1));
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(teximg::ByteAt(withDeleted, x, y), teximg::ByteAt(without, x, y)) << x << ',' << y;
}

// Any vertex of the list behind the camera, even one no triangle uses,
// throws the camera's exception before the image or the canvas is touched;
// a triangle naming a vertex outside the list is refused.
TEST_F(ImageSpaceRender, VertexBehindTheCameraAndBadIndicesThrow) {
  TestMesh sphere = Icosphere(1);
  hvector<ZELFloatVector3> behind = sphere.vertices;
  behind.push_back({0.0f, 0.0f, 30.0f});  // the camera stands at z = 20
  GreyImage out(5, 4);
  const int created = GLCanvasTesting::CreationCount();
  try {
    RenderVisibilityImage(CameraAt(20.0), 200, 150, behind, sphere.triangles, out, 1, 0);
    FAIL() << "no exception";
  } catch (const CVGPointBehindCameraException& e) {
    EXPECT_STREQ(e.what(), "CVGProjectiveImagingCalibratedCameraModel::Project");
  }
  EXPECT_EQ(out.Width(), 5);
  EXPECT_EQ(GLCanvasTesting::CreationCount(), created);

  hvector<ZELSimpleTriangle> bad = sphere.triangles;
  bad.Write()[3][2] = static_cast<int>(sphere.vertices.size());
  EXPECT_EQ(ThrownMessage([&] {
              RenderVisibilityImage(CameraAt(20.0), 200, 150, sphere.vertices, bad, out, 1, 0);
            }),
            "RenderTriangleIds: vertex index out of range");
  EXPECT_FALSE(HasGLCanvas());
}

// What RenderTriangleIds asks of a render model: clear to the background
// grey, draw flat in the foreground grey, hand every kept triangle its
// running index over the drawn ones.
class RecordingModel : public ZELTextureRenderModel {
public:
  void Clear() override {}
  void ClearToColour(int colour) override { clearColour = colour; }
  void SetSourceGreyImage(const ZELGreyImage&) override {}
  void SetSourceColourImage(const ZELColourImage&) override {}
  void SetProjectedSourceGreyImage(const ZELGreyImage&, const double*) override {}
  void SetProjectedSourceColourImage(const ZELColourImage&, const double*) override {}
  void BeginSolidColour(int colour) override { solidColour = colour; }
  void BeginDepthOnly() override {}
  void BeginDepthTestedDrawing() override {}
  void BeginTriangles() override {}
  void SetGreyColour(double) override {}
  void SetColour(int colour) override { drawColour = colour; }
  void DrawTexturedTriangle(const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&, const CVGPoint2D&,
                            const CVGPoint2D&, const CVGPoint2D&, int) override {}
  void DrawTriangleWithId(const CVGPoint3D& p0, const CVGPoint3D&, const CVGPoint3D&, int triangle) override {
    keys.push_back(triangle);
    firstX.push_back(p0.x);
  }
  void EndTriangles() override {}
  void BeginLines(int) override {}
  void DrawLine(const CVGPoint3D&, const CVGPoint3D&) override {}
  void EndLines() override {}
  void ReadColourImage(ZELColourImage&) override {}
  void ReadIndexImage(ZELGreyImage& image) override {
    // A half-size read-back, as from a canvas too small for the target.
    image = ZELGreyImage(4, 3);
    for (auto& p : image) p.value = static_cast<char>(200);
  }
  void BeginVisibilityPass() override {}
  double GetTriangleWeight(const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&, int, double) override {
    return 0.0;
  }
  bool ProjectToTexture(int, const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&, CVGPoint2D*) override {
    return false;
  }
  void ProjectToImage(int, const CVGPoint3D&, const CVGPoint3D&, const CVGPoint3D&, CVGPoint2D*) override {}
  bool IsLinear() override { return true; }
  double GetZoom() override { return 0.5; }
  int GetWidth() override { return 8; }
  int GetHeight() override { return 6; }

  int clearColour = -1, solidColour = -1, drawColour = -1;
  std::vector<int> keys;
  std::vector<double> firstX;
};

TEST_F(ImageSpaceRender, RenderModelSeesRunningIndicesAndGreyColours) {
  hvector<ZELFloatVector3> vertices;
  for (int k = 0; k < 6; ++k) vertices.push_back({static_cast<float>(k), 0.0f, 1.0f});
  hvector<ZELSimpleTriangle> triangles;
  triangles.push_back({-1, 1, 2});
  triangles.push_back({1, 2, 3});
  triangles.push_back({-1, 0, 0});
  triangles.push_back({4, 5, 0});
  triangles.push_back({5, 0, 1});
  RecordingModel model;
  EnsureGLCanvas(64, 64);  // the read-back is scaled up on the canvas
  GreyImage out(8, 6);
  RenderTriangleIds(&model, vertices, triangles, out, 7, 200);
  EXPECT_EQ(model.clearColour, 0x070707);
  EXPECT_EQ(model.solidColour, 0xC8C8C8);
  EXPECT_EQ(model.drawColour, 0xC8C8C8);
  EXPECT_EQ(model.keys, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(model.firstX, (std::vector<double>{1.0, 4.0, 5.0}));
  ASSERT_EQ(out.Width(), 8);
  ASSERT_EQ(out.Height(), 6);
  EXPECT_EQ(Count(out, 200), 8 * 6);
}

// A BMP file of the bitmap's rows behind the two headers (file and 40-byte
// information header), as the clipboard's packed bitmap plus a file header.
void WriteBmp(const CDIBSection& dib, const std::filesystem::path& path) {
  const std::uint32_t rows = static_cast<std::uint32_t>(dib.Stride() * dib.Height());
  std::vector<std::uint8_t> bytes(54, 0);
  auto put = [&](std::size_t at, std::uint32_t value, int size) {
    for (int k = 0; k < size; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put(2, 54 + rows, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<std::uint32_t>(dib.Width()), 4);
  put(22, static_cast<std::uint32_t>(dib.Height()), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, rows, 4);
  bytes.insert(bytes.end(), dib.Bits(), dib.Bits() + rows);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Row and byte order, read back by the BMP reader: the copy is the image.
// A bitmap attached to caller memory is made anew (the memory untouched); one
// that owns pixels of the right size is written in place.
TEST(CopyRGBImageToDIB, RowsAndChannelsReadBackAsTheImage) {
  using RGB8 = CVGPixelOf<CVGRGBCl, char>;
  ScratchFolder folder("tavo-copy-dib");
  for (const int width : {1, 5, 6}) {
    SCOPED_TRACE(width);
    CVGMemoryArray2D<RGB8> image(width, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < width; ++x)
        image.Row(y)[x] = RGB8(static_cast<std::uint8_t>(30 * x + 1), static_cast<std::uint8_t>(50 * y + 2),
                               static_cast<std::uint8_t>(255 - 20 * x - 40 * y));
    std::vector<std::uint8_t> callerMemory(40 + 4 * CDIBSection::StrideFor(width), 0xAB);
    std::fill(callerMemory.begin(), callerMemory.begin() + 40, 0);
    callerMemory[0] = 40;
    callerMemory[4] = static_cast<std::uint8_t>(width);
    callerMemory[8] = 4;
    CDIBSection dib;
    dib.AttachPackedDIB(callerMemory.data(), callerMemory.size());
    EXPECT_EQ(CopyRGBImageToDIB(image, dib), 4);
    EXPECT_TRUE(dib.OwnsPixels());
    EXPECT_EQ(dib.BitCount(), 24);
    EXPECT_EQ(std::count(callerMemory.begin() + 40, callerMemory.end(), 0xAB),
              static_cast<long>(callerMemory.size()) - 40);
    const std::uint8_t* bits = dib.Bits();
    EXPECT_EQ(CopyRGBImageToDIB(image, dib), 4);
    EXPECT_EQ(dib.Bits(), bits);

    const std::filesystem::path path = folder.path / ("copy" + std::to_string(width) + ".bmp");
    WriteBmp(dib, path);
    const CVGMemoryArray2D<RGB8> back(CVGImageIO::Load(path));
    ASSERT_EQ(back.Width(), width);
    ASSERT_EQ(back.Height(), 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < width; ++x) EXPECT_EQ(back.ConstRow(y)[x], image.ConstRow(y)[x]) << x << ',' << y;
  }
}

}  // namespace
