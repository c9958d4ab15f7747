// Model undo and redo through temporary binary model files, and the files
// an earlier run left behind.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/CVGAtomicOutputFile.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELBinaryModel.h"
#include "engine/ZELBitStream.h"
#include "engine/ZELModelUndo.h"
#include "imaging/CVGImageIO.h"

namespace {

constexpr std::size_t kHistoryLimit = 10;
constexpr int kRecoverLimit = 10;


// A new locked "ZEL*.tmp" file in the undo folder: its path and descriptor.
std::pair<std::string, int> NewUndoFile() {
  std::string name;
  int fd = -1;
  // Another copy of the program that ends removes the folder when it is
  // empty: it is made again.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    name = (GetUndoFolder() / "ZELXXXXXX.tmp").string();
    fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) break;
  }
  if (fd < 0) throw CVGException("failed to create an undo file");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    ::unlink(name.c_str());
    throw CVGException("failed to lock an undo file");
  }
  return {name, fd};
}

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// A recovered history is put in order by its files' modification times, and
// a coarse clock gives two pushes in a row the same one: a new entry's file
// is dated after the newest of the history's files.
void DateAfterHistory(const ZELPrivateData& d, int fd) {
  struct timespec newest {};
  for (const CVGString& file : d.undoModelFiles) {
    struct stat info {};
    if (::stat(file.CStr(), &info) == 0 && Before(newest, info.st_mtim)) newest = info.st_mtim;
  }
  // A file system that keeps whole seconds only is given the next second.
  for (const long step : {1L, 1000000000L}) {
    struct stat own {};
    if (::fstat(fd, &own) != 0 || Before(newest, own.st_mtim)) return;
    struct timespec times[2] = {{0, UTIME_OMIT}, newest};
    times[1].tv_nsec += step;
    times[1].tv_sec += times[1].tv_nsec / 1000000000L;
    times[1].tv_nsec %= 1000000000L;
    if (::futimens(fd, times) != 0) return;
  }
}

// The model of an undo entry with its texture file's name into out.
void WriteUndoModel(ZELPrivateData& data, std::ostream& out, const CVGString& textureFile) {
  hvector<CVGString> names;
  names.push_back(textureFile);
  ZELLockGuard guard(data);
  data.WriteBinaryModel(out, names, 1000, false);
}

// Rewrites the model file of an entry from the current model: saved as every
// file is, locked before it takes the entry's name. The descriptor that holds
// the new file's lock, or -1 (the old file whole) on failure.
int ReplaceUndoModelFile(ZELPrivateData& data, const std::string& target, const CVGString& textureFile) {
  // The rewritten entry keeps its place in a later recovery: its date.
  struct stat old {};
  const bool dated = ::stat(target.c_str(), &old) == 0;
  CVGAtomicOutputFile file(target);
  if (!file.IsOpen()) {
    Trace("Failed to rewrite undo file: %s", file.Failure("cannot write").Text().c_str());
    return -1;
  }
  const int lock = ::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    Trace("Failed to rewrite undo file: cannot lock it");
    if (lock >= 0) ::close(lock);
    return -1;
  }
  try {
    WriteUndoModel(data, file.Output(), textureFile);
  } catch (const CVGException& e) {
    Trace("Failed to rewrite undo file: %s", e.what());
    ::close(lock);
    return -1;
  }
  if (file.Output().fail() || !file.Commit()) {
    Trace("Failed to rewrite undo file: %s", file.Failure("cannot write").Text().c_str());
    ::close(lock);
    return -1;
  }
  if (dated) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, old.st_mtim};
    ::futimens(lock, times);
  }
  return lock;
}

// Removes a file this process made, without a word when it cannot.
void RemoveUndoFileQuietly(const std::string& name) noexcept {
  if (!name.empty()) ::unlink(name.c_str());
}

