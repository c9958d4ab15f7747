// The working-copy subsampler: the size rule, the CPU resampling methods on
// position-coded sources, sharing, and the table of working-copy files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "SubsamplerFixtures.h"
#include "core/CVGException.h"
#include "core/CVGThreadPool.h"
#include "imaging/subsampler/ZELImageSubsampler.h"

namespace {

using namespace subsamplertest;
namespace fs = std::filesystem;

struct Size {
  int width, height;
  friend bool operator==(const Size&, const Size&) = default;
};
// Lets gtest print both sizes when a comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Size& s) { return out << s.width << " x " << s.height; }

// Asks a subsampler with the default factor, so the expected sizes below hold for that factor
// alone.
Size Working(int width, int height) {
  Size s{};
  ZELImageSubsampler().WorkingSize(width, height, s.width, s.height);
  return s;
}

// With m the shorter side and L = 1024, an image stays as it is up to m = 1536. Above that each
// side becomes (side - 1) x L / m / 4, truncated, times 4. For 3000 x 2000 the width is 2999 x
// 1024 / 2000 = 1535.5, a quarter of it truncates to 383, and 383 x 4 = 1532. The rows with 1536
// and 1537 sit on either side of the threshold.
TEST(SubsamplerWorkingSize, RuleTable) {
  const struct {
    Size in, out;
  } cases[] = {
      {{3000, 2000}, {1532, 1020}},
      {{4000, 3000}, {1364, 1020}},
      {{1537, 2000}, {1020, 1328}},
      {{2048, 1536}, {2048, 1536}},
      {{1536, 4000}, {1536, 4000}},
      {{100, 80}, {100, 80}},
      // (side - 1) x L / m / 4 here; L / m x (side - 1) / 4 would give 4 less.
      {{1542, 1541}, {1024, 1020}},
      {{1541, 1542}, {1020, 1024}},
      {{2164, 1648}, {1344, 1020}},
      {{2353, 1568}, {1536, 1020}},
  };
  for (const auto& c : cases) EXPECT_EQ(Working(c.in.width, c.in.height), c.out) << c.in;
}

// Factor 1.0 halves the limit to 512: 999 x 512 / 800 / 4 truncates to 159, giving 636. A factor
// that is zero, negative, NaN or infinite is refused by the constructor.
TEST(SubsamplerWorkingSize, FactorSetsTheLimit) {
  Size s{};
  ZELImageSubsampler(1.0).WorkingSize(1000, 800, s.width, s.height);
  EXPECT_EQ(s, (Size{636, 508}));
  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)})
    EXPECT_THROW(ZELImageSubsampler{bad}, CVGException) << bad;
}

// Method 1 copies source pixels unchanged, so decoding an output pixel tells which source pixel it
// came from. The source has to stay within the 4096 x 4096 that the position code can hold.
TEST(SubsamplerResample, NearestNamesItsSourcePixel) {
  RGBImage image = CoordinateImage(3000, 2000);
  ASSERT_TRUE(ZELImageSubsampler().Resample(image, 0, 1));
  ASSERT_EQ((Size{image.Width(), image.Height()}), (Size{1532, 1020}));
  EXPECT_EQ(Decode(image.GetPixel(0, 0)).x, 0);
  EXPECT_EQ(Decode(image.GetPixel(0, 0)).y, 0);
  // Row 1 maps to 1 x 2000 / 1020 + 0.5 = 2.46, which truncates to source row 2.
  for (int x = 0; x < 1532; ++x) ASSERT_EQ(Decode(image.GetPixel(x, 1)).y, 2) << x;
  const double rx = 3000.0 / 1532, ry = 2000.0 / 1020;
  for (int y = 0; y < 1020; ++y)
    for (int x = 0; x < 1532; ++x) {
      const Position p = Decode(image.GetPixel(x, y));
      // Truncation moves the index less than one pixel below x * rx + 0.5; the extra 0.0001
      // absorbs the gap between this double ratio and the single-precision one.
      ASSERT_LE(std::abs(p.x - (x * rx + 0.5)), 1.0001) << x << ", " << y;
      // The exact check has to use float throughout, since a double ratio could truncate to a
      // neighbouring pixel where the sum lies close to a whole number.
      ASSERT_EQ(p.x, static_cast<int>(static_cast<float>(x) * (3000.0f / 1532.0f) + 0.5f));
      ASSERT_EQ(p.y, static_cast<int>(static_cast<float>(y) * (2000.0f / 1020.0f) + 0.5f));
      ASSERT_LE(std::abs(p.y - (y * ry + 0.5)), 1.0001);
    }
}

