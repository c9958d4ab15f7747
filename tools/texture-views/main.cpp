// texture-views FIXTURE_DIR [--scale S] [--offset X,Y,Z]: runs the texture
// builder's set-up over a fixture folder and prints one JSON object. The
// folder holds one mesh ("mesh.off" or "mesh.obj", in the truth's world
// units, placed by scale then offset as render-fixture's --mesh places it)
// and one render-fixture truth file per view ("*.json": width, height, K, R,
// t; lens distortion is not applied), taken in name order. Every view is also
// a perspective texture target over its whole photograph.
//
// Printed per view: its region of interest (columns and rows of the
// photograph, inclusive, and its near and far depths in world units), the
// principal point of its shifted camera (pixels of the region), its texel
// density (region pixels per unit of area facing it), the triangles its
// target sees, and the triangles its weight map finds seen, partly hidden and
// unseen; then the canvas size in pixels. Exits with 1 when the fixture
// cannot be read or built, 2 on bad arguments.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/ZELArrayTriangulation.h"
#include "platform/gl/GLCanvas.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "texture/ZELCameraWeightMap.h"
#include "texture/ZELPerspTexModel.h"
#include "texture/ZELTexturer.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolFiles.h"

namespace {

// Run turns the command line, the mesh and the truth files into cameras and a surface, and hands
// both to one ZELTexturer. The position in the name-sorted truth list is the shared key: cameras,
// sizes, regions, targets and printed entries use the same index. The order of calls matters: the
// texturer first gives its canvas size and regions, the targets are made from these and set, and
// then the textures are built. The weight map of each view is computed afterwards from figures
// read back from the texturer. Failures travel as exceptions to main, which turns them into exit
// statuses.
const char* const Usage =
    "usage: texture-views FIXTURE_DIR [options]\n"
    "  FIXTURE_DIR       a folder with mesh.off or mesh.obj and one render-fixture\n"
    "                    truth file (*.json) per view\n"
    "  --scale S         scale the mesh by S, then\n"
    "  --offset X,Y,Z    move it (as render-fixture's --mesh places it)\n"
    "Prints JSON: per view its region (photograph pixels, depths in world units),\n"
    "shifted principal point (region pixels), texel density (region pixels per\n"
    "unit area), visible triangles of its target, and seen, partly hidden and\n"
    "unseen triangles; the canvas size in pixels.\n";

// A type of its own lets main answer a bad command line with the usage text and status 2, while
// other runtime errors end with status 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Accepts a text only if all of it is one finite number. An empty text, a leading blank or a plus
// sign is refused, since from_chars takes none of them.
double Number(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, v);
  // The three tests catch different inputs: ec an unreadable or out-of-range number such as 1e999,
  // ptr trailing characters as in "2.5m", and isfinite the words "inf" and "nan", which from_chars
  // reads without an error.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(v))
    throw UsageError("bad number: " + std::string(text));
  return v;
}

