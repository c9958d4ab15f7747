// The VRML 2.0 (VRML97) writer.

#include <cmath>
#include <string>

#include "core/CVGException.h"
#include "export/ZELExportStreams.h"
#include "export/ZELModelExport.h"

namespace {

// The file name with its extension: the text after the last '/' or '\'.
std::string_view FileNameViewOf(const CVGString& path) {
  std::string_view name(TextOf(path));
  const std::size_t cut = name.find_last_of("/\\");
  // With no separator the whole path counts as the name, and a path ending in one gives an empty
  // name. For "C:\maps\skin.jpg" cut is 7, so 8 characters go and "skin.jpg" stays.
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return name;
}

// The closing -1 ends a face in an IndexedFaceSet index list. Coordinate and texture indices both
// go through here, so their lists keep the same shape, corner for corner.
void Triangle(ZELTextWriter& out, const ZELSimpleTriangle& t) {
  out.Integer(t[0]).Text(" ").Integer(t[1]).Text(" ").Integer(t[2]).Text(" -1").EndLine();
}

}  // namespace

ZELFormatWriters::ZELFormatWriters(std::shared_ptr<ZELNameSuffixGenerator> suffixes, std::function<std::tm()> clock)
    : suffixes(std::move(suffixes)), clock(std::move(clock)) {}

