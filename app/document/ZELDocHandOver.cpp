// The image editor's hand-over on the program's side: taking the list,
// the lock file, the automatic run, sending the model back or closing
// without sending, saving and tidying a hand-over whose plug-in has gone,
// and sending the model to the editor outside a hand-over.

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/core/FileHelpers.h"
#include "app/core/Launcher.h"
#include "app/core/Prompter.h"
#include "app/core/StoredSettings.h"
#include "app/core/StringTable.h"
#include "app/core/TemporaryFiles.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "app/document/HandOver.h"
#include "app/document/ZELDoc.h"
#include "core/CVGAtomicOutputFile.h"
#include "core/Trace.h"
#include "export/ZELImageEditorExport.h"
#include "platform/CVGSettings.h"

namespace fs = std::filesystem;

namespace {

// The commands of a hand-over's automatic run: cameras, wireframe, texture,
// then Exit.
constexpr int kHandOverRun[] = {40101, 40104, 40106, 57665};

bool HandOverEndsWith(const std::string& text, const char* suffix) {
  const std::size_t n = std::char_traits<char>::length(suffix);
  return text.size() >= n && ::strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

fs::path HandOverCanonical(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) return path.lexically_normal();
  // A folder written with its trailing separator names the same folder.
  if (!canonical.has_filename() && canonical.has_parent_path()) canonical = canonical.parent_path();
  return canonical;
}

// A name of the list that may be taken: a plain file name, which a ready
// selection can carry (no comma), of a regular file directly in folder.
bool HandOverNameUsable(const fs::path& folder, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\,") != std::string::npos) return false;
  std::error_code error;
  return fs::is_regular_file(folder / name, error);
}

// Copies source to a new file target (never replacing one), saved as every
// file is, so that the copy is there whole or not at all; 1 when target
// exists already, 0 when copied, -1 on any failure (nothing left behind).
int HandOverCopyNew(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) {
    ::close(in);
    return 1;
  }
  CVGAtomicOutputFile copy(target);
  const bool ok = copy.IsOpen() && CopyFileContents(in, copy.Descriptor());
  if (!ok) copy.Fail(errno);
  ::close(in);
  if (ok && copy.CommitAsNew()) return 0;
  return copy.Error() == EEXIST ? 1 : -1;
}

// Both files hold the same bytes.
bool HandOverSameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first || !second) return false;
  char x[1 << 15];
  char y[1 << 15];
  for (;;) {
    first.read(x, sizeof x);
    second.read(y, sizeof y);
    const std::streamsize n = first.gcount();
    if (n != second.gcount() || std::char_traits<char>::compare(x, y, static_cast<std::size_t>(n)) != 0)
      return false;
    if (n == 0 || first.eof() || second.eof()) return first.eof() && second.eof();
  }
}

// The name split before its ending (".ppm.gz" counts as one ending).
std::pair<std::string, std::string> HandOverSplitName(const std::string& name) {
  std::size_t at = name.size();
  if (HandOverEndsWith(name, kHandOverImageSuffix)) {
    at = name.size() - 7;
  } else if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    at = dot;
  }
  return {name.substr(0, at), name.substr(at)};
}

void HandOverRemove(const fs::path& path) {
  std::error_code error;
  if (fs::remove(path, error) || !error) return;
  Trace("could not delete %s: %s", path.string().c_str(), error.message().c_str());
}

}  // namespace

std::string HandOverMaskName(const std::string& imageName) {
  if (!HandOverEndsWith(imageName, kHandOverImageSuffix)) return {};
  std::string mask = imageName;
  char& p = mask[mask.size() - 5];  // the second letter of "ppm"
  p = p == 'P' ? 'G' : 'g';
  return mask;
}

