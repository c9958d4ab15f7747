// fuse-mesh IN.off [--below Z] [--detect] OUT.off: runs the self-intersection
// repair on a closed mesh and writes the result as OFF, printing one JSON
// object with the status and counts of the repair.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "core/CVGAtomicOutputFile.h"
#include "mesh/ZELFuseMesh.h"
#include "tests/support/MatFixture.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

using tooljson::Number;
using tooljson::String;

// Control runs from main into Run, which reads the input mesh, narrows it to float arrays, hands
// those arrays to the repair and passes them on to WriteOff before it prints the JSON. Failures
// travel as exceptions to main, which alone turns them into messages and exit codes. The two
// arrays hold the input before the repair and the result after it, so anything needed from the
// input must be taken first.
const char* const Usage =
    "usage: fuse-mesh IN.off [--below Z] [--detect] OUT.off\n"
    "  IN.off       a closed, outward-oriented mesh (OFF or OBJ; polygons become fans)\n"
    "  --below Z    cut away every vertex whose z is below Z (mesh units) and close the\n"
    "               cut, as the clip at a plane does\n"
    "  --detect     also cut out every triangle that crosses another\n"
    "  OUT.off      the mesh after the repair (written even when nothing changed)\n"
    "The repair runs with the clip's settings (unused vertices dropped, components\n"
    "below a thousandth of the largest volume dropped), detection as asked.\n"
    "Prints JSON: status (\"repaired\", \"nothing found\", \"gave up\", \"no triangle\n"
    "left\"), triangles found, loops, bands, closings, restarts, components and those\n"
    "kept, vertex and triangle counts before and after, and the repair's time in\n"
    "milliseconds (wall clock).\n";

// Marks a wrong command line, which main answers with the usage text and exit status 2 instead of
// a JSON error and 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole text must be one finite number: "0.5mm" stops at the "m" and is refused, as are an
// empty text, a leading "+" and an out-of-range "1e999". "inf" and "nan" do parse, so isfinite has
// to turn them away.
double ParseNumber(const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, v);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(v)) throw UsageError("bad number: " + text);
  return v;
}

// Builds the whole file in memory first, so that one length check covers the write.
void WriteOff(const std::filesystem::path& path, const hvector<ZELFloatVector3>& vertices,
              const hvector<ZELSimpleTriangle>& triangles) {
  CVGAtomicOutputFile file(path);
  std::FILE* out = file.Stream();
  if (out == nullptr) file.Throw("cannot write");
  std::string text = "OFF\n" + std::to_string(vertices.size()) + " " + std::to_string(triangles.size()) + " 0\n";
  char buffer[64];
  for (const ZELFloatVector3& v : vertices) {
    for (float c : {v.x, v.y, v.z}) {
      // Shortest form that reads back as the same float.
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, c);
      // to_chars adds no terminating zero, so the end of the digits comes from result.ptr.
      text.append(buffer, result.ptr);
      text += ' ';
    }
    // Each coordinate leaves a space behind it; the last one becomes the line end, so "1 0.5 2 "
    // closes as a full line.
    text.back() = '\n';
  }
  for (const ZELSimpleTriangle& t : triangles)
    text += "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\n";
  // Commit runs only after a complete write; a short one goes straight to Throw.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || !file.Commit())
    file.Throw("cannot write");
}

int Run(const toolargs::Arguments& args) {
  if (args.positional.size() != 2) throw UsageError("need an input and an output mesh");
  const bool clip = args.values.count("--below") > 0;
  // The 0.0 is a mere placeholder: without --below, clip keeps it from being compared.
  const double below = clip ? ParseNumber(args.values.at("--below")) : 0.0;
  toolfiles::RequireInput(args.positional[0]);
  const matfixture::Mesh in = matfixture::ReadMesh(args.positional[0]);
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  for (const auto& v : in.vertices)
    vertices.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
  for (const auto& t : in.triangles) triangles.push_back({t[0], t[1], t[2]});

  std::set<int> remove;
  // Collects indices into the input's vertex order. The test is strict: with --below 2, heights
  // 1.5, 2 and 3 give only the first vertex.
  if (clip) {
    for (std::size_t i = 0; i < vertices.size(); ++i)
      if (vertices[i].z < below) remove.insert(static_cast<int>(i));
  }
  ZELFuseSettings settings = ZELFuseSettings::Clip();
  settings.detectIntersections = args.flags.count("--detect") > 0;

  // Taken before Fuse changes the arrays, for the "before" counts in the JSON.
  const std::size_t vertexCount = vertices.size(), triangleCount = triangles.size();
  // The time covers building the ZELFuseMesh and the repair, but no file access.
  const auto start = std::chrono::steady_clock::now();
  ZELFuseMesh fuse(vertices, triangles, settings);
  const ZELFuseStatus status = fuse.Fuse(vertices, triangles, remove);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Runs whatever the status is. If it throws, the report below is not printed and main prints the
  // error object instead.
  WriteOff(args.positional[1], vertices, triangles);

  const ZELFuseStatistics& s = fuse.Statistics();
  const std::string json =
      "{\n  \"status\": " + String(ZELFuseStatusName(status)) +
      ",\n  \"triangles_found\": " + std::to_string(s.trianglesFound) +
      ",\n  \"triangles_cut\": " + std::to_string(fuse.BadTriangles().size()) +
      ",\n  \"loops\": " + std::to_string(s.loops) + ",\n  \"bands\": " + std::to_string(s.bands) +
      ",\n  \"closings\": " + std::to_string(s.closings) + ",\n  \"restarts\": " + std::to_string(s.restarts) +
      ",\n  \"components\": " + std::to_string(s.components) +
      ",\n  \"components_kept\": " + std::to_string(s.componentsKept) +
      ",\n  \"vertices\": {\"before\": " + std::to_string(vertexCount) + ", \"after\": " +
      std::to_string(vertices.size()) + "}" + ",\n  \"triangles\": {\"before\": " + std::to_string(triangleCount) +
      ", \"after\": " + std::to_string(triangles.size()) + "}" + ",\n  \"ms\": " + Number(ms) +
      ",\n  \"out\": " + String(args.positional[1]) + "\n}\n";
  std::fputs(json.c_str(), stdout);
  // Flushing here lets a failed write to stdout show in the exit status. The repair's own status
  // does not affect it: "gave up" still exits with 0.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, Usage, {"--detect"}, {"--below"});
  // A negative exitStatus means that parsing left the run to go on.
  if (args.exitStatus >= 0) return args.exitStatus;
  try {
    return Run(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "fuse-mesh: %s\n", e.what());
    std::fputs(Usage, stderr);
    return 2;
  } catch (const std::exception& e) {
    std::printf("{\"error\": %s}\n", String(e.what()).c_str());
    return 1;
  }
}