void DropEntry(ZELPrivateData& d, std::size_t i) {
  RemoveTempFile(d.undoModelFiles[i]);
  RemoveTempFile(d.undoTextureFiles[i]);
  d.undoLocks.Release(TextOf(d.undoModelFiles[i]));
  d.undoFailedOnce.erase(TextOf(d.undoModelFiles[i]));
  d.undoModelFiles.erase(i);
  d.undoTextureFiles.erase(i);
  d.undoTriangleCounts.erase(i);
}

}  // namespace

namespace {

std::filesystem::path UndoFolderPath() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = (tmp && *tmp) ? tmp : "/tmp";
  return base / ("tavo-undo-" + std::to_string(::geteuid()));
}

// The own history folder of a run without a user: its path, and the
// descriptor that holds its lock for the life of the process.
constexpr const char* kRunFolderPrefix = "run-";
std::mutex g_runFolderMutex;
std::filesystem::path g_runFolder;
int g_runFolderLock = -1;

// The shared undo folder: made when missing, and checked.
std::filesystem::path SharedUndoFolder() {
  const std::filesystem::path folder = UndoFolderPath();
  // A copy of the program that ends may remove the empty folder meanwhile.
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw CVGException("failed to create the undo folder");
    struct stat info {};
    const bool found = ::lstat(folder.c_str(), &info) == 0;
    if (!found && errno == ENOENT && attempt < 2) continue;
    if (!found || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
      throw CVGException("the undo folder is not private to the user");
    return folder;
  }
}

// Whether the folder at path is a run's own history folder (by its name, not
// a link, the user's).
bool IsRunFolder(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.compare(0, std::strlen(kRunFolderPrefix), kRunFolderPrefix) != 0) return false;
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// Removes the folder and everything in it; a file written into it meanwhile
// is taken on a second pass.
void RemoveFolderTree(const std::filesystem::path& folder) {
  for (int pass = 0; pass < 2; ++pass) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (!error) return;
  }
}

}  // namespace

std::filesystem::path GetUndoFolder() {
  {
    const std::lock_guard<std::mutex> guard(g_runFolderMutex);
    if (!g_runFolder.empty()) {
      // A run's own folder that has been removed (the run is ending) is not
      // made again.
      if (!IsRunFolder(g_runFolder)) throw CVGException("the run's undo folder is gone");
      return g_runFolder;
    }
  }
  return SharedUndoFolder();
}

void KeepUndoHistoryForThisRunOnly() {
  const std::lock_guard<std::mutex> guard(g_runFolderMutex);
  if (!g_runFolder.empty()) return;
  // A start that sweeps the folders of ended runs may take a new folder
  // before its run has locked it: the run then makes another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string name = (SharedUndoFolder() / (std::string(kRunFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) {
      if (errno == ENOENT) continue;
      throw CVGException("failed to create the run's undo folder");
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      g_runFolder = name;
      g_runFolderLock = fd;
      return;
    }
    ::close(fd);
  }
  throw CVGException("failed to lock the run's undo folder");
}

void RemoveThisRunsUndoHistory() {
  const std::lock_guard<std::mutex> guard(g_runFolderMutex);
  if (g_runFolder.empty() || !IsRunFolder(g_runFolder)) return;
  RemoveFolderTree(g_runFolder);
}

