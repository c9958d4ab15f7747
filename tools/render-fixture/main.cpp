// render-fixture OUTPUT.(png|jpg) [options]: renders the calibration mat (or
// the lens grid) seen by a known camera, with objects on it, and prints the
// truth as JSON (or writes it to --truth FILE).

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/CVGAtomicOutputFile.h"
#include "tests/support/MatFixture.h"
#include "tools/common/JsonText.h"

namespace {

using namespace matfixture;

// Shown on standard output for --help and after the message of each UsageError. The defaults in
// brackets are copies of values set elsewhere, among them the locals at the top of Run (35, 30,
// 45, 0, 0.7, 90), and must follow them.
const char* const Usage =
    "usage: render-fixture OUTPUT.png|OUTPUT.jpg [options]\n"
    "  --size WxH              image size (1536x1024)\n"
    "  --focal PX | --focal35 MM   focal length in pixels, or as 35-mm equivalent (35)\n"
    "  --fy PX                 vertical focal length (as --focal)\n"
    "  --azimuth DEG --elevation DEG --roll DEG   view of the mat (30, 45, 0)\n"
    "  --mat-width SHARE | --distance D   whole mat across SHARE of the width (0.7),\n"
    "                          or the camera D mat units from the target\n"
    "  --target X,Y            mat point the camera looks at (0,0)\n"
    "  --k1 V --k2 V           radial distortion\n"
    "  --lens-grid [--landscape]  the lens-calibration grid instead of the mat\n"
    "  --large-dots            every mat dot large\n"
    "  --box CX,CY,CZ,HX,HY,HZ  --sphere CX,CY,CZ,R\n"
    "  --mesh FILE[,SCALE[,OX,OY,OZ]]   an OFF or OBJ mesh\n"
    "  --textured-mesh FILE.obj[,SCALE[,OX,OY,OZ]]   an OBJ mesh coloured by its texture\n"
    "                          map (the map_Kd of its mtllib, both beside it; vt: u right,\n"
    "                          v up, 0 to 1 across the map); --albedo does not apply to it\n"
    "  --card R,G,B[,GRADIENT[,DISTANCE]]   a plain card behind the mat facing the camera\n"
    "                          (brightness 1 -/+ GRADIENT across it (0.2); DISTANCE mat units\n"
    "                          behind the mat centre (1.6))\n"
    "  --table R,G,B           the table's colour around the mat (150,150,150)\n"
    "  --shadow S              objects cast shadows along the light; a shadowed point\n"
    "                          keeps 1 - S of its colour (0: no shadows)\n"
    "  --classes FILE.pgm|png  the class of every pixel's centre: 0 table, 1 mat sheet,\n"
    "                          2 card, 3 object, 4 nothing\n"
    "  --object-mask FILE.pgm|png   the object 255, the rest 0, by each pixel's centre\n"
    "  --mask FILE.pgm|png     the object mask as the program's mask files hold it: 255\n"
    "                          where at least half of a pixel's samples meet an object, else 0\n"
    "  --alpha-mask            the same values as the PNG output's alpha channel\n"
    "  --albedo flat | hue[,AX,AY,AZ,PERIOD[,SAT,VALUE]] | checker[,CELL]\n"
    "                          the objects' surface colour: their flat colour; a hue that\n"
    "                          turns once every PERIOD mat units along (AX,AY,AZ) (1,0,0, 1;\n"
    "                          saturation and value 0 to 1, 0.7 and 0.9); cubes of side CELL\n"
    "                          mat units (0.1) coloured by their position\n"
    "  --unlit                 objects show their surface colour without lighting\n"
    "  --exposure GAIN         every level times GAIN, before gradient, blur and noise (1)\n"
    "  --triangle-ids FILE.tif   the mesh triangle met first through each pixel's\n"
    "                          (c + 0.5, r + 0.5), numbered over the meshes in order, -1 for\n"
    "                          none, as a 32-bit signed one-sample TIFF\n"
    "  --supersample N --blur SIGMA --noise SIGMA --gradient G[,DEG] --seed N\n"
    "  --quality Q             JPEG quality (90)\n"
    "  --exif-focal MM --exif-35mm MM --exif-sensor MM --exif-make TEXT --exif-model TEXT\n"
    "  --truth FILE            write the truth there instead of the standard output\n"
    "The truth names the mask and triangle-id files and lists the objects in the world\n"
    "frame: the mat plane z = 0, z up, mat units.\n";

// Marks a mistake in the command line, as opposed to a failure while reading, rendering or
// writing: main answers it with the usage text and status 2 instead of 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole text must be one finite number. from_chars ignores the locale and accepts no leading
// space or plus sign; "1.5x" fails because a character is left over, an empty text because nothing
// is parsed, and "inf" by the test for finite values.
double Number(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, v);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(v))
    throw UsageError("bad number: " + std::string(text));
  return v;
}

