// merge-texture FIXTURE_DIR --map-size N [options]: merges a fixture
// folder's photographs into one texture map and writes it as PNG.
//
// The folder holds one mesh ("mesh.off" or "mesh.obj", placed by the scale
// and offset of the first mesh object of the truths, as render-fixture's
// --mesh places it) and, per view, a render-fixture truth file NAME.json
// beside its photograph NAME.png (or NAME.jpg), taken in name order. A view's
// mask is the truth's "mask" file, else the photograph's alpha; its triangle
// ids the truth's "triangle_ids" file. Relative paths in a truth are read
// from the folder when they are not found as given.
//
// The map lays the triangles out one per cell of a square grid, 2 texels
// inside each cell. Merging runs with a quick fill after every view but the
// last, then the final fill.
//
// Prints JSON: per view its subsampling factor S, blur half width P (photo
// pixels), boost and milliseconds; the final fill's milliseconds; and, when
// every truth carries triangle ids, the PSNR (dB) of the map seen again
// through the cameras, with the albedo error (mean absolute levels per
// channel over well-seen texels) when the mesh has a procedural albedo, and
// how far unseen cells end from their seen neighbours (levels, between cell
// means and across the shared edges).
// Exits with 1 when the fixture cannot be read or merged (a want of memory
// naming the map size), 2 on bad arguments.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CVGFailureCause.h"
#include "core/CVGRandom.h"
#include "engine/ZELSettings.h"
#include "imaging/CVGImageIO.h"
#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/TextureTruth.h"
#include "texture/ZELMapTexModel.h"
#include "texture/ZELTexturer.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

namespace fs = std::filesystem;

const char* const Usage =
    "usage: merge-texture FIXTURE_DIR --map-size N [options]\n"
    "  FIXTURE_DIR       a folder with mesh.off or mesh.obj and, per view, a\n"
    "                    render-fixture truth NAME.json beside its photograph\n"
    "                    NAME.png or NAME.jpg\n"
    "  --map-size N      the map's side in texels, in the range of the program's\n"
    "                    TEXTURE_MAP_SIZE (refused as a project's value outside it)\n"
    "  --out FILE.png    where the map goes (FIXTURE_DIR/texture.png)\n"
    "  --boost           texture boosting on\n"
    "  --tone            tone correction on\n"
    "  --seed N          seed of the generator (1)\n"
    "Prints JSON: per view S (subsampling factor), P (blur half width, photo\n"
    "pixels), boost and ms; the final fill's ms; the PSNR in dB of the map seen\n"
    "again through the cameras and the albedo error in levels per channel when\n"
    "the fixture carries that truth; worst_unseen_gap and worst_unseen_edge_gap,\n"
    "the levels between unseen cells and their seen neighbours (cell means; texels\n"
    "along the shared edges).\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int IntArg(const std::string& text, int lo, int hi, const char* what, const char* unit) {
  const toolargs::Range range{static_cast<double>(lo), static_cast<double>(hi), true, unit};
  const std::optional<double> v = toolargs::InRange(text, range);
  if (!v) throw UsageError(toolargs::RangeText(what, range) + ", not " + text);
  return static_cast<int>(*v);
}

