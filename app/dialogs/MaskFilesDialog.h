#pragma once
// Saving and loading the masks of several project images at once: the user
// picks the file type and where the files go (beside each photograph, or
// all in one folder); the list shows the mask file names, marking with " *"
// those that exist. Controls carry their ids as object names.

#include <QDialog>

#include <filesystem>
#include <string>
#include <vector>

class CZELProjectImage;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

inline constexpr int kDialogMaskFiles = 454;

// Where masks go.
struct MaskFileChoice {
  int folderMode = 0;  // 0 beside each photograph, 1 all in folder
  int fileType = 0;    // 0 "tif", 1 "png", 2 "pgm"
  std::filesystem::path folder;
};

// The file type's extension: "png" for 1, "pgm" for 2, "tif" otherwise.
std::string MaskFileExtension(int fileType);

// The mask path of a photograph at filePath (made absolute, its extension
// replaced, moved into the folder in folder mode 1); an image without a file
// gets displayName with the extension in the folder, whatever the mode.
std::filesystem::path MaskPathFor(const std::filesystem::path& filePath, const std::string& displayName,
                                  const MaskFileChoice& choice);

// Whether writing masks at maskPaths would replace one of the project's
// photographs, or write two masks into one file. Paths are compared
// exactly once made absolute and canonical as far as they exist.
bool MaskPathsCollide(const std::vector<std::filesystem::path>& maskPaths,
                      const std::vector<std::filesystem::path>& photographs);

class CMaskFilesDialog : public QDialog {
public:
  explicit CMaskFilesDialog(QWidget* parent = nullptr);

  // Both return false when the dialog is cancelled, else whether the run
  // was cancelled in the progress window.
  bool SaveMasks(const std::vector<CZELProjectImage*>& images);
  bool LoadMasks(const std::vector<CZELProjectImage*>& images);
  std::filesystem::path GetMaskPath(const CZELProjectImage& image) const;

  // Runs the dialog through the program's prompter; 1 on OK.
  int DoModal();
  void accept() override;

  // Members <-> controls.
  void UpdateData(bool fromControls);
  void FillList();
  QListWidget* FileList() const { return list_; }
  QComboBox* TypeBox() const { return type_; }
  QLineEdit* FolderEdit() const { return folderEdit_; }
  QPushButton* BrowseButton() const { return browse_; }
  QRadioButton* SingleFolderButton() const { return singleFolder_; }

  std::filesystem::path folder;
  int folderMode = 0;
  int fileType = 0;
  bool saving = true;
  std::vector<CZELProjectImage*> images;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void OnInitDialog();
  // An empty folder becomes the first image's folder.
  void DefaultFolder();
  void EnableFolder();
  void OnBrowse();
  // Every photograph path of the project of the images.
  std::vector<std::filesystem::path> ProjectPhotographs() const;

  QListWidget* list_ = nullptr;
  QLineEdit* folderEdit_ = nullptr;
  QRadioButton* sameFolder_ = nullptr;
  QRadioButton* singleFolder_ = nullptr;
  QComboBox* type_ = nullptr;
  QPushButton* browse_ = nullptr;
  bool initialised_ = false;
};
