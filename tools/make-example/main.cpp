// make-example [options] PHOTO_FOLDER: renders the example photographs that
// ship with the program (a doll-like figure on the calibration mat in front
// of a backdrop card, seventeen views), checks that the cameras and masks
// stages find every camera and mask them well, and only then puts the
// photographs in PHOTO_FOLDER. The truth (the figure's textured mesh and the
// cameras) goes to --truth DIR.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/CVGAtomicOutputFile.h"
#include "core/CVGPrivateTemp.h"
#include "core/CVGSaveTarget.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tools/common/JsonText.h"

namespace {

namespace fs = std::filesystem;
using namespace matfixture;
using tooljson::Number;
using tooljson::String;

// Goes to standard output with status 0 for --help, and to standard error with status 2 after a
// UsageError. The view count, angles, picture size and mask limits are spelled out here by hand,
// so a change to kViews, Views, kWidth, kHeight or the limits in Run needs the same change in this
// text.
const char* const Usage =
    "usage: make-example [options] PHOTO_FOLDER\n"
    "  PHOTO_FOLDER            where doll_00001.jpg ... doll_00017.jpg go\n"
    "  --truth DIR             write the truth there: doll.obj with doll.mtl and its map\n"
    "                          doll.png (vt: u right, v up, 0 to 1 across the map), and\n"
    "                          cameras.json\n"
    "  --only LIST             render only these views (comma-separated, 1 to 17); the\n"
    "                          stages' check is then left out\n"
    "  --build-model PATH      the build-model tool of the check (beside this one)\n"
    "The views: 15 on a ring at 30 degrees elevation and 2 at 60, 640 x 480, JPEG\n"
    "quality 85 with the camera's EXIF data, no lens distortion. The set is refused\n"
    "(exit 1, nothing written) unless build-model locates every camera and every\n"
    "mask reaches recall 0.99 and IoU 0.95 against the render's classes.\n"
    "Prints JSON; the truth is in the world frame: the mat plane z = 0, z up, mat\n"
    "units; cameras as intrinsics fx, fy, x0, y0 in pixels (pixel centres at\n"
    "integers), R world to camera row by row, t.\n";

// A bad command line, as opposed to a failed run. It derives from runtime_error, so main has to
// catch it ahead of std::exception for the usage text to be printed.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Must equal the number of entries Views returns: Run indexes that list with numbers up to kViews
// and expects the same count of solved cameras and masks. The texts in Usage and ParseOnly say 17
// literally.
constexpr int kViews = 17;
constexpr int kWidth = 640, kHeight = 480;
constexpr double kPi = 3.14159265358979323846;

// Both angles are in degrees.
struct View {
  double azimuth, elevation;
};

// 15 on a ring at 30 degrees, 2 from above at 60.
std::vector<View> Views() {
  std::vector<View> views;
  // Steps of 24 degrees close the ring evenly: the azimuths run 10, 34, ... 346, and the next
  // would be 10 again. The position in this list fixes the photograph's number, so reordering
  // renames the views.
  for (int k = 0; k < 15; ++k) views.push_back({24.0 * k + 10, 30});
  views.push_back({40, 60});
  views.push_back({220, 60});
  return views;
}

std::string PhotoName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "doll_%05d.jpg", number);
  return name;
}

// The figure: axis-aligned ellipsoids stacked on the z axis (skirt, body,
// head, a bun on top); the surface is their union's boundary, a radius per
// height and direction.
struct Ellipsoid {
  // centre is the height on the z axis, rx and ry are the horizontal half axes and rz is the half
  // height, in mat units.
  double centre, rx, ry, rz;
};
// Neighbours overlap in height, so the outline never shrinks to nothing between two parts: they
// span -0.04 to 0.36, 0.26 to 0.54, 0.52 to 0.72 and 0.68 to 0.77. The first reaches below 0,
// which gives the figure a flat foot on the mat.
const Ellipsoid kParts[] = {{0.16, 0.17, 0.13, 0.20}, {0.40, 0.12, 0.095, 0.14}, {0.62, 0.10, 0.095, 0.10},
                            {0.725, 0.045, 0.045, 0.045}};
// The top of the last part, 0.725 + 0.045. It has to follow when kParts changes, because
// WriteFigure closes the mesh with one vertex at this height.
constexpr double kTop = 0.77;

