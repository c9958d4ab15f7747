#pragma once
// The busy sign of the progress windows and the wizards' progress pages: an
// arc that turns while an operation runs. Stopped, it stands at its first
// frame.

#include <QTimer>
#include <QWidget>

class CBusyIndicator : public QWidget {
public:
  explicit CBusyIndicator(QWidget* parent = nullptr);
  // Plays from the first frame on, repeating without end.
  void Start();
  // Stops and shows the first frame.
  void Stop();
  bool IsRunning() const { return timer_.isActive(); }
  int Frame() const { return frame_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QTimer timer_;
  int frame_ = 0;
};
