// The file dialog by type code and the export dialog.

#include "app/dialogs/FileDialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>

#include "app/core/DataExchange.h"
#include "app/core/FileHelpers.h"
#include "app/core/QtText.h"
#include "app/core/StoredSettings.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/ToolTipDialog.h"
#include "engine/ZEL.h"

namespace fs = std::filesystem;

namespace {

// The name box of Qt's file dialog takes several names as quoted strings with spaces between them,
// so two names go in as "a.jpg" "b.jpg".
QString Quoted(const std::string& name) { return "\"" + Q(name) + "\""; }

}  // namespace

CZELFileDialog::CZELFileDialog(int code, const std::string& nameList, QWidget* parent)
    : QFileDialog(parent), code_(code), preset_(ParseNameList(nameList, code)) {
  // NameBox finds its edit among the child widgets, which exist only in Qt's own dialog, so this
  // option has to stay on. It is set first because it decides which kind of dialog the later
  // settings reach.
  setOption(QFileDialog::DontUseNativeDialog, true);
  // The overwrite question is the program's own (33006), asked on accept.
  setOption(QFileDialog::DontConfirmOverwrite, true);
  const FileTypeCode& type = GetFileTypeCode(code);
  setAcceptMode(type.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving wins over multiSelection: a save dialog takes one name, which need not exist yet.
  setFileMode(type.save             ? QFileDialog::AnyFile
              : type.multiSelection ? QFileDialog::ExistingFiles
                                    : QFileDialog::ExistingFile);
  // SelectedEntry turns a filter's position in this list into an entry number, so the order here
  // has to match the entries that GetFilterExtension counts.
  QStringList filters;
  for (const std::string& filter : GetNameFilters(code)) filters << Q(filter);
  setNameFilters(filters);
  setDefaultSuffix(Q(type.defaultExtension));
  // The lambda calls the virtual OnTypeChange, so a change of type also reaches the override in
  // CExportDialog.
  connect(this, &QFileDialog::filterSelected, this, [this] { OnTypeChange(); });

  // Pre-select the ready selection.
  const fs::path folder = preset_.names.empty() ? GetPathFolder(preset_.folder) : preset_.folder;
  // With no names parsed, preset_.folder is treated as one whole path: its folder part opens here
  // and its file name goes into the box below. A folder that does not exist is passed over and the
  // dialog stays where it is.
  if (!folder.empty() && fs::is_directory(folder)) setDirectory(Q(folder.string()));
  if (QLineEdit* box = NameBox()) {
    // One name goes in bare; quotes are needed only to keep several names apart.
    if (preset_.names.size() == 1) {
      box->setText(Q(preset_.names.front()));
    } else if (preset_.names.size() > 1) {
      QStringList quoted;
      for (const std::string& name : preset_.names) quoted << Quoted(name);
      box->setText(quoted.join(' '));
    } else if (!preset_.folder.empty()) {
      box->setText(Q(GetPathFileName(preset_.folder)));
    }
  }
}

// Relies on the object name that Qt gives the edit inside its dialog. The result is null when
// there is no such child, so callers test it before use.
QLineEdit* CZELFileDialog::NameBox() const { return findChild<QLineEdit*>("fileNameEdit"); }

// Entries count from 1 while the filter list counts from 0: the third filter has index 2 and gives
// 3. A filter that is not in the list has index -1 and gives entry 1.
int CZELFileDialog::SelectedEntry() const {
  const int index = static_cast<int>(nameFilters().indexOf(selectedNameFilter()));
  return index < 0 ? 1 : index + 1;
}

// The name is put in the box even when the folder is missing and the directory stays unchanged.
void CZELFileDialog::SelectStartName(const fs::path& path) {
  if (const fs::path folder = GetPathFolder(path); !folder.empty() && fs::is_directory(folder))
    setDirectory(Q(folder.string()));
  if (QLineEdit* box = NameBox()) box->setText(Q(GetPathFileName(path)));
}

// An id of 0 leaves the caption alone, but it is still stored and handed to ConfirmOverwrite.
void CZELFileDialog::SetTitleId(int id) {
  titleId_ = id;
  if (id) setWindowTitle(Q(LoadString(id)));
}

// Forgets the choice of an earlier run. After a Cancel chosen_ stays false and Paths gives the
// ready selection again, so the return value has to be checked before the paths are taken as the
// user's choice.
int CZELFileDialog::DoModal() {
  chosen_ = false;
  paths_.clear();
  return exec();
}

std::vector<fs::path> CZELFileDialog::Paths() const { return chosen_ ? paths_ : preset_.Paths(); }

fs::path CZELFileDialog::GetPathName() const {
  const std::vector<fs::path> paths = Paths();
  return paths.empty() ? fs::path() : paths.front();
}

// These three look at the first path only, also when several files were chosen.
std::string CZELFileDialog::GetFileName() const { return GetPathFileName(GetPathName()); }
std::string CZELFileDialog::GetFileExt() const { return GetPathExtension(GetPathName()); }
std::string CZELFileDialog::GetFileTitle() const { return GetPathTitle(GetPathName()); }

// With two paths, position 1 returns the first and becomes 2, then 2 returns the second and
// becomes 0, which ends the caller's loop. A position out of range gives an empty path and is set
// to 0.
fs::path CZELFileDialog::GetNextPathName(int& position) const {
  const std::vector<fs::path> paths = Paths();
  if (position < 1 || position > static_cast<int>(paths.size())) {
    position = 0;
    return {};
  }
  const fs::path path = paths[static_cast<std::size_t>(position - 1)];
  position = position < static_cast<int>(paths.size()) ? position + 1 : 0;
  return path;
}

// Swaps the extension in the box: "model.obj" becomes "model.ply" when the new entry's extension
// is "ply". An empty title is left alone, so the box never gets a bare extension.
void CZELFileDialog::OnTypeChange() {
  if (!GetFileTypeCode(code_).save) return;
  const std::string extension = GetFilterExtension(SelectedEntry());
  setDefaultSuffix(Q(extension));
  QLineEdit* box = NameBox();
  if (!box) return;
  const std::string title = GetPathTitle(box->text().toStdString());
  if (!title.empty()) box->setText(Q(title + "." + extension));
}

// Opening leaves the checks to Qt and then collects the files. Saving runs its own sequence:
// OnFileNameOK, then the overwrite question, then closing. A return before the end keeps the
// dialog open.
void CZELFileDialog::accept() {
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return;
  if (!GetFileTypeCode(code_).save) {
    // QFileDialog::accept can return without closing, for example when the name is a folder that
    // it enters or a file that does not exist. Resetting the result first makes the test below
    // tell a real acceptance from that.
    setResult(QDialog::Rejected);
    QFileDialog::accept();
    if (result() == QDialog::Accepted) {
      paths_.clear();
      for (const QString& file : selectedFiles()) paths_.emplace_back(file.toStdString());
      chosen_ = true;
    }
    return;
  }
  // A folder typed into the box is opened, as the dialog always does.
  if (QFileInfo(files.first()).isDir()) {
    QFileDialog::accept();
    return;
  }
  fs::path path = files.first().toStdString();
  // OnFileNameOK may change the path, so it has to run before the overwrite question, which must
  // be about the name that will be written.
  if (!OnFileNameOK(path)) return;
  if (!ConfirmOverwrite(path, titleId_)) return;
  paths_ = {path};
  chosen_ = true;
  // The file dialog's own accept would go back to the text in the box, while path may have been
  // changed above. Only the plain dialog close is wanted here.
  QDialog::accept();
}

// ---- the export dialog

CExportDialog::CExportDialog(const fs::path& projectPath, QWidget* parent)
    : CZELFileDialog(kFileExport, GetPathTitle(projectPath), parent) {
  // The base class was given the project's title without its folder, so the starting folder is set
  // here.
  if (const fs::path folder = GetPathFolder(projectPath); !folder.empty() && fs::is_directory(folder))
    setDirectory(Q(folder.string()));

  auto* panel = new QGroupBox(QStringLiteral("Export Settings"), this);
  auto* grid = new QGridLayout(panel);
  // The validator only keeps the text to a number of at most nine digits, which fits an int. The
  // real limits are applied in OnFileNameOK.
  auto edit = [panel](int id) {
    auto* e = new QLineEdit(panel);
    e->setObjectName(QString::number(id));
    e->setValidator(new QIntValidator(0, 999999999, e));
    e->setMaximumWidth(60);
    return e;
  };
  auto label = [panel](int id, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), panel);
    l->setObjectName(QString::number(id));
    return l;
  };
  auto check = [panel](int id, const char* text) {
    auto* c = new QCheckBox(QString::fromUtf8(text), panel);
    c->setObjectName(QString::number(id));
    return c;
  };
  // The ids become object names that Control looks up. OnInitDialog and EnableControls use the
  // results without a null test, so an id changed here must change there too.
  textureEdit_ = edit(4001);
  geometryEdit_ = edit(4003);
  orientationCheck_ = check(4006, "Use current &orientation");
  launchCheck_ = check(4005, "&Auto-launch viewer");
  QLabel* textureLabel = label(4000, "Texture &quality:");
  QLabel* geometryLabel = label(4002, "&Geometry quality:");
  textureLabel->setBuddy(textureEdit_);
  geometryLabel->setBuddy(geometryEdit_);
  grid->addWidget(textureLabel, 0, 0);
  grid->addWidget(textureEdit_, 0, 1);
  grid->addWidget(orientationCheck_, 0, 2);
  grid->addWidget(geometryLabel, 1, 0);
  grid->addWidget(geometryEdit_, 1, 1);
  grid->addWidget(launchCheck_, 1, 2);
  grid->setColumnStretch(3, 1);
  // Qt's dialog lays itself out in a grid; the panel becomes a new last row across all its
  // columns.
  if (auto* outer = qobject_cast<QGridLayout*>(layout()))
    outer->addWidget(panel, outer->rowCount(), 0, 1, outer->columnCount());
  UpdateData(false);
}