// Bilinear written out with the same single-precision ratios and truncations.
RGBImage BilinearReference(const RGBImage& source, int tw, int th) {
  // Source and target must be such that both ratios exceed 1. Then the last column starts at W - W
  // / tw, below W - 1, so x0 + 1 is still inside the source and no clamping is needed; rows work
  // the same way. For 2000 to 1276 the last x0 is 1998.
  RGBImage out(tw, th);
  const float rx = static_cast<float>(source.Width()) / static_cast<float>(tw);
  const float ry = static_cast<float>(source.Height()) / static_cast<float>(th);
  auto channel = [](RGB8 p, int c) { return c == 0 ? p.r : c == 1 ? p.g : p.b; };
  for (int y = 0; y < th; ++y) {
    const float fy = static_cast<float>(y) * ry;
    const int y0 = static_cast<int>(fy);
    const float ty = fy - static_cast<float>(y0);
    for (int x = 0; x < tw; ++x) {
      const float fx = static_cast<float>(x) * rx;
      const int x0 = static_cast<int>(fx);
      const float tx = fx - static_cast<float>(x0);
      std::uint8_t v[3];
      for (int c = 0; c < 3; ++c) {
        const int p00 = channel(source.GetPixel(x0, y0), c), p01 = channel(source.GetPixel(x0, y0 + 1), c);
        const int p10 = channel(source.GetPixel(x0 + 1, y0), c), p11 = channel(source.GetPixel(x0 + 1, y0 + 1), c);
        // Interpolates down the left and right columns first and truncates each to int before
        // going across. Values 10 and 13 at ty = 0.5 give 11.5, so 11. Going across first, or
        // keeping the fractions, would change some pixels and break the exact comparison.
        const int a = static_cast<int>(ty * static_cast<float>(p01 - p00) + static_cast<float>(p00));
        const int b = static_cast<int>(ty * static_cast<float>(p11 - p10) + static_cast<float>(p10));
        v[c] = static_cast<std::uint8_t>(static_cast<int>(tx * static_cast<float>(b - a) + static_cast<float>(a)));
      }
      out.SetPixel(x, y, RGB8(v[0], v[1], v[2]));
    }
  }
  return out;
}

TEST(SubsamplerResample, OtherMethodsAreBilinear) {
  const RGBImage source = NoiseImage(2000, 1600, 21);
  const RGBImage expected = BilinearReference(source, 1276, 1020);
  // Method numbers outside the special cases 0 and 1, even a negative one, have to end in the same
  // bilinear result.
  for (int method : {2, 5, -1}) {
    SCOPED_TRACE(testing::Message() << "method " << method);
    // The copy shares its body with source, so each pass relies on Resample giving image a new
    // body and leaving source intact for the next method.
    RGBImage image = source;
    ASSERT_TRUE(ZELImageSubsampler().Resample(image, 1024, method));
    ASSERT_EQ(image.Width(), 1276);
    ASSERT_EQ(image.Height(), 1020);
    EXPECT_TRUE(std::equal(image.cbegin(), image.cend(), expected.cbegin(), expected.cend()));
  }
}

// Compares every pool size with the same single-threaded reference, so a pixel that depended on
// how the work is divided would show up.
TEST(SubsamplerResample, BilinearIsTheSameOverThreads) {
  const RGBImage source = NoiseImage(1999, 1601, 5);
  CVGThreadPool one(1), two(2, 1), three(3, 1), eight(8, 1);
  RGBImage expected;
  for (CVGThreadPool* pool : {&one, &two, &three, &eight}) {
    SCOPED_TRACE(testing::Message() << pool->Threads() << " threads");
    // Puts this pool in use for the current pass only; the guard ends with the loop body.
    const CVGThreadPool::Use use(*pool);
    RGBImage image = source;
    ASSERT_TRUE(ZELImageSubsampler().Resample(image, 1024, 2));
    // The pool of one comes first in the list, so expected is filled before the other passes read
    // it.
    if (pool == &one) expected = BilinearReference(source, image.Width(), image.Height());
    EXPECT_TRUE(std::equal(image.cbegin(), image.cend(), expected.cbegin(), expected.cend()));
  }
}

// Method 0 gives 1496 x 996 where method 1 gives 1532 x 1020 for the same source. The constant
// colour must survive exactly, so filter weights that do not add up, or a darkened border, would
// fail here.
TEST(SubsamplerResample, FilteredKeepsTheOperatorsSize) {
  RGBImage image = ConstantImage(3000, 2000, {12, 200, 255});
  ASSERT_TRUE(ZELImageSubsampler().Resample(image, 0, 0));
  EXPECT_EQ((Size{image.Width(), image.Height()}), (Size{1496, 996}));
  EXPECT_TRUE(std::all_of(image.cbegin(), image.cend(), [](RGB8 p) { return p == RGB8(12, 200, 255); }));
}

