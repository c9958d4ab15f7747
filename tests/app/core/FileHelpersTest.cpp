// Path helpers, file deletion and copying, name lists and the file types of
// the file dialogs, without a display.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/FileHelpers.h"
#include "app/core/FileTypes.h"
#include "app/core/Prompter.h"
#include "tests/support/FileText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exactly as given, and opening replaces earlier content. The stream
// closes on return, so the text is on disk before the next helper reads it. It creates no folders,
// so callers make the parent folder first.
void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

// In each row, folder and name put together give the path back, so the folder keeps its trailing
// separator. Only the last dot after the last separator starts an extension: "img.ppm.gz" has
// title "img.ppm" and extension "gz", while the dot in "/a.b/Cup" belongs to the folder. A name's
// leading dot starts none, so ".lock" is all title.
TEST(PathHelpers, SplitAndJoinOnBothSeparators) {
  const struct {
    const char* path;
    const char* title;
    const char* folder;
    const char* name;
    const char* extension;
  } cases[] = {
      {"/work/Cup.zel", "Cup", "/work/", "Cup.zel", "zel"},
      {"C:\\Work\\Cup.zel", "Cup", "C:\\Work\\", "Cup.zel", "zel"},
      {"mixed/dir\\img.ppm.gz", "img.ppm", "mixed/dir\\", "img.ppm.gz", "gz"},
      {"Cup", "Cup", "", "Cup", ""},
      {"/a.b/Cup", "Cup", "/a.b/", "Cup", ""},
      {"/h/.lock", ".lock", "/h/", ".lock", ""},
      {"/folder/", "", "/folder/", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetPathTitle(c.path), c.title);
    // The path comparison still notices a lost trailing slash, because "/work/" and "/work" are
    // unequal as paths. A backslash is an ordinary character to fs::path on POSIX.
    EXPECT_EQ(GetPathFolder(c.path), fs::path(c.folder));
    EXPECT_EQ(GetPathFileName(c.path), c.name);
    EXPECT_EQ(GetPathExtension(c.path), c.extension);
  }

  // The new extension may come with or without its dot, and an empty one takes the dot away too.
  // Just the last extension is replaced, so "img.ppm.gz" with "txt" becomes "img.ppm.txt".
  const struct {
    const char* path;
    const char* extension;
    const char* result;
  } replaced[] = {
      {"/w/Cup.zel", "wrl", "/w/Cup.wrl"},   {"/w/Cup.zel", ".jpg", "/w/Cup.jpg"},
      {"/w/Cup.zel", "", "/w/Cup"},          {"/w/Cup", "txt", "/w/Cup.txt"},
      {"/a.b/Cup", "txt", "/a.b/Cup.txt"},   {"C:\\x.y\\a.jpg", "txt", "C:\\x.y\\a.txt"},
      {"img.ppm.gz", "txt", "img.ppm.txt"},
  };
  for (const auto& c : replaced) {
    SCOPED_TRACE(std::string(c.path) + " " + c.extension);
    EXPECT_EQ(ReplaceExtension(c.path, c.extension), fs::path(c.result));
  }

  // fs::path would take this whole Windows path for one file name on POSIX, so the helper has to
  // split at backslashes itself.
  EXPECT_EQ(MovePathToFolder("D:\\x\\model.wrl", "/out"), fs::path("/out/model.wrl"));
  EXPECT_EQ(MovePathToFolder("/x/model.wrl", "/out/"), fs::path("/out/model.wrl"));
  // A folder that ends in a backslash must not get a slash as well, which would make the result
  // unequal here.
  EXPECT_EQ(MovePathToFolder("/x/model.wrl", "C:\\out\\"), fs::path("C:\\out\\model.wrl"));
  // No folder leaves the name where it is rather than at the root.
  EXPECT_EQ(MovePathToFolder("/x/model.wrl", ""), fs::path("model.wrl"));
}

TEST(FileHelpers, DeleteFileIfWritableLeavesReadOnlyFiles) {
  ScratchFolder scratch;
  const fs::path readOnly = scratch.path / "kept.txt";
  const fs::path writable = scratch.path / "gone.txt";
  Write(readOnly, "keep");
  Write(writable, "go");
  // On POSIX, deleting a file depends on the permissions of its folder and not on its own, so the
  // helper has to look at the file's mode to keep this one.
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);

  EXPECT_FALSE(DeleteFileIfWritable(readOnly));  // also as root, who could write it
  EXPECT_EQ(ReadFileText(readOnly), "keep");
  EXPECT_TRUE(DeleteFileIfWritable(writable));
  EXPECT_FALSE(FileExists(writable));
  // A missing file counts as success: true means that no such file is left.
  EXPECT_TRUE(DeleteFileIfWritable(scratch.path / "missing.txt"));
  EXPECT_TRUE(FileExists(readOnly));
  EXPECT_FALSE(FileExists(scratch.path / "missing" / "x"));
  // A folder is no file to delete.
  fs::create_directory(scratch.path / "sub");
  // The folder is empty, so a plain remove call would delete it; the helper must check the kind of
  // entry first.
  EXPECT_FALSE(DeleteFileIfWritable(scratch.path / "sub"));
  EXPECT_TRUE(fs::exists(scratch.path / "sub"));
}

