#pragma once
// A CPU renderer of the calibration mat (or the lens-calibration grid) on a
// sheet over a grey table, seen by a known camera, with optional objects
// standing on it, for fixtures, sweeps and benchmarks.
//
// Camera conventions are those of the camera library: a world point X is
// seen at Xc = R X + t, in front when Xc.z > 0, at pixel
//   u = x0 - fx Xc.x / Xc.z,  v = y0 - fy Xc.y / Xc.z
// (x the column, y the row, pixel centres at integers), then moved radially
// about (x0, y0): with r^2 = ((u - x0) / fx)^2 + ((v - y0) / fy)^2 the
// recorded pixel is (x0 + (u - x0) D, y0 + (v - y0) D), D = 1 + k1 r^2 + k2 r^4.
// The world is the mat's frame: origin at its centre, z up, lengths in mat
// units (the pattern's outer circle has radius 1).
//
// Rendering is deterministic: the same scene gives the same bytes. Pixels
// are traced on up to four threads; noise is drawn on the calling thread
// from the program's generator, reseeded with the scene's seed.

#include <array>
#include <memory>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "imaging/CVGGenericImage2D.h"

namespace matfixture {

// A bad scene or a bad input file.
class MatFixtureError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct Colour {
  double r = 0, g = 0, b = 0;  // 0 to 255
};

struct Camera {
  double fx = 1000, fy = 1000;
  double x0 = 0, y0 = 0;
  std::array<double, 9> R{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row by row
  std::array<double, 3> t{0, 0, 0};
  double k1 = 0, k2 = 0;
};

// Intrinsics fx = fy = focal with the principal point at ((w - 1) / 2,
// (h - 1) / 2), and the pose of a camera at distance from target (a point of
// the mat plane, mat units), seen from azimuth (about z, from the x axis) and
// elevation above the plane, both in degrees, rolled about its optical axis
// by roll degrees; the image's up is the world's up before the roll.
Camera LookAtCamera(int width, int height, double focal, double azimuthDeg, double elevationDeg,
                    double rollDeg, double distance, double targetX = 0, double targetY = 0);

// The camera library's model of the same camera (lens distortion left out);
// and a fixture camera from a library model (no distortion). Both put pixel
// centres at integers, so the intrinsics carry over unchanged. Every test
// and bench turns fixture cameras into engine cameras through CameraModelOf.
CVGPerspectiveCameraModel CameraModelOf(const Camera& camera);
Camera FixtureCameraOf(const CVGPerspectiveCameraModel& model);

// The distance at which the whole mat (its outer circle) spans the given
// share of the image's width, the other pose values as for LookAtCamera.
double DistanceForMatWidth(int width, int height, double focal, double azimuthDeg,
                           double elevationDeg, double rollDeg, double share,
                           double targetX = 0, double targetY = 0);
// A camera with a 35 mm equivalent focal length of 35 mm looking at the
// mat's centre from azimuth and elevation (degrees, no roll), at the
// distance where the whole mat spans share of the image's width.
Camera MatViewCamera(int width, int height, double azimuthDeg, double elevationDeg, double share = 0.8);

// The 35-mm equivalent focal length (36 mm film width) as pixels of an image
// whose longer side is longerSide.
double FocalPixelsFrom35mm(double focal35mm, int longerSide);

// A triangle mesh read from an OFF or OBJ file, placed by scale then offset.
struct Mesh {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::array<int, 3>> triangles;
};

// Reads "OFF" text (vertex and face counts, polygon faces) or OBJ ("v" and
// "f" lines, indices from 1 or negative from the end, "a/b/c" forms); polygons
// become triangle fans. Throws MatFixtureError naming the fault on a
// truncated file, bad counts, a bad number or an index out of range.
Mesh ReadMesh(const std::filesystem::path& path);
Mesh ParseOFF(const std::string& text);
Mesh ParseOBJ(const std::string& text);

// A texture map on a mesh: per triangle the texture coordinates of its three
// corners (u to the right, v up, 0 to 1 across the image) and the RGB image,
// rows from the top.
struct MeshTexture {
  std::vector<std::array<std::array<double, 2>, 3>> corners;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // Bilinear between texel centres, clamped at the border.
  std::array<double, 3> Sample(double u, double v) const;
};

struct TexturedMesh {
  Mesh mesh;
  std::shared_ptr<const MeshTexture> texture;
};

// Reads an OBJ whose faces all name texture coordinates ("a/b" or "a/b/c"),
// with the "map_Kd" image of the material library its "mtllib" names (both
// beside the OBJ file). Throws MatFixtureError on a face without texture
// coordinates, an index out of range, a missing library or map.
TexturedMesh ReadTexturedOBJ(const std::filesystem::path& path);

// The colour of an object's surface at a world point p (mat units), before
// lighting and exposure:
//  - Flat: the object's colour.
//  - HueGradient: hue h = 360 frac(p . axis / period) degrees, at the given
//    saturation and value (0 to 1, value 1 being 255); the hue wraps round
//    without a jump, so the colour is continuous everywhere.
//  - Checker: cubes of side cell, cell (i, j, k) = floor(p / cell), coloured
//    r = 40 + 25 (i mod 8), g = 40 + 25 (j mod 8), b = 40 + 25 (k mod 8)
//    (mod taken non-negative): a cell's colour names its place within each
//    run of 8 cells, and cells next to each other differ by 25 or more
//    levels in at least one channel.
struct Albedo {
  enum class Kind { Flat, HueGradient, Checker };
  Kind kind = Kind::Flat;
  std::array<double, 3> axis{1, 0, 0};  // HueGradient; need not be unit
  double period = 1;
  double saturation = 0.7, value = 0.9;
  double cell = 0.1;  // Checker
};

Colour AlbedoAt(const Albedo& albedo, const Colour& flat, const std::array<double, 3>& p);

struct Box {
  std::array<double, 3> centre{0, 0, 0.25};
  std::array<double, 3> halfSize{0.25, 0.25, 0.25};
  Colour colour{170, 70, 50};
  Albedo albedo;
};

struct Sphere {
  std::array<double, 3> centre{0, 0, 0.3};
  double radius = 0.3;
  Colour colour{60, 110, 170};
  Albedo albedo;
};

struct MeshObject {
  Mesh mesh;
  // When set, the surface colour: the texture at the point's coordinates
  // (the albedo and colour are then not used).
  std::shared_ptr<const MeshTexture> texture;
  double scale = 1;
  std::array<double, 3> offset{0, 0, 0};
  Colour colour{150, 150, 90};
  Albedo albedo;
};

enum class Figure { Mat, LensGrid };

// A plain card standing upright on the table behind the mat and facing the
// camera (its normal is the horizontal direction from the mat centre to the
// camera), lit with a brightness from 1 - gradient to 1 + gradient across it.
struct Card {
  bool present = false;
  Colour colour{70, 150, 90};
  double gradient = 0.2;
  double distance = 1.6;  // from the mat centre, away from the camera
  double halfWidth = 15, height = 15;
  // Squares of this side (mat units) alternate with the second colour; 0:
  // a plain card.
  double checker = 0;
  Colour checkerColour{200, 60, 160};
};

// What the ray through a pixel's centre meets.
enum class PixelClass : std::uint8_t { Table = 0, MatSheet = 1, Card = 2, Object = 3, Wall = 4 };

struct Exif {
  bool write = false;
  double focalMm = 0;        // 0: not written
  int focal35mm = 0;         // 0: not written
  double sensorWidthMm = 0;  // 0: not written (as a focal-plane resolution)
  // The reader takes a block as camera information only when it names the
  // camera.
  std::string make = "Brelmont", model = "Fixture Camera";
};

struct Scene {
  int width = 1536, height = 1024;
  Camera camera;

