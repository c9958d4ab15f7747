// The target of a save: read-only targets are refused (also for root, by the
// permission bits), and the temporaries that killed writers left beside their
// targets are removed, while those of running writers stay.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/CVGAtomicOutputFile.h"
#include "core/CVGException.h"
#include "core/CVGFileFailure.h"
#include "core/CVGSaveTarget.h"
#include "tests/support/FileModes.h"
#include "tests/support/FileText.h"
#include "tests/support/RefusingFileSystem.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

void WriteSaveTargetFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The id of a process that has ended and been reaped.
pid_t EndedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A running child that waits until it is killed.
struct SaveTargetSleeper {
  pid_t pid = ::fork();
  SaveTargetSleeper() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~SaveTargetSleeper() {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

}  // namespace

TEST(SaveTarget, ReadOnlyTargetsAreRefusedWithTheSaveMessage) {
  ScratchFolder folder("tavo-save-target");
  const fs::path kept = folder.path / "kept.txt", open = folder.path / "open.txt";
  WriteSaveTargetFile(kept, "old");
  WriteSaveTargetFile(open, "old");
  ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
  EXPECT_TRUE(CVGTargetIsWritable(folder.path / "missing.txt"));
  EXPECT_TRUE(CVGTargetIsWritable(open));
  EXPECT_FALSE(CVGTargetIsWritable(kept));  // also when the user is root
  try {
    CVGRefuseReadOnlyTarget(kept);
    ADD_FAILURE() << "not refused";
  } catch (const CVGException& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot save " + kept.string() + ": the file is read-only");
  }

  CVGAtomicOutputFile file(kept);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Refused());
  EXPECT_EQ(file.Failure("cannot write").Text(), "Cannot save " + kept.string() + ": the file is read-only");
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(ReadFileText(kept), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 2);
}

TEST(SaveTarget, TemporaryNames) {
  long pid = 0;
  const fs::path made = CVGTemporaryBeside("/some/where/map.png", "3x1f");
  EXPECT_EQ(made.parent_path(), fs::path("/some/where"));
  ASSERT_TRUE(CVGParseTemporaryName(made.filename().string(), pid));
  EXPECT_EQ(pid, static_cast<long>(::getpid()));
  EXPECT_TRUE(CVGParseTemporaryName(CVGTemporaryBeside("m.wrl.gz", "7").string(), pid));

  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".map.png.123.3x1f.tmp", true},  {".m.dae.123.0.tmp.dae", true},  {".p.zel.99.aB3xYz.tmp", true},
      {"map.png.123.3x1f.tmp", false},  {".map.png.123..tmp", false},    {".123.4.tmp", false},
      {".map.png.12a.3.tmp", false},    {".map.png.123.3.tmp.a.b", false}, {".map.png.123.3.tmpx", false},
      {".map.png.123.3.tmp.", false},   {".map.png", false},             {".tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CVGParseTemporaryName(c.name, pid), c.temporary) << c.name;
}

// A temporary beside a target whose name is at the file system's limit fits
// the limit itself: its share of the target's name is cut, at a character's
// boundary, and it still reads as a temporary.
TEST(SaveTarget, TemporariesOfNamesAtTheLimitFit) {
  ScratchFolder folder("tavo-save-target");
  const std::string ascii = std::string(251, 'n') + ".zel";
  std::string accented;
  while (accented.size() + 2 <= 250) accented += "\xC3\xA9";  // e acute, two bytes each
  accented += "x.jpg";
  for (const std::string& name : {ascii, accented}) {
    ASSERT_LE(name.size(), 255u);
    const fs::path temporary = CVGTemporaryBeside(folder.path / name, "ffffffxffffff");
    const std::string made = temporary.filename().string();
    EXPECT_LE(made.size(), 255u);
    long pid = 0;
    EXPECT_TRUE(CVGParseTemporaryName(made, pid)) << made;
    // The start of the name, cut between characters, never inside one.
    const std::size_t end = made.rfind("." + std::to_string(::getpid()) + ".");
    ASSERT_NE(end, std::string::npos);
    const std::string kept = made.substr(1, end - 1);
    EXPECT_TRUE(name.starts_with(kept)) << made;
    ASSERT_LT(kept.size(), name.size());
    EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80) << "cut inside a character";

    CVGAtomicOutputFile file(folder.path / name);
    ASSERT_TRUE(file.IsOpen()) << CVGSystemCause(file.Error());
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFileText(folder.path / name), "new");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 2);
}

