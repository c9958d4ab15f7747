/*
 * Makes the pictures and encoded files that image tests read, and the probes they inspect results
 * with. The picture builders are deterministic, so a failing pixel can be reproduced. WriteLibjpeg
 * and WriteLibpng drive the codec libraries directly and BmpFile assembles bytes by hand, which
 * gives files with settings chosen independently of CVGImageIO. The marker, chunk and tag walkers
 * parse just enough structure to list what a file contains. SeedFiles brings these together into
 * one set of small files in many formats.
 */
#include "tests/support/ImageFilesFixtures.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/CVGRandom.h"
#include "imaging/CVGImageIO.h"

namespace imagefiles_test {

// Red rises from 40 to 190 across and green from 60 to 180 down, while blue waves between 68 and
// 188, so no channel wraps. At 23 x 11, pixel (11, 5) has red 115 and green 120. The max calls
// prevent a division by zero when a side is one pixel long.
CVGMemoryArray2D<RGB8> SmoothImage(int width, int height) {
  CVGMemoryArray2D<RGB8> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.SetPixel(x, y,
                     RGB8(static_cast<std::uint8_t>(40 + 150 * x / std::max(width - 1, 1)),
                          static_cast<std::uint8_t>(60 + 120 * y / std::max(height - 1, 1)),
                          static_cast<std::uint8_t>(128 + 60 * std::sin((x + y) * 0.05))));
  return image;
}

CVGMemoryArray2D<RGB8> NoiseImage(int width, int height, std::uint32_t seed) {
  // Seeding here makes the pixels independent of any random numbers drawn before. It also resets
  // the sequence for whoever draws next.
  CVGRandom::Seed(seed);
  CVGMemoryArray2D<RGB8> image(width, height);
  for (RGB8& p : image)
    p = RGB8(static_cast<std::uint8_t>(CVGRandom::Next()), static_cast<std::uint8_t>(CVGRandom::Next()),
             static_cast<std::uint8_t>(CVGRandom::Next()));
  return image;
}

CVGMemoryArray2D<Grey8> GreyImage(int width, int height) {
  CVGMemoryArray2D<Grey8> image(width, height);
  // The cast wraps modulo 256: pixel (22, 10) is 284, stored as 28. Neighbours differ by 7 or 13,
  // so a shifted or swapped row shows up.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetPixel(x, y, Grey8(static_cast<std::uint8_t>(x * 7 + y * 13)));
  return image;
}

CVGMemoryArray2D<Grey8> MaskImage(int width, int height) {
  CVGMemoryArray2D<Grey8> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.SetPixel(x, y, Grey8(static_cast<std::uint8_t>((x / 3 + y) % 2 == 0 ? 0 : 1 + (x * 37) % 255)));
  return image;
}

// Converts both images to RGB first, so grey and colour can be compared. The pixel count comes
// from a alone, so b must be of the same size.
double Psnr(const CVGGenericImage2D& a, const CVGGenericImage2D& b) {
  CVGMemoryArray2D<RGB8> ia(a), ib(b);
  double sum = 0;
  const RGB8* p = ia.cbegin();
  const RGB8* q = ib.cbegin();
  std::size_t n = static_cast<std::size_t>(a.Width()) * a.Height();
  for (std::size_t i = 0; i < n; ++i) {
    double dr = p[i].r - q[i].r, dg = p[i].g - q[i].g, db = p[i].b - q[i].b;
    sum += dr * dr + dg * dg + db * db;
  }
  double mse = sum / (3.0 * n);
  // Identical images would divide by zero, so 99 stands for a perfect match. A mean squared error
  // of 1 gives about 48.1 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The ASSERT macros return from this function only; the calling test goes on unless it checks for
// a fatal failure itself. Format and size are settled first, so the pixel loop never reads past
// the actual image.
void ExpectSameRGB(const CVGGenericImage2D& expected, const CVGGenericImage2D& actual) {
  ASSERT_TRUE(actual.HasBody());
  ASSERT_EQ(actual.ColourClass(), 3);
  ASSERT_EQ(actual.Precision(), 1);
  ASSERT_EQ(actual.Width(), expected.Width());
  ASSERT_EQ(actual.Height(), expected.Height());
  CVGArray2D<RGB8> e(expected), a(actual);
  for (int y = 0; y < expected.Height(); ++y)
    for (int x = 0; x < expected.Width(); ++x) ASSERT_EQ(a.GetPixel(x, y), e.GetPixel(x, y)) << x << "," << y;
}

void ExpectSameGrey(const CVGGenericImage2D& expected, const CVGGenericImage2D& actual) {
  ASSERT_TRUE(actual.HasBody());
  ASSERT_EQ(actual.ColourClass(), 2);
  ASSERT_EQ(actual.Precision(), 1);
  ASSERT_EQ(actual.Width(), expected.Width());
  ASSERT_EQ(actual.Height(), expected.Height());
  // Read only after the checks above have shown the actual image to be grey already, so a wrong
  // format cannot be hidden by conversion.
  CVGArray2D<Grey8> e(expected), a(actual);
  for (int y = 0; y < expected.Height(); ++y)
    for (int x = 0; x < expected.Width(); ++x)
      ASSERT_EQ(a.GetPixel(x, y).value, e.GetPixel(x, y).value) << x << "," << y;
}

std::vector<std::uint8_t> Samples(const CVGMemoryArray2D<RGB8>& image) {
  // Relies on RGB8 being three adjacent bytes in the order r, g, b and on the rows following one
  // another without padding.
  const auto* begin = reinterpret_cast<const std::uint8_t*>(image.cbegin());
  return {begin, begin + 3 * static_cast<std::size_t>(image.Width()) * image.Height()};
}

// Feeds the samples to libjpeg one row at a time. They hold desc.components values per pixel, rows
// from the top without padding.
void WriteLibjpeg(const std::string& path, int width, int height, const std::vector<std::uint8_t>& samples,
                  const JpegDesc& desc) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  jpeg_compress_struct codec;
  jpeg_error_mgr error;
  // The error handler has to be in place before the codec is created, since creation can already
  // report through it.
  codec.err = jpeg_std_error(&error);
  jpeg_create_compress(&codec);
  jpeg_stdio_dest(&codec, file);
  codec.image_width = static_cast<JDIMENSION>(width);
  codec.image_height = static_cast<JDIMENSION>(height);
  const int inComponents = desc.cmyk ? 4 : desc.components;
  codec.input_components = inComponents;
  codec.in_color_space = desc.cmyk ? JCS_CMYK : desc.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults are derived from the input colour space, so that must be set earlier, and they
  // overwrite quality and sampling, so those must follow.
  jpeg_set_defaults(&codec);
  jpeg_set_quality(&codec, desc.quality, TRUE);
  if (!desc.cmyk && desc.components == 3) {
    // Component 0 is luma. Factors of 2 x 2 against chroma's 1 x 1 store the chroma at half
    // resolution both ways.
    codec.comp_info[0].h_samp_factor = desc.hSampling;
    codec.comp_info[0].v_samp_factor = desc.vSampling;
  }
  codec.restart_interval = static_cast<unsigned>(desc.restartInterval);
  if (desc.progressive) jpeg_simple_progression(&codec);
  jpeg_start_compress(&codec, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * inComponents);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < inComponents; ++c)
        row[static_cast<std::size_t>(x * inComponents + c)] =
            samples[static_cast<std::size_t>((y * width + x) * desc.components + (c % desc.components))];
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&codec, &line, 1);
  }
  // Finishing writes out the buffered data, so the file must stay open until after this call.
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  std::fclose(file);
}