fs::path ImageEditorProgram(const std::string& command) {
  if (command.empty() || command.front() != '"') return command;
  const std::size_t close = command.find('"', 1);
  return command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

std::string ReadImageEditorCommand() {
  const std::string command = GetProfileString("Settings", kImageEditorCommandKey, kImageEditorCommandDefault);
  const std::size_t first = command.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return command.substr(first, command.find_last_not_of(" \t\r\n") - first + 1);
}

bool StartImageEditor(const fs::path& script) {
  const fs::path program = ImageEditorProgram(ReadImageEditorCommand());
  if (program.empty()) return false;
  // One argument, without a shell: blanks and quotes of the path stay in it.
  return CZELApp::Launcher().StartProgram(program, {script.string()});
}

bool CZELDoc::HandOverLockExists() const {
  std::error_code error;
  return !handOverPath_.empty() && fs::exists(handOverPath_ / kHandOverLockName, error);
}

void CZELDoc::OnHandOver() {
  DeleteContents();
  MakeModel();
  handOverLive_ = false;
  handOverNames_.clear();
  const fs::path listPath = handOverPath_;

  std::ifstream list(listPath, std::ios::binary);
  if (!list) {
    // The plug-in keeps waiting until its user cancels.
    Trace("hand-over list %s cannot be read", listPath.string().c_str());
    return;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    lines.push_back(std::move(line));
  }
  const bool readWhole = !list.bad();
  list.close();

  // The first line names the folder of the list itself: the lock and the
  // script go there, and the images are taken from nowhere else.
  const fs::path folder = HandOverCanonical(listPath.parent_path());
  const bool folderMatches = readWhole && !lines.empty() && HandOverCanonical(lines.front()) == folder;
  auto unusable = [&] {
    Trace("hand-over list %s cannot be used", listPath.string().c_str());
    CZELApp::ShowError(kHandOverListUnusable, 0, listPath.string());
  };
  if (!folderMatches) {
    unusable();
    return;
  }
  handOverPath_ = folder / "";

  const fs::path lock = handOverPath_ / kHandOverLockName;
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::close(fd) != 0) {
    unusable();
    return;
  }
  handOverLive_ = true;

  std::string selection = handOverPath_.string();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!HandOverNameUsable(handOverPath_, lines[i])) {
      Trace("hand-over list names %s, which is skipped", lines[i].c_str());
      continue;
    }
    handOverNames_.push_back(lines[i]);
    selection += "," + lines[i];
  }
  if (handOverNames_.empty()) return;
  if (AddImages(selection).empty()) return;
  SetModifiedFlag();
  for (int id : kHandOverRun) commandQueue_.push_back(id);
  StartRun();
}

bool CZELDoc::SaveModified() {
  if (!handOverLive_ || !HandOverLockExists()) return CFrameworkDocument::SaveModified();
  DialogValues values;
  values.numbers = {IsModified() ? 1 : 0, engine_.IsTextured() ? 1 : 0, 0};
  const int result = CZELApp::Prompter().RunDialog(kDialogSendModelHandOver, values);
  const bool paintReady = values.numbers.size() >= 3 && values.numbers[2] != 0;
  if (result == 1) return SendModelToHandOver(paintReady);
  if (result != 3) return false;
  // Close and Don't Send: the plug-in finds no script.
  HandOverRemove(handOverPath_ / kHandOverLockName);
  EndHandOver();
  CFrameworkDocument::SetModifiedFlag(false);
  return true;
}

void CZELDoc::EndWithoutQuestions() {
  if (handOverLive_ && HandOverLockExists()) {
    // The plug-in stops waiting and finds no script.
    HandOverRemove(handOverPath_ / kHandOverLockName);
    EndHandOver();
  }
  CFrameworkDocument::SetModifiedFlag(false);
  StoreEngineSettings(engine_);
}

