// The main job: the program's Make All front on the bundled example, as
// scripts/run runs it, checked against the example's truth (the figure's
// mesh, its texture and the cameras the photographs were rendered with); its
// failure and usage paths; and the committed example set as the example tool
// makes it.

#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/ZEL.h"
#include "engine/ZELModelUndo.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/ColladaSchema.h"
#include "tests/support/CpuZBuffer.h"
#include "tests/support/FileText.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchMount.h"
#include "tests/support/SpawnedProgram.h"
#include "tests/support/SurfaceSamples.h"
#include "tests/support/ToolRun.h"
#include "tests/support/TraceListener.h"
#include "texture/ZELTextureStage.h"

// The program's toolkit starts a thread before the tests run: any user but
// root enters the mount test's namespaces before it.
TAVO_SCRATCH_MOUNT_ENTER_EARLY();

namespace {

namespace fs = std::filesystem;
using surfacesamples::Point3;
using surfacesamples::SurfaceMesh;
using RGB8 = CVGPixelOf<CVGRGBCl, char>;

const fs::path kExample = fs::path(TAVO_SOURCE_DIR) / "Examples" / "Doll";
const fs::path kTruth = fs::path(TAVO_SOURCE_DIR) / "tests" / "data" / "doll";
// The squares of the figure's checker around it and up it.
constexpr int kCheckerAround = 8, kCheckerUp = 5;

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The model history files the runs with TMPDIR tmp left: every file below
// the user's undo folder there.
std::vector<fs::path> HistoryFiles(const fs::path& tmp) {
  std::vector<fs::path> files;
  std::error_code error;
  const fs::path folder = tmp / ("tavo-undo-" + std::to_string(::geteuid()));
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file()) files.push_back(it->path());
  return files;
}

std::vector<fs::path> ExamplePhotographs() {
  std::vector<fs::path> photographs;
  for (int n = 1; n <= 17; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "doll_%05d.jpg", n);
    photographs.push_back(kExample / name);
  }
  return photographs;
}

// One run of the program's front: its exit status, standard output and
// standard error.
struct FrontRun {
  int status = -1;
  std::string out, err;
};

// threads: the size of the program's thread pool (0: its own choice).
// program: arguments start with the program; else they are the program's.
FrontRun RunFront(const std::string& arguments, const fs::path& folder, int threads = 0, bool program = true) {
  const fs::path errors = folder / "stderr.txt";
  const std::string pool = threads > 0 ? "TAVO_THREADS=" + std::to_string(threads) + " " : "";
  const std::string command = program ? std::string(TAVO_TAVO3D) + " " + arguments : arguments;
  const ToolRun run = RunTool(pool + command + " 2> " + Quoted(errors));
  return {run.status, run.out, ReadFileText(errors)};
}

// The COLLADA text without its creation and change times.
std::string WithoutTimes(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    if (line.find("<created>") == std::string::npos && line.find("<modified>") == std::string::npos)
      out += line + "\n";
  return out;
}

// The engine's model and cameras from a saved project.
struct SavedProject {
  bool opened = false;
  int photographs = 0, solved = 0;
  bool textured = false;
  double matUnitsMM = 0;
  SurfaceMesh model;
};

SavedProject OpenProject(const fs::path& path) {
  SavedProject project;
  ZEL engine;
  ZELInstallTextureStage(engine.Data());
  try {
    engine.LoadProject(path);
  } catch (const std::exception& e) {
    ADD_FAILURE() << path << ": " << e.what();
    return project;
  }
  project.opened = true;
  project.photographs = engine.GetImageCount();
  for (int i = 0; i < engine.GetImageCount(); ++i)
    if (engine.IsCameraSolved(i)) ++project.solved;
  project.textured = engine.IsTextured() && engine.HasModel();
  const ZELPrivateData& d = engine.Data();
  project.matUnitsMM = d.matUnitsMM;
  for (const ZELFloatVector3& v : d.vertices) project.model.vertices.push_back({v.x, v.y, v.z});
  for (const ZELSimpleTriangle& t : d.triangles) project.model.triangles.push_back({t[0], t[1], t[2]});
  return project;
}

// The example's truth.
struct Truth {
  matfixture::TexturedMesh figure;
  SurfaceMesh surface;
  std::vector<matfixture::Camera> cameras;
  double diagonal = 0;
};

const Truth& ExampleTruth() {
  static const Truth truth = [] {
    Truth t;
    t.figure = matfixture::ReadTexturedOBJ(kTruth / "doll.obj");
    Point3 low{1e9, 1e9, 1e9}, high{-1e9, -1e9, -1e9};
    for (const auto& v : t.figure.mesh.vertices) {
      t.surface.vertices.push_back(v);
      for (int k = 0; k < 3; ++k) low[k] = std::min(low[k], v[k]), high[k] = std::max(high[k], v[k]);
    }
    for (const auto& tri : t.figure.mesh.triangles) t.surface.triangles.push_back(tri);
    t.diagonal = std::sqrt(surfacesamples::Dot(surfacesamples::Sub(high, low), surfacesamples::Sub(high, low)));
    const tooljson::Value json = tooljson::Parse(ReadFileText(kTruth / "cameras.json"));
    const auto& views = json["views"];
    for (std::size_t k = 0; k < views.Size(); ++k) {
      matfixture::Camera c;
      c.fx = views[k]["fx"].Number();
      c.fy = views[k]["fy"].Number();
      c.x0 = views[k]["x0"].Number();
      c.y0 = views[k]["y0"].Number();
      for (std::size_t i = 0; i < 9; ++i) c.R[i] = views[k]["R"][i].Number();
      for (std::size_t i = 0; i < 3; ++i) c.t[i] = views[k]["t"][i].Number();
      t.cameras.push_back(c);
    }
    return t;
  }();
  return truth;
}