// Cuts each part at height z into an ellipse and keeps the largest radius in the given direction
// (radians). At z = 0.30 and angle 0 the skirt gives about 0.121 and the body 0.084, so the result
// is 0.121. Heights outside every part give 0.
double RadiusAt(double z, double angle) {
  double radius = 0;
  for (const Ellipsoid& e : kParts) {
    const double d = (z - e.centre) / e.rz;
    // Equality is skipped too: at a part's very tip a and b would be 0, and the line below divides
    // by them.
    if (d * d >= 1) continue;
    const double s = std::sqrt(1 - d * d);
    const double a = e.rx * s, b = e.ry * s;
    const double c = std::cos(angle), n = std::sin(angle);
    radius = std::max(radius, 1 / std::sqrt(c * c / (a * a) + n * n / (b * b)));
  }
  return radius;
}

// The map: a hue running from magenta at the foot through red to yellow at
// the top, light and dark squares of a checker over it (8 around, 5 up).
constexpr int kMapSize = 512;
// The count around must be even, so that the last square before the seam (7) and the first after
// it (0) differ in shade.
constexpr int kCheckerAround = 8, kCheckerUp = 5;

// Converts hue, saturation and value to RGB by the sixth of the colour circle the hue falls in.
// For u = v = 0 the square is light and the hue -70 becomes 290 degrees, h = 4.83, case 4, which
// gives (214, 73, 242).
std::array<std::uint8_t, 3> MapColour(double u, double v) {
  const double hue = -70 + 125 * v;  // degrees
  const bool dark = (static_cast<int>(std::floor(u * kCheckerAround)) + static_cast<int>(std::floor(v * kCheckerUp))) % 2;
  const double saturation = 0.7, value = dark ? 0.5 : 0.95;
  // fmod keeps the sign of its first argument, so 360 is added first to keep negative hues out of
  // the switch.
  const double h = std::fmod(hue + 360, 360) / 60;
  const double c = value * saturation, x = c * (1 - std::abs(std::fmod(h, 2) - 1)), m = value - c;
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  auto level = [&](double t) { return static_cast<std::uint8_t>(std::lround(255 * (t + m))); };
  return {level(r), level(g), level(b)};
}

// Writes doll.obj, doll.mtl and doll.png into folder.
void WriteFigure(const fs::path& folder) {
  // Makes 48 x 60 ring vertices plus the top and the foot's centre, 2882 in all. Run reads the
  // files back for rendering and later copies them as the truth, so the file names here must match
  // those there.
  constexpr int around = 48, rings = 60;
  std::ostringstream obj;
  // A global locale with a decimal comma or digit grouping would otherwise corrupt the coordinates
  // and indices.
  obj.imbue(std::locale::classic());
  obj.precision(7);
  obj << "# The example figure: world frame, the mat plane z = 0, z up, mat units.\nmtllib doll.mtl\nusemtl doll\n";
  // Rings from the foot (z = 0) to just below the top, then the top and the
  // foot's centre.
  for (int j = 0; j < rings; ++j) {
    // The last ring lies at 0.77 * 59 / 60 = 0.757, where the radius is still above 0, so no ring
    // collapses to a point.
    const double z = kTop * j / rings;
    for (int i = 0; i < around; ++i) {
      const double angle = 2 * kPi * i / around, r = RadiusAt(z, angle);
      obj << "v " << r * std::cos(angle) << ' ' << r * std::sin(angle) << ' ' << z << '\n';
    }
  }
  // OBJ indices count from 1: the rings take 1 to 2880, the top is 2881 and the foot's centre
  // 2882.
  const int top = rings * around + 1, foot = top + 1;
  obj << "v 0 0 " << kTop << "\nv 0 0 0\n";
  // One column more than the vertices have: the seam needs both u = 0 and u = 1 at the same
  // vertex, or the last strip would run backwards across the whole map. The extra row, v = 1,
  // serves the top.
  for (int j = 0; j <= rings; ++j)
    for (int i = 0; i <= around; ++i)
      obj << "vt " << static_cast<double>(i) / around << ' ' << static_cast<double>(j) / rings << '\n';
  // The vertex index wraps around the ring, while the map index below does not, so i = 48 means
  // vertex column 0 with u = 1.
  auto v = [&](int j, int i) { return j * around + i % around + 1; };
  auto t = [&](int j, int i) { return j * (around + 1) + i + 1; };
  // Each quad between two rings becomes two triangles, with corners counterclockwise seen from
  // outside.
  for (int j = 0; j + 1 < rings; ++j)
    for (int i = 0; i < around; ++i) {
      obj << "f " << v(j, i) << '/' << t(j, i) << ' ' << v(j, i + 1) << '/' << t(j, i + 1) << ' ' << v(j + 1, i + 1)
          << '/' << t(j + 1, i + 1) << '\n';
      obj << "f " << v(j, i) << '/' << t(j, i) << ' ' << v(j + 1, i + 1) << '/' << t(j + 1, i + 1) << ' '
          << v(j + 1, i) << '/' << t(j + 1, i) << '\n';
    }
  // Two fans close the ends. The foot's triangles take the ring in the opposite direction so that
  // they face down, and they use only the map's bottom edge, v = 0.
  for (int i = 0; i < around; ++i) {
    obj << "f " << v(rings - 1, i) << '/' << t(rings - 1, i) << ' ' << v(rings - 1, i + 1) << '/'
        << t(rings - 1, i + 1) << ' ' << top << '/' << t(rings, i) << '\n';
    obj << "f " << v(0, i + 1) << '/' << t(0, i + 1) << ' ' << v(0, i) << '/' << t(0, i) << ' ' << foot << '/'
        << t(0, i) << '\n';
  }
  // The conditions run in order, so Commit is not reached without a stream or after a failed
  // write; each failure ends in the same Throw.
  auto write = [](const fs::path& path, const std::string& text) {
    CVGAtomicOutputFile out(path);
    std::FILE* file = out.Stream();
    if (file == nullptr || std::fputs(text.c_str(), file) < 0 || !out.Commit())
      out.Throw("cannot write");
  };
  write(folder / "doll.obj", obj.str());
  write(folder / "doll.mtl", "newmtl doll\nKd 1 1 1\nmap_Kd doll.png\n");
  CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> map(kMapSize, kMapSize);
  for (int y = 0; y < kMapSize; ++y)
    for (int x = 0; x < kMapSize; ++x) {
      // Colours are taken at pixel centres. Image rows run down while v runs up, hence the 1
      // minus: row 0 gets v = 0.999.
      const auto c = MapColour((x + 0.5) / kMapSize, 1 - (y + 0.5) / kMapSize);
      map.SetPixel(x, y, CVGPixelOf<CVGRGBCl, char>(c[0], c[1], c[2]));
    }
  CVGImageIO::Save(map, folder / "doll.png", 100);
}

