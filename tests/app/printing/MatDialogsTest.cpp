// The page set-up dialog, the print dialog and the print view of the
// printed figures, on a display; printing goes to PDF files.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/core/CommandRouter.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/frame/ZELAppFrame.h"
#include "app/printing/MatSetupDialog.h"
#include "app/printing/MatView.h"
#include "app/printing/ZELMat.h"
#include "app/printing/ZELPrintDialog.h"
#include "tests/support/FileText.h"
#include "tests/support/ScriptedPrompter.h"

namespace fs = std::filesystem;

namespace {

fs::path Scratch() { return fs::path(std::getenv("TMPDIR")); }

template <typename T>
T* Child(QWidget& dialog, const char* id) {
  T* control = dialog.findChild<T*>(id);
  EXPECT_NE(control, nullptr) << id;
  return control;
}

// Types text into the control as the user would, replacing what it holds.
void Type(QWidget* control, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
  if (auto* spin = qobject_cast<QSpinBox*>(control)) spin->selectAll();
  QTest::keyClicks(control, text);
}

// The pages of a PDF file: its page objects, not the page tree.
int PdfPageCount(const fs::path& path) {
  const std::string text = ReadFileText(path);
  int pages = 0;
  for (std::size_t at = text.find("/Type"); at != std::string::npos; at = text.find("/Type", at + 1)) {
    std::size_t next = at + 5;
    while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
    if (text.compare(next, 5, "/Page") != 0) continue;
    next += 5;
    if (next < text.size() && std::isalnum(static_cast<unsigned char>(text[next]))) continue;
    ++pages;
  }
  return pages;
}

// A4 without margins, in millimetres.
struct MetricMat : ::testing::Test {
  void SetUp() override { mat.Setup().SetPaper(21000, 29700, 0, 0, 0, 0); }
  CZELMat mat{false};
};

}  // namespace

TEST_F(MetricMat, SetupRefusesSeventeenPagesAndADiameterAboveTheLimit) {
  CScriptedPrompter prompter;
  CMatSetupDialog dialog(mat);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  for (const char* id : {"1159", "1160"}) {
    auto* pages = Child<QSpinBox>(dialog, id);
    Type(pages, "17");
    EXPECT_NE(pages->text(), "17") << id;
    EXPECT_LE(pages->value(), 16) << id;
  }
  EXPECT_LE(mat.Setup().pagesWide, 16u);
  EXPECT_LE(mat.Setup().pagesTall, 16u);

  auto* diameter = Child<QLineEdit>(dialog, "1161");
  // Typed key by key: "2000." is still taken, "2000.5" no longer.
  Type(diameter, "2000.5");
  EXPECT_EQ(diameter->text(), "2000.5");
  EXPECT_EQ(mat.Setup().diameter, 2000.0f);
  EXPECT_EQ(mat.Setup().mode, CMatPageSetup::kDiameter);
  prompter.Expect(61715);
  Child<QPushButton>(dialog, "1")->click();
  EXPECT_TRUE(dialog.isVisible()) << "the refused value keeps the dialog open";
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].text, "Please enter a number between 1 and 2000.");
  EXPECT_EQ(dialog.focusWidget(), diameter);

  // Within the limits it is taken.
  Type(diameter, "1999.5");
  Child<QPushButton>(dialog, "1")->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(mat.Setup().diameter, 1999.5f);
  EXPECT_EQ(mat.Setup().mode, CMatPageSetup::kDiameter);
}

TEST(MatSetupDialog, InchUnitsRefuseOutsideTheirOwnLimits) {
  CZELMat mat(true);
  mat.Setup().SetPaper(8500, 11000, 0, 0, 0, 0);
  CScriptedPrompter prompter;
  prompter.Expect(61715).Expect(61713);
  CMatSetupDialog dialog(mat);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(Child<QLabel>(dialog, "1108")->text(), "inches");
  auto* diameter = Child<QLineEdit>(dialog, "1161");
  for (const char* text : {"0.03", "six"}) {
    Type(diameter, text);
    Child<QPushButton>(dialog, "1")->click();
    EXPECT_TRUE(dialog.isVisible()) << text;
  }
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].args, (std::vector<std::string>{"0.039", "78.74"}));
  dialog.reject();
}