TEST(FileHelpers, DeleteFolderContentsNeverFollowsLinks) {
  ScratchFolder scratch;
  const fs::path outside = scratch.path / "outside";
  const fs::path folder = scratch.path / "work";
  fs::create_directories(outside);
  fs::create_directories(folder / "sub" / "deeper");
  Write(outside / "precious.txt", "mine");
  Write(folder / "a.txt", "a");
  Write(folder / "sub" / "b.txt", "b");
  Write(folder / "sub" / "deeper" / "c.txt", "c");
  // Links lie at the top, one level down and as a link to a file, so the recursion meets them at
  // different depths. Each must go as an entry while its target stays.
  fs::create_directory_symlink(outside, folder / "link");
  fs::create_directory_symlink(outside, folder / "sub" / "link");
  fs::create_symlink(outside / "precious.txt", folder / "file-link");

  // The second argument keeps the emptied folder itself; with false, as further down, the folder
  // goes too.
  EXPECT_TRUE(DeleteFolderContents(folder, true));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(ReadFileText(outside / "precious.txt"), "mine");

  Write(folder / "again.txt", "x");
  EXPECT_TRUE(DeleteFolderContents(folder.string() + "/", false));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ReadFileText(outside / "precious.txt"), "mine");

  // A link to a folder given as the folder is refused, as are the root, the
  // home folder and things that are not folders.
  fs::create_directory_symlink(outside, scratch.path / "alias");
  EXPECT_FALSE(DeleteFolderContents(scratch.path / "alias", true));
  // A trailing slash makes POSIX resolve the link to its target, so a link check on the path as
  // written would see a real folder here.
  EXPECT_FALSE(DeleteFolderContents(scratch.path / "alias/", true));
  EXPECT_FALSE(DeleteFolderContents(outside / "precious.txt", true));
  EXPECT_FALSE(DeleteFolderContents(scratch.path / "missing", true));
  EXPECT_FALSE(DeleteFolderContents("", true));
  EXPECT_EQ(ReadFileText(outside / "precious.txt"), "mine");

  // Home and root are refused before anything is touched: point HOME at a
  // scratch folder so that a fault could only harm the scratch.
  const fs::path home = scratch.path / "home";
  fs::create_directories(home);
  Write(home / "settings", "s");
  const char* oldHome = std::getenv("HOME");
  // The value is copied because changing the environment can invalidate the pointer from getenv.
  const std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_FALSE(DeleteFolderContents(home, true));
  // Another spelling of the same folder, which a plain comparison of the text with HOME would not
  // catch.
  EXPECT_FALSE(DeleteFolderContents(home / ".." / "home", false));
  // The checks since HOME was changed are EXPECTs, so a failure still reaches this restore. A
  // variable that was unset before is unset again, not left empty.
  if (oldHome) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
  EXPECT_EQ(ReadFileText(home / "settings"), "s");
  EXPECT_FALSE(DeleteFolderContents("/", true));
  EXPECT_FALSE(DeleteFolderContents("/.", true));
}

