/*
 * Checks run-length packing of 8-bit images: which runs an image yields, and that unpacking
 * restores its size and bytes. Runs follow the pixels in storage order and hold at most 255 each.
 * The tests also build bodies by hand with AppendRun, to reach run lists that do not match the
 * image size. Packed handles share a counted body, and appending is allowed only while it has one
 * owner.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/CVGRandom.h"
#include "imaging/CVGPackedArray2D.h"

namespace {

using Runs = std::vector<CVGPackedRun>;

// Fills the image in storage order. The list must not be longer than w * h, and pixels it does not
// reach keep their zero.
CVGMemoryArray2D<char> Image(int w, int h, const std::vector<int>& bytes) {
  CVGMemoryArray2D<char> image(w, h);
  auto* p = image.begin();
  for (int b : bytes) (p++)->value = static_cast<std::uint8_t>(b);
  return image;
}

std::vector<int> Bytes(const CVGMemoryArray2D<char>& image) {
  std::vector<int> out;
  for (auto p = image.cbegin(); p != image.cend(); ++p) out.push_back(p->value);
  return out;
}

TEST(PackedArray, ExampleRuns) {
  struct Row {
    int w, h;
    std::vector<int> bytes;
    Runs runs;
  };
  const std::vector<int> zeros(8, 0), ones(600, 1);
  // 600 equal bytes split into 255 + 255 + 90. In the last row the run of four ones starts at the
  // end of one image row and continues through the next, so row ends do not break runs.
  const Row rows[] = {
      {0, 0, {}, {}},
      {4, 2, zeros, {{8, 0}}},
      {600, 1, ones, {{255, 1}, {255, 1}, {90, 1}}},
      {6, 1, {0, 0, 1, 1, 1, 0}, {{2, 0}, {3, 1}, {1, 0}}},
      {3, 2, {0, 0, 1, 1, 1, 1}, {{2, 0}, {4, 1}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    const CVGPackedArray2D<char> packed(Image(r.w, r.h, r.bytes));
    EXPECT_EQ(packed.Body()->Width(), r.w);
    EXPECT_EQ(packed.Body()->Height(), r.h);
    EXPECT_EQ(packed.Body()->Runs(), r.runs);
    const CVGMemoryArray2D<char> back = packed.Unpack();
    EXPECT_EQ(back.Width(), r.w);
    EXPECT_EQ(back.Height(), r.h);
    EXPECT_EQ(back.UseCount(), 1);
    EXPECT_EQ(Bytes(back), r.bytes);
  }
}

TEST(PackedArray, RoundTripOfRandomMasks) {
  // A fixed seed repeats the same masks on each run.
  CVGRandom::Seed(1);
  struct Shape {
    int w, h, runLength;
  };
  const Shape shapes[] = {{0, 0, 1},   {1, 37, 3},   {41, 1, 5},   {17, 9, 254}, {33, 13, 255},
                          {31, 11, 256}, {510, 3, 510}, {999, 3, 1000}, {7, 7, 1}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " runs " + std::to_string(s.runLength));
    CVGMemoryArray2D<char> image(s.w, s.h);
    int left = 0;
    std::uint8_t value = 0;
    for (auto* p = image.begin(); p != image.end(); ++p) {
      if (left == 0) {
        // Run lengths go from 1 to s.runLength, so the larger shapes can exceed what one stored
        // run holds.
        left = 1 + CVGRandom::Next() % s.runLength;
        value = static_cast<std::uint8_t>(CVGRandom::Next() % 3 == 0 ? 255 : CVGRandom::Next() % 256);
      }
      p->value = value;
      --left;
    }
    // Whole runs of exactly 254, 255, 256 and 510 bytes at the start.
    if (s.w * s.h >= s.runLength && s.runLength > 200)
      for (int i = 0; i < s.runLength; ++i) image.begin()[i].value = 9;
    const CVGPackedArray2D<char> packed(image);
    unsigned total = 0;
    for (const CVGPackedRun& run : packed.Body()->Runs()) {
      EXPECT_GE(run.count, 1);
      total += run.count;
    }
    // Together the runs must cover each pixel once.
    EXPECT_EQ(total, static_cast<unsigned>(s.w * s.h));
    const CVGPackedArray2D<char> copy = packed;
    EXPECT_EQ(Bytes(copy.Unpack()), Bytes(image));
    EXPECT_EQ(Bytes(packed.Unpack()), Bytes(image));
    // The two owners are packed and copy; unpacking adds none.
    EXPECT_EQ(packed.UseCount(), 2);
  }
}

TEST(PackedArray, AppendRunAndSharing) {
  CVGPackedArray2D<char> packed(new __CVGPackedArray2D<char>(10, 70), nullptr);
  packed.WritableBody()->AppendRun(1, 700);
  // A count of zero stores no run, as the comparison below shows.
  packed.WritableBody()->AppendRun(4, 0);
  EXPECT_EQ(packed.Body()->Runs(), (Runs{{255, 1}, {255, 1}, {190, 1}}));
  EXPECT_EQ(Bytes(packed.Unpack()), std::vector<int>(700, 1));

  CVGPackedArray2D<char> other = packed;
  try {
    // The body has two owners here, so the append is refused. The checks after it show that
    // neither handle was detached.
    other.WritableBody()->AppendRun(2, 5);
    ADD_FAILURE() << "no exception";
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "run time error in CVGPackedArray2D");
  }
  EXPECT_EQ(other.UseCount(), 2);
  EXPECT_TRUE(other.Body() == packed.Body());

  EXPECT_THROW(CVGPackedArray2D<char>().Unpack(), CVGException);
  EXPECT_THROW(__CVGPackedArray2D<char>(-1, 3), CVGException);
}

TEST(PackedArray, DamagedRunListsUnpackInBounds) {
  struct Row {
    const char* name;
    Runs runs;
    std::vector<int> bytes;
  };
  // The target has 3 * 2 = 6 pixels. Missing pixels stay zero and surplus is cut: in "too long"
  // the first run fills four places and only two of the 200 nines fit.
  const Row rows[] = {
      {"too short", {{3, 7}}, {7, 7, 7, 0, 0, 0}},
      {"too long", {{4, 7}, {200, 9}, {255, 1}}, {7, 7, 7, 7, 9, 9}},
      {"zero count", {{0, 5}, {2, 8}, {0, 6}, {1, 3}}, {8, 8, 3, 0, 0, 0}},
      {"none", {}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto* body = new __CVGPackedArray2D<char>(3, 2);
    for (const CVGPackedRun& run : r.runs) {
      body->AppendRun(run.value, run.count);
    }
    CVGPackedArray2D<char> packed(body, nullptr);
    EXPECT_EQ(Bytes(packed.Unpack()), r.bytes);
  }
}

}  // namespace
