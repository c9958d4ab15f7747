// The JPEG section walk: section limits, padding, fatal problems, comments
// and the frame header.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/CameraInfoFixtures.h"
#include "imaging/ImageCameraInfo.h"
#include "imaging/JpegExifReader.h"

using namespace camerainfo_test;

namespace {

Bytes Other() { return Segment(0xDB, {0, 1, 2, 3}); }  // a kept section

Bytes Repeat(const Bytes& segment, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), segment.begin(), segment.end());
  return out;
}

Bytes Comment(const std::string& text) { return Segment(0xFE, ToBytes(text)); }

// Each row is a whole file that probes one limit of the walk, with the sections that must remain
// afterwards. A failed read must leave the table empty, not holding the sections gathered before
// the problem.
TEST(CameraInfoSections, WalkTable) {
  Bytes exif = Segment(0xE1, ExifApp1(FullExif(false).Build()));
  struct Row {
    const char* name;
    Bytes file;
    bool read;
    std::size_t kept;  // sections left in the table after a successful read
  };
  // The table holds 40 sections with the scan counted: 39 others and a scan fit, 40 and a scan do
  // not. Removed sections free their place, so five JFIF ones on top of 39 change nothing. A
  // stored length includes its own two bytes, so 1 is impossible, and 0x0100 promises 254 more
  // bytes where three follow. An APP1 section is kept if it starts with "Exif", even when nothing
  // follows, while "Ex" is dropped.
  const Row rows[] = {
      {"ThirtyNineSectionsAndScan", Jpeg({Repeat(Other(), 39), ScanSegment()}), true, 40},
      {"FortySectionsThenScan", Jpeg({Repeat(Other(), 40), ScanSegment()}), false, 0},
      {"RemovedSectionsDoNotCount",
       Jpeg({Repeat(Other(), 39), Repeat(Segment(0xE0, {'J', 'F', 'I', 'F', 0}), 5), ScanSegment()}), true, 40},
      {"SixPaddingBytes", Jpeg({Segment(0xDB, {1}, 6), ScanSegment()}), true, 2},
      {"SevenPaddingBytes", Jpeg({Segment(0xDB, {1}, 7), ScanSegment()}), false, 0},
      {"LengthOne", Jpeg({Other(), Bytes{0xFF, 0xDB, 0x00, 0x01}, ScanSegment()}), false, 0},
      {"LengthMissing", Jpeg({Other(), Bytes{0xFF, 0xDB, 0x00}}), false, 0},
      {"PrematureEnd", Jpeg({Other(), Bytes{0xFF, 0xDB, 0x01, 0x00, 1, 2, 3}}), false, 0},
      {"EndOfImageBeforeScan", Jpeg({Other(), Segment(0xD9, {})}), false, 0},
      {"EndOfFileBeforeScan", Jpeg({Other()}), false, 0},
      {"NoStartOfImage", Bytes{0xFF, 0xD9, 0xFF, 0xD8}, false, 0},
      {"EmptyFile", Bytes{}, false, 0},
      {"ExifAndOtherApp1", Jpeg({Segment(0xE1, ToBytes("http://ns.adobe.com/xap/1.0/")), exif, ScanSegment()}),
       true, 2},
      {"ShortApp1", Jpeg({Segment(0xE1, ToBytes("Ex")), ScanSegment()}), true, 1},
      {"ShortFrameHeader", Jpeg({Segment(0xC0, {8, 0}), ScanSegment()}), true, 2},
      {"ShortExifSection", Jpeg({Segment(0xE1, ToBytes("Exif")), ScanSegment()}), true, 2},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = dir.File("walk.jpg");
    WriteFileBytes(path, row.file);
    // A new reader for each row, so no sections carry over from the row before.
    JpegExifReader reader;
    EXPECT_EQ(reader.ReadJpegCameraData(path.c_str()), row.read);
    EXPECT_EQ(reader.Sections().size(), row.kept);
    for (const JpegExifReader::Section& s : reader.Sections()) EXPECT_NE(s.Marker, 0xE0);
  }
}

TEST(CameraInfoSections, OnlyExifApp1IsParsed) {
  TempDir dir;
  std::string path = dir.File("xmp.jpg");
  // Metadata in an APP1 that is not EXIF, shaped like an EXIF block.
  Bytes xmp = ToBytes("XMP\0\0\0");
  Bytes tiff = FullExif(false).Build();
  xmp.insert(xmp.end(), tiff.begin(), tiff.end());
  WriteJpeg(path, 16, 8, {{0xE1, xmp}});
  ImageCameraInfo info;
  // False means that no camera data was found. The walk itself succeeded, which is why the frame
  // width below is still filled in.
  EXPECT_FALSE(ReadImageCameraInfo(path.c_str(), info));
  // The make stays empty here, unlike in hand-over files, where a missing make reads "unknown".
  EXPECT_EQ(info.MakeText[0], 0);
  EXPECT_EQ(info.FocalLengthMm, 0.0f);
  EXPECT_EQ(info.FrameWidth, 16);
}

