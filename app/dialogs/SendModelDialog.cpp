// The send-model dialog.

#include "app/dialogs/SendModelDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/Prompter.h"
#include "app/core/ZELApp.h"

// Asks whether to send the model, in a short form or in one that also offers to close without
// sending. DoModal first has OnInitDialog copy paintReady into the check box and then runs the
// window. Sending and closing copy the box back before they end the dialog, while Cancel leaves
// paintReady alone. AskSendModel wraps this for callers, carrying the flags both ways as numbers
// through the prompter.
CSendModelDialog::CSendModelDialog(bool askBeforeClosing, bool sendAllowed, bool palette, QWidget* parent)
    : CToolTipDialog(parent), askBeforeClosing_(askBeforeClosing), sendAllowed_(sendAllowed) {
  setWindowTitle(palette ? QStringLiteral("Send Model") : QStringLiteral("Zovrin Tavo 3D CX"));
  auto* layout = new QVBoxLayout(this);

  banner_ = new QLabel(this);
  banner_->setObjectName("5062");
  layout->addWidget(banner_);

  auto* results = new QGroupBox(QStringLiteral("Send Results"), this);
  auto* resultsLayout = new QVBoxLayout(results);
  paintCheck_ = new QCheckBox(QStringLiteral("DidoredEvade ready"), results);
  paintCheck_->setObjectName("5063");
  resultsLayout->addWidget(paintCheck_);
  layout->addWidget(results);

  if (!palette) {
    auto* close = new QGroupBox(QStringLiteral("Close 3D document and return to Photoshop"), this);
    auto* closeLayout = new QHBoxLayout(close);
    auto* closeButton = new QPushButton(QStringLiteral("Close and Don't Send"), close);
    closeButton->setObjectName("3");
    // An auto-default button takes Enter while it has the focus; switching that off keeps Enter
    // with Send Model.
    closeButton->setAutoDefault(false);
    connect(closeButton, &QPushButton::clicked, this, [this] { OnCloseWithoutSending(); });
    closeLayout->addWidget(closeButton);
    closeLayout->addStretch(1);
    layout->addWidget(close);
  }

  send_ = new QPushButton(QStringLiteral("Send Model"), this);
  send_->setObjectName("1");
  send_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName("2");
  cancel->setAutoDefault(false);
  connect(send_, &QPushButton::clicked, this, [this] {
    paintReady = paintCheck_->isChecked();
    done(kSend);
  });
  connect(cancel, &QPushButton::clicked, this, [this] { done(kCancel); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(send_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

QString CSendModelDialog::BannerResource() { return QStringLiteral(":/pictures/send-model-banner.png"); }

int CSendModelDialog::DoModal() {
  OnInitDialog();
  // Esc ends exec with Qt's Rejected, which is 0 and not a Result, so other codes are folded into
  // kCancel.
  const int result = exec();
  // Closing the window is Cancel.
  return result == kSend || result == kCloseWithoutSending ? result : kCancel;
}

void CSendModelDialog::OnInitDialog() {
  CToolTipDialog::OnInitDialog();
  paintCheck_->setChecked(paintReady);
  // The banner is built into the program; a picture that could not be
  // decoded would leave the dialog without one.
  const QPixmap picture(BannerResource());
  banner_->setPixmap(picture);
  banner_->setVisible(!picture.isNull());
}

void CSendModelDialog::AddToolTips() { AddToolTip(paintCheck_, 34032); }

void CSendModelDialog::EnableControls() { send_->setEnabled(sendAllowed_); }

void CSendModelDialog::OnCloseWithoutSending() {
  // Answering No returns without done, so the dialog stays open and paintReady keeps its value.
  if (askBeforeClosing_ && !AskYesNo(33019)) return;
  paintReady = paintCheck_->isChecked();
  done(kCloseWithoutSending);
}

int AskSendModel(bool handOver, bool askBeforeClosing, bool sendAllowed, bool& paintReady) {
  DialogValues values;
  // The order is a contract with CQtPrompter::RunDialog, which reads these by index and writes the
  // check box back to index 2.
  values.numbers = {askBeforeClosing ? 1 : 0, sendAllowed ? 1 : 0, paintReady ? 1 : 0};
  const int result =
      CZELApp::Prompter().RunDialog(handOver ? kDialogSendModelHandOver : kDialogSendModel, values);
  // The size test keeps the caller's paintReady when a prompter hands back fewer than three
  // numbers.
  if (values.numbers.size() >= 3) paintReady = values.numbers[2] != 0;
  return result;
}
