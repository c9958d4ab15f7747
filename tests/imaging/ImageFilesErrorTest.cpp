// Malformed files per reader, refused saves and failed writes.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <functional>
#include <string>
#include <typeinfo>

#include "tests/support/ImageFilesFixtures.h"
#include "core/CVGException.h"
#include "imaging/CVGImageIO.h"

using namespace imagefiles_test;
namespace fs = std::filesystem;

namespace {

Bytes Text(const std::string& text, const Bytes& data = {}) {
  Bytes out(text.begin(), text.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Truncate(Bytes bytes, std::size_t keep) {
  bytes.resize(std::min(keep, bytes.size()));
  return bytes;
}

Bytes Gzip(const TempDir& dir, const std::string& content) {
  WriteGzip(dir.File("scratch.gz"), content);
  return ReadFileBytes(dir.File("scratch.gz"));
}

// A BMP file header and 40-byte header with the given fields, then data.
Bytes BmpHeader(std::int32_t width, std::int32_t height, int planes, int bitCount, int compression,
                const Bytes& data = {}, std::uint32_t headerSize = 40) {
  Bytes b{'B', 'M'};
  PutLE(b, 0, 4);
  PutLE(b, 0, 4);
  PutLE(b, 14 + headerSize, 4);
  PutLE(b, headerSize, 4);
  PutLE(b, static_cast<std::uint32_t>(width), 4);
  PutLE(b, static_cast<std::uint32_t>(height), 4);
  b.push_back(static_cast<std::uint8_t>(planes));
  b.push_back(0);
  b.push_back(static_cast<std::uint8_t>(bitCount));
  b.push_back(0);
  PutLE(b, static_cast<std::uint32_t>(compression), 4);
  for (int i = 0; i < 5; ++i) PutLE(b, 0, 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

enum class Kind { IO, BadFile };

struct Malformed {
  std::string name;
  Bytes bytes;
  Kind kind;
  std::string message;
};

void ExpectFailure(const std::string& path, Kind kind, const std::string& message,
                   const std::function<void()>& load) {
  try {
    load();
    ADD_FAILURE() << "no exception";
  } catch (const CVGImageIOBadFileException& e) {
    EXPECT_EQ(kind, Kind::BadFile) << "BadFile: " << e.what();
    EXPECT_EQ(e.what(), message);
    EXPECT_STREQ(e.FileName().CStr(), path.c_str());
  } catch (const CVGImageIOException& e) {
    EXPECT_EQ(kind, Kind::IO) << "IO: " << e.what();
    EXPECT_EQ(e.what(), message);
  }
}

void RunTable(const TempDir& dir, const std::vector<Malformed>& table) {
  for (const Malformed& m : table) {
    SCOPED_TRACE(m.name);
    const std::string path = dir.File(m.name);
    WriteFileBytes(path, m.bytes);
    ExpectFailure(path, m.kind, m.message, [&] { CVGImageIO::Load(path); });
  }
}

}  // namespace

TEST(ImageFilesMalformed, PortableAnymaps) {
  TempDir dir;
  const auto K = Kind::BadFile;
  RunTable(dir, {
      {"empty.pgm", {}, K, "Unknown PNM file type"},
      {"p7.pgm", Text("P7\n2 2\n255\n"), K, "Unknown PNM file type"},
      {"long.pgm", Text("P55 2 2 255\n"), K, "Unknown PNM file type"},
      {"zero.pgm", Text("P5\n0 4\n255\n"), K, "Bad PNM header"},
      {"negative.pgm", Text("P5\n-3 4\n255\n"), K, "Bad PNM header"},
      {"letters.pgm", Text("P5\nx 4\n255\n"), K, "Bad PNM header"},
      {"huge.pgm", Text("P5\n100000 100000\n255\n"), K, "Bad PNM header"},
      {"overflow.pgm", Text("P5\n99999999999 2\n255\n"), K, "Bad PNM header"},
      {"comment.pgm", Text("P5\n2 # no\n2\n255\n1234"), K, "Bad PNM header"},
      {"maxneg.pgm", Text("P5\n2 2\n-1\n1234"), K, "Bad PNM header"},
      {"max256.pgm", Text("P5\n2 2\n256\n12345678"), K, "Bad PNM header"},
      {"nomax.pgm", Text("P5\n2 2\n"), K, "Bad PNM header"},
      {"short5.pgm", Text("P5\n4 4\n255\n123"), K, "PNM file appears truncated"},
      {"short6.ppm", Text("P6\n4 4\n255\n", Bytes(47, 1)), K, "PNM file appears truncated"},
      {"short2.pgm", Text("P2\n2 2\n255\n1 2 3"), K, "PNM file appears truncated"},
      {"word3.ppm", Text("P3\n1 1\n255\n1 x 3 4 5 6"), K, "PNM file appears truncated"},
      {"noend.pgm", Text("P5\n1 1\n255"), K, "PNM file appears truncated"},
      {"badgz.ppm.gz", Gzip(dir, "P4\n2 2\n255\n"), K, "Unknown PNM file type"},
      {"gzsize.pgm.gz", Gzip(dir, "P5\n2\n255\n"), K, "Bad PNM header"},
      {"gzmax.pgm.gz", Gzip(dir, "P5\n2 2\n300\n1234"), K, "Bad PNM header"},
      {"gzhuge.ppm.gz", Gzip(dir, "P6\n30000 30000\n255\n"), K, "Bad PNM header"},
      {"gzshort.pgm.gz", Gzip(dir, "P5\n# c\n4 4\n255\n123"), K, "PNM file appears truncated"},
      {"gzbig.ppm.gz", Gzip(dir, "P6\n10000 10000\n255\n12"), K, "PNM file appears truncated"},
      {"gzcut.ppm.gz", Truncate(Gzip(dir, "P6\n4 4\n255\n" + std::string(48, 'x')), 20), K,
       "PNM file appears truncated"},
  });
}

TEST(ImageFilesMalformed, Bitmaps) {
  TempDir dir;
  const auto K = Kind::BadFile;
  RunTable(dir, {
      {"sig.bmp", Text("XX"), K, "Not a BMP file"},
      {"one.bmp", Text("B"), K, "Not a BMP file"},
      {"header.bmp", Text("BM12345"), K, "Unexpected EOF"},
      {"size20.bmp", BmpHeader(1, 1, 1, 24, 0, {}, 20), K, "Not a BMP file"},
      {"bits16.bmp", BmpHeader(1, 1, 1, 16, 0), K, "Bogus BMP File! (bitCount=16, Planes=1, Compression=0)"},
      {"planes.bmp", BmpHeader(1, 1, 2, 24, 0), K, "Bogus BMP File! (bitCount=24, Planes=2, Compression=0)"},
      {"bitfields.bmp", BmpHeader(1, 1, 1, 24, 3), K, "Bogus BMP File! (bitCount=24, Planes=1, Compression=3)"},
      {"rle24.bmp", BmpHeader(1, 1, 1, 24, 1), K, "Bogus BMP File! (bitCount=24, Compression=1)"},
      {"rle4bit.bmp", BmpHeader(1, 1, 1, 4, 1), K, "Bogus BMP File! (bitCount=4, Compression=1)"},
      {"rle4.bmp", BmpHeader(1, 1, 1, 4, 2, Bytes(64, 0)), K, "Can't handle 4 bits per pixel"},
      {"mono.bmp", BmpHeader(1, 1, 1, 1, 0, Bytes(16, 0)), K, "Can't handle 1 bit per pixel"},
      {"width0.bmp", BmpHeader(0, 1, 1, 24, 0), K, "Bogus BMP File! (bitCount=24, Planes=1, Compression=0)"},
      {"height0.bmp", BmpHeader(1, 0, 1, 24, 0), K, "Bogus BMP File! (bitCount=24, Planes=1, Compression=0)"},
      {"huge.bmp", BmpHeader(1 << 20, 1 << 20, 1, 24, 0), K,
       "Bogus BMP File! (bitCount=24, Planes=1, Compression=0)"},
      {"toprle.bmp", BmpHeader(1, -1, 1, 8, 1, Bytes(1024, 0)), K,
       "Bogus BMP File! (bitCount=8, Planes=1, Compression=1)"},
      {"table.bmp", BmpHeader(1, 1, 1, 8, 0, Bytes(100, 0)), K, "Unexpected EOF"},
      {"data24.bmp", BmpHeader(2, 2, 1, 24, 0, Bytes(15, 0)), K, "File appears truncated"},
      {"data8.bmp", BmpHeader(5, 2, 1, 8, 0, Bytes(1024 + 15, 0)), K, "File appears truncated"},
      {"rleshort.bmp", BmpHeader(4, 3, 1, 8, 1, [] { Bytes b(1024, 0); b.insert(b.end(), {4, 1, 0, 0}); return b; }()), K,
       "File appears truncated"},
  });
}

TEST(ImageFilesMalformed, PngTiffAndJpeg) {
  TempDir dir;
  auto image = SmoothImage(32, 16);
  CVGImageIO::SavePNG(dir.File("good.png"), image, CVGGenericImage2D(), false);
  CVGImageIO::SaveTIFF(dir.File("good.tif"), image, CVGGenericImage2D(), false);
  CVGImageIO::Save(image, dir.File("good.jpg"), 90);
  JpegDesc cmyk;
  cmyk.cmyk = true;
  WriteLibjpeg(dir.File("cmyk-source.jpg"), 32, 16, Samples(image), cmyk);
  const Bytes png = ReadFileBytes(dir.File("good.png"));
  const Bytes tif = ReadFileBytes(dir.File("good.tif"));
  const Bytes jpg = ReadFileBytes(dir.File("good.jpg"));
  Bytes badCrc = png;
  badCrc[29] ^= 0xFF;  // IHDR's CRC
  // 16384 x 16384 pixels: more than so small a file can inflate to.
  Bytes hugePng = png;
  const std::uint8_t size[8] = {0, 0, 0x40, 0, 0, 0, 0x40, 0};
  std::copy(size, size + 8, hugePng.begin() + 16);
  const uLong crc = crc32(0, hugePng.data() + 12, 17);
  for (int i = 0; i < 4; ++i) hugePng[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  const auto IO = Kind::IO, K = Kind::BadFile;
  RunTable(dir, {
      {"sig.png", Text("GIF89a......"), IO, "PNG file has incorrect signature"},
      {"empty.png", {}, IO, "PNG file has incorrect signature"},
      {"ihdr.png", Truncate(png, 20), IO, "PNG file has bad IHDR (libpng longjmp)"},
      {"crc.png", badCrc, IO, "PNG file has bad IHDR (libpng longjmp)"},
      {"data.png", Truncate(png, png.size() - 200), IO, "PNG: Failed to get image data"},
      {"huge.png", hugePng, IO, "PNG: Failed to get image data"},
      {"garbage.tif", Text("II*\0garbage"), IO, "TIFF: bad filename"},
      {"empty.tif", {}, IO, "TIFF: bad filename"},
      {"cut.tif", Truncate(tif, 100), IO, "TIFF: bad filename"},
      {"garbage.jpg", Text("not a jpeg"), K, "Could not decode JPEG file"},
      {"empty.jpg", {}, K, "Could not decode JPEG file"},
      {"cut.jpg", Truncate(jpg, jpg.size() / 2), K, "Could not decode JPEG file"},
      {"header.jpg", Truncate(jpg, 200), K, "Could not decode JPEG file"},
      {"cmyk.jpg", ReadFileBytes(dir.File("cmyk-source.jpg")), K, "Could not decode JPEG file"},
  });
}

// ---- saving -------------------------------------------------------------------------

TEST(ImageFilesSave, RefusedPixelTypes) {
  TempDir dir;
  const CVGMemoryArray2D<float> real(2, 2);
  const auto grey = GreyImage(2, 2);
  const auto colour = SmoothImage(2, 2);
  struct Case {
    std::string name;
    CVGGenericImage2D image;
    std::string message;
  };
  const Case cases[] = {
      {"a.pgm", colour, "pgm file extension specified but data is not greyscale unsigned char"},
      {"a.ppm", grey, "ppm file extension specified but data is not RGB unsigned char"},
      {"a.bmp", real, "bmp file extension specified but data is not RGB unsigned char"},
      {"a.jpg", grey, "jpg file extension specified but data is not RGB unsigned char"},
      {"a.png", real, "png file extension specified but data is not RGB unsigned char"},
      {"a.tif", grey, "tif file extension specified but data is not RGB unsigned char"},
      {"A.TIF.bak", grey, "tif file extension specified but data is not RGB unsigned char"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    WriteFileBytes(path, Text("old"));
    ExpectFailure(path, Kind::IO, c.message, [&] { CVGImageIO::Save(c.image, path, 90); });
    EXPECT_FALSE(fs::exists(path));  // Save removes the file it refused to write
  }
  // The direct writers refuse without touching a file.
  const std::string kept = dir.File("kept.bmp");
  WriteFileBytes(kept, Text("old"));
  ExpectFailure(kept, Kind::IO, "BMP save - data is not RGB unsigned char", [&] { CVGImageIO::SaveBMP(grey, kept); });
  ExpectFailure(kept, Kind::IO, "jpg file extension specified but data is not RGB unsigned char",
                [&] { CVGImageIO::SaveProgressiveJPEG(grey, kept, 90); });
  ExpectFailure(kept, Kind::IO, "alpha image is not greyscale unsigned char of the image's size",
                [&] { CVGImageIO::SavePNG(kept, colour, GreyImage(3, 2), true); });
  ExpectFailure(kept, Kind::IO, "alpha image is not greyscale unsigned char of the image's size",
                [&] { CVGImageIO::SaveTIFF(kept, colour, CVGGenericImage2D(), true); });
  ExpectFailure(kept, Kind::IO, "png file extension specified but data is not RGB unsigned char",
                [&] { CVGImageIO::SavePNG(kept, grey, grey, false); });
  EXPECT_EQ(ReadFileBytes(kept), Text("old"));
  EXPECT_EQ(CVGImageIO::DeleteFileIfWritable(dir.File("missing")), -1);
}

TEST(ImageFilesSave, ReadOnlyFilesAreKept) {
  TempDir dir;
  const auto grey = GreyImage(2, 2);
  const std::string kept = dir.File("kept.bmp");
  WriteFileBytes(kept, Text("old"));
  chmod(kept.c_str(), 0444);
  EXPECT_EQ(CVGImageIO::DeleteFileIfWritable(kept), -1);
  ExpectFailure(kept, Kind::IO, "bmp file extension specified but data is not RGB unsigned char",
                [&] { CVGImageIO::Save(grey, kept, 90); });
  EXPECT_TRUE(fs::exists(kept));
}

// A named pipe or a folder is refused at once, by every way in, for any
// name: nothing waits for a writer on the pipe.
TEST(ImageFilesMalformed, PipesAndFoldersAreRefusedWithoutWaiting) {
  TempDir dir;
  for (const char* name : {"pipe.png", "pipe.jpg", "pipe.tif", "pipe.ppm"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int size[2] = {};
    ExpectFailure(path, Kind::BadFile, "Could not open file", [&] { CVGImageIO::Load(path); });
    ExpectFailure(path, Kind::BadFile, "Could not open file", [&] { CVGImageIO::GetImageSize(path, size); });
  }
  const std::string folder = dir.File("folder.jpg");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  int size[2] = {};
  ExpectFailure(folder, Kind::BadFile, "Could not open file", [&] { CVGImageIO::GetImageSize(folder, size); });
}

// Every writer refuses a file without write permission with the project
// save's message, also for root, and leaves it and its folder as they were.
TEST(ImageFilesSave, ReadOnlyTargetsAreRefusedByEveryWriter) {
  TempDir dir;
  const auto colour = SmoothImage(4, 4);
  const auto grey = GreyImage(4, 4);
  const auto mask = MaskImage(4, 4);
  struct Case {
    std::string name;
    std::function<void(const std::string&)> save;
  };
  const Case cases[] = {
      {"a.pgm", [&](const std::string& p) { CVGImageIO::Save(grey, p, 90); }},
      {"a.ppm", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"a.bmp", [&](const std::string& p) { CVGImageIO::SaveBMP(colour, p); }},
      {"a.jpg", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"p.jpg", [&](const std::string& p) { CVGImageIO::SaveProgressiveJPEG(colour, p, 90); }},
      {"m.png", [&](const std::string& p) { CVGImageIO::SavePNG(p, colour, mask, true); }},
      {"m.tif", [&](const std::string& p) { CVGImageIO::SaveTIFF(p, colour, mask, true); }},
      {"a.raw", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    WriteFileBytes(path, Text("old"));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ExpectFailure(path, Kind::BadFile, "Cannot save " + path, [&] { c.save(path); });
    EXPECT_EQ(ReadFileBytes(path), Text("old"));
  }
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.File(""))) ++entries;
  EXPECT_EQ(entries, static_cast<int>(std::size(cases))) << "a temporary remains";
}

TEST(ImageFilesSave, UncreatableFilesNameTheFile) {
  TempDir dir;
  const auto colour = SmoothImage(4, 4);
  const std::string folder = dir.File("missing-folder") + "/";
  struct Case {
    std::string name, message;
    std::function<void(const std::string&)> save;
  };
  auto save = [&](const std::string& path) { CVGImageIO::Save(colour, path, 90); };
  const Case cases[] = {
      {"a.ppm", "error writing PNM file: No such file or directory", save},
      {"a.bmp", "error writing BMP file: No such file or directory", save},
      {"a.jpg", "error writing JPG file: No such file or directory", save},
      {"a.png", "Could not open PNG file: No such file or directory", save},
      {"a.tif", "Could not open TIFF file: No such file or directory", save},
      {"a.raw", "error writing raw image file: No such file or directory", save},
      {"p.jpg", "error writing JPG file: No such file or directory",
       [&](const std::string& p) { CVGImageIO::SaveProgressiveJPEG(colour, p, 90); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(folder + c.name, Kind::BadFile, c.message, [&] { c.save(folder + c.name); });
  }
}

// Every writer, in a child whose files may not grow past a few kilobytes:
// the write fails, the old file stays as it was and no temporary remains.
TEST(ImageFilesSave, FailedWritesLeaveTheOldFileWhole) {
  TempDir dir;
  const auto colour = NoiseImage(120, 90, 7);
  const auto grey = GreyImage(120, 90);
  const auto mask = MaskImage(120, 90);
  const CVGMemoryArray2D<double> real(120, 90);
  struct Case {
    std::string name;
    std::function<void(const std::string&)> save;
  };
  const Case cases[] = {
      {"a.pgm", [&](const std::string& p) { CVGImageIO::Save(grey, p, 90); }},
      {"a.ppm", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"a.bmp", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"b.bmp", [&](const std::string& p) { CVGImageIO::SaveBMP(colour, p); }},
      {"a.jpg", [&](const std::string& p) { CVGImageIO::Save(colour, p, 100); }},
      {"p.jpg", [&](const std::string& p) { CVGImageIO::SaveProgressiveJPEG(colour, p, 100); }},
      {"a.png", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"m.png", [&](const std::string& p) { CVGImageIO::SavePNG(p, colour, mask, true); }},
      {"a.tif", [&](const std::string& p) { CVGImageIO::Save(colour, p, 90); }},
      {"m.tif", [&](const std::string& p) { CVGImageIO::SaveTIFF(p, colour, mask, true); }},
      {"a.raw", [&](const std::string& p) { CVGImageIO::Save(real, p, 90); }},
  };
  const Bytes old = Text("previous contents");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    WriteFileBytes(path, old);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      int status = 3;
      try {
        c.save(path);
        status = 1;  // no failure reported
      } catch (const CVGImageIOException&) {
        status = 0;
      } catch (...) {
        status = 2;
      }
      _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(path), old);
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, static_cast<int>(&c - cases) + 1) << "a temporary remains";
  }
}
