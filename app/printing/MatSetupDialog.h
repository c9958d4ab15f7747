#pragma once
// The page set-up of a printed figure: the paper (from the printer), the
// pages the figure spans or its diameter (the lens grid's width), the size
// line and a sample page with the figure on it. Cancel brings back the
// values of when the dialog opened.

#include <QDialog>
#include <QPointer>

class CMatPageSetup;
class CZELMat;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The set-up dialog's id for the prompter.
inline constexpr int kDialogMatSetup = 406;
// The printer's own page set-up behind "Printer...".
inline constexpr int kDialogPrinterPageSetup = 1546;

class CMatSetupDialog : public QDialog {
public:
  // printer: the application's printer, edited by "Printer..." (none hides
  // the button).
  explicit CMatSetupDialog(CZELMat& figure, QPrinter* printer = nullptr, QWidget* parent = nullptr);

  // Runs the dialog through the prompter: 1 OK, 2 Cancel. A prompter that
  // answers without showing it may hand back numbers {pages wide, pages
  // tall, mode} and the diameter as text; OK takes them.
  int DoModal();

  void accept() override;
  void reject() override;

  // The sample page (object name "sample") and where it draws the paper
  // and its printable area, in its pixels.
  QWidget* Preview() const;
  QRect SamplePaperRect() const;
  QRect SampleAreaRect() const;

private:
  class SamplePage;
  CMatPageSetup& Setup() const;
  // The values into the controls; the diameter edit only when asked.
  void Show(bool diameterToo);
  // Mode and update after a change, then the controls and the sample.
  void Changed(int mode, bool diameterToo);
  void OnPrinter();
  // The diameter edit's number when it lies within the limits.
  bool ReadDiameter(float& value) const;

  CZELMat& figure_;
  QPrinter* printer_ = nullptr;
  QSpinBox* pagesWide_ = nullptr;
  QSpinBox* pagesTall_ = nullptr;
  QRadioButton* fit_ = nullptr;
  QRadioButton* diameter_ = nullptr;
  QLineEdit* diameterEdit_ = nullptr;
  QSpinBox* diameterSpin_ = nullptr;
  QLabel* units_ = nullptr;
  QLabel* sizeLine_ = nullptr;
  SamplePage* sample_ = nullptr;
  QPushButton* printerButton_ = nullptr;
  bool filling_ = false;
  // Taken when the dialog opens.
  unsigned savedWide_ = 1, savedTall_ = 1;
  int savedMode_ = 0;
  float savedDiameter_ = 0;
};
