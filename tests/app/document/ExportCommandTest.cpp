// The document's Export command, the model sent to the CAD program and the
// temporary hand-over files deleted with the project.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef TAVO_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#endif

#include "app/core/CADProgram.h"
#include "app/core/TemporaryFiles.h"
#include "app/document/ZELDoc.h"
#include "core/CVGException.h"
#include "export/ZELCADExport.h"
#include "platform/CVGSettings.h"
#include "tests/support/ColladaSchema.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FileText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

namespace fs = std::filesystem;
namespace fx = exportfixtures;

// The stream is a temporary, so the file is closed before the function returns and a test can read
// it or change its mode straight away. Earlier contents are replaced, not added to.
void ExportCmdWrite(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every file of the folder with its bytes.
std::map<std::string, std::string> ExportCmdListing(const fs::path& folder) {
  // Directory order is unspecified; the map sorts by name, so two listings of the same files
  // compare equal. Each entry is read as a file, which is why the folders listed here hold no
  // subfolders.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = ReadFileText(entry.path());
  return files;
}

// Called in place of the format writers: records what each call was given,
// writes one line, or throws when asked to.
class ExportCmdRecordingWriters final : public ZELModelWriters {
public:
  // One entry for each call that got through. A call that throws adds none, so the size of calls
  // counts successes only.
  struct Call {
    std::string writer;
    // Stays -1 for the VRML and 3DS writers, which are given no variant.
    int variant = -1;
    // Eye, direction and up in that order, three floats each; empty when the writer got no
    // complete orientation.
    std::optional<std::array<float, 9>> orientation;
    // File names without their folder, so tests can compare them with plain names such as
    // "m.0.jpg".
    std::vector<std::string> textures;
  };
  // Recording comes before writing in all three writers, so a call made to fail throws before it
  // has produced a byte.
  void WriteVRML2(const ZELPrivateData&, ZELByteSink& out, const double[3], const hvector<CVGString>& textures,
                  const float* const orientation[3], const char*) override {
    Record("vrml", -1, orientation, textures);
    out.Write("vrml\n", 5);
  }
  void Write3DS(const ZELPrivateData&, const fs::path& path, const double[3],
                const hvector<CVGString>& references) override {
    // This writer has no orientation parameter; three null pointers make Record store an empty
    // orientation.
    const float* const none[3] = {nullptr, nullptr, nullptr};
    Record("3ds", -1, none, references);
    // Unlike the other two, this writer gets a path and not a sink, so it creates the file itself.
    ExportCmdWrite(path, "3ds\n");
  }
  void WriteCOLLADA(const ZELPrivateData&, ZELByteSink& out, const fs::path&, const double[3],
                    const hvector<CVGString>& textures, int variant, const float* const orientation[3]) override {
    Record("collada", variant, orientation, textures);
    out.Write("dae\n", 4);
  }

  std::vector<Call> calls;
  // Read at the start of each call. The engine holds the same object, so a test can switch it on
  // after handing the writers over.
  bool fail = false;

private:
  void Record(const char* writer, int variant, const float* const orientation[3], const hvector<CVGString>& textures) {
    if (fail) throw CVGException("the writer failed");
    Call call{writer, variant, std::nullopt, {}};
    // All three vectors are needed; if one is null the orientation counts as not given.
    if (orientation[0] != nullptr && orientation[1] != nullptr && orientation[2] != nullptr) {
      call.orientation.emplace();
      // Vector v fills places 3v to 3v+2: the second component of up (v = 2, k = 1) lands at 3 * 2
      // + 1 = 7.
      for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 3; ++k) (*call.orientation)[3 * v + k] = orientation[v][k];
    }
    for (const CVGString& name : textures) call.textures.push_back(fs::path(name.CStr()).filename().string());
    calls.push_back(std::move(call));
  }
};

// Everything else keeps the defaults of ExportChoice; a test that needs the viewer, the
// orientation or another quality sets it on the result.
ExportChoice ExportCmdChoice(const fs::path& path, int type) {
  ExportChoice choice;
  choice.path = path;
  choice.type = type;
  return choice;
}

