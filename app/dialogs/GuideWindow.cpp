// The guide window.

#include "app/dialogs/GuideWindow.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "app/core/ZELApp.h"

namespace {

// The result keeps its dot, so "Guide.HTM" gives ".htm". The lambda takes an unsigned char because
// tolower is undefined for negative values.
std::string LowerExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

QString PathText(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

}  // namespace

// Judges by the extension alone; Show also tests that the file exists and can be read.
bool CGuideWindow::CanShow(const std::filesystem::path& file) {
  const std::string extension = LowerExtension(file);
  return extension == ".html" || extension == ".htm" || extension == ".txt";
}

CGuideWindow* CGuideWindow::Show(const std::filesystem::path& file, QWidget* owner) {
  std::error_code error;
  if (!CanShow(file) || !std::filesystem::is_regular_file(file, error) || !QFileInfo(PathText(file)).isReadable())
    return nullptr;
  // The full path identifies a window, so "docs/../guide.html" and "guide.html" find the same one.
  // Only the text is normalised: two links to one file count as two guides.
  const std::filesystem::path full = std::filesystem::absolute(file, error).lexically_normal();
  CGuideWindow* window = nullptr;
  for (const QPointer<CGuideWindow>& open : OpenWindows())
    if (open && open->File() == full) window = open;
  if (!window) {
    // No caller has to delete the window: it deletes itself on closing, and the QPointer in the
    // list then turns null.
    window = new CGuideWindow(full, owner);
    window->resize(820, 760);
    OpenWindows().push_back(window);
  }
  // A modal dialog that is up (the welcome dialog asks for the quick start
  // guide) blocks every window but its own: the guide belongs to the dialog
  // while it shows, and to the owner afterwards.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != owner && window->parentWidget() != modal) {
    window->MoveTo(modal);
    window->FollowOwnerAfter(modal, owner);
  }
  // Brings back a minimised window as well, before it is raised and given the focus.
  window->showNormal();
  window->raise();
  window->activateWindow();
  return window;
}

// Drops closed windows on each call. That can move the elements, so it must not be called inside a
// loop over its own result.
std::vector<QPointer<CGuideWindow>>& CGuideWindow::OpenWindows() {
  static std::vector<QPointer<CGuideWindow>> windows;
  std::erase_if(windows, [](const QPointer<CGuideWindow>& w) { return w.isNull(); });
  return windows;
}

// Only one dialog is watched at a time, so the filter comes off the former one first.
void CGuideWindow::FollowOwnerAfter(QWidget* modal, QWidget* owner) {
  if (modal_) modal_->removeEventFilter(this);
  modal_ = modal;
  owner_ = owner;
  modal->installEventFilter(this);
}

// Acts when the dialog hides, while it still exists: a guide left as its child would be destroyed
// with it. The filter is removed first, so this happens once per dialog. If the owner is gone,
// owner_ is null and the guide becomes a window without a parent.
bool CGuideWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == modal_ && event->type() == QEvent::Hide) {
    modal_->removeEventFilter(this);
    modal_ = nullptr;
    MoveTo(owner_);
    // MoveTo leaves the window hidden, so it has to be shown again.
    show();
  }
  return QWidget::eventFilter(watched, event);
}

void CGuideWindow::MoveTo(QWidget* parent) {
  // Reparenting hides the window and forgets where it was.
  const QRect place = geometry();
  // Without the Window flag the guide would be embedded in its new parent instead of staying a
  // window of its own.
  setParent(parent, Qt::Window);
  setGeometry(place);
}

CGuideWindow::CGuideWindow(std::filesystem::path file, QWidget* owner)
    : QWidget(owner, Qt::Window), file_(std::move(file)) {
  setObjectName("GuideWindow");
  setAttribute(Qt::WA_DeleteOnClose);
  browser_ = new QTextBrowser(this);
  // Links inside the guides move within the window; others go to the
  // desktop.
  browser_->setOpenLinks(true);
  browser_->setOpenExternalLinks(true);
  browser_->setSource(QUrl::fromLocalFile(PathText(file_)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  const auto retitle = [this] {
    const QString title = browser_->documentTitle();
    setWindowTitle(title.isEmpty() ? QString::fromStdString(CZELApp::GetAppTitle()) : title);
  };
  connect(browser_, &QTextBrowser::sourceChanged, this, retitle);
  // The source was set before the connection was made, so the first title needs this direct call.
  retitle();
}
