// render-view MESH CAMERA.json [options]: renders an OFF or OBJ mesh through
// the camera of a fixture truth file (the render-fixture's JSON: width,
// height, K, R, t; lens distortion is not applied) with the texture render
// models on the offscreen canvas, and prints one JSON object: the zoom the
// target was drawn at, the target and drawn sizes, the largest difference
// over the mesh's vertices in front of the camera between the render
// model's projection and the camera's own (pixels of the photograph), the
// triangles with visible pixels after a depth pass, and the pixels a flat
// render of the mesh covers (pixels of the drawn target).

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gl/GLCanvas.h"
#include "texture/ZELPerspTexModel.h"
#include "tests/support/JsonReader.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolFiles.h"
#include "tests/support/MatFixture.h"

namespace {

// Measures how closely the texture render model reproduces a given pinhole camera, and how much of
// a mesh it draws. Run places the vertices in the world, builds the camera and one render model
// around them, then compares projections, counts the pixels of a flat draw and asks for each
// triangle's visibility after a depth draw. The drawing stages share that one model, so their
// order matters: the flat image is read back before the depth stage clears the target. The JSON is
// put out in one piece at the end, so a failure on the way prints none of it.
const char* const Usage =
    "usage: render-view MESH CAMERA.json [options]\n"
    "  MESH                an OFF or OBJ mesh, in the truth's world units\n"
    "  CAMERA.json         a render-fixture truth file (width, height, K, R, t)\n"
    "  --scale S           scale the mesh by S, then\n"
    "  --offset X,Y,Z      move it (as render-fixture's --mesh places it)\n"
    "  --zoom Z            canvas pixels per photograph pixel asked for (1)\n"
    "  --canvas N          largest canvas side (2048)\n"
    "Prints JSON: zoom, sizes in pixels, max_projection_error_px (photograph\n"
    "pixels), visible_triangles, covered_pixels (pixels of the drawn target).\n";

// Kept apart from other runtime errors so that main can answer a bad command line with the usage
// text and status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Accepts the text only if all of it is one number: "1.5x", "" and " 2" are refused, since
// from_chars neither skips spaces nor complains about what follows the number.
double Number(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, v);
  // from_chars also reads "inf" and "nan", hence the test for a finite value.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(v))
    throw UsageError("bad number: " + std::string(text));
  return v;
}