// Each test starts with a new, unmodified document holding an untextured tetrahedron, and with the
// recording writers in place of the real ones. Tests that need maps load another model, and those
// that need real files set modelWriters to null.
class ExportCommand : public ::testing::Test {
protected:
  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    posted.Take();
    fx::Tetrahedron(doc.GetEngine());
    doc.GetModel()->RefreshModel();
    doc.GetEngine().Data().modelWriters = writers;
    // Cleared last, after the model has been put in, so that IsModified in a test tells only what
    // the test itself changed.
    doc.SetModifiedFlag(false);
  }
  void TearDown() override { posted.Take(); }

  fs::path File(const std::string& name) const { return scratch.path / name; }

  // Declared first and therefore destroyed last: the folder outlives the document and the writers
  // that use paths in it.
  ScratchFolder scratch{"tavo-export-cmd"};
  doctest_support::PostedCommands posted{{}};
  CZELDoc doc;
  // Shared with the engine, so a test can still read the calls and set the failure after SetUp has
  // handed it over.
  std::shared_ptr<ExportCmdRecordingWriters> writers = std::make_shared<ExportCmdRecordingWriters>();
  // It is not passed to the document; while it exists, launches are recorded here instead of
  // opening a program.
  CRecordingLauncher launcher;
};

}  // namespace

TEST_F(ExportCommand, TheDialogStartsFromTheProjectOrUntitledAndCancelWritesNothing) {
  CScriptedPrompter prompter;
  // An empty answer is the user's cancel. One is scripted for each of the two exports below.
  prompter.ExpectExport(std::nullopt).ExpectExport(std::nullopt);
  EXPECT_FALSE(doc.ExportModel(doc.GetModel()));
  // This only names the project; no cup.zel is created, as the empty listing at the end requires.
  doc.SetPathName(File("cup.zel"));
  EXPECT_FALSE(doc.ExportModel(doc.GetModel(), nullptr, nullptr, nullptr));
  ASSERT_EQ(prompter.exportRequests.size(), 2u);
  EXPECT_EQ(prompter.exportRequests[0].startName, fs::path("untitled.zel"));
  EXPECT_EQ(prompter.exportRequests[1].startName, File("cup.zel"));
  EXPECT_FALSE(prompter.exportRequests[0].textured);
  EXPECT_FALSE(prompter.exportRequests[0].orientationAvailable);
  EXPECT_TRUE(writers->calls.empty());
  EXPECT_TRUE(ExportCmdListing(scratch.path).empty());
  EXPECT_FALSE(doc.IsModified());
}

