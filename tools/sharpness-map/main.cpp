// sharpness-map MASK.pgm [--query x,y,dx,dy,scale]...: builds the sharpness
// map of a mask file and prints, as JSON, its loops, what each scale keeps
// and the answers to the queries.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/CVGImageIO.h"
#include "silhouette/ZELSharpnessMap.h"
#include "tools/common/JsonStream.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

// Builds a sharpness map from a grey mask and reports its structure, then what the map answers at
// each queried point. main separates the repeatable queries from the other arguments and checks
// them all before any file is read, then takes the JSON stream and passes it to Run. Run parses
// the queries a second time without looking at the result, so it depends on that earlier check. It
// gathers the whole report in one string and writes it last, so an exception leaves no partial
// JSON behind.
const char* const kUsage =
    "usage: sharpness-map MASK.pgm [--query x,y,dx,dy,scale]...\n"
    "Reads an 8-bit mask file as the program reads mask files (128 and above:\n"
    "object; below: background) and builds its sharpness map: the outline's\n"
    "loops as raster polygons at 10 scales (rows 2^s pixels apart) and 4 scan\n"
    "directions (0 rows along x, 1 along y, 2 along (1, 1), 3 along (1, -1)).\n"
    "Prints JSON: the loops found, per scale the loops kept and per direction\n"
    "the rows holding spans, then for each query (repeatable; point x, y and\n"
    "direction dx, dy in pixels of the mask, x the column and y the row, pixel\n"
    "centres at integers; scale in pixels) the edge located along the direction\n"
    "within a reach of 10 * scale (found, target, distance along the scan row,\n"
    "signed sharpness, unit tangent), whether the point is inside, and the span\n"
    "measured across it (result, width and gap in pixels).\n";

// Reads five finite numbers with a comma between neighbours and nothing after the last. "1,2,3,4"
// fails at the missing fourth comma, and "1,2,3,4,5,6" fails because text is left over. After a
// failure the array may be partly filled, so its contents count only when the result is true.
bool ParseQuery(const std::string& text, double (&values)[5]) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int k = 0; k < 5; ++k) {
    const auto result = std::from_chars(p, end, values[k]);
    // "inf" and "nan" parse without an error code, so they have to be refused separately.
    if (result.ec != std::errc() || !std::isfinite(values[k])) return false;
    p = result.ptr;
    if (k < 4) {
      if (p == end || *p != ',') return false;
      ++p;
    }
  }
  return p == end;
}

std::string Vector(const CVGFixedSizeVector<2>& v) {
  return "[" + tooljson::Number(v.x) + ", " + tooljson::Number(v.y) + "]";
}

template <class Raster>
int RowsWithSpans(const Raster& raster) {
  int count = 0;
  // LastRow is included in the walk. A row with fewer than two entries cannot bound a span, so it
  // is not counted.
  for (int r = raster.FirstRow(); r <= raster.LastRow(); ++r) count += raster.GetRow(r).size() >= 2 ? 1 : 0;
  return count;
}

