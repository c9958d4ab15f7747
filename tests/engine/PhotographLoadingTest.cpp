/*
 * Exercises how the engine turns a photograph's path into a current image and mask: finding the
 * file, decoding it, correcting lens distortion, reducing it, caching it and deriving the mask.
 * The tests mostly drive the ZEL facade on files written into a private temporary folder, then
 * read the result from the engine's own data: current image, current mask, flags and image cache.
 * Expected pixels come from a second computation in the test or from a hand-made table, and trace
 * lines show which route a load took. Throughout, a mask value of 1 marks a pixel that is masked
 * out, whose alpha or grey sample is below 128, and 0 marks one that is kept. A calibration has to
 * be applied before the load that is meant to use it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "engine/ZELPhotographLoading.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/CameraInfoFixtures.h"
#include "tests/support/ImageFilesFixtures.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace fs = std::filesystem;
using namespace photo_test;
using Grey = CVGMemoryArray2D<char>;
using GreyPixel = CVGPixelOf<CVGItCl, char>;

// Matches a fragment anywhere within a captured line, so a check does not depend on what else the
// engine prints on that line.
bool Traced(const TraceCapture& trace, const std::string& text) {
  return std::any_of(trace.Lines().begin(), trace.Lines().end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Brute-force nearest neighbour per axis: an enlarged axis takes
// trunc(i / (t / s)), a reduced or equal one trunc((s / t) i + 0.5).
std::vector<std::uint8_t> ReferenceScale(const Grey& source, int w, int h) {
  // Maps output index i on an axis of t pixels to a source index on an axis of s pixels. Enlarging
  // 10 to 25 gives f = 2.5, so i = 24 takes trunc(9.6) = 9; reducing 30 to 20 gives f = 1.5, so i
  // = 3 takes trunc(4.5 + 0.5) = 5.
  auto pick = [](int s, int t, int i) {
    int k;
    if (t > s) {
      // The ratio is formed in double and narrowed to float before it is used. The comparison with
      // the scalers is exact, and a change of precision here can move a truncated index by one
      // where the quotient falls on a whole number.
      const float f = static_cast<float>(static_cast<double>(t) / s);
      k = static_cast<int>(static_cast<float>(i) / f);
    } else {
      const float f = static_cast<float>(static_cast<double>(s) / t);
      k = static_cast<int>(static_cast<double>(f * static_cast<float>(i)) + 0.5);
    }
    // In exact arithmetic neither branch reaches s, so the clamp only matters when float rounding
    // pushes the last index up to the source's edge.
    return std::min(k, s - 1);
  };
  // The result is normalised to 0 and 1 whatever non-zero value the source holds, so callers can
  // compare it byte for byte with a mask.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[static_cast<std::size_t>(y) * w + x] =
          source.GetPixel(pick(source.Width(), w, x), pick(source.Height(), h, y)).value != 0 ? 1 : 0;
  return out;
}

// Marks the pixels where x and y leave the same remainder modulo 5, such as (0,0), (1,1) and
// (5,0), which makes diagonal stripes: picking a wrong row or column usually changes the value.
// The marked pixels hold 9 rather than 1, so a scaler that copies values instead of writing 1
// fails the comparison.
Grey PatternMask(int w, int h) {
  Grey mask(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mask.SetPixel(x, y, GreyPixel(static_cast<std::uint8_t>((x * 7 + y * 3) % 5 == 0 ? 9 : 0)));
  return mask;
}

// Reads the mask as one run of width times height bytes, which relies on rows following each other
// without padding.
std::vector<std::uint8_t> MaskBytes(const Grey& mask) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(mask.cbegin());
  return {p, p + mask.Width() * mask.Height()};
}

// A PNG whose alpha is a ramp over 0..255, so that 127 and 128 both occur.
void RampAlphaPng(const std::string& path, int w, int h) {
  // Pixels are appended row by row as R, G, B, A, four bytes each, to agree with colour type 6
  // below. The ramp runs on across rows and wraps: with w = 40, pixel (16,6) is number 256 and has
  // alpha 0 again.
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      rows.insert(rows.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90,
                               static_cast<std::uint8_t>((x + y * w) % 256)});
    }
  imagefiles_test::PngDesc desc;
  desc.colourType = 6;
  imagefiles_test::WriteLibpng(path, w, h, rows, desc);
}

// Builds a header with maximum 255 followed by the raw samples. The samples are added through an
// iterator range, so zero bytes among them do not end the text early.
std::string PnmText(const char* magic, int w, int h, const std::vector<std::uint8_t>& bytes) {
  return std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
         std::string(bytes.begin(), bytes.end());
}

// A calibration for every camera with one item of coefficient k1.
void ApplyRadialCalibration(ZEL& zel, double k1) {
  ZELCalibrationData::ItemList items;
  ZELCalibrationData::ZELFixedIntrinsics item;
  item.k1Norm = k1;
  // The rescale factor is derived from the same k1, so the pair stays consistent. The test of
  // corrected alpha masks builds its expected model with the same function; a different factor
  // here would make its pixels differ.
  item.rescale = ComputeRescaleFactor(k1, 0);
  items.push_back(item);
  // Staging comes first and ApplyCalibration then acts on what was staged. The 64 x 48 given here
  // need not be the photograph's size: tests below expect photographs of 1700 x 1600 and 40 x 20
  // to be corrected too.
  zel.Calibration().StageCalibration("", 64, 48, items);
  zel.Calibration().ApplyCalibration();
}

// An engine whose project folder is a fresh temporary directory. Reduction is switched off so that
// images keep their file's size unless a test turns it on.
struct Engine {
  Engine() {
    zel.SetProjectFolder(tmp.path);
    zel.SetUseSubsampledImages(false);
  }
  // Declaration order matters: the folder is made before the engine and outlives it, since members
  // are destroyed in reverse order.
  PrivateTmpDir tmp;
  ZEL zel;
  // Refers into zel, so it has to be declared after it. Tests use it to read and set state
  // directly.
  ZELPrivateData& d = zel.Data();
};

// Runs both scalers over every case and expects the same bytes from each, whichever direction the
// axes change in.
TEST(PhotographLoading, ScaleMaskMatchesThePerAxisReference) {
  struct Case {
    int sw, sh, w, h;
  };
  // Several cases change the two axes in opposite directions, as 30 x 10 to 20 x 25 does; others
  // keep the size, start from a single pixel or keep just one axis.
  const Case cases[] = {{30, 10, 20, 25}, {10, 30, 25, 20}, {8, 6, 20, 15},  {40, 30, 13, 11},
                        {7, 7, 7, 7},     {1, 1, 5, 3},     {33, 17, 33, 40}, {5, 9, 64, 2}};
  for (const Case& c : cases) {
    const Grey source = PatternMask(c.sw, c.sh);
    const auto expected = ReferenceScale(source, c.w, c.h);
    for (auto scaler : {&ScaleMaskUp, &ScaleMaskDown}) {
      // 77 is neither 0 nor 1, so an output byte the scaler leaves unwritten shows up as a
      // difference.
      std::vector<std::uint8_t> out(static_cast<std::size_t>(c.w) * c.h, 77);
      scaler(source, out.data(), c.w, c.h);
      EXPECT_EQ(out, expected) << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
    }
  }
}

TEST(PhotographLoading, MovedFileIsFoundInTheProjectFolder) {
  Engine e;
  CVGImageIO::Save(SmoothPhoto(40, 30), e.tmp.File("photo.ppm"), 100);
  // Three ways a stored path can end in the same file name: after a backslash, after a slash, and
  // directly after a drive letter's colon. Each has to be cut down to photo.ppm before the project
  // folder is searched.
  for (const char* stored : {"C:\\old\\place\\photo.ppm", "/gone/away/photo.ppm", "D:photo.ppm"}) {
    CVGGenericImage2D image;
    CVGString loaded;
    ASSERT_TRUE(TryLoadImageFile(stored, e.tmp.path, image, loaded)) << stored;
    EXPECT_EQ(fs::path(loaded.CStr()), e.tmp.File("photo.ppm"));
  }
  CVGGenericImage2D image;
  CVGString loaded;
  EXPECT_FALSE(TryLoadImageFile("C:\\old\\missing.ppm", e.tmp.path, image, loaded));

  const int i = e.zel.AddImage("C:\\old\\place\\photo.ppm");
  e.zel.SetSilhouettePath(i, "C:\\old\\place\\photo.ppm");
  e.zel.LoadImage(i);
  // The project keeps the path it gave; the file is the one found.
  EXPECT_STREQ(e.zel.GetImagePath(i).CStr(), "C:\\old\\place\\photo.ppm");
  EXPECT_STREQ(e.zel.GetSilhouettePath(i).CStr(), "C:\\old\\place\\photo.ppm");
  EXPECT_EQ(fs::path(e.zel.GetImageFile(i).CStr()), e.tmp.File("photo.ppm"));
  // The cache knows the photograph by the path of the file that was found, not by the path the
  // project stores.
  EXPECT_TRUE(e.d.imageCache.HasImage(e.tmp.File("photo.ppm").c_str()));
  EXPECT_EQ(e.d.currentImage.Width(), 40);
  EXPECT_EQ(e.zel.GetCurrentImageIndex(), i);

  // A file found nowhere: the previous image stays current.
  const int j = e.zel.AddImage("C:\\nowhere\\lost.ppm");
  // The message names lost.ppm inside the project folder, the place last searched, and not the
  // stored Windows path. The FAIL after the call catches a load that returns without throwing.
  try {
    e.zel.LoadImage(j);
    FAIL();
  } catch (const ZELFileException& ex) {
    EXPECT_EQ(std::string(ex.what()), "3D Z.E.L. File Exception: " + e.tmp.File("lost.ppm").string() +
                                          ": Could not open file: No such file or directory");
  }
  EXPECT_EQ(e.d.currentImage.Width(), 40);
}

// A photograph that cannot be read is refused with the file and the reader's
// cause: the named file's when it is there, else that of the copy found
// beside the project.
TEST(PhotographLoading, AFailedLoadNamesTheFileAndTheCause) {
  Engine e;
  const fs::path elsewhere = e.tmp.File("elsewhere");
  fs::create_directory(elsewhere);
  // The text starts with the letters n and o, bytes 0x6e and 0x6f, which is where the values in
  // the expected JPEG messages come from.
  std::ofstream(elsewhere / "text.jpg") << "not a photograph";
  std::ofstream(elsewhere / "empty.png").close();
  // A directory with a photograph's name exists but cannot be read as a file, so it needs a cause
  // of its own, distinct from a missing file.
  fs::create_directory(elsewhere / "folder.jpg");
  // Only the project folder holds beside.jpg. The path given under elsewhere does not exist, so
  // the copy here is tried and its decoding error is the one reported.
  std::ofstream(e.tmp.File("beside.jpg")) << "not a photograph";
  struct Case {
    fs::path path;
    std::string cause;
  };
  const Case cases[] = {
      {elsewhere / "text.jpg", "Could not decode JPEG file: Not a JPEG file: starts with 0x6e 0x6f"},
      {elsewhere / "empty.png", "PNG file has incorrect signature: the file is empty"},
      {elsewhere / "folder.jpg", "Could not open file: is a directory"},
      {elsewhere / "missing.jpg", "Could not open file: No such file or directory"},
      {elsewhere / "beside.jpg",
       e.tmp.File("beside.jpg").string() + ": Could not decode JPEG file: Not a JPEG file: starts with 0x6e 0x6f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const int i = e.zel.AddImage(c.path.string().c_str());
    try {
      e.zel.LoadImage(i);
      ADD_FAILURE() << "loaded";
    } catch (const ZELFileException& ex) {
      // Path() stays the path the project gave even when the copy beside the project was tried;
      // that copy's path appears inside the cause instead.
      EXPECT_EQ(ex.Path(), c.path.string());
      EXPECT_EQ(ex.Cause(), c.cause);
      EXPECT_EQ(std::string(ex.what()), "3D Z.E.L. File Exception: " + c.path.string() + ": " + c.cause);
    }
  }
}

TEST(PhotographLoading, NoFileGivesAWorkingSizeImageOfTheFillColour) {
  Engine e;
  // With no file to supply dimensions, the blank image has to take its size from these two fields.
  e.d.imageWidth = 12;
  e.d.imageHeight = 9;
  const int i = e.zel.AddImage("");
  e.zel.LoadImage(i);
  ASSERT_EQ(e.d.currentImage.Width(), 12);
  ASSERT_EQ(e.d.currentImage.Height(), 9);
  for (const RGB8* p = e.d.currentImage.cbegin(); p != e.d.currentImage.cend(); ++p)
    ASSERT_EQ(*p, (RGB8{80, 20, 70}));
  EXPECT_FALSE(e.d.imageCache.HasImage(""));
}

TEST(PhotographLoading, SecondLoadComesFromTheCacheCorrectedAndReduced) {
  Engine e;
  e.zel.SetUseSubsampledImages(true);
  const fs::path file = e.tmp.File("big.ppm");
  CVGImageIO::Save(SmoothPhoto(1700, 1600), file, 100);
  ApplyRadialCalibration(e.zel, -0.1);

  // Two images share one file. The cache goes by file, so loading j can be served by the entry
  // that loading i made.
  const int i = e.zel.AddImage(file.c_str());
  const int j = e.zel.AddImage(file.c_str());
  {
    TraceCapture trace;
    e.zel.LoadImage(i);
    EXPECT_TRUE(Traced(trace, "correcting image"));
    EXPECT_TRUE(Traced(trace, "caching..."));
  }
  int ww = 0, wh = 0;
  // The expected size is asked of the engine's own subsampler, so this test checks that the
  // reduction is applied, not which size it chooses.
  e.d.subsampler.WorkingSize(1700, 1600, ww, wh);
  EXPECT_EQ(e.d.currentImage.Width(), ww);
  EXPECT_EQ(e.d.currentImage.Height(), wh);
  EXPECT_TRUE(e.zel.IsImageCached(i));
  // Being cached and being in use are separate states: an entry counts as in use while a
  // progressive decode is reading it, and a plain load leaves none running.
  EXPECT_FALSE(e.zel.IsCachedImageInUse(i));
  // Kept aside because the next LoadImage replaces the current image.
  const RGBImage first = e.d.currentImage;
  {
    TraceCapture trace;
    e.zel.LoadImage(j);
    EXPECT_TRUE(Traced(trace, "load from image cache!"));
    // The cached copy was stored after correction. Correcting it again would apply the lens model
    // twice.
    EXPECT_FALSE(Traced(trace, "correcting image"));
    EXPECT_FALSE(Traced(trace, "caching..."));
  }
  EXPECT_EQ(e.d.currentImage.Width(), ww);
  // The cached copy is within JPEG error of the first load.
  double sum = 0;
  for (int k = 0; k < ww * wh; ++k) {
    const RGB8 a = first.cbegin()[k];
    const RGB8 b = e.d.currentImage.cbegin()[k];
    sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
  }
  // The divisor is the number of samples, three per pixel, so the limit is a mean difference of
  // two grey levels per channel.
  EXPECT_LT(sum / (3.0 * ww * wh), 2.0);

  // The cache goes with its project: a new project of the same photograph
  // (given the same lens calibration again: a new project starts without
  // one) reads the file again and gets the first load's pixels, not the
  // cached copy's.
  e.zel.ClearProject();
  EXPECT_FALSE(e.d.imageCache.HasImage(file.c_str()));
  ApplyRadialCalibration(e.zel, -0.1);
  const int again = e.zel.AddImage(file.c_str());
  {
    TraceCapture trace;
    e.zel.LoadImage(again);
    EXPECT_FALSE(Traced(trace, "load from image cache!"));
    EXPECT_TRUE(Traced(trace, "caching..."));
  }
  // Exact equality is what tells a fresh read from the cached copy, which is allowed to differ
  // slightly because of JPEG compression.
  EXPECT_TRUE(e.d.currentImage.Width() == first.Width() && e.d.currentImage.Height() == first.Height() &&
              std::equal(first.cbegin(), first.cend(), e.d.currentImage.cbegin(),
                         [](const RGB8& a, const RGB8& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }));
}

TEST(PhotographLoading, SyntheticViewsAndSeparateSilhouettesAreLeftAsTheyAre) {
  Engine e;
  e.zel.SetUseSubsampledImages(true);
  ApplyRadialCalibration(e.zel, -0.3);

  // Noise has no smooth areas, so even a slight resampling or correction would change pixels and
  // fail the exact comparison below.
  const RGBImage photo = NoisyPhoto(64, 48, 5);
  CVGImageIO::Save(photo, e.tmp.File("view.ppm"), 100);
  const int i = e.zel.AddImage(e.tmp.File("view.ppm").c_str());
  // The flag is set directly in the engine's data and has to be there before the load, because the
  // load consults it to leave the pixels uncorrected despite the calibration applied above.
  e.d.flags[static_cast<std::size_t>(i)] |= ZELPrivateData::SyntheticView;
  e.zel.LoadImage(i);
  EXPECT_TRUE(SamePixels(e.d.currentImage, photo));

  // Separate silhouette files: photographs keep their size.
  Engine f;
  f.zel.SetUseSubsampledImages(true);
  CVGImageIO::Save(SmoothPhoto(1700, 1600), f.tmp.File("big.ppm"), 100);
  const int k = f.zel.AddImage(f.tmp.File("big.ppm").c_str());
  // The silhouette file is never created. Having a silhouette path that differs from the
  // photograph's is enough to keep the photograph at full size, although reduction is on.
  f.zel.SetSilhouettePath(k, f.tmp.File("big-silhouette.pgm").c_str());
  f.zel.LoadImage(k);
  EXPECT_EQ(f.d.currentImage.Width(), 1700);
}

TEST(PhotographLoading, MasksFromPngTiffAndCompressedTwins) {
  Engine e;
  // PNG with a ramp of alpha: 1 exactly where alpha < 128.
  RampAlphaPng(e.tmp.File("ramp.png").string(), 40, 20);
  const int i = e.zel.AddImage(e.tmp.File("ramp.png").c_str());
  e.zel.LoadImage(i);
  EXPECT_TRUE(e.zel.HasMask(i));
  ASSERT_EQ(e.d.currentMask.Width(), 40);
  // The threshold falls inside row 3: pixel (7,3) has alpha 127 and becomes 1, while its neighbour
  // (8,3) has alpha 128 and becomes 0.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(e.d.currentMask.GetPixel(x, y).value, (x + y * 40) % 256 < 128 ? 1 : 0) << x << "," << y;

  // TIFF with alpha.
  const RGBImage colour = SmoothPhoto(24, 16);
  // Columns 0 to 9 are transparent, so column 3 has to come out masked and column 12 kept.
  Grey alpha(24, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) alpha.SetPixel(x, y, GreyPixel(x < 10 ? 0 : 255));
  CVGImageIO::SaveTIFF(e.tmp.File("rgba.tif"), colour, alpha, true);
  const int t = e.zel.AddImage(e.tmp.File("rgba.tif").c_str());
  e.zel.LoadImage(t);
  EXPECT_TRUE(e.zel.HasMask(t));
  EXPECT_EQ(e.d.currentMask.GetPixel(3, 5).value, 1);
  EXPECT_EQ(e.d.currentMask.GetPixel(12, 5).value, 0);

  // A mask file narrower but taller than the photograph.
  RampAlphaPng(e.tmp.File("tall.png").string(), 20, 60);
  try {
    e.zel.LoadMaskFromImageFile(t, e.tmp.File("tall.png").c_str());
    FAIL();
  } catch (const CVGException& ex) {
    EXPECT_STREQ(ex.what(), "Image mask has a wrong size");
  }
  // One smaller in both sides is enlarged by nearest neighbour.
  RampAlphaPng(e.tmp.File("small.png").string(), 12, 8);
  e.zel.LoadMaskFromImageFile(t, e.tmp.File("small.png").c_str());
  ASSERT_EQ(e.d.currentMask.Width(), 24);
  CVGGenericImage2D c, a;
  CVGImageIO::LoadPNG(e.tmp.File("small.png"), c, a);
  Grey small(a);
  // Alpha is cut to 0 or 1 before the reference scaling, because ReferenceScale counts any
  // non-zero value as set and raw alpha would turn nearly every pixel into a masked one.
  for (auto& p : small) p.value = p.value < 128 ? 1 : 0;
  EXPECT_EQ(MaskBytes(e.d.currentMask), ReferenceScale(small, 24, 16));

  // Compressed PNM photographs: never reduced, mask from the ".pgm.gz" twin.
  e.zel.SetUseSubsampledImages(true);
  const RGBImage big = SmoothPhoto(1700, 1600);
  const auto* bigBytes = reinterpret_cast<const std::uint8_t*>(big.cbegin());
  camerainfo_test::WriteGzip(e.tmp.File("hand.ppm.gz").string(),
                             PnmText("P6", 1700, 1600, {bigBytes, bigBytes + 1700 * 1600 * 3}));
  std::vector<std::uint8_t> twin(1700 * 1600, 255);
  // Clears the first 100 rows of 1700 samples. Zero in the twin means masked, so row 5 has to be
  // masked and row 500 kept.
  std::fill(twin.begin(), twin.begin() + 1700 * 100, 0);
  camerainfo_test::WriteGzip(e.tmp.File("hand.pgm.gz").string(), PnmText("P5", 1700, 1600, twin));
  const int h = e.zel.AddImage(e.tmp.File("hand.ppm.gz").c_str());
  e.zel.LoadImage(h);
  EXPECT_EQ(e.d.currentImage.Width(), 1700);
  EXPECT_TRUE(e.zel.HasMask(h));
  EXPECT_EQ(e.d.currentMask.GetPixel(5, 5).value, 1);
  EXPECT_EQ(e.d.currentMask.GetPixel(5, 500).value, 0);
}

// A mask file gives its mask in its alpha channel, whatever form of PNG
// carries one (colour or grey with alpha, 8 or 16 bits, a palette with
// transparency). A PNG or TIFF without an alpha channel holds no mask: it is
// refused naming the file, and the image keeps the mask it had. A
// photograph without alpha still loads, simply unmasked.
TEST(PhotographLoading, MaskFilesWithoutAnAlphaChannelAreRefused) {
  Engine e;
  const int W = 8, H = 4;
  CVGImageIO::Save(SmoothPhoto(W, H), e.tmp.File("photo.ppm"), 100);
  const int i = e.zel.AddImage(e.tmp.File("photo.ppm").c_str());
  e.zel.LoadImage(i);
  // One way of storing a PNG, and whether it carries transparency and so has to be accepted as a
  // mask.
  struct Form {
    const char* name;
    int colourType, bitDepth;
    bool alpha;
  };
  const Form forms[] = {
      {"RGB", 2, 8, false},           {"grey", 0, 8, false},
      {"RGB 16-bit", 2, 16, false},   {"grey 16-bit", 0, 16, false},
      {"palette", 3, 8, false},       {"RGBA", 6, 8, true},
      {"grey and alpha", 4, 8, true}, {"RGBA 16-bit", 6, 16, true},
      {"grey and alpha 16-bit", 4, 16, true}, {"palette with transparency", 3, 8, true},
  };
  // Pixels left of column 3 are masked out (alpha 0, or the transparent
  // palette entry 0).
  const auto masked = [](int x) { return x < 3; };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    // Samples per pixel for each PNG colour type: RGB (2) has 3, grey with alpha (4) has 2, RGBA
    // (6) has 4, and plain grey (0) and palette (3) have 1.
    const int channels = form.colourType == 2 ? 3 : form.colourType == 4 ? 2 : form.colourType == 6 ? 4 : 1;
    const int bytes = form.bitDepth / 8;
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < channels; ++c) {
          // In the types that carry alpha it is the last sample of the pixel.
          const bool alphaSample = (form.colourType == 4 || form.colourType == 6) && c == channels - 1;
          std::uint8_t value = alphaSample ? (masked(x) ? 0 : 255) : 90;
          // Palette images store an index instead of a colour. Entry 0 is the one made
          // transparent, so it goes to the masked columns.
          if (form.colourType == 3) value = masked(x) ? 0 : 1;
          // A 16-bit sample is the same byte written twice, so 255 becomes 65535, 0 stays 0 and
          // the byte order makes no difference.
          for (int b = 0; b < bytes; ++b) rows.push_back(value);
        }
    imagefiles_test::PngDesc desc;
    desc.colourType = form.colourType;
    desc.bitDepth = form.bitDepth;
    // Two entries of three bytes each, matching the indices 0 and 1 written above. The
    // transparency list gives entry 0 alpha 0 and entry 1 alpha 255.
    if (form.colourType == 3) desc.palette = {10, 20, 30, 200, 210, 220};
    if (form.colourType == 3 && form.alpha) desc.transparency = {0, 255};
    const fs::path file = e.tmp.File("mask.png");
    imagefiles_test::WriteLibpng(file.string(), W, H, rows, desc);

    // The mask the image has: a checkerboard.
    if (e.d.currentMask.Width() != W) e.d.currentMask = ZELPrivateData::MaskImage(W, H);
    std::uint8_t* mask = nullptr;
    int mw = 0, mh = 0;
    e.zel.GetCurrentMaskBuffer(mask, mw, mh);
    ASSERT_EQ(mw * mh, W * H);
    // The row number is added so that the pattern shifts by one on each row: k = 0 gives 0, k = 1
    // gives 1, and k = 8, the start of row 1, gives 1. It differs from the column mask the files
    // hold, so a replaced mask cannot pass for the old one.
    for (int k = 0; k < W * H; ++k) mask[k] = static_cast<std::uint8_t>((k + k / W) % 2);
    const std::vector<std::uint8_t> before(mask, mask + W * H);
    // Both outcomes share this block. A form without alpha that loads fails the check just after
    // the call, and a form with alpha that is refused fails the first check in the handler.
    try {
      e.zel.LoadMaskFromImageFile(i, file.c_str());
      EXPECT_TRUE(form.alpha) << "loaded";
      EXPECT_TRUE(e.zel.HasMask(i));
      std::vector<std::uint8_t> expected;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) expected.push_back(masked(x) ? 1 : 0);
      EXPECT_EQ(MaskBytes(e.d.currentMask), expected);
    } catch (const CVGException& ex) {
      EXPECT_FALSE(form.alpha) << ex.what();
      EXPECT_EQ(std::string(ex.what()), file.string() + ": no alpha channel");
      EXPECT_EQ(MaskBytes(e.d.currentMask), before);
    }
  }
  // A TIFF without alpha.
  const fs::path tiff = e.tmp.File("mask.tif");
  CVGImageIO::SaveTIFF(tiff, SmoothPhoto(W, H), Grey(W, H), false);
  try {
    e.zel.LoadMaskFromImageFile(i, tiff.c_str());
    ADD_FAILURE() << "loaded";
  } catch (const CVGException& ex) {
    EXPECT_EQ(std::string(ex.what()), tiff.string() + ": no alpha channel");
  }
  // A photograph in a PNG without alpha: no mask, no complaint.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(W * H * 3), 90);
  imagefiles_test::WriteLibpng(e.tmp.File("plain.png").string(), W, H, rgb, imagefiles_test::PngDesc());
  const int plain = e.zel.AddImage(e.tmp.File("plain.png").c_str());
  EXPECT_NO_THROW(e.zel.LoadImage(plain));
  EXPECT_FALSE(e.zel.HasMask(plain));
}

TEST(PhotographLoading, AlphaMasksAreCorrectedWithTheirPhotograph) {
  Engine e;
  ApplyRadialCalibration(e.zel, -0.3);
  RampAlphaPng(e.tmp.File("ramp.png").string(), 40, 20);
  const int i = e.zel.AddImage(e.tmp.File("ramp.png").c_str());
  e.zel.LoadImage(i);
  ASSERT_TRUE(e.zel.HasMask(i));

  CVGGenericImage2D colour, alpha;
  CVGImageIO::LoadPNG(e.tmp.File("ramp.png"), colour, alpha);
  ZELDistortionModel m;
  m.k1 = -0.3;
  m.g = ComputeRescaleFactor(-0.3, 0);
  // The centre is given in pixel positions: columns 0 to 39 have their middle at 19.5, and rows 0
  // to 19 at 9.5.
  m.cx = 40 * 0.5 - 0.5;
  m.cy = 20 * 0.5 - 0.5;
  m.ax = m.ay = 10.0;
  RGBImage expectedImage(40, 20);
  UndistortImage(RGBImage(colour), expectedImage, m);
  EXPECT_TRUE(SamePixels(e.d.currentImage, expectedImage));
  Grey expectedMask(40, 20);
  UndistortImage(Grey(alpha), expectedMask, m);
  // Alpha is corrected first and cut at 128 afterwards. Correcting a finished 0 or 1 mask would
  // work on different values and could place the mask's edge elsewhere.
  for (auto& p : expectedMask) p.value = p.value < 128 ? 1 : 0;
  EXPECT_EQ(MaskBytes(e.d.currentMask), MaskBytes(expectedMask));
}

// A twin yields a mask only if it can be read and masks at least one pixel. In the other cases the
// photograph still loads, unmasked and without an exception.
TEST(PhotographLoading, CompressedTwinTable) {
  struct Case {
    const char* name;
    int kind;  // 0 missing, 1 corrupt, 2 all non-zero, 3 one masked pixel
  };
  for (const Case& c : {Case{"missing", 0}, Case{"corrupt", 1}, Case{"all non-zero", 2}, Case{"one masked pixel", 3}}) {
    Engine e;
    const std::string photo = e.tmp.File("hand.ppm.gz").string();
    const std::string twinName = e.tmp.File("hand.pgm.gz").string();
    const RGBImage image = SmoothPhoto(30, 20);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.cbegin());
    camerainfo_test::WriteGzip(photo, PnmText("P6", 30, 20, {bytes, bytes + 30 * 20 * 3}));
    std::vector<std::uint8_t> twin(30 * 20, 200);
    // The header promises 600 samples but only five bytes follow, so the gzip stream itself is
    // sound and the PGM inside it is cut short.
    if (c.kind == 1) camerainfo_test::WriteGzip(twinName, "P5\n30 20\n255\nshort");
    // Index 7 lies in the first row, at pixel (7,0). It is the single pixel expected in the count
    // below.
    if (c.kind == 3) twin[7] = 0;
    if (c.kind >= 2) camerainfo_test::WriteGzip(twinName, PnmText("P5", 30, 20, twin));
    const int i = e.zel.AddImage(photo.c_str());
    e.zel.LoadImage(i);
    EXPECT_EQ(e.zel.HasMask(i), c.kind == 3) << c.name;
    // Even without a mask in use, the current mask has the photograph's size and is filled with 0,
    // so code that reads it finds matching dimensions.
    ASSERT_EQ(e.d.currentMask.Width(), 30) << c.name;
    const auto mask = MaskBytes(e.d.currentMask);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), c.kind == 3 ? 1 : 0) << c.name;
  }
}

// LoadPGMMask fills a buffer supplied by the caller, so no image is added here. The rule checked
// throughout is that a refused file leaves that buffer untouched.
TEST(PhotographLoading, PgmMaskTable) {
  PrivateTmpDir tmp;
  ZEL zel;
  struct Case {
    const char* name;
    std::string content;
    int w, h;
    const char* error;  // null: loads
  };
  const std::string pixels50x100(50 * 100, '\x10');
  // The length is given because the text begins with a zero byte; without it the string would be
  // empty. The samples lie on both sides of the threshold: 0x7f gives 1 and 0x80 gives 0.
  const std::string pixels4x3 = std::string("\x00\x7f\x80\xff\x01\x02\xfe\xfd\x7f\x80\x00\x00", 12);
  // Most rows break one thing only. The colour file has all 12 bytes its 4 x 1 pixels need, the
  // 65535 file has its samples doubled for two bytes each, and the truncated one lacks a single
  // byte. 100 x 50 and 50 x 100 both hold 5000 pixels, so comparing byte counts alone would not
  // tell them apart.
  const std::vector<Case> cases = {
      {"own size", "P5\n4 3\n255\n" + pixels4x3, 4, 3, nullptr},
      {"comments", "P5\n# made by hand\n4 3\n# a second\n255\n" + pixels4x3, 4, 3, nullptr},
      {"P2", "P2\n4 3\n255\n0 1 2 3 4 5 6 7 8 9 10 11\n", 4, 3, "need a raw PGM"},
      {"colour", "P6\n4 1\n255\n" + pixels4x3, 4, 1, "need a raw PGM: <file> is not greyscale"},
      {"maximum 0", "P5\n4 3\n0\n" + pixels4x3, 4, 3, "need a raw PGM"},
      {"maximum 65535", "P5\n4 3\n65535\n" + pixels4x3 + pixels4x3, 4, 3, "need a raw PGM"},
      {"no size", "P5\nwide high\n255\n", 4, 3, "need a raw PGM"},
      {"pixels beyond the file", "P5\n4 3\n255\n" + pixels4x3.substr(0, 11), 4, 3, "truncated PGM file"},
      {"zero width", "P5\n0 3\n255\n", 4, 3, "truncated PGM file"},
      {"negative size", "P5\n-4 3\n255\n" + pixels4x3, 4, 3, "truncated PGM file"},
      {"huge", "P5\n200000 200000\n255\n" + pixels4x3, 200000, 200000,
       "PGM mask too large: image of 200000 x 200000 pixels exceeds the limit of 268435456 pixels"},
      {"100 x 50 for 50 x 100", "P5\n100 50\n255\n" + pixels50x100, 50, 100, "mask is of wrong size"},
  };
  for (const Case& c : cases) {
    const fs::path file = tmp.File("mask.pgm");
    std::ofstream(file, std::ios::binary) << c.content;
    // The factor 1ll makes the product 64 bits wide, since 200000 * 200000 does not fit in an int.
    // The buffer is capped at 64 bytes, which suffices only because refused files write nothing; a
    // case that loads must ask for at most 64 pixels.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(c.w * 1ll * c.h, 64ll)), 42);
    if (c.error == nullptr) {
      zel.LoadPGMMask(file, buffer.data(), c.w, c.h);
      EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1})) << c.name;
      continue;
    }
    try {
      zel.LoadPGMMask(file, buffer.data(), c.w, c.h);
      ADD_FAILURE() << c.name;
    } catch (const CVGException& e) {
      std::string error = c.error;
      // 6 is the length of the placeholder. Messages without it are compared as they stand.
      if (const std::size_t at = error.find("<file>"); at != std::string::npos) error.replace(at, 6, file.string());
      EXPECT_EQ(std::string(e.what()), error) << c.name;
    }
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 42; })) << c.name;
  }
  // A file that holds every pixel its header declares, one row beyond the
  // image readers' limit (sparse: it takes no room on the disk) is refused
  // before anything is read or made for it.
  {
    const fs::path file = tmp.File("beyond.pgm");
    const std::string header = "P5\n16384 16385\n255\n";
    std::ofstream(file, std::ios::binary) << header;
    // The body is 16384 * 16385 = 268451840 bytes, exactly 16384 more than the limit of 268435456.
    // With the file complete, the refusal can only come from the size check and not from missing
    // data.
    fs::resize_file(file, header.size() + std::uint64_t{16384} * 16385);
    std::vector<std::uint8_t> buffer(64 * 48, 42);
    try {
      zel.LoadPGMMask(file, buffer.data(), 64, 48);
      ADD_FAILURE() << "a mask beyond the limit was read";
    } catch (const CVGException& e) {
      EXPECT_EQ(std::string(e.what()),
                "PGM mask too large: image of 16384 x 16385 pixels exceeds the limit of 268435456 pixels");
    }
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 42; }));
    fs::remove(file);
  }
  try {
    std::uint8_t buffer[4];
    zel.LoadPGMMask(tmp.File("absent.pgm"), buffer, 2, 2);
    FAIL();
  } catch (const CVGException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Can't open PGM file: " + tmp.File("absent.pgm").string() + ": No such file or directory");
  }

  // A mask of another size is scaled per axis (narrower and taller is
  // refused; wider and taller is reduced).
  std::ofstream(tmp.File("scaled.pgm"), std::ios::binary) << "P5\n6 5\n255\n" << std::string(30, '\x00');
  std::vector<std::uint8_t> buffer(12, 42);
  zel.LoadPGMMask(tmp.File("scaled.pgm"), buffer.data(), 4, 3);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(12, 1));
}

TEST(PhotographLoading, SaveCurrentMask) {
  Engine e;
  // Image and mask are placed directly in the engine's data, so saving is tested without a load
  // before it.
  e.d.currentImage = SmoothPhoto(8, 6);
  Grey mask(8, 6);
  mask.SetPixel(2, 3, GreyPixel(1));
  e.d.currentMask = mask;
  // The capital extension has to be recognised as PGM. Saving turns 1 into 0 and 0 into 255, the
  // reverse of the threshold used on loading, so a saved mask reads back as the same mask.
  e.zel.SaveCurrentMask(e.tmp.File("out.PGM"));
  const Grey written(CVGImageIO::Load(e.tmp.File("out.PGM")));
  EXPECT_EQ(written.GetPixel(2, 3).value, 0);
  EXPECT_EQ(written.GetPixel(0, 0).value, 255);
  e.zel.SaveCurrentMask(e.tmp.File("out.png"));
  CVGGenericImage2D colour, alpha;
  CVGImageIO::LoadPNG(e.tmp.File("out.png"), colour, alpha);
  EXPECT_EQ(Grey(alpha).GetPixel(2, 3).value, 0);
  EXPECT_EQ(Grey(alpha).GetPixel(1, 3).value, 255);
  // An extension other than the supported ones is passed over quietly: no file appears and no
  // exception is thrown.
  e.zel.SaveCurrentMask(e.tmp.File("out.bmp"));
  EXPECT_FALSE(fs::exists(e.tmp.File("out.bmp")));
  EXPECT_EQ(e.d.currentMask.GetPixel(2, 3).value, 1) << "the current mask is not changed";
}

TEST(PhotographLoading, ProgressiveDisplayThroughTheFacade) {
  Engine e;
  CVGImageIO::Save(SmoothPhoto(300, 200), e.tmp.File("p.ppm"), 100);
  const int i = e.zel.AddImage(e.tmp.File("p.ppm").c_str());
  e.zel.LoadImage(i);
  int width = 0, fullHeight = 0, levelWidth = 0, levelHeight = 0, height = 0;
  // A deliberately invalid non-null address, never dereferenced. It makes the null check further
  // down prove that the call itself cleared the pointer.
  ZEL::RGBPixel* pixels = reinterpret_cast<ZEL::RGBPixel*>(1);
  {
    TraceCapture trace;
    // A slot number out of range is refused with false and a trace line, and no decode begins.
    EXPECT_FALSE(e.zel.StepProgressiveImageLoad(i, 10, width, fullHeight, pixels, levelWidth, levelHeight, height));
    EXPECT_TRUE(Traced(trace, "OUT OF SLOTS!"));
  }
  // The first step on a slot only starts the decode: it returns true with no pixels yet. Strips
  // arrive from the next call on.
  EXPECT_TRUE(e.zel.StepProgressiveImageLoad(i, 2, width, fullHeight, pixels, levelWidth, levelHeight, height));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_TRUE(e.zel.IsCachedImageInUse(i));
  std::vector<int> levelWidths;
  int calls = 0;
  bool more = true;
  // The limit on calls turns a decode that never finishes into a failed test instead of an endless
  // loop.
  while (more && calls < 1000) {
    ++calls;
    more = e.zel.StepProgressiveImageLoad(i, 2, width, fullHeight, pixels, levelWidth, levelHeight, height);
    EXPECT_NE(pixels, nullptr);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 25);  // 200 / 8 rows a strip
    EXPECT_EQ(fullHeight, 200);
    // Records a width only when it changes, which leaves one entry per resolution level however
    // many strips the level has.
    if (levelWidths.empty() || levelWidths.back() != levelWidth) levelWidths.push_back(levelWidth);
  }
  EXPECT_FALSE(more);
  EXPECT_EQ(levelWidths, (std::vector<int>{60, 100, 300}));
  // A level needs its rows divided by 25, rounded up: 40 rows take 2 strips, 66 take 3 and 200
  // take 8, so 13 calls in all.
  EXPECT_EQ(calls, 2 + 3 + 8);  // strips of 25 rows: levels of 40, 66 and 200 rows
  EXPECT_FALSE(e.zel.IsCachedImageInUse(i));
  // A decode that runs to its last strip releases its slot by itself; EndProgressiveImageLoad was
  // not called for slot 2.
  EXPECT_STREQ(e.d.imageCache.Slots()[2].name.CStr(), "");

  // Abort: the next step ends the decode; End frees the slot.
  e.zel.StepProgressiveImageLoad(i, 3, width, fullHeight, pixels, levelWidth, levelHeight, height);
  EXPECT_TRUE(e.zel.StepProgressiveImageLoad(i, 3, width, fullHeight, pixels, levelWidth, levelHeight, height));
  e.zel.AbortProgressiveImageLoad(i);
  EXPECT_FALSE(e.zel.StepProgressiveImageLoad(i, 3, width, fullHeight, pixels, levelWidth, levelHeight, height));
  e.zel.EndProgressiveImageLoad(i);
  EXPECT_FALSE(e.d.imageCache.Slots()[3].decoding);
  EXPECT_FALSE(e.zel.IsCachedImageInUse(i));
}

// A photograph's file is decoded once by a stage: adding it reads only its
// headers, making it current and locating its camera decode it once (its
// alpha mask included), and a later stage decodes it at most once more (a
// PNG without alpha has its mask looked for again). Nothing goes to the
// standard streams, and a PNG is never taken for a JPEG.
TEST(PhotographLoading, APhotographIsDecodedOncePerStage) {
  Engine e;
  const RGBImage photo = SmoothPhoto(160, 120);
  Grey alpha(160, 120);
  // The right half is transparent, so the files with alpha carry a mask that really masks
  // something.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) alpha.SetPixel(x, y, GreyPixel(static_cast<std::uint8_t>(x < 80 ? 255 : 0)));
  const CVGGenericImage2D none;
  CVGImageIO::SavePNG(e.tmp.File("plain.png"), photo, none, false);
  CVGImageIO::SavePNG(e.tmp.File("alpha.png"), photo, alpha, true);
  CVGImageIO::SaveTIFF(e.tmp.File("alpha.tif"), photo, alpha, true);
  CVGImageIO::Save(photo, e.tmp.File("photo.jpg"), 90);

  // What one file should yield: whether it ends up masked, and how many decodes a second load may
  // cost.
  struct Row {
    const char* file;
    bool masked;
    std::uint64_t laterDecodes;
  };
  const Row rows[] = {{"plain.png", false, 1}, {"alpha.png", true, 0}, {"alpha.tif", true, 0}, {"photo.jpg", false, 0}};
  std::vector<int> images;
  std::vector<std::uint64_t> firstStage, laterStage;
  bool solved = false;
  // While the streams are captured, a failing check would print into them. Results are therefore
  // gathered in variables and checked only after both captures have ended.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  TraceCapture trace;
  // The counter belongs to this thread and keeps growing, so each stage is measured as a
  // difference from a value read just before it.
  std::uint64_t before = CVGImageIO::DecodedFilesOnThisThread();
  for (const Row& row : rows) images.push_back(e.zel.AddImage(e.tmp.File(row.file).c_str()));
  const std::uint64_t adding = CVGImageIO::DecodedFilesOnThisThread() - before;
  for (const int i : images) {
    before = CVGImageIO::DecodedFilesOnThisThread();
    e.zel.LoadImage(i);
    try {
      // The attempt is made for its decode count, not its result. The exception is expected, and
      // solved records the case where none came.
      e.zel.CalculateCameraLocation();  // no mat in the picture: fails
      solved = true;
    } catch (const CVGException&) {
    }
    firstStage.push_back(CVGImageIO::DecodedFilesOnThisThread() - before);
  }
  // A separate pass, so that each image is loaded while another one is current and the load has to
  // bring it back.
  for (const int i : images) {
    before = CVGImageIO::DecodedFilesOnThisThread();
    e.zel.LoadImage(i);
    laterStage.push_back(CVGImageIO::DecodedFilesOnThisThread() - before);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(solved);
  EXPECT_EQ(adding, 0u) << "adding reads headers only";
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(rows[k].file);
    EXPECT_EQ(firstStage[k], 1u);
    EXPECT_EQ(laterStage[k], rows[k].laterDecodes);
    EXPECT_EQ(e.zel.HasMask(images[k]), rows[k].masked);
  }
  EXPECT_FALSE(Traced(trace, "Not JPEG"));
}

// The question is answered from a path alone, without adding an image. The same large file gives
// false and then true, which shows that the answer depends on the setting as well as the size.
TEST(PhotographLoading, WouldSubsampleImage) {
  Engine e;
  CVGImageIO::Save(SmoothPhoto(1700, 1600), e.tmp.File("big.ppm"), 100);
  CVGImageIO::Save(SmoothPhoto(400, 300), e.tmp.File("small.ppm"), 100);
  EXPECT_FALSE(e.zel.WouldSubsampleImage(e.tmp.File("big.ppm").c_str()));
  e.zel.SetUseSubsampledImages(true);
  EXPECT_TRUE(e.zel.WouldSubsampleImage(e.tmp.File("big.ppm").c_str()));
  EXPECT_FALSE(e.zel.WouldSubsampleImage(e.tmp.File("small.ppm").c_str()));
}

}  // namespace
