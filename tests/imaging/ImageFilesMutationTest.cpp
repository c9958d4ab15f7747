// Seeded byte flips, truncations and length edits of valid files: every
// reader ends in an image or in its own exception (the sanitizers catch bad
// memory access, ctest's timeout a hang).

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ImageFilesFixtures.h"
#include "core/CVGRandom.h"
#include "imaging/CVGImageIO.h"

using namespace imagefiles_test;

namespace {

int Draw(int n) { return n <= 0 ? 0 : CVGRandom::Next() % n; }

Bytes Mutate(Bytes bytes) {
  if (bytes.empty()) return bytes;
  const int size = static_cast<int>(bytes.size());
  switch (Draw(4)) {
    case 0:  // flip a few bytes, mostly in the headers
      for (int i = Draw(4); i >= 0; --i) {
        const int at = Draw(2) == 0 ? Draw(std::min(size, 128)) : Draw(size);
        bytes[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(Draw(256));
      }
      break;
    case 1:  // truncate
      bytes.resize(static_cast<std::size_t>(Draw(size)));
      break;
    case 2: {  // remove a run
      const int at = Draw(size);
      const int count = std::min(1 + Draw(16), size - at);
      bytes.erase(bytes.begin() + at, bytes.begin() + at + count);
      break;
    }
    default: {  // insert a run
      const int at = Draw(size + 1);
      Bytes extra(static_cast<std::size_t>(1 + Draw(16)));
      for (auto& b : extra) b = static_cast<std::uint8_t>(Draw(256));
      bytes.insert(bytes.begin() + at, extra.begin(), extra.end());
      break;
    }
  }
  return bytes;
}

// Reads path as Load would, with the alpha image for PNG and TIFF.
void Read(const std::string& path) {
  CVGGenericImage2D colour, alpha;
  switch (CVGImageIO::LoadFormatOf(path)) {
    case CVGImageFileFormat::PNG: CVGImageIO::LoadPNG(path, colour, alpha); break;
    case CVGImageFileFormat::TIFF: CVGImageIO::LoadTIFF(path, colour, alpha); break;
    default: colour = CVGImageIO::Load(path); break;
  }
  ASSERT_TRUE(colour.HasBody());
  ASSERT_GT(colour.Width(), 0);
  ASSERT_GT(colour.Height(), 0);
  if (alpha.HasBody()) {
    ASSERT_EQ(alpha.Width(), colour.Width());
    ASSERT_EQ(alpha.Height(), colour.Height());
  }
}

}  // namespace

TEST(ImageFilesMutation, EveryMutantEndsInAnImageOrItsException) {
  TempDir dir;
  CVGRandom::Seed(1);
  constexpr int kMutants = 300;
  for (const SeedFile& seed : SeedFiles(dir)) {
    SCOPED_TRACE(seed.name);
    const std::string path = dir.File("m-" + seed.name);
    ASSERT_NO_THROW({
      if (seed.gzipContent)
        WriteGzip(path, std::string(seed.bytes.begin(), seed.bytes.end()));
      else
        WriteFileBytes(path, seed.bytes);
      Read(path);
    }) << "the unmutated file must load";
    int images = 0, refusals = 0;
    for (int i = 0; i < kMutants; ++i) {
      const Bytes mutant = Mutate(seed.bytes);
      if (seed.gzipContent)
        WriteGzip(path, std::string(mutant.begin(), mutant.end()));
      else
        WriteFileBytes(path, mutant);
      try {
        Read(path);
        ++images;
      } catch (const CVGImageIOException&) {
        ++refusals;
      }
    }
    EXPECT_EQ(images + refusals, kMutants);
    EXPECT_GT(refusals, 0);
  }
}
