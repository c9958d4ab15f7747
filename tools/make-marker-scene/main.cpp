// make-marker-scene --seed N [--cameras C] [--points P]: writes a seeded
// marker scene as JSON to standard output: image size, intrinsics, R and t
// per camera (row by row), the 3-D points, and the observations with 0.3
// pixel noise, 5 % gross outliers and partial visibility.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/MarkerScene.h"

namespace {

bool ParseInt(const char* text, int& value) {
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, value);
  return result.ec == std::errc() && result.ptr == end;
}

const char* const kUsage =
    "usage: make-marker-scene --seed N [--cameras C] [--points P]\n"
    "Writes a marker scene made from seed N (0 or more) as JSON to the standard\n"
    "output: the image size and intrinsics (pixels), R (row by row) and t per camera,\n"
    "the 3-D points, and the observations (pixels) with 0.3 pixel noise, 5 % gross\n"
    "outliers and partial visibility. --cameras: 3 to 200; --points: 10 to 10000.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  markerscene::Options options;
  bool seeded = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (k + 1 >= argc) return Usage();
    int value = 0;
    if (!ParseInt(argv[++k], value)) return Usage();
    if (arg == "--seed" && value >= 0) {
      options.seed = value;
      seeded = true;
    } else if (arg == "--cameras" && value >= 3 && value <= 200) {
      options.cameras = value;
    } else if (arg == "--points" && value >= 10 && value <= 10000) {
      options.points = value;
    } else {
      return Usage();
    }
  }
  if (!seeded) return Usage();
  const std::string json = markerscene::ToJson(markerscene::Make(options));
  if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
    std::perror("make-marker-scene");
    return 1;
  }
  return 0;
}
