#pragma once
// The project document: owns the engine facade, and runs new, open and save
// of projects, including the start of a hand-over from a list file.

#include <filesystem>

#include "app/Framework.h"
#include "engine/ZEL.h"

// A hand-over list from the image-editor plug-in: a path longer than three
// characters whose last three are "3in", exactly (upper case is a project).
bool IsHandOverList(const std::filesystem::path& path);

class CZELDoc : public CFrameworkDocument {
public:
  CZELDoc();
  ~CZELDoc() override;

  ZEL& GetEngine() { return engine_; }
  const ZEL& GetEngine() const { return engine_; }

  void SetModifiedFlag(bool modified = true) override;
  // Gives the engine the factory settings; the project counts as modified
  // exactly when a setting changed.
  bool ResetSettings();
  // Not touched since the last reset.
  bool IsFresh() const { return fresh_; }

  void DeleteContents() override;
  bool OnNewDocument() override;
  bool OnOpenDocument(const std::filesystem::path& path) override;
  bool OnSaveDocument(const std::filesystem::path& path) override;
  bool TakesPathOnOpen(const std::filesystem::path& path) const override { return !IsHandOverList(path); }

  // The next new project is made without asking for photographs.
  void SetSkipImageDialog(bool skip) { skipImageDialog_ = skip; }
  bool GetSkipImageDialog() const { return skipImageDialog_; }

  // The list file of the hand-over, later its folder.
  void SetHandOverPath(const std::filesystem::path& path) { handOverPath_ = path; }
  const std::filesystem::path& GetHandOverPath() const { return handOverPath_; }

private:
  ZEL engine_;
  std::filesystem::path handOverPath_;
  bool skipImageDialog_ = true;
  bool fresh_ = true;
};
