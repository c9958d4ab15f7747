// What the VRML writer produces, read back by an independent VRML97 reader
// (Coin): the triangles at their world positions after the file's own
// transform, and the texture URLs, which must name JPEG files that libjpeg
// decodes to the texture maps within JPEG's error.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstddef>
#include <jpeglib.h>

#include <Inventor/SbMatrix.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/VRMLnodes/SoVRMLGroup.h>
#include <Inventor/VRMLnodes/SoVRMLImageTexture.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/nodes/SoShape.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/export/ExportTestSupport.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fx = exportfixtures;
using Point = std::array<double, 3>;
using Triangle = std::array<Point, 3>;

// Checks VRML files by reading them with Coin and comparing what comes back with values worked out
// here from the engine's own data. ReadWithCoin fills a ReadScene through two traversals, one for
// triangles and one for texture URLs. ExpectedTriangles rebuilds the same triangles from the
// model, ending in Oritgt, and ExpectSameTriangles compares the two lists place by place, so order
// matters as well as position. DecodeJPEG and PSNR then judge the pictures that the URLs name.
// Coin must be initialised before any read, which the CoinReader fixture does once for the suite.
struct ReadScene {
  std::vector<Triangle> triangles;  // world positions, in file order
  std::vector<std::string> urls;    // of every ImageTexture, in file order
};

// Coin calls this once per triangle during the traversal, with data pointing at the ReadScene
// being filled. The corners are stored in the order given, because the later comparison accepts a
// rotated corner order but not a reversed one.
void CollectTriangle(void* data, SoCallbackAction* action, const SoPrimitiveVertex* a, const SoPrimitiveVertex* b,
                     const SoPrimitiveVertex* c) {
  // The matrix accumulated from the transforms above the shape; the vertex points themselves are
  // in the shape's own coordinates.
  const SbMatrix& model = action->getModelMatrix();
  Triangle t;
  const SoPrimitiveVertex* corners[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    SbVec3f world;
    model.multVecMatrix(corners[k]->getPoint(), world);
    t[k] = {world[0], world[1], world[2]};
  }
  static_cast<ReadScene*>(data)->triangles.push_back(t);
}

// A file that cannot be opened or parsed gives an empty scene, not an error. The caller notices it
// through the triangle count.
ReadScene ReadWithCoin(const std::filesystem::path& file) {
  ReadScene scene;
  SoInput input;
  if (!input.openFile(file.c_str())) return scene;
  SoVRMLGroup* root = SoDB::readAllVRML(&input);
  if (root == nullptr) return scene;
  // The root comes back with a reference count of zero. Without this reference, applying an action
  // would raise the count and drop it again, deleting the scene before the second traversal.
  root->ref();
  SoCallbackAction triangles;
  triangles.addTriangleCallback(SoShape::getClassTypeId(), CollectTriangle, &scene);
  triangles.apply(root);
  SoCallbackAction textures;
  textures.addPreCallback(
      SoVRMLImageTexture::getClassTypeId(),
      [](void* data, SoCallbackAction*, const SoNode* node) {
        const auto* texture = static_cast<const SoVRMLImageTexture*>(node);
        // A url field can hold several strings, so one node may add more than one entry. Each is
        // copied into a std::string and so outlives the node.
        for (int k = 0; k < texture->url.getNum(); ++k)
          static_cast<ReadScene*>(data)->urls.push_back(texture->url[k].getString());
        return SoCallbackAction::CONTINUE;
      },
      &scene);
  textures.apply(root);
  root->unref();
  return scene;
}

// The file's fixed transform as written: a rotation about (0.5774, 0.5774,
// 0.5774) normalised by -2.094 radians (Rodrigues).
Point Oritgt(const Point& p) {
  const double n = std::sqrt(3 * 0.5774 * 0.5774);
  const double k[3] = {0.5774 / n, 0.5774 / n, 0.5774 / n};
  const double angle = -2.094;
  const double c = std::cos(angle), s = std::sin(angle);
  const double dot = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
  const double cross[3] = {k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2], k[0] * p[1] - k[1] * p[0]};
  Point out;
  for (int i = 0; i < 3; ++i) out[i] = p[i] * c + cross[i] * s + k[i] * dot * (1 - c);
  return out;
}

