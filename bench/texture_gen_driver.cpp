// Texture generation rows: the whole run (ZEL::GenerateTexture) on an engine
// project of 24 photographs of 1364 x 1020 (files, read through the engine's
// photograph loading) and a sphere of about 50k triangles, at
// TEXTURE_MAP_SIZE 768, 2048 and 4096 (or the sizes asked for). Per map size: seconds per stage (view
// selection, patches, texturer set-up, merging, final fill, the rest) taken
// from the run's trace lines, ms per photograph merged and ms of the whole
// run per map megapixel. The floor beside it, from the same run: one
// depth-only pass of the mesh per photograph. Wall-clock medians of the
// runs (argument 1, default three); llvmpipe renders on its own threads, so
// LP_NUM_THREADS and the cores are printed. With TEXGEN_DUMP set to a
// folder, the first run's map of each size is written there.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "BenchScenes.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELPerspTexModel.h"
#include "texture/ZELTextureStage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using RGB = CVGPixelOf<CVGRGBCl, char>;

constexpr int kWidth = 1364, kHeight = 1020, kPhotographs = 24;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string Num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4g", v);
  return buffer;
}

// Collects the run's trace lines with their times.
class Lines : public CVGTraceSink {
public:
  Lines() : previous(SetTraceSink(this)) {}
  ~Lines() override { SetTraceSink(previous); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  bool Listening() override { return true; }
  int Deliver(const char* text, std::uint32_t count) override {
    lines.emplace_back(Clock::now(), std::string(text, count > 0 ? count - 1 : 0));
    return static_cast<int>(count);
  }
  std::vector<std::pair<Clock::time_point, std::string>> lines;

private:
  CVGTraceSink* previous;
};

const char* const kStages[] = {"select_views", "patches", "texturer_setup", "merge", "final_fill", "other"};

// Milliseconds per stage of one run, from its trace lines.
std::map<std::string, double> StageMs(const Lines& trace, Clock::time_point start, Clock::time_point end) {
  std::map<std::string, double> stages;
  std::string stage = "select_views";
  Clock::time_point since = start;
  auto enter = [&](const std::string& next, Clock::time_point at) {
    stages[stage] += Ms(since, at);
    stage = next;
    since = at;
  };
  for (const auto& [at, t] : trace.lines) {
    if (t.rfind("starting patch generation", 0) == 0) enter("patches", at);
    if (t.rfind("started to build textures", 0) == 0) enter("texturer_setup", at);
    if (t.rfind("image ", 0) == 0 && t.find(" ROI ") != std::string::npos && stage != "merge") enter("merge", at);
    if (t.rfind("extrapolating", 0) == 0) enter("final_fill", at);
    if (t.rfind("finished texturing", 0) == 0) enter("other", at);
  }
  enter("other", end);
  return stages;
}

}  // namespace

