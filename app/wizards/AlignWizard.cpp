// The alignment wizard for added photographs and its optimisation page.

#include "app/wizards/AlignWizard.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "app/core/QtText.h"
#include "app/core/StringTable.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELProjectImage.h"
#include "app/wizards/StagePageControls.h"
#include "app/wizards/WizardPictures.h"
#include "engine/ZEL.h"

namespace {

constexpr int kAlignModelPage = 40042;
// The order matters: OnInitDialog uses the position in this array as the index of the button's
// picture.
constexpr int kAlignNavigationIds[] = {CZELAlignWizard::kFirst, CZELAlignWizard::kPrevious, CZELAlignWizard::kNext,
                                  CZELAlignWizard::kLast};

QPushButton* AlignPageButton(const char* text, const char* id, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(id);
  // A push button in a QDialog is auto-default, so Enter could otherwise press it.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// ---- CZELAlignOptimisePage

CZELAlignOptimisePage::CZELAlignOptimisePage(CZELAlignWizard& wizard)
    : CThreadedWizardPage(432, 30504, 30505), owner_(wizard) {
  // The image caption and the navigation buttons stay hidden: the image
  // list chooses the photograph.
  caption_ = new QLabel(this);
  caption_->setObjectName("4512");
  caption_->hide();
  auto* navigation = new QHBoxLayout;
  navigation->addWidget(caption_, 1);
  for (int id : kAlignNavigationIds) {
    auto* button = new QPushButton(this);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    button->hide();
    // The id is captured by value because the loop variable is gone when the button is clicked.
    connect(button, &QPushButton::clicked, this, [this, id] {
      owner_.GoTo(id);
      Refresh();
    });
    navigation->addWidget(button);
  }

  auto* intro = StagePageText("select the most applicable option...", "4524", this);
  auto* tooBig = new QRadioButton("&new silhouette is too big (overestimate)", this);
  tooBig->setObjectName("4528");
  auto* both = new QRadioButton("&both fairly accurate", this);
  both->setObjectName("4529");
  auto* geometryTooBig = new QRadioButton("&current geometry too big (overestimate)", this);
  geometryTooBig->setObjectName("4530");
  choice_ = new QButtonGroup(this);
  // The group ids 0 to 2 are the values of trust and the cases of SilhouetteWeight, so all three
  // places must change together.
  choice_->addButton(tooBig, 0);
  choice_->addButton(both, 1);
  choice_->addButton(geometryTooBig, 2);

  auto* group = new QGroupBox("Optimize Alignment", this);
  group->setObjectName("4525");
  QPushButton* start = AlignPageButton("&Start", "4520", group);
  QPushButton* stop = AlignPageButton("&Stop", "4526", group);
  QPushButton* stopping = AlignPageButton("Stopping...", "4527", group);
  connect(start, &QPushButton::clicked, this, [this] { OnStart(); });
  connect(stop, &QPushButton::clicked, this, [this] { OnStop(); });
  // Start, Stop and "Stopping..." share one place; one of them shows.
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start);
  buttons->addWidget(stop);
  buttons->addWidget(stopping);
  buttons->addStretch(1);
  auto* box = new QVBoxLayout(group);
  box->addLayout(buttons);
  box->addWidget(ProgressControls());

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(navigation);
  layout->addWidget(intro);
  layout->addWidget(tooBig);
  layout->addWidget(both);
  layout->addWidget(geometryTooBig);
  layout->addWidget(group);
  layout->addStretch(1);
}

// The worker must end here, not in the base destructor: DoWork uses weight_ and outcome_, which
// are destroyed before the base class part is.
CZELAlignOptimisePage::~CZELAlignOptimisePage() { StopWorker(); }

// Any value other than 0 and 2 gets the neutral weight 1.0, so an unexpected choice favours
// neither side.
float CZELAlignOptimisePage::SilhouetteWeight(int choice) {
  switch (choice) {
    case 0:
      return 0.1f;
    case 2:
      return 100.0f;
    default:
      return 1.0f;
  }
}

void CZELAlignOptimisePage::OnInitDialog() {
  CThreadedWizardPage::OnInitDialog();
  for (int i = 0; i < 4; ++i)
    if (auto* button = findChild<QPushButton*>(QString::number(kAlignNavigationIds[i])))
      button->setIcon(WizardIcon(509, i));
}

bool CZELAlignOptimisePage::OnSetActive() {
  Refresh();
  // After Create no image is current, so the first activation shows image 0. A later one shows the
  // current image again without accepting its alignment, because the target equals current_.
  owner_.GoTo(CZELAlignWizard::kCurrent);
  if (CWizard* wizard = GetWizard()) {
    // Only Finish, which reads "Accept", and Cancel.
    wizard->SetWizardButtons(CWizard::kFlagFinish);
    if (auto* finish = wizard->findChild<QPushButton*>("12325")) finish->setText(Q(LoadString(30108)));
    if (auto* back = wizard->findChild<QPushButton*>("12323")) back->hide();
  }
  return true;
}

bool CZELAlignOptimisePage::OnKillActive() {
  owner_.Document().SetBusyState(kBusyWizard);
  return CThreadedWizardPage::OnKillActive();
}

bool CZELAlignOptimisePage::DoDataExchange(bool save) {
  if (!save) {
    caption_->setText(Q(caption));
    // The group returns null for an id it does not hold; the radio buttons then stay as they are.
    if (QAbstractButton* button = choice_->button(trust)) button->setChecked(true);
    return true;
  }
  const int checked = choice_->checkedId();
  // checkedId() is -1 when no radio button is checked, which counts as the middle choice.
  trust = checked < 0 ? 1 : checked;
  return true;
}

void CZELAlignOptimisePage::Refresh() {
  for (int id : kAlignNavigationIds) ShowControl(id, owner_.CanGoTo(id), false);
  UpdateControls();
  DoDataExchange(false);
}

// Shows one of three buttons: Start when idle, Stop while the worker runs, and the disabled
// "Stopping..." once a button is pending. Since stopping implies processing, the three conditions
// exclude each other. The options are locked during a run because the weight was taken from them
// at its start.
void CZELAlignOptimisePage::UpdateControls() {
  const bool processing = IsProcessing();
  const bool stopping = processing && PendingButton() != kNoButtonPending;
  ShowControl(4527, false, stopping);
  ShowControl(4526, maskAvailable, processing && !stopping);
  ShowControl(4520, maskAvailable, !processing);
  for (int id : {4524, 4528, 4529, 4530}) ShowControl(id, maskAvailable && !processing, true);
  UpdateProgressControls(true, false);
}

void CZELAlignOptimisePage::OnStart() {
  if (!maskAvailable || IsProcessing()) return;
  ResetProgress();
  CZELDoc& document = owner_.Document();
  document.SetBusyState(kBusyOptimising);
  // Reads the radio buttons into trust before StartProcessing turns it into the weight.
  DoDataExchange(true);
  // No worker means no OnWorkerFinished, so the busy state has to be put back here.
  if (!StartProcessing()) {
    document.SetBusyState(kBusyWizard);
    UpdateControls();
  }
}

void CZELAlignOptimisePage::OnStop() { QueryStop(CWizard::kHelp); }

// Prepares the worker's input and result before the thread exists, then starts it. Each
// MergeImagesBegin is paired with one MergeImagesFinished that gets the same held-back list: here
// when the start fails, otherwise in OnWorkerFinished.
bool CZELAlignOptimisePage::StartProcessing() {
  CZELDoc& document = owner_.Document();
  weight_ = SilhouetteWeight(trust);
  outcome_ = {};
  // The other top views, and this one when it has no mask, sit out the step.
  heldBack_ = document.MergeImagesBegin(owner_.CurrentImage());
  if (CThreadedWizardPage::StartProcessing()) return true;
  document.MergeImagesFinished(CWorkerOutcome::Cancelled(), heldBack_);
  heldBack_.clear();
  return false;
}

bool CZELAlignOptimisePage::DoWork() {
  // Leaves the full outcome in the member for OnWorkerFinished, since the return value carries
  // only success or failure.
  outcome_ = owner_.Document().MergeImagesWork(weight_);
  // The document settles the step's outcome (OnWorkerFinished); a failed or
  // stopped alignment leaves the page usable for another start.
  return outcome_.ok;
}

void CZELAlignOptimisePage::SetProgress(int percent) {
  CThreadedWizardPage::SetProgress(percent);
  // The model view follows the alignment as it moves.
  owner_.Document().UpdateAllViews(nullptr, kHintCamerasMoved, nullptr);
}

// A false result alone does not tell an exception from an alignment that reported failure, as
// DoWork returns false for both. Only a non-empty WorkerFailure() replaces the stored outcome.
void CZELAlignOptimisePage::OnWorkerFinished(bool result) {
  CZELDoc& document = owner_.Document();
  // A worker that ended by an exception of its own is a failure with its
  // words; otherwise the page's outcome is the one the document settled.
  if (!result && !WorkerFailure().empty()) outcome_ = {false, 0, WorkerFailure()};
  // The page reports what the document returns here, which may differ from the worker's own
  // outcome.
  const CStepOutcome settled = document.MergeImagesFinished(outcome_, heldBack_);
  heldBack_.clear();
  OnProcessingFinished(settled);
  document.SetBusyState(kBusyWizard);
}

// ---- CZELAlignWizard

CZELAlignWizard::CZELAlignWizard(CZELDoc& document) : document_(document), page_(*this) {
  SetCloseLabel(false);
  AddPage(&page_);
}

// Covers a wizard destroyed without OnClosed: the document would otherwise keep a callback that
// points to this object.
CZELAlignWizard::~CZELAlignWizard() { ReleaseShower(); }

// The flag makes a second call harmless. Without it the destructor, running after OnClosed, would
// clear a callback that someone else had set in the meantime.
void CZELAlignWizard::ReleaseShower() {
  if (!showerSet_) return;
  showerSet_ = false;
  document_.SetAlignmentImageShower({});
}

// Null is a normal state: current_ equals the list's size between Create and the first image
// shown, and again during OnClosed.
CZELProjectImage* CZELAlignWizard::CurrentImage() const {
  if (current_ < 0 || current_ >= static_cast<int>(images_.size())) return nullptr;
  return images_[static_cast<std::size_t>(current_)];
}

bool CZELAlignWizard::Create(const std::vector<CZELProjectImage*>& images) {
  document_.SetBusyState(kBusyWizard);
  // Must come before the filter below, which keeps only the images the engine accepts after this
  // attempt to include them.
  document_.SetImagesRejected(images, false, false);
  const ZEL& engine = document_.GetEngine();
  images_.clear();
  for (CZELProjectImage* image : images)
    if (!engine.IsImageRejected(image->GetImageIndex())) images_.push_back(image);
  // Nothing is ghosted or marked yet, but the busy state is already set; the opener resets it.
  if (images_.empty()) return false;

  for (const auto& item : document_.GetImageItems())
    item->SetGhosted(std::find(images_.begin(), images_.end(), item.get()) == images_.end());
  document_.SetImagesTopView(images_, true);
  // One past the end means no current image. With three images current_ is 3, so the first GoTo
  // shows image 0 and accepts no alignment on the way.
  current_ = static_cast<int>(images_.size());
  // Has to be in place before CWizard::Create, because current_ and the page's mask and caption
  // are updated only through this callback.
  document_.SetAlignmentImageShower([this](CZELProjectImage* image) { OnImageShown(image); });
  showerSet_ = true;
  // The page's activation shows the first image.
  if (CWizard::Create()) return true;
  // Takes back the ghosting, the top-view marks and the callback set above.
  OnClosed(true);
  return false;
}

// Works out a target within the list, accepts the alignment of the image being left, and asks the
// document to show the target. It does not set current_ itself; that follows in OnImageShown.
void CZELAlignWizard::GoTo(int command) {
  const int count = static_cast<int>(images_.size());
  if (count == 0) return;
  const bool valid = CurrentImage() != nullptr;
  int target = 0;
  switch (command) {
    case kFirst:
      target = 0;
      break;
    case kPrevious:
      // With three images and none current, min(3, 3) - 1 gives 2, the last one. From image 0 the
      // result -1 is raised to 0.
      target = std::max(std::min(current_, count) - 1, 0);
      break;
    case kNext:
      target = std::min(current_ + 1, count - 1);
      break;
    case kLast:
      target = count - 1;
      break;
    default:
      target = valid ? current_ : 0;
      break;
  }
  // Must precede the call below, since showing the target can move current_ and CurrentImage()
  // would then name the wrong image.
  if (valid && target != current_) document_.RealignImages(CurrentImage());
  document_.ShowImageInWorkspace(images_[static_cast<std::size_t>(target)], kAlignModelPage);
}

// With no current image current_ equals the count, so both directions are enabled: for three
// images, 3 is neither 0 nor 2.
bool CZELAlignWizard::CanGoTo(int command) const {
  const int count = static_cast<int>(images_.size());
  switch (command) {
    case kFirst:
    case kPrevious:
      return current_ != 0;
    case kNext:
    case kLast:
      return current_ != count - 1;
    default:
      return true;
  }
}

void CZELAlignWizard::OnImageShown(CZELProjectImage* image) {
  const int count = static_cast<int>(images_.size());
  const auto found = std::find(images_.begin(), images_.end(), image);
  // Null or an image outside the list leaves the position alone, so navigation continues from the
  // last listed image.
  if (image != nullptr && found != images_.end()) current_ = static_cast<int>(found - images_.begin());
  // Without an image there is no mask either, which disables Start and the options.
  page_.maskAvailable = image != nullptr && document_.GetEngine().HasMask(image->GetImageIndex());
  // The position is shown counting from 1: index 0 of three images gives 1 and 3.
  page_.caption = image != nullptr
                      ? FormatString(LoadString(30508), {image->GetDisplayName(), current_ + 1, count})
                      : LoadString(30509);
  page_.Refresh();
}

void CZELAlignWizard::OnClosed(bool cancelled) {
  if (CZELProjectImage* current = CurrentImage()) {
    if (!cancelled) document_.RealignImages(current);
    // Set before the view is cleared, so that no image counts as current while the document
    // reports the change.
    current_ = static_cast<int>(images_.size());
    document_.ShowImageInWorkspace(nullptr, kAlignModelPage);
  }
  for (const auto& item : document_.GetImageItems()) item->SetGhosted(false);
  // Needs the list, so it must run before images_ is cleared below.
  if (!images_.empty()) document_.SetImagesTopView(images_, false);
  const ZEL& engine = document_.GetEngine();
  std::vector<CZELProjectImage*> unsolved;
  // Goes through the whole project, not just the listed images. This also rejects again those that
  // Create included but that never got a solved camera.
  for (const auto& item : document_.GetImageItems())
    if (!engine.IsCameraSolved(item->GetImageIndex())) unsolved.push_back(item.get());
  if (!unsolved.empty()) document_.SetImagesRejected(unsolved, true, false);
  document_.SetBusyState(kBusyIdle);
  // With the list empty, a repeated call finds no current image and no top-view marks to remove.
  images_.clear();
  current_ = 0;
  // Released only after the view was cleared, so the page still hears of that change.
  ReleaseShower();
  CWizard::OnClosed(cancelled);
}

void RegisterAlignWizardOpener() {
  CZELDoc::SetWizardOpener(WizardKind::Alignment,
                           [](CZELDoc& document, const WizardRequest& request) -> std::unique_ptr<CDocumentWizard> {
                             auto wizard = std::make_unique<CZELAlignWizard>(document);
                             if (!wizard->Create(request.items)) {
                               // Nothing to align: the project is not left busy.
                               document.SetBusyState(kBusyIdle);
                               // The empty pointer tells the document that no wizard opened; the
                               // local one is destroyed on return.
                               return {};
                             }
                             return wizard;
                           });
}
