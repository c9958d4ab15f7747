#pragma once
// The print dialog of a printed figure: the printer's own dialog with the
// page range set to the figure's pages (1 to 1000 allowed) and a "Mat" tab
// that shows the size line, with "Change..." for the page set-up.

#include <QPrintDialog>

class CZELMat;
class QLabel;

// The print dialog's id for the prompter.
inline constexpr int kDialogPrintMat = 1538;

class CZELPrintDialog : public QPrintDialog {
public:
  CZELPrintDialog(CZELMat& figure, QPrinter* printer, QWidget* parent = nullptr);

  // Runs the dialog through the prompter: 1 OK, 2 Cancel. The values are
  // numbers {first page, last page} and the size line as text; a prompter
  // that answers without showing it may hand back another range.
  int DoModal();

  // The pages to print (1-based, first <= last): the range chosen, or all
  // of the figure's pages.
  void GetPages(unsigned& first, unsigned& last) const;
  QString SizeLine() const;

  // The size line and the range after the figure's set-up changed.
  void Refresh();

private:
  void OnChange();

  CZELMat& figure_;
  QPrinter* printer_ = nullptr;
  QLabel* sizeLine_ = nullptr;
};
