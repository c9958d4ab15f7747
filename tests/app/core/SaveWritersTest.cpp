// Every writer of the program saves its file one way. For each kind of target
// (new, an existing private file, a file of a group, a symbolic link to a
// file or to a missing one, a name of 255 bytes, a read-only folder, a full
// disk) and each kind of writer (image, texture map, each export, hand-back
// script, project, lens file, copy): the content is written, the mode, group
// and link are kept and nothing is left beside the file; on failure the old
// file stays byte for byte and the failure names the file and the cause.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/FileHelpers.h"
#include "cameras/ZELCalibrationData.h"
#include "core/CVGFileFailure.h"
#include "engine/ZEL.h"
#include "export/ZELImageEditorExport.h"
#include "export/ZELModelExport.h"
#include "imaging/CVGImageIO.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/FileModes.h"
#include "tests/support/FileText.h"
#include "tests/support/RefusingFileSystem.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchMount.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = "the old file\n";

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Every entry under folder (files, links and folders) by its path inside it.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    names.insert(it->path().lexically_relative(folder).string());
  return names;
}

using test_files::GroupOf;
using test_files::ModeOf;
using test_files::OtherGroup;

// One writer: the extension of its target, the file it writes besides the
// target (in the folder of the file it writes, a link's as well), the mode a new file gets (before the
// umask) and whether a failure comes with a message.
struct Writer {
  std::string name;
  std::string extension;
  std::vector<std::string> besides;
  mode_t newMode = 0666;
  bool messages = true;
  std::function<void(const fs::path& target)> write;
};

class SaveWriters : public ::testing::Test {
protected:
  void SetUp() override {
    previousMask = ::umask(022);
    program = scratch.path / "program";
    handBack = scratch.path / "hand-back";
    sources = scratch.path / "sources";
    for (const fs::path& folder : {program, handBack, sources}) fs::create_directories(folder);
    // No placeholder that names the hand-back folder: the script's text is
    // the same whichever folder the model went to.
    WriteText(program / "Send3DLayer.jsx", "var size = [%%_WIDTH_%%, %%_HEIGHT_%%];\nvar paint = %%_PAINT_READY_%%;\n");
    if (const char* old = std::getenv("TMPDIR")) previousTemp = old;
    ::setenv("TMPDIR", handBack.c_str(), 1);
    exportfixtures::TexturedGrid(textured, 3, {exportfixtures::SmoothMap(16, 16, 0)});
    image = exportfixtures::SmoothMap(8, 6, 2);
  }
  void TearDown() override {
    ::umask(previousMask);
    if (previousTemp)
      ::setenv("TMPDIR", previousTemp->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // The export of the textured model of a type to target, its map beside it;
  // the writers seeded and their clock fixed, so that two exports to the
  // same place give the same bytes.
  void Export(const fs::path& target, std::uint32_t type) {
    std::tm fixed{};
    fixed.tm_year = 120;
    fixed.tm_mday = 1;
    textured.Data().modelWriters = std::make_shared<ZELFormatWriters>(std::make_shared<ZELNameSuffixGenerator>(7),
                                                                      [fixed] { return fixed; });
    ZELExportRequest request;
    request.OutputPath = target;
    request.TexturePath = target.parent_path() / "map.jpg";
    request.TypeWord = type;
    textured.ExportModel(request);
  }

  std::vector<Writer> Writers() {
    std::vector<Writer> writers;
    writers.push_back({"image", ".jpg", {}, 0666, true, [this](const fs::path& t) { CVGImageIO::Save(image, t, 90); }});
    writers.push_back({"texture map", ".jpg", {}, 0666, true,
                       [this](const fs::path& t) { textured.SaveProgressiveJPEG(t, nullptr, 80, nullptr); }});
    const struct {
      const char* name;
      const char* extension;
      std::uint32_t type;
    } exports[] = {{"VRML export", ".wrl", 1},
                   {"compressed VRML export", ".wrl.gz", 4},
                   {"3DS export", ".3ds", 3},
                   {"COLLADA export", ".dae", 9}};
    for (const auto& e : exports) {
      const std::uint32_t type = e.type;
      writers.push_back({e.name, e.extension, {"map.jpg"}, 0666, true, [this, type](const fs::path& t) { Export(t, type); }});
    }
    writers.push_back({"hand-back script", ".jsx", {}, 0666, true, [this](const fs::path& t) {
                         exportfixtures::Tetrahedron(plain);
                         plain.Data().modelWriters = std::make_shared<ZELFormatWriters>(
                             std::make_shared<ZELNameSuffixGenerator>(7));
                         ExportModelForImageEditor(plain, program, false, true, t, {});
                       }});
    writers.push_back({"project", ".zel", {}, 0666, true, [](const fs::path& t) {
                         ZEL engine;
                         engine.SaveProject(t);
                       }});
    writers.push_back({"lens file", ".txt", {}, 0666, true, [](const fs::path& t) {
                         ZEL engine;
                         engine.Calibration().SaveCalibrationFile(t);
                       }});
    writers.push_back({"copy", ".bin", {}, 0640, false, [this](const fs::path& t) {
                         const fs::path source = sources / t.filename();
                         WriteText(source, "the copied file\n");
                         ::chmod(source.c_str(), 0640);
                         if (!CopyFileBetweenFolders(sources, t.filename().string(), t.parent_path(), false))
                           throw CVGFileException(t, "cannot copy to");
                       }});
    return writers;
  }

  // The failure of write(target): the file failure that it throws (checked
  // to be in the one shape, naming one of files and the cause), or none.
  static void ExpectFailure(const Writer& writer, const fs::path& target, const std::vector<fs::path>& files,
                            int error) {
    try {
      writer.write(target);
      ADD_FAILURE() << writer.name << ": no failure";
      return;
    } catch (const std::exception& e) {
      if (!writer.messages) return;
      const CVGFileFailure* failure = CVGFileFailureOf(e);
      ASSERT_NE(failure, nullptr) << writer.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), failure->Text()) << writer.name;
      bool named = false;
      for (const fs::path& file : files) named = named || failure->Path() == file;
      EXPECT_TRUE(named) << writer.name << ": " << e.what();
      EXPECT_TRUE(failure->Cause().ends_with(std::strerror(error))) << writer.name << ": " << e.what();
      const std::string path = failure->Path().string();
      EXPECT_EQ(failure->Text().substr(0, failure->Action().size()), failure->Action()) << writer.name;
      EXPECT_NE(failure->Text().find(path), std::string::npos) << writer.name;
      EXPECT_TRUE(failure->Text().ends_with(": " + failure->Cause())) << writer.name;
    }
  }

