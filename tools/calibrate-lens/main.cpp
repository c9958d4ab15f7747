// calibrate-lens [--write FILE] IMAGE...: runs the lens calibration through
// the engine on photographs of the printed dot grid and prints one JSON
// object: the grid pairs found in each photograph and the staged calibration
// (identity, image size and every field of every item). With --write the
// calibration is made active and saved to FILE, which locate-camera
// --calibration reads. Exits with 1 and the failure text when the
// calibration or the save fails.

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "tools/common/JsonStream.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

using tooljson::Number;


std::string ItemJson(const ZELCalibrationData::ZELFixedIntrinsics& item) {
  return "{\"f\":" + Number(item.f) + ",\"aspect\":" + Number(item.aspect) + ",\"k1\":" + Number(item.k1) +
         ",\"k2\":" + Number(item.k2) + ",\"x0\":" + Number(item.x0) + ",\"y0\":" + Number(item.y0) +
         ",\"exif_f\":" + Number(item.exifF) + ",\"k1_norm\":" + Number(item.k1Norm) +
         ",\"k2_norm\":" + Number(item.k2Norm) + ",\"rescale\":" + Number(item.rescale) + "}";
}

const char* const kUsage =
    "usage: calibrate-lens [--write FILE] IMAGE...\n"
    "Calibrates the lens from photographs of the printed dot grid and prints one\n"
    "JSON object: per photograph the grid pairs found, then the calibration's\n"
    "identity, image size (pixels) and items (f and x0, y0 in pixels of that\n"
    "size; k1, k2 for radii in units of f; k1_norm, k2_norm for radii in units\n"
    "of half the smaller side). --write FILE saves the calibration for\n"
    "locate-camera --calibration.\n";

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage, {}, {"--write"});
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.empty()) return toolargs::Refuse(kUsage);
  const auto write = args.values.find("--write");
  // The metadata reader writes notes to the standard output; keep them out of
  // the JSON.
  std::FILE* json = tooljson::TakeJsonStream("calibrate-lens");
  if (json == nullptr) return 1;
  // A calibration file that cannot be saved is refused before the work.
  if (write != args.values.end()) {
    if (const std::string problem = toolfiles::OutputProblem(write->second); !problem.empty()) {
      const std::string refusal = "Cannot save " + write->second + ": " + problem;
      std::fprintf(json, "{\"error\":%s}\n", tooljson::String(refusal).c_str());
      std::fclose(json);
      return 1;
    }
  }

  std::string out = "{\"photographs\":[";
  ZEL engine;
  for (std::size_t k = 0; k < args.positional.size(); ++k) {
    const char* file = args.positional[k].c_str();
    std::string pairs;
    try {
      hvector<CVGPoint2D> imagePoints;
      hvector<CVGPoint3D> gridPoints;
      int width = 0, height = 0;
      FindCalibrationGrid(file, imagePoints, gridPoints, width, height);
      pairs = std::to_string(imagePoints.size());
    } catch (const std::exception& e) {
      pairs = "null,\"error\":" + tooljson::String(e.what());
    }
    out += std::string(k > 0 ? "," : "") + "{\"file\":" + tooljson::String(file) + ",\"pairs\":" + pairs + "}";
    engine.AddCalibrationImage(file);
  }
  out += "]";

  // One run repeats exactly: the solver's calibration trials draw from the
  // program's generator.
  CVGRandom::Seed(1);
  int status = 0;
  try {
    if (!engine.CalibrateLensDistortion()) throw std::runtime_error("cancelled");
    const ZELCalibrationData& calibration = engine.Calibration();
    out += ",\"identity\":" + tooljson::String(TextOf(calibration.StagedIdentity()));
    out += ",\"width\":" + std::to_string(calibration.StagedWidth());
    out += ",\"height\":" + std::to_string(calibration.StagedHeight());
    out += ",\"items\":[";
    bool first = true;
    for (const auto& item : calibration.StagedItems()) {
      out += (first ? "" : ",") + ItemJson(item);
      first = false;
    }
    out += "]";
    if (write != args.values.end()) {
      engine.ApplyLensCalibration();
      engine.SaveLensCalibration(write->second);
      out += ",\"written\":" + tooljson::String(write->second);
    }
  } catch (const std::exception& e) {
    out += ",\"error\":" + tooljson::String(e.what());
    status = 1;
  }
  out += "}\n";
  if (std::fputs(out.c_str(), json) < 0 || std::fclose(json) != 0) return 1;
  return status;
}