// Links are followed to the file they name (through a chain, relative to
// their own folder); a loop, and a link of another user in a shared folder,
// are refused before anything is written.
TEST(SaveTarget, LinksAreFollowedToTheFileTheyName) {
  ScratchFolder folder("tavo-save-target");
  fs::create_directories(folder.path / "a" / "b");
  WriteSaveTargetFile(folder.path / "a" / "b" / "real.txt", "old");
  fs::create_symlink("b/real.txt", folder.path / "a" / "first");
  fs::create_symlink("a/first", folder.path / "second");
  const CVGSaveTarget chain = CVGResolveSaveTarget(folder.path / "second");
  EXPECT_EQ(chain.refusal, "");
  EXPECT_EQ(fs::canonical(chain.file), fs::canonical(folder.path / "a" / "b" / "real.txt"));
  {
    CVGAtomicOutputFile file(folder.path / "second");
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(ReadFileText(folder.path / "a" / "b" / "real.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(folder.path / "second"));
  EXPECT_TRUE(fs::is_symlink(folder.path / "a" / "first"));

  fs::create_symlink("loop-b", folder.path / "loop-a");
  fs::create_symlink("loop-a", folder.path / "loop-b");
  EXPECT_EQ(CVGTargetRefusal(folder.path / "loop-a"), std::strerror(ELOOP));

  // A folder in the target's place, a missing folder, a file as folder.
  EXPECT_EQ(CVGTargetRefusal(folder.path / "a"), std::strerror(EISDIR));
  EXPECT_EQ(CVGTargetRefusal(folder.path / "none" / "x.txt"), std::strerror(ENOENT));
  EXPECT_EQ(CVGTargetRefusal(folder.path / "a" / "b" / "real.txt" / "x.txt"), std::strerror(ENOTDIR));

}

// A link that another user put in a shared folder (sticky, writable by
// everybody, as /tmp) is not followed, as the system would not follow it;
// the user's own link there is.
TEST(SaveTarget, AnotherUsersLinkInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  ScratchFolder folder("tavo-save-target");
  WriteSaveTargetFile(folder.path / "real.txt", "old");
  const fs::path shared = folder.path / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_symlink(folder.path / "real.txt", shared / "planted");
  fs::create_symlink(folder.path / "real.txt", shared / "own");
  ASSERT_EQ(::lchown((shared / "planted").c_str(), 4242, 4242), 0);
  {
    CVGAtomicOutputFile planted(shared / "planted");
    EXPECT_FALSE(planted.IsOpen());
    EXPECT_EQ(planted.Refusal(), "the symbolic link is not followed in a shared folder");
    EXPECT_FALSE(planted.Commit());
  }
  EXPECT_EQ(ReadFileText(folder.path / "real.txt"), "old");
  CVGAtomicOutputFile own(shared / "own");
  ASSERT_TRUE(own.Write("new", 3));
  ASSERT_TRUE(own.Commit());
  EXPECT_EQ(ReadFileText(folder.path / "real.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(shared / "own"));
}

// Files committed together are all synced before any is renamed: a failure
// of one before the renames leaves every target as it was, and removes every
// temporary.
TEST(SaveTarget, FilesCommittedTogetherStayOldWhenOneFails) {
  ScratchFolder folder("tavo-save-target");
  WriteSaveTargetFile(folder.path / "map.jpg", "old map");
  WriteSaveTargetFile(folder.path / "model.wrl", "old model");
  {
    CVGAtomicOutputFile map(folder.path / "map.jpg"), model(folder.path / "model.wrl");
    ASSERT_TRUE(map.Write("new map", 7));
    ASSERT_TRUE(model.Write("new model", 9));
    model.Fail(EIO);
    EXPECT_EQ(CVGAtomicOutputFile::CommitAll({&map, &model}), &model);
    EXPECT_EQ(model.Failure("failed to write").Text(),
              "failed to write " + (folder.path / "model.wrl").string() + ": " + std::strerror(EIO));
  }
  EXPECT_EQ(ReadFileText(folder.path / "map.jpg"), "old map");
  EXPECT_EQ(ReadFileText(folder.path / "model.wrl"), "old model");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 2);
  {
    CVGAtomicOutputFile map(folder.path / "map.jpg"), model(folder.path / "model.wrl");
    ASSERT_TRUE(map.Write("new map", 7));
    ASSERT_TRUE(model.Write("new model", 9));
    EXPECT_EQ(CVGAtomicOutputFile::CommitAll({&map, &model}), nullptr);
  }
  EXPECT_EQ(ReadFileText(folder.path / "map.jpg"), "new map");
  EXPECT_EQ(ReadFileText(folder.path / "model.wrl"), "new model");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 2);
}

TEST(SaveTarget, StaleTemporariesGoAndLiveOnesStay) {
  ScratchFolder folder("tavo-save-target");
  const std::string ended = std::to_string(EndedProcessId());
  const std::string self = std::to_string(::getpid());
  SaveTargetSleeper sleeper;
  const std::string running = std::to_string(sleeper.pid);

  const char* const stale[] = {"ended", "ended-dae", "ended-zel", "self-old"};
  const std::pair<const char*, std::string> names[] = {
      {"ended", ".map.png." + ended + ".1x2.tmp"},
      {"ended-dae", ".m.dae." + ended + ".4.tmp.dae"},
      {"ended-zel", ".p.zel." + ended + ".aB3xYz.tmp"},
      {"self-old", ".map.png." + self + ".5x6.tmp"},  // older than this process
      {"self", ".map.png." + self + ".7x8.tmp"},
      {"running", ".map.png." + running + ".9x9.tmp"},
      {"not hidden", "map.png." + ended + ".1x2.tmp"},
      {"no unique part", ".map.png." + ended + ".tmp"},
      {"other", "photo.jpg"},
  };
  for (const auto& [what, name] : names) WriteSaveTargetFile(folder.path / name, what);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(30 * 24);
  fs::last_write_time(folder.path / (".map.png." + self + ".5x6.tmp"), old);
  fs::create_directory(folder.path / (".dir.png." + ended + ".1.tmp"));

  EXPECT_EQ(CVGRemoveStaleTemporaries(folder.path), 4);
  for (const auto& [what, name] : names) {
    const bool gone = std::find_if(std::begin(stale), std::end(stale), [&](const char* s) {
                        return std::string(s) == what;
                      }) != std::end(stale);
    EXPECT_EQ(fs::exists(folder.path / name), !gone) << what;
  }
  EXPECT_TRUE(fs::is_directory(folder.path / (".dir.png." + ended + ".1.tmp")));

  // A writer into the folder removes them too, and leaves only its target.
  WriteSaveTargetFile(folder.path / (".map.png." + ended + ".3x3.tmp"), "left by a kill");
  CVGAtomicOutputFile file(folder.path / "map.png");
  ASSERT_NE(file.Stream(), nullptr);
  EXPECT_EQ(std::fputs("new", file.Stream()) >= 0, true);
  ASSERT_TRUE(file.Commit());
  EXPECT_FALSE(fs::exists(folder.path / (".map.png." + ended + ".3x3.tmp")));
  EXPECT_EQ(ReadFileText(folder.path / "map.png"), "new");
}

// kill -9 during a save: the target stays whole, the temporary stays behind,
// and the next save into the folder removes it.
TEST(SaveTarget, AKilledWritersTemporaryIsRemovedByTheNextWriter) {
  ScratchFolder folder("tavo-save-target");
  const fs::path target = folder.path / "project.zel";
  WriteSaveTargetFile(target, "old");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CVGAtomicOutputFile file(target);
    std::FILE* stream = file.Stream();
    if (stream != nullptr) std::fputs("half a new file", stream);
    if (stream != nullptr) std::fflush(stream);
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFileText(target), "old");
  ASSERT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 2) << "no temporary";

  CVGAtomicOutputFile next(folder.path / "other.txt");
  ASSERT_TRUE(next.Commit());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other.txt", "project.zel"}));
}

namespace {

std::string SaveTargetOctal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

std::size_t SaveTargetEntries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

// A file system that refuses to change a file's mode, or its mode and group
// (a removable or shared drive): a save over an existing file goes on, the
// new file private where its mode could not be set, and a new file is saved
// as well.
TEST(SaveTarget, SavesWhereTheFileSystemRefusesToChangeModeOrGroup) {
  const struct {
    const char* name;
    RefusingFileSystem::Refusals refusals;
  } systems[] = {{"chmod refused (EPERM)", {0, EPERM}},
                 {"chmod not supported (EOPNOTSUPP)", {0, EOPNOTSUPP}},
                 {"chmod not implemented (ENOSYS)", {0, ENOSYS}},
                 {"chown and chmod refused (EPERM)", {EPERM, EPERM}}};
  ScratchFolder folder("tavo-save-target");
  const mode_t previousMask = ::umask(022);
  for (const auto& system : systems) {
    for (const mode_t oldMode : {mode_t{0644}, mode_t{0600}}) {
      SCOPED_TRACE(std::string(system.name) + ", an old file of mode " + SaveTargetOctal(oldMode));
      const fs::path target = folder.path / "m.jpg";
      WriteSaveTargetFile(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), oldMode), 0);
      const RefusingFileSystem refusing(system.refusals);
      CVGAtomicOutputFile file(target);
      ASSERT_TRUE(file.IsOpen()) << file.Failure("failed to write").Text();
      ASSERT_TRUE(file.Write("new", 3));
      EXPECT_TRUE(file.Commit()) << file.Failure("failed to write").Text();
      EXPECT_EQ(ReadFileText(target), "new");
      // Never wider than the old file: private where the mode stayed as made.
      EXPECT_EQ(test_files::ModeOf(target), 0600u);
      EXPECT_EQ(SaveTargetEntries(folder.path), 1u);

      CVGAtomicOutputFile added(folder.path / "new.jpg");
      ASSERT_TRUE(added.Write("added", 5));
      EXPECT_TRUE(added.Commit());
      EXPECT_EQ(test_files::ModeOf(folder.path / "new.jpg"), 0644u);
      fs::remove(folder.path / "new.jpg");
    }
  }
  ::umask(previousMask);
}