  ScratchFolder scratch{"tavo-save-writers"};
  fs::path program, handBack, sources;
  std::optional<std::string> previousTemp;
  mode_t previousMask = 022;
  ZEL textured;
  ZEL plain;
  CVGGenericImage2D image;
};

enum class Kind { New, Private, Group, LinkToFile, LinkToMissing, LongName };

}  // namespace

TEST_F(SaveWriters, EveryWriterOnEveryKindOfTarget) {
  const std::optional<gid_t> group = OtherGroup();
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"new", Kind::New},
               {"an existing 0600 file", Kind::Private},
               {"an existing 0640 file of a group", Kind::Group},
               {"a link to a file", Kind::LinkToFile},
               {"a link to a missing file", Kind::LinkToMissing},
               {"a name of 255 bytes", Kind::LongName}};
  for (const Writer& writer : Writers()) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(writer.name + " onto " + k.name);
      const fs::path folder = scratch.path / "target";
      fs::remove_all(folder);
      fs::create_directories(folder / "data");
      std::string name = "saved" + writer.extension;
      if (k.kind == Kind::LongName) name = std::string(255 - name.size(), 'n') + name;
      const fs::path target = folder / name;
      // What the writer writes there when nothing is in the way.
      ASSERT_NO_THROW(writer.write(target));
      const std::string expected = ReadFileText(target);
      ASSERT_FALSE(expected.empty());
      std::set<std::string> listing = Listing(folder);
      fs::remove_all(folder);
      fs::create_directories(folder / "data");

      fs::path written = target;  // the file the writer should have written
      mode_t mode = writer.newMode & ~0022;
      std::optional<gid_t> gid;
      const fs::path linked = fs::path("data") / ("real" + writer.extension);
      switch (k.kind) {
        case Kind::New:
        case Kind::LongName: break;
        case Kind::Private:
          WriteText(target, kOld);
          ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
          mode = 0600;
          break;
        case Kind::Group:
          WriteText(target, kOld);
          if (group) {
            ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), *group), 0);
            gid = *group;
          }
          ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
          mode = 0640;
          break;
        case Kind::LinkToFile:
          WriteText(folder / linked, kOld);
          ASSERT_EQ(::chmod((folder / linked).c_str(), 0604), 0);
          mode = 0604;
          [[fallthrough]];
        case Kind::LinkToMissing:
          fs::create_symlink(linked, target);
          written = folder / linked;
          listing.insert(linked.string());
          // What the writer writes besides lies beside the file written.
          for (const std::string& name : writer.besides) {
            listing.erase(name);
            listing.insert((linked.parent_path() / name).string());
          }
          break;
      }
      listing.insert("data");

      ASSERT_NO_THROW(writer.write(target));
      EXPECT_EQ(ReadFileText(written), expected);
      EXPECT_EQ(ModeOf(written), mode);
      if (gid) {
        EXPECT_EQ(GroupOf(written), *gid);
      }
      if (written != target) {
        EXPECT_TRUE(fs::is_symlink(target));
        EXPECT_EQ(fs::read_symlink(target), linked);
      }
      EXPECT_EQ(Listing(folder), listing);
    }
  }
}

