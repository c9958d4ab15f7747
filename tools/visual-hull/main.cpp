// visual-hull DIR [options]: builds the box-cell visual hull of the views in
// DIR (render-fixture truth files with their object masks), writes it as OBJ
// and prints one JSON object with the cell counts of the search, the size,
// volume and soundness of the hull and, given the true mesh, how much of its
// surface the hull contains.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "silhouette/ZELProcessPolygons.h"
#include "tests/support/HullChecks.h"
#include "tests/support/HullViews.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

namespace fs = std::filesystem;
using tooljson::Number;
using tooljson::String;

// Loads the views, traces each mask into a silhouette and passes cameras and silhouettes to
// ZELProcessPolygons, which computes the hull. The resulting vertices and triangles are written as
// OBJ first and then measured by the hullchecks and hullviews helpers. Cameras and silhouettes are
// matched by position, so both lists must be filled in the order of the views. Run gathers figures
// and stage times into one JSON text, and main maps exceptions to exit statuses.
const char* const Usage =
    "usage: visual-hull DIR [options]\n"
    "  DIR                     views: every STEM.json (a render-fixture truth) with its\n"
    "                          object mask STEM.pgm or STEM.png (render-fixture --mask)\n"
    "  --true-mesh FILE[,SCALE[,OX,OY,OZ]]   the object's OFF or OBJ mesh, placed as\n"
    "                          render-fixture's --mesh places it: report its containment\n"
    "  --out FILE.obj          where to write the hull (DIR/hull.obj)\n"
    "Prints JSON: the views; the cells of each stage of the search; vertices,\n"
    "triangles, volume (world units cubed) and area (world units squared) of the\n"
    "hull; closed (every edge in two triangles) and manifold (every edge once in\n"
    "each direction); with a true mesh, the surface samples inside the hull and the\n"
    "largest distance of the others in pixels at their depth; times in milliseconds.\n"
    "Masks are traced in the truth's pixel frame (pixel centres at integers).\n";

// Marks errors of the command line, also those found late while the mesh option is taken apart, so
// that main can print the usage text and return 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// stod reports failure by exceptions of two kinds, no number and out of range; both become a
// UsageError that names the text.
double ParseNumber(const std::string& text) {
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    throw UsageError("bad number: " + text);
  }
  // stod stops at the first character it cannot use, so "1.5x" gives 1.5 with used = 3 of 4
  // characters and is refused here. It also reads "inf" and "nan", hence the finite test.
  if (used != text.size() || !std::isfinite(v)) throw UsageError("bad number: " + text);
  return v;
}

// Uses the steady clock, so a change of the system time during a run cannot distort the figures.
double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

