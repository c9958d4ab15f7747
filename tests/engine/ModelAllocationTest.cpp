// Damaged binary models, alone and inside plain and enciphered projects,
// are refused without any single allocation above a fixed multiple of the
// input's size. The program's operator new is replaced
// (tests/support/AllocationRecorder.cpp) to record the largest request
// while a read runs (the sanitizer's allocator stays under it: the requests
// go on to malloc).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ZEL.h"
#include "engine/ZELBinaryModel.h"
#include "engine/ZELEncryptedFStream.h"
#include "tests/engine/DamagedModelFixtures.h"
#include "tests/support/AllocationRecorder.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;
using damagedmodel::EncipheredProject;
using damagedmodel::PlainProject;
using damagedmodel::Reproducer;

// The bound every read is held to: a fixed multiple of the input's bytes,
// above a floor for the reader's own fixed buffers.
constexpr std::size_t kBytesPerInputByte = 128;
constexpr std::size_t kFloor = 64 * 1024;

// The largest single request made while read runs.
template <class Read>
std::size_t LargestRequest(Read read) {
  return allocationrecorder::Record(read).largest;
}

Bytes Str(const char* text) { return Bytes(text, std::strlen(text) + 1); }
Bytes U32(std::uint32_t v) {
  return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
Bytes Hex(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<char>(v));
  return b;
}
Bytes Real(const char* text) { return Str(text); }

// A named section of a small model: its content and where its count (if it
// has one) sits in that content.
struct Part {
  const char* name;
  Bytes content;
  std::size_t countAt;
};
Bytes SectionBytes(const Part& part, std::uint32_t size) { return Str(part.name) + U32(size) + part.content; }

// One triangle over three vertices (k = 2) on one patch with one basis
// vector, and a decimation record: every section the reader sizes from a
// count. Strip bits: 00 01 10, side 0 and terminator 11, terminator 11.
std::vector<Part> SmallModel() {
  const Bytes box = Real("0.000000e+00") + Real("1.000000e+00") + Real("0.000000e+00") + Real("1.000000e+00") +
                    Real("0.000000e+00") + Real("1.000000e+00");
  return {
      {"#vertices", U32(3) + box + Hex({7, 2}) + Bytes(8, '\x55'), 0},
      {"#triangle_strips", U32(1) + Hex({0x19, 0xE0}), 0},
      {"#patch_basis_vectors", U32(1) + Hex({1, 1, 0xE8}), 0},
      {"#patches", Hex({1, 1, 1}) + Real("0") + Real("0") + Real("0") + Real("0") + U32(1) + Hex({0x80}), 11},
      {"#decimation", U32(0) + U32(3) + U32(2) + Hex({0x10}), 8},
  };
}

Bytes ModelBytes(const std::vector<Part>& parts) {
  Bytes bytes = Str(kBinaryModelHeader);
  for (const Part& part : parts) bytes += SectionBytes(part, static_cast<std::uint32_t>(part.content.size()));
  return bytes;
}

struct ModelCase {
  std::string what;
  Bytes bytes;
};