TEST(FileHelpers, CopyReplacesWholeOrNotAtAll) {
  ScratchFolder scratch;
  const fs::path from = scratch.path / "from";
  const fs::path to = scratch.path / "to";
  fs::create_directories(from);
  fs::create_directories(to);
  std::string big(300000, '\0');
  // The factor 7 is odd, so the pattern runs through all 256 byte values: byte 1 is 10, a newline,
  // and byte 219 is 1536, which wraps to 0. A copy that stops at a zero or changes line ends would
  // differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  Write(from / "img.jpg", big);
  Write(to / "img.jpg", "old copy");

  EXPECT_TRUE(CopyFileBetweenFolders(from, "img.jpg", to, false));
  EXPECT_EQ(ReadFileText(to / "img.jpg"), big);
  EXPECT_TRUE(CopyFileBetweenFolders(from.string() + "/", "img.jpg", to.string() + "/", false));
  EXPECT_EQ(ReadFileText(to / "img.jpg"), big);

  Write(to / "other.jpg", "old copy");
  for (bool sharing : {false, true}) {
    // The source does not exist in "from", so the old copy survives only if the target is left
    // alone until the source is known to be readable.
    EXPECT_FALSE(CopyFileBetweenFolders(from, "other.jpg", to, sharing));
    EXPECT_EQ(ReadFileText(to / "other.jpg"), "old copy");
  }
  EXPECT_FALSE(CopyFileBetweenFolders(from, "img.jpg", scratch.path / "missing", false));
  EXPECT_FALSE(CopyFileBetweenFolders(scratch.path, "from", to, false));  // a folder is no file
  // The name would lead back to the source file from either folder, so it is refused although that
  // file exists.
  EXPECT_FALSE(CopyFileBetweenFolders(from, "../from/img.jpg", to, false));
  // A read-only copy stays as it is, also for root.
  Write(from / "locked.jpg", "new");
  Write(to / "locked.jpg", "old copy");
  // Renaming a finished copy over a read-only file needs just write permission on the folder, so
  // the target's mode must be checked separately.
  ASSERT_EQ(::chmod((to / "locked.jpg").c_str(), 0444), 0);
  EXPECT_FALSE(CopyFileBetweenFolders(from, "locked.jpg", to, false));
  EXPECT_EQ(ReadFileText(to / "locked.jpg"), "old copy");
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(to)) ++entries;
  // The three are img.jpg, other.jpg and locked.jpg; a temporary file from a successful or refused
  // copy would raise the count.
  EXPECT_EQ(entries, 3);
}

TEST(FileHelpers, ConfirmOverwriteAsksOnlyForAnExistingFile) {
  ScratchFolder scratch;
  const fs::path file = scratch.path / "Cup.jpg";
  CScriptedPrompter prompter;
  // With no file there is nothing to replace, so the answer is true without a question.
  EXPECT_TRUE(ConfirmOverwrite(file, 30003));
  EXPECT_TRUE(prompter.asked.empty());
  Write(file, "x");
  // The answers are used in order, so the same call first returns false and then true.
  prompter.Expect(33006, MessageAnswer::No).Expect(33006, MessageAnswer::Yes);
  EXPECT_FALSE(ConfirmOverwrite(file, 30003));
  EXPECT_TRUE(ConfirmOverwrite(file, 30003));
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].text, file.string() + " already exists.\nDo you want to replace it?");
  EXPECT_EQ(prompter.asked[0].titleId, 30003);
  EXPECT_EQ(prompter.asked[0].buttons, MessageButtons::YesNo);
}

