// build-model [options] FOLDER|PROJECT: runs the model-building stages of the
// engine on a folder of photographs (or a project file) and prints one JSON
// object with a record per stage. A textured model goes out as OBJ with its
// material library and map.

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/CVGAtomicOutputFile.h"
#include "core/CVGFailureCause.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELSettings.h"
#include "imaging/CVGImageIO.h"
#include "mesh/processing/ZELSmoothMesh.h"
#include "tools/common/JsonStream.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"
#include "tests/support/HullViews.h"
#include "tests/support/MatFixture.h"
#include "tests/support/PhotographStages.h"
#include "tests/support/SurfaceSamples.h"
#include "texture/ZELPatchGenerator.h"
#include "texture/ZELTextureStage.h"

namespace {

namespace fs = std::filesystem;
using buildmodel::Milliseconds;
using buildmodel::NameOf;
using tooljson::Number;
using tooljson::String;

// Printed on the standard output for --help, and on the standard error after the message of a
// UsageError. The defaults in brackets are repeated by hand from Run (cameras,masks) and
// OptimiseOptions (1, 32, off), so a default must be changed in both places.
const char* const Usage =
    "usage: build-model [options] FOLDER|PROJECT\n"
    "  FOLDER                  photographs (.png, .jpg, .jpeg, .tif), taken in name order\n"
    "  PROJECT                 a project file; its photographs and cameras are used\n"
    "  --stages LIST           comma-separated stages in order: cameras, masks, wireframe,\n"
    "                          optimise, texture (cameras,masks)\n"
    "  --true-classes DIR      render-fixture class images (NAME.pgm or NAME.png for the\n"
    "                          photograph NAME.*) to score the masks against\n"
    "  --threshold V           BACKGROUND_THRESHOLD of the masks (the project's)\n"
    "  --save FILE             save the project there at the end\n"
    "  --obj FILE              write the model there as OBJ (world frame: the mat plane\n"
    "                          z = 0, z up, mat units) at the end; a textured model also\n"
    "                          gets FILE's stem .mtl and .png beside it (vt = texel / map\n"
    "                          size, v up)\n"
    "  --map-size N            TEXTURE_MAP_SIZE of the texture stage in texels (the project's)\n"
    "  --tone-correct on|off   TONE_CORRECT_TEXTURE of the texture stage (the project's)\n"
    "  --decimation-threshold V  DECIMATION_THRESHOLD of the wireframe (the project's);\n"
    "                          the silhouette scale is V + 1 pixels\n"
    "  --max-error V           MAX_ERROR of the wireframe (the project's)\n"
    "  --auto-merge on|off     AutoMerge of the wireframe (the project's)\n"
    "  --quality N             quality level of the optimise stage, 0 to 2 (1)\n"
    "  --max-images N          most photographs the optimise stage works on (32)\n"
    "  --constrain-inside on|off  keep the optimised surface inside the mesh it starts\n"
    "                          from (off)\n"
    "  --true-mesh FILE        the object's true mesh (OBJ, mat frame and units): the\n"
    "                          optimise stage adds the mean surface distances of the\n"
    "                          model before and after it (2000 area-uniform samples of\n"
    "                          each surface, nearest points by trying every triangle)\n"
    "The wireframe stage needs every photograph solved and masked (a PNG's alpha is\n"
    "its mask), and so does the optimise stage (which builds the wireframe itself\n"
    "when there is no model yet); the texture stage needs a model. Outputs are\n"
    "written only when every stage succeeded.\n"
    "The options that set a project's setting (--threshold, --map-size,\n"
    "--decimation-threshold, --max-error) take the range the stages hold for it,\n"
    "and a value outside it is refused as a project's would be (exit status 2).\n"
    "A stage that refuses a setting of the project ends the run with that refusal;\n"
    "a failed stage ends it with {\"error\": cause, \"stage\": name} (exit status 1),\n"
    "a want of memory naming the setting that would need less.\n"
    "Prints JSON: times in milliseconds; fractions and scores over the pixels of the\n"
    "photograph's working copy (the image the engine masks); mesh sizes in vertices\n"
    "and triangles; the cameras and optimise stages list every solved camera's\n"
    "pose (centre in the world frame and mat units, rotation world to camera row by\n"
    "row, intrinsics fx, fy, x0, y0 in working-copy pixels); the texture stage's\n"
    "map in texels; the optimise stage states its units in its record (distances\n"
    "in mat units).\n";

// A command line that cannot be used. It has its own type so that main can answer it with the
// usage text on the standard error and status 2, where other failures become JSON with status 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where the JSON goes: the standard output as it was before the libraries
// could write notes there.
std::FILE* jsonOut = stdout;

// Compares the extension in lower case, so IMG_1.JPG counts as a photograph. The lambda takes
// unsigned char because tolower is undefined for negative char values.
bool IsPhotograph(const fs::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".tif" || e == ".tiff";
}

// The record with every solved camera's pose appended: its centre (world
// frame, mat units), its rotation (world to camera, row by row) and its
// intrinsics (fx, fy, x0, y0 in pixels of the working copy).
std::string WithPoses(std::string record, ZEL& engine) {
  const ZELPrivateData& d = engine.Data();
  std::string poses;
  for (int i = 0; i < engine.GetImageCount(); ++i) {
    // Unsolved cameras are left out, so the list can be shorter than the image count and a
    // position in it is not an image number; each entry carries its photograph's name instead.
    if (!engine.IsCameraSolved(i)) continue;
    const CVGPerspectiveCameraModel& camera = std::as_const(d.cameras)[static_cast<std::size_t>(i)];
    const CVGPoint3D C = camera.CameraCentre();
    const CVGFixedSizeMatrix<3, 3>& R = camera.Pose().Rotation();
    std::string rotation;
    // r + c is 0 for the first element alone, so the separator goes before the other eight.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) rotation += (r + c ? ", " : "") + Number(R(r, c));
    const CVGIntrinsicMatrix& K = camera.Intrinsics();
    poses += std::string(poses.empty() ? "\n      " : ",\n      ") + "{\"name\": " + String(NameOf(engine, i)) +
             ", \"centre\": [" + Number(C.x) + ", " + Number(C.y) + ", " + Number(C.z) + "], \"rotation\": [" +
             rotation + "], \"intrinsics\": [" + Number(K.Fx()) + ", " + Number(K.Fy()) + ", " +
             Number(K.PrincipalPoint().x) + ", " + Number(K.PrincipalPoint().y) + "]}";
  }
  // The record must be a JSON object ending in its closing brace, which is removed to append the
  // key: {"ms": 5} becomes {"ms": 5, "poses": [...]}. With no solved camera the list is empty but
  // still valid.
  record.pop_back();
  return record + ", \"poses\": [" + poses + "\n    ]}";
}

// Records the trace lines of a stage with their times.
class StageTrace : public CVGTraceSink {
public:
  // Installs itself as the trace sink for its lifetime and puts the previous sink back when
  // destroyed. Traces made in between come here and are not passed on, so a stage creates it just
  // before the engine call it wants to follow.
  StageTrace() : previous(SetTraceSink(this)) {}
  ~StageTrace() override { SetTraceSink(previous); }
  // Not copyable: the installed sink is this object's address, and a copy would restore the
  // previous sink a second time.
  StageTrace(const StageTrace&) = delete;
  StageTrace& operator=(const StageTrace&) = delete;
  bool Listening() override { return true; }
  // Stages trace from the thread pool's threads too.
  int Deliver(const char* text, std::uint32_t count) override {
    // The time is taken while the lock is held, so lines stands in time order even when several
    // threads trace at once. The stage timings rely on that order.
    const std::lock_guard<std::mutex> hold(guard);
    // Drops the last of the count characters, so that tests on a whole line, such as the one for
    // CONVERGED, can match. The check for 0 keeps the unsigned count from wrapping round.
    lines.push_back({std::chrono::steady_clock::now(), std::string(text, count > 0 ? count - 1 : 0)});
    return static_cast<int>(count);
  }
  struct Line {
    std::chrono::steady_clock::time_point at;
    std::string text;
  };
  // Read once the stage has ended.
  std::vector<Line> lines;

private:
  CVGTraceSink* previous;
  std::mutex guard;
};

// compare shortens its range to the string's end, so a line shorter than the prefix simply differs
// and nothing is thrown.
bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The number after the prefix in the first line that starts with it.
int NumberAfter(const StageTrace& trace, std::string_view prefix, int fallback = -1) {
  // Gives the fallback only when no line has the prefix. A line with the prefix but no number
  // after it gives 0, as atoi does; "top 42 x" with the prefix "top " gives 42.
  for (const StageTrace::Line& line : trace.lines)
    if (StartsWith(line.text, prefix)) return std::atoi(line.text.c_str() + prefix.size());
  return fallback;
}

// Checks that the wireframe stage can run: every photograph solved and
// masked.
void RequireUsableViews(ZEL& engine) {
  // Stops at the first photograph that fails, testing its camera before its mask, and names it in
  // the error. Both the wireframe and the optimise stage call this before they start their clocks.
  for (int i = 0; i < engine.GetImageCount(); ++i) {
    if (!engine.IsCameraSolved(i)) throw std::runtime_error("camera not solved: " + NameOf(engine, i));
    if (!engine.HasMask(i)) throw std::runtime_error("photograph without a mask: " + NameOf(engine, i));
  }
}

// Runs the engine's surface generation under a StageTrace and works out the record from the trace
// text afterwards. The prefixes below have to match the engine's trace lines word for word: a line
// that is reworded there raises no error here, its count or time just goes missing.
std::string WireframeStage(ZEL& engine) {
  RequireUsableViews(engine);
  if (engine.CheckEnoughViews() != 0) throw std::runtime_error("not enough views for a wireframe");
  const auto start = std::chrono::steady_clock::now();
  StageTrace trace;
  engine.GenerateSurface(0);
  const auto end = std::chrono::steady_clock::now();
  // Success is judged by the engine holding a model after the call.
  if (!engine.HasModel()) throw std::runtime_error("no model built");

  // Stage times from the trace: each stage runs from its first line to the
  // first line of the next.
  auto ms = [](std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  // Times are summed by name. A step the trace never mentions is created with 0 when the record
  // reads it, so the output has the same keys for every run.
  std::map<std::string, double> stages;
  std::string stage = "trace_and_uncross";
  auto since = start;
  // Closes the current step at the given time and opens the next. A step entered twice adds up:
  // refine from 100 to 250 ms and again from 400 to 460 ms gives 210 ms.
  auto enter = [&](const std::string& next, std::chrono::steady_clock::time_point at) {
    stages[stage] += ms(since, at);
    stage = next;
    since = at;
  };
  int dropped = 0, topViews = 0, failedMerges = 0, merges = 0;
  for (const StageTrace::Line& line : trace.lines) {
    const std::string& t = line.text;
    if (StartsWith(t, "dropping image ")) ++dropped;
    if (StartsWith(t, "top view ")) ++topViews;
    if (StartsWith(t, "failed to merge!")) ++failedMerges;
    if (StartsWith(t, "about to build model using ")) enter("hull", line.at);
    // Counts as the end of the hull only while the hull is being built; the same line met during
    // another step, such as a merge, does not change the step.
    if (StartsWith(t, "After polygonGenerator.generate()") && stage == "hull") enter("refine", line.at);
    if (StartsWith(t, "model built: ")) enter("other", line.at);
    if (StartsWith(t, "about to merge ")) {
      ++merges;
      enter("merge", line.at);
    }
    if (StartsWith(t, "just before incremental build")) enter("carve", line.at);
    if (StartsWith(t, "refining the carved model")) enter("refine", line.at);
    if (StartsWith(t, "decimating ")) enter("decimate", line.at);
    if (StartsWith(t, "setting up detail levels")) enter("setup", line.at);
    if (StartsWith(t, "surface done")) enter("other", line.at);
  }
  // Closes the last open step. The steps then cover the time from start to end without gaps, so
  // their sum is the record's "ms" up to rounding.
  enter("other", end);

  const ZELPrivateData& d = engine.Data();
  // "%d cubes" lines start with the number.
  int cubes = -1;
  for (const StageTrace::Line& line : trace.lines) {
    // The line has to end in " cubes", six characters, so that a line with the word in its middle
    // is passed over. "4096 cubes" gives 4096; with no such line the count stays -1.
    const std::size_t at = line.text.find(" cubes");
    if (at != std::string::npos && at + 6 == line.text.size()) {
      cubes = std::atoi(line.text.c_str());
      break;
    }
  }
  std::string out = "{\"ms\": " + Number(ms(start, end)) + ", \"views\": " +
        std::to_string(NumberAfter(trace, "about to build model using ", 0)) +
        ", \"dropped_views\": " + std::to_string(dropped) + ", \"cubes\": " + std::to_string(cubes);
  // Stays -1 when the trace has no hull figures, which tells a missing line from a count of 0.
  int hullVertices = -1, hullFaces = -1;
  for (const StageTrace::Line& line : trace.lines)
    if (StartsWith(line.text, "model built: ")) {
      // The vertex count follows "(hull ", six characters long, and the face count follows the
      // next ", ". From "(hull 640, 1276" they are 640 and 1276.
      const std::size_t h = line.text.find("(hull ");
      if (h != std::string::npos) {
        hullVertices = std::atoi(line.text.c_str() + h + 6);
        const std::size_t f = line.text.find(", ", h);
        if (f != std::string::npos) hullFaces = std::atoi(line.text.c_str() + f + 2);
      }
    }
  out += ", \"hull\": {\"vertices\": " + std::to_string(hullVertices) + ", \"faces\": " + std::to_string(hullFaces) +
         "}, \"built\": {\"vertices\": " + std::to_string(NumberAfter(trace, "model built: ", -1)) + "}";
  out += ", \"mesh\": {\"vertices\": " + std::to_string(d.vertices.size()) +
         ", \"triangles\": " + std::to_string(d.triangles.size()) + "}";
  // Merged views are those tried less those reported as failed: 3 processed with 1 failed gives 2
  // merged.
  out += ", \"top_views\": {\"marked\": " + std::to_string(topViews) + ", \"processed\": " + std::to_string(merges) +
         ", \"merged\": " + std::to_string(merges - failedMerges) + ", \"failed\": " + std::to_string(failedMerges) + "}";
  out += ", \"detail\": {\"min\": " + std::to_string(engine.GetCurrentDetail()) +
         ", \"max\": " + std::to_string(engine.GetMaxDetail()) + "}";
  out += ", \"init_triangles\": " + std::to_string(engine.GetInitTriangles());
  out += ", \"stage_ms\": {";
  bool first = true;
  // Sets the order of the keys and decides which steps are printed. A step name added to the enter
  // calls above must be added here as well, or its time is measured but not shown.
  for (const char* name : {"trace_and_uncross", "hull", "refine", "merge", "carve", "decimate", "setup", "other"}) {
    out += std::string(first ? "" : ", ") + String(name) + ": " + Number(stages[name]);
    first = false;
  }
  return out + "}}";
}

// The texture stage: the engine's texture generation on the model, with
// the time of its steps from its trace lines.
std::string TextureStage(ZEL& engine) {
  // The stage textures the model it finds and does not build one, so a wireframe or optimise stage
  // has to run earlier, or the project must bring a model.
  if (!engine.HasModel()) throw std::runtime_error("no model to texture");
  const auto start = std::chrono::steady_clock::now();
  StageTrace trace;
  engine.GenerateTexture();
  const auto end = std::chrono::steady_clock::now();
  if (!engine.IsTextured()) throw std::runtime_error("no texture made");

  auto ms = [](std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  // Works as in WireframeStage: each step lasts until the first line of the next, and the time
  // before the first known line counts as select_views.
  std::map<std::string, double> stages;
  std::string stage = "select_views";
  auto since = start;
  auto enter = [&](const std::string& next, std::chrono::steady_clock::time_point at) {
    stages[stage] += ms(since, at);
    stage = next;
    since = at;
  };
  int merged = 0;
  for (const StageTrace::Line& line : trace.lines) {
    const std::string& t = line.text;
    if (StartsWith(t, "starting patch generation")) enter("patches", line.at);
    if (StartsWith(t, "started to build textures")) enter("texturer_setup", line.at);
    // Each line of this form counts one merged view. The merge step opens at the first of them;
    // lines that follow while it is open only add to the count.
    if (StartsWith(t, "image ") && t.find(" ROI ") != std::string::npos) {
      ++merged;
      if (stage != "merge") enter("merge", line.at);
    }
    if (StartsWith(t, "extrapolating")) enter("final_fill", line.at);
    if (StartsWith(t, "finished texturing")) enter("other", line.at);
  }
  enter("other", end);

  const ZELPrivateData& d = engine.Data();
  // The data hold the patches through a base type. The cast gives null when there are none or when
  // they are of another type, and the record then says 0 patches.
  const auto* patches = dynamic_cast<const ZELPatchGenerator*>(d.texturePatches.get());
  std::string out = "{\"ms\": " + Number(ms(start, end)) + ", \"merged_views\": " + std::to_string(merged) +
                    ", \"map_size\": " + std::to_string(d.textureMapSize) +
                    ", \"patches\": " + std::to_string(patches != nullptr ? patches->patches.size() : 0) +
                    ", \"mesh\": {\"vertices\": " + std::to_string(d.vertices.size()) +
                    ", \"triangles\": " + std::to_string(d.triangles.size()) +
                    ", \"texture_coordinates\": " + std::to_string(d.texCoords.size()) + "}";
  out += ", \"stage_ms\": {";
  bool first = true;
  for (const char* name : {"select_views", "patches", "texturer_setup", "merge", "final_fill", "other"}) {
    out += std::string(first ? "" : ", ") + String(name) + ": " + Number(stages[name]);
    first = false;
  }
  return out + "}}";
}

// The optimise stage's options with the defaults that hold when the command line is silent. An
// empty trueMesh means that no distances are measured.
struct OptimiseOptions {
  int quality = 1;
  int maxImages = 32;
  bool constrainInside = false;
  fs::path trueMesh;
};

using surfacesamples::Point3;
using surfacesamples::SurfaceMesh;
using surfacesamples::SampleSurface;
using surfacesamples::MeanDistance;

// Copies the model while it is locked and releases it at once, so that the slow distance search
// works on the copy without holding the lock.
SurfaceMesh ModelSurface(ZEL& engine) {
  SurfaceMesh m;
  engine.LockModel();
  const ZELPrivateData& d = engine.Data();
  for (const ZELFloatVector3& v : std::as_const(d.vertices)) m.vertices.push_back({v.x, v.y, v.z});
  for (const ZELSimpleTriangle& t : std::as_const(d.triangles)) m.triangles.push_back({t[0], t[1], t[2]});
  engine.UnlockModel();
  return m;
}

// Reads the true mesh and refuses one the distance code could not index: every triangle corner
// must lie from 0 to the vertex count less 1. With 8 vertices, index 7 passes and 8 is refused.
// The test for negative values comes first because the cast to size_t would turn them into huge
// numbers.
SurfaceMesh TrueSurface(const fs::path& file) {
  const matfixture::Mesh mesh = matfixture::ReadMesh(file);
  SurfaceMesh m;
  for (const auto& v : mesh.vertices) m.vertices.push_back({v[0], v[1], v[2]});
  for (const auto& t : mesh.triangles) {
    for (int k = 0; k < 3; ++k)
      if (t[k] < 0 || static_cast<std::size_t>(t[k]) >= m.vertices.size())
        throw std::runtime_error("bad triangle in " + file.string());
    m.triangles.push_back({static_cast<int>(t[0]), static_cast<int>(t[1]), static_cast<int>(t[2])});
  }
  // With no triangles there is no surface to sample or to measure against.
  if (m.triangles.empty()) throw std::runtime_error("no triangles in " + file.string());
  return m;
}

// The mean symmetric surface distance between the model and the true mesh
// (mat units), from area-uniform samples of each against the other.
std::string Distances(ZEL& engine, const SurfaceMesh& truth) {
  // Taken anew on each call, so OptimiseStage can call this once before and once after the
  // optimisation and compare two different models with the same truth.
  const SurfaceMesh model = ModelSurface(engine);
  constexpr int kSamples = 2000;
  // Both directions are needed. A model that lacks a handle can lie close to the true surface
  // everywhere and so have a small model_to_true, while the samples on the true handle raise
  // true_to_model. Means of 0.2 and 0.4 give 0.3.
  const double toTruth = MeanDistance(SampleSurface(model, kSamples), truth);
  const double toModel = MeanDistance(SampleSurface(truth, kSamples), model);
  return "{\"model_to_true\": " + Number(toTruth) + ", \"true_to_model\": " + Number(toModel) +
         ", \"mean_symmetric\": " + Number(0.5 * (toTruth + toModel)) + "}";
}

// Goes into the optimise record as its "units", so it has to follow any change in what that record
// reports.
const char* const kOptimiseUnits =
    "ms; area_error: pixels of the working masks where outline and silhouette differ, summed over the "
    "working images; change: root-mean-square vertex move of the checked iteration, mat units; "
    "distances: mat units";

// The optimisation of the model against the silhouettes, the optimised mesh
// becoming the model; with a true mesh, the distances of the model before
// (the hull) and after.
std::string OptimiseStage(ZEL& engine, const OptimiseOptions& options) {
  // Optimises the mesh under a StageTrace, takes the result over as the model and reads the course
  // of the iterations from the trace. The views are checked first, as for the wireframe, because
  // the engine builds one here when there is no model yet.
  RequireUsableViews(engine);
  std::optional<SurfaceMesh> truth;
  // Read before the optimisation, so that a bad file ends the stage before the long work and not
  // after it.
  if (!options.trueMesh.empty()) truth = TrueSurface(options.trueMesh);
  std::string hullDistances;
  // There is something to measure only if a model exists already. When the engine builds the hull
  // inside OptimiseMesh, the string stays empty and the record gives "hull" as null.
  if (truth && engine.HasModel()) hullDistances = Distances(engine, *truth);
  const auto start = std::chrono::steady_clock::now();
  StageTrace trace;
  engine.OptimiseMesh(options.quality, options.maxImages, false, options.constrainInside);
  // 4 is the progress value taken here as finished. Any other leaves the engine's model without
  // the optimiser's result and ends in the exception below.
  const int stage = engine.GetOptimisationProgress();
  const ZELSmoothMesh* optimiser = engine.Data().optimiser.get();
  // The optimiser may be absent after the call, in which case the iteration count is 0.
  const int iterations = optimiser != nullptr ? optimiser->IterationCount() : 0;
  if (stage == 4) engine.UpdateModelFromOptimiser();
  // Taken after the optimised mesh has been handed to the model, but before any distances to the
  // true mesh, so those do not count in "ms".
  const double elapsed = Milliseconds(start);
  // Every iteration traces its silhouette area difference; every fifth
  // (the checks) then traces its change.
  struct Check {
    double areaError, change;
  };
  // An area difference is kept until the next change line, which pairs with the latest one.
  // Differences traced between checks are overwritten and do not appear in the record.
  std::vector<Check> checks;
  bool converged = false;
  std::string stopped;
  double areaError = 0;
  // Reads the number that starts exactly at the given position, whatever the locale. It gives 0
  // when the text ends there or no number follows.
  auto numberAt = [](const std::string& text, std::size_t at) {
    double x = 0;
    if (at < text.size()) std::from_chars(text.data() + at, text.data() + text.size(), x);
    return x;
  };
  for (const StageTrace::Line& line : trace.lines) {
    // The offsets 22 here, 10 and 27 below are the lengths of the prefixes, trailing space
    // included. A changed prefix needs its offset changed with it, or the number is read from the
    // wrong place.
    if (StartsWith(line.text, "total area difference ")) areaError = numberAt(line.text, 22);
    if (StartsWith(line.text, "newChange ")) checks.push_back({areaError, numberAt(line.text, 10)});
    if (line.text == "CONVERGED") converged = true;
    if (StartsWith(line.text, "mesh optimisation stopped: ")) stopped = line.text.substr(27);
  }
  // The engine stops quietly on a failure inside the optimisation; the tool
  // reports it as one.
  if (stage != 4) throw std::runtime_error("optimisation stopped at stage " + std::to_string(stage) +
                                           (stopped.empty() ? std::string() : ": " + stopped));
  if (!engine.HasModel()) throw std::runtime_error("no model after optimisation");
  std::string out = "{\"units\": " + String(kOptimiseUnits) + ", \"ms\": " + Number(elapsed) +
                    ", \"stage\": " + std::to_string(stage) +
                    ", \"iterations\": " + std::to_string(iterations) +
                    ", \"converged\": " + (converged ? "true" : "false") + ", \"checks\": [";
  // Checks come every fifth iteration starting with the first, so check k belongs to iteration 5 *
  // k: the fourth entry, k = 3, is iteration 15.
  for (std::size_t k = 0; k < checks.size(); ++k)
    out += std::string(k ? ", " : "") + "{\"iteration\": " + std::to_string(5 * k) +
           ", \"area_error\": " + Number(checks[k].areaError) + ", \"change\": " + Number(checks[k].change) + "}";
  const ZELPrivateData& d = engine.Data();
  out += "], \"mesh\": {\"vertices\": " + std::to_string(d.vertices.size()) +
         ", \"triangles\": " + std::to_string(d.triangles.size()) + "}";
  // Measured here for the second time, now on the optimised model, against the same truth as the
  // hull.
  if (truth) {
    out += ", \"distances\": {\"units\": " + String("mat units") +
           ", \"hull\": " + (hullDistances.empty() ? std::string("null") : hullDistances) +
           ", \"optimised\": " + Distances(engine, *truth) + "}";
  }
  return out + "}";
}

// The tests run from left to right, so Commit is reached only when the stream is there and the
// whole text has gone into it; a short write ends in the error and is not committed.
void WriteText(const fs::path& path, const std::string& text) {
  CVGAtomicOutputFile file(path);
  std::FILE* stream = file.Stream();
  if (stream == nullptr || std::fwrite(text.data(), 1, text.size(), stream) != text.size() || !file.Commit())
    file.Throw("cannot write");
}

// The textured model as OBJ, its material library and its map (PNG) beside
// it, named by the OBJ's stem. The map goes first, the OBJ last, so that an
// OBJ never names files that were not written.
void WriteTexturedObj(ZEL& engine, const fs::path& objPath) {
  ZELPrivateData& d = engine.Data();
  // Held until the function returns, so that the map, the coordinates and the triangles written to
  // the three files belong to one state of the model.
  ZELLockGuard guard(d);
  const ZELPrivateData& cd = d;
  // The face loop reads both triangle lists with one index and the material names a single map, so
  // the lists must have the same length and there must be exactly one map.
  if (cd.textureMaps.size() != 1 || cd.texCoordTriangles.size() != cd.triangles.size())
    throw std::runtime_error("the texture does not match the model");
  // For out/cup.obj the other files are out/cup.png and out/cup.mtl. A bare cup.obj has no parent
  // path, and "." stands in for it. Run builds the same two names for its record, so both places
  // must change together.
  const std::string stem = objPath.stem().string();
  const fs::path folder = objPath.has_parent_path() ? objPath.parent_path() : fs::path(".");
  const fs::path mapPath = folder / (stem + ".png"), mtlPath = folder / (stem + ".mtl");
  CVGImageIO::Save(cd.textureMaps[0], mapPath, 100);
  // Names the map without its folder, as the OBJ does the material library, so the three files can
  // be moved together.
  WriteText(mtlPath, "newmtl texture\nKa 1 1 1\nKd 1 1 1\nKs 0 0 0\nillum 1\nmap_Kd " + mapPath.filename().string() + "\n");

  std::string text = "mtllib " + mtlPath.filename().string() + "\n";
  // The shortest form of a double takes at most 24 characters, so 64 is enough and the result of
  // to_chars needs no check. to_chars also writes a point in every locale, as OBJ requires.
  char buffer[64];
  auto number = [&](double v) {
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    text.append(buffer, r.ptr);
  };
  for (const ZELFloatVector3& v : cd.vertices) {
    text += "v ";
    number(v.x);
    text += ' ';
    number(v.y);
    text += ' ';
    number(v.z);
    text += '\n';
  }
  for (const ZELFloatVector2& t : cd.texCoords) {
    text += "vt ";
    number(t.x);
    text += ' ';
    number(t.y);
    text += '\n';
  }
  text += "usemtl texture\n";
  for (std::size_t i = 0; i < cd.triangles.size(); ++i) {
    const ZELSimpleTriangle& t = cd.triangles[i];
    const ZELSimpleTriangle& c = cd.texCoordTriangles[i];
    text += "f";
    // OBJ counts from 1 and the engine from 0. Corners 0, 1, 2 with texture coordinates 5, 6, 7
    // become "f 1/6 2/7 3/8". The separate indices let one vertex have different map positions in
    // different triangles.
    for (int k = 0; k < 3; ++k) text += ' ' + std::to_string(t[k] + 1) + '/' + std::to_string(c[k] + 1);
    text += '\n';
  }
  WriteText(objPath, text);
}

// The value of an option "on" or "off".
bool OnOff(const std::string& v) {
  // Only these two exact spellings count; "On" or "1" is refused.
  if (v == "on") return true;
  if (v == "off") return false;
  throw UsageError("expected on or off: " + v);
}

// The value of a numeric option within its range.
double NumberIn(std::string_view option, const std::string& v, const toolargs::Range& range) {
  // An empty result stands for text that InRange does not accept. The message states the allowed
  // range and repeats the value given.
  const std::optional<double> number = toolargs::InRange(v, range);
  if (!number) throw UsageError(toolargs::RangeText(option, range) + ", not " + v);
  return *number;
}

// The value of an option that sets a setting of the project, within the
// range its row holds.
double SettingIn(std::string_view option, const std::string& v, ZELSettingId id) {
  // ZELReadSetting puts its reason here when it gives no value. The option's name goes in front,
  // so the user sees which argument was refused.
  std::string refusal;
  const std::optional<double> value = ZELReadSetting(id, v, refusal);
  if (!value) throw UsageError(std::string(option) + ": " + refusal);
  return *value;
}

// A stage's failure: its cause, and the stage.
struct StageFailure : std::runtime_error {
  // Carries the stage's name beside the cause, because main reports the two under separate JSON
  // keys.
  StageFailure(const std::string& cause, std::string failedStage)
      : std::runtime_error(cause), stage(std::move(failedStage)) {}
  std::string stage;
};

// The cause of a stage's failure: the failure's words, or for a want of
// memory what the stage was making and the setting that would need less
// (the program's words for its own steps).
std::string StageCause(const std::string& stage, const std::exception& e, ZEL& engine) {
  // Puts together the words CVGFailureCause may need for the stage that failed. The texture's side
  // is asked of the engine, so it is the size in force, whether from the project or from
  // --map-size: 4096 reads "4096 by 4096 texels".
  if (stage == "texture") {
    const std::string side = std::to_string(engine.GetTextureMapSize());
    const ZELSettingRow& row = ZELSetting(ZELSettingId::TextureMapSize);
    return CVGFailureCause(e, "a texture map of " + side + " by " + side + " texels",
                           std::string("a smaller ") + row.name + " (" + row.projectKey + ", --map-size)");
  }
  if (stage == "optimise")
    return CVGFailureCause(e, "the optimisation", "a smaller maximum number of images (--max-images)");
  if (stage == "wireframe") return CVGFailureCause(e, "the wireframe");
  return CVGFailureCause(e);
}

int Run(int argc, char** argv) {
  // The default, which --stages replaces as a whole. The stages run in the order given and are not
  // sorted by what they need; each stage checks its own requirements.
  std::vector<std::string> stages{"cameras", "masks"};
  fs::path input, classFolder, savePath, objPath;
  bool thresholdGiven = false;
  double threshold = 0;
  // Optional, so that "not given" differs from every value a user may set, and a setting left out
  // keeps the project's.
  std::optional<double> decimationThreshold, maxError;
  std::optional<bool> autoMerge, toneCorrect;
  std::optional<int> mapSize;
  OptimiseOptions optimise;
  // The whole command line is read before the standard output is taken over or a file is touched,
  // so a usage error leaves nothing behind.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument and moves i past it, so that the loop does not read it again as an
    // option or the input. It may be called only once per option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (arg == "--stages") {
      stages.clear();
      std::string list = value();
      std::size_t at = 0;
      // The <= gives the empty piece after a final comma a turn too, so "masks," is refused as an
      // unknown stage, and so is an empty list. For "masks,texture" the pieces start at 0 and 6,
      // and the position 14 then ends the loop.
      while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string stage = list.substr(at, comma - at);
        if (stage != "cameras" && stage != "masks" && stage != "wireframe" && stage != "optimise" &&
            stage != "texture")
          throw UsageError("unknown stage " + stage);
        stages.push_back(stage);
        at = comma + 1;
      }
    } else if (arg == "--true-classes") {
      classFolder = value();
    } else if (arg == "--threshold") {
      threshold = SettingIn(arg, value(), ZELSettingId::BackgroundThreshold);
      thresholdGiven = true;
    } else if (arg == "--save") {
      savePath = value();
    } else if (arg == "--obj") {
      objPath = value();
    } else if (arg == "--decimation-threshold") {
      decimationThreshold = SettingIn(arg, value(), ZELSettingId::DecimationThreshold);
    } else if (arg == "--max-error") {
      maxError = SettingIn(arg, value(), ZELSettingId::MaxSurfaceError);
    } else if (arg == "--auto-merge") {
      autoMerge = OnOff(value());
    } else if (arg == "--map-size") {
      mapSize = static_cast<int>(SettingIn(arg, value(), ZELSettingId::TextureMapSize));
    } else if (arg == "--tone-correct") {
      toneCorrect = OnOff(value());
    } else if (arg == "--quality") {
      optimise.quality = static_cast<int>(NumberIn(arg, value(), {0, 2, true, "level"}));
    } else if (arg == "--max-images") {
      optimise.maxImages = static_cast<int>(NumberIn(arg, value(), {1, 10000, true, "photographs"}));
    } else if (arg == "--constrain-inside") {
      optimise.constrainInside = OnOff(value());
    } else if (arg == "--true-mesh") {
      optimise.trueMesh = value();
    } else if (!arg.empty() && arg[0] == '-') {
      // Reached only when no known option matched, so a mistyped option is not taken for the
      // input's name.
      throw UsageError("unknown option " + std::string(arg));
    } else if (input.empty()) {
      input = std::string(arg);
    } else {
      throw UsageError("more than one input");
    }
  }
  if (input.empty()) throw UsageError("missing input folder or project");
  // The image readers write notes to the standard output; keep them out of
  // the JSON.
  jsonOut = tooljson::TakeJsonStream("build-model");
  // main's handlers test jsonOut for null because of this case.
  if (jsonOut == nullptr) return 1;
  if (!classFolder.empty() && !fs::is_directory(classFolder))
    throw std::runtime_error("not a folder: " + classFolder.string());
  // The outputs are checked now although they are written last, so that a path that cannot be used
  // fails before the stages spend their time.
  if (!savePath.empty()) toolfiles::RequireOutput(savePath);
  if (!objPath.empty()) toolfiles::RequireOutput(objPath);
  if (!optimise.trueMesh.empty() && !fs::is_regular_file(optimise.trueMesh))
    throw std::runtime_error("no such file: " + optimise.trueMesh.string());