QWidget* CExportDialog::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

int CExportDialog::RunModal(const ZEL& engine, bool orientationAvailable) {
  return RunModal(engine.IsTextured(), orientationAvailable);
}

// Reads the limits of the texture quality, prepares the controls and then runs the dialog. The
// textured and orientation flags must be set before OnInitDialog, because EnableControls reads
// them.
int CExportDialog::RunModal(bool textured, bool orientationAvailable) {
  textured_ = textured;
  orientationAvailable_ = orientationAvailable;
  const ZELRange& quality = ZELSetting(ZELSettingId::TextureQuality).typed;
  lowestTextureQuality_ = static_cast<int>(quality.low);
  highestTextureQuality_ = static_cast<int>(quality.high);
  SetTitleId(30105);
  OnInitDialog();
  if (DoModal() != QDialog::Accepted) return 2;
  exportPath_ = GetPathName();
  // The check takes both the final name and the selected entry, as OnFileNameOK does, so the type
  // kept here comes from the same rule.
  exportType_ = CheckExportName(exportPath_, SelectedEntry()).exportType;
  return 1;
}

void CExportDialog::OnInitDialog() {
  AddToolTip(Control(4000), 34013);
  AddToolTip(Control(4002), 34014);
  AddToolTip(Control(4006), 34018);
  AddToolTip(Control(4005), 34017);
  UpdateData(false);
  // The type has to be known before EnableControls, which decides by it whether the orientation
  // box is enabled.
  ReadPathAndType();
  EnableControls();
}

