// The model-view tool on projects the engine saves: the coverage mask of an
// image's camera against the fixture renderer's object mask and in every
// format the image writer takes, the synthetic view of a textured model, and
// its command line.

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"
#include "TextureImages.h"

#ifdef TAVO_MODEL_VIEW

namespace {

using GreyImage = CVGMemoryArray2D<char>;

// Single quotes keep a path with spaces as one argument in the shell command. The path must not
// contain a single quote itself.
std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A box seen by one solved camera, saved as folder/box.zel; the fixture
// renderer's object mask of the same view (0 on the object).
matfixture::Render SaveBoxProject(const std::filesystem::path& folder, int W, int H) {
  matfixture::Scene scene;
  scene.width = W;
  scene.height = H;
  scene.camera = matfixture::LookAtCamera(W, H, 260, 35, 30, 0, 3.0);
  scene.supersampling = 1;
  matfixture::MeshObject box;
  // The bits of k choose the corner: bit 0 the side in x, bit 1 in y and bit 2 in z. Corner 5 is
  // (0.4, -0.3, 0.5).
  for (int k = 0; k < 8; ++k)
    box.mesh.vertices.push_back({(k & 1) ? 0.4 : -0.4, (k & 2) ? 0.3 : -0.3, (k & 4) ? 0.5 : 0.0});
  // The corners of a face run counter-clockwise as seen from outside the box. For the bottom, 0,
  // 2, 3, 1 gives a normal that points down. Cutting along the line from the first to the third
  // corner keeps that order in both triangles.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    box.mesh.triangles.push_back({f[0], f[1], f[2]});
    box.mesh.triangles.push_back({f[0], f[2], f[3]});
  }
  scene.meshes.push_back(box);
  matfixture::Render truth = matfixture::RenderScene(scene);

  ZEL engine;
  ZELPrivateData& d = engine.Data();
  // The project gets the same vertices and triangles that were rendered above, with the
  // coordinates narrowed to float. The two masks can be compared only as long as both shapes and
  // cameras stay the same.
  for (const auto& v : box.mesh.vertices)
    d.vertices.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
  for (const auto& t : box.mesh.triangles) d.triangles.push_back({t[0], t[1], t[2]});
  d.hasModel = true;
  // The image is added before its camera, mask and flags are set at index 0. No picture is written
  // under this name here.
  engine.AddImage("view.png");
  d.cameras[0] = matfixture::CameraModelOf(scene.camera);
  d.masks[0] = ZELPrivateData::PackedMask(truth.mask);
  // The flags have to agree with the two lines above: one announces the solved camera, the other
  // the mask.
  d.flags[0] = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
  engine.SaveProject(folder / "box.zel");
  return truth;
}

TEST(ModelViewTool, CoverageOfAnImagesCameraIsTheRenderersObjectMask) {
  ScratchFolder scratch("tavo-model-view");
  const int W = 240, H = 180;
  const matfixture::Render truth = SaveBoxProject(scratch.path, W, H);

  const std::filesystem::path out = scratch.path / "coverage.pgm";
  const ToolRun run =
      RunTool(std::string(TAVO_MODEL_VIEW) + " " + Quote(scratch.path / "box.zel") + " --image 0 " + Quote(out));
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value result = tooljson::Parse(run.out);
  EXPECT_EQ(result["size"][0].Int(), W);
  EXPECT_EQ(result["size"][1].Int(), H);
  // The canvas may be wider than the image, so just a lower bound is checked.
  EXPECT_GE(result["canvas"][0].Int(), W);
  EXPECT_GE(result["ms"].Number(), 0.0);
  const GreyImage coverage(CVGImageIO::Load(out));
  // The loop below reads both masks at the same x and y, so a coverage of another size has to stop
  // the test first.
  ASSERT_EQ(coverage.Width(), W);
  ASSERT_EQ(coverage.Height(), H);
  long covered = 0, wrong = 0, object = 0, differing = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The two masks use opposite values: the tool marks the object with 255, the renderer marks
      // it with 0.
      const bool drawn = teximg::ByteAt(coverage, x, y) == 255, inTruth = teximg::ByteAt(truth.mask, x, y) == 0;
      covered += drawn;
      object += inTruth;
      if (drawn == inTruth) continue;
      ++differing;
      // A differing pixel is excused if a pixel in the 3 by 3 block around it has the other value
      // in the renderer's mask, which means that it touches the outline. The block is cut off at
      // the image border. A difference farther inside or outside counts as wrong.
      bool nearOutline = false;
      for (int v = std::max(0, y - 1); v <= std::min(H - 1, y + 1); ++v)
        for (int u = std::max(0, x - 1); u <= std::min(W - 1, x + 1); ++u) nearOutline |= (teximg::ByteAt(truth.mask, u, v) == 0) != inTruth;
      wrong += !nearOutline;
    }
  // Two empty masks would agree perfectly, so the object has to fill a fair number of pixels.
  EXPECT_GT(object, 3000);
  EXPECT_EQ(wrong, 0);
  // Both sample the pixel centres: they part only where a centre grazes an
  // edge.
  std::printf("coverage mask: %ld of %ld object pixels differ from the object mask\n", differing, object);
  // One percent of the object plus 5 pixels: an object of 5000 pixels may differ in fewer than 55.
  EXPECT_LT(differing, object / 100 + 5);
  EXPECT_EQ(result["covered"].Number(), static_cast<double>(covered));
}