std::string ReadText(const fs::path& path) {
  toolfiles::RequireInput(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path Resolve(const fs::path& folder, const std::string& named) {
  const fs::path p(named);
  if (fs::exists(p)) return p;
  if (fs::exists(folder / p)) return folder / p;
  if (fs::exists(folder / p.filename())) return folder / p.filename();
  throw std::runtime_error("cannot find " + named);
}

class FileInput : public ZELTexturerImageInputAPI {
public:
  CVGPerspectiveCameraModel GetCamera(int i) override { return cameras.at(static_cast<std::size_t>(i)); }
  CVGGenericImage2D GetMask(int i) override { return masks.at(static_cast<std::size_t>(i)); }
  CVGGenericImage2D GetColourImage(int i) override { return photos.at(static_cast<std::size_t>(i)); }

  std::vector<CVGPerspectiveCameraModel> cameras;
  std::vector<CVGGenericImage2D> photos;
  std::vector<CVGGenericImage2D> masks;  // 0 on the object
};

std::optional<matfixture::Albedo> AlbedoOf(const tooljson::Value& object) {
  const tooljson::Value* a = object.Find("albedo");
  if (a == nullptr) return std::nullopt;
  matfixture::Albedo albedo;
  const std::string kind = (*a)["kind"].text;
  if (kind == "hue_gradient") {
    albedo.kind = matfixture::Albedo::Kind::HueGradient;
    const std::vector<double> axis = (*a)["axis"].Numbers(3);
    albedo.axis = {axis[0], axis[1], axis[2]};
    albedo.period = (*a)["period"].Number();
    albedo.saturation = (*a)["saturation"].Number();
    albedo.value = (*a)["value"].Number();
  } else if (kind == "checker") {
    albedo.kind = matfixture::Albedo::Kind::Checker;
    albedo.cell = (*a)["cell"].Number();
  } else {
    return std::nullopt;
  }
  return albedo;
}

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The map's side, for a want of memory: set once it is read.
int mapSizeAsked = 0;

int Run(int argc, char** argv) {
  const toolargs::Arguments args =
      toolargs::Parse(argc, argv, Usage, {"--boost", "--tone"}, {"--map-size", "--out", "--seed"});
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 1) throw UsageError("need one FIXTURE_DIR");
  if (!args.values.count("--map-size")) throw UsageError("need --map-size N");
  std::string refusal;
  const std::optional<double> side = ZELReadSetting(ZELSettingId::TextureMapSize, args.values.at("--map-size"), refusal);
  if (!side) throw UsageError("--map-size: " + refusal);
  const int mapSize = static_cast<int>(*side);
  mapSizeAsked = mapSize;
  const int seed = args.values.count("--seed") ? IntArg(args.values.at("--seed"), 0, 2147483647, "--seed", "") : 1;
  const fs::path folder = args.positional[0];
  if (!fs::is_directory(folder)) throw std::runtime_error("no folder " + folder.string());
  const fs::path outPath = args.values.count("--out") ? fs::path(args.values.at("--out")) : folder / "texture.png";
  if (outPath.extension() != ".png") throw UsageError("--out must name a .png file");
  toolfiles::RequireOutput(outPath);

  fs::path meshFile;
  std::vector<fs::path> truths;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "mesh.off" || name == "mesh.obj") meshFile = entry.path();
    else if (entry.path().extension() == ".json") truths.push_back(entry.path());
  }
  if (meshFile.empty()) throw std::runtime_error("no mesh.off or mesh.obj in " + folder.string());
  if (truths.empty()) throw std::runtime_error("no truth files in " + folder.string());
  std::sort(truths.begin(), truths.end());

  FileInput input;
  std::vector<texturetruth::View> truthViews;
  bool allIds = true;
  double scale = 1, offset[3] = {0, 0, 0};
  std::optional<matfixture::Albedo> albedo;
  for (std::size_t v = 0; v < truths.size(); ++v) {
    const fs::path& file = truths[v];
    const tooljson::Value truth = tooljson::Parse(ReadText(file));
    const tooljson::Value& K = truth["K"];
    double R[9], t[3];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) R[r + 3 * c] = truth["R"][static_cast<std::size_t>(r)][static_cast<std::size_t>(c)].Number();
      t[r] = truth["t"][static_cast<std::size_t>(r)].Number();
    }
    const CVGPerspectiveCameraModel camera(CVGEuclideanTransformation3D(R, t),
                                           CVGIntrinsicMatrix(K[0][0].Number(), K[1][1].Number(), K[0][2].Number(), K[1][2].Number()));
    if (v == 0 && truth.Has("objects")) {
      const tooljson::Value& objects = truth["objects"];
      for (std::size_t i = 0; i < objects.Size(); ++i)
        if (objects[i]["type"].text == "mesh") {
          scale = objects[i]["scale"].Number();
          const std::vector<double> o = objects[i]["offset"].Numbers(3);
          offset[0] = o[0], offset[1] = o[1], offset[2] = o[2];
          albedo = AlbedoOf(objects[i]);
          break;
        }
    }
    fs::path photoPath = file;
    photoPath.replace_extension(".png");
    if (!fs::exists(photoPath)) photoPath.replace_extension(".jpg");
    if (!fs::exists(photoPath)) throw std::runtime_error("no photograph beside " + file.string());
    CVGGenericImage2D photo, alpha;
    if (photoPath.extension() == ".png") CVGImageIO::LoadPNG(photoPath, photo, alpha);
    else photo = CVGImageIO::Load(photoPath);
    CVGMemoryArray2D<char> mask;
    if (truth.Has("mask")) {
      const CVGMemoryArray2D<char> stored(CVGImageIO::Load(Resolve(folder, truth["mask"].text)));
      mask = CVGMemoryArray2D<char>(stored.Width(), stored.Height());
      auto* m = mask.begin();
      const auto* s = stored.cbegin();
      for (std::size_t i = 0; i < static_cast<std::size_t>(stored.Width()) * stored.Height(); ++i) m[i].value = s[i].value ? 0 : 1;
    } else if (alpha.HasBody()) {
      const CVGMemoryArray2D<char> a(alpha);
      mask = CVGMemoryArray2D<char>(a.Width(), a.Height());
      auto* m = mask.begin();
      const auto* s = a.cbegin();
      for (std::size_t i = 0; i < static_cast<std::size_t>(a.Width()) * a.Height(); ++i) m[i].value = s[i].value ? 0 : 1;
    }
    input.cameras.push_back(camera);
    input.photos.push_back(photo);
    input.masks.push_back(mask.Width() > 0 ? CVGGenericImage2D(mask) : CVGGenericImage2D());
    texturetruth::View view{camera, texturetruth::RGBImage(photo), mask, {}};
    if (truth.Has("triangle_ids")) view.ids = matfixture::ReadTriangleIds(Resolve(folder, truth["triangle_ids"].text));
    else allIds = false;
    truthViews.push_back(view);
  }

  matfixture::Mesh mesh = matfixture::ReadMesh(meshFile);
  for (auto& p : mesh.vertices)
    for (int k = 0; k < 3; ++k) p[static_cast<std::size_t>(k)] = p[static_cast<std::size_t>(k)] * scale + offset[k];
  hvector<ZELFloatVector3> vertices;
  for (const auto& p : mesh.vertices)
    vertices.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  hvector<ZELSimpleTriangle> triangles;
  for (const auto& t : mesh.triangles) triangles.push_back({t[0], t[1], t[2]});
  const ZELArrayTriangulation surface(vertices, triangles);
  const texturetruth::Layout layout = texturetruth::GridLayout(surface.GetTriangleCount(), mapSize);

  std::vector<int> views(truths.size());
  for (std::size_t i = 0; i < views.size(); ++i) views[i] = static_cast<int>(i);
  CVGRandom::Seed(static_cast<std::uint32_t>(seed));
  ZELTexturer texturer(&input, views.data(), views.data() + views.size(), &surface, mapSize, args.flags.count("--tone") > 0,
                       25, args.flags.count("--boost") > 0);
  ZELTexturer::TargetList targets;
  targets.push_back(new ZELSTLMapTexModel(mapSize, mapSize, layout.corners));
  texturer.SetTextureModels(targets);
  if (!texturer.BuildTextures()) throw std::runtime_error("nothing to merge");

  using tooljson::Number;
  std::string out = "{\"units\":\"S subsampling factor, P blur half width in photograph pixels, times in ms, "
                    "psnr in dB, albedo_error in levels per channel\"";
  out += ",\"map_size\":" + std::to_string(mapSize) + ",\"triangles\":" + std::to_string(surface.GetTriangleCount());
  out += ",\"views\":[";
  bool more = true;
  for (std::size_t i = 0; more; ++i) {
    const auto start = std::chrono::steady_clock::now();
    more = texturer.MergeImages();
    const double mergeMs = Ms(start);
    const auto fillStart = std::chrono::steady_clock::now();
    if (more) texturer.InterpolateTextureMap(false);
    const ZELTexturer::MergeRecord& r = texturer.LastMerge();
    out += i ? "," : "";
    out += "{\"file\":" + tooljson::String(truths[i].filename().string()) + ",\"S\":" + std::to_string(r.subsampling) +
           ",\"P\":" + std::to_string(r.halfWidth) + ",\"boost\":" + std::to_string(r.boost) +
           ",\"empty\":" + (r.empty ? "true" : "false") + ",\"ms\":" + Number(mergeMs) +
           ",\"quick_fill_ms\":" + Number(more ? Ms(fillStart) : 0.0) + "}";
  }
  const auto finalStart = std::chrono::steady_clock::now();
  texturer.InterpolateTextureMap(true);
  out += "],\"final_fill_ms\":" + Number(Ms(finalStart));
  const ZELTexturer::RGBImage map = texturer.GetTextureMaps().at(0);

  // The image writer replaces the file atomically: a failed save leaves an
  // older map whole, and a read-only one is refused.
  CVGImageIO::Save(map, outPath, 100);
  out += ",\"map\":" + tooljson::String(outPath.string());

  if (allIds) {
    const texturetruth::Figures f = texturetruth::Measure(mesh, layout, truthViews, albedo, map);
    out += ",\"psnr\":" + Number(f.psnr) + ",\"psnr_pixels\":" + std::to_string(f.psnrPixels);
    if (albedo) out += ",\"albedo_error\":" + Number(f.albedoError);
    out += ",\"stuck_cells\":" + std::to_string(f.stuckCells) + ",\"worst_unseen_gap\":" + Number(f.worstUnseen) +
           ",\"worst_unseen_edge_gap\":" + Number(f.worstUnseenEdge);
  }
  out += "}\n";
  std::fputs(out.c_str(), stdout);
  return std::fflush(stdout) != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = Run(argc, argv);
    ReleaseGLCanvas();
    return status;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "merge-texture: %s\n%s", e.what(), Usage);
    return 2;
  } catch (const std::exception& e) {
    const std::string side = std::to_string(mapSizeAsked);
    const bool sized = mapSizeAsked > 0;
    std::fprintf(stderr, "merge-texture: %s\n",
                 CVGFailureCause(e, sized ? "a texture map of " + side + " by " + side + " texels" : "",
                                 sized ? "a smaller map size (--map-size)" : "")
                     .c_str());
    return 1;
  }
}
