// The print view.

#include "app/printing/MatView.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "app/core/CommandRouter.h"
#include "app/core/Prompter.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/printing/MatPrinting.h"
#include "app/printing/MatSetupDialog.h"
#include "app/printing/QtMatDrawing.h"
#include "app/printing/ZELMat.h"
#include "app/printing/ZELPrintDialog.h"

std::shared_ptr<CZELMat> MakeMatFigure(bool lensGrid) {
  // Inches where the locale measures in the U.S. system, else millimetres.
  const bool usMeasurement = QLocale::system().measurementSystem() == QLocale::ImperialUSSystem;
  if (lensGrid) return std::make_shared<CZELLensGridMat>(usMeasurement);
  return std::make_shared<CZELMat>(usMeasurement);
}

namespace {

// The hook lives in a function-local static, so all views share one, made on first use. An empty
// function means no hook is installed.
std::function<void(QPrinter&)>& PrinterHook() {
  static std::function<void(QPrinter&)> hook;
  return hook;
}

}  // namespace

CMatView::CMatView(CZELDoc* document, CCommandRouter* router, QWidget* parent) : QWidget(parent) {
  setObjectName("MatView");
  if (document) document->AddView(this);
  if (router) {
    // Enabled while the document has a figure to print.
    auto update = [this](CCmdUI& ui) { ui.Enable(Figure() != nullptr); };
    router->On(CommandLevel::MatView, 57605, [this] { OnPageSetup(); }, update, this);
    router->On(CommandLevel::MatView, 40007, [this] { OnPrint(); }, update, this);
    router->On(CommandLevel::MatView, 57609, [this] { OnPrintPreview(); }, update, this);
  }
}

CMatView::~CMatView() = default;

void CMatView::SetPrinterHook(std::function<void(QPrinter&)> hook) { PrinterHook() = std::move(hook); }

QPrinter& CMatView::Printer() {
  // The hook runs once, when this view's printer is made. One installed later leaves an existing
  // printer as it is.
  if (!printer_) {
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (PrinterHook()) PrinterHook()(*printer_);
  }
  return *printer_;
}

CZELMat* CMatView::Figure() const {
  // The cast gives null both without a document and for a document of another type, so callers
  // have one case to check.
  auto* doc = dynamic_cast<CZELDoc*>(GetDocument());
  return doc ? &doc->GetMatToPrint() : nullptr;
}

void CMatView::TakePrinterPaper(CZELMat& figure) {
  // The paper, and the size or the pages that follow from it as the set-up
  // dialog would show them.
  SetPaperFromLayout(figure.Setup(), Printer().pageLayout());
  // The new paper shifts the page counts or the diameter, whichever the mode derives, so stale
  // values would reach the dialog or the pages without this.
  figure.Setup().Update();
}

void CMatView::OnPageSetup() {
  CZELMat* figure = Figure();
  if (!figure) return;
  TakePrinterPaper(*figure);
  CMatSetupDialog dialog(*figure, &Printer(), window());
  dialog.DoModal();
}

void CMatView::OnPrint() {
  CZELMat* figure = Figure();
  if (!figure) return;
  TakePrinterPaper(*figure);
  QPrinter& printer = Printer();
  // Named after the figure: the print dialog offers "<name>.pdf" as its file.
  if (printer.docName().isEmpty()) printer.setDocName(figure->IsLensGrid() ? "lens-grid" : "mat");
  CZELPrintDialog dialog(*figure, &printer, window());
  if (dialog.DoModal() != 1) return;
  // The printer chosen may have other paper.
  TakePrinterPaper(*figure);
  // Page numbers run from one here and the range includes its last page, whereas
  // CZELMat::PrintPage counts from zero.
  unsigned first = 1, last = 1;
  dialog.GetPages(first, last);
  if (PrintFigure(*figure, printer, first, last)) return;
  // The error names the output file when printing to PDF and the printer otherwise.
  const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
  CZELApp::ShowError(kPrintFailedText, 0, (toFile ? printer.outputFileName() : printer.printerName()).toStdString());
}

void CMatView::OnPrintPreview() {
  CZELMat* figure = Figure();
  if (!figure) return;
  TakePrinterPaper(*figure);
  QPrinter& printer = Printer();
  QPrintPreviewDialog dialog(&printer, window());
  // The preview may ask for painting again after its page layout has changed. The paper is
  // therefore taken anew on each request, before the page count that depends on it is read.
  connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [this, figure](QPrinter* target) {
    TakePrinterPaper(*figure);
    PrintFigure(*figure, *target, 1, std::max(1u, figure->GetPageCount()));
  });
  DialogValues values;
  CZELApp::Prompter().RunModalDialog(kDialogPrintPreview, dialog, values);
}

// Painting uses the set-up as the last command left it. It takes no paper from the printer, so a
// repaint does not create one.
void CMatView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const CZELMat* figure = Figure();
  if (!figure) return;
  CQtMatDrawing surface(painter);
  figure->DrawScreen(surface, 0, 0, width(), height());
}