// An 8-bit image as a reader other than ours gives it back: samples row by
// row from the top, channels per pixel.
struct Decoded {
  // The zeros double as the sign of failure. A reader that cannot make sense of its file returns
  // an empty Decoded, and the check of the channel count then fails.
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> samples;
};

// A file that cannot be opened gives an empty vector, which the readers turn down by its size or
// its header.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Four bytes, lowest first: 54, 0, 0, 0 is 54. Reading past the end throws. The top byte is made
// unsigned before the shift, since a value of 128 or more would otherwise run into the sign bit of
// an int.
std::uint32_t LE(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

// P5 or P6 with a maximum of 255, as the format lays it down.
Decoded ReadAnymap(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> b = FileBytes(path);
  Decoded d;
  char magic[3] = {};
  int maxval = 0, used = 0;
  // The header is copied into a string so that sscanf finds a terminating zero. The first 40 bytes
  // are enough for it, and the copy leaves most of the pixel data out.
  const std::string head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(b.size(), 40)));
  // %n stores how many characters were read and does not count towards the 4 results. A header
  // with a comment line fails here and gives an empty result.
  if (std::sscanf(head.c_str(), "%2s %d %d %d%n", magic, &d.width, &d.height, &maxval, &used) != 4 || maxval != 255)
    return {};
  d.channels = std::string(magic) == "P6" ? 3 : 1;
  // One whitespace character separates the maximum from the samples. For "P5", "96 72" and "255"
  // on lines of their own, used is 12, byte 12 is the line break and the samples start at byte 13.
  d.samples.assign(b.begin() + used + 1, b.end());
  return d;
}

// A 24-bit BMP: bottom-up rows of blue, green, red, padded to 4 bytes.
Decoded ReadBmp(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> b = FileBytes(path);
  // The size is checked first because the plain indexing after it does no check of its own.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || b[28] != 24) return {};
  Decoded d{static_cast<int>(LE(b, 18)), static_cast<int>(LE(b, 22)), 3, {}};
  // Rounds the row up to a multiple of 4 bytes: a width of 5 takes 15 bytes and is stored in 16,
  // while a width of 96 takes 288 and needs no padding.
  const std::size_t stride = (3 * static_cast<std::size_t>(d.width) + 3) / 4 * 4;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      // The pixel data starts at the offset stored at byte 10. Row 0 of the result is the last row
      // in the file, so with a height of 72 it is read from stored row 71.
      const std::size_t at = LE(b, 10) + stride * static_cast<std::size_t>(d.height - 1 - y) + 3 * static_cast<std::size_t>(x);
      // Swaps blue, green, red into red, green, blue. A file that is too short for its stated size
      // throws here.
      d.samples.insert(d.samples.end(), {b.at(at + 2), b.at(at + 1), b.at(at)});
    }
  return d;
}

