#pragma once
// The single-document template: one document object reused by New and Open,
// one main frame, the recent-file list ("Recent File List"/"File1".."File4")
// and the question before reloading the open, modified project.

#include <QMainWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/document/Framework.h"

// The recent-file list, most recent first, at most 4 entries.
std::vector<std::filesystem::path> LoadRecentFiles();
void AddRecentFile(const std::filesystem::path& path);
void RemoveRecentFile(const std::filesystem::path& path);
// A recent file as the menu shows it: the file's name when it lies in
// currentFolder, else its full path shortened to at most maxLength
// characters by leaving out folders after the root ("/.../Doll/doll.zel");
// a name longer than that is shown whole.
std::string RecentFileDisplayName(const std::filesystem::path& file, const std::filesystem::path& currentFolder,
                                  std::size_t maxLength = 30);
// The menu item of entry index (0 the most recent) of files: "&1 doll.zel",
// the number its mnemonic and any "&" of the name doubled.
std::string RecentFileMenuText(const std::vector<std::filesystem::path>& files, std::size_t index,
                               const std::filesystem::path& currentFolder);

class CZELDocTemplate {
public:
  using DocumentFactory = std::function<std::unique_ptr<CFrameworkDocument>()>;
  using FrameFactory = std::function<std::unique_ptr<QMainWindow>()>;

  enum class Match { No, AttemptOpen, AlreadyOpen };

  CZELDocTemplate(DocumentFactory makeDocument, FrameFactory makeFrame);
  ~CZELDocTemplate();
  CZELDocTemplate(const CZELDocTemplate&) = delete;
  CZELDocTemplate& operator=(const CZELDocTemplate&) = delete;

  CFrameworkDocument* GetDocument() const { return document_.get(); }
  QMainWindow* GetFrame() const { return frame_.get(); }

  // Whether path is the open project. When it is and that project is
  // modified, asks 33008: Yes clears its modified flag and the file is
  // opened again; No keeps the open project as it is.
  Match MatchDocType(const std::filesystem::path& path, CFrameworkDocument*& matched);

  // New: the document and frame are made on first use, the frame after the
  // document (its factory may take it from GetDocument()); an existing document
  // is asked whether it may be replaced. None on failure (a frame made for
  // the call is destroyed).
  CFrameworkDocument* NewDocument();
  // Open: the open project itself when path is already open; none on
  // failure.
  CFrameworkDocument* OpenDocumentFile(const std::filesystem::path& path);
  // Opens entry index (0 for the most recent) of the recent-file list; an
  // entry that fails to open leaves the list.
  bool OpenRecentFile(std::size_t index);
  // Save, or Save As when asked or when the project has no path yet.
  bool SaveDocument(bool saveAs);
  // Whether the document may be closed (its save question).
  bool CanClose();
  void CloseAll();

private:
  bool Create();

  DocumentFactory makeDocument_;
  FrameFactory makeFrame_;
  std::unique_ptr<CFrameworkDocument> document_;
  std::unique_ptr<QMainWindow> frame_;
};
