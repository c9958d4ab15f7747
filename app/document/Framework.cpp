// The document and view base.

#include "app/document/Framework.h"

#include <algorithm>

#include "app/core/Prompter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"

// Links a document and its views by raw pointers in both directions, without ownership: whichever
// dies first clears the other's link, so neither is left pointing at a destroyed object. Changes
// reach the views through UpdateAllViews as direct calls. On the file side, SaveModified leads
// into DoSave, which finds a path, lets OnSaveDocument write and only then records the new name.
CFrameworkView::~CFrameworkView() {
  if (document_) document_->RemoveView(this);
}

CFrameworkDocument::~CFrameworkDocument() {
  for (CFrameworkView* view : views_) view->document_ = nullptr;
}

void CFrameworkDocument::SetPathName(const std::filesystem::path& path) {
  path_ = path;
  // The project's name, as the window title shows it: without the file's
  // extension.
  title_ = path.stem().string();
}

void CFrameworkDocument::AddView(CFrameworkView* view) {
  if (!view || view->document_ == this) return;
  if (view->document_) view->document_->RemoveView(view);
  views_.push_back(view);
  // The link is set before the first refresh, so that OnUpdate can already reach the document
  // through GetDocument.
  view->document_ = this;
  view->OnUpdate(nullptr, 0, nullptr);
}

void CFrameworkDocument::RemoveView(CFrameworkView* view) {
  const auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return;
  views_.erase(it);
  view->document_ = nullptr;
}

void CFrameworkDocument::UpdateAllViews(CFrameworkView* sender, long hint, CFrameworkObject* object) {
  // A copy: a view may leave during its update.
  const std::vector<CFrameworkView*> views = views_;
  for (CFrameworkView* view : views) {
    if (view == sender) continue;
    // The copy may still hold a view that left during an earlier OnUpdate and was destroyed, so
    // the pointer is looked up in the current list before it is used.
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) continue;
    view->OnUpdate(sender, hint, object);
  }
}

bool CFrameworkDocument::OnNewDocument() {
  DeleteContents();
  modified_ = false;
  path_.clear();
  title_ = LoadString(kUntitledText);
  return true;
}

// The path stays as it was; CZELDocTemplate sets it after a successful open, and only if
// TakesPathOnOpen agrees.
bool CFrameworkDocument::OnOpenDocument(const std::filesystem::path&) {
  DeleteContents();
  modified_ = false;
  return true;
}

bool CFrameworkDocument::OnSaveDocument(const std::filesystem::path&) {
  modified_ = false;
  return true;
}

bool CFrameworkDocument::SaveModified() {
  if (!IsModified()) return true;
  const std::string name = title_.empty() ? LoadString(kUntitledText) : title_;
  const MessageAnswer answer = AskUser(MessageKind::Question, kAskToSaveText, 57344, MessageButtons::YesNoCancel,
                                      {name}, MessageAnswer::Yes);
  if (answer == MessageAnswer::Cancel) return false;
  // A file dialog cancelled here, or a failed save, also returns false, so unsaved changes are not
  // dropped.
  if (answer == MessageAnswer::Yes) return DoSave(false);
  return true;
}

bool CFrameworkDocument::DoSave(bool saveAs) {
  std::filesystem::path path = path_;
  if (saveAs || path.empty()) {
    FileRequest request;
    request.type = kFileSaveProject;
    request.startName = path.empty() ? std::filesystem::path(title_) : path;
    const auto chosen = CZELApp::Prompter().ChooseFiles(request);
    if (!chosen || chosen->empty()) return false;
    path = chosen->front();
  }
  if (!OnSaveDocument(path)) return false;
  // Reached only after the save succeeded: a failed Save As keeps the old path and title.
  SetPathName(std::filesystem::absolute(path).lexically_normal());
  AddRecentFile(path);
  return true;
}