TEST(CameraInfoSections, FirstCommentOnlyAndCleaned) {
  TempDir dir;
  struct Row {
    const char* name;
    std::vector<Bytes> segments;
    std::string comment;
  };
  // Covers the cleaning cases in one text: CR LF becomes a single LF, a lone CR and the byte 0x01
  // become question marks, and the tab and the non-ASCII byte 0xE9 pass unchanged.
  std::string crlf = "line one\r\nline\rtwo\x01\ttab\xE9";
  // An empty first comment still counts as the first, so "later" is not used. A CR at the very end
  // has no LF after it and becomes a question mark. Of 3000 characters, 1998 are kept.
  const Row rows[] = {
      {"TwoComments", {Comment("first"), Comment("second"), ScanSegment()}, "first"},
      {"Cleaning", {Comment(crlf), ScanSegment()}, "line one\nline?two?\ttab\xE9"},
      {"LengthCap", {Comment(std::string(3000, 'x')), ScanSegment()}, std::string(1998, 'x')},
      {"EmptyComment", {Comment(""), Comment("later"), ScanSegment()}, ""},
      {"CarriageReturnLast", {Comment("end\r"), ScanSegment()}, "end?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = dir.File("comment.jpg");
    WriteFileBytes(path, Jpeg(row.segments));
    JpegExifReader reader;
    ASSERT_TRUE(reader.ReadJpegCameraData(path.c_str()));
    EXPECT_EQ(std::string(reader.Record().CommentText.data()), row.comment);
    int comments = 0;
    for (const JpegExifReader::Section& s : reader.Sections()) comments += s.Marker == 0xFE;
    // Later comment sections must leave the table as well, not just be ignored for the text.
    EXPECT_EQ(comments, 1);
  }
}

TEST(CameraInfoSections, FrameSizeMatchesLibjpeg) {
  TempDir dir;
  // 123 by 45 is no multiple of the 8-pixel block size, so a size rounded up to whole blocks would
  // not match. The one-component sizes cover the greyscale case.
  for (auto [width, height, components] : {std::tuple{123, 45, 3}, {1, 1, 1}, {640, 7, 1}}) {
    std::string path = dir.File("frame.jpg");
    WriteJpeg(path, width, height, {{0xFE, ToBytes("a comment")}}, components);
    ImageCameraInfo info;
    EXPECT_FALSE(ReadImageCameraInfo(path.c_str(), info));  // no make or model
    auto [libjpegWidth, libjpegHeight] = LibjpegFrameSize(path);
    EXPECT_EQ(info.FrameWidth, libjpegWidth);
    EXPECT_EQ(info.FrameHeight, libjpegHeight);
    EXPECT_EQ(info.IsColour, components == 3 ? 1 : 0);
    EXPECT_EQ(info.FrameMarker, 0xC0);
    EXPECT_EQ(std::string(info.CommentText.data()), "a comment");
    // -1 marks a flash value that is absent from a file that could be read. Files that can't be
    // read give 0 instead.
    EXPECT_EQ(info.FlashCode, -1);
  }
}

TEST(CameraInfoSections, UnreadableFilesGiveEmptyRecord) {
  TempDir dir;
  std::string png = dir.File("picture.png");
  WriteFileBytes(png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  std::string damaged = dir.File("damaged.jpg");
  // The frame header is valid and comes before the broken section, so its width of 100 has been
  // seen by the time the walk fails. It must not survive in the record.
  WriteFileBytes(damaged, Jpeg({FrameSegment(100, 50), Bytes{0xFF, 0xDB, 0x00, 0x01}}));
  for (const std::string& path : {png, damaged, dir.File("missing.jpg")}) {
    ImageCameraInfo info;
    // A stale value, to show that a failed reading clears the caller's record instead of leaving
    // it as it was.
    info.FocalLengthMm = 3;
    EXPECT_FALSE(ReadImageCameraInfo(path.c_str(), info));
    EXPECT_EQ(info.FlashCode, 0);
    EXPECT_EQ(info.FrameWidth, 0);
    EXPECT_EQ(info.FocalLengthMm, 0.0f);
  }
}

// A JPEG is known by its first bytes, whatever its name.
TEST(CameraInfoSections, JpegUnderAnotherNameIsRead) {
  TempDir dir;
  for (const char* name : {"photo.png", "photo.tif", "photo"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    WriteFileBytes(path, Jpeg({FrameSegment(120, 80), ScanSegment()}));
    ImageCameraInfo info;
    // The result is not checked: the file has no EXIF data, and the frame size alone shows that it
    // was read as a JPEG.
    ReadImageCameraInfo(path.c_str(), info);
    EXPECT_EQ(info.FrameWidth, 120);
    EXPECT_EQ(info.FrameHeight, 80);
  }
}

TEST(CameraInfoSections, ProgressiveFrameHeader) {
  TempDir dir;
  std::string path = dir.File("progressive.jpg");
  // 0xC2 marks a progressive frame, whose header has the same layout as the baseline 0xC0.
  WriteFileBytes(path, Jpeg({FrameSegment(300, 200, 3, 0xC2), ScanSegment()}));
  ImageCameraInfo info;
  ReadImageCameraInfo(path.c_str(), info);
  EXPECT_EQ(info.FrameWidth, 300);
  EXPECT_EQ(info.FrameHeight, 200);
  EXPECT_EQ(info.FrameMarker, 0xC2);
  // Huffman tables (0xC4) are not frame headers.
  WriteFileBytes(path, Jpeg({FrameSegment(300, 200), Segment(0xC4, {0, 1, 2, 3, 4, 5, 6, 7}), ScanSegment()}));
  // The record is used again, so 0xC2 from the first file must be replaced. Read as a frame
  // header, the table's bytes would give a height of 0x0102 (258) and a width of 0x0304 (772), so
  // a width of 300 shows that it was passed over.
  ReadImageCameraInfo(path.c_str(), info);
  EXPECT_EQ(info.FrameWidth, 300);
  EXPECT_EQ(info.FrameMarker, 0xC0);
}

}  // namespace