// The raw image file: a 32-byte header (colour class, precision, width,
// height at 16, 20, 24, 28), then the pixels.
Decoded ReadRaw(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> b = FileBytes(path);
  // The length check has to come first, since the 13 signature bytes and the header fields are
  // read without asking again.
  if (b.size() < 32 || std::string(b.begin(), b.begin() + 13) != "ZODERERUVARO\n" || LE(b, 20) != 1) return {};
  return {static_cast<int>(LE(b, 24)), static_cast<int>(LE(b, 28)), LE(b, 16) == 3 ? 3 : 1, {b.begin() + 32, b.end()}};
}

Decoded ReadThroughLibpng(const std::filesystem::path& path) {
  png_image image{};
  // libpng's simplified interface wants the structure zeroed and the version set before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // The format is set after the header is read and before the pixels are, which makes libpng
  // convert to 8-bit RGB. The buffer size depends on the format, so the resize has to follow it.
  image.format = PNG_FORMAT_RGB;
  Decoded d{static_cast<int>(image.width), static_cast<int>(image.height), 3, {}};
  d.samples.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.samples.data(), 0, nullptr)) return {};
  return d;
}

Decoded ReadThroughLibtiff(const std::filesystem::path& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return {};
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  // The orientation is asked for because libtiff's plain RGBA call puts the bottom row first,
  // while Decoded starts at the top.
  const bool read = TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
  // Closed before the result is looked at, so that a failed read does not leave the file open.
  TIFFClose(tif);
  if (!read) return {};
  Decoded d{static_cast<int>(width), static_cast<int>(height), 3, {}};
  // A raster word packs four 8-bit samples, and the macros take them out whatever the byte order.
  // The alpha value is dropped.
  for (std::uint32_t word : raster) d.samples.insert(d.samples.end(), {static_cast<std::uint8_t>(TIFFGetR(word)), static_cast<std::uint8_t>(TIFFGetG(word)), static_cast<std::uint8_t>(TIFFGetB(word))});
  return d;
}

// The manager has to stay the first member: the error handler gets a pointer to it and casts that
// back to the whole structure.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's own handler ends the process, and a handler put in its place must not return. This one
// jumps back into DecodeJpeg, so it may run only while that function is still active.
void JpegErrorExit(j_common_ptr codec) { std::longjmp(reinterpret_cast<JpegFailure*>(codec->err)->jump, 1); }

// Decoded to RGB; the decoder's state lives outside the guarded frame.
bool DecodeJpeg(jpeg_decompress_struct& codec, JpegFailure& failure, std::FILE* file, Decoded& d) {
  // The error manager is in place before the decoder is created, because creating it can already
  // report an error.
  codec.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JpegErrorExit;
  // Returns 0 when first reached and 1 when an error jumps back. The jump runs no destructors, so
  // no object that needs one should be added to this function below this line.
  if (setjmp(failure.jump) != 0) return false;
  jpeg_create_decompress(&codec);
  jpeg_stdio_src(&codec, file);
  jpeg_read_header(&codec, TRUE);
  // Reading the header sets a default colour space, so this has to come after it, and before the
  // start of decoding, which settles the output size used below.
  codec.out_color_space = JCS_RGB;
  jpeg_start_decompress(&codec);
  d.width = static_cast<int>(codec.output_width);
  d.height = static_cast<int>(codec.output_height);
  d.channels = 3;
  d.samples.resize(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height) * 3);
  while (codec.output_scanline < codec.output_height) {
    // The decoder advances output_scanline as it delivers rows, so the target row follows from it
    // and the loop needs no counter.
    JSAMPROW row = d.samples.data() + static_cast<std::size_t>(codec.output_scanline) * static_cast<std::size_t>(d.width) * 3;
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  return true;
}

Decoded ReadThroughLibjpeg(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  jpeg_decompress_struct codec{};
  JpegFailure failure{};
  Decoded d;
  const bool ok = DecodeJpeg(codec, failure, file, d);
  // Releases the decoder whether or not decoding succeeded. It starts out zeroed, so this also
  // holds if creating it failed.
  jpeg_destroy_decompress(&codec);
  std::fclose(file);
  // After an error the picture may be partly filled, so an empty one is returned in its place.
  return ok ? d : Decoded{};
}