// The world triangles expected of the engine's model: vertices scaled to
// metres (and, with the viewer frame given, centred and turned: rows -b,
// b x c, c), then the fixed transform; a textured model's triangles in map
// order, as many as the per-map counts cover.
std::vector<Triangle> ExpectedTriangles(const ZELPrivateData& d, const float* b = nullptr, const float* c = nullptr) {
  double low[3], high[3];
  GetVertexBounds(d.vertices, low, high);
  const double s = d.matUnitsMM / 1000.0;
  std::vector<Triangle> out;
  std::size_t count = d.triangles.size();
  // Triangles past the sum of the per-map counts are left out of the expectation; with counts 5
  // and 7 the first twelve are expected.
  if (d.textured) {
    count = 0;
    for (unsigned n : d.mapTriangleCounts) count += n;
  }
  for (std::size_t t = 0; t < count; ++t) {
    Triangle tri;
    for (int k = 0; k < 3; ++k) {
      const ZELFloatVector3& v = d.vertices[static_cast<std::size_t>(d.triangles[t][k])];
      Point w = {v.x * s, v.y * s, v.z * s};
      if (b != nullptr) {
        // The centre is that of the bounding box, not the mean of the vertices, and it is taken
        // off before scaling to metres.
        const Point centred = {(v.x - (low[0] + high[0]) / 2) * s, (v.y - (low[1] + high[1]) / 2) * s,
                               (v.z - (low[2] + high[2]) / 2) * s};
        // With b = (0, 0, -1) and c = (0, 1, 0) this row is (1, 0, 0), so a centred (x, y, z)
        // becomes (z, x, y). Oritgt then turns that into about (x, y, z) again.
        const double r1[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2], b[0] * c[1] - b[1] * c[0]};
        w = {-(centred[0] * b[0] + centred[1] * b[1] + centred[2] * b[2]),
             centred[0] * r1[0] + centred[1] * r1[1] + centred[2] * r1[2],
             centred[0] * c[0] + centred[1] * c[1] + centred[2] * c[2]};
      }
      tri[k] = Oritgt(w);
    }
    out.push_back(tri);
  }
  return out;
}

// Every read triangle against the expected one of its place, its corners in
// the same cyclic order, within 1e-5 of the model's extent.
void ExpectSameTriangles(const std::vector<Triangle>& read, const std::vector<Triangle>& expected,
                         const char* name) {
  // A fatal failure leaves only this function, so the calling test goes on. It also keeps the loop
  // below from indexing past the end of expected.
  ASSERT_EQ(read.size(), expected.size()) << name;
  double extent = 0;
  for (const Triangle& t : expected)
    for (const Point& p : t)
      for (double x : p) extent = std::max(extent, std::abs(x));
  // Relative to the largest absolute coordinate expected, so the check is equally strict for small
  // and large models.
  const double tolerance = 1e-5 * extent;
  int wrong = 0;
  for (std::size_t t = 0; t < read.size(); ++t) {
    bool matched = false;
    // Tries the three rotations of the corners. For an expected A, B, C, a read C, A, B matches at
    // shift 1, while the reversed A, C, B matches at none, so a flipped winding is caught.
    for (int shift = 0; shift < 3 && !matched; ++shift) {
      matched = true;
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
          matched = matched && std::abs(read[t][(k + shift) % 3][i] - expected[t][k][i]) <= tolerance;
    }
    // Every mismatch is counted, but only the first three are reported one by one, which keeps a
    // wholly misplaced model from flooding the log.
    if (!matched && ++wrong <= 3) ADD_FAILURE() << name << ": triangle " << t << " is not where it belongs";
  }
  EXPECT_EQ(wrong, 0) << name;
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

struct JpegFailure {
  // Must stay the first member: the error handler is handed a pointer to the manager and casts it
  // back to the whole JpegFailure.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// An empty file or a fatal libjpeg error gives a Decoded of size 0 x 0, which the callers' size
// assertions then reject.
Decoded DecodeJPEG(const std::filesystem::path& path) {
  const std::string bytes = ReadFileText(path);
  Decoded image;
  if (bytes.empty()) return image;
  jpeg_decompress_struct info;
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  // libjpeg's default handler ends the process, and a replacement must not return to the library;
  // hence the jump back to the setjmp below.
  failure.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<JpegFailure*>(common->err)->jump, 1);
  };
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return Decoded{};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Set after the header is read, which fills in the defaults, and before decompression starts,
  // which fixes the output format and size.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // Each read moves output_scanline on by the rows delivered, so the row address follows it. All
  // rows must be read before jpeg_finish_decompress, which otherwise raises an error.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.rgb.data() + static_cast<std::size_t>(info.output_scanline) * image.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

// Peak signal-to-noise ratio in decibels over all three channels. Decoded must be at least as
// large as the map, as the pixels are indexed without a check; the tests assert equal sizes first.
double PSNR(const Decoded& decoded, const fx::RGBImage& map) {
  double sum = 0;
  for (int y = 0; y < map.Height(); ++y) {
    const fx::RGBPixel* row = map.ConstRow(y);
    for (int x = 0; x < map.Width(); ++x) {
      const unsigned char* got = &decoded.rgb[(static_cast<std::size_t>(y) * decoded.width + x) * 3];
      const int channels[3] = {row[x].r, row[x].g, row[x].b};
      for (int k = 0; k < 3; ++k) sum += (got[k] - channels[k]) * (got[k] - channels[k]);
    }
  }
  const double mse = sum / (3.0 * map.Width() * map.Height());
  // Identical pictures would divide by zero, so they score a fixed 99. The tests' limit of 35
  // corresponds to a mean squared error of about 20.6, or roughly 4.5 levels per channel.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class CoinReader : public ::testing::Test {
protected:
  static void SetUpTestSuite() { SoDB::init(); }
  static void TearDownTestSuite() { SoDB::finish(); }
};

const float kEye[3] = {5.0f, -3.0f, 2.0f};
// Passed as b and c to ExpectedTriangles. They are unit vectors at right angles, so the rows built
// from them form a pure rotation.
const float kForward[3] = {0.0f, 0.0f, -1.0f};
const float kUp[3] = {0.0f, 1.0f, 0.0f};

}  // namespace