void RemoveUnheldRunUndoFolders() {
  const std::filesystem::path shared = UndoFolderPath();
  struct stat info {};
  if (::lstat(shared.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  for (std::filesystem::directory_iterator it(shared, error), end; !error && it != end; it.increment(error))
    if (IsRunFolder(it->path())) folders.push_back(it->path());
  for (const std::filesystem::path& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A running copy holds its folder; one that was killed holds nothing.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      Trace("removing the history of an ended run: %s", folder.c_str());
      RemoveFolderTree(folder);
    }
    ::close(fd);
  }
}

void RemoveUndoFolderWhenEmpty() {
  const std::filesystem::path folder = UndoFolderPath();
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  // rmdir removes only an empty folder: the files of another running copy,
  // or those left for a later start to recover, keep it.
  ::rmdir(folder.c_str());
}

void WriteUndoModelFile(ZELPrivateData& data, const CVGString& modelFile, const CVGString& textureFile) {
  std::ofstream out(TextOf(modelFile), std::ios::binary | std::ios::trunc);
  if (!out) throw CVGException("failed to push model!");
  WriteUndoModel(data, out, textureFile);
  out.close();
  if (out.fail()) throw CVGException("failed to push model!");
}

int GetUndoTriangleCount(const ZELPrivateData& data) {
  if (data.HasBaseMesh() || data.currentDetail != 0) return static_cast<int>(data.triangles.size());
  return 0;
}

void RemoveTempFile(const CVGString& file) {
  const std::string name = TextOf(file);
  if (name.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(name, ignored);
}

void ScanLeftoverUndoFiles(hvector<CVGString>& files, bool skipEmpty, ZELUndoFileLocks* keep) {
  files = hvector<CVGString>();
  std::filesystem::path folder;
  try {
    folder = SharedUndoFolder();
  } catch (const CVGException& e) {
    Trace("%s", e.what());
    return;
  }
  struct Found {
    std::string path;
    struct timespec modified;
  };
  std::vector<Found> found;
  ZELUndoFileLocks locks;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 7 || name.compare(0, 3, "ZEL") != 0 || name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    const std::string path = it->path().string();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (skipEmpty && info.st_size == 0) continue;
    if (!locks.Acquire(path)) continue;
    found.push_back({path, info.st_mtim});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
    return a.path < b.path;
  });
  for (const Found& f : found) {
    files.push_back(CVGString(f.path.c_str()));
    if (keep) locks.Transfer(f.path, *keep);
  }
}

bool HasLeftoverUndoFiles() {
  hvector<CVGString> files;
  ScanLeftoverUndoFiles(files, true);
  return !files.empty();
}

void DeleteLeftoverUndoFiles() {
  hvector<CVGString> files;
  ZELUndoFileLocks locks;
  ScanLeftoverUndoFiles(files, false, &locks);
  for (const CVGString& file : files) {
    RemoveTempFile(CVGString(UndoTextureFileFor(TextOf(file)).c_str()));
    RemoveTempFile(file);
  }
}

ZELUndoEntryFiles WriteUndoEntry(ZELPrivateData& d) {
  ZELUndoEntryFiles entry;
  try {
    std::tie(entry.model, entry.lock) = NewUndoFile();
    if (d.textured) {
      const std::string name = UndoTextureFileFor(entry.model).string();
      const int textureFd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (textureFd < 0) throw CVGException("failed to create the undo texture file");
      ::close(textureFd);
      entry.texture = name;
      if (d.textureMaps.empty()) throw CVGException("no texture map to save");
      CVGImageIO::Save(d.textureMaps[0], entry.texture, 100);
    }
    WriteUndoModelFile(d, CVGString(entry.model.c_str()), CVGString(entry.texture.c_str()));
    DateAfterHistory(d, entry.lock);
    entry.triangleCount = GetUndoTriangleCount(d);
  } catch (const std::bad_alloc&) {
    // A want of memory is said as such, not as a file that failed.
    Trace("no memory for the history entry");
    DiscardUndoEntry(entry);
    throw;
  } catch (const std::exception& e) {
    Trace("%s", e.what());
    DiscardUndoEntry(entry);
    throw CVGException("failed to push model!");
  }
  return entry;
}

