// Project files: saving and loading a 50-image project with masks and a
// 1600 x 1600 texture map, and the cipher's throughput.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "engine/ZEL.h"
#include "engine/ZELEncryptedFStream.h"
#include "texture/ZELTextureStage.h"

namespace {

// Times saving and loading a synthetic project, and the encrypting stream layer on its own.
// MakeProject() writes straight into the engine's data, so no photographs or reconstruction are
// needed, and both project benchmarks start from that same content. The load benchmark saves its
// own file first, and each project benchmark deletes its file at the end. The cipher benchmarks
// work on memory streams, which keeps the disk out of their figures.
constexpr int Images = 50;
constexpr int MaskWidth = 2000;
constexpr int MaskHeight = 1500;
constexpr int MapSize = 1600;

void MakeProject(ZEL& engine) {
  ZELPrivateData& d = engine.Data();
  for (int i = 0; i < Images; ++i) {
    // Comes first for each image, because the flags, masks and pattern points below are indexed by
    // n and need that image's slot to exist.
    engine.AddImage(CVGString(("/photos/shot " + std::to_string(i) + ".jpg").c_str()));
    const std::size_t n = static_cast<std::size_t>(i);
    d.flags[n] = ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
    ZELPrivateData::MaskImage mask(MaskWidth, MaskHeight);
    auto* p = mask.begin();
    // An ellipse kept, the rest masked out, with a notch per image.
    for (int y = 0; y < MaskHeight; ++y)
      for (int x = 0; x < MaskWidth; ++x) {
        const double u = (x - 1000.0) / (600.0 + i), v = (y - 750.0) / 500.0;
        // The ellipse widens with i, and so does the notch above row 700: columns 1001 to 1009 for
        // image 0, 1001 to 1058 for image 49. No two masks are therefore alike.
        const bool inside = u * u + v * v < 1.0 && !(x > 1000 && x < 1010 + i && y < 700);
        p[static_cast<std::size_t>(y) * MaskWidth + x].value = inside ? 0 : 1;
      }
    d.masks[n] = ZELPrivateData::PackedMask(mask);
    for (int k = 0; k < 60; ++k) {
      // The mat point and the image point at the same k belong together, so the two lists must
      // grow in step.
      d.patternMatPoints[n].push_back(CVGPoint3D(k * 0.1, k * 0.2, 0));
      d.patternImagePoints[n].push_back(CVGPoint2D(k * 10.5, k * 7.25));
    }
  }
  // A plain textured model: a grid of 20000 triangles on one map.
  const int side = 100;
  for (int y = 0; y <= side; ++y)
    for (int x = 0; x <= side; ++x) {
      d.vertices.push_back(ZELFloatVector3{x * 0.01f, y * 0.01f, std::sin(x * 0.1f) * 0.1f});
      d.texCoords.push_back(ZELFloatVector2{x / float(side), y / float(side)});
    }
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // a is the cell's first corner in rows of 101 vertices. The last cell has a = 10098, and its
      // far corner a + 102 = 10200 is the last of the 10,201 vertices.
      const int a = y * (side + 1) + x;
      d.triangles.push_back(ZELSimpleTriangle(a, a + 1, a + side + 1));
      d.triangles.push_back(ZELSimpleTriangle(a + 1, a + side + 2, a + side + 1));
    }
  // Each vertex was pushed together with its texture coordinate, so the same indices serve both
  // lists.
  d.texCoordTriangles = d.triangles;
  // One count per texture map; the single map takes all 20,000 triangles.
  d.mapTriangleCounts.push_back(static_cast<unsigned>(d.triangles.size()));
  ZELPrivateData::RGBImage map(MapSize, MapSize);
  auto* px = reinterpret_cast<std::uint8_t*>(map.begin());
  // Multiplication binds before the shift, and the cast keeps the low eight bits: k = 100 gives
  // 3100 >> 4 = 193.
  for (std::size_t k = 0; k < std::size_t(MapSize) * MapSize * 3; ++k) px[k] = static_cast<std::uint8_t>(k * 31 >> 4);
  d.textureMaps.push_back(map);
  d.BuildTextureArrays();
  d.hasModel = true;
  d.textured = true;
}

std::filesystem::path BenchFile() {
  // The process id keeps benchmark runs going on at the same time from sharing a file.
  return std::filesystem::temp_directory_path() / ("tavo-bench-project-" + std::to_string(::getpid()) + ".zel");
}

void BM_SaveProject(benchmark::State& state) {
  ZEL engine;
  MakeProject(engine);
  const auto file = BenchFile();
  for (auto _ : state) engine.SaveProject(file);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::filesystem::remove(file);
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kSecond)->Iterations(3);


void BM_LoadProject(benchmark::State& state) {
  const auto file = BenchFile();
  {
    // The inner scope frees the source engine before loading is timed.
    ZEL source;
    MakeProject(source);
    source.SaveProject(file);
  }
  ZEL engine;
  ZELInstallTextureStage(engine.Data());
  for (auto _ : state) engine.LoadProject(file);
  // The same engine loads several times, so a count of 50 also shows that a load replaces the
  // images instead of adding to them.
  if (engine.GetImageCount() != Images) state.SkipWithError("the project did not load whole");
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::filesystem::remove(file);
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kSecond)->Iterations(3);

// Throughput in MB (10^6 bytes) per second of bytes handled per iteration.
void MegabytesPerSecond(benchmark::State& state, std::size_t bytes) {
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
  // kIsRate only divides by time, which is why the iteration count is already multiplied into
  // total.
  state.counters["MB_per_s"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
}

void BM_CipherWrite(benchmark::State& state) {
  const std::string block(8 << 20, 'x');
  ZELEncryptedFStream layer;
  layer.SetUpEncryption(ZELDefaultProjectFilePassword);
  for (auto _ : state) {
    // A new stream each time, so the output does not pile up; its growth and the copy made by
    // str() are part of the measured time.
    std::ostringstream out;
    layer.WriteBlock(out, block.data(), block.size());
    benchmark::DoNotOptimize(out.str().size());
  }
  MegabytesPerSecond(state, block.size());
}
BENCHMARK(BM_CipherWrite)->Unit(benchmark::kMillisecond);

void BM_CipherRead(benchmark::State& state) {
  const std::string block(8 << 20, 'x');
  ZELEncryptedFStream writer;
  writer.SetUpEncryption(ZELDefaultProjectFilePassword);
  std::ostringstream out;
  writer.WriteBlock(out, block.data(), block.size());
  const std::string file = out.str();
  // Sized in advance, because ReadBlock writes into this memory directly.
  std::string back(block.size(), '\0');
  for (auto _ : state) {
    std::istringstream in(file);
    // The stored block was the first its writer produced, so each pass reads it with a newly set
    // up reader and the same password. That set-up is therefore timed too.
    ZELEncryptedFStream reader;
    reader.SetEnciphered(true);
    reader.SetUpEncryption(ZELDefaultProjectFilePassword);
    reader.ReadBlock(in, back.data(), back.size());
  }
  MegabytesPerSecond(state, block.size());
}
BENCHMARK(BM_CipherRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