// Only the texture files the export writes are asked about, each once.
TEST_F(ExportCommand, OverwriteQuestionsFollowTheFilesTheExportWrites) {
  struct Case {
    const char* name;
    // Puts the case's model into the document's engine, which all cases share.
    void (*model)(ZEL&);
    int type;
    std::vector<std::string> asked;  // the files asked about, in order
  };
  // Types 1 and 4 go to the VRML writer, 3 to the 3DS writer and 9 to the COLLADA writer. Texture
  // names come from the stem of the chosen file: for m.out a single map is m.jpg, while two maps
  // are numbered m.0.jpg and m.1.jpg.
  const Case cases[] = {
      {"3DS, untextured", fx::Tetrahedron, 3, {}},
      {"VRML, untextured", fx::Tetrahedron, 1, {}},
      {"VRML, one map", fx::OneMapGrid, 1, {"m.jpg"}},
      {"3DS, one map", fx::OneMapGrid, 3, {"m.jpg"}},
      {"compressed VRML, two maps", fx::TwoMapCube, 4, {"m.0.jpg", "m.1.jpg"}},
      {"COLLADA, two maps", fx::TwoMapCube, 9, {"m.0.jpg", "m.1.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.model(doc.GetEngine());
    // All three possible names exist before each case, so a question about a wrong file would show
    // up. Writing them again also undoes what the previous case replaced.
    for (const char* name : {"m.jpg", "m.0.jpg", "m.1.jpg"}) ExportCmdWrite(File(name), "earlier");
    CScriptedPrompter prompter;
    prompter.ExpectExport(ExportCmdChoice(File("m.out"), c.type));
    // One Yes for each expected question; the size check below then catches a question too few.
    for (std::size_t i = 0; i < c.asked.size(); ++i) prompter.Expect(33006, MessageAnswer::Yes);
    EXPECT_TRUE(doc.ExportModel(doc.GetModel()));
    ASSERT_EQ(prompter.asked.size(), c.asked.size());
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      EXPECT_EQ(prompter.asked[i].args, std::vector<std::string>{File(c.asked[i]).string()});
      EXPECT_EQ(prompter.asked[i].titleId, 30003);
    }
    EXPECT_EQ(prompter.exportRequests.at(0).textured, doc.GetEngine().IsTextured());
    ASSERT_FALSE(writers->calls.empty());
    // The names given to the writer must be the files asked about, in the same order; otherwise
    // the model would refer to textures the user never agreed to.
    EXPECT_EQ(writers->calls.back().textures, c.asked);
    // The files nobody was asked about are as they were.
    for (const char* name : {"m.jpg", "m.0.jpg", "m.1.jpg"}) {
      if (std::find(c.asked.begin(), c.asked.end(), name) == c.asked.end()) {
        EXPECT_EQ(ReadFileText(File(name)), "earlier") << name;
      }
    }
    fs::remove(File("m.out"));
  }
}

// Two ways to fail are tried on a folder that already holds a model and its texture: the user says
// No, which must stop the export before a writer is called, and the writer throws after a Yes.
// Both times the folder must be unchanged in names and bytes, so neither a replaced texture nor a
// leftover file passes.
TEST_F(ExportCommand, ARefusedQuestionOrAFailingWriterFailsAndLeavesEarlierFiles) {
  fx::OneMapGrid(doc.GetEngine());
  ExportCmdWrite(File("m.wrl"), "earlier model");
  ExportCmdWrite(File("m.jpg"), "earlier texture");
  const auto before = ExportCmdListing(scratch.path);
  {
    CScriptedPrompter prompter;
    prompter.ExpectExport(ExportCmdChoice(File("m.wrl"), 1)).Expect(33006, MessageAnswer::No).Expect(35010);
    EXPECT_FALSE(doc.ExportModel(doc.GetModel()));
  }
  EXPECT_TRUE(writers->calls.empty());
  EXPECT_EQ(ExportCmdListing(scratch.path), before);

  writers->fail = true;
  for (const int type : {1, 3, 4, 9}) {
    // The name m.wrl is kept for all four types, so each format has an earlier model it could
    // damage.
    ExportChoice choice = ExportCmdChoice(File("m.wrl"), type);
    // Asked for on purpose: the empty list of opened files at the end shows that a failed export
    // launches nothing.
    choice.launchViewer = true;
    CScriptedPrompter prompter;
    prompter.ExpectExport(choice).Expect(33006, MessageAnswer::Yes).Expect(35010);
    EXPECT_FALSE(doc.ExportModel(doc.GetModel())) << type;
    EXPECT_EQ(ExportCmdListing(scratch.path), before) << type;
  }
  EXPECT_TRUE(launcher.opened.empty());
}

// 35010 says why and names the file: the writers' failures name it
// themselves, others get it before them.
TEST_F(ExportCommand, AFailedExportNamesTheFileAndTheCause) {
  doc.GetEngine().Data().modelWriters = nullptr;  // the format writers
  // A folder under the chosen name makes the real writer fail with EISDIR.
  fs::create_directory(File("folder.wrl"));
  ExportCmdWrite(File("kept.wrl"), "earlier model");
  ASSERT_EQ(::chmod(File("kept.wrl").c_str(), 0444), 0);
  const struct {
    fs::path path;
    int type;
    std::string cause;
  } cases[] = {
      {File("folder.wrl"), 1, "failed to write " + File("folder.wrl").string() + ": " + std::strerror(EISDIR)},
      {File("kept.wrl"), 1, "Cannot save " + File("kept.wrl").string() + ": the file is read-only"},
      {File("m.3ds"), 3, File("m.3ds").string() + ": the writer failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The first two cases need the real writers; the third puts the failing recorder back and
    // leaves it there, so a case for the real writers must come before it. The recorder's
    // exception names no file, which is why the expected cause has the path in front.
    if (c.type == 3) {
      writers->fail = true;
      doc.GetEngine().Data().modelWriters = writers;
    }
    CScriptedPrompter prompter;
    prompter.ExpectExport(ExportCmdChoice(c.path, c.type)).Expect(35010);
    EXPECT_FALSE(doc.ExportModel(doc.GetModel()));
    EXPECT_EQ(prompter.asked.back().cause, c.cause);
    EXPECT_EQ(prompter.asked.back().text, "Error exporting model\n" + c.cause);
  }
  EXPECT_EQ(ReadFileText(File("kept.wrl")), "earlier model");
  EXPECT_FALSE(fs::exists(File("m.3ds")));
}

// The orientation reaches the writer only when the caller passed the vectors, the user ticked the
// option and the format takes one. The cases leave out one condition at a time; for 3DS it is
// dropped although both others hold.
TEST_F(ExportCommand, TheRequestCarriesTheTypeWordAndTheOrientationWhenTicked) {
  const double eye[3] = {1.5, -2.25, 3.0};
  const double direction[3] = {0.0, 0.6, -0.8};
  // Neither of unit length nor at right angles to the direction (0.2 * 0.6 - 0.3 * 0.8 = -0.12),
  // so an export that normalised or straightened the vectors would fail the comparison.
  const double up[3] = {0.1, 0.2, 0.3};
  // The doubles are narrowed to float on the way to the writer, so the expected values are float
  // literals; 0.6 as a double does not equal 0.6f.
  const std::array<float, 9> asFloats = {1.5f, -2.25f, 3.0f, 0.0f, 0.6f, -0.8f, 0.1f, 0.2f, 0.3f};
  struct Case {
    int type;
    bool available;
    bool ticked;
    const char* writer;
    int variant;
    bool oriented;
  };
  const Case cases[] = {
      {1, true, true, "vrml", -1, true},   {4, true, true, "vrml", -1, true},
      {9, true, true, "collada", 1, true}, {9, false, false, "collada", 1, false},
      {9, true, false, "collada", 1, false}, {3, true, true, "3ds", -1, false},
      {1, false, true, "vrml", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << (c.available ? " available" : "")
                                    << (c.ticked ? " ticked" : ""));
    ExportChoice choice = ExportCmdChoice(File("m.out"), c.type);
    choice.useCurrentOrientation = c.ticked;
    CScriptedPrompter prompter;
    // No overwrite question is scripted: the tetrahedron has no textures, even though m.out exists
    // from the second case on.
    prompter.ExpectExport(choice);
    const bool done = c.available ? doc.ExportModel(doc.GetModel(), eye, direction, up) : doc.ExportModel(doc.GetModel());
    EXPECT_TRUE(done);
    EXPECT_EQ(prompter.exportRequests.at(0).orientationAvailable, c.available);
    ASSERT_FALSE(writers->calls.empty());
    const ExportCmdRecordingWriters::Call& call = writers->calls.back();
    EXPECT_EQ(call.writer, c.writer);
    EXPECT_EQ(call.variant, c.variant);
    ASSERT_EQ(call.orientation.has_value(), c.oriented);
    if (c.oriented) {
      EXPECT_EQ(*call.orientation, asFloats);
    }
  }
}

// Three exports share one launcher: without the option nothing is opened, with it the written file
// is, and a launch that is refused shows 35015 while the export still returns true.
TEST_F(ExportCommand, AutoLaunchOpensTheExportedFileAndAFailedLaunchStillCounts) {
  {
    CScriptedPrompter prompter;
    prompter.ExpectExport(ExportCmdChoice(File("a.wrl"), 1));
    EXPECT_TRUE(doc.ExportModel(doc.GetModel()));
  }
  EXPECT_TRUE(launcher.opened.empty());

  ExportChoice launching = ExportCmdChoice(File("b.3ds"), 3);
  launching.launchViewer = true;
  {
    CScriptedPrompter prompter;
    prompter.ExpectExport(launching);
    EXPECT_TRUE(doc.ExportModel(doc.GetModel()));
  }
  EXPECT_EQ(launcher.opened, std::vector<fs::path>{File("b.3ds")});

  launcher.succeed = false;
  {
    CScriptedPrompter prompter;
    prompter.ExpectExport(launching).Expect(35015);
    EXPECT_TRUE(doc.ExportModel(doc.GetModel()));
  }
  // The refused launch is recorded too, so the count shows that it was attempted.
  EXPECT_EQ(launcher.opened.size(), 2u);
  EXPECT_EQ(ReadFileText(File("b.3ds")), "3ds\n");
}

TEST_F(ExportCommand, AChangedQualityMarksTheProjectModified) {
  ZEL& engine = doc.GetEngine();
  ASSERT_EQ(engine.GetTextureQuality(), 90);
  ASSERT_EQ(engine.GetGeometryQuality(), 90);
  // Both qualities stay at the ExportChoice defaults, which must equal the engine's 90 for the
  // project to remain unmodified.
  ExportChoice same = ExportCmdChoice(File("m.wrl"), 1);
  ExportChoice changed = same;
  changed.textureQuality = 75;
  {
    CScriptedPrompter prompter;
    prompter.ExpectExport(same);
    EXPECT_TRUE(doc.ExportModel(doc.GetModel()));
  }
  EXPECT_FALSE(doc.IsModified());
  {
    // Stored even when the export then fails.
    writers->fail = true;
    CScriptedPrompter prompter;
    prompter.ExpectExport(changed).Expect(35010);
    EXPECT_FALSE(doc.ExportModel(doc.GetModel()));
  }
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(engine.GetTextureQuality(), 75);
  EXPECT_EQ(engine.GetGeometryQuality(), 90);
}

// The first export goes through and sets the count to 1. After that a busy document and then an
// idle one without a model must each leave that count alone.
TEST_F(ExportCommand, TheCommandRunsOnlyWhenIdleWithAModel) {
  {
    CScriptedPrompter prompter;
    prompter.ExpectExport(ExportCmdChoice(File("m.wrl"), 1));
    EXPECT_TRUE(posted.router.Send(40005));
  }
  EXPECT_EQ(writers->calls.size(), 1u);
  CScriptedPrompter silent;  // no dialog is expected
  doc.SetBusyState(kBusyWizard);
  posted.router.Send(40005);
  // Called directly as well, so that the handler's own check is tested and not just the routing of
  // the command.
  doc.OnExport();
  // Idle again before the model is cleared, so the missing model is the only thing left to stop
  // the export.
  doc.SetBusyState(kBusyIdle);
  fx::ClearModel(doc.GetEngine().Data());
  doc.OnExport();
  EXPECT_EQ(writers->calls.size(), 1u);
}

// One COLLADA export of the two-map cube through the real writers, checked
// by the schema and read back by assimp.
TEST_F(ExportCommand, ACOLLADAExportOfTwoMapsValidatesAndReadsBack) {
  fx::TwoMapCube(doc.GetEngine());
  doc.GetEngine().Data().modelWriters = nullptr;
  {
    CScriptedPrompter prompter;
    prompter.ExpectExport(ExportCmdChoice(File("cube.dae"), 9));
    ASSERT_TRUE(doc.ExportModel(doc.GetModel()));
  }
  // The listing is sorted by name, so the expected order is fixed: the digits come before "dae".
  std::vector<std::string> names;
  for (const auto& [name, bytes] : ExportCmdListing(scratch.path)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"cube.0.jpg", "cube.1.jpg", "cube.dae"}));
  // A missing schema or tool fails the test instead of skipping it, so the validation cannot drop
  // out unnoticed.
  if (SchemaAvailable())
    EXPECT_EQ(SchemaErrors(File("cube.dae")), "");
  else
    ADD_FAILURE() << "xmllint or the packaged COLLADA schema (opencollada-tools) is missing";
#ifdef TAVO_HAVE_ASSIMP
  Assimp::Importer importer;
  // No post-processing flags, so the mesh and face counts are those of the file. The scene belongs
  // to the importer and is valid only while that lives.
  const aiScene* scene = importer.ReadFile(File("cube.dae").string(), 0);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  ASSERT_EQ(scene->mNumMeshes, 2u);
  std::vector<std::string> maps;
  unsigned faces = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    faces += scene->mMeshes[m]->mNumFaces;
    aiString texture;
    const aiMaterial* material = scene->mMaterials[scene->mMeshes[m]->mMaterialIndex];
    ASSERT_EQ(material->GetTexture(aiTextureType_DIFFUSE, 0, &texture), aiReturn_SUCCESS);
    // Only the file name of the reference is used; it must name a file that the export put in the
    // folder.
    const fs::path map = scratch.path / fs::path(texture.C_Str()).filename();
    EXPECT_TRUE(fs::is_regular_file(map)) << texture.C_Str();
    maps.push_back(map.filename().string());
  }
  // Six sides of two triangles each, summed over both meshes.
  EXPECT_EQ(faces, 12u);
  // Sorted because the order of the meshes is not part of what is tested.
  std::sort(maps.begin(), maps.end());
  EXPECT_EQ(maps, (std::vector<std::string>{"cube.0.jpg", "cube.1.jpg"}));
