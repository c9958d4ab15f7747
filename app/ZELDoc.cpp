// New, open and save of the project document.

#include "app/ZELDoc.h"

#include <QApplication>
#include <QCursor>

#include <string>

#include "app/CommandRouter.h"
#include "app/StoredSettings.h"
#include "app/ZELApp.h"
#include "core/CVGException.h"

namespace {

// A wait cursor and a status text for the length of a long operation.
class CBusyScope {
public:
  explicit CBusyScope(int statusText) {
    // Override cursors need a QApplication. Under a plain QCoreApplication this step is skipped,
    // and cursor_ remembers that so the destructor restores only what was set.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      cursor_ = true;
    }
    CZELApp::PushStatusText(statusText);
  }
  ~CBusyScope() {
    CZELApp::PopStatusText();
    if (cursor_) QApplication::restoreOverrideCursor();
  }
  CBusyScope(const CBusyScope&) = delete;
  CBusyScope& operator=(const CBusyScope&) = delete;

private:
  bool cursor_ = false;
};

void PostToFrame(int id) {
  // Posted rather than sent, so the command runs from the event loop after the document operation
  // has returned.
  if (CCommandRouter* router = CCommandRouter::Current()) router->Post(id);
}

}  // namespace

bool IsHandOverList(const std::filesystem::path& path) {
  const std::string text = path.string();
  return text.size() > 3 && text.compare(text.size() - 3, 3, "3in") == 0;
}

// The engine starts with the stored settings and leaves its own in the store.
CZELDoc::CZELDoc() { LoadEngineSettings(engine_); }

// The body runs before the members are destroyed, so the engine can still be read here.
CZELDoc::~CZELDoc() { StoreEngineSettings(engine_); }

bool CZELDoc::ResetSettings() {
  const bool changed = ResetEngineSettings(engine_);
  SetModifiedFlag(changed);
  return changed;
}

void CZELDoc::SetModifiedFlag(bool modified) {
  CFrameworkDocument::SetModifiedFlag(modified);
  // Only a change ends the fresh state; clearing the flag does not bring it back. DeleteContents
  // does that.
  if (modified) fresh_ = false;
}

void CZELDoc::DeleteContents() {
  engine_.ClearProject();
  fresh_ = true;
  UpdateAllViews(nullptr, 1, nullptr);
}

bool CZELDoc::OnNewDocument() {
  if (!CFrameworkDocument::OnNewDocument()) return false;
  skipImageDialog_ = false;
  PostToFrame(40041);
  return true;
}

bool CZELDoc::OnOpenDocument(const std::filesystem::path& path) {
  if (IsHandOverList(path)) {
    handOverPath_ = path;
    OnNewDocument();
    // Posted after the command that OnNewDocument posts, and so dispatched after it.
    PostToFrame(41251);
    return true;
  }
  bool opened = false;
  {
    // The inner block ends the wait cursor and status text before the failure path shows its error
    // box.
    CBusyScope busy(30000);
    DeleteContents();
    try {
      engine_.LoadProject(path);
      opened = true;
    } catch (const CVGException& e) {
      // For this one exception text the user decides: Yes keeps what the engine holds and counts
      // as opened, No takes the failure path. Any other exception leaves opened false.
      if (std::string(e.what()) == "newer file") opened = AskYesNo(33005, 30000);
    } catch (const std::exception&) {
    }
    if (opened) {
      CFrameworkDocument::SetModifiedFlag(false);
      // A loaded project is unmodified but not fresh, so fresh_ is cleared separately from the
      // flag.
      fresh_ = false;
      PostToFrame(engine_.HasModel() ? 40042 : 40041);
      PostToFrame(40107);
    }
  }
  if (opened) return true;
  // A failed load may leave part of a project behind, so the engine is emptied before a new
  // document is made.
  DeleteContents();
  skipImageDialog_ = true;
  OnNewDocument();
  CZELApp::ShowError(35022, 30000, path.string());
  return false;
}

bool CZELDoc::OnSaveDocument(const std::filesystem::path& path) {
  {
    CBusyScope busy(30001);
    try {
      engine_.SaveProject(path);
      // Reached only when SaveProject did not throw, so a failed save leaves the project marked as
      // modified.
      CFrameworkDocument::SetModifiedFlag(false);
      return true;
    } catch (const std::exception&) {
    }
  }
  CZELApp::ShowError(35023, 30001, path.string());
  try {
    engine_.UndoModelChange();
    engine_.RedoModelChange();
  } catch (const std::exception&) {
  }
  return false;
}
