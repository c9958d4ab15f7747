// The print dialog of the printed figures.

#include "app/printing/ZELPrintDialog.h"

#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/Prompter.h"
#include "app/core/ZELApp.h"
#include "app/printing/MatSetupDialog.h"
#include "app/printing/ZELMat.h"

namespace {

// Upper bound both for the range offered and for numbers a prompter hands back. It is not the
// figure's own page count, so a chosen range may run past the last page.
constexpr int kMaxPage = 1000;

}  // namespace

CZELPrintDialog::CZELPrintDialog(CZELMat& figure, QPrinter* printer, QWidget* parent)
    : QPrintDialog(printer, parent), figure_(figure), printer_(printer) {
  setOption(QAbstractPrintDialog::PrintSelection, false);
  // Printing into a PDF file, also where no printer is installed.
  setOption(QAbstractPrintDialog::PrintToFile, true);
  setOption(QAbstractPrintDialog::PrintPageRange, true);
  setOption(QAbstractPrintDialog::PrintCurrentPage, false);

  auto* tab = new QWidget;
  // QPrintDialog labels an option tab with the widget's window title.
  tab->setWindowTitle(QStringLiteral("Mat"));
  sizeLine_ = new QLabel(tab);
  sizeLine_->setObjectName("5002");
  auto* change = new QPushButton(QStringLiteral("Change..."), tab);
  change->setObjectName("5001");
  connect(change, &QPushButton::clicked, this, [this] { OnChange(); });
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(sizeLine_);
  layout->addWidget(change);
  layout->addStretch(1);
  setOptionTabs({tab});
  Refresh();
}

void CZELPrintDialog::Refresh() {
  sizeLine_->setText(QString::fromStdString(figure_.GetSizeText()));
  // A count of 0 is raised to 1, so the range set below never ends before it starts.
  const int count = static_cast<int>(std::max(1u, figure_.GetPageCount()));
  setMinMax(1, kMaxPage);
  // Replaces any range entered earlier, so every set-up change puts it back to the whole figure.
  setFromTo(1, count);
}

QString CZELPrintDialog::SizeLine() const { return sizeLine_->text(); }

void CZELPrintDialog::OnChange() {
  CMatSetupDialog setup(figure_, printer_, this);
  setup.DoModal();
  Refresh();
}

int CZELPrintDialog::DoModal() {
  DialogValues values{{fromPage(), toPage()}, {SizeLine().toStdString()}};
  const DialogValues sent = values;
  const int result = CZELApp::Prompter().RunModalDialog(kDialogPrintMat, *this, values);
  if (result != 1) return 2;
  // Only a changed pair reaches the printer; otherwise its print range stays as the dialog left
  // it.
  if (values.numbers != sent.numbers && values.numbers.size() >= 2) {
    const int from = std::clamp(values.numbers[0], 1, kMaxPage);
    // The lower bound is the clamped first page, so an answer of 5 to 3 becomes 5 to 5.
    const int to = std::clamp(values.numbers[1], from, kMaxPage);
    printer_->setPrintRange(QPrinter::PageRange);
    printer_->setFromTo(from, to);
  }
  return 1;
}

// A first page of 0 means that no range was set, and the whole figure is taken. A last page below
// the first is raised to it: 4 to 0 gives 4 to 4.
void CZELPrintDialog::GetPages(unsigned& first, unsigned& last) const {
  if (printer_->printRange() == QPrinter::PageRange && printer_->fromPage() > 0) {
    first = static_cast<unsigned>(printer_->fromPage());
    last = static_cast<unsigned>(std::max(printer_->toPage(), printer_->fromPage()));
    return;
  }
  first = 1;
  last = std::max(1u, figure_.GetPageCount());
}
