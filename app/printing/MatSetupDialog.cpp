// The page set-up dialog of the printed figures.

#include "app/printing/MatSetupDialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <string>

#include "app/core/DataExchange.h"
#include "app/core/Prompter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/printing/MatPrinting.h"
#include "app/printing/QtMatDrawing.h"
#include "app/printing/ZELMat.h"

namespace {

// QString::number ignores the desktop's locale, so the text can be read back by ReadDiameter,
// which uses the C locale too.
QString Number(float value) { return QString::number(static_cast<double>(value), 'g', 6); }

}  // namespace

// The sample page: the paper with its printable area, and the figure at
// its size on it.
class CMatSetupDialog::SamplePage : public QWidget {
public:
  // The figure is held by reference and read afresh at each paint, so an update() is enough to
  // show a changed set-up. The figure must outlive the widget.
  SamplePage(const CZELMat& figure, QWidget* parent) : QWidget(parent), figure_(figure) {
    setObjectName("sample");
    setMinimumSize(220, 260);
  }

  // The largest rectangle with the paper's proportions that fits inside an 8 pixel border,
  // centred. At the minimum size the room is 204 by 244, so a paper of 21000 by 29700 units is
  // limited by its height and comes out about 172 pixels wide. An empty result means there is no
  // paper or no room, and the callers test for it before they divide or draw.
  QRect PaperRect() const {
    const CMatPageSetup& setup = figure_.Setup();
    const QRect room = rect().adjusted(8, 8, -8, -8);
    const double w = setup.PaperWidth(), h = setup.PaperHeight();
    if (w <= 0 || h <= 0 || room.width() <= 0 || room.height() <= 0) return {};
    const double scale = std::min(room.width() / w, room.height() / h);
    const int pw = static_cast<int>(w * scale), ph = static_cast<int>(h * scale);
    return QRect(room.center().x() - pw / 2, room.center().y() - ph / 2, pw, ph);
  }
  QRect AreaRect() const {
    const CMatPageSetup& setup = figure_.Setup();
    const QRect paper = PaperRect();
    if (paper.isEmpty()) return {};
    // The scale comes from the rounded pixel width, so the area lines up with the paper as drawn.
    const double scale = paper.width() / static_cast<double>(setup.PaperWidth());
    const MatPageRect p = setup.Printable();
    // QRect counts its bottom-right corner as inside, hence the 1 taken off the right and bottom
    // edges.
    return QRect(QPoint(paper.left() + static_cast<int>(p.left * scale), paper.top() + static_cast<int>(p.top * scale)),
                 QPoint(paper.left() + static_cast<int>(p.right * scale) - 1,
                        paper.top() + static_cast<int>(p.bottom * scale) - 1));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect paper = PaperRect();
    if (paper.isEmpty()) return;
    painter.fillRect(paper, Qt::white);
    painter.setPen(QPen(QColor(128, 128, 128), 0));
    painter.setBrush(Qt::NoBrush);
    // A one pixel outline reaches one pixel past the rectangle it is given; the adjustment keeps
    // it on the paper.
    painter.drawRect(paper.adjusted(0, 0, -1, -1));
    const QRect area = AreaRect();
    QPen dotted(QColor(192, 192, 192), 0);
    dotted.setStyle(Qt::DotLine);
    painter.setPen(dotted);
    painter.drawRect(area.adjusted(0, 0, -1, -1));

    // The figure at its size on the paper, centred on the printable area.
    double left = 0, top = 0, right = 0, bottom = 0;
    figure_.GetMarginsMM(left, top, right, bottom);
    const double widthMM = right - left;
    if (widthMM <= 0) return;
    // Pixels per millimetre times half the figure's size: an area 160 pixels wide for 200 mm and a
    // diameter of 150 mm give a radius of 60.
    const double radius = area.width() / widthMM * figure_.GetDiameterMM() * 0.5;
    const QPointF centre = QRectF(area).center();
    // A figure spread over several pages can be larger than the area, so it is cut just inside the
    // dotted line.
    painter.setClipRect(area.adjusted(1, 1, -1, -1));
    CQtMatDrawing surface(painter);
    // The box leaves 5 percent of the radius free on each side: a radius of 60 gives a box of 126
    // pixels that starts 63 before the centre.
    figure_.DrawPreview(surface, centre.x() - 1.05 * radius, centre.y() - 1.05 * radius, 2.1 * radius,
                        2.1 * radius);
  }

private:
  const CZELMat& figure_;
};