TEST_F(MetricMat, SwitchingModeUpdatesTheOtherFieldAndTheSizeLine) {
  CScriptedPrompter prompter;
  CMatSetupDialog dialog(mat);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* wide = Child<QSpinBox>(dialog, "1159");
  auto* tall = Child<QSpinBox>(dialog, "1160");
  auto* fit = Child<QRadioButton>(dialog, "1700");
  auto* byDiameter = Child<QRadioButton>(dialog, "1701");
  auto* diameter = Child<QLineEdit>(dialog, "1161");
  auto* spin = Child<QSpinBox>(dialog, "1705");
  auto* size = Child<QLabel>(dialog, "sizeLine");
  EXPECT_EQ(byDiameter->text(), "Diameter");
  EXPECT_EQ(Child<QLabel>(dialog, "1108")->text(), "millimeters");

  // Opened with the default diameter on one page, the size the print
  // dialog states.
  EXPECT_TRUE(byDiameter->isChecked());
  EXPECT_EQ(diameter->text(), "150");
  EXPECT_EQ(spin->value(), 150);
  EXPECT_EQ(size->text(), "Diameter 150 mm over 1 page");
  EXPECT_EQ(size->text().toStdString(), mat.GetSizeText());

  // A typed diameter: diameter mode, the pages follow.
  Type(diameter, "300");
  EXPECT_TRUE(byDiameter->isChecked());
  EXPECT_EQ(mat.Setup().mode, CMatPageSetup::kDiameter);
  EXPECT_EQ(wide->value(), 2);
  EXPECT_EQ(tall->value(), 2);
  EXPECT_EQ(spin->value(), 300);
  EXPECT_EQ(size->text(), "Diameter 300 mm over 4 pages");
  EXPECT_EQ(size->text().toStdString(), mat.GetSizeText());

  // The pages: fit mode, the diameter follows (one page wide on portrait
  // paper: the printable width less 1 mm, on one page).
  wide->setValue(1);
  EXPECT_TRUE(fit->isChecked());
  EXPECT_EQ(mat.Setup().mode, CMatPageSetup::kFitToPages);
  EXPECT_EQ(diameter->text(), "209");
  EXPECT_EQ(size->text(), "Diameter 209 mm over 1 page");

  // The diameter's arrows: diameter mode again, one millimetre up, which
  // needs two pages side by side.
  spin->stepUp();
  EXPECT_TRUE(byDiameter->isChecked());
  EXPECT_EQ(diameter->text(), "210");
  EXPECT_EQ(mat.Setup().diameter, 210.0f);
  EXPECT_EQ(wide->value(), 2);
  EXPECT_EQ(tall->value(), 1);
  EXPECT_EQ(size->text(), "Diameter 210 mm over 2 pages");

  // The fit radio: the diameter that fills those two pages.
  fit->click();
  EXPECT_EQ(mat.Setup().mode, CMatPageSetup::kFitToPages);
  EXPECT_EQ(diameter->text(), "276");
  EXPECT_EQ(size->text(), "Diameter 276 mm over 2 pages");
  EXPECT_EQ(size->text().toStdString(), mat.GetSizeText());
  dialog.reject();
}

TEST(MatSetupDialog, TheLensGridsDiameterIsItsWidth) {
  CZELLensGridMat grid(false);
  CScriptedPrompter prompter;
  CMatSetupDialog dialog(grid);
  EXPECT_EQ(Child<QRadioButton>(dialog, "1701")->text(), "Width");
  EXPECT_EQ(Child<QLabel>(dialog, "sizeLine")->text().left(6), "Width ");
}