  ZEL engine;
  ZELInstallTextureStage(engine.Data());
  if (fs::is_directory(input)) {
    std::vector<fs::path> photographs;
    // Takes the folder's own files only and does not go down into subfolders.
    for (const auto& entry : fs::directory_iterator(input))
      if (entry.is_regular_file() && IsPhotograph(entry.path())) photographs.push_back(entry.path());
    // directory_iterator gives no fixed order. Sorting makes the image numbers follow the names,
    // the same on every run.
    std::sort(photographs.begin(), photographs.end());
    if (photographs.empty()) throw std::runtime_error("no photographs in " + input.string());
    engine.SetProjectFolder(input);
    // Full paths: a save stores them from the project's own folder.
    for (const fs::path& p : photographs) engine.AddImage(fs::absolute(p).lexically_normal().c_str());
  } else if (fs::is_regular_file(input)) {
    toolfiles::NamingFailures(input, [&] { engine.LoadProject(input); });
    // Every photograph the project names must be there, found from the
    // project's folder.
    for (int i = 0; i < engine.GetImageCount(); ++i) {
      // An image without a file name is passed over. The error_code form reports a path that
      // cannot be examined as not found, where the other form would throw a message without the
      // project's own name for it.
      const fs::path photograph = TextOf(engine.GetImageFile(i));
      std::error_code error;
      if (!photograph.empty() && !fs::is_regular_file(photograph, error))
        throw std::runtime_error("photograph not found: " + photograph.string() + " (the project names " +
                                 TextOf(engine.GetImagePath(i)) + ")");
    }
  } else if (std::error_code error; fs::exists(fs::symlink_status(input, error))) {
    // symlink_status looks at a link itself and not at its target, so a link that leads nowhere is
    // reported here with its problem and not as a missing input.
    throw std::runtime_error("not a folder or a project: " + input.string() + ": " + toolfiles::InputProblem(input));
  } else {
    throw std::runtime_error("no such folder or project: " + input.string());
  }
  // Set after the load, so that the command line wins over the values the project brings.
  if (thresholdGiven) engine.SetBackgroundThreshold(static_cast<float>(threshold));
  if (decimationThreshold) engine.SetDecimationThreshold(*decimationThreshold);
  if (maxError) engine.SetMaxSurfaceError(static_cast<float>(*maxError));
  if (autoMerge) engine.SetAutoMerge(*autoMerge);
  if (mapSize) engine.SetTextureMapSize(*mapSize);
  if (toneCorrect) engine.SetToneCorrectTexture(*toneCorrect);

