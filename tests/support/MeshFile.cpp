// OFF and OBJ readers of the fixture renderer's meshes. Every count, number
// and index is checked against what the file holds before it is used.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string_view>

#include "imaging/CVGImageIO.h"
#include "tests/support/MatFixture.h"

namespace matfixture {

namespace {

// The limit is 2^30 = 1073741824 bytes, and a file of exactly that size still passes. It is
// compared with the size on disk before a string of that size is allocated.
constexpr std::uintmax_t MaxMeshFileBytes = std::uintmax_t{1} << 30;

// Non-empty lines without comments ("#" to the line's end), each split into
// words, with their line numbers.
struct Line {
  // Counted from 1 over every line of the text, blank and comment lines included, so that messages
  // match what an editor shows.
  int number;
  // Views into the text given to SplitLines, not copies: that text must outlive the lines.
  std::vector<std::string_view> words;
};

// A line without words yields no entry, so callers may read words[0] of any entry unchecked. A
// carriage return counts as white space, so files with CRLF line ends split the same way.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline. Without the test, npos + 1 would wrap to 0, substr would
    // return the whole text again and the loop would not end.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    Line entry{number, {}};
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      std::size_t j = i;
      while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
      // After trailing blanks i and j both stand at the line's end, and no empty word may be
      // stored.
      if (j > i) entry.words.push_back(line.substr(i, j - i));
      i = j;
    }
    if (!entry.words.empty()) lines.push_back(std::move(entry));
  }
  return lines;
}

[[noreturn]] void Fail(const char* format, int line, std::string_view detail = {}) {
  std::string text = format;
  text += " (line " + std::to_string(line) + ")";
  if (!detail.empty()) text += ": " + std::string(detail);
  throw MatFixtureError(text);
}

// The whole word must be a finite number. from_chars ignores the locale and takes no leading plus
// sign; it stops at the x of "1.5x", which the end pointer test catches, and it accepts "inf" and
// "nan", which isfinite refuses.
double Real(std::string_view word, int line) {
  double v = 0;
  const char* end = word.data() + word.size();
  auto result = std::from_chars(word.data(), end, v);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(v)) Fail("bad number", line, word);
  return v;
}

// The whole word must be a decimal integer that fits long long. "3.0" stops at the point and is
// refused, and so is an empty word, which the OBJ readers pass on for a corner such as "/2".
long long Integer(std::string_view word, int line) {
  long long v = 0;
  const char* end = word.data() + word.size();
  auto result = std::from_chars(word.data(), end, v);
  if (result.ec != std::errc() || result.ptr != end) Fail("bad integer", line, word);
  return v;
}

// Splits a polygon of n corners into n - 2 triangles that share its first corner and keep its
// winding: {4, 5, 6, 7} becomes (4, 5, 6) and (4, 6, 7). The fan matches the polygon's area when
// the polygon is convex.
void AddFan(Mesh& mesh, const std::vector<int>& polygon) {
  for (std::size_t i = 1; i + 1 < polygon.size(); ++i)
    mesh.triangles.push_back({polygon[0], polygon[i], polygon[i + 1]});
}

}  // namespace