// A file system that refuses to change a file's mode and group (a removable
// or shared drive): every writer saves over its earlier file, time after
// time, the file private (its mode could not be set), nothing beside it.
TEST_F(SaveWriters, EveryWriterSavesOverItsFileWhereTheFileSystemRefusesChmod) {
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.name);
    const fs::path folder = scratch.path / "refusing";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path target = folder / ("saved" + writer.extension);
    ASSERT_NO_THROW(writer.write(target));
    const std::string expected = ReadFileText(target);
    const std::set<std::string> listing = Listing(folder);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const RefusingFileSystem refusing({.chown = EPERM, .chmod = EPERM});
    for (int save = 1; save <= 2; ++save) {
      EXPECT_NO_THROW(writer.write(target)) << "save " << save;
      EXPECT_EQ(ReadFileText(target), expected) << "save " << save;
      EXPECT_EQ(ModeOf(target), 0600u) << "save " << save;
      EXPECT_EQ(Listing(folder), listing) << "save " << save;
    }
    EXPECT_GT(refusing.Refused(), 0);
  }
}

// A read-only folder and a full disk (small file systems mounted for the
// test): every writer fails, names the file it could not write and the
// system's reason, and leaves the old file byte for byte with nothing beside
// it.
TEST_F(SaveWriters, AReadOnlyFolderAndAFullDiskLeaveTheOldFileWhole) {
  if (!ScratchMount::InFreshProcess()) return;
  const fs::path locked = scratch.path / "read-only", full = scratch.path / "full";
  ScratchMount readOnly(locked, "size=256k");
  if (!readOnly.Mounted()) GTEST_SKIP() << "no file system can be mounted: " << readOnly.Error();
  ScratchMount disk(full, "size=256k");
  ASSERT_TRUE(disk.Mounted()) << disk.Error();
  const std::vector<Writer> writers = Writers();
  for (const Writer& writer : writers) WriteText(locked / ("saved" + writer.extension), kOld);
  ASSERT_TRUE(readOnly.MakeReadOnly()) << readOnly.Error();
  for (const Writer& writer : writers) WriteText(full / ("saved" + writer.extension), kOld);
  {
    // Every byte of the disk taken.
    std::ofstream filler(full / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  for (const auto& [folder, error] : {std::pair{locked, EROFS}, std::pair{full, ENOSPC}}) {
    const std::set<std::string> before = Listing(folder);
    for (const Writer& writer : writers) {
      SCOPED_TRACE(writer.name + (error == EROFS ? " into a read-only folder" : " onto a full disk"));
      const fs::path target = folder / ("saved" + writer.extension);
      std::vector<fs::path> files{target};
      for (const std::string& name : writer.besides) files.push_back(folder / name);
      ExpectFailure(writer, target, files, error);
      EXPECT_EQ(ReadFileText(target), kOld);
      EXPECT_EQ(Listing(folder), before);
    }
  }
}
