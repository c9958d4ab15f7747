// The texture map as a progressive JPEG cut at scan boundaries: chunk files
// against an independent marker scan and libjpeg's own decoding, damaged
// read-backs and failed writes.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "texture/ZELChunkedJPEG.h"
#include "tests/texture/TextureImages.h"

namespace {

using namespace teximg;
using Path = std::filesystem::path;
using Bytes = std::vector<std::uint8_t>;

// A file that is missing or can't be opened gives an empty result, the same as an empty file, so
// the tests check Listing() as well to tell the two apart.
Bytes ReadBytes(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the path held. An empty vector leaves a file of length 0, which the "emptied"
// damage depends on.
void WriteBytes(const Path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Where every SOS segment ends, found by walking the markers: segments carry
// a length, entropy-coded data runs to the next marker other than a stuffed
// 0xFF00 or a restart marker.
std::vector<std::int64_t> SosSegmentEnds(const Bytes& b) {
  // Holds the offset of the first entropy-coded byte of each scan. On bytes that don't parse as
  // markers the walk stops and returns what it has found so far.
  std::vector<std::int64_t> ends;
  std::size_t i = 2;  // after SOI
  // A step needs four bytes: two for the marker and two for the segment length.
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) return ends;
    const std::uint8_t marker = b[i + 1];
    if (marker == 0xD9) break;  // EOI
    // The length is big-endian and counts its own two bytes but not the marker's two, hence the 2
    // added below. Length bytes 00 0C mean 12, so i moves on by 14 to the next marker.
    const std::size_t length = static_cast<std::size_t>(b[i + 2]) << 8 | b[i + 3];
    i += 2 + length;
    // Other segments are followed directly by the next marker; after an SOS segment the compressed
    // data has to be skipped first.
    if (marker != 0xDA) continue;
    ends.push_back(static_cast<std::int64_t>(i));
    while (i + 1 < b.size() && !(b[i] == 0xFF && b[i + 1] != 0x00 && (b[i + 1] < 0xD0 || b[i + 1] > 0xD7))) ++i;
  }
  return ends;
}

// A smooth texture with some detail, so that every scan carries data.
RGBImage TextureMap(int size) {
  RGBImage map(size, size);
  // The fixed seed makes every call with the same size return the same map, so a test can build it
  // twice and compare the resulting files.
  std::mt19937 random(17);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // The clamp is needed because the noise can push a base near either end out of the byte
      // range, for example 3 - 12 = -9, which becomes 0.
      auto channel = [&](int base) { return static_cast<std::uint8_t>(std::clamp(base + noise(random), 0, 255)); };
      // Red rises with x, green with y, and blue is a checkerboard of 32-pixel squares at 20 or
      // 220 before noise. At size 768, x = 64 gives red 64 * 255 / 768 = 21.
      map.SetPixel(x, y, RGB(channel(x * 255 / size), channel(y * 255 / size), channel(((x / 32 + y / 32) % 2) * 200 + 20)));
    }
  return map;
}