#endif
}

// ---- the CAD program

namespace {

// Sets the stored open command for a test and clears it after.
class ExportCmdCADCommand {
public:
  explicit ExportCmdCADCommand(const std::string& value) { WriteProfileString("Settings", "CADOpenCommand", value); }
  ~ExportCmdCADCommand() { WriteProfileString("Settings", "CADOpenCommand", ""); }
  // A copy would clear the setting when it goes, while the original still needs it.
  ExportCmdCADCommand(const ExportCmdCADCommand&) = delete;
  ExportCmdCADCommand& operator=(const ExportCmdCADCommand&) = delete;
};

}  // namespace

// The stored command is split into words and stripped of its quotes before the path is put in. The
// path's own spaces, quotes and "%1" therefore stay inside one argument and are not expanded
// again.
TEST(CADProgram, EveryPlaceholderTakesThePathWithoutAShell) {
  // A path that a shell or a second split would tear apart.
  const fs::path model = "/tmp/a folder/it's \"quoted\"; rm -rf x %1.wrl";
  const std::string m = model.string();
  struct Case {
    const char* name;
    const char* stored;
    const char* program;
    std::vector<std::string> arguments;
  };
  // Each "%1" after the first word is replaced, also within a word: "%1 --log %1.log" gives the
  // path, "--log" and the path followed by ".log". Without a placeholder the path is added as the
  // last argument. The first word is the program and is left as it stands.
  const Case cases[] = {
      {"at the end, quoted", "/opt/cad/bin/cad \"%1\"", "/opt/cad/bin/cad", {m}},
      {"at the end, bare", "/opt/cad/bin/cad %1", "/opt/cad/bin/cad", {m}},
      {"in the middle", "/opt/cad/bin/cad -open \"%1\" -quiet", "/opt/cad/bin/cad", {"-open", m, "-quiet"}},
      {"inside an argument", "/opt/cad/bin/cad --file=%1", "/opt/cad/bin/cad", {"--file=" + m}},
      {"twice", "/opt/cad/bin/cad %1 --log %1.log", "/opt/cad/bin/cad", {m, "--log", m + ".log"}},
      {"absent: appended", "/opt/cad/bin/cad -open", "/opt/cad/bin/cad", {"-open", m}},
      {"program alone", "/opt/cad/bin/cad", "/opt/cad/bin/cad", {m}},
      {"quoted program", "\"/opt/Artios CAD/bin/cad\" -x \"a b\" \"%1\"", "/opt/Artios CAD/bin/cad", {"-x", "a b", m}},
      {"the program's own word is never the path", "\"%1\"", "%1", {m}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordingLauncher launcher;
    ExportCmdCADCommand setting(c.stored);
    // Nothing is scripted, since a successful start shows no message.
    CScriptedPrompter prompter;
    EXPECT_TRUE(StartCADProgram(model));
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0].first, fs::path(c.program));
    EXPECT_EQ(launcher.started[0].second, c.arguments);
  }
}