int Run(const toolargs::Arguments& args) {
  if (args.positional.size() != 1) throw UsageError("need one folder");
  const fs::path folder = args.positional[0];
  const fs::path out = args.values.count("--out") ? fs::path(args.values.at("--out")) : folder / "hull.obj";
  // Done before the views are loaded, so that an unusable output path is reported before the
  // costly work and not after it.
  toolfiles::RequireOutput(out);

  const auto start = std::chrono::steady_clock::now();
  const std::vector<hullviews::View> views = hullviews::LoadViews(folder);
  matfixture::Mesh truth;
  bool haveTruth = false;
  if (args.values.count("--true-mesh")) {
    std::string meshArgument = args.values.at("--true-mesh");
    std::vector<std::string> parts;
    // Cuts off one part per comma and leaves the rest in meshArgument, which becomes the last
    // part. "a.obj,2,0,0,1" gives five parts, "a.obj" one. A file name containing a comma cannot
    // be given this way.
    for (std::size_t comma; (comma = meshArgument.find(',')) != std::string::npos;
         meshArgument = meshArgument.substr(comma + 1))
      parts.push_back(meshArgument.substr(0, comma));
    parts.push_back(meshArgument);
    // The offset comes whole or not at all: "a.obj,2,1" has three parts and is refused.
    if (parts.size() != 1 && parts.size() != 2 && parts.size() != 5)
      throw UsageError("--true-mesh needs FILE[,SCALE[,OX,OY,OZ]]");
    const double scale = parts.size() > 1 ? ParseNumber(parts[1]) : 1.0;
    std::array<double, 3> offset{0, 0, 0};
    // The size test is in the loop condition, so without an offset the loop does not run and the
    // zeros stay.
    for (std::size_t a = 0; a < 3 && parts.size() == 5; ++a) offset[a] = ParseNumber(parts[2 + a]);
    truth = hullviews::Placed(matfixture::ReadMesh(parts[0]), scale, offset);
    haveTruth = true;
  }
  // Covers the views and, if given, reading and placing the true mesh.
  const double loadMs = Milliseconds(start);

  const auto traceStart = std::chrono::steady_clock::now();
  // Camera i and silhouette i must come from the same view; pushing both in one loop keeps them
  // matched.
  hvector<CVGPerspectiveCameraModel> cameras;
  hvector<ZELPolygonSet2D> silhouettes;
  for (const hullviews::View& view : views) {
    cameras.push_back(view.camera);
    silhouettes.push_back(hullviews::TraceSilhouette(view.mask));
  }
  const double traceMs = Milliseconds(traceStart);

  const auto hullStart = std::chrono::steady_clock::now();
  ZELProcessPolygons hull;
  hull.CalculateGeometry(cameras, silhouettes, 20.0, 32);
  // Taken directly after the computation, so copying, writing and checking the hull are not
  // counted.
  const double hullMs = Milliseconds(hullStart);
  const hvector<ZELFloatVector3> vertices = hull.GetVertices();
  const hvector<ZELSimpleTriangle> triangles = hull.GetTriangles();
  // Written before the checks, so the OBJ file is already there if a later step throws.
  hullviews::WriteObj(out, vertices, triangles);

  const hullchecks::EdgeUse edges = hullchecks::CheckEdges(triangles);
  const ZELHullStatistics& s = hull.Statistics();
  std::string json = "{\n  \"views\": " + std::to_string(views.size()) +
                     ",\n  \"cells\": {\"stage_one\": " + std::to_string(s.stageOneCells) +
                     ", \"candidates\": " + std::to_string(s.candidates) +
                     ", \"stage_two\": " + std::to_string(s.stageTwoCells) +
                     ", \"exact_searches\": " + std::to_string(s.exactSearches) +
                     ", \"at_size_floor\": " + std::to_string(s.floorCells) + "}" +
                     ",\n  \"vertices\": " + std::to_string(vertices.size()) +
                     ",\n  \"triangles\": " + std::to_string(triangles.size()) +
                     ",\n  \"volume\": " + Number(hullchecks::SignedVolume(triangles, vertices)) +
                     ",\n  \"area\": " + Number(hullchecks::SurfaceArea(triangles, vertices)) +
                     ",\n  \"closed\": " + (edges.closed && !triangles.empty() ? "true" : "false") +
                     ",\n  \"manifold\": " + (edges.oriented && !triangles.empty() ? "true" : "false") +
                     ",\n  \"obj\": " + String(out.string());
  // The containment entry is left out without a true mesh, so a reader of the JSON must treat it
  // as optional.
  if (haveTruth) {
    const hullviews::Containment c = hullviews::CheckContainment(truth, views, vertices, triangles, 4);
    json += ",\n  \"containment\": {\"samples\": " + std::to_string(c.samples) +
            ", \"inside\": " + std::to_string(c.inside) +
            ", \"max_outside_px\": " + Number(c.maxOutsidePixels) + "}";
  }
  json += ",\n  \"ms\": {\"load\": " + Number(loadMs) + ", \"trace\": " + Number(traceMs) +
          ", \"hull\": " + Number(hullMs) + "}\n}\n";
  std::fputs(json.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, Usage, {}, {"--true-mesh", "--out"});
  if (args.exitStatus >= 0) return args.exitStatus;
  try {
    return Run(args);
  } catch (const UsageError& e) {
    // Usage errors go to stderr as plain text and leave stdout empty.
    std::fprintf(stderr, "visual-hull: %s\n", e.what());
    std::fputs(Usage, stderr);
    return 2;
  } catch (const std::exception& e) {
    // Other failures are printed to stdout as a JSON object, so a program reading the output still
    // gets JSON and can tell failure by the error key or by status 1. String quotes the message to
    // keep it valid.
    std::printf("{\"error\": %s}\n", String(e.what()).c_str());
    return 1;
  }
}