  Figure figure = Figure::Mat;
  bool allDotsLarge = false;   // every mat dot drawn large
  bool landscapeGrid = false;  // the lens grid turned a quarter
  // Mat units, centred; 0: the figure's own sheet (the mat's 1.25 square, the
  // grid's 1.15 by 1.45, turned with it).
  double sheetHalfWidth = 0, sheetHalfHeight = 0;
  double lineWidth = 0.004;    // the figure's lines, mat units
  Colour ink{25, 25, 25}, paper{238, 236, 230}, table{150, 150, 150}, wall{205, 205, 210};

  std::vector<Box> boxes;
  std::vector<Sphere> spheres;
  std::vector<MeshObject> meshes;
  Card card;

  int supersampling = 8;  // n x n samples in a pixel whose corners disagree
  double blurSigma = 0;   // pixels
  double noiseSigma = 0;  // grey levels
  double gradient = 0;    // brightness from 1 - g to 1 + g across the image
  double gradientAngleDeg = 0;  // direction of increase, from the +x axis
  std::uint32_t seed = 1;       // of the noise

  // Shadows of the objects on the mat, the table and the card, cast along the
  // fixed light (below): a point that an object hides from the light records
  // (1 - shadow) of its colour. 0: no shadows.
  double shadow = 0;

