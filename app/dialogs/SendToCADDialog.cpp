// The send-to-CAD dialog.

#include "app/dialogs/SendToCADDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "app/core/CADProgram.h"

// Makes one attempt to start the CAD program on a file and reports how it went. DoModal calls
// OnInitDialog, which makes the attempt and records the outcome through done, and then turns that
// result into 1 or 2.
CSendToCADDialog::CSendToCADDialog(std::filesystem::path path, QWidget* parent)
    : QDialog(parent), path_(std::move(path)) {
  setWindowTitle(QStringLiteral("Zovrin Tavo 3D CX"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Sending model to ArtiosCAD..."), this));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName("2");
  connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  layout->addLayout(buttons);
}

int CSendToCADDialog::DoModal() {
  OnInitDialog();
  if (!ended_) exec();
  return result() == 1 ? 1 : 2;
}

void CSendToCADDialog::OnInitDialog() {
  const bool started = StartCADProgram(path_);
  // Set on failure too, so that DoModal skips exec, which would reset the result and wait for the
  // user.
  ended_ = true;
  done(started ? 1 : 2);
}
