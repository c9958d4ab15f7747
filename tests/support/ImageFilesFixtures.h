#pragma once
// Fixtures of the image-file tests: images, files written directly by
// libjpeg and libpng, and walks over PNG chunks, JPEG markers and TIFF
// directories that read the bytes without our readers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/CameraInfoFixtures.h"
#include "imaging/CVGGenericImage2D.h"

namespace imagefiles_test {

using camerainfo_test::Bytes;
using camerainfo_test::ReadFileBytes;
using camerainfo_test::TempDir;
using camerainfo_test::WriteFileBytes;
using camerainfo_test::WriteGzip;
using RGB8 = CVGPixelOf<CVGRGBCl, char>;
using Grey8 = CVGPixelOf<CVGItCl, char>;

// A smooth colour image (gentle gradients) and one of noise (seeded).
CVGMemoryArray2D<RGB8> SmoothImage(int width, int height);
CVGMemoryArray2D<RGB8> NoiseImage(int width, int height, std::uint32_t seed);
CVGMemoryArray2D<Grey8> GreyImage(int width, int height);
// A mask of 0 and values 1..255 in stripes.
CVGMemoryArray2D<Grey8> MaskImage(int width, int height);

// Peak signal-to-noise ratio of b against a, in dB (both 8-bit RGB).
double Psnr(const CVGGenericImage2D& a, const CVGGenericImage2D& b);
void ExpectSameRGB(const CVGGenericImage2D& expected, const CVGGenericImage2D& actual);
void ExpectSameGrey(const CVGGenericImage2D& expected, const CVGGenericImage2D& actual);

// A JPEG written directly through libjpeg from 3- or 1-channel samples.
struct JpegDesc {
  int components = 3;
  int hSampling = 1, vSampling = 1;  // of the first component (2, 2 is 4:2:0)
  bool progressive = false;
  int restartInterval = 0;  // MCUs
  int quality = 95;
  bool cmyk = false;  // write four CMYK components (samples repeat channel 0)
};
void WriteLibjpeg(const std::string& path, int width, int height, const std::vector<std::uint8_t>& samples,
                  const JpegDesc& desc);
std::vector<std::uint8_t> Samples(const CVGMemoryArray2D<RGB8>& image);

// Marker codes of a JPEG's headers up to the first start of scan, and the
// size in its frame header.
std::vector<int> JpegMarkers(const Bytes& bytes);
std::pair<int, int> JpegFrameSize(const Bytes& bytes);

struct PngChunk {
  std::string type;
  Bytes data;
};
std::vector<PngChunk> PngChunks(const Bytes& bytes);

// A PNG written directly through libpng: colour type, bit depth, rows of
// packed samples, optional palette with tRNS, optional gAMA.
struct PngDesc {
  int colourType = 2;
  int bitDepth = 8;
  std::vector<std::uint8_t> palette;  // RGB triples
  std::vector<std::uint8_t> transparency;
  double gamma = 0;  // 0: no gAMA chunk
};
void WriteLibpng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rows,
                 const PngDesc& desc);

// Appends the low `bytes` bytes of value, least significant first.
void PutLE(Bytes& b, std::uint32_t value, int bytes);

// A BMP with a 40-byte (or longer) header and, for 8 bits, a table of
// `colours` entries (2^bitCount when 0), entry i holding red i, green 2i,
// blue 3i; then data as given.
Bytes BmpFile(std::int32_t width, std::int32_t height, int bitCount, int compression, const Bytes& data,
              std::uint32_t colours = 0, std::uint32_t headerSize = 40);

// Tags of the first directory of a classic little-endian TIFF.
std::vector<int> TiffTags(const Bytes& bytes);

// Small valid files of every reader and variant (written in dir): the seeds
// of the mutation test and of the fuzz targets. With gzipContent, bytes are
// the content of a gzip file of that name.
struct SeedFile {
  std::string name;
  Bytes bytes;
  bool gzipContent = false;
};
std::vector<SeedFile> SeedFiles(const TempDir& dir);

}  // namespace imagefiles_test