TEST(CADProgram, AMissingCommandOrARefusedStartIsReported) {
  const struct {
    const char* setting;
    bool starts;
    const char* text;
    // Start attempts that reached the launcher: none when the command is missing or blank, one
    // when the launcher refuses.
    std::size_t started;
  } cases[] = {
      {"", true,
       "Unable to find the the ArtiosCAD registry key.\n"
       "Set the CAD program's command in the Settings dialog (Processing > Settings...).",
       0},
      {"   ", true,
       "Unable to find the the ArtiosCAD registry key.\n"
       "Set the CAD program's command in the Settings dialog (Processing > Settings...).",
       0},
      {"/opt/cad/bin/cad \"%1\"", false, "Unable to start the CAD program.", 1},
  };
  for (const auto& c : cases) {
    CRecordingLauncher launcher;
    launcher.succeed = c.starts;
    ExportCmdCADCommand setting(c.setting);
    CScriptedPrompter prompter;
    prompter.Expect(0);
    EXPECT_FALSE(StartCADProgram("/tmp/m.wrl"));
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text, c.text);
    EXPECT_EQ(prompter.asked[0].title, "Error");
    EXPECT_EQ(prompter.asked[0].kind, MessageKind::Error);
    EXPECT_EQ(prompter.asked[0].owner, nullptr);
    EXPECT_EQ(launcher.started.size(), c.started);
  }
}

