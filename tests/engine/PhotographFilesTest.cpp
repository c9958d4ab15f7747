// Where a project's photographs are looked for and how a saved project names
// them: a relative path starts from the project's folder, never from the
// working folder; the file name beside the project is the second try; a
// save names a photograph beside the project by its name, any other by its
// full path, and one found only by the second try as the project named it
// when saved where the project is, as the file in use when saved elsewhere.
// Each case runs in a working folder of its own that holds decoys:
// photographs of the same names and another size, which must never be
// loaded.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "engine/ZELPhotographFiles.h"
#include "engine/ZELPhotographLoading.h"
#include "imaging/CVGImageIO.h"
#include "tests/engine/ProjectTextFixtures.h"
#include "tests/support/FileText.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// Works in folder until it goes, then in the folder it started in.
class WorkingFolder {
public:
  explicit WorkingFolder(const fs::path& folder) : before(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() {
    std::error_code ignored;
    fs::current_path(before, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
  fs::path before;
};

// The photographs tell where they were found by their widths.
constexpr int kBesideWidth = 40;     // the file the stored path names from the project
constexpr int kNameWidth = 44;       // the file name alone, beside the project
constexpr int kWorkingWidth = 48;    // the decoy in the working folder
constexpr int kElsewhereWidth = 56;  // an absolute path's own file

void Photo(const fs::path& path, int width) {
  fs::create_directories(path.parent_path());
  CVGImageIO::Save(photo_test::SmoothPhoto(width, 30), path, 100);
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ProjectNaming(const std::vector<std::string>& paths) {
  std::string text = projecttext::kHead;
  for (const std::string& path : paths) text += projecttext::Image(path, "STATUS: 0\n");
  return text;
}

// The photograph paths a saved project stores, in order.
std::vector<std::string> StoredPaths(const fs::path& project) {
  ZEL engine;
  engine.LoadProject(project);
  std::vector<std::string> paths;
  for (int i = 0; i < engine.GetImageCount(); ++i) paths.emplace_back(TextOf(engine.GetImagePath(i)));
  return paths;
}

// The folders of a case, named without links (as the working folder reads).
struct Layout {
  ScratchFolder scratch{"tavo-photograph-files"};
  fs::path root = fs::canonical(scratch.path);
  fs::path project = root / "project";
  fs::path working = root / "working";
  fs::path elsewhere = root / "elsewhere";
  Layout() {
    fs::create_directories(project);
    fs::create_directories(working);
    fs::create_directories(elsewhere);
  }
};

// Opens the project naming `stored` from the working folder and makes its
// image current: the width loaded, or nothing when the load was refused
// (the program then asks for the photograph).
std::optional<int> LoadedWidth(const Layout& at, const std::string& stored, std::string* refusal = nullptr) {
  const fs::path file = at.project / "p.zel";
  WriteText(file, ProjectNaming({stored}));
  const WorkingFolder working(at.working);
  ZEL engine;
  engine.LoadProject(file);
  try {
    engine.LoadImage(0);
  } catch (const ZELFileException& e) {
    if (refusal != nullptr) *refusal = e.what();
    return std::nullopt;
  }
  EXPECT_EQ(TextOf(engine.GetImagePath(0)), stored) << "the stored path stays as it is";
  return engine.Data().currentImage.Width();
}

// The width of image i as loaded, or nothing when its photograph was not
// found (the program then asks for it).
std::optional<int> WidthOf(ZEL& engine, int i) {
  try {
    engine.LoadImage(i);
  } catch (const ZELFileException&) {
    return std::nullopt;
  }
  return engine.Data().currentImage.Width();
}

TEST(PhotographFiles, ARelativePathStartsFromTheProjectsFolderNeverFromTheWorkingFolder) {
  enum Where { Beside = 1, Working = 2, Name = 4 };
  struct Case {
    const char* what;
    std::string stored;  // "ELSEWHERE" stands for the absolute folder
    int where;           // the files of that name that exist
    std::optional<int> loads;
  };
  const std::optional<int> asked;
  const Case cases[] = {
      {"a bare name beside the project", "p.png", Beside, kBesideWidth},
      {"a bare name in the working folder only", "p.png", Working, asked},
      {"a bare name in both", "p.png", Beside | Working, kBesideWidth},
      {"a bare name nowhere", "p.png", 0, asked},
      {"folders beside the project", "sub/p.png", Beside, kBesideWidth},
      {"folders in the working folder only", "sub/p.png", Working, asked},
      {"folders in both", "sub/p.png", Beside | Working, kBesideWidth},
      {"folders nowhere", "sub/p.png", 0, asked},
      {"folders gone, the name beside the project", "sub/p.png", Name | Working, kNameWidth},
      {"a Windows path, the name beside the project", "C:\\old\\place\\p.png", Name | Working, kNameWidth},
      {"a Windows path, the name in the working folder only", "C:\\old\\place\\p.png", Working, asked},
      {"absolute, there", "ELSEWHERE/p.png", Name | Working, kElsewhereWidth},
      {"absolute, missing, the name beside the project", "ELSEWHERE/gone/p.png", Name, kNameWidth},
      {"absolute, missing, the name in the working folder only", "ELSEWHERE/gone/p.png", Working, asked},
      {"absolute, missing, the name in both", "ELSEWHERE/gone/p.png", Name | Working, kNameWidth},
      {"absolute, missing, nowhere", "ELSEWHERE/gone/p.png", 0, asked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout at;
    std::string stored = c.stored;
    if (stored.rfind("ELSEWHERE", 0) == 0) stored = at.elsewhere.string() + stored.substr(9);
    const bool relative = fs::path(stored).is_relative() && stored[0] != 'C';
    Photo(at.elsewhere / "p.png", kElsewhereWidth);
    if (c.where & Beside) Photo(at.project / stored, kBesideWidth);
    if (c.where & Name) Photo(at.project / "p.png", kNameWidth);
    if (c.where & Working) {
      Photo(at.working / "p.png", kWorkingWidth);
      if (relative) Photo(at.working / stored, kWorkingWidth);
    }
    std::string refusal;
    const std::optional<int> width = LoadedWidth(at, stored, &refusal);
    EXPECT_EQ(width, c.loads);
    if (!c.loads) {
      // The refusal names the full path tried first.
      const std::vector<fs::path> tried = ZELPhotographCandidates(stored, at.project);
      ASSERT_FALSE(tried.empty());
      EXPECT_TRUE(tried.front().is_absolute());
      EXPECT_NE(refusal.find(tried.front().string()), std::string::npos) << refusal;
    }
  }
}

TEST(PhotographFiles, TheFilesLookedForInOrder) {
  const fs::path project = "/projects/doll";
  struct Case {
    std::string stored;
    fs::path folder;
    std::vector<fs::path> tried;
  };
  const Case cases[] = {
      {"a.jpg", project, {project / "a.jpg"}},
      {"sub/a.jpg", project, {project / "sub/a.jpg", project / "a.jpg"}},
      {"/photos/a.jpg", project, {"/photos/a.jpg", project / "a.jpg"}},
      {"C:\\photos\\a.jpg", project, {project / "a.jpg"}},
      {"\\\\server\\photos\\a.jpg", project, {project / "a.jpg"}},
      {"D:a.jpg", project, {project / "D:a.jpg", project / "a.jpg"}},
      // No project: the file named, and nothing else.
      {"a.jpg", "", {"a.jpg"}},
      {"/missing/dir/a.jpg", "", {"/missing/dir/a.jpg"}},
      {"", project, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ZELPhotographCandidates(c.stored, c.folder), c.tried) << c.stored;
}

// A project opened from a working folder of decoys of the same names loads
// the photographs beside it, and saves the paths it read.
TEST(PhotographFiles, DecoysInTheWorkingFolderAreNeverLoadedNorSaved) {
  const Layout at;
  for (const char* name : {"a.png", "b.png"}) {
    Photo(at.project / name, kBesideWidth);
    Photo(at.working / name, kWorkingWidth);
  }
  const fs::path file = at.project / "p.zel";
  WriteText(file, ProjectNaming({"a.png", "b.png"}));
  const WorkingFolder working(at.working);
  ZEL engine;
  engine.LoadProject(fs::relative(file, at.working));  // named from the working folder
  EXPECT_EQ(engine.GetProjectFolder(), at.project);
  for (int i = 0; i < 2; ++i) {
    engine.LoadImage(i);
    EXPECT_EQ(engine.Data().currentImage.Width(), kBesideWidth) << i;
    EXPECT_EQ(fs::path(TextOf(engine.GetImageFile(i))), at.project / (i == 0 ? "a.png" : "b.png"));
  }
  engine.SaveProject(file);
  EXPECT_EQ(StoredPaths(file), (std::vector<std::string>{"a.png", "b.png"}));
}

// How a save names each photograph, from the folder the project was read
// from (none: the working folder) into the folder it is saved in.
TEST(PhotographFiles, ASaveNamesPhotographsBesideItByNameAndOthersInFull) {
  const Layout at;
  const fs::path other = at.root / "other";
  fs::create_directories(other);
  Photo(at.project / "a.png", kBesideWidth);
  Photo(at.project / "sub" / "c.png", kBesideWidth);
  Photo(at.elsewhere / "e.png", kElsewhereWidth);
  Photo(at.working / "w.png", kWorkingWidth);
  const WorkingFolder working(at.working);
  struct Case {
    std::string stored;
    fs::path from, to;
    std::string saved;
  };
  const std::string elsewhere = (at.elsewhere / "e.png").string();
  const Case cases[] = {
      {"a.png", at.project, at.project, "a.png"},
      {(at.project / "a.png").string(), at.project, at.project, "a.png"},
      {"a.png", at.project, other, (at.project / "a.png").string()},
      {"sub/c.png", at.project, at.project, "sub/c.png"},
      {"sub/c.png", at.project, other, (at.project / "sub" / "c.png").string()},
      {"sub/c.png", at.project, at.project / "sub", "c.png"},
      {elsewhere, at.project, at.project, elsewhere},
      {elsewhere, at.project, at.elsewhere, "e.png"},
      // Found only by its name beside the project: used from there; saved
      // where the project is (however that folder is spelt), named as the
      // project named it; saved into another folder, named as the file in
      // use.
      {"C:\\old\\a.png", at.project, at.project, "C:\\old\\a.png"},
      {"C:\\old\\a.png", at.project, at.project / "sub" / "..", "C:\\old\\a.png"},
      {"C:\\old\\a.png", at.project, other, (at.project / "a.png").string()},
      {"C:\\old\\a.png", at.project, at.project / "sub", (at.project / "a.png").string()},
      {(at.elsewhere / "gone" / "a.png").string(), at.project, at.project, (at.elsewhere / "gone" / "a.png").string()},
      {(at.elsewhere / "gone" / "a.png").string(), at.project, other, (at.project / "a.png").string()},
      {"sub/a.png", at.project, at.project, "sub/a.png"},
      {"sub/a.png", at.project, other, (at.project / "a.png").string()},
      // Given relative to the working folder (no project yet).
      {"w.png", "", at.project, (at.working / "w.png").string()},
      {"w.png", "", at.working, "w.png"},
      // Found nowhere: a relative path still names the file it named from
      // the project's folder; any other is kept as given.
      {"gone.png", at.project, at.project, "gone.png"},
      {"sub/gone.png", at.project, at.project, "sub/gone.png"},
      {"gone.png", at.project, other, (at.project / "gone.png").string()},
      {"gone.png", "", at.project, "gone.png"},
      {"/nowhere/gone.png", at.project, other, "/nowhere/gone.png"},
      {"C:\\old\\gone.png", at.project, other, "C:\\old\\gone.png"},
      {"", at.project, other, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZELStoredPhotographPath(c.stored, c.from, c.to), c.saved) << c.stored << " into " << c.to;
}

// A photograph whose own folder is away (a drive not mounted, a folder
// moved) is found by its name beside the project and used; a save keeps
// the path the project gave it, so that with the folder back the project
// reads its own photographs again, not the copies beside it.
TEST(PhotographFiles, APhotographFoundBesideTheProjectKeepsItsPathThroughASave) {
  const Layout at;
  const fs::path drive = at.root / "drive";
  Photo(drive / "a.png", kElsewhereWidth);
  Photo(at.project / "sub" / "b.png", kBesideWidth);
  const std::vector<std::string> stored = {(drive / "a.png").string(), "sub/b.png"};
  const fs::path file = at.project / "p.zel";
  WriteText(file, ProjectNaming(stored));

  fs::rename(drive, at.root / "unmounted");
  fs::rename(at.project / "sub", at.root / "sub-away");
  Photo(at.project / "a.png", kNameWidth);
  Photo(at.project / "b.png", kNameWidth);
  {
    ZEL engine;
    engine.LoadProject(file);
    for (int i : {0, 1}) {
      engine.LoadImage(i);
      EXPECT_EQ(engine.Data().currentImage.Width(), kNameWidth) << i;
    }
    engine.SaveProject(file);
  }
  EXPECT_EQ(StoredPaths(file), stored);

  fs::rename(at.root / "unmounted", drive);
  fs::rename(at.root / "sub-away", at.project / "sub");
  ZEL engine;
  engine.LoadProject(file);
  engine.LoadImage(0);
  EXPECT_EQ(engine.Data().currentImage.Width(), kElsewhereWidth);
  engine.LoadImage(1);
  EXPECT_EQ(engine.Data().currentImage.Width(), kBesideWidth);
}

// Photographs found only by the second try (a drive not mounted, a folder
// moved, a path of another system), with a decoy of the same name beside
// the copy: saved where the project is, they keep the paths the project
// gave them; saved into another folder, they are named as the files in use,
// and the copy opens with those, none asked for.
TEST(PhotographFiles, ASaveIntoAnotherFolderNamesThePhotographsFoundByTheSecondTry) {
  const Layout at;
  const fs::path drive = at.root / "drive";
  const fs::path other = at.root / "other";
  Photo(drive / "a.png", kElsewhereWidth);
  fs::rename(drive, at.root / "unmounted");
  for (const char* name : {"a.png", "b.png", "c.png"}) Photo(at.project / name, kNameWidth);
  Photo(other / "b.png", kWorkingWidth);
  const std::vector<std::string> stored = {(drive / "a.png").string(), "sub/b.png", "C:\\old\\c.png"};
  const std::vector<std::string> inUse = {(at.project / "a.png").string(), (at.project / "b.png").string(),
                                          (at.project / "c.png").string()};
  struct Case {
    fs::path saved;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {at.project / "p.zel", stored},
      {other / "q.zel", inUse},
      {at.project / "sub" / "r.zel", inUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved.string());
    WriteText(at.project / "p.zel", ProjectNaming(stored));
    {
      ZEL engine;
      engine.LoadProject(at.project / "p.zel");
      fs::create_directories(c.saved.parent_path());
      engine.SaveProject(c.saved);
      // The saved project goes on with the files in use.
      for (int i = 0; i < engine.GetImageCount(); ++i) EXPECT_EQ(WidthOf(engine, i), kNameWidth) << i;
    }
    EXPECT_EQ(StoredPaths(c.saved), c.paths);
    ZEL copy;
    copy.LoadProject(c.saved);
    for (int i = 0; i < copy.GetImageCount(); ++i) EXPECT_EQ(WidthOf(copy, i), kNameWidth) << i;
    fs::remove_all(at.project / "sub");
  }
}

// Saved elsewhere, a project names its photographs in full and starts from
// its new folder; saved back beside them, by name again. A save refused
// leaves the paths and the folder as they were.
TEST(PhotographFiles, SavingElsewhereKeepsThePhotographs) {
  const Layout at;
  const fs::path other = at.root / "other";
  fs::create_directories(other);
  Photo(at.project / "a.png", kBesideWidth);
  Photo(other / "a.png", kWorkingWidth);  // a decoy beside the new place
  WriteText(at.project / "p.zel", ProjectNaming({"a.png"}));
  ZEL engine;
  engine.LoadProject(at.project / "p.zel");
  engine.SaveProject(other / "q.zel");
  EXPECT_EQ(StoredPaths(other / "q.zel"), std::vector<std::string>{(at.project / "a.png").string()});
  EXPECT_EQ(engine.GetProjectFolder(), other);
  engine.LoadImage(0);
  EXPECT_EQ(engine.Data().currentImage.Width(), kBesideWidth);

  ZEL again;
  again.LoadProject(other / "q.zel");
  again.LoadImage(0);
  EXPECT_EQ(again.Data().currentImage.Width(), kBesideWidth);
  again.SaveProject(at.project / "r.zel");
  EXPECT_EQ(StoredPaths(at.project / "r.zel"), std::vector<std::string>{"a.png"});

  // A target that is refused.
  const fs::path locked = at.project / "locked.zel";
  WriteText(locked, "old");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const CVGString before = again.GetImagePath(0);
  EXPECT_THROW(again.SaveProject(other / "missing-folder" / "x.zel"), std::exception);
  EXPECT_THROW(again.SaveProject(locked), std::exception);
  EXPECT_EQ(again.GetImagePath(0), before);
  EXPECT_EQ(again.GetProjectFolder(), at.project);
  EXPECT_EQ(ReadFileText(locked), "old");
}

// The user found a photograph elsewhere: it becomes the image's file, the
// other missing photographs of that folder follow, and the project keeps
// its folder (the photographs still beside it stay found).
TEST(PhotographFiles, APhotographLocatedByTheUserBecomesTheImagesFile) {
  const Layout at;
  Photo(at.project / "kept.png", kBesideWidth);
  Photo(at.elsewhere / "a.png", kElsewhereWidth);
  Photo(at.elsewhere / "b.png", kElsewhereWidth);
  Photo(at.elsewhere / "kept.png", kElsewhereWidth);
  WriteText(at.project / "p.zel", ProjectNaming({"a.png", "b.png", "kept.png", "c.png"}));
  ZEL engine;
  engine.LoadProject(at.project / "p.zel");
  EXPECT_THROW(engine.LoadImage(0), ZELFileException);
  EXPECT_EQ(engine.LocateImageFile(0, at.elsewhere / "a.png"), 2);
  EXPECT_EQ(fs::path(TextOf(engine.GetImagePath(0))), at.elsewhere / "a.png");
  EXPECT_EQ(fs::path(TextOf(engine.GetImagePath(1))), at.elsewhere / "b.png");
  EXPECT_EQ(TextOf(engine.GetImagePath(2)), std::string("kept.png"));
  EXPECT_EQ(TextOf(engine.GetImagePath(3)), std::string("c.png"));
  EXPECT_EQ(engine.GetProjectFolder(), at.project);
  for (int i : {0, 1, 2}) {
    engine.LoadImage(i);
    EXPECT_EQ(engine.Data().currentImage.Width(), i == 2 ? kBesideWidth : kElsewhereWidth) << i;
  }
}

}  // namespace