std::vector<int> JpegMarkers(const Bytes& bytes) {
  std::vector<int> markers;
  // Skips the two-byte start marker, which carries no length.
  std::size_t i = 2;
  while (i + 4 <= bytes.size() && bytes[i] == 0xFF) {
    int marker = bytes[i + 1];
    markers.push_back(marker);
    // Compressed data follows the scan header, and it cannot be walked by segment lengths.
    if (marker == 0xDA) break;
    // The big-endian length counts its own two bytes but not the marker's two: a segment at 2 with
    // length 16 is followed by one at 20.
    i += 2 + static_cast<std::size_t>(bytes[i + 2] << 8 | bytes[i + 3]);
  }
  return markers;
}

std::pair<int, int> JpegFrameSize(const Bytes& bytes) {
  std::size_t i = 2;
  while (i + 9 <= bytes.size() && bytes[i] == 0xFF) {
    int marker = bytes[i + 1];
    // These are the baseline, extended and progressive frame headers. After marker, length and a
    // precision byte comes the height, then the width, so the pair is swapped on return to (width,
    // height). A file without such a header yields (0, 0).
    if (marker >= 0xC0 && marker <= 0xC2)
      return {bytes[i + 7] << 8 | bytes[i + 8], bytes[i + 5] << 8 | bytes[i + 6]};
    i += 2 + static_cast<std::size_t>(bytes[i + 2] << 8 | bytes[i + 3]);
  }
  return {0, 0};
}