// Area-uniform samples of a mesh with their triangle and barycentric
// weights (seeded, so runs repeat).
struct SurfaceSample {
  int triangle;
  std::array<double, 3> weights;
  Point3 point;
};

std::vector<SurfaceSample> SampleWithTriangles(const SurfaceMesh& m, int count, std::uint64_t seed) {
  std::vector<double> cumulative;
  double total = 0;
  for (const auto& t : m.triangles) {
    const Point3 n = surfacesamples::Cross(surfacesamples::Sub(m.vertices[t[1]], m.vertices[t[0]]),
                                           surfacesamples::Sub(m.vertices[t[2]], m.vertices[t[0]]));
    total += 0.5 * std::sqrt(surfacesamples::Dot(n, n));
    cumulative.push_back(total);
  }
  std::uint64_t state = seed;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  std::vector<SurfaceSample> out;
  for (int k = 0; k < count; ++k) {
    const std::size_t i = static_cast<std::size_t>(std::min<std::ptrdiff_t>(
        std::lower_bound(cumulative.begin(), cumulative.end(), next() * total) - cumulative.begin(),
        static_cast<std::ptrdiff_t>(cumulative.size()) - 1));
    double u = next(), v = next();
    if (u + v > 1) u = 1 - u, v = 1 - v;
    const auto& t = m.triangles[i];
    SurfaceSample s{static_cast<int>(i), {1 - u - v, u, v}, {}};
    for (int c = 0; c < 3; ++c)
      s.point[c] = s.weights[0] * m.vertices[t[0]][c] + s.weights[1] * m.vertices[t[1]][c] +
                   s.weights[2] * m.vertices[t[2]][c];
    out.push_back(s);
  }
  return out;
}

// Distances from area-uniform samples of one surface to the other, both ways.
std::vector<double> SymmetricDistances(const SurfaceMesh& a, const SurfaceMesh& b) {
  std::vector<double> distances;
  for (const Point3& p : surfacesamples::SampleSurface(a, 2000))
    distances.push_back(surfacesamples::NearestOnMesh(p, b).distance);
  for (const Point3& p : surfacesamples::SampleSurface(b, 2000))
    distances.push_back(surfacesamples::NearestOnMesh(p, a).distance);
  return distances;
}

// The exported COLLADA model: its positions as written (the float array of
// the positions source), and through assimp its triangles with texture
// coordinates and each group's decoded map.
std::vector<double> ColladaPositions(const fs::path& file) {
  const std::string text = ReadFileText(file);
  const std::size_t id = text.find("-positions-array\" count=\"");
  std::vector<double> values;
  if (id == std::string::npos) return values;
  const std::size_t open = text.find('>', id), close = text.find("</float_array>", id);
  std::istringstream in(text.substr(open + 1, close - open - 1));
  in.imbue(std::locale::classic());
  for (double x; in >> x;) values.push_back(x);
  return values;
}

// From the writer's frame (millimetres, y up: x_out = y, y_out = z, z_out =
// x) back to the world frame in mat units.
Point3 FromCollada(const double* p, double matUnitsMM) {
  return {p[2] / matUnitsMM, p[0] / matUnitsMM, p[1] / matUnitsMM};
}

struct ExportedTriangle {
  std::array<Point3, 3> corners;
  std::array<std::array<double, 2>, 3> uv;
  int map;
};

struct ExportedModel {
  std::vector<ExportedTriangle> triangles;
  std::vector<CVGMemoryArray2D<RGB8>> maps;
  SurfaceMesh surface;
};

std::array<double, 3> MapSample(const CVGMemoryArray2D<RGB8>& map, double u, double v) {
  // Bilinear between texel centres; v up.
  const double x = u * map.Width() - 0.5, y = (1 - v) * map.Height() - 0.5;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  std::array<double, 3> out{0, 0, 0};
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      const int cx = std::clamp(x0 + dx, 0, map.Width() - 1), cy = std::clamp(y0 + dy, 0, map.Height() - 1);
      const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
      const RGB8 p = map.GetPixel(cx, cy);
      out[0] += w * static_cast<std::uint8_t>(p.r);
      out[1] += w * static_cast<std::uint8_t>(p.g);
      out[2] += w * static_cast<std::uint8_t>(p.b);
    }
  return out;
}

// The photographs and outputs of the one main-job run the tests share.
struct MainJobRun {
  ScratchFolder folder{"tavo-main-job"};
  FrontRun run;
  fs::path output, project;
};

