/*
 * Asks where the masks of a set of images lie and in which format, then writes or reads one mask
 * per image. SaveMasks and LoadMasks set the direction and the images, run the dialog through
 * DoModal and then work through the images with a progress display that can be cancelled.
 * MaskPathFor derives each mask's path from the chosen folder mode, file type and folder, for the
 * list in the dialog as well as for the files. UpdateData carries the choices between members and
 * controls, and initialised_ keeps handlers quiet while the controls are being filled.
 */
#include "app/dialogs/MaskFilesDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <set>
#include <string>
#include <system_error>

#include "app/core/FileHelpers.h"
#include "app/core/Prompter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/ProgressDialog.h"
#include "app/document/ZELProjectImage.h"
#include "core/CVGProgress.h"

namespace fs = std::filesystem;

namespace {

// Absolute, with links and dot segments resolved as far as the path exists.
fs::path Canonical(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  // If the path cannot be resolved, the dot segments are still removed from its text, so that it
  // can be compared.
  return ec ? absolute.lexically_normal() : canonical;
}

QString ToQString(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

// The numbers are the positions in the dialog's type list: 0 is TIFF, 1 is PNG and 2 is PGM. Any
// other value falls back to "tif", so a new format needs both a list item and a case here.
std::string MaskFileExtension(int fileType) {
  switch (fileType) {
    case 1:
      return "png";
    case 2:
      return "pgm";
    default:
      return "tif";
  }
}

// For /photos/a.jpg and file type 1 the mask is /photos/a.png, or /masks/a.png when folderMode is
// 1 and the folder is /masks. Links are resolved first, so a mask goes beside the file a link
// points to.
fs::path MaskPathFor(const fs::path& filePath, const std::string& displayName, const MaskFileChoice& choice) {
  const std::string extension = MaskFileExtension(choice.fileType);
  if (!filePath.empty()) {
    const fs::path mask = ReplaceExtension(Canonical(filePath), extension);
    return choice.folderMode == 1 ? MovePathToFolder(mask, choice.folder) : mask;
  }
  // An image without a file has no folder of its own, so the chosen folder is used in either mode.
  // The extension is appended, not exchanged: "frame.01" becomes "frame.01.png".
  return MovePathToFolder(fs::path(displayName + "." + extension), choice.folder);
}

// True when a mask would land on an input file or two masks would share one path. In a single
// folder, /x/a.jpg and /y/a.jpg both give a.png, which is such a case. Both sides are made
// canonical, so different spellings of one path still match.
bool MaskPathsCollide(const std::vector<fs::path>& maskPaths, const std::vector<fs::path>& photographs) {
  std::set<fs::path> inputs;
  for (const fs::path& p : photographs)
    if (!p.empty()) inputs.insert(Canonical(p));
  std::set<fs::path> masks;
  for (const fs::path& p : maskPaths) {
    const fs::path c = Canonical(p);
    if (inputs.count(c) != 0 || !masks.insert(c).second) return true;
  }
  return false;
}

CMaskFilesDialog::CMaskFilesDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("454");
  setWindowTitle("Save or Load Masks");
  auto* layout = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName("4041");
  layout->addWidget(list_);

  auto* grid = new QGridLayout;
  type_ = new QComboBox(this);
  type_->setObjectName("4044");
  // The order of the items defines fileType and has to agree with MaskFileExtension.
  type_->addItems({"4 channels - TIFF (*.tif)", "4 channels - Portable Network Graphics (*.png)",
                   "1 channel - Portable Grey Map (*.pgm)"});
  auto* typeLabel = new QLabel("File &type:", this);
  typeLabel->setBuddy(type_);
  grid->addWidget(typeLabel, 0, 0);
  grid->addWidget(type_, 0, 1, 1, 2);
  sameFolder_ = new QRadioButton("Masks in &same folder as each image", this);
  sameFolder_->setObjectName("4045");
  singleFolder_ = new QRadioButton("Masks all in single &folder:", this);
  singleFolder_->setObjectName("4046");
  grid->addWidget(sameFolder_, 1, 0, 1, 3);
  grid->addWidget(singleFolder_, 2, 0, 1, 3);
  folderEdit_ = new QLineEdit(this);
  folderEdit_->setObjectName("4043");
  // Lets eventFilter notice when the user leaves the folder box.
  folderEdit_->installEventFilter(this);
  browse_ = new QPushButton("&Browse...", this);
  browse_->setObjectName("4040");
  grid->addWidget(folderEdit_, 3, 0, 1, 2);
  grid->addWidget(browse_, 3, 2);
  layout->addLayout(grid);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &CMaskFilesDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CMaskFilesDialog::reject);
  // The clicked signal comes from the user only, so the setChecked calls in UpdateData do not run
  // this.
  connect(sameFolder_, &QRadioButton::clicked, this, [this] {
    UpdateData(true);
    EnableFolder();
  });
  connect(singleFolder_, &QRadioButton::clicked, this, [this] {
    UpdateData(true);
    EnableFolder();
  });
  // This signal also fires when the program sets the index, so the flag is needed to ignore the
  // changes made by UpdateData.
  connect(type_, &QComboBox::currentIndexChanged, this, [this] {
    if (!initialised_) return;
    UpdateData(true);
    FillList();
    UpdateData(false);
  });
  connect(browse_, &QPushButton::clicked, this, &CMaskFilesDialog::OnBrowse);
}

