/*
 * Carries one hand-over through its stages: make a folder, export the layers, start the program,
 * wait for it, and pass its script to the editor. RunSession drives the stages and records in the
 * report how far it came. Who owns the exported files changes on the way: until the program has
 * started, every failure deletes them, while a cancelled wait leaves the images to the program.
 * The list of temporary files and the last report outlive a session because they belong to the
 * Plugin object.
 */
#include "plugin/Session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/ProcessLauncher.h"
#include "plugin/HandOverFiles.h"
#include "plugin/Preview.h"

namespace tavo::plugin {

namespace fs = std::filesystem;

const char* OutcomeName(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::FolderFailed: return "folder failed";
    case SessionOutcome::ExportAborted: return "export aborted";
    case SessionOutcome::ExportFailed: return "export failed";
    case SessionOutcome::NoProgram: return "no program";
    case SessionOutcome::StartFailed: return "start failed";
    case SessionOutcome::Cancelled: return "cancelled";
    case SessionOutcome::NotFinished: return "not finished";
    case SessionOutcome::Finished: return "finished";
  }
  return "unknown";
}

std::optional<fs::path> MakeHandOverFolder() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  const fs::path own = root / ("tavo-" + std::to_string(::geteuid()));
  // The folder is shared by all hand-overs of this user, so finding it already there is normal;
  // the checks below then decide whether it can be used.
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link under this name fails the directory test. Any
  // permission for group or others is refused too: mode 0750 leaves 050 after the mask.
  if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  std::string pattern = (own / "tavo3dXXXXXX").string();
  // mkdtemp creates the folder and writes the chosen name over the X's in the pattern, which
  // therefore holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern) / "";
}

SpawnProgramStarter::~SpawnProgramStarter() { ReapEnded(); }

bool SpawnProgramStarter::Start(const fs::path& program, const std::vector<std::string>& arguments) {
  ReapEnded();
  const platform::LaunchedProcess process = platform::LaunchProcess(program, arguments);
  if (!process.Started()) return false;
  running.push_back(process.id);
  return true;
}

void SpawnProgramStarter::ReapEnded() {
  // The test itself collects the process; an id for which it returns false stays in the list for
  // the next Start or the destructor.
  std::erase_if(running, [](pid_t id) { return platform::ReapIfEnded(id); });
}

// The owned objects are declared before the raw pointers, so they exist when the pointers are
// taken from them. The other constructor leaves them null and borrows the caller's objects, which
// must outlive the Plugin.
Plugin::Plugin()
    : ownFiles(std::make_unique<RealFileSystem>()),
      ownStarter(std::make_unique<SpawnProgramStarter>()),
      files(ownFiles.get()),
      starter(ownStarter.get()) {}

Plugin::Plugin(FileSystem& files, ProgramStarter& starter) : files(&files), starter(&starter) {}

bool Plugin::LaunchProgram(Host& host, const fs::path& listPath, SessionOutcome* failure) {
  const fs::path program = host.ProgramPath();
  if (program.empty()) {
    if (failure != nullptr) *failure = SessionOutcome::NoProgram;
    return false;
  }
  if (!starter->Start(program, {listPath.string()})) {
    if (failure != nullptr) *failure = SessionOutcome::StartFailed;
    return false;
  }
  return true;
}

SessionReport Plugin::RunSession(Host& host) {
  // The report is a reference to the stored record, so what the caller gets is a copy of what
  // LastSession returns afterwards.
  last = SessionReport{};
  SessionReport& report = last;
  const std::optional<fs::path> folder = MakeHandOverFolder();
  if (!folder) {
    report.outcome = SessionOutcome::FolderFailed;
    return report;
  }
  report.folder = *folder;
  HandOverSession session{*folder / kListFileName, *folder / kLockFileName, false};
  AddTempFile(session.listPath);
  // Paths of this hand-over alone, kept beside the temporary list so that letGo can take out
  // exactly these.
  std::vector<fs::path> mine{session.listPath};

  // Until the program runs, nothing but the plug-in uses the files.
  try {
    report.exported = ExportLayers(host, *folder, session.listPath, temp, *files);
    mine.insert(mine.end(), report.exported.written.begin(), report.exported.written.end());
    if (report.exported.status != ExportStatus::Completed) {
      report.outcome = report.exported.status == ExportStatus::Aborted ? SessionOutcome::ExportAborted
                                                                        : SessionOutcome::ExportFailed;
      DeleteTempFiles();
      return report;
    }
    // On failure the call has already written NoProgram or StartFailed into the outcome.
    if (!LaunchProgram(host, session.listPath, &report.outcome)) {
      DeleteTempFiles();
      return report;
    }
  } catch (...) {
    DeleteTempFiles();
    throw;
  }

  // The program may adopt the images as its project once the wait ends
  // without a finish; they are then its files, not ours.
  auto letGo = [&] {
    // The lock is not among the paths collected here, so it is removed by name. The list file is
    // deleted before its path is forgotten; the exported images are only forgotten and stay on
    // disk.
    files->Remove(session.lockPath);
    files->Remove(session.listPath);
    temp.Forget(mine);
  };
  try {
    const std::optional<RgbImage> preview = BuildPreviewImage(host, host.PreviewArea());
    // The preview is passed as a pointer into the optional, which lives until the wait has
    // returned; null means a dialog without a picture.
    report.waitResult = WaitForProgram(host, session, *files, preview ? &*preview : nullptr, &report.events);
  } catch (...) {
    letGo();
    throw;
  }

  if (report.waitResult == kWaitCancelled) {
    letGo();
    report.outcome = SessionOutcome::Cancelled;
    return report;
  }
  if (report.waitResult != kWaitFinished) {
    report.outcome = SessionOutcome::NotFinished;
    return report;
  }
  DeleteTempFiles();
  report.outcome = SessionOutcome::Finished;
  // A missing script, or one the editor could not run, still counts as Finished; the script path
  // and scriptRun tell these cases apart.
  const fs::path script = *folder / kScriptFileName;
  if (files->Exists(script)) {
    report.script = script;
    report.scriptRun = host.RunScript(script);
  }
  return report;
}

}  // namespace tavo::plugin