Scene SceneOf(const View& view, const TexturedMesh& figure) {
  Scene scene;
  scene.width = kWidth;
  scene.height = kHeight;
  scene.supersampling = 3;
  // The 35 here and the EXIF focal lengths below describe the same lens and must change together,
  // or the photographs' metadata would contradict the camera they were rendered with.
  const double focal = FocalPixelsFrom35mm(35, kWidth);
  // Must be given the same size, focal length and angles as LookAtCamera below, since the distance
  // holds for that view alone.
  const double distance = DistanceForMatWidth(kWidth, kHeight, focal, view.azimuth, view.elevation, 0, 0.75);
  scene.camera = LookAtCamera(kWidth, kHeight, focal, view.azimuth, view.elevation, 0, distance);
  scene.card.present = true;
  scene.card.colour = {70, 150, 90};
  scene.card.gradient = 0.15;
  scene.table = {160, 160, 156};
  scene.noiseSigma = 1.5;
  scene.blurSigma = 0.5;
  scene.lightObjects = false;
  MeshObject object;
  object.mesh = figure.mesh;
  object.texture = figure.texture;
  scene.meshes.push_back(std::move(object));
  scene.exif.write = true;
  scene.exif.focalMm = 35;
  scene.exif.focal35mm = 35;
  // With a sensor 36 mm wide, the width of a 35 mm frame, the real and the equivalent focal length
  // are the same number.
  scene.exif.sensorWidthMm = 36;
  return scene;
}

std::string CameraJson(const std::string& name, const View& view, const Camera& c) {
  std::string out = "{\"name\": " + String(name) + ", \"azimuth\": " + Number(view.azimuth) +
                    ", \"elevation\": " + Number(view.elevation) + ", \"fx\": " + Number(c.fx) +
                    ", \"fy\": " + Number(c.fy) + ", \"x0\": " + Number(c.x0) + ", \"y0\": " + Number(c.y0) +
                    ", \"R\": [";
  for (int k = 0; k < 9; ++k) out += (k ? ", " : "") + Number(c.R[static_cast<std::size_t>(k)]);
  out += "], \"t\": [";
  for (int k = 0; k < 3; ++k) out += (k ? ", " : "") + Number(c.t[static_cast<std::size_t>(k)]);
  return out + "]}";
}

// Quotes a path for the shell that popen starts. A single quote inside closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const fs::path& p) {
  std::string out = "'";
  for (char ch : p.string()) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// The folder of this program, where build-model is built too.
fs::path OwnFolder() {
  // Where the link cannot be read, the current folder stands in.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path(".") : self.parent_path();
}

