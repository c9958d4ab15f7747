// EXIF blocks in real JPEG files: byte orders, the tag rules, GPS, the
// sensor width, and damaged or hostile blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "tests/support/CameraInfoFixtures.h"
#include "imaging/ImageCameraInfo.h"

using namespace camerainfo_test;

namespace {

// Writes a small JPEG carrying tiff as its EXIF block and reads it back.
struct JpegRead {
  // What ReadImageCameraInfo returned. False does not mean that info is empty: a block without
  // make or model gives false and still fills the other fields.
  bool result = false;
  ImageCameraInfo info;
};
// Runs the whole path through a real file. The picture is always 16 x 8 and the block goes into an
// APP1 segment (0xE1), so a test can tell from a FrameWidth of 16 that the JPEG was read even when
// its EXIF block was refused.
JpegRead ReadExifJpeg(const Bytes& tiff, const std::string& name = "photo.jpg") {
  TempDir dir;
  std::string path = dir.File(name);
  WriteJpeg(path, 16, 8, {{0xE1, ExifApp1(tiff)}});
  JpegRead read;
  read.result = ReadImageCameraInfo(path.c_str(), read.info);
  return read;
}

// Uses EXPECT throughout, so one run lists each field that differs. The floats are compared
// exactly, because both records come from the same stored fractions and only the byte order
// differs. A new field in the record needs a line here, or a byte-order error in it goes
// unnoticed.
void ExpectSameRecord(const ImageCameraInfo& a, const ImageCameraInfo& b) {
  EXPECT_EQ(a.MakeText, b.MakeText);
  EXPECT_EQ(a.ModelText, b.ModelText);
  EXPECT_EQ(a.DateTimeText, b.DateTimeText);
  EXPECT_EQ(a.FrameHeight, b.FrameHeight);
  EXPECT_EQ(a.FrameWidth, b.FrameWidth);
  EXPECT_EQ(a.OrientationCode, b.OrientationCode);
  EXPECT_EQ(a.IsColour, b.IsColour);
  EXPECT_EQ(a.FrameMarker, b.FrameMarker);
  EXPECT_EQ(a.FlashCode, b.FlashCode);
  EXPECT_EQ(a.FocalLengthMm, b.FocalLengthMm);
  EXPECT_EQ(a.ExposureSeconds, b.ExposureSeconds);
  EXPECT_EQ(a.ApertureNumber, b.ApertureNumber);
  EXPECT_EQ(a.SubjectDistance, b.SubjectDistance);
  EXPECT_EQ(a.SensorWidthMm, b.SensorWidthMm);
  EXPECT_EQ(a.ExposureBias, b.ExposureBias);
  EXPECT_EQ(a.DigitalZoom, b.DigitalZoom);
  EXPECT_EQ(a.FocalLength35mm, b.FocalLength35mm);
  EXPECT_EQ(a.WhiteBalanceCode, b.WhiteBalanceCode);
  EXPECT_EQ(a.MeteringCode, b.MeteringCode);
  EXPECT_EQ(a.ExposureProgramCode, b.ExposureProgramCode);
  EXPECT_EQ(a.ExposureModeCode, b.ExposureModeCode);
  EXPECT_EQ(a.LightSourceCode, b.LightSourceCode);
  EXPECT_EQ(a.IsoSpeed, b.IsoSpeed);
  EXPECT_EQ(a.CommentText, b.CommentText);
  EXPECT_EQ(a.ThumbnailStart, b.ThumbnailStart);
  EXPECT_EQ(a.ThumbnailBytes, b.ThumbnailBytes);
  EXPECT_EQ(a.DateFieldPositions, b.DateFieldPositions);
  EXPECT_EQ(a.DateFieldCount, b.DateFieldCount);
  EXPECT_EQ(a.GpsPresent, b.GpsPresent);
  EXPECT_EQ(a.GpsLatitudeText, b.GpsLatitudeText);
  EXPECT_EQ(a.GpsLongitudeText, b.GpsLongitudeText);
  EXPECT_EQ(a.GpsAltitudeText, b.GpsAltitudeText);
}

TEST(CameraInfoExif, FullBlockInBothByteOrders) {
  JpegRead intel = ReadExifJpeg(FullExif(false).Build());
  JpegRead motorola = ReadExifJpeg(FullExif(true).Build());
  ASSERT_TRUE(intel.result);
  ASSERT_TRUE(motorola.result);
  // Once both records are known to be equal, checking the values of one of them is enough for both
  // byte orders.
  ExpectSameRecord(intel.info, motorola.info);

  const ImageCameraInfo& info = intel.info;
  EXPECT_EQ(Text(info.MakeText), "Canon");
  EXPECT_EQ(Text(info.ModelText), "PowerShot S70");
  EXPECT_EQ(Text(info.DateTimeText), "2006:05:01 09:08:07");
  EXPECT_EQ(info.DateFieldCount, 2);
  // The frame size comes from the JPEG frame, not from the EXIF block, whose pixel dimension of
  // 3072 only serves to work out the sensor width.
  EXPECT_EQ(info.FrameWidth, 16);
  EXPECT_EQ(info.FrameHeight, 8);
  EXPECT_EQ(info.IsColour, 1);
  // 0xC0 is the marker of a baseline JPEG frame.
  EXPECT_EQ(info.FrameMarker, 0xC0);
  EXPECT_EQ(info.OrientationCode, 6);
  EXPECT_FLOAT_EQ(info.ExposureSeconds, 0.008f);
  EXPECT_FLOAT_EQ(info.ApertureNumber, 2.8f);
  EXPECT_EQ(info.ExposureProgramCode, 2);
  EXPECT_EQ(info.IsoSpeed, 100);
  // A negative fraction, so the value has to be read as signed; read as unsigned, the numerator
  // would turn into a huge positive number.
  EXPECT_FLOAT_EQ(info.ExposureBias, -1.0f / 3);
  EXPECT_FLOAT_EQ(info.SubjectDistance, 1.5f);
  EXPECT_EQ(info.MeteringCode, 5);
  EXPECT_EQ(info.LightSourceCode, 1);
  EXPECT_EQ(info.FlashCode, 16);
  EXPECT_FLOAT_EQ(info.FocalLengthMm, 7.2f);
  EXPECT_EQ(Text(info.CommentText), "Hello lens");
  EXPECT_EQ(info.ExposureModeCode, 0);
  EXPECT_EQ(info.WhiteBalanceCode, 1);
  EXPECT_FLOAT_EQ(info.DigitalZoom, 2.0f);
  // 3072 x 25.4 / 13653.33 mm, and 7.2 / 5.715 x 36 = 45.35.
  EXPECT_NEAR(info.SensorWidthMm, 5.715, 1e-4);
  // The fraction is cut off, so 45.35 is reported as 45.
  EXPECT_EQ(info.FocalLength35mm, 45);
  EXPECT_EQ(info.GpsPresent, 1);
  EXPECT_EQ(Text(info.GpsLatitudeText), "N 52d 22m 10.34s");
  EXPECT_EQ(Text(info.GpsLongitudeText), "E  4d 53m  0.5s");
  EXPECT_EQ(Text(info.GpsAltitudeText), " 123m");
}

// One row per special rule: extra entries for the EXIF sub-directory (the
// first directory holds the make and the link to it) and the check.
struct TagRule {
  // Also becomes part of the test's name, so it may hold only letters, digits and underscores and
  // must be unique in the table.
  const char* name;
  // Receives the index of the EXIF sub-directory. Index 0 is the first directory, which some rules
  // add entries to as well.
  std::function<void(ExifBuilder&, int exif)> build;
  // Runs once for each byte order with the same expectations, so it can't depend on how the block
  // was stored.
  std::function<void(const ImageCameraInfo&)> check;
};

// Builds the value of a comment field from a character code, zero bytes and text. EXIF reserves
// eight bytes for the code, so "ASCII" with 3 zeros is the regular form, while 8 zeros and no text
// give a comment that is empty after its code.
Bytes UserComment(const std::string& prefix, std::size_t zeros, const std::string& text) {
  Bytes value = ToBytes(prefix);
  value.insert(value.end(), zeros, 0);
  Bytes rest = ToBytes(text);
  value.insert(value.end(), rest.begin(), rest.end());
  return value;
}

// Format 7 is untyped bytes, so the count is simply the number of bytes, and zeros inside the
// value are kept.
void AddComment(ExifBuilder& b, int dir, const Bytes& value) {
  b.Raw(dir, 37510, 7, static_cast<std::uint32_t>(value.size()), value);
}

// Values given directly win over those derived from an exponent: a shutter value of 8 means 2^-8 =
// 1/256 s, but an exposure time of 1/125 read before it stays. Aperture values 4 and 6 give
// 2^(4/2) = 4 and 2^(6/2) = 8. An ISO value under 50 is multiplied by 200, so 2 becomes 400 and 50
// stays; the huge negative one would overflow and ends at the smallest int. The trailing 10 in
// some Rational calls is the signed fraction format.
const TagRule tagRules[] = {
    {"IsoBelow50IsScaled", [](ExifBuilder& b, int e) { b.Short(e, 34855, {2}); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(i.IsoSpeed, 400); }},
    {"Iso50Kept", [](ExifBuilder& b, int e) { b.Short(e, 34855, {50}); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(i.IsoSpeed, 50); }},
    {"ExposureIndexWithoutIso", [](ExifBuilder& b, int e) { b.Short(e, 41493, {200}); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(i.IsoSpeed, 200); }},
    {"ExposureIndexAfterIso", [](ExifBuilder& b, int e) { b.Short(e, 34855, {100}).Short(e, 41493, {200}); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(i.IsoSpeed, 100); }},
    {"ShutterApexWithoutExposureTime", [](ExifBuilder& b, int e) { b.Rational(e, 37377, {{8, 1}}, 10); },
     [](const ImageCameraInfo& i) { EXPECT_FLOAT_EQ(i.ExposureSeconds, 1.0f / 256); }},
    {"ShutterApexAfterExposureTime",
     [](ExifBuilder& b, int e) { b.Rational(e, 33434, {{1, 125}}).Rational(e, 37377, {{8, 1}}, 10); },
     [](const ImageCameraInfo& i) { EXPECT_FLOAT_EQ(i.ExposureSeconds, 0.008f); }},
    {"ApertureApexWithoutFNumber", [](ExifBuilder& b, int e) { b.Rational(e, 37378, {{4, 1}}); },
     [](const ImageCameraInfo& i) { EXPECT_FLOAT_EQ(i.ApertureNumber, 4.0f); }},
    {"MaxApertureApexWithoutFNumber", [](ExifBuilder& b, int e) { b.Rational(e, 37381, {{6, 1}}); },
     [](const ImageCameraInfo& i) { EXPECT_FLOAT_EQ(i.ApertureNumber, 8.0f); }},
    {"ApertureApexAfterFNumber",
     [](ExifBuilder& b, int e) { b.Rational(e, 33437, {{56, 10}}).Rational(e, 37378, {{4, 1}}); },
     [](const ImageCameraInfo& i) { EXPECT_FLOAT_EQ(i.ApertureNumber, 5.6f); }},
    {"FirstOrientationOnly", [](ExifBuilder& b, int e) { b.Short(e, 274, {3}).Short(e, 274, {6}); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(i.OrientationCode, 3); }},
    {"OrientationNineGivesZero", [](ExifBuilder& b, int e) { b.Short(e, 274, {9}).Short(e, 274, {6}); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(i.OrientationCode, 0); }},
    {"DateTextFromFirstDigitDate",
     [](ExifBuilder& b, int e) {
       // The first text holds no date but still counts as a date field, so the count is 3. The
       // date text comes from the first field that starts with a digit, and the later 2009 date
       // does not replace it.
       b.Ascii(0, 306, "unknown date").Ascii(e, 36868, "2001:02:03 04:05:06").Ascii(e, 36868, "2009:09:09 09:09:09");
     },
     [](const ImageCameraInfo& i) {
       EXPECT_EQ(std::string(i.DateTimeText.data()), "2001:02:03 04:05:06");
       EXPECT_EQ(i.DateFieldCount, 3);
     }},
    {"EleventhDateNotRecorded",
     [](ExifBuilder& b, int e) {
       // Writes one date more than the record has places for. The seconds differ between the first
       // ten, which makes it visible that the text is taken from the first one.
       for (int n = 0; n < 11; ++n) b.Ascii(e, 36868, "2001:02:03 04:05:0" + std::to_string(n % 10));
     },
     [](const ImageCameraInfo& i) {
       EXPECT_EQ(i.DateFieldCount, 10);
       // Each date has 19 characters and a closing zero, so values stored one after the other
       // start 20 bytes apart.
       for (int n = 1; n < 10; ++n) EXPECT_EQ(i.DateFieldPositions[n] - i.DateFieldPositions[n - 1], 20);
       EXPECT_EQ(std::string(i.DateTimeText.data()), "2001:02:03 04:05:00");
     }},
    {"DateTimeOriginalOverrides",
     [](ExifBuilder& b, int e) { b.Ascii(0, 306, "2001:01:01 01:01:01").Ascii(e, 36867, "2002:02:02 02:02:02"); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(std::string(i.DateTimeText.data()), "2002:02:02 02:02:02"); }},
    {"UserCommentAsciiThreeZeros", [](ExifBuilder& b, int e) { AddComment(b, e, UserComment("ASCII", 3, "Hi")); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(std::string(i.CommentText.data()), "Hi"); }},
    {"UserCommentAsciiOnlyZeros", [](ExifBuilder& b, int e) { AddComment(b, e, UserComment("ASCII", 8, "")); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(std::string(i.CommentText.data()), ""); }},
    {"UserCommentAsciiOnlyBlanks", [](ExifBuilder& b, int e) { AddComment(b, e, ToBytes("ASCII        ")); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(std::string(i.CommentText.data()), ""); }},
    {"UserCommentTrailingBlanksDropped", [](ExifBuilder& b, int e) { AddComment(b, e, ToBytes("Plain note    ")); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(std::string(i.CommentText.data()), "Plain note"); }},
    {"UserCommentCutAt199",
     [](ExifBuilder& b, int e) { AddComment(b, e, UserComment("ASCII", 3, std::string(300, 'c'))); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(std::string(i.CommentText.data()), std::string(199, 'c')); }},
    {"UserCommentShort", [](ExifBuilder& b, int e) { AddComment(b, e, ToBytes("AS")); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(std::string(i.CommentText.data()), "AS"); }},
    {"Format13Skipped",
     [](ExifBuilder& b, int e) { b.Raw(e, 37386, 13, 1, {1, 2, 3, 4}).Short(e, 37385, {7}); },
     [](const ImageCameraInfo& i) {
       // Format 13 is beyond the twelve that EXIF defines. The entry is passed over without
       // setting a focal length, and the flash value after it shows that the directory is read on.
       EXPECT_EQ(i.FocalLengthMm, 0.0f);
       EXPECT_EQ(i.FlashCode, 7);
     }},
    {"ValuePointerPastEndSkipped",
     [](ExifBuilder& b, int e) { b.Pointer(e, 37386, 5, 1, 60000).Short(e, 37385, {9}); },
     [](const ImageCameraInfo& i) {
       EXPECT_EQ(i.FocalLengthMm, 0.0f);
       EXPECT_EQ(i.FlashCode, 9);
     }},
    {"ValueSizeOverflowSkipped",
     [](ExifBuilder& b, int e) { b.Pointer(e, 37386, 12, 0xFFFFFFFFu, 8).Short(e, 37385, {9}); },
     [](const ImageCameraInfo& i) {
       // Eight bytes times 0xFFFFFFFF is 0xFFFFFFF8 when cut to 32 bits, and adding the offset 8
       // gives 0. A range check in 32-bit arithmetic would accept this entry, so the size has to
       // be worked out in a wider type or by division.
       EXPECT_EQ(i.FocalLengthMm, 0.0f);
       EXPECT_EQ(i.FlashCode, 9);
     }},
    {"CountZeroReadsAsZero", [](ExifBuilder& b, int e) { b.Raw(e, 37386, 12, 0, {}); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(i.FocalLengthMm, 0.0f); }},
    {"DoubleAndSignedFormats",
     [](ExifBuilder& b, int e) { b.Double(e, 37386, 35.5).Raw(e, 37380, 8, 1, {0xFF, 0xFF}); },
     [](const ImageCameraInfo& i) {
       EXPECT_FLOAT_EQ(i.FocalLengthMm, 35.5f);
       EXPECT_FLOAT_EQ(i.ExposureBias, -1.0f);  // signed short 0xFFFF
     }},
    {"ZeroDenominatorReadsAsZero", [](ExifBuilder& b, int e) { b.Rational(e, 37386, {{72, 0}}); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(i.FocalLengthMm, 0.0f); }},
    {"HugeIsoSaturates", [](ExifBuilder& b, int e) { b.Rational(e, 34855, {{-2147483647, 1}}, 10); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(i.IsoSpeed, -2147483647 - 1); }},
    {"UnknownCodesStayUnknown", [](ExifBuilder&, int) {},
     [](const ImageCameraInfo& i) {
       // Absent codes are -1 and not 0, because 0 is itself a valid code, for example for a flash
       // that did not fire.
       EXPECT_EQ(i.FlashCode, -1);
       EXPECT_EQ(i.WhiteBalanceCode, -1);
       EXPECT_EQ(i.MeteringCode, -1);
     }},
    {"MakeAndModelCut",
     [](ExifBuilder& b, int) { b.Ascii(0, 271, std::string(50, 'k')).Ascii(0, 272, std::string(50, 'm')); },
     [](const ImageCameraInfo& i) {
       // Make and model are cut to 31 and 39 characters and still end in a zero; without that,
       // building a string from data() would run on past the field.
       EXPECT_EQ(std::string(i.MakeText.data()), std::string(31, 'k'));
       EXPECT_EQ(std::string(i.ModelText.data()), std::string(39, 'm'));
     }},
    {"ThumbnailOfNextDirectory",
     [](ExifBuilder& b, int) {
       // The thumbnail tags go into a directory reached through the next link of the first one.
       // The claimed length of 100000 is far more than the block holds.
       int ifd1 = b.AddDirectory();
       b.Next(0, ifd1).Long(ifd1, 513, 20).Long(ifd1, 514, 100000);
     },
     [](const ImageCameraInfo& i) {
       EXPECT_EQ(i.ThumbnailStart, 20);
       EXPECT_GT(i.ThumbnailBytes, 0);
       EXPECT_LT(i.ThumbnailBytes, 1000);  // cut to the data
     }},
    {"ThumbnailNeedsBothTags", [](ExifBuilder& b, int e) { b.Long(e, 513, 20); },
     [](const ImageCameraInfo& i) { EXPECT_EQ(i.ThumbnailStart, 0); }},
    {"FocalLengthIn35mmFilmTakesPrecedence",
     [](ExifBuilder& b, int e) {
       b.Rational(e, 37386, {{72, 10}}).Long(e, 40962, 3072).Rational(e, 41486, {{1365333, 100}});
       // The stored 35 mm value of 38 replaces the 45 that would follow from 7.2 / 5.715 x 36,
       // while the sensor width is still worked out from the other tags.
       b.Short(e, 41488, {2}).Short(e, 41989, {38});
     },
     [](const ImageCameraInfo& i) {
       EXPECT_NEAR(i.SensorWidthMm, 5.715, 1e-4);
       EXPECT_EQ(i.FocalLength35mm, 38);
     }},
    {"NoPixelDimensionNoSensorWidth",
     [](ExifBuilder& b, int e) {
       // Resolution and unit alone don't give a width without a number of pixels. The 35 mm focal
       // length is derived from that width, so it stays 0 too, although the focal length is known.
       b.Rational(e, 37386, {{72, 10}}).Rational(e, 41486, {{1365333, 100}}).Short(e, 41488, {2});
     },
     [](const ImageCameraInfo& i) {
       EXPECT_EQ(i.SensorWidthMm, 0.0f);
       EXPECT_EQ(i.FocalLength35mm, 0);
     }},
    {"CentimetreUnitAndLargerDimension",
     [](ExifBuilder& b, int e) {
       // The larger dimension is used, whichever tag holds it, so a picture turned upright gives
       // the same width: 2000 pixels x 10 mm / 400 = 50 mm.
       b.Long(e, 40962, 1000).Long(e, 40963, 2000).Rational(e, 41486, {{400, 1}}).Short(e, 41488, {3});
     },
     [](const ImageCameraInfo& i) { EXPECT_FLOAT_EQ(i.SensorWidthMm, 50.0f); }},
    {"UnknownUnitKeepsUnit",
     [](ExifBuilder& b, int e) {
       // Unit 4 stands for one millimetre, so 1000 / 400 = 2.5 mm. The unknown unit 7 after it
       // must leave that in place; falling back to inches would give 63.5.
       b.Long(e, 40962, 1000).Rational(e, 41486, {{400, 1}}).Short(e, 41488, {4}).Short(e, 41488, {7});
     },
     [](const ImageCameraInfo& i) { EXPECT_FLOAT_EQ(i.SensorWidthMm, 2.5f); }},
};

// GoogleTest finds this by argument lookup and prints the rule's name in failure messages;
// otherwise it would dump the bytes of the struct.
void PrintTo(const TagRule& rule, std::ostream* out) { *out << rule.name; }

class CameraInfoExifRules : public testing::TestWithParam<TagRule> {};

TEST_P(CameraInfoExifRules, AppliesRule) {
  // Each rule is built again for each byte order. Numbers given as raw bytes in the table must
  // therefore read the same both ways, as 0xFF, 0xFF does.
  for (bool motorola : {false, true}) {
    SCOPED_TRACE(motorola ? "Motorola" : "Intel");
    ExifBuilder b(motorola);
    int exif = b.AddDirectory();
    // The make is what lets the read return true for rules that set neither make nor model. The
    // link is added before the rule's own entries, and the sub-directory is filled afterwards
    // through its index.
    b.Ascii(0, 271, "Maker").Link(0, 34665, exif);
    GetParam().build(b, exif);
    JpegRead read = ReadExifJpeg(b.Build());
    EXPECT_TRUE(read.result);
    GetParam().check(read.info);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, CameraInfoExifRules, testing::ValuesIn(tagRules),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CameraInfoExif, GpsRows) {
  // The expected texts cover latitude and altitude only. No row writes a longitude, so that one is
  // always expected to keep its "? ?" placeholder.
  struct Row {
    std::function<void(ExifBuilder&, int)> build;
    const char* latitude;
    const char* altitude;
  };
  const Row rows[] = {
      {[](ExifBuilder& b, int g) { b.Raw(g, 5, 1, 1, {1}).Rational(g, 6, {{1234, 10}}); }, "? ?", "-123m"},
      {[](ExifBuilder& b, int g) { b.Raw(g, 5, 1, 1, {0}).Rational(g, 6, {{50, 1}}); }, "? ?", " 50m"},
      // Southern latitude given in longs: reported, read all the same.
      {[](ExifBuilder& b, int g) {
         b.Raw(g, 1, 2, 2, {'S', 0});
         // Three 32-bit numbers, 10, 20 and 30, written out with the low byte first. This works
         // because the loop below builds its blocks in Intel order only.
         b.Raw(g, 2, 4, 3, {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0});
       },
       "S 10d 20m 30s", ""},
      // Precision from the denominator, capped at nine decimals.
      {[](ExifBuilder& b, int g) {
         // 4 / 2000000000 is 0.000000002, which just fits into nine decimals; the ten-digit
         // denominator would otherwise ask for more.
         b.Raw(g, 1, 2, 2, {'N', 0}).Rational(g, 2, {{1, 1}, {1, 1}, {4, 2000000000}});
       },
       "N  1d  1m  0.000000002s", ""},
      // Fewer than three components: the missing ones read as 0.
      {[](ExifBuilder& b, int g) { b.Raw(g, 1, 2, 2, {'N', 0}).Rational(g, 2, {{7, 1}}); }, "N  7d  0m  0s",
       ""},
  };
  for (const Row& row : rows) {
    ExifBuilder b(false);
    int gps = b.AddDirectory();
    b.Ascii(0, 271, "Maker").Link(0, 34853, gps);
    row.build(b, gps);
    JpegRead read = ReadExifJpeg(b.Build());
    EXPECT_EQ(read.info.GpsPresent, 1);
    EXPECT_EQ(Text(read.info.GpsLatitudeText), row.latitude);
    EXPECT_EQ(Text(read.info.GpsAltitudeText), row.altitude);
    EXPECT_EQ(Text(read.info.GpsLongitudeText), "? ?");
  }
}

TEST(CameraInfoExif, WithoutMakeOrModelIsFalseButFilled) {
  ExifBuilder b(false);
  // The focal length stands in the first directory and not in the EXIF sub-directory, and is read
  // all the same.
  b.Rational(0, 37386, {{72, 10}});
  JpegRead read = ReadExifJpeg(b.Build());
  EXPECT_FALSE(read.result);
  EXPECT_FLOAT_EQ(read.info.FocalLengthMm, 7.2f);
}

// Damaged or hostile blocks: each read ends with the right record and no
// access outside the block (the sanitizers watch).
TEST(CameraInfoExif, MalformedBlocks) {
  struct Row {
    const char* name;
    std::function<Bytes()> block;  // the TIFF part
    // Expected both as the return value and as the presence of "Maker" in the record, since a row
    // that reads the make has nothing more to prove for a true result.
    bool makeRead;
  };
  // Puts the make into the first directory before more adds the damage, so a row can tell whether
  // the entries ahead of the damage survive. The callback is captured by value because the
  // parameter is gone when the row runs.
  auto withMake = [](std::function<void(ExifBuilder&)> more) {
    return [more] {
      ExifBuilder b(false);
      b.Ascii(0, 271, "Maker");
      more(b);
      return b.Build();
    };
  };
  auto truncatedAfter = [](std::size_t keep) {
    return [keep] {
      // Starts from the complete block, so its offsets and counts stay valid in themselves but
      // point past the new end.
      Bytes tiff = FullExif(true).Build();
      tiff.resize(keep);
      return tiff;
    };
  };
  const Row rows[] = {
      {"FirstDirectoryOutside", withMake([](ExifBuilder& b) { b.FirstOffset(60000); }), false},
      {"FirstDirectoryInLastByte",
       [] {
         ExifBuilder b(false);
         b.Ascii(0, 271, "Maker");
         Bytes tiff = b.Build();
         // Bytes 4 to 7 of the header hold the offset of the first directory, low byte first here.
         // Pointing it at the last byte leaves one byte where the two-byte entry count should be;
         // the upper two offset bytes are already 0.
         std::uint32_t at = static_cast<std::uint32_t>(tiff.size() - 1);
         tiff[4] = static_cast<std::uint8_t>(at);
         tiff[5] = static_cast<std::uint8_t>(at >> 8);
         return tiff;
       },
       false},
      {"EntryCountTooLarge",
       [] {
         ExifBuilder b(false);
         b.Ascii(0, 271, "Maker");
         Bytes tiff = b.Build();
         // The first directory starts at 8, so this is the low byte of its entry count. At 12
         // bytes an entry, 255 entries need 3060 bytes, far more than there are, and the directory
         // is refused as a whole: even its one real entry is not read.
         tiff[8] = 0xFF;  // 255 entries claimed
         return tiff;
       },
       false},
      {"SuspiciousFirstOffsetStillRead",
       [] {
         ExifBuilder b(false);
         int d = b.AddDirectory();
         // The count takes 2 bytes, the two entries 24 and the next link 4, so the directory fills
         // 30 bytes from 8 on. The make is only in the second directory and is found only if the
         // patched offset is followed.
         b.Short(0, 0x9999, {1}).Short(0, 0x9998, {1});  // first directory at 8, ends at 38
         b.Ascii(d, 271, "Maker").FirstOffset(0);  // patched below
         Bytes tiff = b.Build();
         tiff[4] = static_cast<std::uint8_t>(b.DirectoryOffset(d));
         return tiff;
       },
       true},
      {"SubdirectoryLinkOutside", withMake([](ExifBuilder& b) { b.Pointer(0, 34665, 4, 1, 70000); }), true},
      {"GpsLinkOutside", withMake([](ExifBuilder& b) { b.Pointer(0, 34853, 4, 1, 70000); }), true},
      {"GpsDirectoryAtEnd",
       [] {
         ExifBuilder b(false);
         b.Ascii(0, 271, "Maker");
         Bytes tiff = b.Build();
         // A GPS link to the last two bytes, which claim 4000 entries.
         ExifBuilder c(false);
         // The first block is built only for its size. This one has one 12-byte entry more, so
         // tiff.size() + 12 is its end, just where the two extra bytes are appended. They read as
         // 0x0FA0 = 4000 entries with none behind them.
         c.Ascii(0, 271, "Maker").Pointer(0, 34853, 4, 1, static_cast<std::uint32_t>(tiff.size() + 12));
         Bytes out = c.Build();
         out.push_back(0xA0);
         out.push_back(0x0F);
         return out;
       },
       true},
      {"NextLinkFarOutside", withMake([](ExifBuilder& b) { b.NextRaw(0, 0x7FFFFFF0u); }), true},
      {"NextLinkJustPastEnd", withMake([](ExifBuilder& b) { b.NextRaw(0, 40); }), true},
      {"ChainLinkingBack",
       withMake([](ExifBuilder& b) {
         // The two directories name each other as the next one, so a reader that follows links
         // without a limit would never finish.
         int d = b.AddDirectory();
         b.Next(0, d).Next(d, 0);
       }),
       true},
      {"SelfLinkedFanOut",
       [] {
         // 2,000 entries pointing back at their own directory: without a
         // bound on the walks this takes about 2000^5 steps.
         ExifBuilder b(false);
         // The make comes before the links, so it is already read when the bound on the walks ends
         // the rest.
         b.Ascii(0, 271, "Maker");
         for (int i = 0; i < 2000; ++i) b.Link(0, i % 2 ? 34665 : 40965, 0);
         for (int i = 0; i < 200; ++i) b.Link(0, 34853, 0);
         return b.Build();
       },
       true},
      {"HeaderOnly", truncatedAfter(8), false},
      {"CutInsideFirstDirectory", truncatedAfter(40), false},
      {"TooShortForHeader", truncatedAfter(5), false},
      {"BadAlignment", [] { return Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}; }, false},
      {"BadMagic", [] { return Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The block is wrapped in a sound JPEG each time, so a failure can only come from the way the
    // EXIF part is handled.
    JpegRead read = ReadExifJpeg(row.block());
    EXPECT_EQ(read.result, row.makeRead);
    EXPECT_EQ(Text(read.info.MakeText), row.makeRead ? "Maker" : "");
    EXPECT_EQ(read.info.FrameWidth, 16);  // the file itself was read
  }
}

TEST(CameraInfoExif, IncorrectExifHeaderReadsNothing) {
  TempDir dir;
  std::string path = dir.File("photo.jpg");
  Bytes app1 = ExifApp1(FullExif(false).Build());
  // The segment starts with the six bytes "Exif\0\0", and index 5 is the second zero. The rest of
  // the block is complete, so a reader that ignored this byte would report the focal length of
  // 7.2.
  app1[5] = 1;  // "Exif\0\1"
  WriteJpeg(path, 16, 8, {{0xE1, app1}});
  ImageCameraInfo info;
  EXPECT_FALSE(ReadImageCameraInfo(path.c_str(), info));
  EXPECT_EQ(info.FocalLengthMm, 0.0f);
  EXPECT_EQ(info.FrameWidth, 16);
}

}  // namespace