// The text before the first comma is the folder, and an empty item ends the list, so "b.jpg" after
// ",," is dropped. A single path without commas stays whole in the folder field with no names. For
// lens data the extension becomes "txt", in the names or, when there are none, in that single
// path.
TEST(NameList, FolderThenNamesUpToTheFirstEmptyOne) {
  const struct {
    const char* list;
    int code;
    const char* folder;
    std::vector<std::string> names;
  } cases[] = {
      {"/images/,a.jpg,b.jpg", kFileAddImages, "/images/", {"a.jpg", "b.jpg"}},
      {"/images/,a.jpg,b.jpg", kFileLoadLensData, "/images/", {"a.txt", "b.txt"}},
      {"C:\\Images\\,a.jpg,b.jpg", kFileAddImages, "C:\\Images\\", {"a.jpg", "b.jpg"}},
      {"/images/,a.jpg,,b.jpg", kFileAddImages, "/images/", {"a.jpg"}},
      {"/images/a.jpg", kFileAddImages, "/images/a.jpg", {}},
      {"/lens/data.dat", kFileLoadLensData, "/lens/data.txt", {}},
      {"", kFileAddImages, "", {}},
      {",a.jpg", kFileAddImages, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const NameList list = ParseNameList(c.list, c.code);
    EXPECT_EQ(list.folder, fs::path(c.folder));
    EXPECT_EQ(list.names, c.names);
  }
  // Paths joins folder and names, adding the separator the folder lacks. Without names it gives
  // the single path itself, and for an empty list nothing.
  EXPECT_EQ(ParseNameList("/images,a.jpg,b.ppm.gz", 0).Paths(),
            (std::vector<fs::path>{"/images/a.jpg", "/images/b.ppm.gz"}));
  EXPECT_EQ(ParseNameList("/images/a.jpg", 0).Paths(), std::vector<fs::path>{"/images/a.jpg"});
  EXPECT_TRUE(ParseNameList("", 0).Paths().empty());

  // A hand-over of many layers comes back whole.
  std::string list = "/tmp/tavo3dAbc123/";
  std::vector<std::string> expected;
  // Each name follows its own comma, and the names contain spaces and two dots, which must not
  // split or shorten them.
  for (int i = 0; i < 17; ++i) {
    expected.push_back("Layer " + std::to_string(i) + ".ppm.gz");
    list += "," + expected.back();
  }
  const NameList many = ParseNameList(list, kFileAddImages);
  EXPECT_EQ(many.folder, fs::path("/tmp/tavo3dAbc123/"));
  EXPECT_EQ(many.names, expected);
  EXPECT_EQ(many.Paths().back(), fs::path("/tmp/tavo3dAbc123/Layer 16.ppm.gz"));
}

TEST(FileTypes, FiltersExtensionsAndTheExportNameCheck) {
  EXPECT_EQ(GetNameFilters(kFileAddImages),
            (std::vector<std::string>{"Images (*.jpg *.ppm *.bmp *.png *.tif *.gz)", "JPEG Images (*.jpg)",
                                      "PPM Images (*.ppm)", "Bitmaps (*.bmp)", "Portable Network Graphics (*.png)",
                                      "TIFF Images (*.tif)"}));
  EXPECT_EQ(GetNameFilters(kFileSaveLensData), std::vector<std::string>{"Lens calibration data (*.txt)"});
  EXPECT_EQ(GetNameFilters(kFileExport).size(), 4u);
  EXPECT_EQ(GetNameFilters(kFileExport)[3], "COLLADA Digital Asset Exchange (*.dae)");
  const char* models[] = {"", "wrl", "wrz", "3ds", "dae", ""};
  // Entries count from 1, in the order of the filters; 0 and 5 lie outside the four export entries
  // and give an empty extension.
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(GetFilterExtension(kFileExport, i), models[i]) << i;
  EXPECT_EQ(GetFilterExtension(kFileSaveImage, 5), "tif");
  EXPECT_EQ(GetFilterExtension(kFileSaveImage, 6), "");

  const struct {
    FileTypeCode expected;
    int code;
  } codes[] = {
      {{false, true, "", ""}, kFileAddImages},   {{false, false, "", ""}, kFileLocateImage},
      {{false, false, "", "txt"}, kFileLoadLensData}, {{true, false, "", "jpg"}, kFileSaveImage},
      {{true, false, "", "wrl"}, kFileExport},   {{true, false, "", "txt"}, kFileSaveLensData},
  };
  for (const auto& c : codes) {
    const FileTypeCode& code = GetFileTypeCode(c.code);
    EXPECT_EQ(code.save, c.expected.save) << c.code;
    EXPECT_EQ(code.multiSelection, c.expected.multiSelection) << c.code;
    // This compares the characters; EXPECT_EQ on C strings would compare their addresses.
    EXPECT_STREQ(code.defaultExtension, c.expected.defaultExtension) << c.code;
  }

  // The export type is not the entry's position: entry 2, wrz, is type 4 and entry 4, dae, is type
  // 9. A known extension is accepted only in lower case, and a name without one gets that of the
  // selected entry. Any other is refused with a proposed name: "Cup.obj" with entry 3 gives
  // "Cup.3ds" and type 3.
  const struct {
    const char* typed;
    int selected;
    bool accepted;
    const char* name;
    int type;
  } names[] = {
      {"Cup.wrl", 1, true, "Cup.wrl", 1},
      {"Cup.WRL", 1, false, "Cup.wrl", 1},
      {"Cup.obj", 1, false, "Cup.wrl", 1},
      {"Cup.obj", 3, false, "Cup.3ds", 3},
      {"/out/Cup.Dae", 4, false, "Cup.dae", 9},
      {"Cup", 1, true, "Cup.wrl", 1},
      {"Cup", 2, true, "Cup.wrz", 4},
      {"/out/Cup.", 4, true, "/out/Cup.dae", 9},
      // The typed extension decides the type, whichever entry is selected.
      {"Cup.3ds", 1, true, "Cup.3ds", 3},
      {"/out/Cup.wrz", 3, true, "/out/Cup.wrz", 4},
      {"Cup.dae", 2, true, "Cup.dae", 9},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.selected));
    const ExportNameCheck check = CheckExportName(c.typed, c.selected);
    EXPECT_EQ(check.accepted, c.accepted);
    // A refused name comes back without its folder, as "/out/Cup.Dae" gives "Cup.dae", while an
    // accepted one keeps it, as "/out/Cup." gives "/out/Cup.dae".
    EXPECT_EQ(check.name, fs::path(c.name));
    EXPECT_EQ(check.exportType, c.type);
  }
}
