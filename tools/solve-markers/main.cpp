// solve-markers SCENE.json: loads a marker scene (as make-marker-scene writes
// it) into an engine with user intrinsics and a known image size, runs the
// marker solve over all markers and prints one JSON object: per image its
// cluster id, K, R (row by row) and t; the reprojection RMS in pixels over
// the observations of cluster 0 that bundle adjustment counts; the
// DECIMATION_THRESHOLD; the number of camera links; the number of marker
// points of cluster 0. Exits with 1 on a file that cannot be read or is no
// scene, or when the solve fails.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/ZEL.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"
#include "tests/support/MarkerScene.h"

namespace {

constexpr std::streamoff MaxSceneBytes = 256LL << 20;

const char* const kUsage =
    "usage: solve-markers SCENE.json\n"
    "Loads a marker scene (as make-marker-scene writes it) into an engine with the\n"
    "scene's intrinsics and image size, solves the cameras from all markers and\n"
    "prints one JSON object: merged, per image its cluster, solved, K (pixels), R (row\n"
    "by row) and t; rms (pixels, over the observations of cluster 0 that bundle\n"
    "adjustment counts); DECIMATION_THRESHOLD; links (camera links); points (marker\n"
    "points of cluster 0) and clusters. A file that cannot be read or is no scene\n"
    "ends it with status 1.\n";

}  // namespace

using tooljson::Array;
using tooljson::Number;

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage);
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 1) return toolargs::Refuse(kUsage);
  const std::string file = args.positional[0];
  try {
    const markerscene::Scene scene = toolfiles::NamingFailures(file, [&] {
      toolfiles::RequireInput(file);
      std::ifstream in(file, std::ios::binary);
      if (!in) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
      in.seekg(0, std::ios::end);
      const std::streamoff size = in.tellg();
      if (size < 0 || size > MaxSceneBytes) throw std::runtime_error("scene file too large or unreadable");
      in.seekg(0);
      std::string text(static_cast<std::size_t>(size), '\0');
      if (!in.read(text.data(), size)) throw std::runtime_error("cannot read the scene file");
      return markerscene::FromJson(text);
    });

    ZEL engine;
    ZELPrivateData& d = engine.Data();
    markerscene::Load(d, scene);
    const bool merged = engine.UpdateCamerasFromMarkers(-1, -1);

    std::string out = "{\"merged\":" + std::string(merged ? "true" : "false") + ",\"images\":[";
    for (int i = 0; i < d.GetImageCount(); ++i) {
      const CVGPerspectiveCameraModel& camera = std::as_const(d.cameras)[static_cast<std::size_t>(i)];
      const CVGIntrinsicMatrix& K = camera.Intrinsics();
      const CVGFixedSizeMatrix<3, 3>& R = camera.Pose().Rotation();
      const CVGVector3& t = camera.Pose().Translation();
      std::vector<double> rows;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows.push_back(R(r, c));
      out += std::string(i ? ",\n" : "\n") + "{\"cluster\":" + std::to_string(std::as_const(d.markup)[static_cast<std::size_t>(i)].clusterId) +
             ",\"solved\":" + (engine.IsCameraSolved(i) ? "true" : "false") +
             ",\"K\":" + Array({K.Fx(), 0, K.PrincipalPoint().x, 0, K.Fy(), K.PrincipalPoint().y, 0, 0, 1}) +
             ",\"R\":" + Array(rows) + ",\"t\":" + Array({t.x, t.y, t.z}) + "}";
    }
    out += "],\n\"rms\":" + Number(markerscene::ClusterRms(d)) + ",\"DECIMATION_THRESHOLD\":" + Number(d.decimationThreshold) +
           ",\"links\":" + std::to_string(d.cameraLinks.size()) + ",\"points\":" +
           std::to_string(d.markerPointMaps.empty() ? 0 : d.markerPointMaps[0]->size()) +
           ",\"clusters\":" + std::to_string(d.markerPointMaps.size()) + "}\n";
    std::fputs(out.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solve-markers: %s\n", e.what());
    return 1;
  }
}