TEST_F(MetricMat, CancelRestoresTheValuesOfWhenTheDialogOpened) {
  mat.Setup().mode = CMatPageSetup::kDiameter;
  mat.Setup().diameter = 150;
  CScriptedPrompter prompter;
  CMatSetupDialog dialog(mat);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  Child<QSpinBox>(dialog, "1159")->setValue(3);
  Child<QSpinBox>(dialog, "1160")->setValue(2);
  EXPECT_EQ(mat.Setup().mode, CMatPageSetup::kFitToPages);
  EXPECT_NE(mat.Setup().diameter, 150.0f);
  Child<QPushButton>(dialog, "2")->click();
  EXPECT_EQ(mat.Setup().pagesWide, 1u);
  EXPECT_EQ(mat.Setup().pagesTall, 1u);
  EXPECT_EQ(mat.Setup().mode, CMatPageSetup::kDiameter);
  EXPECT_EQ(mat.Setup().diameter, 150.0f);
}

// The sample page: dark pixels are the figure's, drawn centred on the
// printable area at the diameter's share of the paper, never outside it.
TEST_F(MetricMat, ThePreviewDrawsTheFigureInsideThePageOutline) {
  mat.Setup().SetPaper(21000, 29700, 1000, 1500, 1000, 1500);
  const struct {
    float diameter;
    bool whole;  // the figure fits the page
  } cases[] = {{150, true}, {100, true}, {400, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diameter);
    mat.Setup().mode = CMatPageSetup::kDiameter;
    mat.Setup().diameter = c.diameter;
    CScriptedPrompter prompter;
    CMatSetupDialog dialog(mat);
    dialog.resize(640, 560);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QApplication::processEvents();
    const QImage image = dialog.Preview()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The dialog stays in the test's folder for review.
    dialog.grab().save(QString::fromStdString(
        (fs::path(TAVO_TEST_OUTPUT_DIR) / ("mat-setup-" + std::to_string(int(c.diameter)) + "mm.png")).string()));
    const QRect paper = dialog.SamplePaperRect();
    const QRect area = dialog.SampleAreaRect();
    ASSERT_FALSE(paper.isEmpty());
    EXPECT_TRUE(paper.contains(area));
    int left = image.width(), right = -1, top = image.height(), bottom = -1, outside = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        if (qRed(p) > 80 || qGreen(p) > 80 || qBlue(p) > 80) continue;
        if (!area.contains(x, y)) ++outside;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    EXPECT_EQ(outside, 0);
    ASSERT_GE(right, left) << "no figure drawn";
    const double radius = area.width() / 190.0 * c.diameter * 0.5;
    const QPointF centre = QRectF(area).center();
    if (c.whole) {
      // The outer circle spans the width; the scale bar hangs below it.
      EXPECT_NEAR((left + right + 1) / 2.0, centre.x(), 2.0);
      EXPECT_NEAR(right + 1 - left, 2 * radius, 3.0);
      EXPECT_NEAR(top, centre.y() - radius, 2.0);
      EXPECT_GT(bottom, centre.y() + radius);
    } else {
      // Larger than the page: cut at the printable area.
      EXPECT_LE(right - left, area.width());
      EXPECT_GE(right - left, area.width() - 4);
    }
    dialog.reject();
  }
}

TEST(MatPrintDialog, ShowsTheSizeLineAndThePagesOfTheFigure) {
  CZELMat mat(false);
  mat.Setup().SetPaper(21000, 29700, 0, 0, 0, 0);
  mat.Setup().mode = CMatPageSetup::kFitToPages;
  mat.Setup().pagesWide = 2;
  mat.Setup().pagesTall = 1;
  mat.Setup().Update();
  QPrinter printer;
  CZELPrintDialog dialog(mat, &printer);
  EXPECT_EQ(dialog.SizeLine().toStdString(), mat.GetSizeText());
  EXPECT_EQ(Child<QLabel>(dialog, "5002")->text().toStdString(), mat.GetSizeText());
  EXPECT_EQ(dialog.fromPage(), 1);
  EXPECT_EQ(dialog.toPage(), 2);
  EXPECT_EQ(dialog.minPage(), 1);
  EXPECT_EQ(dialog.maxPage(), 1000);
  EXPECT_FALSE(dialog.testOption(QAbstractPrintDialog::PrintSelection));
  EXPECT_TRUE(dialog.testOption(QAbstractPrintDialog::PrintToFile)) << "a PDF file, also without a printer";
}