bool CZELDoc::SendModelToHandOver(bool paintReady) {
  const fs::path script = handOverPath_ / kHandOverScriptName;
  try {
    CWaitCursor wait;
    ExportModelForImageEditor(engine_, GetProgramFolder(), true, paintReady, script, {});
  } catch (const std::exception& e) {
    // The lock stays: the plug-in must not take a script of a failed send.
    Trace("sending the model to the hand-over failed: %s", e.what());
    HandOverRemove(script);
    CZELApp::ShowError(35061);
    return false;
  }
  // Everything is written: only now may the plug-in see the lock go.
  HandOverRemove(handOverPath_ / kHandOverLockName);
  EndHandOver();
  CFrameworkDocument::SetModifiedFlag(false);
  return true;
}

void CZELDoc::EndHandOver() {
  handOverPath_.clear();
  handOverLive_ = false;
  handOverNames_.clear();
}

void CZELDoc::TidyHandOverFiles(bool keepReferenced) {
  std::vector<fs::path> referenced;
  if (keepReferenced)
    for (const auto& item : items_) referenced.push_back(HandOverCanonical(item->GetFilePath()));
  auto kept = [&](const fs::path& path) {
    const fs::path canonical = HandOverCanonical(path);
    for (const fs::path& r : referenced)
      if (r == canonical) return true;
    return false;
  };
  for (const std::string& name : handOverNames_) {
    const fs::path image = handOverPath_ / name;
    if (kept(image)) continue;
    HandOverRemove(image);
    if (const std::string mask = HandOverMaskName(name); !mask.empty()) HandOverRemove(handOverPath_ / mask);
  }
  HandOverRemove(handOverPath_ / kHandOverListName);
  handOverLive_ = false;
  handOverNames_.clear();
}

bool CZELDoc::EndHandOverAndNewProject() {
  if (!SaveModified()) return false;
  // The plug-in has gone: its images, masks and list are the program's to
  // delete.
  if (handOverLive_ && !HandOverLockExists()) TidyHandOverFiles(false);
  SetPathName({});
  SetTitle(LoadString(kUntitledText));
  skipImageDialog_ = true;
  return OnNewDocument();
}

void CZELDoc::OnSendModel() {
  if (handOverLive_ && HandOverLockExists()) {
    EndHandOverAndNewProject();
    return;
  }
  // Without the editor's command nothing is asked or written: the message
  // says where the command is set.
  if (ReadImageEditorCommand().empty()) {
    MessageRequest request;
    request.kind = MessageKind::Error;
    request.textId = 35061;
    request.titleId = 35000;
    request.text = LoadString(35061) + "\n" + kImageEditorMissingCommandText;
    request.title = LoadString(35000);
    request.owner = CZELApp::GetMainWindow();
    CZELApp::Prompter().Message(request);
    return;
  }
  DialogValues values;
  values.numbers = {IsModified() ? 1 : 0, engine_.IsTextured() ? 1 : 0, 0};
  if (CZELApp::Prompter().RunDialog(kDialogSendModel, values) != 1) return;
  const bool paintReady = values.numbers.size() >= 3 && values.numbers[2] != 0;
  std::vector<fs::path> written;
  try {
    CWaitCursor wait;
    ExportModelForImageEditor(engine_, GetProgramFolder(), false, paintReady, {}, StartImageEditor, &written);
  } catch (const std::exception& e) {
    Trace("sending the model to the image editor failed: %s", e.what());
    // No editor takes the files: they are the program's own, and go with
    // the project as the CAD program's do.
    for (const fs::path& file : written) AddTemporaryFile(file);
    CZELApp::ShowError(35061);
  }
}

// ---- saving during a hand-over

