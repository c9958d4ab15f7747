// texture-patches MESH [--map-size N | --target-area A] [--pad P]: cuts a
// mesh (OFF or OBJ) into texture patches packed on a square map and prints
// one JSON object: the triangle, patch and isolated-triangle counts, the map
// side, the fill of the map by tiles, the cumulative compactness (patch area
// over box area), and per patch its size (triangles), basis (indices of its
// u and v axes among the directions), tile (lower x, upper x, upper y,
// lower y) and whether the tile was transposed. Lengths of the map and tiles
// are texels; the texel box of a tile lies pad texels inside it.
//
// Without --target-area the map side is fixed (default 768) and the tiles are
// scaled to fit it; with it the side is estimated so that the patches cover
// about A texels, and held to the range of the program's TEXTURE_MAP_SIZE as
// a map side given is. Exits with 1 when the mesh cannot be read or cut (a
// want of memory naming the map size; a map that the target area cannot
// give, or one it gives outside that range, naming --target-area), 2 on bad
// arguments.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/CVGException.h"
#include "core/CVGFailureCause.h"
#include "engine/ZELSettings.h"
#include "mesh/ZELArrayTriangulation.h"
#include "texture/ZELPatchGenerator.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"
#include "tests/support/MatFixture.h"

namespace {

const char* const Usage =
    "usage: texture-patches MESH [--map-size N | --target-area A] [--pad P]\n"
    "  MESH           an OFF or OBJ triangle mesh\n"
    "  --map-size N   fixed map side in texels, in the range of the program's\n"
    "                 TEXTURE_MAP_SIZE (default 768)\n"
    "  --target-area A  wanted texel area of the patches; the map side is estimated,\n"
    "                 and held to the range of the program's TEXTURE_MAP_SIZE\n"
    "  --pad P        border in texels around each patch inside its tile, 0 to 1000 (default 1.5)\n"
    "Prints JSON; map, tile and pad figures are texels.\n";

int Refuse(const std::string& why) {
  std::fprintf(stderr, "texture-patches: %s\n%s", why.c_str(), Usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int mapSize = 768;
  double targetArea = 0.0, pad = 1.5;
  bool haveMap = false, haveArea = false;
  std::string areaText;  // --target-area as given
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    }
    if (arg == "--map-size" || arg == "--target-area" || arg == "--pad") {
      if (i + 1 >= argc) return Refuse(std::string(arg) + " needs a value");
      const std::string_view value = argv[++i];
      // The map side is the engine's texture map size.
      if (arg == "--map-size") {
        std::string refusal;
        const std::optional<double> side = ZELReadSetting(ZELSettingId::TextureMapSize, value, refusal);
        if (!side) return Refuse("--map-size: " + refusal);
        mapSize = static_cast<int>(*side);
        haveMap = true;
        continue;
      }
      const toolargs::Range range =
          arg == "--target-area" ? toolargs::Range{0, std::numeric_limits<double>::infinity(), false, "square texels", true}
                                 : toolargs::Range{0, 1000, false, "texels"};
      const std::optional<double> number = toolargs::InRange(value, range);
      if (!number) return Refuse(toolargs::RangeText(arg, range));
      if (arg == "--target-area") {
        targetArea = *number;
        areaText = value;
        haveArea = true;
      } else {
        pad = *number;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Refuse("unknown option " + std::string(arg));
    } else if (file.empty()) {
      file = arg;
    } else {
      return Refuse("more than one mesh");
    }
  }
  if (file.empty()) return Refuse("no mesh");
  if (haveMap && haveArea) return Refuse("--map-size and --target-area exclude each other");

  ZELPatchGenerator g;
  // What the failure of a run with a target area is told with.
  const std::string areaNamed = haveArea ? "--target-area " + areaText + ": " : std::string();
  try {
    toolfiles::RequireInput(file);
    const matfixture::Mesh mesh = matfixture::ReadMesh(file);
    hvector<ZELFloatVector3> vertices;
    hvector<ZELSimpleTriangle> triangles;
    for (const auto& v : mesh.vertices)
      vertices.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
    for (const auto& t : mesh.triangles) triangles.push_back({t[0], t[1], t[2]});
    const ZELArrayTriangulation triangulation(vertices, triangles);
    g.mapSize = mapSize;
    g.targetArea = targetArea;
    g.pad = pad;
    try {
      if (!g.Generate(triangulation)) throw std::runtime_error("cancelled");
    } catch (const CVGException& e) {
      // A map the target area cannot give (a side too large to count, or
      // too small for the tiles) is the option's.
      throw std::runtime_error(areaNamed + e.what());
    }
    // The estimated side is the engine's texture map size, held to its row.
    if (haveArea) ZELCheckSetting(ZELSettingId::TextureMapSize, g.mapSize);
  } catch (const ZELSettingRefusal& e) {
    std::fprintf(stderr, "texture-patches: %s: %sthe map side estimated from it: %s\n", file.c_str(), areaNamed.c_str(),
                 e.what());
    return 1;
  } catch (const std::bad_alloc& e) {
    // The map side that was asked for, or the one estimated for the area.
    const std::string side = std::to_string(g.mapSize);
    std::fprintf(stderr, "texture-patches: %s: %s\n", file.c_str(),
                 CVGFailureCause(e, "the patches of a map of " + side + " by " + side + " texels",
                                 haveArea ? "a smaller target area (--target-area)" : "a smaller map size (--map-size)")
                     .c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "texture-patches: %s\n", toolfiles::Naming(file, e).c_str());
    return 1;
  }

  double tileArea = 0.0;
  std::string patches;
  for (std::size_t p = 0; p < g.patchSizes.size(); ++p) {
    const ZELRect r = g.tileRects[p];
    tileArea += static_cast<double>(r[1] - r[0]) * (r[2] - r[3]);
    patches += p ? "," : "";
    patches += "{\"size\":" + std::to_string(g.patchSizes[p]) + ",\"basis\":[" + std::to_string(g.bases[p].first) +
               "," + std::to_string(g.bases[p].second) + "],\"tile\":[" + std::to_string(r[0]) + "," +
               std::to_string(r[1]) + "," + std::to_string(r[2]) + "," + std::to_string(r[3]) +
               "],\"flipped\":" + (g.flippedTiles[p] ? "true" : "false") + "}";
  }
  const double side = g.mapSize;
  const std::string out =
      "{\"file\":" + tooljson::String(file) + ",\"triangles\":" + std::to_string(g.triangles.size()) +
      ",\"patches\":" + std::to_string(g.patchSizes.size()) + ",\"isolated\":" + std::to_string(g.isolatedCount) +
      ",\"map_size\":" + std::to_string(g.mapSize) + ",\"fill\":" + tooljson::Number(tileArea / (side * side)) +
      ",\"cumulative_compactness\":" + tooljson::Number(g.cumulativeCompactness) +
      ",\"pad\":" + tooljson::Number(g.pad) + ",\"units\":\"texels of the map\",\"patch_list\":[" + patches +
      "]}\n";
  std::fputs(out.c_str(), stdout);
  return std::fflush(stdout) != 0 ? 1 : 0;
}