namespace {

// Answers by script; dialogs it is told to inspect are handed over first.
class InspectingPrompter : public CScriptedPrompter {
public:
  int RunModalDialog(int dialogId, QDialog& dialog, DialogValues& values) override {
    if (auto it = inspect.find(dialogId); it != inspect.end()) it->second(dialog);
    return RunDialog(dialogId, values);
  }
  std::map<int, std::function<void(QDialog&)>> inspect;
};

char g_name[] = "tavo3d";

// The program's main window with its own document and print view; the
// application's printer writes PDF files on A4 with 10 mm margins.
class PrintView : public ::testing::Test {
protected:
  void SetUp() override {
    pdf = Scratch() / "mat.pdf";
    fs::remove(pdf);
    CMatView::SetPrinterHook([this](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf.string()));
      printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                        QPageLayout::Millimeter));
    });
    app = std::make_unique<CZELApp>(argc, argv);
    ASSERT_NE(app->DocTemplate().NewDocument(), nullptr);
    doc = dynamic_cast<CZELDoc*>(app->DocTemplate().GetDocument());
    ASSERT_NE(doc, nullptr);
    auto* frame = dynamic_cast<CZELAppFrame*>(app->DocTemplate().GetFrame());
    ASSERT_NE(frame, nullptr);
    view = dynamic_cast<CMatView*>(frame->GetMatView());
    ASSERT_NE(view, nullptr) << "the program registers its print view";
    EXPECT_TRUE(view->isHidden());
  }
  void TearDown() override {
    app->DocTemplate().CloseAll();
    app.reset();
    CMatView::SetPrinterHook({});
  }
  CCommandRouter& Router() { return app->Router(); }

  int argc = 1;
  char* argv[2] = {g_name, nullptr};
  std::unique_ptr<CZELApp> app;
  CZELDoc* doc = nullptr;
  CMatView* view = nullptr;
  fs::path pdf;
};

}  // namespace

TEST_F(PrintView, PageSetupTakesThePrintersPaperAndTheChoices) {
  InspectingPrompter prompter;
  bool inspected = false;
  prompter.inspect[kDialogMatSetup] = [&](QDialog& dialog) {
    inspected = dynamic_cast<CMatSetupDialog*>(&dialog) != nullptr;
    EXPECT_EQ(Child<QPushButton>(dialog, "1026")->isHidden(), false) << "the printer button";
  };
  prompter.ExpectDialog(kDialogMatSetup, 1, DialogValues{{1, 2, CMatPageSetup::kFitToPages}, {"150"}});
  EXPECT_TRUE(Router().Send(57605));
  EXPECT_TRUE(inspected);
  const CMatPageSetup& setup = doc->GetMat().Setup();
  EXPECT_EQ(setup.PaperWidth(), setup.IsInches() ? 8268 : 21000);
  EXPECT_EQ(setup.Printable().left, setup.IsInches() ? 394 : 1000);
  EXPECT_EQ(setup.pagesWide, 1u);
  EXPECT_EQ(setup.pagesTall, 2u);
  EXPECT_EQ(setup.mode, CMatPageSetup::kFitToPages);

  // Cancel leaves the set-up as it was.
  prompter.ExpectDialog(kDialogMatSetup, 2, DialogValues{{3, 3, CMatPageSetup::kFitToPages}, {"150"}});
  EXPECT_TRUE(Router().Send(57605));
  EXPECT_EQ(setup.pagesWide, 1u);
  EXPECT_EQ(setup.pagesTall, 2u);
}

