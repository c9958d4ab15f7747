#pragma once
// The wait cursor for the length of an operation, when the program has a
// screen to show it on (a program without a GUI application shows none).

#include <QApplication>

class CWaitCursor {
public:
  CWaitCursor() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      cursor_ = true;
    }
  }
  ~CWaitCursor() {
    if (cursor_) QApplication::restoreOverrideCursor();
  }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
  bool cursor_ = false;
};
