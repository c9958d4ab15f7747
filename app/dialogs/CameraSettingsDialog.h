#pragma once
// The camera's CCD size and focal length, asked when the photographs carry
// no tags to read them from. Controls carry their ids as object names.

#include <QDialog>

class QLineEdit;

class CCameraSettingsDialog : public QDialog {
public:
  explicit CCameraSettingsDialog(QWidget* parent = nullptr);

  // Runs the dialog with the members in the edits; QDialog::Accepted on OK,
  // with the entered values in the members.
  int DoModal();
  void accept() override;

  // Both from 1 to 10000: the intrinsics divide by the CCD size.
  int ccdSize = 35;
  int focalLength = 50;

private:
  QLineEdit* ccdEdit_ = nullptr;
  QLineEdit* focalEdit_ = nullptr;
};

// The camera dialog through the program's prompter: ccdSize and focalLength
// in and, on OK (true), out.
bool AskCameraSettings(int& ccdSize, int& focalLength);