TEST_F(PrintView, PrintWritesThePagesOfTheFigureAndBlankPagesBeyond) {
  CZELMat& mat = doc->GetMat();
  InspectingPrompter prompter;
  // Untouched, the figure prints at its default size on one page.
  prompter.inspect[kDialogPrintMat] = [&](QDialog& dialog) {
    auto* print = dynamic_cast<CZELPrintDialog*>(&dialog);
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print->SizeLine().toStdString(),
              mat.Setup().IsInches() ? "Diameter 6.00 inches over 1 page" : "Diameter 150 mm over 1 page");
  };
  prompter.ExpectDialog(kDialogPrintMat, 1);
  EXPECT_TRUE(Router().Send(40007));
  EXPECT_EQ(PdfPageCount(pdf), 1);
  fs::remove(pdf);

  // 250 mm on the printer's A4 needs two pages side by side.
  mat.Setup().mode = CMatPageSetup::kDiameter;
  mat.Setup().diameter = mat.Setup().IsInches() ? 250.0f / 25.4f : 250.0f;
  prompter.inspect[kDialogPrintMat] = [&](QDialog& dialog) {
    auto* print = dynamic_cast<CZELPrintDialog*>(&dialog);
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(print->toPage(), 2);
    EXPECT_EQ(print->SizeLine().toStdString(), mat.GetSizeText());
    EXPECT_NE(print->SizeLine().indexOf("over 2 pages"), -1);
  };
  prompter.ExpectDialog(kDialogPrintMat, 1);
  EXPECT_TRUE(Router().Send(40007));
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_EQ(PdfPageCount(pdf), 2);

  // A range past the figure's pages prints blank pages for the rest.
  fs::remove(pdf);
  prompter.ExpectDialog(kDialogPrintMat, 1, DialogValues{{1, 3}, {}});
  EXPECT_TRUE(Router().Send(40007));
  EXPECT_EQ(PdfPageCount(pdf), 3);

  // Cancel prints nothing.
  fs::remove(pdf);
  prompter.ExpectDialog(kDialogPrintMat, 2);
  EXPECT_TRUE(Router().Send(40007));
  EXPECT_FALSE(fs::exists(pdf));
}

namespace {

// The mat's diameter in millimetres as the Mat tab states it ("Diameter
// 150 mm over 1 page", "Diameter 6.00 inches over 1 page").
double StatedDiameterMM(const std::string& line) {
  double value = 0;
  char unit[16] = {};
  if (std::sscanf(line.c_str(), "Diameter %lf %15s", &value, unit) != 2) return -1;
  return std::string(unit) == "inches" ? value * 25.4 : value;
}

// The width in millimetres of what is drawn on page 1 of a PDF file, as
// poppler renders it at dpi: from the leftmost to the rightmost pixel that
// is not white.
double DrawnWidthMM(const fs::path& pdf, int dpi) {
  const fs::path stem = pdf.parent_path() / "page";
  const std::string command = "pdftoppm -r " + std::to_string(dpi) + " -gray -singlefile '" + pdf.string() + "' '" +
                              stem.string() + "'";
  if (std::system(command.c_str()) != 0) return -1;
  const QImage page(QString::fromStdString(stem.string() + ".pgm"));
  if (page.isNull()) return -1;
  int left = page.width(), right = -1;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if (qGray(page.pixel(x, y)) < 224) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  return right < left ? -1 : (right - left + 1) * 25.4 / dpi;
}

}  // namespace

