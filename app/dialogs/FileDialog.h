#pragma once
// The program's one file dialog, built from a type code (open or save, the
// list of file types, the default extension), and the export dialog with
// its quality panel. Qt's own (non-native) dialog, so that the change of
// file type and the check of the accepted name run here. Controls of the
// export panel carry their ids as object names.

#include <QFileDialog>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/FileTypes.h"
#include "app/core/Prompter.h"

class QLineEdit;
class QCheckBox;
class ZEL;

class CZELFileDialog : public QFileDialog {
public:
  // nameList: a comma-separated ready selection (see ParseNameList); its
  // names are pre-selected when the dialog shows, and read back by
  // GetStartPosition/GetNextPathName when it never does.
  CZELFileDialog(int code, const std::string& nameList = {}, QWidget* parent = nullptr);

  int Code() const { return code_; }
  // The extension of list entry index (from 1); empty past the last.
  std::string GetFilterExtension(int index) const { return ::GetFilterExtension(code_, index); }
  // The selected entry of the file-type list, from 1.
  int SelectedEntry() const;
  // Opens the path's folder, when it has one, with its name in the box.
  void SelectStartName(const std::filesystem::path& path);
  // The caption's string id, also the caption of the overwrite question.
  void SetTitleId(int id);

  // Runs the dialog; QDialog::Accepted when a choice was made.
  int DoModal();

  // The chosen path (the first one), its name, extension and title.
  std::filesystem::path GetPathName() const;
  std::string GetFileName() const;
  std::string GetFileExt() const;
  std::string GetFileTitle() const;
  // Walks the chosen paths: 0 when there are none, else a position that
  // GetNextPathName reads and advances (0 after the last).
  int GetStartPosition() const { return Paths().empty() ? 0 : 1; }
  std::filesystem::path GetNextPathName(int& position) const;
  std::vector<std::filesystem::path> Paths() const;

  // The name box of the dialog.
  QLineEdit* NameBox() const;

  void accept() override;

protected:
  // The user chose another file type: in a save dialog the name box gets
  // the new entry's extension, which also becomes the default.
  virtual void OnTypeChange();
  // Asked before a name is accepted; may change it. False refuses it and
  // keeps the dialog open.
  virtual bool OnFileNameOK(std::filesystem::path& /*path*/) { return true; }

private:
  int code_;
  int titleId_ = 0;
  NameList preset_;
  bool chosen_ = false;
  std::vector<std::filesystem::path> paths_;
};

// The export dialog: a save dialog of the model file types with the quality
// panel. Starts at qualities 90 and 90 every time.
class CExportDialog : public CZELFileDialog {
public:
  // projectPath: the project's file; its title with the first type's
  // extension is the starting name, in the project's folder.
  explicit CExportDialog(const std::filesystem::path& projectPath, QWidget* parent = nullptr);

  // Runs the dialog: 1 for OK, 2 for Cancel.
  int RunModal(const ZEL& engine, bool orientationAvailable);
  int RunModal(bool textured, bool orientationAvailable);

  // Stores the qualities into the engine, each only when it differs; true
  // when one changed.
  bool ApplyQualities(ZEL& engine) const;

  int GetExportType() const { return exportType_; }
  std::filesystem::path GetExportPath() const { return exportPath_; }
  // The export path with the extension ".jpg": the texture beside the model.
  std::filesystem::path GetTexturePath() const;
  std::filesystem::path GetExportFolder() const;
  int GetTextureQuality() const { return textureQuality_; }
  int GetGeometryQuality() const { return geometryQuality_; }
  bool GetLaunchViewer() const { return launchViewer_; }
  bool GetUseCurrentOrientation() const { return useCurrentOrientation_; }
  ExportChoice GetChoice() const;

  // Tips, the path and type, and the controls enabled for the type.
  void OnInitDialog();

protected:
  void OnTypeChange() override;
  bool OnFileNameOK(std::filesystem::path& path) override;

private:
  void ReadPathAndType();
  void EnableControls();
  void UpdateData(bool save);
  QWidget* Control(int id) const;

  int textureQuality_ = 90;
  int geometryQuality_ = 90;
  bool launchViewer_ = false;
  bool useCurrentOrientation_ = false;
  int exportType_ = 1;
  std::filesystem::path exportPath_;
  int lowestTextureQuality_ = 1;
  int highestTextureQuality_ = 100;
  bool textured_ = false;
  bool orientationAvailable_ = false;
  QLineEdit* textureEdit_ = nullptr;
  QLineEdit* geometryEdit_ = nullptr;
  QCheckBox* launchCheck_ = nullptr;
  QCheckBox* orientationCheck_ = nullptr;
};
