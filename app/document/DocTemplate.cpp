// New, Open, Save and the recent-file list over one document.

#include "app/document/DocTemplate.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "platform/CVGSettings.h"

namespace {

// Keeps one document with one frame, and a list of files lately opened or saved in the settings.
// New and Open take the same path: Create makes the pair on first use, otherwise SaveModified asks
// whether the present document may go, then the document's own handler does the work. A pair made
// for a call that fails is closed again. Paths are compared in the form Normal gives, so one file
// spelled two ways is one entry and the same open project.
constexpr std::size_t kRecentFiles = 4;
constexpr const char* kRecentSection = "Recent File List";

std::string RecentKey(std::size_t i) { return "File" + std::to_string(i + 1); }

void StoreRecentFiles(const std::vector<std::filesystem::path>& files) {
  // The list reaches the settings file in one write.
  ProfileWrites writes;
  // All four keys are written even for a shorter list: the empty strings overwrite entries that
  // have gone, and LoadRecentFiles skips them.
  for (std::size_t i = 0; i < kRecentFiles; ++i)
    WriteProfileString(kRecentSection, RecentKey(i), i < files.size() ? files[i].string() : std::string());
}

// weakly_canonical accepts a path whose last parts do not exist, so a deleted file can still be
// compared and taken off the list.
std::filesystem::path Normal(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  return error ? path.lexically_normal() : full;
}

// An empty path matches nothing, not even another empty one, so a document without a path is not
// taken for the file being opened.
bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b) {
  return !a.empty() && !b.empty() && Normal(a) == Normal(b);
}

}  // namespace

std::vector<std::filesystem::path> LoadRecentFiles() {
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < kRecentFiles; ++i) {
    const std::string file = GetProfileString(kRecentSection, RecentKey(i), "");
    if (!file.empty()) files.emplace_back(file);
  }
  return files;
}

void AddRecentFile(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> files = LoadRecentFiles();
  const std::filesystem::path full = Normal(path);
  // Removing the old entry before the insert moves a known file to the front without a duplicate.
  std::erase_if(files, [&](const std::filesystem::path& f) { return SamePath(f, full); });
  files.insert(files.begin(), full);
  if (files.size() > kRecentFiles) files.resize(kRecentFiles);
  StoreRecentFiles(files);
}

void RemoveRecentFile(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> files = LoadRecentFiles();
  std::erase_if(files, [&](const std::filesystem::path& f) { return SamePath(f, path); });
  StoreRecentFiles(files);
}

std::string RecentFileDisplayName(const std::filesystem::path& file, const std::filesystem::path& currentFolder,
                                  std::size_t maxLength) {
  const std::string name = file.filename().string();
  if (!currentFolder.empty() && SamePath(file.parent_path(), currentFolder)) return name;
  const std::string full = file.string();
  if (full.size() <= maxLength) return full;
  // "/..." and at least the separator before the name must fit.
  const std::string ellipsis = "/...";
  if (name.size() + ellipsis.size() + 1 > maxLength) return name;
  // The longest tail of whole folders that fits beside the ellipsis.
  std::size_t cut = full.find('/', 1);
  while (cut != std::string::npos && ellipsis.size() + (full.size() - cut) > maxLength) cut = full.find('/', cut + 1);
  // With 30 characters allowed, "/home/work/models/Doll/doll.zel" has 31. Cutting at the second
  // slash leaves 26, which with the ellipsis makes exactly 30: "/.../work/models/Doll/doll.zel".
  return cut == std::string::npos ? name : ellipsis + full.substr(cut);
}

std::string RecentFileMenuText(const std::vector<std::filesystem::path>& files, std::size_t index,
                               const std::filesystem::path& currentFolder) {
  if (index >= files.size()) return {};
  std::string shown;
  for (const char c : RecentFileDisplayName(files[index], currentFolder)) {
    if (c == '&') shown += '&';
    shown += c;
  }
  return "&" + std::to_string(index + 1) + " " + shown;
}

CZELDocTemplate::CZELDocTemplate(DocumentFactory makeDocument, FrameFactory makeFrame)
    : makeDocument_(std::move(makeDocument)), makeFrame_(std::move(makeFrame)) {}

CZELDocTemplate::~CZELDocTemplate() { CloseAll(); }

void CZELDocTemplate::CloseAll() {
  // Create gave the application the frame's raw pointer, so it is withdrawn before the frame dies,
  // unless another window has taken its place.
  if (frame_ && CZELApp::GetMainWindow() == frame_.get()) CZELApp::SetMainWindow(nullptr);
  // The document goes first: its clean-up may still show messages on the frame.
  document_.reset();
  frame_.reset();
}

// True only when this call made the document; the callers then skip the save question and know
// that the pair is theirs to close on failure.
bool CZELDocTemplate::Create() {
  if (document_) return false;
  document_ = makeDocument_();
  frame_ = makeFrame_();
  if (frame_) CZELApp::SetMainWindow(frame_.get());
  return true;
}

CZELDocTemplate::Match CZELDocTemplate::MatchDocType(const std::filesystem::path& path,
                                                     CFrameworkDocument*& matched) {
  matched = nullptr;
  if (!document_ || !SamePath(document_->GetPathName(), path)) return Match::AttemptOpen;
  if (document_->IsModified() && AskYesNo(33008, 100)) {
    // With the flag cleared, the base SaveModified that OpenDocumentFile calls next has nothing to
    // ask, so the user meets one question, not two.
    document_->SetModifiedFlag(false);
    return Match::AttemptOpen;
  }
  matched = document_.get();
  return Match::AlreadyOpen;
}

CFrameworkDocument* CZELDocTemplate::NewDocument() {
  const bool created = Create();
  if (!created && !document_->SaveModified()) return nullptr;
  if (!document_->OnNewDocument()) {
    if (created) CloseAll();
    return nullptr;
  }
  document_->SetPathName({});
  // SetPathName derives the title from the path and has just emptied it, so the untitled name must
  // be set afterwards.
  document_->SetTitle(LoadString(kUntitledText));
  return document_.get();
}

CFrameworkDocument* CZELDocTemplate::OpenDocumentFile(const std::filesystem::path& path) {
  CFrameworkDocument* matched = nullptr;
  if (MatchDocType(path, matched) == Match::AlreadyOpen) {
    if (frame_) frame_->activateWindow();
    return matched;
  }
  const bool created = Create();
  if (!created && !document_->SaveModified()) return nullptr;
  if (!document_->OnOpenDocument(path)) {
    if (created) CloseAll();
    return nullptr;
  }
  if (document_->TakesPathOnOpen(path)) {
    document_->SetPathName(Normal(path));
    AddRecentFile(path);
  }
  return document_.get();
}

bool CZELDocTemplate::OpenRecentFile(std::size_t index) {
  const std::vector<std::filesystem::path> files = LoadRecentFiles();
  if (index >= files.size()) return false;
  if (OpenDocumentFile(files[index])) return true;
  RemoveRecentFile(files[index]);
  return false;
}

bool CZELDocTemplate::SaveDocument(bool saveAs) { return document_ && document_->DoSave(saveAs); }

bool CZELDocTemplate::CanClose() { return !document_ || document_->SaveModified(); }
