// locate-camera [--calibration FILE] [--recalculate] IMAGE...
// locate-camera [--recalculate] --project FILE.zel
// Loads each photograph through the engine (so on its working copy, and
// corrected for lens distortion when a calibration applies), solves its
// camera from the calibration mat and prints one JSON object: per image the
// photograph's size, the working copy's size and scale factors, the
// intrinsic matrix K in pixels of the photograph and as solved on the
// working copy, the rotation R (row by row) and translation t (mat units),
// the rating, the dots found, the inliers and the reprojection RMS over them
// in both kinds of pixels, or the failure text. --calibration loads a lens
// calibration file (as calibrate-lens --write saves it) before any
// photograph; --project locates every photograph of a project file with the
// project's calibration. With --recalculate the cameras are given one focal
// length first, and LENS_MM and CCD_MAX_MM are printed too (a photograph of
// another size than the first is then refused). Exits with 1 when any image
// failed; a want of memory or a refused setting (the lens, the mat's
// thickness) ends the run with one "error" instead.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cameras/ZELSolver.h"
#include "core/CVGFailureCause.h"
#include "engine/ZEL.h"
#include "engine/ZELSettings.h"
#include "imaging/CVGImageIO.h"
#include "texture/ZELTextureStage.h"
#include "tools/common/JsonStream.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"

