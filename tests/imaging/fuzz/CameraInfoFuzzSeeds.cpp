// camerainfo-fuzz-seeds DIR: writes the starting corpora of the
// camera-information fuzz targets into DIR/exif, DIR/sections and
// DIR/resources, made with the same fixtures as the unit tests.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/CameraInfoFixtures.h"

using namespace camerainfo_test;
namespace fs = std::filesystem;

namespace {

// Appends the parts in order with nothing between them, so any padding has to be inside the parts
// already; an empty list gives empty bytes.
Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An APP1 section as stored: the two length bytes, then the payload.
Bytes StoredApp1(const Bytes& tiff) {
  Bytes payload = ExifApp1(tiff);
  // The stored length counts its own two bytes and goes high byte first: a payload of 300 bytes
  // gives 302, stored as 01 2E.
  std::size_t length = payload.size() + 2;
  Bytes out = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes ThumbnailAndLinks(bool motorola) {
  ExifBuilder b(motorola);
  int exif = b.AddDirectory();
  int interop = b.AddDirectory();
  int ifd1 = b.AddDirectory();
  b.Ascii(0, 271, "Maker").Short(0, 274, {9}).Link(0, 34665, exif).Next(0, ifd1);
  b.Link(exif, 40965, interop).Short(exif, 34855, {2}).Rational(exif, 37377, {{8, 1}}, 10);
  // The explicit length keeps the embedded zeros: 5 letters, 3 zeros and 4 letters make the 12
  // declared. Without it the string would end at the first zero, after 5 bytes.
  b.Raw(exif, 37510, 7, 12, ToBytes(std::string("ASCII\0\0\0Note", 12)));
  b.Ascii(interop, 1, "R98");
  b.Long(ifd1, 513, 20).Long(ifd1, 514, 64);
  return b.Build();
}

void Write(const fs::path& folder, const std::string& name, const Bytes& bytes) {
  fs::create_directories(folder);
  WriteFileBytes(folder / name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: camerainfo-fuzz-seeds DIR\n");
    return 2;
  }
  try {
    const fs::path root = argv[1];
    const Bytes intel = FullExif(false).Build();
    const Bytes motorola = FullExif(true).Build();

    const fs::path exif = root / "exif";
    Write(exif, "intel", intel);
    Write(exif, "motorola", motorola);
    Write(exif, "links", ThumbnailAndLinks(false));
    // The fuzz target parses each input with header offsets 8 and 0. The seeds above start at the
    // TIFF header and suit 0; this one has its length bytes and identifier in front and suits 8.
    Write(exif, "app1", StoredApp1(motorola));

    const fs::path sections = root / "sections";
    TempDir temp;
    const std::string libjpeg = temp.File("photo.jpg");
    WriteJpeg(libjpeg, 16, 8, {{0xE1, ExifApp1(motorola)}, {0xFE, ToBytes("comment")}});
    Write(sections, "libjpeg", ReadFileBytes(libjpeg));
    Write(sections, "segments",
          Jpeg({FrameSegment(3072, 2304), Segment(0xE0, ToBytes("JFIF")),
                Segment(0xE1, ExifApp1(ThumbnailAndLinks(true))), Segment(0xFE, ToBytes("first")),
                Segment(0xFE, ToBytes("second")), Segment(0xDB, {0, 1, 2, 3}, 3), ScanSegment()}));

    const fs::path resources = root / "resources";
    Write(resources, "exif", ResourceBlock(0x0422, "", intel));
    // The EXIF block comes last, so the walk reaches it only by stepping correctly over the two
    // before it, one of which has 15 data bytes and so needs padding to an even size.
    Write(resources, "blocks",
          Join({ResourceBlock(0x0404, "", Bytes(40, 0x1C)), ResourceBlock(0x03ED, "odd", Bytes(15, 1)),
                ResourceBlock(0x0422, "x", motorola)}));
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "camerainfo-fuzz-seeds: %s\n", problem.what());
    return 1;
  }
  return 0;
}
