// The hand-over images' header comment, readings on several threads, and
// the camera-info tool.

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CameraInfoFixtures.h"
#include "imaging/ImageCameraInfo.h"

using namespace camerainfo_test;

namespace {

// One header comment and the record its reading must give. The name also becomes the suffix of the
// test's name, so it must be unique and hold no spaces or punctuation.
struct HandOverRow {
  const char* name;
  // nullopt builds an image with no comment at all, which must fail just like a comment without a
  // focal key.
  std::optional<std::string> comment;
  bool result;
  float focal, sensor;
  // Non-zero in just the rows with ccd 35.0, where 7.2 gives 7 (7.2 * 36 / 35 is 7.4). With ccd
  // 23.6 a focal length of 12.5 still leaves it at 0.
  int focal35;
  const char* make;
  const char* model;
};

// The result says whether a focal key was found, not whether its number could be read: "fLen: abc"
// gives true with 0. The number after the first colon wins, so "Shot: 3 f: 50" gives 3. A missing
// closing quote loses that name but keeps the ones before it, and names that are too long are cut.
// An id pushed behind 1100 filler characters is not found, though the focal length before them is.
const HandOverRow handOverRows[] = {
    {"NoComment", std::nullopt, false, 0, 0, 0, "unknown", "unknown"},
    {"FullComment", R"(( fLen: 7.2 ccd: 35.0 id:"Canon" "EOS 5D"))", true, 7.2f, 35, 7, "Canon", "EOS 5D"},
    {"ShortKey", "( f: 50 )", true, 50, 0, 0, "unknown", "unknown"},
    {"OtherSensor", "( fLen: 12.5 ccd: 23.6 )", true, 12.5f, 23.6f, 0, "unknown", "unknown"},
    {"NoId", "( fLen: 7.2 ccd: 35.0 )", true, 7.2f, 35, 7, "unknown", "unknown"},
    {"MakeQuoteMissing", R"(( fLen: 7.2 id:"Canon EOS)", true, 7.2f, 0, 0, "unknown", "unknown"},
    {"ModelQuoteMissing", R"(( fLen: 7.2 id:"Canon" "EOS)", true, 7.2f, 0, 0, "Canon", "unknown"},
    {"LongNames", "( fLen: 7.2 id:\"" + std::string(40, 'k') + "\" \"" + std::string(50, 'm') + "\")", true, 7.2f, 0,
     0, "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"},
    {"LongerThanALine", "( fLen: 7.2 " + std::string(1100, 'x') + R"( id:"Canon" "EOS"))", true, 7.2f, 0, 0,
     "unknown", "unknown"},
    {"NoFocalKey", "( layer name only )", false, 0, 0, 0, "unknown", "unknown"},
    {"ColonInName", "( Shot: 3 f: 50 )", true, 3, 0, 0, "unknown", "unknown"},
    {"Unparsable", "( fLen: abc )", true, 0, 0, 0, "unknown", "unknown"},
};

// gtest finds this through the row's namespace and prints the name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const HandOverRow& row, std::ostream* out) { *out << row.name; }

class CameraInfoHandOver : public testing::TestWithParam<HandOverRow> {};

TEST_P(CameraInfoHandOver, ReadsComment) {
  const HandOverRow& row = GetParam();
  TempDir dir;
  std::string path = dir.File("Layer 1.ppm.gz");
  WriteGzip(path, HandOverImage(row.comment));
  ImageCameraInfo info;
  EXPECT_EQ(ReadImageCameraInfo(path.c_str(), info), row.result);
  EXPECT_FLOAT_EQ(info.FocalLengthMm, row.focal);
  EXPECT_FLOAT_EQ(info.SensorWidthMm, row.sensor);
  EXPECT_EQ(info.FocalLength35mm, row.focal35);
  EXPECT_EQ(Text(info.MakeText), row.make);
  EXPECT_EQ(Text(info.ModelText), row.model);
  // These codes stay at -1 in the failing rows too, since a hand-over comment has no field for
  // them.
  EXPECT_EQ(info.FlashCode, -1);
  EXPECT_EQ(info.MeteringCode, -1);
  EXPECT_EQ(info.WhiteBalanceCode, -1);
}

INSTANTIATE_TEST_SUITE_P(Rows, CameraInfoHandOver, testing::ValuesIn(handOverRows),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CameraInfoHandOverFiles, PathAndFormat) {
  TempDir dir;
  std::string comment = "( fLen: 7.2 )";
  // The upper-case name must be taken as a hand-over file just like a lower-case one.
  std::string upper = dir.File("LAYER.PPM.GZ");
  WriteGzip(upper, HandOverImage(comment));
  ImageCameraInfo info;
  EXPECT_TRUE(ReadImageCameraInfo(upper.c_str(), info));

  std::string grey = dir.File("mask.ppm.gz");  // not a P6 image
  // The comment holds the same focal key as the readable image, so finding the key is not enough
  // to make a P5 file succeed.
  WriteGzip(grey, "P5\n# ( fLen: 7.2 )\n1 1\n255\n\0");
  EXPECT_FALSE(ReadImageCameraInfo(grey.c_str(), info));

  std::string plain = dir.File("plain.ppm.gz");  // gzopen reads uncompressed files too
  WriteFileBytes(plain, ToBytes(HandOverImage(comment)));
  EXPECT_TRUE(ReadImageCameraInfo(plain.c_str(), info));

  EXPECT_FALSE(ReadImageCameraInfo(dir.File("missing.ppm.gz").c_str(), info));
  EXPECT_EQ(Text(info.MakeText), "unknown");
}

// Under a decimal-comma locale, C number parsing such as strtod stops at the point, so "7.2" would
// become 7 and "23.6" would become 23. The expected values catch a parser that depends on the
// locale.
TEST(CameraInfoHandOverFiles, DecimalCommaLocale) {
  const char* chosen = nullptr;
  // Locale names differ between systems. setlocale returns null and changes nothing when a name is
  // not installed, so the loop stops at the first one that takes effect.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
  TempDir dir;
  std::string path = dir.File("layer.ppm.gz");
  WriteGzip(path, HandOverImage("( fLen: 7.2 ccd: 23.6 )"));
  ImageCameraInfo info;
  bool result = ReadImageCameraInfo(path.c_str(), info);
  // The locale belongs to the whole process, so it is put back before the checks and before later
  // tests run.
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(result);
  EXPECT_FLOAT_EQ(info.FocalLengthMm, 7.2f);
  EXPECT_FLOAT_EQ(info.SensorWidthMm, 23.6f);
}

// Each thread reads its own file 200 times while the others do the same. The files differ in make,
// focal length and width, so state shared between readings would show up as another thread's
// values. Thread 3, for example, expects "Maker 3", 13 mm and a width of 11.
TEST(CameraInfoThreads, EachReadingGetsItsOwnRecord) {
  TempDir dir;
  constexpr int Threads = 4;
  std::array<std::string, Threads> paths;
  for (int t = 0; t < Threads; ++t) {
    ExifBuilder b(t % 2 == 1);
    int exif = b.AddDirectory();
    // Tag 34665 in directory 0 links to the EXIF directory, which must exist before it can be
    // linked. The make goes in directory 0 and the focal length in the linked one.
    b.Ascii(0, 271, "Maker " + std::to_string(t)).Link(0, 34665, exif);
    b.Rational(exif, 37386, {{10 + t, 1}});
    paths[static_cast<std::size_t>(t)] = dir.File("t" + std::to_string(t) + ".jpg");
    WriteJpeg(paths[static_cast<std::size_t>(t)], 8 + t, 8, {{0xE1, ExifApp1(b.Build())}});
  }
  // One counter per thread, so the workers never write to the same element and need no lock.
  std::array<int, Threads> failures{};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        ImageCameraInfo info;
        bool ok = ReadImageCameraInfo(paths[static_cast<std::size_t>(t)].c_str(), info);
        if (!ok || std::string(info.MakeText.data()) != "Maker " + std::to_string(t) ||
            info.FocalLengthMm != static_cast<float>(10 + t) || info.FrameWidth != 8 + t)
          ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  // Joining comes before the counters are read, and a std::thread destroyed while still joinable
  // would end the process.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, (std::array<int, Threads>{}));
}

#ifdef TAVO_CAMERA_INFO
// Returns what the tool writes to standard output, or an empty string if the pipe can't be opened.
// The exit status is dropped. The arguments reach the shell as they are, so callers must quote
// paths themselves.
std::string RunTool(const std::string& arguments) {
  std::string command = std::string("'") + TAVO_CAMERA_INFO + "' " + arguments;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

TEST(CameraInfoTool, PrintsJsonPerFile) {
  TempDir dir;
  std::string photo = dir.File("photo.jpg");
  WriteJpeg(photo, 16, 8, {{0xE1, ExifApp1(FullExif(false).Build())}, {0xFE, ToBytes("say \"hi\"\\\x01")}});
  std::string output = RunTool("'" + photo + "' '" + dir.File("missing.jpg") + "'");
  auto lines = std::count(output.begin(), output.end(), '\n');
  EXPECT_EQ(lines, 2);
  // The sensor width agrees with the 35 mm value checked next: 7.2 * 36 / 5.715 is 45.35, against
  // an expected 45.
  EXPECT_NE(output.find("\"focalLengthMm\":7.2,\"sensorWidthMm\":5.715,"), std::string::npos) << output;
  EXPECT_NE(output.find("\"focalLength35mm\":45"), std::string::npos) << output;
  EXPECT_NE(output.find("\"make\":\"Canon\""), std::string::npos) << output;
  EXPECT_NE(output.find("\"frameWidth\":16"), std::string::npos) << output;
  // The missing file still gets a line of its own, which is why two lines are expected above.
  EXPECT_NE(output.find("\"result\":false"), std::string::npos) << output;
  // The control byte 0x01 arrives as a question mark, while the quotes and the backslash are kept
  // and escaped for JSON.
  EXPECT_NE(output.find(R"("comment":"say \"hi\"\\?")"), std::string::npos) << output;
}
#endif

}  // namespace