  // The result grows in memory and is printed once at the very end. A run that fails on the way
  // therefore prints just the error object, never half a record.
  std::string out = "{\n  \"input\": " + String(input.string()) + ",\n  \"units\": " +
                    String("ms; fractions and scores over the working copy's pixels") + ",\n  \"stages\": {";
  bool first = true;
  // The stages share the one engine, and each builds on what the earlier ones left in it: cameras,
  // masks, then the model and its texture.
  for (const std::string& stage : stages) {
    out += std::string(first ? "\n" : ",\n") + "    " + String(stage) + ": ";
    try {
      if (stage == "cameras")
        out += WithPoses(buildmodel::CamerasStage(engine), engine);
      else if (stage == "masks")
        out += buildmodel::MasksStage(engine, classFolder);
      else if (stage == "texture")
        out += TextureStage(engine);
      else if (stage == "optimise")
        out += WithPoses(OptimiseStage(engine, optimise), engine);
      else
        out += WireframeStage(engine);
    } catch (const std::exception& e) {
      // Adds the stage's name to whatever was thrown. Errors outside this loop, such as a failed
      // save, reach main without one.
      throw StageFailure(StageCause(stage, e, engine), stage);
    }
    first = false;
  }
  out += "\n  }";
  // Reached only when every stage has succeeded, so a failed stage leaves an existing OBJ or
  // project file as it was.
  if (!objPath.empty()) {
    if (!engine.HasModel()) throw std::runtime_error("no model to write");
    if (engine.IsTextured()) {
      WriteTexturedObj(engine, objPath);
      const std::string stem = objPath.stem().string();
      const fs::path folder = objPath.has_parent_path() ? objPath.parent_path() : fs::path(".");
      out += ",\n  \"mtl\": " + String((folder / (stem + ".mtl")).string()) +
             ",\n  \"map\": " + String((folder / (stem + ".png")).string());
    } else {
      // A model without a texture needs no material library or map, so the OBJ is the only file
      // and the record has no "mtl" or "map".
      hullviews::WriteObj(objPath, engine.Data().vertices, engine.Data().triangles);
    }
    out += ",\n  \"obj\": " + String(objPath.string());
  }
  if (!savePath.empty()) {
    // The project is saved after the OBJ, so if the export throws, the project is not saved.
    engine.SaveProject(savePath);
    out += ",\n  \"saved\": " + String(savePath.string());
  }
  out += "\n}\n";
  std::fputs(out.c_str(), jsonOut);
  // Returns 1 if the JSON could not be flushed, even though the files asked for have been written.
  return std::fflush(jsonOut) == 0 ? 0 : 1;
}

}  // namespace

// Turns the outcome of Run into an exit status: its own 0 or 1, 2 for a bad command line, 1 for
// other exceptions. The two special types derive from std::runtime_error, so their handlers have
// to stand before the one for std::exception, which would otherwise catch them and lose the usage
// text and the stage's name.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "build-model: %s\n%s", e.what(), Usage);
    return 2;
  } catch (const StageFailure& e) {
    // jsonOut is null when the stream could not be taken over; then only the exit status tells of
    // the failure.
    if (jsonOut != nullptr)
      std::fprintf(jsonOut, "{\"error\": %s, \"stage\": %s}\n", tooljson::String(e.what()).c_str(),
                   tooljson::String(e.stage).c_str());
    return 1;
  } catch (const std::exception& e) {
    if (jsonOut != nullptr) std::fprintf(jsonOut, "{\"error\": %s}\n", tooljson::String(CVGFailureCause(e)).c_str());
    return 1;
  }
}