// The run's JSON line, its COLLADA file read back and the saved project.
void CheckOutputs(const MainJobRun& job) {
  std::printf("%s", job.run.out.c_str());
  const tooljson::Value json = tooljson::Parse(job.run.out);
  EXPECT_EQ(json["photographs"].Int(), 17);
  EXPECT_EQ(json["photographs_used"].Int(), 17);
  EXPECT_GT(json["triangles"].Int(), 500);
  EXPECT_GE(json["texture_maps"].Int(), 1);
  EXPECT_EQ(json["files"].Size(), 1u + static_cast<std::size_t>(json["texture_maps"].Int()));
  EXPECT_EQ(json["files"][0]["path"].text, job.output.string());
  for (std::size_t k = 0; k < json["files"].Size(); ++k) {
    const fs::path file = json["files"][k]["path"].text;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(json["files"][k]["bytes"].Number(), static_cast<double>(fs::file_size(file)));
  }
  for (const char* id : {"40004", "40103", "40104", "40106", "40005"})
    EXPECT_TRUE(json["seconds"].Has(id)) << id;

  // The COLLADA file is valid and reads back with its texture.
  if (SchemaAvailable()) {
    EXPECT_EQ(SchemaErrors(job.output), "");
  }
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(job.output.string(), aiProcess_Triangulate);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  unsigned faces = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    faces += mesh->mNumFaces;
    EXPECT_TRUE(mesh->HasTextureCoords(0));
    aiString name;
    ASSERT_EQ(scene->mMaterials[mesh->mMaterialIndex]->GetTexture(aiTextureType_DIFFUSE, 0, &name), AI_SUCCESS);
    const fs::path map = job.output.parent_path() / fs::path(name.C_Str()).filename();
    ASSERT_TRUE(fs::exists(map)) << map;
    EXPECT_GT(CVGImageIO::Load(map).Width(), 0);
  }
  EXPECT_EQ(faces, static_cast<unsigned>(json["triangles"].Int()));

  const SavedProject project = OpenProject(job.project);
  EXPECT_EQ(project.photographs, 17);
  EXPECT_EQ(project.solved, 17);
  EXPECT_TRUE(project.textured);
}

// The saved model against the true mesh, and the exported positions
// against the saved model.
void CheckGeometry(const MainJobRun& job) {
  const Truth& truth = ExampleTruth();
  const SavedProject project = OpenProject(job.project);
  ASSERT_FALSE(project.model.triangles.empty());
  std::vector<double> distances = SymmetricDistances(project.model, truth.surface);
  double mean = 0;
  for (double d : distances) mean += d;
  mean /= static_cast<double>(distances.size());
  std::sort(distances.begin(), distances.end());
  const double p95 = distances[distances.size() * 95 / 100];
  std::printf("surface distance: mean %.5f, 95th percentile %.5f mat units; diagonal %.4f (%.2f %%, %.2f %%)\n",
              mean, p95, truth.diagonal, 100 * mean / truth.diagonal, 100 * p95 / truth.diagonal);
  EXPECT_LE(mean, 0.02 * truth.diagonal);
  EXPECT_LE(p95, 0.05 * truth.diagonal);

  // The exported positions are the saved model's, in the writer's frame.
  const std::vector<double> written = ColladaPositions(job.output);
  ASSERT_EQ(written.size(), 3 * project.model.vertices.size());
  double worst = 0;
  for (std::size_t i = 0; i < project.model.vertices.size(); ++i) {
    const Point3 p = FromCollada(&written[3 * i], project.matUnitsMM);
    const Point3 d = surfacesamples::Sub(p, project.model.vertices[i]);
    worst = std::max(worst, std::sqrt(surfacesamples::Dot(d, d)));
  }
  EXPECT_LE(worst, 0.001 * truth.diagonal);
}

