// The wizard sheet: pages, buttons, automatic mode and closing.

#include "app/wizards/Wizard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/core/StringTable.h"
#include "app/wizards/ThreadedWizardPage.h"
#include "app/wizards/WizardPictures.h"

namespace {

// Where the last wizard closed; x below -999 means no wizard has closed yet.
QPoint g_wizardSharedPosition(-1000, -1000);

QFrame* WizardSheetLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

CWizard::CWizard() {
  setWindowFlags(Qt::Dialog);
  auto* header = new QWidget(this);
  header->setObjectName("header");
  header->setAutoFillBackground(true);
  header->setBackgroundRole(QPalette::Base);
  title_ = new QLabel(header);
  title_->setObjectName("title");
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  subtitle_ = new QLabel(header);
  subtitle_->setObjectName("subtitle");
  subtitle_->setWordWrap(true);
  subtitle_->setIndent(16);
  auto* headerPicture = new QLabel(header);
  headerPicture->setObjectName("506");
  headerPicture->setPixmap(WizardPicture(506));
  auto* headerTexts = new QVBoxLayout;
  headerTexts->addWidget(title_);
  headerTexts->addWidget(subtitle_);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->addLayout(headerTexts, 1);
  headerRow->addWidget(headerPicture);

  // Pages with a header show no watermark; it stands ready for those without.
  auto* watermark = new QLabel(this);
  watermark->setObjectName("507");
  watermark->setPixmap(WizardPicture(507));
  watermark->hide();
  stack_ = new QStackedWidget(this);
  auto* body = new QHBoxLayout;
  body->addWidget(watermark);
  body->addWidget(stack_, 1);

  back_ = new QPushButton("< &Back", this);
  back_->setObjectName("12323");
  next_ = new QPushButton("&Next >", this);
  next_->setObjectName("12324");
  finish_ = new QPushButton("Finish", this);
  finish_->setObjectName("12325");
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("2");
  for (QPushButton* button : {back_, next_, finish_, cancel_}) button->setAutoDefault(false);
  next_->setDefault(true);
  connect(back_, &QPushButton::clicked, this, [this] { PressButton(kBack); });
  connect(next_, &QPushButton::clicked, this, [this] { PressButton(kNext); });
  connect(finish_, &QPushButton::clicked, this, [this] { PressButton(kFinish); });
  connect(cancel_, &QPushButton::clicked, this, [this] { PressButton(kCancel); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(back_);
  buttons->addWidget(next_);
  buttons->addWidget(finish_);
  buttons->addSpacing(8);
  buttons->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(header);
  layout->addWidget(WizardSheetLine(this));
  layout->addLayout(body, 1);
  layout->addWidget(WizardSheetLine(this));
  layout->addLayout(buttons);
  SetWizardButtons(buttonFlags_);
}

CWizard::~CWizard() {
  // Pages made on the heap go before the sheet; members have gone already.
  for (const QPointer<CWizardPage>& page : pages_)
    if (auto* threaded = dynamic_cast<CThreadedWizardPage*>(page.data())) threaded->StopWorker();
  for (const QPointer<CWizardPage>& page : pages_) delete page.data();
}

void CWizard::AddPage(CWizardPage* page) {
  page->wizard_ = this;
  pages_.emplace_back(page);
  stack_->addWidget(page);
}

int CWizard::GetPageIndex(const CWizardPage* page) const {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].data() == page) return static_cast<int>(i);
  return -1;
}

CWizardPage* CWizard::GetPage(int index) const {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  return pages_[static_cast<std::size_t>(index)].data();
}

CWizardPage* CWizard::FindPage(int templateId) const {
  for (const QPointer<CWizardPage>& page : pages_)
    if (page && page->TemplateId() == templateId) return page.data();
  return nullptr;
}

CWizardPage* CWizard::GetActivePage() const { return active_.data(); }

void CWizard::OnInitDialog() {
  if (g_wizardSharedPosition.x() < -999) {
    move(22, 22);
  } else {
    move(g_wizardSharedPosition);
  }
  if (closeLabel_) cancel_->setText(QString::fromStdString(LoadString(30305)));
  started_ = true;
}

bool CWizard::Create() {
  cancelled_ = false;
  CCommandRouter* router = CCommandRouter::Current();
  QWidget* main = router ? qobject_cast<QWidget*>(router->MainWindow()) : nullptr;
  setParent(main, Qt::Dialog);
  if (pages_.empty()) return false;
  // Opened while a modal window is up (Make All from the welcome window),
  // the wizard takes input above it, as a modal window opened from that one
  // would, for as long as that window is open; otherwise it leaves the main
  // window free.
  QWidget* below = QApplication::activeModalWidget();
  setWindowModality(below != nullptr ? Qt::ApplicationModal : Qt::NonModal);
  if (modalBelow_) modalBelow_->removeEventFilter(this);
  modalBelow_ = below;
  if (below != nullptr) {
    below->installEventFilter(this);
    connect(below, &QObject::destroyed, this, [this] { FollowWindowBelow(); });
  }
  OnInitDialog();
  ActivatePage(pages_.front().data());
  show();
  return true;
}

bool CWizard::eventFilter(QObject* watched, QEvent* event) {
  // The window below is hidden as it closes; the wizard follows once the
  // close has been handled.
  if (watched == modalBelow_.data() && event->type() == QEvent::Hide)
    QMetaObject::invokeMethod(this, [this] { FollowWindowBelow(); }, Qt::QueuedConnection);
  return QDialog::eventFilter(watched, event);
}

void CWizard::FollowWindowBelow() {
  if (modalBelow_ && modalBelow_->isVisible()) return;
  if (modalBelow_) modalBelow_->removeEventFilter(this);
  modalBelow_ = nullptr;
  if (modal_ || windowModality() == Qt::NonModal) return;
  // A window takes a new modality only while it is hidden.
  const bool shown = isVisible() && !destroying_;
  if (shown) hide();
  setWindowModality(Qt::NonModal);
  if (shown) show();
}

int CWizard::RunModal() {
  modal_ = true;
  cancelled_ = false;
  if (pages_.empty()) return QDialog::Rejected;
  OnInitDialog();
  ActivatePage(pages_.front().data());
  return exec();
}

void CWizard::ActivatePage(CWizardPage* page) {
  CWizardPage* current = active_.data();
  if (current && current != page && !current->OnKillActive()) return;
  active_ = page;
  stack_->setCurrentWidget(page);
  // The window is captioned by its page; a page without a caption keeps the
  // wizard's own, or the program's name.
  if (const QString caption = QString::fromUtf8(CWizardPage::Caption(page->TemplateId())); !caption.isEmpty())
    setWindowTitle(caption);
  else if (windowTitle().isEmpty())
    setWindowTitle(QString::fromStdString(LoadString(57344)));
  ShowHeader(*page);
  if (!page->initialised_) {
    page->initialised_ = true;
    page->OnInitDialog();
  }
  page->OnSetActive();
}

void CWizard::ShowHeader(const CWizardPage& page) {
  title_->setText(QString::fromStdString(LoadString(page.TitleId())));
  const int subtitleId = page.SubtitleId();
  subtitle_->setText(QString::fromStdString(subtitleId ? LoadString(subtitleId) : std::string()));
}

void CWizard::UpdateHeader() {
  if (CWizardPage* page = active_.data()) ShowHeader(*page);
}

void CWizard::SetWizardButtons(int flags) {
  buttonFlags_ = flags;
  const bool finishShown = (flags & (kFlagFinish | kFlagDisabledFinish)) != 0;
  back_->setEnabled((flags & kFlagBack) != 0);
  next_->setVisible(!finishShown);
  next_->setEnabled((flags & kFlagNext) != 0);
  finish_->setVisible(finishShown);
  finish_->setEnabled((flags & kFlagFinish) != 0);
}

void CWizard::UpdateButtons(CWizardPage* page, bool back, bool next, bool /*finish*/) {
  // No sheet of the program has a permanent Finish button: Finish takes
  // Next's place on the last page.
  int flags = (back ? kFlagBack : 0) | (next ? kFlagNext : 0);
  if (page->IsFirstPage()) flags &= ~kFlagBack;
  const bool last = page->IsLastPage();
  if (last) {
    flags &= ~kFlagNext;
    flags |= next ? kFlagFinish : kFlagDisabledFinish;
  }
  cancel_->setEnabled(!(last && next));
  SetWizardButtons(flags);
}

void CWizard::PressButton(int code) {
  if (code == kNext && (buttonFlags_ & kFlagFinish) && !(buttonFlags_ & kFlagNext)) code = kFinish;
  if (code == kFinish || code == kCancel) {
    PostPress(code);
  } else {
    DoPress(code);
  }
}

void CWizard::PostPress(int code) {
  // Posted to the application, not to the wizard: the press may end with the
  // wizard deleted, which must not happen inside the wizard's own event.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [wizard = QPointer<CWizard>(this), code] {
        if (wizard) wizard->DoPress(code);
      },
      Qt::QueuedConnection);
}