// The controls write straight into the figure's set-up while the dialog is open, so the sample and
// the size line follow each valid change. The figure must therefore outlive the dialog, and the
// values found here are kept for reject. The printer may be null, which only hides the printer
// button.
CMatSetupDialog::CMatSetupDialog(CZELMat& figure, QPrinter* printer, QWidget* parent)
    : QDialog(parent), figure_(figure), printer_(printer) {
  setWindowTitle(QStringLiteral("Page Setup"));
  CMatPageSetup& setup = Setup();
  savedWide_ = setup.pagesWide;
  savedTall_ = setup.pagesTall;
  savedMode_ = setup.mode;
  savedDiameter_ = setup.diameter;

  // The control's id becomes its object name, by which it can be found among the dialog's
  // children.
  auto spin = [this](int id, int low, int high) {
    auto* s = new QSpinBox(this);
    s->setObjectName(QString::number(id));
    s->setRange(low, high);
    return s;
  };
  pagesWide_ = spin(1159, 1, static_cast<int>(CMatPageSetup::kMaxPages));
  pagesTall_ = spin(1160, 1, static_cast<int>(CMatPageSetup::kMaxPages));
  const bool inches = setup.IsInches();
  // The range is chosen once, from the units the set-up has when the dialog is made.
  diameterSpin_ = spin(1705, inches ? CMatPageSetup::kMinSpinInches : CMatPageSetup::kMinSpinMM,
                       inches ? CMatPageSetup::kMaxSpinInches : CMatPageSetup::kMaxSpinMM);
  // The diameter's up-down control in whole millimetres or thousandths of
  // an inch, beside the edit that holds the number.
  diameterSpin_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  diameterEdit_ = new QLineEdit(this);
  diameterEdit_->setObjectName("1161");
  fit_ = new QRadioButton(QStringLiteral("Fit to pages"), this);
  fit_->setObjectName("1700");
  diameter_ = new QRadioButton(QString::fromStdString(figure.IsLensGrid() ? "Width" : "Diameter"), this);
  diameter_->setObjectName("1701");
  auto* group = new QButtonGroup(this);
  group->addButton(fit_);
  group->addButton(diameter_);
  units_ = new QLabel(QString::fromStdString(setup.UnitsText()), this);
  units_->setObjectName("1108");
  sizeLine_ = new QLabel(this);
  sizeLine_->setObjectName("sizeLine");
  sample_ = new SamplePage(figure, this);

  auto* fields = new QGridLayout;
  fields->addWidget(fit_, 0, 0);
  fields->addWidget(new QLabel(QStringLiteral("Pages wide:"), this), 0, 1);
  fields->addWidget(pagesWide_, 0, 2);
  fields->addWidget(new QLabel(QStringLiteral("Pages tall:"), this), 1, 1);
  fields->addWidget(pagesTall_, 1, 2);
  fields->addWidget(diameter_, 2, 0);
  auto* diameterRow = new QHBoxLayout;
  diameterRow->addWidget(diameterEdit_);
  diameterRow->addWidget(diameterSpin_);
  diameterRow->addWidget(units_);
  fields->addLayout(diameterRow, 2, 1, 1, 2);
  auto* sizeBox = new QGroupBox(QStringLiteral("Size"), this);
  auto* sizeLayout = new QVBoxLayout(sizeBox);
  sizeLayout->addLayout(fields);
  sizeLayout->addWidget(sizeLine_);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName("2");
  printerButton_ = new QPushButton(QStringLiteral("&Printer..."), this);
  printerButton_->setObjectName("1026");
  printerButton_->setVisible(printer_ != nullptr);
  connect(ok, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(printerButton_, &QPushButton::clicked, this, [this] { OnPrinter(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(printerButton_);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* side = new QVBoxLayout;
  side->addWidget(sizeBox);
  side->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(sample_);
  top->addLayout(side);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);

  // Changing a page count also switches to fitting the pages. While Show fills the controls,
  // filling_ keeps this handler from taking the new value for the user's.
  connect(pagesWide_, &QSpinBox::valueChanged, this, [this](int value) {
    if (filling_) return;
    Setup().pagesWide = static_cast<unsigned>(value);
    Changed(CMatPageSetup::kFitToPages, true);
  });
  connect(pagesTall_, &QSpinBox::valueChanged, this, [this](int value) {
    if (filling_) return;
    Setup().pagesTall = static_cast<unsigned>(value);
    Changed(CMatPageSetup::kFitToPages, true);
  });
  // clicked comes from the user and not from setChecked, so Show can set the buttons without
  // starting another change.
  connect(fit_, &QRadioButton::clicked, this, [this] { Changed(CMatPageSetup::kFitToPages, true); });
  // textEdited is not sent for setText, so only typing arrives here. A half-typed or invalid
  // number leaves the set-up as it was, and passing false keeps Show from rewriting the text under
  // the cursor.
  connect(diameterEdit_, &QLineEdit::textEdited, this, [this] {
    float value = 0;
    if (!ReadDiameter(value)) return;
    Setup().diameter = value;
    Changed(CMatPageSetup::kDiameter, false);
  });
  // The mode changes even when the text cannot be used; the set-up then keeps its last diameter
  // and the text stays for the user to correct.
  connect(diameter_, &QRadioButton::clicked, this, [this] {
    float value = 0;
    if (ReadDiameter(value)) Setup().diameter = value;
    Changed(CMatPageSetup::kDiameter, false);
  });
  connect(diameterSpin_, &QSpinBox::valueChanged, this, [this](int position) {
    if (filling_) return;
    // A refused position puts the control back to the one that matches the set-up; the blocker
    // stops that correction from coming back here as a new change.
    if (!Setup().SetDiameterFromSpin(position)) {
      const QSignalBlocker block(diameterSpin_);
      diameterSpin_->setValue(Setup().DiameterSpinPosition());
      return;
    }
    Changed(CMatPageSetup::kDiameter, true);
  });

  // The set-up is updated before it is shown, the same order as in Changed.
  setup.Update();
  Show(true);
}

// The method is const but the set-up is writable, because the dialog holds the figure by
// reference.
CMatPageSetup& CMatSetupDialog::Setup() const { return figure_.Setup(); }

QWidget* CMatSetupDialog::Preview() const { return sample_; }
QRect CMatSetupDialog::SamplePaperRect() const { return sample_->PaperRect(); }
QRect CMatSetupDialog::SampleAreaRect() const { return sample_->AreaRect(); }

// Copies the set-up into the controls. The blockers silence the spin boxes and filling_ guards
// their handlers. With diameterToo false the edit keeps exactly what the user typed.
void CMatSetupDialog::Show(bool diameterToo) {
  const CMatPageSetup& setup = Setup();
  filling_ = true;
  {
    const QSignalBlocker blockWide(pagesWide_), blockTall(pagesTall_), blockSpin(diameterSpin_);
    pagesWide_->setValue(static_cast<int>(setup.pagesWide));
    pagesTall_->setValue(static_cast<int>(setup.pagesTall));
    diameterSpin_->setValue(setup.DiameterSpinPosition());
  }
  // The buttons are exclusive, so unchecking the checked one has no effect by itself; checking the
  // other is what clears it, in either order.
  fit_->setChecked(setup.mode == CMatPageSetup::kFitToPages);
  diameter_->setChecked(setup.mode == CMatPageSetup::kDiameter);
  if (diameterToo) diameterEdit_->setText(Number(setup.diameter));
  sizeLine_->setText(QString::fromStdString(figure_.GetSizeText()));
  filling_ = false;
  sample_->update();
}

// Every change made in the controls ends here: the mode is set, the set-up updated, then the
// controls are refilled. When fitting to pages the diameter edit is always rewritten, since it is
// then not the user's input.
void CMatSetupDialog::Changed(int mode, bool diameterToo) {
  CMatPageSetup& setup = Setup();
  setup.mode = mode;
  setup.Update();
  Show(diameterToo || mode == CMatPageSetup::kFitToPages);
}

// Reads the edit with a decimal point whatever the desktop's locale. On failure value is left
// untouched, so callers may keep what they had.
bool CMatSetupDialog::ReadDiameter(float& value) const {
  bool ok = false;
  const float read = QLocale::c().toFloat(diameterEdit_->text().trimmed(), &ok);
  if (!ok || !Setup().DiameterValid(read)) return false;
  value = read;
  return true;
}

void CMatSetupDialog::OnPrinter() {
  if (!printer_) return;
  QPageSetupDialog dialog(printer_, this);
  DialogValues values;
  // Anything but 1 counts as cancelled and leaves the paper as it was.
  if (CZELApp::Prompter().RunModalDialog(kDialogPrinterPageSetup, dialog, values) != 1) return;
  SetPaperFromLayout(Setup(), printer_->pageLayout());
  // The mode is kept; only the results that depend on the new paper are worked out again and
  // shown.
  Changed(Setup().mode, true);
}

// Invalid text was ignored while typing, so the diameter is checked again here, against the limits
// of the set-up's units. A refusal returns before anything is stored and the dialog stays open.
void CMatSetupDialog::accept() {
  CMatPageSetup& setup = Setup();
  const bool inches = setup.IsInches();
  float value = setup.diameter;
  if (!ExchangeFloatInRange(diameterEdit_, inches ? CMatPageSetup::kMinDiameterInches : CMatPageSetup::kMinDiameterMM,
                            inches ? CMatPageSetup::kMaxDiameterInches : CMatPageSetup::kMaxDiameterMM, value, this))
    return;
  setup.pagesWide = static_cast<unsigned>(pagesWide_->value());
  setup.pagesTall = static_cast<unsigned>(pagesTall_->value());
  setup.mode = diameter_->isChecked() ? CMatPageSetup::kDiameter : CMatPageSetup::kFitToPages;
  setup.diameter = value;
  setup.Update();
  QDialog::accept();
}

// Undoes the live changes. Qt also calls this for the Escape key and the window's close button, so
// those cancel in the same way.
void CMatSetupDialog::reject() {
  CMatPageSetup& setup = Setup();
  setup.pagesWide = savedWide_;
  setup.pagesTall = savedTall_;
  setup.mode = savedMode_;
  setup.diameter = savedDiameter_;
  QDialog::reject();
}

// Runs the dialog through the prompter, which may show it or answer in its place, and returns 1
// for OK and 2 for anything else. The numbers are pages wide, pages tall and the mode, in that
// order; the single text is the diameter.
int CMatSetupDialog::DoModal() {
  CMatPageSetup& setup = Setup();
  DialogValues values{{static_cast<int>(setup.pagesWide), static_cast<int>(setup.pagesTall), setup.mode},
                      {Number(setup.diameter).toStdString()}};
  // Kept for comparison: values that come back unchanged mean that what accept stored stands.
  const DialogValues sent = values;
  const int result = CZELApp::Prompter().RunModalDialog(kDialogMatSetup, *this, values);
  if (result != 1) {
    // A dialog cancelled on screen has already run this, and the second run writes the same
    // values. It is needed when the prompter answered without showing the dialog.
    reject();
    return 2;
  }
  // A prompter that did not show the dialog hands back its choices.
  if ((values.numbers != sent.numbers || values.texts != sent.texts) && values.numbers.size() >= 3) {
    bool ok = false;
    // Without a text the current diameter is kept; ok then stays false, which is why the test
    // below looks at the empty list first.
    const float read = values.texts.empty() ? setup.diameter : QLocale::c().toFloat(QString::fromStdString(values.texts[0]), &ok);
    const unsigned wide = static_cast<unsigned>(values.numbers[0]), tall = static_cast<unsigned>(values.numbers[1]);
    // The answer is taken whole or not at all: one invalid value leaves the set-up unchanged,
    // though the result is still 1. A negative count has become a huge unsigned number by now, -1
    // for example 4294967295.
    if (CMatPageSetup::PagesValid(wide) && CMatPageSetup::PagesValid(tall) && (values.texts.empty() || (ok && setup.DiameterValid(read)))) {
      setup.pagesWide = wide;
      setup.pagesTall = tall;
      // A mode other than kDiameter is taken as fitting to pages, so no unknown number gets into
      // the set-up.
      setup.mode = values.numbers[2] == CMatPageSetup::kDiameter ? CMatPageSetup::kDiameter : CMatPageSetup::kFitToPages;
      setup.diameter = read;
    }
  }
  setup.Update();
  return 1;
}
