// Qt windows behind the prompter.

#include "app/Prompter.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "app/StringTable.h"

namespace {

// Turns the program's message and file requests into modal Qt windows and the user's action back
// into plain answers or paths. Message builds a box from the request, waits in exec, and maps the
// pressed button back through FromButton. ChooseFiles takes its filters, default suffix and open
// or save mode from the request's type code, so the three helpers that switch on this code have to
// agree about it.
QString Q(const std::string& s) { return QString::fromStdString(s); }

QMessageBox::StandardButton ToButton(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::Ok: return QMessageBox::Ok;
    case MessageAnswer::Yes: return QMessageBox::Yes;
    case MessageAnswer::No: return QMessageBox::No;
    case MessageAnswer::Cancel: return QMessageBox::Cancel;
    case MessageAnswer::Ignore: return QMessageBox::Ignore;
  }
  // Reached only by a value outside the enumeration; the switch itself has no default.
  return QMessageBox::Ok;
}

// Takes an int because exec returns the pressed standard button as one. Whatever is not listed
// counts as Ok, the counterpart of ToButton.
MessageAnswer FromButton(int button) {
  switch (button) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    case QMessageBox::Ignore: return MessageAnswer::Ignore;
    default: return MessageAnswer::Ok;
  }
}

// Name filters in Qt's form ("Description (*.a *.b)"), by type code.
QStringList Filters(int type) {
  const QStringList each = {"JPEG Images (*.jpg)", "PPM Images (*.ppm)", "Bitmaps (*.bmp)",
                            "Portable Network Graphics (*.png)", "TIFF Images (*.tif)"};
  switch (type) {
    case kFileAddImages:
    case kFileLocateImage:
      // The combined filter goes first because Qt preselects the first one, so all image kinds
      // show at once. It also takes *.gz, which none of the single filters does.
      return QStringList{"Images (*.jpg *.ppm *.bmp *.png *.tif *.gz)"} + each;
    case kFileSaveImage: return each;
    case kFileLoadLensData:
    case kFileSaveLensData: return {"Lens calibration data (*.txt)"};
    case kFileExport:
      return {"VRML World (*.wrl)", "Compressed VRML (*.wrz)", "3D Studio Max Object (*.3ds)",
              "COLLADA Digital Asset Exchange (*.dae)"};
    default: return {"ZEL Projects (*.zel)"};
  }
}

// Qt appends this to a name typed without an extension: saving an image as "view" gives
// "view.jpg". For images and export the suffix belongs to the first filter in the list.
QString DefaultSuffix(int type) {
  switch (type) {
    case kFileSaveImage: return "jpg";
    case kFileExport: return "wrl";
    case kFileLoadLensData:
    case kFileSaveLensData: return "txt";
    case kFileOpenProject:
    case kFileSaveProject: return "zel";
    default: return {};
  }
}

// A new type code that writes a file must be added here, or ChooseFiles opens it as an existing
// file to read.
bool IsSave(int type) {
  return type == kFileSaveImage || type == kFileExport || type == kFileSaveLensData || type == kFileSaveProject;
}

}  // namespace

MessageAnswer CQtPrompter::Message(const MessageRequest& request) {
  QMessageBox box(request.owner);
  box.setText(Q(request.text));
  box.setWindowTitle(Q(request.title));
  switch (request.kind) {
    case MessageKind::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageKind::Info: box.setIcon(QMessageBox::Information); break;
    case MessageKind::Question: box.setIcon(QMessageBox::Question); break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if (request.buttons == MessageButtons::YesNo) buttons = QMessageBox::Yes | QMessageBox::No;
  if (request.buttons == MessageButtons::YesNoCancel)
    buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  // Added after the button sets above, since those assign the whole value and would drop it.
  if (request.ignorable) buttons |= QMessageBox::Ignore;
  box.setStandardButtons(buttons);
  // The default is the button that Enter presses.
  box.setDefaultButton(ToButton(request.defaultAnswer));
  // With Ignore beside Ok, Qt finds no escape button by itself and Esc would do nothing, so it is
  // named here.
  if (request.buttons == MessageButtons::Ok) box.setEscapeButton(QMessageBox::Ok);
  if (request.buttons == MessageButtons::YesNoCancel) box.setEscapeButton(QMessageBox::Cancel);
  return FromButton(box.exec());
}

std::optional<std::vector<std::filesystem::path>> CQtPrompter::ChooseFiles(const FileRequest& request) {
  QFileDialog dialog(nullptr, Q(LoadString(request.titleId)));
  dialog.setNameFilters(Filters(request.type));
  dialog.setDefaultSuffix(DefaultSuffix(request.type));
  dialog.setAcceptMode(IsSave(request.type) ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // AnyFile lets a save name a file that does not exist yet; because it is tested first,
  // multiSelection counts only when opening.
  dialog.setFileMode(IsSave(request.type)         ? QFileDialog::AnyFile
                     : request.multiSelection ? QFileDialog::ExistingFiles
                                              : QFileDialog::ExistingFile);
  if (!request.startName.empty()) dialog.selectFile(QString::fromStdString(request.startName.string()));
  // Cancelling gives no value at all, which callers can tell from a list of paths.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  for (const QString& file : dialog.selectedFiles()) paths.emplace_back(file.toStdString());
  // Keeps the rule that a returned list holds at least one path.
  if (paths.empty()) return std::nullopt;
  return paths;
}

std::optional<ExportChoice> CQtPrompter::ChooseExport(const ExportRequest&) { return std::nullopt; }

int CQtPrompter::RunDialog(int, DialogValues&) { return 2; }
