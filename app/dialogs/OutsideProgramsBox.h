#pragma once
// The settings dialog's group of the outside programs: the commands that
// start the CAD program on a model ("Settings"/"CADOpenCommand") and the
// image editor on its script ("Settings"/"ImageEditorCommand"). They belong
// to the user, not to the project: always editable, stored on OK.

#include <QGroupBox>

class QLineEdit;

class COutsideProgramsBox : public QGroupBox {
public:
  // The edits carry the ids 5090 (CAD program) and 5091 (image editor) as
  // object names; they start with the stored commands.
  explicit COutsideProgramsBox(QWidget* parent = nullptr);

  // Writes both commands as the edits hold them (trimmed).
  void Store() const;

  QLineEdit* CADCommand() const { return cad_; }
  QLineEdit* EditorCommand() const { return editor_; }

private:
  QLineEdit* cad_ = nullptr;
  QLineEdit* editor_ = nullptr;
};