// A file that must not replace one, on file systems without a rename that
// refuses to replace (EINVAL or ENOSYS for RENAME_NOREPLACE) and without
// hard links: the new name is taken, an existing file is never replaced, and
// nothing is left beside the files.
TEST(SaveTarget, ANewFileNeverReplacesOneOnEveryFileSystem) {
  const struct {
    const char* name;
    RefusingFileSystem::Refusals refusals;
  } systems[] = {{"every call", {}},
                 {"no no-replace rename (EINVAL)", {0, 0, EINVAL}},
                 {"no no-replace rename (ENOSYS)", {0, 0, ENOSYS}},
                 {"no no-replace rename (EINVAL), no links (EPERM)", {0, 0, EINVAL, EPERM}},
                 {"no no-replace rename (EINVAL), no links (EOPNOTSUPP)", {0, 0, EINVAL, EOPNOTSUPP}}};
  ScratchFolder folder("tavo-save-target");
  for (const auto& system : systems) {
    SCOPED_TRACE(system.name);
    fs::remove_all(folder.path);
    fs::create_directories(folder.path);
    WriteSaveTargetFile(folder.path / "taken.ppm.gz", "another's");
    const RefusingFileSystem refusing(system.refusals);
    {
      CVGAtomicOutputFile taken(folder.path / "taken.ppm.gz");
      ASSERT_TRUE(taken.Write("copy", 4));
      EXPECT_FALSE(taken.CommitAsNew());
      EXPECT_EQ(taken.Error(), EEXIST);
    }
    EXPECT_EQ(ReadFileText(folder.path / "taken.ppm.gz"), "another's");
    EXPECT_EQ(SaveTargetEntries(folder.path), 1u);
    {
      CVGAtomicOutputFile added(folder.path / "free.ppm.gz");
      ASSERT_TRUE(added.Write("copy", 4));
      EXPECT_TRUE(added.CommitAsNew()) << added.Failure("failed to write").Text();
    }
    EXPECT_EQ(ReadFileText(folder.path / "free.ppm.gz"), "copy");
    EXPECT_EQ(SaveTargetEntries(folder.path), 2u);
  }
}