  // Every recorded level times this gain (the photograph's exposure), before
  // the gradient, blur and noise; levels still clip to 0 to 255.
  double exposure = 1;
  // Objects lit by the fixed light: albedo x (0.35 + 0.65 max(0, n . l)),
  // n the normal turned towards the camera, l = (0.4, 0.3, 0.85) normalised.
  // Off: an object records its albedo alone.
  bool lightObjects = true;
  // Render also fills Render::triangleIds.
  bool triangleIds = false;

  Exif exif;
};

// One dot of the figure as the camera records it.
struct DotTruth {
  int group = 0;  // mat: 1 to 15; lens grid: the dot's row
  int ring = 0;   // mat: 0 (outermost) to 3; lens grid: the dot's column
  int cell = 0;   // mat: (group - 1) * 4 + ring; lens grid: row * columns + column
  bool large = false;
  double matX = 0, matY = 0, radius = 0;  // mat units
  std::array<double, 2> projectedCentre{0, 0};   // the centre's image
  std::array<double, 2> discCentroid{0, 0};      // centroid of the disc's image
  double area = 0;                               // of the disc's image, pixels
  // The whole disc is in front, inside the image without touching its
  // outermost rows and columns, and hidden by no object.
  bool visible = false;
  double visibleFraction = 0;  // of samples of the disc that are in frame and unhidden
};

struct Truth {
  int width = 0, height = 0;
  Figure figure = Figure::Mat;
  Camera camera;
  // k1 and k2 for radii over half the image's smaller side instead of fx:
  // q^2 k1 and q^4 k2 with q = min(width, height) / (2 fx).
  double k1Norm = 0, k2Norm = 0;
  std::array<double, 3> cameraCentre{0, 0, 0};  // world
  std::vector<DotTruth> dots;
};

// Which mesh triangle every pixel sees: the first thing met by the ray
// through (c + 0.5, r + 0.5) of pixel (c, r) (where OpenGL puts its fragment
// centres; the lens distortion applies). Triangles are numbered over the
// scene's meshes in order, each mesh's in its file order after those of the
// meshes before it; -1 where the ray meets no mesh triangle first (a box, a
// sphere, the card, the mat, the table or nothing).
struct TriangleIdImage {
  int width = 0, height = 0;
  std::vector<std::int32_t> ids;  // row by row
  std::int32_t At(int c, int r) const { return ids[static_cast<std::size_t>(r) * width + c]; }
};

// Writes the ids as a one-sample 32-bit signed-integer TIFF (".tif" or
// ".tiff"), atomically; reads such a file back. Both throw MatFixtureError.
void WriteTriangleIds(const TriangleIdImage& ids, const std::filesystem::path& path);
TriangleIdImage ReadTriangleIds(const std::filesystem::path& path);

struct Render {
  CVGGenericImage2D image;  // 8-bit RGB
  Truth truth;
  CVGMemoryArray2D<char> classes;  // a PixelClass per pixel
  // The object mask as the engine holds masks: 0 where at least half of the
  // pixel's samples (the supersampling grid where the pixel is not uniform,
  // else its centre) meet an object, 1 elsewhere.
  CVGMemoryArray2D<char> mask;
  TriangleIdImage triangleIds;  // empty unless the scene asks for it
};

// The object mask of a class image: 0 on the object, 1 elsewhere.
CVGMemoryArray2D<char> ObjectMask(const CVGMemoryArray2D<char>& classes);
// Writes a class image (values as PixelClass), or an object mask with the
// object 255 and the rest 0, as 8-bit PGM or PNG by the extension. Atomic.
void WriteClasses(const CVGMemoryArray2D<char>& classes, const std::filesystem::path& path);
void WriteObjectMask(const CVGMemoryArray2D<char>& classes, const std::filesystem::path& path);

// Writes an engine-polarity mask (0 object, 1 background) as the engine's
// mask files hold masks: 255 on the object, 0 elsewhere, as 8-bit PGM or PNG
// by the extension. Atomic.
void WriteMask(const CVGMemoryArray2D<char>& mask, const std::filesystem::path& path);

// An object mask (0 object, anything else background) scored against a class
// image of the same size, over the pixels of class object or card whose
// neighbours up to 2 pixels away (a 5 x 5 square) share their class and which
// lie at least edgeMargin pixels inside the image (with everyClass, the
// pixels of every class: the table and the mat sheet count as background
// too). recall = object pixels marked object / object pixels; iou = both /
// either.
struct MaskScore {
  long long scored = 0, object = 0, markedObject = 0, both = 0;
  double recall = 0, iou = 0;
};
MaskScore ScoreObjectMask(const CVGMemoryArray2D<char>& classes, const CVGMemoryArray2D<char>& mask,
                          int edgeMargin, bool everyClass = false);

// Renders the scene; throws MatFixtureError for a bad scene.
Render RenderScene(const Scene& scene);

// The object mask (as Render::mask) of one mesh alone seen by camera, with
// n x n samples in a pixel whose corners disagree.
CVGMemoryArray2D<char> MeshMask(const Mesh& mesh, const Camera& camera, int width, int height,
                                int supersampling = 2);

// The truth alone (no pixels).
Truth SceneTruth(const Scene& scene);

// The recorded (distorted) pixel of a world point; false behind the camera.
bool ProjectPoint(const Camera& camera, const std::array<double, 3>& X, std::array<double, 2>& uv);

// Writes the image as PNG, or as JPEG of the given quality with the scene's
// EXIF block, chosen by the extension (".png", ".jpg", ".jpeg"). Atomic.
// With alphaMask (PNG only) the render's mask goes into the alpha channel as
// WriteMask writes it, so that the engine takes it as the photograph's mask.
void WriteImage(const Render& render, const Scene& scene, const std::filesystem::path& path,
                int quality = 90, bool alphaMask = false);

// The truth as JSON text: K (rows), R (rows), t, k1, k2, k1_norm, k2_norm,
// the camera centre and one record per dot (lens-grid dots also name their
// printed row and column).
std::string TruthJson(const Truth& truth);

// The scene's objects as a JSON array, in the world frame (mat units, z up):
// {"type": "box", "centre", "half_size"}, {"type": "sphere", "centre",
// "radius"}, {"type": "mesh", "file", "scale", "offset", "vertices",
// "triangles"} (and "first_triangle_id" when the scene asks for triangle
// ids); meshFiles names the meshes' files in order (empty: null). An object whose albedo is not flat also has
// "albedo": {"kind": "hue_gradient", "axis", "period", "saturation",
// "value"} or {"kind": "checker", "cell"}.
std::string ObjectsJson(const Scene& scene, const std::vector<std::string>& meshFiles);

}  // namespace matfixture