// Reads strictly in order: header, counts, one line per vertex, one line per face. Lines after the
// last announced face are ignored, as are words after a vertex's third coordinate.
Mesh ParseOFF(const std::string& text) {
  const std::vector<Line> lines = SplitLines(text);
  if (lines.empty() || lines[0].words[0] != "OFF") throw MatFixtureError("OFF file: missing \"OFF\" header");
  // The counts follow the header word, on its line or the next.
  std::vector<std::string_view> counts(lines[0].words.begin() + 1, lines[0].words.end());
  // An index into lines, not a line number of the file: 1 when the counts share the header's line,
  // 2 when they have their own.
  std::size_t next = 1;
  int countLine = lines[0].number;
  if (counts.empty()) {
    if (lines.size() < 2) throw MatFixtureError("OFF file: truncated before the counts");
    counts = lines[1].words;
    countLine = lines[1].number;
    next = 2;
  }
  if (counts.size() < 2) Fail("OFF file: bad counts", countLine);
  const long long vertexCount = Integer(counts[0], countLine);
  const long long faceCount = Integer(counts[1], countLine);
  // The third count, the edges, may be left out. When present it must be a non-negative integer,
  // but nothing else depends on it.
  if (counts.size() >= 3 && Integer(counts[2], countLine) < 0) Fail("OFF file: bad counts", countLine);
  if (vertexCount < 3 || faceCount < 1) Fail("OFF file: bad counts", countLine);
  const std::size_t remaining = lines.size() - next;
  // Checked before reserve, so a false count cannot ask for huge memory, and so that lines[next++]
  // below stays in range. The first test keeps the subtraction in the second from wrapping. With
  // 10 lines left, 8 vertices and 3 faces fail because 3 > 10 - 8.
  if (static_cast<unsigned long long>(vertexCount) > remaining ||
      static_cast<unsigned long long>(faceCount) > remaining - static_cast<std::size_t>(vertexCount))
    throw MatFixtureError("OFF file: truncated (" + std::to_string(vertexCount) + " vertices and " +
                          std::to_string(faceCount) + " faces announced, " + std::to_string(remaining) +
                          " lines follow)");
  Mesh mesh;
  mesh.vertices.reserve(static_cast<std::size_t>(vertexCount));
  for (long long i = 0; i < vertexCount; ++i) {
    const Line& line = lines[next++];
    if (line.words.size() < 3) Fail("OFF file: vertex needs three coordinates", line.number);
    mesh.vertices.push_back({Real(line.words[0], line.number), Real(line.words[1], line.number),
                             Real(line.words[2], line.number)});
  }
  std::vector<int> polygon;
  for (long long i = 0; i < faceCount; ++i) {
    const Line& line = lines[next++];
    const long long corners = Integer(line.words[0], line.number);
    if (corners < 3) Fail("OFF file: a face needs at least three vertices", line.number);
    // Words after the announced corners, such as colours, are allowed: "3 0 1 2 255 0 0" has six
    // words after the count, and only the first three are read.
    if (static_cast<unsigned long long>(corners) > line.words.size() - 1)
      Fail("OFF file: face is missing vertex indices", line.number);
    polygon.clear();
    for (long long j = 1; j <= corners; ++j) {
      const long long index = Integer(line.words[static_cast<std::size_t>(j)], line.number);
      // OFF indices count from 0, so vertexCount itself is already out of range.
      if (index < 0 || index >= vertexCount) Fail("OFF file: vertex index out of range", line.number);
      polygon.push_back(static_cast<int>(index));
    }
    AddFan(mesh, polygon);
  }
  return mesh;
}

// Works in two passes: the first collects vertices and faces, the second checks each index against
// the final vertex count and builds the triangles. Only the vertex part of a face corner is used.
Mesh ParseOBJ(const std::string& text) {
  const std::vector<Line> lines = SplitLines(text);
  Mesh mesh;
  // Faces keep indices as written; positive ones are resolved at the end, so
  // a face may name a vertex listed after it.
  struct Pending {
    // Kept for the second pass, where an index that is too large is first noticed.
    int line;
    // Counted from 1, with negative indices already turned into positive ones, so each is at least
    // 1.
    std::vector<long long> indices;
  };
  std::vector<Pending> faces;
  for (const Line& line : lines) {
    const std::string_view tag = line.words[0];
    if (tag == "v") {
      if (line.words.size() < 4) Fail("OBJ file: vertex needs three coordinates", line.number);
      mesh.vertices.push_back({Real(line.words[1], line.number), Real(line.words[2], line.number),
                               Real(line.words[3], line.number)});
    } else if (tag == "f") {
      if (line.words.size() < 4) Fail("OBJ file: a face needs at least three vertices", line.number);
      Pending face{line.number, {}};
      for (std::size_t j = 1; j < line.words.size(); ++j) {
        const std::string_view word = line.words[j];
        // "7/2/3" gives "7". Without a slash, find returns npos and substr keeps the whole word.
        const long long index = Integer(word.substr(0, word.find('/')), line.number);
        if (index == 0) Fail("OBJ file: vertex index 0", line.number);
        // Negative indices count back from the vertices read so far.
        const long long resolved = index < 0 ? static_cast<long long>(mesh.vertices.size()) + index + 1 : index;
        // With 8 vertices read, -1 becomes 8, -8 becomes 1, and -9 becomes 0 and is refused. The
        // upper bound has to wait until all vertices are known.
        if (resolved < 1) Fail("OBJ file: vertex index out of range", line.number, word);
        face.indices.push_back(resolved);
      }
      faces.push_back(std::move(face));
    }
    // Texture coordinates, normals, groups, materials and the rest are not drawn.
  }
  if (faces.empty()) throw MatFixtureError("OBJ file: no faces");
  std::vector<int> polygon;
  for (const Pending& face : faces) {
    polygon.clear();
    for (long long index : face.indices) {
      if (index > static_cast<long long>(mesh.vertices.size()))
        Fail("OBJ file: vertex index out of range", face.line, std::to_string(index));
      polygon.push_back(static_cast<int>(index - 1));
    }
    AddFan(mesh, polygon);
  }
  return mesh;
}