// The group of a replaced file: kept where the user may give it, with the
// old mode; where it cannot be kept (the user is not in it: the system
// refuses the change), the file has the user's own group, which gets no more
// than the others had.
TEST(SaveTarget, AGroupThatCannotBeKeptGetsNoMoreThanTheOthers) {
  const std::optional<gid_t> other = test_files::OtherGroup();
  if (!other) GTEST_SKIP() << "the user has no group but its own to give a file";
  const struct {
    mode_t old;
    bool kept;
    mode_t expected;
  } cases[] = {{0640, true, 0640},  {0660, true, 0660},  {0644, true, 0644},  {0640, false, 0600},
               {0660, false, 0600}, {0664, false, 0644}, {0644, false, 0644}, {0675, false, 0655}};
  ScratchFolder folder("tavo-save-target");
  const mode_t previousMask = ::umask(022);
  const fs::path target = folder.path / "report.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + SaveTargetOctal(c.old) + (c.kept ? ", group kept" : ", group not kept"));
    WriteSaveTargetFile(target, "old");
    ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), *other), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.old), 0);
    RefusingFileSystem::Refusals refusals;
    if (!c.kept) refusals.chown = EPERM;
    const RefusingFileSystem refusing(refusals);
    CVGAtomicOutputFile file(target);
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFileText(target), "new");
    EXPECT_EQ(test_files::GroupOf(target), c.kept ? *other : ::getegid());
    EXPECT_EQ(test_files::ModeOf(target), c.expected);
  }
  ::umask(previousMask);
}