// The set sorts the numbers and drops duplicates: "3,1,3" gives 1 and 3. An empty word, as in
// "1,,2", is refused, and a number too large for long comes back as the largest long, which the
// range test rejects.
std::vector<int> ParseOnly(std::string_view text) {
  std::set<int> numbers;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string word(text.substr(0, comma));
    char* end = nullptr;
    const long n = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || n < 1 || n > kViews) throw UsageError("--only takes numbers 1 to 17");
    numbers.insert(static_cast<int>(n));
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  // Reached with an empty argument. An empty result must not get through, since Run takes an empty
  // list to mean all views.
  if (numbers.empty()) throw UsageError("--only takes numbers 1 to 17");
  return {numbers.begin(), numbers.end()};
}

// Why files cannot be put in folder (made with its parents when missing), or
// empty when they can as far as can be told before writing: a file in its
// place or in the place of a parent, or a folder that cannot take files.
std::string FolderProblem(const fs::path& folder) {
  std::error_code error;
  fs::path existing = fs::absolute(folder, error);
  if (error) return error.message();
  // Climbs to the nearest existing parent: for /a/b/c with only /a present it stops at /a.
  // symlink_status does not follow links, so a dangling link counts as existing and is then
  // refused as not being a folder.
  while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_relative_path())
    existing = existing.parent_path();
  if (!fs::is_directory(existing, error)) return existing.string() + " is not a folder";
  // Creating an entry in a folder takes both write and search permission.
  if (::access(existing.c_str(), W_OK | X_OK) != 0) return existing.string() + ": " + std::strerror(errno);
  return {};
}

// The targets are checked before minutes of rendering: "cannot write to
// <folder>: <why>", or a file there that may not be replaced.
void CheckTargets(const fs::path& output, const fs::path& truth, const std::vector<int>& only) {
  for (const fs::path& folder : {output, truth}) {
    if (folder.empty()) continue;
    if (const std::string problem = FolderProblem(folder); !problem.empty())
      throw std::runtime_error("cannot write to " + folder.string() + ": " + problem);
  }
  std::vector<fs::path> files;
  for (int n : only) files.push_back(output / PhotoName(n));
  if (!truth.empty())
    for (const char* name : {"doll.obj", "doll.mtl", "doll.png", "cameras.json"}) files.push_back(truth / name);
  for (const fs::path& file : files) {
    // A folder still to be made holds nothing that could refuse.
    std::error_code error;
    if (!fs::is_directory(file.has_parent_path() ? file.parent_path() : fs::path("."), error)) continue;
    if (const CVGSaveTarget target = CVGResolveSaveTarget(file); !target.refusal.empty())
      throw std::runtime_error(target.Failure(file, "cannot write").Text());
  }
}