int Run(const std::string& path, const std::vector<std::string>& queries, std::FILE* json) {
  toolfiles::RequireInput(path);
  const CVGGenericImage2D image = toolfiles::NamingFailures(path, [&] { return CVGImageIO::Load(path); });
  if (image.ColourClass() != 2 || image.Precision() != 1)
    throw std::runtime_error("not an 8-bit grey mask: " + path);
  CVGMemoryArray2D<char> mask(image);
  mask.Detach();
  // The mask becomes two-valued and inverted before the map sees it: 127 turns into 1 (background)
  // and 128 into 0 (object).
  for (auto& p : mask) p.value = p.value < 128 ? 1 : 0;
  const ZELSharpnessMap map(mask);

  std::string out = "{\n  \"file\": " + tooljson::String(path) + ",\n  \"width\": " + std::to_string(mask.Width()) +
                    ",\n  \"height\": " + std::to_string(mask.Height()) +
                    ",\n  \"units\": \"pixels of the mask: x column, y row, pixel centres at integers\"" +
                    ",\n  \"loops_found\": " + std::to_string(map.LoopCount()) + ",\n  \"scales\": [";
  for (int s = 0; s < ZELSharpnessMap::kScales; ++s) {
    out += s ? ",\n    " : "\n    ";
    // The row step doubles with each scale: index 0 gives 1 pixel, index 3 gives 8.
    out += "{\"index\": " + std::to_string(s) + ", \"step\": " + std::to_string(1 << s) +
           ", \"loops\": " + std::to_string(map.LoopsAtScale(s)) + ", \"rows_with_spans\": [";
    for (int j = 0; j < ZELSharpnessMap::kDirections; ++j)
      out += (j ? ", " : "") + std::to_string(RowsWithSpans(map.Raster(s, j)));
    out += "]}";
  }
  out += "\n  ],\n  \"silhouette_area\": " + tooljson::Number(RasterPolygonArea(map.Silhouette())) +
         ",\n  \"queries\": [";
  for (std::size_t q = 0; q < queries.size(); ++q) {
    double v[5];
    // The result is ignored because main has already refused any query that does not parse;
    // another caller of Run must do the same, or v would be read unset.
    ParseQuery(queries[q], v);
    const CVGFixedSizeVector<2> point{v[0], v[1]}, direction{v[2], v[3]};
    const double scale = v[4];
    bool found = false;
    CVGFixedSizeVector<2> target{0, 0};
    // Starting values keep the printed numbers defined even if a call below reports nothing found
    // and leaves them alone.
    double distance = 0, sharpness = 0, width = 0, gap = 0;
    // The reach grows with the scale: a query at scale 2 searches 20 pixels along the direction.
    // The same product is printed as "reach" further down, so the two must change together.
    const CVGFixedSizeVector<2> tangent =
        map.LocateSilhouetteEdge(point, direction, 10.0 * scale, scale, found, target, distance, sharpness);
    const bool inside = map.IsInsideSilhouette(point);
    const bool span = map.MeasureSilhouetteSpan(point, direction, scale, width, gap);
    out += q ? ",\n    " : "\n    ";
    out += "{\"point\": " + Vector(point) + ", \"direction\": " + Vector(direction) +
           ", \"scale\": " + tooljson::Number(scale) + ", \"scan_direction\": " +
           std::to_string(ClassifyScanDirection(direction)) + ", \"scale_index\": " +
           std::to_string(ScaleIndex(scale)) + ",\n     \"edge\": {\"found\": " + (found ? "true" : "false") +
           ", \"reach\": " + tooljson::Number(10.0 * scale) + ", \"target\": " + Vector(target) +
           ", \"distance\": " + tooljson::Number(distance) + ", \"sharpness\": " + tooljson::Number(sharpness) +
           ", \"tangent\": " + Vector(tangent) + "},\n     \"inside\": " + (inside ? "true" : "false") +
           ", \"span\": {\"result\": " + (span ? "true" : "false") + ", \"width\": " + tooljson::Number(width) +
           ", \"gap\": " + tooljson::Number(gap) + "}}";
  }
  // With no queries the bracket closes on the same line, giving an empty array.
  out += queries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  std::fputs(out.c_str(), json);
  return std::fflush(json) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // --query repeats: take its values out before the common parser sees them.
  std::vector<std::string> queries;
  // The program name goes in first so that the rest keeps the layout of argv, which the common
  // parser is given in its place.
  std::vector<char*> rest{argv[0]};
  for (int k = 1; k < argc; ++k) {
    // From "--" on, everything is handed over untouched, the marker included, so a later "--query"
    // is not taken as an option here.
    if (std::strcmp(argv[k], "--") == 0) {
      for (; k < argc; ++k) rest.push_back(argv[k]);
      break;
    }
    if (std::strcmp(argv[k], "--query") == 0) {
      if (k + 1 >= argc) {
        std::fprintf(stderr, "sharpness-map: missing value for --query\n");
        return toolargs::Refuse(kUsage);
      }
      // The next argument is taken as it stands, so a query may begin with a minus sign, as in
      // "-3,4,1,0,2".
      queries.push_back(argv[++k]);
      continue;
    }
    rest.push_back(argv[k]);
  }
  const toolargs::Arguments args = toolargs::Parse(static_cast<int>(rest.size()), rest.data(), kUsage);
  // A negative status means go on; zero or above means the parser has already settled how the
  // program ends.
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 1) return toolargs::Refuse(kUsage);
  for (const std::string& q : queries) {
    double v[5];
    if (!ParseQuery(q, v)) {
      std::fprintf(stderr, "sharpness-map: a query is five finite numbers x,y,dx,dy,scale: %s\n", q.c_str());
      return toolargs::Refuse(kUsage);
    }
  }
  // Taken only once the arguments have passed, so every refusal above happens without the JSON
  // stream.
  std::FILE* json = tooljson::TakeJsonStream("sharpness-map");
  if (json == nullptr) return 1;
  try {
    return Run(args.positional[0], queries, json);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sharpness-map: %s\n", e.what());
    return 1;
  }
}
