// The splash window.

#include "app/frame/SplashWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "app/core/StringTable.h"
#include "app/frame/Splash.h"

const char* const CSplashWindow::kPicture = ":/pictures/splash.png";

CSplashWindow::CSplashWindow(QWidget* owner, QPixmap picture)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), picture_(std::move(picture)) {
  setObjectName("Splash");
  // No title bar shows it; the window lists of the desktop do.
  setWindowTitle(QString::fromStdString(LoadString(57344)));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::ArrowCursor);
  setFixedSize(picture_.deviceIndependentSize().toSize());
  timer_.setSingleShot(true);
  timer_.setInterval(kTimeout);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (GetSplashWindow() == this) HideSplash();
  });
}

CSplashWindow* CSplashWindow::Show(QWidget* owner, const QString& picture) {
  if (GetSplashWindow()) return nullptr;
  QPixmap pixmap(picture);
  if (pixmap.isNull()) return nullptr;
  auto* splash = new CSplashWindow(owner, std::move(pixmap));
  // Centred on the owner's screen.
  QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    QRect frame(QPoint(0, 0), splash->size());
    frame.moveCenter(screen->geometry().center());
    splash->move(frame.topLeft());
  }
  SetSplashWindow(splash);
  if (owner) owner->installEventFilter(splash);
  splash->show();
  splash->repaint();
  splash->timer_.start();
  return splash;
}

void CSplashWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, picture_);
}

bool CSplashWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parent()) return false;
  // It stays above the main window that owns it.
  if (event->type() == QEvent::Show) {
    QTimer::singleShot(0, this, [this] { raise(); });
    return false;
  }
  if (event->type() != QEvent::Close) return false;
  // Once the close has gone through (it may be refused).
  QTimer::singleShot(0, this, [this] {
    if (GetSplashWindow() != this || parentWidget()->isVisible()) return;
    SetSplashWindow(nullptr);
    timer_.stop();
    // Closed rather than hidden: the program ends when its last window
    // closes.
    close();
    deleteLater();
  });
  return false;
}
