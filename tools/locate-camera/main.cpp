// locate-camera IMAGE... [--recalculate]: loads each photograph through the
// engine, solves its camera from the calibration mat and prints one JSON
// object: per image the intrinsic matrix K and rotation R (row by row), the
// translation t, the rating, the dots found, the inliers and the
// reprojection RMS over them in pixels, or the failure text. With
// --recalculate the cameras are given one focal length first, and LENS_MM
// and CCD_MAX_MM are printed too. Exits with 1 when any image failed.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/ZEL.h"
#include "tools/common/JsonText.h"

namespace {

using tooljson::Array;
using tooljson::Number;

std::string CameraJson(const ZELPrivateData& d, int i) {
  const CVGPerspectiveCameraModel& camera = std::as_const(d.cameras)[static_cast<std::size_t>(i)];
  const CVGIntrinsicMatrix& K = camera.Intrinsics();
  const CVGFixedSizeMatrix<3, 3>& R = camera.Pose().Rotation();
  const CVGVector3& t = camera.Pose().Translation();
  std::string out = "\"K\":" + Array({K.Fx(), 0, K.PrincipalPoint().x, 0, K.Fy(), K.PrincipalPoint().y, 0, 0, 1});
  std::vector<double> rows;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rows.push_back(R(r, c));
  out += ",\"R\":" + Array(rows) + ",\"t\":" + Array({t.x, t.y, t.z});
  out += ",\"rating\":" + Number(std::as_const(d.weights)[static_cast<std::size_t>(i)]);

  // Inliers as the solver counts them: within three tolerances.
  const hvector<CVGPoint3D>& points = std::as_const(d.patternMatPoints)[static_cast<std::size_t>(i)];
  const hvector<CVGPoint2D>& pixels = std::as_const(d.patternImagePoints)[static_cast<std::size_t>(i)];
  const double tolerance = std::max(std::max(d.imageWidth, d.imageHeight) / 1024.0, 1.0);
  int inliers = 0;
  double sum = 0.0;
  for (std::size_t k = 0; k < points.size() && k < pixels.size(); ++k) {
    if (!(camera.Depth(points[k]) > 0.0)) continue;
    const double e = camera.SquaredProjectionError(points[k], pixels[k]);
    if (e < 9.0 * tolerance * tolerance) {
      ++inliers;
      sum += e;
    }
  }
  out += ",\"dots\":" + std::to_string(points.size()) + ",\"inliers\":" + std::to_string(inliers);
  out += ",\"rms\":" + Number(inliers > 0 ? std::sqrt(sum / inliers) : 0.0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  bool recalculate = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--recalculate")
      recalculate = true;
    else
      files.push_back(arg);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: locate-camera IMAGE... [--recalculate]\n");
    return 2;
  }
  // The metadata reader writes notes to the standard output; keep them out of
  // the JSON.
  std::fflush(stdout);
  const int jsonFd = ::dup(STDOUT_FILENO);
  std::FILE* json = jsonFd >= 0 ? ::fdopen(jsonFd, "w") : nullptr;
  if (json == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("locate-camera");
    return 1;
  }

  ZEL engine;
  ZELPrivateData& d = engine.Data();
  std::vector<std::string> failures(files.size());
  for (std::size_t k = 0; k < files.size(); ++k) {
    const int i = engine.AddImage(files[k].c_str());
    try {
      engine.LoadImage(i);
      engine.CalculateCameraLocation();
    } catch (const std::exception& e) {
      failures[k] = e.what();
      if (failures[k].empty()) failures[k] = "failed";
    }
  }
  if (recalculate) engine.RecalculateCameras();

  std::string out = "{\"images\":[";
  bool failed = false;
  for (std::size_t k = 0; k < files.size(); ++k) {
    out += k ? "," : "";
    out += "{\"file\":" + tooljson::String(files[k]) + ",";
    if (!failures[k].empty()) {
      out += "\"error\":" + tooljson::String(failures[k]) + "}";
      failed = true;
    } else {
      out += CameraJson(d, static_cast<int>(k)) + "}";
    }
  }
  out += "]";
  if (recalculate)
    out += ",\"LENS_MM\":" + Number(d.lensMM) + ",\"CCD_MAX_MM\":" + Number(d.ccdMaxMM);
  out += "}\n";
  std::fputs(out.c_str(), json);
  if (std::fclose(json) != 0) return 1;
  return failed ? 1 : 0;
}