// Gives each test a fresh folder that the save writes into. Listing() reports everything in that
// folder, stray temporaries included, so a test must remove its own helper files before it
// compares names.
class ChunkedJpeg : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string; afterwards it holds the folder's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavo-texture-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    path = folder / "texture.jpg";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The file names in the folder, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, and the names are compared with the sorted list
    // from ChunkNames.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The map written uncut, as the reference bytes.
  Bytes Reference(const RGBImage& map, int quality) const {
    // Written beside the test folder, not in it, so that Listing() never shows it. The name
    // derives from the unique folder name, which keeps tests running at the same time apart.
    const Path reference = folder.parent_path() / (folder.filename().string() + "-reference.jpg");
    CVGImageIO::SaveProgressiveJPEG(map, reference, quality);
    Bytes bytes = ReadBytes(reference);
    std::filesystem::remove(reference);
    return bytes;
  }
  // Joins in the order of the list given, which must be chunk order; sorted names would put
  // texture10.jpg before texture2.jpg.
  Bytes Concatenation(const std::vector<Path>& files) const {
    Bytes all;
    for (const Path& file : files) {
      const Bytes part = ReadBytes(file);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  Path folder;
  Path path;
};

std::vector<std::string> ChunkNames(std::size_t n) {
  std::vector<std::string> names;
  // Chunk 0 keeps the plain name and the others are numbered from 1, so n = 3 gives texture.jpg,
  // texture1.jpg and texture2.jpg.
  for (std::size_t i = 0; i < n; ++i) names.push_back(i == 0 ? "texture.jpg" : "texture" + std::to_string(i) + ".jpg");
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ChunkedJpeg, CountsThroughTheEngine) {
  const RGBImage map = TextureMap(768);
  const int quality = 80;
  const Bytes reference = Reference(map, quality);
  const std::vector<std::int64_t> sosEnds = SosSegmentEnds(reference);
  ASSERT_GE(sosEnds.size(), 5u);  // a progressive file of several scans
  // Cuts are expected only from the second scan on, so the end of the first SOS segment is left
  // out.
  const std::vector<std::int64_t> furtherScans(sosEnds.begin() + 1, sosEnds.end());
  const CVGGenericImage2D decoded = [&] {
    const Path copy = folder / "reference.jpg";
    WriteBytes(copy, reference);
    CVGGenericImage2D image = CVGImageIO::Load(copy);
    std::filesystem::remove(copy);
    return image;
  }();

  ZEL engine;
  engine.Data().textureMaps.push_back(map);
  struct Case {
    int count;
    bool firstChunk;
  };
  for (const Case c : {Case{1, false}, Case{1, true}, Case{2, false}, Case{3, false}, Case{5, false}}) {
    SCOPED_TRACE(testing::Message() << c.count << (c.firstChunk ? " with first-chunk length" : ""));
    // Chunks left by the previous case would otherwise show up in this case's listing.
    for (const std::string& name : Listing()) std::filesystem::remove(folder / name);
    // count is passed in as the number wanted and comes back as the number written. The -1 shows
    // whether the first-chunk length was filled in.
    int count = c.count, firstChunk = -1;
    const int size = engine.SaveProgressiveJPEG(path, &count, quality, c.firstChunk ? &firstChunk : nullptr);
    // The returned size is that of the whole JPEG, however many chunks it was cut into.
    EXPECT_EQ(size, static_cast<int>(reference.size()));

    // With one chunk the file stays uncut, and the first-chunk length only reports where a cut
    // could go.
    if (c.count == 1) {
      EXPECT_EQ(count, 1);
      EXPECT_EQ(Listing(), ChunkNames(1));
      EXPECT_EQ(ReadBytes(path), reference);
      // The first chunk ends where the second scan's SOS segment ends.
      EXPECT_EQ(firstChunk, c.firstChunk ? static_cast<int>(sosEnds[1]) : -1);
      continue;
    }
    ASSERT_GE(count, 2);
    ASSERT_LE(count, c.count);
    // Five is an upper limit that the scans may not fill, while smaller counts must be met
    // exactly.
    if (c.count < 5) {
      EXPECT_EQ(count, c.count);
    }
    EXPECT_EQ(Listing(), ChunkNames(static_cast<std::size_t>(count)));
    std::vector<Path> files;
    std::int64_t end = 0;
    for (int i = 0; i < count; ++i) {
      files.push_back(ZELChunkFileName(path, i));
      // The running sum of chunk sizes is the offset of the cut in the uncut file, so it can be
      // compared with the marker scan.
      end += static_cast<std::int64_t>(std::filesystem::file_size(files.back()));
      // Every cut but the last lies at the end of an SOS segment.
      if (i + 1 < count) {
        EXPECT_NE(std::find(furtherScans.begin(), furtherScans.end(), end), furtherScans.end()) << end;
      }
    }
    const Bytes joined = Concatenation(files);
    ASSERT_EQ(joined, reference);
    const Path joinedPath = folder / "joined.jpg";
    WriteBytes(joinedPath, joined);
    const CVGGenericImage2D again = CVGImageIO::Load(joinedPath);
    std::filesystem::remove(joinedPath);
    EXPECT_EQ(Pixels(RGBImage(again)), Pixels(RGBImage(decoded)));
  }
}

TEST_F(ChunkedJpeg, OffsetsAndCutsReported) {
  const RGBImage map = TextureMap(768);
  const Bytes reference = Reference(map, 75);
  const std::vector<std::int64_t> sosEnds = SosSegmentEnds(reference);
  // Called directly, not through the engine, to see the offsets and cuts that the engine call
  // doesn't return.
  const ZELJpegChunks chunks = ZELSaveChunkedJPEG(map, path, 5, 75, false);
  // libjpeg's consumed bytes at each further SOS are the marker scan's ends.
  EXPECT_EQ(chunks.scanOffsets, std::vector<std::int64_t>(sosEnds.begin() + 1, sosEnds.end()));
  EXPECT_EQ(chunks.totalSize, static_cast<std::int64_t>(reference.size()));
  ASSERT_FALSE(chunks.cuts.empty());
  EXPECT_EQ(chunks.cuts.front(), chunks.scanOffsets.front());
  // The end of the file counts as the last cut, so the list isn't empty even when it closes the
  // only chunk.
  EXPECT_EQ(chunks.cuts.back(), chunks.totalSize);
  EXPECT_TRUE(std::is_sorted(chunks.cuts.begin(), chunks.cuts.end()));
  ASSERT_EQ(chunks.sizes.size(), chunks.files.size());
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < chunks.files.size(); ++i) {
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(chunks.files[i])), chunks.sizes[i]);
    sum += chunks.sizes[i];
  }
  EXPECT_EQ(sum, chunks.totalSize);
}