TEST_F(CoinReader, ReadsEveryGoldenFileWithItsTrianglesWhereTheyBelong) {
  struct Case {
    const char* file;
    void (*build)(ZEL&);
    bool oriented;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"tetrahedron.wrl", fx::Tetrahedron, false, {}},
      {"cube.wrl", fx::TwoMapCube, false, {"cube.0.jpg", "cube.1.jpg"}},
      {"cube-oriented.wrl", fx::TwoMapCube, true, {"cube.0.jpg", "cube.1.jpg"}},
  };
  for (const Case& c : cases) {
    ZEL engine;
    c.build(engine);
    // The stored golden file is read here, not a fresh export; the engine is built only to supply
    // the expected triangles.
    const ReadScene scene = ReadWithCoin(std::filesystem::path(TAVO_EXPORT_GOLDEN) / c.file);
    ExpectSameTriangles(scene.triangles,
                        ExpectedTriangles(engine.Data(), c.oriented ? kForward : nullptr, c.oriented ? kUp : nullptr),
                        c.file);
    EXPECT_EQ(scene.urls, c.urls) << c.file;
  }
}

TEST_F(CoinReader, ReadsATwentyThousandTriangleTexturedExportAndItsTextures) {
  ScratchFolder scratch("tavo-coin");
  ZEL engine;
  // The two maps have opposite proportions, so pictures written under each other's names would
  // fail the size assertions.
  fx::TexturedGrid(engine, 100, {fx::SmoothMap(128, 96, 0), fx::SmoothMap(96, 128, 1)});
  ASSERT_EQ(engine.Data().triangles.size(), 20000u);
  ZELExportRequest request;
  request.OutputPath = scratch.path / "grid.wrl";
  request.TexturePath = scratch.path / "grid.jpg";
  request.TypeWord = 1;
  engine.ExportModel(request);

  const ReadScene scene = ReadWithCoin(request.OutputPath);
  ExpectSameTriangles(scene.triangles, ExpectedTriangles(engine.Data()), "grid.wrl");
  // Two maps turn the requested grid.jpg into numbered names. This check is fatal because the loop
  // below uses the position of a URL as the index of its map.
  ASSERT_EQ(scene.urls, (std::vector<std::string>{"grid.0.jpg", "grid.1.jpg"}));
  for (std::size_t i = 0; i < scene.urls.size(); ++i) {
    const Decoded decoded = DecodeJPEG(scratch.path / scene.urls[i]);
    const fx::RGBImage& map = std::as_const(engine.Data().textureMaps)[i];
    ASSERT_EQ(decoded.width, map.Width()) << scene.urls[i];
    ASSERT_EQ(decoded.height, map.Height()) << scene.urls[i];
    EXPECT_GE(PSNR(decoded, map), 35.0) << scene.urls[i];
  }
}

// An export onto a symbolic link into another folder: the model is written
// through the link, and the maps it names lie beside it in that folder;
// nothing is written beside the link.
TEST_F(CoinReader, AModelWrittenThroughALinkFindsItsMapsInItsOwnFolder) {
  ScratchFolder scratch("tavo-coin");
  const LinkedExportTarget target(scratch.path, ".wrl");
  ZEL engine;
  fx::TexturedGrid(engine, 6, {fx::SmoothMap(32, 24, 0), fx::SmoothMap(24, 32, 1)});
  ZELExportRequest request;
  request.OutputPath = target.link;
  request.TexturePath = target.texture;
  request.TypeWord = 1;
  engine.ExportModel(request);

  // Fails if the export replaced the link with a regular file instead of writing through it.
  EXPECT_TRUE(std::filesystem::is_symlink(target.link));
  EXPECT_EQ(target.LinkFolderNames(), std::vector<std::string>{"x.wrl"});
  const ReadScene scene = ReadWithCoin(target.file);
  ASSERT_EQ(scene.urls, (std::vector<std::string>{"x.0.jpg", "x.1.jpg"}));
  for (std::size_t i = 0; i < scene.urls.size(); ++i) {
    // The URLs are bare file names, so they are looked up in the folder of the real file, not that
    // of the link.
    const Decoded decoded = DecodeJPEG(target.fileFolder / scene.urls[i]);
    const fx::RGBImage& map = std::as_const(engine.Data().textureMaps)[i];
    ASSERT_EQ(decoded.width, map.Width()) << scene.urls[i];
    ASSERT_EQ(decoded.height, map.Height()) << scene.urls[i];
    EXPECT_GE(PSNR(decoded, map), 35.0) << scene.urls[i];
  }
  // The whole list is compared, so a leftover extra file fails as surely as a missing map.
  EXPECT_EQ(target.FileFolderNames(), (std::vector<std::string>{"own.wrl", "x.0.jpg", "x.1.jpg"}));
}