void ZELFormatWriters::WriteVRML2(const ZELPrivateData& data, ZELByteSink& sink, const double centre[3],
                                  const hvector<CVGString>& textures, const float* const orientation[3],
                                  const char* lineEnd) {
  const hvector<ZELFloatVector3>& vertices = data.vertices;
  const hvector<ZELSimpleTriangle>& triangles = data.triangles;
  const bool textured = data.textured;
  const std::size_t mapCount = data.textureMaps.size();
  if (textured) {
    // Every map needs its count, its triangles, its texture triangles and a name.
    std::size_t covered = 0;
    for (std::size_t i = 0; i < mapCount && i < data.mapTriangleCounts.size(); ++i)
      covered += data.mapTriangleCounts[i];
    // These tests run before any output and guard the unchecked indexing in the Shape loop below.
    // With two maps of 5 and 7 triangles, covered is 12, so both triangle lists need at least 12
    // entries.
    if (data.mapTriangleCounts.size() < mapCount || textures.size() < mapCount || covered > triangles.size() ||
        covered > data.texCoordTriangles.size())
      throw CVGException("texture data inconsistent");
  }

  // Model units become metres by way of millimetres: with matUnitsMM 10, s is 0.01 and a length of
  // 250 units is written as 2.5.
  const double s = data.matUnitsMM * 0.001;
  double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double o[3] = {0, 0, 0};
  // Without all three vectors the identity and zero origin stay, so centre is not subtracted
  // either. The first vector is only tested for presence; its values are not used.
  if (orientation[0] != nullptr && orientation[1] != nullptr && orientation[2] != nullptr) {
    const float* b = orientation[1];
    const float* c = orientation[2];
    const double bd[3] = {b[0], b[1], b[2]};
    const double cd[3] = {c[0], c[1], c[2]};
    for (int k = 0; k < 3; ++k) {
      r[0][k] = -bd[k];
      r[2][k] = cd[k];
      o[k] = centre[k];
    }
    // The middle row is the cross product b x c. For perpendicular unit vectors b and c, the rows
    // -b, b x c and c form a pure rotation without mirroring, which keeps the triangles' winding.
    r[1][0] = bd[1] * cd[2] - bd[2] * cd[1];
    r[1][1] = bd[2] * cd[0] - bd[0] * cd[2];
    r[1][2] = bd[0] * cd[1] - bd[1] * cd[0];
  }
  // Drawn once, so both names carry the same number and the USE lines match their DEF. A value of
  // 12345 gives COORD2345.
  const std::string suffix = std::to_string(suffixes->Next() % 10000);
  const std::string coordName = "COORD" + suffix;
  const std::string texCoordName = "TEXCOORD" + suffix;

  ZELTextWriter out(sink, lineEnd, "failed to write VRML");
  // The "#VRML V2.0 utf8" line must come first in a VRML97 file. MATERIAL is defined here because
  // USE can only refer to a name defined earlier.
  for (const char* line :
       {"#VRML V2.0 utf8", "WorldInfo {", "\t title \"Zovrin Tavo 3D generated ( units: metre )\"",
        "\t info [ \"mailto:\" ]", "}", "NavigationInfo {", "\t headlight TRUE", "\t type \"EXAMINE\"", "}",
        "DirectionalLight {", "\t ambientIntensity  1", "\t color             1 1 1",
        "\t direction         0 0 -1", "\t intensity         0", "\t on                TRUE", "}", "",
        "DEF MATERIAL Material {", "\t diffuseColor 1 1 1", "}", ""})
    out.Line(line);

  out.Text("DEF ").Text(coordName).Line(" Coordinate {");
  out.Line("\t point [");
  for (const ZELFloatVector3& v : vertices) {
    // The centre comes off before scaling and rotating, since it is in model units: 110 with
    // centre 10 and s 0.001 gives 0.1.
    const double w[3] = {(static_cast<double>(v.x) - o[0]) * s, (static_cast<double>(v.y) - o[1]) * s,
                         (static_cast<double>(v.z) - o[2]) * s};
    // Points must stay in vertex order, because the faces refer to them by position.
    for (int row = 0; row < 3; ++row) {
      if (row > 0) out.Text(" ");
      out.Number(w[0] * r[row][0] + w[1] * r[row][1] + w[2] * r[row][2], 6);
    }
    out.EndLine();
  }
  out.Line("\t ]").Line("}");

  if (textured) {
    out.Text("DEF ").Text(texCoordName).Line(" TextureCoordinate {");
    out.Line("\t point [");
    for (const ZELFloatVector2& t : data.texCoords) out.Number(t.x, 4).Text(" ").Number(t.y, 4).EndLine();
    out.Line("\t ]").Line("}");
  }

  out.Line("DEF ORITGT Transform {");
  const double axis = 1.0 / std::sqrt(3.0);
  out.Text("\t rotation ").Number(axis, 4).Text(" ").Number(axis, 4).Text(" ").Number(axis, 4).Text(" ");
  // The angle is -120 degrees about the diagonal (1, 1, 1), which cycles the axes: a point (x, y,
  // z) appears at (y, z, x), so the model's z axis points along VRML's upward y.
  out.Number(-2.0943951023931953, 4).EndLine();
  out.Line("\t scale 1 1 1").Line("\t children [");

  if (textured) {
    // Maps own consecutive runs of triangles, and first is where the current run starts. Counts 5
    // and 7 give triangles 0 to 4, then 5 to 11.
    std::size_t first = 0;
    for (std::size_t i = 0; i < mapCount; ++i) {
      const std::size_t count = data.mapTriangleCounts[i];
      out.Line("\t Shape {").Line("\t\t appearance Appearance {").Line("\t\t\t material USE MATERIAL");
      out.Line("\t\t\t texture ImageTexture {");
      // A bare file name is resolved relative to the VRML file, so the image has to lie beside it.
      out.Text("\t\t\t url \"").Text(FileNameViewOf(textures[i])).Line("\"");
      out.Line("\t\t\t }").Line("\t\t }");
      // A crease angle of almost pi lets the viewer smooth the shading across practically every
      // edge.
      out.Line("\t\t geometry IndexedFaceSet {").Line("\t\t\t creaseAngle 3.1415");
      out.Text("\t\t\t coord USE ").Line(coordName);
      out.Text("\t\t\t texCoord USE ").Line(texCoordName);
      out.Line("\t\t\t coordIndex [");
      for (std::size_t t = first; t < first + count; ++t) Triangle(out, triangles[t]);
      out.Line("\t\t\t ]");
      out.Line("\t\t\t texCoordIndex [");
      for (std::size_t t = first; t < first + count; ++t) Triangle(out, data.texCoordTriangles[t]);
      out.Line("\t\t\t ]");
      out.Line("\t\t }").Line("\t }");
      first += count;
    }
  } else {
    out.Line("\t Shape {").Line("\t\t appearance Appearance {").Line("\t\t\t material USE MATERIAL");
    out.Line("\t\t }").Line("\t\t geometry IndexedFaceSet {");
    out.Text("\t\t\t coord USE ").Line(coordName);
    out.Line("\t\t\t coordIndex [");
    for (const ZELSimpleTriangle& t : triangles) Triangle(out, t);
    // With solid FALSE a viewer draws both sides of the faces.
    out.Line("\t\t\t ]").Line("\t\t\t solid FALSE").Line("\t\t }").Line("\t }");
  }
  out.Line("\t ]").Line("}");
  out.Flush();
}
