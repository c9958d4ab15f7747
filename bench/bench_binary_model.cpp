// Binary model format: writing and reading a closed torus of about one
// million triangles at quality 1000 (bits per triangle, and the share of the
// strips), and PushModel with a 1600 x 1600 texture map. Beside them, when
// meshoptimizer is installed, its strips and its index-buffer codec on the
// same triangles.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/CVGThreadPool.h"
#include "engine/ZEL.h"
#include "engine/ZELBinaryModel.h"

#ifdef TAVO_HAVE_MESHOPT
#include <meshoptimizer.h>
#endif

namespace {

struct Torus {
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
};

// nu x nv quads around a torus, two triangles each: 2 nu nv triangles.
const Torus& ClosedTorus() {
  // Built once on the first call, which each benchmark makes ahead of its timed loop. 708 x 707
  // gives 500,556 vertices and 1,001,112 triangles.
  static const Torus torus = [] {
    constexpr int nu = 708, nv = 707;
    Torus t;
    t.vertices.reserve(nu * nv);
    for (int i = 0; i < nu; ++i)
      for (int j = 0; j < nv; ++j) {
        // The tube has radius 1 and its centre circle radius 2, so the distance from the axis, 2 +
        // cos(v), stays between 1 and 3 and the surface never meets itself.
        const double u = 2 * M_PI * i / nu, v = 2 * M_PI * j / nv;
        t.vertices.push_back({static_cast<float>((2 + std::cos(v)) * std::cos(u)),
                              static_cast<float>((2 + std::cos(v)) * std::sin(u)), static_cast<float>(std::sin(v))});
      }
    // Indices wrap in both directions, which closes the surface without duplicate seam vertices:
    // for i = 707, at(i + 1, 0) is (708 + 708) % 708 = 0, the first ring again.
    auto at = [](int i, int j) { return ((i + nu) % nu) * nv + (j + nv) % nv; };
    t.triangles.reserve(2 * nu * nv);
    for (int i = 0; i < nu; ++i)
      for (int j = 0; j < nv; ++j) {
        // The two triangles run along their common diagonal in opposite directions, so the whole
        // mesh has one consistent orientation.
        t.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        t.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    return t;
  }();
  return torus;
}

std::string Written(const ZELPrivateData& d) {
  std::ostringstream out;
  d.WriteBinaryModel(out, hvector<CVGString>(), 1000, false);
  return out.str();
}

// Finds the first occurrence of the section name with its terminating zero and reads the four
// bytes after it as a size, most significant byte first: 00 01 02 03 gives 66051. A name that does
// not occur gives 0.
std::size_t SectionBytes(const std::string& file, const char* name) {
  const std::size_t at = file.find(std::string(name) + '\0');
  if (at == std::string::npos) return 0;
  const std::size_t sizeAt = at + std::char_traits<char>::length(name) + 1;
  std::size_t size = 0;
  // The cast to unsigned char matters where char is signed: a byte of 0x80 would otherwise widen
  // to a negative number and set all the higher bits of the size.
  for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(file[sizeAt + static_cast<std::size_t>(i)]);
  return size;
}

void WriteModel(benchmark::State& state) {
  ZEL zel;
  const Torus& t = ClosedTorus();
  zel.Data().SetModelGeometry(t.triangles, t.vertices);
  std::string file;
  for (auto _ : state) {
    // The last result is kept after the loop because its length feeds the counters: 2,502,780
    // bytes for 1,001,112 triangles would be 20 bits per triangle.
    file = Written(zel.Data());
    benchmark::DoNotOptimize(file.data());
  }
  const double triangles = static_cast<double>(t.triangles.size());
  state.counters["triangles"] = triangles;
  state.counters["bits_per_triangle"] = 8.0 * static_cast<double>(file.size()) / triangles;
  state.counters["strip_bits_per_triangle"] = 8.0 * static_cast<double>(SectionBytes(file, "#triangle_strips")) / triangles;
}
// The iteration count is fixed at three, so the library does not repeat such a long run while
// searching for a count.
BENCHMARK(WriteModel)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same on the calling thread alone.
void WriteModelOneThread(benchmark::State& state) {
  CVGThreadPool single(1);
  // Declared after the pool it refers to, so it is destroyed first and the pool outlives its use.
  const CVGThreadPool::Use use(single);
  WriteModel(state);
}
BENCHMARK(WriteModelOneThread)->Unit(benchmark::kMillisecond)->Iterations(3);

void ReadModel(benchmark::State& state) {
  ZEL zel;
  const Torus& t = ClosedTorus();
  zel.Data().SetModelGeometry(t.triangles, t.vertices);
  const std::string file = Written(zel.Data());
  ZEL reader;
  for (auto _ : state) {
    // Reading consumes the stream, so each iteration needs a new one, and copying the string into
    // it is part of the measured time. The reader is a separate engine, so the triangle counter
    // reports what was read and not what was set.
    std::istringstream in(file);
    reader.Data().ReadBinaryModel(in);
    benchmark::DoNotOptimize(reader.Data().triangles.data());
  }
  state.counters["triangles"] = static_cast<double>(reader.Data().triangles.size());
}
BENCHMARK(ReadModel)->Unit(benchmark::kMillisecond)->Iterations(3);

void PushModelTextured(benchmark::State& state) {
  char folder[] = "/tmp/tavo-bench-XXXXXX";
  // mkdtemp replaces the six X characters in place, which is why folder is a writable array and
  // not a pointer to a literal.
  if (!::mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  ::setenv("TMPDIR", folder, 1);
  {
    // The inner block ends the life of the engine before the folder is removed below.
    ZEL zel;
    ZELPrivateData& d = zel.Data();
    const Torus& t = ClosedTorus();
    d.SetModelGeometry(t.triangles, t.vertices);
    // The pattern varies in both directions and the casts keep the low eight bits: at x = 100, y =
    // 50 the red value is 750 mod 256 = 238, green is 150 and blue is 100 ^ 50 = 86.
    ZELPrivateData::RGBImage map(1600, 1600);
    for (int y = 0; y < 1600; ++y) {
      auto* row = map.Row(y);
      for (int x = 0; x < 1600; ++x)
        row[x] = {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 3), static_cast<std::uint8_t>((x ^ y) & 255)};
    }
    d.textureMaps.push_back(map);
    d.textured = true;
    for (auto _ : state) zel.PushModel();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(PushModelTextured)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef TAVO_HAVE_MESHOPT
std::vector<unsigned int> Indices() {
  const Torus& t = ClosedTorus();
  std::vector<unsigned int> indices;
  indices.reserve(3 * t.triangles.size());
  for (const ZELSimpleTriangle& tri : t.triangles)
    for (int c = 0; c < 3; ++c) indices.push_back(static_cast<unsigned int>(tri[c]));
  return indices;
}

void MeshoptStripify(benchmark::State& state) {
  const std::vector<unsigned int> indices = Indices();
  const std::size_t vertexCount = ClosedTorus().vertices.size();
  // The buffer has the worst-case length, and the call returns how many entries it really wrote.
  // The restart index ~0u separates strips and cannot clash with a vertex, since there are only
  // about half a million.
  std::vector<unsigned int> strip(meshopt_stripifyBound(indices.size()));
  std::size_t length = 0;
  for (auto _ : state) {
    length = meshopt_stripify(strip.data(), indices.data(), indices.size(), vertexCount, ~0u);
    benchmark::DoNotOptimize(strip.data());
  }
  // The length includes the restart entries, so they are charged at the same index width as the
  // vertices.
  const double triangles = static_cast<double>(indices.size() / 3);
  state.counters["indices_per_triangle"] = static_cast<double>(length) / triangles;
  // The same strip stored with indices of our minimal width.
  state.counters["strip_bits_per_triangle"] =
      static_cast<double>(length) * IndexBitsForCount(vertexCount) / triangles;
}
BENCHMARK(MeshoptStripify)->Unit(benchmark::kMillisecond)->Iterations(3);

void MeshoptEncodeIndexBuffer(benchmark::State& state) {
  const std::vector<unsigned int> indices = Indices();
  const std::size_t vertexCount = ClosedTorus().vertices.size();
  // The buffer is sized by the codec's upper bound, and size receives the bytes actually used.
  // This counter is in bytes, so multiply it by 8 before comparing it with the bit counters above.
  std::vector<unsigned char> buffer(meshopt_encodeIndexBufferBound(indices.size(), vertexCount));
  std::size_t size = 0;
  for (auto _ : state) {
    size = meshopt_encodeIndexBuffer(buffer.data(), buffer.size(), indices.data(), indices.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["bytes_per_triangle"] = static_cast<double>(size) / static_cast<double>(indices.size() / 3);
}
BENCHMARK(MeshoptEncodeIndexBuffer)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace
BENCHMARK_MAIN();
