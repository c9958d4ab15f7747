/*
 * Checks the string's sharing and null rules, the exception family, the failed-check macro, the
 * binary file streams and the lap timer. The stream cases write to a fresh folder under the
 * temporary one, read the result back and remove the folder as their last step. The timer case
 * swaps the clock for a function that returns a settable counter, so its laps are exact on a
 * machine of any speed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGStream.h"
#include "core/CVGString.h"
#include "core/CVGTimer.h"

namespace {

TEST(CVGString, CopyOnWriteAssignment) {
  CVGString a("first");
  CVGString b = a;
  // Compares addresses, not texts: a copy shares the original's record until one of the two is
  // assigned.
  EXPECT_EQ(a.CStr(), b.CStr());
  b = "second";
  EXPECT_STREQ(a.CStr(), "first");
  EXPECT_STREQ(b.CStr(), "second");
  EXPECT_EQ(a.UseCount(), 1);
  EXPECT_EQ(b.UseCount(), 1);

  // An unshared string keeps its record; its own text may be assigned to it.
  b = b.CStr();
  // The source pointer lies in the string's own buffer, so an assignment that released or
  // overwrote the record before reading it would lose the text.
  EXPECT_STREQ(b.CStr(), "second");
  CVGString c = b;
  const CVGString& self = c;  // a self-assignment that the compiler does not take for a slip
  c = self;
  // The holders are b and c; assigning c to itself must neither add a holder nor release the
  // record.
  EXPECT_EQ(c.UseCount(), 2);
}

TEST(CVGString, EqualityAndConcatenation) {
  struct Case {
    CVGString left;
    const char* right;
    bool equal;
  };
  // A default-constructed string is null, which equals a null pointer but differs from the empty
  // text.
  const Case cases[] = {
      {CVGString(), nullptr, true},   {CVGString(), "", false},     {CVGString(""), "", true},
      {CVGString("ab"), "ab", true},  {CVGString("ab"), "abc", false},
      {CVGString(-7), "-7", true},    {CVGString(0), "0", true},
      {CVGString(123456789012L), "123456789012", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << (c.right ? c.right : "(null)");
    EXPECT_EQ(c.left != c.right, !c.equal);
  }
  EXPECT_TRUE(CVGString() == CVGString());
  EXPECT_FALSE(CVGString() == CVGString(""));
  // In a concatenation a null string counts as empty text, on either side.
  EXPECT_STREQ((CVGString() + "abc").CStr(), "abc");
  EXPECT_STREQ((CVGString("ab") + CVGString()).CStr(), "ab");
  EXPECT_STREQ((CVGString("ab") + CVGString("cd")).CStr(), "abcd");
}

TEST(CVGExceptionFamily, TextsAndHierarchy) {
  CVGException built = [] {
    std::string text = "failed to open ";
    text += std::string(200, 'x');
    return CVGException(text.c_str());  // the builder's text dies here
  }();
  // All 215 characters must come back, so the exception needs its own uncut copy of the text.
  EXPECT_EQ(std::string(built.what()), "failed to open " + std::string(200, 'x'));

  try {
    throw CVGSingularMatrixException("DecomposeSVD");
  } catch (const CVGMathsException& e) {
    EXPECT_STREQ(e.what(), "DecomposeSVD");
  }
  try {
    throw CVGParallelDegeneracyException("called CVGPlane3D::Intersect with line parallel to plane\n");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "called CVGPlane3D::Intersect with line parallel to plane\n");
  }
  ZELTriangulationException tri("ZELGLTriangulator: GL Internal Error: x", 100151);
  ZELTriangulationException copy = tri;
  EXPECT_EQ(copy.Code(), 100151);
  EXPECT_STREQ(copy.what(), tri.what());
  EXPECT_TRUE((std::is_base_of_v<CVGSpatialObjectException, CVGInfiniteCurveLengthException>));
  EXPECT_TRUE((std::is_base_of_v<CVGNumericsException, CVGTooManyIterationsException>));
  EXPECT_TRUE((std::is_base_of_v<CVGException, CVGPointBehindCameraException>));
  // A handler for std::exception therefore does not catch a failed check; it has to be caught by
  // its own type.
  EXPECT_FALSE((std::is_base_of_v<std::exception, CVGAssertException>));
}

TEST(FailedCheck, WritesLineThenThrows) {
  testing::internal::CaptureStderr();
  int line = 0;
  try {
    // Holds the number of the line just below, so the assertion must stay directly under this one.
    line = __LINE__ + 1;
    CVG_ASSERT(1 + 1 == 3, "not allowed");
    FAIL() << "no throw";
  } catch (const CVGAssertException&) {
  }
  std::string err = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(err.rfind("failed at line " + std::to_string(line) + " in ", 0), 0u) << err;
  EXPECT_NE(err.find("StringExceptionStreamTest.cpp - not allowed\n"), std::string::npos) << err;
}

std::vector<unsigned char> ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CVGofstream, BytesAndSilentFailure) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavo-core-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern must be writable and afterwards
  // holds the folder's real name.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  std::filesystem::path dir = pattern;
  auto file = dir / "out.bin";
  {
    // The inner scope destroys the stream before the file is read back, so no byte is still
    // waiting in a buffer.
    CVGofstream out(file.c_str());
    ASSERT_TRUE(out.good());
    int one = 1;
    double d = 1.0;
    out << one << d;
    out.Write("xy", 2);
  }
  // Raw values without separators: four bytes of int 1, eight of double 1.0 (0x3FF0000000000000),
  // both low byte first, then the two characters.
  const std::vector<unsigned char> want = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 'x', 'y'};
  EXPECT_EQ(ReadAll(file), want);

  // The parent folder does not exist, so the open fails.
  CVGofstream bad((dir / "missing" / "x.bin").c_str());
  EXPECT_FALSE(bad.good());
  int one = 1;
  bad << one;  // nothing thrown, nothing written
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  std::filesystem::remove_all(dir);
}

// Reads report the bytes actually read: all of them, then a short count at
// the end of the file, and nothing from a file that cannot be opened.
TEST(CVGifstream, ReportsBytesRead) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavo-core-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  std::filesystem::path dir = pattern;
  {
    CVGofstream out((dir / "in.bin").c_str());
    out.Write("abcde", 5);
  }
  CVGifstream in((dir / "in.bin").c_str());
  char buffer[8] = {};
  EXPECT_EQ(in.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // Eight bytes are asked for but two are left, so the count is 2 and only those two are compared.
  EXPECT_EQ(in.Read(buffer, 8), 2);
  EXPECT_EQ(std::string(buffer, 2), "de");
  EXPECT_EQ(in.Read(buffer, 1), 0);

  CVGifstream missing((dir / "missing.bin").c_str());
  EXPECT_FALSE(missing.good());
  EXPECT_EQ(missing.Read(buffer, 4), 0);
  std::filesystem::remove_all(dir);
}

std::uint32_t fakeNow = 0;
std::uint32_t FakeClock() { return fakeNow; }

TEST(CVGTimer, LapsAndWrap) {
  struct Step {
    std::uint32_t now;
    double seconds;
  };
  // Starts 256 ticks before the 32-bit counter wraps, so the second step crosses zero.
  fakeNow = 0xFFFFFF00u;
  CVGTimer timer(&FakeClock);
  // Each lap runs from the previous call, in milliseconds: 0xF0 is 240, then 0x100 - 0xFFFFFFF0
  // wraps to 0x110, which is 272.
  const Step steps[] = {{0xFFFFFFF0u, 0.240}, {0x00000100u, 0.272}, {0x00000100u, 0.0},
                        {0x00000100u + 42, 0.042}};
  for (const Step& s : steps) {
    fakeNow = s.now;
    EXPECT_NEAR(timer.ElapsedSeconds(), s.seconds, 1e-12);
  }
  CVGTimer real;
  EXPECT_LT(real.ElapsedSeconds(), 5.0);
}

}  // namespace