// The shorter side, 1200, is below the 1536 threshold, so Resample returns false for each method.
// The use count of 2 shows that the image was not even detached from its other handle.
TEST(SubsamplerResample, SmallImageIsLeftAlone) {
  RGBImage image = NoiseImage(1600, 1200, 22);
  const RGBImage other = image;
  for (int method : {0, 1, 2, 3}) {
    EXPECT_FALSE(ZELImageSubsampler().Resample(image, 0, method));
    EXPECT_TRUE(image.SharesBodyWith(other));
    EXPECT_EQ(image.UseCount(), 2);
    EXPECT_EQ((Size{image.Width(), image.Height()}), (Size{1600, 1200}));
  }
}

TEST(SubsamplerResample, SharedImageKeepsItsPixelsInTheOtherHandle) {
  RGBImage image = CoordinateImage(3000, 2000);
  const RGBImage other = image;
  ASSERT_TRUE(ZELImageSubsampler().Resample(image, 0, 1));
  EXPECT_FALSE(image.SharesBodyWith(other));
  // A count of 1 proves that image let go of the old body rather than resizing it in place under
  // other.
  EXPECT_EQ(other.UseCount(), 1);
  const RGBImage original = CoordinateImage(3000, 2000);
  EXPECT_TRUE(std::equal(other.cbegin(), other.cend(), original.cbegin(), original.cend()));
}

// A private folder removed with what is left in it.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tavo-subsampler-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable
    // string and is read back only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~TempFolder() { fs::remove_all(path); }
  std::string File(const char* name) const {
    const std::string file = (path / name).string();
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before its path is returned.
    std::ofstream(file) << "copy";
    return file;
  }
  fs::path path;
};

TEST(SubsamplerTable, EmptyTable) {
  ZELImageSubsampler subsampler;
  EXPECT_EQ(subsampler.FindImage("anything"), -1);
  EXPECT_TRUE(subsampler.DeleteTempFiles());
}

TEST(SubsamplerTable, FindsExactNamesAndDeletesOnlyRecordedFiles) {
  TempFolder folder;
  // The two names differ only in case, so the test needs a file system that keeps them as separate
  // files.
  const std::string lower = folder.File("ZELwork.ppm"), upper = folder.File("ZELWORK.ppm");
  const std::string unrecorded = folder.File("photo.jpg");
  {
    // The inner scope ends the subsampler's life before the last checks, while the folder still
    // exists.
    ZELImageSubsampler subsampler;
    subsampler.RecordWorkingCopy(lower.c_str(), "/photos/a.jpg");
    subsampler.RecordWorkingCopy(upper.c_str(), "/photos/b.jpg");
    EXPECT_EQ(subsampler.FindImage(lower.c_str()), 0);
    EXPECT_EQ(subsampler.FindImage(upper.c_str()), 1);
    EXPECT_EQ(subsampler.FindImage((folder.path / "zelwork.ppm").c_str()), -1);
    EXPECT_STREQ(subsampler.PhotographPath(1).CStr(), "/photos/b.jpg");

    EXPECT_TRUE(subsampler.DeleteTempFiles());
    EXPECT_FALSE(fs::exists(lower));
    EXPECT_FALSE(fs::exists(upper));
    EXPECT_TRUE(fs::exists(unrecorded));
    EXPECT_EQ(subsampler.FindImage(upper.c_str()), 1);  // the table stays
    // Both removals are tried; either failing fails the whole.
    folder.File("ZELWORK.ppm");
    // The first copy is already gone, so its removal fails, yet the recreated second one must
    // still be deleted.
    EXPECT_FALSE(subsampler.DeleteTempFiles());
    EXPECT_FALSE(fs::exists(upper));

    // Reset empties the table, so the next recording starts afresh; the factor reads 2.0
    // afterwards.
    subsampler.Reset();
    EXPECT_EQ(subsampler.FindImage(lower.c_str()), -1);
    EXPECT_DOUBLE_EQ(subsampler.Factor(), 2.0);
    subsampler.RecordWorkingCopy(lower.c_str(), "/photos/a.jpg");
    folder.File("ZELwork.ppm");
  }
  EXPECT_FALSE(fs::exists(lower));  // the destructor deletes recorded copies
  EXPECT_TRUE(fs::exists(unrecorded));
}

TEST(SubsamplerTable, TempFolderIsTheUsersPrivateFolderAndIsNotCreated) {
  TempFolder folder;
  const char* old = std::getenv("TMPDIR");
  // Copied because a later setenv may invalidate the pointer from getenv.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", folder.path.c_str(), 1);
  const ZELImageSubsampler subsampler;
  // Restored before the checks, which shows that the folder was settled at construction. Left set,
  // the variable would point later tests at a folder that is removed when this test ends.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  EXPECT_EQ(subsampler.TempFolder(), folder.path / ("tavo-" + std::to_string(::geteuid())));
  EXPECT_FALSE(fs::exists(subsampler.TempFolder()));
}

}  // namespace
