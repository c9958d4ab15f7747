// detect-grid IMAGE: finds the lens-calibration grid in one photograph and
// prints one JSON object: the file, the number of pairs, the column and row
// ranges of the grid's indices (null without pairs), and per pair the
// indices, the image point (pixels) and the grid point. Exits with 1 when
// the file cannot be read.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "cameras/ZELGridPatternDetector.h"
#include "imaging/CVGImageIO.h"
#include "tools/common/JsonStream.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

const char* const kUsage =
    "usage: detect-grid IMAGE\n"
    "Finds the lens-calibration grid in one photograph and prints one JSON object:\n"
    "the pairs found, the column and row ranges of the grid indices and per pair\n"
    "the image point (pixels of the photograph as loaded, x = column, y = row)\n"
    "and the grid point (grid units). Exits with 1 when the photograph cannot be\n"
    "read; a photograph without the grid gives the few pairs found, or none.\n";

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage);
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 1) return toolargs::Refuse(kUsage);
  const std::string file = args.positional[0];
  // The image readers may write notes to the standard output; keep them out
  // of the JSON.
  std::FILE* json = tooljson::TakeJsonStream("detect-grid");
  if (json == nullptr) return 1;

  hvector<CVGPoint2D> imagePoints;
  hvector<CVGPoint3D> gridPoints;
  try {
    toolfiles::RequireInput(file);
    ZELGridPatternDetector::Detect(CVGImageIO::Load(file), imagePoints, gridPoints);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "detect-grid: %s\n", toolfiles::Naming(file, e).c_str());
    std::fclose(json);
    return 1;
  }

  std::string points;
  int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  for (std::size_t k = 0; k < imagePoints.size(); ++k) {
    const CVGPoint3D& g = gridPoints[k];
    const int row = static_cast<int>(std::lround(g.x * 10)), column = static_cast<int>(std::lround(g.y * 10));
    if (k == 0) {
      c0 = c1 = column;
      r0 = r1 = row;
    }
    c0 = std::min(c0, column);
    c1 = std::max(c1, column);
    r0 = std::min(r0, row);
    r1 = std::max(r1, row);
    points += k ? "," : "";
    points += "{\"column\":" + std::to_string(column) + ",\"row\":" + std::to_string(row) +
              ",\"image\":[" + tooljson::Number(imagePoints[k].x) + "," +
              tooljson::Number(imagePoints[k].y) + "],\"grid\":[" + tooljson::Number(g.x) + "," +
              tooljson::Number(g.y) + "," + tooljson::Number(g.z) + "]}";
  }
  const bool any = !imagePoints.empty();
  auto range = [any](int lo, int hi) {
    return any ? "[" + std::to_string(lo) + "," + std::to_string(hi) + "]" : std::string("null");
  };
  const std::string out = "{\"file\":" + tooljson::String(file) +
                          ",\"pairs\":" + std::to_string(imagePoints.size()) +
                          ",\"columns\":" + range(c0, c1) + ",\"rows\":" + range(r0, r1) +
                          ",\"points\":[" + points + "]}\n";
  std::fputs(out.c_str(), json);
  return std::fclose(json) != 0 ? 1 : 0;
}