// The damaged forms of the small model: in each section a count larger than
// the bytes there (with its section's size true, and claiming 4 GB), a cut,
// and sizes one byte long, one byte short and far beyond the stream.
std::vector<ModelCase> DamagedModels() {
  const std::vector<Part> parts = SmallModel();
  std::vector<ModelCase> cases;
  for (std::size_t s = 0; s < parts.size(); ++s) {
    const std::string name = parts[s].name;
    Bytes before = Str(kBinaryModelHeader);
    for (std::size_t k = 0; k < s; ++k) before += SectionBytes(parts[k], static_cast<std::uint32_t>(parts[k].content.size()));
    Bytes after;
    for (std::size_t k = s + 1; k < parts.size(); ++k)
      after += SectionBytes(parts[k], static_cast<std::uint32_t>(parts[k].content.size()));
    const Part& part = parts[s];
    const auto size = static_cast<std::uint32_t>(part.content.size());

    Part counted = part;
    counted.content.replace(part.countAt, 4, U32(0x7FFFFFF0u));
    // The vertices' index width must admit the count (it stands before the
    // eight bytes of coordinates).
    if (name == "#vertices") counted.content[part.content.size() - 9] = 32;
    cases.push_back({name + ": count beyond the bytes", before + SectionBytes(counted, size) + after});
    cases.push_back({name + ": count and size beyond the bytes", before + SectionBytes(counted, 0xF7FFFFF6u) + after});
    cases.push_back({name + ": cut inside", before + SectionBytes(part, size).substr(0, Str(part.name).size() + 4 + size / 2)});
    cases.push_back({name + ": size one long", before + SectionBytes(part, size + 1) + after});
    cases.push_back({name + ": size one short", before + SectionBytes(part, size - 1) + after});
    cases.push_back({name + ": size beyond the stream", before + SectionBytes(part, 0xF7FFFFF6u) + after});
  }
  return cases;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the model alone and in both project forms: each read must fail with
// message (the project forms with any message) and stay within the bound.
void ExpectRefusedWithinBound(const std::string& what, const Bytes& model, const fs::path& folder) {
  {
    ZEL engine;
    std::istringstream in(model);
    std::string error;
    const std::size_t largest = LargestRequest([&] {
      try {
        engine.Data().ReadBinaryModel(in);
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    EXPECT_EQ(error, "model file is damaged") << what;
    EXPECT_LE(largest, kBytesPerInputByte * model.size() + kFloor) << what << ": alone";
    EXPECT_FALSE(engine.Data().hasModel) << what;
  }
  for (const bool enciphered : {false, true}) {
    const Bytes project = enciphered ? EncipheredProject(model) : PlainProject(model);
    const fs::path file = folder / "model.zel";
    WriteFile(file, project);
    ZEL engine;
    std::string error;
    const std::size_t largest = LargestRequest([&] {
      try {
        engine.LoadProject(file);
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    EXPECT_EQ(error, "model file is damaged") << what << (enciphered ? ": enciphered" : ": plain");
    EXPECT_LE(largest, kBytesPerInputByte * project.size() + kFloor) << what << (enciphered ? ": enciphered" : ": plain");
  }
}

TEST(ModelAllocation, TheIntactSmallModelLoadsInEveryForm) {
  const Bytes model = ModelBytes(SmallModel());
  ZEL engine;
  std::istringstream in(model);
  engine.Data().ReadBinaryModel(in);
  EXPECT_EQ(engine.Data().triangles.size(), 1u);
  EXPECT_EQ(engine.Data().vertices.size(), 3u);
  EXPECT_EQ(engine.Data().decimationSequence.size(), 2u);
  ScratchFolder folder;
  for (const bool enciphered : {false, true}) {
    const fs::path file = folder.path / "model.zel";
    WriteFile(file, enciphered ? EncipheredProject(model) : PlainProject(model));
    ZEL project;
    project.LoadProject(file);
    EXPECT_EQ(project.Data().triangles.size(), 1u) << enciphered;
  }
}

TEST(ModelAllocation, TheReproducerIsRefusedWithinTheBound) {
  ScratchFolder folder;
  const Bytes model = Reproducer();
  ASSERT_EQ(model.size(), 373u);
  ExpectRefusedWithinBound("reproducer", model, folder.path);
}

TEST(ModelAllocation, DamagedSectionsAreRefusedWithinTheBound) {
  ScratchFolder folder;
  for (const ModelCase& c : DamagedModels()) ExpectRefusedWithinBound(c.what, c.bytes, folder.path);
}

// A subdivision level count that would grow a one-triangle model far beyond
// its bytes is damage, before the subdivider is asked for anything.
TEST(ModelAllocation, SubdivisionLevelsAreHeldToTheBytesRead) {
  ScratchFolder folder;
  const std::vector<Part> parts = SmallModel();
  const Bytes subdivided = Str(kBinaryModelHeader) + SectionBytes({"#subdivision", Str("loop_subdivision") + Hex({14}), 0}, 18) +
                           SectionBytes(parts[0], static_cast<std::uint32_t>(parts[0].content.size())) +
                           SectionBytes(parts[1], static_cast<std::uint32_t>(parts[1].content.size()));
  ExpectRefusedWithinBound("fourteen levels", subdivided, folder.path);
}

}  // namespace