bool CZELDoc::CopyHandOverImages(const fs::path& projectPath, std::vector<HandOverCopy>& copies) {
  const fs::path target = HandOverCanonical(fs::absolute(projectPath).parent_path());
  const fs::path folder = HandOverCanonical(handOverPath_);
  auto listed = [this](const std::string& name) {
    for (const std::string& n : handOverNames_)
      if (n == name) return true;
    return false;
  };
  auto undo = [&] {
    for (const HandOverCopy& c : copies) {
      HandOverRemove(c.copy);
      if (!c.maskCopy.empty()) HandOverRemove(c.maskCopy);
    }
    copies.clear();
  };

  for (const auto& item : items_) {
    const fs::path source = item->GetFilePath();
    if (source.empty()) continue;
    const fs::path canonical = HandOverCanonical(source);
    if (canonical.parent_path() == target) continue;  // already beside the project
    std::error_code error;
    if (!fs::is_regular_file(canonical, error)) continue;
    const std::string name = canonical.filename().string();
    HandOverCopy copy;
    copy.index = item->GetImageIndex();
    copy.source = canonical;
    copy.fromHandOver = canonical.parent_path() == folder && listed(name);

    if (!copy.fromHandOver) {
      // Another photograph is copied under its own name when that is free,
      // and the project keeps naming the photograph itself.
      if (HandOverCopyNew(canonical, target / name) == 0) {
        copy.copy = target / name;
        copies.push_back(copy);
      }
      continue;
    }

    // A hand-over image: under its own name, or a unique one when that is
    // taken, with its mask under the matching name.
    const std::string mask = HandOverMaskName(name);
    const bool hasMask = !mask.empty() && fs::is_regular_file(folder / mask, error);
    const auto [stem, ending] = HandOverSplitName(name);
    bool done = false;
    for (int n = 1; n <= 1000 && !done; ++n) {
      const std::string candidate = n == 1 ? name : stem + "-" + std::to_string(n) + ending;
      const std::string candidateMask = HandOverMaskName(candidate);
      if (hasMask && fs::exists(fs::symlink_status(target / candidateMask, error))) continue;
      const int copied = HandOverCopyNew(canonical, target / candidate);
      if (copied == 1) continue;
      if (copied < 0 || !HandOverSameBytes(canonical, target / candidate)) {
        if (copied == 0) HandOverRemove(target / candidate);
        break;
      }
      copy.copy = target / candidate;
      if (hasMask) {
        if (HandOverCopyNew(folder / mask, target / candidateMask) != 0 ||
            !HandOverSameBytes(folder / mask, target / candidateMask)) {
          HandOverRemove(copy.copy);
          break;
        }
        copy.maskCopy = target / candidateMask;
      }
      done = true;
    }
    if (!done) {
      Trace("could not copy %s beside the project", canonical.string().c_str());
      undo();
      return false;
    }
    copies.push_back(copy);
  }

  // The project names the copies of the hand-over images.
  for (HandOverCopy& c : copies) {
    if (!c.fromHandOver) continue;
    c.oldImagePath = engine_.GetImagePath(c.index);
    c.oldSilhouettePath = engine_.GetSilhouettePath(c.index);
    const CVGString copyPath(c.copy.string().c_str());
    if (*TextOf(c.oldImagePath) != '\0') engine_.SetImagePath(c.index, copyPath);
    if (*TextOf(c.oldSilhouettePath) != '\0') engine_.SetSilhouettePath(c.index, copyPath);
  }
  return true;
}

void CZELDoc::UndoHandOverCopies(std::vector<HandOverCopy>& copies) {
  for (const HandOverCopy& c : copies) {
    if (c.fromHandOver) {
      engine_.SetImagePath(c.index, c.oldImagePath);
      engine_.SetSilhouettePath(c.index, c.oldSilhouettePath);
    }
    HandOverRemove(c.copy);
    if (!c.maskCopy.empty()) HandOverRemove(c.maskCopy);
  }
  copies.clear();
}

void CZELDoc::FinishHandOverSave(const fs::path& projectPath, bool lockWasGone,
                                 const std::vector<HandOverCopy>& copies) {
  for (const HandOverCopy& c : copies)
    if (c.fromHandOver)
      if (CZELProjectImage* item = GetImageItem(c.index)) Hint(kHintImageItemChanged, item);
  if (!lockWasGone) return;
  // Every hand-over image the project uses now has its verified copy.
  TidyHandOverFiles(true);
  engine_.SetProjectFolder(fs::absolute(projectPath).parent_path());
  EndHandOver();
}