fs::path CMaskFilesDialog::GetMaskPath(const CZELProjectImage& image) const {
  // The braces fill MaskFileChoice by position: folder mode, file type, folder.
  return MaskPathFor(image.GetFilePath(), image.GetDisplayName(), {folderMode, fileType, folder});
}

void CMaskFilesDialog::UpdateData(bool fromControls) {
  if (fromControls) {
    folder = folderEdit_->text().toStdString();
    folderMode = singleFolder_->isChecked() ? 1 : 0;
    // A list without a selection reports -1, which is taken as the first type.
    fileType = type_->currentIndex() < 0 ? 0 : type_->currentIndex();
    return;
  }
  // Setting the index below would otherwise start the type handler, which reads the controls back
  // and refills the list. The former value is restored, not true, because OnInitDialog calls this
  // before the dialog counts as initialised.
  const bool was = initialised_;
  initialised_ = false;
  folderEdit_->setText(ToQString(folder));
  sameFolder_->setChecked(folderMode != 1);
  singleFolder_->setChecked(folderMode == 1);
  type_->setCurrentIndex(fileType);
  initialised_ = was;
}

// Works from the members, so they have to be current before the call. A " *" marks a mask file
// that already exists.
void CMaskFilesDialog::FillList() {
  list_->clear();
  for (const CZELProjectImage* image : images) {
    const fs::path path = GetMaskPath(*image);
    std::string line = GetPathFileName(path);
    if (FileExists(path)) line += " *";
    list_->addItem(QString::fromStdString(line));
  }
}

// Goes by folderMode, so the radio handlers call UpdateData(true) first.
void CMaskFilesDialog::EnableFolder() {
  folderEdit_->setVisible(true);
  browse_->setVisible(true);
  folderEdit_->setEnabled(folderMode == 1);
  browse_->setEnabled(folderMode == 1);
}

// Fills in the folder of the first image only while none is set, so an earlier choice is kept.
void CMaskFilesDialog::DefaultFolder() {
  if (!folder.empty() || images.empty()) return;
  const fs::path first = images.front()->GetFilePath();
  if (!first.empty()) folder = GetPathFolder(Canonical(first));
}

// The folder must be known before the list is built from it. The flag is set last, once the
// controls are filled.
void CMaskFilesDialog::OnInitDialog() {
  DefaultFolder();
  FillList();
  UpdateData(false);
  EnableFolder();
  setWindowTitle(QString::fromStdString(LoadString(saving ? 30527 : 30528)));
  initialised_ = true;
}

// DoModal clears the flag, so each run is set up at its first show; a later show in the same run
// keeps what the user entered.
void CMaskFilesDialog::showEvent(QShowEvent* event) {
  if (!initialised_) OnInitDialog();
  QDialog::showEvent(event);
}

// A typed folder takes effect when the box loses the focus. The event is passed on so that the
// edit still handles it.
bool CMaskFilesDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == folderEdit_ && event->type() == QEvent::FocusOut && initialised_) {
    UpdateData(true);
    FillList();
    UpdateData(false);
  }
  return QDialog::eventFilter(watched, event);
}

void CMaskFilesDialog::OnBrowse() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, QString::fromStdString(LoadString(30526)), ToQString(folder));
  // An empty string means the folder choice was cancelled, and the former folder stays.
  if (!chosen.isEmpty()) folder = chosen.toStdString();
  FillList();
  UpdateData(false);
}

void CMaskFilesDialog::accept() {
  // Takes the text of the folder box even if the box still has the focus and its FocusOut has not
  // come.
  UpdateData(true);
  QDialog::accept();
}

