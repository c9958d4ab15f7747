// Mutated JPEG, TIFF and hand-over files: every reading must end in a result,
// without a crash or a sanitizer report, with terminated texts.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/CameraInfoFixtures.h"
#include "core/CVGRandom.h"
#include "imaging/ImageCameraInfo.h"

using namespace camerainfo_test;

namespace {

// Mutated inputs per test. The hand-over test makes two readings for each.
constexpr int Cases = 400;

// Returns a number from 0 to n - 1. Two draws are joined into one larger number, so that positions
// beyond the range of a single draw can be reached. Zero is handled first because the remainder by
// zero is undefined.
std::size_t Below(std::size_t n) {
  if (n == 0) return 0;
  std::size_t r = static_cast<std::size_t>(CVGRandom::Next()) * (CVGRandom::Max + 1) +
                  static_cast<std::size_t>(CVGRandom::Next());
  return r % n;
}

// One to four random edits, mostly within the first `focus` bytes (where
// the headers are).
Bytes Mutate(Bytes data, std::size_t focus) {
  int edits = 1 + static_cast<int>(Below(4));
  for (int e = 0; e < edits && !data.empty(); ++e) {
    // Worked out anew for each edit, because earlier edits may have shortened or lengthened the
    // data.
    std::size_t span = std::min(focus, data.size());
    std::size_t at = Below(span);
    switch (Below(6)) {
      case 0: data[at] = static_cast<std::uint8_t>(Below(256)); break;
      case 1: data[at] ^= static_cast<std::uint8_t>(1u << Below(8)); break;
      case 2: data[at] = Below(2) ? 0xFF : 0x00; break;
      // Cuts the file off at this position. Position 0 leaves it empty, which ends the loop, as
      // there is nothing left to edit.
      case 3: data.resize(at); break;
      // Inserts 1 to 16 copies of one byte. What follows moves along, so stored lengths and
      // offsets no longer match.
      case 4: data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), Below(16) + 1,
                          static_cast<std::uint8_t>(Below(256)));
        break;
      default: {  // overwrite 4 bytes with a small or huge number
        // The value 8 appears in both byte orders, so it reads as a small number in files of
        // either order.
        static const std::uint8_t words[][4] = {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 8},
                                                {8, 0, 0, 0}, {0x7F, 0xFF, 0xFF, 0xFF}, {0, 0, 0xFF, 0xF0}};
        const std::uint8_t* w = words[Below(6)];
        // Stops at the end of the data: two bytes before the end, just the first two bytes of the
        // word are written.
        for (std::size_t i = 0; i < 4 && at + i < data.size(); ++i) data[at + i] = w[i];
      }
    }
  }
  return data;
}

template <std::size_t N>
bool Terminated(const std::array<char, N>& field) {
  // Checks the last element, not merely that some zero exists, so a text filling its array must
  // still end inside it.
  return field[N - 1] == 0;
}

void ReadAndCheck(const std::string& path) {
  ImageCameraInfo info;
  // The result is ignored, since a mutated file may rightly succeed or fail. The checks below must
  // hold either way.
  ReadImageCameraInfo(path.c_str(), info);
  EXPECT_TRUE(Terminated(info.MakeText) && Terminated(info.ModelText) && Terminated(info.DateTimeText) &&
              Terminated(info.CommentText) && Terminated(info.GpsLatitudeText) &&
              Terminated(info.GpsLongitudeText) && Terminated(info.GpsAltitudeText));
  EXPECT_GE(info.DateFieldCount, 0);
  EXPECT_LE(info.DateFieldCount, 10);
}

TEST(CameraInfoMutation, JpegFiles) {
  TempDir dir;
  std::string original = dir.File("original.jpg");
  WriteJpeg(original, 16, 8, {{0xE1, ExifApp1(FullExif(true).Build())}, {0xFE, ToBytes("comment")}});
  Bytes jpeg = ReadFileBytes(original);
  // A fixed seed repeats the same mutations on each run, so a failing case can be reproduced.
  CVGRandom::Seed(1);
  std::string path = dir.File("mutated.jpg");
  for (int i = 0; i < Cases; ++i) {
    // Mutate works on a copy, so each case starts from the intact file and damage does not build
    // up.
    WriteFileBytes(path, Mutate(jpeg, 700));
    ReadAndCheck(path);
  }
}

TEST(CameraInfoMutation, TiffFiles) {
  TempDir dir;
  TiffDesc desc;
  desc.make = "Maker";
  desc.description = "Tarsuvian Image";
  // A second EXIF block sits inside the Photoshop resources, beside the file's own EXIF fields, so
  // mutations can hit either source.
  desc.photoshop = ResourceBlock(0x0422, "", FullExif(false).Build());
  desc.exif = true;
  desc.focalLength = 7.2;
  desc.pixelX = 3072;
  // With unit 2, inches, 3072 / 13653.33 is 0.225 inch, or 5.715 mm of sensor width.
  desc.focalPlaneXResolution = 13653.33;
  desc.focalPlaneUnit = 2;
  std::string original = dir.File("original.tif");
  WriteTiff(original, desc);
  Bytes tiff = ReadFileBytes(original);
  CVGRandom::Seed(1);
  std::string path = dir.File("mutated.tif");
  for (int i = 0; i < Cases; ++i) {
    // The whole file is in focus here, because TIFF directories are reached through offsets and
    // need not lie near the start.
    WriteFileBytes(path, Mutate(tiff, tiff.size()));
    ReadAndCheck(path);
  }
}

TEST(CameraInfoMutation, HandOverFiles) {
  TempDir dir;
  std::string image = HandOverImage(R"(( fLen: 7.2 ccd: 35.0 id:"Canon" "EOS 5D"))");
  Bytes content = ToBytes(image);
  std::string compressed = dir.File("original.ppm.gz");
  WriteGzip(compressed, image);
  Bytes gz = ReadFileBytes(compressed);
  CVGRandom::Seed(1);
  std::string path = dir.File("mutated.ppm.gz");
  for (int i = 0; i < Cases; ++i) {
    // The header mutated inside an intact stream, and the stream itself.
    Bytes header = Mutate(content, 60);
    // Compressing after the mutation keeps the gzip checksum valid, so the damage reaches the
    // header parsing instead of stopping at decompression.
    WriteGzip(path, std::string(header.begin(), header.end()));
    ReadAndCheck(path);
    WriteFileBytes(path, Mutate(gz, gz.size()));
    ReadAndCheck(path);
  }
}

}  // namespace