// The exported texture against the true texture where the photographs see
// the surface.
void CheckTexture(const MainJobRun& job) {
  const Truth& truth = ExampleTruth();
  const SavedProject project = OpenProject(job.project);

  // The exported triangles in the world frame, with their maps.
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(job.output.string(), aiProcess_Triangulate);
  ASSERT_NE(scene, nullptr);
  ExportedModel model;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    aiString name;
    scene->mMaterials[mesh->mMaterialIndex]->GetTexture(aiTextureType_DIFFUSE, 0, &name);
    model.maps.emplace_back(CVGImageIO::Load(job.output.parent_path() / fs::path(name.C_Str()).filename()));
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) continue;
      ExportedTriangle t{};
      t.map = static_cast<int>(model.maps.size()) - 1;
      std::array<int, 3> index{};
      for (int k = 0; k < 3; ++k) {
        const aiVector3D& p = mesh->mVertices[face.mIndices[k]];
        const double xyz[3] = {p.x, p.y, p.z};
        t.corners[k] = FromCollada(xyz, project.matUnitsMM);
        t.uv[k] = {mesh->mTextureCoords[0][face.mIndices[k]].x, mesh->mTextureCoords[0][face.mIndices[k]].y};
        model.surface.vertices.push_back(t.corners[k]);
        index[k] = static_cast<int>(model.surface.vertices.size()) - 1;
      }
      model.surface.triangles.push_back(index);
      model.triangles.push_back(t);
    }
  }
  ASSERT_FALSE(model.triangles.empty());

  // Which true triangles each photograph sees: a z-buffer of the true mesh
  // through the true cameras (pixel centres at integers, the buffer's at
  // half-integers). A sample counts as seen where the buffer holds its
  // triangle or one sharing a corner with it.
  const auto& mesh = truth.figure.mesh;
  std::vector<std::set<int>> cornerTriangles(mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i)
    for (int k = 0; k < 3; ++k) cornerTriangles[static_cast<std::size_t>(mesh.triangles[i][k])].insert(static_cast<int>(i));
  std::vector<CpuZBuffer> buffers;
  for (const matfixture::Camera& c : truth.cameras) {
    CpuZBuffer buffer(640, 480);
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
      CpuWindowTriangle w{};
      bool front = true;
      for (int k = 0; k < 3; ++k) {
        const auto& X = mesh.vertices[static_cast<std::size_t>(mesh.triangles[i][k])];
        double x[3];
        for (int r = 0; r < 3; ++r) x[r] = c.R[3 * r] * X[0] + c.R[3 * r + 1] * X[1] + c.R[3 * r + 2] * X[2] + c.t[r];
        if (x[2] <= 0) front = false;
        // The fixture cameras' image axes run against their x and y.
        w.x[k] = -c.fx * x[0] / x[2] + c.x0 + 0.5;
        w.y[k] = -c.fy * x[1] / x[2] + c.y0 + 0.5;
        w.w[k] = x[2];
      }
      if (front) buffer.Draw(w, static_cast<int>(i));
    }
    buffers.push_back(std::move(buffer));
  }
  auto seenBy = [&](const SurfaceSample& s) {
    std::set<int> near;
    for (int k = 0; k < 3; ++k)
      for (int t : cornerTriangles[static_cast<std::size_t>(mesh.triangles[static_cast<std::size_t>(s.triangle)][k])])
        near.insert(t);
    int views = 0;
    for (std::size_t v = 0; v < truth.cameras.size(); ++v) {
      std::array<double, 2> uv{};
      if (!matfixture::ProjectPoint(truth.cameras[v], s.point, uv)) continue;
      const int c = static_cast<int>(std::lround(uv[0])), r = static_cast<int>(std::lround(uv[1]));
      if (c < 0 || r < 0 || c >= 640 || r >= 480) continue;
      if (near.count(buffers[v].At(c, r))) ++views;
    }
    return views;
  };

  // 2000 samples of the true surface seen by three photographs or more: the
  // true colour, the checker's other colour at the same place, and the
  // exported colour through the nearest exported triangle.
  struct Compared {
    std::array<double, 3> truth, other, exported;
    int square;
  };
  std::vector<Compared> compared;
  const matfixture::MeshTexture& texture = *truth.figure.texture;
  std::uint64_t seed = 1;
  while (compared.size() < 2000 && seed < 200) {
    for (const SurfaceSample& s : SampleWithTriangles(truth.surface, 500, seed++)) {
      if (compared.size() >= 2000) break;
      if (seenBy(s) < 3) continue;
      const auto& corners = texture.corners[static_cast<std::size_t>(s.triangle)];
      double u = 0, v = 0;
      for (int k = 0; k < 3; ++k) u += s.weights[k] * corners[k][0], v += s.weights[k] * corners[k][1];
      const surfacesamples::Nearest nearest = surfacesamples::NearestOnMesh(s.point, model.surface);
      const ExportedTriangle& t = model.triangles[static_cast<std::size_t>(nearest.triangle)];
      const auto w = surfacesamples::Barycentric(nearest.point, t.corners[0], t.corners[1], t.corners[2]);
      const double eu = w[0] * t.uv[0][0] + w[1] * t.uv[1][0] + w[2] * t.uv[2][0];
      const double ev = w[0] * t.uv[0][1] + w[1] * t.uv[1][1] + w[2] * t.uv[2][1];
      Compared c;
      c.truth = texture.Sample(u, v);
      c.other = texture.Sample(u + 1.0 / kCheckerAround, v);
      c.exported = MapSample(model.maps[static_cast<std::size_t>(t.map)], eu, ev);
      c.square = static_cast<int>(std::floor(u * kCheckerAround)) * 100 + static_cast<int>(std::floor(v * kCheckerUp));
      compared.push_back(c);
    }
  }
  ASSERT_EQ(compared.size(), 2000u);
  std::array<double, 3> gain{}, error{};
  for (int ch = 0; ch < 3; ++ch) {
    double te = 0, ee = 0;
    for (const Compared& c : compared) te += c.truth[ch] * c.exported[ch], ee += c.exported[ch] * c.exported[ch];
    gain[ch] = ee > 0 ? te / ee : 1;
    for (const Compared& c : compared) error[ch] += std::abs(gain[ch] * c.exported[ch] - c.truth[ch]);
    error[ch] /= static_cast<double>(compared.size());
  }
  std::map<int, std::array<int, 2>> squares;  // right, wrong
  for (const Compared& c : compared) {
    double toTruth = 0, toOther = 0;
    for (int ch = 0; ch < 3; ++ch) {
      toTruth += std::abs(gain[ch] * c.exported[ch] - c.truth[ch]);
      toOther += std::abs(gain[ch] * c.exported[ch] - c.other[ch]);
    }
    ++squares[c.square][toTruth <= toOther ? 0 : 1];
  }
  int toldApart = 0;
  for (const auto& [square, votes] : squares)
    if (votes[0] > votes[1]) ++toldApart;
  const double share = static_cast<double>(toldApart) / static_cast<double>(squares.size());
  std::printf("texture: gains %.3f %.3f %.3f, mean absolute error %.2f %.2f %.2f levels; checker squares told "
              "apart %d of %zu (%.1f %%)\n",
              gain[0], gain[1], gain[2], error[0], error[1], error[2], toldApart, squares.size(), 100 * share);
  for (int ch = 0; ch < 3; ++ch) EXPECT_LE(error[ch], 20.0) << "channel " << ch;
  EXPECT_GE(share, 0.9);
}