// Calls the export for the CAD program without the document around it and checks the folder's
// place, name and mode, and the list of files it returns.
TEST_F(ExportCommand, TheCADExportGoesToANewPrivateFolderWithEveryMapFile) {
  fx::TwoMapCube(doc.GetEngine());
  const ZELCADExport written = ExportModelForCAD(doc.GetEngine());
  const fs::path folder = written.model.parent_path();
  EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
  const std::string name = folder.filename().string();
  // The fixed "tavo3d" takes six characters, which leaves six that can differ from one folder to
  // the next.
  EXPECT_EQ(name.size(), 12u);
  EXPECT_EQ(name.substr(0, 6), "tavo3d");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode also holds; what remains gives access to the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(written.model.filename(), "output.wrl");
  EXPECT_EQ(written.files,
            (std::vector<fs::path>{written.model, folder / "texture.0.jpg", folder / "texture.1.jpg"}));
  for (const fs::path& file : written.files) EXPECT_TRUE(fs::is_regular_file(file)) << file;
  ASSERT_EQ(writers->calls.size(), 1u);
  EXPECT_EQ(writers->calls[0].writer, "vrml");
  EXPECT_FALSE(writers->calls[0].orientation.has_value());

  // A second hand-over gets a folder of its own.
  fx::Tetrahedron(doc.GetEngine());
  const ZELCADExport second = ExportModelForCAD(doc.GetEngine());
  EXPECT_NE(second.model.parent_path(), folder);
  // The tetrahedron has no maps, so the list holds the model only.
  EXPECT_EQ(second.files, std::vector<fs::path>{second.model});
  // Both folders lie in the system's temporary folder and not in scratch, so the test has to
  // remove them itself.
  fs::remove_all(folder);
  fs::remove_all(second.model.parent_path());
}

