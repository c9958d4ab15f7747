// Textures read back texel by texel against the source pixels.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/views/ViewRenderSupport.h"
#include "views/GLTexture.h"

namespace {

// A picture whose every pixel tells its place: red and green the low bits
// of x and y, blue their high bits.
struct TexturePicture {
  int width, height;
  std::vector<std::uint8_t> rgb;
  TexturePicture(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        p[0] = static_cast<std::uint8_t>(x & 255);
        p[1] = static_cast<std::uint8_t>(y & 255);
        // Four bits for each axis keep pixels distinct up to 4096 a side: x = 2999, y = 1999 gives
        // red 183, green 207 and blue 11 + 7 * 16 = 123.
        p[2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4));
      }
  }
  const std::uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// The parameters point into the picture's own bytes, so the picture must live until Upload
// returns.
CGLTexture::UploadParams TextureParams(const TexturePicture& picture, int limit, bool cells) {
  CGLTexture::UploadParams params;
  params.rowLength = picture.width;
  params.height = picture.height;
  params.pixels = picture.rgb.data();
  params.maximumSize = limit;
  params.cellsAllowed = cells;
  return params;
}

// Counts texels of texture (w x h, RGB) that differ from expected(i, j).
template <class F>
int TextureMismatches(const std::vector<std::uint8_t>& texels, int w, int h, F expected, int i1, int j1) {
  // Rows lie w texels apart, but only the first i1 columns and j1 rows are compared, which lets a
  // caller leave out border texels. A count gives one failure for a whole texture instead of one
  // for each texel.
  int wrong = 0;
  for (int j = 0; j < j1; ++j)
    for (int i = 0; i < i1; ++i) {
      const std::uint8_t* want = expected(i, j);
      const std::uint8_t* got = &texels[(static_cast<std::size_t>(j) * w + i) * 3];
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++wrong;
    }
  (void)h;
  return wrong;
}

using GLTextureTest = ViewRenderTest;

TEST_F(GLTextureTest, LargeImageInCellsKeepsEveryPixelAndCopiesTheFirstRowAndColumnToTheFarEdges) {
  const TexturePicture picture(3000, 2000);
  CGLTexture texture;
  ASSERT_TRUE(texture.Upload(TextureParams(picture, 1024, true)));
  // At most 1024 texels a side, 3000 by 2000 pixels need 3 by 2 cells, each with a share of 1000
  // by 1000 pixels. The scale is that share of the texture's side.
  ASSERT_EQ(texture.GetCellColumns(), 3);
  ASSERT_EQ(texture.GetCellRows(), 2);
  ASSERT_EQ(texture.GetCells().size(), 6u);
  EXPECT_EQ(texture.GetTextureWidth(), 1024);
  EXPECT_EQ(texture.GetTextureHeight(), 1024);
  EXPECT_FLOAT_EQ(texture.GetScaleS(), 1000.0f / 1024.0f);
  EXPECT_FLOAT_EQ(texture.GetScaleT(), 1000.0f / 1024.0f);
  EXPECT_EQ(texture.GetRowsDone(), 0);
  EXPECT_FALSE(texture.IsDownsampled());
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r) {
      SCOPED_TRACE(testing::Message() << "cell " << c << ", " << r);
      const int x0 = c * 1000;
      const int y0 = (1 - r) * 1000;  // cell row 0 is the bottom of the image
      // A cell reads on past its share into its neighbour's pixels, as far as the image goes: the
      // first column has 1024 pixels to draw on, the last, from x = 2000, just 1000.
      const int used = std::min(1024, 3000 - x0);
      const int usedRows = std::min(1024, 2000 - y0);
      // Cells are stored column by column, from the bottom up: column 2, row 0 is cell 4.
      const auto texels = ReadViewTexture(texture.GetCells()[static_cast<std::size_t>(c * 2 + r)], 1024, 1024);
      // Stops at 1023 because the last row and column hold copies, which are checked below.
      EXPECT_EQ(TextureMismatches(texels, 1024, 1024, [&](int i, int j) { return picture.At(x0 + i, y0 + j); },
                                  std::min(used, 1023), std::min(usedRows, 1023)),
                0);
      // The last row repeats the cell's first image row, the last column its
      // first image column.
      EXPECT_EQ(TextureMismatches(std::vector<std::uint8_t>(texels.begin() + 1023 * 1024 * 3, texels.end()), 1024,
                                  1, [&](int i, int) { return picture.At(x0 + i, y0); }, std::min(used, 1023), 1),
                0);
      // Counts the rows whose texel in column 1023 differs from the cell's first image column; the
      // corner in row 1023 is left out.
      int column = 0;
      for (int j = 0; j < std::min(usedRows, 1023); ++j) {
        const std::uint8_t* got = &texels[(static_cast<std::size_t>(j) * 1024 + 1023) * 3];
        const std::uint8_t* want = picture.At(x0, y0 + j);
        column += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
      }
      EXPECT_EQ(column, 0);
    }
}