// Splits at commas and checks that the count lies between least and most. "1,2,3" gives three
// values; "1,2," fails, since the empty piece after the last comma is not a number.
std::vector<double> Numbers(std::string_view text, std::size_t least, std::size_t most) {
  std::vector<double> values;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a further comma the length is npos, and substr then takes all that is left.
    values.push_back(Number(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  if (values.size() < least || values.size() > most)
    throw UsageError("wrong number of values: " + std::string(text));
  return values;
}

// Goes through double, so "1e3" is accepted as 1000 while "2.5" is refused. The bound of 1e9 keeps
// the cast within int.
int Int(std::string_view text) {
  const double v = Number(text);
  if (v != std::floor(v) || std::abs(v) > 1e9) throw UsageError("bad integer: " + std::string(text));
  return static_cast<int>(v);
}

// Collects the options into a scene, checks them, completes the camera, renders, and writes the
// image, the extra files and last the truth. Anything that depends on several options is settled
// after the loop, so that their order on the command line matters only where one replaces another.
// Returns the exit status; errors leave as exceptions for main.
int Run(int argc, char** argv) {
  if (argc < 2) throw UsageError("missing output file");
  Scene scene;
  std::string output, truthPath, classesPath, objectMaskPath, maskPath, idsPath;
  // One surface colour serves all boxes, spheres and meshes. It is given to them after the loop,
  // so --albedo also applies to objects named before it.
  Albedo albedo;
  std::vector<std::string> meshFiles;
  bool alphaMask = false;
  // A focal or fy of 0 means not given; focal35 is used only while focal is not positive.
  double focal = 0, focal35 = 35, fy = 0, azimuth = 30, elevation = 45, roll = 0;
  double matWidth = 0.7, distance = 0, targetX = 0, targetY = 0, k1 = 0, k2 = 0;
  int quality = 90;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see it again. A leading
    // minus is no obstacle, which lets options take negative numbers. The view points into argv
    // and stays valid for the whole run.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--size") {
      const std::string_view v = value();
      // For "1536x1024" the x is at index 4, which leaves "1536" and "1024".
      const std::size_t x = v.find('x');
      if (x == std::string_view::npos) throw UsageError("size must be WxH");
      scene.width = Int(v.substr(0, x));
      scene.height = Int(v.substr(x + 1));
    } else if (arg == "--focal") {
      focal = Number(value());
    } else if (arg == "--focal35") {
      focal35 = Number(value());
      // Clears an earlier --focal, so that the later of the two options decides.
      focal = 0;
    } else if (arg == "--fy") {
      fy = Number(value());
    } else if (arg == "--azimuth") {
      azimuth = Number(value());
    } else if (arg == "--elevation") {
      elevation = Number(value());
    } else if (arg == "--roll") {
      roll = Number(value());
    } else if (arg == "--mat-width") {
      matWidth = Number(value());
      // Clears an earlier --distance in the same way; the distance is then worked out from the
      // share after the loop.
      distance = 0;
    } else if (arg == "--distance") {
      distance = Number(value());
    } else if (arg == "--target") {
      const auto v = Numbers(value(), 2, 2);
      targetX = v[0];
      targetY = v[1];
    } else if (arg == "--k1") {
      k1 = Number(value());
    } else if (arg == "--k2") {
      k2 = Number(value());
    } else if (arg == "--lens-grid") {
      scene.figure = Figure::LensGrid;
    } else if (arg == "--landscape") {
      scene.landscapeGrid = true;
    } else if (arg == "--large-dots") {
      scene.allDotsLarge = true;
    } else if (arg == "--box") {
      const auto v = Numbers(value(), 6, 6);
      Box box;
      box.centre = {v[0], v[1], v[2]};
      box.halfSize = {v[3], v[4], v[5]};
      scene.boxes.push_back(box);
    } else if (arg == "--sphere") {
      const auto v = Numbers(value(), 4, 4);
      Sphere ball;
      ball.centre = {v[0], v[1], v[2]};
      ball.radius = v[3];
      scene.spheres.push_back(ball);
    } else if (arg == "--mesh" || arg == "--textured-mesh") {
      const std::string_view v = value();
      // The file name ends at the first comma, so it cannot contain one itself: "cup.off,0.5" is
      // the mesh cup.off at scale 0.5.
      const std::size_t comma = v.find(',');
      MeshObject object;
      // meshFiles and scene.meshes grow in step, one entry for each mesh option, and ObjectsJson
      // receives both.
      meshFiles.emplace_back(v.substr(0, comma));
      if (arg == "--mesh") {
        object.mesh = ReadMesh(meshFiles.back());
      } else {
        TexturedMesh textured = ReadTexturedOBJ(meshFiles.back());
        object.mesh = std::move(textured.mesh);
        object.texture = std::move(textured.texture);
      }
      if (comma != std::string_view::npos) {
        const auto place = Numbers(v.substr(comma + 1), 1, 4);
        // Numbers allows one to four values, but only a scale alone or a scale with a complete
        // offset has a meaning.
        if (place.size() == 2 || place.size() == 3) throw UsageError("mesh placement is SCALE[,OX,OY,OZ]");
        object.scale = place[0];
        if (place.size() == 4) object.offset = {place[1], place[2], place[3]};
      }
      scene.meshes.push_back(std::move(object));
    } else if (arg == "--card") {
      const auto v = Numbers(value(), 3, 5);
      scene.card.present = true;
      scene.card.colour = {v[0], v[1], v[2]};
      // Values left out keep the defaults of the scene's card.
      if (v.size() >= 4) scene.card.gradient = v[3];
      if (v.size() >= 5) scene.card.distance = v[4];
    } else if (arg == "--table") {
      const auto v = Numbers(value(), 3, 3);
      scene.table = {v[0], v[1], v[2]};
    } else if (arg == "--shadow") {
      scene.shadow = Number(value());
    } else if (arg == "--classes") {
      classesPath = value();
    } else if (arg == "--object-mask") {
      objectMaskPath = value();
    } else if (arg == "--mask") {
      maskPath = value();
    } else if (arg == "--alpha-mask") {
      alphaMask = true;
    } else if (arg == "--albedo") {
      const std::string_view v = value();
      const std::size_t comma = v.find(',');
      const std::string_view kind = v.substr(0, comma);
      const std::string_view rest = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
      // Starts from the defaults each time, so that a second --albedo inherits no axis, period or
      // cell from the first.
      albedo = Albedo();
      // Nothing to set: the fresh Albedo stands. Parameters after "flat" fail this test and end in
      // the error below.
      if (kind == "flat" && rest.empty()) {
      } else if (kind == "hue") {
        albedo.kind = Albedo::Kind::HueGradient;
        if (!rest.empty()) {
          const auto p = Numbers(rest, 4, 6);
          // The count may be 4 or 6: saturation and value come as a pair.
          if (p.size() == 5) throw UsageError("hue albedo takes AX,AY,AZ,PERIOD[,SAT,VALUE]");
          albedo.axis = {p[0], p[1], p[2]};
          albedo.period = p[3];
          if (p.size() == 6) albedo.saturation = p[4], albedo.value = p[5];
        }
      } else if (kind == "checker") {
        albedo.kind = Albedo::Kind::Checker;
        if (!rest.empty()) albedo.cell = Numbers(rest, 1, 1)[0];
      } else {
        throw UsageError("albedo must be flat, hue[,...] or checker[,CELL]");
      }
    } else if (arg == "--unlit") {
      scene.lightObjects = false;
    } else if (arg == "--exposure") {
      scene.exposure = Number(value());
    } else if (arg == "--triangle-ids") {
      idsPath = value();
      // The ids are taken from the render result, so the request has to be in the scene before
      // RenderScene runs.
      scene.triangleIds = true;
    } else if (arg == "--supersample") {
      scene.supersampling = Int(value());
    } else if (arg == "--blur") {
      scene.blurSigma = Number(value());
    } else if (arg == "--noise") {
      scene.noiseSigma = Number(value());
    } else if (arg == "--gradient") {
      const auto v = Numbers(value(), 1, 2);
      scene.gradient = v[0];
      if (v.size() == 2) scene.gradientAngleDeg = v[1];
    } else if (arg == "--seed") {
      const int seed = Int(value());
      // A negative seed would wrap to a large number in the cast to unsigned.
      if (seed < 0) throw UsageError("seed must not be negative");
      scene.seed = static_cast<std::uint32_t>(seed);
    } else if (arg == "--quality") {
      quality = Int(value());
    } else if (arg == "--exif-focal") {
      // Any of the EXIF options switches the writing of EXIF data on.
      scene.exif.write = true;
      scene.exif.focalMm = Number(value());
    } else if (arg == "--exif-35mm") {
      scene.exif.write = true;
      scene.exif.focal35mm = Int(value());
    } else if (arg == "--exif-sensor") {
      scene.exif.write = true;
      scene.exif.sensorWidthMm = Number(value());
    } else if (arg == "--exif-make") {
      scene.exif.write = true;
      scene.exif.make = value();
    } else if (arg == "--exif-model") {
      scene.exif.write = true;
      scene.exif.model = value();
    } else if (arg == "--truth") {
      truthPath = value();
    } else if (arg == "--help" || arg == "-h") {
      // Ends the run at once, but the arguments before it have been processed: a bad number or an
      // unreadable mesh ahead of --help is still reported as an error.
      std::fputs(Usage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError("unknown option " + std::string(arg));
    } else if (output.empty()) {
      output = arg;
    } else {
      throw UsageError("more than one output file");
    }
  }
  if (output.empty()) throw UsageError("missing output file");
  // JPEG has no alpha channel, so the request is refused before any rendering. The comparison
  // ignores case, and each character passes through unsigned char because tolower is undefined for
  // other negative values.
  if (alphaMask) {
    std::string extension = std::filesystem::path(output).extension().string();
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (extension != ".png") throw UsageError("--alpha-mask needs a PNG output");
  }
  if (scene.width < 1 || scene.height < 1) throw UsageError("bad image size");
  if (!(scene.exposure > 0)) throw UsageError("exposure must be positive");
  if (!idsPath.empty()) {
    // Checked ahead of the rendering too, so that a wrong file name does not cost a whole render.
    std::string extension = std::filesystem::path(idsPath).extension().string();
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (extension != ".tif" && extension != ".tiff") throw UsageError("--triangle-ids needs a .tif file");
  }
  for (Box& box : scene.boxes) box.albedo = albedo;
  for (Sphere& ball : scene.spheres) ball.albedo = albedo;
  for (MeshObject& mesh : scene.meshes) mesh.albedo = albedo;
  // The equivalent focal length is referred to the longer side, so an image on its side gets the
  // same value: 1536 x 1024 and 1024 x 1536 both use 1536.
  const int longer = std::max(scene.width, scene.height);
  if (focal <= 0) focal = FocalPixelsFrom35mm(focal35, longer);
  if (!(focal > 0)) throw UsageError("focal length must be positive");
  // Without a positive distance it is derived from the share of the width the mat is to fill. This
  // needs the final focal length, hence the order of the steps.
  if (distance <= 0)
    distance = DistanceForMatWidth(scene.width, scene.height, focal, azimuth, elevation, roll, matWidth,
                                   targetX, targetY);
  scene.camera = LookAtCamera(scene.width, scene.height, focal, azimuth, elevation, roll, distance,
                              targetX, targetY);
  // fy, k1 and k2 are not passed to DistanceForMatWidth or LookAtCamera, so they have no influence
  // on the distance or the view; they are set on the finished camera.
  if (fy > 0) scene.camera.fy = fy;
  scene.camera.k1 = k1;
  scene.camera.k2 = k2;

  const Render render = RenderScene(scene);
  WriteImage(render, scene, output, quality, alphaMask);
  std::string json = TruthJson(render.truth);
  // Each piece added to extra begins with a comma, because the text goes in behind the last entry
  // of the truth object.
  std::string extra;
  if (!classesPath.empty()) {
    WriteClasses(render.classes, classesPath);
    extra += ",\n  \"classes\": " + tooljson::String(classesPath) +
             ",\n  \"class_values\": {\"table\": 0, \"mat_sheet\": 1, \"card\": 2, \"object\": 3, "
             "\"nothing\": 4}";
  }
  if (!objectMaskPath.empty()) {
    // Made from the class of each pixel, whereas --mask below writes render.mask, so the two files
    // can differ along an object's edge.
    WriteObjectMask(render.classes, objectMaskPath);
    extra += ",\n  \"object_mask\": " + tooljson::String(objectMaskPath);
  }
  if (!maskPath.empty()) {
    WriteMask(render.mask, maskPath);
    extra += ",\n  \"mask\": " + tooljson::String(maskPath);
  }
  if (alphaMask) extra += ",\n  \"alpha_mask\": true";
  if (!idsPath.empty()) {
    WriteTriangleIds(render.triangleIds, idsPath);
    extra += ",\n  \"triangle_ids\": " + tooljson::String(idsPath) +
             ",\n  \"triangle_id_values\": {\"none\": -1, \"sampled_at\": \"(c + 0.5, r + 0.5)\", "
             "\"format\": \"TIFF, 32-bit signed, one sample\"}";
  }
  // Stated only when it departs from 1, so the truth of an ordinary render has no such entry.
  if (scene.exposure != 1) {
    extra += ",\n  \"exposure\": " + tooljson::Number(scene.exposure);
  }
  if (!scene.lightObjects) extra += ",\n  \"objects_lit\": false";
  // The mask file and the alpha channel hold the same values, so one entry explains both and
  // appears once even when both are asked for.
  if (!maskPath.empty() || alphaMask)
    extra += ",\n  \"mask_values\": {\"object\": 255, \"background\": 0}";
  extra += ",\n  \"frame\": \"world: mat plane z = 0, z up, mat units\"";
  extra += ",\n  \"objects\": " + ObjectsJson(scene, meshFiles);
  // Puts the additions before the closing brace of the outer object, found as the last newline
  // directly followed by a brace. TruthJson must therefore end its object that way: "{\n \"a\":
  // 1\n}" becomes "{\n \"a\": 1,\n \"mask\": ...\n}". Without such an ending insert would throw
  // out_of_range.
  json.insert(json.rfind("\n}"), extra);
  if (truthPath.empty()) {
    std::fputs(json.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  CVGAtomicOutputFile out(truthPath);
  // The conditions run in order: Commit is reached only when the stream is open and the text has
  // been written. A failure at any step goes to Throw.
  std::FILE* file = out.Stream();
  if (file == nullptr || std::fputs(json.c_str(), file) < 0 || !out.Commit())
    out.Throw("cannot write");
  return 0;
}

}  // namespace

// UsageError has to be caught first: it derives from std::runtime_error, so the general handler
// would take it and lose the usage text and status 2.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "render-fixture: %s\n%s", e.what(), Usage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render-fixture: %s\n", e.what());
    return 1;
  }
}