// The command line of scripts/run on the bundled example, against the test
// build's program: one run on eight threads, then its outputs against the
// truth; a second run on one thread saves the same project and exports the
// same files, byte for byte (the COLLADA file's times aside). The
// photographs lie beside the saved project and are named from the run's
// working folder, another folder: the project names them by name, so that
// a copy of the folder opens anywhere with the copy's photographs.
TEST(MainJob, MakesTheTexturedModelOfTheExampleCloseToItsTruth) {
  MainJobRun job;
  job.output = job.folder.path / "out" / "doll.dae";
  job.project = job.folder.path / "out" / "doll.zel";
  const auto makeAll = [&](int threads) {
    fs::create_directories(job.folder.path / "out");
    std::string command = "cd " + Quoted(job.folder.path) + " && TMPDIR=" + Quoted(job.folder.path / "tmp") +
                          " TAVO_THREADS=" + std::to_string(threads) + " " + std::string(TAVO_TAVO3D) +
                          " --make-all out/doll.dae --save out/doll.zel";
    for (const fs::path& p : ExamplePhotographs()) {
      fs::copy_file(p, job.folder.path / "out" / p.filename());
      command += " " + Quoted("out/" + p.filename().string());
    }
    return RunFront(command, job.folder.path, 0, false);
  };
  fs::create_directories(job.folder.path / "tmp");
  job.run = makeAll(8);
  ASSERT_EQ(job.run.status, 0) << job.run.err;
  // A run without a user leaves no model history.
  EXPECT_EQ(HistoryFiles(job.folder.path / "tmp"), std::vector<fs::path>{});
  {
    SCOPED_TRACE("one thread");
    const fs::path eight = job.folder.path / "eight";
    fs::rename(job.folder.path / "out", eight);
    const FrontRun one = makeAll(1);
    ASSERT_EQ(one.status, 0) << one.err;
    // Each photograph is read, located and masked once, whether the work is
    // done ahead on the pool or in turn.
    for (const FrontRun* run : std::initializer_list<const FrontRun*>{&job.run, &one}) {
      const tooljson::Value work = tooljson::Parse(run->out)["work"];
      EXPECT_EQ(work["photograph_reads"].Int(), 17);
      EXPECT_EQ(work["mat_searches"].Int(), 17);
      EXPECT_EQ(work["masks"].Int(), 17);
    }
    EXPECT_TRUE(ReadFileText(job.project) == ReadFileText(eight / "doll.zel"));
    EXPECT_TRUE(ReadFileText(job.folder.path / "out" / "doll.jpg") == ReadFileText(eight / "doll.jpg"));
    EXPECT_TRUE(WithoutTimes(ReadFileText(job.output)) == WithoutTimes(ReadFileText(eight / "doll.dae")));
  }
  {
    SCOPED_TRACE("a copy elsewhere");
    const fs::path copy = job.folder.path / "far away";
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(job.folder.path / "eight"))
      fs::copy_file(entry.path(), copy / entry.path().filename());
    fs::remove_all(job.folder.path / "eight");
    ZEL engine;
    ZELInstallTextureStage(engine.Data());
    ASSERT_NO_THROW(engine.LoadProject(copy / "doll.zel"));
    ASSERT_EQ(engine.GetImageCount(), 17);
    for (int i = 0; i < 17; ++i) {
      const std::string name = ExamplePhotographs()[static_cast<std::size_t>(i)].filename().string();
      EXPECT_EQ(TextOf(engine.GetImagePath(i)), name);
      EXPECT_EQ(fs::path(TextOf(engine.GetImageFile(i))), copy / name);
    }
    EXPECT_NO_THROW(engine.LoadImage(0));
  }
  {
    SCOPED_TRACE("outputs");
    CheckOutputs(job);
  }
  {
    SCOPED_TRACE("geometry");
    CheckGeometry(job);
  }
  {
    SCOPED_TRACE("texture");
    CheckTexture(job);
  }
}