TEST_F(ChunkedJpeg, FewScansGiveFewerChunks) {
  ZEL engine;
  // An 8 x 8 map is meant to give too few places to cut for five chunks; count must then come back
  // lower, with exactly that many files.
  engine.Data().textureMaps.push_back(TextureMap(8));
  int count = 5;
  const int size = engine.SaveProgressiveJPEG(path, &count, 90);
  EXPECT_LT(count, 5);
  EXPECT_EQ(Listing(), ChunkNames(static_cast<std::size_t>(count)));
  std::vector<Path> files;
  for (int i = 0; i < count; ++i) files.push_back(ZELChunkFileName(path, i));
  EXPECT_EQ(Concatenation(files), Reference(TextureMap(8), 90));
  EXPECT_EQ(static_cast<std::size_t>(size), Concatenation(files).size());
}

TEST_F(ChunkedJpeg, EngineWithoutMap) {
  ZEL engine;
  int count = 2;
  try {
    engine.SaveProgressiveJPEG(path, &count, 75);
    ADD_FAILURE();
  } catch (const CVGException& e) {
    EXPECT_STREQ(e.what(), "no texture map");
  }
  // The exception must come before any file is created.
  EXPECT_TRUE(Listing().empty());
}

// The file damaged between writing and reading back: either an image-file
// exception with no chunk written, or chunks that concatenate to exactly the
// bytes that were read.
TEST_F(ChunkedJpeg, DamagedReadBack) {
  const RGBImage map = TextureMap(96);
  const Bytes good = Reference(map, 75);
  const std::vector<std::int64_t> sosEnds = SosSegmentEnds(good);
  ASSERT_GE(sosEnds.size(), 2u);
  Bytes baseline;
  {
    const Path plain = folder / "plain.jpg";
    CVGImageIO::Save(map, plain, 75);
    baseline = ReadBytes(plain);
    std::filesystem::remove(plain);
  }
  // A baseline JPEG is valid but has one scan, so there is no second SOS segment to cut at. It
  // must still be accepted.
  ASSERT_EQ(SosSegmentEnds(baseline).size(), 1u);
  std::mt19937 random(4);
  Bytes noise(4000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  // Up to the second scan's SOS marker: the first scan and no more.
  std::size_t markerAt = 0;
  // The search starts after the first SOS segment, so a hit is never at 0 and the check below can
  // use 0 for "not found".
  for (std::size_t i = static_cast<std::size_t>(sosEnds[0]); i + 1 < good.size(); ++i)
    if (good[i] == 0xFF && good[i + 1] == 0xDA) {
      markerAt = i;
      break;
    }
  ASSERT_GT(markerAt, 0u);
  const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(markerAt));

  struct Damage {
    const char* name;
    Bytes bytes;
    bool refused;
  };
  const std::vector<Damage> damages{{"truncated after the first scan", truncated, true},
                                    {"emptied", {}, true},
                                    {"random bytes", noise, true},
                                    {"baseline JPEG", baseline, false}};
  for (const Damage& d : damages)
    for (int count : {1, 2, 5}) {
      SCOPED_TRACE(testing::Message() << d.name << ", " << count << " chunks");
      for (const std::string& name : Listing()) std::filesystem::remove(folder / name);
      ZELChunkedJPEGSeams seams;
      // Swaps the encoder's output for the damaged bytes before the save reads the file back.
      seams.afterEncode = [&](const Path& p) { WriteBytes(p, d.bytes); };
      try {
        const ZELJpegChunks chunks = ZELSaveChunkedJPEG(map, path, count, 75, true, seams);
        // Reached only when nothing was thrown, so damage that should be refused fails here.
        EXPECT_FALSE(d.refused);
        EXPECT_EQ(chunks.totalSize, static_cast<std::int64_t>(d.bytes.size()));
        if (count == 1) {
          EXPECT_LE(chunks.firstChunkLength, chunks.totalSize);
          EXPECT_EQ(Listing(), ChunkNames(1));
        } else {
          EXPECT_EQ(Listing(), ChunkNames(chunks.files.size()));
          EXPECT_EQ(Concatenation(chunks.files), d.bytes);
        }
      } catch (const CVGImageIOException&) {
        EXPECT_TRUE(d.refused);
        EXPECT_EQ(Listing(), ChunkNames(1));  // the damaged file alone
        // A refusal leaves the file as it was read, neither repaired nor removed.
        EXPECT_EQ(ReadBytes(path), d.bytes);
      }
    }
}

