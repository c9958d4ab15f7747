#pragma once
// The splash window: the program's picture, unscaled and centred on the
// screen, while the main window comes up. It goes away on its timer (five
// seconds) or on the first key or mouse press (the application's event
// filter); either way the main window is repainted and the pending splash
// command is posted to it. When the main window closes first, the splash
// goes with it and nothing is posted.

#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

class CSplashWindow : public QWidget {
public:
  // The program's picture (750 x 550).
  static const char* const kPicture;
  static constexpr int kTimeout = 5000;

  // Shows the splash owned by owner unless one shows already; none when the
  // picture cannot be loaded (then nothing is posted either).
  static CSplashWindow* Show(QWidget* owner, const QString& picture = QString::fromLatin1(kPicture));

  QTimer& Timer() { return timer_; }
  const QPixmap& Picture() const { return picture_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  // The splash stays above its owner when the owner shows; the owner
  // closing takes the splash with it, without the pending command.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  CSplashWindow(QWidget* owner, QPixmap picture);

  QPixmap picture_;
  QTimer timer_;
};
