// The outside programs' commands in the settings dialog.

#include "app/dialogs/OutsideProgramsBox.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/core/CADProgram.h"
#include "app/document/HandOver.h"
#include "platform/CVGSettings.h"

namespace {

// Lets the user edit two stored command lines. The constructor builds both edits through this
// helper and fills them from ReadCADOpenCommand and ReadImageEditorCommand. Typing changes only
// the edits: the stored commands change when the owner calls Store, so a box destroyed without
// that call leaves them alone.
QLineEdit* CommandEdit(int id, const char* tip, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  edit->setToolTip(QString::fromUtf8(tip));
  edit->setMinimumWidth(260);
  return edit;
}

}  // namespace

COutsideProgramsBox::COutsideProgramsBox(QWidget* parent) : QGroupBox(QStringLiteral("Outside Programs"), parent) {
  setObjectName("OutsidePrograms");
  cad_ = CommandEdit(5090,
                     "The command that opens a model in the CAD program: the program's path and its arguments. "
                     "%1 stands for the model's file; without %1 the file is added at the end.",
                     this);
  editor_ = CommandEdit(5091,
                        "The image editor's program, which is started on the script that brings the model in. "
                        "A path followed by anything goes in double quotes.",
                        this);
  auto* cadLabel = new QLabel(QStringLiteral("CAD &program's command:"), this);
  // The buddy gives the label's mnemonic a target: Alt+P puts the focus in this edit.
  cadLabel->setBuddy(cad_);
  auto* editorLabel = new QLabel(QStringLiteral("Image edito&r's command:"), this);
  editorLabel->setBuddy(editor_);
  auto* grid = new QGridLayout(this);
  grid->addWidget(cadLabel, 0, 0);
  grid->addWidget(cad_, 0, 1);
  grid->addWidget(editorLabel, 1, 0);
  grid->addWidget(editor_, 1, 1);

  cad_->setText(QString::fromStdString(ReadCADOpenCommand()));
  editor_->setText(QString::fromStdString(ReadImageEditorCommand()));
}

// Trims the two ends only, so spaces and double quotes inside a command survive. An edit the user
// emptied is written as empty text, not skipped.
void COutsideProgramsBox::Store() const {
  WriteProfileString("Settings", kCADOpenCommandKey, cad_->text().trimmed().toStdString());
  WriteProfileString("Settings", kImageEditorCommandKey, editor_->text().trimmed().toStdString());
}