// Fails the n-th call of one step of the chunk files, passing the others to
// the real files.
struct FailPlan {
  enum Step { Open, Write, Close, Commit } step;
  int nth;
  // Indexed by Step, so it needs one entry for each enumerator.
  int calls[4] = {0, 0, 0, 0};
  // Only calls of the chosen step are counted, because && stops before the increment for the
  // others. With Commit and nth 2, the first commit passes, the second fails and later ones pass
  // again.
  bool Fails(Step s) { return s == step && ++calls[s] == nth; }
};

// Wraps the real atomic chunk file. All the files of one save share the plan by reference, so its
// count runs across chunks, and the plan must outlive them.
class FailingChunkFile final : public ZELChunkFile {
public:
  FailingChunkFile(const Path& target, FailPlan& plan) : real(ZELNewAtomicChunkFile(target)), plan(plan) {}
  bool Open() override { return !plan.Fails(FailPlan::Open) && real->Open(); }
  std::size_t Write(const std::uint8_t* data, std::size_t count) override {
    // Simulates a full disk: half the data really is written and the short count is returned, so a
    // partial file is left to clean up.
    if (plan.Fails(FailPlan::Write)) return real->Write(data, count / 2);
    return real->Write(data, count);
  }
  // The real file is closed first, so even the failing call leaves no open handle; a failing Open
  // or Commit never reaches the real file.
  bool Close() override { return real->Close() && !plan.Fails(FailPlan::Close); }
  bool Commit() override { return !plan.Fails(FailPlan::Commit) && real->Commit(); }

private:
  std::unique_ptr<ZELChunkFile> real;
  FailPlan& plan;
};

TEST_F(ChunkedJpeg, WriteFailuresLeaveTheFullJpeg) {
  const RGBImage map = TextureMap(768);
  const Bytes reference = Reference(map, 80);
  int n = 0;
  {
    const ZELJpegChunks chunks = ZELSaveChunkedJPEG(map, path, 5, 80, false);
    n = static_cast<int>(chunks.files.size());
    // With fewer than three chunks the name built from n - 2 would be texture0.jpg, which no chunk
    // has. With n = 5 the first commit is texture4.jpg, the second texture3.jpg and the fifth
    // texture.jpg.
    ASSERT_GE(n, 3);
    for (const std::string& name : Listing()) std::filesystem::remove(folder / name);
  }
  const std::string last = "texture" + std::to_string(n - 1) + ".jpg";
  struct Case {
    FailPlan::Step step;
    int nth;
    std::string failing;  // the chunk named in the message
  };
  // Chunks are opened, written and closed from chunk 0 on, and renamed from
  // the last chunk to chunk 0.
  const Case cases[] = {{FailPlan::Open, 1, "texture.jpg"}, {FailPlan::Open, n, last},
                        {FailPlan::Write, 2, "texture1.jpg"}, {FailPlan::Close, 1, "texture.jpg"},
                        {FailPlan::Commit, 1, last},          {FailPlan::Commit, 2, "texture" + std::to_string(n - 2) + ".jpg"},
                        {FailPlan::Commit, n, "texture.jpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << ", call " << c.nth);
    // A new plan for each case starts its call counts at zero.
    FailPlan plan{c.step, c.nth};
    ZELChunkedJPEGSeams seams;
    seams.chunkFile = [&](const Path& target) { return std::make_unique<FailingChunkFile>(target, plan); };
    try {
      ZELSaveChunkedJPEG(map, path, 5, 80, false, seams);
      ADD_FAILURE() << "no exception";
    } catch (const CVGImageIOException& e) {
      // The message names the chunk's final path, not that of a temporary file.
      EXPECT_EQ(std::string(e.what()), "error writing file " + (folder / c.failing).string());
    }
    EXPECT_EQ(Listing(), ChunkNames(1));  // no chunk and no temporary left
    // Holds even when the last commit fails after all the other chunks were renamed: chunk 0
    // replaces the full JPEG last, so until then the path still has every byte.
    EXPECT_EQ(ReadBytes(path), reference);
    std::filesystem::remove(path);
  }
}

}  // namespace