// Runs through the program's prompter, which gets the direction, folder mode and file type as
// numbers and the folder as text.
int CMaskFilesDialog::DoModal() {
  DefaultFolder();
  initialised_ = false;
  DialogValues values{{saving ? 1 : 0, folderMode, fileType}, {folder.string()}};
  const DialogValues sent = values;
  const int result = CZELApp::Prompter().RunModalDialog(kDialogMaskFiles, *this, values);
  // The dialog writes its choices straight into the members and leaves values alone. Only values
  // that differ from those sent are copied back; copying them regardless would undo what the user
  // entered.
  if (values.numbers != sent.numbers || values.texts != sent.texts) {
    if (values.numbers.size() > 2) {
      folderMode = values.numbers[1];
      fileType = values.numbers[2];
    }
    if (!values.texts.empty()) folder = values.texts[0];
  }
  return result;
}

// Collects the files of all the engine's images, not just those whose masks are listed: the
// images, their silhouettes and, where the path differs, the originals behind them. Without an
// image or an engine the list is empty, and the collision check then compares the masks only with
// each other.
std::vector<fs::path> CMaskFilesDialog::ProjectPhotographs() const {
  std::vector<fs::path> paths;
  if (images.empty() || images.front()->GetEngine() == nullptr) return paths;
  const ZEL& engine = *images.front()->GetEngine();
  for (int i = 0; i < engine.GetImageCount(); ++i) {
    for (const CVGString& p : {engine.GetImagePath(i), engine.GetSilhouettePath(i)}) {
      const std::string text = TextOf(p);
      if (text.empty()) continue;
      paths.emplace_back(text);
      const CVGString original = engine.GetOriginalImagePath(p);
      if (original.CStr() != nullptr && text != original.CStr()) paths.emplace_back(original.CStr());
    }
  }
  return paths;
}

bool CMaskFilesDialog::SaveMasks(const std::vector<CZELProjectImage*>& list) {
  saving = true;
  images = list;
  // Asks again until no paths collide. The members keep their values, so the dialog returns with
  // the last choice, and nothing is written before this loop ends.
  for (;;) {
    if (DoModal() != 1) return false;
    std::vector<fs::path> maskPaths;
    for (const CZELProjectImage* image : images) maskPaths.push_back(GetMaskPath(*image));
    if (!MaskPathsCollide(maskPaths, ProjectPhotographs())) break;
    CZELApp::ShowInfo(33007, 30020);
  }
  CVGProgressManager& manager = CVGProgressManager::Instance();
  CProgressDialogObserver observer(30020, 0);
  observer.Dialog().Show(100);
  manager.AddObserver(&observer, 0);
  {
    const int n = static_cast<int>(images.size());
    CVGIterativeProgressReporter reporter(n, "Saving masks");
    for (int i = 0; i < n; ++i) {
      // The percentage counts finished images: with three images it goes 0, 33, 66. An empty list
      // never gets here, so there is no division by zero.
      reporter.SetPercent(static_cast<float>(i * 100 / n));
      // Tested before each file, so a cancel leaves the masks already written in place.
      if (manager.IsCancelled()) break;
      const fs::path path = GetMaskPath(*images[static_cast<std::size_t>(i)]);
      std::string failure;
      // A failure is reported with its path and the loop goes on to the next image.
      if (!images[static_cast<std::size_t>(i)]->SaveMask(path, &failure))
        CZELApp::ShowError(35020, 30020, path.string(), failure);
    }
  }
  return manager.IsCancelled();
}

bool CMaskFilesDialog::LoadMasks(const std::vector<CZELProjectImage*>& list) {
  saving = false;
  images = list;
  if (DoModal() != 1) return false;
  CVGProgressManager& manager = CVGProgressManager::Instance();
  CProgressDialogObserver observer(30021, 0);
  observer.Dialog().Show(100);
  manager.AddObserver(&observer, 0);
  int loaded = 0;
  const int n = static_cast<int>(images.size());
  {
    CVGIterativeProgressReporter reporter(n, "Loading masks");
    // Switched off again after the loop. The loop is left only by break, never by return; a return
    // added here would leave messages quiet for the rest of the program.
    CZELApp::SetQuietMessages(true);
    for (int i = 0; i < n; ++i) {
      reporter.SetPercent(static_cast<float>(i * 100 / n));
      if (manager.IsCancelled()) break;
      const fs::path path = GetMaskPath(*images[static_cast<std::size_t>(i)]);
      // A missing mask is no error by itself; it only goes into the count reported at the end.
      if (!FileExists(path)) continue;
      std::string failure;
      if (images[static_cast<std::size_t>(i)]->LoadMask(path, &failure))
        ++loaded;
      else
        CZELApp::ShowError(35021, 30021, path.string(), failure);
    }
    CZELApp::SetQuietMessages(false);
  }
  // With five images, one mask missing and one failing to load, loaded is 3 and the message gets
  // 2.
  if (loaded != n) CZELApp::ShowInfo(35038, 30021, std::to_string(n - loaded));
  return manager.IsCancelled();
}