// The coverage written into every format that the image writer takes, read
// back by readers other than ours (libpng, libtiff, libjpeg; the simple
// formats as they are laid down): the same 8-bit values as the greyscale
// PGM, in every channel; JPEG within its loss near the outline. An old file
// of the name is replaced.
TEST(ModelViewTool, CoverageIsWrittenInEveryFormatTheImageWriterTakes) {
  ScratchFolder scratch("tavo-model-view");
  const int W = 96, H = 72;
  SaveBoxProject(scratch.path, W, H);
  const std::string command = std::string(TAVO_MODEL_VIEW) + " " + Quote(scratch.path / "box.zel") + " --image 0 ";

  const ToolRun reference = RunTool(command + Quote(scratch.path / "coverage.pgm"));
  ASSERT_EQ(reference.status, 0) << reference.out;
  const Decoded grey = ReadAnymap(scratch.path / "coverage.pgm");
  ASSERT_EQ(grey.channels, 1);
  ASSERT_EQ(grey.width, W);
  ASSERT_EQ(grey.height, H);
  ASSERT_EQ(grey.samples.size(), static_cast<std::size_t>(W * H));
  const long covered = std::count(grey.samples.begin(), grey.samples.end(), 255);
  // The zeros and the 255s together make up all 6912 pixels, so the mask has no values in between.
  EXPECT_EQ(std::count(grey.samples.begin(), grey.samples.end(), 0) + covered, W * H);
  EXPECT_GT(covered, W * H / 20);
  EXPECT_EQ(tooljson::Parse(reference.out)["covered"].Number(), static_cast<double>(covered));

  struct Format {
    std::string name;
    // The reader that fits the file, so that one loop can handle all formats. The tolerance is the
    // largest difference allowed in a sample.
    Decoded (*read)(const std::filesystem::path&);
    int channels, tolerance;
  };
  const Format formats[] = {
      {"coverage.ppm", ReadAnymap, 3, 0},        {"coverage.bmp", ReadBmp, 3, 0},
      {"coverage.png", ReadThroughLibpng, 3, 0}, {"coverage.tif", ReadThroughLibtiff, 3, 0},
      {"coverage.jpg", ReadThroughLibjpeg, 3, 2}, {"coverage.raw", ReadRaw, 1, 0},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    const std::filesystem::path out = scratch.path / f.name;
    // The temporary stream is closed at the end of this statement, before the tool starts. If the
    // tool left the old text in place, the reader would find no valid header and the channel check
    // would fail.
    std::ofstream(out) << "an old file";
    const ToolRun run = RunTool(command + Quote(out));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(tooljson::Parse(run.out)["covered"].Number(), static_cast<double>(covered));
    const Decoded d = f.read(out);
    ASSERT_EQ(d.channels, f.channels);
    ASSERT_EQ(d.width, W);
    ASSERT_EQ(d.height, H);
    ASSERT_EQ(d.samples.size(), grey.samples.size() * static_cast<std::size_t>(f.channels));
    int largest = 0;
    long near = 0;
    for (std::size_t i = 0; i < d.samples.size(); ++i) {
      // Dividing by the channel count finds the pixel a sample belongs to: with 3 channels, sample
      // 7 is the green of pixel 2. Each channel is compared with the one grey value.
      const int difference = std::abs(d.samples[i] - grey.samples[i / static_cast<std::size_t>(f.channels)]);
      largest = std::max(largest, difference);
      near += difference <= 1;
    }
    std::printf("%s: largest difference %d, %ld of %zu samples within 1\n", f.name.c_str(), largest, near,
                d.samples.size());
    // The largest difference decides, while the count of samples within 1 is just printed.
    EXPECT_LE(largest, f.tolerance);
  }
}

