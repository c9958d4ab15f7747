// The guide window.

#include "app/dialogs/GuideWindow.h"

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

std::string LowerExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

QString PathText(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

}  // namespace

bool CGuideWindow::CanShow(const std::filesystem::path& file) {
  const std::string extension = LowerExtension(file);
  return extension == ".html" || extension == ".htm" || extension == ".txt";
}

CGuideWindow* CGuideWindow::Show(const std::filesystem::path& file, QWidget* owner) {
  std::error_code error;
  if (!CanShow(file) || !std::filesystem::is_regular_file(file, error) || !QFileInfo(PathText(file)).isReadable())
    return nullptr;
  const std::filesystem::path full = std::filesystem::absolute(file, error).lexically_normal();
  // The guide's window when it is open already.
  if (owner)
    for (QWidget* child : owner->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (auto* open = dynamic_cast<CGuideWindow*>(child); open && open->File() == full) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
      }
  auto* window = new CGuideWindow(full, owner);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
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
  retitle();
  resize(820, 760);
}