// The limit is passed as the maximum size; the texture's size and the downsampled flag are what
// the upload must arrive at.
struct SingleTextureCase {
  const char* name;
  int width, height, limit;
  bool cells;
  int textureWidth, textureHeight;
  bool downsampled;
};

class GLSingleTextureTest : public ViewRenderTest, public testing::WithParamInterface<SingleTextureCase> {};

TEST_P(GLSingleTextureTest, HoldsTheImageWholeOrSampled) {
  const SingleTextureCase& k = GetParam();
  const TexturePicture picture(k.width, k.height);
  CGLTexture texture;
  ASSERT_TRUE(texture.Upload(TextureParams(picture, k.limit, k.cells)));
  // An image in a single texture has a name but no cells, whether it was sampled down or not.
  EXPECT_TRUE(texture.GetCells().empty());
  EXPECT_NE(texture.GetName(), 0u);
  ASSERT_EQ(texture.GetTextureWidth(), k.textureWidth);
  ASSERT_EQ(texture.GetTextureHeight(), k.textureHeight);
  EXPECT_EQ(texture.IsDownsampled(), k.downsampled);
  const int tw = k.textureWidth;
  const int th = k.textureHeight;
  const auto texels = ReadViewTexture(texture.GetName(), tw, th);
  if (k.downsampled) {
    // A sampled image fills the whole texture, so the coordinates need no scaling.
    EXPECT_EQ(texture.GetScaleS(), 1.0f);
    EXPECT_EQ(texture.GetScaleT(), 1.0f);
    // Steps in single precision, as the sampling takes them.
    const float xs = static_cast<float>(k.width - 1) / static_cast<float>(tw);
    // The divisor is the texture's side, not the side less one, so sampling stops short of the
    // last pixel: for 1100 pixels on 128 texels the step is 1099 / 128 = 8.586, and texel 127
    // takes pixel 1090, not 1099.
    const float ys = static_cast<float>(k.height - 1) / static_cast<float>(th);
    EXPECT_EQ(TextureMismatches(texels, tw, th,
                                [&](int i, int j) {
                                  return picture.At(static_cast<int>(std::lround(static_cast<float>(i) * xs)),
                                                    static_cast<int>(std::lround(static_cast<float>(j) * ys)));
                                },
                                tw, th),
              0);
  } else {
    // A whole image lies in the texture's first corner and the scale is the part it covers: 300
    // rows in 512 give 0.586.
    EXPECT_FLOAT_EQ(texture.GetScaleS(), static_cast<float>(k.width) / tw);
    EXPECT_FLOAT_EQ(texture.GetScaleT(), static_cast<float>(k.height) / th);
    EXPECT_EQ(TextureMismatches(texels, tw, th, [&](int i, int j) { return picture.At(i, j); }, k.width, k.height),
              0);
    // Texels beyond the image start at zero for images under 64 x 64.
    if (k.width < 64 && k.height < 64) {
      // For 40 x 40 in 64 x 64 this covers the 2496 texels to the right of the image and in the
      // rows after it.
      int nonZero = 0;
      for (int j = 0; j < th; ++j)
        for (int i = 0; i < tw; ++i)
          if (i >= k.width || j >= k.height)
            for (int ch = 0; ch < 3; ++ch) nonZero += texels[(static_cast<std::size_t>(j) * tw + i) * 3 + ch] != 0;
      EXPECT_EQ(nonZero, 0);
    }
  }
}

// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GLSingleTextureTest,
    testing::Values(SingleTextureCase{"WithoutCellsSampledDown", 3000, 2000, 1024, false, 1024, 1024, true},
                    SingleTextureCase{"SmallerThanTheLimitWhole", 512, 300, 0, true, 512, 512, false},
                    SingleTextureCase{"TinyOnTheMinimumSize", 40, 40, 0, true, 64, 64, false},
                    // Nine cells on an axis would cut each share: sampled down.
                    SingleTextureCase{"NineCellsNeededSampledDown", 1100, 100, 128, true, 128, 128, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GLTextureTest, SameSizeReusesTheTexturesAndAnotherSizeRemakesThem) {
  const TexturePicture picture(1500, 300);
  CGLTexture texture;
  ASSERT_TRUE(texture.Upload(TextureParams(picture, 512, true)));
  const std::vector<unsigned int> cells = texture.GetCells();
  // 1500 pixels at no more than 512 a cell make three columns; 300 rows need one.
  ASSERT_EQ(cells.size(), 3u);
  ASSERT_TRUE(texture.Upload(TextureParams(picture, 512, true)));
  // Equal names show that the second upload filled the existing textures instead of making new
  // ones.
  EXPECT_EQ(texture.GetCells(), cells);
  for (unsigned int name : cells) EXPECT_TRUE(glIsTexture(name));

  const TexturePicture other(200, 100);
  ASSERT_TRUE(texture.Upload(TextureParams(other, 512, true)));
  EXPECT_TRUE(texture.GetCells().empty());
  for (unsigned int name : cells) {
    // GL may hand out a deleted name again, so the new single texture can bear the name of an old
    // cell; that one is rightly still a texture.
    if (name != texture.GetName()) {
      EXPECT_FALSE(glIsTexture(name)) << name;
    }
  }
  const unsigned int single = texture.GetName();
  ASSERT_TRUE(texture.Upload(TextureParams(other, 512, true)));
  EXPECT_EQ(texture.GetName(), single);
  texture.Release();
  EXPECT_TRUE(texture.IsEmpty());
  EXPECT_FALSE(glIsTexture(single));
}

struct BandCase {
  const char* name;
  int width, limit;
  bool cells;
};

class GLBandTextureTest : public ViewRenderTest, public testing::WithParamInterface<BandCase> {};

// Ten bands of 100 rows give the same texels as one upload.
TEST_P(GLBandTextureTest, TenBandsEqualOneUpload) {
  const BandCase& k = GetParam();
  const TexturePicture picture(k.width, 1000);
  CGLTexture whole;
  ASSERT_TRUE(whole.Upload(TextureParams(picture, k.limit, k.cells)));
  CGLTexture banded;
  // The parameters hold the addresses of these sizes and of the row count, so the variables must
  // outlive each Upload call.
  const int imageWidth = k.width;
  const int imageHeight = 1000;
  for (int band = 0; band < 10; ++band) {
    CGLTexture::UploadParams params = TextureParams(picture, k.limit, k.cells);
    const int rows = 100;
    // The pointer moves to the band's first row, while the image size stays that of the whole
    // picture. No start row is given, so the bands must come in order, from the first row on.
    params.pixels = picture.At(0, band * 100);
    params.rowCount = &rows;
    params.imageWidth = &imageWidth;
    params.imageHeight = &imageHeight;
    ASSERT_TRUE(banded.Upload(params)) << band;
    // The count grows from 100 to 900 and returns to 0 with the tenth band, when the image is
    // complete and the next upload starts anew.
    EXPECT_EQ(banded.GetRowsDone(), band == 9 ? 0 : 100 * (band + 1));
  }
  ASSERT_EQ(banded.GetCells().size(), whole.GetCells().size());
  std::vector<unsigned int> a = whole.GetCells();
  std::vector<unsigned int> b = banded.GetCells();
  // Without cells there is just the one texture, so its name stands in for the list and the loop
  // below serves both kinds.
  if (a.empty()) {
    a.push_back(whole.GetName());
    b.push_back(banded.GetName());
  }
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_EQ(ReadViewTexture(a[i], whole.GetTextureWidth(), whole.GetTextureHeight()),
              ReadViewTexture(b[i], banded.GetTextureWidth(), banded.GetTextureHeight()))
        << "texture " << i;
}

// The kinds meet band edges differently. Sampled down, 1000 rows become 256, so a band of 100 rows
// gives about 25.6 texture rows and its edges fall between them; in cells, the image is split on
// both axes.
INSTANTIATE_TEST_SUITE_P(Kinds, GLBandTextureTest,
                         testing::Values(BandCase{"Whole", 300, 0, false}, BandCase{"SampledDown", 300, 256, false},
                                         BandCase{"InCells", 1200, 512, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GLTextureTest, AbortStopsACellUpdateAndASampledUpload) {
  const TexturePicture picture(1500, 300);
  std::atomic<bool> abort{false};
  CGLTexture cells;
  CGLTexture::UploadParams params = TextureParams(picture, 512, true);
  params.abort = &abort;
  // The first upload must succeed with the flag down, so that the next one, with the flag up, is
  // an update of existing cells.
  ASSERT_TRUE(cells.Upload(params));
  abort = true;
  EXPECT_FALSE(cells.Upload(params));

  CGLTexture sampled;
  params = TextureParams(picture, 512, false);
  params.abort = &abort;
  // Here the flag is up before the first upload, and the row count must stay 0 so that no
  // half-done image is carried on.
  EXPECT_FALSE(sampled.Upload(params));
  EXPECT_EQ(sampled.GetRowsDone(), 0);
}

TEST_F(GLTextureTest, SelectCellClampsIntoTheGrid) {
  const TexturePicture picture(3000, 2000);
  CGLTexture texture;
  ASSERT_TRUE(texture.Upload(TextureParams(picture, 1024, true)));
  // 1.0 * 3 columns would be column 3, past the end, and is held to 2. Row 0 is the bottom, so the
  // cell is 2 * 2 + 0 = 4.
  EXPECT_TRUE(texture.SelectCell(1.0f, 0.0f));
  EXPECT_EQ(texture.GetSelectedColumn(), 2);
  EXPECT_EQ(texture.GetSelectedRow(), 0);
  EXPECT_EQ(texture.GetName(), texture.GetCells()[4]);
  // 0.7 * 3 = 2.1 and 0.2 * 2 = 0.4 fall in the cell already selected; false means that the
  // selection did not change.
  EXPECT_FALSE(texture.SelectCell(0.7f, 0.2f));
  EXPECT_TRUE(texture.SelectCell(0.1f, 0.9f));
  EXPECT_EQ(texture.GetName(), texture.GetCells()[1]);
  texture.Release();
  // After Release there is no grid to select from, so this too gives false.
  EXPECT_FALSE(texture.SelectCell(0.5f, 0.5f));
}

TEST_F(GLTextureTest, BitmapsGiveColourAndAlpha) {
  const int w = 20;
  const int h = 10;
  std::vector<std::uint8_t> colour(w * h * 3);
  std::vector<std::uint8_t> alpha(w * h);
  // Green and blue wrap past 255 (i = 100 gives blue 300 - 256 = 44), while alpha runs from 255
  // down to 56, so no pixel is fully transparent.
  for (int i = 0; i < w * h; ++i) {
    colour[3 * i] = static_cast<std::uint8_t>(i);
    colour[3 * i + 1] = static_cast<std::uint8_t>(2 * i);
    colour[3 * i + 2] = static_cast<std::uint8_t>(3 * i);
    alpha[i] = static_cast<std::uint8_t>(255 - i);
  }
  CGLTexture texture;
  ASSERT_TRUE(texture.LoadFromBitmaps(w, h, colour.data(), alpha.data()));
  // 20 x 10 pixels land on the smallest texture, 64 x 64, so rows are 64 texels apart here but 20
  // pixels apart in the source.
  const auto texels = ReadViewTexture(texture.GetName(), 64, 64, 4);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      const std::uint8_t* t = &texels[(static_cast<std::size_t>(y) * 64 + x) * 4];
      wrong += t[0] != colour[3 * i] || t[1] != colour[3 * i + 1] || t[2] != colour[3 * i + 2] || t[3] != alpha[i];
    }
  EXPECT_EQ(wrong, 0);
  texture.Release();
}

TEST_F(GLTextureTest, ProxyLimitRefusesLargerTextures) {
  GLTextureTesting::SetMaxTextureSize(256);
  EXPECT_EQ(CGLTexture::MaxTextureSize(), 256);
  int w = 1000;
  int h = 100;
  // The sizes are changed in place: 1000 is cut to the 256 set above, although 4096 is asked for,
  // and 100 goes up to the next power of two, 128.
  ASSERT_TRUE(CGLTexture::FitTextureSize(w, h, 4096));
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
  // 32 is below the smallest side of 64 that a tiny image gets, so even 10 x 10 pixels find no
  // texture that fits.
  GLTextureTesting::SetMaxTextureSize(32);
  const TexturePicture picture(10, 10);
  CGLTexture texture;
  EXPECT_FALSE(texture.Upload(TextureParams(picture, 0, false)));
}

}  // namespace
