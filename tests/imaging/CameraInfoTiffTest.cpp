// Camera information of TIFF files written by libtiff, and the Photoshop
// image resource blocks.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/CameraInfoFixtures.h"
#include "imaging/ImageCameraInfo.h"

using namespace camerainfo_test;

namespace {

// Builds small TIFF files in a temporary directory, reads them back through ReadImageCameraInfo
// and checks which fields were filled. ReadTiff hands back both the success flag and the info, so
// a test can change one field of its TiffDesc and read again. The resource blocks are also fed
// straight to WalkImageResourceBlocks, because there the exact end of the bytes matters.
// ChainedTiff writes its bytes by hand to control how the directories link, including a chain that
// loops.
struct TiffRead {
  bool result = false;
  ImageCameraInfo info;
};
// Each call has its own TempDir and a fresh ImageCameraInfo, so a field filled by an earlier read
// cannot show up in a later one.
TiffRead ReadTiff(const TiffDesc& desc, const std::string& name = "image.tif") {
  TempDir dir;
  std::string path = dir.File(name);
  WriteTiff(path, desc);
  TiffRead read;
  read.result = ReadImageCameraInfo(path.c_str(), read.info);
  return read;
}

// The texts are longer than their fields: 40 letters of make come back as 31 and 50 of model as
// 39. Cutting them must not make the read fail.
TEST(CameraInfoTiff, MakeAndModelCut) {
  TiffDesc desc;
  desc.make = std::string(40, 'k');
  desc.model = std::string(50, 'm');
  TiffRead read = ReadTiff(desc);
  EXPECT_TRUE(read.result);
  EXPECT_EQ(Text(read.info.MakeText), std::string(31, 'k'));
  EXPECT_EQ(Text(read.info.ModelText), std::string(39, 'm'));
  EXPECT_EQ(read.info.FrameWidth, 0);  // only JPEG fills the frame size
  EXPECT_EQ(read.info.FlashCode, 0);
}

// A description counts only when it carries the marker text. With it the read succeeds even though
// no make is set; any other description gives false and leaves the comment empty.
TEST(CameraInfoTiff, OwnMarkerAlone) {
  TiffDesc desc;
  desc.description = "Tarsuvian Image";
  TiffRead read = ReadTiff(desc);
  EXPECT_TRUE(read.result);
  EXPECT_NE(Text(read.info.CommentText).find("Tarsuvian"), std::string::npos);
  EXPECT_EQ(read.info.MakeText[0], 0);

  desc.description = "Some other program";
  read = ReadTiff(desc);
  EXPECT_FALSE(read.result);
  EXPECT_EQ(read.info.CommentText[0], 0);
}

TEST(CameraInfoTiff, ExifDirectoryWithFocalPlane) {
  TiffDesc desc;
  desc.model = "DSC-1";
  desc.exif = true;
  desc.focalLength = 7.2;
  desc.pixelX = 3072;
  desc.pixelY = 2304;
  desc.focalPlaneXResolution = 13653.33;
  desc.focalPlaneUnit = 2;
  TiffRead read = ReadTiff(desc);
  EXPECT_TRUE(read.result);
  EXPECT_FLOAT_EQ(read.info.FocalLengthMm, 7.2f);
  // Unit 2 is inches, so the sensor width is 3072 * 25.4 / 13653.33, about 5.715 mm.
  EXPECT_NEAR(read.info.SensorWidthMm, 5.715, 1e-4);
  EXPECT_EQ(read.info.FocalLength35mm, 45);

  // A 35 mm focal length recorded in the file wins over the 45 worked out from the sensor width.
  desc.focalLength35 = 50;
  EXPECT_EQ(ReadTiff(desc).info.FocalLength35mm, 50);

  // The same pixels with 10 mm to the unit instead of 25.4 give a width of about 2.25 mm.
  desc.focalLength35 = 0;
  desc.focalPlaneUnit = 3;  // centimetres
  EXPECT_NEAR(ReadTiff(desc).info.SensorWidthMm, 3072 * 10 / 13653.33, 1e-4);
}

TEST(CameraInfoTiff, EveryImageDirectoryIsRead) {
  TiffDesc desc;
  desc.exif = true;
  desc.focalLength = 5;
  desc.extraPages = 2;
  // The make stands on the last page, so it is found only if the reader follows the directories to
  // the end, and the focal length must be in the same info afterwards.
  desc.lastPageMake = "Third page";
  TiffRead read = ReadTiff(desc);
  EXPECT_TRUE(read.result);
  EXPECT_EQ(Text(read.info.MakeText), "Third page");
  EXPECT_FLOAT_EQ(read.info.FocalLengthMm, 5.0f);
}

TEST(CameraInfoTiff, ExifResourceReplacesRecord) {
  // 70,000 bytes of other resources first, so the EXIF resource lies past
  // 64 KiB of resources.
  Bytes resources = ResourceBlock(0x0404, "", Bytes(70000, 0x1C));
  Bytes more = ResourceBlock(0x03ED, "odd", Bytes(15, 1));  // odd name and size
  resources.insert(resources.end(), more.begin(), more.end());
  Bytes exif = ResourceBlock(0x0422, "", FullExif(true).Build());
  resources.insert(resources.end(), exif.begin(), exif.end());

  TiffDesc desc;
  // This make competes with the one inside the EXIF resource. The expected "Canon" shows that the
  // resource has the last word.
  desc.make = "Scanner Inc";
  desc.photoshop = resources;
  TiffRead read = ReadTiff(desc);
  EXPECT_TRUE(read.result);
  EXPECT_EQ(Text(read.info.MakeText), "Canon");
  EXPECT_EQ(Text(read.info.ModelText), "PowerShot S70");
  EXPECT_NEAR(read.info.SensorWidthMm, 5.715, 1e-4);
  EXPECT_EQ(read.info.FocalLength35mm, 45);
  EXPECT_EQ(Text(read.info.GpsLatitudeText), "N 52d 22m 10.34s");
}

TEST(CameraInfoTiff, ResourceBlockWalk) {
  Bytes exif = FullExif(false).Build();
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Keeping 10 bytes of exifBlock ends inside its size field: 4 bytes of signature, 2 of id and 2
  // for the name "x" put that field at offsets 8 to 11.
  auto cut = [](Bytes b, std::size_t keep) {
    b.resize(keep);
    return b;
  };
  Bytes exifBlock = ResourceBlock(0x0422, "x", exif);
  struct Row {
    const char* name;
    Bytes data;
    // The expected return value: true when the blocks end exactly where the data ends, which holds
    // for empty data too.
    bool walked;
    // Kept apart from walked because EXIF data met before the bad bytes stays in the info, as in
    // ExifThenGarbage.
    bool exifRead;
  };
  const Row rows[] = {
      {"ExifOnly", exifBlock, true, true},
      {"ExifAfterNamedBlock", join({ResourceBlock(0x0409, "thumbnail", Bytes(33, 7)), exifBlock}), true, true},
      {"NotAResource", join({ToBytes("8BIN"), exifBlock}), false, false},
      {"ExifThenGarbage", join({exifBlock, ToBytes("garbage")}), false, true},
      {"TruncatedSignature", join({exifBlock, ToBytes("8B")}), false, true},
      {"TruncatedName", cut(ResourceBlock(0x0422, std::string(200, 'n'), exif), 60), false, false},
      {"TruncatedSize", cut(exifBlock, 10), false, false},
      {"DataPastEnd", cut(exifBlock, exifBlock.size() - 3), false, false},
      {"HugeDataSize",
       [] {
         Bytes b = ResourceBlock(0x0422, "", Bytes(16, 0));
         // An empty name takes 2 bytes with its padding, so the size starts at offset 8. A size of
         // 0xFFFFFFFF over 16 bytes of data must be refused and not wrap round in the bounds
         // check.
         b[8] = b[9] = b[10] = b[11] = 0xFF;
         return b;
       }(),
       false, false},
      {"Empty", {}, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImageCameraInfo info;
    // A copy of exactly the walked bytes, so ASan sees any read past them.
    std::vector<std::uint8_t> data(row.data);
    EXPECT_EQ(WalkImageResourceBlocks(data.data(), data.size(), info), row.walked);
    EXPECT_EQ(Text(info.MakeText), row.exifRead ? "Canon" : "");
  }
}

// A little-endian TIFF of 1 x 1 pages whose directories all link to one EXIF
// directory (focal length 7.2 mm); the last page names the make "Mk". With
// loop, the last directory links back to the first.
Bytes ChainedTiff(int pages, bool loop) {
  // Byte order mark, 42, and four bytes for the offset of the first directory, which is filled in
  // once that offset is known.
  Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto put16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t format, std::uint32_t count, std::uint32_t value) {
    put16(tag);
    put16(format);
    put32(count);
    put32(value);
  };
  const auto focal = static_cast<std::uint32_t>(out.size());
  // The focal length is a rational, 72 / 10, and too large for an entry's four value bytes, so the
  // entry holds its offset.
  put32(72);
  put32(10);
  const auto exif = static_cast<std::uint32_t>(out.size());
  put16(1);
  entry(37386, 5, 1, focal);
  put32(0);
  const auto pixel = static_cast<std::uint32_t>(out.size());
  put16(0);
  const auto first = static_cast<std::uint32_t>(out.size());
  out[4] = static_cast<std::uint8_t>(first);
  out[5] = static_cast<std::uint8_t>(first >> 8);
  out[6] = static_cast<std::uint8_t>(first >> 16);
  for (int page = 0; page < pages; ++page) {
    const bool last = page + 1 == pages;
    const std::uint32_t entries = last ? 9 : 8;
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link. The first one starts at
    // 36 and has 8 entries, so the next starts at 36 + 2 + 96 + 4 = 138.
    const auto next = static_cast<std::uint32_t>(out.size() + 2 + 12 * entries + 4);
    put16(entries);
    entry(256, 3, 1, 1);
    entry(257, 3, 1, 1);
    entry(258, 3, 1, 8);
    entry(262, 3, 1, 1);
    // Three bytes, "Mk" and its terminator, fit in the entry itself. The tag has to stay between
    // 262 and 273, as entries are sorted by tag.
    if (last) entry(271, 2, 3, 'M' | 'k' << 8);
    entry(273, 4, 1, pixel);
    entry(277, 3, 1, 1);
    entry(279, 4, 1, 1);
    entry(34665, 4, 1, exif);
    put32(last ? (loop ? first : 0) : next);
  }
  return out;
}

TEST(CameraInfoTiff, ChainsOfPagesWithExifDirectories) {
  TempDir dir;
  // The make is on the last page, so all 5000 directories have to be followed, while a looping
  // chain must still come to an end.
  for (auto [pages, loop] : {std::pair{1, true}, {3, false}, {3, true}, {5000, false}}) {
    SCOPED_TRACE(testing::Message() << pages << (loop ? " pages, looping" : " pages"));
    std::string path = dir.File("chain.tif");
    WriteFileBytes(path, ChainedTiff(pages, loop));
    ImageCameraInfo info;
    EXPECT_TRUE(ReadImageCameraInfo(path.c_str(), info));
    EXPECT_EQ(Text(info.MakeText), "Mk");
    EXPECT_FLOAT_EQ(info.FocalLengthMm, 7.2f);
  }
}

// The file's first bytes choose the reader, whatever the name says.
TEST(CameraInfoTiff, ContentChoosesPath) {
  TempDir dir;
  TiffDesc desc;
  desc.make = "Maker";
  for (auto [name, result] : {std::pair{"a.tif", true}, {"A.TIF", true}, {"a.tiff", true}, {"a.Tif", true},
                              {"a.jpg", true}, {"a.png", true}}) {
    SCOPED_TRACE(name);
    std::string path = dir.File(name);
    WriteTiff(path, desc);
    ImageCameraInfo info;
    EXPECT_EQ(ReadImageCameraInfo(path.c_str(), info), result);
  }
}

// A file that starts like a TIFF but holds no directory, and a path where no file was written,
// both give false.
TEST(CameraInfoTiff, NotATiff) {
  TempDir dir;
  std::string path = dir.File("fake.tif");
  WriteFileBytes(path, ToBytes("II*\0 not really"));
  ImageCameraInfo info;
  EXPECT_FALSE(ReadImageCameraInfo(path.c_str(), info));
  EXPECT_FALSE(ReadImageCameraInfo(dir.File("missing.tif").c_str(), info));
}

}  // namespace