namespace {

using tooljson::Array;
using tooljson::Number;

const char* const kUsage =
    "usage: locate-camera [--calibration FILE] [--recalculate] IMAGE...\n"
    "       locate-camera [--recalculate] --project FILE.zel\n"
    "Solves the camera of each photograph of the calibration mat through the engine\n"
    "and prints one JSON object. Per image: photograph_size and working_copy_size\n"
    "(pixels; the engine works on a reduced copy of a large photograph),\n"
    "working_copy_scale (copy over photograph, x and y), K_photograph (pixels of\n"
    "the photograph, x = column, y = row) and K_working_copy (pixels of the copy),\n"
    "R and t (world = mat, mat units), rating, dots, inliers, and rms_photograph and\n"
    "rms_working_copy (reprojection RMS over the inliers in either kind of pixel).\n"
    "--calibration FILE  load a lens calibration (calibrate-lens --write) first\n"
    "--project FILE.zel  locate every photograph of a project, with its calibration\n"
    "--recalculate       give the cameras one focal length; print LENS_MM, CCD_MAX_MM\n"
    "                    (a photograph of another size than the first is refused)\n";

std::string KJson(double fx, double fy, double x0, double y0) { return Array({fx, 0, x0, 0, fy, y0, 0, 0, 1}); }

// The engine keeps the size of the photograph loaded last only: each
// photograph's working copy size is taken when it is loaded.
struct CopySize {
  int width = 0, height = 0;
  bool operator==(const CopySize&) const = default;
};

std::string CameraJson(const ZELPrivateData& d, int i, const std::string& file, CopySize copy) {
  const CVGPerspectiveCameraModel& camera = std::as_const(d.cameras)[static_cast<std::size_t>(i)];
  const CVGIntrinsicMatrix& K = camera.Intrinsics();
  const CVGFixedSizeMatrix<3, 3>& R = camera.Pose().Rotation();
  const CVGVector3& t = camera.Pose().Translation();

  // The working copy's pixel (x, y) is the photograph's (x / sx, y / sy).
  int photograph[2] = {copy.width, copy.height};
  try {
    CVGImageIO::GetImageSize(file, photograph);
  } catch (const std::exception&) {
    photograph[0] = copy.width;
    photograph[1] = copy.height;
  }
  const double sx = photograph[0] > 0 ? static_cast<double>(copy.width) / photograph[0] : 1.0;
  const double sy = photograph[1] > 0 ? static_cast<double>(copy.height) / photograph[1] : 1.0;
  const double x0 = K.PrincipalPoint().x, y0 = K.PrincipalPoint().y;
  std::string out = "\"photograph_size\":[" + std::to_string(photograph[0]) + "," + std::to_string(photograph[1]) + "]";
  out += ",\"working_copy_size\":[" + std::to_string(copy.width) + "," + std::to_string(copy.height) + "]";
  out += ",\"working_copy_scale\":" + Array({sx, sy});
  out += ",\"K_photograph\":" + KJson(K.Fx() / sx, K.Fy() / sy, x0 / sx, y0 / sy);
  out += ",\"K_working_copy\":" + KJson(K.Fx(), K.Fy(), x0, y0);
  std::vector<double> rows;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rows.push_back(R(r, c));
  out += ",\"R\":" + Array(rows) + ",\"t\":" + Array({t.x, t.y, t.z});
  out += ",\"rating\":" + Number(std::as_const(d.weights)[static_cast<std::size_t>(i)]);

  // Inliers as the solver counts them, with the engine's tolerance.
  const hvector<CVGPoint3D>& points = std::as_const(d.patternMatPoints)[static_cast<std::size_t>(i)];
  const hvector<CVGPoint2D>& pixels = std::as_const(d.patternImagePoints)[static_cast<std::size_t>(i)];
  CVGPoint3D2DSet pairs;
  for (std::size_t k = 0; k < points.size() && k < pixels.size(); ++k) pairs.push_back({points[k], pixels[k]});
  ZELPerspectiveModelCountInliers counter(ZELPrivateData::MatSolveTolerance(copy.width, copy.height));
  CVGPoint3D2DSet inliers;
  counter.CollectInliers(pairs, camera, inliers);
  double sum = 0.0, sumPhotograph = 0.0;
  for (const CVGPoint3D2D& pair : inliers) {
    sum += camera.SquaredProjectionError(pair.world, pair.pixel);
    const CVGPoint2D p = camera.Project(pair.world);
    const double dx = (p.x - pair.pixel.x) / sx, dy = (p.y - pair.pixel.y) / sy;
    sumPhotograph += dx * dx + dy * dy;
  }
  const std::size_t n = inliers.size();
  const double count = static_cast<double>(n);
  out += ",\"dots\":" + std::to_string(points.size()) + ",\"inliers\":" + std::to_string(n);
  out += ",\"rms_photograph\":" + Number(n > 0 ? std::sqrt(sumPhotograph / count) : 0.0);
  out += ",\"rms_working_copy\":" + Number(n > 0 ? std::sqrt(sum / count) : 0.0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args =
      toolargs::Parse(argc, argv, kUsage, {"--recalculate"}, {"--calibration", "--project"});
  if (args.exitStatus >= 0) return args.exitStatus;
  const auto calibration = args.values.find("--calibration");
  const auto project = args.values.find("--project");
  const bool recalculate = args.flags.count("--recalculate") > 0;
  // A project brings its own photographs and calibration.
  if (project != args.values.end() ? !args.positional.empty() || calibration != args.values.end()
                                   : args.positional.empty())
    return toolargs::Refuse(kUsage);

  // The metadata reader writes notes to the standard output; keep them out of
  // the JSON.
  std::FILE* json = tooljson::TakeJsonStream("locate-camera");
  if (json == nullptr) return 1;
  auto fail = [json](const std::string& what, const std::string& message) {
    const std::string out = "{" + tooljson::String(what) + ":" + tooljson::String(message) + "}\n";
    std::fputs(out.c_str(), json);
    std::fclose(json);
    return 1;
  };

  ZEL engine;
  ZELPrivateData& d = engine.Data();
  ZELInstallTextureStage(d);
  std::vector<std::string> files;
  try {
    if (calibration != args.values.end()) engine.LoadLensCalibration(calibration->second);
  } catch (const std::exception& e) {
    return fail("error", "calibration " + calibration->second + ": " + e.what());
  }
  if (project != args.values.end()) {
    try {
      engine.LoadProject(project->second);
    } catch (const std::exception& e) {
      return fail("error", "project " + project->second + ": " + e.what());
    }
    for (int i = 0; i < engine.GetImageCount(); ++i) {
      // The file the project's path names from the project's folder.
      files.push_back(TextOf(engine.GetImageFile(i)));
      // Located afresh: the project's own camera is not kept.
      d.flags[static_cast<std::size_t>(i)] &= ~ZELPrivateData::CameraSolved;
    }
  } else {
    files = args.positional;
    for (const std::string& file : files) engine.AddImage(file.c_str());
  }

  // One focal length for all cameras needs photographs of one size: with
  // --recalculate, a photograph whose size differs from the first one loaded
  // is left out, as a project rejects it.
  std::vector<std::string> failures(files.size());
  std::vector<CopySize> sizes(files.size());
  int reference = -1;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const char* doing = "reading the photograph";
    try {
      engine.LoadImage(static_cast<int>(k));
      doing = "the mat search in";
      engine.CalculateCameraLocation();
      sizes[k] = CopySize{d.imageWidth, d.imageHeight};
      if (recalculate && reference >= 0 && !(sizes[k] == sizes[static_cast<std::size_t>(reference)])) {
        d.flags[k] &= ~ZELPrivateData::CameraSolved;
        failures[k] = "This image is a different size to other images in the project.\nIt will be marked as rejected for now.";
        continue;
      }
      if (reference < 0) reference = static_cast<int>(k);
    } catch (const std::bad_alloc& e) {
      // A want of memory or a refused setting is no failure of the
      // photograph: the run ends with it.
      return fail("error", CVGFailureCause(e, std::string(doing) + " " + files[k]));
    } catch (const ZELSettingRefusal& e) {
      return fail("error", e.what());
    } catch (const std::exception& e) {
      failures[k] = e.what();
      if (failures[k].empty()) failures[k] = "failed";
    }
  }
  if (recalculate) {
    if (reference >= 0) engine.LoadImage(reference);
    engine.RecalculateCameras();
  }

  std::string out = "{\"calibration\":";
  out += calibration != args.values.end() ? tooljson::String(calibration->second) : "null";
  out += ",\"images\":[";
  bool failed = false;
  for (std::size_t k = 0; k < files.size(); ++k) {
    out += k ? "," : "";
    out += "{\"file\":" + tooljson::String(files[k]) + ",";
    if (!failures[k].empty()) {
      out += "\"error\":" + tooljson::String(failures[k]) + "}";
      failed = true;
    } else {
      out += CameraJson(d, static_cast<int>(k), files[k], sizes[k]) + "}";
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