TEST_F(ExportCommand, SendToCADListsEveryFileAndShowsTheDialogOnTheModel) {
  fx::TwoMapCube(doc.GetEngine());
  {
    CScriptedPrompter prompter;
    prompter.ExpectDialog(kDialogSendToCAD, 1);
    EXPECT_TRUE(posted.router.Send(41252));
    ASSERT_EQ(prompter.dialogRequests.size(), 1u);
    const std::vector<std::string>& texts = prompter.dialogRequests[0].second.texts;
    ASSERT_EQ(texts.size(), 1u);
    // The model and its two maps, the model first. The list is shared by the whole program, so
    // this count relies on earlier tests having left it empty.
    ASSERT_EQ(GetTemporaryFiles().size(), 3u);
    EXPECT_EQ(fs::path(texts[0]), GetTemporaryFiles()[0]);
    EXPECT_EQ(GetTemporaryFiles()[0].filename(), "output.wrl");
  }
  // A failed export: 35010, no dialog, nothing more listed.
  writers->fail = true;
  {
    CScriptedPrompter prompter;
    prompter.Expect(35010);
    doc.OnSendToCAD();
  }
  EXPECT_EQ(GetTemporaryFiles().size(), 3u);
  // Taken before the deletion, which empties the list and leaves the folder behind.
  const fs::path folder = GetTemporaryFiles()[0].parent_path();
  DeleteTemporaryFiles();
  fs::remove_all(folder);
}

