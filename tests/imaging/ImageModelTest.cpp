/*
 * Exercises the in-memory image model: handles that share a counted body, a generic handle that
 * knows its pixel type only through numeric codes, and typed views over it. Pixels lie in one
 * block in row order, and resizing, cloning and copying are all judged against that order. Reads
 * leave a body shared, while a write through a typed handle first gives it a private copy. The
 * factory goes the other way, from the numeric codes to a concrete image.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

#include "imaging/CVGGenericImage2D.h"
#include "imaging/CVGImageAllocator.h"

namespace {

using Grey8 = CVGPixelOf<CVGItCl, char>;
using RGB8 = CVGPixelOf<CVGRGBCl, char>;

// Plain char and unsigned char must name one and the same type; otherwise 8-bit images made with
// either spelling could not share bodies or views.
static_assert(std::is_same_v<CVGPixelOf<CVGItCl, char>, CVGPixelOf<CVGItCl, unsigned char>>);
static_assert(std::is_same_v<CVGMemoryArray2D<char>, CVGMemoryArray2D<unsigned char>>);
static_assert(std::is_same_v<CVGMemoryArray2D<char>, CVGMemoryArray2D<Grey8>>);
static_assert(std::is_same_v<CVGArray2D<char>, CVGArray2D<Grey8>>);
// Pixels carry no padding, so a block of them is also a plain run of samples.
static_assert(sizeof(RGB8) == 3 && sizeof(CVGPixelOf<CVGRGBCl, double>) == 24);
static_assert(std::is_trivial_v<CVGPixelOf<CVGRGBCl, float>>);

// Makes every pixel tell its position for widths up to 10: (1, 1) holds 12 and (3, 1) holds 14, so
// a misplaced pixel is recognisable by its value.
CVGMemoryArray2D<int> Numbered(int w, int h) {
  CVGMemoryArray2D<int> image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixel(x, y, CVGPixelOf<CVGItCl, int>(10 * y + x + 1));
  return image;
}

TEST(ImageModel, EmptyAndDegenerateSizes) {
  CVGMemoryArray2D<float> empty;
  EXPECT_EQ(empty.Width(), 0);
  EXPECT_EQ(empty.LastColumn(), -1);
  EXPECT_EQ(empty.LastRow(), -1);
  EXPECT_EQ(empty.MemoryBody()->PixelCount(), 0u);

  CVGMemoryArray2D<float> column(0, 5);
  EXPECT_EQ(column.Height(), 5);
  EXPECT_EQ(column.MemoryBody()->PixelCount(), 0u);
  // With zero width each row starts where the block does, so even the last row pointer equals the
  // beginning.
  EXPECT_EQ(column.ConstRow(4), column.cbegin());

  CVGGenericImage2D none;
  EXPECT_FALSE(none.HasBody());
  CVGGenericImage2D copy = none;
  EXPECT_FALSE(copy.HasBody());
}

TEST(ImageModel, NegativeSizesAreRefused) {
  // Runs one construction or resize and demands the exact message. An exception of another type is
  // not caught here and fails the test by itself.
  auto expectIllegal = [](auto&& make) {
    try {
      make();
      ADD_FAILURE() << "no exception";
    } catch (const CVGException& e) {
      EXPECT_STREQ(e.what(), "illegal image sizes");
    }
  };
  expectIllegal([] { CVGMemoryArray2D<char> image(-1, 2); });
  expectIllegal([] { CVGMemoryArray2D<char> image(2, -1); });
  expectIllegal([] { CVGMemoryArray2D<char>().Resize(3, -4); });
  // The three codes form a supported combination, so the negative width is the only reason to
  // refuse. Unsupported codes give a handle without a body instead, as the Factory test shows.
  expectIllegal([] { MakeGenericImage2D(3, 2, 0, -5, 5); });
}

TEST(ImageModel, NewPixelsAreZero) {
  CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, double>> image(3, 2);
  for (auto p = image.cbegin(); p != image.cend(); ++p) EXPECT_EQ(*p, (CVGPixelOf<CVGRGBCl, double>(0, 0, 0)));
  image.Fill({1, 2, 3});
  // Shrinking to four pixels and growing again must not bring the dropped ones back. Flat index 3,
  // now (3, 0), keeps its fill, while index 4, now (0, 1), was filled before the shrink and must
  // read as zero.
  image.Resize(2, 2);
  image.Resize(4, 4);
  EXPECT_EQ(image.GetPixel(3, 0), (CVGPixelOf<CVGRGBCl, double>(1, 2, 3)));
  EXPECT_EQ(image.GetPixel(0, 1), (CVGPixelOf<CVGRGBCl, double>(0, 0, 0)));
}

TEST(ImageModel, ResizeKeepsStorageOrder) {
  CVGMemoryArray2D<int> image = Numbered(4, 2);  // 1 2 3 4 / 11 12 13 14
  image.Resize(2, 4);
  // Resizing does not crop: the eight values stay in one sequence and are only cut into rows of
  // two.
  const int expected[4][2] = {{1, 2}, {3, 4}, {11, 12}, {13, 14}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(image.GetPixel(x, y).value, expected[y][x]);

  CVGMemoryArray2D<int> square = Numbered(4, 2);
  square.Resize(3, 3);
  // Eight old values fill a 3 x 3 image in sequence and the ninth place is a new zero.
  const int flat[9] = {1, 2, 3, 4, 11, 12, 13, 14, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(square.GetPixel(i % 3, i / 3).value, flat[i]);
  // Row pointers must follow the new width and the new block; stale ones would still step by four.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(square.ConstRow(y), square.cbegin() + 3 * y);
}

TEST(ImageModel, PhotographSizedBlocksKeepTheSameRules) {
  // 1600 x 1000 ints, 6.4 MB: pixels this large are given large pages.
  constexpr int W = 1600, H = 1000;
  CVGMemoryArray2D<int> image = Numbered(4, 2);
  image.Resize(W, H);  // grows: the old pixels first, in storage order, then zeros
  EXPECT_EQ(image.GetPixel(3, 0).value, 4);
  // The old image had eight pixels, so flat index 7 is the last one kept and index 8 the first new
  // one.
  EXPECT_EQ(image.GetPixel(7, 0).value, 14);
  EXPECT_EQ(image.GetPixel(8, 0).value, 0);
  EXPECT_EQ(image.GetPixel(W - 1, H - 1).value, 0);
  for (int y = 0; y < H; ++y) EXPECT_EQ(image.ConstRow(y), image.cbegin() + static_cast<std::ptrdiff_t>(W) * y);

  image.SetPixel(W - 1, H - 1, CVGPixelOf<CVGItCl, int>(99));
  CVGMemoryArray2D<int> copy = image;
  copy.SetPixel(0, 0, CVGPixelOf<CVGItCl, int>(-1));  // a private copy of the whole block
  EXPECT_EQ(image.GetPixel(0, 0).value, 1);
  EXPECT_EQ(copy.GetPixel(0, 0).value, -1);
  // The far corner shows that the private copy reaches the end of the block and not just its
  // beginning.
  EXPECT_EQ(copy.GetPixel(W - 1, H - 1).value, 99);
  EXPECT_EQ(copy.GetPixel(7, 0).value, 14);
  for (int y = 0; y < H; ++y) EXPECT_EQ(copy.ConstRow(y), copy.cbegin() + static_cast<std::ptrdiff_t>(W) * y);

  const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> fresh(W, H);
  // Fatal assertions stop at the first bad pixel, where expectations could report 1.6 million of
  // them.
  for (auto p = fresh.cbegin(); p != fresh.cend(); ++p) ASSERT_EQ(*p, (CVGPixelOf<CVGRGBCl, char>(0, 0, 0)));
}

TEST(ImageModel, CopyOnWrite) {
  CVGMemoryArray2D<int> a = Numbered(3, 3);
  CVGMemoryArray2D<int> b = a;
  EXPECT_EQ(a.UseCount(), 2);
  EXPECT_EQ(b.GetPixel(1, 1).value, 12);  // reading neither copies nor counts
  EXPECT_EQ(a.UseCount(), 2);
  EXPECT_TRUE(a.SharesBodyWith(b));

  // The first write to a shared body detaches b, which leaves a as the sole owner of the old
  // pixels.
  b.SetPixel(1, 1, CVGPixelOf<CVGItCl, int>(-5));
  EXPECT_FALSE(a.SharesBodyWith(b));
  EXPECT_EQ(a.GetPixel(1, 1).value, 12);
  EXPECT_EQ(b.GetPixel(1, 1).value, -5);
  EXPECT_EQ(a.UseCount(), 1);

  const auto* body = b.Body();
  b.SetPixel(0, 0, CVGPixelOf<CVGItCl, int>(7));
  EXPECT_EQ(b.Body(), body);  // private: no copy

  // Views share the body and count.
  CVGGenericImage2D generic = b;
  CVGArray2D<int> view(generic);
  // The owners are b, the generic handle and the typed view.
  EXPECT_EQ(b.UseCount(), 3);
  EXPECT_EQ(view.GetPixel(0, 0).value, 7);
  EXPECT_EQ(generic.ColourClass(), 2);
  EXPECT_EQ(generic.Precision(), 2);
  EXPECT_EQ(generic.StorageKind(), 0);
}

TEST(ImageModel, GenericPixelAccess) {
  CVGMemoryArray2D<RGB8> image(2, 1);
  // Narrowing to 8 bits clamps and then drops the fraction: 300.7 becomes 255, -2.0 becomes 0 and
  // 127.99 becomes 127.
  const CVGGenericPixel in(CVGPixelOf<CVGRGBCl, double>(300.7, -2.0, 127.99));
  image.SetGenericPixel(1, 0, in.ToPrecision(1));
  EXPECT_EQ(image.GetPixel(1, 0), RGB8(255, 0, 127));
  const CVGGenericPixel out = image.GetGenericPixel(1, 0);
  EXPECT_EQ(out.ColourClass(), 3);
  EXPECT_EQ(out.Precision(), 1);

  CVGMemoryArray2D<char> grey(1, 1);
  // A value above 127 shows that samples are unsigned: read as a signed char it would widen to
  // -56.
  grey.SetPixel(0, 0, Grey8(200));
  CVGPixelOf<CVGItCl, int> wide;
  EXPECT_EQ(grey.GetGenericPixel(0, 0).ToPrecision(2).Get(wide).value, 200);
}

TEST(ImageModel, ClonesAndNewSameSize) {
  CVGMemoryArray2D<int> a = Numbered(3, 2);
  std::unique_ptr<__CVGGenericImage2D> clone(a.Body()->CloneGeneric());
  std::unique_ptr<__CVGGenericImage2D> fresh(a.Body()->NewSameSizeGeneric());
  // The generic calls return raw bodies, guarded by unique_ptr until release() hands them to a
  // handle. The cast holds because both were made from an image of int pixels. The clone carries
  // the pixels over, the other body only the size.
  CVGArray2D<int> c(static_cast<__CVGArray2D<CVGPixelOf<CVGItCl, int>>*>(clone.release()));
  CVGArray2D<int> f(static_cast<__CVGArray2D<CVGPixelOf<CVGItCl, int>>*>(fresh.release()));
  EXPECT_EQ(c.GetPixel(2, 1).value, 13);
  EXPECT_EQ(f.Width(), 3);
  EXPECT_EQ(f.Height(), 2);
  EXPECT_EQ(f.GetPixel(2, 1).value, 0);
}

struct FactoryRow {
  int colourClass, precision, kind, width, height;
  bool body;
};

TEST(ImageModel, Factory) {
  // Colour classes 2 and 3 with precisions 1 to 4 and kind 0 are supported. Each row without a
  // body breaks exactly one of these codes. A size of 0 x 0 still yields a body.
  const FactoryRow rows[] = {
      {3, 1, 0, 640, 480, true}, {2, 4, 0, 0, 0, true},   {2, 2, 0, 3, 1, true},
      {3, 3, 0, 1, 2, true},     {2, 5, 0, 10, 10, false}, {4, 1, 0, 10, 10, false},
      {2, 1, 1, 10, 10, false},  {2, 0, 0, 10, 10, false},
  };
  for (const FactoryRow& r : rows) {
    SCOPED_TRACE(std::to_string(r.colourClass) + "/" + std::to_string(r.precision) + "/" +
                 std::to_string(r.kind));
    CVGGenericImage2D image =
        MakeGenericImage2D(r.colourClass, r.precision, r.kind, r.width, r.height);
    ASSERT_EQ(image.HasBody(), r.body);
    if (!r.body) continue;
    EXPECT_EQ(image.UseCount(), 1);
    EXPECT_EQ(image.ColourClass(), r.colourClass);
    EXPECT_EQ(image.Precision(), r.precision);
    EXPECT_EQ(image.StorageKind(), 0);
    EXPECT_EQ(image.Width(), r.width);
    EXPECT_EQ(image.Height(), r.height);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; x += 97) {
        // Converting to double lets one check serve every precision, and grey pixels too are read
        // into an RGB value.
        const CVGGenericPixel p = image.GetGenericPixel(x, y).ToPrecision(4);
        CVGPixelOf<CVGRGBCl, double> v;
        p.Get(v);
        EXPECT_EQ(v.r, 0.0);
      }
  }
}

TEST(ImageModel, RGBPixelHelpers) {
  // The product of an 8-bit pixel and a factor is a float pixel, so 200 * 1.5 stays 300 and is
  // clamped only by ToRGB8.
  const CVGPixelOf<CVGRGBCl, float> product = RGB8(200, 10, 0) * 1.5;
  EXPECT_EQ(product, (CVGPixelOf<CVGRGBCl, float>(300.f, 15.f, 0.f)));
  EXPECT_EQ(product.ToRGB8(), RGB8(255, 15, 0));
  EXPECT_EQ((CVGPixelOf<CVGRGBCl, double>(-1.0, 254.9, 1e300).ToRGB8()), RGB8(0, 254, 255));
  CVGPixelOf<CVGRGBCl, int> shifted(-9, 16, 1);
  // The count 33 acts as 1. The shift keeps the sign and rounds down, so -9 becomes -5, 16 becomes
  // 8 and 1 becomes 0.
  shifted >>= 33;  // modulo 32
  EXPECT_EQ(shifted, (CVGPixelOf<CVGRGBCl, int>(-5, 8, 0)));
  EXPECT_EQ((CVGPixelOf<CVGRGBCl, double>(1, 2, 3) + CVGPixelOf<CVGRGBCl, double>(4, 5, 6)),
            (CVGPixelOf<CVGRGBCl, double>(5, 7, 9)));
}

}  // namespace