TEST(ModelViewTool, SyntheticViewOfATexturedProject) {
  ScratchFolder scratch("tavo-model-view");
  {
    ZEL engine;
    exportfixtures::TwoMapCube(engine);
    // All 12 triangles go to map 0. The second map and its count are then erased together, so that
    // the two lists still match.
    engine.Data().mapTriangleCounts.Write()[0] = 12u;  // one map
    engine.Data().textureMaps.erase(1);
    engine.Data().mapTriangleCounts.erase(1);
    engine.SaveProject(scratch.path / "cube.zel");
  }
  const std::filesystem::path out = scratch.path / "view.bmp";
  const ToolRun run = RunTool(std::string(TAVO_MODEL_VIEW) + " " + Quote(scratch.path / "cube.zel") +
                              " --eye 5,4,6 --at 0,0,1 --up 0,0,1 --fov 40 --size 160x120 " + Quote(out));
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value result = tooljson::Parse(run.out);
  EXPECT_EQ(result["size"][0].Int(), 160);
  EXPECT_EQ(result["size"][1].Int(), 120);
  const long covered = static_cast<long>(result["covered"].Number());
  // The bounds rule out an empty view and one that fills the frame. At least half of the 19200
  // pixels stay background, which the count of lit pixels below depends on.
  EXPECT_GT(covered, 1500);
  EXPECT_LT(covered, 160 * 120 / 2);
  // The map's colours are never black; the cleared background is.
  const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> view(CVGImageIO::Load(out));
  ASSERT_EQ(view.Width(), 160);
  long lit = 0;
  // A pixel is lit if any of its channels is not 0. The count comes from the file and may differ
  // from the tool's own figure by 2 percent, which is 100 pixels for 5000 covered.
  for (const auto* p = view.cbegin(); p != view.cend(); ++p) lit += (p->r | p->g | p->b) != 0;
  EXPECT_NEAR(static_cast<double>(lit), static_cast<double>(covered), 0.02 * static_cast<double>(covered));

  // The view is in colour: a greyscale-only name is refused with the path
  // and the old file of that name stays as it was.
  const std::filesystem::path grey = scratch.path / "view.pgm";
  std::ofstream(grey) << "the user's file";
  const ToolRun refused = RunTool(std::string(TAVO_MODEL_VIEW) + " " + Quote(scratch.path / "cube.zel") +
                                  " --eye 5,4,6 --at 0,0,1 --up 0,0,1 --fov 40 --size 160x120 " + Quote(grey));
  // The refusal gives status 1 and a JSON error, unlike the command lines that are turned down
  // with 2 in the next test.
  EXPECT_EQ(refused.status, 1) << refused.out;
  const std::string error = tooljson::Parse(refused.out)["error"].text;
  EXPECT_NE(error.find("pgm file extension specified"), std::string::npos) << error;
  EXPECT_NE(error.find(grey.string()), std::string::npos) << error;
  std::ifstream kept(grey);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "the user's file");
}

TEST(ModelViewTool, AnswersHelpAndRefusesWhatItCannotDo) {
  ScratchFolder scratch("tavo-model-view");
  const std::string tool = TAVO_MODEL_VIEW;
  EXPECT_EQ(RunTool(tool + " --help").status, 0);
  // In order: an unknown option, no view at all, an image and an eye together, an eye with two
  // numbers, a missing --fov and an image number that is not one. A project that cannot be found
  // gives 1, as checked below, so the 2 shows that the arguments are judged first.
  for (const char* args : {" --bogus a.zel b.pgm", " a.zel b.pgm", " a.zel --image 0 --eye 1,2,3 b.pgm",
                                  " a.zel --eye 1,2 --at 0,0,0 --up 0,0,1 --fov 40 b.png",
                                  " a.zel --eye 1,2,3 --at 0,0,0 --up 0,0,1 b.png", " a.zel --image x b.pgm"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunTool(tool + args + " 2>/dev/null").status, 2);
  }
  const ToolRun missing =
      RunTool(tool + " " + Quote(scratch.path / "none.zel") + " --image 0 " + Quote(scratch.path / "o.pgm"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(tooljson::Parse(missing.out).Has("error")) << missing.out;
  // The failed run must not leave an output file behind.
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "o.pgm"));
}

}  // namespace

#endif
