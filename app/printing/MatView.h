#pragma once
// The hidden print view of the project frame: page set-up (57605), print
// mat (40007) and print preview (57609) of the figure the document offers
// (the lens grid while the lens wizard runs, else the mat). Shown, it draws
// the figure with its page boundaries. It is a view of the document it is
// handed, so it lets go of the document when the document goes.

#include <QWidget>

#include <functional>
#include <memory>

#include "app/document/Framework.h"

class CCommandRouter;
class CZELDoc;
class CZELMat;
class QPrinter;

// A printed figure in the locale's units: the calibration mat, or the lens
// grid; the shell installs it as the documents' figure maker.
std::shared_ptr<CZELMat> MakeMatFigure(bool lensGrid);

// The print preview's id for the prompter.
inline constexpr int kDialogPrintPreview = 57609;
// "The mat could not be printed to %1. ..." (the file or the printer).
inline constexpr int kPrintFailedText = 35080;

class CMatView : public QWidget, public CFrameworkView {
public:
  // document: the project whose figure the view prints; router: where the
  // view takes its commands for as long as it lives. Either may be none.
  CMatView(CZELDoc* document, CCommandRouter* router, QWidget* parent = nullptr);
  ~CMatView() override;

  // The figure is asked for whenever the view prints or paints: no hint
  // changes anything the view keeps.
  void OnUpdate(CFrameworkView*, long, CFrameworkObject*) override {}

  // The application's printer, made on first use with the default
  // printer's paper; each command copies its paper into the figure's
  // set-up first.
  QPrinter& Printer();
  // Called on the printer when it is made (tests print to a file).
  static void SetPrinterHook(std::function<void(QPrinter&)> hook);

  void OnPageSetup();
  void OnPrint();
  void OnPrintPreview();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  // The document's figure to print, or none without a document.
  CZELMat* Figure() const;
  void TakePrinterPaper(CZELMat& figure);

  std::unique_ptr<QPrinter> printer_;
};
