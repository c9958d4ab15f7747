#pragma once
// The document and view base of the shell: the document keeps its path,
// title, modified flag and its views, and tells them of changes by numbered
// hints, synchronously, so a hint's object is valid during the call.

#include <filesystem>
#include <string>
#include <vector>

// The object a hint carries (a project image, the model).
class CFrameworkObject {
public:
  virtual ~CFrameworkObject() = default;
};

class CFrameworkDocument;

class CFrameworkView {
public:
  virtual ~CFrameworkView();
  CFrameworkDocument* GetDocument() const { return document_; }
  // hint 0 with no object is a full refresh.
  virtual void OnUpdate(CFrameworkView* sender, long hint, CFrameworkObject* object) = 0;

private:
  friend class CFrameworkDocument;
  CFrameworkDocument* document_ = nullptr;
};

class CFrameworkDocument {
public:
  CFrameworkDocument() = default;
  virtual ~CFrameworkDocument();
  CFrameworkDocument(const CFrameworkDocument&) = delete;
  CFrameworkDocument& operator=(const CFrameworkDocument&) = delete;

  virtual bool IsModified() const { return modified_; }
  virtual void SetModifiedFlag(bool modified = true) { modified_ = modified; }

  const std::filesystem::path& GetPathName() const { return path_; }
  // Sets the path and the title (the file name without its extension).
  void SetPathName(const std::filesystem::path& path);
  const std::string& GetTitle() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }

  // Views join and leave; a joining view gets a full refresh.
  void AddView(CFrameworkView* view);
  void RemoveView(CFrameworkView* view);
  const std::vector<CFrameworkView*>& GetViews() const { return views_; }
  // Every view but the sender, in joining order.
  void UpdateAllViews(CFrameworkView* sender, long hint = 0, CFrameworkObject* object = nullptr);

  // The life cycle that the document manager drives.
  virtual void DeleteContents() {}
  virtual bool OnNewDocument();
  virtual bool OnOpenDocument(const std::filesystem::path& path);
  virtual bool OnSaveDocument(const std::filesystem::path& path);
  // Whether the document may be replaced or closed; the document manager
  // asks before New, Open and closing the window. A modified document asks
  // whether to save its changes (Yes saves, No drops them, Cancel keeps it).
  virtual bool SaveModified();
  // Saves to the document's path, or to a path the user chooses when it has
  // none or saveAs is set; false when cancelled or failed.
  bool DoSave(bool saveAs);
  // Whether an opened file becomes the document's path (and enters the
  // recent-file list); a file that only starts work does not.
  virtual bool TakesPathOnOpen(const std::filesystem::path&) const { return true; }

private:
  std::vector<CFrameworkView*> views_;
  std::filesystem::path path_;
  std::string title_;
  bool modified_ = false;
};