void AddUndoEntry(ZELPrivateData& d, ZELUndoEntryFiles&& entry) {
  // What can fail comes first, while the history is as it was.
  const CVGString model(entry.model.c_str());
  const CVGString texture(entry.texture.c_str());
  const int triangleCount = entry.triangleCount;
  d.undoModelFiles.reserve(d.undoModelFiles.size() + 1);
  d.undoTextureFiles.reserve(d.undoTextureFiles.size() + 1);
  d.undoTriangleCounts.reserve(d.undoTriangleCounts.size() + 1);
  d.undoLocks.Adopt(entry.model, entry.lock);
  entry = ZELUndoEntryFiles();

  if (d.undoModelFiles.empty()) d.undoPosition = 0;
  while (static_cast<std::size_t>(d.undoPosition) < d.undoModelFiles.size())
    DropEntry(d, d.undoModelFiles.size() - 1);
  d.undoModelFiles.push_back(model);
  d.undoTextureFiles.push_back(texture);
  d.undoTriangleCounts.push_back(triangleCount);
  ++d.undoPosition;
  while (d.undoModelFiles.size() > kHistoryLimit) {
    DropEntry(d, 0);
    --d.undoPosition;
  }
  Trace("PushModel:: insert point %d stack %d", d.undoPosition, static_cast<int>(d.undoModelFiles.size()));
}

void DiscardUndoEntry(ZELUndoEntryFiles& entry) noexcept {
  RemoveUndoFileQuietly(entry.texture);
  RemoveUndoFileQuietly(entry.model);
  if (entry.lock >= 0) ::close(entry.lock);
  entry = ZELUndoEntryFiles();
}

// ---- facade

void ZEL::PushModel() { AddUndoEntry(*data, WriteUndoEntry(*data)); }

bool ZEL::CanUndoModelChange() const {
  return !data->undoModelFiles.empty() && data->undoPosition > 0;
}

bool ZEL::CanRedoModelChange() const {
  return !data->undoModelFiles.empty() &&
         static_cast<std::size_t>(data->undoPosition) + 1 < data->undoModelFiles.size();
}

bool ZEL::RecordUndoEntryState() {
  ZELPrivateData& d = *data;
  const auto b = static_cast<std::size_t>(d.undoPosition);
  const int count = GetUndoTriangleCount(d);
  if (d.undoTriangleCounts[b] == 0 && count != 0) {
    // Entry b is rewritten from the current model through a new file.
    const std::string target = TextOf(d.undoModelFiles[b]);
    const int fd = ReplaceUndoModelFile(d, target, d.undoTextureFiles[b]);
    if (fd < 0) return false;
    d.undoLocks.Adopt(target, fd);
    d.undoFailedOnce.erase(target);
  }
  d.undoTriangleCounts[b] = count;
  return true;
}

ZEL::UndoLoad ZEL::LoadUndoEntry(int entry, const char* what) {
  ZELPrivateData& d = *data;
  const auto e = static_cast<std::size_t>(entry);
  const CVGString file = d.undoModelFiles[e];
  const std::string model = TextOf(file);
  // A failure that passes keeps the entry for its next try; one that comes
  // again there lasts (a failing disk), and the entry is passed over as a
  // damaged one is.
  const auto passing = [&](const std::string& cause) {
    if (d.undoFailedOnce.erase(model) != 0) {
      d.undoDamage.push_back(model + ": " + cause);
      return UndoLoad::Damaged;
    }
    d.undoFailedOnce.insert(model);
    d.undoFailure = model + ": " + cause;
    return UndoLoad::Passing;
  };
  // The loader reads the file aside: a file that cannot be read leaves the
  // model as it is. Only a file whose bytes (or itself) are bad is damaged;
  // a want of memory or descriptors, or a read that failed, passes.
  try {
    LoadTexturedModel(file.CStr(), 6, true);
  } catch (const std::bad_alloc&) {
    Trace("Failed to load undo file: out of memory");
    return passing("not enough memory");
  } catch (const ZELPassingReadException& ex) {
    Trace("Failed to load undo file: %s", ex.what());
    return passing(ex.Path() == model ? ex.Cause() : ex.Text());
  } catch (const std::exception& ex) {
    Trace("Failed to load undo file: %s", ex.what());
    d.undoDamage.push_back(model + ": " + ex.what());
    return UndoLoad::Damaged;
  }
  d.undoFailedOnce.erase(model);
  const int recorded = d.undoTriangleCounts[e];
  SetInitTriangles(recorded != 0 ? recorded : static_cast<int>(d.GetTriangles().size()));
  d.undoPosition = entry;
  Trace("%s:: insert point %d stack %d", what, d.undoPosition, static_cast<int>(d.undoModelFiles.size()));
  return UndoLoad::Loaded;
}