// ---- temporary files

TEST_F(ExportCommand, ANewProjectDeletesTheFilesOfEveryHandOverButNotTheFolders) {
  fx::TwoMapCube(doc.GetEngine());
  doc.GetEngine().Data().modelWriters = nullptr;  // the real writers
  {
    CScriptedPrompter prompter;
    prompter.ExpectDialog(kDialogSendToCAD, 1).ExpectDialog(kDialogSendToCAD, 1);
    doc.OnSendToCAD();
    doc.OnSendToCAD();
  }
  // A copy, because the new document empties the list and the paths are still needed for the
  // checks after it.
  const std::vector<fs::path> listed = GetTemporaryFiles();
  ASSERT_EQ(listed.size(), 6u);
  const fs::path first = listed[0].parent_path();
  // Each hand-over lists three files, so entries 0 to 2 belong to the first and entry 3 starts the
  // second.
  const fs::path second = listed[3].parent_path();
  EXPECT_NE(first, second);
  for (const fs::path& file : listed) EXPECT_TRUE(fs::is_regular_file(file)) << file;

  doc.SetSkipImageDialog(true);
  ASSERT_TRUE(doc.OnNewDocument());
  posted.Take();
  EXPECT_TRUE(GetTemporaryFiles().empty());
  for (const fs::path& file : listed) EXPECT_FALSE(fs::exists(file)) << file;
  // This also shows that the folder still exists, since asking about a missing one throws.
  EXPECT_TRUE(fs::is_empty(first));
  EXPECT_TRUE(fs::is_empty(second));
  fs::remove(first);
  fs::remove(second);
}

TEST(TemporaryFiles, ReadOnlyAndMissingFilesAreSkippedAndTheListStillEmpties) {
  ScratchFolder scratch("tavo-temporary");
  const fs::path kept = scratch.path / "kept.wrl";
  const fs::path gone = scratch.path / "gone.jpg";
  ExportCmdWrite(kept, "held");
  ExportCmdWrite(gone, "x");
  fs::permissions(kept, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The two files that cannot be deleted are listed before the one that can, so a deletion that
  // stopped at either would leave gone.jpg behind.
  AddTemporaryFile(scratch.path / "missing.wrl");
  AddTemporaryFile(kept);
  AddTemporaryFile(gone);
  DeleteTemporaryFiles();
  EXPECT_TRUE(GetTemporaryFiles().empty());
  EXPECT_EQ(ReadFileText(kept), "held");  // the mode rule holds for root too
  EXPECT_FALSE(fs::exists(gone));
  fs::permissions(kept, fs::perms::owner_write, fs::perm_options::add);
}