// Walks the chunks after the 8-byte signature. Each has a 4-byte length, a 4-byte type, the data
// and a 4-byte checksum, hence the 12 bytes of overhead. The checksum is neither kept nor
// verified.
std::vector<PngChunk> PngChunks(const Bytes& bytes) {
  std::vector<PngChunk> chunks;
  std::size_t i = 8;
  while (i + 12 <= bytes.size()) {
    std::size_t length = static_cast<std::size_t>(bytes[i]) << 24 | bytes[i + 1] << 16 | bytes[i + 2] << 8 | bytes[i + 3];
    // A chunk that claims more than the file holds ends the walk, and the chunks before it are
    // still returned.
    if (i + 12 + length > bytes.size()) break;
    PngChunk chunk{std::string(bytes.begin() + static_cast<long>(i) + 4, bytes.begin() + static_cast<long>(i) + 8),
                   Bytes(bytes.begin() + static_cast<long>(i) + 8, bytes.begin() + static_cast<long>(i + 8 + length))};
    chunks.push_back(chunk);
    // A 13-byte header chunk at 8 puts the next chunk at 33.
    i += 12 + length;
  }
  return chunks;
}

void WriteLibpng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rows,
                 const PngDesc& desc) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), desc.bitDepth,
               desc.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Takes the palette as flat red, green, blue triples; an incomplete last triple is ignored.
  for (std::size_t i = 0; i + 2 < desc.palette.size(); i += 3)
    palette.push_back({desc.palette[i], desc.palette[i + 1], desc.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!desc.transparency.empty())
    png_set_tRNS(png, info, desc.transparency.data(), static_cast<int>(desc.transparency.size()), nullptr);
  if (desc.gamma != 0) png_set_gAMA(png, info, desc.gamma);
  png_write_info(png, info);
  // libpng works out the bytes per row from depth and colour type, so rows must be packed to
  // match: 10 pixels at 1 bit take 2 bytes.
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, rows.data() + rowBytes * static_cast<std::size_t>(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Lists the tags of the first directory only, in file order. Any file that is not little-endian
// TIFF gives an empty list, whereas a directory running past the end throws std::out_of_range from
// at().
std::vector<int> TiffTags(const Bytes& bytes) {
  auto u16 = [&](std::size_t at) { return bytes.at(at) | bytes.at(at + 1) << 8; };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::size_t>(u16(at)) | static_cast<std::size_t>(u16(at + 2)) << 16;
  };
  std::vector<int> tags;
  if (bytes.size() < 8 || bytes[0] != 'I' || bytes[1] != 'I' || u16(2) != 42) return tags;
  std::size_t directory = u32(4);
  int count = u16(directory);
  // The two-byte count precedes the entries, which are 12 bytes long and start with the tag. A
  // directory at 8 has its entries at 10, 22 and so on.
  for (int i = 0; i < count; ++i) tags.push_back(u16(directory + 2 + 12 * static_cast<std::size_t>(i)));
  return tags;
}

void PutLE(Bytes& b, std::uint32_t value, int bytes) {
  // Lowest byte first, so 0x0102 in two bytes becomes 02 01. At most four bytes can be asked for,
  // as a larger shift would exceed the 32-bit value.
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A BMP with a 40-byte (or longer) header and, for 8 bits, a table of
// `colours` entries i -> (i, 2i, 3i) as red, green, blue.
Bytes BmpFile(std::int32_t width, std::int32_t height, int bitCount, int compression, const Bytes& data,
          std::uint32_t colours, std::uint32_t headerSize) {
  // A colour count of 0 means a full table in BMP, so 8 bits then take 256 entries or 1024 bytes.
  // With 16 colours and a 40-byte header, the pixels start at 14 + 40 + 64 = 118.
  const std::uint32_t table = bitCount == 24 ? 0 : 4 * (colours ? colours : 1u << bitCount);
  const std::uint32_t offset = 14 + headerSize + table;
  Bytes b{'B', 'M'};
  PutLE(b, offset + static_cast<std::uint32_t>(data.size()), 4);
  PutLE(b, 0, 4);
  PutLE(b, offset, 4);
  PutLE(b, headerSize, 4);
  PutLE(b, static_cast<std::uint32_t>(width), 4);
  // The cast keeps the two's complement bits, so a negative height, BMP's mark for rows stored
  // from the top, is written as such.
  PutLE(b, static_cast<std::uint32_t>(height), 4);
  PutLE(b, 1, 2);
  PutLE(b, static_cast<std::uint32_t>(bitCount), 2);
  PutLE(b, static_cast<std::uint32_t>(compression), 4);
  PutLE(b, static_cast<std::uint32_t>(data.size()), 4);
  PutLE(b, 2835, 4);
  PutLE(b, 2835, 4);
  PutLE(b, colours, 4);
  PutLE(b, 0, 4);
  // Exactly 14 + 40 bytes have been written by now, so a 40-byte header is left unchanged. A
  // smaller headerSize would cut fields off.
  b.resize(14 + headerSize, 0xEE);  // longer headers: their extra fields
  for (std::uint32_t i = 0; i < table / 4; ++i) {
    // Table entries are stored blue, green, red and a zero byte, the reverse of the order named
    // above. Values wrap at 256, so entry 86 has blue 2.
    b.push_back(static_cast<std::uint8_t>(3 * i));
    b.push_back(static_cast<std::uint8_t>(2 * i));
    b.push_back(static_cast<std::uint8_t>(i));
    b.push_back(0);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Collects the seeds in a fixed order, writing through dir wherever an encoder needs a real file.
// The compressed entries reuse p6.ppm and p5.pgm from disk, so those must be saved first.
std::vector<SeedFile> SeedFiles(const TempDir& dir) {
  // A width of 23 is a multiple of neither 4 nor 8, so padded BMP rows (69 bytes of colour stored
  // as 72) and partly filled JPEG blocks both occur.
  auto colour = SmoothImage(23, 11);
  auto grey = GreyImage(23, 11);
  auto mask = MaskImage(23, 11);
  std::vector<SeedFile> seeds;
  auto saved = [&](const std::string& name, auto save) {
    save(dir.File(name));
    seeds.push_back({name, ReadFileBytes(dir.File(name))});
  };
  saved("p5.pgm", [&](const std::string& p) { CVGImageIO::Save(grey, p, 90); });
  saved("p6.ppm", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); });
  seeds.push_back({"p2.pgm", [] {
                     std::string t = "P2\n# comment\n3 2\n15\n0 1 2\n3 14 15\n";
                     return Bytes(t.begin(), t.end());
                   }()});
  seeds.push_back({"p3.ppm", [] {
                     // All on one line with no final newline, unlike the P2 text above with its
                     // comment line and maximum of 15.
                     std::string t = "P3 2 2 255 1 2 3 4 5 6 7 8 9 250 251 252";
                     return Bytes(t.begin(), t.end());
                   }()});
  {
    Bytes p6 = ReadFileBytes(dir.File("p6.ppm"));
    // Flagged entries carry the bytes of the plain file under a .gz name, while g6 below holds
    // what WriteGzip produced and leaves the flag unset.
    seeds.push_back({"z6.ppm.gz", p6, true});
    seeds.push_back({"z5.pgm.gz", ReadFileBytes(dir.File("p5.pgm")), true});
    WriteGzip(dir.File("raw.ppm.gz"), std::string(p6.begin(), p6.end()));
    seeds.push_back({"g6.ppm.gz", ReadFileBytes(dir.File("raw.ppm.gz"))});
  }
  saved("c24.bmp", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); });
  // Rows of 5 bytes are padded to 8, so 3 rows need 24 bytes.
  seeds.push_back({"c8.bmp", BmpFile(5, 3, 8, 0, Bytes(24, 3), 16)});
  seeds.push_back({"rle.bmp", BmpFile(6, 4, 8, 1, {3, 1, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 1, 1, 2, 9, 0, 0, 6, 4, 0, 1}, 12)});
  saved("rgb.png", [&](const std::string& p) { CVGImageIO::SavePNG(p, colour, mask, false); });
  saved("rgba.png", [&](const std::string& p) { CVGImageIO::SavePNG(p, colour, mask, true); });
  {
    PngDesc palette;
    palette.colourType = 3;
    palette.palette = {1, 2, 3, 200, 100, 50, 9, 9, 9};
    // Two alpha values for three colours: PNG treats the palette entries beyond the list as
    // opaque.
    palette.transparency = {0, 128};
    WriteLibpng(dir.File("pal.png"), 4, 2, {0, 1, 2, 0, 2, 1, 0, 1}, palette);
    seeds.push_back({"pal.png", ReadFileBytes(dir.File("pal.png"))});
  }
  saved("rgb.tif", [&](const std::string& p) { CVGImageIO::SaveTIFF(p, colour, mask, false); });
  saved("rgba.tif", [&](const std::string& p) { CVGImageIO::SaveTIFF(p, colour, mask, true); });
  saved("base.jpg", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); });
  saved("prog.jpg", [&](const std::string& p) { CVGImageIO::SaveProgressiveJPEG(colour, p, 90); });
  {
    JpegDesc desc;
    desc.hSampling = desc.vSampling = 2;
    // A restart marker is due after every coded unit. At 2 x 2 sampling a unit covers 16 x 16
    // pixels, so 23 x 11 takes two units with one marker between them.
    desc.restartInterval = 1;
    WriteLibjpeg(dir.File("rst.jpg"), 23, 11, Samples(colour), desc);
    seeds.push_back({"rst.jpg", ReadFileBytes(dir.File("rst.jpg"))});
  }
  return seeds;
}

}  // namespace imagefiles_test
