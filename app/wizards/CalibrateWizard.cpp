// The lens calibration wizard and its four pages.

#include "app/wizards/CalibrateWizard.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "app/core/CommandRouter.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/StagePageControls.h"
#include "app/wizards/WizardPictures.h"
#include "cameras/ZELCalibrationData.h"
#include "core/Trace.h"
#include "engine/ZEL.h"

namespace {

// Leads the user from choosing a task, through printing a grid and loading photographs, to a
// calibration run and a preview of its result. The pages reach the document through the wizard
// that owns them. Loading photographs clears the processing page's done and failed flags and posts
// Next; the processing page, entered with done false, posts another Next that starts the run. The
// new calibration stays staged until the wizard closes: OnClosed applies it unless the close
// counts as a cancel, which is why the task page ends its two short paths with Cancel. The opener
// keeps the document's lens-wizard flag set for the whole modal run.
constexpr int kCalibratePrintMatCommand = 40007;
// The pictures' boxes; the preview's size is the smaller side of the left one.
constexpr int kCalibratePreviewWidth = 240;
constexpr int kCalibratePreviewHeight = 180;

// The object name is the control's number as text; OnInitDialog finds 5021 and 5022 again by it.
// Auto-default is switched off because a push button in a dialog otherwise becomes the one Enter
// presses.
QPushButton* CalibratePageButton(const char* text, const char* id, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(id);
  button->setAutoDefault(false);
  return button;
}

// 803: the printed grid of dots on its sheet; 804: a zoom lens with its
// ring at the wide end.
QPixmap CalibratePicture(int id) {
  QPixmap picture(96, 72);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // Any id other than 803 draws the lens.
  if (id == 803) {
    painter.setPen(QPen(QColor(90, 90, 90), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(6.5, 4.5, 83, 63));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Twelve columns and eight rows: the last dot is centred at x = 12.5 + 11 * 6.5 = 84 and y =
    // 10.5 + 7 * 7.3 = 61.6. With the radius of 1.8 it ends at 85.8 and 63.4, inside the sheet's
    // edges at 89.5 and 67.5.
    for (int row = 0; row < 8; ++row)
      for (int column = 0; column < 12; ++column)
        painter.drawEllipse(QPointF(12.5 + column * 6.5, 10.5 + row * 7.3), 1.8, 1.8);
  } else {
    painter.setPen(QPen(QColor(40, 40, 40), 1.5));
    painter.setBrush(QColor(70, 70, 70));
    painter.drawRoundedRect(QRectF(8, 22, 34, 30), 4, 4);
    painter.setBrush(QColor(110, 110, 110));
    painter.drawRect(QRectF(42, 26, 20, 22));
    painter.drawRect(QRectF(62, 28, 22, 18));
    painter.setBrush(QColor(180, 200, 230));
    painter.drawEllipse(QRectF(80, 29, 8, 16));
    painter.setPen(QPen(QColor(200, 60, 40), 2));
    painter.drawLine(QPointF(46, 18), QPointF(80, 18));
    painter.drawLine(QPointF(46, 18), QPointF(51, 14));
    painter.drawLine(QPointF(46, 18), QPointF(51, 22));
  }
  return picture;
}

QImage CalibratePreviewImage(const ZELPrivateData::RGBImage& image) {
  const int width = image.Width();
  const int height = image.Height();
  QImage out(width, height, QImage::Format_RGB888);
  // Copied line by line through scanLine because QImage pads each line to a multiple of four
  // bytes: five RGB888 pixels take 15 bytes in a line of 16. One copy of the whole block would
  // slant the picture.
  for (int y = 0; y < height; ++y) {
    const auto* row = image.ConstRow(y);
    uchar* line = out.scanLine(y);
    for (int x = 0; x < width; ++x) {
      line[3 * x] = static_cast<uchar>(row[x].r);
      line[3 * x + 1] = static_cast<uchar>(row[x].g);
      line[3 * x + 2] = static_cast<uchar>(row[x].b);
    }
  }
  return out;
}

// The file name of the calibration photograph at index, when it names one.
std::string CalibratePhotoName(ZEL& engine, int index) {
  const auto& photographs = engine.Calibration().CalibrationImages();
  // The index may lie outside the list here: OnPrevious can leave -1, and a preview that threw may
  // not have corrected it. Such an index gives an empty name.
  if (index < 0 || index >= static_cast<int>(photographs.size())) return {};
  const std::string path = photographs[static_cast<std::size_t>(index)].CStr();
  // Both separators count, so "a/b\c.jpg" gives "c.jpg"; a path without either is returned whole.
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// ---- task page

CZELCalibrateTaskPage::CZELCalibrateTaskPage(CZELCalibrateWizard& wizard)
    : CWizardPage(CZELCalibrateWizard::kTaskPage, 30531, 30532), owner_(wizard) {
  auto* fresh = new QRadioButton("&New calibration", this);
  fresh->setObjectName("5006");
  auto* load = new QRadioButton("&Load existing calibration settings", this);
  load->setObjectName("5007");
  auto* ignore = new QRadioButton("&Ignore lens distortion", this);
  ignore->setObjectName("5008");
  choice_ = new QButtonGroup(this);
  // These ids are the values of task that OnWizardNext switches on, so the two must change
  // together.
  choice_->addButton(fresh, 0);
  choice_->addButton(load, 1);
  choice_->addButton(ignore, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fresh);
  layout->addWidget(load);
  layout->addWidget(ignore);
  layout->addStretch(1);
}

bool CZELCalibrateTaskPage::OnSetActive() {
  if (CWizard* wizard = GetWizard()) wizard->UpdateButtons(this, false, true, false);
  return CWizardPage::OnSetActive();
}

bool CZELCalibrateTaskPage::DoDataExchange(bool save) {
  if (!save) {
    if (QAbstractButton* button = choice_->button(task)) button->setChecked(true);
    return true;
  }
  // checkedId is -1 when no button is checked; that becomes 0, a new calibration.
  task = std::max(choice_->checkedId(), 0);
  return true;
}

int CZELCalibrateTaskPage::OnWizardNext() {
  // Reads the buttons first, so the switch acts on the present choice and not on the value task
  // had when the page was filled.
  DoDataExchange(true);
  CZELDoc& document = owner_.Document();
  // Only a new calibration goes on to the next page. The other two act on the document at once and
  // then close the wizard; the -1 after the press asks for no further page.
  switch (task) {
    case 0:
      return CWizardPage::OnWizardNext();
    case 1:
      // A file that could not be read keeps the page.
      if (!document.LoadLensCalibration()) return -1;
      break;
    default:
      document.DeleteCorrectedImages();
      break;
  }
  // Ends without applying the calibration the wizard has staged.
  owner_.PressButton(CWizard::kCancel);
  return -1;
}

// ---- print and load page

CZELCalibrateLoadPage::CZELCalibrateLoadPage(CZELCalibrateWizard& wizard)
    : CWizardPage(CZELCalibrateWizard::kLoadPage, 30533, 0), owner_(wizard) {
  QPushButton* print = CalibratePageButton("1. &Print calibration grid", "5009", this);
  connect(print, &QPushButton::clicked, this, [this] { OnPrint(); });
  auto* zoomAdvice = StagePageText(
      "2. Photograph the grid three times from different angles, so that it fills most of each picture. "
      "With a zoom lens, take three photographs at each zoom setting you will use; the camera records the "
      "setting with each photograph.",
      "5034", this);
  auto* fixedZoom = StagePageText(
      "2. Photograph the grid once or twice from different angles, so that it fills most of each picture, "
      "without changing the zoom. Use the same zoom for the photographs of your object.",
      "5035", this);
  auto* zoomPicture = new QLabel(this);
  zoomPicture->setObjectName("5036");
  zoomPicture->setPixmap(CalibratePicture(804));
  auto* gridPicture = new QLabel(this);
  gridPicture->setObjectName("803");
  gridPicture->setPixmap(CalibratePicture(803));
  QPushButton* load = CalibratePageButton("3. &Load photos", "5010", this);
  connect(load, &QPushButton::clicked, this, [this] { OnLoadPhotos(); });

  auto* grid = new QGridLayout(this);
  grid->addWidget(print, 0, 0, Qt::AlignLeft);
  grid->addWidget(gridPicture, 0, 1, Qt::AlignRight);
  grid->addWidget(zoomAdvice, 1, 0);
  grid->addWidget(fixedZoom, 2, 0);
  grid->addWidget(zoomPicture, 1, 1, Qt::AlignRight);
  grid->addWidget(load, 3, 0, Qt::AlignLeft);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(4, 1);
}

bool CZELCalibrateLoadPage::OnSetActive() {
  // photosLoaded outlives a visit to the page, so coming back from a later page leaves Next usable
  // with the photographs already loaded.
  if (CWizard* wizard = GetWizard()) wizard->UpdateButtons(this, true, photosLoaded, false);
  const bool exif = owner_.ExifFlag();
  // The two versions of step 2 exclude each other: with camera data the zoom advice and its
  // picture show, without it the fixed-zoom text does.
  ShowControl(5034, true, exif);
  ShowControl(5036, true, exif);
  ShowControl(5035, true, !exif);
  return CWizardPage::OnSetActive();
}

// Sends only the general print command. It is the flag set by the wizard's opener that makes the
// document choose the lens grid, so the command depends on that flag still being set.
void CZELCalibrateLoadPage::OnPrint() {
  // The document prints the lens grid while this wizard runs.
  PostCommand(kCalibratePrintMatCommand);
}

void CZELCalibrateLoadPage::OnLoadPhotos() {
  // When loading gives nothing the page stays as it was: an earlier successful load keeps Next
  // enabled, and no run is restarted.
  if (!owner_.Document().CalibrateLens(true)) return;
  photosLoaded = true;
  // Next is enabled before RestartProcessing posts its press of that same button.
  if (CWizard* wizard = GetWizard()) wizard->UpdateButtons(this, true, true, false);
  owner_.RestartProcessing();
}

// ---- processing page

CZELCalibrateProcessPage::CZELCalibrateProcessPage(CZELCalibrateWizard& wizard)
    : CDualWizardPage(CZELCalibrateWizard::kProcessPage, 30536, 30537), owner_(wizard) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ProgressControls());
  layout->addStretch(1);
}

// Also called by Update for each progress report, so the failed state has to be applied again each
// time after the shared controls have been set.
void CZELCalibrateProcessPage::UpdateControls() {
  UpdateProgressControls(true, false);
  // Nothing runs after a failure: no busy sign.
  if (failed) ShowControl(1406, false, false);
}

int CZELCalibrateProcessPage::GetStatusStringId() {
  if (failed) return 35041;
  return CDualWizardPage::GetStatusStringId();
}

int CZELCalibrateProcessPage::SubtitleId() const { return failed ? 0 : CDualWizardPage::SubtitleId(); }

void CZELCalibrateProcessPage::ShowFailure() {
  // Set before the calls below, because UpdateControls, GetStatusStringId and SubtitleId all
  // choose what to show by this flag.
  failed = true;
  SetProgress(0);
  UpdateControls();
  CWizard* wizard = GetWizard();
  if (wizard && wizard->GetActivePage() == this) wizard->UpdateHeader();
}

bool CZELCalibrateProcessPage::OnSetActive() {
  UpdateControls();
  if (CWizard* wizard = GetWizard()) wizard->UpdateButtons(this, true, done && !failed, false);
  const bool shown = CWizardPage::OnSetActive();
  // Not run yet for these photographs: it starts by itself.
  if (!done)
    PostPageCall(this, [this] {
      // Looked up again when the posted call runs: the user may have gone to another page
      // meanwhile, and Next would then act on that page.
      CWizard* wizard = GetWizard();
      if (wizard && wizard->GetActivePage() == this) wizard->PressButton(CWizard::kNext);
    });
  return shown;
}

// Serves both as the start of the run and as the way onward. A success sets done and returns the
// results page; a later Next goes straight on. A failure sets done and failed, so Next is refused
// until new photographs clear both. A cancelled run leaves done false, so the next press, or the
// next visit to the page, starts it afresh.
int CZELCalibrateProcessPage::OnWizardNext() {
  if (done) return failed ? -1 : CWizardProgressPage::OnWizardNext();
  // The run pumps waiting events, so a second press of Next can arrive inside StartProcessing; it
  // must not start a nested run.
  if (IsProcessing()) return -1;
  failed = false;
  // Cleared here because ProcessStep sets it only when the document returns an outcome. After an
  // exception it stays false, and the run counts as failed instead of cancelled.
  cancelled_ = false;
  const bool calibrated = StartProcessing();
  // A cancelled run changed nothing and said nothing: Next runs it again.
  done = !cancelled_;
  // The document shows a failure before its message; a step that ended by
  // an exception the document let through fails the same way here.
  if (!calibrated && !failed && !cancelled_) ShowFailure();
  // A Back pressed while the step ran has left the page already.
  CWizard* wizard = GetWizard();
  if (!wizard || wizard->GetActivePage() != this) return -1;
  if (cancelled_) {
    SetProgress(0);
    wizard->UpdateButtons(this, true, true, false);
    return -1;
  }
  if (failed) {
    // Nothing to verify or apply: other photographs, or Close.
    wizard->UpdateButtons(this, true, false, false);
    return -1;
  }
  return CZELCalibrateWizard::kResultsPage;
}

// Goes straight to the progress page's handling, past the dual page's layer, since this page has
// no settings mode to return to.
int CZELCalibrateProcessPage::OnWizardBack() { return CWizardProgressPage::OnWizardBack(); }

// StartProcessing calls ProcessStep directly; this override fills the abstract method. The base
// ProcessStep calls Process, so removing the override below would make the two call each other
// without end.
bool CZELCalibrateProcessPage::Process() { return ProcessStep().IsDone(); }

CStepOutcome CZELCalibrateProcessPage::ProcessStep() {
  // The callback lets the document switch the page to its failed look before it shows its message.
  // OnWizardNext calls ShowFailure itself only if this has not happened.
  const CStepOutcome outcome = owner_.Document().CalibrateLensStep([this] { ShowFailure(); });
  cancelled_ = outcome.IsCancelled();
  return outcome;
}

// ---- results page

CZELCalibrateResultsPage::CZELCalibrateResultsPage(CZELCalibrateWizard& wizard)
    : CWizardPage(CZELCalibrateWizard::kResultsPage, 30534, 30535), owner_(wizard) {
  photo_ = new QLabel(this);
  photo_->setObjectName("5030");
  corrected_ = new QLabel(this);
  corrected_->setObjectName("5029");
  for (QLabel* picture : {photo_, corrected_}) {
    picture->setFixedSize(kCalibratePreviewWidth, kCalibratePreviewHeight);
    picture->setAlignment(Qt::AlignCenter);
    picture->setFrameShape(QFrame::StyledPanel);
  }
  auto* correctedLabel = new QLabel("corrected image", this);
  name_ = new QLabel(this);
  name_->setObjectName("5023");
  QPushButton* previous = CalibratePageButton("", "5021", this);
  QPushButton* next = CalibratePageButton("", "5022", this);
  QPushButton* save = CalibratePageButton("Save", "5033", this);
  connect(previous, &QPushButton::clicked, this, [this] { OnPrevious(); });
  connect(next, &QPushButton::clicked, this, [this] { OnNext(); });
  connect(save, &QPushButton::clicked, this, [this] { OnSave(); });

  auto* grid = new QGridLayout(this);
  grid->addWidget(correctedLabel, 0, 1);
  grid->addWidget(photo_, 1, 0);
  grid->addWidget(corrected_, 1, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(previous);
  row->addWidget(name_, 1);
  row->addWidget(next);
  row->addStretch(1);
  row->addWidget(save);
  grid->addLayout(row, 2, 0, 1, 2);
  grid->setRowStretch(3, 1);
}

void CZELCalibrateResultsPage::OnInitDialog() {
  if (auto* previous = findChild<QPushButton*>("5021")) previous->setIcon(WizardIcon(509, 1));
  if (auto* next = findChild<QPushButton*>("5022")) next->setIcon(WizardIcon(509, 2));
}

bool CZELCalibrateResultsPage::OnSetActive() {
  if (CWizard* wizard = GetWizard()) wizard->SetWizardButtons(CWizard::kFlagBack | CWizard::kFlagFinish);
  UpdatePreview();
  return CWizardPage::OnSetActive();
}

void CZELCalibrateResultsPage::OnPrevious() {
  // May step to -1, and OnNext may step past the last photograph. UpdatePreview hands the index on
  // to be wrapped: with three photographs, Previous at 0 gives -1, which comes back as 2.
  --photoIndex;
  UpdatePreview();
}

void CZELCalibrateResultsPage::OnNext() {
  ++photoIndex;
  UpdatePreview();
}

// Writes the calibration out but does not apply it; that still takes Finish.
void CZELCalibrateResultsPage::OnSave() { owner_.Document().SaveLensCalibration(); }

void CZELCalibrateResultsPage::UpdatePreview() {
  // The boxes are fixed at 240 by 180, so the size asked for is 180 and the picture fits whichever
  // way round it is.
  const int size = std::min(photo_->width(), photo_->height());
  Trace("PREVIEW WINDOW %d by %d", photo_->width(), photo_->height());
  CZELDoc& document = owner_.Document();
  ZELPrivateData::RGBImage preview;
  ZELPrivateData::RGBImage corrected;
  try {
    // The engine brings the index into range; the page keeps it.
    const std::string name = document.CorrectCalibrationImage(photoIndex, size, preview, corrected);
    Trace("DIB size is %d by %d", preview.Width(), preview.Height());
    name_->setText(QString::fromStdString(name));
    photo_->setPixmap(QPixmap::fromImage(CalibratePreviewImage(preview)));
    corrected_->setPixmap(QPixmap::fromImage(CalibratePreviewImage(corrected)));
  } catch (const std::exception& e) {
    // An unreadable photograph, none at all or a box too small: the
    // pictures stay empty and the page usable.
    photo_->clear();
    corrected_->clear();
    // The name returned by the document is lost with the exception, so it is looked up from the
    // list; it still tells the user which photograph could not be shown.
    name_->setText(QString::fromStdString(CalibratePhotoName(document.GetEngine(), photoIndex)));
    Trace("no calibration preview: %s", e.what());
  }
  update();
}

// ---- the wizard

CZELCalibrateWizard::CZELCalibrateWizard(CZELDoc& document, bool exifFlag)
    : document_(document), exifFlag_(exifFlag), task_(*this), load_(*this), process_(*this), results_(*this) {
  setWindowTitle("Lens Calibration Wizard");
  // The pages were built while the wizard itself was still under construction; their constructors
  // only store the reference. Document() and ExifFlag() become usable to them once the wizard's
  // own members are set.
  AddPage(&task_);
  AddPage(&load_);
  AddPage(&process_);
  AddPage(&results_);
}

int CZELCalibrateWizard::GetNextPage(CWizardPage* page) {
  switch (page->TemplateId()) {
    case kTaskPage:
      return kLoadPage;
    case kLoadPage:
      return kProcessPage;
    case kProcessPage:
      return kResultsPage;
    default:
      // 0 stands for no page in this direction: the results page has no next one, and in
      // GetPrevPage the task page has none before it.
      return 0;
  }
}

int CZELCalibrateWizard::GetPrevPage(CWizardPage* page) {
  switch (page->TemplateId()) {
    case kLoadPage:
      return kTaskPage;
    case kProcessPage:
      return kLoadPage;
    case kResultsPage:
      return kProcessPage;
    default:
      return 0;
  }
}

void CZELCalibrateWizard::OnClosed(bool cancelled) {
  // Applied before the base class finishes closing. A calibration that was run but closed with
  // Cancel never reaches this call.
  if (!cancelled) document_.ApplyLensCalibration();
  CWizard::OnClosed(cancelled);
}

void CZELCalibrateWizard::RestartProcessing() {
  // Both flags must be cleared before the posted press: it opens the processing page, which starts
  // by itself only while done is false. A failed left over from the last photographs would show
  // the old failure.
  process_.done = false;
  process_.failed = false;
  PostPageCall(this, [this] { PressButton(kNext); });
}

void RegisterLensWizardOpener() {
  CZELDoc::SetWizardOpener(WizardKind::LensCalibration,
                           [](CZELDoc& document, const WizardRequest& request) -> std::unique_ptr<CDocumentWizard> {
                             // A mode other than 0 means the photographs carry camera data, which
                             // selects the zoom advice on the load page.
                             auto wizard = std::make_unique<CZELCalibrateWizard>(document, request.mode != 0);
                             // The grid is the figure to print until the run ends, whichever way.
                             struct LensWizardRun {
                               CZELDoc& document;
                               explicit LensWizardRun(CZELDoc& d) : document(d) { document.SetLensWizardRunning(true); }
                               ~LensWizardRun() { document.SetLensWizardRunning(false); }
                             } run(document);
                             CCommandRouter* router = CCommandRouter::Current();
                             // Without a router or a main window widget the wizard runs without a
                             // parent. With one, Qt::Dialog keeps it a window of its own instead
                             // of a child drawn inside the main window.
                             if (auto* main = router ? qobject_cast<QWidget*>(router->MainWindow()) : nullptr)
                               wizard->setParent(main, Qt::Dialog);
                             // Returns only after the wizard has closed. The run object is
                             // destroyed when the lambda is left, by return or by exception, so
                             // the flag is cleared either way.
                             wizard->RunModal();
                             return wizard;
                           });
}