namespace {

// The argument what names the kind of file in the messages. The text is cut to the bytes really
// read, in case the file yields fewer than its size promised.
std::string ReadText(const std::filesystem::path& path, const char* what) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw MatFixtureError(std::string("cannot read ") + what + " " + path.string());
  if (size > MaxMeshFileBytes) throw MatFixtureError(std::string(what) + " too large: " + path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MatFixtureError(std::string("cannot read ") + what + " " + path.string());
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The file a library names, only beside it (no folders).
std::filesystem::path Beside(const std::filesystem::path& file, std::string_view name, int line) {
  const std::filesystem::path p(name);
  // Both "maps/a.png" and "/a.png" have a parent path and are refused. "." and ".." have none, so
  // they need tests of their own.
  if (p.has_parent_path() || name.empty() || name == "." || name == "..")
    Fail("OBJ file: only a file beside it may be named", line, name);
  return file.parent_path() / p;
}

}  // namespace

// Bilinear interpolation between the four nearest texels. Coordinates outside 0 to 1 take the edge
// texels instead of repeating the image. Width and height must be at least 1, or the clamp bounds
// would be reversed; ReadTexturedOBJ refuses an empty image for that.
std::array<double, 3> MeshTexture::Sample(double u, double v) const {
  // Texel centres lie at half-integers: with width 4, u = 0.5 gives x = 1.5, halfway between
  // columns 1 and 2.
  const double x = std::clamp(u * width - 0.5, 0.0, width - 1.0);
  // v runs upwards while rows are stored from y = 0 on, so v = 1 maps to row 0.
  const double y = std::clamp((1.0 - v) * height - 0.5, 0.0, height - 1.0);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  // On the last column or row the neighbour is the texel itself, which keeps the reads inside rgb.
  const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const double fx = x - x0, fy = y - y0;
  std::array<double, 3> out{};
  for (int c = 0; c < 3; ++c) {
    auto at = [&](int xx, int yy) {
      return static_cast<double>(rgb[(static_cast<std::size_t>(yy) * width + xx) * 3 + c]);
    };
    out[c] = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
  }
  return out;
}

// Stricter than ParseOBJ: each corner needs a texture coordinate index, negative indices are
// refused, and a material library with a map_Kd must be named. Indices are checked after the whole
// file is read, so faces may come before the vertices they use.
TexturedMesh ReadTexturedOBJ(const std::filesystem::path& path) {
  const std::string text = ReadText(path, "mesh file");
  const std::vector<Line> lines = SplitLines(text);
  TexturedMesh out;
  auto texture = std::make_shared<MeshTexture>();
  Mesh& mesh = out.mesh;
  std::vector<std::array<double, 2>> uvs;
  struct Pending {
    int line;
    // Vertex and texture coordinate index as written, counted from 1 and not yet checked for
    // range.
    std::vector<std::pair<long long, long long>> corners;
  };
  std::vector<Pending> faces;
  // Stays empty until an mtllib line is met; a later mtllib line replaces an earlier one.
  std::filesystem::path library;
  int libraryLine = 0;
  for (const Line& line : lines) {
    const std::string_view tag = line.words[0];
    if (tag == "v") {
      if (line.words.size() < 4) Fail("OBJ file: vertex needs three coordinates", line.number);
      mesh.vertices.push_back({Real(line.words[1], line.number), Real(line.words[2], line.number),
                               Real(line.words[3], line.number)});
    } else if (tag == "vt") {
      if (line.words.size() < 3) Fail("OBJ file: texture coordinate needs two values", line.number);
      uvs.push_back({Real(line.words[1], line.number), Real(line.words[2], line.number)});
    } else if (tag == "f") {
      if (line.words.size() < 4) Fail("OBJ file: a face needs at least three vertices", line.number);
      Pending face{line.number, {}};
      for (std::size_t j = 1; j < line.words.size(); ++j) {
        const std::string_view word = line.words[j];
        const std::size_t slash = word.find('/');
        if (slash == std::string_view::npos) Fail("OBJ file: face corner without texture coordinates", line.number, word);
        const std::string_view rest = word.substr(slash + 1);
        // "5/9/2" gives 5 and 9. "5//2" leaves the second part empty, which Integer refuses.
        face.corners.emplace_back(Integer(word.substr(0, slash), line.number),
                                  Integer(rest.substr(0, rest.find('/')), line.number));
      }
      faces.push_back(std::move(face));
    } else if (tag == "mtllib") {
      if (line.words.size() != 2) Fail("OBJ file: mtllib needs one file name", line.number);
      library = Beside(path, line.words[1], line.number);
      libraryLine = line.number;
    }
  }
  if (faces.empty()) throw MatFixtureError("OBJ file: no faces");
  if (library.empty()) throw MatFixtureError("OBJ file: no material library");
  for (const Pending& face : faces) {
    std::vector<std::pair<int, int>> polygon;
    for (const auto& [v, t] : face.corners) {
      if (v < 1 || v > static_cast<long long>(mesh.vertices.size()))
        Fail("OBJ file: vertex index out of range", face.line, std::to_string(v));
      if (t < 1 || t > static_cast<long long>(uvs.size()))
        Fail("OBJ file: texture coordinate index out of range", face.line, std::to_string(t));
      polygon.emplace_back(static_cast<int>(v - 1), static_cast<int>(t - 1));
    }
    // The same fan as AddFan, written out because each triangle also takes its texture
    // coordinates. Entry n of texture->corners belongs to entry n of mesh.triangles, so both must
    // grow together.
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
      mesh.triangles.push_back({polygon[0].first, polygon[i].first, polygon[i + 1].first});
      texture->corners.push_back({uvs[static_cast<std::size_t>(polygon[0].second)],
                                  uvs[static_cast<std::size_t>(polygon[i].second)],
                                  uvs[static_cast<std::size_t>(polygon[i + 1].second)]});
    }
  }
  std::filesystem::path map;
  const std::string libraryText = ReadText(library, "material library");
  // The last map_Kd in the library wins and serves the whole mesh. Taking the line's last word
  // skips options that stand before the file name.
  for (const Line& line : SplitLines(libraryText))
    if (line.words[0] == "map_Kd" && line.words.size() >= 2) map = Beside(library, line.words.back(), line.number);
  if (map.empty()) Fail("OBJ file: the material library names no map_Kd", libraryLine);
  const CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> image(CVGImageIO::Load(map));
  if (image.Width() < 1 || image.Height() < 1) throw MatFixtureError("empty texture map " + map.string());
  texture->width = image.Width();
  texture->height = image.Height();
  // The product is formed in std::size_t, since width times height times 3 could overflow int.
  texture->rgb.reserve(static_cast<std::size_t>(image.Width()) * image.Height() * 3);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const auto p = image.GetPixel(x, y);
      // Three values per pixel, row by row from y = 0, the order that Sample's index computation
      // relies on.
      texture->rgb.insert(texture->rgb.end(), {p.r, p.g, p.b});
    }
  out.texture = std::move(texture);
  return out;
}

// Chooses the parser by extension alone, ignoring case: ".obj" and ".OBJ" go to ParseOBJ, and
// anything else is read as OFF.
Mesh ReadMesh(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw MatFixtureError("cannot read mesh file " + path.string() + ": " + error.message());
  if (size > MaxMeshFileBytes) throw MatFixtureError("mesh file too large: " + path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MatFixtureError("cannot read mesh file " + path.string() + ": " + std::strerror(errno));
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string extension = path.extension().string();
  // The parameter is unsigned char because tolower is undefined for negative char values, which
  // bytes above 127 can become.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  // A refusal of the text names the file.
  try {
    if (extension == ".obj") return ParseOBJ(text);
    return ParseOFF(text);
  } catch (const MatFixtureError& e) {
    throw MatFixtureError(path.string() + ": " + e.what());
  }
}

}  // namespace matfixture