TEST(MainJob, FlatPhotographsFailWithoutOutputAndUsageErrorsExitWithTwo) {
  ScratchFolder folder{"tavo-main-job-fail"};
  std::string photographs;
  CVGMemoryArray2D<RGB8> grey(640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) grey.SetPixel(x, y, RGB8(128, 128, 128));
  for (int n = 1; n <= 3; ++n) {
    const fs::path p = folder.path / ("grey" + std::to_string(n) + ".jpg");
    CVGImageIO::Save(grey, p, 90);
    photographs += " " + Quoted(p);
  }
  const fs::path output = folder.path / "grey.dae";
  const FrontRun failed = RunFront("--make-all " + Quoted(output) + photographs, folder.path);
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_TRUE(failed.err.find("Failed to find calibration mat pattern") != std::string::npos ||
              failed.err.find("insufficient") != std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("make-all failed"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(folder.path / "grey.jpg"));

  const std::vector<std::string> usageErrors{"--make-all " + Quoted(folder.path / "x.dae"),
                                             "--make-all " + Quoted(folder.path / "x.obj") + photographs,
                                             "--make-all", "--make-all --frobnicate " + Quoted(output) + photographs};
  for (const std::string& arguments : usageErrors) {
    const FrontRun usage = RunFront(arguments, folder.path);
    EXPECT_EQ(usage.status, 2) << arguments;
    EXPECT_NE(usage.err.find("usage: tavo3d"), std::string::npos) << arguments << ": " << usage.err;
  }
}

// A case of the front that must fail: its arguments, and the file that the
// message names with what it says of it.
struct FailingRun {
  const char* name;
  std::string arguments;
  fs::path file;
  std::string cause;
};

// Each run ends with status 1, the file and the cause on the error stream
// (the photograph's message without its question, the refusal, the
// export's error name it and say why), no output and no output file, and no
// wait on a pipe. environment: variables set for the runs ("NAME=value ...").
void ExpectFailures(const std::vector<FailingRun>& cases, const fs::path& folder, const fs::path& output,
                    const std::string& environment = "") {
  for (const FailingRun& c : cases) {
    SCOPED_TRACE(c.name);
    const FrontRun run =
        RunFront(environment + " timeout 300 " + std::string(TAVO_TAVO3D) + " " + c.arguments, folder, 0, false);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::size_t failed = run.err.find("make-all failed: ");
    ASSERT_NE(failed, std::string::npos) << run.err;
    // A failure asks nothing: the missing photograph's question is left out.
    EXPECT_EQ(run.err.find("Do you want", failed), std::string::npos) << run.err;
    const std::size_t named = run.err.find(c.file.string());
    ASSERT_NE(named, std::string::npos) << "the file is not named: " << run.err;
    EXPECT_NE(run.err.find(c.cause, named), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(output));
  }
}

// The front on photographs it cannot use: status 1, the file and the cause.
TEST(MainJob, BadInputsAndTargetsEndWithTheFileAndTheCause) {
  ScratchFolder folder{"tavo-main-job-causes"};
  const fs::path output = folder.path / "out.dae";
  const std::string good = " " + Quoted(kExample / "doll_00001.jpg");
  std::vector<FailingRun> cases;
  auto photograph = [&](const char* name, const std::string& cause) {
    const fs::path path = folder.path / name;
    cases.push_back({name, "--make-all " + Quoted(output) + good + " " + Quoted(path), path, cause});
    return path;
  };
  photograph("missing.jpg", "Could not open file: No such file or directory");
  std::ofstream(photograph("text.jpg", "Could not decode JPEG file: Not a JPEG file").string()) << "hello there\n";
  fs::create_directory(photograph("folder.jpg", "Could not open file: is a directory"));
  ASSERT_EQ(::mkfifo(photograph("pipe.jpg", "Could not open file: not a regular file").c_str(), 0600), 0);
  {
    // A PNG of 69 bytes declaring 20000 x 20000 pixels: its header, a short
    // data chunk and its end.
    const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x4e\x20\x00\x00\x4e\x20"
        "\x08\x02\x00\x00\x00\x6c\x12\xd1\x6e\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x60\xa0\x3d\x00"
        "\x00\x00\x64\x00\x01\x86\x64\x3c\x35\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        69);
    std::ofstream(photograph("huge.png", "image of 20000 x 20000 pixels exceeds the limit").string(), std::ios::binary)
        << png;
  }
  ExpectFailures(cases, folder.path, output);
}

// Targets on a read-only file system are refused before the run; a full
// disk is met at the export, after a run on five photographs, whose project
// is saved all the same where there is room. The old targets stay whole, and
// the runs leave no model history.
TEST(MainJob, AReadOnlyFileSystemAndAFullDiskEndWithTheFileAndTheCause) {
  ScratchFolder folder{"tavo-main-job-mounts"};
  const fs::path disk = folder.path / "disk", readOnly = folder.path / "read-only";
  ScratchMount full(disk, "size=256k");
  if (!full.Mounted()) GTEST_SKIP() << "no file system can be mounted here (" << full.Error() << ")";
  ScratchMount locked(readOnly, "size=64k");
  ASSERT_TRUE(locked.Mounted()) << locked.Error();
  const fs::path output = folder.path / "out.dae";
  const std::string good = " " + Quoted(kExample / "doll_00001.jpg");
  std::ofstream((readOnly / "old.dae").string()) << "old";
  ASSERT_TRUE(locked.MakeReadOnly()) << locked.Error();
  std::ofstream((disk / "old.dae").string()) << "old";
  std::string five;
  for (int n : {1, 4, 7, 10, 13}) five += " " + Quoted(ExamplePhotographs()[static_cast<std::size_t>(n - 1)]);
  const fs::path tmp = folder.path / "tmp", saved = folder.path / "saved.zel";
  fs::create_directories(tmp);
  const std::vector<FailingRun> cases{
      {"read-only output", "--make-all " + Quoted(readOnly / "old.dae") + good, readOnly / "old.dae", std::strerror(EROFS)},
      {"read-only project", "--make-all " + Quoted(output) + " --save " + Quoted(readOnly / "p.zel") + good,
       readOnly / "p.zel", std::strerror(EROFS)},
      {"full disk", "--make-all " + Quoted(disk / "old.dae") + " --save " + Quoted(saved) + five, disk / "old.dae",
       "Error exporting model\nfailed to write COLLADA: " + (disk / "old.dae").string() + ": " + std::strerror(ENOSPC) +
           "\ntavo3d: the project was saved to " + saved.string() + "\n"}};
  ExpectFailures(cases, folder.path, output, "TMPDIR=" + Quoted(tmp));
  EXPECT_EQ(ReadFileText(readOnly / "old.dae"), "old");
  EXPECT_EQ(ReadFileText(disk / "old.dae"), "old");
  // The project holds the run's work: the photographs, their cameras and
  // the model.
  const SavedProject project = OpenProject(saved);
  EXPECT_TRUE(project.opened);
  EXPECT_EQ(project.photographs, 5);
  EXPECT_GE(project.solved, 3);
  EXPECT_FALSE(project.model.triangles.empty());
  EXPECT_EQ(HistoryFiles(tmp), std::vector<fs::path>{});
}

// A termination request ends a run in any stage within seconds, with status
// 1 and the run's own last line, and leaves no partial output nor a
// temporary beside it, nor the run's model history (there is one from the
// optimisation on). The request comes when the stage's mark is traced (and
// a moment later where the stage is long enough). A run killed in the
// optimisation leaves its history, which is never offered to a window's
// start and goes at the next start.
TEST(MainJob, ATerminationRequestEndsTheRunInEachStage) {
  ScratchFolder folder{"tavo-main-job-signals"};
  TraceListener trace((folder.path / "trace").string());
  ASSERT_TRUE(trace.Bound());
  const struct {
    const char* name;
    std::string mark;
    int delayMs;
    bool history;  // the run has a model history by then
    int signal;
  } stages[] = {
      {"adding and locating", "make-all: command 40004 begins", 200, false, SIGTERM},
      {"masking", "make-all: command 40103 begins", 200, false, SIGTERM},
      {"wireframe", "make-all: command 40104 begins", 300, false, SIGTERM},
      {"optimisation", "SMOOTHING MESH!", 0, true, SIGTERM},
      {"optimisation, killed", "SMOOTHING MESH!", 0, true, SIGKILL},
      {"texture", "make-all: command 40106 begins", 300, true, SIGTERM},
      {"export", "make-all: command 40005 begins", 0, true, SIGTERM},
  };
  const fs::path out = folder.path / "out", errors = folder.path / "stderr.txt", tmp = folder.path / "tmp";
  fs::create_directories(tmp);
  std::vector<std::string> arguments{TAVO_TAVO3D, "--make-all", (out / "model.dae").string()};
  for (int n : {1, 7, 13}) arguments.push_back(ExamplePhotographs()[static_cast<std::size_t>(n - 1)].string());
  std::vector<fs::path> killedLeft;
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.name);
    fs::create_directories(out);
    const pid_t pid = spawned::Start(arguments, {"TAVO_TRACE=" + trace.Path(), "TMPDIR=" + tmp.string()}, errors);
    ASSERT_GT(pid, 0);
    if (!trace.WaitFor(stage.mark, std::chrono::minutes(3), [pid] { return !spawned::Running(pid); })) {
      spawned::WaitExit(pid, std::chrono::seconds(1));
      ADD_FAILURE() << "the run never came to \"" << stage.mark << "\": " << ReadFileText(errors);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(stage.delayMs));
    // The start swept what the killed run before it left.
    for (const fs::path& file : killedLeft) EXPECT_FALSE(fs::exists(file)) << file;
    killedLeft.clear();
    const std::size_t history = HistoryFiles(tmp).size();
    const auto began = std::chrono::steady_clock::now();
    ::kill(pid, stage.signal);
    const std::optional<int> status = spawned::WaitExit(pid, std::chrono::seconds(5));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    ASSERT_TRUE(status.has_value()) << "the run did not end within 5 s";
    std::printf("%s: ended %lld ms after the request; %zu history files then, %zu after\n", stage.name,
                static_cast<long long>(took.count()), history, HistoryFiles(tmp).size());
    if (stage.history) {
      EXPECT_GT(history, 0u);
    }
    if (stage.signal == SIGKILL) {
      // What a kill leaves is not offered as the history of a crashed
      // window.
      killedLeft = HistoryFiles(tmp);
      EXPECT_FALSE(killedLeft.empty());
      const char* previous = std::getenv("TMPDIR");
      const std::string kept = previous ? previous : "";
      ::setenv("TMPDIR", tmp.c_str(), 1);
      EXPECT_FALSE(HasLeftoverUndoFiles());
      if (previous)
        ::setenv("TMPDIR", kept.c_str(), 1);
      else
        ::unsetenv("TMPDIR");
      fs::remove_all(out);
      continue;
    }
    EXPECT_EQ(*status, 1);
    const std::string told = ReadFileText(errors);
    EXPECT_NE(told.find("tavo3d: make-all failed: the run was ended by SIGTERM\n"), std::string::npos) << told;
    EXPECT_EQ(HistoryFiles(tmp), std::vector<fs::path>{});
    // An export met by the request leaves each of its files whole or none.
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "model.dae" || name == "model.jpg") << name;
    }
    fs::remove_all(out);
  }
}

