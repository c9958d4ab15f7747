// solve-markers SCENE.json: loads a marker scene (as make-marker-scene writes
// it) into an engine with user intrinsics and a known image size, runs the
// marker solve over all markers and prints one JSON object: per image its
// cluster id, K, R (row by row) and t; the reprojection RMS in pixels over
// the observations of cluster 0 that bundle adjustment counts; the
// DECIMATION_THRESHOLD; the number of camera links; the number of marker
// points of cluster 0. Exits with 1 on a file that cannot be read or is no
// scene, or when the solve fails.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/ZEL.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolFiles.h"
#include "tests/support/MarkerScene.h"

namespace {

constexpr std::streamoff MaxSceneBytes = 256LL << 20;

}  // namespace

using tooljson::Array;
using tooljson::Number;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: solve-markers SCENE.json\n");
    return 2;
  }
  try {
    toolfiles::RequireInput(argv[1]);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open ") + argv[1]);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > MaxSceneBytes) throw std::runtime_error("scene file too large or unreadable");
    in.seekg(0);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), size)) throw std::runtime_error("cannot read the scene file");
    const markerscene::Scene scene = markerscene::FromJson(text);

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