void DriverRows(std::string& json, int runs, const std::vector<int>& mapSizes) {
  const char* lp = std::getenv("LP_NUM_THREADS");
  json += "  \"driver\": {\n";
  json += "    \"units\": \"stage times and totals: wall-clock seconds, medians of the runs; per photograph "
          "and per map megapixel: milliseconds\",\n";
  json += "    \"runs\": " + std::to_string(runs) + ",\n";
  json += "    \"lp_num_threads\": \"" + std::string(lp ? lp : "(unset)") + "\",\n";
  json += "    \"photographs\": " + std::to_string(kPhotographs) + ", \"photograph_size\": \"" +
          std::to_string(kWidth) + "x" + std::to_string(kHeight) + "\",\n";

  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  bench::UvSphere(
      126, 200,
      [&](double x, double y, double z) {
        vertices.push_back({static_cast<float>(0.3 * x), static_cast<float>(0.3 * y), static_cast<float>(0.3 * z + 0.3)});
      },
      [&](int a, int b, int c) { triangles.push_back(ZELSimpleTriangle(a, b, c)); });
  json += "    \"triangles\": " + std::to_string(triangles.size()) + ",\n";

  // The photographs: one synthetic picture, written once per view.
  char pattern[] = "/tmp/tavo-bench-texgen-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    json += "    \"error\": \"no scratch folder\"\n  }";
    return;
  }
  const fs::path folder = pattern;
  CVGMemoryArray2D<RGB> photo(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      photo.SetPixel(x, y, RGB(static_cast<std::uint8_t>(x * 255 / kWidth), static_cast<std::uint8_t>(y * 255 / kHeight),
                               static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 120 + 60)));
  std::vector<CVGPerspectiveCameraModel> cameras;
  for (int k = 0; k < kPhotographs; ++k) {
    const bool ring = k < 20;
    const double az = (ring ? 18.0 * k : 45.0 + 90.0 * (k - 20)) * std::acos(-1.0) / 180.0;
    const double el = (ring ? 25.0 : 70.0) * std::acos(-1.0) / 180.0;
    cameras.push_back(bench::LookAtOrigin(CVGVector3(2.4 * std::cos(el) * std::cos(az),
                                                     2.4 * std::cos(el) * std::sin(az), 0.3 + 2.4 * std::sin(el)),
                                          kWidth, kHeight, 1.2 * kWidth));
    CVGImageIO::Save(photo, folder / ("photo" + std::to_string(k) + ".jpg"), 92);
  }

  // The floor: one depth-only pass of the mesh per photograph, on a canvas
  // of the photographs' size.
  EnsureGLCanvas(kWidth, kHeight);
  const ZELArrayTriangulation mesh(vertices, triangles);
  std::vector<double> depth;
  for (int run = 0; run < runs; ++run) {
    const auto a = Clock::now();
    for (int k = 0; k < kPhotographs; ++k) {
      ZELPerspTexModel view(cameras[static_cast<std::size_t>(k)], kWidth, kHeight, 1.5, 3.5, 1.0);
      view.BeginDepthOnly();
      view.Clear();
      view.BeginTriangles();
      ZELTriple<CVGPoint3D> q;
      for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
        mesh.GetTrianglePoints(t, q);
        view.DrawTriangleWithId(q[0], q[1], q[2], t);
      }
      view.EndTriangles();
      ZELGreyImage ids;
      view.ReadIndexImage(ids);
    }
    depth.push_back(Ms(a, Clock::now()));
  }
  ReleaseGLCanvas();
  json += "    \"floor_depth_only_pass_per_photograph_ms\": " + Num(Median(depth) / kPhotographs) + ",\n";
  json += "    \"rows\": [";

  bool firstRow = true;
  for (const int mapSize : mapSizes) {
    std::map<std::string, std::vector<double>> stageRuns;
    std::vector<double> totals, merges;
    for (int run = 0; run < runs; ++run) {
      ZEL engine;
      ZELPrivateData& d = engine.Data();
      ZELInstallTextureStage(d);
      for (int k = 0; k < kPhotographs; ++k) {
        ZELImageRecord record;
        record.path = CVGString((folder / ("photo" + std::to_string(k) + ".jpg")).string().c_str());
        record.flags = ZELPrivateData::CameraSolved;
        record.camera = cameras[static_cast<std::size_t>(k)];
        d.AddImage(record);
      }
      d.SetModelGeometry(triangles, vertices);
      d.textureMapSize = mapSize;
      d.toneCorrectTexture = false;
      Lines trace;
      const auto start = Clock::now();
      try {
        engine.GenerateTexture();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "texture generation failed at map size %d: %s\n", mapSize, e.what());
        const std::size_t from = trace.lines.size() > 12 ? trace.lines.size() - 12 : 0;
        for (std::size_t i = from; i < trace.lines.size(); ++i) std::fprintf(stderr, "  %s\n", trace.lines[i].second.c_str());
        throw;
      }
      const auto end = Clock::now();
      // TEXGEN_DUMP=FOLDER: the first run's map of every size is written
      // there (map-SIZE.ppm), so that two builds can be compared.
      if (const char* dump = std::getenv("TEXGEN_DUMP"); dump != nullptr && run == 0 && !d.textureMaps.empty())
        CVGImageIO::Save(std::as_const(d.textureMaps)[0], fs::path(dump) / ("map-" + std::to_string(mapSize) + ".ppm"), 100);
      const std::map<std::string, double> stages = StageMs(trace, start, end);
      for (const char* s : kStages) stageRuns[s].push_back(stages.count(s) ? stages.at(s) : 0.0);
      totals.push_back(Ms(start, end));
      merges.push_back(stages.count("merge") ? stages.at("merge") : 0.0);
    }
    const double megapixels = static_cast<double>(mapSize) * mapSize / 1e6;
    json += std::string(firstRow ? "\n" : ",\n") + "      {\"map_size\": " + std::to_string(mapSize) +
            ", \"total_s\": " + Num(Median(totals) / 1e3) + ", \"stage_s\": {";
    bool first = true;
    for (const char* s : kStages) {
      json += std::string(first ? "" : ", ") + "\"" + s + "\": " + Num(Median(stageRuns[s]) / 1e3);
      first = false;
    }
    json += "}, \"merge_ms_per_photograph\": " + Num(Median(merges) / kPhotographs) +
            ", \"total_ms_per_map_megapixel\": " + Num(Median(totals) / megapixels) + "}";
    firstRow = false;
    std::fprintf(stderr, "map %d done\n", mapSize);
  }
  json += "\n    ]\n  }";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