// Splits at commas and leaves the checking to Number, which throws on an empty piece; "1,,3" and
// "1,2," are therefore refused.
std::vector<double> Numbers(std::string_view text) {
  std::vector<double> values;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Without a comma the count is npos, so substr takes the whole remaining text as the last
    // piece.
    values.push_back(Number(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return values;
}

std::string ReadText(const std::string& path) {
  toolfiles::RequireInput(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Run(int argc, char** argv) {
  std::vector<std::string> files;
  double scale = 1.0, zoom = 1.0;
  double offset[3] = {0, 0, 0};
  int canvas = 2048;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    auto value = [&]() -> std::string {
      if (k + 1 >= argc) throw UsageError("missing value of " + arg);
      // Advancing k here makes the loop pass over the value, so one that starts with a minus sign,
      // as in "--offset -1,0,2", is not taken for an option.
      return argv[++k];
    };
    if (arg == "--help") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (arg == "--scale") {
      scale = Number(value());
    } else if (arg == "--offset") {
      const std::vector<double> v = Numbers(value());
      if (v.size() != 3) throw UsageError("--offset needs X,Y,Z");
      std::copy(v.begin(), v.end(), offset);
    } else if (arg == "--zoom") {
      zoom = Number(value());
      if (!(zoom > 0)) throw UsageError("--zoom must be positive");
    } else if (arg == "--canvas") {
      const double v = Number(value());
      // The range is tested before the cast, so the conversion to int cannot overflow; 2048.5
      // fails the floor test.
      if (!(v >= 1 && v <= 16384) || v != std::floor(v)) throw UsageError("bad --canvas");
      canvas = static_cast<int>(v);
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) throw UsageError("need MESH and CAMERA.json");

  const matfixture::Mesh mesh = matfixture::ReadMesh(files[0]);
  const tooljson::Value truth = tooljson::Parse(ReadText(files[1]));
  const int width = truth["width"].Int(), height = truth["height"].Int();
  if (width < 1 || height < 1) throw std::runtime_error("bad image size in " + files[1]);
  const tooljson::Value& K = truth["K"];
  const tooljson::Value& Rrows = truth["R"];
  double R[9], t[3];
  for (int r = 0; r < 3; ++r) {
    // R is filled column by column: the JSON's row 0, column 1 lands in R[3].
    for (int c = 0; c < 3; ++c) R[r + 3 * c] = Rrows[r][c].Number();
    t[r] = truth["t"][r].Number();
  }
  // The order is both focal lengths, then the principal point; K[0][1] is not read, so a skew in
  // the file has no effect.
  const CVGPerspectiveCameraModel camera(
      CVGEuclideanTransformation3D(R, t),
      CVGIntrinsicMatrix(K[0][0].Number(), K[1][1].Number(), K[0][2].Number(), K[1][2].Number()));

  std::vector<CVGPoint3D> vertices;
  // farthest stays 0 until a vertex with positive depth turns up, and so doubles as the test for
  // finding none.
  double nearest = 1e300, farthest = 0;
  for (const auto& v : mesh.vertices) {
    // Scale comes before offset: a coordinate of 2 with scale 3 and offset 1 becomes 7, not 9.
    vertices.emplace_back(v[0] * scale + offset[0], v[1] * scale + offset[1], v[2] * scale + offset[2]);
    const double depth = camera.Depth(vertices.back());
    if (depth > 0) {
      nearest = std::min(nearest, depth);
      farthest = std::max(farthest, depth);
    }
  }
  if (!(farthest > 0)) throw std::runtime_error("no vertex in front of the camera");

  SetGLCanvasSizeCap(canvas);
  EnsureGLCanvas(std::min(canvas, width), std::min(canvas, height));
  // The depth range leaves a margin on both sides so that no vertex in front lies on a clipping
  // plane: depths from 2 to 10 give 1 and 20.
  ZELPerspTexModel model(camera, width, height, nearest * 0.5, farthest * 2.0, zoom);
  const int zw = model.GetZoomedWidth(), zh = model.GetZoomedHeight();
  const double mw = model.GetWidth(), mh = model.GetHeight();

  double window[12];
  model.GetWindowProjection(window);
  double worst = 0;
  for (const CVGPoint3D& X : vertices) {
    // Vertices at or behind the camera's plane have no image to compare, and they did not shape
    // the depth range either.
    if (!(camera.Depth(X) > 0)) continue;
    const CVGPoint2D uv = camera.Project(X);
    const CVGPoint2D w = ZELTextureRenderModel::Project(window, X);
    // w is in drawn pixels, so it is scaled back to the target's size first: with a target 4000
    // wide drawn at 2000, x = 500 becomes 1000. The error is the larger of the two axis
    // differences, not the distance: 3 and 4 count as 4.
    worst = std::max({worst, std::fabs(w.x * mw / zw - uv.x), std::fabs(w.y * mh / zh - uv.y)});
  }

  // Flat coverage.
  model.ClearToColour(0);
  // White on a target cleared to 0 makes any non-zero value in the image read back a covered
  // pixel, whichever triangle drew it.
  model.BeginSolidColour(0xFFFFFF);
  model.BeginTriangles();
  for (std::size_t k = 0; k < mesh.triangles.size(); ++k) {
    const auto& tri = mesh.triangles[k];
    model.DrawTriangleWithId(vertices[tri[0]], vertices[tri[1]], vertices[tri[2]], static_cast<int>(k));
  }
  model.EndTriangles();
  ZELGreyImage coverage;
  model.ReadIndexImage(coverage);
  long covered = 0;
  for (const auto* p = coverage.cbegin(); p != coverage.cend(); ++p) covered += p->value != 0;

  // Visibility after a depth pass.
  model.BeginDepthOnly();
  model.Clear();
  model.BeginTriangles();
  for (std::size_t k = 0; k < mesh.triangles.size(); ++k) {
    const auto& tri = mesh.triangles[k];
    model.DrawTriangleWithId(vertices[tri[0]], vertices[tri[1]], vertices[tri[2]], static_cast<int>(k));
  }
  model.EndTriangles();
  // All triangles have been drawn by now, as a later one may hide an earlier one; the queries
  // below pass the same vertices and ids as that draw.
  model.BeginVisibilityPass();
  long visibleTriangles = 0;
  for (std::size_t k = 0; k < mesh.triangles.size(); ++k) {
    const auto& tri = mesh.triangles[k];
    GreyImagePair pair;
    int visible = 0, occluded = 0;
    model.GetOcclusionInfo(vertices[tri[0]], vertices[tri[1]], vertices[tri[2]], static_cast<int>(k),
                           pair, visible, occluded);
    bool front = false;
    // Called for its front flag alone; the area it returns is dropped.
    model.GetProjectedArea(vertices[tri[0]], vertices[tri[1]], vertices[tri[2]], static_cast<int>(k),
                           front, 1.0);
    // A triangle counts once, however many pixels it shows, and only if it is also reported as
    // front.
    visibleTriangles += visible > 0 && front;
  }

  using tooljson::Number;
  std::string out = "{\"units\":\"pixels; target and photograph sizes in photograph pixels, drawn "
                    "size and covered_pixels in canvas pixels\"";
  // Number is tooljson's formatter from here on: the using declaration hides the parser of the
  // same name for the rest of the block.
  out += ",\"zoom\":" + Number(model.GetZoom());
  out += ",\"photograph\":{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
  out += ",\"target\":{\"width\":" + std::to_string(model.GetWidth()) +
         ",\"height\":" + std::to_string(model.GetHeight()) + "}";
  out += ",\"drawn\":{\"width\":" + std::to_string(zw) + ",\"height\":" + std::to_string(zh) + "}";
  out += ",\"vertices\":" + std::to_string(vertices.size());
  out += ",\"triangles\":" + std::to_string(mesh.triangles.size());
  out += ",\"max_projection_error_px\":" + Number(worst);
  out += ",\"visible_triangles\":" + std::to_string(visibleTriangles);
  out += ",\"covered_pixels\":" + std::to_string(covered) + "}\n";
  std::fputs(out.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// UsageError derives from std::exception, so its handler has to stand first; otherwise a bad
// command line would end with status 1 and no usage text.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "render-view: %s\n%s", e.what(), Usage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render-view: %s\n", e.what());
    return 1;
  }
}