std::string ReadText(const std::filesystem::path& path) {
  toolfiles::RequireInput(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Cameras from the truth files; the builder's set-up reads no pixels.
class TruthInput : public ZELTexturerImageInputAPI {
public:
  // The texturer asks by view number, which is the index into cameras; at() throws on a number
  // outside the list instead of reading past it.
  CVGPerspectiveCameraModel GetCamera(int i) override { return cameras.at(static_cast<std::size_t>(i)); }
  CVGGenericImage2D GetMask(int) override { return CVGGenericImage2D(); }
  // A request for pixels throws, so that a change which makes the set-up read photographs shows up
  // as an error and not as results from an empty image.
  CVGGenericImage2D GetColourImage(int) override { throw std::runtime_error("no photographs are read"); }

  std::vector<CVGPerspectiveCameraModel> cameras;
  // Filled in step with cameras: entry i of the three lists belongs to the same view.
  std::vector<int> widths, heights;
};

// Does the whole job and returns the exit status. Its locals, the texturer among them, are gone
// when it returns, which is before main releases the canvas.
int Run(int argc, char** argv) {
  std::vector<std::string> args;
  double scale = 1.0, offset[3] = {0, 0, 0};
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    // Moves k on to the value, so the loop does not see it again as an argument. A value may
    // therefore begin with a minus sign, as in --offset -1,0,2.
    auto value = [&]() -> std::string {
      if (k + 1 >= argc) throw UsageError("missing value of " + arg);
      return argv[++k];
    };
    if (arg == "--help") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (arg == "--scale") {
      scale = Number(value());
    } else if (arg == "--offset") {
      const std::string given = value();
      // The view points into given, which has to stay alive while the parts are cut off.
      std::string_view text = given;
      for (int i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',');
        // The first two parts must be followed by a comma and the third must not. "1,2" fails at i
        // = 1 and "1,2,3,4" at i = 2, while "1,2,3" gives 1, 2 and 3, the last being the whole
        // remaining text.
        if ((i < 2) != (comma != std::string_view::npos)) throw UsageError("--offset needs X,Y,Z");
        offset[i] = Number(text.substr(0, comma));
        if (comma != std::string_view::npos) text = text.substr(comma + 1);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      args.push_back(arg);
    }
  }
  if (args.size() != 1) throw UsageError("need one FIXTURE_DIR");
  const std::filesystem::path folder = args[0];
  if (!std::filesystem::is_directory(folder)) throw std::runtime_error("no folder " + folder.string());

  std::filesystem::path meshFile;
  std::vector<std::filesystem::path> truths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "mesh.off" || name == "mesh.obj") meshFile = entry.path();
    else if (entry.path().extension() == ".json") truths.push_back(entry.path());
  }
  if (meshFile.empty()) throw std::runtime_error("no mesh.off or mesh.obj in " + folder.string());
  // A directory iterator gives entries in no set order; sorting makes the view numbers and the
  // printed order repeatable.
  std::sort(truths.begin(), truths.end());

  const matfixture::Mesh mesh = matfixture::ReadMesh(meshFile);
  // Scale and offset are applied in double and only the result is narrowed to float. With scale 2
  // and offset 1 a coordinate of 3 becomes 7.
  hvector<ZELFloatVector3> vertices;
  for (const auto& v : mesh.vertices)
    vertices.push_back({static_cast<float>(v[0] * scale + offset[0]), static_cast<float>(v[1] * scale + offset[1]),
                        static_cast<float>(v[2] * scale + offset[2])});
  hvector<ZELSimpleTriangle> triangles;
  for (const auto& t : mesh.triangles) triangles.push_back({t[0], t[1], t[2]});
  const ZELArrayTriangulation surface(vertices, triangles);

  TruthInput input;
  for (const auto& file : truths) {
    const tooljson::Value truth = tooljson::Parse(ReadText(file));
    const int width = truth["width"].Int(), height = truth["height"].Int();
    // Refused here because the sizes go on to the canvas request and the target models.
    if (width < 1 || height < 1) throw std::runtime_error("bad image size in " + file.string());
    const tooljson::Value& K = truth["K"];
    double R[9], t[3];
    for (int r = 0; r < 3; ++r) {
      // The file holds R as rows, while the array is filled column by column: row 0, column 1 goes
      // to R[3]. Swapping the indices would pass the transpose, which for a rotation is its
      // inverse.
      for (int c = 0; c < 3; ++c) R[r + 3 * c] = truth["R"][r][c].Number();
      t[r] = truth["t"][r].Number();
    }
    // Only the two diagonal scales and the principal point of K are passed on; the skew entry
    // K[0][1] is not read.
    input.cameras.emplace_back(CVGEuclideanTransformation3D(R, t),
                               CVGIntrinsicMatrix(K[0][0].Number(), K[1][1].Number(), K[0][2].Number(), K[1][2].Number()));
    input.widths.push_back(width);
    input.heights.push_back(height);
  }
  // The texturer takes its views as a range of numbers; here they are simply 0 to n - 1, so number
  // and index agree in all later loops.
  std::vector<int> views(truths.size());
  for (std::size_t i = 0; i < views.size(); ++i) views[i] = static_cast<int>(i);

  // The input, the view numbers and the surface are passed by pointer and declared earlier, so
  // they outlive the texturer.
  ZELTexturer texturer(&input, views.data(), views.data() + views.size(), &surface, 768, false, 1, true);
  const int canvas = texturer.ComputeCanvasSize();
  ZELTexturer::TargetList targets;
  for (std::size_t i = 0; i < views.size(); ++i) {
    // The canvas is requested to hold both the photograph and the texturer's own canvas, each side
    // for itself. For a canvas of 1024, a photograph of 4000 by 800 asks for 4000 by 1024.
    EnsureGLCanvas(std::max(input.widths[i], canvas), std::max(input.heights[i], canvas));
    const ZELTexturer::ROI& r = texturer.Regions()[i];
    // The target covers the full photograph with the unshifted camera, while its depth range comes
    // from the region, widened by a tenth at each end: depths 10 to 20 become 9 to 22, so the
    // surface does not lie exactly on a limit.
    targets.push_back(new ZELPerspTexModel(input.cameras[i], input.widths[i], input.heights[i], 0.9 * r.nearDepth,
                                           1.1 * r.farDepth, 1.0));
  }
  texturer.SetTextureModels(targets);
  // A false result does not end the run. Regions, cameras and densities are still printed, and the
  // triangle counts stay at zero.
  const bool built = texturer.BuildTextures();

  using tooljson::Number;
  std::string out = "{\"units\":\"regions in photograph pixels (first and last column and row), principal "
                    "points in region pixels, depths in world units, texel density in region pixels per "
                    "unit area, canvas_size in pixels\"";
  out += ",\"triangles\":" + std::to_string(surface.GetTriangleCount());
  out += ",\"views\":[";
  for (std::size_t i = 0; i < views.size(); ++i) {
    const ZELTexturer::ROI& r = texturer.Regions()[i];
    const CVGPerspectiveCameraModel& camera = texturer.Cameras()[i];
    // This camera is the texturer's shifted one, so it goes with the size of the region, not with
    // that of the photograph.
    ZELPerspTexModel view(camera, r.width, r.height, 0.9 * r.nearDepth, 1.1 * r.farDepth, 1.0);
    // The density is taken from a second model with the depths not widened. If the far depth does
    // not exceed the near one, 1.1 times the near depth stands in to keep the range from being
    // empty: 5 and 5 become 5 and 5.5.
    const double density = ZELPerspTexModel(camera, r.width, r.height, r.nearDepth,
                                            r.farDepth > r.nearDepth ? r.farDepth : r.nearDepth * 1.1, 1.0)
                               .GetTexelDensity();
    int counts[3] = {0, 0, 0};
    if (built) {
      // This equals the square root of density times MaxViewScale, their geometric mean: density 4
      // and scale 9 give 4 * sqrt(2.25) = 6.
      const double maxWeight = density * std::sqrt(texturer.MaxViewScale() / density);
      ZELCameraWeightMap weights(maxWeight, 0.05, 1, 0);
      weights.Setup(view, ZELTexturer::DetailPixels(texturer.BoxMax(), texturer.BoxMin(), camera), 1.5, surface,
                    texturer.TriangleAreas());
      weights.Finalize();
      // The mask leaves only the state of the triangle, which picks the counter: 0 seen, 1 partly
      // hidden, 2 unseen. Without it, other bits set in the flag would index past the array.
      for (unsigned char f : weights.triangleFlags) ++counts[f & ZELCameraWeightMap::StateBits];
    }
    out += i ? "," : "";
    out += "{\"file\":" + tooljson::String(truths[i].filename().string());
    out += ",\"region\":{\"x0\":" + std::to_string(r.x0) + ",\"x1\":" + std::to_string(r.x1) +
           ",\"y0\":" + std::to_string(r.y0) + ",\"y1\":" + std::to_string(r.y1) +
           ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) +
           ",\"near_depth\":" + Number(r.nearDepth) + ",\"far_depth\":" + Number(r.farDepth) + "}";
    out += ",\"principal_point\":[" + Number(camera.Intrinsics().PrincipalPoint().x) + "," +
           Number(camera.Intrinsics().PrincipalPoint().y) + "]";
    out += ",\"texel_density\":" + Number(density);
    out += ",\"visible_triangles\":" +
           std::to_string(built ? texturer.VisibleTriangles()[i].size() : 0);
    out += ",\"seen\":" + std::to_string(counts[0]) + ",\"partly_hidden\":" + std::to_string(counts[1]) +
           ",\"unseen\":" + std::to_string(counts[2]) + "}";
  }
  out += "],\"canvas_size\":" + std::to_string(texturer.GetCanvasSize()) + "}\n";
  std::fputs(out.c_str(), stdout);
  // The flush brings out write errors, such as a full disk, that buffered output would otherwise
  // hide behind a status of 0.
  return std::fflush(stdout) != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = Run(argc, argv);
    // Comes after Run has returned, when the objects it made on the canvas have been destroyed.
    ReleaseGLCanvas();
    return status;
  } catch (const UsageError& e) {
    // This handler must stand before the general one: UsageError is also a std::exception, and the
    // first match wins.
    std::fprintf(stderr, "texture-views: %s\n%s", e.what(), Usage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "texture-views: %s\n", e.what());
    return 1;
  }
}
