// The COLLADA 1.4.1 writer.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "export/ZELExportStreams.h"
#include "export/ZELModelExport.h"

namespace {

// The file name with its extension: the text after the last '/' or '\'.
// Text for element content: the five XML special characters as entities.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Entities go into out, which is not scanned again, so the ampersand that begins each one is
    // not escaped a second time.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Progress over the items of one list, from one percentage to the next; the
// cancel flag is read before every item.
class ItemProgress {
public:
  // An empty list counts as one item, which keeps the division in Item away from zero. The
  // reporter is held by reference and has to outlive this object.
  ItemProgress(CVGIntervalProgressReporter& reporter, int from, int to, std::size_t count)
      : reporter(reporter), from(from), to(to), count(count == 0 ? 1 : count) {
    reporter.SetPercent(static_cast<float>(from));
    shown = from;
  }
  void Item(std::size_t i) {
    if (CVGProgressManager::Instance().cancelFlag.load(std::memory_order_relaxed))
      throw CVGException("user aborted");
    // With 20 to 40 over 200 items, item 50 gives 20 + 20 * 50 / 200 = 25. The reporter is called
    // only when the whole percentage changes, not for each item.
    const int percent = from + static_cast<int>((to - from) * static_cast<double>(i) / static_cast<double>(count));
    if (percent != shown) {
      shown = percent;
      reporter.SetPercent(static_cast<float>(percent));
    }
  }

private:
  CVGIntervalProgressReporter& reporter;
  int from, to;
  std::size_t count;
  int shown;
};

}  // namespace

// Takes the title's ASCII letters and digits in order and drops the rest, so "model-01.dae" gives
// model01, "cup.dae" f3dcup and "3dcup.dae" f3d3dcup. A title with no such character gives plain
// f3d. The 12-character limit applies before f3d is added, so a result can have 15.
std::string ZELColladaPrefix(const std::filesystem::path& outputPath) {
  const std::string title = outputPath.stem().string();
  std::string prefix;
  for (char c : title) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum && prefix.size() < 12) prefix += c;
  }
  // An XML id may not begin with a digit.
  const bool digitFirst = !prefix.empty() && prefix[0] >= '0' && prefix[0] <= '9';
  return prefix.size() < 4 || digitFirst ? "f3d" + prefix : prefix;
}