// Gives provisional values while the dialog is open: the type comes from the entry alone and the
// name is not checked yet. OnFileNameOK replaces both.
void CExportDialog::ReadPathAndType() {
  exportType_ = ExportTypeOfEntry(SelectedEntry());
  const QStringList files = selectedFiles();
  exportPath_ = files.isEmpty() ? fs::path() : fs::path(files.first().toStdString());
}

// Each label is switched together with its edit. The orientation box needs both an available
// orientation and one of three types: type 4 enables it, type 2 does not.
void CExportDialog::EnableControls() {
  for (int id : {4000, 4001}) Control(id)->setEnabled(textured_);
  for (int id : {4002, 4003}) Control(id)->setEnabled(false);
  orientationCheck_->setEnabled(orientationAvailable_ &&
                                (exportType_ == 1 || exportType_ == 4 || exportType_ == 9));
}

// Saving takes only the check boxes. The quality edits can hold refused values, so OnFileNameOK
// reads them through exchange calls that report failure.
void CExportDialog::UpdateData(bool save) {
  if (save) {
    launchViewer_ = launchCheck_->isChecked();
    useCurrentOrientation_ = orientationCheck_->isChecked();
    return;
  }
  ShowSetting(textureEdit_, ZELSettingId::TextureQuality, textureQuality_);
  // The geometry quality's field is never enabled: its held value passes.
  ShowSetting(geometryEdit_, ZELSettingId::GeometryQuality, geometryQuality_);
  launchCheck_->setChecked(launchViewer_);
  orientationCheck_->setChecked(useCurrentOrientation_);
}

// The base class goes first, since it rewrites the name in the box that ReadPathAndType then
// reads.
void CExportDialog::OnTypeChange() {
  CZELFileDialog::OnTypeChange();
  ReadPathAndType();
  EnableControls();
}

// The qualities are exchanged before the name is looked at, and the first failure keeps the dialog
// open. On success path receives the checked name, which the overwrite question and the stored
// choice then use.
bool CExportDialog::OnFileNameOK(fs::path& path) {
  if (!ExchangeIntInRange(textureEdit_, lowestTextureQuality_, highestTextureQuality_, textureQuality_, this))
    return false;
  if (!ExchangeSetting(geometryEdit_, ZELSettingId::GeometryQuality, geometryQuality_, this)) return false;
  UpdateData(true);
  const ExportNameCheck check = CheckExportName(path, SelectedEntry());
  if (!check.accepted) {
    MessageRequest request;
    request.kind = MessageKind::Error;
    request.textId = 35016;
    request.text = LoadString(35016);
    request.title = LoadString(57344);
    request.owner = this;
    CZELApp::Prompter().Message(request);
    // The name worked out by the check replaces the refused one, so the user can accept it or edit
    // it.
    if (QLineEdit* box = NameBox()) box->setText(Q(check.name.string()));
    return false;
  }
  path = check.name;
  exportPath_ = path;
  exportType_ = check.exportType;
  return true;
}

bool CExportDialog::ApplyQualities(ZEL& engine) const {
  return ApplyExportQualities(engine, textureQuality_, geometryQuality_);
}

fs::path CExportDialog::GetTexturePath() const { return ReplaceExtension(exportPath_, ".jpg"); }

fs::path CExportDialog::GetExportFolder() const { return GetPathFolder(exportPath_); }

// Copies the members as they stand. They hold an accepted choice only after RunModal returned 1.
ExportChoice CExportDialog::GetChoice() const {
  ExportChoice choice;
  choice.path = exportPath_;
  choice.type = exportType_;
  choice.textureQuality = textureQuality_;
  choice.geometryQuality = geometryQuality_;
  choice.launchViewer = launchViewer_;
  choice.useCurrentOrientation = useCurrentOrientation_;
  return choice;
}