void CWizard::DoPress(int code) {
  CWizardPage* page = active_.data();
  if (!page || destroying_) return;
  switch (code) {
    case kBack:
    case kNext: {
      const int target = code == kNext ? page->OnWizardNext() : page->OnWizardBack();
      if (target == -1) return;
      CWizardPage* to = target != 0 ? FindPage(target) : GetPage(GetPageIndex(page) + (code == kNext ? 1 : -1));
      if (to) ActivatePage(to);
      return;
    }
    case kFinish:
      // Nothing of the wizard may be used after these: closing may delete it.
      page->OnWizardFinish();
      return;
    case kCancel:
      if (page->OnQueryCancel()) page->OnCancel();
      return;
    default:
      return;
  }
}

void CWizard::SetAutomatic(bool automatic) {
  if (!automating_) automatic_ = automatic;
}

void CWizard::EndStep(const CStepOutcome& outcome) {
  if (outcome.IsDone()) return;
  automatic_ = false;
  TellStop(outcome);
}

void CWizard::Automate(int code) {
  if (!automatic_) return;
  PostRegisteredMessage(QPointer<QObject>(this), RegisteredMessage::WizardAutomate, reinterpret_cast<std::uintptr_t>(this),
                        code);
}

std::intptr_t CWizard::OnRegisteredMessage(RegisteredMessage message, std::uintptr_t, std::intptr_t lparam) {
  if (message != RegisteredMessage::WizardAutomate) return 0;
  int code = static_cast<int>(lparam);
  if (code == kNext && (buttonFlags_ & kFlagFinish) && !(buttonFlags_ & kFlagNext)) code = kFinish;
  // The wizard presses only what the user could press: a step that ended
  // without its result leaves the wizard waiting for the user.
  const bool enabled = (code == kBack && (buttonFlags_ & kFlagBack)) || (code == kNext && (buttonFlags_ & kFlagNext)) ||
                       (code == kFinish && (buttonFlags_ & kFlagFinish)) || (code == kCancel && cancel_->isEnabled());
  if (!enabled) return 1;
  automating_ = true;
  PressButton(code);
  automating_ = false;
  return 1;
}

