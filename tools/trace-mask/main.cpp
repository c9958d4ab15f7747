// trace-mask MASK.pgm [--tolerance T] [--min-length N]: traces a mask file's
// subject outlines into simplified closed contours, as model building does,
// and prints them as JSON.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "imaging/CVGImageIO.h"
#include "silhouette/ZELBoundaryTracer.h"
#include "silhouette/ZELClosedContour.h"
#include "silhouette/ZELPolygonSet2D.h"
#include "tools/common/JsonStream.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

// Checks the options, loads one grey mask, reduces it to two labels and lets ZELBoundaryTracer
// fill a ZELPolygonSet2D with its outlines. Run then walks the set edge by edge, rebuilds each
// polygon as a closed contour to measure it, and collects the JSON in one string. The text is
// written only at the end, so a failure while tracing leaves no half-written object. main settles
// all argument errors before it takes the output stream.
const char* const kUsage =
    "usage: trace-mask MASK.pgm [--tolerance T] [--min-length N]\n"
    "Reads an 8-bit mask file as the program reads mask files (128 and above:\n"
    "subject; below: background), traces every border between subject and\n"
    "background into a closed contour simplified to the tolerance T (pixels, 1)\n"
    "and drops loops of fewer than N traced pixels (10). Prints JSON: per contour\n"
    "its number of points, signed area (pixels squared: positive for a loop around\n"
    "subject, which runs clockwise on the screen; negative for one around a\n"
    "background hole in the subject), what it encloses and its box, then the box\n"
    "of all contours. Coordinates are pixels of the mask, x the\n"
    "column and y the row, pixel centres at integers; an outline runs through the\n"
    "background pixels next to the subject, and one pixel outside the image where\n"
    "the subject reaches the border.\n";

// Returns true only if the whole text is one finite number. After a false result value may already
// have changed, as "1.5px" stores 1.5 before the trailing letters are noticed, so callers must not
// use it then.
bool ParseNumber(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

std::string Box(const ZELBoundingBox& box) {
  return "{\"min_x\": " + tooljson::Number(box.minX) + ", \"min_y\": " + tooljson::Number(box.minY) +
         ", \"max_x\": " + tooljson::Number(box.maxX) + ", \"max_y\": " + tooljson::Number(box.maxY) + "}";
}

// Throws on an unreadable or unsuitable mask and leaves the message to main; the returned status
// tells only whether the output could be flushed.
int Run(const std::string& path, double tolerance, int minimumLength, std::FILE* json) {
  toolfiles::RequireInput(path);
  const CVGGenericImage2D image = toolfiles::NamingFailures(path, [&] { return CVGImageIO::Load(path); });
  // Checked before the pixels are used, because the threshold below is meant for single 8-bit
  // values.
  if (image.ColourClass() != 2 || image.Precision() != 1)
    throw std::runtime_error("not an 8-bit grey mask: " + path);
  CVGMemoryArray2D<char> mask(image);
  mask.Detach();
  // The pixels are overwritten in place with 1 or 0, the same two labels that the tracer is
  // constructed with. The two places must be changed together.
  for (auto& p : mask) p.value = p.value < 128 ? 1 : 0;

  ZELBoundaryTracer tracer(1, 0, tolerance, minimumLength);
  ZELPolygonSet2D set;
  tracer.TraceToPolygonSet(mask, set);
  set.BuildQuadTree();

  std::string out = "{\n  \"file\": " + tooljson::String(path) + ",\n  \"width\": " + std::to_string(mask.Width()) +
                    ",\n  \"height\": " + std::to_string(mask.Height()) +
                    ",\n  \"units\": \"pixels of the mask: x column, y row, pixel centres at integers\"" +
                    ",\n  \"tolerance\": " + tooljson::Number(tolerance) +
                    ",\n  \"min_length\": " + std::to_string(minimumLength) + ",\n  \"contours\": [";
  const hvector<unsigned int> sizes = set.PolygonSizes();
  // Edges are numbered through the whole set, so this counter is not reset per contour. With sizes
  // 4 and 6 the first contour takes edges 0 to 3 and the second 4 to 9.
  int edge = 0;
  for (std::size_t c = 0; c < sizes.size(); ++c) {
    ZELSimpleClosedContour contour;
    for (unsigned int k = 0; k < sizes[c]; ++k, ++edge) {
      ZELEdgeSet2D::Point p, q;
      set.GetEdge(edge, p, q);
      // A closed polygon has as many edges as points, so adding only the start of each edge gives
      // every point once; adding q as well would double them.
      contour.AppendPoint(p, -1);
    }
    // The sign carries the direction of the loop and so decides what it encloses. An area of
    // exactly zero is reported as background.
    const double area = contour.GetArea();
    out += c ? ",\n    " : "\n    ";
    out += "{\"size\": " + std::to_string(contour.Size()) + ", \"signed_area\": " + tooljson::Number(area) +
           ", \"encloses\": " + (area > 0 ? "\"subject\"" : "\"background\"") + ", \"box\": " + Box(contour.GetBoundingBox()) + "}";
  }
  // With no contours the list closes on the same line as "[]", and the box below becomes null
  // because there is nothing to bound.
  out += sizes.empty() ? "]" : "\n  ]";
  out += ",\n  \"box\": " + (sizes.empty() ? std::string("null") : Box(set.GetBoundingBox())) + "\n}\n";
  std::fputs(out.c_str(), json);
  return std::fflush(json) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage, {}, {"--tolerance", "--min-length"});
  // A status of zero or more means that the parser has already settled the run; a negative one
  // means go on.
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 1) return toolargs::Refuse(kUsage);
  // The length is held as a double so that both options share ParseNumber; it becomes an int only
  // after the checks below.
  double tolerance = 1.0, minimumLength = 10;
  if (args.values.count("--tolerance") &&
      (!ParseNumber(args.values.at("--tolerance"), tolerance) || tolerance < 0)) {
    std::fprintf(stderr, "trace-mask: the tolerance must be a number of at least 0\n");
    return toolargs::Refuse(kUsage);
  }
  // The upper limit keeps the later cast within int, and the floor test refuses fractions: "1e3"
  // is taken as 1000, "2.5" is refused.
  if (args.values.count("--min-length") &&
      (!ParseNumber(args.values.at("--min-length"), minimumLength) || minimumLength < 1 ||
       minimumLength > 1e9 || minimumLength != std::floor(minimumLength))) {
    std::fprintf(stderr, "trace-mask: the minimum length must be a whole number of at least 1\n");
    return toolargs::Refuse(kUsage);
  }
  // Taken only once the arguments are good; without a stream there is nowhere to print, so the run
  // ends before the mask is read.
  std::FILE* json = tooljson::TakeJsonStream("trace-mask");
  if (json == nullptr) return 1;
  try {
    return Run(args.positional[0], tolerance, static_cast<int>(minimumLength), json);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trace-mask: %s\n", e.what());
    return 1;
  }
}