bool ZEL::UndoModelChange() {
  if (!CanUndoModelChange()) return false;
  ZELPrivateData& d = *data;
  d.undoDamage.clear();
  d.undoFailure.clear();
  // Without a loader no entry can be read, which says nothing of the files.
  if (!d.texturedModelLoader) return false;
  if (static_cast<std::size_t>(d.undoPosition) == d.undoModelFiles.size()) {
    try {
      PushModel();
    } catch (const CVGException& e) {
      Trace("%s", e.what());
      return false;
    }
    --d.undoPosition;
  }
  if (!RecordUndoEntryState()) return false;
  // A damaged entry is dropped, and the one before it is tried; with none
  // left the current model stays, alone on the history. A failure that
  // passes ends the step with the entry kept (the first time).
  while (d.undoPosition > 0) {
    const UndoLoad load = LoadUndoEntry(d.undoPosition - 1, "UndoModelChange");
    if (load == UndoLoad::Loaded) return true;
    if (load == UndoLoad::Passing) return false;
    DropEntry(d, static_cast<std::size_t>(d.undoPosition - 1));
    --d.undoPosition;
  }
  return false;
}

bool ZEL::RedoModelChange() {
  if (!CanRedoModelChange()) return false;
  ZELPrivateData& d = *data;
  d.undoDamage.clear();
  d.undoFailure.clear();
  if (!d.texturedModelLoader) return false;
  if (!RecordUndoEntryState()) return false;
  while (CanRedoModelChange()) {
    const UndoLoad load = LoadUndoEntry(d.undoPosition + 1, "RedoModelChange");
    if (load == UndoLoad::Loaded) return true;
    if (load == UndoLoad::Passing) return false;
    DropEntry(d, static_cast<std::size_t>(d.undoPosition + 1));
  }
  return false;
}

std::vector<std::string> ZEL::TakeModelHistoryDamage() { return std::exchange(data->undoDamage, {}); }

std::string ZEL::TakeModelHistoryFailure() { return std::exchange(data->undoFailure, {}); }

void ZEL::RecoverUndoFiles() {
  ZELPrivateData& d = *data;
  hvector<CVGString> files;
  ZELUndoFileLocks found;
  ScanLeftoverUndoFiles(files, true, &found);
  if (files.empty()) return;
  Trace("found %d models", static_cast<int>(files.size()));
  int countdown = static_cast<int>(files.size());
  for (const CVGString& file : files) {
    const std::string texture = UndoTextureFileFor(TextOf(file)).string();
    if (::access(texture.c_str(), R_OK) != 0 && countdown < kRecoverLimit) {
      Trace("adding %s", file.CStr());
      d.undoModelFiles.push_back(file);
      d.undoTextureFiles.push_back(CVGString(texture.c_str()));
      d.undoTriangleCounts.push_back(0);
      ++d.undoPosition;
      found.Transfer(TextOf(file), d.undoLocks);
    }
    --countdown;
  }
}

void ZEL::LeaveUndoFilesForRecovery() {
  ZELPrivateData& d = *data;
  ZELLockGuard guard(d);
  d.undoLocks.ReleaseAll();
  d.undoFailedOnce.clear();
  d.undoModelFiles = hvector<CVGString>();
  d.undoTextureFiles = hvector<CVGString>();
  d.undoTriangleCounts = hvector<int>();
  d.undoPosition = 0;
}

void ZEL::LoadTexturedModel(const char* file, int kind, bool flag) {
  if (!data->texturedModelLoader) throw CVGException("no textured model loader installed");
  data->texturedModelLoader(*this, file, kind, flag);
}