bool CWizard::DestroyWindow() {
  if (destroying_) return false;
  destroying_ = true;
  // No worker outlives its page: each is cancelled, resumed and joined.
  for (const QPointer<CWizardPage>& page : pages_)
    if (auto* threaded = dynamic_cast<CThreadedWizardPage*>(page.data())) threaded->StopWorker();
  if (started_) g_wizardSharedPosition = pos();
  if (modal_) {
    done(cancelled_ ? QDialog::Rejected : QDialog::Accepted);
  } else {
    hide();
  }
  PostNcDestroy();
  return true;
}

void CWizard::PostNcDestroy() {
  // The owner of a modal wizard handles its end once the run has returned.
  if (modal_) return;
  CCommandRouter* router = CCommandRouter::Current();
  QObject* main = router ? router->MainWindow() : nullptr;
  CDocumentWizard* self = this;
  SendRegisteredMessage(main, RegisteredMessage::WizardClosed, reinterpret_cast<std::uintptr_t>(self), 0);
}

// Esc and the title bar's close press Cancel (later), when it can be pressed.
void CWizard::reject() {
  if (!destroying_ && cancel_->isEnabled()) PressButton(kCancel);
}

void CWizard::closeEvent(QCloseEvent* event) {
  if (destroying_) {
    event->accept();
    return;
  }
  event->ignore();
  if (cancel_->isEnabled()) PressButton(kCancel);
}
