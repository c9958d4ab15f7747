// Driving modal dialogs from a test: the action is queued before the dialog
// opens and runs once its loop is up. Events go to the controls directly,
// since other test programs may hold the display's focus.

#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace modal {

// Runs what on the active modal dialog, which must be a Dialog.
template <typename Dialog = QWidget>
void WhenModal(std::function<void(Dialog&)> what) {
  QTimer::singleShot(0, [what] {
    auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    what(*dialog);
  });
}

// The dialog's control of the given object name; a missing one fails the test.
template <typename T>
T* Find(QWidget& dialog, const char* id) {
  T* control = dialog.findChild<T*>(id);
  EXPECT_NE(control, nullptr) << id;
  return control;
}

inline void Click(QWidget& dialog, const char* id) {
  QTest::mouseClick(Find<QPushButton>(dialog, id), Qt::LeftButton);
}

}  // namespace modal