// Without a printer (the machine's default printer, none here), the print
// dialog's PDF file takes the mat at the size the Mat tab states, which the
// page set-up shows too.
TEST_F(PrintView, PrintsTheMatIntoAPdfFileAtTheSizeTheMatTabStates) {
  ASSERT_EQ(std::system("pdftoppm -v > /dev/null 2>&1"), 0) << "poppler-utils (scripts/debian-packages)";
  CMatView::SetPrinterHook({});
  const fs::path file = Scratch() / "printed" / "the mat.pdf";
  fs::create_directories(file.parent_path());
  fs::remove(file);
  CZELMat& mat = doc->GetMat();
  const std::string stated = mat.GetSizeText();
  ASSERT_GT(StatedDiameterMM(stated), 0) << stated;

  // The page set-up opens with the same size and leaves it as it is.
  InspectingPrompter prompter;
  prompter.inspect[kDialogMatSetup] = [&](QDialog& dialog) {
    EXPECT_TRUE(Child<QRadioButton>(dialog, "1701")->isChecked()) << "the size is a diameter";
    EXPECT_EQ(Child<QLineEdit>(dialog, "1161")->text().toStdString(), mat.Setup().IsInches() ? "6" : "150");
  };
  prompter.ExpectDialog(kDialogMatSetup, 1);
  EXPECT_TRUE(Router().Send(57605));
  EXPECT_EQ(mat.GetSizeText(), stated);

  // The print dialog's PDF printer with a file name, as the user picks them.
  std::string tab;
  prompter.inspect[kDialogPrintMat] = [&](QDialog& dialog) {
    tab = dynamic_cast<CZELPrintDialog&>(dialog).SizeLine().toStdString();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* printers = Child<QComboBox>(dialog, "printers");
    auto* name = Child<QLineEdit>(dialog, "filename");
    ASSERT_TRUE(printers && name);
    const int pdf = printers->findText("Print to File (PDF)");
    ASSERT_GE(pdf, 0);
    printers->setCurrentIndex(pdf);
    EXPECT_TRUE(name->text().endsWith("mat.pdf")) << name->text().toStdString() << ": named after the figure";
    name->setText(QString::fromStdString(file.string()));
    dialog.accept();
  };
  prompter.ExpectDialog(kDialogPrintMat, 1);
  EXPECT_TRUE(Router().Send(40007));
  EXPECT_EQ(tab, stated);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(PdfPageCount(file), 1);
  // Printed in whole millimetres.
  const double expected = std::floor(StatedDiameterMM(stated));
  const double drawn = DrawnWidthMM(file, 200);
  RecordProperty("drawn_width_mm", std::to_string(drawn));
  EXPECT_NEAR(drawn, expected, 0.5) << "the mat on the page is as wide as the Mat tab says";
}

TEST_F(PrintView, AFileThatCannotBeWrittenIsReported) {
  CMatView::SetPrinterHook([](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName("/nonexistent-folder/mat.pdf");
  });
  CScriptedPrompter prompter;
  prompter.ExpectDialog(kDialogPrintMat, 1).Expect(kPrintFailedText);
  EXPECT_TRUE(Router().Send(40007));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_NE(prompter.asked[0].text.find("/nonexistent-folder/mat.pdf"), std::string::npos);
}

TEST_F(PrintView, PreviewShowsThePagesOfTheFigure) {
  CZELMat& mat = doc->GetMat();
  mat.Setup().mode = CMatPageSetup::kDiameter;
  mat.Setup().diameter = mat.Setup().IsInches() ? 250.0f / 25.4f : 250.0f;
  InspectingPrompter prompter;
  int pages = -1;
  prompter.inspect[kDialogPrintPreview] = [&](QDialog& dialog) {
    ASSERT_NE(dynamic_cast<QPrintPreviewDialog*>(&dialog), nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* preview = dialog.findChild<QPrintPreviewWidget*>();
    ASSERT_NE(preview, nullptr);
    for (int i = 0; i < 500 && preview->pageCount() == 0; ++i) QTest::qWait(10);
    pages = preview->pageCount();
    dialog.hide();
  };
  prompter.ExpectDialog(kDialogPrintPreview, 2);
  EXPECT_TRUE(Router().Send(57609));
  EXPECT_EQ(pages, 2);
  EXPECT_FALSE(fs::exists(pdf)) << "the preview prints nothing";
}

TEST_F(PrintView, TheFigureToPrintIsTheLensGridWhileTheLensWizardRuns) {
  EXPECT_FALSE(doc->GetMatToPrint().IsLensGrid());
  doc->SetLensWizardRunning(true);
  EXPECT_TRUE(doc->GetMatToPrint().IsLensGrid());
  EXPECT_EQ(&doc->GetMatToPrint(), &doc->GetLensGridMat());
  InspectingPrompter prompter;
  bool grid = false;
  prompter.inspect[kDialogMatSetup] = [&](QDialog& dialog) {
    grid = Child<QRadioButton>(dialog, "1701")->text() == "Width";
  };
  prompter.ExpectDialog(kDialogMatSetup, 2);
  EXPECT_TRUE(Router().Send(57605));
  EXPECT_TRUE(grid);
  doc->SetLensWizardRunning(false);
  EXPECT_EQ(&doc->GetMatToPrint(), &doc->GetMat());

  // Shown, the view draws the figure.
  view->resize(300, 300);
  const QImage image = view->grab().toImage();
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 80;
  EXPECT_GT(dark, 100);
}
