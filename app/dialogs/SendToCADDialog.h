#pragma once
// The dialog that sends a model file to the CAD program: it starts the
// program on the file as it initialises and ends at once (no conversation
// with a running copy of the program is held). Controls carry their ids as
// object names.

#include <QDialog>

#include <filesystem>

class CSendToCADDialog : public QDialog {
public:
  explicit CSendToCADDialog(std::filesystem::path path, QWidget* parent = nullptr);

  // 1 (OK) once the program was started, 2 (Cancel) when it could not be.
  int DoModal();
  // Starts the CAD program on the file and ends the dialog.
  void OnInitDialog();

  const std::filesystem::path& Path() const { return path_; }

private:
  std::filesystem::path path_;
  bool ended_ = false;
};
