// Qt windows behind the prompter.

#include "app/dialogs/QtPrompter.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "app/core/QtText.h"
#include "app/core/StringTable.h"
#include "app/dialogs/CameraSettingsDialog.h"
#include "app/dialogs/FileDialog.h"
#include "app/dialogs/SendModelDialog.h"
#include "app/dialogs/SendToCADDialog.h"

namespace {

// Answers the program's requests by running modal Qt windows and turning their results back into
// plain values. Message maps a request onto a QMessageBox and the clicked button back onto a
// MessageAnswer, with ToButton and FromButton as the two directions. The choosers give nullopt on
// cancel, whereas RunDialog and RunModalDialog give result numbers. RunDialog passes input and
// output through fixed positions in the DialogValues vectors.
QMessageBox::StandardButton ToButton(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::Ok: return QMessageBox::Ok;
    case MessageAnswer::Yes: return QMessageBox::Yes;
    case MessageAnswer::No: return QMessageBox::No;
    case MessageAnswer::Cancel: return QMessageBox::Cancel;
    case MessageAnswer::Ignore: return QMessageBox::Ignore;
  }
  return QMessageBox::Ok;
}

// A button without a case of its own, Ok included, reads as Ok.
MessageAnswer FromButton(int button) {
  switch (button) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    case QMessageBox::Ignore: return MessageAnswer::Ignore;
    default: return MessageAnswer::Ok;
  }
}

// The project dialogs: files of the project type.
QString ProjectFilter() { return QStringLiteral("ZEL Projects (*.zel)"); }

}  // namespace

MessageAnswer CQtPrompter::Message(const MessageRequest& request) {
  QMessageBox box(request.owner);
  box.setText(Q(request.text));
  // A box is titled by the program's name when its caller gave no title.
  box.setWindowTitle(request.title.empty() ? Q(LoadString(57344)) : Q(request.title));
  switch (request.kind) {
    case MessageKind::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageKind::Info: box.setIcon(QMessageBox::Information); break;
    case MessageKind::Question: box.setIcon(QMessageBox::Question); break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if (request.buttons == MessageButtons::YesNo) buttons = QMessageBox::Yes | QMessageBox::No;
  if (request.buttons == MessageButtons::YesNoCancel)
    buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  // Ignore joins whichever set was chosen above, so an ignorable YesNo box shows three buttons.
  if (request.ignorable) buttons |= QMessageBox::Ignore;
  box.setStandardButtons(buttons);
  box.setDefaultButton(ToButton(request.defaultAnswer));
  // Named explicitly because an ignorable Ok box has two accepting buttons, and Qt would then find
  // none to take for Esc.
  if (request.buttons == MessageButtons::Ok) box.setEscapeButton(QMessageBox::Ok);
  if (request.buttons == MessageButtons::YesNoCancel) box.setEscapeButton(QMessageBox::Cancel);
  return FromButton(box.exec());
}

std::optional<std::vector<std::filesystem::path>> CQtPrompter::ChooseFiles(const FileRequest& request) {
  std::vector<std::filesystem::path> paths;
  // Types below kFileOpenProject go to the program's own file dialog. From that value on the
  // project dialog runs, and it opens unless the type is kFileSaveProject.
  if (request.type < kFileOpenProject) {
    CZELFileDialog dialog(request.type);
    dialog.SetTitleId(request.titleId);
    if (!request.startName.empty()) dialog.SelectStartName(request.startName);
    if (dialog.DoModal() != QDialog::Accepted) return std::nullopt;
    paths = dialog.Paths();
  } else {
    const bool save = request.type == kFileSaveProject;
    QFileDialog dialog(nullptr, Q(LoadString(request.titleId)));
    dialog.setNameFilters({ProjectFilter()});
    // A name typed without a suffix gets this one: "box" comes back as "box.zel".
    dialog.setDefaultSuffix("zel");
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.startName.empty()) dialog.selectFile(QString::fromStdString(request.startName.string()));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    for (const QString& file : dialog.selectedFiles()) paths.emplace_back(file.toStdString());
  }
  // An accepted dialog without files counts as cancelled, so a returned vector holds at least one
  // path.
  if (paths.empty()) return std::nullopt;
  return paths;
}

std::optional<ExportChoice> CQtPrompter::ChooseExport(const ExportRequest& request) {
  CExportDialog dialog(request.startName);
  if (dialog.RunModal(request.textured, request.orientationAvailable) != 1) return std::nullopt;
  return dialog.GetChoice();
}

// Qt's Rejected is 0, so the result is mapped to the program's 1 and 2 instead of being passed on.
int CQtPrompter::RunModalDialog(int, QDialog& dialog, DialogValues&) {
  return dialog.exec() == QDialog::Accepted ? 1 : 2;
}

int CQtPrompter::RunDialog(int dialogId, DialogValues& values) {
  // Reads by position and tolerates short vectors: with one number given, index 1 yields the
  // fallback.
  auto number = [&values](std::size_t i, int fallback) { return i < values.numbers.size() ? values.numbers[i] : fallback; };
  if (dialogId == kDialogCameraSettings) {
    CCameraSettingsDialog dialog;
    dialog.ccdSize = number(0, dialog.ccdSize);
    dialog.focalLength = number(1, dialog.focalLength);
    if (dialog.DoModal() != QDialog::Accepted) return 2;
    // Written only on acceptance; after a cancel the caller's numbers are as they were.
    values.numbers = {dialog.ccdSize, dialog.focalLength};
    return 1;
  }
  if (dialogId == kDialogSendModel || dialogId == kDialogSendModelHandOver) {
    // Numbers 0, 1 and 2 are the close question, the permission to send and paintReady, in the
    // order AskSendModel packs them.
    CSendModelDialog dialog(number(0, 0) != 0, number(1, 0) != 0, dialogId == kDialogSendModel);
    dialog.paintReady = number(2, 0) != 0;
    const int result = dialog.DoModal();
    // Makes index 2 valid even when the caller passed fewer than three numbers.
    values.numbers.resize(3, 0);
    values.numbers[2] = dialog.paintReady ? 1 : 0;
    return result;
  }
  if (dialogId == kDialogSendToCAD) {
    CSendToCADDialog dialog(values.texts.empty() ? std::string() : values.texts.front());
    return dialog.DoModal();
  }
  // An id without a branch above reads as cancelled.
  return 2;
}

CZELPrompter& QtWindowsPrompter() {
  static CQtPrompter qt;
  return qt;
}
