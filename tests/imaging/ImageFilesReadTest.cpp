// Readers on files made by the libraries themselves or crafted byte by byte.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/support/ImageFilesFixtures.h"
#include "imaging/CVGImageIO.h"

using namespace imagefiles_test;

namespace {

// Joins a text header and raw samples into one file image. The data argument is left out for the
// text formats, whose pixels are part of the text.
Bytes Concat(const std::string& text, const Bytes& data = {}) {
  Bytes out(text.begin(), text.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The colour that the BMP tests below expect for table index i. The casts keep the low 8 bits, so
// large indices wrap: Entry(255) is (255, 254, 253).
RGB8 Entry(int i) { return RGB8(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i), static_cast<std::uint8_t>(3 * i)); }

// Loads through the general entry point and gives typed access to the pixels. The checks are
// EXPECT because ASSERT needs a function returning void; a wrong type is therefore reported and
// the caller still goes on with the returned array.
CVGMemoryArray2D<RGB8> LoadRGB(const std::string& path) {
  CVGGenericImage2D image = CVGImageIO::Load(path);
  EXPECT_EQ(image.ColourClass(), 3);
  EXPECT_EQ(image.Precision(), 1);
  return CVGMemoryArray2D<RGB8>(image);
}

}  // namespace

// ---- JPEG ------------------------------------------------------------------------

TEST(ImageFilesJpeg, DecodesLibjpegFilesOfEveryLayout) {
  TempDir dir;
  struct Case {
    const char* name;
    int width, height;
    JpegDesc desc;
  };
  // An empty description means the writer's defaults. The 17 x 9 case has odd sides, so with
  // chroma halved both ways the chroma planes round up to 9 x 5 and the last column and row must
  // be cropped correctly.
  const Case cases[] = {
      {"444", 40, 24, {}},
      {"420", 40, 24, {3, 2, 2}},
      {"progressive", 40, 24, {3, 2, 2, true}},
      {"restarts", 40, 24, {3, 2, 1, false, 1}},
      {"progressive-restarts", 40, 24, {3, 1, 1, true, 2}},
      {"one", 1, 1, {}},
      {"odd", 17, 9, {3, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = SmoothImage(c.width, c.height);
    std::string path = dir.File(std::string(c.name) + ".jpg");
    WriteLibjpeg(path, c.width, c.height, Samples(source), c.desc);
    // The size is read from the written file's own frame header too, so a mistake in the fixture
    // can be told apart from one in the reader.
    auto [frameWidth, frameHeight] = JpegFrameSize(ReadFileBytes(path));
    auto image = LoadRGB(path);
    EXPECT_EQ(image.Width(), frameWidth);
    EXPECT_EQ(image.Height(), frameHeight);
    // These stop the test on a wrong size, because the comparison below needs two images of equal
    // dimensions.
    ASSERT_EQ(image.Width(), c.width);
    ASSERT_EQ(image.Height(), c.height);
    // JPEG is lossy, so the pixels are compared by signal-to-noise ratio. At a peak of 255, 30 dB
    // is a root-mean-square error of about 8 levels, which a smooth source stays well clear of
    // unless channels, rows or chroma are misplaced.
    EXPECT_GT(Psnr(source, image), 30.0);
  }
}

TEST(ImageFilesJpeg, GreyLoadsAsEqualChannels) {
  TempDir dir;
  auto grey = GreyImage(16, 8);
  std::vector<std::uint8_t> samples;
  // Collects one byte per pixel in storage order, the layout the writer takes for a single
  // component.
  for (const Grey8* p = grey.cbegin(); p != grey.cend(); ++p) samples.push_back(p->value);
  JpegDesc desc;
  desc.components = 1;
  // Top quality keeps the coding loss small enough for the tolerance of 3 levels below.
  desc.quality = 100;
  WriteLibjpeg(dir.File("g.jpg"), 16, 8, samples, desc);
  auto image = LoadRGB(dir.File("g.jpg"));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      RGB8 p = image.GetPixel(x, y);
      // Equality between channels is exact even though the values are lossy: one decoded grey
      // sample has to be copied to all three.
      ASSERT_EQ(p.r, p.g);
      ASSERT_EQ(p.g, p.b);
      EXPECT_NEAR(p.r, grey.GetPixel(x, y).value, 3);
    }
}

TEST(ImageFilesJpeg, PureRedAndTopRowFirst) {
  TempDir dir;
  CVGMemoryArray2D<RGB8> red(16, 16);
  // A flat colour leaves nothing for the compression to blur, so only rounding in the colour
  // conversion remains and a tolerance of one level is enough. Swapped red and blue would fail at
  // once.
  red.Fill(RGB8(255, 0, 0));
  WriteLibjpeg(dir.File("red.jpg"), 16, 16, Samples(red), {});
  auto image = LoadRGB(dir.File("red.jpg"));
  for (const RGB8* p = image.cbegin(); p != image.cend(); ++p) {
    ASSERT_GE(p->r, 254);
    ASSERT_LE(p->g, 1);
    ASSERT_LE(p->b, 1);
  }
  // A vertical ramp: dark at the top, bright at the bottom.
  CVGMemoryArray2D<RGB8> ramp(8, 64);
  // Red runs from 0 in row 0 to 4 * 63 = 252 in row 63. An image read upside down would have about
  // 252 at the top and fail the limit of 20; the limits leave room for coding loss.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 8; ++x) ramp.SetPixel(x, y, RGB8(static_cast<std::uint8_t>(4 * y), 0, 0));
  WriteLibjpeg(dir.File("ramp.jpg"), 8, 64, Samples(ramp), {});
  auto read = LoadRGB(dir.File("ramp.jpg"));
  EXPECT_LT(read.GetPixel(4, 0).r, 20);
  EXPECT_GT(read.GetPixel(4, 63).r, 230);
}

// ---- PNG fixtures from libpng ---------------------------------------------------------

TEST(ImageFilesPng, PaletteWithTransparencyGivesAlpha) {
  TempDir dir;
  PngDesc desc;
  desc.colourType = 3;
  // Two RGB entries: index 0 is (10, 20, 30) and index 1 is (200, 100, 50). The transparency list
  // runs parallel to them, making index 0 fully transparent and index 1 opaque.
  desc.palette = {10, 20, 30, 200, 100, 50};
  desc.transparency = {0, 255};
  WriteLibpng(dir.File("p.png"), 3, 2, {0, 1, 0, 1, 1, 0}, desc);
  CVGGenericImage2D colour, alpha;
  CVGImageIO::LoadPNG(dir.File("p.png"), colour, alpha);
  ASSERT_TRUE(alpha.HasBody());
  CVGArray2D<RGB8> c(colour);
  CVGArray2D<Grey8> a(alpha);
  // The indices are 0 1 0 in the top row and 1 1 0 below. Pixel (1, 0) therefore takes entry 1,
  // while (2, 0) keeps the colour of entry 0 although its alpha is 0: transparency must not alter
  // the colour image.
  EXPECT_EQ(c.GetPixel(1, 0), RGB8(200, 100, 50));
  EXPECT_EQ(c.GetPixel(2, 0), RGB8(10, 20, 30));
  EXPECT_EQ(a.GetPixel(0, 0).value, 0);
  EXPECT_EQ(a.GetPixel(0, 1).value, 255);
  // Load drops the alpha image.
  EXPECT_EQ(CVGImageIO::Load(dir.File("p.png")).ColourClass(), 3);
}

TEST(ImageFilesPng, SixteenBitGreyBecomesEightBitRGB) {
  TempDir dir;
  PngDesc desc;
  desc.colourType = 0;
  desc.bitDepth = 16;
  // PNG stores 16-bit samples high byte first, so the pixels are 0x1234 and 0xFEDC. Keeping the
  // high byte gives 0x12 and 0xFE; rounding the division by 257 gives the same (18.1 and 253.9),
  // so the test holds for either reduction.
  WriteLibpng(dir.File("g16.png"), 2, 1, {0x12, 0x34, 0xFE, 0xDC}, desc);
  CVGGenericImage2D colour, alpha;
  CVGImageIO::LoadPNG(dir.File("g16.png"), colour, alpha);
  EXPECT_FALSE(alpha.HasBody());
  CVGArray2D<RGB8> c(colour);
  EXPECT_EQ(c.GetPixel(0, 0), RGB8(0x12, 0x12, 0x12));
  EXPECT_EQ(c.GetPixel(1, 0), RGB8(0xFE, 0xFE, 0xFE));
}

TEST(ImageFilesPng, GammaOneIsCorrectedAndDisplayGammaIsNot) {
  TempDir dir;
  const std::vector<std::uint8_t> row = {128, 64, 0};
  PngDesc linear;
  linear.gamma = 1.0;
  PngDesc display;
  // A file gamma of 1 / 2.2 already matches a display exponent of 2.2: their product is 1, so the
  // samples must pass through unchanged.
  display.gamma = 1.0 / 2.2;
  WriteLibpng(dir.File("linear.png"), 1, 1, row, linear);
  WriteLibpng(dir.File("display.png"), 1, 1, row, display);
  WriteLibpng(dir.File("none.png"), 1, 1, row, {});
  auto pixel = [&](const char* name) { return CVGArray2D<RGB8>(CVGImageIO::Load(dir.File(name))).GetPixel(0, 0); };
  RGB8 corrected = pixel("linear.png");
  // Linear samples are raised to 1 / 2.2: 128 becomes about 186 and 64 about 136. Black is a fixed
  // point of the curve and is compared exactly.
  EXPECT_NEAR(corrected.r, 255 * std::pow(128 / 255.0, 1 / 2.2), 1.0);
  EXPECT_NEAR(corrected.g, 255 * std::pow(64 / 255.0, 1 / 2.2), 1.0);
  EXPECT_EQ(corrected.b, 0);
  EXPECT_EQ(pixel("display.png"), RGB8(128, 64, 0));
  EXPECT_EQ(pixel("none.png"), RGB8(128, 64, 0));
}

// ---- TIFF ----------------------------------------------------------------------

TEST(ImageFilesTiff, GreyTiffLoadsAsEqualChannels) {
  TempDir dir;
  camerainfo_test::WriteTiff(dir.File("g.tif"), {});
  CVGGenericImage2D colour, alpha;
  CVGImageIO::LoadTIFF(dir.File("g.tif"), colour, alpha);
  EXPECT_FALSE(alpha.HasBody());
  CVGArray2D<RGB8> c(colour);
  // The bounds come from the loaded image, since the fixture's default description chooses the
  // size.
  for (int y = 0; y < colour.Height(); ++y)
    for (int x = 0; x < colour.Width(); ++x) {
      RGB8 p = c.GetPixel(x, y);
      ASSERT_TRUE(p.r == p.g && p.g == p.b);
    }
}

// ---- PNM -------------------------------------------------------------------------

TEST(ImageFilesPnm, TextFormatsCommentsAndLowBits) {
  TempDir dir;
  // Comments stand both before the size and before the maximum, two places where a header parser
  // has to skip them. The samples 300 and -1 lie outside 0..255 on purpose.
  WriteFileBytes(dir.File("t.pgm"), Concat("P2\n# made by hand\n3 1\n# max\n255\n0 300 -1\n"));
  CVGArray2D<Grey8> g(CVGImageIO::Load(dir.File("t.pgm")));
  EXPECT_EQ(g.GetPixel(0, 0).value, 0);
  // Text samples out of range keep their low 8 bits and are not clamped: 300 - 256 = 44, and -1
  // becomes 255.
  EXPECT_EQ(g.GetPixel(1, 0).value, 44);
  EXPECT_EQ(g.GetPixel(2, 0).value, 255);
  // Here the whole header shares a line with the first pixel, and the file ends straight after the
  // last digit. Any white space separates values, and the final one needs none after it.
  WriteFileBytes(dir.File("t.ppm"), Concat("P3 2 1 255 1 2 3\n4 5 6"));
  CVGArray2D<RGB8> c(CVGImageIO::Load(dir.File("t.ppm")));
  EXPECT_EQ(c.GetPixel(0, 0), RGB8(1, 2, 3));
  EXPECT_EQ(c.GetPixel(1, 0), RGB8(4, 5, 6));
}

TEST(ImageFilesPnm, CompressedHandOverImageWithComment) {
  TempDir dir;
  std::string content = camerainfo_test::HandOverImage(std::string("( fLen: 7.2 )"), 4, 3);
  WriteGzip(dir.File("layer.ppm.gz"), content);
  auto image = LoadRGB(dir.File("layer.ppm.gz"));
  ASSERT_EQ(image.Width(), 4);
  ASSERT_EQ(image.Height(), 3);
  // The pixels are the last 4 * 3 * 3 = 36 bytes. Counting from the end avoids depending on the
  // length of the header, which varies with the comment in it.
  const std::size_t data = content.size() - 36;
  // Comparing in one go relies on RGB8 being three packed bytes and on rows following each other
  // without padding. The size checks above make sure that 36 bytes are there to read.
  EXPECT_EQ(std::memcmp(image.cbegin(), content.data() + data, 36), 0);
  std::string mask = "P5\n4 3\n255\n" + std::string(12, '\xff');
  WriteGzip(dir.File("layer.pgm.gz"), mask);
  CVGArray2D<Grey8> m(CVGImageIO::Load(dir.File("layer.pgm.gz")));
  EXPECT_EQ(m.GetPixel(3, 2).value, 255);
}

// ---- BMP -------------------------------------------------------------------------

TEST(ImageFilesBmp, EightBitTablesAndHeaderForms) {
  TempDir dir;
  // 3 x 2, rows of 4 bytes, bottom row first; index 9 is past a 4-entry table.
  Bytes data = {1, 2, 3, 0, 0, 9, 1, 0};
  WriteFileBytes(dir.File("a.bmp"), BmpFile(3, 2, 8, 0, data, 4));
  auto image = LoadRGB(dir.File("a.bmp"));
  EXPECT_EQ(image.GetPixel(0, 1), Entry(1));
  EXPECT_EQ(image.GetPixel(2, 1), Entry(3));
  EXPECT_EQ(image.GetPixel(1, 0), RGB8(0, 0, 0));  // past the table: black
  EXPECT_EQ(image.GetPixel(2, 0), Entry(1));
  // A V5 header (124 bytes) and a top-down file read the same pixels.
  WriteFileBytes(dir.File("v5.bmp"), BmpFile(3, 2, 8, 0, data, 4, 124));
  ExpectSameRGB(image, CVGImageIO::Load(dir.File("v5.bmp")));
  // The same two rows in the opposite order, to go with the negative height that marks a top-down
  // file.
  Bytes flipped = {0, 9, 1, 0, 1, 2, 3, 0};
  WriteFileBytes(dir.File("top.bmp"), BmpFile(3, -2, 8, 0, flipped, 4));
  ExpectSameRGB(image, CVGImageIO::Load(dir.File("top.bmp")));
  // More than 256 colours: the first 256 are kept.
  Bytes wide = {255, 0, 0, 0};
  WriteFileBytes(dir.File("many.bmp"), BmpFile(1, 1, 8, 0, wide, 300));
  EXPECT_EQ(LoadRGB(dir.File("many.bmp")).GetPixel(0, 0), Entry(255));

  // The 12-byte form: 16-bit sizes, 3-byte table entries.
  Bytes core{'B', 'M'};
  // The file size and the reserved field are both left at zero, so loading must not depend on the
  // stored size.
  PutLE(core, 0, 4);
  PutLE(core, 0, 4);
  // Offset of the pixels: 14 bytes of file header, 12 of info header and 256 entries of 3 bytes,
  // 794 in all.
  PutLE(core, 14 + 12 + 3 * 256, 4);
  PutLE(core, 12, 4);
  PutLE(core, 1, 2);
  PutLE(core, 1, 2);
  PutLE(core, 1, 2);
  PutLE(core, 8, 2);
  // Entries are stored blue, green, red, so index i has blue i and red 7. The single pixel is
  // index 5, padded to a row of 4 bytes, and must read as RGB (7, 0, 5).
  for (int i = 0; i < 256; ++i) core.insert(core.end(), {static_cast<std::uint8_t>(i), 0, 7});
  core.insert(core.end(), {5, 0, 0, 0});
  WriteFileBytes(dir.File("core.bmp"), core);
  EXPECT_EQ(LoadRGB(dir.File("core.bmp")).GetPixel(0, 0), RGB8(7, 0, 5));
}

TEST(ImageFilesBmp, RunLengthRunsDeltasAndClipping) {
  TempDir dir;
  // 4 x 3: bottom row: run of 6 x index 2 (clipped at 4); end of line; next
  // row: absolute run 1 3 5 (padded); delta (1, 1) to the top row; run of
  // 2 x 4 there; end of bitmap. Unwritten pixels keep index 0.
  Bytes data = {6, 2, 0, 0, 0, 3, 1, 3, 5, 0, 0, 2, 1, 1, 2, 4, 0, 1};
  WriteFileBytes(dir.File("r.bmp"), BmpFile(4, 3, 8, 1, data, 8));
  auto image = LoadRGB(dir.File("r.bmp"));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(image.GetPixel(x, 2), Entry(2));
  EXPECT_EQ(image.GetPixel(0, 1), Entry(1));
  EXPECT_EQ(image.GetPixel(2, 1), Entry(5));
  // The absolute run covers only x = 0 to 2, so this pixel was never written.
  EXPECT_EQ(image.GetPixel(3, 1), Entry(0));
  EXPECT_EQ(image.GetPixel(0, 0), Entry(0));
  // The delta moves from x = 3 to x = 4, already past the right edge, so the run that follows is
  // clipped entirely. It must neither wrap round nor write outside the row, and the top row stays
  // at index 0.
  EXPECT_EQ(image.GetPixel(3, 0), Entry(0));
  // A file ending after its last row without the end-of-bitmap escape loads.
  Bytes noEnd = {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0};
  WriteFileBytes(dir.File("noend.bmp"), BmpFile(4, 3, 8, 1, noEnd, 8));
  EXPECT_EQ(LoadRGB(dir.File("noend.bmp")).GetPixel(0, 0), Entry(3));
}

TEST(ImageFilesBmp, RunLengthEndings) {
  TempDir dir;
  // 4 x 3, one row per index: the last row's pixels come as a run of 3 and a
  // run of 1, so that the file can end between them.
  const Bytes rows = {4, 1, 0, 0, 4, 2, 0, 0, 3, 3, 1, 3};
  const Bytes expected = {3, 2, 1};  // top row first
  struct Case {
    const char* name;
    Bytes tail;
    int cut;  // bytes taken off the end
    bool loads;
  };
  // The cuts work back from the final pairs 3 3 1 3. Taking 1 byte leaves a count without its
  // index, 2 bytes leave the last row one pixel short, and 4 bytes remove that row altogether.
  // What decides is whether all pixels have arrived, not whether an end marker follows.
  const Case cases[] = {
      {"after the last row's pixels", {}, 0, true},
      {"after its end of line", {0, 0}, 0, true},
      {"after the end of bitmap", {0, 1}, 0, true},
      {"after the end of line and the end of bitmap", {0, 0, 0, 1}, 0, true},
      {"inside the last row", {}, 2, false},
      {"one row early", {}, 4, false},
      {"half way through a pair", {}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = rows;
    data.insert(data.end(), c.tail.begin(), c.tail.end());
    data.resize(data.size() - static_cast<std::size_t>(c.cut));
    const std::string file = dir.File("end.bmp");
    WriteFileBytes(file, BmpFile(4, 3, 8, 1, data, 8));
    if (!c.loads) {
      // Only the bad-file exception is caught; any other type escapes and fails the test.
      try {
        CVGImageIO::Load(file);
        ADD_FAILURE() << "loaded";
      } catch (const CVGImageIOBadFileException& e) {
        EXPECT_STREQ(e.what(), "File appears truncated");
      }
      // A refused file has no pixels, so the comparison below is skipped.
      continue;
    }
    const auto image = LoadRGB(file);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(image.GetPixel(x, y), Entry(expected[static_cast<std::size_t>(y)]));
  }
}

// ---- dispatch ------------------------------------------------------------------------

TEST(ImageFilesDispatch, FormatComesFromTheFileNameAlone) {
  TempDir dir;
  auto image = SmoothImage(4, 3);
  const std::string ppm = "P6\n4 3\n255\n" + std::string(reinterpret_cast<const char*>(image.cbegin()), 36);
  WriteGzip(dir.File("a.ppm.gz"), ppm);
  // Same content as a.ppm.gz, so only the letter case of the name can account for the different
  // outcome expected below.
  WriteGzip(dir.File("A.PPM.GZ"), ppm);
  // Grey PNM content under a name that contains .pgm but ends in .jpg. It has to load as PNM,
  // which the colour class of 2 shows below; a colour JPEG would give 3.
  WriteFileBytes(dir.File("shot.pgm.jpg"), Concat("P5\n2 1\n255\n", {7, 9}));
  CVGImageIO::Save(image, dir.File("photo.jpg"), 90);
  // A byte-for-byte copy of a file that loads, so the refusal of photo.jpeg can only come from its
  // name. The .tiff copy, by contrast, must load.
  std::filesystem::copy_file(dir.File("photo.jpg"), dir.File("photo.jpeg"));
  CVGImageIO::Save(image, dir.File("scan.tif"), 90);
  std::filesystem::copy_file(dir.File("scan.tif"), dir.File("scan.tiff"));
  // The next entries put a format suffix in a directory name. It must not count: picture has no
  // suffix of its own and is refused, and x.png loads as PNG inside old.ppm.
  std::filesystem::create_directory(dir.File("scans.tif"));
  WriteFileBytes(dir.File("scans.tif/picture"), ReadFileBytes(dir.File("scan.tif")));
  std::filesystem::create_directory(dir.File("old.ppm"));
  CVGImageIO::Save(image, dir.File("old.ppm/x.png"), 90);

  EXPECT_EQ(CVGImageIO::LoadFormatOf("a.ppm.gz"), CVGImageFileFormat::CompressedPNM);
  ExpectSameRGB(image, CVGImageIO::Load(dir.File("a.ppm.gz")));
  ExpectSameRGB(image, CVGImageIO::Load(dir.File("scan.tiff")));
  ExpectSameRGB(image, CVGImageIO::Load(dir.File("old.ppm/x.png")));
  EXPECT_EQ(CVGImageIO::Load(dir.File("shot.pgm.jpg")).ColourClass(), 2);
  // Only the width is compared, because JPEG does not give back the exact pixels.
  EXPECT_EQ(CVGImageIO::Load(dir.File("photo.jpg")).Width(), 4);

  struct Refusal {
    std::string name, message;
  };
  // The tail shared by the messages for unknown names. Changing the set of supported suffixes or
  // their order in the reader means changing it here too.
  const std::string unknown = " (.jpg, .png, .tif, .bmp, .pgm, .ppm, .ppm.gz)";
  // The first element spells out its type so that the type of the whole list can be deduced.
  for (const Refusal& r :
       {Refusal{"A.PPM.GZ", "Unknown PNM file type"},
        {"photo.jpeg", "Could not open file: no image format is known by the name photo.jpeg" + unknown},
        {"scans.tif/picture", "Could not open file: no image format is known by the name picture" + unknown},
        {"missing.png", "Could not open file: No such file or directory"},
        {"scans.tif", "Could not open file: is a directory"}}) {
    SCOPED_TRACE(r.name);
    try {
      CVGImageIO::Load(dir.File(r.name));
      ADD_FAILURE() << "loaded";
    } catch (const CVGImageIOBadFileException& e) {
      EXPECT_STREQ(e.what(), r.message.c_str());
      // The message gives only the last part of the path, as with picture above, while the
      // exception carries the full path that was passed in.
      EXPECT_STREQ(e.FileName().CStr(), dir.File(r.name).c_str());
    }
  }
}

TEST(ImageFilesPnm, SamplesAreRescaledToMaxval) {
  TempDir dir;
  struct Case {
    int maxval;
    std::uint8_t sample, expected;
  };
  // Integer factors when 256 is a multiple of maxval + 1, else 256 / (maxval
  // + 1) truncated; maxval 0 multiplies by 256 and clamps.
  const Case cases[] = {{255, 200, 200}, {15, 15, 240}, {127, 127, 254}, {100, 100, 253},
                        {1, 1, 128},     {0, 1, 255},   {0, 0, 0},       {15, 200, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxval);
    const std::string header = "P5\n1 1\n" + std::to_string(c.maxval) + "\n";
    WriteFileBytes(dir.File("m.pgm"), Concat(header, {c.sample}));
    EXPECT_EQ(CVGArray2D<Grey8>(CVGImageIO::Load(dir.File("m.pgm"))).GetPixel(0, 0).value, c.expected);
    // The same bytes again through the compressed reader, which must scale exactly as the plain
    // one does.
    WriteGzip(dir.File("m.pgm.gz"), header + std::string(1, static_cast<char>(c.sample)));
    EXPECT_EQ(CVGArray2D<Grey8>(CVGImageIO::Load(dir.File("m.pgm.gz"))).GetPixel(0, 0).value, c.expected);
  }
  // Text samples are scaled by the same rule: with maxval 15 the factor is 16, so 1, 2 and 15
  // become 16, 32 and 240.
  WriteFileBytes(dir.File("c.ppm"), Concat("P3\n1 1\n15\n1 2 15\n"));
  EXPECT_EQ(CVGArray2D<RGB8>(CVGImageIO::Load(dir.File("c.ppm"))).GetPixel(0, 0), RGB8(16, 32, 240));
}
