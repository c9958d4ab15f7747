// The camera settings dialog.

#include "app/dialogs/CameraSettingsDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/DataExchange.h"
#include "app/core/Prompter.h"
#include "app/core/ZELApp.h"

CCameraSettingsDialog::CCameraSettingsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Calibrating cameras...."));
  auto* missing = new QLabel(QStringLiteral("Your images are missing important EXIF image tags."), this);
  auto* explain = new QLabel(
      QStringLiteral("Please enter an estimate of the focal length of the camera and the CCD size. Typically for a "
                     "CCD of 35mm, the focal length will be around 20mm (wide angle lens), 50mm (normal lens) to "
                     "200mm (zoomed lens)."),
      this);
  explain->setWordWrap(true);
  auto edit = [this](int id) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::number(id));
    // Limits typing to whole numbers that fit an int; the ranges of the settings are checked in
    // accept. The edit owns its validator.
    e->setValidator(new QIntValidator(0, 999999999, e));
    e->setMaximumWidth(80);
    return e;
  };
  focalEdit_ = edit(5066);
  ccdEdit_ = edit(5067);
  auto* fields = new QGridLayout;
  auto* focalLabel = new QLabel(QStringLiteral("Camera focal length:"), this);
  auto* ccdLabel = new QLabel(QStringLiteral("CCD size (same units):"), this);
  focalLabel->setBuddy(focalEdit_);
  ccdLabel->setBuddy(ccdEdit_);
  fields->addWidget(focalLabel, 0, 0);
  fields->addWidget(focalEdit_, 0, 1);
  fields->addWidget(ccdLabel, 1, 0);
  fields->addWidget(ccdEdit_, 1, 1);
  fields->setColumnStretch(2, 1);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName("2");
  // This reaches the override below, so a refused value keeps the dialog open.
  connect(ok, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(missing);
  layout->addWidget(explain);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  setFixedWidth(460);
}

// The caller sets ccdSize and focalLength beforehand and reads them back after a result of 1.
int CCameraSettingsDialog::DoModal() {
  ccdEdit_->setText(QString::number(ccdSize));
  focalEdit_->setText(QString::number(focalLength));
  return exec();
}

// Both values are checked in local copies and stored together. If the CCD size passes and the
// focal length is refused, neither member changes and the dialog stays open.
void CCameraSettingsDialog::accept() {
  int ccd = ccdSize;
  int focal = focalLength;
  // Whole numbers, in the ranges the lens settings' rows give for typing.
  const auto exchange = [this](QLineEdit* edit, ZELSettingId id, int& value) {
    const ZELRange& typed = ZELSetting(id).typed;
    return ExchangeIntInRange(edit, static_cast<int>(typed.low), static_cast<int>(typed.high), value, this);
  };
  // The CCD size is checked first, so it is the one refused when both are out of range, although
  // its field stands second.
  if (!exchange(ccdEdit_, ZELSettingId::CcdSize, ccd)) return;
  if (!exchange(focalEdit_, ZELSettingId::LensFocalLength, focal)) return;
  ccdSize = ccd;
  focalLength = focal;
  QDialog::accept();
}

// The numbers travel in a fixed order both ways, CCD size at 0 and focal length at 1; whatever
// answers the prompt must keep it.
bool AskCameraSettings(int& ccdSize, int& focalLength) {
  DialogValues values;
  values.numbers = {ccdSize, focalLength};
  // Any result but 1 leaves the caller's values untouched.
  if (CZELApp::Prompter().RunDialog(kDialogCameraSettings, values) != 1) return false;
  // An answer with fewer than two numbers still counts as accepted, but both values stay as they
  // were.
  if (values.numbers.size() >= 2) {
    ccdSize = values.numbers[0];
    focalLength = values.numbers[1];
  }
  return true;
}