// Names are bytes to the system: a folder of photographs, an OUTPUT and a
// --save name holding a byte that is not UTF-8 (Latin-1 "é") are used as
// given. The run writes exactly those names, and the saved project names
// the photographs by their own bytes.
TEST(MainJob, FileNamesThatAreNotUtf8AreWrittenAndReadAsGiven) {
  ScratchFolder folder{"tavo-main-job-bytes"};
  const fs::path photographs = folder.path / "photos\xe9";
  const fs::path out = folder.path / "out\xe9";
  fs::create_directories(photographs);
  fs::create_directories(out);
  std::vector<fs::path> copies;
  for (int n : {7, 10, 13}) {
    const fs::path original = ExamplePhotographs()[static_cast<std::size_t>(n - 1)];
    copies.push_back(photographs / ("doll\xe9" + std::to_string(n) + ".jpg"));
    fs::copy_file(original, copies.back());
  }
  const fs::path output = out / "doll\xe9.dae";
  const fs::path project = out / "doll\xe9.zel";
  std::string arguments = "--make-all " + Quoted(output) + " --save " + Quoted(project);
  for (const fs::path& p : copies) arguments += " " + Quoted(p);
  const FrontRun run = RunFront(arguments, folder.path);
  ASSERT_EQ(run.status, 0) << run.err;
  // Nothing was written under another name.
  std::vector<fs::path> written;
  for (const fs::directory_entry& entry : fs::directory_iterator(out)) written.push_back(entry.path());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<fs::path>{output, out / "doll\xe9.jpg", project}));
  const SavedProject saved = OpenProject(project);
  ASSERT_TRUE(saved.opened);
  EXPECT_EQ(saved.photographs, 3);
  EXPECT_EQ(saved.solved, 3);
  ZEL engine;
  ZELInstallTextureStage(engine.Data());
  ASSERT_NO_THROW(engine.LoadProject(project));
  ASSERT_EQ(engine.GetImageCount(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(fs::path(TextOf(engine.GetImagePath(i))), copies[static_cast<std::size_t>(i)]);
  ASSERT_NO_THROW(engine.LoadImage(2));
}

TEST(MainJob, TheCommittedExampleIsTheToolsAndItsProjectOpens) {
  ScratchFolder folder{"tavo-make-example"};
  const ToolRun made = RunTool(std::string(TAVO_MAKE_EXAMPLE) + " --only 1,17 " + Quoted(folder.path));
  ASSERT_EQ(made.status, 0) << made.out;
  for (const char* name : {"doll_00001.jpg", "doll_00017.jpg"}) {
    const CVGMemoryArray2D<RGB8> fresh(CVGImageIO::Load(folder.path / name));
    const CVGMemoryArray2D<RGB8> committed(CVGImageIO::Load(kExample / name));
    ASSERT_EQ(fresh.Width(), committed.Width());
    ASSERT_EQ(fresh.Height(), committed.Height());
    double sum = 0;
    for (int y = 0; y < fresh.Height(); ++y)
      for (int x = 0; x < fresh.Width(); ++x) {
        const RGB8 a = fresh.GetPixel(x, y), b = committed.GetPixel(x, y);
        sum += std::abs(static_cast<std::uint8_t>(a.r) - static_cast<std::uint8_t>(b.r)) +
               std::abs(static_cast<std::uint8_t>(a.g) - static_cast<std::uint8_t>(b.g)) +
               std::abs(static_cast<std::uint8_t>(a.b) - static_cast<std::uint8_t>(b.b));
      }
    EXPECT_LE(sum / (3.0 * fresh.Width() * fresh.Height()), 1.0) << name;
  }
  const SavedProject project = OpenProject(kExample / "doll.zel");
  EXPECT_EQ(project.photographs, 17);
  EXPECT_TRUE(project.textured);
}

// The shipped project names its photographs relative to itself: a copy of
// the example folder anywhere opens with the copy's photographs, and saving
// it again keeps the names.
TEST(MainJob, TheExampleProjectOpensFromACopyInAnotherFolder) {
  ScratchFolder folder{"tavo-example-copy"};
  const fs::path copy = folder.path / "somewhere else" / "Doll";
  fs::create_directories(copy);
  for (const fs::directory_entry& entry : fs::directory_iterator(kExample))
    fs::copy_file(entry.path(), copy / entry.path().filename());
  ZEL engine;
  ZELInstallTextureStage(engine.Data());
  ASSERT_NO_THROW(engine.LoadProject(copy / "doll.zel"));
  ASSERT_EQ(engine.GetImageCount(), 17);
  const auto name = [](int i) {
    char text[32];
    std::snprintf(text, sizeof text, "doll_%05d.jpg", i + 1);
    return std::string(text);
  };
  for (int i = 0; i < engine.GetImageCount(); ++i) EXPECT_EQ(TextOf(engine.GetImagePath(i)), name(i));

  // Written as read.
  engine.SaveProject(copy / "again.zel");
  ZEL again;
  ZELInstallTextureStage(again.Data());
  ASSERT_NO_THROW(again.LoadProject(copy / "again.zel"));
  ASSERT_EQ(again.GetImageCount(), 17);
  for (int i = 0; i < again.GetImageCount(); ++i) {
    EXPECT_EQ(TextOf(again.GetImagePath(i)), name(i));
    EXPECT_EQ(TextOf(again.GetSilhouettePath(i)), name(i));
  }

  // Each photograph loads from the copy, as the file there decodes.
  for (int i : {0, 16}) {
    ASSERT_NO_THROW(engine.LoadImage(i)) << name(i);
    EXPECT_EQ(TextOf(engine.GetImagePath(i)), name(i)) << "the stored path stays";
    EXPECT_EQ(fs::path(TextOf(engine.GetImageFile(i))), copy / name(i));
    const CVGMemoryArray2D<RGB8> photograph(CVGImageIO::Load(copy / name(i)));
    EXPECT_EQ(engine.Data().currentImage.Width(), photograph.Width());
    EXPECT_EQ(engine.Data().currentImage.Height(), photograph.Height());
  }
}

}  // namespace