// A private scratch folder, removed with its contents at the end.
struct Scratch {
  // The process number keeps simultaneous runs apart. Anything left under the same number by an
  // earlier process is cleared first.
  Scratch() : path(CVGEnsurePrivateTempFolder() / ("make-example-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path / "photographs");
    fs::create_directories(path / "classes");
    fs::create_directories(path / "truth");
  }
  ~Scratch() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the program.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  // A copy's destructor would remove the folder while the other object still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path path;
};

// Reads the options, checks the targets, renders everything into the scratch folder, has
// build-model judge the full set and only then copies to the real folders. A throw at any step
// before the copying leaves those folders untouched, and the Scratch destructor still cleans up.
int Run(int argc, char** argv) {
  fs::path output, truth, buildModel = OwnFolder() / "build-model";
  std::vector<int> only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument and advances i, so the loop does not read the value as an option or
    // folder.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (arg == "--truth") {
      truth = value();
    } else if (arg == "--only") {
      only = ParseOnly(value());
    } else if (arg == "--build-model") {
      buildModel = value();
    } else if (!arg.empty() && arg[0] == '-') {
      // A folder whose name starts with a dash has to be given as ./-name.
      throw UsageError("unknown option " + std::string(arg));
    } else if (output.empty()) {
      output = arg;
    } else {
      throw UsageError("more than one photograph folder");
    }
  }
  if (output.empty()) throw UsageError("missing photograph folder");
  // Has to be taken before the next step fills the list, after which a full set and --only look
  // alike.
  const bool check = only.empty();
  if (only.empty())
    for (int n = 1; n <= kViews; ++n) only.push_back(n);
  CheckTargets(output, truth, only);

  Scratch scratch;
  WriteFigure(scratch.path / "truth");
  // Read back from the file instead of built in memory, so the render shows the mesh as the truth
  // files hold it, rounding included.
  const TexturedMesh figure = ReadTexturedOBJ(scratch.path / "truth" / "doll.obj");
  const std::vector<View> views = Views();
  std::string cameras;
  for (int n : only) {
    const View& view = views[static_cast<std::size_t>(n - 1)];
    Scene scene = SceneOf(view, figure);
    // The seed depends on the view alone, so a view rendered with --only gets the same seed as in
    // the full set.
    scene.seed = static_cast<std::uint32_t>(n);
    const Render render = RenderScene(scene);
    const std::string name = PhotoName(n);
    WriteImage(render, scene, scratch.path / "photographs" / name, 85);
    // The class image shares the photograph's stem: doll_00001.pgm belongs to doll_00001.jpg.
    WriteClasses(render.classes, scratch.path / "classes" / (fs::path(name).stem().string() + ".pgm"));
    cameras += std::string(cameras.empty() ? "" : ",\n    ") + CameraJson(name, view, scene.camera);
  }

  std::string checked = "null";
  if (check) {
    // Standard output has to be pure JSON for the parser below, so the tool's error output is
    // dropped.
    const std::string command = Quoted(buildModel) + " --stages cameras,masks --true-classes " +
                                Quoted(scratch.path / "classes") + " " + Quoted(scratch.path / "photographs") +
                                " 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + buildModel.string());
    std::string text;
    char buffer[4096];
    // Reads to the end before pclose; closing early could cut the tool off while it is still
    // writing.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    const int status = ::pclose(pipe);
    // popen succeeds even when the tool does not exist; the shell then exits with 127, which is
    // caught here.
    if (status != 0) throw std::runtime_error("build-model failed on the set: " + text);
    const tooljson::Value json = tooljson::Parse(text);
    const int solved = json["stages"]["cameras"]["solved"].Int();
    double recall = 1, iou = 1;
    std::string faults;
    const auto& masks = json["stages"]["masks"]["images"];
    for (std::size_t k = 0; k < masks.Size(); ++k) {
      const auto& image = masks[k];
      // A photograph without a figure for recall or IoU counts as 0 and so fails the limits.
      const double r = image.Has("recall") ? image["recall"].Number() : 0;
      const double o = image.Has("iou") ? image["iou"].Number() : 0;
      recall = std::min(recall, r);
      iou = std::min(iou, o);
      if (r < 0.99 || o < 0.95)
        faults += " " + image["name"].text + " (recall " + Number(r) + ", IoU " + Number(o) + ")";
    }
    if (solved != kViews) faults += " " + std::to_string(kViews - solved) + " cameras not located";
    // Without this count an empty list would pass, as recall and iou start at 1.
    if (masks.Size() != static_cast<std::size_t>(kViews)) faults += " masks missing";
    if (!faults.empty()) throw std::runtime_error("the set falls short:" + faults);
    checked = "{\"cameras_located\": " + std::to_string(solved) + ", \"least_recall\": " + Number(recall) +
              ", \"least_iou\": " + Number(iou) + "}";
  }

  fs::create_directories(output);
  for (int n : only) {
    const std::string name = PhotoName(n);
    fs::copy_file(scratch.path / "photographs" / name, output / name, fs::copy_options::overwrite_existing);
  }
  if (!truth.empty()) {
    fs::create_directories(truth);
    for (const char* name : {"doll.obj", "doll.mtl", "doll.png"})
      fs::copy_file(scratch.path / "truth" / name, truth / name, fs::copy_options::overwrite_existing);
    // cameras already holds the separators between views, but not the indent of the first one,
    // which this text supplies.
    const std::string text = "{\n  \"frame\": \"world: mat plane z = 0, z up, mat units\",\n  \"image\": [" +
                             std::to_string(kWidth) + ", " + std::to_string(kHeight) +
                             "],\n  \"pixels\": \"centres at integers\",\n  \"views\": [\n    " + cameras +
                             "\n  ]\n}\n";
    CVGAtomicOutputFile out(truth / "cameras.json");
    std::FILE* file = out.Stream();
    if (file == nullptr || std::fputs(text.c_str(), file) < 0 || !out.Commit())
      out.Throw("cannot write");
  }
  std::printf("{\"photographs\": %zu, \"folder\": %s, \"truth\": %s, \"check\": %s}\n", only.size(),
              String(output.string()).c_str(), truth.empty() ? "null" : String(truth.string()).c_str(),
              checked.c_str());
  // Output is buffered, so a failed write may only show at the flush; it turns the status into 1
  // although the files are in place.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// Status 0 is success or --help, 1 a failed run and 2 a wrong command line.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "make-example: %s\n%s", e.what(), Usage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-example: %s\n", e.what());
    return 1;
  }
}
