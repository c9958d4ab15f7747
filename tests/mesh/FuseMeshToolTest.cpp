// The fuse-mesh tool: its command line, and a clip of a sphere read back
// through the fixture mesh reader.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "tests/mesh/FuseChecks.h"
#include "tests/support/JsonReader.h"
#include "tests/support/MatFixture.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToolRun.h"

#ifdef TAVO_FUSE_MESH

namespace {

// The macro has to expand to a string holding the tool's path. When the build leaves it undefined,
// the guard above removes every test in this file.
const std::string Tool = TAVO_FUSE_MESH;

// Writes a header line, the counts of vertices, triangles and edges (given as 0), then one line
// per vertex and one per triangle led by its corner count, 3. The stream keeps its default of six
// significant digits, so callers round coordinates to whole numbers first; those come through the
// text unchanged.
void WriteOff(const std::filesystem::path& path, const TestMesh& mesh) {
  std::ofstream out(path);
  out << "OFF\n" << mesh.vertices.size() << " " << mesh.triangles.size() << " 0\n";
  for (const ZELFloatVector3& v : mesh.vertices) out << v.x << " " << v.y << " " << v.z << "\n";
  for (const ZELSimpleTriangle& t : mesh.triangles) out << "3 " << t[0] << " " << t[1] << " " << t[2] << "\n";
}

}  // namespace

TEST(FuseMeshTool, CommandLine) {
  EXPECT_EQ(RunTool(Tool + " --help").status, 0);
  EXPECT_NE(RunTool(Tool + " --help").out.find("usage: fuse-mesh"), std::string::npos);
  // Status 2 stands for a command line the tool refuses: an unknown option, a missing output name,
  // a malformed number. It differs from the 1 expected below for input that cannot be read.
  EXPECT_EQ(RunTool(Tool + " --bogus a.off b.off 2>/dev/null").status, 2);
  EXPECT_EQ(RunTool(Tool + " only-one.off 2>/dev/null").status, 2);
  // The value begins like a valid number, so a parser that stopped at the first odd character
  // would accept it as 1. The whole argument must be numeric.
  EXPECT_EQ(RunTool(Tool + " a.off --below 1x b.off 2>/dev/null").status, 2);
}

TEST(FuseMeshTool, ClipsASphereAndWritesAClosedMesh) {
  ScratchFolder folder;
  TestMesh sphere = Placed(Icosphere(2), 100.0, 0, 0, 0);
  for (ZELFloatVector3& v : sphere.vertices) v = {std::round(v.x), std::round(v.y), std::round(v.z)};
  WriteOff(folder.path / "in.off", sphere);
  const ToolRun run =
      RunTool(Tool + " " + (folder.path / "in.off").string() + " --below 10 " + (folder.path / "out.off").string());
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value json = tooljson::Parse(run.out);
  // A plane at height 10 crosses the sphere in a single ring, so one loop is opened, one closing
  // fills it and one component stays.
  EXPECT_EQ(json["status"].text, "repaired");
  EXPECT_EQ(json["loops"].Int(), 1);
  EXPECT_EQ(json["closings"].Int(), 1);
  EXPECT_EQ(json["components_kept"].Int(), 1);

  const matfixture::Mesh back = matfixture::ReadMesh(folder.path / "out.off");
  // The file itself is compared with the report, so correct figures printed over a wrong file
  // would still fail.
  EXPECT_EQ(static_cast<int>(back.vertices.size()), json["vertices"]["after"].Int());
  EXPECT_EQ(static_cast<int>(back.triangles.size()), json["triangles"]["after"].Int());
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  for (const auto& v : back.vertices) {
    // Equality is allowed because vertices made by the cut may lie on the plane itself.
    EXPECT_GE(v[2], 10.0);
    vertices.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
  }
  for (const auto& t : back.triangles) triangles.push_back({t[0], t[1], t[2]});
  EXPECT_TRUE(fusechecks::CheckTopology(triangles).orientedClosed);
  EXPECT_EQ(fusechecks::FindMeetings(vertices, triangles).pairs, 0);
  EXPECT_GT(fusechecks::Volume6(vertices, triangles), 0.0);
}

// Two interpenetrating spheres: with --detect the crossings are cut out and
// the spheres fused; without it nothing is found and the mesh is written
// back as it was.
TEST(FuseMeshTool, DetectFusesInterpenetratingSpheres) {
  ScratchFolder folder;
  TestMesh spheres = Placed(Icosphere(2), 100.0, 0, 0, 0);
  const TestMesh second = Placed(Icosphere(2), 100.0, 70, 9, 4);
  // Taken before anything is appended: the second sphere's indices must be shifted by the first
  // one's vertex count alone.
  const int offset = static_cast<int>(spheres.vertices.size());
  for (const ZELFloatVector3& v : second.vertices) spheres.vertices.push_back(v);
  for (const ZELSimpleTriangle& t : second.triangles)
    spheres.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  for (ZELFloatVector3& v : spheres.vertices) v = {std::round(v.x), std::round(v.y), std::round(v.z)};
  WriteOff(folder.path / "in.off", spheres);
  const std::string in = (folder.path / "in.off").string(), out = (folder.path / "out.off").string();

  // Without the option the triangle count after the run must equal the input's, although the
  // surfaces cross.
  const tooljson::Value plain = tooljson::Parse(RunTool(Tool + " " + in + " " + out).out);
  EXPECT_EQ(plain["status"].text, "nothing found");
  EXPECT_EQ(plain["triangles"]["after"].Int(), static_cast<int>(spheres.triangles.size()));

  // Writes over the file that the plain run left at the same path, so the status is asserted
  // before that file is read back.
  const ToolRun run = RunTool(Tool + " " + in + " --detect " + out);
  ASSERT_EQ(run.status, 0) << run.out;
  const tooljson::Value json = tooljson::Parse(run.out);
  EXPECT_EQ(json["status"].text, "repaired");
  EXPECT_GT(json["triangles_found"].Int(), 0);
  EXPECT_GE(json["bands"].Int(), 1);
  const matfixture::Mesh back = matfixture::ReadMesh(out);
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  for (const auto& v : back.vertices)
    vertices.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
  for (const auto& t : back.triangles) triangles.push_back({t[0], t[1], t[2]});
  EXPECT_TRUE(fusechecks::CheckTopology(triangles).orientedClosed);
  EXPECT_EQ(fusechecks::FindMeetings(vertices, triangles).pairs, 0);
}

TEST(FuseMeshTool, UnreadableInputIsAnError) {
  ScratchFolder folder;
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // tool starts. The counts promise three vertices and a triangle, but only one vertex follows.
  std::ofstream(folder.path / "bad.off") << "OFF\n3 1 0\n0 0 0\n";
  const ToolRun run =
      RunTool(Tool + " " + (folder.path / "bad.off").string() + " " + (folder.path / "out.off").string());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\"error\""), std::string::npos);
  // A failed run must not leave an output file that could be taken for a result.
  EXPECT_FALSE(std::filesystem::exists(folder.path / "out.off"));
}

#endif