// Works out the frame, the lights and the triangle groups first, then writes the document in one
// pass from top to bottom. Ids are spelled out again wherever they are referred to, so a change to
// one has to be made in its definition and in each reference.
void ZELFormatWriters::WriteCOLLADA(const ZELPrivateData& data, ZELByteSink& sink,
                                    const std::filesystem::path& outputPath, const double centre[3],
                                    const hvector<CVGString>& textures, int variant,
                                    const float* const orientation[3]) {
  const hvector<ZELFloatVector3>& vertices = data.vertices;
  const hvector<ZELSimpleTriangle>& triangles = data.triangles;
  const double mm = data.matUnitsMM;
  const bool hasTexture = !textures.empty();
  // Holds only ASCII letters and digits, so it goes into ids and attributes without XmlText.
  const std::string P = ZELColladaPrefix(outputPath);

  // The orientation: rows of M and the offset o; Y up either way.
  double M[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  double o[3] = {0, 0, 0};
  // All three vectors must be given, though only the second and third are read: the first row is
  // their cross product, followed by c and -b. For perpendicular unit vectors this is a pure
  // rotation. The offset moves the centre to the origin.
  if (orientation[0] != nullptr && orientation[1] != nullptr && orientation[2] != nullptr) {
    const double b[3] = {orientation[1][0], orientation[1][1], orientation[1][2]};
    const double c[3] = {orientation[2][0], orientation[2][1], orientation[2][2]};
    M[0][0] = b[1] * c[2] - b[2] * c[1];
    M[0][1] = b[2] * c[0] - b[0] * c[2];
    M[0][2] = b[0] * c[1] - b[1] * c[0];
    for (int k = 0; k < 3; ++k) {
      M[1][k] = c[k];
      M[2][k] = -b[k];
      o[k] = centre[k];
    }
  }
  auto transform = [&M](const double v[3], double out[3]) {
    for (int row = 0; row < 3; ++row) out[row] = M[row][0] * v[0] + M[row][1] * v[1] + M[row][2] * v[2];
  };
  double D[3];
  {
    // The centre goes through the same offset, scale and matrix as the vertices, then 10 mat units
    // along z towards the viewer. Without an orientation, centre (1, 2, 3) and mm 10 give (20, 30,
    // 110); with one, the result for that mm is (0, 0, 100) whatever the centre.
    const double c[3] = {(centre[0] - o[0]) * mm, (centre[1] - o[1]) * mm, (centre[2] - o[2]) * mm};
    transform(c, D);
    D[2] += 10 * mm;
  }
  double radius = 0;
  for (const ZELFloatVector3& v : vertices) {
    const double d[3] = {v.x - centre[0], v.y - centre[1], v.z - centre[2]};
    radius = std::max(radius, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  }
  // The camera stands 10 units off, so half the angle has tangent radius / 10: a radius of 1 gives
  // about 11.42 degrees, one of 10 gives 90. The factor turns radians into degrees.
  const double yfov = 2 * std::atan2(radius / 10, 1) * 57.29577951308232;
  // Some light is written in every case: textured variant 0 has the ambient light alone at full
  // strength, the other textured variants have both with the ambient at 0.4, and an untextured
  // model has the point light alone.
  const bool pointLight = variant != 0 || !hasTexture;
  const bool ambientLight = hasTexture;
  const double ambient = pointLight ? 0.4 : 1.0;
  // Normals are indexed by the vertex index below, so they are used only when there is one for
  // each vertex.
  const bool normals = !data.vertexNormals.empty() && data.vertexNormals.size() == vertices.size();
  // Texture coordinates depend on the data, not on the list of texture names, and need one index
  // triangle for each model triangle.
  const bool uvs = data.textured && !data.texCoords.empty() && data.texCoordTriangles.size() == triangles.size();

  // Triangle groups: one per map's count when there is a texture.
  std::vector<std::size_t> groups;
  if (hasTexture && !data.mapTriangleCounts.empty()) {
    std::size_t covered = 0;
    for (unsigned count : data.mapTriangleCounts) {
      groups.push_back(count);
      covered += count;
    }
    // The triangle loop reads triangles up to this sum, so a larger sum would run past the list;
    // it is refused before the first byte goes out.
    if (covered > triangles.size()) throw CVGException("texture data inconsistent");
  } else {
    groups.push_back(triangles.size());
  }
  // One image, effect and material per texture; map 0 keeps the plain ids.
  const std::size_t materials = hasTexture ? textures.size() : 1;
  auto suffix = [](std::size_t k) { return k == 0 ? std::string() : std::to_string(k); };

  char stamp[32] = "";
  {
    std::tm local{};
    if (clock) {
      local = clock();
    } else {
      const std::time_t now = std::time(nullptr);
      if (localtime_r(&now, &local) == nullptr) throw CVGException("no local time");
    }
    // strftime gives 0 when the text does not fit; this one takes 19 characters and its terminator
    // out of 32 bytes.
    if (std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local) == 0) throw CVGException("no local time");
  }

  CVGIntervalProgressReporter progress("");
  ZELTextWriter out(sink, "\r\n", "failed to write COLLADA");
  auto num = [&out](double value) -> ZELTextWriter& { return out.Number(value, 6); };

  out.Line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  out.Line("<COLLADA version=\"1.4.1\" xmlns=\"http://www.collada.org/2005/11/COLLADASchema\">");
  out.Line("<asset>").Line("    <contributor>").Line("    \t<author>Tavo 3D</author>");
  out.Line("    \t<authoring_tool>Zovrin Tavo 3D</authoring_tool>");
  out.Line("    \t<comments>Exported from Zovrin Tavo 3D</comments>").Line("    \t<copyright></copyright>");
  out.Line("    </contributor>");
  out.Text("    <created>").Text(stamp).Line("</created>");
  out.Text("    <modified>").Text(stamp).Line("</modified>");
  out.Line("    <unit meter=\"0.001\" name=\"millimetre\"/>").Line("    <up_axis>Y_UP</up_axis>").Line("</asset>");

  out.Line("<library_cameras>").Line("    <camera id=\"Camera-Camera\" name=\"Camera-Camera\">");
  out.Line("        <optics>").Line("            <technique_common>").Line("                <perspective>");
  out.Text("                    <yfov>");
  num(yfov).Line("</yfov>");
  out.Text("                    <znear>");
  // Scaled like the geometry, so that the camera's 10 units lie between the near plane at 0.1 and
  // the far plane at 100.
  num(0.1 * mm).Line("</znear>");
  out.Text("                    <zfar>");
  num(100 * mm).Line("</zfar>");
  out.Line("                </perspective>").Line("            </technique_common>").Line("    \t</optics>");
  out.Line("    </camera>").Line("</library_cameras>");

  out.Line("<library_lights>");
  if (pointLight) {
    out.Line("    <light id=\"Lt_Light\" name=\"Lt_Light\">").Line("        <technique_common>");
    out.Line("            <point>").Line("                <color>0.8 0.8 0.8</color>");
    out.Line("                <constant_attenuation>1</constant_attenuation>");
    out.Line("                <linear_attenuation>0</linear_attenuation>");
    out.Line("                <quadratic_attenuation>0</quadratic_attenuation>");
    out.Line("            </point>").Line("        </technique_common>").Line("    </light>");
  }
  if (ambientLight) {
    out.Line("    <light id=\"Lt_AmbientLight\" name=\"Lt_AmbientLight\">").Line("        <technique_common>");
    out.Line("            <ambient>");
    out.Text("                <color>");
    num(ambient).Text(" ");
    num(ambient).Text(" ");
    num(ambient).Line("</color>");
    out.Line("            </ambient>").Line("        </technique_common>").Line("    </light>");
  }
  out.Line("</library_lights>");

  out.Line("<library_effects>");
  for (std::size_t k = 0; k < materials; ++k) {
    const std::string fx = P + "-mat-fx" + suffix(k);
    out.Text("    <effect id=\"").Text(fx).Text("\" name=\"").Text(fx).Line("\">");
    out.Line("        <profile_COMMON>");
    if (hasTexture) {
      // The two sids need no map number, because a sid is looked up inside its own effect; only
      // the image they lead to differs from map to map.
      out.Text("            <newparam sid=\"").Text(P).Line("_diff-surface\">");
      out.Line("                <surface type=\"2D\">");
      out.Text("                   <init_from>").Text(P).Text("-tex-img").Text(suffix(k)).Line("</init_from>");
      out.Line("                    <format>R8G8B8</format>").Line("               </surface>");
      out.Line("            </newparam>");
      out.Text("            <newparam sid=\"").Text(P).Line("_diff-sampler\">");
      out.Line("                <sampler2D>");
      out.Text("                    <source>").Text(P).Line("_diff-surface</source>");
      out.Line("                    <minfilter>LINEAR_MIPMAP_LINEAR</minfilter>");
      out.Line("                    <magfilter>LINEAR</magfilter>").Line("                </sampler2D>");
      out.Line("            </newparam>");
    }
    out.Line("            <technique sid=\"common\">").Line("            <phong>").Line("                <emission>");
    out.Line("                    <color>0.00000 0.00000 0.00000 1</color>").Line("                </emission>");
    // Names the sampler's sid and not the image: sampler, surface and image id are followed in
    // that order.
    auto textureReference = [&] {
      out.Text("                    <texture texcoord=\"TEXCOORD\" texture=\"").Text(P).Line("_diff-sampler\"/>");
    };
    out.Line("                <ambient>");
    // The texture is in the ambient term for every variant, which is what shows it under variant
    // 0, where diffuse stays grey and only the ambient light exists.
    if (hasTexture)
      textureReference();
    else
      out.Line("                    <color>0.0 0.0 0.0 1.0</color>");
    out.Line("                </ambient>").Line("                <diffuse>");
    if (variant != 0 && hasTexture) {
      textureReference();
    } else {
      const double grey = static_cast<double>(0.7f);
      out.Text("                    <color>");
      out.Number(grey, 6).Text(" ").Number(grey, 6).Text(" ").Number(grey, 6).Line(" 1</color>");
    }
    out.Line("                </diffuse>").Line("                <specular>");
    // Variant 2 takes the highlight's colour from the texture, variant 3 makes it white, the
    // others black, which means no highlight.
    if (variant == 2 && hasTexture) {
      textureReference();
    } else {
      const char* s = variant == 3 ? "1" : "0";
      out.Text("                    <color>").Text(s).Text(" ").Text(s).Text(" ").Text(s).Line(" 1</color>");
    }
    out.Line("                </specular>");
    out.Line("                <shininess>").Line("                    <float>10</float>").Line("                </shininess>");
    out.Line("                <reflective>").Line("                    <color>0.20000 0.20000 0.20000 1</color>");
    out.Line("               </reflective>");
    out.Line("                <reflectivity>").Line("                    <float>0.0</float>");
    out.Line("                </reflectivity>");
    // With RGB_ZERO, black means opaque, so the surface is solid at a transparency of 1.0.
    out.Line("                <transparent opaque=\"RGB_ZERO\">");
    out.Line("                    <color>0.000000 0.000000 0.000000 1</color>").Line("                </transparent>");
    out.Line("                <transparency>").Line("                    <float>1.0</float>");
    out.Line("                </transparency>");
    out.Line("            </phong>").Line("            </technique>").Line("        </profile_COMMON>");
    out.Line("    </effect>");
  }
  out.Line("</library_effects>");

  if (hasTexture) {
    out.Line("<library_images>");
    for (std::size_t k = 0; k < materials; ++k) {
      const std::string image = P + "-tex-img" + suffix(k);
      out.Text("    <image id=\"").Text(image).Text("\" name=\"").Text(image).Line("\">");
      // Only the file name is kept, so the image is looked for beside the model whatever folder
      // the reference named. A name may hold an ampersand, hence the escaping.
      out.Text("        <init_from>./").Text(XmlText(ZELExportFileName(textures[k]))).Line("</init_from>");
      out.Line("    </image>");
    }
    out.Line("</library_images>");
  }

  out.Line("<library_materials>");
  for (std::size_t k = 0; k < materials; ++k) {
    // Material ids carry the number for map 0 too (-mat_0), while effect ids leave it out; the url
    // below therefore goes through suffix and the scene's bindings do not.
    out.Text("        <material id=\"").Text(P).Text("-mat_").Integer(static_cast<long long>(k)).Line("\">");
    out.Text("            <instance_effect url=\"#").Text(P).Text("-mat-fx").Text(suffix(k)).Line("\"/>");
    out.Line("        </material>");
  }
  out.Line("</library_materials>");

  out.Line("<library_geometries>");
  out.Text("    <geometry id=\"").Text(P).Text("-geom\" name=\"").Text(P).Line("-geom\">");
  out.Line("        <mesh>");
  {
    ItemProgress items(progress, 20, 40, vertices.size());
    out.Text("            <source id=\"").Text(P).Text("-positions\" name=\"").Text(P).Line("-positions\">");
    out.Text("                <float_array id=\"").Text(P).Text("-positions-array\" count=\"");
    // Counts single numbers, not points: 100 vertices make 300 here, while the accessor below says
    // 100 with stride 3.
    out.Integer(3 * static_cast<long long>(vertices.size())).Line("\">");
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      items.Item(i);
      const ZELFloatVector3& v = vertices[i];
      // Offset first, then scale, then matrix, as for D, so that model, camera and lights share
      // one frame. Without an orientation, vertex (1, 2, 3) at mm 10 becomes (20, 30, 10).
      const double p[3] = {(v.x - o[0]) * mm, (v.y - o[1]) * mm, (v.z - o[2]) * mm};
      double w[3];
      transform(p, w);
      if (i > 0) out.Text(" ");
      num(w[0]).Text(" ");
      num(w[1]).Text(" ");
      num(w[2]);
    }
    out.EndLine();
    out.Line("                </float_array>").Line("                <technique_common>");
    out.Text("                        <accessor count=\"").Integer(static_cast<long long>(vertices.size()));
    out.Text("\" offset=\"0\" source=\"#").Text(P).Line("-positions-array\" stride=\"3\">");
    out.Line("                            <param name=\"X\" type=\"float\"></param>");
    out.Line("                            <param name=\"Y\" type=\"float\"></param>");
    out.Line("                            <param name=\"Z\" type=\"float\"></param>");
    out.Line("                         </accessor>").Line("                 </technique_common>");
    out.Line("            </source>");
  }
  if (normals) {
    const hvector<ZELFloatVector3>& n = data.vertexNormals;
    ItemProgress items(progress, 40, 60, n.size());
    out.Text("            <source id=\"").Text(P).Text("-normals\" name=\"").Text(P).Line("-normals\">");
    out.Text("                <float_array id=\"").Text(P).Text("-normals-array\" count=\"");
    out.Integer(3 * static_cast<long long>(n.size())).Line("\">");
    for (std::size_t i = 0; i < n.size(); ++i) {
      items.Item(i);
      // Normals are directions: they are turned with the matrix, but neither offset nor scaled,
      // which would spoil their direction or length.
      const double p[3] = {n[i].x, n[i].y, n[i].z};
      double w[3];
      transform(p, w);
      if (i > 0) out.Text(" ");
      num(w[0]).Text(" ");
      num(w[1]).Text(" ");
      num(w[2]);
    }
    out.EndLine();
    out.Line("                </float_array>").Line("                <technique_common>");
    out.Text("                     <accessor count=\"").Integer(static_cast<long long>(n.size()));
    out.Text("\" offset=\"0\" source=\"#").Text(P).Line("-normals-array\" stride=\"3\">");
    out.Line("                              <param name=\"X\" type=\"float\"></param>");
    out.Line("                    \t <param name=\"Y\" type=\"float\"></param>");
    out.Line("                    \t<param name=\"Z\" type=\"float\"></param>");
    out.Line("                    </accessor>").Line("                </technique_common>").Line("            </source>");
  }
  if (uvs) {
    const hvector<ZELFloatVector2>& t = data.texCoords;
    ItemProgress items(progress, 60, 80, t.size());
    out.Text("        <source id=\"").Text(P).Text("-UVs\" name=\"").Text(P).Line("-UVs\">");
    out.Text("                <float_array id=\"").Text(P).Text("-UVs-array\" count=\"");
    out.Integer(2 * static_cast<long long>(t.size())).Line("\">");
    for (std::size_t i = 0; i < t.size(); ++i) {
      items.Item(i);
      if (i > 0) out.Text(" ");
      num(t[i].x).Text(" ");
      num(t[i].y);
    }
    out.EndLine();
    out.Line("                </float_array>").Line("                <technique_common>");
    out.Text("                     <accessor count=\"").Integer(static_cast<long long>(t.size()));
    out.Text("\" offset=\"0\" source=\"#").Text(P).Line("-UVs-array\" stride=\"2\">");
    out.Line("                        <param name=\"S\" type=\"float\"></param>");
    out.Line("                    \t <param name=\"T\" type=\"float\"></param>");
    out.Line("                    </accessor>").Line("                </technique_common>").Line("            </source>");
  }
  // COLLADA wants a VERTEX input to point at a vertices element, so this one wraps the positions
  // for the triangle groups.
  out.Text("    <vertices id=\"").Text(P).Line("-positions-verts\">");
  out.Text("       <input semantic=\"POSITION\" source=\"#").Text(P).Line("-positions\"/>");
  out.Line("    </vertices>");
  {
    ItemProgress items(progress, 80, 99, triangles.size());
    std::size_t first = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // A group beyond the textures falls back to material 0, since the scene binds no symbol for
      // it.
      const std::size_t material = g < materials ? g : 0;
      out.Text("    \t<triangles count=\"").Integer(static_cast<long long>(groups[g]));
      out.Text("\" material=\"mat_").Integer(static_cast<long long>(material)).Line("\">");
      out.Text("            <input offset=\"0\" semantic=\"VERTEX\" source=\"#").Text(P).Line("-positions-verts\"/>");
      if (normals) out.Text("            <input offset=\"1\" semantic=\"NORMAL\" source=\"#").Text(P).Line("-normals\"/>");
      if (uvs) {
        // Offsets give each input's place in the index tuple, so they must follow the order of the
        // Integer calls in the loop below: vertex, then normal, then texture coordinate, closing
        // up when normals are absent.
        out.Text("            <input offset=\"").Text(normals ? "2" : "1");
        out.Text("\" semantic=\"TEXCOORD\" source=\"#").Text(P).Line("-UVs\"/>");
      }
      out.Line("            <p>");
      // t counts through the whole triangle list, and so does the progress: with counts 5 and 3
      // the second group runs from 5 to 7.
      for (std::size_t t = first; t < first + groups[g]; ++t) {
        items.Item(t);
        for (int k = 0; k < 3; ++k) {
          if (t > first || k > 0) out.Text(" ");
          out.Integer(triangles[t][k]);
          // The vertex index serves as the normal's too. Corners 4, 7, 9 with texture corners 1,
          // 2, 3 are written as 4 4 1 7 7 2 9 9 3.
          if (normals) out.Text(" ").Integer(triangles[t][k]);
          if (uvs) out.Text(" ").Integer(data.texCoordTriangles[t][k]);
        }
      }
      first += groups[g];
      out.EndLine();
      if (g + 1 < groups.size())
        out.Line("            </p>").Line("    \t</triangles>");
      else
        out.Line("                </p>").Line("    \t    </triangles>");
    }
  }
  out.Line("        </mesh>").Line("    </geometry>").Line("</library_geometries>");

  out.Line("<library_visual_scenes>").Line("   <visual_scene id=\"VisualSceneNode\" name=\"untitled\">");
  // Puts the camera and the lights at D without rotation. A COLLADA camera looks along its own
  // negative z, so from 10 units in front it faces the model's centre.
  auto node = [&](const char* id, const char* instance) {
    out.Text("        <node id=\"").Text(id).Text("\" name=\"").Text(id).Line("\">");
    out.Text("            <translate sid=\"translate\">");
    num(D[0]).Text(" ");
    num(D[1]).Text(" ");
    num(D[2]).Line("</translate>");
    out.Line("            <rotate sid=\"rotateX\">1 0 0 0.0</rotate>");
    out.Line("            <rotate sid=\"rotateY\">0 1 0 0.0</rotate>");
    out.Line("            <rotate sid=\"rotateZ\">0 0 1 0.0</rotate>");
    out.Line(instance).Line("        </node>");
  };
  node("Camera", "            <instance_camera url=\"#Camera-Camera\"/>");
  if (pointLight) node("Light", "            <instance_light url=\"#Lt_Light\"/>");
  if (ambientLight) node("AmbientLight", "            <instance_light url=\"#Lt_AmbientLight\"/>");
  // The model's node has no translation, because its vertices are already in scene coordinates.
  out.Text("        <node id=\"").Text(P).Text("\" name=\"").Text(P).Line("\">");
  out.Line("            <rotate sid=\"rotateZ\">0 0 1 0</rotate>").Line("            <rotate sid=\"rotateY\">0 1 0 0</rotate>");
  out.Line("            <rotate sid=\"rotateX\">1 0 0 0</rotate>");
  out.Text("            <instance_geometry url=\"#").Text(P).Line("-geom\">");
  out.Line("                <bind_material>").Line("                    <technique_common>");
  for (std::size_t k = 0; k < materials; ++k) {
    // The symbol is the name the triangle groups carry, the target the id in library_materials; a
    // symbol spelled differently here would leave its triangles without a material.
    out.Text("                        <instance_material symbol=\"mat_").Integer(static_cast<long long>(k));
    out.Text("\" target=\"#").Text(P).Text("-mat_").Integer(static_cast<long long>(k)).Line("\"/>");
  }
  out.Line("                    </technique_common>").Line("                </bind_material>");
  out.Line("            </instance_geometry>").Line("        </node>");
  out.Line("    </visual_scene>").Line("</library_visual_scenes>").Line("<scene>");
  out.Line("    <instance_visual_scene url=\"#VisualSceneNode\"/>").Line("</scene>").Line("</COLLADA>");
  out.Flush();
  // Reported only once Flush has returned; this method leaves off at 99 and never reports 100.
  progress.SetPercent(99);
}
